#include "platform/runtime/ImageAccessible.h"

#include "platform/runtime/Image.h"

namespace runtime {

namespace {

QAccessibleInterface *interfaceFor(const QString &className, QObject *object)
{
    if (className != QLatin1String(Image::staticMetaObject.className()) || !object || !object->isWidgetType())
        return nullptr;
    return new ImageAccessible(static_cast<Image *>(object));
}

} // namespace

ImageAccessible::ImageAccessible(Image *image) : QAccessibleWidget(image, QAccessible::Graphic) {}

void ImageAccessible::install()
{
    QAccessible::installFactory(interfaceFor);
}

Image *ImageAccessible::image() const
{
    return static_cast<Image *>(widget());
}

// Read on every question rather than fixed at creation: the interface may be
// made while the window is still being built, before its handlers are set.
bool ImageAccessible::isButton() const
{
    return bool(image()->mouse.Click);
}

QAccessible::Role ImageAccessible::role() const
{
    return isButton() ? QAccessible::Button : QAccessible::Graphic;
}

QStringList ImageAccessible::actionNames() const
{
    if (!isButton())
        return QAccessibleWidget::actionNames();
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void ImageAccessible::doAction(const QString &actionName)
{
    if (actionName == pressAction() && isButton() && widget()->isEnabled())
        image()->mouse.activate();
    else
        QAccessibleWidget::doAction(actionName);
}

QStringList ImageAccessible::keyBindingsForAction(const QString &actionName) const
{
    // The picture buttons take no keyboard focus and have no shortcut.
    if (actionName == pressAction())
        return {};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

} // namespace runtime
