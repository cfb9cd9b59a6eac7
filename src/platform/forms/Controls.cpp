// Stands in for the VCL's standard controls: state, the chaining rule and the operator's actions.
#include "platform/forms/Controls.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Form.h"

#include <algorithm>
#include <cctype>

namespace gw::forms {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. Every other byte starts a code point, and the
// counting and cutting helpers below rely on that.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Counts code points by counting the bytes that are not continuation bytes, so a two-byte
// character counts once.
size_t codePoints(std::string_view s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !isContinuation(static_cast<unsigned char>(c)); }));
}

// Keeps the first n code points.
std::string truncatePoints(std::string s, size_t n) {
    // seen counts the lead bytes passed so far. Reaching lead byte number n+1 at index i and
    // cutting there keeps n whole code points: for "abc" with n=2, the cut at i=2 gives "ab". A
    // text of n or fewer code points comes back unchanged.
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!isContinuation(static_cast<unsigned char>(s[i]))) {
            if (seen == n) {
                s.resize(i);
                return s;
            }
            ++seen;
        }
    }
    return s;
}

// Pops bytes from the end until a lead byte has gone, so a multi-byte character is removed whole.
// An empty string stays empty.
void dropLastPoint(std::string& s) {
    while (!s.empty()) {
        bool lead = !isContinuation(static_cast<unsigned char>(s.back()));
        s.pop_back();
        if (lead) break;
    }
}

// Strings of different byte lengths fail at once. Otherwise the strings are compared byte by byte
// after std::tolower.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Collects the children of one kind in their order. static_cast does no check, so the kind must
// match T.
template <class T> std::vector<T*> childrenOf(const std::vector<Component*>& all, Kind kind) {
    std::vector<T*> out;
    for (Component* c : all)
        if (c->kind() == kind) out.push_back(static_cast<T*>(c));
    return out;
}

} // namespace

// ---- Button

void Button::userClick() {
    // A disabled button ignores the click completely: no modal result is set and OnClick does not
    // run.
    if (!effectivelyEnabled()) return;
    // The form gets the modal result before OnClick runs, so the handler already sees it. Without
    // a form, only OnClick runs.
    if (modalResult_ != mrNone)
        if (Form* f = form()) f->setModalResult(modalResult_);
    fire(OnClick);
}

// ---- Edit

Edit::Edit(Kind kind, Component* parent, std::string name, std::string text)
    : Component(kind, parent, std::move(name)), text_(std::move(text)) {}

std::string Edit::applyLimits(std::string text) const {
    if (charCase_ == CharCase::Upper)
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (charCase_ == CharCase::Lower)
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The operator's edit cannot grow the text beyond the limit; a longer text set from code stays
    // whole and may only shrink.
    if (maxLength_ > 0) {
        // All three lengths are in code points. A proposal is cut only when it is over the limit
        // and longer than the present text. With limit 5 and "abc" shown, "abcdefg" becomes
        // "abcde". With 7 points shown from code, an 8-point proposal keeps the present text,
        // while a 6-point one is accepted.
        const size_t limit = static_cast<size_t>(maxLength_), now = codePoints(this->text()), n = codePoints(text);
        if (n > limit && n > now) text = now > limit ? this->text() : truncatePoints(std::move(text), limit);
    }
    return text;
}

void Edit::setText(std::string text) {
    if (charCase_ != CharCase::Normal) {
        // maxLength_ is zeroed around the call so applyLimits does only the case conversion here,
        // and then it is restored.
        int keep = maxLength_;
        maxLength_ = 0;   // a text set from code is not cut to the typing limit
        text = applyLimits(std::move(text));
        maxLength_ = keep;
    }
    // An equal text changes nothing and fires nothing, so setting the same value twice runs
    // OnChange once.
    if (text == this->text()) return;
    // storeText is virtual (Memo splits the lines there). Text is announced before OnChange, so
    // the handler and the renderer both see the new text.
    storeText(std::move(text));
    notify(Prop::Text);
    fire(OnChange);
}

void Edit::setMaxLength(int n) {
    // A negative limit is stored as 0, which means no limit.
    maxLength_ = n < 0 ? 0 : n;
    notify(Prop::MaxLength);
}

void Edit::setCharCase(CharCase c) {
    charCase_ = c;
    notify(Prop::Style);
}

char Edit::userKey(char key) {
    // When disabled, the key counts as swallowed. Otherwise filterKey's result is what keyTyped
    // acts on.
    if (!effectivelyEnabled()) return 0;
    return keyTyped(filterKey(key));
}

char Edit::keyTyped(char k) {
    // A swallowed key (0) or a read-only edit leaves the text as it is; the key still comes back.
    if (k == 0 || readOnly_) return k;
    // Backspace removes the last code point through userSetText, so the same enabled, read-only
    // and limit checks apply as for any operator edit.
    if (k == 8) {
        std::string t = text();
        dropLastPoint(t);
        userSetText(std::move(t));
    } else if (k != 13 && k != 10 && k != kNonAsciiKey) {
        // At the limit a typed character is refused and 0 is returned as if it were swallowed. For
        // example, limit 3 with "abc" refuses a fourth character.
        if (maxLength_ > 0 && codePoints(text()) >= static_cast<size_t>(maxLength_)) return 0;
        userSetText(text() + k);
    }
    return k;
}

// Walks the input one code point at a time: a lead byte plus the continuation bytes after it.
// ASCII goes through userKey. A non-ASCII point is offered to filterKey as kNonAsciiKey, and its
// real bytes are appended only if the placeholder comes back unchanged and there is room.
void Edit::userType(std::string_view chars) {
    size_t i = 0;
    while (i < chars.size()) {
        unsigned char c = static_cast<unsigned char>(chars[i]);
        size_t len = 1;
        while (i + len < chars.size() && isContinuation(static_cast<unsigned char>(chars[i + len]))) ++len;
        if (c < 0x80) {
            userKey(static_cast<char>(c));
        } else if (effectivelyEnabled() && !readOnly_) {
            char k = filterKey(kNonAsciiKey);
            bool room = maxLength_ <= 0 || codePoints(text()) < static_cast<size_t>(maxLength_);
            // If the filter replaced the placeholder, keyTyped applies the replacement. A
            // placeholder kept with no room reaches keyTyped, which changes nothing for
            // kNonAsciiKey.
            if (k == kNonAsciiKey && room) userSetText(text() + std::string(chars.substr(i, len)));
            else keyTyped(k);
        }
        i += len;
    }
}

void Edit::userSetText(std::string text) {
    if (!effectivelyEnabled() || readOnly_) {
        notify(Prop::Text);   // the widget goes back to the model's text
        return;
    }
    std::string limited = applyLimits(std::move(text));
    // differs is taken before setText. When the limited text equals the present one, setText is
    // silent, so Text is announced here to pull the widget back to the model's text.
    bool differs = limited != this->text();
    setText(std::move(limited));
    if (!differs) notify(Prop::Text);
}

// ---- Memo

const std::string& Memo::text() const {
    // The joined text is rebuilt only after the bound dropped lines; storeText and addLine
    // otherwise keep joined_ current. Lines {"a","b"} join to "a\nb".
    if (joinedStale_) {
        joined_.clear();
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (i) joined_ += '\n';
            joined_ += lines_[i];
        }
        joinedStale_ = false;
    }
    return joined_;
}

// Splits on '\n': "a\nb" gives {"a","b"}, and "a\n" gives {"a",""}. An empty text gives no lines
// at all, which matches text() of an empty memo.
void Memo::storeText(std::string text) {
    lines_.clear();
    if (!text.empty()) {
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines_.emplace_back(text, start, nl - start);
        lines_.emplace_back(text, start);
    }
    // The unsplit text is already the joined form, unless dropOldLines removed lines. In that case
    // it is stale until the next text() call.
    joined_ = std::move(text);
    joinedStale_ = dropOldLines();
}

bool Memo::dropOldLines() {
    // A bound of 0 means no bound. Erasing from the front keeps the newest lines: 5 lines with a
    // bound of 3 keep the last 3.
    if (maxLines_ == 0 || lines_.size() <= maxLines_) return false;
    lines_.erase(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(maxLines_));
    return true;
}

void Memo::setLines(const std::vector<std::string>& lines) {
    std::string t;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) t += '\n';
        t += lines[i];
    }
    // Goes through setText, so an unchanged text fires nothing and storeText applies the bound.
    setText(std::move(t));
}

void Memo::addLine(const std::string& line) {
    // An empty first line would leave the text "" as before, so it is skipped without any notice.
    if (lines_.empty() && line.empty()) return;
    lines_.push_back(line);
    // When lines were dropped, the joined text is rebuilt later. If joined_ is current, the line
    // is appended with a separator unless it is the only line. A stale joined_ stays stale.
    if (dropOldLines()) {
        joinedStale_ = true;
    } else if (!joinedStale_) {
        if (lines_.size() > 1) joined_ += '\n';
        joined_ += line;
    }
    {
        // Cleared however the observers return.
        struct Appending {
            bool& flag;
            // The destructor clears the flag when the block ends, even if an observer throws, so
            // appending() is true only during this notification.
            ~Appending() { flag = false; }
        } appending{appending_};
        appending_ = true;
        notify(Prop::Text);
    }
    // OnChange runs after the flag is cleared, so its handlers see appending() false.
    fire(OnChange);
}

void Memo::clear() {
    if (lines_.empty()) return;
    lines_.clear();
    joined_.clear();
    joinedStale_ = false;
    notify(Prop::Text);
    fire(OnChange);
}

void Memo::setMaxLines(std::size_t n) {
    maxLines_ = n;
    notify(Prop::Style);
    // Style is always announced. Text and OnChange follow only if the new bound actually dropped
    // lines.
    if (!dropOldLines()) return;
    joinedStale_ = true;
    notify(Prop::Text);
    fire(OnChange);
}

const std::string& Memo::lastLine() const {
    // A function-local static gives an empty memo a reference that outlives the call.
    static const std::string none;
    return lines_.empty() ? none : lines_.back();
}

// ---- CheckBox, RadioButton

void CheckBox::setChecked(bool on) {
    // Returning on an unchanged state means OnClick runs only on a real change, whether from code
    // or from a click.
    if (on == checked_) return;
    checked_ = on;
    notify(Prop::Checked);
    fire(OnClick);
}

void CheckBox::userClick() {
    if (effectivelyEnabled()) setChecked(!checked_);
}

void RadioButton::setChecked(bool on) {
    if (on == checked_) return;
    checked_ = on;
    // Only RadioButton siblings under the same parent are unchecked. They announce Checked but run
    // no OnClick, and unchecking a button leaves the others alone.
    if (on && parent()) {
        for (Component* c : parent()->children())
            if (c != this && c->kind() == Kind::RadioButton) {
                auto* r = static_cast<RadioButton*>(c);
                if (r->checked_) {
                    r->checked_ = false;
                    r->notify(Prop::Checked);
                }
            }
    }
    notify(Prop::Checked);
    if (on) fire(OnClick);
}

void RadioButton::userClick() {
    if (effectivelyEnabled()) setChecked(true);
}

// ---- ItemsControl and its kinds

void ItemsControl::setItems(std::vector<std::string> items) {
    items_ = std::move(items);
    // A new item list drops the selection without a handler. A combo box's text_ is left as it
    // was.
    itemIndex_ = -1;
    notify(Prop::Items);
}

void ItemsControl::addItem(std::string item) {
    items_.push_back(std::move(item));
    notify(Prop::Items);
}

void ItemsControl::clearItems() { setItems({}); }

int ItemsControl::indexOf(std::string_view text) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (iequals(items_[i], text)) return static_cast<int>(i);
    return -1;
}

bool ItemsControl::storeIndex(int index) {
    // Any out-of-range index becomes -1. For example, 7 on 3 items stores -1, which counts as a
    // change only if something was selected.
    if (index < 0 || index >= itemCount()) index = -1;
    if (index == itemIndex_) return false;
    itemIndex_ = index;
    return true;
}

void RadioGroup::setItemIndex(int index) {
    // Only a button that becomes checked clicks: an index past the end checks the last button, and
    // -1 unchecks them all without a handler.
    if (index >= itemCount()) index = itemCount() - 1;
    // Example: with 3 items an index of 9 becomes 2. With no items it becomes -1, and storeIndex
    // keeps it.
    if (!storeIndex(index)) return;
    notify(Prop::ItemIndex);
    if (itemIndex_ >= 0) fire(OnClick);
}

void RadioGroup::userSelect(int index) {
    if (effectivelyEnabled()) setItemIndex(index);
}

void ComboBox::apply(std::string text, int index) {
    // Nothing happens when both the text and the index are unchanged. Text is announced before
    // OnChange runs.
    if (text == text_ && index == itemIndex_) return;
    text_ = std::move(text);
    itemIndex_ = index;
    notify(Prop::Text);
    fire(OnChange);
}

void ComboBox::setItemIndex(int index) {
    // An out-of-range index clears the text as well as the selection.
    if (index < 0 || index >= itemCount()) apply({}, -1);
    else apply(items()[static_cast<size_t>(index)], index);
}

void ComboBox::setText(std::string text) {
    // The first exact, case-sensitive match gives the index. For items {"a","b"}, "b" gives 1. A
    // text with no match is kept with index -1.
    int index = -1;
    for (int i = 0; i < itemCount(); ++i)
        if (items()[static_cast<size_t>(i)] == text) { index = i; break; }
    apply(std::move(text), index);
}

void ComboBox::userSelect(int index) {
    // A refused pick or typed text re-announces Text so the widget shows the model's state again.
    if (effectivelyEnabled() && index >= 0 && index < itemCount()) setItemIndex(index);
    else notify(Prop::Text);
}

void ComboBox::userSetText(std::string text) {
    if (effectivelyEnabled() && !listOnly_) setText(std::move(text));
    else notify(Prop::Text);
}

void ListBox::setItemIndex(int index) {
    // Because storeIndex turns out-of-range values into -1, an invalid index clears the selection
    // and runs OnClick if something was selected.
    if (!storeIndex(index)) return;
    notify(Prop::ItemIndex);
    fire(OnClick);
}

void ListBox::userSelect(int index) {
    if (effectivelyEnabled()) setItemIndex(index);
}

// ---- PageControl, TabSheet

TabSheet::TabSheet(Component* parent, std::string name, std::string caption)
    : Component(Kind::TabSheet, parent, std::move(name), std::move(caption)) {
    // The first sheet created under a page control becomes its active page, with no OnShow. Later
    // sheets leave the active page alone.
    if (PageControl* pc = pageControl(); pc && !pc->active_) pc->active_ = this;
}

TabSheet::~TabSheet() {
    // Clears the control's pointer so activePage() never returns a destroyed sheet. No other page
    // is activated.
    if (PageControl* pc = pageControl(); pc && pc->active_ == this) pc->active_ = nullptr;
}

PageControl* TabSheet::pageControl() {
    return parent() && parent()->kind() == Kind::PageControl ? static_cast<PageControl*>(parent()) : nullptr;
}

int TabSheet::pageIndex() {
    PageControl* pc = pageControl();
    if (!pc) return -1;
    auto pages = pc->pages();
    auto it = std::find(pages.begin(), pages.end(), this);
    // The index counts TabSheet children only, skipping other children. It is -1 outside a page
    // control.
    return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

void TabSheet::setTabVisible(bool on) {
    if (on == tabVisible_) return;
    tabVisible_ = on;
    notify(Prop::Visible);
    PageControl* pc = pageControl();
    // Hiding the active tab moves to the first page whose tab is still visible, running OnHide and
    // OnShow. If none is visible, the hidden page stays active.
    if (!on && pc && pc->activePage() == this)
        for (TabSheet* p : pc->pages())
            if (p->tabVisible()) {
                pc->setActivePage(p);
                break;
            }
}

std::vector<TabSheet*> PageControl::pages() { return childrenOf<TabSheet>(children(), Kind::TabSheet); }

int PageControl::activePageIndex() { return active_ ? active_->pageIndex() : -1; }

void PageControl::setActivePage(TabSheet* page) {
    // The same page, or a sheet of another control, is ignored. nullptr is accepted and
    // deactivates without any OnShow.
    if (page == active_ || (page && page->pageControl() != this)) return;
    TabSheet* old = active_;
    active_ = page;
    notify(Prop::ItemIndex);
    if (old && old->OnHide) old->OnHide(old);
    if (page && page->OnShow) page->OnShow(page);
}

void PageControl::setActivePageIndex(int index) {
    auto p = pages();
    if (index >= 0 && index < static_cast<int>(p.size())) setActivePage(p[static_cast<size_t>(index)]);
}

void PageControl::userSelect(int index) {
    auto p = pages();
    // A refused or unchanged pick re-announces ItemIndex so the renderer's tab goes back. OnChange
    // runs only here, after the operator's switch.
    if (!effectivelyEnabled() || index < 0 || index >= static_cast<int>(p.size()) || p[static_cast<size_t>(index)] == active_) {
        notify(Prop::ItemIndex);
        return;
    }
    setActivePage(p[static_cast<size_t>(index)]);
    fire(OnChange);
}

// ---- StringGrid

StringGrid::StringGrid(Component* parent, std::string name) : Component(Kind::StringGrid, parent, std::move(name)) {
    cells_.resize(static_cast<size_t>(cols_ * rows_));
    colWidths_.assign(static_cast<size_t>(cols_), defaultColWidth_);
}

void StringGrid::resize(int cols, int rows) {
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    // Both sizes are at least 1. The cells that overlap move by (col, row), because the row-major
    // index changes with the column count: going from 5 to 3 columns moves cell (2,1) from 7 to 5.
    std::vector<Cell> next(static_cast<size_t>(cols * rows));
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(cols, cols_); ++c)
            next[static_cast<size_t>(r * cols + c)] = std::move(cells_[static_cast<size_t>(r * cols_ + c)]);
    cells_ = std::move(next);
    // New columns get the current default width; existing widths are kept.
    colWidths_.resize(static_cast<size_t>(cols), defaultColWidth_);
    cols_ = cols;
    rows_ = rows;
    // A changed cell of (-1, -1) tells the renderer that the whole grid changed.
    changedCol_ = changedRow_ = -1;
    notify(Prop::Range);
}

void StringGrid::setColCount(int n) { if (n != cols_) resize(n, rows_); }
void StringGrid::setRowCount(int n) { if (n != rows_) resize(cols_, n); }

StringGrid::Cell* StringGrid::at(int col, int row) {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return nullptr;
    // Row-major: (col 2, row 1) in 5 columns is element 7.
    return &cells_[static_cast<size_t>(row * cols_ + col)];
}

const StringGrid::Cell* StringGrid::at(int col, int row) const {
    return const_cast<StringGrid*>(this)->at(col, row);
}

void StringGrid::cellChanged(int col, int row) {
    changedCol_ = col;
    changedRow_ = row;
    notify(Prop::Cells);
}

std::string StringGrid::cell(int col, int row) const {
    const Cell* c = at(col, row);
    return c ? c->text : std::string();
}

void StringGrid::setCell(int col, int row, std::string text) {
    Cell* c = at(col, row);
    if (!c || c->text == text) return;
    c->text = std::move(text);
    cellChanged(col, row);
}

// A pointer to member picks the text colour or the background, so one pair of helpers serves both.
Color StringGrid::cellField(int col, int row, Color Cell::*field) const {
    const Cell* c = at(col, row);
    return c ? c->*field : clDefault;
}

void StringGrid::setCellField(int col, int row, Color Cell::*field, Color color) {
    Cell* c = at(col, row);
    if (!c || c->*field == color) return;
    c->*field = color;
    cellChanged(col, row);
}

Color StringGrid::cellColor(int col, int row) const { return cellField(col, row, &Cell::color); }
void StringGrid::setCellColor(int col, int row, Color c) { setCellField(col, row, &Cell::color, c); }
Color StringGrid::cellBackground(int col, int row) const { return cellField(col, row, &Cell::background); }
void StringGrid::setCellBackground(int col, int row, Color c) { setCellField(col, row, &Cell::background, c); }

void StringGrid::setRowColor(int row, Color color, int fromCol) {
    // A negative fromCol starts at column 0. Each changed cell is announced separately, and a row
    // out of range changes nothing.
    for (int c = std::max(fromCol, 0); c < cols_; ++c) setCellColor(c, row, color);
}

int StringGrid::colWidth(int col) const {
    return col >= 0 && col < cols_ ? colWidths_[static_cast<size_t>(col)] : 0;
}

void StringGrid::setColWidth(int col, int w) {
    if (col < 0 || col >= cols_) return;
    colWidths_[static_cast<size_t>(col)] = w;
    notify(Prop::Style);
}

void StringGrid::setDefaultColWidth(int w) {
    defaultColWidth_ = w;
    // Replaces every column width, including widths set for single columns.
    colWidths_.assign(static_cast<size_t>(cols_), w);
    notify(Prop::Style);
}

bool StringGrid::userSelectCell(int col, int row) {
    if (!effectivelyEnabled() || !at(col, row)) return false;
    bool can = true;
    // can starts true and the handler may set it false. A refusal keeps col_ and row_ and
    // re-announces ItemIndex so the renderer restores the old cell.
    if (OnSelectCell) OnSelectCell(this, col, row, can);
    if (!can) {
        notify(Prop::ItemIndex);
        return false;
    }
    col_ = col;
    row_ = row;
    notify(Prop::ItemIndex);
    return true;
}

void StringGrid::userSetCell(int col, int row, std::string text) {
    if (!effectivelyEnabled() || !editable_ || !at(col, row)) {
        // A refused edit re-announces the cell so the widget shows the model's text again.
        cellChanged(col, row);
        return;
    }
    // A copy is kept because text is moved into setCell. OnSetEditText runs even when the text was
    // unchanged and setCell stayed silent.
    std::string value = text;
    setCell(col, row, std::move(text));
    if (OnSetEditText) OnSetEditText(this, col, row, value);
}

void StringGrid::userTypeCell(int col, int row, std::string_view chars) {
    if (!effectivelyEnabled() || !editable_ || !at(col, row)) return;
    std::string text = cell(col, row);
    for (char ch : chars) {
        // Filters byte by byte. A non-ASCII byte is offered as kNonAsciiKey and, if kept, the
        // original byte is appended. Enter, line feed and swallowed keys are skipped, and
        // Backspace drops a whole code point. The cell is set once at the end.
        char k = filterKey(static_cast<unsigned char>(ch) < 0x80 ? ch : kNonAsciiKey);
        if (k == 0 || k == 13 || k == 10) continue;
        if (k == 8) dropLastPoint(text);
        else text += k == kNonAsciiKey ? ch : k;
    }
    userSetCell(col, row, std::move(text));
}

// ---- TreeView

void TreeNode::setText(std::string text) { if (text != text_) { text_ = std::move(text); tree_->treeChanged(this); } }
// Each setter reports to the tree only when the value actually differs.
void TreeNode::setImageIndex(int i) { if (i != imageIndex_) { imageIndex_ = i; tree_->treeChanged(this); } }
void TreeNode::setSelectedIndex(int i) { if (i != selectedIndex_) { selectedIndex_ = i; tree_->treeChanged(this); } }
void TreeNode::setExpanded(bool on) { if (on != expanded_) { expanded_ = on; tree_->treeChanged(this); } }

TreeNode* TreeNode::item(int i) const {
    return i >= 0 && i < count() ? children_[static_cast<size_t>(i)].get() : nullptr;
}

int TreeNode::index() const {
    // Top-level nodes look themselves up among the tree's roots; other nodes look among their
    // parent's children.
    const auto& sib = parent_ ? parent_->children_ : tree_->roots_;
    for (size_t i = 0; i < sib.size(); ++i)
        if (sib[i].get() == this) return static_cast<int>(i);
    return -1;
}

int TreeNode::level() const {
    int l = 0;
    for (TreeNode* p = parent_; p; p = p->parent_) ++l;
    return l;
}

std::vector<int> TreeNode::path() const {
    std::vector<int> p;
    // Walks up and prepends each index, so the second child of the first root gives {0,1}.
    for (const TreeNode* n = this; n; n = n->parent_) p.insert(p.begin(), n->index());
    return p;
}

void TreeNode::setSelected(bool on) {
    if (!tree_->multiSelect_) {
        // In single-select mode the tree clears every other node. Turning a selected node off
        // clears the whole selection.
        if (on) tree_->setSelected(this);
        else if (selected_) tree_->setSelected(nullptr);
        return;
    }
    if (on == selected_) return;
    selected_ = on;
    // In multi-select mode only this node toggles. The focused node follows the latest one turned
    // on, and turning it off leaves no focused node.
    if (on) tree_->selected_ = this;
    else if (tree_->selected_ == this) tree_->selected_ = nullptr;
    tree_->notify(Prop::ItemIndex);
}

TreeView::TreeView(Component* parent, std::string name) : Component(Kind::TreeView, parent, std::move(name)) {}
TreeView::~TreeView() = default;

void TreeView::treeChanged(TreeNode* node, bool added) {
    // Inside beginUpdate the change is only flagged, and endUpdate later sends one notification
    // with no node.
    if (updating_ > 0) {
        pending_ = true;
        return;
    }
    changedNode_ = node;
    changedIsNew_ = added;
    notify(Prop::Tree);
    // changedNode is valid only during the notification and is reset afterwards.
    changedNode_ = nullptr;
    changedIsNew_ = false;
}

void TreeView::endUpdate() {
    // Nesting is counted, so only the outermost endUpdate notifies, and only if something changed.
    // An endUpdate without a beginUpdate does nothing.
    if (updating_ > 0 && --updating_ == 0 && pending_) {
        pending_ = false;
        notify(Prop::Tree);
    }
}

TreeNode* TreeView::addChild(TreeNode* parent, std::string text) {
    auto node = std::make_unique<TreeNode>();
    node->tree_ = this;
    node->parent_ = parent;
    node->text_ = std::move(text);
    TreeNode* raw = node.get();
    (parent ? parent->children_ : roots_).push_back(std::move(node));
    treeChanged(raw, true);
    return raw;
}

void TreeView::clear() {
    // selected_ is cleared before the nodes are destroyed. treeChanged() with no node tells
    // renderers to read the whole tree again.
    selected_ = nullptr;
    roots_.clear();
    treeChanged();
}

TreeNode* TreeView::topItem(int i) const {
    return i >= 0 && i < topCount() ? roots_[static_cast<size_t>(i)].get() : nullptr;
}

std::vector<TreeNode*> TreeView::allNodes() const {
    std::vector<TreeNode*> out;
    std::vector<TreeNode*> stack;
    // Roots and children are pushed in reverse, so popping yields preorder: each root, then its
    // subtree, then the next root.
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.push_back(it->get());
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (auto it = n->children_.rbegin(); it != n->children_.rend(); ++it) stack.push_back(it->get());
    }
    return out;
}

TreeNode* TreeView::nodeAt(const std::vector<int>& path) const {
    TreeNode* n = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        // The first step picks a root and each later step a child. An empty path or any
        // out-of-range step gives nullptr.
        n = i == 0 ? topItem(path[0]) : n->item(path[i]);
        if (!n) return nullptr;
    }
    return n;
}

void TreeView::fullExpand() {
    beginUpdate();
    for (TreeNode* n : allNodes()) n->setExpanded(true);
    endUpdate();
}

std::vector<TreeNode*> TreeView::selections() const {
    std::vector<TreeNode*> out;
    for (TreeNode* n : allNodes())
        if (n->selected_) out.push_back(n);
    return out;
}

void TreeView::setSelected(TreeNode* node) {
    // A change is also counted when any node's flag differs, so dropping extra multi-selected
    // nodes is announced even if the focus stays.
    bool changed = node != selected_;
    for (TreeNode* n : allNodes())
        if (n->selected_ != (n == node)) {
            n->selected_ = n == node;
            changed = true;
        }
    selected_ = node;
    if (changed) notify(Prop::ItemIndex);
}

void TreeView::userSelect(TreeNode* node) {
    if (!effectivelyEnabled()) return;
    TreeNode* old = selected_;
    setSelected(node);
    if (old != node) fire(OnChange);
}

// ---- UpDown, TrackBar, ProgressBar, StatusBar

void RangeControl::setRange(int min, int max) {
    min_ = min;
    // A max below min is raised to min, so (10, 5) gives the range 10..10. The position is clamped
    // without running a handler.
    max_ = std::max(min, max);
    position_ = std::clamp(position_, min_, max_);
    notify(Prop::Range);
}

bool RangeControl::storePosition(int p) {
    // The position is clamped first: in 0..100, a request for 150 stores 100.
    p = std::clamp(p, min_, max_);
    if (p == position_) return false;
    position_ = p;
    notify(Prop::Position);
    return true;
}

void UpDown::setPosition(int p) {
    if (!storePosition(p)) return;
    // The associate's setText runs before this OnChange, so the edit's OnChange fires first.
    if (associate_) associate_->setText(std::to_string(position_));
    fire(OnChange);
}

void UpDown::setAssociate(Edit* edit) {
    associate_ = edit;
    if (edit) edit->setText(std::to_string(position_));
}

void UpDown::userStep(bool up) {
    // Steps beyond the range are clamped, so at the maximum an up step changes nothing and runs no
    // handler.
    if (effectivelyEnabled()) setPosition(position_ + (up ? increment_ : -increment_));
}

void TrackBar::setPosition(int p) {
    if (storePosition(p)) fire(OnChange);
}

void TrackBar::userSetPosition(int p) {
    if (effectivelyEnabled()) setPosition(p);
    else notify(Prop::Position);
}

void StatusBar::setPanelCount(int n) {
    panels_.resize(static_cast<size_t>(std::max(n, 0)));
    notify(Prop::Items);
}

std::string StatusBar::panelText(int i) const {
    return i >= 0 && i < panelCount() ? panels_[static_cast<size_t>(i)].text : std::string();
}

std::string StatusBar::panelHint(int i) const {
    return i >= 0 && i < panelCount() ? panels_[static_cast<size_t>(i)].hint : std::string();
}

void StatusBar::setPanelText(int i, std::string text, std::string hint) {
    if (i < 0) return;
    // Writing past the end grows the list with empty panels: with 1 panel, i=3 gives 4 panels.
    if (i >= panelCount()) panels_.resize(static_cast<size_t>(i) + 1);
    Panel& panel = panels_[static_cast<size_t>(i)];
    // The hint defaults to empty, so a new text given without a hint clears the previous one.
    if (panel.text == text && panel.hint == hint) return;
    panel.text = std::move(text);
    panel.hint = std::move(hint);
    notify(Prop::Items);
}

// ---- Timer

Timer::Timer(Component* parent, std::string name, unsigned intervalMs, bool enabled)
    : Component(Kind::Timer, parent, std::move(name)), interval_(intervalMs) {
    // Sets the base state directly and then schedules once, whatever the prior state was, since
    // the override would return early when the state is unchanged.
    Component::setEnabled(enabled);
    reschedule();
}

Timer::~Timer() {
    if (app_) app_->removeTimer(this);
}

void Timer::setEnabled(bool on) {
    if (on == enabled()) return;
    Component::setEnabled(on);
    reschedule();
}

void Timer::setInterval(unsigned ms) {
    if (ms == interval_) return;
    interval_ = ms;
    reschedule();
}

void Timer::reschedule() {
    if (app_) {
        // The timer is always unregistered first, so every change restarts the count from now.
        app_->removeTimer(this);
        app_ = nullptr;
    }
    if (enabled() && interval_ > 0) {
        app_ = &app();
        // For example, at clock 1000 with a 250 ms interval, the first tick is due at 1250.
        due_ = app_->nowMs() + interval_;
        app_->addTimer(this);
    }
}

// ---- Menus and actions

void MenuItem::setChecked(bool on) {
    if (on == checked_) return;
    checked_ = on;
    // Exclusion covers only radio MenuItem siblings of the same group under the same parent.
    // Unchecked items only announce Checked.
    if (on && radio_ && parent()) {
        for (Component* c : parent()->children())
            if (c != this && c->kind() == Kind::MenuItem) {
                auto* m = static_cast<MenuItem*>(c);
                if (m->radio_ && m->group_ == group_ && m->checked_) {
                    m->checked_ = false;
                    m->notify(Prop::Checked);
                }
            }
    }
    notify(Prop::Checked);
}

std::vector<MenuItem*> MenuItem::items() const { return childrenOf<MenuItem>(children(), Kind::MenuItem); }
std::vector<MenuItem*> MainMenu::items() const { return childrenOf<MenuItem>(children(), Kind::MenuItem); }

bool MenuItem::reachable() const {
    // Walks up through MenuItem ancestors and stops at the first component of another kind, such
    // as a MainMenu, whose state is not checked.
    for (const Component* c = this; c && c->kind() == Kind::MenuItem; c = c->parent())
        if (!c->visible() || !c->enabled()) return false;
    return true;
}

void MenuItem::userClick() {
    if (!reachable() || isSeparator()) return;
    // An auto-check radio item only ever checks itself. Other items toggle. OnClick runs after the
    // check state is updated.
    if (autoCheck_) setChecked(radio_ ? true : !checked_);
    fire(OnClick);
}

bool Action::execute() {
    if (!effectivelyEnabled() || !OnExecute) return false;
    OnExecute(this);
    return true;
}

// ---- File dialogs

bool FileDialog::execute() {
    FileRequest req;
    req.kind = kind() == Kind::SaveDialog ? FileDialogKind::Save
               : kind() == Kind::FolderDialog ? FileDialogKind::Folder : FileDialogKind::Open;
    req.title = title_;
    req.filter = filter_;
    req.initialDir = initialDir_;
    req.fileName = fileName_;
    req.defaultExt = defaultExt_;
    auto chosen = app().dialogs().fileDialog(req);
    // A cancel gives an empty result and keeps the previous fileName_; an accepted path replaces
    // it.
    if (!chosen) return false;
    fileName_ = *chosen;
    return true;
}

} // namespace gw::forms
