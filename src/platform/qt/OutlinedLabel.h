// A label that a colour of its own may make vanish on what it is drawn on: one filled with a colour
// that does not stand out from its background (contrast below 4.5:1, a green result on the green
// window) is given an outline of one pixel in a colour that does, so its edges show. The outline
// lies inside the label, which keeps its texts inside it (one pixel of contents margin each side).
#pragma once

#include <QColor>
#include <QLabel>

namespace gw::qt {

class OutlinedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The outline's colour; an invalid colour draws none (and no margin).
    void setOutline(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor outline_;
};

} // namespace gw::qt
