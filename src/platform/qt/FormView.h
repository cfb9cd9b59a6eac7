// Stands in for the VCL's window painting: renders one forms::Form as a Qt widget tree (objectName =
// component name) and keeps the model and the widgets in step both ways.
#pragma once
#include "platform/forms/Forms.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <unordered_map>

class QEventLoop;
class QMenuBar;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;
class QEvent;

namespace gw::qt {

class FormView : public forms::Observer {
public:
    explicit FormView(forms::Form& form);
    ~FormView() override;
    FormView(const FormView&) = delete;
    FormView& operator=(const FormView&) = delete;

    forms::Form* form() const { return form_; }
    // The window (top-level forms) or the form's own widget; nullptr once the form is gone.
    QWidget* widget() const { return frame_; }
    // The widget of a component of this form (nullptr for components without one).
    QWidget* widgetFor(const forms::Component& c) const;
    // Renders the form into a PNG file; false when it could not be written.
    bool savePng(const QString& path);
    // Runs a nested event loop until the form's modal result is set or it is hidden.
    int execModal();
    // The part of the screen a window may take: the screen's available area (without panels and
    // task bars), or the whole of the screen size the application was given.
    QRect availableArea() const;
    // The scroll area between the window and the form's controls: a form larger than the available
    // area scrolls inside a window that fits it (nullptr for a form embedded in another).
    QScrollArea* scrollArea() const { return scroll_; }

    void changed(forms::Component& c, forms::Prop what) override;

private:
    struct Entry;
    class Filter;
    friend class Filter;
    void build(forms::Component& c, QWidget* parent);
    QWidget* create(forms::Component& c, QWidget* parent);
    void wire(forms::Component& c, QWidget* w);
    void apply(forms::Component& c, forms::Prop what);
    void applyAll(forms::Component& c);
    void arrange(forms::Component& container);
    QWidget* containerOf(forms::Component& c) const;
    void updateTree(forms::TreeView& tv);
    void fillTreeItem(QTreeWidgetItem* item, const forms::TreeNode& n);
    QTreeWidgetItem* addTreeItem(QTreeWidget* t, Entry& e, forms::TreeNode* n);
    void syncTreeSelection(forms::TreeView& tv);
    void syncGrid(forms::StringGrid& g, int col, int row);
    void rebuildMenu();
    void scheduleMenuRebuild();
    void updateMenuItem(forms::MenuItem& item);
    void forget(forms::Component& c);
    void detach(QWidget* w);
    forms::Component* componentOf(QObject* o) const;
    void userGeometry(forms::Component& c, QWidget* w);
    void setFrameFlags(Qt::WindowFlags flags);
    void placeWindow();
    void fitWindow();
    QPoint insideScreen(QPoint at) const;
    bool handleEvent(QObject* o, QEvent* e);

    forms::Form* form_;
    QWidget* frame_ = nullptr;    // top-level window or embedded form widget
    QWidget* client_ = nullptr;   // where the form's children go
    QScrollArea* scroll_ = nullptr;   // holds client_ inside frame_
    QMenuBar* menuBar_ = nullptr;
    std::unique_ptr<Filter> filter_;
    std::unordered_map<const forms::Component*, std::unique_ptr<Entry>> map_;
    std::unordered_map<const QObject*, forms::Component*> back_;
    int syncing_ = 0;   // > 0 while the view writes the widgets from the model
    bool menuPending_ = false;
    QEventLoop* modalLoop_ = nullptr;
    QPoint placed_;   // the form's position last applied to the window
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);   // expires with the view
};

} // namespace gw::qt
