/*
 * Builds one port's flow object (its log file, base folder, copies of the part data and name
 * tables) and runs its steps. DoFlowAction turns a step code into a stage slot, writes the step's
 * log header and runs the stage through the bound stage set. Each code decides how the stage's
 * result is read. An unbound slot always stops the flow with EF0. SetFlashPart replaces the part
 * data the stages read through pAFMI, pSlcTable and pMCode.
 */
#include "MPFlowAction74051.h"

#include "Classes/AFMI.h"
#include "platform/forms/Application.h"

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <utility>

namespace {

// After code 1 passes, the action name becomes this marker's title.
constexpr unsigned kCodeProcessInitial = 2;   // the marker that names the initial group ("A00")

} // namespace

std::string FlowBaseFolder(const std::string& logPath)
{
    // A bare name such as "port1.log" has no parent, so the folder becomes "./"; "logs/p1.log"
    // gives "logs/".
    std::string folder = std::filesystem::path(logPath).parent_path().string();
    if (folder.empty()) folder = ".";
    // After the empty case the folder has at least one character, so back() has one to read.
    if (folder.back() != '/') folder += '/';
    return folder;
}

MPFlowAction74051::MPFlowAction74051(std::string path)
    : strBaseFolder(FlowBaseFolder(path))
{
    // The copies are members declared after these pointers: they are pointed at once they exist.
    pAFMI = pAFMI2 = m_AFMICopy.data();
    pSlcTable = m_SlcTableCopy.data();
    // The UFD functions get the same copy, so record bytes the stages write through pAFMI are the
    // ones those functions read.
    clUFDFunction.SetAFMI(pAFMI);
    // An empty path opens no file; FlowLogWritten then reports true.
    if (!path.empty()) ofsFlowLog.open(path, std::ios::out | std::ios::trunc);
    // Moved only after FlowBaseFolder and open have read it.
    strLogPath = std::move(path);
    InitActionNameMap();
    InitErrorInfoMap();
}

bool MPFlowAction74051::FlowLogWritten()
{
    if (strLogPath.empty()) return true;
    ofsFlowLog.flush();
    // Flushing first makes a failed write of buffered text show up in good().
    return ofsFlowLog.is_open() && ofsFlowLog.good();
}

MPFlowAction74051::~MPFlowAction74051()
{
    if (ofsFlowLog.is_open()) ofsFlowLog.close();
    // Only the volume handle is closed here; the pipe handles are left as they are.
    if (gw::io::isOpenHandle(gstProcData.stHandles.hVolume))
        clUFDFunction.Environment().handles->close(gstProcData.stHandles.hVolume);
}

void MPFlowAction74051::SetFlashPart(std::shared_ptr<const stFlashPartData> part)
{
    m_spFlashPart = std::move(part);
    if (!m_spFlashPart) {
        // A null part zeroes the copies and clears the code pointers and lengths; u32AFMILen and
        // u32SlcTableLen keep their last values.
        m_AFMICopy.fill(0);
        m_SlcTableCopy.fill(0);
        m_MCodeBuffer.clear();
        pMCode = pSCode = nullptr;
        u32MCodeLen = u32SCodeLen = 0;
        return;
    }
    m_AFMICopy = m_spFlashPart->AFMIRecord;
    m_SlcTableCopy = m_spFlashPart->SlcTable;
    const std::vector<uint8_t>& mcode = m_spFlashPart->MCodeImage;
    // With a buffer size of 0x8000, a 0x6000-byte image is copied into a zero-filled 0x8000-byte
    // buffer, while an image of 0x8000 bytes or more is used in place, kept alive by
    // m_spFlashPart.
    if (mcode.size() >= stChip.u32Buf1Size) {
        m_MCodeBuffer.clear();
        pMCode = mcode.data();
    } else {
        m_MCodeBuffer.assign(stChip.u32Buf1Size, 0);
        std::copy(mcode.begin(), mcode.end(), m_MCodeBuffer.begin());
        pMCode = m_MCodeBuffer.data();
    }
    // The length of the image itself, not of the padded buffer.
    u32MCodeLen = static_cast<uint32_t>(mcode.size());
    pSCode = m_spFlashPart->SCodeImage.data();
    u32SCodeLen = static_cast<uint32_t>(m_spFlashPart->SCodeImage.size());
    u32AFMILen = AFMI_RECORD_SIZE;
    u32SlcTableLen = static_cast<uint32_t>(m_SlcTableCopy.size());
}

bool MPFlowAction74051::RemoveLaterFlowAction(enFlowAction code)
{
    FlowProgram& flow = stParam.vecFlowAction;
    // A running step at or past the end of the program removes nothing.
    if (m_RunningStep >= flow.size()) return false;
    // The search starts just after the running step, so the running step and the steps before it
    // are never removed.
    const auto later = std::find(flow.begin() + static_cast<std::ptrdiff_t>(m_RunningStep) + 1, flow.end(), code);
    if (later == flow.end()) return false;
    // Only later entries shift, so m_RunningStep still names the same step.
    flow.erase(later);
    return true;
}

uint8_t MPFlowAction74051::GetAfmiFlashIndex() const { return AFMI::FlashIndex(pAFMI); }
uint16_t MPFlowAction74051::GetAfmiU16At100() const { return AFMI::MGBBlockFigure(pAFMI); }
void MPFlowAction74051::SetAfmiU16At100(uint16_t figure) { AFMI::SetMGBBlockFigure(pAFMI, figure); }
uint8_t MPFlowAction74051::GetAfmiByteAt88() const { return AFMI::MGBParam(pAFMI); }
uint8_t MPFlowAction74051::GetAfmiByteAt40() const { return AFMI::SysInfo40(pAFMI); }

// ---- action names --------------------------------------------------------------------------------

void MPFlowAction74051::InitActionNameMap()
{
    // emplace keeps an existing entry, so for a code listed twice the first name wins.
    for (const ActionNamePair& pair : g_ActionNames)
        mapActionName.emplace(pair.code, pair.name);
}

void MPFlowAction74051::SetActionName(std::string code, std::string extra, bool nameFlag)
{
    const auto found = mapActionName.find(code);
    if (found == mapActionName.end()) {
        strActionName = "Not define action name!";
        return;
    }
    // The name starts with the code's first three characters: "A00" with nameFlag gives "A00 ",
    // then the map's name and extra; without nameFlag only the three characters.
    strActionName = code.substr(0, 3);
    if (nameFlag) strActionName += " " + found->second + extra;
}

// ---- step log ------------------------------------------------------------------------------------

void MPFlowAction74051::DumpHexToLog(std::ostream& os, const uint8_t* data, uint32_t length)
{
    os << std::hex << std::uppercase << std::noshowbase;
    // The header's first column is 9 wide so its "0" lines up with the first byte: 5 address
    // characters, the 'h', then a 3-wide byte.
    os << std::setw(9) << 0;
    for (unsigned column = 1; column < 16; ++column)
        os << std::setw(3) << column;
    os << std::endl;
    for (uint32_t row = 0; row < length; row += 16) {
        // Each row begins with its offset, such as "10h" for the second; a length of 20 gives one
        // full row and one row of 4 bytes.
        os << std::setw(5) << row << 'h';
        for (uint32_t i = row; i < std::min(length, row + 16); ++i)
            os << std::setw(3) << unsigned{data[i]};
        os << std::endl;
    }
}

// A blank line sets each step apart; endl flushes it to the file.
void MPFlowAction74051::WriteStepHeader(std::string_view header) { ofsFlowLog << '\n' << header << std::endl; }

// ---- dispatcher ----------------------------------------------------------------------------------

std::optional<bool> MPFlowAction74051::RunStage(enFlowStage stage)
{
    // The stage name goes into the error, and nullopt tells every caller to stop the flow.
    if (!m_pStages->IsBound(stage)) {
        SetErrorInfo("EF0", "Stage not built: " + std::string(FlowStageName(stage)));
        return std::nullopt;
    }
    return m_pStages->Run(stage, *this);
}

uint32_t MPFlowAction74051::ReadDiskCapacityMB()
{
    const stDriveHandles& h = gstProcData.stHandles;
    return clUFDFunction.GetDiskCapacityMB(false, false, h.hVolume, h.hPipeIn, h.hPipeOut);
}

void MPFlowAction74051::PostPanelCaption(const std::string& caption)
{
    // The caption is set on the application's thread; with no console or no application nothing is
    // shown.
    gw::forms::Application* app = gw::forms::Application::current();
    if (!pConsole || !app) return;
    app->post([console = pConsole, port = u8Port, caption] { console->SetPanelCaption(port, caption); });
}

bool MPFlowAction74051::RebootStep(enFlowStage stage)
{
    if (AFMI::Byte(pAFMI, AFMIPos::u8ProcessNode) == 3) {   // erase mode "Erase After MP"
        PostPanelCaption("Erase Block");
        // An unbound EraseAfterMPPass slot still stops the step, since nullopt converts to false.
        if (!RunStage(enFlowStage::EraseAfterMPPass)) return false;   // its own failure is ignored
    }
    const std::optional<bool> failed = RunStage(stage);
    // The handles are only closed, and marked invalid, after the reboot stage passed.
    if (!failed || *failed) return false;
    CloseDriveHandles(gstProcData.stHandles, *clUFDFunction.Environment().handles);
    return true;
}

bool MPFlowAction74051::DoFlowAction(enFlowAction& action)
{
    // Read as a signed byte, so a value above 127 becomes negative and, cast to unsigned, exceeds
    // every code: 0xFF gives -1, then 4294967295, and the step passes without running anything.
    const int code = static_cast<int8_t>(action);
    if (static_cast<unsigned>(code) > enFlowActionLast) return true;
    const FlowActionInfo& info = FlowActionInfoOf(static_cast<unsigned>(code));
    if (info.kind == FlowActionKind::None) return true;
    if (info.kind == FlowActionKind::Marker) {
        SetActionName(std::string(info.title), "", true);
        return true;
    }
    // The step's header is written before its stage runs.
    if (!info.header.empty()) WriteStepHeader(info.header);
    const enFlowStage stage = *FlowStageOfCode(static_cast<unsigned>(code));

    switch (code) {
    // Only an unbound stage stops these steps.
    case 0: case 66: case 67: case 75:   // the stage's failure is ignored
        return RunStage(stage).has_value();
    case 1: {                            // passes when the stage returns true
        const std::optional<bool> passed = RunStage(stage);
        if (!passed || !*passed) return false;
        SetActionName(std::string(FlowActionInfoOf(kCodeProcessInitial).title), "", true);
        return true;
    }
    case 14:
        // A flash index of 0xFF stops the step with EB3 before its stage runs.
        if (GetAfmiFlashIndex() == 0xFF) {
            SetErrorInfo("EB3", "");
            return false;
        }
        break;
    case 46:
        return RebootStep(stage);
    case 48: {
        const std::optional<bool> failed = RunStage(stage);
        if (!failed || *failed) return false;
        // The capacity is read again only when the run updates the system-block address.
        if (stParam.u8UpdateSysBlkAddr != 0) u32DiskCapacityMB = ReadDiskCapacityMB();
        return true;
    }
    case 62: {
        const std::optional<bool> failed = RunStage(stage);
        // An unbound stage stops here without the reboot; otherwise the reboot on disconnect runs
        // whether the stage passed or failed, and the stage's result decides the step.
        if (!failed) return false;
        const stDriveHandles& h = gstProcData.stHandles;
        clUFDFunction.RebootOnDisconnect(h.hVolume, h.hPipeIn, h.hPipeOut);
        return !*failed;
    }
    case 78: {                           // passes when the stage returns true
        const std::optional<bool> passed = RunStage(stage);
        if (!passed || !*passed) return false;
        // Marks the drive formatted and takes its capacity as it reads now.
        u8Formatted = 1;
        u32DiskCapacityMB = ReadDiskCapacityMB();
        return true;
    }
    default:
        break;
    }
    // Every other code passes only when a bound stage returned false.
    const std::optional<bool> failed = RunStage(stage);
    return failed && !*failed;
}

void CloseDriveHandles(stDriveHandles& handles, gw::io::HandleTable& table)
{
    // Every handle ends invalid, whether it was open or not.
    for (UFDHandle* h : {&handles.hVolume, &handles.hPipeIn, &handles.hPipeOut}) {
        if (gw::io::isOpenHandle(*h)) table.close(*h);
        *h = gw::io::kInvalidHandle;
    }
}
