#include "FormTCPIP.h"

#include "Mainform.h"
#include "RunControl.h"

#include "Classes/Trace.h"
#include "parameters/SettingsFiles.h"
#include "platform/forms/Language.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace gwf = gw::forms;

namespace {

constexpr std::size_t kMaxReplyBytes = 127;
constexpr std::size_t kMaxLogLine = 255;
// Connections waiting for the server's accept: a burst of refused peers must not crowd out a robot.
constexpr int kListenBacklog = SOMAXCONN;

const std::vector<gwf::CaptionDefault> kTCPIPCaptions = {
    {"vclbtnConnect", "Connect"}, {"vclbtnDisconnect", "Disconnect"}, {"vcllblPort", "Port : "}};

std::string ErrnoText(int error) { return std::strerror(error); }

// A port number from 1 to 65535, 0 when the text is none.
int PortNumber(const std::string& text)
{
    const std::optional<int> port = gw::ini::parseInteger(text);
    return port && *port >= 1 && *port <= 65535 ? *port : 0;
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string DottedAddress(const in_addr& address)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

std::vector<in_addr_t> ParseAllowedPeers(const std::string& list, std::vector<std::string>& bad)
{
    std::vector<in_addr_t> peers;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string entry = Trim(list.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty())
            continue;
        in_addr address{};
        if (inet_pton(AF_INET, entry.c_str(), &address) == 1)
            peers.push_back(address.s_addr);
        else
            bad.push_back(entry);
    }
    return peers;
}

// ---------------- RefusedPeerLog ----------------

std::optional<std::string> RefusedPeerLog::Refused(const std::string& peer, std::uint64_t nowMs)
{
    for (Fold& fold : folds_) {
        if (fold.peer == peer) {
            ++fold.count;
            return std::nullopt;
        }
    }
    folds_.push_back({peer, nowMs, 0});
    return "Refused peer " + peer;
}

std::vector<std::string> RefusedPeerLog::Due(std::uint64_t nowMs)
{
    std::vector<std::string> lines;
    for (auto it = folds_.begin(); it != folds_.end();) {
        if (nowMs - it->sinceMs < foldMs_) {
            ++it;
        } else if (it->count == 0) {
            it = folds_.erase(it);   // quiet: its next refusal is logged at once again
        } else {
            lines.push_back("Refused peer " + it->peer + " " + std::to_string(it->count) + " more times");
            it->sinceMs = nowMs;
            it->count = 0;
            ++it;
        }
    }
    return lines;
}

std::optional<std::uint64_t> RefusedPeerLog::NextDueMs() const
{
    std::optional<std::uint64_t> next;
    for (const Fold& fold : folds_)
        next = std::min(next.value_or(UINT64_MAX), fold.sinceMs + foldMs_);
    return next;
}

// ---------------- TCPIPServerThread ----------------

TCPIPServerThread::TCPIPServerThread(int listenSocket, std::vector<in_addr_t> allowed, MessageHandler onMessage,
                                     NoteHandler onNote)
    : listen_(listenSocket), allowed_(std::move(allowed)), onMessage_(std::move(onMessage)), onNote_(std::move(onNote))
{
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        onNote_("Server not started: " + ErrnoText(errno));
        return;
    }
    thread_ = std::thread([this] { Execute(); });
}

TCPIPServerThread::~TCPIPServerThread()
{
    Stop();
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

void TCPIPServerThread::Stop()
{
    if (!thread_.joinable())
        return;
    const char byte = 1;
    while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

namespace {

using ServerClock = std::chrono::steady_clock;

std::uint64_t ServerNowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ServerClock::now().time_since_epoch()).count());
}

} // namespace

// An allowed peer's connection whose message is being read.
struct TCPIPServerThread::Incoming {
    int fd = -1;
    sockaddr_in address{};
    std::string text;
    std::uint64_t acceptedMs = 0;
    std::uint64_t lastDataMs = 0;
};

bool TCPIPServerThread::AcceptWaiting(std::list<Incoming>& open, RefusedPeerLog& refusals)
{
    while (open.size() < kTCPIPOpenMessages) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int connection =
            accept4(listen_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        const std::uint64_t now = ServerNowMs();
        if (address.sin_family != AF_INET ||
            std::find(allowed_.begin(), allowed_.end(), address.sin_addr.s_addr) == allowed_.end()) {
            close(connection);
            if (std::optional<std::string> line = refusals.Refused(DottedAddress(address.sin_addr), now))
                onNote_(std::move(*line));
            continue;
        }
        open.push_back({connection, address, {}, now, now});
    }
    return true;
}

void TCPIPServerThread::Execute()
{
    std::list<Incoming> open;
    RefusedPeerLog refusals;
    std::uint64_t acceptPausedUntil = 0;
    bool acceptFailed = false;
    auto closeAll = [&open] {
        for (Incoming& in : open)
            close(in.fd);
        open.clear();
    };
    std::vector<pollfd> fds;
    for (;;) {
        std::uint64_t now = ServerNowMs();
        for (std::string& line : refusals.Due(now))
            onNote_(std::move(line));
        // The poll wakes at the next message deadline (silence or whole read) or count line.
        std::uint64_t wakeAt = refusals.NextDueMs().value_or(UINT64_MAX);
        for (const Incoming& in : open)
            wakeAt = std::min({wakeAt, in.lastDataMs + kTCPIPMessageSilenceMs, in.acceptedMs + kTCPIPMessageReadMs});
        const bool listening = open.size() < kTCPIPOpenMessages && now >= acceptPausedUntil;
        if (!listening && acceptPausedUntil > now)
            wakeAt = std::min(wakeAt, acceptPausedUntil);
        fds.assign({{wake_[0], POLLIN, 0}, {listening ? listen_ : -1, POLLIN, 0}});
        for (const Incoming& in : open)
            fds.push_back({in.fd, POLLIN, 0});
        const int timeout = wakeAt == UINT64_MAX ? -1 : static_cast<int>(wakeAt > now ? wakeAt - now : 0);
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            onNote_("Server stopped: " + ErrnoText(errno));
            closeAll();
            return;
        }
        if (fds[0].revents != 0) {
            closeAll();
            return;
        }
        if (fds[1].revents & (POLLERR | POLLNVAL)) {
            onNote_("Server stopped: the listening socket failed");
            closeAll();
            return;
        }
        // What arrived on the connections being read.
        std::size_t i = 2;
        now = ServerNowMs();
        for (auto it = open.begin(); it != open.end(); ++i) {
            Incoming& in = *it;
            const std::string peer = DottedAddress(in.address.sin_addr);
            bool ended = false;
            if (fds[i].revents != 0) {
                char buffer[kMaxTCPIPMessage + 1];
                const ssize_t n = recv(in.fd, buffer, sizeof buffer, 0);
                if (n > 0 && in.text.size() + static_cast<std::size_t>(n) > kMaxTCPIPMessage) {
                    onNote_("Refused a message of more than " + std::to_string(kMaxTCPIPMessage) + " bytes from " + peer);
                    close(in.fd);
                    it = open.erase(it);
                    continue;
                }
                if (n > 0) {
                    in.text.append(buffer, static_cast<std::size_t>(n));
                    in.lastDataMs = now;
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ended = true;   // the peer closed its side (or reset it)
                }
            }
            if (!ended && now >= in.acceptedMs + kTCPIPMessageReadMs) {
                onNote_("Refused a message not ended within " + std::to_string(kTCPIPMessageReadMs) + " ms from " + peer);
                close(in.fd);
                it = open.erase(it);
                continue;
            }
            if (!ended && now < in.lastDataMs + kTCPIPMessageSilenceMs) {
                ++it;
                continue;
            }
            close(in.fd);
            onMessage_({std::move(in.text), in.address.sin_addr, ntohs(in.address.sin_port)});
            it = open.erase(it);
        }
        if (fds[1].revents & POLLIN) {
            const bool ok = AcceptWaiting(open, refusals);
            // Out of descriptors or memory: say so once and retry at a calm pace.
            if (!ok && !acceptFailed)
                onNote_("Accept failed: " + ErrnoText(errno));
            acceptFailed = !ok;
            acceptPausedUntil = ok ? 0 : ServerNowMs() + 100;
        }
    }
}

std::string TCPIPReply(const in_addr& address, int port, const std::string& text, int connectMs)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return ErrnoText(errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr = address;
    std::string error;
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            error = ErrnoText(errno);
        } else {
            pollfd fd{s, POLLOUT, 0};
            int ready = 0;
            while ((ready = poll(&fd, 1, connectMs)) < 0 && errno == EINTR) {
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            if (ready == 0)
                error = "no connection within " + std::to_string(connectMs) + " ms";
            else if (ready < 0)
                error = ErrnoText(errno);
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0)
                error = ErrnoText(soError != 0 ? soError : errno);
        }
    }
    if (error.empty()) {
        const std::size_t size = std::min(text.size(), kMaxReplyBytes);
        std::size_t sent = 0;
        while (sent < size) {
            pollfd fd{s, POLLOUT, 0};
            if (poll(&fd, 1, connectMs) <= 0) {
                error = "the peer took nothing";
                break;
            }
            const ssize_t n = send(s, text.data() + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                error = ErrnoText(errno);
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        shutdown(s, SHUT_RDWR);
    }
    close(s);
    return error;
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
    vclbtnDisconnect.setEnabled(false);
    vclbtnConnect.OnClick = [this](C* s) { vclbtnConnectClick(s); };
    vclbtnDisconnect.OnClick = [this](C* s) { vclbtnDisconnectClick(s); };
    vclCbxReset_Hub.OnClick = [this](C* s) { vclCbxReset_HubClick(s); };
    vclMemoMSG.OnDblClick = [this](C* s) { vclMemoMSGDblClick(s); };
    OnClose = [this](C* s, gwf::CloseAction& action) { FormClose(s, action); };
    Place(0, 0, 180, 160);
    vclMemoMSG.clear();
}

TvclFormTCPIP::~TvclFormTCPIP()
{
    alive_.reset();
    StopServer();
    ReapSenders(true);
}

void TvclFormTCPIP::Place(int left, int top, int width, int height)
{
    setBounds(left, top, width, height);
    const int group = 106;
    vclgbxTCPIP.setBounds(0, 0, width, group);
    vcllblPort.setBounds(8, 24, 48, 20);
    vcledtPort.setBounds(58, 22, width - 66, 24);
    const int button = (width - 24) / 2;
    vclbtnConnect.setBounds(8, 50, button, 28);
    vclbtnDisconnect.setBounds(16 + button, 50, button, 28);
    vclCbxReset_Hub.setBounds(8, 80, width - 16, 22);
    vclMemoMSG.setBounds(0, group + 4, width, std::max(0, height - group - 4));
}

void TvclFormTCPIP::PostToPanel(std::function<void()> call)
{
    std::weak_ptr<int> alive = aliveWeak_;
    app_->post([alive = std::move(alive), call = std::move(call)] {
        if (alive.lock())
            gwf::runHandler(call);
    });
}

void TvclFormTCPIP::SetTCPIPConnected(int idle)
{
    vclbtnConnect.setEnabled(idle != 0);
    vclbtnDisconnect.setEnabled(idle == 0);
}

std::string TvclFormTCPIP::ReadServerPort()
{
    std::string port = ReadSettingsString("UserDef", "SrvPort", "");
    if (port.size() > 7)
        port.resize(7);
    return port;
}

void TvclFormTCPIP::vclbtnConnectClick(gwf::Component*)
{
    main_.vclAutoScanDevOnClick(&main_.vclAutoScanDevOn);
    if (server_)
        return;
    if (const std::string warning = main_.WarnRobotLinkOnSequenceMapping(); !warning.empty())
        LogLine(warning);
    SetTCPIPConnected(0);
    // A run goes on with the set it started with.
    if (main_.vclFormParameter && !RunActive(main_))
        main_.vclFormParameter->GetParameterFromUI();

    gw::ini::IniFile config(ConfigurationIniPath().string());
    std::vector<std::string> bad;
    std::vector<in_addr_t> allowed = ParseAllowedPeers(config.ReadString("TCPIP", "AllowedPeers", "127.0.0.1"), bad);
    for (const std::string& entry : bad)
        LogLine("AllowedPeers: " + entry + " is not an IPv4 address");
    const std::string bindText = config.ReadString("TCPIP", "BindAddress", "0.0.0.0");
    std::string portText = ReadServerPort();
    if (portText.empty())
        portText = vcledtPort.text();

    auto fail = [&](const std::string& reason) {
        if (listen_ >= 0)
            ::close(listen_);
        listen_ = -1;
        LogLine("Listen on port " + portText + " failed: " + reason);
        SetTCPIPConnected(1);
    };
    const int port = PortNumber(portText);
    if (port == 0)
        return fail("not a port number from 1 to 65535");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, bindText.c_str(), &address.sin_addr) != 1)
        return fail("[TCPIP] BindAddress " + bindText + " is not an IPv4 address");
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0)
        return fail(ErrnoText(errno));
    // Connections of the last session that linger must not keep the port from being taken again.
    const int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, kListenBacklog) != 0)
        return fail(ErrnoText(errno));

    server_ = std::make_unique<TCPIPServerThread>(
        listen_, std::move(allowed),
        [this](TCPIPServerThread::Received message) {
            PostToPanel([this, message = std::move(message)] { OnTCPIPMessage(message.text, message.peer, message.port); });
        },
        [this](std::string line) { PostToPanel([this, line = std::move(line)] { LogLine(line); }); });
}

void TvclFormTCPIP::StopServer()
{
    if (server_) {
        server_->Stop();
        server_.reset();
    }
    if (listen_ >= 0)
        ::close(listen_);
    listen_ = -1;
}

void TvclFormTCPIP::vclbtnDisconnectClick(gwf::Component*)
{
    StopServer();
    SetTCPIPConnected(1);
}

void TvclFormTCPIP::FormClose(gwf::Component*, gwf::CloseAction&)
{
    StopServer();
    SetTCPIPConnected(1);
}

void TvclFormTCPIP::vclCbxReset_HubClick(gwf::Component*)
{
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
    line.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(kMaxLogLine))));
    LogLine(line);
    messagePeer_ = peer;
    DispatchTCPIPCommand(ParseTCPIPMessage(text));
}

void TvclFormTCPIP::Reject(const AutoHandlerMessage& message) { LogLine("R : " + UnknownCommandReply(message.text)); }

void TvclFormTCPIP::DispatchTCPIPCommand(const AutoHandlerMessage& message)
{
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
        replyBuffer_ = "@LANTestOK+";
        break;
    case cmdCloseAp: {
        // As the operator's close: refused during a run or a scan, and confirmed.
        TvclMainForm* main = &main_;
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
    LogLine("R : " + (RefuseLoadDuringRun(main_, *this) ? std::string("DOWNLOADINIFAIL") : DownloadIniFromRCM(main_)));
}

void TvclFormTCPIP::OnTCPIPStartTest(const AutoHandlerMessage& message)
{
    // A mask that is no mask never reaches run control.
    if (message.hasBlank && !IsPortMask(message.parameter)) {
        Reject(message);
        return;
    }
    RunMPFromTCPIP(message.hasBlank ? message.parameter : std::string());
}

void TvclFormTCPIP::RunMPFromTCPIP(const std::string& mask)
{
    if (RunActive(main_) || !main_.autoMachineRun.RunMP)
        return;
    b1RunMP = true;
    SendTrace("b1RunMP = true");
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
    ReapSenders(false);
    return senders_.size();
}

void TvclFormTCPIP::SendTCPIP(const std::string& text)
{
    if (text.empty())
        return;
    ReapSenders(false);
    const std::optional<in_addr> peer = runPeer_;
    runPeer_.reset();
    const int port = PortNumber(vcledtPort.text());
    if (!peer) {
        LogLine("Reply not sent: no robot started this run");
    } else if (port == 0) {
        LogLine("Reply not sent: port " + vcledtPort.text() + " is no port number");
    } else {
        auto done = std::make_shared<std::atomic<bool>>(false);
        const in_addr to = *peer;
        std::thread sender([this, to, port, text, done] {
            const std::string error = TCPIPReply(to, port, text);
            if (!error.empty()) {
                std::string line = "Reply to " + DottedAddress(to) + ":" + std::to_string(port) + " failed: " + error;
                PostToPanel([this, line = std::move(line)] { LogLine(line); });
            }
            done->store(true);
        });
        senders_.push_back({std::move(sender), std::move(done)});
    }
    LogLine("client Send : " + text);
}
