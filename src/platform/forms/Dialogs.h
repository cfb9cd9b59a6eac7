// Stands in for the VCL's message boxes, MessageDlg and the open/save/folder dialogs: one service the
// renderer implements with real dialogs and tests implement with scripted answers.
#pragma once
#include "platform/forms/Component.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gw::forms {

class Form;

// Button sets of a message box (bit flags, combine with |).
enum MsgButton : unsigned {
    mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64,
    mbOKCancel = mbOK | mbCancel, mbYesNo = mbYes | mbNo, mbYesNoCancel = mbYes | mbNo | mbCancel,
    mbAbortRetryIgnore = mbAbort | mbRetry | mbIgnore, mbRetryCancel = mbRetry | mbCancel
};

enum class MsgType { None, Information, Warning, Error, Confirmation };

enum class FileDialogKind { Open, Save, Folder };

struct FileRequest {
    FileDialogKind kind = FileDialogKind::Open;
    std::string title, filter, initialDir, fileName, defaultExt;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows text with caption and buttons; returns the answer (mrOk, mrYes, ...; mrNone if none).
    virtual int messageBox(const std::string& text, const std::string& caption, unsigned buttons,
                           MsgType type) = 0;
    // Returns the chosen path, or nothing when cancelled.
    virtual std::optional<std::string> fileDialog(const FileRequest& request) = 0;
    // Shows form modally until its modal result is set or it closes; returns the modal result.
    virtual int showModal(Form& form) = 0;
};

// Answers from a script and records every dialog shown, for tests (and the headless loop, whose
// script is empty).
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        enum class What { Message, File, Modal } what;
        std::string text;      // message text; file dialog title; modal form's name
        std::string caption;   // message caption; file filter; modal form's caption
        unsigned buttons = 0;
        MsgType type = MsgType::None;
        FileRequest file;      // for file dialogs
        bool answered = false; // a scripted answer existed
    };

    // Queue the answer to the next message box.
    void answerMessage(int result) { messages_.push_back(result); }
    // Queue the answer to the next file dialog (nullopt = cancelled).
    void answerFile(std::optional<std::string> path) { files_.push_back(std::move(path)); }
    // Queue what the operator does with the next modal form; it returns the modal result, or mrNone
    // to leave the form's own result (set, for example, by clicking one of its buttons).
    void answerModal(std::function<int(Form&)> act) { modals_.push_back(std::move(act)); }

    const std::vector<Shown>& shown() const { return shown_; }
    std::vector<std::string> messageTexts() const;
    // Dialogs shown with no scripted answer left.
    int unanswered() const;
    // Script entries not yet used.
    size_t pending() const { return messages_.size() + files_.size() + modals_.size(); }
    void clear();

    int messageBox(const std::string& text, const std::string& caption, unsigned buttons, MsgType type) override;
    std::optional<std::string> fileDialog(const FileRequest& request) override;
    int showModal(Form& form) override;

private:
    std::deque<int> messages_;
    std::deque<std::optional<std::string>> files_;
    std::deque<std::function<int(Form&)>> modals_;
    std::vector<Shown> shown_;
};

// Shorthands through the current application's service.
int messageBox(const std::string& text, const std::string& caption, unsigned buttons = mbOK,
               MsgType type = MsgType::None);

} // namespace gw::forms
