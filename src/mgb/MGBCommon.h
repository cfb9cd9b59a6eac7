// Pieces shared by the MGB table builders: error codes and texts, block-list normalisation and
// logging, the division count, big-endian entries and the per-port MGB log file.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace mgb {

// Error codes of every builder; the texts carry their blanks exactly.
enum : uint8_t {
    kMGBOk = 0,
    kMGBFillDiv0Fail = 1,
    kMGBFillDivXFail = 2,
    kMGBFlashTypeNoSupport = 3,
    kMGBMaxMappingBlk = 4,
};
inline constexpr const char* kTextFillDiv0Fail = "Fill Div0 Fail.";
inline constexpr const char* kTextFillDivXFail = "Fill DivX Fail.";
inline constexpr const char* kTextFlashTypeNoSupport = "  Flash type no support.  ";
inline constexpr const char* kTextMaxMappingBlk = "  Max Mapping Blk aren't enough.  ";
inline constexpr const char* kTextMaxMappingBlkShort = "Max Mapping Blk aren't enough.";

// Room of the division-block list (`u16Mba`) of every D0 record.
inline constexpr uint16_t kMaxDivisions = 34;
// Block numbers are 16-bit and 0xFFFF marks an empty entry, so a flash holds at most 65,535 blocks.
inline constexpr uint32_t kMaxBlockCount = 0xFFFF;

// The mapping-table searches (the Erase Count Tool's TLC reader, the block-erase-count stage) read
// pages kD0SearchFirstPage to kD0SearchLastPage of chip enable 0: a table below the first is never
// found, so a used drive's search passes over the blocks right behind the system blocks, where
// production left its first table.
inline constexpr uint32_t kD0SearchFirstPage = 1023;
inline constexpr uint32_t kD0SearchLastPage = 0xFFFF;

// How a builder aligns a bad or system block to its plane set.
struct NormaliseRule {
    uint8_t planeShift = 0;
    uint8_t mode = 1;
    bool keepTlcPairs = false; // plane shift 1 (not mode 3): entries whose two low bits are 3 stay
};

// Aligns every entry as the rule says, sorts ascending and removes duplicates, in place. With two
// planes half a chip apart (plane shift 1, mode 3) a block above 1023 is listed with its number modulo
// 1024 besides itself.
void NormaliseBlockList(std::vector<uint16_t>& list, const NormaliseRule& rule);

// Writes the "Mark Blk Addr" block to the flow log (nothing when log is null). The stream is left in
// hexadecimal mode when the list has an entry.
void LogBlockList(std::ostream* log, const std::vector<uint16_t>& list);

// The listed blocks as a bitmap over every 16-bit block number: one lookup per block of a walk.
class ListedBlocks {
public:
    void Assign(const std::vector<uint16_t>& list);
    bool Contains(uint32_t block) const { return block <= 0xFFFF && (bits_[block >> 6] >> (block & 63)) & 1; }
    // Appends every block of the set in ascending order.
    void AppendTo(std::vector<uint16_t>& out) const;

private:
    std::array<uint64_t, 1024> bits_{};
};

// Division count of a map of mapLength entries, divisionSize entries per Dx record: a remainder
// below 8 stays in D0's own map, from 8 on it takes a Dx record. Computed in IEEE double precision.
uint32_t DivisionCount(uint32_t mapLength, uint32_t divisionSize);

// A summary text: every line is its label, its value and "\n".
struct SummaryLine {
    const char* label;
    std::string value;
};
std::string SummaryText(std::initializer_list<SummaryLine> lines);
inline std::string PlaneType(uint8_t planeShift) { return planeShift != 0 ? "Two" : "Single"; }

// Stores a 16-bit value big-endian at p.
inline void PutBE16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}
inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Per-port switch of the MGB log file and where trace lines go, filled by the caller: logEnable is
// the low byte of [UserDef] LogEnable of the settings file (the file that [Path] INIFile of
// "Default.ini" names, else "Default.ini" itself; 0 when missing).
struct MGBLogOptions {
    uint8_t logEnable = 0;
    std::function<void(const std::string&)> trace; // the trace viewer (SendTrace); empty: none
};

// The MGB log file of one builder object: "log/<prefix>_Port<p>_CE<c>[_VP].txt" below the station
// folder, created anew by Open; lines end in CR LF and are also traced.
class MGBLogFile {
public:
    // Does nothing unless port is not 0xFF and logging is enabled; a file that cannot be created
    // leaves logging off.
    void Open(const char* prefix, uint8_t port, uint8_t ceCount, bool vpMode, const MGBLogOptions& options);
    bool IsOpen() const { return file_.is_open(); }
    bool HasTrace() const { return static_cast<bool>(trace_); }
    void WriteLine(const std::string& text);
    // Sends a line to the trace viewer only.
    void Trace(const std::string& text) const;

private:
    std::ofstream file_;
    std::function<void(const std::string&)> trace_;
};

} // namespace mgb
