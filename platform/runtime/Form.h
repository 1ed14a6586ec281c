#pragma once

#include "platform/runtime/Events.h"
#include "platform/runtime/MouseInput.h"
#include "platform/runtime/Picture.h"

#include <QWidget>

namespace runtime {

class FormSlot;

// A window built from its window description. The description (a Designer
// form) gives the controls front to back, the client size, the caption, the
// icon and the settings below; the derived window class builds it with
// setupUi(this) and then calls finishBuilding().
class Form : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)
    Q_PROPERTY(int borderStyle READ borderStyle WRITE setBorderStyle)
    Q_PROPERTY(int startUpPosition READ startUpPosition WRITE setStartUpPosition)
public:
    enum BorderStyle { NoBorder = 0, FixedSingle = 1 };
    enum StartUpPosition { Manual = 0, CenterOwner = 1, CenterScreen = 2, WindowsDefault = 3 };

    explicit Form(QWidget *parent = nullptr);
    ~Form() override;

    // The background picture, drawn at natural size from the top-left corner.
    const Picture &picture() const { return m_picture; }
    void setPicture(const Picture &picture);
    int borderStyle() const { return m_borderStyle; }
    void setBorderStyle(int style);
    int startUpPosition() const { return m_startUpPosition; }
    void setStartUpPosition(int position);

    Event Load;
    UnloadEvent Unload;
    MouseInput mouse;
    MediaCommands media;

protected:
    // Applies what the description implies beyond widget properties: the fixed
    // client size, the frame, description order as front-to-back order, and
    // fonts sized as they were designed (points at 96 dpi).
    void finishBuilding();

    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    friend class FormSlot;
    void placeForFirstShow();
    void centreOnScreen();

    Picture m_picture;
    int m_borderStyle = FixedSingle;
    int m_startUpPosition = WindowsDefault;
    FormSlot *m_slot = nullptr;
    bool m_placed = false;
    // Centred before the window manager has framed the window: centred again,
    // frame and all, once the frame is known.
    bool m_centredWithoutFrame = false;
};

} // namespace runtime
