/*
 * Builds a simulated production station from the simulation INI file in a station folder, then
 * serves it as the USB topology source and as the opener of volumes and bulk pipes. Load reads and
 * checks the file, resolves flash parts and sCode images in a code bank, and passes the resulting
 * SimStationConfig through Create to Build. Build plugs hubs into an in-memory topology, records
 * where each production port hangs, and makes one SimDrive for each port that names a part. Later
 * queries and opens first poll every drive's bus state under mutex_, plugging or unplugging it in
 * the topology. The collected changes are announced only after that lock is released.
 */
#include "platform/sim/SimStation.h"

#include "Classes/CodeBank.h"
#include "Classes/FirmwareSettings.h"
#include "Classes/SysBlkSearch.h"
#include "platform/ini/IniFile.h"
#include "platform/sim/SampleCodeBank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

namespace gw::sim {

namespace fs = std::filesystem;

namespace {

// Names the root hub in Hub= and Parent= values, and keys the root's entries, lowercased, in the
// hub-path and port-count maps.
constexpr char kRoot[] = "Root";
constexpr char kRootHubInstance[] = "USB\\ROOT_HUB20\\4&2F3A1B5C&0";

// Casts to unsigned char before tolower so that chars with the high bit set do not pass negative
// values; names are lowered to serve as case-insensitive map keys.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The size check comes first, so std::equal only walks ranges of the same length.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Text that is all white space yields an empty string, because b reaches e.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Pieces are trimmed and empty ones dropped, so "3, ,5," gives {"3","5"} and empty text gives no
// items.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        // When no separator is left, find returns npos; min clamps that to the end so the last
        // piece runs to the end of the text.
        const size_t end = std::min(text.find(separator, start), text.size());
        const std::string item = Trim(text.substr(start, end - start));
        if (!item.empty()) items.push_back(item);
        // After the last piece, start becomes size + 1, which ends the loop.
        start = end + 1;
    }
    return items;
}

// A decimal or 0x-hexadecimal number, the whole text.
bool ParseNumber(const std::string& text, uint64_t& value) {
    // The prefix counts as hex only if a digit follows it, so "0x" alone is read as decimal and
    // fails at the 'x'. Examples: "0x1F" and "31" both give 31, while " 5" and "-1" fail.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    // The number must fill the whole text and must not be empty. from_chars also reports values
    // above UINT64_MAX as an error.
    return ec == std::errc() && ptr == last && first != last;
}

// The keys of one section of the file.
class SectionReader {
public:
    // Holds references: the section and the shared error string must outlive the reader, and every
    // Fail overwrites that string.
    SectionReader(const ini::IniSection& section, std::string& error) : section_(section), error_(error) {}

    bool Has(const char* key) const { return Find(key) != nullptr; }
    // Key lookup ignores case; if a section repeats a key, the first occurrence wins.
    std::string Text(const char* key, const std::string& def = {}) const {
        const std::string* value = Find(key);
        return value ? *value : def;
    }
    // Keys every section of its kind spells out: a file cut short lacks them.
    bool Require(std::initializer_list<const char*> keys) const {
        for (const char* key : keys)
            if (!Has(key)) return Fail(std::string("has no ") + key + "= line; the file may be cut short");
        return true;
    }

    // An absent key yields def without any range check. A present key must parse and lie within
    // [min, max], and the callers' max values keep the result within T. For example,
    // Number("HubPort", 1, 1, 15, ...) on "HubPort=0x10" fails with "HubPort=0x10 is not a number
    // from 1 to 15".
    template <class T> bool Number(const char* key, uint64_t def, uint64_t min, uint64_t max, T& out) const {
        uint64_t v = def;
        if (Has(key)) {
            const std::string text = Trim(Text(key));
            if (!ParseNumber(text, v) || v < min || v > max)
                return Fail(std::string(key) + "=" + text + " is not a number from " + std::to_string(min) + " to " +
                            std::to_string(max));
        }
        out = static_cast<T>(v);
        return true;
    }
    // Accepts 0 or 1 in any form ParseNumber reads, such as "0x1"; an absent key gives false.
    bool Flag(const char* key, bool& out) const {
        uint64_t v = 0;
        if (!Number(key, 0, 0, 1, v)) return false;
        out = v != 0;
        return true;
    }
    // Appends to out, so an absent or empty key adds nothing. Each item must lie below limit, and
    // repeated numbers are kept as given.
    bool Blocks(const char* key, uint32_t limit, std::vector<uint32_t>& out) const {
        for (const std::string& item : Split(Text(key), ',')) {
            uint64_t v = 0;
            if (!ParseNumber(item, v) || v >= limit)
                return Fail(std::string(key) + ": \"" + item + "\" is not a block number below " + std::to_string(limit));
            out.push_back(uint32_t(v));
        }
        return true;
    }
    // "Operation[:delayMs][@skip][xcount]" items, comma separated.
    bool Commands(const char* key, bool slow, std::vector<CommandFault>& out) const {
        for (const std::string& item : Split(Text(key), ',')) {
            CommandFault f;
            std::string rest = item;
            auto take = [&](char mark, uint64_t& value) {
                const size_t at = rest.rfind(mark);
                if (at == std::string::npos) return true;
                const bool ok = ParseNumber(rest.substr(at + 1), value);
                rest.resize(at);
                return ok;
            };
            uint64_t count = 1, skip = 0, delay = 0;
            // Short-circuits, so once one suffix fails the rest are not read. The delay is read
            // only for SlowCommands.
            bool ok = take('x', count) && take('@', skip) && (!slow || take(':', delay));
            f.operation = Trim(rest);
            // The count must be at least 1 and the delay at most an hour (3600000 ms); slow items
            // also need a delay above 0.
            ok = ok && !f.operation.empty() && count > 0 && count <= UINT32_MAX && skip <= UINT32_MAX &&
                 delay <= 3600000 && (!slow || delay > 0);
            if (!ok)
                return Fail(std::string(key) + ": \"" + item + "\" is not " +
                            (slow ? "Operation:delayMs[@skip][xcount]" : "Operation[@skip][xcount]"));
            f.skip = uint32_t(skip);
            f.count = uint32_t(count);
            f.delayMs = uint32_t(delay);
            out.push_back(f);
        }
        return true;
    }
    // Prefixes the section name, as in "[Port3] HubPort=0 is not ...". It always returns false, so
    // callers can return its result directly.
    bool Fail(const std::string& text) const {
        error_ = "[" + section_.name + "] " + text;
        return false;
    }

private:
    // Linear scan with case-insensitive names, returning a pointer into the section's storage.
    const std::string* Find(const char* key) const {
        for (const auto& [name, value] : section_.values)
            if (EqualNoCase(name, key)) return &value;
        return nullptr;
    }

    const ini::IniSection& section_;
    std::string& error_;
};

// The length of the bank's first sCode image: the firmware a produced drive was made with, which
// decides at which SLC page of its system blocks the system data begin. 0 when there is none.
uint32_t FirstSCodeLength(const fs::path& bankPath) {
    // An unreadable header gives 0, as does a table with no 'S' entry.
    uint8_t header[codebank::kHeaderSize];
    try {
        codebank::ReadHeader(bankPath.string(), header);
    } catch (const std::exception&) {
        return 0;
    }
    for (unsigned i = 0; i < codebank::kEntryCount; ++i) {
        const codebank::Entry entry = codebank::ConvertedEntryAt(header, i);
        // The first entry with length 0 ends the table, so entries after it are never looked at.
        if (entry.length == 0) break;
        if (entry.type() == 'S') return entry.length;
    }
    return 0;
}

// Where production put a produced drive's system blocks: on the search rule's candidates from its
// third on (the encoder skips bad blocks and takes as many as the part keeps), with the data on the
// part's SLC pages from the search's first index.
ProducedLayout MakeProducedLayout(const DriveConfig& d, const std::array<uint8_t, 240>& slcTable, uint32_t sCodeLength) {
    // pageBytes comes from the geometry's page size in KiB. The first SLC index comes from the
    // sCode length, that page size and the low four bits of AFMI byte 60.
    const NandGeometry g = NandGeometry::FromAFMI(d.afmi.data());
    ProducedLayout layout;
    layout.place.slcTable = slcTable;
    layout.place.pageBytes = g.pageKiB * 1024;
    layout.place.firstIndex = sysblk::FirstSlcIndex(sCodeLength, layout.place.pageBytes, d.afmi[60] & 0x0F);
    const std::vector<uint32_t> candidates = SystemBlockCandidates(g, 1, d.afmi[43]);
    // The first two candidates are dropped; with two or fewer, blockAddresses stays empty.
    if (candidates.size() > 2) layout.blockAddresses.assign(candidates.begin() + 2, candidates.end());
    return layout;
}

// Reads one [PortN] section into out, returning false with the reason already written by r. The
// part must be found before the block lists are read, because their upper limit comes from the
// part's geometry and chip-enable count.
bool ReadPort(const SectionReader& r, int port, clMergeCodeBank& bank, uint32_t sCodeLength, uint32_t defaultDelay,
              SimPortConfig& out) {
    out.port = port;
    // Part is there even for an empty port ("Part=").
    if (!r.Require({"Part"})) return false;
    // The hub defaults to the root hub when Hub= is absent.
    out.hub = Trim(r.Text("Hub", kRoot));
    if (!r.Number("HubPort", 1, 1, 15, out.hubPort)) return false;
    out.part = Trim(r.Text("Part"));
    // An empty Part= ends reading here, leaving the port empty, with only its hub and hub port
    // set.
    if (out.part.empty()) return true;
    DriveConfig& d = out.drive;
    d.afmi.assign(codebank::kAFMIRecordSize, 0);
    if (!bank.FindAFMI(out.part, d.afmi.data())) return r.Fail("flash part \"" + out.part + "\" is not in the code bank");
    const NandGeometry g = NandGeometry::FromAFMI(d.afmi.data());
    if (g.blocksPerCE == 0 || g.pagesPerBlock == 0) return r.Fail("flash part \"" + out.part + "\" has no blocks");
    // Byte 75 of the AFMI record gives the default chip-enable count, with 0 and 255 read as 1 and
    // larger values capped at 8. For example, 2 gives 2 and 12 gives 8.
    const uint32_t recordCEs = (d.afmi[75] == 0 || d.afmi[75] == 255) ? 1 : std::min<uint32_t>(d.afmi[75], 8);
    if (!r.Number("ChipEnables", recordCEs, 1, 8, d.ceCount)) return false;
    // The total block count across all chip enables, used as the exclusive bound of every block
    // list below.
    const uint32_t blocks = g.blocksPerCE * d.ceCount;
    DriveFaults& f = d.faults;
    // FailCommands and SlowCommands both append to f.commands; only slow items carry a delay.
    if (!r.Blocks("BadBlocks", blocks, d.factoryBadBlocks) || !r.Blocks("EraseFailBlocks", blocks, f.eraseFailBlocks) ||
        !r.Blocks("ProgramFailBlocks", blocks, f.programFailBlocks) ||
        !r.Blocks("GrownBadBlocks", blocks, f.grownBadBlocks) ||
        !r.Blocks("FullRWFailBlocks", blocks, f.fullRWFailBlocks) || !r.Commands("FailCommands", false, f.commands) ||
        !r.Commands("SlowCommands", true, f.commands) || !r.Commands("LostStatus", false, f.lostStatus) ||
        !r.Commands("StaleStatus", false, f.staleStatus) || !r.Flag("UnitAttention", f.unitAttention))
        return false;
    // The per-port reconnect delay defaults to the [Simulation] value passed in as defaultDelay.
    if (!r.Number("ReconnectDelayMs", defaultDelay, 0, 3600000, d.reconnectDelayMs) ||
        !r.Flag("NeverReturns", f.neverReturns) || !r.Number("ReturnPort", 0, 0, kProductionPorts - 1, f.returnPort) ||
        !r.Number("LateReturnMs", 0, 0, 3600000, f.lateReturnMs) ||
        !r.Flag("RetryFirstAddressBad", f.retryFirstAddressBad) || !r.Flag("Produced", out.produced))
        return false;
    // "3" gives k = 3 and m = 0, while "3,2" gives k = 3 and m = 2; each must lie from 0 to 8.
    if (r.Has("CorruptRetryCopies")) {
        // "k" or "k,m": copies of every table byte that differ, then of every inverse byte.
        const std::string text = Trim(r.Text("CorruptRetryCopies"));
        const std::vector<std::string> parts = Split(text, ',');
        uint64_t k = 0, m = 0;
        if (parts.empty() || parts.size() > 2 || !ParseNumber(Trim(parts[0]), k) || k > 8 ||
            (parts.size() == 2 && (!ParseNumber(Trim(parts[1]), m) || m > 8)))
            return r.Fail("CorruptRetryCopies=" + text + " is not k or k,m (numbers from 0 to 8)");
        f.corruptRetryCopies = uint32_t(k);
        f.corruptRetryInverseCopies = uint32_t(m);
    }
    // ReturnPort is read with default 0, then set to -1 when absent, so "no return port" is
    // distinct from port 0.
    if (!r.Has("ReturnPort")) f.returnPort = -1;
    uint64_t mb = 0;
    if (!r.Number("RealCapacityMB", 0, 0, 2097151, mb)) return false;
    // Converts megabytes to 512-byte sectors at 2048 sectors per MB; the cap of 2097151 MB gives
    // at most 4294965248 sectors, which stays below 2^32.
    f.realSectors = mb * 2048;
    if (!r.Flag("VolumeInUse", f.volumeInUse)) return false;
    if (r.Has("CorruptSectors")) {
        const std::string text = Trim(r.Text("CorruptSectors"));
        // "100-200" gives sectors 100 to 200, and "5-5" gives a single sector; there must be
        // exactly one split at the first dash.
        const size_t dash = text.find('-');
        uint64_t first = 0, last = 0;
        if (dash == std::string::npos || !ParseNumber(Trim(text.substr(0, dash)), first) ||
            !ParseNumber(Trim(text.substr(dash + 1)), last) || first > last || last > 0xFFFFFFFFull)
            return r.Fail("CorruptSectors: \"" + text + "\" is not first-last (sector numbers, first not above last)");
        f.corruptSectors = DriveFaults::SectorRange{first, last};
    }
    if (r.Has("BrokenRecord")) {
        const std::string text = Trim(r.Text("BrokenRecord"));
        // Any name RecordKindFromName does not know comes back as None and is refused.
        f.brokenRecord = RecordKindFromName(text);
        if (f.brokenRecord == RecordKind::None)
            return r.Fail("BrokenRecord: \"" + text + "\" is none of SafeBlock, SafeInfo, SysInfo, DevInfo, SCode, D0");
    }
    // The part's sCode image: the drive boots only from system data that hold it.
    std::string sCodeName = Trim(r.Text("SCode"));
    // Without SCode=, the sample bank's part list supplies the image name for a part of the same
    // name; if none matches, d.sCode stays empty.
    if (sCodeName.empty())
        for (const FlashPartSpec& sample : SampleBankParts())
            if (sample.name == out.part) sCodeName = sample.sCodeName;
    if (!sCodeName.empty()) {
        // Offers a buffer of 32 * 4096 = 131072 bytes, then shrinks it to the length the bank
        // reports.
        d.sCode.assign(32 * 4096, 0);
        uint32_t length = 0;
        if (!bank.FindSCode(sCodeName, d.sCode.data(), d.sCode.size(), length))
            return r.Fail("SCode: \"" + sCodeName + "\" is not in the code bank");
        d.sCode.resize(length);
    }
    // Computed in 64 bits. For example, 1024 blocks per CE, 2 CEs, 256 pages and 16384 data bytes
    // give 8192 MB, so the CapacityMB default is 8192 * 93 / 100 = 7618.
    const uint64_t rawMB = uint64_t(g.blocksPerCE) * d.ceCount * g.pagesPerBlock * g.dataBytes / (1024 * 1024);
    if (!r.Number("CapacityMB", rawMB * 93 / 100, 1, 2097151, mb)) return false;
    // The variable mb is reused here; this capacity, in sectors, is what PrepareAsProduced
    // receives.
    out.producedSectors = mb * 2048;
    std::array<uint8_t, 240> slcTable{};
    // A layout is built only for produced ports whose part has an SLC table in the bank; otherwise
    // producedLayout keeps its default.
    if (out.produced && bank.FindSlcTable(out.part, slcTable.data()))
        out.producedLayout = MakeProducedLayout(d, slcTable, sCodeLength);
    if (r.Has("ProjectCode")) {
        f.projectCode = Trim(r.Text("ProjectCode"));
        if (f.projectCode.empty() || f.projectCode.size() > 5) return r.Fail("ProjectCode must be 1 to 5 characters");
    }
    // Expects eight space-separated hex bytes written without a 0x prefix. An absent key leaves
    // the optional untouched, and any other count of bytes is refused.
    const auto flashId = [&r](const std::string& key, std::optional<std::array<uint8_t, 8>>& out) {
        if (!r.Has(key.c_str())) return true;
        const std::vector<std::string> bytes = Split(r.Text(key.c_str()), ' ');
        std::array<uint8_t, 8> id{};
        if (bytes.size() != 8) return r.Fail(key + " must be 8 hexadecimal bytes");
        for (size_t i = 0; i < 8; ++i) {
            uint64_t v = 0;
            if (!ParseNumber("0x" + bytes[i], v) || v > 0xFF) return r.Fail(key + " must be 8 hexadecimal bytes");
            id[i] = uint8_t(v);
        }
        out = id;
        return true;
    };
    if (!flashId("FlashID", f.flashId)) return false;
    // Reads one key per element of flashIdSlots: FlashIDSlot0, FlashIDSlot1, and so on.
    for (size_t slot = 0; slot < f.flashIdSlots.size(); ++slot)
        if (!flashId("FlashIDSlot" + std::to_string(slot), f.flashIdSlots[slot])) return false;
    if (!r.Number("TagPort", 0, 0, 255, f.tagPort)) return false;
    // As with ReturnPort, an absent TagPort becomes -1 rather than 0.
    if (!r.Has("TagPort")) f.tagPort = -1;
    if (r.Has("TagLetters")) {
        // Not trimmed, so spaces count toward the four characters.
        f.tagLetters = r.Text("TagLetters");
        if (f.tagLetters.size() != 4) return r.Fail("TagLetters must be 4 characters");
    }
    // Counts of volume and pipe opens that must fail before opens succeed; Build copies them into
    // the slot's failOpens.
    if (!r.Number("FailVolumeOpens", 0, 0, 1000000, f.failVolumeOpens) ||
        !r.Number("FailPipe00Opens", 0, 0, 1000000, f.failPipe00Opens) ||
        !r.Number("FailPipe01Opens", 0, 0, 1000000, f.failPipe01Opens))
        return false;
    return true;
}

} // namespace

// An open that a fault still has to fail uses one of them up.
static bool TakeOpenFault(uint32_t& remaining) {
    if (remaining == 0) return false;
    --remaining;
    return true;
}

fs::path SimStation::ConfigPath(const fs::path& stationFolder) {
    return stationFolder / "Configuration Files" / kSimulationIni;
}

// The name is trimmed first; a relative name resolves under Configuration Files/Cfile, and an
// absolute path is used as given.
fs::path SimStation::CodeBankPath(const fs::path& stationFolder, std::string_view named) {
    const fs::path path = Trim(named);
    return path.is_relative() ? stationFolder / "Configuration Files" / "Cfile" / path : path;
}

bool SimStation::Enabled(const fs::path& stationFolder) {
    // Anything at that path asks for simulation, also what cannot be read: Load says what is wrong
    // with it rather than the station quietly turning to real drives.
    std::error_code ec;
    // symlink_status does not follow links, so a broken link still enables simulation; a status
    // error other than not-found also yields a type other than not_found.
    return fs::symlink_status(ConfigPath(stationFolder), ec).type() != fs::file_type::not_found;
}

namespace {

// A simulation file is a few KiB; anything near this size is not one.
constexpr size_t kMaxFileBytes = size_t(4) << 20;

// The bytes of the simulation file, or false with `problem` saying why they are no simulation file.
bool ReadText(const fs::path& path, std::string& bytes, std::string& problem) {
    auto refuse = [&](std::string text) {
        problem = std::move(text);
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        std::error_code ec;
        // errno is saved before the status calls, which may overwrite it. Only a symbolic link
        // gets a message naming its target.
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return refuse(std::string("cannot be opened: ") + std::strerror(err));
        const std::string target = fs::read_symlink(path, ec).string();
        if (err == ENOENT) return refuse("is a broken link: \"" + target + "\" does not exist");
        return refuse("is a link to \"" + target + "\", which cannot be opened: " + std::strerror(err));
    }
    struct stat st {};
    std::string fault;
    if (::fstat(fd, &st) != 0) fault = std::string("cannot be read: ") + std::strerror(errno);
    else if (S_ISDIR(st.st_mode)) fault = "is a folder, not a file";
    else if (!S_ISREG(st.st_mode)) fault = "is not a regular file";
    char buffer[65536];
    // Stops once more than the limit is held, so at most the limit plus one 64 KiB buffer is ever
    // read.
    while (fault.empty() && bytes.size() <= kMaxFileBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of being reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fault = std::string("cannot be read: ") + std::strerror(errno);
        if (n <= 0) break;
        bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    if (!fault.empty()) return refuse(fault);
    if (bytes.size() > kMaxFileBytes) return refuse("is larger than 4 MiB: no simulation file");
    // The UTF-8 byte-order mark is skipped only for the emptiness test; its bytes are at least
    // 0x80 and pass the byte scan below.
    const std::string_view text = std::string_view(bytes).substr(bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return refuse("is empty");
    if (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0) return refuse("is UTF-16 text; save it as UTF-8");
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Refuses control bytes other than tab, CR and LF, and refuses DEL; bytes from 0x80 up
        // pass, so UTF-8 text is accepted.
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
            char what[96];
            std::snprintf(what, sizeof what, "is not text: byte 0x%02X at offset %zu%s", c, i,
                          c == 0 ? " (UTF-16 text holds such bytes; save it as UTF-8)" : "");
            return refuse(what);
        }
    }
    return true;
}

// Orders the hubs root first (each after the hub it hangs on). An error when a hub does not reach
// the root hub or hangs deeper than USB allows. Each hub is walked once.
std::string OrderHubsByTier(std::vector<SimHubConfig>& hubs) {
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < hubs.size(); ++i) index.emplace(Lower(hubs[i].name), i);
    std::vector<int> tier(hubs.size(), 0);   // 0: not known yet, -1: on the walk under way
    std::vector<size_t> walk;
    for (size_t i = 0; i < hubs.size(); ++i) {
        walk.clear();
        int base = 0;   // the tier of the hub the walk ended on (0: the root hub)
        for (size_t at = i;;) {
            // A tier found earlier ends the walk, so each hub's chain is followed only once across
            // all starting points.
            if (tier[at] > 0) {
                base = tier[at];
                break;
            }
            // Reaching a hub already on this walk means a cycle; the message names the hub the
            // walk started from.
            if (tier[at] < 0) return "[" + hubs[i].name + "] does not reach the root hub";
            tier[at] = -1;
            walk.push_back(at);
            const auto parent = index.find(Lower(hubs[at].parent));
            if (parent == index.end()) break;   // the root hub: placement refused every other name
            at = parent->second;
        }
        // Assigns tiers back from the end of the walk, nearest to the root first; the message
        // reports base - 1, which is the parent's tier.
        for (size_t k = walk.size(); k-- > 0;) {
            tier[walk[k]] = ++base;
            if (base > io::kMaxHubTiers)
                return "[" + hubs[walk[k]].name + "] hangs on [" + hubs[walk[k]].parent + "], hub tier " +
                       std::to_string(base - 1) + " below the root hub; USB allows at most " +
                       std::to_string(io::kMaxHubTiers) + " tiers of hubs";
        }
    }
    std::vector<SimHubConfig> ordered;
    ordered.reserve(hubs.size());
    // After the walks, every hub's tier lies from 1 to kMaxHubTiers, so each hub is moved exactly
    // once; within a tier, the file order is kept.
    for (int t = 1; t <= io::kMaxHubTiers; ++t)
        for (size_t i = 0; i < hubs.size(); ++i)
            if (tier[i] == t) ordered.push_back(std::move(hubs[i]));
    hubs = std::move(ordered);
    return {};
}

} // namespace

// Each error becomes "path: reason" in error with a null result. The checks run in order: the
// bytes, stray lines, repeated sections, [Simulation] keys, the firmware guard and the code bank.
// Hub and port sections come next, then placement, repeated ports, hub tiers, unused hub ports,
// and finally the presence of at least one drive.
std::shared_ptr<SimStation> SimStation::Load(const fs::path& stationFolder, io::Clock& clock, io::Sleeper& sleeper,
                                             std::string& error) {
    const fs::path path = ConfigPath(stationFolder);
    auto fail = [&](const std::string& text) -> std::shared_ptr<SimStation> {
        error = path.string() + ": " + text;
        return nullptr;
    };
    std::string bytes, fileError;
    if (!ReadText(path, bytes, fileError)) return fail(fileError);
    const ini::IniDocument doc = ini::IniDocument::parse(bytes);
    const ini::IniOutline file = doc.outline();
    // Only the first stray line is reported.
    if (!file.strayLines.empty())
        return fail("line " + std::to_string(file.strayLines[0].line) + " \"" +
                    ini::ClippedLine(file.strayLines[0].text) +
                    "\" is no [section], key=value or ;comment; the file may be cut short");
    // Without a [Simulation] section, an empty section of that name is read, so every key takes
    // its default.
    static const ini::IniSection kNoSimulationSection{.name = "Simulation"};
    const ini::IniSection* simulation = &kNoSimulationSection;
    std::unordered_map<std::string, size_t> headers;   // section name -> line
    for (const ini::IniSection& section : file.sections) {
        // Section names are compared ignoring case, and a repeat names the lines of both copies.
        const auto [first, fresh] = headers.emplace(Lower(section.name), section.line);
        if (!fresh)
            return fail("[" + section.name + "] is given twice (lines " + std::to_string(first->second) + " and " +
                        std::to_string(section.line) + ")");
        if (EqualNoCase(section.name, "Simulation")) simulation = &section;
    }
    SimStationConfig config;
    SectionReader sim(*simulation, fileError);
    // The 1500 ms default becomes each port's ReconnectDelayMs default through ReadPort.
    uint32_t delay = 1500;
    uint32_t latencyUs = 0, transferMBps = 0;
    if (!sim.Number("RootHubPorts", 4, 1, 15, config.rootHubPorts) ||
        !sim.Number("ReconnectDelayMs", 1500, 0, 3600000, delay) ||
        !sim.Number("CommandLatencyUs", 0, 0, 10000000, latencyUs) ||
        !sim.Number("TransferMBps", 0, 0, 1000000, transferMBps))
        return fail(fileError);
    // The drives' firmware checks its own guard values, whatever the station was told.
    UFDVendor::FirmwareGuard guard;
    if (!ReadFirmwareGuard(doc, "Simulation", guard, fileError)) return fail(fileError);
    const fs::path bankPath = CodeBankPath(stationFolder, sim.Text("CodeBank", kSampleBankFileName));
    clMergeCodeBank bank;
    // The bank can fail either by returning false or by throwing CodeBankFileError; both end in
    // fail.
    try {
        if (!bank.LoadCodeFile(bankPath.string())) return fail(bank.LastError());
    } catch (const CodeBankFileError& e) {
        return fail(e.what());
    }
    // Read once from the same bank file and passed to every port; it is 0 when the header cannot
    // be read.
    const uint32_t sCodeLength = FirstSCodeLength(bankPath);
    for (const ini::IniSection& section : file.sections) {
        if (&section == simulation) continue;
        const std::string lower = Lower(section.name);
        SectionReader r(section, fileError);
        // Matches on prefix alone, so any section whose name starts with "hub" in any case, such
        // as [HubA], is a hub.
        if (lower.rfind("hub", 0) == 0) {
            SimHubConfig hub;
            hub.name = section.name;
            // All three keys are required, so the defaults given to Text and Number below are
            // never used.
            if (!r.Require({"Parent", "ParentPort", "Ports"})) return fail(fileError);
            hub.parent = Trim(r.Text("Parent", kRoot));
            if (!r.Number("ParentPort", 1, 1, 15, hub.parentPort) || !r.Number("Ports", 4, 1, 15, hub.ports))
                return fail(fileError);
            config.hubs.push_back(hub);
        } else if (lower.rfind("port", 0) == 0) {
            uint64_t port = 0;
            // substr(4) takes the text after "Port": "Port12" gives 12, "Port0x3" gives 3, and a
            // bare "Port" fails.
            if (!ParseNumber(section.name.substr(4), port) || port >= kProductionPorts)
                return fail("[" + section.name + "] is not a production port 0 to 15");
            SimPortConfig pc;
            if (!ReadPort(r, int(port), bank, sCodeLength, delay, pc)) return fail(fileError);
            // The guard, command latency and transfer rate from [Simulation] go to every drive
            // alike.
            pc.drive.guard = guard;
            pc.drive.commandLatencyUs = latencyUs;
            pc.drive.transferMBps = transferMBps;
            config.ports.push_back(pc);
        } else {
            return fail("[" + section.name + "] (line " + std::to_string(section.line) +
                        ") is none of [Simulation], [HubN] and [PortN]; the file may be damaged");
        }
    }
    // Every hub and port must hang on a hub that exists, at a port it has, one device per port.
    std::map<std::string, int> portCount{{Lower(kRoot), config.rootHubPorts}};
    for (const SimHubConfig& h : config.hubs) portCount[Lower(h.name)] = h.ports;
    std::set<std::pair<std::string, int>> used;
    // Returns an empty string on success. Each (hub, port) pair is recorded lowercased, so a
    // second device on the same port is refused.
    auto place = [&](const std::string& owner, const std::string& hub, int port) {
        const auto it = portCount.find(Lower(hub));
        if (it == portCount.end()) return "[" + owner + "] hangs on \"" + hub + "\", which is not a hub";
        if (port > it->second) return "[" + owner + "] uses port " + std::to_string(port) + " of \"" + hub +
                                      "\", which has " + std::to_string(it->second);
        if (!used.insert({Lower(hub), port}).second)
            return "[" + owner + "] uses port " + std::to_string(port) + " of \"" + hub + "\", which is taken";
        return std::string();
    };
    // Hubs are placed before production ports, so a port that clashes with a hub is the one
    // reported.
    for (const SimHubConfig& h : config.hubs)
        if (const std::string e = place(h.name, h.parent, h.parentPort); !e.empty()) return fail(e);
    for (const SimPortConfig& p : config.ports)
        if (const std::string e = place("Port" + std::to_string(p.port), p.hub, p.hubPort); !e.empty()) return fail(e);
    // Catches sections that differ in spelling but give the same number, such as [Port3] and
    // [Port03], which the header check lets through.
    std::set<int> seen;
    for (const SimPortConfig& p : config.ports)
        if (!seen.insert(p.port).second) return fail("[Port" + std::to_string(p.port) + "] is given twice");
    // Hubs reach the root hub (no cycles) within the tiers USB allows.
    if (const std::string e = OrderHubsByTier(config.hubs); !e.empty()) return fail(e);
    // A port of a hub the file declares holds another hub or a production port (with Part= empty for an
    // empty one): a port named by neither means [PortN] sections are missing.
    for (const SimHubConfig& h : config.hubs)
        for (int port = 1; port <= h.ports; ++port)
            if (!used.count({Lower(h.name), port}))
                return fail("port " + std::to_string(port) + " of [" + h.name +
                            "] has no [PortN] (Part= empty for an empty port); the file may be cut short");
    if (std::none_of(config.ports.begin(), config.ports.end(), [](const SimPortConfig& p) { return !p.part.empty(); }))
        return fail("names no drive: no [PortN] names a flash part in Part=");
    return Create(std::move(config), clock, sleeper);
}

// Construction goes through Create, because Install calls shared_from_this, which needs a
// shared_ptr to own the object.
SimStation::SimStation(io::Clock& clock, io::Sleeper& sleeper) : clock_(clock), sleeper_(sleeper) {}

std::shared_ptr<SimStation> SimStation::Create(SimStationConfig config, io::Clock& clock, io::Sleeper& sleeper) {
    std::shared_ptr<SimStation> station(new SimStation(clock, sleeper));
    station->Build(std::move(config));
    return station;
}

// Hubs are plugged in passes: each pass plugs those whose parent already has a path. The serial
// counter gives each plugged hub a distinct instance name. A pass that plugs nothing ends the
// loop.
void SimStation::Build(SimStationConfig config) {
    rootHubPath_ = topology_.addRootHub(kRootHubInstance, config.rootHubPorts);
    std::map<std::string, std::string> hubPaths{{Lower(kRoot), rootHubPath_}};
    // Plug hubs once their parent exists (the order in the file does not matter).
    std::vector<SimHubConfig> pending = config.hubs;
    int serial = 0;
    while (!pending.empty()) {
        const size_t before = pending.size();
        for (auto it = pending.begin(); it != pending.end();) {
            const auto parent = hubPaths.find(Lower(it->parent));
            if (parent == hubPaths.end()) {
                ++it;
                continue;
            }
            char name[128];
            std::snprintf(name, sizeof name, "USB#VID_0F0F&PID_4004#5&3C2A7F1&0&%d#%s", ++serial,
                          io::kHubInterfaceClass);
            hubPaths[Lower(it->name)] = topology_.plugHub(parent->second, it->parentPort, it->ports, name);
            it = pending.erase(it);
        }
        if (pending.size() == before) break;   // unreachable hubs (refused by Load)
    }
    // Ports on hubs without a path are skipped. A location is recorded even for an empty port, so
    // Ports lists it.
    for (SimPortConfig& p : config.ports) {
        const auto hub = hubPaths.find(Lower(p.hub));
        if (hub == hubPaths.end()) continue;
        locations_[p.port] = Location{hub->second, p.hubPort};
        if (p.part.empty()) continue;
        Slot slot;
        slot.port = p.port;
        char text[64];
        // The serial uses port + 1, so port 0 gets "QSIM00000001"; the volume path for port 0 ends
        // in "sda".
        std::snprintf(text, sizeof text, "QSIM%08d", p.port + 1);
        p.drive.serial = text;
        slot.drive = std::make_shared<SimDrive>(std::move(p.drive), pool_, clock_, sleeper_);
        if (p.produced) slot.drive->PrepareAsProduced(p.producedSectors, uint8_t(p.port), &p.producedLayout);
        const DriveFaults& faults = slot.drive->Config().faults;
        // Index 0 counts volume opens, 1 counts PIPE00 (inbound) opens and 2 counts PIPE01 opens,
        // the indices openVolume and openPipe use.
        slot.failOpens = {faults.failVolumeOpens, faults.failPipe00Opens, faults.failPipe01Opens};
        slot.volumePath = std::string("/dev/sim/sd") + char('a' + p.port);
        slots_.push_back(std::move(slot));
    }
    // The first poll plugs drives that are present from the start; its changes are not announced.
    std::vector<io::UsbDeviceChange> ignored;
    std::lock_guard lock(mutex_);
    PollLocked(ignored);
}

SimStation::~SimStation() { StopPolling(); }

// Stops any running poller first, so at most one thread runs. wait_for returns true once
// stopPolling_ is set, which ends the loop; each timeout runs Poll. pollerMutex_ is released
// around Poll so StopPolling can set the flag meanwhile.
void SimStation::StartPolling(uint32_t intervalMs) {
    StopPolling();
    stopPolling_ = false;
    poller_ = std::thread([this, intervalMs] {
        std::unique_lock lock(pollerMutex_);
        while (!pollerWake_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stopPolling_; })) {
            lock.unlock();
            Poll();
            lock.lock();
        }
    });
}

void SimStation::StopPolling() {
    {
        std::lock_guard lock(pollerMutex_);
        stopPolling_ = true;
    }
    pollerWake_.notify_all();
    if (poller_.joinable()) poller_.join();
}

void SimStation::Install(io::HandleTable& table) {
    table.addOpener(shared_from_this());
    io::setUsbTopologySource(shared_from_this());
}

void SimStation::Uninstall(io::HandleTable& table) {
    table.removeOpener(shared_from_this());
    // The source is cleared only while it is still this station, so another source installed since
    // is left in place.
    if (io::usbTopologySource().get() == this) io::setUsbTopologySource(nullptr);
}

// port may differ from slot.port when a drive returns elsewhere. The interface path is built from
// the lowercased serial and kept in the slot so openPipe can match it. The old bulk link is
// dropped, so pipes of the new session get a new link.
void SimStation::Plug(Slot& slot, int port, const SimDrive::Bus& bus, std::vector<io::UsbDeviceChange>& changes) {
    const auto loc = locations_.find(port);
    if (loc == locations_.end()) return;
    // The drive enumerates with the serial number it answers with (its device information's once it
    // runs sCode).
    const std::string& serial = bus.serial;
    io::MemoryUsbTopology::Device device =
        io::MemoryUsbTopology::massStorageDrive(bus.vendorId, bus.productId, serial, slot.volumePath,
                                                "/dev/sim/sg" + std::to_string(slot.port), slot.port + 1, bus.cdrom);
    char path[160];
    std::snprintf(path, sizeof path, "\\\\?\\usb#vid_%04x&pid_%04x#%s#%s", bus.vendorId, bus.productId,
                  Lower(serial).c_str(), io::kUsbDeviceInterfaceClass);
    device.interfacePath = path;
    slot.interfacePath = path;
    topology_.plugDevice(loc->second.hubPath, loc->second.hubPort, device);
    slot.currentPort = port;
    slot.session = bus.session;
    slot.link.reset();
    // The device arrival comes before the volume arrival, and the flag marks the volume change.
    changes.push_back({io::UsbDeviceChange::Kind::Arrival, false, {}});
    changes.push_back({io::UsbDeviceChange::Kind::Arrival, true, slot.volumePath});
}

// Changes are reported in the reverse order of Plug: the volume goes first, then the device.
void SimStation::Unplug(Slot& slot, std::vector<io::UsbDeviceChange>& changes) {
    const auto loc = locations_.find(slot.currentPort);
    if (loc != locations_.end()) topology_.unplug(loc->second.hubPath, loc->second.hubPort);
    slot.currentPort = -1;
    slot.link.reset();
    slot.locked = false;   // the volume is gone, and its lock with it
    changes.push_back({io::UsbDeviceChange::Kind::Removal, true, slot.volumePath});
    changes.push_back({io::UsbDeviceChange::Kind::Removal, false, {}});
}

// The caller must hold mutex_. A new session means the drive enumerated again: one poll unplugs it
// and plugs it back.
void SimStation::PollLocked(std::vector<io::UsbDeviceChange>& changes) {
    for (Slot& slot : slots_) {
        const SimDrive::Bus bus = slot.drive->PollBus();
        if (slot.currentPort >= 0 && (!bus.present || bus.session != slot.session)) Unplug(slot, changes);
        if (bus.present && slot.currentPort < 0) {
            // A drive that comes back elsewhere stays there (unless another drive holds that port).
            if (bus.session > 1 && bus.returnPort >= 0 && locations_.count(bus.returnPort)) slot.movedOnce = true;
            int port = slot.movedOnce ? bus.returnPort : slot.port;
            // If another plugged slot already sits at the chosen port, the drive falls back to its
            // own configured port.
            for (const Slot& other : slots_)
                if (&other != &slot && other.currentPort == port) port = slot.port;
            Plug(slot, port, bus, changes);
        }
    }
}

// Runs outside mutex_, so change handlers may call back into the station.
void SimStation::Announce(const std::vector<io::UsbDeviceChange>& changes) {
    for (const io::UsbDeviceChange& c : changes) topology_.notify(c);
}

void SimStation::Poll() {
    std::vector<io::UsbDeviceChange> changes;
    {
        std::lock_guard lock(mutex_);
        PollLocked(changes);
    }
    Announce(changes);
}

// One PortState per recorded location; each Port call polls on its own.
std::vector<SimStation::PortState> SimStation::Ports() {
    std::vector<PortState> ports;
    for (const auto& [port, loc] : locations_) ports.push_back(Port(port));
    return ports;
}

// An unknown port returns a state with only port set. Connection fields are filled only from a
// slot currently at that port, so an empty port leaves them at their defaults.
SimStation::PortState SimStation::Port(int port) {
    Poll();
    PortState s;
    s.port = port;
    std::lock_guard lock(mutex_);
    const auto loc = locations_.find(port);
    if (loc == locations_.end()) return s;
    s.hubPath = loc->second.hubPath;
    s.hubPort = loc->second.hubPort;
    for (const Slot& slot : slots_) {
        if (slot.currentPort != port) continue;
        const auto c = topology_.portConnection(s.hubPath, s.hubPort);
        if (!c) break;
        s.connected = c->status == io::UsbConnectionStatus::DeviceConnected;
        s.vendorId = c->vendorId;
        s.productId = c->productId;
        s.deviceInstanceId = c->deviceInstanceId;
        s.storageInstanceId = c->childInstanceId;
        s.volumePath = slot.volumePath;
        s.interfacePath = slot.interfacePath;
    }
    return s;
}

// Looks up the configured port rather than the current one, so it still finds a drive that moved;
// an empty or unknown port gives nullptr.
std::shared_ptr<SimDrive> SimStation::Drive(int port) const {
    std::lock_guard lock(mutex_);
    for (const Slot& slot : slots_)
        if (slot.port == port) return slot.drive;
    return nullptr;
}

// The shared pool is counted once, plus each slot and its drive.
size_t SimStation::BytesHeld() const {
    std::lock_guard lock(mutex_);
    size_t bytes = sizeof(*this) + pool_->BytesHeld();
    for (const Slot& slot : slots_) bytes += sizeof(Slot) + slot.drive->BytesHeld();
    return bytes;
}

// Each topology query polls first, so the answer reflects the drives' current bus state.
std::optional<std::vector<std::string>> SimStation::usbClassDevices() {
    Poll();
    return topology_.usbClassDevices();
}
std::optional<io::UsbHubNode> SimStation::hubNode(const std::string& hubPath) {
    Poll();
    return topology_.hubNode(hubPath);
}
std::optional<io::UsbPortConnection> SimStation::portConnection(const std::string& hubPath, int port) {
    Poll();
    return topology_.portConnection(hubPath, port);
}
std::optional<std::vector<io::UsbVolume>> SimStation::volumes() {
    Poll();
    return topology_.volumes();
}
// Handlers subscribe with the topology, and Announce delivers changes to them through notify.
uint64_t SimStation::subscribe(ChangeHandler handler) { return topology_.subscribe(std::move(handler)); }
void SimStation::unsubscribe(uint64_t id) { topology_.unsubscribe(id); }

// After the topology cycles the port, every drive plugged at that hub port is told to unplug. The
// final Poll then removes it from the topology.
bool SimStation::cyclePort(const std::string& hubPath, int port) {
    if (!topology_.cyclePort(hubPath, port)) return false;
    {
        std::lock_guard lock(mutex_);
        for (Slot& slot : slots_) {
            const auto loc = locations_.find(slot.currentPort);
            if (loc != locations_.end() && loc->second.hubPath == hubPath && loc->second.hubPort == port)
                slot.drive->Unplug();   // power is cut: it enumerates again after its reconnect delay
        }
    }
    Poll();
    return true;
}

// Only plugged slots match; the caller holds mutex_.
SimStation::Slot* SimStation::SlotByVolume(const std::string& path) {
    for (Slot& slot : slots_)
        if (slot.currentPort >= 0 && slot.volumePath == path) return &slot;
    return nullptr;
}

std::shared_ptr<io::ScsiTransport> SimStation::openVolume(const std::string& path) {
    Poll();
    std::lock_guard lock(mutex_);
    Slot* slot = SlotByVolume(path);
    // A fault count is used up only when a plugged slot matches the path; the transport is bound
    // to the slot's current session.
    if (!slot || TakeOpenFault(slot->failOpens[0])) return nullptr;
    return std::make_shared<SimScsiTransport>(slot->drive, slot->session);
}

bool SimStation::lockVolume(const std::string& path) {
    Poll();
    std::lock_guard lock(mutex_);
    Slot* slot = SlotByVolume(path);
    // A volume holds one lock at a time, and VolumeInUse refuses every lock; Unplug drops the
    // lock.
    if (!slot || slot->locked || slot->drive->Config().faults.volumeInUse) return false;
    slot->locked = true;
    return true;
}

void SimStation::unlockVolume(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Does not poll first, so a volume that is already gone from the topology but still held by a
    // slot is unlocked too.
    if (Slot* slot = SlotByVolume(path)) slot->locked = false;
}

std::shared_ptr<io::BulkPipe> SimStation::openPipe(const std::string& path) {
    // Both suffixes are seven characters long, so one cut serves both. The path must be longer
    // than the suffix.
    static const std::string kIn = "\\PIPE00", kOut = "\\PIPE01";
    if (path.size() <= kIn.size()) return nullptr;
    const std::string suffix = path.substr(path.size() - kIn.size());
    const bool inbound = Lower(suffix) == Lower(kIn);
    if (!inbound && Lower(suffix) != Lower(kOut)) return nullptr;
    // The text before the suffix must match a plugged slot's interface path, ignoring case.
    const std::string interfacePath = Lower(path.substr(0, path.size() - kIn.size()));
    Poll();
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.currentPort < 0 || Lower(slot.interfacePath) != interfacePath) continue;
        // A fault count is used up before any link exists, so a failed open leaves the slot's link
        // as it was.
        if (TakeOpenFault(slot.failOpens[inbound ? 1 : 2])) return nullptr;
        // Both pipes of one session share a single link, made on the first successful open.
        if (!slot.link) slot.link = std::make_shared<SimBulkLink>(slot.drive, slot.session);
        return std::make_shared<SimBulkPipe>(slot.link, inbound);
    }
    return nullptr;
}

} // namespace gw::sim
