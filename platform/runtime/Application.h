#pragma once

namespace runtime {

class Form;
class FormSlot;

// The toolkit side of a run: the event loop, the windows alive, and ending.
class Application
{
public:
    // Builds the start-up window, shows it once its Load has returned, and
    // runs events until the program ends. The command line is not read, and
    // the toolkit does not get to read it either.
    static int run(FormSlot &startupWindow);

    // Ends the program at once: no further handler runs, no window raises
    // Unload, and the event loop stops.
    static void End();
    static bool ended();

    // Fonts named in the window descriptions that a Linux desktop lacks.
    static void installFontSubstitutes();

private:
    friend class Form;
    static void formCreated(Form *form);
    static void formDestroyed(Form *form);
};

} // namespace runtime
