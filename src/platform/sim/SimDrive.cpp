/*
 * Simulates one USB flash drive answering SCSI and vendor commands. Execute is the entry point: it
 * meters thread CPU time, applies configured command faults and a modelled transfer delay
 * (sleeping outside the lock), then under the drive mutex hands a 16-byte CDB to Dispatch.
 * Dispatch routes REQUEST SENSE, a pending reset notice, mass-storage opcodes and guard-checked
 * vendor commands. Flash commands act on the NandArray and READ/WRITE(10) act on the SectorStore.
 * Which code runs (boot, mCode, sCode) gates what is answered: sCode runs only when Boot finds
 * complete system data in flash. A reboot leaves the bus until PollBus sees the clock pass the
 * return time.
 */
#include "platform/sim/SimDrive.h"
#include "platform/sim/DriveCpuCount.h"

#include "Classes/BigEndian.h"
#include "Classes/VendorCommands.h"
#include "platform/sim/SampleCodeBank.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace gw::sim {

namespace V = UFDVendor;

namespace {

constexpr uint8_t kGood = 0x00;

// The read-retry form of CA 04 04 carries 00 02 and a method marker where a page read has its option
// and page size (a 2 KiB part's page read with option 0 and no marker reads as the table).
bool IsReadRetry(const uint8_t* cdb) { return cdb[11] != 0 || (cdb[9] == 0 && cdb[10] == 2); }
constexpr uint8_t kCheckCondition = 0x02;

// Sense keys and additional sense codes the drive reports.
struct Sense {
    uint8_t key, asc, ascq;
};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kInvalidField{0x05, 0x24, 0x00};
constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr Sense kNoMedium{0x02, 0x3A, 0x00};
constexpr Sense kNotReady{0x02, 0x04, 0x00};
constexpr Sense kWriteProtected{0x07, 0x27, 0x00};
constexpr Sense kWriteError{0x03, 0x0C, 0x00};
constexpr Sense kEraseError{0x03, 0x51, 0x00};
constexpr Sense kPowerOnReset{0x06, 0x29, 0x00};

SimOutcome Good(uint32_t transferred) {
    SimOutcome r;
    r.completed = true;
    r.transferred = transferred;
    return r;
}

// Fixed-format sense data: response code 0x70, 10 additional bytes (18 in all), the key at byte 2,
// and ASC/ASCQ at bytes 12 and 13.
SimOutcome Check(const Sense& s, uint32_t transferred = 0) {
    SimOutcome r;
    r.completed = true;
    r.status = kCheckCondition;
    r.senseLength = 18;
    r.sense[0] = 0x70;
    r.sense[2] = s.key;
    r.sense[7] = 10;
    r.sense[12] = s.asc;
    r.sense[13] = s.ascq;
    r.transferred = transferred;
    return r;
}

// Adds the calling thread's CPU time between its construction and its end (less paused spans) to a
// counter.
std::atomic<bool> g_countCpu{false};

// Whether to count is read once at construction. A start_ of 0 means not counting, which is why
// Now never returns 0.
class CpuMeter {
public:
    explicit CpuMeter(std::atomic<uint64_t>& total)
        : total_(total), on_(g_countCpu.load(std::memory_order_relaxed)), start_(on_ ? Now() : 0) {}
    ~CpuMeter() { Pause(); }
    CpuMeter(const CpuMeter&) = delete;
    CpuMeter& operator=(const CpuMeter&) = delete;
    void Pause() {
        // Pause twice in a row adds nothing the second time, and the destructor's Pause after an
        // explicit Pause is harmless.
        if (start_ == 0) return;
        total_.fetch_add(Now() - start_, std::memory_order_relaxed);
        start_ = 0;
    }
    // Keeps the on/off choice made at construction, so turning counting on midway does not start a
    // meter already running.
    void Resume() { start_ = on_ ? Now() : 0; }

private:
    static uint64_t Now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec) + 1;   // never 0
    }
    std::atomic<uint64_t>& total_;
    const bool on_;
    uint64_t start_;
};


// Byte offsets into the booted records: the device information's last-LBA field and the 36 inquiry
// bytes of its first unit, the serial string descriptor, and the system information's port byte.
constexpr uint32_t kDevInfoTotalSectors = 256 + 14;
constexpr uint32_t kDevInfoLun0 = 256 + 24;
constexpr uint32_t kDevInfoSerial = 188;   // string descriptor 3
constexpr uint32_t kTagPortIndex = 776;

// Appends block numbers to an invalid-block list reply (count word first), within `length` bytes.
void PutBlockList(const std::vector<uint16_t>& blocks, uint8_t* data, uint32_t length) {
    // The whole reply is zeroed first, so the words past the list read as 0. For example, a
    // 512-byte reply holds a count word and up to 255 blocks. A longer list is cut short, and the
    // count word gives the number actually written.
    std::memset(data, 0, length);
    if (length < 2) return;
    const uint32_t room = (length - 2) / 2;
    const uint32_t n = std::min<uint32_t>(uint32_t(blocks.size()), room);
    be::Put16(data, uint16_t(n));
    for (uint32_t i = 0; i < n; ++i) be::Put16(data + 2 + 2 * i, blocks[i]);
}

} // namespace

std::string OperationName(const uint8_t* cdb, size_t cdbLength) {
    if (cdbLength == 0) return "Unknown";
    switch (cdb[0]) {
    case 0x00: return "TestUnitReady";
    case 0x12: return "Inquiry";
    case 0x25: return "ReadCapacity";
    case 0x28: return "Read10";
    case 0x2A: return "Write10";
    case V::kOpCode: break;
    default: return "Unknown";
    }
    // Vendor commands shorter than 16 bytes get no name. The names are the keys FaultHit counts
    // attempts and matches faults by.
    if (cdbLength < 16) return "Unknown";
    switch (cdb[1]) {
    case V::kFnCode:
        switch (cdb[2]) {
        case V::kSubCodeInfo: return "CodeInfo";
        case V::kSubSwitchCode: return "SwitchCode";
        case V::kSubReadDeviceTag: return "DeviceTag";
        case V::kSubReturnToBCode: return "ReturnToBCode";
        case V::kSubInitialMGB: return "InitialMGB";
        default: return "Unknown";
        }
    case V::kFnGetStatus:
    case V::kFnGetStatusKind3: return "GetStatus";
    case V::kFnDownload: return "Download";
    case V::kFnFlashRead:
        switch (cdb[2]) {
        case V::kSubFlashID: return "FlashID";
        case V::kSubErase: return "Erase";
        case V::kSubScan: return "Scan";
        case V::kSubPage: return IsReadRetry(cdb) ? "ReadRetry" : "ReadPage";
        case V::kSubRedundant: return "ReadRedundant";
        case V::kSubEnhanceSLC: return "EnhanceSLC";
        default: return "Unknown";
        }
    case V::kFnFlashWrite:
        switch (cdb[2]) {
        case V::kSubFMC: return "SetFMC";
        case V::kSubWritePage: return "WritePage";
        case V::kSubWriteRedundant: return "WriteRedundant";
        case V::kSubBadBlockMark: return "BadBlockMark";
        default: return "Unknown";
        }
    case V::kFnReboot: return "Reboot";
    case V::kFnSendConfigBlock: return "SendConfig";
    case V::kFnReadConfigBlock: return "ReadConfig";
    case V::kFnConfigFlashDisk: return "MediaMode";
    case V::kFnWritePageWithRdnt: return "WritePageRdnt";
    case V::kFnReadPageWithRdnt: return "ReadPageRdnt";
    case V::kFnFullRW: return "FullRW";
    case V::kFnReadSysData: return "ReadSysData";
    default: return "Unknown";
    }
}

SimDrive::SimDrive(DriveConfig config, std::shared_ptr<ChunkPool> pool, io::Clock& clock, io::Sleeper& sleeper)
    : config_(std::move(config)),
      clock_(clock),
      sleeper_(sleeper),
      nand_(NandGeometry::FromAFMI(config_.afmi.data()), std::clamp<uint32_t>(config_.ceCount, 1, 8)),
      sectors_(std::move(pool)) {
    // Pads the AFMI record to 128 bytes so the fixed-offset reads elsewhere (flash ID at 16, bytes
    // 67 and 80-81) stay inside it.
    config_.afmi.resize(128, 0);
    // A drive configured without an sCode boots with a sample image.
    if (config_.sCode.empty()) config_.sCode = MakeSCodeBody("74051S000_000");
    // Factory marks and injected block faults are set before Boot, so the first boot already sees
    // them.
    nand_.SetFactoryMarks(FactoryMarkPositions(config_.afmi.data(), nand_.Geometry()));
    for (uint32_t b : config_.factoryBadBlocks) nand_.SetFactoryBad(b);
    for (uint32_t b : config_.faults.eraseFailBlocks) nand_.SetEraseFails(b);
    for (uint32_t b : config_.faults.programFailBlocks) nand_.SetProgramFails(b);
    for (uint32_t b : config_.faults.grownBadBlocks) nand_.SetGrowsBad(b);
    Boot();
}

void SimDrive::SetCode(SimCode code) {
    code_ = code;
    const std::string project = config_.faults.projectCode.empty() ? kProjectCode : config_.faults.projectCode;
    switch (code) {
    case SimCode::Boot: codeInfo_ = CodeInfoBlock(BootCodeName(), project); break;
    case SimCode::MCode: {
        // The mCode names itself by the version block it carries; an image too short for one, by its
        // last 16 bytes. A download sends a fixed length: a shorter image arrives with zeros after it.
        codebank::EntryName name{};
        // For example, an 8192-byte image takes its name from bytes 4064-4079 and a 100-byte image
        // from bytes 84-99. An image under 16 bytes leaves the name all zeros.
        if (downloaded_.size() >= kMCodeVersionOffset + 16)
            std::memcpy(name.data(), downloaded_.data() + kMCodeVersionOffset, 16);
        else if (downloaded_.size() >= 16)
            std::memcpy(name.data(), downloaded_.data() + downloaded_.size() - 16, 16);
        codeInfo_ = CodeInfoBlock(name, project);
        break;
    }
    case SimCode::SCode:
        // The running sCode reports what the boot found. Only bytes 16-20 are replaced, and only
        // when a project-code fault is set.
        codeInfo_ = booted_.codeInfo;
        if (!config_.faults.projectCode.empty())
            std::memcpy(codeInfo_.data() + 16, project.data(), std::min<size_t>(project.size(), 5));
        break;
    }
}

// Every call counts as an attempt under its operation name, matched or not, and n is that
// attempt's zero-based index. For example, skip 2 and count 1 hit only the third attempt (n = 2).
// The first matching fault in the list wins.
bool SimDrive::FaultHit(const std::string& operation, uint32_t& delayMs) {
    const uint32_t n = tries_[operation]++;
    for (const CommandFault& f : config_.faults.commands) {
        if (f.operation != operation) continue;
        if (n >= f.skip && n - f.skip < f.count) {
            delayMs = f.delayMs;
            return true;
        }
    }
    return false;
}

void CountDriveCpu(bool on) { g_countCpu.store(on, std::memory_order_relaxed); }

// For example, 200 µs latency at 40 MB/s with 65536 bytes gives 200 + 1638 = 1838 µs.
uint64_t SimDrive::CommandWaitUs(uint32_t bytes) const {
    // bytes / (MB/s) is microseconds when a MB is 10^6 bytes.
    return uint64_t(config_.commandLatencyUs) + (config_.transferMBps ? bytes / config_.transferMBps : 0);
}

SimOutcome SimDrive::Execute(uint64_t session, const uint8_t* cdb, size_t cdbLength, io::DataDirection direction,
                             uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    CpuMeter cpu(cpuNs_);
    // A CDB that cannot fit the 16-byte buffer gets the default outcome.
    if (cdbLength == 0 || cdbLength > 16) return SimOutcome{};
    uint32_t delayMs = 0;
    uint32_t modelMs = 0;
    bool fault = false;
    {
        std::lock_guard lock(mutex_);
        // A drive off the bus, or a command from an earlier session, gets the default outcome, as
        // a vanished device would.
        if (!present_ || session != session_) return SimOutcome{};
        fault = FaultHit(OperationName(cdb, cdbLength), delayMs);
        // The sleeper counts whole milliseconds: what is left over is waited with a later command.
        owedUs_ += CommandWaitUs(direction == io::DataDirection::None ? 0 : length);
        // Whole milliseconds are waited now and the rest carries over. For example, 1838 µs owed
        // waits 1 ms and keeps 838 µs. The cap leaves room to add a fault delay below without
        // overflow.
        modelMs = uint32_t(std::min<uint64_t>(owedUs_ / 1000, UINT32_MAX / 2));
        owedUs_ -= uint64_t(modelMs) * 1000;
    }
    // A fault with no delay drops the command at once.
    if (fault && delayMs == 0) return SimOutcome{};
    const uint32_t waitMs = (fault ? std::min(delayMs, UINT32_MAX / 2) : 0) + modelMs;
    if (waitMs > 0) {
        // A slow answer: wait without holding the drive, so the station's bus polls and the other
        // drives go on meanwhile.
        const bool late = waitMs >= timeoutMs && (fault || timeoutMs > 0);
        cpu.Pause();
        sleeper_.sleepMs(late ? std::min(waitMs, timeoutMs) : waitMs);
        cpu.Resume();
        if (late) {
            SimOutcome outcome;
            outcome.timedOut = true;
            return outcome;
        }
    }
    std::lock_guard lock(mutex_);
    // Checked again because the drive may have been unplugged or rebooted during the sleep.
    if (!present_ || session != session_) return SimOutcome{};
    // Pads the CDB to 16 bytes so every handler may read any byte of it.
    uint8_t full[16] = {};
    std::memcpy(full, cdb, cdbLength);
    if (direction == io::DataDirection::None) length = 0;
    // A data-in reply is zero behind what the command fills (READ(10) fills its sectors itself).
    const bool fillsItself = full[0] == 0x28;
    if (direction == io::DataDirection::In && data && !fillsItself) std::memset(data, 0, length);
    if (journaling_) std::memcpy(journal_.emplace_back().cdb.data(), full, sizeof full);
    SimOutcome outcome = Dispatch(full, direction, data, length);
    // Keeps the sense for a later REQUEST SENSE.
    if (outcome.status == kCheckCondition) std::memcpy(sense_.data(), outcome.sense, sense_.size());
    // READ(10) zeroes only what it did not fill. A failed read ends with an all-zero buffer.
    if (direction == io::DataDirection::In && data && fillsItself) {
        const uint32_t filled = outcome.status == kGood ? std::min(outcome.transferred, length) : 0;
        std::memset(data + filled, 0, length - filled);
    }
    return outcome;
}

SimOutcome SimDrive::Dispatch(const uint8_t* cdb, io::DataDirection direction, uint8_t* data, uint32_t length) {
    (void)direction;
    // REQUEST SENSE runs ahead of the reset check, so it neither reports nor consumes a pending
    // reset.
    if (cdb[0] == 0x03) return RequestSense(data, length);
    // After a reset the first command but INQUIRY learns of it, and does not run.
    if (attentionPending_ && cdb[0] != 0x12) {
        attentionPending_ = false;
        return Check(kPowerOnReset);
    }
    if (cdb[0] != V::kOpCode) return MassStorage(cdb, data, length);
    // Every vendor command carries the guard letters; without them the firmware refuses it.
    if (cdb[14] != config_.guard.letter14 || cdb[15] != config_.guard.letter15) return Check(kInvalidField);
    return Vendor(cdb, data, length);
}

SimOutcome SimDrive::Vendor(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    switch (cdb[1]) {
    case V::kFnCode:
        switch (cdb[2]) {
        case V::kSubCodeInfo:
            // The reply counts as the full length even though only 32 bytes are copied. The rest
            // was already zeroed by Execute.
            std::memcpy(data, codeInfo_.data(), std::min<uint32_t>(length, 32));
            return Good(length);
        case V::kSubSwitchCode:
            // Any image downloaded since the drive came back on the bus starts the mCode. Without
            // one the sCode falls back to boot, and boot stays boot.
            if (!downloaded_.empty()) SetCode(SimCode::MCode);
            else if (code_ == SimCode::SCode) SetCode(SimCode::Boot);   // leaves sCode for the boot code
            std::memcpy(data, codeInfo_.data(), std::min<uint32_t>(length, 32));
            return Good(length);
        case V::kSubReturnToBCode:
            SetCode(SimCode::Boot);
            return Good(0);
        case V::kSubInitialMGB:
            // The firmware starts from empty mapping tables: whatever the disk held is gone.
            sectors_.Clear();
            return Good(0);
        case V::kSubReadDeviceTag:
            // Without a successful boot, or with fewer than 5 bytes, the tag reply stays all
            // zeros. Configured tag port and tag letters override the booted system information
            // and the default letters.
            if (booted_.ok && length >= 5) {
                const DriveFaults& f = config_.faults;
                data[0] = f.tagPort >= 0 ? uint8_t(f.tagPort) : booted_.sysInfo[kTagPortIndex];
                std::memcpy(data + 1, f.tagLetters.size() == 4 ? f.tagLetters.data() : V::kDeviceTagLetters, 4);
            }
            return Good(length);
        default: return Check(kInvalidField);
        }
    case V::kFnGetStatus:
    case V::kFnGetStatusKind3: return Good(length);
    case V::kFnDownload: {
        const uint16_t imageLength = be::Get16(cdb + 4);
        // Bytes 2-3 must be 0x8000, bytes 6-7 must be 01 00, and bytes 4-5 must equal the transfer
        // length of at least 16 bytes. The image is kept until ReturnToBus clears it.
        if (be::Get16(cdb + 2) != 0x8000 || cdb[6] != 0x01 || cdb[7] != 0x00 || imageLength != length || length < 16)
            return Check(kInvalidField, length);
        downloaded_.assign(data, data + length);
        Note(JournalEntry::Kind::Download, data, length);
        return Good(length);
    }
    case V::kFnFlashRead:
    case V::kFnFlashWrite:
    case V::kFnWritePageWithRdnt:
    case V::kFnReadPageWithRdnt:
    case V::kFnFullRW:
        // The boot code knows no flash commands; the production and runtime firmware do (the flow
        // tests, erases and programs blocks after the reboot too).
        if (code_ == SimCode::Boot) return Check(kInvalidOpcode);
        return Flash(cdb, data, length);
    case V::kFnReboot:
        // The drive returns once PollBus sees the clock pass the reconnect delay. The reply is
        // still given before that.
        ++reboots_;
        LeaveBus();
        return Good(length);
    case V::kFnSendConfigBlock:
    case V::kFnReadConfigBlock:
    case V::kFnConfigFlashDisk: return MediaExchange(cdb[1], data, length);
    case V::kFnReadSysData: {
        // The records of the system block the drive booted from.
        const std::vector<uint8_t>* record = cdb[2] == 0   ? &booted_.sysInfo
                                             : cdb[2] == 2 ? &booted_.cardInfo
                                             : cdb[2] == 3 ? &booted_.devInfo
                                                           : nullptr;
        if (!record) return Check(kInvalidField);
        // A drive that did not boot returns zeros, because Execute cleared the buffer.
        if (booted_.ok) std::memcpy(data, record->data(), std::min<size_t>(length, record->size()));
        return Good(length);
    }
    default: return Check(kInvalidOpcode);
    }
}

// Three steps: send-config records whether the guard word matched and opens a fresh challenge,
// read-config returns the challenge, and config-flash-disk must answer it to set the mode.
SimOutcome SimDrive::MediaExchange(uint8_t function, uint8_t* data, uint32_t length) {
    if (length < 512) return Check(kInvalidField);
    const uint32_t at = V::kMediaValuePos;
    if (function == V::kFnSendConfigBlock) {
        uint16_t guard = 0;
        for (const char c : config_.guard.mediaModeGuard)
            guard = uint16_t(guard * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
        guardAccepted_ = be::Get16(data + at) == guard;
        ++challengeCounter_;
        // The challenge changes with every send and with the session, so an answer from before a
        // reboot does not fit.
        challenge_ = uint16_t((challengeCounter_ * 0x9E37u) ^ (session_ * 0x7F4Au) ^ 0x5EED);
        challengeOpen_ = true;
        return Good(length);
    }
    if (function == V::kFnReadConfigBlock) {
        if (challengeOpen_) be::Put16(data + at, challenge_);
        return Good(length);
    }
    // CA 19: the answer to the open challenge, and the media mode.
    const bool answered = challengeOpen_ && guardAccepted_ && be::Get16(data + at) == V::MediaModeAnswer(challenge_);
    // The challenge closes whether or not it was answered, so each mode change needs a new
    // send-config.
    challengeOpen_ = false;
    const uint8_t mode = data[V::kMediaModePos];
    if (!answered || (mode != V::kMediaRW && mode != V::kMediaNoMedia && mode != V::kMediaReadOnly))
        return Check(kInvalidField, length);
    mediaMode_ = mode;
    return Good(length);
}

SimOutcome SimDrive::Flash(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    if (cdb[1] == V::kFnFlashRead) {
        switch (cdb[2]) {
        case V::kSubFlashID:
            // One 8-byte ID per chip-enable slot, up to 8 and only as many as fit: a 32-byte reply
            // gets 4. A slot fault overrides the slot. Present chip enables otherwise report the
            // configured ID or AFMI bytes 16-23, and absent ones report 0xFF.
            for (uint32_t ce = 0; ce < 8 && ce * 8 + 8 <= length; ++ce) {
                if (config_.faults.flashIdSlots[ce])
                    std::memcpy(data + ce * 8, config_.faults.flashIdSlots[ce]->data(), 8);
                else if (ce < nand_.CECount())
                    std::memcpy(data + ce * 8,
                                config_.faults.flashId ? config_.faults.flashId->data() : config_.afmi.data() + 16, 8);
                else
                    std::memset(data + ce * 8, 0xFF, 8);
            }
            return Good(length);
        case V::kSubErase: return EraseRun(cdb, data, length);
        case V::kSubScan: return ScanRun(cdb, data, length);
        case V::kSubPage:
            // The unmarked read-retry form is also a 2 KiB page read. It reads the page when the
            // station has programmed it.
            if (IsReadRetry(cdb) && !UnmarkedReadOfProgrammedPage(cdb)) return ReadRetry(cdb, data, length);
            return ReadPage(cdb[4], be::Get32(cdb + 5), data, length, false);
        case V::kSubRedundant:
            // Returns the spare of the last page read, or the write latch when no page has been
            // read since the drive came back.
            std::memcpy(data, haveReadSpare_ ? lastReadSpare_.data() : latch_.data(),
                        std::min<uint32_t>(length, kSpareBytes));
            return Good(length);
        case V::kSubEnhanceSLC: return Good(0);
        default: return Check(kInvalidField);
        }
    }
    if (cdb[1] == V::kFnFlashWrite) {
        switch (cdb[2]) {
        case V::kSubFMC:
            Note(JournalEntry::Kind::FMC, data, length);
            std::memcpy(fmc_.data(), data, std::min<uint32_t>(length, 512));
            fmcCountByte_ = cdb[4];
            return Good(length);
        case V::kSubWritePage: return ProgramPage(cdb[4], be::Get32(cdb + 5), data, length, latch_.data());
        case V::kSubWriteRedundant:
            Note(JournalEntry::Kind::Redundant, data, length);
            std::memcpy(latch_.data(), data, std::min<uint32_t>(length, kSpareBytes));
            return Good(length);
        case V::kSubBadBlockMark: {
            const uint32_t count = cdb[4];
            // At most 128 positions of 4 bytes each: the page offset, then the column, both
            // big-endian.
            if (count > 128 || count * 4 > length) return Check(kInvalidField, length);
            markPositions_.clear();
            for (uint32_t i = 0; i < count; ++i)
                markPositions_.emplace_back(be::Get16(data + 4 * i), be::Get16(data + 4 * i + 2));
            markValueA_ = cdb[5];
            markValueB_ = cdb[6];
            return Good(length);
        }
        default: return Check(kInvalidField, length);
        }
    }
    if (cdb[1] == V::kFnWritePageWithRdnt) {
        // This form carries the first 4 spare bytes in CDB bytes 8-11. The remaining spare bytes
        // are zero.
        uint8_t spare[kSpareBytes] = {};
        std::memcpy(spare, cdb + 8, 4);
        return ProgramPage(cdb[2], be::Get32(cdb + 3), data, length, spare);
    }
    if (cdb[1] == V::kFnReadPageWithRdnt) return ReadPage(cdb[2], be::Get32(cdb + 3), data, length, true);
    return FullRWRun(cdb, data, length);
}

SimOutcome SimDrive::ReadPage(uint32_t ce, uint32_t address, uint8_t* data, uint32_t length, bool withSpare) {
    const NandGeometry& g = nand_.Geometry();
    const std::vector<uint8_t> image = PageImage(ce, address);
    if (image.empty()) return Check(kInvalidField);
    // A read with spare returns the data area followed by the spare. A plain read returns the data
    // area only.
    const uint32_t available = withSpare ? uint32_t(image.size()) : g.dataBytes;
    std::memcpy(data, image.data(), std::min(length, available));
    // Remembered so a later redundant read returns this page's spare.
    std::memcpy(lastReadSpare_.data(), image.data() + g.dataBytes, kSpareBytes);
    haveReadSpare_ = true;
    return Good(length);
}

SimOutcome SimDrive::ProgramPage(uint32_t ce, uint32_t address, const uint8_t* data, uint32_t length,
                                 const uint8_t* spare) {
    const NandGeometry& g = nand_.Geometry();
    const uint32_t block = g.BlockOf(address), page = g.PageOf(address);
    switch (StorePage(ce, block, page, data, length, spare)) {
    case NandArray::Program::Ok: break;
    case NandArray::Program::OutOfRange: return Check(kInvalidField, length);
    case NandArray::Program::AlreadyProgrammed:
    case NandArray::Program::Failed: return Check(kWriteError, length);
    }
    // The journal records the spare as stored, so damage from the broken-record fault shows in it.
    Note(JournalEntry::Kind::Program, nand_.Stored(ce, block, page) + g.dataBytes, kSpareBytes, ce, address);
    return Good(length);
}

// Programs a page; a page of the record the BrokenRecord fault names is stored damaged.
NandArray::Program SimDrive::StorePage(uint32_t ce, uint32_t block, uint32_t page, const uint8_t* data,
                                       uint32_t length, const uint8_t* spare) {
    const RecordKind broken = config_.faults.brokenRecord;
    // Without the fault the caller's bytes go straight to the NAND array.
    if (broken == RecordKind::None) return nand_.ProgramPage(ce, block, page, data, length, spare);
    const uint32_t bytes = nand_.Geometry().dataBytes;
    // Pads a short write with 0xFF to a full page so the kind of record can be judged, and so it
    // can be damaged, on whole-page data.
    std::vector<uint8_t> copy(bytes, 0xFF);
    std::memcpy(copy.data(), data, std::min(length, bytes));
    if (KindOfPage(copy.data(), bytes, spare) == broken) DamagePage(broken, copy.data(), bytes);
    return nand_.ProgramPage(ce, block, page, copy.data(), std::min(length, bytes), spare);
}

SimOutcome SimDrive::EraseRun(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    const uint32_t ce = cdb[4], first = be::Get16(cdb + 5), count = be::Get16(cdb + 7);
    if (ce >= nand_.CECount()) return Check(kInvalidField);
    std::vector<uint16_t> failed;
    bool dataErased = false;
    // With two-plane FMC settings a run also erases the partner blocks.
    for (uint32_t b : BlocksOfRun(first, count)) {
        if (nand_.Erase(ce, b)) {
            // Only blocks outside the booted system blocks count as user data being erased.
            if (!booted_.systemBlocks.count(nand_.GlobalBlock(ce, b))) dataErased = true;
        } else {
            failed.push_back(uint16_t(b));
        }
    }
    // The user data live in the blocks outside the system blocks the drive booted from: erasing one
    // of them loses the disk.
    if (dataErased) sectors_.Clear();
    PutBlockList(failed, data, length);
    return Good(length);
}

// Positions that share a page reuse the page already loaded. Positions past the block's pages, or
// past the page image, are skipped.
bool SimDrive::MarkSaysBad(uint32_t ce, uint32_t block) const {
    const NandGeometry& g = nand_.Geometry();
    std::vector<uint8_t> image(size_t(g.dataBytes) + kSpareBytes);
    uint32_t loaded = UINT32_MAX;
    for (const auto& [pageOffset, column] : markPositions_) {
        uint32_t at = 0;
        if (pageOffset >= g.pagesPerBlock || !g.ImageOffset(column, at)) continue;
        if (loaded != pageOffset) {
            nand_.ReadPage(ce, block, pageOffset, image.data());
            loaded = pageOffset;
        }
        const uint8_t byte = image[at];
        // "eq 0" modes carry 0xFF/0x00, "not eq 0xFF" modes 0x00/0xFF.
        const bool bad = (markValueA_ == 0xFF) ? byte == 0x00 : byte != 0xFF;
        if (bad) return true;
    }
    return false;
}

SimOutcome SimDrive::ScanRun(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    const uint32_t ce = cdb[4], first = be::Get16(cdb + 5), count = be::Get16(cdb + 7);
    if (ce >= nand_.CECount()) return Check(kInvalidField);
    std::vector<uint16_t> bad;
    // Scans plain block numbers only, with no plane pairs, and stops at the chip's last block.
    for (uint32_t b = first; b < first + count && b < nand_.Geometry().blocksPerCE; ++b)
        if (MarkSaysBad(ce, b)) bad.push_back(uint16_t(b));
    PutBlockList(bad, data, length);
    return Good(length);
}

std::vector<uint32_t> SimDrive::BlocksOfRun(uint32_t first, uint32_t count) const {
    // With the two-plane bit of the FMC block the run counts plane pairs: with the two-plane option
    // (bytes 28-29) 1 a pair is two neighbouring blocks from the first on, otherwise pair p is block p
    // and its partner half a chip further.
    const bool pairs = (fmc_[0] & 0x40) != 0;
    return BlocksOfRun(first, count, pairs, pairs && be::Get16(fmc_.data() + 28) == 1);
}

// Example with 4096 blocks, first 10, count 3. Neighbour pairs give blocks 10-15. Half-chip pairs
// give 10, 2058, 11, 2059, 12, 2060. Blocks past the chip's end are dropped.
std::vector<uint32_t> SimDrive::BlocksOfRun(uint32_t first, uint32_t count, bool pairs, bool neighbours) const {
    const uint32_t blocks = nand_.Geometry().blocksPerCE;
    std::vector<uint32_t> out;
    const uint32_t end = first + (pairs && neighbours ? 2 * count : count);
    for (uint32_t b = first; b < end; ++b) {
        if (b < blocks) out.push_back(b);
        if (pairs && !neighbours && b + blocks / 2 < blocks) out.push_back(b + blocks / 2);
    }
    return out;
}

// The controller's Full R/W test writes and reads back every block of the run: every good block
// outside the system blocks the drive booted from ends erased (the division blocks among them), the
// disk with it, and the reply lists the blocks that are bad or fail the test. Two-plane runs count
// plane pairs as the erase does.
SimOutcome SimDrive::FullRWRun(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    const uint32_t ce = cdb[2], first = be::Get16(cdb + 3), count = be::Get16(cdb + 5);
    if (ce >= nand_.CECount()) return Check(kInvalidField);
    // The FMC block's two-plane setting when it has one, else the part's own.
    const bool recordPairs = config_.afmi.size() > 81 && (config_.afmi[67] & 0x08) != 0;
    const std::vector<uint32_t> run =
        (fmc_[0] & 0x40) || !recordPairs ? BlocksOfRun(first, count)
                                         : BlocksOfRun(first, count, true, be::Get16(config_.afmi.data() + 80) == 1);
    std::vector<uint16_t> bad;
    bool erased = false;
    for (uint32_t b : run) {
        const uint32_t global = nand_.GlobalBlock(ce, b);
        if (booted_.systemBlocks.count(global)) continue;
        const bool fails = std::find(config_.faults.fullRWFailBlocks.begin(), config_.faults.fullRWFailBlocks.end(),
                                     global) != config_.faults.fullRWFailBlocks.end();
        // A block already bad, or one the config makes fail, is never erased. A block that reads
        // bad after its erase is listed as well.
        if (nand_.IsBad(ce, b) || fails || !nand_.Erase(ce, b) || nand_.IsBad(ce, b)) {
            bad.push_back(uint16_t(b));
            continue;
        }
        erased = true;
    }
    if (erased) sectors_.Clear();
    PutBlockList(bad, data, length);
    return Good(length);
}

// The unmarked read-retry form is also the page read of 2 KiB with option 0 (a 2 KiB record read
// back on any part): a page the station has programmed answers with its data, any other with the table.
bool SimDrive::UnmarkedReadOfProgrammedPage(const uint8_t* cdb) const {
    const NandGeometry& g = nand_.Geometry();
    const uint32_t ce = cdb[4], address = be::Get32(cdb + 5);
    // Only marker 0 counts, and only for an address inside the chip whose page has been
    // programmed.
    return cdb[11] == 0 && nand_.Contains(ce, g.BlockOf(address), g.PageOf(address)) &&
           nand_.IsProgrammed(ce, g.BlockOf(address), g.PageOf(address));
}

std::vector<uint8_t> StoredRetryTable(uint32_t ce, uint32_t address, uint32_t size) {
    std::vector<uint8_t> table(size);
    // Distinct bytes per chip enable, and the copy at 0x100 is offset by 0x40. For example, ce 1
    // at 0x200 has byte 2 equal to 0x21 + 10 + 0x17 = 0x42.
    for (uint32_t b = 0; b < size; ++b) table[b] = uint8_t(0x21 + 5 * b + 0x17 * ce + (address == 0x100 ? 0x40 : 0));
    return table;
}

namespace {

// A stored table of methods 8, 10 and 11: 8 copies of the retry count, 8 of the register count, then 8
// sets of the table and its inverse. `bad` and `badInverse` copies of every table and inverse byte
// differ, each in its own way, at positions that move with the byte.
void PutRetryLayout(uint8_t* data, uint32_t length, uint8_t retries, uint8_t registers, const std::vector<uint8_t>& table,
                    uint32_t bad, uint32_t badInverse) {
    const uint32_t size = uint32_t(table.size()), total = 16 + 16 * size;
    // Needs 16 bytes of counts plus 8 sets of table and inverse. 32 bytes of table need 528 bytes.
    // A shorter reply keeps its filler pattern.
    if (length < total) return;
    std::memset(data, retries, 8);
    std::memset(data + 8, registers, 8);
    for (uint32_t s = 0; s < 8; ++s) {
        uint8_t* set = data + 16 + 2 * size * s;
        for (uint32_t b = 0; b < size; ++b) {
            // As s runs over the 8 sets, (s + b) % 8 takes each value once. Each byte therefore
            // has exactly `bad` damaged copies, each with a different bit s flipped. With bad = 8
            // every copy differs.
            const bool off = (s + b) % 8 < bad, inverseOff = (s + b) % 8 < badInverse;
            set[b] = uint8_t(table[b] ^ (off ? 1u << s : 0));
            set[size + b] = uint8_t(~table[b] ^ (inverseOff ? 1u << s : 0));
        }
    }
}

} // namespace

SimOutcome SimDrive::ReadRetry(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    const uint32_t ce = cdb[4];
    if (ce >= nand_.CECount()) return Check(kInvalidField);
    const uint8_t marker = cdb[11];
    const uint32_t address = be::Get32(cdb + 5);
    const DriveFaults& f = config_.faults;
    // The whole reply first gets a filler pattern that depends on the chip enable and the marker,
    // so bytes outside the tables are not zero.
    for (uint32_t i = 0; i < length; ++i) data[i] = uint8_t(i * 7 + ce + marker);
    if (marker == 0x20 || marker == 0x40) {   // methods 8 and 10: 8 retries of 4 registers
        if (address == 0x200 || address == 0x100) {
            // With that fault all 8 copies at 0x200 are damaged, so only the table at 0x100 is
            // left intact.
            const bool undecodable = address == 0x200 && f.retryFirstAddressBad;
            PutRetryLayout(data, length, 8, 4, StoredRetryTable(ce, address, 32), undecodable ? 8 : f.corruptRetryCopies,
                           undecodable ? 8 : f.corruptRetryInverseCopies);
        }
        return Good(length);
    }
    if (marker == 0x80) {   // method 11: the SLC table at 0x220, the TLC table at 0x200
        if (address == 0x220)
            PutRetryLayout(data, length, 0x1B, 1, StoredRetryTable(ce, address, 27), f.corruptRetryCopies,
                           f.corruptRetryInverseCopies);
        if (address == 0x200)
            PutRetryLayout(data, length, 0x1B, 8, StoredRetryTable(ce, address, 216), f.corruptRetryCopies,
                           f.corruptRetryInverseCopies);
        return Good(length);
    }
    // Methods 5 and 7: eight copies of 64 values and their complements, from byte 2.
    for (uint32_t copy = 0; copy < 8; ++copy) {
        uint8_t* unit = data + 2 + copy * 128;
        if (unit + 128 > data + length) break;
        for (uint32_t i = 0; i < 64; ++i) {
            unit[i] = uint8_t(0x10 + i * 3 + ce);
            unit[64 + i] = uint8_t(~unit[i]);
        }
        if (copy < f.corruptRetryCopies) unit[64 + copy % 64] ^= 0x01;
    }
    return Good(length);
}

SimOutcome SimDrive::RequestSense(uint8_t* data, uint32_t length) {
    // The sense of the last failed command, then "no sense" until the next one fails.
    std::array<uint8_t, 18> sense = sense_;
    // With no stored sense the reply is an 18-byte fixed-format header with key 0, that is no
    // sense.
    if (sense[0] == 0) {
        sense[0] = 0x70;
        sense[7] = 10;
    }
    sense_.fill(0);
    const uint32_t n = std::min<uint32_t>(length, uint32_t(sense.size()));
    std::memcpy(data, sense.data(), n);
    return Good(n);
}

bool SimDrive::MediaReady(SimOutcome& reply) const {
    // Media commands need the sCode from a successful boot, since its device information gives the
    // capacity.
    if (code_ != SimCode::SCode || !booted_.ok) {
        reply = Check(kNotReady);
        return false;
    }
    if (mediaMode_ == V::kMediaNoMedia) {
        reply = Check(kNoMedium);
        return false;
    }
    return true;
}

uint64_t SimDrive::CapacitySectors() const {
    std::lock_guard lock(mutex_);
    // The field holds the last LBA, hence + 1. For example, 0x00EFFFFF gives 15,728,640 sectors.
    return code_ == SimCode::SCode && booted_.ok ? uint64_t(be::Get32(booted_.devInfo.data() + kDevInfoTotalSectors)) + 1 : 0;
}

SimOutcome SimDrive::MassStorage(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    SimOutcome reply;
    switch (cdb[0]) {
    case 0x12: {   // INQUIRY
        uint8_t inquiry[36] = {0x00, 0x80, 0x04, 0x02, 0x1F};
        std::memcpy(inquiry + 8, "QR6140ETFlash Drive     0000", 28);
        // A booted sCode answers with the 36 inquiry bytes of its device information. Otherwise
        // the fixed reply is used.
        if (code_ == SimCode::SCode && booted_.ok) std::memcpy(inquiry, booted_.devInfo.data() + kDevInfoLun0, 36);
        // An allocation length of 0 is treated as 36.
        const uint32_t n = std::min<uint32_t>({length, 36, cdb[4] ? uint32_t(cdb[4]) : 36u});
        std::memcpy(data, inquiry, n);
        return Good(n);
    }
    case 0x00:   // TEST UNIT READY
        return MediaReady(reply) ? Good(0) : reply;
    case 0x25: {   // READ CAPACITY(10)
        if (!MediaReady(reply)) return reply;
        if (length < 8) return Check(kInvalidField);
        // The device information's total-sectors field is the last logical block address itself.
        be::Put32(data, be::Get32(booted_.devInfo.data() + kDevInfoTotalSectors));
        be::Put32(data + 4, kSectorSize);
        return Good(8);
    }
    case 0x28:
    case 0x2A: {   // READ(10), WRITE(10)
        if (!MediaReady(reply)) return reply;
        const uint64_t lba = be::Get32(cdb + 2);
        const uint32_t count = be::Get16(cdb + 7);
        const uint64_t total = uint64_t(be::Get32(booted_.devInfo.data() + kDevInfoTotalSectors)) + 1;
        // The transfer buffer must hold the sectors, and the run must end within the capacity.
        if (uint64_t(count) * kSectorSize > length || lba + count > total) return Check(kLbaOutOfRange);
        // Only the media mode protects the disk: a read-only partition's attribute does not, as the
        // station formats and preloads that partition itself.
        if (cdb[0] == 0x2A && mediaMode_ == V::kMediaReadOnly) return Check(kWriteProtected, length);
        const uint64_t real = config_.faults.realSectors;
        // A fake-capacity drive wraps every address into the sectors it really has.
        for (uint32_t done = 0; done < count;) {
            // For example, with 1000 real sectors, lba 990 and count 20 touch sectors 990-999 and
            // then 0-9.
            const uint64_t at = real ? (lba + done) % real : lba + done;
            const uint32_t n = real ? uint32_t(std::min<uint64_t>(count - done, real - at)) : count;
            if (cdb[0] == 0x28)
                sectors_.Read(at, n, data + uint64_t(done) * kSectorSize);
            else
                sectors_.Write(at, n, data + uint64_t(done) * kSectorSize);
            done += n;
        }
        // Damage follows the requested addresses, not the wrapped ones.
        if (cdb[0] == 0x28) CorruptRead(lba, count, data);
        return Good(count * kSectorSize);
    }
    default: return Check(kInvalidOpcode);
    }
}

void SimDrive::CorruptRead(uint64_t lba, uint32_t count, uint8_t* data) const {
    const auto& range = config_.faults.corruptSectors;
    if (!range) return;
    // Flips the first byte of each sector where the read overlaps the inclusive range.
    for (uint64_t s = std::max(lba, range->first); s < lba + count && s <= range->last; ++s)
        data[(s - lba) * kSectorSize] ^= 0xFF;
}

void SimDrive::LeaveBus() {
    present_ = false;
    returnAtMs_ = clock_.nowMs() + config_.reconnectDelayMs + config_.faults.lateReturnMs;
}

void SimDrive::ReturnToBus() {
    present_ = true;
    // A new session number makes any command still carrying the old one get the default outcome.
    ++session_;
    downloaded_.clear();
    fmc_.fill(0);
    latch_.fill(0);
    haveReadSpare_ = false;
    markPositions_.clear();
    challengeOpen_ = false;
    // Session state is cleared, and a configured reset notice is set up for the first command.
    attentionPending_ = config_.faults.unitAttention;
    sense_.fill(0);
    Boot();
}

// The boot ROM reads the flash: sCode runs only from a complete set of system data.
void SimDrive::Boot() {
    booted_ = BootFromFlash(nand_, config_.afmi, config_.sCode);
    SetCode(booted_.ok ? SimCode::SCode : SimCode::Boot);
}

SimDrive::Bus SimDrive::PollBus() {
    std::lock_guard lock(mutex_);
    // A drive with neverReturns stays off the bus however long it is polled.
    if (!present_ && !config_.faults.neverReturns && clock_.nowMs() >= returnAtMs_) ReturnToBus();
    Bus bus;
    bus.present = present_;
    bus.session = session_;
    bus.returnPort = config_.faults.returnPort;
    bus.vendorId = config_.vendorId;
    bus.productId = config_.productId;
    bus.serial = config_.serial;
    if (code_ == SimCode::SCode && booted_.ok) {
        // The firmware enumerates with the descriptors of its device information.
        const std::vector<uint8_t>& d = booted_.devInfo;
        // Vendor and product IDs are read little-endian from bytes 8-11 of the device information.
        bus.vendorId = uint16_t(d[8] | (d[9] << 8));
        bus.productId = uint16_t(d[10] | (d[11] << 8));
        bus.serial.clear();
        // The descriptor's first byte is its length, and each character takes 2 bytes with the
        // header as unit 0, so reading starts at unit 1. The cap of 62 bytes allows at most 30
        // characters. Only each character's low byte is kept.
        const uint32_t units = std::min<uint32_t>(d[kDevInfoSerial], 62) / 2;
        for (uint32_t i = 1; i < units; ++i) {
            const uint8_t c = d[kDevInfoSerial + 2 * i];
            if (c == 0) break;
            bus.serial += char(c);
        }
        // Peripheral device type 5 in the first unit's inquiry byte marks the drive as a CD-ROM.
        bus.cdrom = (d[kDevInfoLun0] & 0x1F) == 5;
    }
    return bus;
}

void SimDrive::Unplug() {
    std::lock_guard lock(mutex_);
    if (present_) LeaveBus();
}

void SimDrive::PrepareAsProduced(uint64_t sectors, uint8_t portIndex, const ProducedLayout* layout) {
    std::lock_guard lock(mutex_);
    ProducedIdentity id;
    id.sectors = sectors;
    id.portIndex = portIndex;
    id.vendorId = config_.vendorId;
    id.productId = config_.productId;
    // Without a configured serial, port 0 becomes "QSIM1".
    id.serial = config_.serial.empty() ? "QSIM" + std::to_string(portIndex + 1) : config_.serial;
    WriteProducedSet(id, layout);
}

void SimDrive::StoreCardInformation(const std::vector<uint8_t>& record) {
    std::lock_guard lock(mutex_);
    ProducedIdentity id = producedIdentity_;
    id.cardInfo = record;
    // Copied first, because WriteProducedSet resets producedLayout_ before reading the layout
    // pointer it was given.
    const std::optional<ProducedLayout> layout = producedLayout_;
    WriteProducedSet(id, layout ? &*layout : nullptr);
}

void SimDrive::WriteProducedSet(const ProducedIdentity& id, const ProducedLayout* layout) {
    producedIdentity_ = id;
    producedLayout_.reset();
    if (layout) producedLayout_ = *layout;
    // The flash and the user sectors are wiped, so the produced set replaces everything.
    nand_.Clear();
    sectors_.Clear();
    std::string error;
    for (const ProducedPage& p : EncodeProducedFlash(nand_, config_.afmi, config_.sCode, config_.factoryBadBlocks, id, error, layout))
        StorePage(p.ce, p.block, p.page, p.data.data(), uint32_t(p.data.size()), p.spare.data());
    Boot();
    // Set after Boot because Boot replaces booted_.
    if (!error.empty()) booted_.failure = "produced set: " + error;
}

SimCode SimDrive::Code() const {
    std::lock_guard lock(mutex_);
    return code_;
}
std::array<uint8_t, 32> SimDrive::CodeInfo() const {
    std::lock_guard lock(mutex_);
    return codeInfo_;
}
std::array<uint8_t, 512> SimDrive::FMCBlock() const {
    std::lock_guard lock(mutex_);
    return fmc_;
}
uint8_t SimDrive::FMCCountByte() const {
    std::lock_guard lock(mutex_);
    return fmcCountByte_;
}
SimDrive::MarkSetting SimDrive::BadBlockMarks() const {
    std::lock_guard lock(mutex_);
    return MarkSetting{markPositions_, markValueA_, markValueB_};
}
uint8_t SimDrive::MediaMode() const {
    std::lock_guard lock(mutex_);
    return mediaMode_;
}
std::string SimDrive::BootFailure() const {
    std::lock_guard lock(mutex_);
    return booted_.failure;
}
uint32_t SimDrive::RebootCount() const {
    std::lock_guard lock(mutex_);
    return reboots_;
}
bool SimDrive::ExportSectors(const std::string& path, uint64_t first, uint64_t count, std::string& error) const {
    std::lock_guard lock(mutex_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Sizing the file first makes the chunks Export skips come out as holes that read as zeros.
    bool ok = ::ftruncate(fd, off_t(count * kSectorSize)) == 0;
    const uint64_t real = config_.faults.realSectors;
    for (uint64_t done = 0; ok && done < count;) {
        const uint64_t at = real ? (first + done) % real : first + done;
        // Wraps the same way as READ(10) on a drive with fewer real sectors than it reports.
        const uint64_t n = real ? std::min(count - done, real - at) : count;
        ok = sectors_.Export(fd, done * kSectorSize, at, n);
        done += n;
    }
    if (!ok) error = path + ": " + std::strerror(errno);
    // A close error is reported only when nothing failed before it.
    if (::close(fd) != 0 && ok) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

void SimDrive::Note(JournalEntry::Kind kind, const uint8_t* data, uint32_t length, uint32_t ce, uint32_t address) {
    if (!journaling_) return;
    JournalEntry& e = journal_.emplace_back();
    e.kind = kind;
    // Downloads are journaled whole. Other entries keep at most 512 bytes.
    e.data.assign(data, data + (kind == JournalEntry::Kind::Download ? length : std::min<uint32_t>(length, 512)));
    e.ce = ce;
    e.address = address;
}

void SimDrive::StartJournal() {
    std::lock_guard lock(mutex_);
    journaling_ = true;
    // Starting a journal discards any earlier entries.
    journal_.clear();
}

std::vector<JournalEntry> SimDrive::Journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

std::vector<uint8_t> SimDrive::ReadFlashPage(uint32_t ce, uint32_t address) const {
    std::lock_guard lock(mutex_);
    return PageImage(ce, address);
}

std::vector<uint8_t> SimDrive::PageImage(uint32_t ce, uint32_t address) const {
    const NandGeometry& g = nand_.Geometry();
    const uint32_t block = g.BlockOf(address), page = g.PageOf(address);
    // An empty vector marks an address outside the chip. ReadPage turns it into an invalid-field
    // error.
    if (!nand_.Contains(ce, block, page)) return {};
    std::vector<uint8_t> image(size_t(g.dataBytes) + kSpareBytes);
    nand_.ReadPage(ce, block, page, image.data());
    return image;
}

size_t SimDrive::BytesHeld() const {
    std::lock_guard lock(mutex_);
    // The pooled sector data is not counted here, since drives share the pool.
    return sizeof(*this) + nand_.BytesHeld() + sectors_.BytesHeld();
}

} // namespace gw::sim
