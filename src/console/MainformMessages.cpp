// The main window's messages: the port-map request of the parameter window, the progress texts of
// long vendor commands, and the run request by port mask.
#include "Mainform.h"

namespace {

constexpr const char* kProgressMark = "...(";
// The text field of the message holds 256 characters with its terminator.
constexpr std::size_t kPortTextMax = 255;

} // namespace

void TvclMainForm::OnWMUser(unsigned selector, const PortTextMessage& message)
{
    switch (selector) {
    case 1:
        g_PortMapStore.SetAll(PortMap);
        if (vclFormParameter)
            vclFormParameter->stPortMapping = PortMap;
        break;
    case 2: {
        if (message.port < 0 || message.port > 15)
            return;
        const int row = message.port + 1;
        std::string cell = vclSGDevInfo.cell(2, row);
        const std::size_t mark = cell.find(kProgressMark);
        if (mark != std::string::npos)
            cell.erase(mark);
        cell += message.text.substr(0, kPortTextMax);
        vclSGDevInfo.setCell(2, row, cell);
        break;
    }
    case 100:
        RunRequest(message.text.substr(0, kPortTextMax));
        break;
    default:
        break;
    }
}

void TvclMainForm::portText(std::uint32_t portIndex, const std::string& text)
{
    PortTextMessage message{text, portIndex > 15 ? -1 : static_cast<std::int32_t>(portIndex)};
    PostToWindow([this, message = std::move(message)] { OnWMUser(2, message); });
}
