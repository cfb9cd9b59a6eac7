// The TCP/IP link panel of the auto machine, embedded in the main window: the station listens, takes
// one message per connection from an allowed peer, and sends the end-of-run reply back to the peer
// that started the run over a connection of its own. The sockets and their time rules are the
// platform's (TcpMessageServer, SendTcpText); the panel shows what happens and dispatches the messages.
#pragma once

#include "AutoHandlerCMD.h"

#include "platform/forms/Forms.h"
#include "platform/io/Clock.h"
#include "platform/linux/tcp_message_server.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

class TvclMainForm;

// The link's server loop: one message per connection from an allowed peer, read side by side.
using TCPIPServerThread = gw::linux_io::TcpMessageServer;

// The link log's font (points): a robot's message wraps to two rows of the narrow column, and at
// least eight messages show at once on a screen 768 pixels high.
inline constexpr int kLinkLogFontSize = 8;
// How long a reply may take to connect.
inline constexpr int kTCPIPReplyConnectMs = 3000;
// A reply whose connection fails is tried again this often, this long, before it is given up.
inline constexpr std::uint32_t kTCPIPReplyPauseMs = 250;
inline constexpr std::uint64_t kTCPIPReplyRetryMs = 3000;

// Sends one reply over a new connection to address:port (at most 127 bytes, no terminator), trying
// again while its connection fails (waits on clock and sleeper); an empty error when it went out.
std::string TCPIPReply(const in_addr& address, int port, const std::string& text, gw::io::Clock& clock,
                       gw::io::Sleeper& sleeper);

class TvclFormTCPIP : public gw::forms::Form, public AutoMachineLink {
public:
    // Embedded in parent (the main window's right panel); hidden until shown.
    TvclFormTCPIP(gw::forms::Component* parent, TvclMainForm& main);
    ~TvclFormTCPIP() override;

    void vclbtnConnectClick(gw::forms::Component* sender);
    void vclbtnDisconnectClick(gw::forms::Component* sender);
    void vclCbxReset_HubClick(gw::forms::Component* sender);
    void vclMemoMSGDblClick(gw::forms::Component* sender);
    // Closing the panel: the listening socket is closed and the server thread joined.
    void FormClose(gw::forms::Component* sender, gw::forms::CloseAction& action);

    // 1: idle (Connect enabled, Disconnect disabled); 0: listening.
    void SetTCPIPConnected(int idle);
    // The Connect, Disconnect and port captions from the language file's section "TCPIP".
    void ApplyTCPIPLanguage(const std::string& languageFile);
    // [UserDef] SrvPort of the settings file in use (at most 7 characters; empty when missing).
    static std::string ReadServerPort();

    // A received message (GUI thread): logged with its peer, then dispatched.
    void OnTCPIPMessage(const std::string& text, const in_addr& peer, int port);
    // Dispatches a logged message from its peer; one that comes while the window waits for a lock runs
    // once the wait is over.
    void HandleTCPIPMessage(const std::string& text, const in_addr& peer);
    void DispatchTCPIPCommand(const AutoHandlerMessage& message);
    // The end-of-run reply: to the peer whose START_TEST started the run, at the port edit's port;
    // sent by a short-lived sender, so the GUI thread never waits for the peer (the panel's end waits
    // for a reply still being tried, at most its retry time). `done` is told once, on the sender's
    // thread or this one, an empty error when the peer took the reply, else why it did not.
    void SendTCPIP(const std::string& text, std::function<void(const std::string& error)> done = {});

    // Handlers of the commands on this link.
    void OnTCPIPDownloadIni();
    void OnTCPIPStartTest(const AutoHandlerMessage& message);
    void OnTCPIPTimeOut();
    void OnTCPIPAutoDownload(const std::string& path);
    void RunMPFromTCPIP(const std::string& mask);

    // Sizes the panel and lays out its controls.
    void Place(int left, int top, int width, int height);
    bool Listening() const { return server_ != nullptr; }
    // The text "@LANTEST+" stores.
    const std::string& ReplyBuffer() const { return replyBuffer_; }
    // Replies still being sent (tests wait for them).
    std::size_t PendingReplies();
    // The time line the replies' retries wait on (the system's unless a test gives its own).
    void SetReplyTime(gw::io::Clock& clock, gw::io::Sleeper& sleeper)
    {
        replyClock_ = &clock;
        replySleeper_ = &sleeper;
    }
    // The time line the server's message rules (silence, read limit) run on, from the next Connect
    // (the system's unless a test gives its own).
    void SetServerClock(gw::io::Clock& clock) { serverClock_ = &clock; }

    // AutoMachineLink: only the end-of-run reply is ever sent on this link.
    void LogLine(const std::string& line) override;
    void Reply(const std::string&) override {}

    gw::forms::Memo vclMemoMSG{this, "vclMemoMSG"};
    gw::forms::GroupBox vclgbxTCPIP{this, "vclgbxTCPIP", "TCPIP"};
    gw::forms::Label vcllblPort{&vclgbxTCPIP, "vcllblPort", "Port : "};
    gw::forms::Edit vcledtPort{&vclgbxTCPIP, "vcledtPort", "7000"};
    gw::forms::Button vclbtnConnect{&vclgbxTCPIP, "vclbtnConnect", "Connect"};
    gw::forms::Button vclbtnDisconnect{&vclgbxTCPIP, "vclbtnDisconnect", "Disconnect"};
    gw::forms::CheckBox vclCbxReset_Hub{&vclgbxTCPIP, "vclCbxReset_Hub", "Restart Hub"};

private:
    void StopServer();
    void PostToPanel(std::function<void()> call);
    void Reject(const AutoHandlerMessage& message);
    // Joins the senders that have finished (all of them with wait).
    void ReapSenders(bool wait);

    struct Sender {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    TvclMainForm& main_;
    gw::forms::Application* app_;
    std::unique_ptr<TCPIPServerThread> server_;
    gw::io::Clock* serverClock_ = &gw::io::systemClock();
    gw::io::Clock* replyClock_ = &gw::io::systemClock();
    gw::io::Sleeper* replySleeper_ = &gw::io::systemSleeper();
    // The peer of the message being handled, and the one whose START_TEST started the run.
    std::optional<in_addr> messagePeer_;
    std::optional<in_addr> runPeer_;
    std::string replyBuffer_;
    std::list<Sender> senders_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    const std::weak_ptr<int> aliveWeak_ = alive_;   // read by other threads; never changed
};
