// Recording fakes of the drive transports for the command-layer tests.
#pragma once
#include "Classes/UFDCommand.h"
#include "Classes/UFDFunction.h"
#include "Classes/VendorCommands.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ufdtest {

// One request as the transport saw it.
struct Call {
    std::vector<uint8_t> cdb;
    gw::io::DataDirection dir;
    uint32_t length;
    uint32_t timeoutMs;
    std::vector<uint8_t> dataOut;   // what the host sent
};

// Answers each request through `respond` (data-in bytes into the buffer, the verdict as result).
class RecordingTransport : public gw::io::ScsiTransport {
public:
    using Responder = std::function<bool(const Call&, uint8_t* buffer, uint32_t length)>;
    std::vector<Call> calls;
    Responder respond = [](const Call&, uint8_t*, uint32_t) { return true; };

    gw::io::ScsiResult execute(const uint8_t* cdb, size_t cdbLength, gw::io::DataDirection direction, uint8_t* buffer,
                               uint32_t length, uint32_t timeoutMs) override {
        Call c{std::vector<uint8_t>(cdb, cdb + cdbLength), direction, length, timeoutMs, {}};
        if (direction == gw::io::DataDirection::Out) c.dataOut.assign(buffer, buffer + length);
        calls.push_back(c);
        gw::io::ScsiResult r;
        r.ok = respond(calls.back(), buffer, length);
        r.transferred = r.ok ? length : 0;
        return r;
    }
};

inline bool IsVendor(const Call& c, uint8_t fn) { return c.cdb.size() == 16 && c.cdb[0] == 0xCA && c.cdb[1] == fn; }
inline uint16_t BE16At(const std::vector<uint8_t>& v, size_t i) { return static_cast<uint16_t>((v[i] << 8) | v[i + 1]); }
inline void PutBE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// A drive on the pass-through way with its own handle table and fake clock.
struct Station {
    gw::io::HandleTable table;
    gw::io::FakeClock clock;
    std::shared_ptr<RecordingTransport> drive = std::make_shared<RecordingTransport>();
    UFDHandle hVolume;
    UFDEnvironment env;
    Station() : hVolume(table.insert(drive)) {
        env.handles = &table;
        env.sleeper = &clock;
    }
    std::vector<Call>& calls() { return drive->calls; }
};

// A status wrapper for the command sent last (a PipeStation's inbound pipe puts in its tag).
inline std::vector<uint8_t> Csw(uint8_t status = 0) {
    std::vector<uint8_t> w = {'U', 'S', 'B', 'S', 0x08, 0x90, 0xF1, 0x81, 0, 0, 0, 0, status};
    return w;
}
inline bool IsPlaceholderCsw(const std::vector<uint8_t>& w) {
    const std::vector<uint8_t> head = {'U', 'S', 'B', 'S', 0x08, 0x90, 0xF1, 0x81};
    return w.size() == 13 && std::equal(head.begin(), head.end(), w.begin());
}
// The tag of a command wrapper as a number.
inline uint32_t TagOf(const std::vector<uint8_t>& cbw) {
    return uint32_t(cbw[4]) | uint32_t(cbw[5]) << 8 | uint32_t(cbw[6]) << 16 | uint32_t(cbw[7]) << 24;
}

// A bulk endpoint scripted per call: writes are recorded, reads come from a queue of replies.
class ScriptedPipe : public gw::io::BulkPipe {
public:
    struct Reply {
        bool ok = true;
        std::vector<uint8_t> bytes;
    };
    std::vector<std::vector<uint8_t>> writes;
    std::vector<uint32_t> writeTimeouts, readTimeouts, readSizes;
    std::deque<Reply> reads;
    bool writeOk = true;
    ScriptedPipe* peer = nullptr;   // the outbound pipe whose last command wrapper a Csw() answers
    int shortWriteBy = 0;        // bytes each short write leaves unsent
    bool shortWrapper = false;   // the 31-byte wrappers come up short rather than the data writes
    int resets = 0, halts = 0;

    bool write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) override {
        writes.emplace_back(data, data + length);
        writeTimeouts.push_back(timeoutMs);
        transferred = length;
        if (shortWriteBy && (length == 31) == shortWrapper) transferred = length - static_cast<uint32_t>(shortWriteBy);
        return writeOk;
    }
    bool read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) override {
        readTimeouts.push_back(timeoutMs);
        readSizes.push_back(length);
        transferred = 0;
        if (reads.empty()) return false;
        Reply r = reads.front();
        reads.pop_front();
        // A Csw() answers the command wrapper sent last (a wrapper with another tag stays as it is).
        if (peer && IsPlaceholderCsw(r.bytes)) {
            for (auto w = peer->writes.rbegin(); w != peer->writes.rend(); ++w)
                if (w->size() == 31) {
                    std::copy(w->begin() + 4, w->begin() + 8, r.bytes.begin() + 4);
                    break;
                }
        }
        transferred = static_cast<uint32_t>(std::min<size_t>(length, r.bytes.size()));
        if (transferred) std::memcpy(data, r.bytes.data(), transferred);
        return r.ok;
    }
    bool clearHalt() override { ++halts; return true; }
    bool resetRecovery() override { ++resets; return true; }
};

// A drive on the vendor-driver way: volume -1, two scripted pipes.
struct PipeStation {
    gw::io::HandleTable table;
    gw::io::FakeClock clock;
    std::shared_ptr<ScriptedPipe> in = std::make_shared<ScriptedPipe>();
    std::shared_ptr<ScriptedPipe> out = std::make_shared<ScriptedPipe>();
    UFDHandle hIn, hOut;
    UFDEnvironment env;
    PipeStation() : hIn(table.insert(std::shared_ptr<gw::io::BulkPipe>(in))), hOut(table.insert(std::shared_ptr<gw::io::BulkPipe>(out))) {
        in->peer = out.get();
        env.handles = &table;
        env.sleeper = &clock;
    }
};

// A 128-byte flash part record with the given geometry bytes.
inline std::array<uint8_t, 128> MakeAFMI(uint8_t pageCode, uint8_t blockLog2, uint16_t fakeBlocks, uint8_t ppbLog2) {
    std::array<uint8_t, 128> a{};
    a[38] = pageCode;
    a[39] = blockLog2;
    a[41] = static_cast<uint8_t>(fakeBlocks >> 8);
    a[42] = static_cast<uint8_t>(fakeBlocks);
    a[43] = ppbLog2;
    return a;
}

} // namespace ufdtest
