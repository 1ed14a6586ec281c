#include "platform/runtime/FormSlot.h"

#include "platform/Error.h"
#include "platform/runtime/Form.h"

namespace runtime {

Form &FormSlot::load()
{
    if (!m_form) {
        Form *form = create();
        form->m_slot = this;
        m_form = form;
        runtime::raise(form->Load);
        if (!m_form)
            throw platform::Error("The window was unloaded while it loaded");
    }
    return *m_form;
}

void FormSlot::Show()
{
    Form &form = load();
    form.placeForFirstShow();
    form.show();
    form.raise();
    form.activateWindow();
}

void FormSlot::Unload()
{
    Form *form = m_form;
    if (!form)
        return;
    int cancel = 0;
    runtime::raise(form->Unload, cancel);
    if (cancel != 0 || m_form != form)
        return;
    forget(form);
    form->hide();
    // Unload may come from one of the window's own handlers, which is still on
    // the stack; the object goes once that handler has returned.
    form->deleteLater();
}

void FormSlot::forget(Form *form)
{
    if (m_form == form) {
        m_form = nullptr;
        form->m_slot = nullptr;
    }
}

} // namespace runtime
