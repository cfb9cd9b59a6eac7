// Stands in for the VCL's TComponent/TControl: the component tree, common state and notifications.
#include "platform/forms/Component.h"

#include "platform/forms/Form.h"

#include <algorithm>
#include <cmath>

namespace gw::forms {

// Takes red, green and blue from bits 16, 8 and 0, linearises each by the sRGB curve and weights
// them. White gives 1 and black gives 0. clDefault's marker byte lies above the masks, so it would
// read as black; callers test for it first.
double RelativeLuminance(Color color) {
    auto channel = [color](int shift) {
        const double v = static_cast<double>((color >> shift) & 0xFF) / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(16) + 0.7152 * channel(8) + 0.0722 * channel(0);
}

// Lighter over darker, each plus 0.05, so the order of the arguments does not matter. Black on
// white gives 1.05 / 0.05 = 21, and a colour on itself gives 1.
double ContrastRatio(Color a, Color b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color ReadableTextOn(Color background) {
    if (background == clDefault) return clDefault;
    // A tie goes to black.
    return ContrastRatio(clBlack, background) >= ContrastRatio(clWhite, background) ? clBlack : clWhite;
}

// The grey steps from 0x80 by 0x10 toward 0x00 or toward 0xFF, where step 8 would reach 0x100 and
// so takes 1 off. Example: on white, 0x808080 gives about 3.95 and 0x707070 about 4.95, so
// 0x707070 is returned. If no grey reaches 4.5, pure black or white is returned.
Color DisabledTextOn(Color background) {
    if (background == clDefault) return clDefault;
    const Color extreme = ReadableTextOn(background);
    // From the middle grey towards black (or white), the first that reads.
    for (int step = 0; step <= 8; ++step) {
        const unsigned v = extreme == clBlack ? 0x80u - 0x10u * static_cast<unsigned>(step)
                                              : 0x80u + 0x10u * static_cast<unsigned>(step) - (step == 8 ? 1u : 0u);
        const Color grey = (v << 16) | (v << 8) | v;
        if (ContrastRatio(grey, background) >= 4.5) return grey;
    }
    return extreme;
}

namespace {
// The walk starts at c itself, so a form is its own form.
Form* formOf(Component* c) {
    for (; c; c = c->parent())
        if (c->kind() == Kind::Form) return static_cast<Form*>(c);
    return nullptr;
}
} // namespace

// A non-empty caption becomes the design caption too. An empty one leaves that to the first
// setCaption. The parent only lists the child here and does not own it.
Component::Component(Kind kind, Component* parent, std::string name, std::string caption)
    : kind_(kind), name_(std::move(name)), parent_(parent) {
    if (!caption.empty()) {
        caption_ = designCaption_ = std::move(caption);
        captionSet_ = true;
    }
    if (parent_) parent_->children_.push_back(this);
}

// Destroyed is announced while the parent links still hold, so ancestors' observers see it. Owned
// children are destroyed first; each removes itself from children_. The rest are orphaned, the
// form forgets this as its focused control, and the parent drops it from its list.
Component::~Component() {
    notify(Prop::Destroyed);
    owned_.clear();
    for (Component* c : children_) c->parent_ = nullptr;
    children_.clear();
    if (Form* f = formOf(parent_); f && f->active_ == this) f->active_ = nullptr;
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
}

// Only a component in owned_ is released. It leaves owned_ before its destructor runs, and
// Children is announced once it is gone.
void Component::destroyOwned(Component& child) {
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == &child; });
    if (it == owned_.end()) return;
    std::unique_ptr<Component> gone = std::move(*it);
    owned_.erase(it);
    gone.reset();
    notify(Prop::Children);
}

// This ignores the same parent or itself. Parent reaches the new ancestors' observers. When the
// move changes forms, the old parent also announces Children, so the old form's observers learn of
// it.
void Component::setParent(Component* parent) {
    if (parent == parent_ || parent == this) return;
    Component* old = parent_;
    if (old) {
        auto& sib = old->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    notify(Prop::Parent);
    if (old && formOf(old) != formOf(parent_)) old->notify(Prop::Children);
}

Form* Component::form() { return formOf(this); }

// This is a pre-order search of the children, not of this component itself. With duplicate names,
// the first found wins.
Component* Component::findComponent(std::string_view name) {
    for (Component* c : children_) {
        if (c->name_ == name) return c;
        if (Component* found = c->findComponent(name)) return found;
    }
    return nullptr;
}

void Component::setCaption(std::string caption) {
    // The design caption is recorded only for the first caption ever given, even one equal to the
    // current caption.
    if (!captionSet_) {
        designCaption_ = caption;
        captionSet_ = true;
    }
    if (caption == caption_) return;
    caption_ = std::move(caption);
    notify(Prop::Caption);
}

void Component::setHint(std::string hint) {
    if (hint == hint_) return;
    hint_ = std::move(hint);
    // A hint change is announced as Caption.
    notify(Prop::Caption);
}

void Component::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    notify(Prop::Enabled);
}

bool Component::effectivelyEnabled() const {
    for (const Component* c = this; c; c = c->parent_)
        if (!c->enabled_) return false;
    return true;
}

void Component::setVisible(bool on) {
    if (on == visible_) return;
    visible_ = on;
    notify(Prop::Visible);
    if (kind_ == Kind::Form) static_cast<Form*>(this)->visibilityChanged(on);
}

bool Component::showing() const {
    for (const Component* c = this; c; c = c->parent_)
        if (!c->visible_) return false;
    return true;
}

void Component::setBounds(int left, int top, int width, int height) {
    // The first call always notifies, even with the current values, because hasBounds_ is still
    // false.
    bool changed = !hasBounds_ || left != left_ || top != top_ || width != width_ || height != height_;
    hasBounds_ = true;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (changed) notify(Prop::Bounds);
}

// Nothing is announced and hasBounds_ is untouched, so a renderer's layout does not feed back into
// itself.
void Component::reportBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
}

void Component::setArrange(Arrange a) {
    if (a == arrange_) return;
    arrange_ = a;
    notify(Prop::Style);
}

void Component::setFont(const Font& font) {
    if (font == font_) return;
    font_ = font;
    notify(Prop::Font);
}

// Each of these changes one field of a copy through setFont, so an unchanged value announces
// nothing.
void Component::setFontBold(bool bold) { Font f = font_; f.bold = bold; setFont(f); }
void Component::setFontColor(Color color) { Font f = font_; f.color = color; setFont(f); }
void Component::setFontSize(int size) { Font f = font_; f.size = size; setFont(f); }

void Component::setColor(Color color) {
    if (color == color_) return;
    color_ = color;
    notify(Prop::Color);
}

bool Component::focused() {
    Form* f = form();
    return f && f->activeControl() == this;
}

void Component::setFocus() {
    if (Form* f = form()) f->setActiveControl(this);
}

// The click counts only when this component and every ancestor are enabled.
void Component::userClick() {
    if (effectivelyEnabled()) fire(OnClick);
}

void Component::userDblClick() {
    if (effectivelyEnabled()) fire(OnDblClick);
}

void Component::userFocus() { setFocus(); }

// The handler may rewrite key in place; the result is returned unchanged otherwise.
char Component::filterKey(char key) {
    if (OnKeyPress) OnKeyPress(this, key);
    return key;
}

void Component::setDragEnabled(bool on) {
    if (dragEnabled_ == on) return;
    dragEnabled_ = on;
    notify(Prop::Style);
}

bool Component::userDragOver(Component& source, int x, int y) {
    if (!effectivelyEnabled() || !OnDragOver) return false;
    // accept starts true, so a handler that leaves it alone accepts the drag.
    bool accept = true;
    OnDragOver(this, &source, x, y, accept);
    return accept;
}

bool Component::userDragDrop(Component& source, int x, int y) {
    if (!userDragOver(source, x, y)) return false;
    if (OnDragDrop) OnDragDrop(this, &source, x, y);
    return true;
}

void Component::addObserver(Observer* o) {
    if (std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void Component::removeObserver(Observer* o) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

// The walk goes from this component up to the root. Each list is copied, so observers may add or
// remove observers while being called. One removed by an earlier observer is skipped, and one
// added is not called at that level this time.
void Component::notify(Prop what) {
    for (Component* c = this; c; c = c->parent_) {
        if (c->observers_.empty()) continue;
        std::vector<Observer*> copy = c->observers_;
        for (Observer* o : copy)
            if (std::find(c->observers_.begin(), c->observers_.end(), o) != c->observers_.end()) o->changed(*this, what);
    }
}

} // namespace gw::forms
