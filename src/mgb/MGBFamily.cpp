/*
 * Chooses the MGB builder family from a part's record and gives the offset of `u16Mba` in that
 * family's D0 record.
 */
#include "MGBFamily.h"

#include "Classes/AFMI.h"
#include "MGBRecords.h"

namespace mgb {

MGBFamily MGBFamilyOf(const uint8_t* afmi, MGBBuild build)
{
    const uint8_t cell = AFMI::CellType(afmi);
    const uint8_t byte75 = AFMI::Byte(afmi, AFMIPos::u8CECount);
    const bool tlc = cell >= 1 && cell <= 3;
    // Rebuilds ignore byte 75 and never pick OBP or Hynix TLC.
    if (build == MGBBuild::Rebuild) return tlc ? MGBFamily::ED3M : MGBFamily::Generic;
    if (tlc) return byte75 <= 8 ? MGBFamily::ED3M : MGBFamily::OBP;
    if (cell == 4) return MGBFamily::OBP;
    if (cell == 5) return byte75 <= 4 ? MGBFamily::HynixTLCM : MGBFamily::Generic;
    return MGBFamily::Generic;
}

uint32_t MGBMbaOffset(MGBFamily family)
{
    const bool headWord = family == MGBFamily::ED3M || family == MGBFamily::HynixTLCM;
    return headWord ? kTlcMbaOffset + 4 : kGenMbaOffset;
}

} // namespace mgb
