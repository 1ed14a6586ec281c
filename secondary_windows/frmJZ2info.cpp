/*
 * The info window; its Command1 button closes it by unloading the global frmJZ2info form slot.
 */
#include "secondary_windows/frmJZ2info.h"

#include "ui_frmJZ2info.h"

frmJZ2info::frmJZ2info() : ui(std::make_unique<Ui::frmJZ2info>())
{
    ui->setupUi(this);
    finishBuilding();
    ui->Command1->Click = [this] { Command1_Click(); };
}

frmJZ2info::~frmJZ2info() = default;

void frmJZ2info::Command1_Click()
{
    forms::frmJZ2info.Unload();
}
