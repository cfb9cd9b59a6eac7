// The scan of the Erase Count Tool: reads a produced drive's flash geometry, system data, original
// bad blocks, MGB tables and block erase counts through its own device-operations object, and reports
// lines and status texts through a sink, so that it runs without the window.
#pragma once

#include "Classes/UFDFunction.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mgb {

// The four memos of the window.
enum class EraseCountMemo : uint8_t { FlashInfo, OBB, EraseCnt, RTBB };

class EraseCountSink {
public:
    virtual ~EraseCountSink() = default;
    virtual void addLine(EraseCountMemo memo, const std::string& line) = 0;
    virtual void status(const std::string& text) = 0;
    virtual void trace(const std::string&) {}
    // Between the slow steps: lets the window's messages run.
    virtual void pump() {}
};

// Erase-count entries of one division table (Dx page).
constexpr uint32_t kDxEntries = 500;

// The geometry of the selected flash part as the scan uses it.
struct EraseCountGeometry {
    uint32_t pageBytes = 0;
    uint32_t realBlocks = 0;         // per chip enable
    uint32_t realPages = 0;          // per block
    uint8_t shift = 0;               // page number = block << shift | page in block
    uint8_t ceCount = 1;
    uint8_t planeCode = 0;           // bits 3-5 of byte 67
    uint32_t PagesPerCE() const { return realBlocks << shift; }
};

// The geometry of a part record as the scan and the block-erase-count stage read MGB pages with it.
EraseCountGeometry EraseCountGeometryOf(const uint8_t* afmi);

// Where the table of a division lives: page 0 of the block the D0 list names, by the programming
// rule (page = block << shift), on the chip enable that page falls in.
struct MGBTablePage {
    uint8_t ce = 0;
    uint32_t page = 0;   // within the chip enable
};
MGBTablePage DivisionTablePage(uint16_t block, const EraseCountGeometry& g);

// One MGB page read: the data (data.size() bytes, whole KiB) into a cleared buffer, then the page's
// 64 spare bytes into a cleared buffer. Each returns whether its command succeeded.
bool ReadMGBPageData(UFDFunction& fn, const stDriveHandles& h, uint8_t ce, uint32_t page, std::vector<uint8_t>& data);
bool ReadMGBPageSpare(UFDFunction& fn, const stDriveHandles& h, uint8_t* spare);

class EraseCountScan {
public:
    EraseCountScan(const UFDEnvironment& env, EraseCountSink& sink);

    // Scans the drive at the volume path with the selected part's 128-byte record. The volume is
    // opened for this scan and closed when it ends.
    void Scan(const std::string& volumePath, const uint8_t* afmi);

    // Kept from scan to scan: the two system-block numbers and the original bad blocks of the last scan.
    const std::array<uint32_t, 2>& SystemBlocks() const { return m_SysBlk; }
    const std::vector<uint16_t>& OrgBadBlocks() const { return m_OrgBadBlk; }

private:
    bool ReadPage(uint8_t ce, uint32_t page, std::vector<uint8_t>& data, uint8_t* spare);
    // A failed read: counted; true while the loop may test the page anyway.
    bool ReadCounted(uint8_t ce, uint32_t page, std::vector<uint8_t>& data, uint8_t* spare, bool& endLoop);
    void ShowGeometry();
    static std::vector<uint32_t> BuildSysBlkPageList(uint32_t limit, uint8_t pagesLog2);
    void FindSystemBlock();
    void ShowOrgBadBlock(const uint8_t* entries, uint32_t count);
    void GenericReader();
    void TlcReader();
    std::string CELine(uint32_t ce, uint32_t block, const char* gap) const;

    UFDFunction m_Fn;
    EraseCountSink& m_Sink;
    stDriveHandles m_H;
    const uint8_t* m_pAFMI = nullptr;
    EraseCountGeometry m_G;
    std::array<uint32_t, 2> m_SysBlk{};
    std::vector<uint16_t> m_OrgBadBlk;
    uint32_t m_ReadFailures = 0;
};

} // namespace mgb
