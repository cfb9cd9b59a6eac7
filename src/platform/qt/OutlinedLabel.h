// A label that can draw an outline of one pixel in a colour it is given, so that its edges show where
// its own colour does not. The outline lies inside the label, which keeps its texts inside it (one
// pixel of contents margin each side). When a label gets one is the form view's rule (FormView.cpp,
// where a label's colour is applied): a label filled with a colour that does not stand out from its
// background (contrast below 4.5:1, a green result on the green window) gets an outline in a colour
// that does, and loses it once its colour stands out.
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
