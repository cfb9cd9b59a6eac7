// Stands in for the VCL's TForm: showing, modal results, closing, focus order and short cuts.
#include "platform/forms/Form.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"

#include <algorithm>
#include <cctype>

namespace gw::forms {

Form::Form(std::string name, std::string caption) : Form(nullptr, std::move(name), std::move(caption)) {}

Form::Form(Component* parent, std::string name, std::string caption)
    : Component(Kind::Form, parent, std::move(name), std::move(caption)) {
    // Forms start hidden and appear only through setVisible, for example from showModal.
    visible_ = false;
}

Form::~Form() {
    // components made with create() go while this is still a form, so they can leave its focus
    owned_.clear();
    active_ = nullptr;
}

void Form::visibilityChanged(bool visible) {
    if (visible) {
        // Only top-level forms, with no parent, are reported to the running application; embedded
        // forms only fire OnShow.
        if (!parent())
            if (Application* a = Application::current()) a->formShown(*this);
        fire(OnShow);
    } else {
        fire(OnHide);
    }
}

// Clears any earlier result and shows the form before the service runs, so OnShow handlers run
// first. The form's own result wins, then the service's, then mrCancel: a service returning mrOk
// while the form stays at mrNone gives mrOk.
int Form::showModal() {
    modal_ = true;
    modalResult_ = mrNone;
    setVisible(true);
    int r = app().dialogs().showModal(*this);
    if (modalResult_ == mrNone) modalResult_ = r != mrNone ? r : mrCancel;
    modal_ = false;
    setVisible(false);
    return modalResult_;
}

void Form::setModalResult(int r) {
    modalResult_ = r;
    notify(Prop::ModalResult);
}

// OnCloseQuery can veto by clearing canClose, and OnClose can cancel by choosing
// CloseAction::None; any other action hides the form.
bool Form::close() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (!canClose) return false;
    CloseAction action = CloseAction::Hide;
    if (OnClose) OnClose(this, action);
    if (action == CloseAction::None) return false;
    // Closing a modal form that has no result yet counts as a cancel.
    if (modal_ && modalResult_ == mrNone) setModalResult(mrCancel);
    setVisible(false);
    return true;
}

void Form::setActiveControl(Component* c) {
    // Focusing the control that already has focus fires neither OnExit nor OnEnter.
    if (c == active_) return;
    Component* old = active_;
    // active_ changes before OnExit runs, so the exit handler already sees the new target.
    active_ = c;
    if (old && old->OnExit) old->OnExit(old);
    if (active_ != c) return;   // the exit handler moved the focus itself
    if (c) {
        c->notify(Prop::Focus);
        if (c->OnEnter) c->OnEnter(c);
    }
}

namespace {
// Only these kinds enter the tab order, although collectFocusable still descends into every other
// kind.
bool takesFocus(Kind k) {
    switch (k) {
    case Kind::Button: case Kind::Edit: case Kind::Memo: case Kind::CheckBox: case Kind::RadioButton:
    case Kind::RadioGroup: case Kind::ComboBox: case Kind::ListBox: case Kind::StringGrid:
    case Kind::TreeView: case Kind::TrackBar: case Kind::UpDown:
        return true;
    default:
        return false;
    }
}

// Walks depth-first in child order. A hidden or disabled child is skipped together with its whole
// subtree, and so is a tab sheet that is not its page control's active page.
void collectFocusable(Component* c, std::vector<Component*>& out) {
    for (Component* child : c->children()) {
        if (!child->showing() || !child->effectivelyEnabled()) continue;
        if (child->kind() == Kind::TabSheet) {
            auto* pc = static_cast<TabSheet*>(child)->pageControl();
            if (pc && pc->activePage() != child) continue;
        }
        if (takesFocus(child->kind())) out.push_back(child);
        collectFocusable(child, out);
    }
}

// Turns "ESC" into "Esc" and "f5" into "F5".
std::string titleCase(std::string s) {
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(s[i])) : std::tolower(static_cast<unsigned char>(s[i])));
    return s;
}
} // namespace

// Entries in tabFirst_ come first, in their listed order, but only if they are focusable now and
// only once each; every other focusable control follows in tree order.
std::vector<Component*> Form::tabOrder() {
    std::vector<Component*> all;
    collectFocusable(this, all);
    std::vector<Component*> out;
    for (Component* c : tabFirst_)
        if (std::find(all.begin(), all.end(), c) != all.end() && std::find(out.begin(), out.end(), c) == out.end())
            out.push_back(c);
    for (Component* c : all)
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    return out;
}

void Form::selectNext(bool forward) {
    auto order = tabOrder();
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), active_);
    long n = static_cast<long>(order.size());
    long i = it == order.end() ? (forward ? -1 : 0) : static_cast<long>(it - order.begin());
    // Wraps around in both directions: with n = 3 and i = 0 going backward, ((0 - 1) % 3 + 3) % 3
    // = 2. With no active control, forward lands on index 0 and backward on n - 1.
    i = ((i + (forward ? 1 : -1)) % n + n) % n;
    setActiveControl(order[static_cast<size_t>(i)]);
}

// Splits on '+', trims spaces and tabs, and matches modifiers without regard to case; the last
// other part becomes the key. The output always lists modifiers as Ctrl, Shift, Alt, so " shift +
// ctrl + s" becomes "Ctrl+Shift+S". "Ctrl+" has no key and yields an empty string.
std::string normalizeShortCut(std::string_view shortCut) {
    bool ctrl = false, shift = false, alt = false;
    std::string key;
    size_t start = 0;
    while (start <= shortCut.size()) {
        size_t plus = shortCut.find('+', start);
        // a trailing "+" is the key itself ("Ctrl++")
        if (plus == start && plus + 1 == shortCut.size()) plus = std::string_view::npos;
        std::string part(shortCut.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        part.erase(0, part.find_first_not_of(" \t"));
        part.erase(part.find_last_not_of(" \t") + 1);
        std::string low = part;
        for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (low == "ctrl" || low == "control") ctrl = true;
        else if (low == "shift") shift = true;
        else if (low == "alt") alt = true;
        else if (!part.empty()) key = titleCase(part);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (key.empty()) return {};
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (shift) out += "Shift+";
    if (alt) out += "Alt+";
    return out + key;
}

namespace {
// Searches depth-first. A matching action ends the search only if execute() returns true;
// otherwise the search goes on into its children. An unreachable menu item is skipped with its
// whole subtree.
bool runShortCut(Component* c, const std::string& sc) {
    for (Component* child : c->children()) {
        if (child->kind() == Kind::Action) {
            auto* a = static_cast<Action*>(child);
            if (normalizeShortCut(a->shortCut()) == sc && a->execute()) return true;
        } else if (child->kind() == Kind::MenuItem) {
            auto* m = static_cast<MenuItem*>(child);
            if (!m->reachable()) continue;
            if (!m->shortCut().empty() && normalizeShortCut(m->shortCut()) == sc) {
                m->userClick();
                return true;
            }
        } else if (child->kind() == Kind::Form) {
            continue;   // an embedded form handles its own short cuts
        }
        if (runShortCut(child, sc)) return true;
    }
    return false;
}
} // namespace

bool Form::handleShortCut(std::string_view shortCut) {
    std::string sc = normalizeShortCut(shortCut);
    if (sc.empty()) return false;
    // OnShortCut receives the normalized text and can claim it before any action or menu item is
    // tried.
    if (OnShortCut) {
        bool handled = false;
        OnShortCut(this, sc, handled);
        if (handled) return true;
    }
    return runShortCut(this, sc);
}

bool Form::previewKey(std::string_view key) {
    // Keys reach OnKeyDown only while key preview is on, normalized the same way as short cuts.
    if (!keyPreview_ || !OnKeyDown) return false;
    const std::string k = normalizeShortCut(key);
    if (k.empty()) return false;
    bool handled = false;
    OnKeyDown(this, k, handled);
    return handled;
}

void Form::bringToFront() {
    // Counts each raise request as well as signalling it.
    ++frontRequests_;
    notify(Prop::Raise);
}

void Form::userResize(int width, int height) {
    // Keeps the current position, records the new size, then fires OnResize.
    reportBounds(left(), top(), width, height);
    fire(OnResize);
}

void Form::userActivate() { fire(OnActivate); }

} // namespace gw::forms
