#include "FormTCPIP.h"

#include "Mainform.h"
#include "RunControl.h"

#include "Classes/Trace.h"
#include "parameters/SettingsFiles.h"
#include "platform/forms/Language.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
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
// Connections waiting for the server's accept.
constexpr int kListenBacklog = 4;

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

bool TCPIPServerThread::ReadMessage(int connection, std::string& text, bool& tooLong)
{
    char buffer[kMaxTCPIPMessage + 1];
    for (;;) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, kTCPIPMessageSilenceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return true;   // silence ends the message
        if (fds[1].revents != 0)
            return false;
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return true;   // the peer closed its side (or reset it)
        if (text.size() + static_cast<std::size_t>(n) > kMaxTCPIPMessage) {
            tooLong = true;
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

void TCPIPServerThread::Execute()
{
    bool acceptFailed = false;
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, acceptFailed ? 100 : -1) < 0) {
            if (errno == EINTR)
                continue;
            onNote_("Server stopped: " + ErrnoText(errno));
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            onNote_("Server stopped: the listening socket failed");
            return;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int connection = accept4(listen_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (connection < 0) {
            // Out of descriptors or memory: say so once and retry at a calm pace.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED && !acceptFailed)
                onNote_("Accept failed: " + ErrnoText(errno));
            acceptFailed = errno != EAGAIN && errno != EINTR && errno != ECONNABORTED;
            continue;
        }
        acceptFailed = false;
        const std::string peer = DottedAddress(address.sin_addr);
        if (address.sin_family != AF_INET ||
            std::find(allowed_.begin(), allowed_.end(), address.sin_addr.s_addr) == allowed_.end()) {
            close(connection);
            onNote_("Refused peer " + peer);
            continue;
        }
        std::string text;
        bool tooLong = false;
        const bool goOn = ReadMessage(connection, text, tooLong);
        close(connection);
        if (!goOn)
            return;
        if (tooLong) {
            onNote_("Refused a message of more than " + std::to_string(kMaxTCPIPMessage) + " bytes from " + peer);
            continue;
        }
        onMessage_({std::move(text), address.sin_addr, ntohs(address.sin_port)});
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
    vclMemoMSG.setWordWrap(false);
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
    const int group = 112;
    vclgbxTCPIP.setBounds(0, 0, width, group);
    vcllblPort.setBounds(8, 26, 48, 20);
    vcledtPort.setBounds(58, 22, width - 66, 24);
    const int button = (width - 24) / 2;
    vclbtnConnect.setBounds(8, 52, button, 28);
    vclbtnDisconnect.setBounds(16 + button, 52, button, 28);
    vclCbxReset_Hub.setBounds(8, 84, width - 16, 22);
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
        SwitchProductionMode(main_, false);
        break;
    case cmdSwitchQCMode:
        SwitchProductionMode(main_, true);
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
