// One request to a drive's controller: the command object with its geometry header and request
// block, the send with retries over pass-through or bulk-only transport, the standard SCSI
// commands, the vendor command builders, and the opening and closing of a drive's handles.
#pragma once
#include "UFDTypes.h"
#include "VendorCommands.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/io/Sinks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The sense of a command that ended in CHECK CONDITION: key, additional sense code and qualifier.
struct stSense {
    bool Valid = false;
    uint8_t Key = 0, ASC = 0, ASCQ = 0;
};
constexpr uint8_t SCSI_STATUS_GOOD = 0x00;
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t SENSE_KEY_NOT_READY = 0x02;
constexpr uint8_t SENSE_KEY_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t SENSE_KEY_UNIT_ATTENTION = 0x06;
constexpr uint8_t SENSE_KEY_DATA_PROTECT = 0x07;

// Everything a command reaches outside itself; each port's worker may hand its own.
struct UFDEnvironment {
    gw::io::HandleTable* handles = &gw::io::HandleTable::instance();
    gw::io::Sleeper* sleeper = &gw::io::systemSleeper();
    gw::io::LogSink* log = nullptr;              // transport notes (sense, bad wrappers); null: the debug log
    std::function<void()> pumpMessages;          // drains the calling thread's event queue, if any
    // The firmware's guard values; null: the station's settings (see FirmwareSettings.h).
    std::shared_ptr<const UFDVendor::FirmwareGuard> guard;
    // Where the sense of each command sent goes as well (cleared when a command succeeds); may be null.
    stSense* senseOut = nullptr;
};



// The SCSI_PASS_THROUGH header (44 bytes) of the request block.
struct stScsiPassThrough {
    uint16_t Length;
    uint8_t ScsiStatus, PathId, TargetId, Lun, CdbLength, SenseInfoLength, DataIn;
    uint8_t Pad[3];
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;        // seconds
    uint32_t DataBufferOffset;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};
static_assert(sizeof(stScsiPassThrough) == 44);

enum : uint8_t { SCSI_IOCTL_DATA_OUT = 0, SCSI_IOCTL_DATA_IN = 1, SCSI_IOCTL_DATA_UNSPECIFIED = 2 };

constexpr uint32_t UFD_DATA_BUFFER_SIZE = 65536;

// The request block: header, 36 unused bytes, the 64 KiB data buffer at byte 80.
struct tstUFDRequest {
    stScsiPassThrough Header;
    uint8_t Unused[36];
    uint8_t DataBuffer[UFD_DATA_BUFFER_SIZE];
};
static_assert(sizeof(tstUFDRequest) == 65616);

class UFDCommand {
public:
    // pAFMI: the selected part's 128-byte record (borrowed; null reads as zero bytes).
    explicit UFDCommand(const uint8_t* pAFMI, const UFDEnvironment& env = UFDEnvironment{});
    UFDCommand(const UFDCommand&) = delete;
    UFDCommand& operator=(const UFDCommand&) = delete;

    // Geometry header, filled from the record by the constructor.
    const uint8_t* m_pAFMI;
    uint16_t u16PageSize;        // bytes
    uint16_t u16Blocks;          // 2^byte39 - BE16(41-42); 180 when that is 0
    uint16_t u16PagesPerBlock;   // 2^byte43
    uint8_t u8PageKB;            // 2^(byte38 + 1), 8 bits

    tstUFDRequest* Request() { return m_pRequest.get(); }
    const UFDEnvironment& Environment() const { return m_Env; }

    // Zero the request block and set the header for the operation code.
    void InitCommand(tstUFDRequest* pReq, uint8_t opCode);
    // Send with up to `tries` tries, `waitMs` apart; true when the drive completed the command with
    // GOOD status. A CHECK CONDITION fails the try (its sense is kept and logged); a UNIT ATTENTION
    // (the drive was reset or rebooted) is retried once at once without counting as a try. A drive
    // whose handles are not open fails at once: no try could reach it.
    bool SendCommand(tstUFDRequest* pReq, int tries, uint32_t waitMs, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // One bulk-only exchange: command wrapper, data, status wrapper. True on a status of "passed" for
    // this command's tag; a "failed" status fetches the sense; a missing or foreign status wrapper or
    // a phase error brings reset recovery before the call returns.
    bool BulkOnlyTransfer(tstUFDRequest* pReq, UFDHandle hIn, UFDHandle hOut);
    bool ReadPipe(UFDHandle h, uint8_t* buffer, uint32_t count, uint32_t& moved, uint32_t timeoutMs);
    bool WritePipe(UFDHandle h, const uint8_t* buffer, uint32_t count, uint32_t& moved, uint32_t timeoutMs);

    // Standard SCSI commands. Counts are at most 128 sectors; a larger count is refused.
    bool ScsiReadCapacity(uint8_t* out8, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ScsiReadSector(uint8_t* out512, uint32_t address, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ScsiRead10(uint8_t* out, uint32_t address, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ScsiWrite10(const uint8_t* in, uint32_t address, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ScsiTestUnitReady(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ScsiInquiry(uint8_t* out128, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);

    // Vendor command builders (operation code 0xCA). Each sends with 3 tries 500 ms apart and copies
    // the kept reply bytes to the caller on success only.
    bool VendorCodeInfo(uint8_t sub, uint8_t* out, uint32_t askedLength, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorReturnToBCode(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorInitialMGB(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorReadDeviceTag(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorGetStatus(uint8_t* out, uint8_t length, int kind, uint16_t value, uint8_t selector, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorDownloadCode(const uint8_t* image, uint32_t length, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorGetFlashID(uint8_t* out64, uint8_t startByte, uint8_t idLength, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorEraseRun(uint8_t ce, uint16_t firstBlock, uint16_t blockCount, uint16_t pagesPerBlock, uint8_t option,
                        uint32_t timeoutSec, uint8_t* reply8192, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorScanRun(uint8_t ce, uint16_t firstBlock, uint16_t blockCount, uint16_t pagesPerBlock, uint8_t option,
                       uint8_t* reply8192, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // out receives KiB x 1024 bytes (in the 12K case 12,288 read bytes and zeros behind).
    bool VendorReadPage(uint8_t* out, uint8_t ce, uint32_t pageAddress, uint8_t option, uint8_t kib, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // out receives the `length` bytes of the reply.
    bool VendorReadRetry(uint8_t* out, uint8_t ce, uint32_t pageAddress, uint8_t marker, uint32_t length, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorGetRedundant(uint8_t* out512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorGetEnhanceSLCParameter(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // countByte: command byte 4, the number of chip enables that answer with the part's ID (or 0).
    bool VendorSetFMC(const uint8_t* block512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, uint8_t countByte = 0);
    bool VendorWritePage(const uint8_t* data, uint8_t ce, uint32_t pageAddress, uint8_t optionA, uint8_t kib, uint8_t optionB, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorSetRedundant(const uint8_t* in64, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorDownloadBadBlockMark(const stBadBlockMarkEntry* entries, uint32_t count, uint8_t valueA, uint8_t valueB, uint8_t markMode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorReboot(uint8_t mode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorRebootToSCode(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorSendConfigBlock(const uint8_t* in512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorReadConfigBlock(uint8_t* out512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorConfigFlashDisk(const uint8_t* in512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorWritePageWithRdnt(const uint8_t* data, uint32_t length, const uint8_t* rdnt4, uint32_t address, uint8_t ce, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorReadPageWithRdnt(uint8_t* out, uint32_t length, uint32_t address, uint8_t ce, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool VendorFullRWRun(uint8_t ce, uint16_t firstBlock, uint16_t blockCount, uint8_t pattern, uint8_t ecc, uint8_t option,
                         uint8_t* reply1024, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ReadSysData(uint8_t* out, uint32_t length, uint8_t selector, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);

    // The status byte of the last bulk-only status wrapper.
    uint8_t LastBulkStatus() const { return m_u8LastBulkStatus; }
    // The sense of the last command that ended in CHECK CONDITION (Valid false when the last command
    // ended otherwise).
    const stSense& LastSense() const { return m_Sense; }
    const UFDVendor::FirmwareGuard& Guard() const { return m_Guard; }

private:
    bool SendIn(uint32_t length, uint32_t timeoutSec, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool SendOut(const uint8_t* data, uint32_t dataLength, uint32_t length, uint32_t timeoutSec, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool SendNoData(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool SendInCopy(uint8_t* out, uint32_t copyLength, uint32_t length, uint32_t timeoutSec, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    void InitReadWrite10(uint8_t opCode, uint32_t address, uint16_t count);
    uint8_t* BeginVendor(uint8_t function, uint8_t byte2 = 0, uint8_t byte3 = 0);
    uint32_t PageTransferLength(uint32_t normalLength) const;   // 12,288 for a 12K page
    void Note(const std::string& text) const;
    void KeepSense(const uint8_t* sense, uint32_t length, const uint8_t* cdb);
    bool BulkOnlyTransferOnce(tstUFDRequest* pReq, UFDHandle hIn, UFDHandle hOut, bool askSense);
    bool FetchBulkSense(UFDHandle hIn, UFDHandle hOut, const uint8_t* cdb);
    bool BulkResetRecovery(UFDHandle hIn, UFDHandle hOut);
    bool ReadStatusWrapper(UFDHandle hIn, const uint8_t* tag, uint32_t timeoutMs, uint8_t* csw);

    std::unique_ptr<tstUFDRequest> m_pRequest;
    UFDEnvironment m_Env;
    UFDVendor::FirmwareGuard m_Guard;
    uint8_t m_u8LastBulkStatus = 0;
    stSense m_Sense;
};

// The tag of the next bulk-only command wrapper: a new value for every wrapper the station sends.
uint32_t NextBulkTag();

// Reports, once per node and process, that a drive node could not be opened for lack of permission:
// one line naming the node and pointing to the README's udev rule, to the debug log and to the
// handler (the console shows it). Returns the text.
std::string ReportAccessDenied(const std::string& node);
void SetAccessDeniedHandler(std::function<void(const std::string&)> handler);

// Open a drive for commands: the device interface path with useVendorDriver (two pipes: path +
// "\PIPE01" outbound, path + "\PIPE00" inbound), else the volume path. Failed opens leave -1.
void OpenDevice(const std::string& path, stDriveHandles& handles, bool useVendorDriver,
                gw::io::HandleTable& table = gw::io::HandleTable::instance());
// Close the handles of the way in use (pipes with useVendorDriver, else the volume); always true.
bool CloseDevice(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, bool useVendorDriver,
                 gw::io::HandleTable& table = gw::io::HandleTable::instance());
