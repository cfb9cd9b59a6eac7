// The settings-lock dialog, the error-code list and the report viewer.
#include "SmallDialogs.h"

#include "MPReport.h"
#include "SettingsPassword.h"

#include "flow/engine/RunState.h"
#include "flow/engine/threadMPFlow.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
namespace gwf = gw::forms;

// Each constructor sets its pointer, and each destructor clears it only while it still points at
// that object.
TvclFormPassWord* vclFormPassWord = nullptr;
TvclFormErrCodeList* vclFormErrCodeList = nullptr;
TvclFormMPReport* vclFormMPReport = nullptr;

namespace {

// A text file's lines without their line ends; nothing when it cannot be read (errno tells why).
bool ReadLines(const fs::path& path, std::vector<std::string>& lines)
{
    // Binary mode keeps a CRLF file's '\r', which the loop strips from each line.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // Reaching end of file sets only failbit, so only a real read error returns false.
    return !in.bad();
}

// A window of the given size that shows one read-only text, whole.
void FillWithMemo(gwf::Form& window, gwf::Memo& memo, int width, int height)
{
    window.setBounds(0, 0, width, height);
    memo.setBounds(0, 0, width, height);
    memo.setReadOnly(true);
    memo.setScrollBars(true);
    memo.setWordWrap(false);
}

} // namespace

// ---- settings-lock dialog ----

TvclFormPassWord::TvclFormPassWord(std::function<bool(std::string_view)> matches)
    : gwf::Form("vclFormPassWord", "Pass Word"), matches_(std::move(matches))
{
    setBounds(0, 0, 337, 138);
    setSizeable(false);
    vcledtPassWord.setBounds(24, 20, 289, 24);
    vcledtPassWord.setPasswordChar(true);
    vclbtnOK.setBounds(72, 70, 88, 30);
    vclbtnCancel.setBounds(177, 70, 88, 30);
    OnShow = [this](gwf::Component* s) { FormShow(s); };
    vclbtnOK.OnClick = [this](gwf::Component* s) { vclbtnOKClick(s); };
    vclbtnCancel.OnClick = [this](gwf::Component* s) { vclbtnCancelClick(s); };
    vcledtPassWord.OnKeyPress = [this](gwf::Component* s, char& key) { vcledtPassWordKeyPress(s, key); };
    vclFormPassWord = this;
}

TvclFormPassWord::~TvclFormPassWord()
{
    if (vclFormPassWord == this) vclFormPassWord = nullptr;
}

void TvclFormPassWord::FormShow(gwf::Component*)
{
    const gwf::Application& app = gwf::app();
    const int screenWidth = app.screenWidth(), screenHeight = app.screenHeight();
    // Centred across the screen and a third of the way down, or at 0 when the form is larger than
    // the screen. For a 1920x1080 screen: x = (1920 - 337) / 2 = 791, y = (1080 - 138) / 3 = 314.
    setBounds(width() < screenWidth ? (screenWidth - width()) / 2 : 0,
              height() < screenHeight ? (screenHeight - height()) / 3 : 0, width(), height());
    vcledtPassWord.setFocus();
}

void TvclFormPassWord::vclbtnOKClick(gwf::Component*)
{
    // Without a matcher every entry is refused. AskSettingsPassword reads u8Result after the modal
    // loop returns.
    if (matches_ && matches_(vcledtPassWord.text())) {
        u8Result = 1;
        setModalResult(gwf::mrOk);
        close();
        return;
    }
    // A wrong password empties the field and keeps the dialog open for another try.
    u8Result = 0;
    vcledtPassWord.setText({});
    vcledtPassWord.setFocus();
}

void TvclFormPassWord::vclbtnCancelClick(gwf::Component*)
{
    setModalResult(gwf::mrCancel);
    close();
}

void TvclFormPassWord::vcledtPassWordKeyPress(gwf::Component* sender, char& key)
{
    if (key != '\r') return;
    // Zeroing the key keeps the edit from taking the Enter itself.
    key = 0;
    vclbtnOKClick(sender);
}

bool PassWordService::AskSettingsPassword(gwf::Form&)
{
    // The dialog lives only for this call, and true comes only from an accepted password.
    TvclFormPassWord dialog(SettingsPasswordMatches);
    dialog.showModal();
    return dialog.u8Result == 1;
}

// ---- error-code list ----

TvclFormErrCodeList::TvclFormErrCodeList() : gwf::Form("vclFormErrCodeList", "Quorin Error Code List")
{
    FillWithMemo(*this, vclMemoErrCodeList, 441, 643);
    vclFormErrCodeList = this;
    // Called from the constructor, so the list is loaded as soon as the form exists.
    FormCreate(this);
}

TvclFormErrCodeList::~TvclFormErrCodeList()
{
    if (vclFormErrCodeList == this) vclFormErrCodeList = nullptr;
}

void TvclFormErrCodeList::FormCreate(gwf::Component*)
{
    const std::string path = ErrorCodeListPath();
    std::vector<std::string> lines;
    // Cleared so that a stale errno is not reported; when it stays zero, "Read error" is shown.
    errno = 0;
    if (!ReadLines(path, lines)) {
        const int error = errno;
        vclMemoErrCodeList.clear();
        gwf::messageBox("Cannot open file \"" + path + "\". " + (error ? std::strerror(error) : "Read error"),
                        caption(), gwf::mbOK, gwf::MsgType::Error);
        return;
    }
    vclMemoErrCodeList.setLines(lines);
}

// ---- report viewer ----

TvclFormMPReport::TvclFormMPReport() : gwf::Form("vclFormMPReport", "vclFormMPReport")
{
    FillWithMemo(*this, vclMemoMPReport, 558, 673);
    vclFormMPReport = this;
    FormCreate(this);
}

TvclFormMPReport::~TvclFormMPReport()
{
    if (vclFormMPReport == this) vclFormMPReport = nullptr;
}

void TvclFormMPReport::FormCreate(gwf::Component*)
{
    bool logFolder = false;
    const fs::path path = ReportFileFromSettings(logFolder);
    if (logFolder) {
        std::error_code ec;
        // Errors are ignored here; if the folder cannot be made, the read below fails and
        // kNoReportText is shown.
        fs::create_directories(path.parent_path(), ec);
        // The workers read the path while they close their run.
        std::lock_guard<std::mutex> lock(threadMPFlow::CloseLock);
        g_ReportPath = path.string();
    }
    std::vector<std::string> lines;
    std::error_code ec;
    // A missing path or a folder path gives false through ec and shows kNoReportText.
    if (fs::is_regular_file(path, ec) && ReadLines(path, lines))
        vclMemoMPReport.setLines(lines);
    else
        vclMemoMPReport.setLines({kNoReportText});
}
