// A status bar's panel. It shows as much of its text as fits, elided in the middle; its tool tip is
// the panel's hint (a longer form of the text) or else, when the text is cut, the whole text. The
// whole text is also its property kFullTextProperty, for the layout check.
// - It asks for the width of its whole text.
// - The first panel of a bar (the station's messages) keeps at least what its whole text needs, as
//   long as the bar's other shown panels keep an eighth of the bar each (or less, when their texts
//   need less); the others may shrink to nothing.
// - Its hints follow what they are made of: its own text, font and margins, the bar's width, and the
//   other panels' texts, fonts and visibility. A change of any of them has the bar lay its panels out
//   again.
// - A layout query measures no text and does not look for the bar's panels: a text is measured when
//   it, its font or its margins change, and the bar's panels are found again only after a panel came,
//   went or moved in the bar's order.
#pragma once

#include <QLabel>
#include <QList>
#include <QString>

namespace gw::qt {

// The property of a status bar's panel that holds its whole text (the panel may show less).
inline constexpr const char* kFullTextProperty = "gwFullText";

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);
    ~ElidingLabel() override;

    // The panel's text and its hint (empty: none).
    void setFullText(const QString& text, const QString& hint);
    // What its whole text needs, with its contents margins.
    int fullWidth() const { return fullWidth_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int measure() const;
    void remeasure();
    void elide();
    void watch(QWidget* bar);
    const QList<ElidingLabel*>& barPanels() const;
    static void forgetPanelsOf(QWidget* bar);
    void firstChanges();

    QString full_, hint_;
    int fullWidth_ = 0;
    QWidget* bar_ = nullptr;                    // the parent whose children it watches
    mutable QList<ElidingLabel*> panels_;       // the bar's panels in order, this one too
    mutable bool panelsKnown_ = false;
};

} // namespace gw::qt
