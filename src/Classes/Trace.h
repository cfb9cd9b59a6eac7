// Diagnostic lines for the trace viewer and the station's debug log ("log/DebugInfo.txt").
#pragma once

#include <string>

// Sends one line to the trace viewer when one listens (see platform/os/TraceChannel.h); otherwise
// nothing happens. The line is cut to its first 255 bytes (at a character boundary) and to its first
// zero byte. Returns once the viewer has the line. Never fails; callable from any thread.
void SendTrace(const char* text);
void SendTrace(const std::string& text);

// Appends the line and "\r\n" to "DebugInfo.txt" in the "log" folder of the station folder and sends
// it to the trace viewer (see platform/os/DebugLog.h). The file is created when missing (mode 0666 less
// the umask) but never truncated; when the "log" folder is missing or the file cannot be opened,
// nothing is written and nothing is traced. Calls from every thread are serialised by one lock, so
// lines never interleave.
void WriteDebugInfo(const char* text);

// The console's form of the call names its main window first; the window plays no part.
template <class Window> void WriteDebugInfo(Window* /*mainWindow*/, const char* text) { WriteDebugInfo(text); }
