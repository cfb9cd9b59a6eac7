// Stands in for the VCL's TForm: a window holding its components as members named after them,
// shown modeless or modal, closed through OnCloseQuery/OnClose, with focus order and short cuts.
#pragma once
#include "platform/forms/Component.h"
#include "platform/forms/Controls.h"

#include <functional>
#include <string>
#include <string_view>

namespace gw::forms {

enum class CloseAction { None, Hide, Free, Minimize };

class Form : public Component {
public:
    // A top-level window (hidden until shown).
    explicit Form(std::string name, std::string caption = {});
    // A form embedded in a parent control (the port panels); hidden until shown.
    Form(Component* parent, std::string name, std::string caption = {});
    ~Form() override;

    // Shows the form and waits, processing messages, until its modal result is set or it closes.
    // Returns the modal result (mrCancel when closed without one).
    int showModal();
    bool isModal() const { return modal_; }
    int modalResult() const { return modalResult_; }
    // Setting a result other than mrNone ends a modal wait.
    void setModalResult(int r);

    // Asks OnCloseQuery, then runs OnClose and hides the form. Returns false when refused.
    bool close();

    // Keyboard focus; OnExit of the previous control and OnEnter of the new one run.
    Component* activeControl() const { return active_; }
    void setActiveControl(Component* c);
    // Moves the focus to the next (or previous) enabled, showing control in creation order.
    void selectNext(bool forward = true);
    // The controls that take focus, in tab order: those named by setTabOrder first, in that order,
    // then the others in creation order.
    std::vector<Component*> tabOrder();
    void setTabOrder(std::vector<Component*> first) { tabFirst_ = std::move(first); }
    const std::vector<Component*>& tabOrderFirst() const { return tabFirst_; }

    MainMenu* menu() const { return menu_; }
    void setMenu(MainMenu* m) { menu_ = m; notify(Prop::Menu); }
    // Title-bar buttons (system menu, minimise, maximise, close); all on by default.
    bool borderIcons() const { return borderIcons_; }
    void setBorderIcons(bool on) { borderIcons_ = on; notify(Prop::Style); }
    // The minimise and maximise buttons among the title-bar buttons (on by default); off leaves the
    // system menu and close.
    bool minMaxButtons() const { return minMaxButtons_; }
    void setMinMaxButtons(bool on) { minMaxButtons_ = on; notify(Prop::Style); }
    bool sizeable() const { return sizeable_; }
    void setSizeable(bool on) { sizeable_ = on; notify(Prop::Style); }
    // Client area size (the window's own bounds).
    void setClientSize(int w, int h) { setBounds(left(), top(), w, h); }

    // A short cut typed in this form ("Ctrl+S", "Space"): OnShortCut first, then the enabled actions
    // and menu items with that short cut. Returns whether something handled it.
    bool handleShortCut(std::string_view shortCut);

    // Key preview (the VCL's KeyPreview): while on, every key pressed on any control of this form is
    // offered to OnKeyDown first ("Space", "Ctrl+S"); a key the handler takes never reaches the control.
    bool keyPreview() const { return keyPreview_; }
    void setKeyPreview(bool on) { keyPreview_ = on; }
    // What the renderer calls for a pressed key; returns whether OnKeyDown took it.
    bool previewKey(std::string_view key);

    // Restores the window when minimised and brings it to the front of the desktop.
    void bringToFront();
    // How often bringToFront ran (tests).
    int frontRequests() const { return frontRequests_; }

    // --- the operator ---
    bool userClose() { return close(); }
    // The window was resized to this client size: bounds reported, OnResize runs.
    void userResize(int width, int height);
    void userActivate();

    NotifyEvent OnShow, OnHide, OnActivate;
    std::function<void(Component* sender, bool& canClose)> OnCloseQuery;
    std::function<void(Component* sender, CloseAction& action)> OnClose;
    std::function<void(Component* sender, std::string_view shortCut, bool& handled)> OnShortCut;
    std::function<void(Component* sender, std::string_view key, bool& handled)> OnKeyDown;

private:
    friend class Component;
    void visibilityChanged(bool visible);
    Component* active_ = nullptr;
    MainMenu* menu_ = nullptr;
    int modalResult_ = mrNone;
    bool modal_ = false, borderIcons_ = true, sizeable_ = true, keyPreview_ = false, minMaxButtons_ = true;
    std::vector<Component*> tabFirst_;
    int frontRequests_ = 0;
};

// Normalises a short-cut text ("ctrl + s" -> "Ctrl+S") so menus, actions and renderers compare alike.
std::string normalizeShortCut(std::string_view shortCut);

} // namespace gw::forms
