#pragma once

#include <QAccessibleWidget>

namespace runtime {

class Image;

// How a picture control reads to a screen reader. A picture that answers a
// click is a push button named by its description's accessible name, with a
// press action that raises the same Click a mouse click raises; a picture
// without a click handler (the stored button faces) stays a plain graphic.
class ImageAccessible : public QAccessibleWidget
{
public:
    explicit ImageAccessible(Image *image);

    // Makes every picture control answer through this class.
    static void install();

    QAccessible::Role role() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    Image *image() const;
    bool isButton() const;
};

} // namespace runtime
