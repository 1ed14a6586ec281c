#pragma once

#include "platform/runtime/MouseInput.h"
#include "platform/runtime/Picture.h"

#include <QWidget>

namespace runtime {

// A picture control: shows its picture at natural size from its top-left
// corner, neither stretched nor framed. Without a picture it draws nothing and
// the window shows through, but it still receives its own mouse input.
class Image : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)
public:
    explicit Image(QWidget *parent = nullptr);

    const Picture &picture() const { return m_picture; }
    void setPicture(const Picture &picture);

    MouseInput mouse;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Picture m_picture;
};

} // namespace runtime
