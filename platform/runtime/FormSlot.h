#pragma once

namespace runtime {

class Application;
class Form;

// The one program-wide object of a window, addressed by the window's name.
// The window is created (and its Load raised) on first reference, destroyed
// by Unload or by being closed, and built afresh from its description on the
// next reference.
class FormSlot
{
public:
    FormSlot() = default;
    FormSlot(const FormSlot &) = delete;
    FormSlot &operator=(const FormSlot &) = delete;

    // Shows the window modeless: loads it first if needed; an open window is
    // brought to the front.
    void Show();
    // Raises the window's Unload and destroys it unless Unload cancels.
    void Unload();

    bool isLoaded() const { return m_form != nullptr; }

protected:
    virtual ~FormSlot() = default;
    Form &load();
    virtual Form *create() = 0;

private:
    friend class Application;
    friend class Form;
    void forget(Form *form);

    Form *m_form = nullptr;
};

template<class Window>
class FormObject : public FormSlot
{
public:
    constexpr FormObject() = default;
    ~FormObject() override = default;

    Window &get() { return static_cast<Window &>(load()); }
    Window *operator->() { return &get(); }

protected:
    Form *create() override { return new Window; }
};

} // namespace runtime
