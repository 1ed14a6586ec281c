#pragma once

#include <QColor>
#include <QWidget>

namespace runtime {

// A rectangle shape: an optional solid fill and a 1 px border. It takes no
// mouse input, so the window under it receives moves and clicks.
class Shape : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
public:
    explicit Shape(QWidget *parent = nullptr);

    // An invalid fill colour means a transparent shape.
    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &color);
    // An invalid border colour means the system's window-text colour.
    QColor borderColor() const { return m_border; }
    void setBorderColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_border;
};

} // namespace runtime
