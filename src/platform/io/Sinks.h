// Stands in for the main window's posted port-text message and the debug log line: where long
// commands report their progress and where the transport notes what it saw.
#pragma once
#include <cstdint>
#include <string>

namespace gw::io {

// Receives the progress text of a long command ("...(37%)") for one production port.
// Called on the worker's thread; an implementation hands the text over to the GUI thread itself.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void portText(uint32_t portIndex, const std::string& text) = 0;
};

// Receives one diagnostic line of the transport (never a secret: guard values are not logged).
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void line(const std::string& text) = 0;
};

} // namespace gw::io
