#include "platform/runtime/Image.h"

#include "platform/runtime/ImageAccessible.h"

#include <QPainter>

namespace runtime {

Image::Image(QWidget *parent) : QWidget(parent)
{
    MouseInput::prepare(this);
    // Before any picture is asked for its accessible interface: Qt caches the
    // interface it makes first.
    static const bool accessible = (ImageAccessible::install(), true);
    Q_UNUSED(accessible);
}

void Image::setPicture(const Picture &picture)
{
    m_picture = picture;
    update();
}

void Image::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

void Image::mouseMoveEvent(QMouseEvent *event) { mouse.move(event); }
void Image::mousePressEvent(QMouseEvent *event) { mouse.press(event); }
void Image::mouseDoubleClickEvent(QMouseEvent *event) { mouse.doubleClick(event); }
void Image::mouseReleaseEvent(QMouseEvent *event) { mouse.release(this, event); }

} // namespace runtime
