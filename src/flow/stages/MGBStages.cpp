// The MGB stages: the first build and programming of the mapping tables (A0760), their rebuild after
// the Full R/W test (A0A6A), the firmware's own initialisation of them, and the block erase count of a
// used drive (AE001).
#include "MGBRules.h"
#include "StageSupport.h"

#include "Classes/AFMI.h"
#include "Classes/LittleEndian.h"
#include "Classes/Trace.h"
#include "mgb/EraseCountScan.h"
#include "mgb/MGBCommon.h"
#include "mgb/MGBDefine.h"
#include "mgb/MGBED3MDefine.h"
#include "mgb/MGBHynixTLCMDefine.h"
#include "mgb/MGBOBPDefine.h"
#include "parameters/FATLayout.h"
#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using namespace stages;

// Fallback SLC figure, used when GetAfmiU16At100 returns 0.
constexpr uint16_t kDefaultSlcFigure = 180;

// What every build reads of the flow: geometry, list mode and the part's PBlk set count.
struct BuildFrame {
    uint16_t pageBytes = 0;
    uint16_t realPages = 0;
    uint32_t totalBlocks = 0;
    uint8_t planeShift = 0;
    uint8_t ceCount = 1;
    uint8_t mode = 1;
    uint8_t pblk = 0;
    uint16_t userBlocks = 0;
};

BuildFrame MakeBuildFrame(const MPFlowAction74051& f)
{
    const MPFlowAction74051::tstProcessData& p = f.gstProcData;
    BuildFrame b;
    // Both values are capped at 0xFFFF so they fit the builders' 16-bit parameters.
    b.pageBytes = static_cast<uint16_t>(std::min<uint32_t>(PageBytes(p), 0xFFFF));
    b.realPages = static_cast<uint16_t>(std::min<uint32_t>(RealPagesPerBlock(p), 0xFFFF));
    b.totalBlocks = p.u32TotalBlocks;
    b.planeShift = p.PlaneType;
    b.ceCount = p.FlashChipCount;
    const uint8_t planeByte = AFMI::Byte(f.pAFMI, AFMIPos::u8PlaneType);
    // The list mode is 1 when bit 0x08 of the plane byte is clear. Otherwise it is 2 when the
    // big-endian two-plane option is 1, and 3 for any other value.
    b.mode = !(planeByte & 0x08) ? 1 : (AFMI::BE16(f.pAFMI, AFMIPos::u16TwoPlaneOption) == 1 ? 2 : 3);
    b.pblk = AFMI::FlashIndex(f.pAFMI);
    b.userBlocks = p.u16UserBlkCount;
    return b;
}

mgb::MGBLogOptions LogOptions(const MPFlowAction74051& f)
{
    mgb::MGBLogOptions options;
    // Without an ini path, logEnable keeps its default; any nonzero LogEnable under UserDef turns
    // it on. Every builder trace line goes to SendTrace.
    if (!f.stParam.strIniPath.empty()) {
        gw::ini::IniFile ini(f.stParam.strIniPath);
        options.logEnable = static_cast<uint8_t>(ini.ReadInteger("UserDef", "LogEnable", 0) != 0);
    }
    options.trace = [](const std::string& line) { SendTrace(line); };
    return options;
}

// MGBDefine's GetMGBSummary takes a string argument and returns the summary. As an exact
// non-template match this overload wins for MGBDefine, while the template serves the no-argument
// form of the TLC builders.
std::string Summary(MGBDefine& b)
{
    std::string text;
    return b.GetMGBSummary(text);
}
template <class B> std::string Summary(B& b) { return b.GetMGBSummary(); }

// Copies the built tables and programs them; stores the division and mapping-block counts and logs
// the summary. False when programming failed.
template <class B> bool ProgramBuilt(MPFlowAction74051& f, B& b, const BuildFrame& frame, bool rebuild)
{
    const uint16_t divisions = b.GetTotalDivision();
    const uint16_t d0Size = b.GetD0TabSize();
    const uint16_t dxSize = b.GetDxTabSize();
    const std::span<const uint8_t> d0Built = b.D0Table();
    const std::span<const uint8_t> dxBuilt = b.DxTables();
    // Each table is cut to the smaller of its stated size and the builder's buffer. A buffer
    // shorter than its stated size therefore fails ProgramDivisions' bounds check instead of being
    // read past its end.
    const std::vector<uint8_t> d0(d0Built.begin(), d0Built.begin() + std::min<size_t>(d0Size, d0Built.size()));
    // With one division no Dx bytes are copied; with four divisions and a dxSize of 512, 1536
    // bytes are copied.
    const size_t dxBytes = divisions > 1 ? size_t{divisions - 1u} * dxSize : 0;
    const std::vector<uint8_t> dx(dxBuilt.begin(), dxBuilt.begin() + std::min(dxBytes, dxBuilt.size()));
    const bool programmed = rebuild ? f.RebuildDivisionBlock(d0, d0Size, dx, dxSize, divisions, frame.pageBytes)
                                    : f.SetupMGBRedundancy(d0, d0Size, dx, dxSize, divisions, frame.pageBytes);
    // The counts are stored even when programming failed. The stages compare u16TotalMappingBlk
    // with u32CardSizeBlk only after a build that succeeded.
    f.gstProcData.u16DivisionCount = divisions;
    f.gstProcData.u16TotalMappingBlk = b.GetTotalMappingBlk();
    f.ofsFlowLog << Summary(b) << std::endl;
    return programmed;
}

struct BuildResult {
    bool failed = false;
    uint8_t code = 0;   // the builder's error code; 0 when programming failed
};

template <class B> BuildResult Refused(MPFlowAction74051& f, B& b)
{
    f.ofsFlowLog << b.GetErrorText() << std::endl;
    return {true, b.GetErrorCode()};
}

BuildResult BuildGeneric(MPFlowAction74051& f, std::vector<uint16_t>& avoid, const BuildFrame& frame, bool rebuild)
{
    // MGBDefine builds in its constructor, which receives the avoid list by pointer; IsBuilt
    // reports the result.
    MGBDefine b(frame.ceCount, frame.pageBytes, frame.realPages, frame.totalBlocks, frame.planeShift, &avoid,
                &f.ofsFlowLog, frame.userBlocks, frame.mode, frame.pblk);
    if (!b.IsBuilt()) return Refused(f, b);
    // Only the production build records the PBlk set count.
    if (!rebuild) f.u8MgbInfoA = b.GetPBlkSetCnt();
    return {!ProgramBuilt(f, b, frame, rebuild), 0};
}

uint16_t SlcFigure(const MPFlowAction74051& f)
{
    const uint16_t figure = f.GetAfmiU16At100();
    return figure ? figure : kDefaultSlcFigure;
}

// A TLC build with the retry rule; the rebuild builds once with the TLC flag off.
template <class B>
BuildResult BuildTlc(MPFlowAction74051& f, std::vector<uint16_t>& avoid, const BuildFrame& frame, bool tlcFlag,
                     bool rebuild)
{
    const mgb::MGBLogOptions options = LogOptions(f);
    const uint8_t vp = (AFMI::Byte(f.pAFMI, AFMIPos::u8PlaneType) & 0x40) ? 1 : 0;
    // carried passes the builder's u16MlcQueuePin from a failed attempt into the next one. pblk
    // falls on each StepPBlk, and moves counts only figure moves. The loop therefore ends in
    // success or Fail: after 49 moves the 50th ends it, and pblk stops stepping at 6.
    uint16_t carried = 0;
    uint8_t pblk = frame.pblk;
    uint32_t moves = 0;
    for (;;) {
        // The figure is read again on every pass because MoveFigure stores the new figure into the
        // AFMI, so the next builder starts from it.
        const uint16_t figure = SlcFigure(f);
        B b(frame.pageBytes, frame.realPages, frame.totalBlocks, frame.planeShift, &avoid, &f.ofsFlowLog,
            frame.userBlocks, frame.mode, figure, frame.ceCount, pblk, vp, tlcFlag ? 1 : 0);
        b.SetPort(f.u8Port, options);
        b.u16MlcQueuePin = carried;
        // The builder gets the part's original PBlk set count even after pblk has been stepped
        // down.
        b.SetOrgPBlkSetCnt(frame.pblk);
        if (b.BuildMGB(frame.pageBytes, frame.realPages, f.GetAfmiByteAt88())) {
            if (!rebuild) {
                // When a production build succeeds, the SLC block-map count and the PBlk set count
                // actually used are recorded.
                f.u8MgbInfoB = static_cast<uint8_t>(b.GetSlcBlkMapCnt());
                f.u8MgbInfoA = pblk;
            }
            return {!ProgramBuilt(f, b, frame, rebuild), 0};
        }
        // A rebuild gets one attempt, and its failure returns the builder's code unchanged.
        if (rebuild) return Refused(f, b);
        carried = b.u16MlcQueuePin;
        stTlcRetryInput in;
        in.shortfall = b.GetShortfall();
        in.surplusPerCe = b.GetSlcSurplusPerCe();
        in.shortagePerCe = b.GetSlcShortagePerCe();
        in.figure = figure;
        in.pblk = pblk;
        in.moves = moves;
        in.ceCount = frame.ceCount;
        in.vp = vp != 0;
        in.planeShift = frame.planeShift;
        in.maxFigure = BlocksPerCE(f.gstProcData);
        const stTlcRetryStep step = NextTlcAttempt(in);
        switch (step.action) {
        case TlcRetryAction::MoveFigure:
            f.SetAfmiU16At100(step.newFigure);
            ++moves;
            break;
        case TlcRetryAction::StepPBlk: pblk = step.newPBlk; break;
        case TlcRetryAction::Fail:
            if (step.store) f.SetAfmiU16At100(step.newFigure);
            return Refused(f, b);
        }
    }
}

BuildResult BuildFamily(MPFlowAction74051& f, std::vector<uint16_t>& avoid, const BuildFrame& frame,
                        mgb::MGBBuild kind)
{
    const bool rebuild = kind == mgb::MGBBuild::Rebuild;
    switch (mgb::MGBFamilyOf(f.pAFMI, kind)) {
    // ED3M builders always get the TLC flag off. OBP and HynixTLCM get IsFlag62 in both build
    // kinds.
    case mgb::MGBFamily::OBP: return BuildTlc<MGBOBPDefine>(f, avoid, frame, AFMI::IsFlag62(f.pAFMI), rebuild);
    case mgb::MGBFamily::ED3M: return BuildTlc<MGBED3MDefine>(f, avoid, frame, false, rebuild);
    case mgb::MGBFamily::HynixTLCM:
        return BuildTlc<MGBHynixTLCMDefine>(f, avoid, frame, AFMI::IsFlag62(f.pAFMI), rebuild);
    case mgb::MGBFamily::Generic: break;
    }
    return BuildGeneric(f, avoid, frame, rebuild);
}

void LogDivisionBlocks(MPFlowAction74051& f, const char* head)
{
    f.ofsFlowLog << head << std::endl;
    for (uint16_t block : f.vecDivisionBlk) f.ofsFlowLog << BlockField(block) << std::endl;
}

} // namespace

// Returns the fitted size in sectors and sets blocks. It returns 0 with blocks set to 0 when the
// fitted size gives no block, more than 0xFFFF blocks, or more sectors than 32 bits hold. The
// sector count is cut down to whole MiB before FitFATLayout. When neither partition is enabled,
// partition 1 takes the fitted size.
uint32_t MPFlowAction74051::UserSizeToBlocks(uint32_t sectors, uint16_t& blocks)
{
    const uint32_t fitted = FitFATLayout(sectors / SECTORS_PER_MIB, stParam.u8MBR != 0, pAFMI, &u8FatFit);
    if (!stParam.stPartition1.Enable && !stParam.stPartition2.Enable) stParam.stPartition1.DiskSize = fitted;
    const stUserArea area = UserAreaBlocks(fitted, AFMI::PageKB(pAFMI), AFMI::RealPagesPerBlock(pAFMI),
                                           AFMI::Planes(pAFMI), AFMI::IsFlag62(pAFMI));
    blocks = 0;
    if (area.blocks == 0 || area.blocks > 0xFFFF || uint64_t{fitted} * SECTORS_PER_MIB > UINT32_MAX) {
        ofsFlowLog << "User area of " << std::dec << fitted << " MB cannot be counted in blocks" << std::endl;
        return 0;
    }
    blocks = static_cast<uint16_t>(area.blocks);
    return fitted * SECTORS_PER_MIB;
}

// Returns true when the stage fails, after SetErrorInfo, and false when it passes. The
// u32CardSizeBlk set here is the target the later rebuild must also reach.
bool MPFlowAction74051::BuildMGBAndProgram()
{
    std::vector<uint16_t> avoid = GatherAvoidBlocks(*this);
    const stPublicPartition& p1 = stParam.stPartition1;
    // When a recipe enables only partition 1 and gives it a size, that partition's size replaces
    // the card size. The 64-bit product catches sizes whose sector count would not fit
    // u32CardSizeParam.
    if (p1.Enable && !stParam.stPartition2.Enable && p1.DiskSize > 0) {
        if (uint64_t{p1.DiskSize} * SECTORS_PER_MIB > UINT32_MAX) {
            ofsFlowLog << "Partition 1 size " << std::dec << p1.DiskSize << " MB is too large" << std::endl;
            SetErrorInfo("E31", "");
            return true;
        }
        u32CardSizeParam = p1.DiskSize * SECTORS_PER_MIB;
    }
    uint16_t blocks = 0;
    const uint32_t sectors = UserSizeToBlocks(u32CardSizeParam, blocks);
    if (sectors == 0) {
        SetErrorInfo("E31", "");
        return true;
    }
    u32CardSizeParam = sectors;
    u32CardSizeBlk = blocks;
    gstProcData.u16UserBlkCount = blocks;

    const BuildResult result = BuildFamily(*this, avoid, MakeBuildFrame(*this), mgb::MGBBuild::Production);
    if (result.failed) {
        // Builder refusals map through MGBBuilderErrorCode. A programming failure carries code 0
        // and so gives E30.
        SetErrorInfo(MGBBuilderErrorCode(result.code), "");
        return true;
    }
    LogDivisionBlocks(*this, "Division block addr :");
    if (gstProcData.u16TotalMappingBlk < static_cast<uint16_t>(u32CardSizeBlk)) {
        SetErrorInfo("E31", "");
        return true;
    }
    return false;
}

bool MPFlowAction74051::RebuildMGBTable()
{
    if (!stParam.u8FullRW) {
        ofsFlowLog << "No Need To Rebuild MGB Table " << std::endl;
        return false;
    }
    // ProgramDivisions appends to vecDivisionBlk, so the list is emptied first and then holds only
    // the rebuilt blocks. The avoid list is gathered again so that it now includes the Full R/W
    // bad blocks.
    vecDivisionBlk.clear();
    std::vector<uint16_t> avoid = GatherAvoidBlocks(*this);
    const BuildResult result = BuildFamily(*this, avoid, MakeBuildFrame(*this), mgb::MGBBuild::Rebuild);
    if (result.failed) {
        // Every rebuild failure, whether a refusal or a programming failure, reports E5A whatever
        // the builder's code.
        SetErrorInfo("E5A", "");
        return true;
    }
    LogDivisionBlocks(*this, "New Division block addr :");
    // Measured against the user area the first build fitted: the settings' card size counts the whole
    // card, which a recipe with a smaller partition 1 alone never maps.
    if (gstProcData.u16TotalMappingBlk < static_cast<uint16_t>(u32CardSizeBlk)) {
        SetErrorInfo("E31", "");
        return true;
    }
    return false;
}

bool MPFlowAction74051::InitialMGBTable()
{
    if (!stParam.u8FullRW) {
        ofsFlowLog << "No Need To Initial MGB Table " << std::endl;
        return false;
    }
    const stDriveHandles& h = gstProcData.stHandles;
    // The firmware builds the tables itself from one command; if the command fails, the stage
    // reports E5B.
    if (!clUFDFunction.InitialMGB(h.hVolume, h.hPipeIn, h.hPipeOut)) {
        ofsFlowLog << "CMD Fail:IniTial MGB \n";
        SetErrorInfo("E5B", "");
        return true;
    }
    ofsFlowLog << "IniTial MGB Pass. \n";
    return false;
}

namespace {

// After six failed page reads the D0 search stops early.
constexpr uint32_t kD0SearchFailures = 6;
constexpr uint32_t kD0Entries = 24;
// These four values are used as byte offsets from the start of the read record. Block numbers and
// counts are little-endian 16-bit values, with entry j at offset + 2 * j.
constexpr uint32_t kD0BlockWords = 6988;
constexpr uint32_t kD0CountWords = 7036;
constexpr uint32_t kDxBlockWords = 4;
constexpr uint32_t kDxCountWords = 1004;

// Block 0x1A with count 7 gives "0x001A   7". Because the block always has four digits, text order
// after sorting equals block order.
std::string CountLine(uint16_t block, uint16_t count)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%04X   %u", unsigned{block}, unsigned{count});
    return text;
}

// Sorts the file's lines as text, letter case ignored, and writes them back.
void SortLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // The stable sort keeps lines that are equal apart from letter case in their file order.
    std::stable_sort(lines.begin(), lines.end(),
                     [&lower](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
}

} // namespace

bool MPFlowAction74051::BlockEraseCountStage()
{
    const uint8_t pageCode = AFMI::Byte(pAFMI, AFMIPos::u8PageSizeCode);
    const uint8_t pagesLog2 = AFMI::Byte(pAFMI, AFMIPos::u8PagesPerBlockLog2);
    // Only 8 KB pages (code 2) with 2^8 pages per block are handled. Any other part fails with EAE
    // before the file is touched.
    if (pageCode != 2 || pagesLog2 != 8) {
        ofsFlowLog << "Block erase count: parts of " << std::dec << AFMI::PageKB(pAFMI) << " KB pages and 2^"
                   << unsigned{pagesLog2} << " pages a block are not supported (8 KB pages, 256 pages only)"
                   << std::endl;
        SetErrorInfo("EAE", "");
        return true;
    }
    const std::filesystem::path folder = gw::os::stationFolder() / "Reference";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path path = folder / ("EransCnt_Port" + std::to_string(u8Port + 1) + ".txt");
    // The file is created empty before SetNormalFMCOrFail, so a result from an earlier run does
    // not survive a failed mode switch.
    std::ofstream file(path, std::ios::trunc);
    if (!SetNormalFMCOrFail(*this)) return true;

    const stDriveHandles& h = gstProcData.stHandles;
    const mgb::EraseCountGeometry geometry = mgb::EraseCountGeometryOf(pAFMI);
    std::vector<uint8_t> data(8192);
    uint8_t spare[64];
    uint32_t failures = 0;
    bool found = false;
    // D0 is searched page by page on chip enable 0. It is the page whose spare starts with 0xE0,
    // the mark ProgramDivisions gives division 0, and whose data starts with 'Q'.
    for (uint32_t page = mgb::kD0SearchFirstPage; page <= mgb::kD0SearchLastPage; ++page) {
        if (!mgb::ReadMGBPageData(clUFDFunction, h, 0, page, data) && ++failures >= kD0SearchFailures) break;
        SendTrace(std::to_string(page));
        mgb::ReadMGBPageSpare(clUFDFunction, h, spare);
        if (spare[0] != 0xE0 || data[0] != 'Q') continue;
        char text[32];
        std::snprintf(text, sizeof text, "D0 Addr: %04X", page);
        SendTrace(text);
        std::memcpy(&stD0Read, data.data(), sizeof stD0Read);
        found = true;
        break;
    }
    if (!found) {
        file << "Not Find MGB" << '\n';
        file.close();
        SetErrorInfo("EAE", "");
        return true;
    }
    const auto* d0 = reinterpret_cast<const uint8_t*>(&stD0Read);
    // D0 supplies 24 block/count pairs, and writing stops if the stream fails.
    for (uint32_t j = 0; j < kD0Entries && file; ++j)
        file << CountLine(le::Get16(d0 + kD0BlockWords + 2 * j), le::Get16(d0 + kD0CountWords + 2 * j)) << '\n';
    // The division list the builders wrote: big-endian block numbers where the part's family keeps them.
    const uint8_t* list = d0 + mgb::MGBMbaOffset(mgb::MGBFamilyOf(pAFMI));
    // Entry 0 names D0 itself, which was already read, so the loop starts at 1; entries of 0xFFFF
    // are unused.
    for (uint32_t i = 1; i < mgb::kMaxDivisions; ++i) {
        const uint16_t block = mgb::GetBE16(list + 2 * i);
        if (block == 0xFFFF) continue;
        // DivisionTablePage gives the chip enable and page that hold the division's table for this
        // geometry.
        const mgb::MGBTablePage at = mgb::DivisionTablePage(block, geometry);
        char text[48];
        std::snprintf(text, sizeof text, "%04X", at.page);
        SendTrace(text);
        // Read failures are only traced. Only data starting with "ROUQ" is taken as a Dx record
        // and dumped.
        if (!mgb::ReadMGBPageData(clUFDFunction, h, at.ce, at.page, data)) SendTrace(std::string("Don't Get Dx :") + text);
        if (!mgb::ReadMGBPageSpare(clUFDFunction, h, spare)) SendTrace(std::string("Get Dx RDNT fail :") + text);
        if (std::memcmp(data.data(), "ROUQ", 4) != 0) continue;
        std::memcpy(&stDxRead, data.data(), sizeof stDxRead);
        const auto* dx = reinterpret_cast<const uint8_t*>(&stDxRead);
        for (uint32_t k = 0; k < mgb::kDxEntries && file; ++k)
            file << CountLine(le::Get16(dx + kDxBlockWords + 2 * k), le::Get16(dx + kDxCountWords + 2 * k)) << '\n';
    }
    // Closing flushes every line before SortLines reads the file back and rewrites it in block
    // order.
    file.close();
    SortLines(path);
    return false;
}
