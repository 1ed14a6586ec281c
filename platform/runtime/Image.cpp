#include "platform/runtime/Image.h"

#include <QPainter>

namespace runtime {

Image::Image(QWidget *parent) : QWidget(parent)
{
    MouseInput::prepare(this);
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
