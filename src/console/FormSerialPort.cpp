/*
 * Links the station to an auto machine over a serial device. A form picks and opens the port, and
 * a reader thread turns received bytes into parsed messages. Connect opens and purges the port,
 * then starts threadSerialPort, whose callbacks run on the reader thread. Those callbacks post
 * each message, and each note, to the GUI thread, where DispatchSerialCommand acts, using this
 * form as the link for log lines and replies. A message ends at the first read that returns no
 * bytes after bytes arrived. The reader is stopped and joined before the port is closed.
 */
#include "FormSerialPort.h"

#include "Mainform.h"

#include "parameters/SettingsFiles.h"
#include "platform/forms/Language.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
namespace gwf = gw::forms;

namespace {

// A single read takes at most this many bytes. A longer message is built from several reads.
constexpr std::size_t kReadSize = 255;
// A command handler's reply goes out of a buffer of this size: a longer text is cut to it.
constexpr std::size_t kReplySize = 255;
// The fixed items "COM1" to "COM8" offered before any USB adapters.
constexpr int kComItems = 8;

const std::vector<gwf::CaptionDefault> kSerialCaptions = {{"vclbtnConnect", "Connect"},
                                                          {"vclbtnDisConnect", "DisConnect"}};

// The USB serial adapters present, by their paths.
std::vector<std::string> UsbSerialDevices()
{
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // rfind(prefix, 0) == 0 is a prefix test. Sorting the list gives a stable order whatever
        // order the directory lists entries in.
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0)
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// ---------------- threadSerialPort ----------------

threadSerialPort::threadSerialPort(gw::linux_io::SerialPort& port, MessageHandler onMessage, NoteHandler onNote,
                                   gw::io::Sleeper& sleeper)
    : port_(port), onMessage_(std::move(onMessage)), onNote_(std::move(onNote)), sleeper_(sleeper),
      thread_([this] { Execute(); })
{
}

threadSerialPort::~threadSerialPort()
{
    // Terminate first, so the loop sees terminated_ on its next pass. The join then waits at most
    // for the read in progress.
    Terminate();
    WaitFor();
}

void threadSerialPort::WaitFor()
{
    if (thread_.joinable())
        thread_.join();
}

void threadSerialPort::Execute()
{
    std::string message;
    bool refusing = false;
    bool readFailed = false;
    char buffer[kReadSize];
    // The loop also ends when the port is closed under it.
    while (!terminated_.load() && port_.IsOpen()) {
        const ssize_t n = port_.Read(buffer, sizeof buffer);
        // Data keeps the message open. Only a read returning no bytes, or a failed read, ends it.
        if (n > 0) {
            readFailed = false;
            // An endless stream never ends a message: past the limit it is dropped whole.
            if (!refusing && message.size() + static_cast<std::size_t>(n) > kMaxAutoMachineMessage) {
                refusing = true;
                message.clear();
            }
            if (!refusing)
                message.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0) {
            // A device that fails (an adapter pulled out) answers at once: keep the read's pace.
            if (!readFailed)
                onNote_(std::string("Read failed: ") + std::strerror(errno));
            readFailed = true;
            sleeper_.sleepMs(100);
        }
        // The message was dropped, so nothing is dispatched. A single note is sent, and the next
        // message starts fresh.
        if (refusing) {
            refusing = false;
            onNote_("Refused a message of more than " + std::to_string(kMaxAutoMachineMessage) + " bytes");
            continue;
        }
        // A quiet line with nothing held dispatches nothing.
        if (message.empty())
            continue;
        onMessage_(ParseSerialMessage(std::move(message)));
        // A moved-from string has an unspecified value. clear gives the next message a known empty
        // start.
        message.clear();
    }
}

// ---------------- TvclFormSerialPort ----------------

TvclFormSerialPort::TvclFormSerialPort(gwf::Component* parent, TvclMainForm& main)
    : gwf::Form(parent, "vclFormSerialPort", "Serial Port"), main_(main), app_(&gwf::app())
{
    using C = gwf::Component;
    vclSerialPortMemo.setReadOnly(true);
    vclSerialPortMemo.setScrollBars(true);
    vclSerialPortMemo.setWordWrap(false);
    vcledtSend.setVisible(false);
    vclbtnSend.setVisible(false);
    vclCbCOMPort.setListOnly(true);
    vclbtnDisConnect.setEnabled(false);
    vclLEDPanel.setBevel(gwf::Panel::Bevel::Lowered);
    // The LED starts red, meaning not connected.
    SetLedState(0);

    vclbtnConnect.OnClick = [this](C* s) { vclbtnConnectClick(s); };
    vclbtnDisConnect.OnClick = [this](C* s) { vclbtnDisConnectClick(s); };
    vclbtnSend.OnClick = [this](C* s) { vclbtnSendClick(s); };
    vclSerialPortMemo.OnKeyPress = [this](C* s, char& key) { vclSerialPortMemoKeyPress(s, key); };
    vclSerialPortMemo.OnDblClick = [this](C* s) { vclSerialPortMemoDblClick(s); };
    Place(0, 0, 180, 160);
    FormCreate(this);
}

TvclFormSerialPort::~TvclFormSerialPort()
{
    // Token, reader, port, in that order. Posted work is disabled first, and the reader is joined
    // before the port it reads from is closed.
    alive_.reset();
    StopReader();
    port_.Close();
}

void TvclFormSerialPort::FormCreate(gwf::Component*)
{
    vclSerialPortMemo.clear();
    std::vector<std::string> items;
    for (int n = 1; n <= kComItems; ++n)
        items.push_back("COM" + std::to_string(n));
    for (std::string& device : UsbSerialDevices())
        items.push_back(std::move(device));
    vclCbCOMPort.setItems(std::move(items));
    // COM1 is preselected even when the configuration maps it elsewhere.
    vclCbCOMPort.setText("COM1");
}

void TvclFormSerialPort::Place(int left, int top, int width, int height)
{
    setBounds(left, top, width, height);
    const int group = 90;
    vclgbxSerialPort.setBounds(0, 0, width, group);
    vclCbCOMPort.setBounds(8, 22, width - 46, 24);
    vclLEDPanel.setBounds(width - 30, 24, 20, 20);
    // The two buttons split the width less three 8-pixel margins. For example, width 180 gives 78
    // each.
    const int button = (width - 24) / 2;
    vclbtnConnect.setBounds(8, 54, button, 28);
    vclbtnDisConnect.setBounds(16 + button, 54, button, 28);
    // max keeps the memo's height at zero or more when the form is shorter than the group.
    vclSerialPortMemo.setBounds(0, group + 4, width, std::max(0, height - group - 4));
    vcledtSend.setBounds(0, group + 4, width - 50, 22);
    vclbtnSend.setBounds(width - 48, group + 4, 48, 22);
}

std::string TvclFormSerialPort::DevicePath(const std::string& item)
{
    // Only "COM1" to "COM8" are mapped, since '1' + 8 is excluded. For example, "COM3" reads key
    // COM3 of the [SerialPort] section and falls back to "/dev/ttyS2". Any other text, such as a
    // USB path or "COM10", is used as a path unchanged.
    if (item.size() == 4 && item.rfind("COM", 0) == 0 && item[3] >= '1' && item[3] < '1' + kComItems) {
        const std::string fallback = "/dev/ttyS" + std::to_string(item[3] - '1');
        return gw::ini::IniFile(ConfigurationIniPath().string()).ReadString("SerialPort", item, fallback);
    }
    return item;
}

void TvclFormSerialPort::PostToPanel(std::function<void()> call)
{
    std::weak_ptr<int> alive = aliveWeak_;
    // The posted call runs only if the weak token still locks when the GUI thread reaches it. This
    // drops work from the reader that arrives after the form's token is gone.
    app_->post([alive = std::move(alive), call = std::move(call)] {
        if (alive.lock())
            gwf::runHandler(call);
    });
}

void TvclFormSerialPort::ShowDisconnected()
{
    vclbtnConnect.setEnabled(true);
    vclCbCOMPort.setEnabled(true);
    vclbtnDisConnect.setEnabled(false);
    SetLedState(0);
}

void TvclFormSerialPort::vclbtnConnectClick(gwf::Component*)
{
    // The main window's auto-scan handler runs on every click, even when no port is chosen or one
    // is already open.
    main_.vclAutoScanDevOnClick(&main_.vclAutoScanDevOn);
    const std::string item = vclCbCOMPort.text();
    if (item.empty()) {
        gwf::messageBox("Please Select COM Port", app_->title());
        return;
    }
    // A second click on an open port starts no second reader.
    if (port_.IsOpen())
        return;
    if (const std::string warning = main_.WarnRobotLinkOnSequenceMapping(); !warning.empty())
        LogLine(warning);
    // The controls are disabled during the open. On failure, ShowDisconnected turns them back on.
    vclbtnConnect.setEnabled(false);
    vclCbCOMPort.setEnabled(false);
    const std::string device = DevicePath(item);
    std::string error;
    if (!port_.Open(device, error)) {
        LogLine(item + " (" + device + "): " + error);
        gwf::messageBox("COM Port doesn't exist or be used", app_->title());
        ShowDisconnected();
        return;
    }
    vclbtnDisConnect.setEnabled(true);
    SetLedState(1);
    port_.Purge();
    // The reader starts only after the open and the purge succeed.
    reader_ = std::make_unique<threadSerialPort>(
        port_,
        [this](AutoHandlerMessage message) {
            // The reader thread never runs a handler itself. Each message goes to the GUI thread,
            // where the handlers run.
            PostToPanel([this, message = std::move(message)] { DispatchSerialCommand(main_, *this, message); });
        },
        [this](std::string line) { PostToPanel([this, line = std::move(line)] { LogLine(line); }); });
}

void TvclFormSerialPort::StopReader()
{
    if (!reader_)
        return;
    reader_->Terminate();
    // The join comes before reset, so the thread is finished before its object and callbacks are
    // destroyed.
    reader_->WaitFor();
    reader_.reset();
}

void TvclFormSerialPort::vclbtnDisConnectClick(gwf::Component*)
{
    StopReader();
    vclbtnDisConnect.setEnabled(false);
    if (!port_.IsOpen())
        return;
    // Even when the close fails, the controls return to their disconnected state after the message
    // box.
    if (!port_.Close())
        gwf::messageBox("Close Handle Fail.", app_->title());
    ShowDisconnected();
}

bool TvclFormSerialPort::SendSerial(const std::string& text)
{
    if (!port_.IsOpen())
        return false;
    const bool written = port_.Write(text);
    // The line is logged whether or not the write succeeded. Only the return value tells.
    LogLine("S : " + text);
    return written;
}

void TvclFormSerialPort::SerialReply(const std::string& text)
{
    if (!port_.IsOpen())
        return;
    // For example, a 300-character reply sends its first 255 characters, and the log shows the cut
    // text.
    const std::string reply = text.substr(0, kReplySize);
    LogLine("S : " + reply);
    port_.Write(reply);
    // Each reply waits 20 ms before returning, which spaces out consecutive replies on the port.
    app_->delayMs(20);
}

void TvclFormSerialPort::vclbtnSendClick(gwf::Component*)
{
    if (!vcledtSend.text().empty())
        SendSerial(vcledtSend.text());
}

void TvclFormSerialPort::vclSerialPortMemoKeyPress(gwf::Component*, char& key)
{
    // Each typed key goes straight to the port as one byte, with no log line. key is then cleared.
    port_.Write(std::string(1, key));
    key = 0;
}

void TvclFormSerialPort::vclSerialPortMemoDblClick(gwf::Component*) { vclSerialPortMemo.clear(); }

void TvclFormSerialPort::SetLedState(int on) { vclLEDPanel.setColor(on ? gwf::clLime : gwf::clRed); }

void TvclFormSerialPort::ApplySerialLanguage(const std::string& languageFile)
{
    std::error_code ec;
    // Without the language file, the captions stay as they were.
    if (fs::is_regular_file(languageFile, ec))
        gwf::applyLanguage(*this, languageFile, "SerialPort", kSerialCaptions, g_Language);
}

void TvclFormSerialPort::LogLine(const std::string& line) { vclSerialPortMemo.addLine(line); }
