/*
 * Shows the large photograph; a click anywhere on the form unloads it through its global form
 * slot.
 */
#include "secondary_windows/frmJZ2Slika1.h"

#include "ui_frmJZ2Slika1.h"

frmJZ2Slika1::frmJZ2Slika1() : ui(std::make_unique<Ui::frmJZ2Slika1>())
{
    ui->setupUi(this);
    finishBuilding();
    mouse.Click = [this] { Form_Click(); };
}

frmJZ2Slika1::~frmJZ2Slika1() = default;

void frmJZ2Slika1::Form_Click()
{
    forms::frmJZ2Slika1.Unload();
}
