// Stands in for one USB flash drive with its controller: answers the vendor command set and the
// mass-storage commands the station sends, with the replies and effects the station relies on,
// leaves the bus on a reboot and comes back after a delay. Faults are injected per drive.
#pragma once
#include "Classes/VendorCommands.h"
#include "platform/io/Clock.h"
#include "platform/io/ScsiTransport.h"
#include "platform/sim/NandArray.h"
#include "platform/sim/SectorStore.h"
#include "platform/sim/SystemData.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gw::sim {

// A command that fails at the transport, or answers late, by operation name (see OperationName):
// tries number `skip` to `skip + count - 1` of that operation are hit (counting from 0).
struct CommandFault {
    std::string operation;
    uint32_t skip = 0;
    uint32_t count = 1;
    uint32_t delayMs = 0;   // 0: the try fails; else it answers this much later (fails when past its time-out)
};

struct DriveFaults {
    std::vector<CommandFault> commands;
    std::vector<uint32_t> eraseFailBlocks;     // global block numbers
    std::vector<uint32_t> programFailBlocks;
    std::vector<uint32_t> grownBadBlocks;      // go bad with their first erase
    std::vector<uint32_t> fullRWFailBlocks;    // fail the controller's Full R/W test
    std::optional<std::array<uint8_t, 8>> flashId;   // reported on every populated chip enable
    std::array<std::optional<std::array<uint8_t, 8>>, 8> flashIdSlots;   // what one chip-enable slot reports
    int tagPort = -1;                          // the device tag names this port index (-1: the stored one)
    std::string tagLetters;                    // ... with these four letters (empty: the right ones)
    uint32_t failVolumeOpens = 0;              // the next n opens of the volume fail
    uint32_t failPipe00Opens = 0;              // ... of "\PIPE00"
    uint32_t failPipe01Opens = 0;              // ... of "\PIPE01"
    std::string projectCode;                   // reported in place of the station's project
    bool neverReturns = false;                 // after a reboot
    int returnPort = -1;                       // comes back on this station port (-1: its own)
    uint32_t lateReturnMs = 0;                 // comes back this much after its reconnect delay
    // Read-retry tables: methods 5 and 7, how many of the 8 stored copies fail their inverse check;
    // methods 8, 10 and 11, how many of the 8 copies of every table byte differ (each from the others),
    // and of every inverse byte.
    uint32_t corruptRetryCopies = 0;
    uint32_t corruptRetryInverseCopies = 0;
    bool retryFirstAddressBad = false;         // methods 8 and 10: the table at 0x200 does not decode
    uint64_t realSectors = 0;                  // fake capacity: only this many sectors hold data
    // Bulk-only only: the status wrapper of these tries never comes (the host's read times out), or
    // the previous command's status wrapper comes first (the right one follows).
    std::vector<CommandFault> lostStatus;
    std::vector<CommandFault> staleStatus;
    bool unitAttention = false;                // reports UNIT ATTENTION once after each return to the bus
    bool volumeInUse = false;                  // another program holds the volume: its exclusive lock is refused
    // Reads of sectors from `first` to `last` (inclusive) come back with one byte changed in each.
    struct SectorRange {
        uint64_t first = 0, last = 0;
    };
    std::optional<SectorRange> corruptSectors;
    // Pages of this record read back damaged once programmed (the drive then does not boot from them).
    RecordKind brokenRecord = RecordKind::None;
};

struct DriveConfig {
    std::vector<uint8_t> afmi;                 // the flash part's 128-byte record
    uint32_t ceCount = 1;                      // populated chip enables, from CE 0 on
    std::vector<uint32_t> factoryBadBlocks;    // global block numbers
    uint32_t reconnectDelayMs = 1500;
    // Timing model: each command answers `commandLatencyUs` plus its data at `transferMBps` (10^6 bytes
    // a second) later, waited without holding the drive, so the waits of different drives overlap as
    // on separate host controllers. 0 = no wait.
    uint32_t commandLatencyUs = 0;
    uint32_t transferMBps = 0;
    uint16_t vendorId = 0x4E51;                // what the boot code and mCode enumerate with
    uint16_t productId = 0x6140;
    std::string serial;                        // what the boot code and mCode enumerate with
    // The part's sCode image from the code bank: the drive boots only from system data that hold it
    // (empty: a built-in sample image).
    std::vector<uint8_t> sCode;
    UFDVendor::FirmwareGuard guard;            // what the drive's firmware checks
    DriveFaults faults;
};

enum class SimCode { Boot, MCode, SCode };

// The decoded read-retry table a chip stores at a table address (methods 8 and 10: 32 bytes at 0x200
// and 0x100; method 11: 27 SLC bytes at 0x220, 216 TLC bytes at 0x200); the values differ per chip.
std::vector<uint8_t> StoredRetryTable(uint32_t ce, uint32_t address, uint32_t size);

// One line of a drive's command journal.
struct JournalEntry {
    enum class Kind {
        Command,     // a command block as it arrived (`cdb`)
        FMC,         // the block of a SetFMC (`data`, up to 512 bytes)
        Redundant,   // the block of a Set RDNT (`data`, up to 512 bytes)
        Program,     // a programmed page: chip enable, page address and its spare bytes (`data`)
        Download,    // the image of a firmware download, whole (`data`)
    };
    Kind kind = Kind::Command;
    std::array<uint8_t, 16> cdb{};
    std::vector<uint8_t> data;
    uint32_t ce = 0, address = 0;
};

// What one command came back with, as a transport sees it.
struct SimOutcome {
    bool completed = false;     // false: the transport fails this try
    bool timedOut = false;
    uint8_t status = 0;         // SCSI status: 0 good, 2 check condition
    uint8_t sense[18] = {};
    uint8_t senseLength = 0;
    uint32_t transferred = 0;
};

// The name a command counts under for fault injection ("CodeInfo", "Download", "FlashID", "Erase",
// "Scan", "ReadPage", "ReadRetry", "WritePage", "SetFMC", "Reboot", "Read10", "Write10", ...).
std::string OperationName(const uint8_t* cdb, size_t cdbLength);

class SimDrive {
public:
    SimDrive(DriveConfig config, std::shared_ptr<ChunkPool> pool, io::Clock& clock, io::Sleeper& sleeper);
    SimDrive(const SimDrive&) = delete;
    SimDrive& operator=(const SimDrive&) = delete;

    // One request of a transport opened during bus session `session`. A drive that left the bus since
    // fails every request of the old session.
    SimOutcome Execute(uint64_t session, const uint8_t* cdb, size_t cdbLength, io::DataDirection direction,
                       uint8_t* data, uint32_t length, uint32_t timeoutMs);

    // The drive on the bus: brings it back when its reconnect time has come.
    struct Bus {
        bool present = false;
        uint64_t session = 0;      // changes each time the drive enumerates again
        int returnPort = -1;
        uint16_t vendorId = 0, productId = 0;
        std::string serial;        // the USB serial number
        bool cdrom = false;        // unit 0 is a CD-ROM
    };
    Bus PollBus();
    // Takes the drive off the bus at once (the operator pulls it); it returns as after a reboot.
    void Unplug();

    // As a drive leaves the line after a full production run: its flash holds a complete produced
    // set (system blocks with their records, sCode, MGB tables) written by the simulator's own encoder,
    // with `portIndex` at byte 776 of the system information and a disk of `sectors` sectors; the drive
    // boots from it. The flash is erased first. A layout says where production put the system blocks.
    void PrepareAsProduced(uint64_t sectors, uint8_t portIndex, const ProducedLayout* layout = nullptr);
    // Writes the produced set again with this card-information record (what production's card-information
    // stage stores), as PrepareAsProduced left it otherwise; the drive boots from it.
    void StoreCardInformation(const std::vector<uint8_t>& record);

    // Inspection.
    SimCode Code() const;
    std::array<uint8_t, 32> CodeInfo() const;
    std::array<uint8_t, 512> FMCBlock() const;   // the last one set (zeros before)
    uint8_t FMCCountByte() const;                 // command byte 4 of the last FMC setting
    // The bad-block mark setting last downloaded: positions (page, column), command bytes 5 and 6.
    struct MarkSetting {
        std::vector<std::pair<uint16_t, uint16_t>> positions;
        uint8_t byte5 = 0, byte6 = 0;
    };
    MarkSetting BadBlockMarks() const;
    uint8_t MediaMode() const;
    uint64_t CapacitySectors() const;            // sectors of the disk (last LBA + 1); 0 unless booted into sCode
    // Why the last return to the bus did not boot sCode: the first failed check ("SysInfo: ..."),
    // empty when it booted.
    std::string BootFailure() const;
    uint32_t RebootCount() const;
    const NandGeometry& Geometry() const { return nand_.Geometry(); }
    uint32_t CECount() const { return nand_.CECount(); }
    const DriveConfig& Config() const { return config_; }
    size_t BytesHeld() const;   // NAND pages and sector bookkeeping (pooled sector data not included)
    // CPU time the drive's threads spent answering commands (waits of the timing model not included).
    uint64_t CpuNs() const { return cpuNs_.load(std::memory_order_relaxed); }
    // The timing model's wait for one command moving `bytes` of data, in microseconds.
    uint64_t CommandWaitUs(uint32_t bytes) const;
    // The command journal: off until started (a long run would grow it without end); starting it
    // again empties it. Journal() gives its lines in the order the drive saw them.
    void StartJournal();
    std::vector<JournalEntry> Journal() const;
    // One flash page as stored: its data bytes, then 64 spare bytes; empty when out of range.
    std::vector<uint8_t> ReadFlashPage(uint32_t ce, uint32_t address) const;
    // Writes the user area's sectors `first` to `first + count - 1` into a new file at `path`, as the
    // disk holds them (a fake-capacity drive's wrapped addresses included; read faults left out).
    // Areas that read as zeros stay holes of a sparse file. False with `error` when the file fails.
    bool ExportSectors(const std::string& path, uint64_t first, uint64_t count, std::string& error) const;

private:
    using Reply = SimOutcome;

    Reply Dispatch(const uint8_t* cdb, io::DataDirection direction, uint8_t* data, uint32_t length);
    Reply Vendor(const uint8_t* cdb, uint8_t* data, uint32_t length);
    Reply Flash(const uint8_t* cdb, uint8_t* data, uint32_t length);
    Reply MassStorage(const uint8_t* cdb, uint8_t* data, uint32_t length);
    Reply EraseRun(const uint8_t* cdb, uint8_t* data, uint32_t length);
    Reply ScanRun(const uint8_t* cdb, uint8_t* data, uint32_t length);
    Reply FullRWRun(const uint8_t* cdb, uint8_t* data, uint32_t length);
    std::vector<uint32_t> BlocksOfRun(uint32_t first, uint32_t count) const;
    std::vector<uint32_t> BlocksOfRun(uint32_t first, uint32_t count, bool pairs, bool neighbours) const;
    Reply ReadRetry(const uint8_t* cdb, uint8_t* data, uint32_t length);
    bool UnmarkedReadOfProgrammedPage(const uint8_t* cdb) const;
    Reply ProgramPage(uint32_t ce, uint32_t address, const uint8_t* data, uint32_t length, const uint8_t* spare);
    Reply ReadPage(uint32_t ce, uint32_t address, uint8_t* data, uint32_t length, bool withSpare);
    Reply MediaExchange(uint8_t function, uint8_t* data, uint32_t length);
    Reply RequestSense(uint8_t* data, uint32_t length);
    NandArray::Program StorePage(uint32_t ce, uint32_t block, uint32_t page, const uint8_t* data, uint32_t length,
                                 const uint8_t* spare);
    void Boot();
    bool MarkSaysBad(uint32_t ce, uint32_t block) const;
    bool MediaReady(Reply& reply) const;
    std::vector<uint8_t> PageImage(uint32_t ce, uint32_t address) const;   // data and spare; empty: out of range
    void CorruptRead(uint64_t lba, uint32_t count, uint8_t* data) const;
    void LeaveBus();
    void ReturnToBus();
    void SetCode(SimCode code);
    bool FaultHit(const std::string& operation, uint32_t& delayMs);
    void Wait(uint32_t bytes);

    mutable std::mutex mutex_;
    DriveConfig config_;
    io::Clock& clock_;
    io::Sleeper& sleeper_;
    NandArray nand_;
    SectorStore sectors_;

    SimCode code_ = SimCode::Boot;
    std::array<uint8_t, 32> codeInfo_{};
    bool present_ = true;
    uint64_t session_ = 1;
    uint64_t returnAtMs_ = 0;
    uint32_t reboots_ = 0;
    std::map<std::string, uint32_t> tries_;
    // The timing model's waits below one sleeper millisecond, carried to the next command.
    uint64_t owedUs_ = 0;
    std::atomic<uint64_t> cpuNs_{0};

    std::vector<uint8_t> downloaded_;
    std::array<uint8_t, 512> fmc_{};
    uint8_t fmcCountByte_ = 0;
    std::array<uint8_t, kSpareBytes> latch_{};
    std::array<uint8_t, kSpareBytes> lastReadSpare_{};
    bool haveReadSpare_ = false;
    std::vector<std::pair<uint16_t, uint16_t>> markPositions_;
    uint8_t markValueA_ = 0, markValueB_ = 0;
    uint16_t challenge_ = 0;
    bool challengeOpen_ = false;
    bool guardAccepted_ = false;
    uint32_t challengeCounter_ = 0;
    uint8_t mediaMode_ = 0x30;
    bool attentionPending_ = false;
    std::array<uint8_t, 18> sense_{};          // of the last command that ended in CHECK CONDITION

    BootedSet booted_;   // what the last return to the bus found on the flash
    // What the last PrepareAsProduced wrote, so that a record can be stored into the same set.
    ProducedIdentity producedIdentity_;
    std::optional<ProducedLayout> producedLayout_;
    void WriteProducedSet(const ProducedIdentity& id, const ProducedLayout* layout);
    bool journaling_ = false;
    std::vector<JournalEntry> journal_;
    void Note(JournalEntry::Kind kind, const uint8_t* data, uint32_t length, uint32_t ce = 0, uint32_t address = 0);
};

} // namespace gw::sim
