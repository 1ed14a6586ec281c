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
    // The status panel sets its captions ten times a second, mostly to what
    // they already show. The same bytes make the same text, which QLabel
    // would compare and drop; comparing the bytes spares the conversion. The
    // shown text is compared as well, since the design's text and setText
    // reach the label without passing here.
    if (caption == m_caption && text() == m_captionText)
        return;
    m_caption.assign(caption);
    m_captionText = QString::fromUtf8(caption.data(), qsizetype(caption.size()));
    setText(m_captionText);
}

void Label::mouseMoveEvent(QMouseEvent *event) { mouse.move(event); }
void Label::mousePressEvent(QMouseEvent *event) { mouse.press(event); }
void Label::mouseDoubleClickEvent(QMouseEvent *event) { mouse.doubleClick(event); }
void Label::mouseReleaseEvent(QMouseEvent *event) { mouse.release(this, event); }

} // namespace runtime
