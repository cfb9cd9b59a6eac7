// bench_mgb: time and memory of one MGB table build and of the build stage's 50-attempt retry, next
// to a memcpy of the same output bytes.
//   bench_mgb [--geometry G] [--blocks N] [--bad N] [--seed S] [--ce N] [--shift N] [--data N] [--dump DIR]
// G: a generic geometry (1282 … 51216) or obp1928, obp2568, ed3m1928, ed3m2568, ed3m38416,
// hynix1928, hynix2568.
#include "mgb/MGBDefine.h"
#include "mgb/MGBTLCDefine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

// Allocation accounting for the memory figure.
namespace {
std::atomic<size_t> g_live{0}, g_peak{0};
void Track(size_t n) {
    const size_t live = g_live += n;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
}
} // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    Track(n);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    g_live -= *reinterpret_cast<size_t*>(base);
    std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string geometry = "2568";
    uint32_t blocks = 65535;
    uint32_t bad = 4095;
    uint32_t seed = 1;
    uint32_t ce = 1;
    uint32_t shift = 1;
    long data = -1;
    uint16_t slc = 400; // SLC figure of the TLC builders
    std::string dump;
};

struct TlcChoice { const char* name; int family; uint16_t page, ppb, s; };
const TlcChoice kTlc[] = {
    {"obp1928", 0, 8192, 192, 800},   {"obp2568", 0, 8192, 256, 500},    {"ed3m1928", 1, 8192, 192, 900},
    {"ed3m2568", 1, 8192, 256, 500},  {"ed3m38416", 1, 16384, 384, 500}, {"hynix1928", 2, 8192, 192, 900},
    {"hynix2568", 2, 8192, 256, 500},
};

struct Result {
    bool built = false;
    int code = 0;
    std::vector<uint8_t> d0, dx;
};

// One build as the stage does it: construct, (TLC) set the port, the pin and the original PBlk set
// count, build, copy the records out.
template <typename Builder>
Result BuildTlc(const Options& o, const TlcChoice& t, std::vector<uint16_t> list, uint16_t data, uint16_t& slc,
                uint16_t& pin, uint8_t& pblk) {
    Builder b(t.page, t.ppb, o.blocks, uint8_t(o.shift), &list, nullptr, data, 1, slc, uint8_t(o.ce), pblk, 0, 0);
    b.SetPort(0, {});
    b.u16MlcQueuePin = pin;
    b.SetOrgPBlkSetCnt(10);
    Result r;
    r.built = b.BuildMGB(t.page, t.ppb, 24);
    r.code = b.GetErrorCode();
    if (r.built) {
        r.d0.assign(b.D0Table().begin(), b.D0Table().end());
        r.dx.assign(b.DxTables().begin(), b.DxTables().end());
        return r;
    }
    // The stage's retry rules: move the SLC figure by whole plane sets, or lower the PBlk set count.
    pin = b.u16MlcQueuePin;
    const uint16_t planes = uint16_t(1u << o.shift);
    const uint16_t need = uint16_t(b.GetShortfall() + o.ce);
    if (uint32_t(b.GetSlcSurplusPerCe()) * o.ce >= need) slc = uint16_t(slc - (need + o.ce - 1) / o.ce * planes);
    else if (b.GetSlcShortagePerCe() > 0) slc = uint16_t(slc + (b.GetSlcShortagePerCe() + 2) * planes);
    else if (pblk > 6) --pblk;
    return r;
}

Result BuildOnce(const Options& o, const std::vector<uint16_t>& list, uint16_t data, uint16_t& slc, uint16_t& pin,
                 uint8_t& pblk) {
    for (const TlcChoice& t : kTlc) {
        if (o.geometry != t.name) continue;
        if (t.family == 0) return BuildTlc<MGBOBPDefine>(o, t, list, data, slc, pin, pblk);
        if (t.family == 1) return BuildTlc<MGBED3MDefine>(o, t, list, data, slc, pin, pblk);
        return BuildTlc<MGBHynixTLCMDefine>(o, t, list, data, slc, pin, pblk);
    }
    const auto* g = [&]() -> const mgb::GenericGeometry* {
        for (const auto& gg : mgb::GenericGeometries())
            if (std::to_string(gg.name) == o.geometry) return &gg;
        return nullptr;
    }();
    if (!g) {
        std::fprintf(stderr, "bench_mgb: unknown geometry %s\n", o.geometry.c_str());
        std::exit(2);
    }
    std::vector<uint16_t> copy = list;
    MGBDefine b(uint8_t(o.ce), g->pageBytes, g->pagesPerBlock, o.blocks, uint8_t(o.shift), &copy, nullptr, data, 1, 0);
    Result r;
    r.built = b.IsBuilt();
    r.code = b.GetErrorCode();
    r.d0.assign(b.D0Table().begin(), b.D0Table().end());
    r.dx.assign(b.DxTables().begin(), b.DxTables().end());
    return r;
}

// Data blocks that fill the flash without exceeding the 34 divisions.
uint16_t DefaultData(const Options& o) {
    uint32_t division = 0, reserve = 0;
    for (const TlcChoice& t : kTlc)
        if (o.geometry == t.name) division = t.s, reserve = uint32_t(o.slc) * o.ce + 600;
    for (const auto& g : mgb::GenericGeometries())
        if (std::to_string(g.name) == o.geometry) division = g.divisionSize, reserve = 300;
    const long capacity = long(o.blocks >> o.shift) - long(o.bad) - long(reserve);
    const long room = long(33 * division) - 20;
    return uint16_t(std::clamp<long>(std::min(capacity, room), 0, 65535));
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--geometry") o.geometry = value;
        else if (key == "--blocks") o.blocks = uint32_t(std::stoul(value));
        else if (key == "--bad") o.bad = uint32_t(std::stoul(value));
        else if (key == "--seed") o.seed = uint32_t(std::stoul(value));
        else if (key == "--ce") o.ce = uint32_t(std::stoul(value));
        else if (key == "--shift") o.shift = uint32_t(std::stoul(value));
        else if (key == "--data") o.data = std::stol(value);
        else if (key == "--slc") o.slc = uint16_t(std::stoul(value));
        else if (key == "--dump") o.dump = value;
        else {
            std::fprintf(stderr, "bench_mgb: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    // The bad blocks: distinct random blocks of the flash.
    std::mt19937 rng(o.seed);
    std::vector<uint16_t> all(o.blocks);
    for (uint32_t b = 0; b < o.blocks; ++b) all[b] = uint16_t(b);
    std::shuffle(all.begin(), all.end(), rng);
    const std::vector<uint16_t> list(all.begin(), all.begin() + std::min(o.bad, o.blocks));
    const uint16_t data = o.data >= 0 ? uint16_t(o.data) : DefaultData(o);

    // Memory of one build: the peak of live heap bytes while it runs, and the builder object itself.
    uint16_t slc = o.slc, pin = 0;
    uint8_t pblk = 10;
    const size_t before = g_live.load();
    g_peak = before;
    Result first = BuildOnce(o, list, data, slc, pin, pblk);
    const size_t heapPeak = g_peak.load() - before;
    const size_t objectBytes = std::max(sizeof(MGBDefine), sizeof(MGBOBPDefine));

    // One build: the median of many.
    std::vector<double> times;
    for (int rep = 0; rep < 301; ++rep) {
        uint16_t s = o.slc, p = 0;
        uint8_t k = 10;
        const auto t0 = Clock::now();
        Result r = BuildOnce(o, list, data, s, p, k);
        times.push_back(Micros(Clock::now() - t0));
    }
    std::sort(times.begin(), times.end());

    // The stage's retry: 50 attempts, each a new builder, the figures moved between them.
    std::vector<double> retries;
    for (int rep = 0; rep < 21; ++rep) {
        uint16_t s = o.slc, p = 0;
        uint8_t k = 10;
        const auto t0 = Clock::now();
        for (int attempt = 0; attempt < 50; ++attempt) BuildOnce(o, list, data, s, p, k);
        retries.push_back(Micros(Clock::now() - t0));
    }
    std::sort(retries.begin(), retries.end());

    // Peer: a memcpy of the same output bytes.
    std::vector<uint8_t> src(first.d0);
    src.insert(src.end(), first.dx.begin(), first.dx.end());
    std::vector<uint8_t> dst(std::max<size_t>(src.size(), 1));
    std::vector<double> copies;
    for (int rep = 0; rep < 301; ++rep) {
        const auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), src.size());
        copies.push_back(Micros(Clock::now() - t0));
        if (!src.empty()) src[rep % src.size()] ^= dst[0];
    }
    std::sort(copies.begin(), copies.end());

    std::printf("geometry %s, %u blocks, %zu bad, %u CE, plane shift %u, %u data blocks, seed %u\n",
                o.geometry.c_str(), o.blocks, list.size(), o.ce, o.shift, data, o.seed);
    std::printf("result: %s (code %d), D0 %zu bytes, Dx %zu bytes\n", first.built ? "built" : "not built", first.code,
                first.d0.size(), first.dx.size());
    std::printf("one build:         median %9.1f us  (min %.1f, max %.1f)\n", times[times.size() / 2], times.front(),
                times.back());
    std::printf("50-attempt retry:  median %9.1f us  (min %.1f)\n", retries[retries.size() / 2], retries.front());
    std::printf("memory per build:  %zu bytes heap peak + %zu bytes builder object\n", heapPeak, objectBytes);
    std::printf("peer, memcpy of the %zu output bytes: median %.2f us\n", src.size(), copies[copies.size() / 2]);

    if (!o.dump.empty()) {
        std::filesystem::create_directories(o.dump);
        std::ofstream(std::filesystem::path(o.dump) / "D0.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(first.d0.data()), std::streamsize(first.d0.size()));
        std::ofstream(std::filesystem::path(o.dump) / "Dx.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(first.dx.data()), std::streamsize(first.dx.size()));
        std::printf("wrote %s/D0.bin and %s/Dx.bin\n", o.dump.c_str(), o.dump.c_str());
    }
    return 0;
}
