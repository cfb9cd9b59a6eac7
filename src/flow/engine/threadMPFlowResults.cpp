// The visible side of the port worker: the synchronised start, step and result calls, the closing
// section with the report and the error histogram, the bad-block views and the card-information report.
#include "threadMPFlow.h"

#include "Classes/AFMI.h"
#include "Classes/Trace.h"
#include "platform/forms/Component.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>

namespace {

constexpr size_t kErrorListLines = 300;      // lines read of the error-code list
constexpr size_t kErrorListLineMax = 299;    // a longer line ends the reading
constexpr const char* kNoCardInfo = "Can not find card info.";

std::string Format(const char* format, unsigned a, unsigned b)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// A text field of a record: at most `length` bytes, up to the first NUL.
std::string Field(const uint8_t* record, size_t offset, size_t length)
{
    const char* begin = reinterpret_cast<const char*>(record + offset);
    return std::string(begin, strnlen(begin, length));
}

uint16_t LittleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The low bytes of a string descriptor's UTF-16 code units, up to the first NUL.
std::string DescriptorText(const uint8_t* units, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count && units[2 * i] != 0; ++i)
        text += static_cast<char>(units[2 * i]);
    return text;
}

// The error-code list, line by line.
std::vector<std::string> ReadErrorCodeList()
{
    std::vector<std::string> lines;
    std::ifstream in(ErrorCodeListPath(), std::ios::binary);
    std::string line;
    while (lines.size() < kErrorListLines && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kErrorListLineMax) break;
        lines.push_back(line);
    }
    return lines;
}

// The code of a two-digit result ("09", "FC"); -1 for anything else.
int ResultIndex(const std::string& result)
{
    if (result.size() != 2 || !std::isxdigit(static_cast<unsigned char>(result[0])) ||
        !std::isxdigit(static_cast<unsigned char>(result[1])))
        return -1;
    return std::stoi(result, nullptr, 16);
}

} // namespace

std::mutex threadMPFlow::CloseLock;

// ---- synchronised calls --------------------------------------------------------------------------

void threadMPFlow::SyncStartUI()
{
    const uint8_t port = static_cast<uint8_t>(m_Port);
    const uint16_t length = m_u16FlowLength;
    SyncUI([port, length](PortConsole& console) {
        console.SetGridRow(port, console.GridInfo(port));
        console.SetProgressPosition(port, 0);
        if (length != 0) console.SetProgressStep(port, console.ProgressMax(port) / length);
    });
}

void threadMPFlow::SyncStepUI()
{
    const uint8_t port = static_cast<uint8_t>(m_Port);
    const std::string name = m_Flow.strActionName;
    SyncUI([port, &name](PortConsole& console) {
        console.SetGridStatus(port, name);
        const int position = console.StepProgress(port);
        // The count-down of the reconnect wait ("Reboot device...n") shows without a percentage.
        console.SetPanelCaption(port, name.find("Reboot") == std::string::npos
                                          ? name + "  " + std::to_string(position) + "%"
                                          : name);
    });
}

void threadMPFlow::SyncResultUI()
{
    const uint8_t port = static_cast<uint8_t>(m_Port);
    const std::string time = std::to_string(static_cast<long long>(m_dElapsed));
    const std::string bad = std::to_string(CountBadBlockUnits());
    const bool anyBad = bad != "0";
    if (CardInfoNotFound()) {
        // Nothing was read from the drive: neither a pass nor an error, so no green and no red.
        SyncUI([port](PortConsole& console) {
            console.SetGridStatus(port, kNoCardInfo);
            console.SetPanelColor(port, gw::forms::clBtnFace);
            console.SetPanelCaption(port, kNoCardInfo);
            console.SetProgressPosition(port, console.ProgressMax(port));
            console.RepaintGrid();
        });
        return;
    }
    if (m_bFailed) {
        const std::string status = m_Flow.strErrorInfo + " Bad:" + bad;
        const std::string caption = anyBad ? status : m_Flow.strErrorInfo;
        SyncUI([port, &status, &caption](PortConsole& console) {
            console.SetGridStatus(port, status);
            console.SetPanelColor(port, gw::forms::clRed);
            console.SetPanelCaption(port, caption);
            console.UpdateYield();
            console.RepaintGrid();
        });
        return;
    }
    const uint8_t* device = m_Flow.gstProcData.stDevInfo.u8Descriptors;
    const std::string vidPid = m_u8InfoMode == 1
                                   ? Format("%04x/%04x", LittleEndian16(device + 8), LittleEndian16(device + 10))
                                   : m_Flow.stParam.strVID + "/" + m_Flow.stParam.strPID;
    const std::string serial = m_Flow.strSerialNumber;
    const std::string capacity = std::to_string(m_Flow.u32DiskCapacityMB);
    const std::string status = "PASS ,Time:" + time + "s, Bad:" + bad;
    std::string caption = "PASS ,Time:" + time + "s";
    if (anyBad) caption += ", Bad:" + bad;
    if (capacity.size() > 1) caption += ", Capacity:" + capacity + "MB";
    SyncUI([&](PortConsole& console) {
        stMainGridInfo& record = console.GridInfo(port);
        record.strSerial = serial;
        record.strVidPid = vidPid;
        record.strCapacity = capacity;
        console.SetGridRow(port, record);
        console.SetGridStatus(port, status);
        console.SetPanelColor(port, gw::forms::clGreen);
        console.SetPanelCaption(port, caption);
        console.SetProgressPosition(port, console.ProgressMax(port));
        console.UpdateYield();
        console.RepaintGrid();
    });
}

// ---- closing section -----------------------------------------------------------------------------

bool threadMPFlow::CardInfoNotFound() const
{
    return m_u8InfoMode == 1 && !m_bFailed && m_Flow.gstProcData.u8SysBlkFound == 0;
}

void threadMPFlow::EndOfRun(bool rebootRan)
{
    try {
        if (!m_bFailed && rebootRan && m_Flow.u8Formatted == 0) Fail("E55", "No format!");
        // A failure without a code of its own must not read as anything but a failure.
        if (m_bFailed && ResultIndex(m_Flow.strResultCode) < 0)
            m_Flow.SetErrorInfo("EF0", "failed without an error code");
        // A card-information run that found none (a drive never produced) read nothing: the drive
        // neither passed nor failed, so it keeps its result code and counts neither way.
        const bool counted = !CardInfoNotFound();
        if (counted) {
            *m_pResult = m_bFailed ? m_Flow.strResultCode : "00";
            (m_bFailed ? g_FailCount : g_PassCount).fetch_add(1);
        }
        if (m_bFailed) WriteBadBlockFile();
        SyncResultUI();
        WriteReportAndHistogram(counted);
        // A log cut short (a full disk) is said, never left for the operator to find.
        if (!m_Flow.FlowLogWritten()) {
            const std::string text = "Port " + std::to_string(m_Port + 1) + " log " + m_Flow.strLogPath +
                                     " not written whole";
            SendTrace(text);
            if (m_Links.console) m_Links.console->ShowWriteFailure(text);
        }
        if (m_u8InfoMode == 1)
            WriteCardInfoText(m_Flow.gstProcData.stDevInfo, m_Flow.gstProcData.stStoredCardInfo,
                              m_Flow.gstProcData.u8SysBlkFound != 0);
    } catch (const std::exception& e) {
        WriteDebugInfo(("Port " + std::to_string(m_Port + 1) + " closing its run: " + e.what()).c_str());
    }
    CloseDriveHandles(m_Flow.gstProcData.stHandles, *m_Links.env.handles);
    // Last: once the panel reads busy clear, the result stands and the drive is free.
    m_pRunning->store(false, std::memory_order_release);
}

void threadMPFlow::WriteReportAndHistogram(bool counted)
{
    std::lock_guard<std::mutex> lock(CloseLock);
    // Only the run's final failure counts; a passed run adds nothing.
    if (m_bFailed) {
        const int index = ResultIndex(*m_pResult);
        if (index >= 0) g_ErrorHistogram[static_cast<size_t>(index)].fetch_add(1);
    }
    // The header block and the histogram lines go out as one file: a failed write keeps the last report.
    // An end that counts neither way leaves the report as it was.
    if (counted && m_Links.console) m_Links.console->WriteDataOutput(ReportTimeText(std::time(nullptr)), ErrorHistogramText());
    char debug[96];
    // The busy flag is cleared right after this section; the line shows the port as ended.
    std::snprintf(debug, sizeof debug, "TCPIP threadMPFlow Device :%d StartFlag:%d", m_Port, 0);
    WriteDebugInfo(debug);
}

std::string threadMPFlow::ErrorHistogramText()
{
    const std::vector<std::string> list = ReadErrorCodeList();
    std::string report;
    for (size_t i = 0; i < kErrorHistogramSize; ++i) {
        const uint32_t count = g_ErrorHistogram[i].load();
        if (count == 0) continue;
        char key[8];
        std::snprintf(key, sizeof key, "E%02X", static_cast<unsigned>(i));
        // The list's first line is its title and never names a code.
        const auto entry = std::find_if(list.begin() + std::min<size_t>(1, list.size()), list.end(),
                                        [&key](const std::string& line) { return line.compare(0, 3, key) == 0; });
        if (entry == list.end()) continue;
        char line[kErrorListLineMax + 64];
        std::snprintf(line, sizeof line, "%-52s: : Total = %u\r\n", entry->c_str(), count);
        report += line;
    }
    return report;
}

// ---- bad blocks ----------------------------------------------------------------------------------

uint16_t threadMPFlow::BadBlockUnit()
{
    if (AFMI::IsFlag62(m_Flow.pAFMI)) return 1;
    return static_cast<uint16_t>(1u << std::min<unsigned>(m_Flow.gstProcData.PlaneType, 2));
}

void threadMPFlow::BuildBadBlockList(std::vector<uint16_t>& list, uint16_t unit)
{
    list.clear();
    if (unit == 0) unit = 1;
    // Even with four planes only the plane pair is taken: the count and the map go by pairs.
    for (uint16_t block : m_Flow.gstProcData.OrgBadBlkList)
        list.push_back(static_cast<uint16_t>(unit > 1 ? block & ~1u : block));
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

uint16_t threadMPFlow::CountBadBlockUnits()
{
    const uint16_t unit = BadBlockUnit();
    std::vector<uint16_t> list;
    BuildBadBlockList(list, unit);
    unsigned count = 0;
    for (uint16_t block : list)
        if (block % unit == 0) count += unit;
    return static_cast<uint16_t>(count);
}

std::string threadMPFlow::BadBlockFilePath() const
{
    return (gw::os::stationFolder() / "blkinfo" / ("badBlock_" + std::to_string(m_Port) + ".bin")).string();
}

void threadMPFlow::DeleteBadBlockFile()
{
    std::error_code ignored;
    std::filesystem::remove(BadBlockFilePath(), ignored);
}

void threadMPFlow::WriteBadBlockFile()
{
    // The plane unit alone: the file names flash blocks, whatever the cell type.
    const uint16_t unit = static_cast<uint16_t>(1u << std::min<unsigned>(m_Flow.gstProcData.PlaneType, 2));
    // The list as the stages keep it, ascending and without repeats.
    std::vector<uint16_t> list = m_Flow.gstProcData.OrgBadBlkList;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::string content = Format("%02u", m_Flow.gstProcData.FlashChipCount, 0);
    for (uint16_t block : list)
        if (unit == 1 || block % 2 == 0) content += Format("%04u%04u", block, block + 1u);
    std::error_code ignored;
    std::filesystem::create_directories(gw::os::stationFolder() / "blkinfo", ignored);
    std::ofstream file(BadBlockFilePath(), std::ios::binary | std::ios::trunc);
    if (file) file << content;
}

// ---- card-information report ---------------------------------------------------------------------

std::vector<std::string> threadMPFlow::CardInfoLines(const tstDevInfo& devInfo, const tstCardInfo& cardInfo,
                                                     bool found)
{
    if (!found) return {kNoCardInfo};
    const uint8_t* card = cardInfo.u8Data;
    const uint8_t* dev = reinterpret_cast<const uint8_t*>(&devInfo);
    std::vector<std::string> lines;
    lines.push_back("USB Disk Info : ");
    lines.push_back("       Kivmar Version : " + Field(card, 328, 50));
    lines.push_back("            VID / PID : " + Format("%04X / %04X", LittleEndian16(dev + 8), LittleEndian16(dev + 10)));
    lines.push_back("       Inquiry Vendor : " + Field(dev, 288, 8));
    lines.push_back("      Inquiry Product : " + Field(dev, 296, 16));
    lines.push_back("               Vendor : " + DescriptorText(dev + 66, 30));
    lines.push_back("              Product : " + DescriptorText(dev + 128, 30));
    lines.push_back("         Manufacturer : " + Field(card, 378, 5));
    lines.push_back("      ManufactureDate : " + Field(card, 1, 24));
    lines.push_back("         ControllerID : " + Field(card, 25, 16));
    lines.push_back("      FirmwareVersion : " + Field(card, 41, 17));
    lines.push_back("          AFMIVersion : " + Field(card, 58, 16));
    lines.push_back("         mCodeVersion : " + Field(card, 74, 16));
    lines.push_back("         sCodeVersion : " + Field(card, 90, 16));
    lines.push_back("             ChipType : " + std::to_string(card[106]));
    lines.push_back("             CardType : " + Field(card, 107, 8));
    lines.push_back("     TestFunctionType : " + Field(card, 115, 16));
    lines.push_back("            FlashName : " + Field(card, 131, 16));
    lines.push_back((card[269] & 1) ? "            FlashMode : Toggle mode" : "            FlashMode : Legancy mode");
    std::string id = "              FlashID : ";
    for (size_t i = 0; i < 8; ++i)
        id += Format(i == 0 ? "%02X" : " %02X", card[147 + i], 0);
    lines.push_back(id);
    // Serial-number type "Default" (the first item) drops the leading zero digits of the first 31.
    size_t skip = 0;
    if (m_Run.iSNType == 0) {
        while (skip < 31 && card[155 + skip] == '0') ++skip;
        if (skip == 31) skip = 0;
    }
    lines.push_back("  ProductSerialNumber : " + Field(card, 155 + skip, 32 - skip));
    const uint32_t sizeMB = card[195] | card[196] << 8 | card[197] << 16 | static_cast<uint32_t>(card[198]) << 24;
    lines.push_back("             CardSize : " + std::to_string(sizeMB) + " MB");
    lines.push_back("         Bad Count: " + std::to_string(CountBadBlockUnits()));

    // The bad-block map: per chip enable, each entry of the list strictly between the chip enable's
    // first block and the next chip enable's and, when it is even and the unit is above 1, the block
    // after it; a line ends after eight numbers.
    const long chipBlocks = (1L << std::min<unsigned>(m_Flow.gstProcData.u8BlockShift, 16)) -
                            m_Flow.gstProcData.u16FakeDeviceSize;
    const uint16_t unit = BadBlockUnit();
    std::vector<uint16_t> list;
    BuildBadBlockList(list, unit);
    const std::string indent(20, ' ');
    for (unsigned ce = 0; ce < m_Flow.gstProcData.FlashChipCount && chipBlocks > 0; ++ce) {
        const long lo = static_cast<long>(ce) * chipBlocks, hi = lo + chipBlocks;
        lines.push_back(indent + "CE:" + std::to_string(ce));
        std::string line = indent;
        unsigned count = 0;
        for (uint16_t block : list) {
            if (block <= lo || block >= hi) continue;
            const auto b = static_cast<unsigned>(block - lo);
            line += Format("%04u ", b, 0);
            ++count;
            if (unit > 1 && b % 2 == 0) {
                line += Format("%04u ", b + 1, 0);
                ++count;
            }
            if (count % 8 == 0) {
                lines.push_back(line);
                line = indent;
            }
        }
        if (line.size() > indent.size()) lines.push_back(line);
    }
    return lines;
}

void threadMPFlow::WriteCardInfoText(const tstDevInfo& devInfo, const tstCardInfo& cardInfo, bool found)
{
    const std::vector<std::string> lines = CardInfoLines(devInfo, cardInfo, found);
    const uint8_t port = static_cast<uint8_t>(m_Port);
    SyncUI([port, &lines](PortConsole& console) { console.ShowLogLines(port, lines); });
}
