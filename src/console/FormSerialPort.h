// The serial link panel of the auto machine, embedded in the main window, and its reader thread.
#pragma once

#include "AutoHandlerCMD.h"

#include "platform/forms/Forms.h"
#include "platform/io/Clock.h"
#include "platform/linux/SerialPort.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class TvclMainForm;

// Reads the open port and frames messages by silence: a message ends at the first read of 100 ms
// that brings no byte. It never waits for the GUI thread: each complete message (and each note for
// the log) goes to the callbacks on this thread, which post copies. Ended and joined by its owner
// before the port closes.
class threadSerialPort {
public:
    using MessageHandler = std::function<void(AutoHandlerMessage message)>;
    using NoteHandler = std::function<void(std::string line)>;

    threadSerialPort(gw::linux_io::SerialPort& port, MessageHandler onMessage, NoteHandler onNote,
                     gw::io::Sleeper& sleeper = gw::io::systemSleeper());
    ~threadSerialPort();
    threadSerialPort(const threadSerialPort&) = delete;
    threadSerialPort& operator=(const threadSerialPort&) = delete;

    // Asks the loop to end (within one read).
    void Terminate() { terminated_.store(true); }
    // Waits until the loop has ended.
    void WaitFor();

private:
    void Execute();

    gw::linux_io::SerialPort& port_;
    MessageHandler onMessage_;
    NoteHandler onNote_;
    gw::io::Sleeper& sleeper_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

class TvclFormSerialPort : public gw::forms::Form, public AutoMachineLink {
public:
    // Embedded in parent (the main window's right panel); hidden until shown.
    TvclFormSerialPort(gw::forms::Component* parent, TvclMainForm& main);
    ~TvclFormSerialPort() override;

    void FormCreate(gw::forms::Component* sender);
    void vclbtnConnectClick(gw::forms::Component* sender);
    void vclbtnDisConnectClick(gw::forms::Component* sender);
    void vclbtnSendClick(gw::forms::Component* sender);
    void vclSerialPortMemoKeyPress(gw::forms::Component* sender, char& key);
    void vclSerialPortMemoDblClick(gw::forms::Component* sender);

    // Writes the text on the port and logs "S : " and the text; nothing while no port is open. False
    // when the port did not take every byte, or none is open.
    bool SendSerial(const std::string& text);
    // A command handler's reply (at most its first 255 bytes): logged, written, then 20 ms for the peer;
    // nothing while no port is open.
    void SerialReply(const std::string& text);
    // Lamp green (1) or red (0).
    void SetLedState(int on);
    // The Connect and DisConnect captions from the language file's section "SerialPort".
    void ApplySerialLanguage(const std::string& languageFile);
    // Sizes the panel and lays out its controls for the width and height it is given.
    void Place(int left, int top, int width, int height);

    bool Connected() const { return port_.IsOpen(); }
    // The device of a combo item: for "COM1" to "COM8", [SerialPort] COMn of Configuration.ini
    // (default "/dev/ttyS" and n - 1); any other item is itself the device's path.
    static std::string DevicePath(const std::string& item);

    // AutoMachineLink
    void LogLine(const std::string& line) override;
    void Reply(const std::string& text) override { SerialReply(text); }

    gw::forms::Memo vclSerialPortMemo{this, "vclSerialPortMemo"};
    gw::forms::Edit vcledtSend{this, "vcledtSend"};
    gw::forms::Button vclbtnSend{this, "vclbtnSend", "Send"};
    gw::forms::GroupBox vclgbxSerialPort{this, "vclgbxSerialPort", "Serial Port"};
    gw::forms::ComboBox vclCbCOMPort{&vclgbxSerialPort, "vclCbCOMPort", "COM1"};
    gw::forms::Button vclbtnConnect{&vclgbxSerialPort, "vclbtnConnect", "Connect"};
    gw::forms::Button vclbtnDisConnect{&vclgbxSerialPort, "vclbtnDisConnect", "DisConnect"};
    gw::forms::Panel vclLEDPanel{&vclgbxSerialPort, "vclLEDPanel"};

private:
    // Stops the reader and waits for it.
    void StopReader();
    // Runs on the GUI thread unless the panel is gone by then.
    void PostToPanel(std::function<void()> call);
    void ShowDisconnected();

    TvclMainForm& main_;
    gw::forms::Application* app_;
    gw::linux_io::SerialPort port_;
    std::unique_ptr<threadSerialPort> reader_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    const std::weak_ptr<int> aliveWeak_ = alive_;   // read by the reader thread; never changed
};
