// Stands in for the VCL's TComponent/TControl: a named node of a window's component tree with caption,
// state, geometry, font and colour, and the notifications a renderer uses to stay in step.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gw::forms {

class Component;
class Form;

// Colours as 0xRRGGBB; clDefault leaves the renderer's own colour.
using Color = uint32_t;
inline constexpr Color clDefault = 0xFF000000u;
inline constexpr Color clBlack = 0x000000u;
inline constexpr Color clWhite = 0xFFFFFFu;
inline constexpr Color clRed = 0xFF0000u;
inline constexpr Color clGreen = 0x008000u;
inline constexpr Color clLime = 0x00FF00u;
inline constexpr Color clBlue = 0x0000FFu;
inline constexpr Color clYellow = 0xFFFF00u;
inline constexpr Color clGray = 0x808080u;
inline constexpr Color clSilver = 0xC0C0C0u;
inline constexpr Color clBtnFace = 0xF0F0F0u;
inline constexpr Color clWindow = 0xFFFFFFu;

// Text that reads on its background, by the accessibility rules for contrast (relative luminance,
// ratios from 1 to 21; 4.5:1 for ordinary text).
double RelativeLuminance(Color color);
double ContrastRatio(Color a, Color b);
// Black or white, whichever has the higher contrast on the background (clDefault for clDefault).
Color ReadableTextOn(Color background);
// A disabled control's text on the background: the grey farthest from black or white (so it looks
// disabled) whose contrast is still at least 4.5:1.
Color DisabledTextOn(Color background);

struct Font {
    bool bold = false;
    int size = 0;          // points; 0 = the renderer's default size
    Color color = clDefault;
    std::string name;      // empty = the renderer's default family
    bool operator==(const Font&) const = default;
};

// What changed on a component; a renderer refreshes that aspect of its widget.
enum class Prop {
    Caption, Text, Enabled, Visible, Bounds, Font, Color, Checked, ItemIndex, Items, Position, Range,
    Cells, Tree, ReadOnly, MaxLength, Focus, Parent, Children, Style, ModalResult, Menu, Destroyed, Raise
};

enum class Kind {
    Form, Label, Button, Edit, Memo, CheckBox, RadioButton, RadioGroup, ComboBox, ListBox, GroupBox,
    Panel, PageControl, TabSheet, StringGrid, TreeView, UpDown, TrackBar, ProgressBar, StatusBar,
    Timer, MainMenu, MenuItem, Action, OpenDialog, SaveDialog, FolderDialog
};

// How a container places the children whose bounds were never given.
enum class Arrange { Rows, Columns };

// Modal results; the numbers are those of the message-box answers (IDOK .. IDNO).
enum ModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

// Receives every change of a component and of everything below it.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void changed(Component& component, Prop what) = 0;
};

using NotifyEvent = std::function<void(Component* sender)>;
// A typed character; the handler may replace it, 0 swallows it. Characters outside ASCII arrive as
// kNonAsciiKey and are kept when the handler leaves the key unchanged.
using KeyPressEvent = std::function<void(Component* sender, char& key)>;
inline constexpr char kNonAsciiKey = '\x7f';
using DragOverEvent = std::function<void(Component* sender, Component* source, int x, int y, bool& accept)>;
using DragDropEvent = std::function<void(Component* sender, Component* source, int x, int y)>;

class Component {
public:
    // parent == nullptr only for a top-level form. Components are usually members of their form.
    Component(Kind kind, Component* parent, std::string name, std::string caption = {});
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // Creates a component owned by this one (released with it), as the VCL does with `new T(owner)`.
    template <class T, class... Args>
    T& create(std::string name, Args&&... args) {
        auto owned = std::make_unique<T>(this, std::move(name), std::forward<Args>(args)...);
        T& ref = *owned;
        owned_.push_back(std::move(owned));
        notify(Prop::Children);
        return ref;
    }
    // Releases a component created with create() (no effect on others).
    void destroyOwned(Component& child);

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    Component* parent() const { return parent_; }
    void setParent(Component* parent);
    const std::vector<Component*>& children() const { return children_; }
    // The form this component lives in (the nearest Form ancestor, or itself when it is a form).
    Form* form();
    // Finds a component by name below this one (depth first); nullptr when absent.
    Component* findComponent(std::string_view name);
    template <class T> T* find(std::string_view name) { return dynamic_cast<T*>(findComponent(name)); }

    const std::string& caption() const { return caption_; }
    void setCaption(std::string caption);
    // The first caption this component was given: the English text language files fall back to.
    const std::string& designCaption() const { return designCaption_; }

    bool enabled() const { return enabled_; }
    virtual void setEnabled(bool on);
    // Enabled and every ancestor enabled.
    bool effectivelyEnabled() const;
    bool visible() const { return visible_; }
    void setVisible(bool on);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    // Visible and every ancestor visible.
    bool showing() const;

    int left() const { return left_; }
    int top() const { return top_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // True once any of the four was set; otherwise the parent arranges the component.
    bool hasBounds() const { return hasBounds_; }
    void setBounds(int left, int top, int width, int height);
    void setLeft(int v) { setBounds(v, top_, width_, height_); }
    void setTop(int v) { setBounds(left_, v, width_, height_); }
    void setWidth(int v) { setBounds(left_, top_, v, height_); }
    void setHeight(int v) { setBounds(left_, top_, width_, v); }
    // Geometry reported by a renderer after its layout ran; fires no handler and keeps hasBounds().
    void reportBounds(int left, int top, int width, int height);
    Arrange arrange() const { return arrange_; }
    void setArrange(Arrange a);

    const Font& font() const { return font_; }
    void setFont(const Font& font);
    void setFontBold(bool bold);
    void setFontColor(Color color);
    void setFontSize(int size);
    Color color() const { return color_; }
    void setColor(Color color);

    // Tool tip text.
    const std::string& hint() const { return hint_; }
    void setHint(std::string hint);
    intptr_t tag() const { return tag_; }
    void setTag(intptr_t tag) { tag_ = tag; }

    // Keyboard focus (one control per form).
    bool focused();
    void setFocus();
    // Drag and drop: a component with dragging on can be dragged onto others (DragMode automatic).
    // A change reaches the renderer, which lets the operator's mouse drag the control from then on.
    bool dragEnabled() const { return dragEnabled_; }
    void setDragEnabled(bool on);

    // --- user actions: what the renderer (or a test acting as the operator) calls ---
    // A click; check boxes toggle, radio buttons become checked, buttons run OnClick.
    virtual void userClick();
    void userDblClick();
    // What OnKeyPress makes of a typed key (0 = swallowed), without any other effect; renderers
    // filter native key events through it.
    char filterKey(char key);
    // Focus moves here from the form's previous focused control (its OnExit, then this OnEnter).
    void userFocus();
    // Whether a drag of source over this component would be accepted (OnDragOver; no handler = no).
    bool userDragOver(Component& source, int x = 0, int y = 0);
    // Drops source here: OnDragOver decides (no handler = refused), then OnDragDrop runs. Returns accepted.
    bool userDragDrop(Component& source, int x = 0, int y = 0);

    NotifyEvent OnClick, OnDblClick, OnEnter, OnExit, OnResize;
    KeyPressEvent OnKeyPress;
    DragOverEvent OnDragOver;
    DragDropEvent OnDragDrop;

    // Observers see changes of this component and everything below it.
    void addObserver(Observer* o);
    void removeObserver(Observer* o);
    // Announces a change to the observers of this component and its ancestors.
    void notify(Prop what);

protected:
    // Runs a handler if set (helper for subclasses).
    void fire(const NotifyEvent& handler) { if (handler) handler(this); }

private:
    friend class Form;
    Kind kind_;
    std::string name_;
    Component* parent_ = nullptr;
    std::vector<Component*> children_;
    std::vector<std::unique_ptr<Component>> owned_;
    std::vector<Observer*> observers_;
    std::string caption_, designCaption_, hint_;
    bool captionSet_ = false;
    bool enabled_ = true, visible_ = true, hasBounds_ = false, dragEnabled_ = false;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    Arrange arrange_ = Arrange::Rows;
    Font font_;
    Color color_ = clDefault;
    intptr_t tag_ = 0;
};

} // namespace gw::forms
