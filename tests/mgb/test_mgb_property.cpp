// Invariants of the MGB builders over random geometries and bad-block lists (fixed seeds), and
// builders running on 16 threads at once.
#include "MGBDefine.h"
#include "MGBTLCDefine.h"
#include "MgbRecords.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace mgbtest;

using Rng = std::mt19937;

// Draws from the closed range [lo, hi]. Every case shares one engine, so the order of the draws
// fixes all later draws for a given seed.
uint32_t Uniform(Rng& rng, uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

// Each position is equally likely, so a repeated value is weighted by its repeats; for example {1,
// 2, 2, 4} yields 2 half the time.
template <typename T>
T Pick(Rng& rng, std::initializer_list<T> values) { return values.begin()[Uniform(rng, 0, uint32_t(values.size() - 1))]; }

// Bad and system blocks: scattered blocks and a few runs, unsorted, with duplicates.
Blocks RandomList(Rng& rng, uint32_t blockCount) {
    Blocks list;
    // The list length is capped at an eighth of the flash and at 4095; for example, 256 blocks
    // allow at most 32 entries, and zero entries are possible.
    const uint32_t count = Uniform(rng, 0, std::min<uint32_t>(blockCount / 8, 4095));
    while (list.size() < count) {
        const uint32_t start = Uniform(rng, 0, blockCount - 1);
        // One start in ten begins a run of 2 to 40 consecutive blocks. Starts may repeat or
        // overlap earlier runs, which is where the duplicates come from.
        const uint32_t run = Uniform(rng, 0, 9) == 0 ? Uniform(rng, 2, 40) : 1;
        // A run is cut short both at the end of the flash and once the target count is reached.
        for (uint32_t b = start; b < std::min(start + run, blockCount) && list.size() < count; ++b) list.push_back(uint16_t(b));
    }
    // Shuffling makes sure the builder gets unsorted input even when runs were pushed in order.
    std::shuffle(list.begin(), list.end(), rng);
    return list;
}

// Checks that placed holds valid, distinct, aligned blocks outside the list.
void ExpectPlacedBlocks(const Blocks& placed, const Blocks& list, uint32_t blockCount, uint32_t align,
                        const std::string& what) {
    // 65536 bits cover every value a uint16_t block number can take, so `test` and `set` never go
    // out of range.
    std::bitset<65536> listed, seen;
    for (uint16_t b : list) listed.set(b);
    for (uint16_t b : placed) {
        // The checks run in this order, so a block that is both listed and misaligned is reported
        // as listed.
        const char* fault = b >= blockCount ? "beyond the flash"
                            : listed.test(b) ? "listed"
                            : seen.test(b)   ? "used twice"
                            : b % align      ? "not aligned"
                                             : nullptr;
        if (fault) {
            ADD_FAILURE() << what << ": block " << b << " " << fault;
            // Stopping at the first fault gives one failure per bad table rather than one per
            // block.
            return;
        }
        // The block is marked only after it passes, so a later copy of it reports "used twice".
        seen.set(b);
    }
}

// What no placed block may be: an entry of the builder's list, or a block the caller listed (with
// one or two planes; four planes keep only the first block of each group of four listed).
Blocks Avoided(const Blocks& normalised, const Blocks& given, uint8_t planeShift) {
    Blocks all = normalised;
    // With a plane shift of 2 the caller's list is not added, and the normalised list alone
    // decides what is forbidden.
    if (planeShift <= 1) all.insert(all.end(), given.begin(), given.end());
    return all;
}

// Non-empty entries of [offset, offset + 2 count); with contiguous set, none after the first empty.
uint32_t TakeEntries(std::span<const uint8_t> rec, uint32_t offset, uint32_t count, Blocks& into) {
    uint32_t taken = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (uint16_t b = At(rec, offset + 2 * i); b != 0xFFFF) {
            into.push_back(b);
            ++taken;
        }
    return taken;
}

// Only the first four bytes are compared, so the literal's terminator is not involved; a table of
// four bytes or fewer never counts as copied.
bool Copied(std::span<const uint8_t> d0) { return d0.size() > 4 && std::equal(d0.begin(), d0.begin() + 4, "QUOR"); }

// The outcome: "built", "code N", or "code N mapped" when the failed build still copied its records.
std::string Outcome(bool built, uint8_t code, bool copied) {
    if (built) return "built";
    return "code " + std::to_string(code) + (copied ? " mapped" : "");
}

// Draws one generic build, then checks that the builder's list stays stable under normalisation
// and that the build result agrees with its error code. If D0 was copied, it also checks the
// division slots, the queue, the block map with no gaps and the placement of every block.
void CheckGeneric(Rng& rng, int index, std::string& outcome) {
    const auto& geometries = mgb::GenericGeometries();
    const mgb::GenericGeometry& g = geometries[Uniform(rng, 0, uint32_t(geometries.size() - 1))];
    const uint8_t ce = Pick<uint8_t>(rng, {1, 2, 2, 4});
    const uint8_t shift = Pick<uint8_t>(rng, {0, 0, 1, 2});
    const uint8_t mode = Pick<uint8_t>(rng, {1, 1, 2, 3});
    // One case in ten uses 16384 to 65535 blocks; the rest use 256 to 16384.
    const uint32_t blockCount = Uniform(rng, 0, 9) == 0 ? Uniform(rng, 16384, 65535) : Uniform(rng, 256, 16384);
    Blocks list = RandomList(rng, blockCount);
    // The builder rewrites `list` through the pointer, so `given` keeps the caller's version for
    // `Avoided`.
    const Blocks given = list;
    // A rough estimate of room: for example, 1024 blocks with shift 1 and 50 listed give 512 - 50
    // - 40 = 422. It can be negative for short flashes, and the clamp then makes the data 0.
    const int64_t capacity = int64_t(blockCount >> shift) - int64_t(list.size()) - 40;
    // Asking for 50 to 105 percent of the estimate lets some cases ask for more than fits, so
    // failed builds get tested too.
    const int64_t data = std::clamp<int64_t>(capacity * Uniform(rng, 50, 105) / 100, 0, 65535);
    const uint8_t pblk = Pick<uint8_t>(rng, {0, 0, 6, 10, 25});

    const std::string what = "generic case " + std::to_string(index) + " geometry " + std::to_string(g.name) +
                             " ce " + std::to_string(ce) + " shift " + std::to_string(shift) + " mode " +
                             std::to_string(mode) + " blocks " + std::to_string(blockCount) + " data " +
                             std::to_string(data);
    MGBDefine b(ce, g.pageBytes, g.pagesPerBlock, blockCount, shift, &list, nullptr, uint16_t(data), mode, pblk);
    Blocks again = list;
    mgb::NormaliseBlockList(again, {shift, mode, false});
    // Normalising the builder's list a second time must change nothing; this holds only if the
    // stored list is already in normalised form.
    ASSERT_EQ(again, list) << what;
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
    ASSERT_EQ(b.IsBuilt(), b.GetErrorCode() == 0) << what;
    const auto d0 = b.D0Table();
    // The outcome is set before the early return, so builds that copied nothing are still counted.
    outcome = Outcome(b.IsBuilt(), b.GetErrorCode(), Copied(d0));
    if (!Copied(d0)) return;

    const uint32_t n = b.GetTotalDivision();
    EXPECT_LE(n, 34u) << what;
    Blocks placed;
    // D0 has 34 two-byte division slots from byte 4, and exactly n of them must be filled.
    ASSERT_EQ(TakeEntries(d0, 4, 34, placed), n) << what;
    const uint32_t queued = TakeEntries(d0, 208, 220, placed);
    // Byte 1089 holds the queue length minus one, capped at 218, or 0xFF when the queue is empty;
    // for example, 5 queued gives 4 and 220 queued gives 218.
    EXPECT_EQ(d0[1089], queued == 0 ? 0xFF : std::min<uint32_t>(queued - 1, 218)) << what;
    // The block map: D0's 24 entries, then every Dx record, filled in order without gaps.
    Blocks map;
    TakeEntries(d0, g.MapOffset(), 24, map);
    const auto dx = b.DxTables();
    // There is one Dx record for each division after the first; for example, n = 3 needs 2
    // records.
    ASSERT_EQ(dx.size(), size_t(n - 1) * g.DxSize()) << what;
    for (uint32_t d = 1; d < n; ++d) TakeEntries(dx, (d - 1) * g.DxSize() + 4, g.divisionSize, map);
    const uint32_t mapped = uint32_t(map.size());
    EXPECT_EQ(mapped, b.GetMappedCnt()) << what;
    // Filled in order: the first `mapped` slots of D0's map and the Dx records hold the entries.
    uint32_t mapSlots = 0;
    // Maps a global slot index to its bytes. The first 24 slots are in D0; after that, with
    // divisionSize 500, index 530 becomes record (530 - 24) / 500 = 1, slot 6.
    auto slot = [&](uint32_t i) {
        return i < 24 ? At(d0, g.MapOffset() + 2 * i) : At(dx, ((i - 24) / g.divisionSize) * g.DxSize() + 4 + 2 * ((i - 24) % g.divisionSize));
    };
    const uint32_t slotCount = 24 + (n - 1) * g.divisionSize;
    while (mapSlots < slotCount && slot(mapSlots) != 0xFFFF) ++mapSlots;
    EXPECT_EQ(mapSlots, mapped) << what << ": the block map has a gap";
    placed.insert(placed.end(), map.begin(), map.end());
    // The builder's stride is used as the alignment that every placed block must meet.
    ExpectPlacedBlocks(placed, Avoided(list, given, shift), blockCount, b.GetStride(), what);
    // A successful build maps exactly the map length. A failed build that still copied must have
    // fallen short of it.
    if (b.IsBuilt()) {
        EXPECT_EQ(mapped, b.GetMapLength()) << what;
    } else {
        EXPECT_LT(mapped, b.GetMapLength()) << what;
    }
}

// The TLC version of the generic check. It adds a per-chip-enable SLC partition, separate SLC and
// MLC queues, a pinned queue and map rows of three blocks, and it reads D0 through a header offset
// that depends on the table size.
template <typename Builder>
void CheckTlc(Rng& rng, int index, std::initializer_list<std::pair<uint16_t, uint16_t>> geometries, const char* family,
              std::string& outcome) {
    const auto [page, ppb] = Pick(rng, geometries);
    const uint8_t ce = Pick<uint8_t>(rng, {1, 1, 2, 4, 8});
    const uint8_t shift = Pick<uint8_t>(rng, {0, 1, 1, 2});
    const uint8_t mode = Pick<uint8_t>(rng, {1, 1, 2, 3});
    const uint8_t vp = Pick<uint8_t>(rng, {0, 0, 1});
    const uint8_t tlc = Pick<uint8_t>(rng, {0, 1});
    // The per-CE count is a multiple of 8, from 256 up to min(65535 / ce, 32768). Nine cases in
    // ten divide that top by 8; for example, ce 4 then gives 8 x [32, 255].
    const uint32_t perCe = 8 * Uniform(rng, 32, std::min<uint32_t>(65535 / ce, 32768) / 8 / (Uniform(rng, 0, 9) ? 8 : 1));
    // Because perCe is at most 65535 / ce, the total always fits a uint16_t block number.
    const uint32_t blockCount = perCe * ce;
    const uint16_t slc = uint16_t(Uniform(rng, 0, perCe / 2));
    Blocks list = RandomList(rng, blockCount);
    const Blocks given = list;
    // An estimate of the MLC room per plane group, used to aim the data size at 30 to 110 percent
    // of it.
    const int64_t mlc = (int64_t(blockCount) - int64_t(slc) * ce - int64_t(list.size())) >> shift;
    const int64_t data = std::clamp<int64_t>(mlc * Uniform(rng, 30, 110) / 100, 0, 65535);
    const uint8_t pblk = uint8_t(Uniform(rng, 6, 20));
    const uint16_t request = uint16_t(Uniform(rng, 0, 30));
    // One case in ten pins the MLC queue to its minimum.
    const uint16_t pin = Uniform(rng, 0, 9) == 0 ? 1 : 0;

    const std::string what = std::string(family) + " case " + std::to_string(index) + " " + std::to_string(ppb) +
                             "x" + std::to_string(page) + " ce " + std::to_string(ce) + " shift " +
                             std::to_string(shift) + " mode " + std::to_string(mode) + " vp " + std::to_string(vp) +
                             " blocks " + std::to_string(blockCount) + " slc " + std::to_string(slc) + " data " +
                             std::to_string(data);
    Builder b(page, ppb, blockCount, shift, &list, nullptr, uint16_t(data), mode, slc, ce, pblk, vp, tlc);
    // Port 0xFF means no port, so the log tests show nothing is written or traced.
    b.SetPort(0xFF, {});
    b.u16MlcQueuePin = pin;
    // Unlike MGBDefine, whose tables are read straight after construction, these builders run only
    // when BuildMGB is called.
    b.BuildMGB(page, ppb, request);
    Blocks again = list;
    mgb::NormaliseBlockList(again, {shift, mode, tlc != 0});
    ASSERT_EQ(again, list) << what;
    ASSERT_EQ(b.IsBuilt(), b.GetErrorCode() == 0) << what;
    // Error 1 is the SLC-shortage failure, so it must report a positive shortage per chip enable.
    if (b.GetErrorCode() == 1) {
        EXPECT_GT(b.GetSlcShortagePerCe(), 0) << what;
    }
    const auto d0 = b.D0Table();
    outcome = std::string(family) + " " + Outcome(b.IsBuilt(), b.GetErrorCode(), Copied(d0));
    if (!Copied(d0)) return;

    // D0 sizes 6212 and 7556 keep the fields at their base offsets. Any other size, such as the
    // 7560 of HynixTLCM, moves every field 4 bytes on.
    const uint32_t h = b.GetD0TabSize() == 6212 || b.GetD0TabSize() == 7556 ? 0 : 4;
    // The slot count comes from the Dx size; for example, 2004 bytes give (2004 - 4) / 4 = 500
    // slots.
    const uint32_t n = b.GetTotalDivision(), s = (b.GetDxTabSize() - 4) / 4;
    Blocks placed;
    EXPECT_EQ(TakeEntries(d0, h + 4, 34, placed), n) << what;
    const uint32_t slcQueued = TakeEntries(d0, h + 208, 500, placed);
    EXPECT_EQ(slcQueued, b.GetSlcQueueLen()) << what;
    // The SLC length word is the count minus one, capped at 498; in the worked OBP build, 73
    // queued blocks give 72.
    EXPECT_EQ(At(d0, h + 2210), std::min<uint32_t>(slcQueued - 1, 498)) << what;
    const uint32_t mlcQueued = TakeEntries(d0, h + 2212, 100, placed);
    EXPECT_EQ(mlcQueued, b.GetMlcQueueLen()) << what;
    // The MLC length byte follows the same rule with a cap of 98, and is 0xFF when empty; for
    // example, 33 queued give 32.
    EXPECT_EQ(d0[h + 2613], mlcQueued == 0 ? 0xFF : std::min<uint32_t>(mlcQueued - 1, 98)) << what;
    uint32_t rows = 0;
    // There are 24 rows of three slots, 6 bytes apart. A row counts only when all three slots are
    // filled, and each full row maps one entry.
    for (uint32_t r = 0; r < 24; ++r) rows += TakeEntries(d0, h + 2620 + 6 * r, 3, placed) == 3;
    const auto dx = b.DxTables();
    ASSERT_EQ(dx.size(), size_t(n - 1) * b.GetDxTabSize()) << what;
    uint32_t dxEntries = 0;
    for (uint32_t d = 1; d < n; ++d) dxEntries += TakeEntries(dx, (d - 1) * b.GetDxTabSize() + 4, s, placed);
    ExpectPlacedBlocks(placed, Avoided(list, given, shift), blockCount, b.GetWalkStep(), what);
    // In the worked OBP build this gives 24 rows + 327 Dx entries = 351, the map length.
    EXPECT_EQ(b.GetMappedBlk(), rows + dxEntries) << what;
    if (b.IsBuilt()) {
        EXPECT_GE(b.GetMappedBlk(), b.GetMapLength()) << what;
        EXPECT_EQ(b.GetShortfall(), 0) << what;
    } else {
        EXPECT_EQ(b.GetErrorCode(), 4) << what;
        // Only error 4 may end a build that copied its records, and its shortfall is what the map
        // still lacked.
        EXPECT_EQ(b.GetShortfall(), b.GetMapLength() - b.GetMappedBlk()) << what;
    }
}

std::string CheckOne(Rng& rng, int i) {
    std::string outcome;
    // Cases with i mod 4 below 2 go to the generic builder, 2 goes to OBP, 3 goes to ED3M, and 7
    // goes to HynixTLCM. That is half generic, a quarter OBP and an eighth each for the last two.
    if (i % 4 < 2) CheckGeneric(rng, i, outcome);
    else if (i % 4 == 2) CheckTlc<MGBOBPDefine>(rng, i, {{8192, 192}, {8192, 256}, {16384, 192}, {16384, 256}}, "OBP", outcome);
    else if (i % 8 == 3) CheckTlc<MGBED3MDefine>(rng, i, {{8192, 192}, {8192, 256}, {16384, 384}}, "ED3M", outcome);
    else CheckTlc<MGBHynixTLCMDefine>(rng, i, {{8192, 192}, {16384, 256}, {8192, 384}}, "HynixTLCM", outcome);
    return outcome;
}

TEST(MGBProperty, RandomGeometriesAndBadBlockLists) {
    // The fixed seed makes a failing case reproducible from its index.
    Rng rng(20261214);
    std::map<std::string, int> outcomes;
    // The loop stops after the first case that fails, so one fault does not flood the output; the
    // other cases are tallied by outcome.
    for (int i = 0; i < 12000 && !HasFailure(); ++i) ++outcomes[CheckOne(rng, i)];
    for (const auto& [outcome, count] : outcomes) std::printf("%-24s %d\n", outcome.c_str(), count);
    // The generator reaches every way a build ends.
    for (const char* outcome : {"built", "code 4", "code 4 mapped", "OBP built", "OBP code 1", "OBP code 4 mapped",
                                "ED3M built", "HynixTLCM built", "HynixTLCM code 4"})
        EXPECT_GE(outcomes[outcome], 20) << outcome;
}

// Sixteen ports build at once, with their log files on; every result equals the one built alone.
TEST(MGBProperty, SixteenBuildersAtOnce) {
    // Naming the folder after the process id keeps concurrent test runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("gw_mgb_threads_" + std::to_string(::getpid()));
    gw::os::setStationFolder(dir);
    auto build = [](uint8_t port, bool log) {
        // Seeding from the port gives each port different figures, but the same ones again on the
        // single-threaded rerun.
        Rng rng(port + 1);
        std::vector<uint8_t> out;
        for (int attempt = 0; attempt < 8; ++attempt) {
            Blocks list = RandomList(rng, 16384);
            MGBOBPDefine tlc(8192, 256, 16384, 1, &list, nullptr, uint16_t(Uniform(rng, 4000, 7000)), 1,
                             uint16_t(Uniform(rng, 200, 600)), 2, 10, 0, 1);
            // Logging is on only in the threaded run, so the comparison also shows that writing
            // the log leaves the tables unchanged.
            tlc.SetPort(port, {uint8_t(log ? 1 : 0), {}});
            tlc.BuildMGB(8192, 256, 24);
            out.insert(out.end(), tlc.D0Table().begin(), tlc.D0Table().end());
            out.insert(out.end(), tlc.DxTables().begin(), tlc.DxTables().end());
            Blocks generic = RandomList(rng, 16384);
            MGBDefine g(2, 8192, 256, 16384, 1, &generic, nullptr, uint16_t(Uniform(rng, 4000, 7000)), 1, 0);
            out.insert(out.end(), g.D0Table().begin(), g.D0Table().end());
            out.insert(out.end(), g.DxTables().begin(), g.DxTables().end());
        }
        return out;
    };
    std::vector<std::vector<uint8_t>> results(16);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of `results`, and the join happens before any
    // element is read.
    for (uint8_t port = 0; port < 16; ++port) threads.emplace_back([&, port] { results[port] = build(port, true); });
    for (auto& t : threads) t.join();
    for (uint8_t port = 0; port < 16; ++port) {
        // A sequential rerun must match byte for byte, which shows that the builders running
        // together do not disturb each other's tables.
        EXPECT_EQ(results[port], build(port, false)) << "port " << int(port);
        // The file name carries the port and the chip-enable count of 2 used above.
        EXPECT_TRUE(std::filesystem::exists(dir / "log" / ("MGBOBP_Port" + std::to_string(port) + "_CE2.txt")));
    }
    // The station folder is cleared before the directory is removed.
    gw::os::setStationFolder({});
    std::filesystem::remove_all(dir);
}

} // namespace
