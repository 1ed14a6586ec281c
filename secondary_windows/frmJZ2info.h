#pragma once

#include "platform/runtime/Form.h"
#include "platform/runtime/FormSlot.h"

#include <memory>

namespace Ui {
class frmJZ2info;
}

// The info window: what the station is, and what the Internet button is for.
class frmJZ2info : public runtime::Form
{
public:
    frmJZ2info();
    ~frmJZ2info() override;

private:
    void Command1_Click();

    std::unique_ptr<Ui::frmJZ2info> ui;
};

namespace forms {
inline runtime::FormObject<::frmJZ2info> frmJZ2info;
}
