// Which MGB builder family a flash part's tables come from, and where that family's D0 record keeps
// its division-block list. The MGB stages choose their builder here and the programming routines and
// readers find `u16Mba` here, so the builder that ran and the offset that is read cannot disagree.
#pragma once

#include <cstdint>

namespace mgb {

enum class MGBFamily : uint8_t { Generic, OBP, ED3M, HynixTLCM };

// Production builds (the MGB stage) and rebuilds (the rebuild stage) choose differently.
enum class MGBBuild : uint8_t { Production, Rebuild };

// The family from the part's record: cell type (low four bits of byte 60) and byte 75.
// Production: cell types 1-3 take ED3M when byte 75 is at most 8, else OBP; 4 takes OBP; 5 takes
// Hynix TLC when byte 75 is at most 4, else the generic builder; every other cell type the generic
// builder. Rebuild: ED3M for cell types 1-3, else the generic builder.
MGBFamily MGBFamilyOf(const uint8_t* afmi, MGBBuild build = MGBBuild::Production);

// Byte offset of `u16Mba` in a D0 record of the family: 8 for the layouts with a head word (ED3M and
// Hynix TLC), else 4.
uint32_t MGBMbaOffset(MGBFamily family);

} // namespace mgb
