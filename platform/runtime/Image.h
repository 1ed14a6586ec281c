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
    Q_PROPERTY(QString mediaCommand READ mediaCommand WRITE setMediaCommand)
public:
    explicit Image(QWidget *parent = nullptr);

    const Picture &picture() const { return m_picture; }
    void setPicture(const Picture &picture);
    // The desktop media-control command ("Play", "Quit") that clicks this
    // picture, as the window description assigns it; empty for none.
    const QString &mediaCommand() const { return m_mediaCommand; }
    void setMediaCommand(const QString &command) { m_mediaCommand = command; }

    MouseInput mouse;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Picture m_picture;
    QString m_mediaCommand;
};

} // namespace runtime
