/*
 * Fills the widget's whole rectangle, so its thin height or width is the line itself.
 */
#include "platform/runtime/Line.h"

#include <QPainter>

namespace runtime {

Line::Line(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Line::setLineColor(const QColor &color)
{
    m_color = color;
    update();
}

void Line::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // An invalid colour means no colour was set.
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    painter.fillRect(rect(), color);
}

} // namespace runtime
