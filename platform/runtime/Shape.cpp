/*
 * Paints the optional fill first, then the border over it.
 */
#include "platform/runtime/Shape.h"

#include <QPainter>

namespace runtime {

Shape::Shape(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setFillColor(const QColor &color)
{
    m_fill = color;
    update();
}

void Shape::setBorderColor(const QColor &color)
{
    m_border = color;
    update();
}

void Shape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_fill.isValid())
        painter.fillRect(rect(), m_fill);
    const QColor border = m_border.isValid() ? m_border : palette().color(QPalette::WindowText);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // Shrunk by one on the right and bottom so the 1 px pen stays inside: a 20x10 widget draws
    // from 0,0 to 19,9.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace runtime
