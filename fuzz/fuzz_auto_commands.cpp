// Reads arbitrary bytes as one message of the auto machine's serial link and of its TCP/IP link and
// parses them as each link does: the serial split must rebuild the text, a START_TEST mask must be
// padded, and only a real port mask may pass the mask check; the TCP/IP split works on the upper-cased
// text and every parameter but AUTO_DOWNLOAD's path is a 16-character mask candidate.
#include "AutoHandlerCMD.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const AutoHandlerMessage m = ParseSerialMessage(text);
    if (m.text != text || m.hasBlank != (text.find(' ') != std::string::npos))
        std::abort();
    const bool startTest = m.command.find("START_TEST") != std::string::npos;
    if (m.hasBlank) {
        const std::string parameter = text.substr(text.find(' ') + 1);
        if (m.command + " " + parameter != text)
            std::abort();
        if (startTest ? m.parameter != PadPortMask(parameter) || m.parameter.size() < 16 : m.parameter != parameter)
            std::abort();
    } else if (!m.command.empty() || !m.parameter.empty()) {
        std::abort();
    }
    if (IsPortMask(m.parameter)) {
        if (m.parameter.size() > 16 || m.parameter.find_first_not_of("01") != std::string::npos)
            std::abort();
    }
    const int number = FindAutoHandlerCommand(m.hasBlank ? m.command : m.text);
    if (number < -1 || number >= static_cast<int>(stAutoHandlerCMD.size()))
        std::abort();
    if (number >= 0 && (m.hasBlank ? m.command : m.text) != stAutoHandlerCMD[static_cast<std::size_t>(number)])
        std::abort();
    const std::string reply = UnknownCommandReply(text);
    if (reply.compare(0, text.size(), text) != 0 || reply.substr(text.size()) != " (Unknow Command)")
        std::abort();

    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const AutoHandlerMessage t = ParseTCPIPMessage(text);
    const std::size_t blank = upper.find(' ');
    if (t.text != upper || t.hasBlank != (blank != std::string::npos))
        std::abort();
    if (!t.hasBlank) {
        if (!t.command.empty() || !t.parameter.empty())
            std::abort();
    } else {
        if (t.command != (blank == 0 ? std::string() : upper.substr(1, blank - 1)))
            std::abort();
        const std::string rest = upper.substr(blank + 1);
        if (t.command == "AUTO_DOWNLOAD" ? t.parameter != rest
                                         : t.parameter.size() != 16 ||
                                               t.parameter != PadPortMask(rest.substr(0, std::min<std::size_t>(rest.find('+'), 16))))
            std::abort();
    }
    return 0;
}
