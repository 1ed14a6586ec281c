#pragma once

#include <QColor>
#include <QWidget>

namespace runtime {

// A line across its own rectangle (horizontal or vertical, 1 px). It takes no
// mouse input.
class Line : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor)
public:
    explicit Line(QWidget *parent = nullptr);

    QColor lineColor() const { return m_color; }
    void setLineColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

} // namespace runtime
