#include "platform/runtime/Application.h"

#include "platform/runtime/DesktopMediaControls.h"
#include "platform/runtime/Form.h"
#include "platform/runtime/FormSlot.h"

#include <QApplication>
#include <QFont>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace runtime {

namespace {

bool g_ended = false;

std::vector<Form *> &liveForms()
{
    static std::vector<Form *> forms;
    return forms;
}

} // namespace

void Application::formCreated(Form *form)
{
    liveForms().push_back(form);
}

void Application::formDestroyed(Form *form)
{
    auto &forms = liveForms();
    forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
}

bool Application::ended()
{
    return g_ended;
}

void Application::End()
{
    if (g_ended)
        return;
    g_ended = true;
    for (Form *form : liveForms())
        form->hide();
    QCoreApplication::exit(0);
}

void Application::installFontSubstitutes()
{
    // Liberation Sans (fonts-liberation) is metric-compatible with Arial and
    // close to the old bitmap face at 11 px, so design captions keep fitting.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

int Application::run(FormSlot &startupWindow)
{
    static char name[] = "RadioJutrozorPro";
    static int argc = 1;
    static char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    installFontSubstitutes();

    startupWindow.Show();
    // The desktop's media controls come once the loop runs, so that joining
    // the session bus never holds up the window's first appearance.
    std::unique_ptr<DesktopMediaControls> mediaControls;
    QTimer::singleShot(0, &app, [&] {
        if (startupWindow.m_form && !g_ended)
            mediaControls = DesktopMediaControls::publish(*startupWindow.m_form);
    });
    int status = 0;
    if (!g_ended)
        status = QApplication::exec();

    // Windows still open go with the program, without raising anything.
    g_ended = true;
    mediaControls.reset();
    while (!liveForms().empty())
        delete liveForms().back();
    return status;
}

} // namespace runtime
