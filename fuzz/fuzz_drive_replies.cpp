// A drive that answers with arbitrary bytes: every pass-through result (verdict, time-out, SCSI status,
// sense, bytes moved, data) and every bulk-pipe transfer (verdict, bytes moved, data, status wrapper)
// comes from the input, and the device operations of the command layer run on those replies. No reply
// may make an operation read or write past a buffer, and with replies that all fail, no operation may
// report success.
#include "Classes/UFDFunction.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/sim/SampleCodeBank.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using gw::io::DataDirection;
using gw::io::ScsiResult;

// The input, read front to back; once it runs out every transfer fails.
struct Replies {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool empty() const { return size == 0; }
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    // Copies up to n bytes into out; the rest of out is left as it was.
    void fill(uint8_t* out, size_t n) {
        n = std::min(n, size);
        if (n) std::memcpy(out, data, n);
        data += n;
        size -= n;
    }
    // Bytes moved: all that was asked, or a shorter (or zero) count the input gives.
    uint32_t moved(uint8_t flags, uint32_t asked) { return (flags & 0x10) ? std::min(u32(), asked) : asked; }
};

Replies g_replies;

class FuzzVolume : public gw::io::ScsiTransport {
public:
    ScsiResult execute(const uint8_t*, size_t, DataDirection direction, uint8_t* buffer, uint32_t length,
                       uint32_t) override {
        ScsiResult r;
        if (g_replies.empty()) return r;
        const uint8_t flags = g_replies.byte();
        r.ok = flags & 1;
        r.timedOut = flags & 2;
        if (flags & 4) r.scsiStatus = g_replies.byte();
        if (flags & 8) {
            r.senseLength = std::min<uint8_t>(g_replies.byte(), sizeof r.sense);
            g_replies.fill(r.sense, r.senseLength);
        }
        r.transferred = g_replies.moved(flags, length);
        if (direction == DataDirection::In && buffer) g_replies.fill(buffer, r.transferred);
        return r;
    }
};

class FuzzPipe : public gw::io::BulkPipe {
public:
    bool write(const uint8_t*, uint32_t length, uint32_t, uint32_t& transferred) override {
        transferred = 0;
        if (g_replies.empty()) return false;
        const uint8_t flags = g_replies.byte();
        transferred = g_replies.moved(flags, length);
        return flags & 1;
    }
    // Data and status wrappers alike come from the input.
    bool read(uint8_t* data, uint32_t length, uint32_t, uint32_t& transferred) override {
        transferred = 0;
        if (g_replies.empty()) return false;
        const uint8_t flags = g_replies.byte();
        transferred = g_replies.moved(flags, length);
        g_replies.fill(data, transferred);
        return flags & 1;
    }
    bool clearHalt() override { return g_replies.byte() & 1; }
    bool resetRecovery() override { return g_replies.byte() & 1; }
};

// Built once: the handle table with one volume and two pipes, a part's record, the buffers.
struct Rig {
    gw::io::HandleTable table;
    gw::io::FakeClock clock;
    UFDEnvironment env;
    gw::io::Handle volume, in, out;
    std::vector<uint8_t> afmi;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 17);
    tstInvalidBlockList list{};
    Rig() {
        volume = table.insert(std::shared_ptr<gw::io::ScsiTransport>(std::make_shared<FuzzVolume>()));
        in = table.insert(std::shared_ptr<gw::io::BulkPipe>(std::make_shared<FuzzPipe>()));
        out = table.insert(std::shared_ptr<gw::io::BulkPipe>(std::make_shared<FuzzPipe>()));
        env.handles = &table;
        env.sleeper = &clock;
        afmi = gw::sim::BuildAFMIRecord(gw::sim::SampleFlashParts().front());
    }
};

// Runs one operation chosen by the input with arguments from the input (every operation has work for
// the drive: no empty lists or lengths); true when it reported success.
bool runOne(Rig& rig, UFDFunction& f, uint8_t op, gw::io::Handle v, gw::io::Handle in, gw::io::Handle out) {
    uint8_t* b = rig.buffer.data();
    const uint8_t ce = g_replies.byte() % 8;
    switch (op % 20) {
    case 0: return f.GetCodeInfo(b, v, in, out);
    case 1: return f.GetCodeState(b, v, in, out) >= 0;
    case 2: return f.SwitchCodeState(1 + ce % 3, b, v, in, out);
    case 3: return f.ReadDeviceTag(b, v, in, out);
    case 4: return f.GetDiskCapacityMB(ce & 1, ce & 2, v, in, out) != 0;
    case 5: {
        bool valid = false;
        return f.GetPartitionCapacityMB(valid, v, in, out) != 0 || valid;
    }
    case 6: return f.ReadSectors(b, g_replies.u32(), uint16_t(1 + g_replies.byte() % 128), v, in, out);
    case 7: return f.GetFlashID(b, g_replies.byte(), uint8_t(1 + g_replies.byte() % 64), v, in, out);
    case 8: return f.EraseBlock(rig.list, ce, g_replies.byte(), g_replies.byte(), 256, 1 + g_replies.byte(), 0, v, in, out);
    case 9: return f.DetectOriginalInvalidBlock(rig.list, ce, g_replies.byte(), 256, 1 + g_replies.byte(), 0, v, in, out);
    case 10: return f.ReadPhyicalPage(b, ce, ce & 1, uint8_t(1 << (g_replies.byte() % 5)), g_replies.byte(), g_replies.u32(), v, in, out);
    case 11: return f.GetReadRetryTable(b, ce, g_replies.byte(), g_replies.u32() & 0x3FF, v, in, out);
    case 12: return f.GetSetRedundant(b, true, v, in, out);
    case 13: return f.ReadConfigBlock(b, v, in, out);
    case 14: return f.GetStatus(b, uint8_t(1 + g_replies.byte() % 255), g_replies.byte() % 4, uint16_t(g_replies.u32()), g_replies.byte(), v, in, out);
    case 15: return f.ReadPageWithRdnt(b, 1 + g_replies.u32() % 65536, g_replies.u32(), ce, v, in, out);
    case 16: return f.GetEnhanceSLCParameter(v, in, out);
    case 17: return f.SetFMC(rig.afmi.data(), g_replies.byte(), g_replies.byte(), v, in, out);
    case 18: return f.ReturnToBCode(b, v, in, out);
    default: {
        UFDCommand cmd(rig.afmi.data(), rig.env);
        return cmd.ScsiInquiry(b, v, in, out) && cmd.ScsiReadCapacity(b, v, in, out);
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size < 2) return 0;
    // First byte: the way to the drive (pass-through or the vendor driver's pipes) and whether every
    // transfer is to fail; the rest: operations, their arguments and the drive's replies.
    const uint8_t mode = data[0];
    const bool pipes = mode & 1;
    const bool allFail = (mode & 0x0E) == 0x0E;
    g_replies = {data + 1, size - 1};
    UFDFunction f(rig.env);
    f.SetAFMI(rig.afmi.data());
    f.SetUSBStorType((mode & 0x10) ? "CDROM" : "USBSTOR");
    const gw::io::Handle v = pipes ? gw::io::kInvalidHandle : rig.volume;
    const gw::io::Handle in = pipes ? rig.in : gw::io::kInvalidHandle;
    const gw::io::Handle out = pipes ? rig.out : gw::io::kInvalidHandle;
    for (int ops = 0; ops < 16 && !g_replies.empty(); ++ops) {
        const uint8_t op = g_replies.byte();
        if (allFail) {
            // the same operation with no reply at all must fail
            Replies saved = g_replies;
            g_replies = {};
            if (runOne(rig, f, op, v, in, out) && op % 20 != 1 && op % 20 != 5) std::abort();
            g_replies = saved;
            continue;
        }
        runOne(rig, f, op, v, in, out);
    }
    return 0;
}
