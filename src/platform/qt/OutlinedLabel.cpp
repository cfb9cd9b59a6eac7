// Draws a label's outline over its own painting.
#include "platform/qt/OutlinedLabel.h"

#include <QPainter>

namespace gw::qt {

void OutlinedLabel::setOutline(const QColor& colour) {
    if (colour == outline_) return;
    outline_ = colour;
    // A valid colour takes one pixel of margin on each side, so the text stays clear of the
    // outline.
    const int m = colour.isValid() ? 1 : 0;
    setContentsMargins(m, m, m, m);
    update();
}

void OutlinedLabel::paintEvent(QPaintEvent* e) {
    QLabel::paintEvent(e);
    if (!outline_.isValid()) return;
    QPainter painter(this);
    painter.setPen(outline_);
    // The -1 keeps the right and bottom edges of the one-pixel pen inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace gw::qt
