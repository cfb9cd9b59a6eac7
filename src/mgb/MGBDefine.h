// `MGBDefine`: builds the generic MGB tables (one D0 record and the Dx records) of one drive in its
// constructor, from the flash geometry, the bad and system blocks and the data blocks to map.
#pragma once

#include "MGBCommon.h"
#include "MGBRecords.h"

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

class MGBDefine {
public:
    // blockList: bad and system blocks; normalised in place (plane-aligned, sorted, without
    // duplicates). log: the flow log (may be null). pblkSetCount 0 asks for the geometry's default.
    MGBDefine(uint8_t ceCount, uint16_t pageBytes, uint16_t pagesPerBlock, uint32_t blockCount, uint8_t planeShift,
              std::vector<uint16_t>* blockList, std::ostream* log, uint16_t dataBlocks, uint8_t mode,
              uint8_t pblkSetCount);
    MGBDefine(const MGBDefine&) = delete;
    MGBDefine& operator=(const MGBDefine&) = delete;

    bool IsBuilt() const { return m_bBuilt; }
    uint8_t GetErrorCode() const { return m_u8ErrorCode; }
    const std::string& GetErrorText() const { return m_strErrorText; }
    // The PBlk set count in effect (the default when 0 was given, lowered when blocks are short).
    uint8_t GetPBlkSetCnt() const { return m_u8PBlkSetCnt; }
    // The finished D0 record (D0 size bytes) and the Dx records back to back.
    std::span<const uint8_t> D0Table() const { return m_D0; }
    std::span<const uint8_t> DxTables() const { return m_Dx; }

    uint16_t GetTotalDivision() const { return m_u16DivisionCnt; }
    uint16_t GetD0TabSize() const { return m_u16D0Size; }
    uint16_t GetDxTabSize() const { return m_u16DxSize; }
    // Data blocks mapped (map length without the reserved blocks); also shown by later summaries.
    uint16_t GetTotalMappingBlk();
    const std::string& GetMGBSummary(std::string& summary);

    // Figures for the summary and for tests.
    uint16_t GetMinEQ() const { return m_u16MinEQ; }
    uint16_t GetSurplusMovedToEQ() const { return m_u16SurplusMoved; }
    uint16_t GetSurplus() const { return m_u16Surplus; }
    uint32_t GetMapLength() const { return m_u32MapLength; }
    uint32_t GetMappedCnt() const { return m_u32MappedCnt; }
    uint16_t GetReservedBlk() const { return m_u16ReservedBlk; }
    uint16_t GetStride() const { return m_u16Stride; }

private:
    bool BuildMGBTable(uint16_t pageBytes, uint16_t pagesPerBlock);
    bool Refuse(const std::string& reason);
    // The shared walk: fills count slots of big-endian entries at dst; returns the slots filled.
    uint32_t Walk(uint8_t* dst, uint32_t count, bool pairing, bool countMapped);
    bool FillDiv0(const mgb::GenericGeometry& g, std::vector<uint8_t>& d0Template);
    bool FillDivX(const mgb::GenericGeometry& g, const std::vector<uint8_t>& dxTemplate);

    uint16_t m_u16DivisionSize = 0;
    uint16_t m_u16DivisionCnt = 0;
    uint16_t m_u16MinEQ = 0;
    uint16_t m_u16SurplusMoved = 0;
    uint16_t m_u16Surplus = 0;
    uint16_t m_u16D0Size = 0;
    uint16_t m_u16DxSize = 0;
    std::string m_strSummary;
    uint32_t m_u32BlockCount = 0;
    uint32_t m_u32Cursor = 0;
    uint32_t m_u32MappedCnt = 0;
    uint8_t m_u8PlaneShift = 0;
    std::vector<uint16_t> m_OwnList; // stands in when the caller passes no list
    std::vector<uint16_t>& m_BlockList;
    mgb::ListedBlocks m_Listed;      // m_BlockList as a bitmap
    std::ostream* m_Log = nullptr;
    uint32_t m_u32MapLength = 0;
    uint16_t m_u16ReservedBlk = 0;
    uint16_t m_u16Stride = 0;
    bool m_bBuilt = false;
    std::string m_strErrorText;
    uint8_t m_u8ErrorCode = 0;
    uint8_t m_u8PBlkSetCnt = 0;
    std::vector<uint8_t> m_D0;
    std::vector<uint8_t> m_Dx;
    // Two chip enables of one plane: queue and map entries pair block b with b + blocks / 2.
    bool m_bPairing = false;
};
