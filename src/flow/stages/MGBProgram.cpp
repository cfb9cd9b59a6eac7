// Programming of the MGB tables: each division's record goes into the first page of the block that
// the D0 record's division-block list names, with the division number in the page's spare bytes.
#include "StageSupport.h"

#include "Classes/AFMI.h"
#include "mgb/MGBCommon.h"
#include "mgb/MGBFamily.h"

#include <cstring>
#include <vector>

namespace {

using namespace stages;

// SetRdnt sends each division's spare mark with a separate GetSetRedundant command before
// ProgramSysDataPage. MarkInCommand hands the mark to ProgramPagesWithRdnt, and it also selects
// the Rebuild MGB family when the list offset is looked up.
enum class DivisionWrite { SetRdnt, MarkInCommand };

// Returns false at the first check or command that fails. The blocks already read stay in
// vecDivisionBlk, which is only appended to here. With zero divisions nothing is programmed and
// the result is true. Division 0 takes d0Size bytes of d0; each later division d takes dxSize
// bytes of dx starting at (d - 1) * dxSize.
bool ProgramDivisions(MPFlowAction74051& f, DivisionWrite how, std::span<const uint8_t> d0, uint16_t d0Size,
                      std::span<const uint8_t> dx, uint16_t dxSize, uint16_t divisions, uint16_t pageSize)
{
    const bool rebuild = how == DivisionWrite::MarkInCommand;
    const uint32_t mba =
        mgb::MGBMbaOffset(mgb::MGBFamilyOf(f.pAFMI, rebuild ? mgb::MGBBuild::Rebuild : mgb::MGBBuild::Production));
    // The division-block list has room for 34 blocks; every record read must lie in its buffer.
    if (divisions > mgb::kMaxDivisions) {
        f.ofsFlowLog << "Err :Division count(" << std::dec << divisions << ") > " << unsigned{mgb::kMaxDivisions}
                     << std::endl;
        return false;
    }
    // All three bounds must hold: d0Size lies within d0, the list of two-byte entries at mba lies
    // within d0Size, and dx holds divisions - 1 whole records. With 3 divisions and a dxSize of
    // 512, dx needs 1024 bytes.
    const bool inside = d0Size <= d0.size() && mba + 2u * divisions <= d0Size &&
                        (divisions < 2 || uint64_t{divisions - 1u} * dxSize <= dx.size());
    if (divisions > 0 && !inside) {
        f.ofsFlowLog << "Err :MGB records lie outside their buffers" << std::endl;
        return false;
    }
    const stDriveHandles& h = f.gstProcData.stHandles;
    const uint16_t subType = AFMI::LE16(f.pAFMI2, AFMIPos::u16ProgramMethod);
    // Only production builds fetch the enhanced SLC parameter, and only for program methods 5 and
    // 7. If the fetch fails, E10 is set before any page is written.
    if (!rebuild && (subType == 5 || subType == 7)) {
        f.ofsFlowLog << "Get Enhance SLC Parameter" << std::endl;
        if (!f.clUFDFunction.GetEnhanceSLCParameter(h.hVolume, h.hPipeIn, h.hPipeOut)) {
            f.ofsFlowLog << "CMD Fail:Get Enhance SLC Parameter Fail" << std::endl;
            f.SetErrorInfo("E10", "Get Enhance SLC Parameter Fail");
            return false;
        }
    }
    const uint8_t shift = BlockPageShift(f);
    std::vector<uint8_t> page(pageSize, 0);
    for (uint32_t d = 0; d < divisions; ++d) {
        const uint16_t block = mgb::GetBE16(d0.data() + mba + 2 * d);
        f.vecDivisionBlk.push_back(block);
        f.ofsFlowLog << "Divsion blk :" << divisions << std::endl;

        // The first byte of the spare mark is 0xE0 plus the division index, so D0 carries 0xE0,
        // the byte BlockEraseCountStage searches for. Bytes 1 and 2 are 0x00 and 0x01, and the
        // rest stay zero.
        uint8_t mark[64] = {};
        mark[0] = static_cast<uint8_t>(0xE0 + d);
        mark[1] = 0x00;
        mark[2] = 0x01;
        if (!rebuild) {
            f.ofsFlowLog << "MGB RDNT Byte :" << std::endl;
            f.DumpHexToLog(f.ofsFlowLog, mark, sizeof mark);
            if (!f.clUFDFunction.GetSetRedundant(mark, false, h.hVolume, h.hPipeIn, h.hPipeOut)) {
                f.ofsFlowLog << "CMD Fail:Command Error (Set RDNT)" << std::endl;
                return false;
            }
        }
        const uint8_t* record = d == 0 ? d0.data() : dx.data() + (d - 1) * dxSize;
        const uint16_t size = d == 0 ? d0Size : dxSize;
        if (size > pageSize) {
            f.ofsFlowLog << "Err :Prog real size(" << size << ") > page size(" << pageSize << ")" << std::endl;
            return false;
        }
        std::memcpy(page.data(), record, size);
        // The block number becomes the address of its first page: with a shift of 8, block 0x12
        // becomes page 0x1200.
        const uint32_t address = uint32_t{block} << shift;
        const bool programmed = rebuild ? f.ProgramPagesWithRdnt(page.data(), pageSize, address, mark, "ReBuild_Div")
                                        : f.ProgramSysDataPage(page.data(), pageSize, address, 0, "Div");
        if (!programmed) return false;
        // D0 and Dx records can differ in size, so without clearing, a shorter record would leave
        // the previous record's tail in the page.
        std::fill(page.begin(), page.end(), 0);
    }
    return true;
}

} // namespace

bool MPFlowAction74051::SetupMGBRedundancy(std::span<const uint8_t> d0, uint16_t d0Size, std::span<const uint8_t> dx,
                                           uint16_t dxSize, uint16_t divisions, uint16_t pageSize)
{
    return ProgramDivisions(*this, DivisionWrite::SetRdnt, d0, d0Size, dx, dxSize, divisions, pageSize);
}

bool MPFlowAction74051::RebuildDivisionBlock(std::span<const uint8_t> d0, uint16_t d0Size, std::span<const uint8_t> dx,
                                             uint16_t dxSize, uint16_t divisions, uint16_t pageSize)
{
    return ProgramDivisions(*this, DivisionWrite::MarkInCommand, d0, d0Size, dx, dxSize, divisions, pageSize);
}
