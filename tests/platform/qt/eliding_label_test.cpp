// A status bar's panels share the bar by what they hold now: a bar that reached its texts, panels,
// width and font through changes lays its panels out as one built with them at once.
#include "platform/qt/ElidingLabel.h"
#include "platform/qt/QtApplication.h"
#include "OffscreenPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLayout>
#include <QStatusBar>

#include <functional>
#include <ostream>
#include <vector>

using gw::qt::ElidingLabel;

static void PrintTo(const QRect& r, std::ostream* os) { *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height(); }

namespace {

constexpr int kBarWidth = 600;

// What a bar holds: its width, its panels' texts (a hidden panel's included) and its font's size.
struct BarState {
    int width = kBarWidth;
    std::vector<QString> texts;
    int hidden = -1;   // the index of a hidden panel
    qreal points = 0;  // 0: the application's font
};

// A bar laid out as the window's status bar is: a child of the window, its panels added with a
// stretch of 1 each.
struct Bar {
    QWidget window;
    QStatusBar* bar = new QStatusBar(&window);
    std::vector<ElidingLabel*> panels;

    explicit Bar(const BarState& s) {
        window.resize(kBarWidth + 100, 100);
        bar->setGeometry(0, 70, s.width, 22);
        if (s.points > 0) setPoints(s.points);
        for (const QString& text : s.texts) add(text);
        if (s.hidden >= 0) panels[static_cast<size_t>(s.hidden)]->hide();
        window.show();
        settle();
    }
    void add(const QString& text) {
        auto* panel = new ElidingLabel(bar);
        bar->addWidget(panel, 1);
        panel->setFullText(text, {});
        panels.push_back(panel);
    }
    void setPoints(qreal points) {
        QFont font = bar->font();
        font.setPointSizeF(points);
        bar->setFont(font);
    }
    // The layout requests the changes posted are carried out.
    void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        bar->layout()->activate();
    }
    std::vector<QRect> geometries() {
        settle();
        std::vector<QRect> g;
        for (ElidingLabel* panel : panels) g.push_back(panel->isVisibleTo(bar) ? panel->geometry() : QRect());
        return g;
    }
};

// A text about `width` pixels wide in the application's font.
QString textOfWidth(int width) {
    const QFontMetrics metrics(QApplication::font());
    QString text;
    while (metrics.horizontalAdvance(text) < width) text += u'x';
    return text;
}

} // namespace

TEST(ElidingLabelTest, PanelsShareTheBarByWhatItHoldsNotByHowItGotThere) {
    OffscreenPlatform offscreen;
    gw::qt::QtApplication app;

    const QString message = textOfWidth(kBarWidth + 100);   // more than the bar: the first panel's share binds
    const QString half = textOfWidth(kBarWidth / 2);
    const QString brief = textOfWidth(kBarWidth / 16);   // less than an eighth of the bar, in a larger font too
    const qreal points = QApplication::font().pointSizeF();
    const struct {
        const char* what;
        BarState start;
        std::function<void(Bar&, BarState&)> change;
    } rows[] = {
        {"another panel's text grows", {kBarWidth, {message, brief}},
         [&](Bar& b, BarState& s) { b.panels[1]->setFullText(s.texts[1] = half, {}); }},
        {"a panel is added", {kBarWidth, {message, brief}},
         [&](Bar& b, BarState& s) {
             b.add(half);
             s.texts.push_back(half);
         }},
        {"the bar narrows", {kBarWidth, {message, brief}},
         [&](Bar& b, BarState& s) { b.bar->resize(s.width = kBarWidth * 3 / 4, b.bar->height()); }},
        // Too little for the first panel's shown text to change: only the bar's width tells it.
        {"the bar narrows by a pixel", {kBarWidth, {message, brief}},
         [&](Bar& b, BarState& s) { b.bar->resize(s.width = kBarWidth - 1, b.bar->height()); }},
        {"another panel is hidden", {kBarWidth, {message, half, half}},
         [&](Bar& b, BarState& s) { b.panels[static_cast<size_t>(s.hidden = 2)]->hide(); }},
        {"the font grows", {kBarWidth, {message, brief}},
         [&](Bar& b, BarState& s) { b.setPoints(s.points = points * 1.5); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        BarState state = row.start;
        Bar changed(state);
        const std::vector<QRect> before = changed.geometries();
        row.change(changed, state);
        Bar fresh(state);
        EXPECT_NE(fresh.geometries(), before);   // the change moves the panels
        EXPECT_EQ(changed.geometries(), fresh.geometries());
    }
}
