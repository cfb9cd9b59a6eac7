// The device operations every other part of the station uses to operate a drive. Each operation
// takes the drive's three handles last, builds one UFDCommand, sends, and returns success.
#pragma once
#include "FirmwareSettings.h"
#include "UFDCommand.h"
#include "UFDTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// Pure helpers of the operations (exposed for the simulated controller and tests).
// The FMC block every composition starts from: 32 register bytes, then 480 zero bytes.
tstFMCBlock DefaultFMCBlock();
// Fill the FMC block from the record, FMC mode, plane mode and system-block search flag.
void BuildFMCBlock(const uint8_t* pAFMI, uint8_t fmcMode, uint8_t planeMode, uint8_t sysBlkSearchFlag, tstFMCBlock& block);
// Find the first intact copy of a read-retry table (8 units of 64 values + 64 complements from byte 2
// of the 1,026 searched bytes); copies its 64 values to out64. False when none is intact.
bool ExtractReadRetryTable(const uint8_t* reply, uint32_t replyLength, uint8_t* out64);

class UFDFunction {
public:
    explicit UFDFunction(const UFDEnvironment& env = UFDEnvironment{});

    // The selected part's record (borrowed) that every command's geometry header comes from.
    void SetAFMI(const uint8_t* pAFMI) { m_pAFMI = pAFMI; }
    const uint8_t* GetAFMI() const { return m_pAFMI; }
    const UFDEnvironment& Environment() const { return m_Env; }
    void SetEnvironment(const UFDEnvironment& env) { m_Env = env; }

    // Per-port state: the storage type text of this port's drive ("CDROM" for a CD-ROM function)
    // and the system-block search flag that SetFMC puts into byte 31.
    void SetUSBStorType(const std::string& type) { m_USBStorType = type; }
    const std::string& USBStorType() const { return m_USBStorType; }
    void SetSysBlkSearchFlag(uint8_t flag) { m_u8SysBlkSearchFlag = flag; }
    uint8_t SysBlkSearchFlag() const { return m_u8SysBlkSearchFlag; }

    // The latest code-information reply of this object (CA 00 00, 00 01, 00 56h).
    const uint8_t* LastCodeInfo() const { return m_u8LastCodeInfo; }
    // The sense of this object's last command when it ended in CHECK CONDITION (Valid false when it
    // ended otherwise): what the media-mode checks and TEST UNIT READY callers look at.
    const stSense& LastSense() const { return m_LastSense; }
    // The last command met ILLEGAL REQUEST (invalid operation code or field in the CDB): after the
    // code-information command, which every firmware answers, this means the firmware refused the
    // vendor commands, their guard letters not being its own.
    bool FirmwareRefusedVendorCommands() const;
    // The station's media-mode guard value (four hexadecimal digits) for ConfigFlashDisk.
    std::string MediaModeGuard() const { return m_Env.guard ? m_Env.guard->mediaModeGuard : StationFirmwareGuard().mediaModeGuard; }
    // The cached capacity in sectors (0 until a capacity operation stored one).
    uint32_t CachedCapacity() const { return m_u32Capacity; }

    // Code information and code switching.
    bool GetCodeInfo(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool SwitchCode(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ReturnToBCode(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    int GetCodeState(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);   // out32 may be null
    bool SwitchCodeState(int wantedState, uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ResetToBCode(int wantedState, uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // source: DOWNLOAD_FROM_MEMORY (image, length), DOWNLOAD_FROM_FILE (path, whole file) or
    // DOWNLOAD_FROM_CODEBANK (path, directory entry 2). Images longer than 65,535 bytes are refused.
    bool DownloadCode(int source, const uint8_t* image, uint32_t length, const std::string& path,
                      UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool RebootToSCode(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool Reboot(uint8_t mode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool RebootOnDisconnect(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool GetStatus(uint8_t* out, uint8_t length, int kind, uint16_t value, uint8_t selector, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ReadDeviceTag(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);

    // Sector level.
    uint32_t GetDiskCapacityMB(bool raw, bool mbr, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    uint32_t GetPartitionCapacityMB(bool& valid, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ReadSectors(uint8_t* out, uint32_t firstSector, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool WriteSectors(const uint8_t* in, uint32_t firstSector, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool WriteSectorsVerify(const uint8_t* buffer, uint32_t firstSector, bool verifyOnly, uint64_t sectorCount,
                            UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool PumpMessages();

    // Flash level.
    bool GetFlashID(uint8_t* out64, uint8_t startByte, uint8_t idLength, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool SetFMC(const uint8_t* pAFMI, uint8_t fmcMode, uint8_t planeMode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // With countCE the flash IDs are read again and command byte 4 carries the number of chip-enable
    // slots whose first six ID bytes equal the part's; false when that read fails.
    bool SetFMC(const uint8_t* pAFMI, uint8_t fmcMode, bool countCE, uint8_t planeMode, UFDHandle hVolume, UFDHandle hIn,
                UFDHandle hOut);
    // One erase command that succeeded: its first block and its count, both within the chip enable (in
    // mode 2 the count is of neighbouring block pairs; in mode 3 each block brings its partner half a
    // chip further).
    struct EraseRun {
        uint16_t first = 0, count = 0;
    };
    // The erases append every command that succeeded to `sent` when one is given.
    bool EraseBlock(tstInvalidBlockList& list, uint8_t ce, uint8_t mode, uint8_t eraseOption, uint16_t pagesPerBlock,
                    uint32_t blockCount, uint32_t firstBlock, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut,
                    std::vector<EraseRun>* sent = nullptr);
    bool EraseBlockSkipList(tstInvalidBlockList& list, uint8_t ce, uint8_t mode, std::vector<uint16_t> skipList,
                            uint8_t eraseOption, uint16_t pagesPerBlock, uint32_t blockCount, uint32_t firstBlock,
                            UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, std::vector<EraseRun>* sent = nullptr);
    bool DetectOriginalInvalidBlock(tstInvalidBlockList& list, uint8_t ce, uint8_t option, uint16_t pagesPerBlock,
                                    uint32_t blockCount, uint32_t firstBlock, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // out receives KiB x 1024 bytes.
    bool ReadPhyicalPage(uint8_t* out, uint8_t ce, bool guard, uint8_t kib, uint8_t option, uint32_t pageAddress,
                         UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool WritePhyicalPage(const uint8_t* data, uint8_t ce, uint8_t optionB, uint8_t kib, uint8_t optionA, uint32_t pageAddress,
                          UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool GetSetRedundant(uint8_t* buffer64, bool read, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool WritePageWithRdnt(const uint8_t* data, uint32_t length, const uint8_t* rdnt4, uint32_t address, uint8_t ce,
                           UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ReadPageWithRdnt(uint8_t* out, uint32_t length, uint32_t address, uint8_t ce, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool DownloadBadBlockMark(const stBadBlockMarkEntry* entries, uint32_t count, uint8_t valueA, uint8_t valueB, uint8_t markMode,
                              UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // out receives 64 bytes, or 528 (methods 8, 10), 448 (method 11, page 0x220), 3,472 (method 11, page 0x200).
    bool GetReadRetryTable(uint8_t* out, uint8_t ce, uint8_t method, uint32_t pageAddress, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool GetEnhanceSLCParameter(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool InitialMGB(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // progress: where "...(n%)" goes for this port; null posts nothing.
    bool FullRW(tstInvalidBlockList& list, uint8_t ce, uint32_t portIndex, gw::io::ProgressSink* progress, uint8_t mode,
                uint8_t pattern, uint8_t ecc, uint8_t option, uint32_t blockCount, uint32_t firstBlock,
                UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool SendConfigBlock(const uint8_t* block512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    bool ReadConfigBlock(uint8_t* out512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);
    // guardHex: four hexadecimal digits (MediaModeGuard()).
    bool ConfigFlashDisk(uint8_t mediaMode, const std::string& guardHex, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);

    // Code-bank readers (defined with the code-bank container).
    bool ReadCodeBankHeader(const std::string& path, uint8_t* header1088);
    bool ReadCodeBankSection(const std::string& path, std::vector<uint8_t>& out, int entryIndex);

private:
    void KeepCodeInfo(const uint8_t* reply32);
    UFDEnvironment CommandEnv();   // m_Env with this object's sense as the commands' sense out
    bool CodeInfoCommand(uint8_t sub, uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut);

    UFDEnvironment m_Env;
    const uint8_t* m_pAFMI = nullptr;
    uint32_t m_u32Capacity = 0;
    std::string m_USBStorType;
    uint8_t m_u8SysBlkSearchFlag = 0;
    uint8_t m_u8LastCodeInfo[32] = {};
    stSense m_LastSense;
};
