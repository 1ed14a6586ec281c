#include "platform/runtime/Label.h"

namespace runtime {

Label::Label(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
    setForegroundRole(QPalette::ButtonText);
    MouseInput::prepare(this);
}

void Label::setBackStyle(int style)
{
    m_backStyle = style;
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(style == Opaque);
}

std::string Label::caption() const
{
    return text().toStdString();
}

void Label::setCaption(std::string_view caption)
{
    setText(QString::fromUtf8(caption.data(), qsizetype(caption.size())));
}

void Label::mouseMoveEvent(QMouseEvent *event) { mouse.move(event); }
void Label::mousePressEvent(QMouseEvent *event) { mouse.press(event); }
void Label::mouseDoubleClickEvent(QMouseEvent *event) { mouse.doubleClick(event); }
void Label::mouseReleaseEvent(QMouseEvent *event) { mouse.release(this, event); }

} // namespace runtime
