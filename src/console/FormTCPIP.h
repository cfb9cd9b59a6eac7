// The TCP/IP link panel of the auto machine, embedded in the main window: the station listens, takes
// one message per connection from an allowed peer, and sends the end-of-run reply back to the peer
// that started the run over a connection of its own.
#pragma once

#include "AutoHandlerCMD.h"

#include "platform/forms/Forms.h"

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

// The longest TCP/IP message; a longer one is refused whole.
inline constexpr std::size_t kMaxTCPIPMessage = 511;
// A message ends when its peer closes its side or this long passes without data.
inline constexpr int kTCPIPMessageSilenceMs = 200;
// A message not ended this long after its connection was accepted is refused whole.
inline constexpr int kTCPIPMessageReadMs = 1000;
// Connections of allowed peers read at once; more wait in the listen backlog.
inline constexpr std::size_t kTCPIPOpenMessages = 64;
// How long a reply may take to connect.
inline constexpr int kTCPIPReplyConnectMs = 3000;

// An IPv4 address as dotted decimal text ("%d.%d.%d.%d").
std::string DottedAddress(const in_addr& address);
// The addresses of a comma-separated list; entries that are no IPv4 address are named in bad.
std::vector<in_addr_t> ParseAllowedPeers(const std::string& list, std::vector<std::string>& bad);

// The log lines of refused peers: an address's first refusal is logged at once; further refusals
// of it within foldMs of that line are counted and logged as one line when that time is over.
class RefusedPeerLog {
public:
    explicit RefusedPeerLog(std::uint64_t foldMs = 10000) : foldMs_(foldMs) {}
    // A refusal of peer at nowMs: the line to log now, if any.
    std::optional<std::string> Refused(const std::string& peer, std::uint64_t nowMs);
    // The count lines due at nowMs.
    std::vector<std::string> Due(std::uint64_t nowMs);
    // When the next count line may be due; nullopt when none is waiting.
    std::optional<std::uint64_t> NextDueMs() const;

private:
    struct Fold {
        std::string peer;
        std::uint64_t sinceMs = 0;
        std::uint64_t count = 0;
    };
    std::uint64_t foldMs_;
    std::list<Fold> folds_;
};

// Accepts connections on a listening socket and reads them side by side: a peer that is not allowed
// is closed unread (and logged through RefusedPeerLog); from an allowed one a message is read (see
// kMaxTCPIPMessage, kTCPIPMessageSilenceMs, kTCPIPMessageReadMs) and handed to the callback with its
// peer, in the order the messages end. It never waits for the GUI thread: the callbacks post copies.
// Stopped and joined by its owner, which then closes the socket.
class TCPIPServerThread {
public:
    struct Received {
        std::string text;
        in_addr peer{};
        int port = 0;
    };
    using MessageHandler = std::function<void(Received message)>;
    using NoteHandler = std::function<void(std::string line)>;

    TCPIPServerThread(int listenSocket, std::vector<in_addr_t> allowed, MessageHandler onMessage, NoteHandler onNote);
    ~TCPIPServerThread();
    TCPIPServerThread(const TCPIPServerThread&) = delete;
    TCPIPServerThread& operator=(const TCPIPServerThread&) = delete;

    // Ends the loop at once (also within a message being read) and waits for it.
    void Stop();

private:
    struct Incoming;
    void Execute();
    // Accepts what waits in the backlog while there is room; false when accepting failed.
    bool AcceptWaiting(std::list<Incoming>& open, RefusedPeerLog& refusals);

    int listen_;
    int wake_[2] = {-1, -1};
    std::vector<in_addr_t> allowed_;
    MessageHandler onMessage_;
    NoteHandler onNote_;
    std::thread thread_;
};

// Sends one text over a new connection to address:port (at most 127 bytes, no terminator), waiting
// at most connectMs for the connection; an empty error when it went out.
std::string TCPIPReply(const in_addr& address, int port, const std::string& text, int connectMs = kTCPIPReplyConnectMs);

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
    void DispatchTCPIPCommand(const AutoHandlerMessage& message);
    // The end-of-run reply: to the peer whose START_TEST started the run, at the port edit's port;
    // sent by a short-lived sender, so the GUI thread never waits for the peer.
    void SendTCPIP(const std::string& text);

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
    int listen_ = -1;
    std::unique_ptr<TCPIPServerThread> server_;
    // The peer of the message being handled, and the one whose START_TEST started the run.
    std::optional<in_addr> messagePeer_;
    std::optional<in_addr> runPeer_;
    std::string replyBuffer_;
    std::list<Sender> senders_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    const std::weak_ptr<int> aliveWeak_ = alive_;   // read by other threads; never changed
};
