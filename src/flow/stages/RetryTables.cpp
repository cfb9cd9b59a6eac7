#include "RetryTables.h"

#include <algorithm>

namespace retry {

namespace {

// One stored layout: the table size and the two counts it must carry.
struct Layout {
    size_t table;
    uint8_t retries, registers;
};

struct Messages {
    bool slcCountNotes;   // failed count votes are noted
    bool tlcRetryNote;    // the retry count is noted, a failed vote too
    bool inverseSearch;   // "Go to Search Inv_Set" before the inverse vote
    bool inverseValue;    // each byte taken from the inverse copies
};

// Header votes, then every table byte from its copies or, failing that, from its inverse copies.
bool Decode(std::span<const uint8_t> stored, std::span<uint8_t> out, const Layout& layout, const Messages& say,
            const Note& note)
{
    const size_t set = 2 * layout.table;
    if (stored.size() != 16 + 8 * set || out.size() != layout.table) return false;
    const std::optional<uint8_t> retries = VoteByte(stored.data(), 1);
    const std::optional<uint8_t> registers = VoteByte(stored.data() + 8, 1);
    if (say.slcCountNotes && !retries) note("Search Total_RRCnt Fail");
    if (say.slcCountNotes && !registers) note("Search RR_RegCnt Fail");
    if (say.tlcRetryNote) note(retries ? "Total_RRCnt = " + std::to_string(*retries) : "Search Total_RRCnt Fail");
    if (retries.value_or(0) != layout.retries || registers.value_or(0) != layout.registers) {
        note("Total_RRCnt or RR_RegCnt Error.");
        return false;
    }
    for (size_t b = 0; b < layout.table; ++b) {
        const uint8_t* copy0 = stored.data() + 16 + b;
        if (const std::optional<uint8_t> value = VoteByte(copy0, set)) {
            out[b] = *value;
            continue;
        }
        if (say.inverseSearch) note("Search u8RRTBuff[] Fail,Go to Search Inv_Set");
        const std::optional<uint8_t> inverse = VoteByte(copy0 + layout.table, set);
        if (!inverse) {
            note("Search Inv_Set u8RRTBuff Fail");
            return false;
        }
        out[b] = static_cast<uint8_t>(0xFF - *inverse);
        if (say.inverseValue) note("Inv_Set u8RRTBuff[" + std::to_string(b) + "] = " + std::to_string(*inverse));
    }
    return true;
}

} // namespace

std::optional<uint8_t> VoteByte(const uint8_t* first, size_t stride)
{
    for (size_t s = 0; s < 8; ++s) {
        const uint8_t candidate = first[s * stride];
        size_t same = 0;
        for (size_t t = 0; t < 8; ++t) same += first[t * stride] == candidate;
        if (same >= 5) return candidate;
    }
    return std::nullopt;
}

bool DecodeRetryTable(std::span<const uint8_t> stored, std::span<uint8_t> out, const Note& note)
{
    std::fill(out.begin(), out.end(), uint8_t{0xFF});
    return Decode(stored, out, Layout{kHynixTableBytes, 8, 4}, Messages{false, false, true, true}, note);
}

bool DecodeRetryTableSlcTlc(std::span<const uint8_t> stored, std::span<uint8_t> out, const Note& note)
{
    if (stored.size() < 16 || stored[7] != 0x1B) return false;
    if (stored[8] == 1) return Decode(stored, out, Layout{kSlcTableBytes, 27, 1}, Messages{true, false, true, false}, note);
    if (stored[8] == 8) return Decode(stored, out, Layout{kTlcTableBytes, 27, 8}, Messages{false, true, false, true}, note);
    return false;
}

} // namespace retry
