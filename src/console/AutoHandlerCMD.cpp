// The command table and the parsing of received texts: pure functions both links share.
#include "AutoHandlerCMD.h"

#include <algorithm>
#include <cctype>

namespace {

// The number of ports a mask covers. PadPortMask pads shorter masks to this width, IsPortMask
// refuses longer ones, and the TCP/IP parser cuts parameters to it.
constexpr std::size_t kPortCount = 16;

} // namespace

int FindAutoHandlerCommand(std::string_view text)
{
    // Scans the table in command-number order with a byte-exact compare. Because the serial link
    // does not upper-case, "start_test" finds no command and gives -1.
    for (std::size_t i = 0; i < stAutoHandlerCMD.size(); ++i)
        if (text == stAutoHandlerCMD[i])
            return static_cast<int>(i);
    return -1;
}

std::string PadPortMask(std::string mask)
{
    // A short mask is filled on the right: "101" becomes "1010000000000000". A mask of 16 or more
    // characters passes through untouched.
    if (mask.size() < kPortCount)
        mask.append(kPortCount - mask.size(), '0');
    return mask;
}

bool IsPortMask(std::string_view mask)
{
    return !mask.empty() && mask.size() <= kPortCount &&
           std::all_of(mask.begin(), mask.end(), [](char c) { return c == '0' || c == '1'; });
}

AutoHandlerMessage ParseSerialMessage(std::string text)
{
    AutoHandlerMessage m;
    const std::size_t blank = text.find(' ');
    if (blank != std::string::npos) {
        m.hasBlank = true;
        m.command = text.substr(0, blank);
        m.parameter = text.substr(blank + 1);
    }
    // The test is a substring search on the command, so any command containing "START_TEST" is
    // padded. Without a blank the command is empty and nothing is padded. For example, "START_TEST
    // 11" gives the parameter "1100000000000000".
    if (m.command.find(stAutoHandlerCMD[cmdStartTest]) != std::string::npos)
        m.parameter = PadPortMask(std::move(m.parameter));
    m.text = std::move(text);
    return m;
}

AutoHandlerMessage ParseTCPIPMessage(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    AutoHandlerMessage m;
    const std::size_t blank = text.find(' ');
    if (blank != std::string::npos) {
        m.hasBlank = true;
        // The first character is dropped whatever it is. For "@LANTEST+ 1+0", the blank is at
        // index 9 and the command is substr(1, 8), which is "LANTEST+". A text that starts with a
        // blank gets an empty command.
        m.command = blank > 0 ? text.substr(1, blank - 1) : std::string();
        m.parameter = text.substr(blank + 1);
        // The command is already upper-cased, so the comparison with "AUTO_DOWNLOAD" ignores the
        // case the text arrived in. Its parameter, a path, is kept whole.
        if (m.command != stAutoHandlerCMD[cmdAutoDownload]) {
            // find returns npos when there is no '+', and min then caps the length at 16. So "1+0"
            // keeps "1", and a 20-character mask with no '+' keeps its first 16 characters.
            m.parameter = m.parameter.substr(0, std::min(m.parameter.find('+'), kPortCount));
            m.parameter = PadPortMask(std::move(m.parameter));
        }
    }
    m.text = std::move(text);
    return m;
}

std::string UnknownCommandReply(const std::string& text) { return text + " (Unknow Command)"; }

