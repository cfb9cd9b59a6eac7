// Stands in for the VCL's standard controls (StdCtrls, ExtCtrls, ComCtrls, Grids, Menus): the state
// each control holds and the rule that a value set from code runs the same handler as the operator's
// action, once, and only when the value really changes.
#pragma once
#include "platform/forms/Component.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gw::forms {

class Label : public Component {
public:
    enum class Align { Left, Center, Right };
    Label(Component* parent, std::string name, std::string caption = {})
        : Component(Kind::Label, parent, std::move(name), std::move(caption)) {}
    Align alignment() const { return alignment_; }
    void setAlignment(Align a) { alignment_ = a; notify(Prop::Style); }
    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool on) { wordWrap_ = on; notify(Prop::Style); }
    bool verticalCenter() const { return vcenter_; }
    void setVerticalCenter(bool on) { vcenter_ = on; notify(Prop::Style); }

private:
    Align alignment_ = Align::Left;
    bool wordWrap_ = false, vcenter_ = false;
};

class Button : public Component {
public:
    Button(Component* parent, std::string name, std::string caption = {})
        : Component(Kind::Button, parent, std::move(name), std::move(caption)) {}
    // A click ends the form's modal loop with this result when it is not mrNone.
    int modalResult() const { return modalResult_; }
    void setModalResult(int r) { modalResult_ = r; }
    bool flat() const { return flat_; }
    void setFlat(bool on) { flat_ = on; notify(Prop::Style); }
    void userClick() override;
    // Runs OnClick as a click does (VCL Click()).
    void click() { userClick(); }

private:
    int modalResult_ = mrNone;
    bool flat_ = false;
};

enum class CharCase { Normal, Upper, Lower };

// Single-line edit. setText fires OnChange when the text really changes.
class Edit : public Component {
public:
    Edit(Component* parent, std::string name, std::string text = {})
        : Edit(Kind::Edit, parent, std::move(name), std::move(text)) {}
    virtual const std::string& text() const { return text_; }
    void setText(std::string text);
    // 0 = no limit (characters, counted as UTF-8 code points). It limits what the operator types or
    // pastes; a longer text set from code is shown whole and may only be shortened by the operator.
    int maxLength() const { return maxLength_; }
    void setMaxLength(int n);
    CharCase charCase() const { return charCase_; }
    void setCharCase(CharCase c);
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; notify(Prop::ReadOnly); }
    bool passwordChar() const { return password_; }
    void setPasswordChar(bool on) { password_ = on; notify(Prop::Style); }

    // The operator typed one character at the end: OnKeyPress may change or swallow it. Returns the
    // character kept (0 when swallowed). Enter (13) and Backspace (8) are offered to OnKeyPress too;
    // Backspace kept removes the last character, Enter kept changes nothing.
    char userKey(char key);
    // Types a whole string character by character through userKey.
    void userType(std::string_view chars);
    // The operator's edit produced this text (paste, delete, a renderer's widget); limits applied.
    void userSetText(std::string text);

    NotifyEvent OnChange;

protected:
    Edit(Kind kind, Component* parent, std::string name, std::string text);
    std::string applyLimits(std::string text) const;
    // The effect of a key OnKeyPress already let through (0: none).
    char keyTyped(char key);
    // Keeps a text that differs from the present one.
    virtual void storeText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
    int maxLength_ = 0;
    CharCase charCase_ = CharCase::Normal;
    bool readOnly_ = false, password_ = false;
};

// Multi-line edit; text() is the lines joined with "\n". It keeps its lines: appending one (addLine)
// costs that line, and a memo with a bound (a log window's) keeps only its newest maxLines() lines,
// whichever way they came.
class Memo : public Edit {
public:
    Memo(Component* parent, std::string name) : Edit(Kind::Memo, parent, std::move(name), {}) {}
    const std::string& text() const override;   // the lines joined by "\n"
    std::vector<std::string> lines() const { return {lines_.begin(), lines_.end()}; }
    std::size_t lineCount() const { return lines_.size(); }
    void setLines(const std::vector<std::string>& lines);
    // Appends a line (an empty line to an empty memo changes nothing, as the text stays empty).
    void addLine(const std::string& line);
    void clear();
    // 0: no bound. A smaller bound drops the oldest lines at once.
    std::size_t maxLines() const { return maxLines_; }
    void setMaxLines(std::size_t n);
    // True while the observers hear of the line addLine just appended (the last line; an older one
    // may have been dropped for the bound): a renderer adds that line instead of the whole text.
    bool appending() const { return appending_; }
    const std::string& lastLine() const;
    bool scrollBars() const { return scrollBars_; }
    void setScrollBars(bool on) { scrollBars_ = on; notify(Prop::Style); }
    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool on) { wordWrap_ = on; notify(Prop::Style); }

protected:
    void storeText(std::string text) override;

private:
    // Drops the oldest lines beyond the bound; whether any went.
    bool dropOldLines();

    std::deque<std::string> lines_;
    mutable std::string joined_;       // the text, when not stale
    mutable bool joinedStale_ = false;
    std::size_t maxLines_ = 0;
    bool appending_ = false;
    bool scrollBars_ = false, wordWrap_ = true;
};

// Check box: setChecked runs OnClick when the state really changes, as a click does.
class CheckBox : public Component {
public:
    CheckBox(Component* parent, std::string name, std::string caption = {})
        : Component(Kind::CheckBox, parent, std::move(name), std::move(caption)) {}
    bool checked() const { return checked_; }
    void setChecked(bool on);
    void userClick() override;   // toggles (only while enabled)

private:
    bool checked_ = false;
};

// Radio button: checking one unchecks its checked siblings of the same parent; a button that becomes
// checked (from code or by a click) runs its OnClick once; siblings turned off run nothing (as the VCL).
class RadioButton : public Component {
public:
    RadioButton(Component* parent, std::string name, std::string caption = {})
        : Component(Kind::RadioButton, parent, std::move(name), std::move(caption)) {}
    bool checked() const { return checked_; }
    void setChecked(bool on);
    void userClick() override;   // checks (only while enabled)

private:
    bool checked_ = false;
};

// Shared item list of the list-like controls.
class ItemsControl : public Component {
public:
    using Component::Component;
    const std::vector<std::string>& items() const { return items_; }
    void setItems(std::vector<std::string> items);
    void addItem(std::string item);
    void clearItems();
    int itemCount() const { return static_cast<int>(items_.size()); }
    // The VCL string list's IndexOf: whole text, letter case ignored (ASCII); -1 when absent.
    int indexOf(std::string_view text) const;
    int itemIndex() const { return itemIndex_; }

protected:
    // Stores the index (clamped to -1 when out of range); returns whether it changed.
    bool storeIndex(int index);
    int itemIndex_ = -1;

private:
    std::vector<std::string> items_;
};

// Radio group: setItemIndex runs OnClick when the index really changes to a button (an index past
// the end checks the last one); setting -1 unchecks every button and runs nothing.
class RadioGroup : public ItemsControl {
public:
    RadioGroup(Component* parent, std::string name, std::string caption = {})
        : ItemsControl(Kind::RadioGroup, parent, std::move(name), std::move(caption)) {}
    void setItemIndex(int index);
    void userSelect(int index);   // only while enabled
    int columns() const { return columns_; }
    void setColumns(int n) { columns_ = n < 1 ? 1 : n; notify(Prop::Style); }

private:
    int columns_ = 1;
};

// Editable drop-down combo box. setItemIndex and setText run OnChange when the text or the index
// really changes; selecting an item sets the text to it.
class ComboBox : public ItemsControl {
public:
    ComboBox(Component* parent, std::string name, std::string text = {})
        : ItemsControl(Kind::ComboBox, parent, std::move(name)), text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    void setText(std::string text);
    void setItemIndex(int index);
    // The operator picked item index / typed a text.
    void userSelect(int index);
    void userSetText(std::string text);
    // Drop-down list only (no typing).
    bool listOnly() const { return listOnly_; }
    void setListOnly(bool on) { listOnly_ = on; notify(Prop::Style); }
    // A grey hint the box shows while its text is empty (the VCL's TextHint); never its text.
    const std::string& textHint() const { return textHint_; }
    void setTextHint(std::string hint) { textHint_ = std::move(hint); notify(Prop::Style); }

    NotifyEvent OnChange;

private:
    void apply(std::string text, int index);
    std::string text_;
    std::string textHint_;
    bool listOnly_ = false;
};

// List box: setItemIndex runs OnClick when the selection really changes (as the VCL's list box does).
class ListBox : public ItemsControl {
public:
    ListBox(Component* parent, std::string name)
        : ItemsControl(Kind::ListBox, parent, std::move(name)) {}
    void setItemIndex(int index);
    void userSelect(int index);
};

class GroupBox : public Component {
public:
    GroupBox(Component* parent, std::string name, std::string caption = {})
        : Component(Kind::GroupBox, parent, std::move(name), std::move(caption)) {}
};

class Panel : public Component {
public:
    enum class Bevel { None, Raised, Lowered };
    Panel(Component* parent, std::string name, std::string caption = {})
        : Component(Kind::Panel, parent, std::move(name), std::move(caption)) {}
    Bevel bevel() const { return bevel_; }
    void setBevel(Bevel b) { bevel_ = b; notify(Prop::Style); }

private:
    Bevel bevel_ = Bevel::Raised;
};

class PageControl;

// One page of a page control (its parent). OnShow / OnHide run when it becomes / stops being active.
class TabSheet : public Component {
public:
    TabSheet(Component* parent, std::string name, std::string caption = {});
    ~TabSheet() override;
    bool tabVisible() const { return tabVisible_; }
    void setTabVisible(bool on);
    PageControl* pageControl();
    int pageIndex();

    NotifyEvent OnShow, OnHide;

private:
    bool tabVisible_ = true;
};

// Page control; its pages are its TabSheet children in order.
class PageControl : public Component {
public:
    PageControl(Component* parent, std::string name)
        : Component(Kind::PageControl, parent, std::move(name)) {}
    std::vector<TabSheet*> pages();
    int pageCount() { return static_cast<int>(pages().size()); }
    TabSheet* activePage() const { return active_; }
    int activePageIndex();
    // Runs the old page's OnHide, the new page's OnShow and OnChange when the page really changes.
    void setActivePage(TabSheet* page);
    void setActivePageIndex(int index);
    void userSelect(int index);   // only while enabled
    bool tabsAtBottom() const { return bottom_; }
    void setTabsAtBottom(bool on) { bottom_ = on; notify(Prop::Style); }

    NotifyEvent OnChange;

private:
    friend class TabSheet;
    TabSheet* active_ = nullptr;
    bool bottom_ = false;
};

// String grid with per-cell text and font colours (in place of owner-drawn cells).
class StringGrid : public Component {
public:
    StringGrid(Component* parent, std::string name);
    int colCount() const { return cols_; }
    int rowCount() const { return rows_; }
    void setColCount(int n);
    void setRowCount(int n);
    int fixedCols() const { return fixedCols_; }
    int fixedRows() const { return fixedRows_; }
    void setFixedCols(int n) { fixedCols_ = n; notify(Prop::Style); }
    void setFixedRows(int n) { fixedRows_ = n; notify(Prop::Style); }
    // Cells(col, row) as in the VCL; out-of-range reads give "", writes are ignored.
    std::string cell(int col, int row) const;
    void setCell(int col, int row, std::string text);
    Color cellColor(int col, int row) const;            // text colour, clDefault = the grid's font
    void setCellColor(int col, int row, Color c);
    Color cellBackground(int col, int row) const;       // clDefault = the grid's own
    void setCellBackground(int col, int row, Color c);
    // Sets the text colour of columns [fromCol, colCount) of a row.
    void setRowColor(int row, Color c, int fromCol = 0);
    int colWidth(int col) const;
    void setColWidth(int col, int w);
    int defaultColWidth() const { return defaultColWidth_; }
    void setDefaultColWidth(int w);
    int defaultRowHeight() const { return defaultRowHeight_; }
    void setDefaultRowHeight(int h) { defaultRowHeight_ = h; notify(Prop::Style); }
    bool editable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; notify(Prop::Style); }
    int col() const { return col_; }
    int row() const { return row_; }

    // The operator selects a cell: OnSelectCell may refuse it. Returns whether it was selected.
    bool userSelectCell(int col, int row);
    // The operator edited a cell's text (editable grids): the cell changes, then OnSetEditText runs.
    void userSetCell(int col, int row, std::string text);
    // The operator typed into a cell of an editable grid: each character goes through OnKeyPress
    // (0 swallows it, Backspace removes the last character) and the cell's text is then set as above.
    void userTypeCell(int col, int row, std::string_view chars);

    std::function<void(Component* sender, int col, int row, bool& canSelect)> OnSelectCell;
    std::function<void(Component* sender, int col, int row, const std::string& value)> OnSetEditText;

    // The renderer reads which cell changed last (-1 when a whole-grid change was announced).
    int changedCol() const { return changedCol_; }
    int changedRow() const { return changedRow_; }

private:
    struct Cell { std::string text; Color color = clDefault, background = clDefault; };
    Cell* at(int col, int row);
    const Cell* at(int col, int row) const;
    void resize(int cols, int rows);
    void cellChanged(int col, int row);
    Color cellField(int col, int row, Color Cell::*field) const;
    void setCellField(int col, int row, Color Cell::*field, Color color);
    int cols_ = 5, rows_ = 5, fixedCols_ = 1, fixedRows_ = 1;
    int defaultColWidth_ = 64, defaultRowHeight_ = 24;
    int col_ = 1, row_ = 1;
    int changedCol_ = -1, changedRow_ = -1;
    bool editable_ = false;
    std::vector<Cell> cells_;   // row-major
    std::vector<int> colWidths_;
};

class TreeView;

// A node of a tree view, owned by its tree.
class TreeNode {
public:
    const std::string& text() const { return text_; }
    void setText(std::string text);
    int imageIndex() const { return imageIndex_; }
    void setImageIndex(int i);
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int i);
    TreeNode* parent() const { return parent_; }
    int count() const { return static_cast<int>(children_.size()); }
    TreeNode* item(int i) const;          // nullptr when out of range
    int index() const;                    // position among its siblings
    int level() const;                    // 0 for top-level nodes
    bool expanded() const { return expanded_; }
    void setExpanded(bool on);
    bool selected() const { return selected_; }
    void setSelected(bool on);
    void* data() const { return data_; }
    void setData(void* d) { data_ = d; }
    TreeView& tree() const { return *tree_; }
    // Path of child indices from the top, identifying the node across renderers.
    std::vector<int> path() const;

private:
    friend class TreeView;
    TreeView* tree_ = nullptr;
    TreeNode* parent_ = nullptr;
    std::vector<std::unique_ptr<TreeNode>> children_;
    std::string text_;
    int imageIndex_ = -1, selectedIndex_ = -1;
    bool expanded_ = false, selected_ = false;
    void* data_ = nullptr;
};

class TreeView : public Component {
public:
    TreeView(Component* parent, std::string name);
    ~TreeView() override;
    // Adds a node as the last child of parent (nullptr = top level).
    TreeNode* addChild(TreeNode* parent, std::string text);
    void clear();
    int topCount() const { return static_cast<int>(roots_.size()); }
    TreeNode* topItem(int i) const;
    // All nodes in display order (depth first).
    std::vector<TreeNode*> allNodes() const;
    TreeNode* nodeAt(const std::vector<int>& path) const;
    void fullExpand();
    // The focused selected node (nullptr if none) and every selected node (multi-select).
    TreeNode* selected() const { return selected_; }
    std::vector<TreeNode*> selections() const;
    void setSelected(TreeNode* node);   // selects only this node
    bool multiSelect() const { return multiSelect_; }
    void setMultiSelect(bool on) { multiSelect_ = on; notify(Prop::Style); }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; notify(Prop::ReadOnly); }
    int indent() const { return indent_; }
    void setIndent(int n) { indent_ = n; notify(Prop::Style); }
    // Coalesces the notifications of many node changes into one.
    void beginUpdate() { ++updating_; }
    void endUpdate();
    // The operator selected this node (OnChange runs when the selection changed).
    void userSelect(TreeNode* node);

    // For renderers, during a Tree notification: the one node added or changed, or nullptr when the
    // whole tree must be read again (cleared, or many changes inside beginUpdate/endUpdate).
    TreeNode* changedNode() const { return changedNode_; }
    bool changedNodeIsNew() const { return changedIsNew_; }

    NotifyEvent OnChange;

private:
    friend class TreeNode;
    void treeChanged(TreeNode* node = nullptr, bool added = false);
    TreeNode* changedNode_ = nullptr;
    bool changedIsNew_ = false;
    std::vector<std::unique_ptr<TreeNode>> roots_;
    TreeNode* selected_ = nullptr;
    bool multiSelect_ = false, readOnly_ = false, pending_ = false;
    int indent_ = 19, updating_ = 0;
};

// Shared range and position of up-downs, track bars and progress bars.
class RangeControl : public Component {
public:
    using Component::Component;
    int min() const { return min_; }
    int max() const { return max_; }
    // Positions outside the new range are clamped without running a handler.
    void setRange(int min, int max);
    int position() const { return position_; }

protected:
    // Clamps and stores; returns whether the position changed (then Position was announced).
    bool storePosition(int p);
    int min_ = 0, max_ = 100, position_ = 0;
};

// Up-down buttons; setPosition clamps to [min, max] and, when the position really changes, writes the
// associated edit's text (its OnChange runs first) and then runs OnChange.
class UpDown : public RangeControl {
public:
    UpDown(Component* parent, std::string name) : RangeControl(Kind::UpDown, parent, std::move(name)) {}
    void setPosition(int p);
    int increment() const { return increment_; }
    void setIncrement(int n) { increment_ = n; }
    class Edit* associate() const { return associate_; }
    void setAssociate(class Edit* edit);
    // The operator pressed the up (true) or down arrow.
    void userStep(bool up);

    NotifyEvent OnChange;

private:
    int increment_ = 1;
    class Edit* associate_ = nullptr;
};

// Track bar (0 to 10 at first); setPosition clamps and runs OnChange when the position really changes.
class TrackBar : public RangeControl {
public:
    TrackBar(Component* parent, std::string name) : RangeControl(Kind::TrackBar, parent, std::move(name)) { max_ = 10; }
    void setPosition(int p);
    void userSetPosition(int p);

    NotifyEvent OnChange;
};

class ProgressBar : public RangeControl {
public:
    ProgressBar(Component* parent, std::string name) : RangeControl(Kind::ProgressBar, parent, std::move(name)) {}
    void setPosition(int p) { storePosition(p); }   // clamped
};

class StatusBar : public Component {
public:
    StatusBar(Component* parent, std::string name) : Component(Kind::StatusBar, parent, std::move(name)) {}
    int panelCount() const { return static_cast<int>(panels_.size()); }
    void setPanelCount(int n);
    std::string panelText(int i) const;
    // The panel's tool tip: a longer form of its text (empty: none). Every new text replaces it.
    std::string panelHint(int i) const;
    void setPanelText(int i, std::string text, std::string hint = {});   // grows the panel list when needed

private:
    struct Panel {
        std::string text, hint;
    };
    std::vector<Panel> panels_;
};

// Timer: while enabled() and its interval is above 0, OnTimer runs on the GUI thread every interval
// milliseconds of the application's clock (the first tick one interval after enabling). Switching it
// on or changing the interval restarts the count. A timer never re-enters its own handler.
class Timer : public Component {
public:
    Timer(Component* parent, std::string name, unsigned intervalMs = 1000, bool enabled = false);
    ~Timer() override;
    unsigned interval() const { return interval_; }
    void setInterval(unsigned ms);
    void setEnabled(bool on) override;

    NotifyEvent OnTimer;

private:
    friend class Application;
    void reschedule();
    unsigned interval_;
    bool running_ = false;   // its handler is on the stack
    uint64_t due_ = 0;
    class Application* app_ = nullptr;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);   // expires with the timer
};

// Menu item: caption "-" is a separator. Checked is display state only (no handler runs), as in the
// VCL; radio items of the same group index under one parent exclude each other; autoCheck toggles on
// click. A short cut is text such as "Ctrl+F1", "Shift+F2", "Ctrl+Alt+I".
class MenuItem : public Component {
public:
    MenuItem(Component* parent, std::string name, std::string caption = {}, std::string shortCut = {})
        : Component(Kind::MenuItem, parent, std::move(name), std::move(caption)), shortCut_(std::move(shortCut)) {}
    bool checked() const { return checked_; }
    void setChecked(bool on);
    bool radioItem() const { return radio_; }
    void setRadioItem(bool on) { radio_ = on; notify(Prop::Style); }
    int groupIndex() const { return group_; }
    void setGroupIndex(int g) { group_ = g; }
    bool autoCheck() const { return autoCheck_; }
    void setAutoCheck(bool on) { autoCheck_ = on; }
    const std::string& shortCut() const { return shortCut_; }
    void setShortCut(std::string s) { shortCut_ = std::move(s); notify(Prop::Style); }
    bool isSeparator() const { return caption() == "-"; }
    // Visible, enabled, and so is every menu item above it.
    bool reachable() const;
    std::vector<MenuItem*> items() const;
    void userClick() override;   // runs OnClick when enabled and visible (autoCheck first)
    void click() { userClick(); }

private:
    std::string shortCut_;
    bool checked_ = false, radio_ = false, autoCheck_ = false;
    int group_ = 0;
};

// The menu bar of a form; its top-level MenuItem children are the menus.
class MainMenu : public Component {
public:
    MainMenu(Component* parent, std::string name) : Component(Kind::MainMenu, parent, std::move(name)) {}
    std::vector<MenuItem*> items() const;
};

// A keyboard action of the form (action manager entries): its short cut runs OnExecute.
class Action : public Component {
public:
    Action(Component* parent, std::string name, std::string shortCut = {})
        : Component(Kind::Action, parent, std::move(name)), shortCut_(std::move(shortCut)) {}
    const std::string& shortCut() const { return shortCut_; }
    void setShortCut(std::string s) { shortCut_ = std::move(s); notify(Prop::Style); }
    bool execute();   // runs OnExecute when enabled; returns whether it ran
    void userClick() override { execute(); }

    NotifyEvent OnExecute;

private:
    std::string shortCut_;
};

// Open / save / folder dialogs: execute() asks the application's Dialogs service; on acceptance
// fileName() holds the path chosen.
class FileDialog : public Component {
public:
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string f) { fileName_ = std::move(f); }
    // "Ini file(*.ini)|*.ini|Any file(*.*)|*.*"
    const std::string& filter() const { return filter_; }
    void setFilter(std::string f) { filter_ = std::move(f); }
    const std::string& initialDir() const { return initialDir_; }
    void setInitialDir(std::string d) { initialDir_ = std::move(d); }
    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::string& defaultExt() const { return defaultExt_; }
    void setDefaultExt(std::string e) { defaultExt_ = std::move(e); }
    bool execute();

protected:
    using Component::Component;

private:
    std::string fileName_, filter_, initialDir_, title_, defaultExt_;
};

class OpenDialog : public FileDialog {
public:
    OpenDialog(Component* parent, std::string name) : FileDialog(Kind::OpenDialog, parent, std::move(name)) {}
};
class SaveDialog : public FileDialog {
public:
    SaveDialog(Component* parent, std::string name) : FileDialog(Kind::SaveDialog, parent, std::move(name)) {}
};
class FolderDialog : public FileDialog {
public:
    FolderDialog(Component* parent, std::string name) : FileDialog(Kind::FolderDialog, parent, std::move(name)) {}
};

} // namespace gw::forms
