/*
 * Forwards lines to the platform trace and debug-log calls, turning a null C string into an empty
 * view first.
 */
#include "Trace.h"

#include "platform/os/DebugLog.h"
#include "platform/os/TraceChannel.h"

#include <string_view>

void SendTrace(const char* text) { gw::os::sendTraceLine(text ? std::string_view(text) : std::string_view()); }

void SendTrace(const std::string& text) { gw::os::sendTraceLine(text); }

void WriteDebugInfo(const char* text) { gw::os::writeDebugInfo(text ? std::string_view(text) : std::string_view()); }
