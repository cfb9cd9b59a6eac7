// Stands in for the VCL's window painting: one Qt widget per component, both sides kept in step.
#include "platform/qt/FormView.h"
#include "platform/qt/ElidingLabel.h"
#include "platform/qt/MemoLineQueue.h"
#include "platform/qt/OutlinedLabel.h"
#include "platform/qt/QtText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace gw::qt {

using namespace gw::forms;

namespace {

// The MIME type a tree's drag carries; handleEvent leaves drags without it to Qt.
const char* const kDragMime = "application/x-gangwright-component";

// Color packs red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x123456 gives (0x12,
// 0x34, 0x56).
QColor qc(Color c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// A widget whose preferred size covers the children its parent placed by hand.
template <class Base> class Box : public Base {
public:
    using Base::Base;
    QSize sizeHint() const override {
        // r unites the geometries of the shown children that are not windows.
        QRect r;
        for (QObject* o : this->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden() && !w->isWindow()) r = r.united(w->geometry());
        QSize base = Base::sizeHint();
        // 8 pixels beyond the lowest right corner, never below 16 by 16. Example: a child at (8,
        // 6) of 100 by 20 has right() 107, so the width is at least 115.
        return QSize(std::max(base.width(), r.right() + 8), std::max(base.height(), r.bottom() + 8)).expandedTo(QSize(16, 16));
    }
};

// Holds a window's controls: the window asks for the form's whole size (Qt's scroll area would ask
// for a few hundred pixels) and may be given less, down to the screen's available area; the rest is
// then scrolled to. Keys are left to the window's own short cuts, as without it; a control that takes
// the focus is scrolled into view.
class FitArea : public QScrollArea {
public:
    // The Preferred policy lets the window give the area less than its hint, and the area then
    // scrolls.
    FitArea() { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }
    QSize sizeHint() const override {
        const QWidget* w = widget();
        // The client's minimum size counts, so the minimum fitWindow sets on it shows in the hint.
        return w ? w->sizeHint().expandedTo(w->minimumSize()) : QScrollArea::sizeHint();
    }

protected:
    // Ignored keys go up to the window, rather than scrolling the area.
    void keyPressEvent(QKeyEvent* e) override { e->ignore(); }
};

// A tree view whose drags carry the name of its component.
class DragTree : public QTreeWidget {
public:
    QString source;

protected:
    QStringList mimeTypes() const override { return {kDragMime}; }
    // Each drag carries only the tree's component name, whichever items are dragged; a drop finds
    // the source component by that name.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>&) const override {
        auto* m = new QMimeData;
        m->setData(kDragMime, source.toUtf8());
        return m;
    }
};

// Grid cell editors go through the view's event filter, so OnKeyPress of the grid sees typed keys.
class CellDelegate : public QStyledItemDelegate {
public:
    // adopt_ runs on each editor the delegate makes.
    CellDelegate(QObject* parent, std::function<void(QWidget*)> adopt) : QStyledItemDelegate(parent), adopt_(std::move(adopt)) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor) adopt_(editor);
        return editor;
    }

private:
    std::function<void(QWidget*)> adopt_;
};

QIcon nodeIcon(int index) {
    // The image index picks a colour modulo the table's length, so each non-negative index has an
    // icon; a negative one has none.
    static const Color colours[] = {clBlue, 0x6495ED, clGreen, 0x2E8B57, clGray, clSilver};
    if (index < 0) return {};
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setBrush(qc(colours[static_cast<size_t>(index) % std::size(colours)]));
    painter.setPen(Qt::black);
    painter.drawRoundedRect(1, 1, 14, 14, 3, 3);
    return QIcon(p);
}

// Qt cuts any text to the line's limit; the model keeps a longer text set from code, so the line's
// limit grows to show it whole (typing stays limited by the model).
void fitMaxLength(QLineEdit* le, const Edit& e) {
    const int n = e.maxLength();
    // A model limit of 0 or less means none and gives 32767. Example: a limit of 10 and a
    // 14-character text set from code give 14.
    le->setMaxLength(n > 0 ? std::max<int>(n, static_cast<int>(qs(e.text()).size())) : 32767);
}

Color colorOf(const QColor& c) { return static_cast<Color>(c.rgb() & 0xFFFFFF); }

// Every text of a widget reads on what it is drawn on (contrast at least 4.5:1): a text colour the
// form does not set becomes black or white where the style's own would not read on the background
// the form gave; a disabled text is a grey that still reads; a highlighted text (a progress bar's
// filled part, a selection) is black or white on its highlight.
void readableTexts(QPalette& pal, bool textColorSet) {
    static const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
        {QPalette::WindowText, QPalette::Window}, {QPalette::Text, QPalette::Base}, {QPalette::ButtonText, QPalette::Button}};
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (auto [text, back] : pairs) {
            const Color b = colorOf(pal.color(group, back));
            // A text colour is replaced only when the form did not set one and it has under 4.5:1
            // against its background.
            if (!textColorSet && ContrastRatio(colorOf(pal.color(group, text)), b) < 4.5) pal.setColor(group, text, qc(ReadableTextOn(b)));
        }
        // The highlighted text is recomputed whether or not the form set a text colour.
        pal.setColor(group, QPalette::HighlightedText, qc(ReadableTextOn(colorOf(pal.color(group, QPalette::Highlight)))));
    }
    // Disabled texts are replaced whatever the form set.
    for (auto [text, back] : pairs) pal.setColor(QPalette::Disabled, text, qc(DisabledTextOn(colorOf(pal.color(QPalette::Disabled, back)))));
    pal.setColor(QPalette::Disabled, QPalette::HighlightedText,
                 qc(ReadableTextOn(colorOf(pal.color(QPalette::Disabled, QPalette::Highlight)))));
}

// The font the form gives a control: its parent's (the application's for a window) with the
// control's own weight, size and family.
QFont modelFont(const Component& c, const QWidget* target) {
    const Font& f = c.font();
    // A widget with no parent starts from the application font.
    QFont font = target->parentWidget() ? target->parentWidget()->font() : QApplication::font();
    font.setBold(f.bold);
    // A size of 0 or less and an empty name keep what was inherited.
    if (f.size > 0) font.setPointSize(f.size);
    if (!f.name.empty()) font.setFamily(qs(f.name));
    return font;
}

// The smallest size a word-wrapped label's font shrinks to.
constexpr qreal kMinFitPoints = 6;

// A word-wrapped label whose text does not fit its rectangle in its own font is drawn in a smaller
// one, so a long word or many lines are not cut (a port panel's caption in the narrow arrangements).
void fitWrappedLabel(QLabel* label, QFont font) {
    const QRect room = label->contentsRect();
    if (label->wordWrap() && !label->text().isEmpty() && room.width() > 0 && room.height() > 0) {
        // Shrinks in steps of half a point, measuring at each step and stopping at the first size
        // that fits. Example: 9 points too large and 8.5 fitting gives one step; a text that never
        // fits ends at kMinFitPoints.
        for (qreal points = font.pointSizeF(); points > kMinFitPoints; points -= 0.5) {
            const QSize need = QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, label->text()).size();
            if (need.width() <= room.width() && need.height() <= room.height()) break;
            font.setPointSizeF(std::max(kMinFitPoints, points - 0.5));
        }
    }
    // The font is set only when it differs from the label's, so repeated calls change nothing.
    if (label->font() != font) label->setFont(font);
}

bool isContainer(Kind k) {
    // Kinds whose children are placed inside them; build also arranges a PageControl.
    return k == Kind::Form || k == Kind::GroupBox || k == Kind::Panel || k == Kind::TabSheet;
}

} // namespace

// One entry per mapped component: widget is null for kinds create gives none, and container, when
// set, is where children go in place of widget.
struct FormView::Entry {
    QWidget* widget = nullptr;
    QWidget* container = nullptr;
    QAction* action = nullptr;                   // menu items
    QShortcut* shortcut = nullptr;               // actions
    QLabel* caption = nullptr;                   // panel caption
    std::vector<QRadioButton*> radios;           // radio group items
    std::vector<ElidingLabel*> panels;           // status bar panels
    MemoLineQueue* memoLines = nullptr;          // a memo's appended lines (owned by its widget)
    // Item to node and node to item for a tree view, cleared and filled together in updateTree.
    std::unordered_map<QTreeWidgetItem*, TreeNode*> nodes;
    std::unordered_map<const TreeNode*, QTreeWidgetItem*> items;
};

class FormView::Filter : public QObject {
public:
    explicit Filter(FormView& v) : view_(v) {}
    // Returns true only when handleEvent took the event; otherwise Qt goes on with it.
    bool eventFilter(QObject* o, QEvent* e) override {
        bool handled = false;
        runHandler([&] { handled = view_.handleEvent(o, e); });
        return handled;
    }

private:
    FormView& view_;
};

// ---- construction

FormView::FormView(Form& form) : form_(&form), filter_(std::make_unique<Filter>(*this)) {
    // syncing_ stays raised while the widgets are built, so signals they emit meanwhile do not
    // reach the model; applyAll and arrange run after it drops and raise it themselves.
    ++syncing_;
    auto* frame = new QWidget;
    frame->setObjectName(qs(form.name()));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    client_ = new Box<QWidget>;
    client_->setObjectName(qs(form.name()) + ".client");
    scroll_ = new FitArea;
    scroll_->setObjectName(qs(form.name()) + ".scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(client_);
    client_->setAutoFillBackground(false);   // the window's own background shows, as without the area
    layout->addWidget(scroll_, 1);
    frame_ = frame;
    auto entry = std::make_unique<Entry>();
    entry->widget = frame_;
    // The form's children go into client_ inside the scroll area; frame_ holds the area and,
    // through its layout, the menu bar.
    entry->container = client_;
    map_[&form] = std::move(entry);
    // Both frame_ and client_ lead back to the form: Close and WindowActivate come on frame_, the
    // form's resize on client_.
    back_[frame_] = &form;
    back_[client_] = &form;
    frame_->installEventFilter(filter_.get());
    client_->installEventFilter(filter_.get());
    for (Component* c : form.children()) build(*c, client_);
    // Qt's own tab chain follows creation order; the controls the form names come first.
    QWidget* previous = nullptr;
    // The named controls are chained in order ahead of the rest; one without a widget is skipped
    // and the chain links past it.
    for (Component* c : form.tabOrderFirst()) {
        QWidget* w = widgetFor(*c);
        if (previous && w) QWidget::setTabOrder(previous, w);
        if (w) previous = w;
    }
    rebuildMenu();
    --syncing_;
    // Properties are applied only once every widget exists, since apply may look up another
    // component's widget, such as a tab sheet's page control.
    applyAll(form);
    arrange(form);
    // The observer is added last, so no change reaches a view still being built.
    form.addObserver(this);
}

FormView::~FormView() {
    if (form_) form_->removeObserver(this);
    // A modal loop still running in execModal is asked to end.
    if (modalLoop_) modalLoop_->quit();
    ++syncing_;   // tearing the widgets down emits signals (a tab widget changes its page): none reaches the model
    // Deleting frame_ takes all the view's widgets with it, as each is its child or descendant.
    delete frame_;
}

QWidget* FormView::widgetFor(const Component& c) const {
    auto it = map_.find(&c);
    return it == map_.end() ? nullptr : it->second->widget;
}

QWidget* FormView::containerOf(Component& c) const {
    auto it = map_.find(&c);
    if (it == map_.end()) return nullptr;
    // Falls back to the widget itself when the component has no separate container.
    return it->second->container ? it->second->container : it->second->widget;
}

Component* FormView::componentOf(QObject* o) const {
    auto it = back_.find(o);
    return it == back_.end() ? nullptr : it->second;
}

// parent may be null; kinds not listed get no widget, and build then only builds their children.
QWidget* FormView::create(Component& c, QWidget* parent) {
    switch (c.kind()) {
    case Kind::Form: return new Box<QWidget>(parent);
    case Kind::Label: return new OutlinedLabel(parent);
    case Kind::Button: return new QPushButton(parent);
    case Kind::Edit: return new QLineEdit(parent);
    case Kind::Memo: return new QPlainTextEdit(parent);
    case Kind::CheckBox: return new QCheckBox(parent);
    case Kind::RadioButton: {
        auto* r = new QRadioButton(parent);
        r->setAutoExclusive(false);   // the model keeps siblings exclusive
        return r;
    }
    case Kind::RadioGroup: {
        auto* g = new QGroupBox(parent);
        // The layout is made with the group box as parent, which owns it; Items fills it.
        new QGridLayout(g);
        return g;
    }
    case Kind::ComboBox: return new QComboBox(parent);
    case Kind::ListBox: return new QListWidget(parent);
    case Kind::GroupBox: return new Box<QGroupBox>(parent);
    case Kind::Panel: return new Box<QFrame>(parent);
    case Kind::PageControl: return new QTabWidget(parent);
    case Kind::TabSheet: return new Box<QWidget>();   // added to its tab widget by build()
    case Kind::StringGrid: {
        auto* t = new QTableWidget(parent);
        t->horizontalHeader()->hide();
        t->verticalHeader()->hide();
        // the model's column widths and row heights hold, however small (the style's minimum would widen them)
        t->horizontalHeader()->setMinimumSectionSize(1);
        t->verticalHeader()->setMinimumSectionSize(1);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        return t;
    }
    case Kind::TreeView: {
        // DragTree has only the default constructor, so the parent is set afterwards.
        auto* t = new DragTree;
        t->setParent(parent);
        t->setHeaderHidden(true);
        // The component name is what a drag from this tree carries.
        t->source = qs(c.name());
        return t;
    }
    case Kind::UpDown: {
        auto* w = new QWidget(parent);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        // Each button's object name ends in ".up" or ".down"; wire tells them apart by their arrow
        // type.
        for (bool up : {true, false}) {
            auto* b = new QToolButton(w);
            b->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
            b->setObjectName(qs(c.name()) + (up ? ".up" : ".down"));
            l->addWidget(b);
        }
        return w;
    }
    case Kind::TrackBar: return new QSlider(Qt::Horizontal, parent);
    case Kind::ProgressBar: return new QProgressBar(parent);
    case Kind::StatusBar: return new QStatusBar(parent);
    default: return nullptr;   // timers, menus, actions and dialogs have no widget of their own
    }
}

void FormView::build(Component& c, QWidget* parent) {
    // A component already mapped is never built twice, so changed and rebuildMenu may call this
    // for any component.
    if (map_.count(&c)) return;
    ++syncing_;
    auto entry = std::make_unique<Entry>();
    Entry& e = *entry;
    // The entry is in map_ before the children are built, so containerOf finds it for them.
    map_[&c] = std::move(entry);
    if (c.kind() == Kind::Action) {
        e.shortcut = new QShortcut(frame_);
        // An action becomes a short cut on the window; its key is set when apply runs for Style.
        QObject::connect(e.shortcut, &QShortcut::activated, filter_.get(), [&c] { runHandler([&c] { static_cast<Action&>(c).execute(); }); });
    }
    QWidget* w = create(c, parent);
    if (w) {
        e.widget = w;
        w->setObjectName(qs(c.name()));
        back_[w] = &c;
        if (c.kind() == Kind::TabSheet && parent) {
            if (auto* tabs = qobject_cast<QTabWidget*>(parent)) {
                // A tab sheet goes into its page control at its page index; under any other parent
                // it is only reparented.
                tabs->insertTab(static_cast<TabSheet&>(c).pageIndex(), w, qs(c.caption()));
            } else {
                w->setParent(parent);
            }
        }
        if (c.kind() == Kind::Panel) {
            // A panel's caption is a label lowered behind the panel's children that lets mouse
            // events through; handleEvent sets it to the panel's rectangle on each resize or move.
            e.caption = new QLabel(w);
            e.caption->setAlignment(Qt::AlignCenter);
            e.caption->setAttribute(Qt::WA_TransparentForMouseEvents);
            e.caption->lower();
        }
        w->installEventFilter(filter_.get());
        w->setAcceptDrops(true);
        wire(c, w);
        // A window is shown by apply for Visible; a child widget is shown or hidden here at once.
        if (!w->isWindow()) w->setVisible(c.visible());
    }
    for (Component* child : c.children()) build(*child, containerOf(c));
    --syncing_;
    applyAll(c);
    // Containers lay out their children after all of them are built and applied.
    if (isContainer(c.kind()) || c.kind() == Kind::PageControl) arrange(c);
}

void FormView::wire(Component& c, QWidget* w) {
    // an operator action from a widget: never while the view writes the widgets, and an exception of a
    // handler ends as a message box instead of crossing Qt's event loop
    // The widgets of a form that is gone are deleted later, after this view may be gone too; their
    // last signals (a tab widget losing its pages) then reach neither the view nor the model.
    auto guard = [this](auto f) {
        // Each signal goes through this check: the weak pointer to alive_ tells whether the view
        // still exists, a null form_ means the form was forgotten, and syncing_ above 0 means the
        // view itself changed the widget.
        return [this, f, alive = std::weak_ptr<int>(alive_)](auto&&... args) {
            if (alive.lock() && form_ && syncing_ == 0) runHandler([&] { f(args...); });
        };
    };
    switch (c.kind()) {
    case Kind::Button:
        // clicked fires for the operator's click and not for setChecked, so apply's own changes do
        // not come back.
        QObject::connect(static_cast<QPushButton*>(w), &QPushButton::clicked, filter_.get(), guard([&c](bool) { c.userClick(); }));
        break;
    case Kind::CheckBox:
    case Kind::RadioButton:
        QObject::connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, filter_.get(), guard([this, &c](bool) {
            c.userClick();
            // The model may keep or change the check, so the widget is set from the model at once.
            apply(c, Prop::Checked);
        }));
        break;
    case Kind::Edit:
        // textEdited, unlike textChanged, does not fire for setText, so apply's own text does not
        // come back as an edit.
        QObject::connect(static_cast<QLineEdit*>(w), &QLineEdit::textEdited, filter_.get(),
                         guard([&c](const QString& t) { static_cast<Edit&>(c).userSetText(ss(t)); }));
        break;
    case Kind::Memo: {
        auto* m = static_cast<QPlainTextEdit*>(w);
        // textChanged also fires for setPlainText; the syncing_ check in guard keeps those from
        // the model.
        QObject::connect(m, &QPlainTextEdit::textChanged, filter_.get(), guard([&c, m] { static_cast<Memo&>(c).userSetText(ss(m->toPlainText())); }));
        break;
    }
    case Kind::ComboBox: {
        auto* cb = static_cast<QComboBox*>(w);
        // activated fires only on the operator's choice, not on setCurrentIndex.
        QObject::connect(cb, &QComboBox::activated, filter_.get(), guard([this, &c](int i) {
            static_cast<ComboBox&>(c).userSelect(i);
            apply(c, Prop::Text);
        }));
        break;
    }
    case Kind::ListBox:
        // currentRowChanged also fires for setCurrentRow and clear; the syncing_ check keeps those
        // from the model.
        QObject::connect(static_cast<QListWidget*>(w), &QListWidget::currentRowChanged, filter_.get(), guard([this, &c](int row) {
            static_cast<ListBox&>(c).userSelect(row);
            apply(c, Prop::ItemIndex);
        }));
        break;
    case Kind::PageControl:
        QObject::connect(static_cast<QTabWidget*>(w), &QTabWidget::currentChanged, filter_.get(), guard([this, &c](int i) {
            static_cast<PageControl&>(c).userSelect(i);
            apply(c, Prop::ItemIndex);
        }));
        break;
    case Kind::StringGrid: {
        auto* t = static_cast<QTableWidget*>(w);
        // Qt gives row then column; the model takes column then row.
        QObject::connect(t, &QTableWidget::currentCellChanged, filter_.get(), guard([this, &c](int row, int col, int, int) {
            static_cast<StringGrid&>(c).userSelectCell(col, row);
            apply(c, Prop::ItemIndex);
        }));
        QObject::connect(t, &QTableWidget::itemChanged, filter_.get(), guard([&c](QTableWidgetItem* item) {
            static_cast<StringGrid&>(c).userSetCell(item->column(), item->row(), ss(item->text()));
        }));
        // Each cell editor goes into back_ and the view's event filter and leaves back_ when
        // destroyed, so a key typed there reaches filterKey through handleEvent.
        t->setItemDelegate(new CellDelegate(t, [this, &c](QWidget* editor) {
            back_[editor] = &c;
            editor->installEventFilter(filter_.get());
            QObject::connect(editor, &QObject::destroyed, filter_.get(), [this, editor] { back_.erase(editor); });
        }));
        break;
    }
    case Kind::TreeView: {
        auto* t = static_cast<QTreeWidget*>(w);
        // The model decides the selection, and syncTreeSelection writes it back to the items.
        QObject::connect(t, &QTreeWidget::itemSelectionChanged, filter_.get(), guard([this, &c, t] {
            auto& tv = static_cast<TreeView&>(c);
            auto& nodes = map_.at(&c)->nodes;
            auto it = nodes.find(t->currentItem());
            tv.userSelect(it == nodes.end() ? nullptr : it->second);
            syncTreeSelection(tv);
        }));
        break;
    }
    case Kind::UpDown: {
        auto buttons = w->findChildren<QToolButton*>();
        for (QToolButton* b : buttons) {
            // The arrow type set in create tells the up button from the down one.
            bool up = b->arrowType() == Qt::UpArrow;
            QObject::connect(b, &QToolButton::clicked, filter_.get(), guard([&c, up](bool) { static_cast<UpDown&>(c).userStep(up); }));
        }
        break;
    }
    case Kind::TrackBar:
        // valueChanged also fires for setValue and setRange from apply; the syncing_ check keeps
        // those out.
        QObject::connect(static_cast<QSlider*>(w), &QSlider::valueChanged, filter_.get(), guard([this, &c](int v) {
            static_cast<TrackBar&>(c).userSetPosition(v);
            apply(c, Prop::Position);
        }));
        break;
    default:
        break;
    }
}

// ---- model to widgets

void FormView::applyAll(Component& c) {
    // Bounds and Visible come last, so a widget is sized and shown once its text, font and style
    // are in place.
    for (Prop p : {Prop::Caption, Prop::Text, Prop::Enabled, Prop::Font, Prop::Color, Prop::Checked, Prop::Items,
                   Prop::ItemIndex, Prop::Range, Prop::Position, Prop::Cells, Prop::Tree, Prop::ReadOnly,
                   Prop::MaxLength, Prop::Style, Prop::Bounds, Prop::Visible})
        apply(c, p);
}

void FormView::changed(Component& c, Prop what) {
    // Once the form is forgotten, no change reaches the widgets.
    if (!form_) return;
    if (what == Prop::Destroyed) {
        forget(c);
        return;
    }
    bool mine = false;
    // A component belongs to this view only while the form is among its ancestors; one moved under
    // another form is forgotten.
    for (Component* p = &c; p; p = p->parent())
        if (p == form_) mine = true;
    if (!mine) {
        forget(c);
        return;
    }
    // A component not yet mapped is built when its parent is mapped, which applies all its
    // properties, and the parent is arranged so it gets a place.
    if (!map_.count(&c)) {
        if (Component* parent = c.parent(); parent && map_.count(parent)) {
            build(c, containerOf(*parent));
            if (Component* p = c.parent()) arrange(*p);
        }
        return;
    }
    // The widget moves into the new parent's container; setParent hides a widget, so its
    // visibility is set again from the model.
    if (what == Prop::Parent) {
        Entry& e = *map_.at(&c);
        if (e.widget && c.parent()) {
            QWidget* target = containerOf(*c.parent());
            if (target && e.widget->parentWidget() != target) {
                e.widget->setParent(target);
                e.widget->setVisible(c.visible());
            }
        }
        if (c.parent()) arrange(*c.parent());
        return;
    }
    if (what == Prop::Children) {
        for (Component* child : c.children()) build(*child, containerOf(c));
        // Menu items have no widget; the menu bar is rebuilt on the next event loop turn.
        if (c.kind() == Kind::MainMenu || c.kind() == Kind::MenuItem) scheduleMenuRebuild();
        arrange(c);
    }
    apply(c, what);
}

// Cuts a widget that is about to be deleted late, with everything inside it, off the view: its signals
// and events no longer reach handlers that hold this view or components that are gone by the time
// the deferred delete runs (a tab widget changes its page while it is torn down). Connections of the
// view use the filter as their context, so they also end when the view itself is destroyed first.
void FormView::detach(QWidget* w) {
    // findChildren searches all descendants, so each widget inside is cut off, not just direct
    // children.
    QList<QObject*> objects = w->findChildren<QObject*>();
    objects.append(w);
    for (QObject* o : objects) {
        // Only connections whose receiver or context is filter_ end; others stay.
        QObject::disconnect(o, nullptr, filter_.get(), nullptr);
        o->removeEventFilter(filter_.get());
        back_.erase(o);
    }
}

void FormView::forget(Component& c) {
    // The form itself: every mapping goes and the menu bar pointer is dropped with the frame it
    // belongs to; deleteLater waits for the event loop, so a signal of one of these widgets still
    // running finishes first.
    if (&c == form_) {
        form_ = nullptr;
        map_.clear();
        back_.clear();
        if (modalLoop_) modalLoop_->quit();
        if (frame_) {
            detach(frame_);
            menuBar_ = nullptr;
            frame_->hide();
            frame_->deleteLater();
            frame_ = nullptr;
        }
        return;
    }
    // Children first, so their entries and widgets go before the parent's.
    for (Component* child : c.children()) forget(*child);
    auto it = map_.find(&c);
    if (it == map_.end()) return;
    Entry& e = *it->second;
    if (e.widget) {
        detach(e.widget);
        e.widget->hide();
        // Hidden at once, so it leaves the window before the deferred delete runs.
        e.widget->deleteLater();
    }
    if (e.shortcut) {
        QObject::disconnect(e.shortcut, nullptr, filter_.get(), nullptr);
        e.shortcut->deleteLater();
    }
    // A menu item's action lives in the menu bar, which the rebuild makes again without it.
    if (e.action) scheduleMenuRebuild();
    map_.erase(it);
}

void FormView::apply(Component& c, Prop what) {
    auto it = map_.find(&c);
    if (it == map_.end()) return;
    Entry& e = *it->second;
    QWidget* w = e.widget;
    // Widget changes below may emit signals; with syncing_ raised, the view's handlers ignore
    // them.
    ++syncing_;
    // top is the form itself, whose widget is frame_.
    const bool top = &c == form_;
    switch (what) {
    case Prop::Caption:
        switch (c.kind()) {
        case Kind::Form: if (top) frame_->setWindowTitle(qs(c.caption())); break;
        case Kind::Label:
            static_cast<QLabel*>(w)->setText(qs(c.caption()));
            // The new text may need a smaller font to fit the label.
            fitWrappedLabel(static_cast<QLabel*>(w), modelFont(c, w));
            break;
        case Kind::Button: case Kind::CheckBox: case Kind::RadioButton:
            static_cast<QAbstractButton*>(w)->setText(qs(c.caption())); break;
        case Kind::GroupBox: case Kind::RadioGroup: static_cast<QGroupBox*>(w)->setTitle(qs(c.caption())); break;
        case Kind::Panel: e.caption->setText(qs(c.caption())); break;
        case Kind::TabSheet:
            if (auto* pc = static_cast<TabSheet&>(c).pageControl())
                if (auto* tabs = qobject_cast<QTabWidget*>(widgetFor(*pc))) tabs->setTabText(tabs->indexOf(w), qs(c.caption()));
            break;
        case Kind::MenuItem: updateMenuItem(static_cast<MenuItem&>(c)); break;
        default: break;
        }
        // Every component but the form takes its hint as its widget's tool tip.
        if (w && !top) w->setToolTip(qs(c.hint()));
        // A caption changes the size hint, so a component placed by arrange is placed again.
        if (c.parent() && !c.hasBounds()) arrange(*c.parent());
        break;
    case Prop::Text:
        if (c.kind() == Kind::Edit) {
            auto* le = static_cast<QLineEdit*>(w);
            QString t = qs(static_cast<Edit&>(c).text());
            // The limit is widened first, so setText does not cut a longer text.
            fitMaxLength(le, static_cast<Edit&>(c));
            // Set only when it differs: an equal text set again would move the operator's cursor.
            if (le->text() != t) le->setText(t);
        } else if (c.kind() == Kind::Memo) {
            auto* m = static_cast<QPlainTextEdit*>(w);
            auto& memo = static_cast<Memo&>(c);
            if (memo.appending()) {
                // The queue is made on the first append with the memo widget as its parent.
                if (!e.memoLines) e.memoLines = new MemoLineQueue(m);
                e.memoLines->add(memo);
            } else {
                if (e.memoLines) e.memoLines->drop();
                QString t = qs(memo.text());
                if (m->toPlainText() != t) m->setPlainText(t);
            }
        } else if (c.kind() == Kind::ComboBox) {
            // Touch only what differs: rewriting the text the operator is typing would move the cursor.
            auto& cb = static_cast<ComboBox&>(c);
            auto* q = static_cast<QComboBox*>(w);
            if (q->currentIndex() != cb.itemIndex()) q->setCurrentIndex(cb.itemIndex());
            const QString t = qs(cb.text());
            if (q->isEditable() && q->currentText() != t) q->setEditText(t);
        }
        break;
    case Prop::Enabled:
        if (w) w->setEnabled(c.enabled());
        if (c.kind() == Kind::MenuItem) updateMenuItem(static_cast<MenuItem&>(c));
        break;
    case Prop::Visible:
        if (top) {
            if (c.visible()) {
                // Modality is set before show, as Qt takes it only when the window is shown.
                frame_->setWindowModality(form_->isModal() ? Qt::ApplicationModal : Qt::NonModal);
                frame_->show();
                // The window system's frame is known once the window is shown: the window still fits
                // the screen, and a placed one lies inside it.
                fitWindow();
                // placed_ still the null point means the code never placed the window, so the
                // window system's place stands.
                if (placed_ != QPoint()) frame_->move(insideScreen(frame_->pos()));
            } else {
                frame_->hide();
                // A hidden form ends a running execModal loop.
                if (modalLoop_) modalLoop_->quit();
            }
        } else if (c.kind() == Kind::TabSheet) {
            auto& ts = static_cast<TabSheet&>(c);
            if (auto* pc = ts.pageControl())
                if (auto* tabs = qobject_cast<QTabWidget*>(widgetFor(*pc))) {
                    // The tab shows only when both the sheet and its tab are visible.
                    tabs->setTabVisible(tabs->indexOf(w), ts.visible() && ts.tabVisible());
                    // Showing a tab again must not draw its page over the active one.
                    if (w && tabs->currentWidget() != w) w->hide();
                }
        } else if (c.kind() == Kind::MenuItem) {
            updateMenuItem(static_cast<MenuItem&>(c));
            scheduleMenuRebuild();   // its menu may have gained or lost its last shown item
        } else if (w) {
            w->setVisible(c.visible());
            if (c.parent()) arrange(*c.parent());
        }
        break;
    case Prop::Bounds:
        // A component without bounds of its own is placed by arrange, not here.
        if (!c.hasBounds()) break;
        if (top) {
            // The form's bounds size its client area; fitWindow then sizes the window around it
            // with the menu bar, and placeWindow moves it.
            client_->resize(c.width(), c.height());
            fitWindow();
            placeWindow();
        } else if (w && c.kind() != Kind::TabSheet) {
            // Tab sheets are sized by their tab widget.
            w->setGeometry(c.left(), c.top(), c.width(), c.height());
            if (c.kind() == Kind::Label) fitWrappedLabel(static_cast<QLabel*>(w), modelFont(c, w));
            if (c.parent()) arrange(*c.parent());
        }
        break;
    case Prop::Font:
    case Prop::Color: {
        QWidget* target = top ? frame_ : w;
        if (!target) break;
        const Font& f = c.font();
        // An outlined label gets an outline in a readable colour when its own colour has under
        // 4.5:1 against its parent's background, and none otherwise.
        if (auto* outlined = dynamic_cast<OutlinedLabel*>(target)) {
            const Color behind = colorOf(target->parentWidget() ? target->parentWidget()->palette().color(QPalette::Window)
                                                                : QApplication::palette().color(QPalette::Window));
            const bool blends = c.color() != clDefault && ContrastRatio(c.color(), behind) < 4.5;
            outlined->setOutline(blends ? qc(ReadableTextOn(behind)) : QColor());
        }
        // A label's font goes through fitWrappedLabel, which may shrink it; any other widget takes
        // the model's font as it is.
        if (c.kind() == Kind::Label) fitWrappedLabel(static_cast<QLabel*>(target), modelFont(c, target));
        else target->setFont(modelFont(c, target));
        // The palette starts from the parent's, so a parent's colour reaches this widget.
        QPalette pal = target->parentWidget() ? target->parentWidget()->palette() : QApplication::palette(target);
        // A parent's colour reaches a control as the VCL's parent colour does: the background it is
        // drawn on and the texts there. An edit's field and a button's face keep the system's colours,
        // with their texts, unless the control has a colour of its own.
        if (target->parentWidget()) {
            const QPalette system = QApplication::palette(target);
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                for (auto role : {QPalette::Base, QPalette::Text, QPalette::Button, QPalette::ButtonText})
                    pal.setColor(group, role, system.color(group, role));
        }
        // These set all colour groups at once; readableTexts then settles the disabled and
        // highlighted texts.
        if (f.color != clDefault)
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) pal.setColor(role, qc(f.color));
        if (c.color() != clDefault)
            for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) pal.setColor(role, qc(c.color()));
        readableTexts(pal, f.color != clDefault);
        target->setPalette(pal);
        // Only a widget with its own colour fills its background; the rest show their parent's.
        target->setAutoFillBackground(c.color() != clDefault);
        if (e.caption) e.caption->setPalette(pal);
        // What the controls inside are drawn on changed: their texts follow.
        if (what == Prop::Color)
            for (Component* child : c.children()) apply(*child, Prop::Color);
        break;
    }
    case Prop::Checked:
        if (c.kind() == Kind::CheckBox) static_cast<QCheckBox*>(w)->setChecked(static_cast<CheckBox&>(c).checked());
        else if (c.kind() == Kind::RadioButton) static_cast<QRadioButton*>(w)->setChecked(static_cast<RadioButton&>(c).checked());
        else if (c.kind() == Kind::MenuItem) updateMenuItem(static_cast<MenuItem&>(c));
        break;
    case Prop::Items:
        if (c.kind() == Kind::RadioGroup) {
            auto& rg = static_cast<RadioGroup&>(c);
            auto* layout = static_cast<QGridLayout*>(w->layout());
            // The old buttons are deleted and made again from the items.
            for (QRadioButton* r : e.radios) delete r;
            e.radios.clear();
            // Items fill column by column with rows = ceil(count / columns). Example: 5 items in 2
            // columns give 3 rows, and item 4 goes to row 1, column 1.
            int rows = (rg.itemCount() + rg.columns() - 1) / rg.columns();
            for (int i = 0; i < rg.itemCount(); ++i) {
                auto* r = new QRadioButton(qs(rg.items()[static_cast<size_t>(i)]), w);
                r->setAutoExclusive(false);
                r->setObjectName(qs(c.name()) + "." + QString::number(i));
                layout->addWidget(r, rows ? i % rows : i, rows ? i / rows : 0);
                // The buttons are not auto-exclusive, so after a click the model's index is
                // written back to all of them.
                QObject::connect(r, &QRadioButton::clicked, filter_.get(), [this, &rg, i](bool) {
                    if (syncing_) return;
                    runHandler([&] { rg.userSelect(i); });
                    apply(rg, Prop::ItemIndex);
                });
                e.radios.push_back(r);
            }
            apply(c, Prop::ItemIndex);
        } else if (c.kind() == Kind::ComboBox) {
            auto* q = static_cast<QComboBox*>(w);
            // clear and addItem do not emit activated, the only signal wired, so the model sees
            // none of this.
            q->clear();
            for (const auto& item : static_cast<ComboBox&>(c).items()) q->addItem(qs(item));
            apply(c, Prop::Text);
        } else if (c.kind() == Kind::ListBox) {
            auto* q = static_cast<QListWidget*>(w);
            q->clear();
            for (const auto& item : static_cast<ListBox&>(c).items()) q->addItem(qs(item));
            apply(c, Prop::ItemIndex);
        } else if (c.kind() == Kind::StatusBar) {
            auto& sb = static_cast<StatusBar&>(c);
            auto* q = static_cast<QStatusBar*>(w);
            // The first panel (the station's messages) takes the width its text needs; the others share
            // what is left.
            while (static_cast<int>(e.panels.size()) < sb.panelCount()) {
                auto* l = new ElidingLabel(q);
                l->setObjectName(qs(c.name()) + "." + QString::number(e.panels.size()));
                q->addWidget(l, 1);
                e.panels.push_back(l);
            }
            for (size_t i = 0; i < e.panels.size(); ++i)
                e.panels[i]->setFullText(qs(sb.panelText(static_cast<int>(i))), qs(sb.panelHint(static_cast<int>(i))));
        }
        break;
    case Prop::ItemIndex:
        if (c.kind() == Kind::RadioGroup) {
            int idx = static_cast<RadioGroup&>(c).itemIndex();
            // An index outside the items leaves every button unchecked.
            for (size_t i = 0; i < e.radios.size(); ++i) e.radios[i]->setChecked(static_cast<int>(i) == idx);
        } else if (c.kind() == Kind::ListBox) {
            static_cast<QListWidget*>(w)->setCurrentRow(static_cast<ListBox&>(c).itemIndex());
        } else if (c.kind() == Kind::ComboBox) {
            apply(c, Prop::Text);
        } else if (c.kind() == Kind::PageControl) {
            auto& pc = static_cast<PageControl&>(c);
            // A page control without an active page keeps the tab widget's current page.
            if (TabSheet* page = pc.activePage())
                if (QWidget* pw = widgetFor(*page)) static_cast<QTabWidget*>(w)->setCurrentWidget(pw);
        } else if (c.kind() == Kind::StringGrid) {
            auto& g = static_cast<StringGrid&>(c);
            // The model's row and column go to Qt in its row-then-column order.
            static_cast<QTableWidget*>(w)->setCurrentCell(g.row(), g.col());
        } else if (c.kind() == Kind::TreeView) {
            syncTreeSelection(static_cast<TreeView&>(c));
        }
        break;
    case Prop::Range:
    case Prop::Position:
        if (c.kind() == Kind::TrackBar || c.kind() == Kind::ProgressBar) {
            auto& r = static_cast<RangeControl&>(c);
            if (auto* s = qobject_cast<QSlider*>(w)) {
                s->setRange(r.min(), r.max());
                s->setValue(r.position());
            } else if (auto* p = qobject_cast<QProgressBar*>(w)) {
                p->setRange(r.min(), r.max());
                p->setValue(r.position());
            }
        } else if (c.kind() == Kind::StringGrid && what == Prop::Range) {
            // A Range change on a grid means its size changed, so the whole grid is rebuilt (-1,
            // -1).
            syncGrid(static_cast<StringGrid&>(c), -1, -1);
        }
        break;
    case Prop::Cells:
        if (c.kind() == Kind::StringGrid) {
            auto& g = static_cast<StringGrid&>(c);
            // Only the changed cell when the model names one; -1 rebuilds the whole grid.
            syncGrid(g, g.changedCol(), g.changedRow());
        }
        break;
    case Prop::Tree:
        if (c.kind() == Kind::TreeView) updateTree(static_cast<TreeView&>(c));
        break;
    case Prop::ReadOnly:
        if (c.kind() == Kind::Edit) static_cast<QLineEdit*>(w)->setReadOnly(static_cast<Edit&>(c).readOnly());
        else if (c.kind() == Kind::Memo) static_cast<QPlainTextEdit*>(w)->setReadOnly(static_cast<Memo&>(c).readOnly());
        break;
    case Prop::MaxLength:
        if (c.kind() == Kind::Edit) fitMaxLength(static_cast<QLineEdit*>(w), static_cast<Edit&>(c));
        break;
    case Prop::Focus:
        if (w) w->setFocus(Qt::OtherFocusReason);
        break;
    case Prop::Style:
        switch (c.kind()) {
        case Kind::Form:
            if (top) {
                auto& f = static_cast<Form&>(c);
                // Without border icons, CustomizeWindowHint drops the default decorations and only
                // a title bar stays, with no system menu or buttons.
                Qt::WindowFlags flags = Qt::Window;
                if (f.borderIcons()) {
                    flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
                    if (f.minMaxButtons()) flags |= Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
                }
                else flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
                // Flags are set only when they differ, since setFrameFlags re-creates the native
                // window.
                if (frame_->windowFlags() != flags) setFrameFlags(flags);
            }
            break;
        case Kind::Label: {
            auto& l = static_cast<Label&>(c);
            auto* q = static_cast<QLabel*>(w);
            Qt::Alignment a = l.alignment() == Label::Align::Center ? Qt::AlignHCenter
                              : l.alignment() == Label::Align::Right ? Qt::AlignRight : Qt::AlignLeft;
            q->setAlignment(a | (l.verticalCenter() ? Qt::AlignVCenter : Qt::AlignTop));
            q->setWordWrap(l.wordWrap());
            fitWrappedLabel(q, modelFont(c, q));
            break;
        }
        case Kind::Button: static_cast<QPushButton*>(w)->setFlat(static_cast<Button&>(c).flat()); break;
        case Kind::Edit:
            static_cast<QLineEdit*>(w)->setEchoMode(static_cast<Edit&>(c).passwordChar() ? QLineEdit::Password : QLineEdit::Normal);
            break;
        case Kind::Memo: {
            auto& m = static_cast<Memo&>(c);
            auto* q = static_cast<QPlainTextEdit*>(w);
            q->setLineWrapMode(m.wordWrap() ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
            // A maximum of 0 gives Qt's no-limit value.
            q->setMaximumBlockCount(static_cast<int>(m.maxLines()));
            auto policy = m.scrollBars() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
            q->setHorizontalScrollBarPolicy(policy);
            q->setVerticalScrollBarPolicy(policy);
            break;
        }
        case Kind::ComboBox: {
            auto* q = static_cast<QComboBox*>(w);
            bool editable = !static_cast<ComboBox&>(c).listOnly();
            // Editability changes only when it differs, so the line edit's connection below is
            // made once for each line edit Qt creates.
            if (q->isEditable() != editable) {
                q->setEditable(editable);
                if (editable) {
                    // NoInsert keeps Return from adding the typed text to the items, which the
                    // model owns.
                    q->setInsertPolicy(QComboBox::NoInsert);
                    // no inline completion: the box shows exactly the text the model holds
                    q->setCompleter(nullptr);
                    // This connection does not go through guard, so it checks syncing_ itself.
                    QObject::connect(q->lineEdit(), &QLineEdit::textEdited, filter_.get(), [this, &c](const QString& t) {
                        if (syncing_ == 0) runHandler([&] { static_cast<ComboBox&>(c).userSetText(ss(t)); });
                    });
                }
            }
            if (q->lineEdit()) q->lineEdit()->setPlaceholderText(qs(static_cast<ComboBox&>(c).textHint()));
            apply(c, Prop::Text);
            break;
        }
        // A radio group's columns are part of its style, so its buttons are laid out again.
        case Kind::RadioGroup: apply(c, Prop::Items); break;
        case Kind::Panel: {
            auto b = static_cast<Panel&>(c).bevel();
            auto* q = static_cast<QFrame*>(w);
            q->setFrameShape(b == Panel::Bevel::None ? QFrame::NoFrame : QFrame::Panel);
            q->setFrameShadow(b == Panel::Bevel::Lowered ? QFrame::Sunken : QFrame::Raised);
            break;
        }
        case Kind::PageControl:
            static_cast<QTabWidget*>(w)->setTabPosition(static_cast<PageControl&>(c).tabsAtBottom() ? QTabWidget::South : QTabWidget::North);
            break;
        case Kind::StringGrid: syncGrid(static_cast<StringGrid&>(c), -1, -1); break;
        case Kind::TreeView: {
            auto& tv = static_cast<TreeView&>(c);
            auto* q = static_cast<QTreeWidget*>(w);
            q->setIndentation(tv.indent());
            q->setSelectionMode(tv.multiSelect() ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
            q->setDragEnabled(tv.dragEnabled());
            q->setDragDropMode(tv.dragEnabled() ? QAbstractItemView::DragOnly : QAbstractItemView::NoDragDrop);
            break;
        }
        case Kind::MenuItem: updateMenuItem(static_cast<MenuItem&>(c)); break;
        case Kind::Action:
            if (e.shortcut) e.shortcut->setKey(QKeySequence(qs(normalizeShortCut(static_cast<Action&>(c).shortCut()))));
            break;
        default: break;
        }
        break;
    case Prop::ModalResult:
        // The loop ends once the form has any result other than mrNone.
        if (top && modalLoop_ && form_->modalResult() != mrNone) modalLoop_->quit();
        break;
    case Prop::Menu:
        scheduleMenuRebuild();
        break;
    case Prop::Raise:
        if (top) {
            // A minimised window is restored first, so raising it shows it.
            if (frame_->isMinimized()) frame_->showNormal();
            frame_->raise();
            frame_->activateWindow();
        }
        break;
    default:
        break;
    }
    --syncing_;
}

void FormView::arrange(Component& p) {
    QWidget* cont = containerOf(p);
    if (!cont) return;
    ++syncing_;
    // Done lowers syncing_ when the function leaves, after the recursive arrange calls below.
    struct Done { int& n; ~Done() { --n; } } done{syncing_};
    const bool titled = p.kind() == Kind::GroupBox;
    // Children without bounds go down in rows or across from (8, 6), or from (8, 22) under a group
    // box's title, 6 pixels apart.
    int x = 8, y = titled ? 22 : 6, rowH = 0;
    for (Component* child : p.children()) {
        QWidget* w = widgetFor(*child);
        // Tab sheets, widgets parented elsewhere, children with bounds and hidden children are not
        // placed.
        if (!w || child->kind() == Kind::TabSheet || w->parentWidget() != cont) continue;
        if (child->hasBounds() || !child->visible()) continue;
        QSize s = w->sizeHint().expandedTo(w->minimumSizeHint());
        // Edits and combo boxes are given at least 140 pixels of width.
        if (child->kind() == Kind::Edit || child->kind() == Kind::ComboBox) s.setWidth(std::max(s.width(), 140));
        if (p.arrange() == Arrange::Rows) {
            // Example in rows: children 20 and 24 high go to y = 6 and 32.
            w->setGeometry(x, y, s.width(), s.height());
            y += s.height() + 6;
        } else {
            w->setGeometry(x, y, s.width(), s.height());
            x += s.width() + 6;
            rowH = std::max(rowH, s.height());
        }
    }
    (void)rowH;
    cont->updateGeometry();
    if (&p == form_) {
        // A form without bounds takes the size of its content, then is fitted to the screen.
        if (!p.hasBounds() && frame_) {
            frame_->adjustSize();
            fitWindow();
        }
    } else if (!p.hasBounds() && p.kind() != Kind::TabSheet) {
        // A container without bounds takes its size hint, and its parent is arranged again, up to
        // the form.
        if (QWidget* w = widgetFor(p)) w->resize(w->sizeHint());
        if (p.parent()) arrange(*p.parent());
    } else if (p.kind() == Kind::TabSheet && p.parent()) {
        // A tab sheet's size reaches its parent through the tab widget's hint; the page control's
        // own parent is arranged when the page control has no bounds.
        if (QWidget* tabs = widgetFor(*p.parent())) tabs->updateGeometry();
        if (!p.parent()->hasBounds() && p.parent()->parent()) arrange(*p.parent()->parent());
    }
}

void FormView::syncGrid(StringGrid& g, int col, int row) {
    auto* t = qobject_cast<QTableWidget*>(widgetFor(g));
    if (!t) return;
    ++syncing_;
    auto one = [&](int c, int r) {
        // Items are made on first use; later calls only update them.
        QTableWidgetItem* item = t->item(r, c);
        if (!item) {
            item = new QTableWidgetItem;
            t->setItem(r, c, item);
        }
        item->setText(qs(g.cell(c, r)));
        bool fixed = c < g.fixedCols() || r < g.fixedRows();
        Color fg = g.cellColor(c, r), bg = g.cellBackground(c, r);
        item->setForeground(fg == clDefault ? QBrush() : QBrush(qc(fg)));
        // Fixed rows and columns get the button face colour unless the model sets a background.
        item->setBackground(bg != clDefault ? QBrush(qc(bg)) : fixed ? QBrush(qc(clBtnFace)) : QBrush());
        Qt::ItemFlags flags = Qt::ItemIsEnabled;
        // Fixed cells are neither selectable nor editable.
        if (!fixed) flags |= Qt::ItemIsSelectable;
        if (!fixed && g.editable()) flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
    };
    if (col >= 0 && row >= 0) {
        // A changed cell outside the widget's current size is ignored.
        if (row < t->rowCount() && col < t->columnCount()) one(col, row);
    } else {
        t->setColumnCount(g.colCount());
        t->setRowCount(g.rowCount());
        // Each column takes its own width; rows share the default height.
        for (int c = 0; c < g.colCount(); ++c) t->setColumnWidth(c, g.colWidth(c));
        t->verticalHeader()->setDefaultSectionSize(g.defaultRowHeight());
        for (int r = 0; r < g.rowCount(); ++r)
            for (int c = 0; c < g.colCount(); ++c) one(c, r);
    }
    --syncing_;
}

void FormView::fillTreeItem(QTreeWidgetItem* item, const TreeNode& n) {
    item->setText(0, qs(n.text()));
    item->setIcon(0, nodeIcon(n.imageIndex()));
    item->setExpanded(n.expanded());
}

QTreeWidgetItem* FormView::addTreeItem(QTreeWidget* t, Entry& e, TreeNode* n) {
    QTreeWidgetItem* parent = nullptr;
    if (n->parent()) {
        auto it = e.items.find(n->parent());
        // A node whose parent has no item yet gives null, and updateTree then rebuilds the whole
        // tree.
        if (it == e.items.end()) return nullptr;
        parent = it->second;
    }
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(t);
    e.nodes[item] = n;
    e.items[n] = item;
    // The recursion adds the whole subtree, each node gaining an entry in both maps.
    for (int i = 0; i < n->count(); ++i) addTreeItem(t, e, n->item(i));
    fillTreeItem(item, *n);
    return item;
}

void FormView::updateTree(TreeView& tv) {
    auto* t = qobject_cast<QTreeWidget*>(widgetFor(tv));
    if (!t) return;
    Entry& e = *map_.at(&tv);
    TreeNode* n = tv.changedNode();
    // one node added at the end of its parent, or one node changed: only its item is touched
    if (n && n->index() == (n->parent() ? n->parent()->count() : tv.topCount()) - 1 && tv.changedNodeIsNew()) {
        ++syncing_;
        QTreeWidgetItem* item = addTreeItem(t, e, n);
        --syncing_;
        // A null item falls through to the full rebuild.
        if (item) return;
    } else if (n && !tv.changedNodeIsNew()) {
        // A changed node with an item is only refilled; the selection stays as it is.
        if (auto it = e.items.find(n); it != e.items.end()) {
            ++syncing_;
            fillTreeItem(it->second, *n);
            --syncing_;
            return;
        }
    }
    ++syncing_;
    // Otherwise everything is cleared and rebuilt from the top nodes, and the selection is set
    // again.
    t->clear();
    e.nodes.clear();
    e.items.clear();
    for (int i = 0; i < tv.topCount(); ++i) addTreeItem(t, e, tv.topItem(i));
    --syncing_;
    syncTreeSelection(tv);
}

void FormView::syncTreeSelection(TreeView& tv) {
    auto* t = qobject_cast<QTreeWidget*>(widgetFor(tv));
    if (!t) return;
    ++syncing_;
    for (auto& [item, node] : map_.at(&tv)->nodes) {
        item->setSelected(node->selected());
        // NoUpdate moves the current item without changing the selection set just above.
        if (node == tv.selected()) t->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    --syncing_;
}

void FormView::scheduleMenuRebuild() {
    // deferred: a triggered action must not be deleted inside its own signal
    if (menuPending_ || !frame_) return;
    // One rebuild is pending at a time; with filter_ as context, the call is dropped when the view
    // is gone before it runs.
    menuPending_ = true;
    QTimer::singleShot(0, filter_.get(), [this] {
        menuPending_ = false;
        rebuildMenu();
    });
}

void FormView::updateMenuItem(MenuItem& item) {
    auto it = map_.find(&item);
    if (it == map_.end() || !it->second->action) return;
    QAction* a = it->second->action;
    a->setText(qs(item.caption()));
    // An item is checkable while checked, a radio item or auto-check; one that is none of these
    // shows no check mark.
    a->setCheckable(item.checked() || item.radioItem() || item.autoCheck());
    a->setChecked(item.checked());
    a->setEnabled(item.enabled());
    a->setVisible(item.visible());
    // A submenu's action takes no short cut.
    if (!a->menu()) a->setShortcut(QKeySequence(qs(normalizeShortCut(item.shortCut()))));
}

void FormView::rebuildMenu() {
    if (!form_ || !frame_) return;
    MainMenu* menu = form_->menu();
    // Without a menu set on the form, the last MainMenu among its children is used.
    if (!menu) {
        for (Component* c : form_->children())
            if (c->kind() == Kind::MainMenu) menu = static_cast<MainMenu*>(c);
    }
    for (auto& [c, e] : map_)
        if (c->kind() == Kind::MenuItem) e->action = nullptr;
    if (!menu) {
        if (menuBar_) {
            delete menuBar_;
            menuBar_ = nullptr;
        }
        return;
    }
    if (!menuBar_) {
        menuBar_ = new QMenuBar(frame_);
        menuBar_->setObjectName(qs(menu->name()));
        static_cast<QVBoxLayout*>(frame_->layout())->setMenuBar(menuBar_);
    }
    menuBar_->clear();
    std::function<void(MenuItem*, QWidget*)> add = [&](MenuItem* item, QWidget* into) {
        // Menu items are mapped on first use with no parent widget; create gives them none.
        if (!map_.count(item)) build(*item, nullptr);
        Entry& e = *map_.at(item);
        QAction* a;
        // A menu whose items are all hidden opens nothing (an empty popup would): it is a plain entry.
        const std::vector<MenuItem*> items = item->items();
        const bool anyShown = std::any_of(items.begin(), items.end(), [](MenuItem* i) { return i->visible(); });
        // An item with at least one shown child becomes a submenu, and its own click leads
        // nowhere.
        if (anyShown) {
            auto* sub = new QMenu(qs(item->caption()), into);
            sub->setObjectName(qs(item->name()));
            for (MenuItem* child : items) add(child, sub);
            a = sub->menuAction();
        } else {
            a = new QAction(into);
            a->setSeparator(item->isSeparator());
            // WindowShortcut lets the item's short cut work anywhere in this window.
            a->setShortcutContext(Qt::WindowShortcut);
            QObject::connect(a, &QAction::triggered, filter_.get(), [this, item](bool) {
                // A trigger while the view syncs is ignored; after the click the action is set
                // from the model, which may change its check.
                if (syncing_) return;
                runHandler([item] { item->userClick(); });
                updateMenuItem(*item);
            });
        }
        a->setObjectName(qs(item->name()));
        into->addAction(a);
        e.action = a;
        updateMenuItem(*item);
    };
    for (MenuItem* item : menu->items()) add(item, menuBar_);
}

// Qt re-creates the native window for new flags, which hides a shown window: it is shown again where
// it was, in its state and modality.
void FormView::setFrameFlags(Qt::WindowFlags flags) {
    const bool shown = frame_->isVisible();
    const QRect geometry = frame_->geometry();
    // Geometry, state and modality are read before setWindowFlags hides the window; a window that
    // was hidden stays hidden.
    const Qt::WindowStates state = frame_->windowState();
    const Qt::WindowModality modality = frame_->windowModality();
    frame_->setWindowFlags(flags);
    if (!shown) return;
    frame_->setWindowModality(modality);
    frame_->setGeometry(geometry);
    frame_->setWindowState(state);
    frame_->show();
}

// A window goes where its form's left and top say once the code moved it from the origin it starts
// at (the window system places a form that never was), kept inside the available area of the screen.
// A position is applied when it changes, so a window the operator moved stays where it is while the
// code only resizes it.
void FormView::placeWindow() {
    const QPoint wanted(form_->left(), form_->top());
    // Only a new left and top move the window, so the same values set again leave a window the
    // operator moved where it is.
    if (wanted == placed_) return;
    placed_ = wanted;
    frame_->move(insideScreen(wanted));
}

QRect FormView::availableArea() const {
    // A screen size set on the Application wins over the real screen, with its origin at 0, 0.
    if (const Application* a = Application::current(); a && a->screenSizeSet())
        return QRect(0, 0, a->screenWidth(), a->screenHeight());
    // The screen under the window's centre while shown, else the window's own or the primary
    // screen; with none, the application's screen size.
    QScreen* screen = frame_ && frame_->isVisible() ? QGuiApplication::screenAt(frame_->geometry().center()) : nullptr;
    if (!screen) screen = frame_ && frame_->screen() ? frame_->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(app().screenWidth(), app().screenHeight()));
}

// A window no larger than the screen's available area, so that every control can be reached. A
// sizeable form that lays itself out again when resized (OnResize) takes the window it is given; any
// other form that does not fit keeps its whole size inside the window and scrolls there, its window
// taking the available area in the direction it is too large. A form that fits is drawn as it always
// was.
void FormView::fitWindow() {
    if (!form_ || !frame_ || !scroll_) return;
    const int menuH = menuBar_ ? menuBar_->sizeHint().height() : 0;
    // Without bounds the form's size is its client's hint, and the window's current size is what
    // it asks for.
    const QSize formSize = form_->hasBounds() ? QSize(form_->width(), form_->height()) : client_->sizeHint();
    QSize want = form_->hasBounds() ? QSize(formSize.width(), formSize.height() + menuH) : frame_->size();
    // The window system's frame around the window, once it drew one.
    const QSize decoration = frame_->isVisible() ? frame_->frameGeometry().size() - frame_->geometry().size() : QSize(0, 0);
    const QSize room = availableArea().size() - decoration;
    const bool fits = want.width() <= room.width() && want.height() <= room.height();
    const bool adapts = form_->sizeable() && form_->hasBounds() && static_cast<bool>(form_->OnResize);
    // The client's minimum is zero when the form fits and is sizeable or has no bounds, or when it
    // adapts; otherwise it is the form's whole size, so the area scrolls rather than shrinking the
    // form.
    client_->setMinimumSize((fits && (form_->sizeable() || !form_->hasBounds())) || adapts ? QSize(0, 0) : formSize);
    if (!fits && !adapts) {
        // The scroll bar of one direction takes room across the other.
        const int bar = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
        // Example: room 800 by 600 and want 700 by 900: too tall, so a vertical bar takes width
        // and want becomes (700 + bar) by 900, bounded to (700 + bar) by 600.
        if (want.height() > room.height()) want.rwidth() += bar;
        if (want.width() > room.width()) want.rheight() += bar;
    }
    frame_->resize(want.boundedTo(room));
    // A form that fits, or one that does not adapt, is done; an adapting one is told the size it
    // got.
    if (fits || !adapts) return;
    // The form lays itself out for the window's client area, as after the operator's resize; not from
    // inside the model's own change.
    const QSize given = want.boundedTo(room) - QSize(0, menuH);
    QTimer::singleShot(0, filter_.get(), [this, given, alive = std::weak_ptr<int>(alive_)] {
        // Skipped when the view is gone, the form was forgotten or it already has that size.
        if (!alive.lock() || !form_ || (form_->width() == given.width() && form_->height() == given.height())) return;
        runHandler([&] { form_->userResize(given.width(), given.height()); });
    });
}

// Where a window whose frame starts at `at` lies wholly inside the screen's available area (at its
// top left corner when it is larger).
QPoint FormView::insideScreen(QPoint at) const {
    const QRect area = availableArea();
    const QSize size = frame_->frameGeometry().size();
    // Example: area 0, 0, 1920 by 1040, frame 400 by 300, at (1800, 50): x = min(1800, 1520) =
    // 1520, y stays 50.
    return {std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())),
            std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height()))};
}

// ---- widgets to model

void FormView::userGeometry(Component& c, QWidget* w) {
    if (&c == form_) {
        // Only client_'s own resizes report the form's size, and only those the view did not
        // cause.
        if (w == client_ && syncing_ == 0) form_->userResize(client_->width(), client_->height());
        return;
    }
    if (!c.hasBounds() || syncing_ == 0) {
        // Only components placed by arrange report where Qt put them; one with bounds keeps the
        // model's.
        if (!c.hasBounds()) c.reportBounds(w->x(), w->y(), w->width(), w->height());
    }
}

bool FormView::handleEvent(QObject* o, QEvent* ev) {
    Component* c = componentOf(o);
    if (!c || !form_) return false;
    auto* w = static_cast<QWidget*>(o);
    switch (ev->type()) {
    case QEvent::Close:
        if (c == form_ && o == frame_) {
            // Qt is told not to close; the model's userClose decides.
            ev->ignore();
            form_->userClose();
            return true;
        }
        break;
    case QEvent::Resize:
    case QEvent::Move:
        if (w != widgetFor(*c) && !(c == form_ && w == client_)) break;   // a grid's cell editor
        if (c->kind() == Kind::Panel)
            if (Entry& e = *map_.at(c); e.caption) e.caption->setGeometry(w->rect());
        userGeometry(*c, w);
        break;
    case QEvent::WindowActivate:
        if (c == form_ && o == frame_ && syncing_ == 0) form_->userActivate();
        break;
    case QEvent::FocusIn:
        if (syncing_ == 0 && c != form_) c->userFocus();
        break;
    case QEvent::MouseButtonDblClick:
        if (c->kind() == Kind::Label || c->kind() == Kind::Panel || c->kind() == Kind::GroupBox) c->userDblClick();
        break;
    case QEvent::MouseButtonRelease:
        // A click counts only when the button is released inside the widget.
        if ((c->kind() == Kind::Label || c->kind() == Kind::Panel) && w->rect().contains(static_cast<QMouseEvent*>(ev)->position().toPoint()))
            c->userClick();
        break;
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(ev);
        // With key preview the form sees each key first, as Qt's key text; auto-repeats and
        // unknown keys are not offered, and a key it takes goes no further.
        if (form_->keyPreview() && !ke->isAutoRepeat() && ke->key() != Qt::Key_unknown &&
            form_->previewKey(ss(QKeySequence(ke->keyCombination()).toString())))
            return true;
        if (c == form_ && o == frame_) {
            // a key no control took: the form's short cuts (menus and actions have their own)
            QKeySequence seq(ke->keyCombination());
            if (!ke->isAutoRepeat() && ke->key() != Qt::Key_unknown && form_->handleShortCut(ss(seq.toString()))) return true;
            break;
        }
        auto* le = qobject_cast<QLineEdit*>(w);
        auto* m = qobject_cast<QPlainTextEdit*>(w);
        const bool cellEditor = c->kind() == Kind::StringGrid && le;
        if (c->kind() != Kind::Edit && c->kind() != Kind::Memo && !cellEditor) break;
        char k;
        // Keys become the model's char codes: 13 for Return or Enter, 8 for Backspace, printable
        // ASCII as it is, kNonAsciiKey beyond ASCII; keys with Control or Alt and control
        // characters go to Qt untouched.
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) k = 13;
        else if (ke->key() == Qt::Key_Backspace) k = 8;
        else {
            QString t = ke->text();
            if (t.isEmpty() || (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) break;
            char16_t ch = t.at(0).unicode();
            if (ch < 32) break;
            k = ch < 128 ? static_cast<char>(ch) : kNonAsciiKey;
        }
        // 0 swallows the key, the same key lets Qt handle it, and any other is typed in its place.
        // Example: 'a' returned as 'A' inserts 'A' and eats the 'a'.
        char r = c->filterKey(k);
        if (r == 0) return true;
        if (r == k) break;
        // The replacement byte is taken as a Latin-1 character.
        const QString replaced(QChar(static_cast<char16_t>(static_cast<unsigned char>(r))));
        if (le) {
            if (r == 8) le->backspace();
            else if (r != 13) le->insert(replaced);
            // A cell editor's text is not reported here; the grid's itemChanged carries it.
            if (!cellEditor) static_cast<Edit&>(*c).userSetText(ss(le->text()));
        } else if (m) {
            if (r == 13) m->insertPlainText("\n");
            else if (r == 8) m->textCursor().deletePreviousChar();
            else m->insertPlainText(replaced);
        }
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* de = static_cast<QDropEvent*>(ev);
        // Drags without this view's MIME type are left to Qt.
        if (!de->mimeData()->hasFormat(kDragMime)) break;
        // The source is found by the name the drag carries; a name the form does not know refuses
        // the drag.
        Component* src = form_->findComponent(ss(QString::fromUtf8(de->mimeData()->data(kDragMime))));
        QPoint p = de->position().toPoint();
        if (src && c->userDragOver(*src, p.x(), p.y())) de->acceptProposedAction();
        else de->ignore();
        // True either way, so the widget's own drag handling does not run.
        return true;
    }
    case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(ev);
        if (!de->mimeData()->hasFormat(kDragMime)) break;
        Component* src = form_->findComponent(ss(QString::fromUtf8(de->mimeData()->data(kDragMime))));
        QPoint p = de->position().toPoint();
        if (src && c->userDragDrop(*src, p.x(), p.y())) de->acceptProposedAction();
        else de->ignore();
        return true;
    }
    default:
        break;
    }
    return false;
}

// ---- output

bool FormView::savePng(const QString& path) {
    if (!frame_) return false;
    frame_->ensurePolished();
    // A form without bounds is sized to its content and fitted before the grab, as it would be
    // when shown.
    if (form_ && !form_->hasBounds()) {
        frame_->adjustSize();
        fitWindow();
    }
    QPixmap pixmap = frame_->grab();
    return !pixmap.isNull() && pixmap.save(path, "PNG");
}

int FormView::execModal() {
    if (!form_) return mrCancel;
    // A form that already has a result, or is hidden, returns at once; otherwise a local loop runs
    // until apply or forget quits it.
    if (form_->modalResult() == mrNone && form_->visible()) {
        QEventLoop loop;
        modalLoop_ = &loop;
        loop.exec(QEventLoop::DialogExec);
        modalLoop_ = nullptr;
    }
    // form_ is null when the form was forgotten meanwhile, and the result is then mrCancel.
    return form_ ? form_->modalResult() : mrCancel;
}

} // namespace gw::qt
