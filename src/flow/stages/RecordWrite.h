// Writing one system record into every allocated system block: the record's page in block k is its
// page in block 0 plus block k's distance from block 0; the spare bytes are set before the block's
// first copy (not on the flash families that mark their pages themselves); a second copy goes one
// block further on two-plane parts that ask for it.
#pragma once

#include "StageSupport.h"

#include "Classes/CodeBank.h"
#include "Classes/LittleEndian.h"
#include "parameters/ParameterRecords.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace stages {

struct RecordWriteRule {
    std::string kind;                        // the system-data kind of the page routine
    std::array<uint8_t, 64> spare{};         // the record's mark in the spare bytes
    bool logSpare = true;                    // "RDNT Byte :" and the spare bytes before they are set
    std::string spareFailLog, spareFailCode; // when the controller refuses the spare bytes
    std::string programFailLog, programFailCode;   // when a copy fails to program, read back or compare
    std::function<void(uint16_t block)> beforeBlock;     // before the block's spare bytes
    std::function<void(uint16_t block)> afterSpare;      // after them, before the copies
    std::function<void(uint16_t block)> beforeCopy;      // before each copy
};

// Writes the record (size bytes; whole KiB are programmed, the rest compared as zero) into every
// system block; on the first failure logs it, sets the failing step's error code and returns false.
bool WriteRecordToSystemBlocks(MPFlowAction74051& flow, uint32_t recordPage, const uint8_t* data, uint32_t size,
                               const RecordWriteRule& rule);

// The page of a record in system block k, given its page in system block 0.
inline uint32_t RecordPageInBlock(const MPFlowAction74051& flow, uint32_t pageInBlock0, uint16_t block)
{
    return pageInBlock0 + (flow.SysBlkPage[block] - flow.SysBlkPage[0]);
}

} // namespace stages
