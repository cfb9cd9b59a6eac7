// Checks that a rendered form can be read: texts that fit, controls inside their parents, no control
// drawn over another.
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/ElidingLabel.h"
#include "platform/qt/QtText.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>

#include <array>
#include <sstream>

namespace gw::qt {

using namespace gw::forms;

namespace {

// Pairs of sibling controls that a window places over each other on purpose. Each entry names both
// controls (in either order) with a comment saying why. None of the windows drawn so far needs one:
// the parameter window's page control and button group meet without overlapping, and the MP group
// that QC mode shrinks to the flash part group hides the groups below its new edge wholly (a control
// wholly outside its parent is not drawn, and not checked; see Checker::visit).
struct IntendedOverlap {
    const char* a;
    const char* b;
};
constexpr std::array<IntendedOverlap, 0> kIntendedOverlaps{};

bool intendedOverlap(const std::string& a, const std::string& b)
{
    for (const IntendedOverlap& o : kIntendedOverlaps)
        if ((a == o.a && b == o.b) || (a == o.b && b == o.a))
            return true;
    return false;
}


std::string rectText(const QRect& r)
{
    std::ostringstream o;
    o << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
    return o.str();
}

// The size a text needs drawn in one font, line breaks and mnemonics as the widgets draw them.
QSize textSize(const QFontMetrics& fm, const QString& text, int flags = Qt::TextShowMnemonic)
{
    return fm.boundingRect(QRect(0, 0, 100000, 100000), flags, text).size();
}

// The horizontal margin QLineEdit keeps on each side of its text inside the frame.
constexpr int kLineEditMargin = 2;

class Checker {
public:
    explicit Checker(const FormView& view) : view_(view) {}

    void visit(Component& c)
    {
        std::vector<Component*> shownChildren;
        for (Component* child : c.children()) {
            QWidget* w = view_.widgetFor(*child);
            if (!w || !w->isVisibleTo(view_.widget()))
                continue;
            // A control wholly outside its parent is not drawn at all (a group shrunk on purpose
            // hides what lies below its new edge); only one cut by the edge is a fault.
            // A control of no width or height is not drawn either (a grid kept at height 0).
            if (QWidget* parent = w->parentWidget(); parent && !parent->rect().intersects(w->geometry()))
                continue;
            if (w->width() <= 0 || w->height() <= 0)
                continue;
            checkControl(*child, w);
            shownChildren.push_back(child);
            visit(*child);
        }
        checkSiblings(shownChildren);
    }

    std::vector<std::string> problems;

private:
    void report(const Component& c, const std::string& what) { problems.push_back(c.name() + ": " + what); }

    void fits(const Component& c, const QString& text, const QSize& need, const QRect& room)
    {
        if (text.isEmpty())
            return;
        if (need.width() > room.width() || need.height() > room.height())
            report(c, "\"" + ss(text) + "\" needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()) +
                          ", has " + std::to_string(room.width()) + "x" + std::to_string(room.height()));
    }

    void checkButtonText(const Component& c, QAbstractButton* b, QStyle::SubElement contents)
    {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.iconSize = b->iconSize();
        opt.rect = b->rect();
        const QRect room = b->style()->subElementRect(contents, &opt, b);
        fits(c, b->text(), textSize(b->fontMetrics(), b->text()), room);
    }

    void checkControl(Component& c, QWidget* w)
    {
        // Inside the parent: a control that reaches past its parent's edge is cut off.
        if (QWidget* parent = w->parentWidget(); parent && !parent->rect().contains(w->geometry()))
            report(c, "reaches outside its parent " + ss(parent->objectName()) + " " + rectText(parent->rect()) + ": " +
                          rectText(w->geometry()));
        // Clear of a group box's title: a control over its text hides it.
        if (auto* group = qobject_cast<QGroupBox*>(w->parentWidget()); group && !group->title().isEmpty()) {
            const QRect title = titleInk(group);
            if (w->geometry().intersects(title))
                report(c, "lies on the title of " + ss(group->objectName()) + " " + rectText(title));
        }

        if (auto* l = qobject_cast<QLabel*>(w)) {
            const int m = l->margin();
            const QRect room = l->contentsRect().adjusted(m, m, -m, -m);
            const int flags = l->wordWrap() ? int(Qt::TextWordWrap) : 0;
            const QSize need = l->wordWrap() ? l->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), flags, l->text()).size()
                                             : textSize(l->fontMetrics(), l->text(), 0);
            fits(c, l->text(), need, room);
        } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
            checkButtonText(c, r, QStyle::SE_RadioButtonContents);
        } else if (auto* x = qobject_cast<QCheckBox*>(w)) {
            checkButtonText(c, x, QStyle::SE_CheckBoxContents);
        } else if (auto* p = qobject_cast<QPushButton*>(w)) {
            checkButtonText(c, p, QStyle::SE_PushButtonContents);
        } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
            QStyleOptionFrame opt;
            opt.initFrom(le);
            opt.rect = le->rect();
            opt.lineWidth = le->hasFrame() ? le->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, le) : 0;
            QRect room = le->style()->subElementRect(QStyle::SE_LineEditContents, &opt, le).marginsRemoved(le->textMargins());
            room.adjust(kLineEditMargin, 0, -kLineEditMargin, 0);
            fits(c, le->displayText(), textSize(le->fontMetrics(), le->displayText(), 0), room);
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            checkCombo(c, cb);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            checkGroup(c, g);
        } else if (auto* t = qobject_cast<QTableWidget*>(w)) {
            checkGrid(c, t);
        } else if (auto* bar = qobject_cast<QStatusBar*>(w)) {
            // A status bar's panels are labels of its own. The first, the station's messages, shows
            // its whole text; the others may show part of theirs (the whole in their tool tips).
            if (QLayout* layout = bar->layout())
                layout->activate();
            const QList<QLabel*> panels = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
            for (qsizetype i = 0; i < panels.size(); ++i) {
                QLabel* panel = panels[i];
                if (!panel->isVisibleTo(bar))
                    continue;
                const QVariant full = panel->property(kFullTextProperty);
                const QString text = i == 0 && full.isValid() ? full.toString() : panel->text();
                fits(c, text, textSize(panel->fontMetrics(), text, 0), panel->contentsRect());
            }
        }
    }

    static QStyleOptionGroupBox groupOption(QGroupBox* g)
    {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.textAlignment = g->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (g->isCheckable())
            opt.subControls |= QStyle::SC_GroupBoxCheckBox;
        opt.features = g->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
        opt.rect = g->rect();
        return opt;
    }

    // The band at the top of a titled group box that its title takes.
    static QRect titleRect(QGroupBox* g)
    {
        const QStyleOptionGroupBox opt = groupOption(g);
        const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        return QRect(label.left(), 0, label.width(), label.bottom() + 1);
    }

    // The pixels a group box's title text takes: the style draws it at the top of the title's band
    // (the band's lower part, below the text's baseline and descent, stays empty).
    static QRect titleInk(QGroupBox* g)
    {
        const QStyleOptionGroupBox opt = groupOption(g);
        const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        const QFontMetrics fm(g->font());
        QString text = g->title();
        text.remove(QLatin1Char('&'));
        return fm.tightBoundingRect(text).translated(label.left(), label.top() + fm.ascent()).intersected(label);
    }

    void checkGroup(Component& c, QGroupBox* g)
    {
        if (!g->title().isEmpty()) {
            const QSize need = textSize(g->fontMetrics(), g->title());
            const QRect title = titleRect(g);
            // The title starts where the style puts it and must end before the frame's right edge.
            const QRect room(title.left(), 0, g->width() - title.left() - 2, title.height());
            fits(c, g->title(), need, room);
        }
        // A radio group's items are its own buttons, laid out inside it.
        if (c.kind() == Kind::RadioGroup) {
            if (QLayout* layout = g->layout())
                layout->activate();
            for (QRadioButton* r : g->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
                if (!r->isVisibleTo(g))
                    continue;
                checkButtonText(c, r, QStyle::SE_RadioButtonContents);
                if (!g->rect().contains(r->geometry()))
                    report(c, "item \"" + ss(r->text()) + "\" reaches outside the group: " + rectText(r->geometry()));
            }
        }
    }

    void checkCombo(Component& c, QComboBox* cb)
    {
        const QString shown = cb->currentText();
        if (c.kind() == Kind::ComboBox) {
            const std::string& held = static_cast<ComboBox&>(c).text();
            if (ss(shown) != held)
                report(c, "shows \"" + ss(shown) + "\" where the form holds \"" + held + "\"");
        }
        QStyleOptionComboBox opt;
        opt.initFrom(cb);
        opt.editable = cb->isEditable();
        opt.frame = cb->hasFrame();
        opt.currentText = shown;
        opt.rect = cb->rect();
        QRect room = cb->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, cb);
        room.adjust(kLineEditMargin, 0, -kLineEditMargin, 0);
        fits(c, shown, textSize(cb->fontMetrics(), shown, 0), room);
    }

    void checkGrid(Component& c, QTableWidget* t)
    {
        // Every cell is on screen without scrolling, and every cell's text fits its cell.
        const QRect inner = t->contentsRect();
        const int wide = t->horizontalHeader()->length(), high = t->verticalHeader()->length();
        if (wide > inner.width() || high > inner.height())
            report(c, "cells need " + std::to_string(wide) + "x" + std::to_string(high) + ", has " +
                          std::to_string(inner.width()) + "x" + std::to_string(inner.height()));
        const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
        const QFontMetrics fm(t->font());
        for (int row = 0; row < t->rowCount(); ++row)
            for (int col = 0; col < t->columnCount(); ++col) {
                const QTableWidgetItem* item = t->item(row, col);
                if (!item || item->text().isEmpty())
                    continue;
                const QSize need = textSize(fm, item->text(), 0);
                if (need.width() > t->columnWidth(col) - 2 * margin || need.height() > t->rowHeight(row)) {
                    report(c, "cell " + std::to_string(col) + "," + std::to_string(row) + " \"" + ss(item->text()) +
                                  "\" needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()));
                    return;   // one cell says it for the grid
                }
            }
    }

    void checkSiblings(const std::vector<Component*>& shown)
    {
        for (size_t i = 0; i < shown.size(); ++i) {
            QWidget* a = view_.widgetFor(*shown[i]);
            if (shown[i]->kind() == Kind::TabSheet)
                continue;
            for (size_t j = i + 1; j < shown.size(); ++j) {
                QWidget* b = view_.widgetFor(*shown[j]);
                if (shown[j]->kind() == Kind::TabSheet || a->parentWidget() != b->parentWidget())
                    continue;
                if (a->geometry().intersects(b->geometry()) && !intendedOverlap(shown[i]->name(), shown[j]->name()))
                    problems.push_back(shown[i]->name() + " " + rectText(a->geometry()) + " overlaps " + shown[j]->name() +
                                       " " + rectText(b->geometry()));
            }
        }
    }

    const FormView& view_;
};

// A window fits the screen's available area, and whatever of its form the window does not show can
// be scrolled to.
void checkReach(const FormView& view, std::vector<std::string>& problems)
{
    QWidget* window = view.widget();
    if (!window->isWindow())
        return;
    const QRect area = view.availableArea();
    const QSize size = window->isVisible() ? window->frameGeometry().size() : window->size();
    if (size.width() > area.width() || size.height() > area.height())
        problems.push_back(view.form()->name() + ": the window " + rectText(QRect(QPoint(), size)) +
                           " is larger than the screen's available area " + rectText(area));
    const QScrollArea* scroll = view.scrollArea();
    const QWidget* client = scroll ? scroll->widget() : nullptr;
    if (!client)
        return;
    const QSize shown = scroll->viewport()->size();
    const QSize reach(shown.width() + scroll->horizontalScrollBar()->maximum(),
                      shown.height() + scroll->verticalScrollBar()->maximum());
    if (client->width() > reach.width() || client->height() > reach.height())
        problems.push_back(view.form()->name() + ": controls out of reach, the form is " +
                           rectText(client->rect()) + ", the window shows and scrolls over " + rectText(QRect(QPoint(), reach)));
}

} // namespace

std::vector<std::string> CheckLayout(const FormView& view)
{
    Form* form = view.form();
    if (!form || !view.widget())
        return {"the form is gone"};
    view.widget()->ensurePolished();
    for (QLayout* layout : view.widget()->findChildren<QLayout*>())
        layout->activate();
    Checker checker(view);
    checkReach(view, checker.problems);
    checker.visit(*form);
    return checker.problems;
}

std::string LayoutReport(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& p : problems)
        text += "\n  " + p;
    return text;
}

} // namespace gw::qt
