// Stands in for the VCL's message and file dialogs: the scripted service used by tests and headless runs.
#include "platform/forms/Dialogs.h"

#include "platform/forms/Application.h"
#include "platform/forms/Form.h"

namespace gw::forms {

// Collects the text of message boxes only, in the order they were shown, and skips file and modal
// entries.
std::vector<std::string> ScriptedDialogs::messageTexts() const {
    std::vector<std::string> out;
    for (const Shown& s : shown_)
        if (s.what == Shown::What::Message) out.push_back(s.text);
    return out;
}

// Counts recorded dialogs whose queue was empty when they were shown; a dialog answered by a
// queued cancel or mrNone still counts as answered.
int ScriptedDialogs::unanswered() const {
    int n = 0;
    for (const Shown& s : shown_) n += s.answered ? 0 : 1;
    return n;
}

// Empties the queues and the record together, so pending() and unanswered() both return zero
// afterwards.
void ScriptedDialogs::clear() {
    messages_.clear();
    files_.clear();
    modals_.clear();
    shown_.clear();
}

int ScriptedDialogs::messageBox(const std::string& text, const std::string& caption, unsigned buttons, MsgType type) {
    // The dialog is recorded even when no answer is queued, and that case returns mrNone.
    Shown s{Shown::What::Message, text, caption, buttons, type, {}, !messages_.empty()};
    shown_.push_back(s);
    if (messages_.empty()) return mrNone;
    int r = messages_.front();
    messages_.pop_front();
    return r;
}

std::optional<std::string> ScriptedDialogs::fileDialog(const FileRequest& request) {
    // The title goes into text and the filter into caption; with nothing queued the result is
    // nullopt, the same as a cancelled dialog.
    Shown s{Shown::What::File, request.title, request.filter, 0, MsgType::None, request, !files_.empty()};
    shown_.push_back(s);
    if (files_.empty()) return std::nullopt;
    auto r = std::move(files_.front());
    files_.pop_front();
    return r;
}

int ScriptedDialogs::showModal(Form& form) {
    // With no queued action the form is left untouched and mrCancel is returned.
    Shown s{Shown::What::Modal, form.name(), form.caption(), 0, MsgType::None, {}, !modals_.empty()};
    shown_.push_back(s);
    if (modals_.empty()) return mrCancel;
    auto act = std::move(modals_.front());
    modals_.pop_front();
    int r = act(form);
    if (r != mrNone) form.setModalResult(r);
    // A form result set by the action or by the form itself takes priority; a form still at mrNone
    // reports mrCancel.
    return form.modalResult() != mrNone ? form.modalResult() : mrCancel;
}

int messageBox(const std::string& text, const std::string& caption, unsigned buttons, MsgType type) {
    return app().dialogs().messageBox(text, caption, buttons, type);
}

} // namespace gw::forms
