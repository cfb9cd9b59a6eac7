// The rules of the MGB stages that do not touch the drive: the blocks the mapping must avoid, the user
// area as a block count, the builder family of a build or rebuild and the retry rule of a TLC build.
#pragma once

#include "flow/engine/MPFlowAction74051.h"
#include "mgb/MGBFamily.h"

#include <cstdint>
#include <string>
#include <vector>

namespace stages {

// The part whose bad blocks are marked together with their upper neighbour.
inline constexpr char kMarkPairPart[] = "P1U4GA30GT";

// A block number as the MGB stages log it: "0x" and lower-case digits, right-aligned in 10 places.
std::string BlockField(uint32_t block);

// The blocks the mapping must avoid, in this order: the system blocks (first pages of the flow's
// system-block list turned into blocks by the programming rule), each followed by the block of its
// plane copies when the part writes them (StageSupport's SystemPageCopies), then the original bad blocks, then
// the blocks the Full R/W test found bad; for the mark-pair part every listed bad block b brings b + 1
// along (and the flow's mark-pair flag is set). Not sorted, repeats kept; every step is logged.
std::vector<uint16_t> GatherAvoidBlocks(MPFlowAction74051& flow);

// The user area in blocks for a fitted size in MiB. Blocks of 1 MiB or more divide whole MiB (TLC
// blocks count one and a half times their SLC size, truncated at every step); smaller blocks divide
// KiB. blocks is 0 when the block has no size.
struct stUserArea {
    uint32_t blockMB = 0;    // whole MiB of one block (0: below 1 MiB)
    uint32_t blockKiB = 0;   // KiB of one block
    uint32_t blocks = 0;     // user blocks, rounded up
};
stUserArea UserAreaBlocks(uint32_t fittedMB, uint32_t pageKB, uint32_t realPages, uint32_t planes, bool tlc);

// What a failed TLC build leaves for the next attempt.
enum class TlcRetryAction : uint8_t {
    MoveFigure,   // store newFigure and build again
    StepPBlk,     // build again with newPBlk, not counted as an attempt
    Fail,         // end with the failed builder's code; newFigure is stored first when store is set
};

struct stTlcRetryInput {
    uint16_t shortfall = 0;       // data blocks the failed build left unmapped
    uint16_t surplusPerCe = 0;    // SLC blocks to spare per chip enable
    uint16_t shortagePerCe = 0;   // SLC blocks missing per chip enable
    uint16_t figure = 0;          // SLC figure the failed build used
    uint8_t pblk = 0;             // working PBlk set count
    uint32_t moves = 0;           // figure moves made so far
    uint8_t ceCount = 1;
    bool vp = false;
    uint8_t planeShift = 0;
    uint32_t maxFigure = 0;       // real blocks of one chip enable
};

struct stTlcRetryStep {
    TlcRetryAction action = TlcRetryAction::Fail;
    uint32_t need = 0;
    uint32_t k = 0;
    uint16_t newFigure = 0;
    uint8_t newPBlk = 0;
    bool store = false;           // with Fail: the 50th move is stored before the stage ends
};

inline constexpr uint32_t kTlcMaxFigureMoves = 50;
inline constexpr uint8_t kTlcLowestPBlk = 6;

// The next step after a failed TLC build. Moves that would leave 1 .. maxFigure fail at once.
stTlcRetryStep NextTlcAttempt(const stTlcRetryInput& in);

// Maps a builder's error code to the stage's error code: 0 (programming failed) E30, 1 E36, 2 E37,
// 3 E38, 4 E31.
const char* MGBBuilderErrorCode(uint8_t builderCode);

} // namespace stages
