/*
 * Wires the player window's form, timer, picture-button and media-key events to their handlers.
 * Loading sets the player control to half volume, starts the station stream, enables a 100 ms
 * status timer and plays resource 101 as the jingle. Each tick copies the player's status,
 * position, media name and the time into labels. Image2 toggles mute and writes lblSound in the
 * same branch, and the media-key handlers reach mute only through Image2_Click, so the label stays
 * in step. Closing the window, Image4 and the media Quit all end in ShutdownSequence.
 */
#include "player_window/frmRadioJutrozor2.h"

#include "platform/runtime/Application.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/ResumeNext.h"
#include "player_window/StreamUrl.h"
#include "secondary_windows/frmJZ2Slika1.h"
#include "secondary_windows/frmJZ2info.h"
#include "sound/modRadiJutrozor2.h"
#include "ui_frmRadioJutrozor2.h"

#include <string>

frmRadioJutrozor2::frmRadioJutrozor2() : ui(std::make_unique<Ui::frmRadioJutrozor2>())
{
    ui->setupUi(this);
    finishBuilding();

    // Every handler lambda captures this and reaches controls through ui, so they are assigned
    // only after setupUi has made those controls.
    Load = [this] { Form_Load(); };
    Unload = [this](int &cancel) { Form_Unload(cancel); };
    mouse.MouseMove = [this](const runtime::MouseArgs &a) { Form_MouseMove(a); };
    ui->Timer1->TimerEvent = [this] { Timer1_Timer(); };
    ui->Image1->mouse.Click = [this] { Image1_Click(); };
    ui->Image2->mouse.Click = [this] { Image2_Click(); };
    ui->Image3->mouse.Click = [this] { Image3_Click(); };
    ui->Image4->mouse.Click = [this] { Image4_Click(); };
    ui->Image6->mouse.Click = [this] { Image6_Click(); };
    ui->Image1->mouse.MouseMove = [this](const runtime::MouseArgs &a) { Image1_MouseMove(a); };
    ui->Image2->mouse.MouseMove = [this](const runtime::MouseArgs &a) { Image2_MouseMove(a); };
    ui->Image3->mouse.MouseMove = [this](const runtime::MouseArgs &a) { Image3_MouseMove(a); };
    ui->Image4->mouse.MouseMove = [this](const runtime::MouseArgs &a) { Image4_MouseMove(a); };
    media.Play = [this] { Media_Play(); };
    media.Pause = [this] { Media_Pause(); };
    media.PlayPause = [this] { Media_PlayPause(); };
    // Quit from the desktop's sound menu does what the Image4 button does: the full shutdown,
    // ending the program.
    media.Quit = [this] { Image4_Click(); };
}

frmRadioJutrozor2::~frmRadioJutrozor2() = default;

void frmRadioJutrozor2::Form_Load()
{
    runtime::ResumeNext on;
    auto &player = *ui->WindowsMediaPlayer1;
    // Volume is set before the stream opens, and close comes before setURL so the player starts
    // empty before the stream's URL is set.
    on.step([&] { player.settings().setVolume(50); });
    on.step([&] { player.close(); });
    on.step([&] { player.setURL(std::string(StreamUrl)); });
    on.step([&] { player.controls().play(); });
    on.step([&] { ui->lblSound->setCaption("Sound - ON"); });
    on.step([&] { ui->Timer1->setEnabled(true); });
    on.step([&] { ui->Timer1->setInterval(100); });
    // The jingle starts last, after the stream has been asked to play, so the two are heard
    // together.
    on.step([&] { PlayResourceSound(101); });
}

void frmRadioJutrozor2::Form_Unload(int &)
{
    // Closing cannot be refused: the cancel flag stays as it came.
    ShutdownSequence();
}

void frmRadioJutrozor2::ShutdownSequence()
{
    runtime::ResumeNext on;
    // The stream closes first, then the jingle, and Application::End comes last, so both have been
    // told to stop before the program ends.
    on.step([&] { ui->WindowsMediaPlayer1->close(); });
    // The jingle plays from the sound module's buffer, so it stops before the
    // program (and the buffer with it) goes.
    on.step([&] { StopResourceSound(); });
    on.step([&] { runtime::Application::End(); });
}

// Called every 100 ms once Form_Load has enabled the timer; each label is refreshed in its own
// step.
void frmRadioJutrozor2::Timer1_Timer()
{
    runtime::ResumeNext on;
    auto &player = *ui->WindowsMediaPlayer1;
    on.step([&] { ui->Label1->setCaption(player.status()); });
    on.step([&] { ui->Label2->setCaption("Position " + player.controls().currentPositionString()); });
    on.step([&] { ui->Label4->setCaption(player.currentMedia().name()); });
    on.step([&] { ui->lblTime1->setCaption("Time " + runtime::timeText(runtime::Time())); });
}

// Closing before setURL and play restarts the stream even while it already plays, which Media_Play
// avoids.
void frmRadioJutrozor2::Image1_Click()
{
    runtime::ResumeNext on;
    auto &player = *ui->WindowsMediaPlayer1;
    on.step([&] { player.close(); });
    on.step([&] { player.setURL(std::string(StreamUrl)); });
    on.step([&] { player.controls().play(); });
}

void frmRadioJutrozor2::Image2_Click()
{
    runtime::ResumeNext on;
    auto &player = *ui->WindowsMediaPlayer1;
    // The branch follows the current mute setting: audible becomes muted with "Sound - OFF", muted
    // becomes audible with "Sound - ON".
    if (on.test([&] { return !player.settings().mute(); })) {
        on.step([&] { player.settings().setMute(true); });
        on.step([&] { ui->lblSound->setCaption("Sound - OFF"); });
    } else {
        on.step([&] { player.settings().setMute(false); });
        on.step([&] { ui->lblSound->setCaption("Sound - ON"); });
    }
}

void frmRadioJutrozor2::Image3_Click()
{
    runtime::ResumeNext on;
    on.step([&] { forms::frmJZ2info.Show(); });
}

void frmRadioJutrozor2::Image4_Click()
{
    ShutdownSequence();
}

void frmRadioJutrozor2::Image6_Click()
{
    forms::frmJZ2Slika1.Show();
}

// The desktop's media keys and sound menus. Their pause is the Sound button:
// the stream goes on arriving unheard, the jingle plays on, and the label
// says "Sound - OFF" as after a click.
void frmRadioJutrozor2::Media_Play()
{
    auto &player = *ui->WindowsMediaPlayer1;
    // Example: muted and playing, Play goes to Image2_Click, which unmutes and sets "Sound - ON";
    // the stream is left alone.
    if (player.settings().mute())
        Image2_Click();
    else
        // Unlike Internet, this starts only a player that is neither
        // connecting nor playing: a sound menu's Play never cuts the stream.
        player.controls().play();
}

void frmRadioJutrozor2::Media_Pause()
{
    auto &player = *ui->WindowsMediaPlayer1;
    // Only a playing, audible player is muted; a second Pause does nothing, since passing it to
    // Image2_Click would toggle mute back off.
    if (player.isPlaying() && !player.settings().mute())
        Image2_Click();
}

void frmRadioJutrozor2::Media_PlayPause()
{
    auto &player = *ui->WindowsMediaPlayer1;
    // Anything but playing and audible goes to Media_Play, which unmutes a muted player or starts
    // a stopped one.
    if (player.isPlaying() && !player.settings().mute())
        Image2_Click();
    else
        Media_Play();
}

// The button under the pointer shows its highlighted picture, the others
// their normal one. Pictures pass by reference, so four assignments per move
// cost nothing worth comparing first.
void frmRadioJutrozor2::Form_MouseMove(const runtime::MouseArgs &)
{
    // The pointer is over the form, not a button, so all four show their imgT…a picture.
    ui->Image1->setPicture(ui->imgT1a->picture());
    ui->Image2->setPicture(ui->imgT2a->picture());
    ui->Image3->setPicture(ui->imgT3a->picture());
    ui->Image4->setPicture(ui->imgT4a->picture());
}

void frmRadioJutrozor2::Image1_MouseMove(const runtime::MouseArgs &)
{
    // The button under the pointer gets its imgT…c picture and the other three their imgT…a one,
    // so moving straight between buttons also clears the previous highlight.
    ui->Image1->setPicture(ui->imgT1c->picture());
    ui->Image2->setPicture(ui->imgT2a->picture());
    ui->Image3->setPicture(ui->imgT3a->picture());
    ui->Image4->setPicture(ui->imgT4a->picture());
}

void frmRadioJutrozor2::Image2_MouseMove(const runtime::MouseArgs &)
{
    ui->Image2->setPicture(ui->imgT2c->picture());
    ui->Image1->setPicture(ui->imgT1a->picture());
    ui->Image3->setPicture(ui->imgT3a->picture());
    ui->Image4->setPicture(ui->imgT4a->picture());
}

void frmRadioJutrozor2::Image3_MouseMove(const runtime::MouseArgs &)
{
    ui->Image3->setPicture(ui->imgT3c->picture());
    ui->Image1->setPicture(ui->imgT1a->picture());
    ui->Image2->setPicture(ui->imgT2a->picture());
    ui->Image4->setPicture(ui->imgT4a->picture());
}

void frmRadioJutrozor2::Image4_MouseMove(const runtime::MouseArgs &)
{
    ui->Image4->setPicture(ui->imgT4c->picture());
    ui->Image1->setPicture(ui->imgT1a->picture());
    ui->Image2->setPicture(ui->imgT2a->picture());
    ui->Image3->setPicture(ui->imgT3a->picture());
}
