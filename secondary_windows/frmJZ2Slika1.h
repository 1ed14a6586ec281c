#pragma once

#include "platform/runtime/Form.h"
#include "platform/runtime/FormSlot.h"

#include <memory>

namespace Ui {
class frmJZ2Slika1;
}

// The large photograph: a bare picture that closes when clicked.
class frmJZ2Slika1 : public runtime::Form
{
public:
    frmJZ2Slika1();
    ~frmJZ2Slika1() override;

private:
    void Form_Click();

    std::unique_ptr<Ui::frmJZ2Slika1> ui;
};

namespace forms {
inline runtime::FormObject<::frmJZ2Slika1> frmJZ2Slika1;
}
