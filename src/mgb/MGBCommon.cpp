#include "MGBCommon.h"

#include "platform/os/StationFolder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <system_error>

namespace mgb {

void NormaliseBlockList(std::vector<uint16_t>& list, const NormaliseRule& rule) {
    // Two planes half a chip apart: an entry lists its plane pair's first block (its number modulo
    // 1024) and stays listed itself, since the walk hands out every block number up to the block count
    // and a listed block above 1023 (on a later chip enable, or the second plane) must never be mapped.
    if (rule.planeShift == 1 && rule.mode == 3) {
        const size_t count = list.size();
        for (size_t i = 0; i < count; ++i)
            if (list[i] > 0x3FF) list.push_back(static_cast<uint16_t>(list[i] & 0x3FF));
    }
    for (uint16_t& entry : list) {
        if (rule.planeShift == 1) {
            if (rule.mode != 3 && !(rule.keepTlcPairs && (entry & 3) == 3)) entry = static_cast<uint16_t>(entry & 0xFFFE);
        } else if (rule.planeShift == 2) {
            entry = static_cast<uint16_t>(entry & 0xFFFC);
        }
    }
    // Sort and drop duplicates through a bitmap of all block numbers.
    ListedBlocks set;
    set.Assign(list);
    list.clear();
    set.AppendTo(list);
}

void LogBlockList(std::ostream* log, const std::vector<uint16_t>& list) {
    if (!log) return;
    *log << "Mark Blk Addr : " << std::endl;
    *log << std::dec << "Block count :" << list.size() << std::endl;
    if (list.empty()) return;
    *log << std::hex;
    for (uint16_t entry : list) *log << std::setw(10) << std::setfill(' ') << entry << '\n';
    log->flush();
}

void ListedBlocks::Assign(const std::vector<uint16_t>& list) {
    bits_.fill(0);
    for (uint16_t block : list) bits_[block >> 6] |= uint64_t(1) << (block & 63);
}

void ListedBlocks::AppendTo(std::vector<uint16_t>& out) const {
    for (uint32_t word = 0; word < bits_.size(); ++word)
        for (uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1)
            out.push_back(static_cast<uint16_t>(word * 64 + std::countr_zero(bits)));
}

uint32_t DivisionCount(uint32_t mapLength, uint32_t divisionSize) {
    const double x = static_cast<double>(mapLength) / static_cast<double>(divisionSize);
    const double f = (x - std::floor(x)) * static_cast<double>(divisionSize);
    return static_cast<uint32_t>(f < 8.0 ? std::floor(x) : std::ceil(x)) + 1;
}

std::string SummaryText(std::initializer_list<SummaryLine> lines) {
    std::string text;
    for (const auto& line : lines) text.append(line.label).append(line.value).append("\n");
    return text;
}

void MGBLogFile::Open(const char* prefix, uint8_t port, uint8_t ceCount, bool vpMode, const MGBLogOptions& options) {
    trace_ = options.trace;
    if (port == 0xFF || options.logEnable == 0) return;
    const auto folder = gw::os::stationFolder() / "log";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    char name[96];
    std::snprintf(name, sizeof name, "%s_Port%d_CE%d%s.txt", prefix, port, ceCount, vpMode ? "_VP" : "");
    file_.open(folder / name, std::ios::out | std::ios::trunc | std::ios::binary);
}

void MGBLogFile::WriteLine(const std::string& text) {
    if (!file_.is_open()) return;
    file_ << text << "\r\n";
    Trace(text);
}

void MGBLogFile::Trace(const std::string& text) const {
    if (trace_) trace_(text);
}

} // namespace mgb
