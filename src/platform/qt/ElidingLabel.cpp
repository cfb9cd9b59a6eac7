// Elides a status bar panel's text, and shares the bar between its panels.
#include "platform/qt/ElidingLabel.h"

#include <QEvent>
#include <QLayout>
#include <QStyle>

#include <algorithm>

namespace gw::qt {

// fullWidth_ is measured while full_ is still empty, so it starts as the contents margins alone;
// the new parent's panels drop their lists, as this label joins them.
ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent), fullWidth_(measure()) {
    watch(parent);
    forgetPanelsOf(parent);
}

// The bar's other panels drop their lists, so none keeps a pointer to this label after it goes.
ElidingLabel::~ElidingLabel() { forgetPanelsOf(parentWidget()); }

void ElidingLabel::setFullText(const QString& text, const QString& hint) {
    full_ = text;
    hint_ = hint;
    setProperty(kFullTextProperty, text);
    // remeasure runs first, so the first panel's share is updated before this text is cut to the
    // current width.
    remeasure();
    elide();
    updateGeometry();
}

// The width is the cached measure, so a layout query measures no text.
QSize ElidingLabel::sizeHint() const { return {fullWidth_, QLabel::sizeHint().height()}; }

QSize ElidingLabel::minimumSizeHint() const {
    int width = 0;
    QWidget* bar = parentWidget();
    const QList<ElidingLabel*>& panels = barPanels();
    if (bar && panels.value(0) == this) {
        // room is the bar's contents width less two size grips; each other shown panel is charged
        // its whole width or an eighth of room, whichever is less, plus spacing. Example: room
        // 800, others of 300 and 50 px, spacing 4: others = 104 + 54 = 158, so the first panel
        // keeps up to min(fullWidth_, 642).
        const int room = bar->contentsRect().width() - 2 * bar->style()->pixelMetric(QStyle::PM_SizeGripSize, nullptr, bar);
        const int spacing = bar->layout() ? bar->layout()->spacing() : 0;
        int others = 0;
        for (ElidingLabel* panel : panels)
            if (panel != this && panel->isVisibleTo(bar)) others += std::min(panel->fullWidth_, room / 8) + spacing;
        width = std::max(0, std::min(fullWidth_, room - others));
    }
    return {width, QLabel::minimumSizeHint().height()};
}

bool ElidingLabel::event(QEvent* e) {
    // The base class takes the event first, so remeasure sees the new font or margins.
    const bool done = QLabel::event(e);
    switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::ContentsRectChange:
        remeasure();
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        firstChanges();
        break;
    case QEvent::ZOrderChange:
        // A change of order among the bar's children changes which panel is first.
        forgetPanelsOf(parentWidget());
        break;
    case QEvent::ParentChange:
        // The old bar's panels drop their lists, since this label left; the filter moves to the
        // new parent; then the new bar's panels drop theirs, since it joined.
        forgetPanelsOf(bar_);
        watch(parentWidget());
        forgetPanelsOf(bar_);
        break;
    default:
        break;
    }
    return done;
}

// The first panel's share follows the bar's width.
bool ElidingLabel::eventFilter(QObject* watched, QEvent* e) {
    // Returning false lets the bar handle its own resize too.
    if (watched == bar_ && e->type() == QEvent::Resize && barPanels().value(0) == this) updateGeometry();
    return false;
}

void ElidingLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    elide();
}

int ElidingLabel::measure() const {
    const QFontMetrics metrics = fontMetrics();
    // The larger of the advance and the bounding rectangle, so glyphs that overhang their advance
    // still fit.
    const int text = std::max(metrics.horizontalAdvance(full_), metrics.boundingRect(QRect(0, 0, 100000, 1000), 0, full_).width());
    return text + contentsMargins().left() + contentsMargins().right();
}

void ElidingLabel::remeasure() {
    const int width = measure();
    // An unchanged width asks for no relayout of the first panel.
    if (width == fullWidth_) return;
    fullWidth_ = width;
    firstChanges();
}

void ElidingLabel::elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width());
    setText(shown);
    // The hint wins; otherwise a tool tip shows only when the text was cut.
    setToolTip(!hint_.isEmpty() ? hint_ : shown == full_ ? QString() : full_);
}

void ElidingLabel::watch(QWidget* bar) {
    if (bar_) bar_->removeEventFilter(this);
    bar_ = bar;
    if (bar_) bar_->installEventFilter(this);
}

const QList<ElidingLabel*>& ElidingLabel::barPanels() const {
    if (!panelsKnown_) {
        // Found once and kept until forgetPanelsOf clears it; the list is in the bar's child
        // order, which value(0) treats as first.
        panels_ = bar_ ? bar_->findChildren<ElidingLabel*>(Qt::FindDirectChildrenOnly) : QList<ElidingLabel*>();
        panelsKnown_ = true;
    }
    return panels_;
}

// The panels of `bar` find its panels again at their next layout query.
void ElidingLabel::forgetPanelsOf(QWidget* bar) {
    if (!bar) return;
    for (ElidingLabel* panel : bar->findChildren<ElidingLabel*>(Qt::FindDirectChildrenOnly)) {
        panel->panelsKnown_ = false;
        panel->panels_.clear();
    }
}

// What this panel takes changed: so did the first panel's share, when this is another.
void ElidingLabel::firstChanges() {
    // value(0) gives null on an empty list, so a label without a bar asks nothing.
    if (ElidingLabel* first = barPanels().value(0); first && first != this) first->updateGeometry();
}

} // namespace gw::qt
