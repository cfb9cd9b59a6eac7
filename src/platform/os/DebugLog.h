// The station's debug log: "DebugInfo.txt" in the "log" folder of the station folder, a plain text
// file of lines ended by "\r\n", each also sent to the trace viewer (TraceChannel.h).
#pragma once

#include <string_view>

namespace gw::os {

// Appends the line and "\r\n" to the log and traces it. The file is created when missing (mode 0666
// less the umask) but never truncated; when the "log" folder is missing or the file cannot be opened,
// nothing is written and nothing is traced. Calls from every thread are serialised by one lock, so
// lines never interleave.
void writeDebugInfo(std::string_view line);

} // namespace gw::os
