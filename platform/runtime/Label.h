#pragma once

#include "platform/runtime/MouseInput.h"

#include <QLabel>

#include <string>
#include <string_view>

namespace runtime {

// A label: a caption in the button-text colour on a transparent background,
// fixed in size. It always shows plain text: stream metadata and server texts
// reach some labels, and markup in them must show as the characters it is
// made of.
class Label : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(int backStyle READ backStyle WRITE setBackStyle)
public:
    enum BackStyle { Transparent = 0, Opaque = 1 };

    explicit Label(QWidget *parent = nullptr);

    // Opaque labels paint the system's button-face colour behind their text.
    int backStyle() const { return m_backStyle; }
    void setBackStyle(int style);

    std::string caption() const;
    void setCaption(std::string_view caption);

    MouseInput mouse;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_backStyle = Transparent;
    // The last caption set and the text made of it.
    std::string m_caption;
    QString m_captionText;
};

} // namespace runtime
