/*
 * Drives the TCP/IP link panel. Connect reads the allowed peers and bind address from the
 * configuration and the port from the settings or the edit, opens a listener and starts the
 * platform server. The server's threads post each message and log note to the GUI thread through
 * PostToPanel. There each message is logged with its sender and held while the main window waits
 * for a lock. It is then parsed and dispatched, and a START_TEST records its peer as runPeer_.
 * SendTCPIP later sends the end-of-run reply to that peer on a sender thread, which ReapSenders
 * joins.
 */
#include "FormTCPIP.h"

#include "Mainform.h"
#include "RunControl.h"

#include "Classes/Trace.h"
#include "parameters/SettingsFiles.h"
#include "platform/forms/Language.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace fs = std::filesystem;
namespace gwf = gw::forms;
using gw::linux_io::DottedAddress;

namespace {

// TCPIPReply cuts a reply to this many bytes: a 200-byte reply goes out as its first 127.
constexpr std::size_t kMaxReplyBytes = 127;
// The snprintf buffer in OnTCPIPMessage has one byte more than this, for the terminator.
constexpr std::size_t kMaxLogLine = 255;
// Connections waiting for the server's accept: a burst of refused peers must not crowd out a robot.
constexpr int kListenBacklog = SOMAXCONN;

// Control name and default caption; the language file's section "TCPIP" may replace each caption.
const std::vector<gwf::CaptionDefault> kTCPIPCaptions = {
    {"vclbtnConnect", "Connect"}, {"vclbtnDisconnect", "Disconnect"}, {"vcllblPort", "Port : "}};

// A port number from 1 to 65535, 0 when the text is none.
int PortNumber(const std::string& text)
{
    // No number gives nullopt, so "abc" becomes 0, as do "0" and "70000"; "7000" stays 7000.
    const std::optional<int> port = gw::ini::parseInteger(text);
    return port && *port >= 1 && *port <= 65535 ? *port : 0;
}

} // namespace

std::string TCPIPReply(const in_addr& address, int port, const std::string& text, gw::io::Clock& clock,
                       gw::io::Sleeper& sleeper)
{
    // std::min keeps substr inside the text; a text shorter than the limit is sent whole.
    return gw::linux_io::SendTcpTextRetrying(address, port, text.substr(0, std::min(text.size(), kMaxReplyBytes)),
                                             kTCPIPReplyConnectMs, clock, sleeper, kTCPIPReplyRetryMs,
                                             kTCPIPReplyPauseMs);
}

// ---------------- TvclFormTCPIP ----------------

TvclFormTCPIP::TvclFormTCPIP(gwf::Component* parent, TvclMainForm& main)
    : gwf::Form(parent, "vclFormTCPIP", "TCPIP"), main_(main), app_(&gwf::app())
{
    using C = gwf::Component;
    vclMemoMSG.setReadOnly(true);
    vclMemoMSG.setScrollBars(true);
    // The panel is narrow: a line wraps inside it rather than being cut at its edge.
    vclMemoMSG.setWordWrap(true);
    vclMemoMSG.setFontSize(kLinkLogFontSize);
    // Disconnect stays disabled until a listener opens; SetTCPIPConnected switches both buttons.
    vclbtnDisconnect.setEnabled(false);
    vclbtnConnect.OnClick = [this](C* s) { vclbtnConnectClick(s); };
    vclbtnDisconnect.OnClick = [this](C* s) { vclbtnDisconnectClick(s); };
    vclCbxReset_Hub.OnClick = [this](C* s) { vclCbxReset_HubClick(s); };
    vclMemoMSG.OnDblClick = [this](C* s) { vclMemoMSGDblClick(s); };
    OnClose = [this](C* s, gwf::CloseAction& action) { FormClose(s, action); };
    // Initial layout only; the main window may call Place again with the panel's real size.
    Place(0, 0, 180, 160);
    vclMemoMSG.clear();
}

TvclFormTCPIP::~TvclFormTCPIP()
{
    // alive_ goes first, so calls that the server or a sender posts and that run later find
    // aliveWeak_ expired and do nothing. Then the server thread is joined, and every sender is
    // waited for, each for at most its retry time.
    alive_.reset();
    StopServer();
    ReapSenders(true);
}

void TvclFormTCPIP::Place(int left, int top, int width, int height)
{
    setBounds(left, top, width, height);
    // Height of the group box; the memo fills the rest below a 2-pixel gap. At width 180, button =
    // (180 - 24) / 2 = 78, so Connect spans 8–86 and Disconnect 94–172.
    const int group = 100;
    vclgbxTCPIP.setBounds(0, 0, width, group);
    vcllblPort.setBounds(8, 22, 48, 20);
    vcledtPort.setBounds(58, 20, width - 66, 24);
    const int button = (width - 24) / 2;
    vclbtnConnect.setBounds(8, 47, button, 28);
    vclbtnDisconnect.setBounds(16 + button, 47, button, 28);
    vclCbxReset_Hub.setBounds(8, 76, width - 16, 22);
    vclMemoMSG.setBounds(0, group + 2, width, std::max(0, height - group - 2));
}

void TvclFormTCPIP::PostToPanel(std::function<void()> call)
{
    // A copy of the weak pointer travels with the call, so the posted lambda checks liveness
    // without touching the panel; lock fails once the destructor has reset alive_.
    std::weak_ptr<int> alive = aliveWeak_;
    app_->post([alive = std::move(alive), call = std::move(call)] {
        if (alive.lock())
            gwf::runHandler(call);
    });
}

void TvclFormTCPIP::SetTCPIPConnected(int idle)
{
    // Any nonzero idle enables Connect; only 0 enables Disconnect.
    vclbtnConnect.setEnabled(idle != 0);
    vclbtnDisconnect.setEnabled(idle == 0);
}

std::string TvclFormTCPIP::ReadServerPort()
{
    std::string port = ReadSettingsString("UserDef", "SrvPort", "");
    // The cut keeps at most 7 characters; PortNumber still refuses anything outside 1 to 65535.
    if (port.size() > 7)
        port.resize(7);
    return port;
}

void TvclFormTCPIP::vclbtnConnectClick(gwf::Component*)
{
    // The main window's auto-scan handler runs on every click, even when the panel is already
    // listening.
    main_.vclAutoScanDevOnClick(&main_.vclAutoScanDevOn);
    // A second Connect while listening goes no further.
    if (server_)
        return;
    if (const std::string warning = main_.WarnRobotLinkOnSequenceMapping(); !warning.empty())
        LogLine(warning);
    // The buttons show listening before the listener exists; fail puts them back to idle.
    SetTCPIPConnected(0);
    // A run goes on with the set it started with.
    if (main_.vclFormParameter && !RunActive(main_))
        main_.vclFormParameter->GetParameterFromUI();

    // The configuration is read on each Connect, so an edit takes effect at the next one. A bad
    // AllowedPeers entry is logged, and the entries that parse are still used.
    gw::ini::IniFile config(ConfigurationIniPath().string());
    std::vector<std::string> bad;
    std::vector<in_addr_t> allowed =
        gw::linux_io::ParseAllowedPeers(config.ReadString("TCPIP", "AllowedPeers", "127.0.0.1"), bad);
    for (const std::string& entry : bad)
        LogLine("AllowedPeers: " + entry + " is not an IPv4 address");
    const std::string bindText = config.ReadString("TCPIP", "BindAddress", "0.0.0.0");
    // A SrvPort in the settings wins over the port edit. SendTCPIP always uses the edit's port.
    std::string portText = ReadServerPort();
    if (portText.empty())
        portText = vcledtPort.text();

    auto fail = [&](const std::string& reason) {
        LogLine("Listen on port " + portText + " failed: " + reason);
        SetTCPIPConnected(1);
    };
    const int port = PortNumber(portText);
    if (port == 0)
        return fail("not a port number from 1 to 65535");
    in_addr address{};
    if (inet_pton(AF_INET, bindText.c_str(), &address) != 1)
        return fail("[TCPIP] BindAddress " + bindText + " is not an IPv4 address");
    std::string error;
    const int listening = gw::linux_io::OpenTcpListener(address, port, kListenBacklog, error);
    if (listening < 0)
        return fail(error);

    // Both callbacks run on server threads and only post copies to the GUI thread; the message is
    // moved into the posted call.
    server_ = std::make_unique<TCPIPServerThread>(
        listening, std::move(allowed), *serverClock_,
        [this](TCPIPServerThread::Received message) {
            PostToPanel([this, message = std::move(message)] { OnTCPIPMessage(message.text, message.peer, message.port); });
        },
        [this](std::string line) { PostToPanel([this, line = std::move(line)] { LogLine(line); }); });
    server_->Start();
}

void TvclFormTCPIP::StopServer()
{
    if (server_) {
        // Stop comes before reset, and Listening() turns false only after the server has stopped.
        server_->Stop();
        server_.reset();
    }
}

void TvclFormTCPIP::vclbtnDisconnectClick(gwf::Component*)
{
    StopServer();
    SetTCPIPConnected(1);
}

void TvclFormTCPIP::FormClose(gwf::Component*, gwf::CloseAction&)
{
    // Closing the panel does what Disconnect does.
    StopServer();
    SetTCPIPConnected(1);
}

void TvclFormTCPIP::vclCbxReset_HubClick(gwf::Component*)
{
    // Only a click that leaves the box checked restarts the hub; unchecking does nothing.
    if (vclCbxReset_Hub.checked())
        main_.Setup().RunHubRestart();
}

void TvclFormTCPIP::vclMemoMSGDblClick(gwf::Component*) { vclMemoMSG.clear(); }

void TvclFormTCPIP::ApplyTCPIPLanguage(const std::string& languageFile)
{
    std::error_code ec;
    if (fs::is_regular_file(languageFile, ec))
        gwf::applyLanguage(*this, languageFile, "TCPIP", kTCPIPCaptions, g_Language);
}

void TvclFormTCPIP::LogLine(const std::string& line) { vclMemoMSG.addLine(line); }

void TvclFormTCPIP::OnTCPIPMessage(const std::string& text, const in_addr& peer, int port)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&peer.s_addr);
    std::string line(kMaxLogLine + 1, '\0');
    const int n = std::snprintf(line.data(), line.size(), "S Recv IP:%d.%d.%d.%d Port:%d %s", b[0], b[1], b[2],
                                b[3], port, text.c_str());
    // snprintf returns the length it would have written; clamping cuts a long message at 255
    // characters, and an error (negative n) leaves an empty line.
    line.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(kMaxLogLine))));
    LogLine(line);
    HandleTCPIPMessage(text, peer);
}

void TvclFormTCPIP::HandleTCPIPMessage(const std::string& text, const in_addr& peer)
{
    // Inside a wait for a lock the last command is still being handled: this one follows it.
    if (main_.LockWait().Busy()) {
        // The deferred call reenters HandleTCPIPMessage, so it is deferred again if the wait is
        // still busy; text and peer are copied into it.
        LogLine("R : " + text + " (held until the station's wait for a lock is over)");
        main_.LockWait().Defer([this, text, peer] { HandleTCPIPMessage(text, peer); });
        return;
    }
    // Recorded before dispatch so RunMPFromTCPIP can copy it to runPeer_.
    messagePeer_ = peer;
    DispatchTCPIPCommand(ParseTCPIPMessage(text));
}

void TvclFormTCPIP::Reject(const AutoHandlerMessage& message) { LogLine("R : " + UnknownCommandReply(message.text)); }

void TvclFormTCPIP::DispatchTCPIPCommand(const AutoHandlerMessage& message)
{
    // A message with a blank is looked up by its command part, one without by its whole text.
    switch (FindAutoHandlerCommand(message.hasBlank ? message.command : message.text)) {
    case cmdDownloadIni:
        OnTCPIPDownloadIni();
        break;
    case cmdStartTest:
        OnTCPIPStartTest(message);
        break;
    case cmdTimeOut:
    case cmdTimeOutPlus:
        OnTCPIPTimeOut();
        break;
    case cmdResetHub:
    // Accepted, and nothing is done for them.
    case cmdOpenApOk:
        break;
    case cmdSwitchMPMode:
        SwitchProductionMode(main_, *this, false);
        break;
    case cmdSwitchQCMode:
        SwitchProductionMode(main_, *this, true);
        break;
    case cmdAutoDownload:
        OnTCPIPAutoDownload(message.parameter);
        break;
    case cmdLanTest:
        // Stored only; nothing is sent back on the link.
        replyBuffer_ = "@LANTestOK+";
        break;
    case cmdCloseAp: {
        // As the operator's close: refused during a run or a scan, and confirmed.
        TvclMainForm* main = &main_;
        // Posted, so the close runs after this dispatch has returned, and not at all if the panel
        // is gone by then.
        PostToPanel([main] { main->close(); });
        break;
    }
    default:
        Reject(message);
        break;
    }
}

void TvclFormTCPIP::OnTCPIPDownloadIni()
{
    // The outcome is only logged; no reply goes to the peer.
    LogLine("R : " + (RefuseLoadDuringRun(main_, *this) ? std::string("DOWNLOADINIFAIL") : DownloadIniFromRCM(main_)));
}

void TvclFormTCPIP::OnTCPIPStartTest(const AutoHandlerMessage& message)
{
    // A mask that is no mask never reaches run control.
    if (message.hasBlank && !IsPortMask(message.parameter)) {
        Reject(message);
        return;
    }
    // Without a blank the run starts with an empty mask.
    RunMPFromTCPIP(message.hasBlank ? message.parameter : std::string());
}

void TvclFormTCPIP::RunMPFromTCPIP(const std::string& mask)
{
    // The run is skipped when the main window ignores the start or no RunMP handler is set.
    if (RobotStartIgnored(main_, mask.empty() ? "@START_TEST" : "@START_TEST " + mask) || !main_.autoMachineRun.RunMP)
        return;
    b1RunMP = true;
    SendTrace("b1RunMP = true");
    // The peer is recorded before the run starts and cleared below if no run is active afterwards.
    runPeer_ = messagePeer_;
    main_.autoMachineRun.RunMP(mask, RunOrigin::TCPIP);
    // A start that was refused leaves no run whose results this robot would be sent.
    if (!RunActive(main_))
        runPeer_.reset();
}

void TvclFormTCPIP::OnTCPIPTimeOut() { OnSerialTimeOut(main_); }

void TvclFormTCPIP::OnTCPIPAutoDownload(const std::string& path)
{
    if (RefuseLoadDuringRun(main_, *this)) {
        LogLine("R : DOWNLOADINIFAIL");
        return;
    }
    // A path that does not resolve is logged as a failed open, and nothing is loaded.
    const std::optional<fs::path> file = ResolveRCMFile(path);
    if (!file) {
        LogLine("Open file fail.");
        LogLine("R : DOWNLOADINIFAIL");
        return;
    }
    LogLine("Open file success.");
    LogLine(LoadAndApplySettings(main_, file->string()) ? "R : DOWNLOADINIOK" : "R : DOWNLOADINIFAIL");
}

void TvclFormTCPIP::ReapSenders(bool wait)
{
    for (auto it = senders_.begin(); it != senders_.end();) {
        // With wait, every sender is joined, which blocks until each one ends. Without it only
        // senders whose flag is set are joined, so join returns at once.
        if (wait || it->done->load()) {
            it->thread.join();
            it = senders_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t TvclFormTCPIP::PendingReplies()
{
    // Finished senders are reaped first, so the count holds only replies still in flight.
    ReapSenders(false);
    return senders_.size();
}

void TvclFormTCPIP::SendTCPIP(const std::string& text, std::function<void(const std::string& error)> done)
{
    // An empty done becomes a no-op, so each later call can run it without a check.
    if (!done)
        done = [](const std::string&) {};
    // An empty reply is refused before runPeer_ is taken, so the peer stays for a later reply.
    if (text.empty()) {
        done("the reply is empty");
        return;
    }
    ReapSenders(false);
    const std::optional<in_addr> peer = runPeer_;
    // Taking and clearing the peer gives each run at most one reply; a second SendTCPIP logs "no
    // robot started this run".
    runPeer_.reset();
    // The edit's port, even when Connect listened on [UserDef] SrvPort.
    const int port = PortNumber(vcledtPort.text());
    const std::string refused = !peer       ? "no robot started this run"
                                : port == 0 ? "port " + vcledtPort.text() + " is no port number"
                                            : std::string();
    if (!refused.empty()) {
        LogLine("Reply not sent: " + refused);
        done(refused);
    } else {
        // Set as the sender's last step, after done has returned, so ReapSenders joins only
        // threads that have finished.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        const in_addr to = *peer;
        gw::io::Clock* clock = replyClock_;
        gw::io::Sleeper* sleeper = replySleeper_;
        // Everything is captured by value; clock and sleeper are read now, so a later SetReplyTime
        // leaves this sender alone.
        std::thread sender([this, to, port, text, finished, clock, sleeper, done = std::move(done)] {
            const std::string error = TCPIPReply(to, port, text, *clock, *sleeper);
            const std::string peerText = DottedAddress(to) + ":" + std::to_string(port);
            if (!error.empty())
                PostToPanel([this, line = "Reply to " + peerText + " failed: " + error] { LogLine(line); });
            // A failure is prefixed with address:port; success stays an empty string.
            done(error.empty() ? error : peerText + ": " + error);
            finished->store(true);
        });
        senders_.push_back({std::move(sender), std::move(finished)});
    }
    // Logged even when the reply was refused, and before any sender has finished.
    LogLine("client Send : " + text);
}
