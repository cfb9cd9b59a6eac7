// The flow object: all state of one drive's production on one port, its dispatcher, action names,
// error table and step log. The stage functions are member functions of this class; their bodies live
// in the stages library, which binds them to the dispatcher's stage slots (FlowStages.h).
#pragma once

#include "FlowRecords.h"
#include "FlowStages.h"
#include "PortConsole.h"

#include "Classes/UFDFunction.h"
#include "Classes/UFDTypes.h"
#include "parameters/FlashPartData.h"
#include "parameters/FlowRecipes.h"
#include "parameters/ParameterRecords.h"
#include "parameters/RunSnapshot.h"
#include "platform/io/Sinks.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The system-block bookkeeping of a flow.
class ClSystemBlk {
public:
    std::vector<uint16_t> vecAvoidBlk;   // blocks the system-block allocation avoids (from the original bad blocks)
    uint8_t u8Ready = 0;                 // both lists below are filled
    std::string strError;
    std::vector<uint16_t> vecSlcPage;    // page offsets inside a block that carry system data
    size_t SlcPageCursor[3] = {};
    std::vector<uint32_t> vecSysPage;    // first pages of the system blocks, in pairs
    size_t SysPageCursor[3] = {};
};

// One bad-block mark position as the mark list of step A0460 carries it.
using stBadBlkMarkPos = stBadBlockMarkEntry;

class MPFlowAction74051 {
public:
    struct tstProcessData {
        stDriveHandles stHandles;                  // volume, "\PIPE00", "\PIPE01"; invalid until opened
        std::string strPyNumb;                     // the port's volume path
        std::string strMpNumb;                     // the port's second volume path
        uint32_t u32LogicalBlkSize = 0;            // sectors of one block
        uint8_t u8CEMap[4] = {0x10, 0x32, 0x54, 0x76};   // one nibble per populated chip enable
        uint8_t FlashChipCount = 0;
        uint8_t u8FlashID[8] = {};
        uint8_t u8PageShift = 0;
        uint8_t u8BlockShift = 0;
        uint8_t u8PageCountShift = 0;
        uint16_t u16FakeDeviceSize = 0;            // uncounted blocks of a chip
        uint16_t u16FakeBlockSize = 0;             // uncounted pages of a block
        uint32_t u32TotalBlocks = 0;
        tstFMCBlock stNormalFMC = DefaultFMCBlock();
        tstFMCBlock stSafeFMC = DefaultFMCBlock();
        uint8_t PlaneType = 0;                     // 0 single, 1 two, 2 four planes
        std::vector<uint16_t> OrgBadBlkList;
        std::vector<uint16_t> EraseBadBlkList;     // after-erase invalid blocks
        std::vector<uint16_t> FullRWBadBlkList;
        uint16_t u16DivisionCount = 0;
        uint16_t u16TotalMappingBlk = 0;
        uint16_t CardBlkCount = 0;
        uint16_t u16SlcPageCount = 0;
        uint16_t u16UserBlkCount = 0;
        uint16_t u16SysBlkPair[2] = {0xFFFF, 0xFFFF};   // the two system blocks in use (0xFFFF: none)
        uint8_t u8DisconnectFormat = 0;            // set while the disconnect stage runs its format pass
        uint8_t u8Preloaded[2] = {};               // partitions 1 and 2 filled by this flow's files preload
        uint8_t u8SysBlkFound = 0;                 // the search found a stored system-information record
        tstSysInfo stSysInfo;
        tstDevInfo stDevInfo;
        tstCardInfo stCardInfo;
        tstCardInfo stStoredCardInfo;              // as the system-block search found it on the drive
    };

    // path: the port's log file; the step log is written there and the base folder is its folder.
    explicit MPFlowAction74051(std::string path);
    ~MPFlowAction74051();
    MPFlowAction74051(const MPFlowAction74051&) = delete;
    MPFlowAction74051& operator=(const MPFlowAction74051&) = delete;

    // Runs one step code; false when the flow stops (the failing stage has set the error).
    bool DoFlowAction(enFlowAction& action);
    void SetActionName(std::string code, std::string extra, bool nameFlag);
    void InitActionNameMap();
    // Writes the bytes as an upper-case hexadecimal table; the stream stays in upper-case hexadecimal.
    void DumpHexToLog(std::ostream& os, const uint8_t* data, uint32_t length);
    void InitErrorInfoMap();
    void SetErrorInfo(std::string code, std::string detail);
    uint8_t GetAfmiFlashIndex() const;
    // Single fields of this flow's copy of the part's record: the SLC figure (bytes 100-101, little
    // endian; the MGB stage moves it), the requested SLC block-map count (88) and byte 40.
    uint16_t GetAfmiU16At100() const;
    void SetAfmiU16At100(uint16_t figure);
    uint8_t GetAfmiByteAt88() const;
    uint8_t GetAfmiByteAt40() const;

    // The selected part as the run took it: the record and SLC table are copied into this flow (stages
    // write the record), the code images stay shared and read-only. pMCode always holds at least the
    // controller's mCode length: a shorter image is copied into a zero-filled buffer of that length.
    void SetFlashPart(std::shared_ptr<const stFlashPartData> part);
    // The position in stParam.vecFlowAction of the step the worker runs now.
    size_t RunningStep() const { return m_RunningStep; }
    void SetRunningStep(size_t position) { m_RunningStep = position; }
    // Removes the first occurrence of the code after the running step (a flow edit of a stage);
    // false when there is none.
    bool RemoveLaterFlowAction(enFlowAction code);
    // The stage functions the dispatcher runs (the production set unless a test gives another).
    void SetStages(const FlowStageSet& stages) { m_pStages = &stages; }

    // Stage functions (false = passed, true = failed; the inverse for CheckUpgradeUserSize and
    // AssumeFormattedStep). Defined by the stages library.
    bool InitProcessData();
    bool CheckUpgradeUserSize();
    bool ConnectDevice();
    bool ReturnToBCode();
    bool GetStatusStep();
    bool CheckCodeRevision();
    bool ProgramMCode();
    bool CheckMCodeHandle();
    bool OpenShortTestStep();
    bool SettingProcessData();
    // Fill the flow's record of the Normal or Safe FMC setting; always true.
    bool BuildNormalFMC(tstFMCBlock& block);
    bool BuildSafeFMC(tstFMCBlock& block);
    bool SetNormalFMCStep();
    // Appends the page addresses at which a system block may begin, below limit, in search order
    // (the flow's geometry as SettingProcessData set it).
    void BuildSysBlkSearchList(std::vector<uint32_t>& list, uint32_t limit) const;
    bool CheckSystemBlkExist();
    bool CheckSystemBlkExistForUpdate();
    bool ModifyOrgBadBlockFlow();
    bool SearchOrgBadBlock();
    bool SetBadBlockMark();
    bool DetectOriginalBadBlock();
    bool MarkUserDefinedBadBlock();
    bool ModifyEraseFlow();
    // On a part with the TLC flag (record byte 62 = 1), adds every fourth block (3, 7, ...) to the
    // original bad blocks.
    void AddEveryFourthBlockToOBB();
    bool EraseBlockStep();
    bool EraseBlockSlcMlc();
    bool RWCompareMCodeStep();
    bool AllocationSystemBlock();
    bool InitSystemBlockDataBuffer();
    bool AssignSystemBlockAddr();
    bool AssignSCodeBankAddr();
    bool CheckCardSize();
    // Appends to page list A the SLC pages of the first block of each pair of system blocks and to
    // page list B those of its second block, the pair's blocks `step` entries apart in the system
    // page list; false, with the error text set, before both lists of sysBlk are filled.
    bool BuildSysBlkPageLists(ClSystemBlk& sysBlk, std::vector<uint32_t>& listA, std::vector<uint32_t>& listB,
                              uint16_t step);
    bool BuildMGBAndProgram();
    // The user area of a size in sectors: fits the size to a FAT layout (storing the layout byte),
    // counts its blocks into `blocks` and returns the fitted size in sectors; 0 (and no blocks) when
    // the area cannot be counted in 16-bit blocks.
    uint32_t UserSizeToBlocks(uint32_t sectors, uint16_t& blocks);
    bool BuildSafeBlockAndProgram();
    // Programs the first sCode bank into the eight common pages of every system block (called by
    // BuildSafeBlockAndProgram; false = passed).
    bool ProgramSCodeCommon();
    bool BuildOrgBadBlockTable();
    bool BuildSysInfo();
    bool BuildDeviceInfoAndProgram();
    bool BuildCardInfo();
    bool BuildSCode();
    bool ShowCardInfo();
    bool EraseAfterMPPass();
    // Serial numbers (defined by the stages library). MakeSerialNumber draws the next counter value
    // of g_CurrentSN and composes the serial of the type (0 to 6); empty for another type, and empty
    // with E45 set when nothing could be drawn. IncrementSerial gives the counter after `counter` in
    // the width of the type (types 3 and 6 count the "#" of the mask). HexCharToValue reads a text of
    // hexadecimal digits (0 for an empty text).
    std::string MakeSerialNumber(int type);
    std::string IncrementSerial(const std::string& counter, int type, const std::string& mask) const;
    static uint32_t HexCharToValue(const std::string& text);
    bool RebootDevice();
    bool CheckSCodeWakeUp();
    bool ReadWriteCompareStage();
    bool FatFormatStage();
    // The NTFS format of the whole disk: 0 formatted, 1 failed.
    uint8_t FormatNtfs(const std::string& label);
    // Whether the NTFS formatter (mkntfs) can be found.
    bool LoadFmifs();
    // True when the sector reads and carries the boot signature of a FAT or exFAT boot sector, or of a
    // partition table whose first entry is in use; volumeSector is then the volume's first sector.
    bool GetBootSectorFsType(uint32_t sector, uint32_t& volumeSector);
    // True when the volume's label entry matches the expected label or no label is compared.
    bool CheckDiskLabel();
    bool FullRWTestStage();
    bool FilesPreloadStage();
    bool RebuildMGBTable();
    bool InitialMGBTable();
    bool CheckCapacity();
    bool DisconnectDevice();
    bool ConfigFlashDiskRWEnable();
    bool ConfigFlashDiskNoMedia();
    bool ConfigFlashDiskReadEnable();
    bool CreateFakeBlkForSearchRule();
    bool OutputSearchList();
    bool QCCompareCardInfo1();
    bool QCCompareCardInfo2();
    // QC helpers (defined by the stages library). The used bytes of the drive's first volume; false
    // after E71 when it cannot be read.
    bool QCGetUsedSize(uint64_t& bytes);
    // The used bytes of the exFAT volume at volumeStart: every set bit of its allocation bitmap.
    bool QCCountUsedClusters(uint64_t volumeStart, uint64_t& bytes);
    // True when the drive's first volume holds exactly the reference folder's content or the compare
    // is off; false after its error code.
    bool QCComparePreload();
    // False when the write/read compare of the free space passed or is off; true after its error code.
    bool QCWriteReadCompare();
    bool RDUpdateFirmware();
    bool EndOfFlowStep();
    bool BlockEraseCountStage();
    bool AssumeFormattedStep();

    // System-data page programming (defined by the stages library). Each returns true when the data
    // was programmed, read back and found equal, the inverse of a stage's result; on false it has
    // set its error code unless it says otherwise. `page` is a device-wide page number (block << s
    // + page within the block, blocks counted over all chip enables).
    // Programs one page with the normal page commands; Hynix F16 parts take their own path for the
    // record kinds it knows.
    bool ProgramSysDataPage(const uint8_t* data, uint32_t size, uint32_t page, uint8_t pageOption, std::string kind);
    // The Hynix F16 path: the kind's FMC mode and mark, the data page and the pages paired with it.
    bool venCmdReadWrite_Hynix_F16(const uint8_t* data, uint32_t size, uint32_t page, uint8_t pageOption,
                                   std::string kind);
    // Sets the 64 redundant bytes of the next page program to the kind's mark; false for a kind
    // without one.
    bool SetSysDataRdntMark(std::string kind);
    // Programs a page with the write command that carries its 4 mark bytes, reads it back, compares.
    bool ProgramPagesWithRdnt(const uint8_t* data, uint32_t size, uint32_t page, const uint8_t* mark, std::string kind);
    // Programs the MGB records into the first pages of their division blocks, as the D0 record's
    // division-block list names them: d0 holds the D0 record (d0Size bytes), dx the Dx records of
    // divisions 1 to divisions - 1 back to back (dxSize bytes each). SetupMGBRedundancy marks each
    // page through Set RDNT and ProgramSysDataPage ("Div"); RebuildDivisionBlock through
    // ProgramPagesWithRdnt ("ReBuild_Div"). Both append every division block they reach to
    // vecDivisionBlk, and refuse more than 34 divisions or records outside the buffers given, before
    // any page is written.
    bool SetupMGBRedundancy(std::span<const uint8_t> d0, uint16_t d0Size, std::span<const uint8_t> dx, uint16_t dxSize,
                            uint16_t divisions, uint16_t pageSize);
    bool RebuildDivisionBlock(std::span<const uint8_t> d0, uint16_t d0Size, std::span<const uint8_t> dx,
                              uint16_t dxSize, uint16_t divisions, uint16_t pageSize);

    std::string strActionName;
    std::map<std::string, std::string> mapActionName;
    std::string strErrorInfo = "Unknow Err.";
    std::map<std::string, std::string> mapErrorInfo;
    UFDFunction clUFDFunction;
    std::vector<uint16_t> vecDivisionBlk;
    // Device-wide, one entry a block: 1 once an erase command of this run covered the block. Empty
    // until the run's first erase stage; the allocation and the mapping never take a block left 0.
    std::vector<uint8_t> vecErasedBlk;
    stQR6140LT stChip;
    ClSystemBlk clSysBlk;
    std::ofstream ofsDump;
    std::string strBaseFolder;                     // the log file's folder, ending in '/'
    std::ofstream ofsFlowLog;                      // the step log, attached to the log file
    std::string strLogPath;                        // the step log's file; empty: no log
    // The step log went to its file whole so far (flushed now); true when the flow keeps no log.
    bool FlowLogWritten();
    gw::io::ProgressSink* hMainWnd = nullptr;      // where long commands post their progress texts
    stUIParameterMP stParam;
    tstProcessData gstProcData;
    tstSysInfo stQCSysInfo;
    tstDevInfo stQCDevInfo;
    tstCardInfo stQCCardInfo;
    std::string strVolumePath2;
    std::string strVolumePath;
    uint8_t u8OutputData = 0;
    uint8_t u8InfoMode = 0;
    const uint8_t* pSCode = nullptr;
    const uint8_t* pMCode = nullptr;
    uint8_t* pAFMI;                                // this flow's copy of the part's record
    const uint8_t* pSlcTable;                      // this flow's copy of the part's SLC table
    uint32_t u32SCodeLen = 0;
    uint32_t u32MCodeLen = 0;
    uint32_t u32AFMILen = 0;
    uint32_t u32SlcTableLen = 0;
    uint8_t* pAFMI2;                               // the same record as pAFMI
    uint8_t u8Port = 0;
    uint32_t u32Port = 0;
    std::string strSerialNumber;
    std::string strDiskPath;
    std::string strResultCode;
    uint32_t u32DiskCapacityMB = 0;
    uint8_t u8SpecialPart = 0;
    std::string strDriverPath;
    std::string strDiskTypeText;                   // the run's disk type ("Fixed", "Removble")
    std::string strFormatLabelEdit;                // the run's format-label edit (the NTFS label)
    bool bPartition1CDROM = false;                 // the run's partition-1 CD-ROM box
    std::string strSNLength;                       // the run's serial-length choice ("16", "24", "30")
    std::string strSNMask;                         // the run's serial mask ("#" marks counter digits)
    std::string strFactoryCode;                    // the run's factory code (5 characters)
    stQCWindowValues stQCWindow;                   // the run's QC controls (expected texts, compares)
    std::string strFlashListText;                  // the run's flash list text (the part the operator chose)
    uint8_t u8MgbInfoA = 0;
    stD0ReadBuffer stD0Read;
    stDxReadBuffer stDxRead;
    uint8_t u8FatFit = 0xFF;
    uint32_t u32CardSizeParam = 0;
    uint32_t u32CardSizeBlk = 0;
    uint8_t u8MgbInfoB = 24;
    uint8_t u8MarkPairFlag = 0;                    // the part marks bad blocks in pairs (b and b + 1)
    uint8_t u8Formatted = 0;
    // The upgrade size check as this port's run took it: enable flag, bounds [low, high) and the user
    // size of this port's own drive, all in MB.
    uint8_t u8UpgradeSizeCheck = 0;
    uint32_t u32UpgradeSizeLow = 0;
    uint32_t u32UpgradeSizeHigh = 0;
    uint32_t u32UserSize = 0;
    uint32_t SysBlkPage[4] = {};                   // first pages of the system blocks (0: not allocated);
                                                   // their count is stChip.u16SysDataCopies
    PortConsole* pConsole = nullptr;               // the port panels; null shows nothing

private:
    void WriteStepHeader(std::string_view header);
    // Runs the step's stage; nullopt when no stage is bound to it (the error is then set).
    std::optional<bool> RunStage(enFlowStage stage);
    bool RebootStep(enFlowStage stage);
    uint32_t ReadDiskCapacityMB();
    void PostPanelCaption(const std::string& caption);

    std::shared_ptr<const stFlashPartData> m_spFlashPart;   // keeps the shared code images alive
    std::array<uint8_t, AFMI_RECORD_SIZE> m_AFMICopy{};
    std::array<uint8_t, 240> m_SlcTableCopy{};
    std::vector<uint8_t> m_MCodeBuffer;                      // a shorter mCode image, zero-padded
    const FlowStageSet* m_pStages = &FlowStageSet::Production();
    size_t m_RunningStep = 0;
};

// The base folder of a log path: its folder with a trailing '/' ("./" for a bare file name).
std::string FlowBaseFolder(const std::string& logPath);

// Closes each of the three handles that is open and marks it invalid.
void CloseDriveHandles(stDriveHandles& handles, gw::io::HandleTable& table);
