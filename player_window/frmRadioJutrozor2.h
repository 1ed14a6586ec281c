#pragma once

#include "platform/runtime/Events.h"
#include "platform/runtime/Form.h"
#include "platform/runtime/FormSlot.h"

#include <memory>

namespace Ui {
class frmRadioJutrozor2;
}

// The player window: the station stream, the jingle, the status panel and the
// four picture buttons.
class frmRadioJutrozor2 : public runtime::Form
{
public:
    frmRadioJutrozor2();
    ~frmRadioJutrozor2() override;

private:
    void Form_Load();
    void Form_Unload(int &Cancel);
    void Form_MouseMove(const runtime::MouseArgs &);

    void Timer1_Timer();

    void Image1_Click();
    void Image2_Click();
    void Image3_Click();
    void Image4_Click();
    void Image6_Click();

    void Media_Play();
    void Media_Pause();
    void Media_PlayPause();

    void Image1_MouseMove(const runtime::MouseArgs &);
    void Image2_MouseMove(const runtime::MouseArgs &);
    void Image3_MouseMove(const runtime::MouseArgs &);
    void Image4_MouseMove(const runtime::MouseArgs &);

    // Run by closing the window and by Exit; its last step ends the program.
    void ShutdownSequence();

    std::unique_ptr<Ui::frmRadioJutrozor2> ui;
};

namespace forms {
inline runtime::FormObject<::frmRadioJutrozor2> frmRadioJutrozor2;
}
