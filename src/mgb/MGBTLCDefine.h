// The TLC MGB builders `MGBOBPDefine`, `MGBED3MDefine` and `MGBHynixTLCMDefine`: one shape, told
// apart by their family (geometries, record head word, classification walk, log names, traces).
#pragma once

#include "MGBCommon.h"
#include "MGBRecords.h"

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

enum class MGBTLCFamily : uint8_t { OBP, ED3M, HynixTLCM };

// The good blocks of one chip enable, sorted by classification. Outside VP mode only the aligned
// lists are used; an empty list does not exist.
struct tstCeBlockList {
    std::vector<uint16_t> SlcAligned;
    std::vector<uint16_t> MlcAligned;
    std::vector<uint16_t> SlcOdd;
    std::vector<uint16_t> MlcOdd;
};

template <MGBTLCFamily Family>
class MGBTLCDefine {
public:
    // blockList: bad and system blocks, normalised in place. log: the flow log (may be null).
    // slcPartition: the SLC figure, blocks at the start of every chip enable that form its SLC area.
    MGBTLCDefine(uint16_t pageSize, uint16_t pagesPerBlock, uint32_t totalBlocks, uint8_t planeShift,
                 std::vector<uint16_t>* blockList, std::ostream* log, uint16_t dataBlocks, uint8_t mode,
                 uint16_t slcPartition, uint8_t ceCount, uint8_t pblkSetCount, uint8_t vpMode, uint8_t tlcFlag);
    MGBTLCDefine(const MGBTLCDefine&) = delete;
    MGBTLCDefine& operator=(const MGBTLCDefine&) = delete;

    // Stores the port and opens this builder's MGB log file when options.logEnable is set.
    void SetPort(uint8_t port, const mgb::MGBLogOptions& options);
    void SetOrgPBlkSetCnt(uint8_t count) { m_u8OrgPBlkSetCnt = count; }
    // Builds once; the page size is taken from the constructor.
    bool BuildMGB(uint16_t pageSize, uint16_t pagesPerBlock, uint16_t slcBlkMapCnt);

    uint16_t GetTotalDivision() const { return m_u16TotalDiv; }
    uint16_t GetD0TabSize() const { return m_u16D0Size; }
    uint16_t GetDxTabSize() const { return m_u16DxSize; }
    uint16_t GetTotalMappingBlk();
    std::string GetMGBSummary();

    bool IsBuilt() const { return m_bBuilt; }
    uint8_t GetErrorCode() const { return m_u8ErrorCode; }
    const std::string& GetErrorText() const { return m_strErrorText; }
    std::span<const uint8_t> D0Table() const { return m_D0; }
    std::span<const uint8_t> DxTables() const { return m_Dx; }
    uint16_t GetSlcBlkMapCnt() const { return m_u16SlcBlkMapCnt; }
    uint8_t GetPBlkSetCnt() const { return m_u8PBlkSetCnt; }
    // Data blocks left unmapped by a build that failed with code 4 through the fills.
    uint16_t GetShortfall() const { return m_u16Shortfall; }
    uint16_t GetSlcSurplusPerCe() const { return m_u16SlcSurplusPerCe; }
    uint16_t GetSlcShortagePerCe() const { return m_u16SlcShortagePerCe; }

    // Figures for the summaries and for tests.
    uint32_t GetMapLength() const { return m_u32MapLength; }
    uint32_t GetMappedBlk() const { return m_u32MappedBlk; }
    uint16_t GetStep() const { return m_u16Step; }
    uint32_t GetMinEmptySlcQueue() const { return m_u32MinEmptySlc; }
    uint32_t GetMinEmptyMlcQueue() const { return m_u32MinEmptyMlc; }
    uint16_t GetSlcSurplus() const { return m_u16SlcSurplus; }
    uint16_t GetMlcExtra() const { return m_u16MlcExtra; }
    uint16_t GetSlcQueueLen() const { return m_u16SlcQueueLen; }
    uint8_t GetMlcQueueLen() const { return m_u8MlcQueueLen; }
    uint16_t GetReservedBlk() const { return m_u16ReservedBlk; }
    // The walk step of the classification (2 in VP mode, 1 for VP single-plane, else the step).
    uint16_t GetWalkStep() const;
    const std::vector<tstCeBlockList>& CeLists() const { return m_CeLists; }

    // The MLC queue pin, carried between the attempts of one stage: written before BuildMGB; a
    // non-zero pin keeps the MLC queue at 4 entries per chip enable.
    uint16_t u16MlcQueuePin = 0;

private:
    bool BuildMGBTable(uint16_t pageSize, uint16_t pagesPerBlock);
    bool Refuse(const std::string& reason);
    void ClassifyBlocks();
    bool FillD0(std::vector<uint8_t>& d0Template);
    void FillDx(std::vector<uint8_t>& dxTemplate);
    // Takes entries at the cursor position of every chip enable's aligned then odd list, in
    // passes, until count entries were taken or the shortest list ends; calls put(index, block).
    template <typename Put>
    uint32_t TakeRoundRobin(bool slc, uint32_t& cursor, uint32_t shortest, uint32_t count, Put put);
    void LogMGBSummary();
    bool Logging() const { return m_LogFile.IsOpen(); }
    void WriteLogLine(const std::string& text) { m_LogFile.WriteLine(text); }
    // A D0 fill line: to the log, and for the Hynix family to the trace viewer whatever the switch.
    void LogD0Line(const char* format, uint32_t index, uint32_t block);

    uint32_t m_u32SlcQueueReq = 0;
    uint32_t m_u32MlcQueueReq = 0;
    uint16_t m_u16DivisionSize = 0;
    uint16_t m_u16TotalDiv = 0;
    uint32_t m_u32MinEmptySlc = 0;
    uint32_t m_u32MinEmptyMlc = 0;
    uint16_t m_u16SlcSurplus = 0;
    uint16_t m_u16MlcToSlcSurplus = 0;
    uint16_t m_u16MlcExtra = 0;
    uint16_t m_u16D0Size = 0;
    uint16_t m_u16DxSize = 0;
    std::string m_strSummary;
    uint32_t m_u32TotalBlocks = 0;
    uint32_t m_u32MappedBlk = 0;
    uint8_t m_u8PlaneShift = 0;
    uint16_t m_u16PageSize = 0;
    std::vector<uint16_t> m_OwnList; // stands in when the caller passes no list
    std::vector<uint16_t>& m_BlockList;
    mgb::ListedBlocks m_Listed;      // m_BlockList as a bitmap
    std::ostream* m_Log = nullptr;
    uint32_t m_u32MapLength = 0;
    uint8_t m_u8Mode = 0;
    uint16_t m_u16ReservedBlk = 0;
    uint16_t m_u16SlcQueueLen = 0;
    uint8_t m_u8MlcQueueLen = 0;
    uint16_t m_u16SlcPartition = 0;
    uint8_t m_u8CECnt = 0;
    uint16_t m_u16Step = 0;
    bool m_bBuilt = false;
    std::string m_strErrorText;
    uint8_t m_u8ErrorCode = 0;
    uint8_t m_u8PBlkSetCnt = 0;
    uint8_t m_u8OrgPBlkSetCnt = 0;
    std::vector<uint8_t> m_D0;
    std::vector<uint8_t> m_Dx;
    uint8_t m_u8VPMode = 0;
    uint16_t m_u16SlcBlkMapCnt = 0;
    std::vector<tstCeBlockList> m_CeLists;
    uint32_t m_u32SlcCursor = 0;
    uint32_t m_u32MlcCursor = 0;
    uint32_t m_u32ShortestMlc = 0;
    uint16_t m_u16Shortfall = 0;
    uint16_t m_u16SlcSurplusPerCe = 0;
    uint16_t m_u16SlcShortagePerCe = 0;
    uint8_t m_u8Port = 0xFF;
    mgb::MGBLogFile m_LogFile;
    uint8_t m_u8TLCFlag = 0;
    const mgb::TlcGeometry* m_Geometry = nullptr;
};

using MGBOBPDefine = MGBTLCDefine<MGBTLCFamily::OBP>;
using MGBED3MDefine = MGBTLCDefine<MGBTLCFamily::ED3M>;
using MGBHynixTLCMDefine = MGBTLCDefine<MGBTLCFamily::HynixTLCM>;

extern template class MGBTLCDefine<MGBTLCFamily::OBP>;
extern template class MGBTLCDefine<MGBTLCFamily::ED3M>;
extern template class MGBTLCDefine<MGBTLCFamily::HynixTLCM>;
