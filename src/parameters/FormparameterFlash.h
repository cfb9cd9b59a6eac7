// The parameter window's flash part and sizing members: the loaded code bank and the selected part's
// record, SLC table and firmware images; the flash-ID scan; the user bad-block file and the temporary
// record grid; capacity and disk size; partitions, FAT layout and preload checks. TvclFormParameter
// derives from this class, so every member here is a member of the window. The arithmetic lives in
// Capacity, Partitions, FATLayout, FlashPartSelect, UserBadBlock and PreloadCheck; these members feed
// it the window's controls and show the results.
#pragma once

#include "Capacity.h"
#include "FlashPartData.h"
#include "Partitions.h"
#include "PreloadCheck.h"

#include "Classes/AFMI.h"
#include "Classes/CodeBank.h"
#include "Classes/UFDCommand.h"
#include "Classes/UFDTypes.h"
#include "Classes/USBPortMapping.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gw::forms {
class Component;
class CheckBox;
class Edit;
class StringGrid;
} // namespace gw::forms

class TvclFormParameter;
struct stPartitionLayout;

// The flash-record grid: 17 columns (row labels and 16 bytes) by 9 rows (column labels and 8 rows);
// a cell holds two bold hexadecimal digits.
inline constexpr int kAFMIGridCols = 17, kAFMIGridRows = 9, kAFMICellWidth = 24, kAFMICellHeight = 18;
inline constexpr int kAFMIGridWidth = kAFMIGridCols * kAFMICellWidth + 4;   // and its frame

// The 32-byte code-information block of the selected part's sCode image.
extern std::array<std::uint8_t, 32> g_SCodeCodeInfo;

class ParameterFlashPart {
public:
    ParameterFlashPart();
    virtual ~ParameterFlashPart();

    // ---- code bank and flash part (members the window's buffers) ----
    clMergeCodeBank MergeCodeBank;
    std::uint8_t* pAFMIRecord = nullptr;        // 128 bytes of the selected part's record
    std::uint8_t* pAFMIRecord2 = nullptr;       // the same buffer
    std::uint8_t* pSpareAFMIRecord = nullptr;   // a second record buffer (never filled)
    std::uint8_t* pSlcTable = nullptr;          // 240 bytes
    std::uint8_t* pMCodeImage = nullptr;
    std::uint32_t u32MCodeSize = 0;
    std::uint8_t u8MCodeLoaded = 0;
    std::uint8_t* pSCodeImage = nullptr;
    std::uint32_t u32SCodeSize = 0;
    std::uint8_t u8CodeFileLoaded = 0;
    // The code bank the loaded recipe names but the station does not have; while it is set the set
    // stays invalid, until the operator chooses a bank or loads a recipe whose bank is found.
    std::string strMissingCodeBank;
    stFlashGeometry stGeometry;
    std::uint16_t u16FlashCECnt = 1;
    std::string strFlashIDText;
    // The disk size the capacity computation left (0 until computed).
    std::uint32_t u32DiskCapacity = 0;
    // The console's port map, copied in on request.
    USBPortMappingTable stPortMapping{};
    // What the flash-ID scan reaches drives through (the station's handle table by default).
    UFDEnvironment stDriveEnvironment;
    // Asks the main window to copy its port map into this window (the console posts it); false when
    // the request could not be posted. Unset: no main window.
    std::function<bool()> RequestPortMapping;

    // Builds the RD Option1 controls and binds every handler of these members.
    void BindFlashPartHandlers();

    void vclBtnLoadCodeClick(gw::forms::Component* sender);
    // Loads a code bank and refills the flash list; false when the file is missing or not a bank (the
    // list and the selected part are then left as they were).
    bool LoadCodeFile(const std::string& path);
    // Why the last LoadCodeFile failed (for the caller's message).
    std::string strCodeFileError;
    // Loads one part's data (mCode, record, SLC table, sCode, code information) all or nothing.
    bool LoadFlashData(const std::string& bankName, std::string* error);
    void MakeSCodeName(std::string& sname, std::uint32_t ceCount);
    void vclCbFlashListChange(gw::forms::Component* sender);
    std::vector<std::string> ReadDefaultPercentageList();
    void ApplyDefaultPercentage(const std::string& part);
    void FlashIDToHex();
    void SetupAFMIGrid();
    bool IsAFMIFlag62() const;

    // ---- flash-ID scan ----
    void vclBtnScanFlashClick(gw::forms::Component* sender);
    bool ReadFlashID(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, std::string& idText);
    int MatchFlashID(const std::string& idText);
    // The code bank named by the code path edit (as given, else in "Configuration Files/Cfile").
    std::string CodeFilePath() const;

    // ---- user bad blocks and the temporary record grid ----
    void vclRDMarkOBBCheckBoxClick(gw::forms::Component* sender);
    void vclGbRDAFMIClick(gw::forms::Component* sender);
    void vclMarkOBBPathClick(gw::forms::Component* sender);
    bool ReadUserMarkOBB(const std::string& path);
    void vclSG_AFMIKeyUp(gw::forms::Component* sender);
    void vclSG_AFMISelectCell(int col, int row);

    // ---- capacity and disk size ----
    bool CalcFlashCapacity(const stFlashGeometry& geometry, std::string& sizeText, bool previewDefault);
    std::uint32_t CalcNominalCapacity() const;
    void GetDiskSizePercent(double& percent) const;
    std::uint32_t FitDiskSizeForUsable(std::uint32_t request);
    void vclEdDiskSizeExit(gw::forms::Component* sender);
    void ClampDiskSizeMB();
    void ApplyDiskSizeMode();
    void vclDiskSizeModeClick(gw::forms::Component* sender);
    void vclUpDnCardSizePercentClick(gw::forms::Component* sender);
    void vclCheckFMTSizeClick(gw::forms::Component* sender);
    void vclSizeCheckBoxClick(gw::forms::Component* sender);
    std::uint32_t SelectedSizeType() const;

    // ---- FAT layout (the window's MBR option and record) ----
    std::uint32_t FitFATLayout(std::uint32_t sizeMiB, std::uint8_t* alignOffset = nullptr);
    std::uint32_t CheckFATLayout(std::uint32_t sectors, bool testAlign, bool exactFill,
                                 std::uint8_t* alignOffset = nullptr);
    std::uint32_t CalcFATOverhead(std::uint32_t sizeMiB) const;

    // ---- partitions ----
    void RecalcPartitionSizes();
    void RecalcPartition1Size();
    void RecalcPartition2Size();
    void SplitPartitionCapacity();
    std::uint32_t GetSecuritySize();
    void DropEmptyPartitions();
    void CheckISOExists(int index);
    void ValidateAllParameter();
    void vclcbxPartition1Click(gw::forms::Component* sender);
    void vclcbxPartition2Click(gw::forms::Component* sender);
    void vclcbxPartitionCDROMClick(int index);
    void vclBtnPartitionISOPathClick(int index);
    // The percentage up-down of partition `index` moved (by the operator or to a typed value).
    void vclPartitionPercentageClick(int index);
    void vclPartitionPercentageExit(int index);
    void vclEdtSecurityDiskSizeExit(gw::forms::Component* sender);

    // ---- file preload ----
    std::uint32_t CheckPreloadSize(int index);
    // The check of a given folder for partition `index` (the settings loader passes no message).
    void CheckPartitionPreload(int index, const std::string& path, bool showMessage);
    void CheckPartition1Preload(const std::string& path, bool showMessage) { CheckPartitionPreload(0, path, showMessage); }
    void CheckPartition2Preload(const std::string& path, bool showMessage) { CheckPartitionPreload(1, path, showMessage); }
    void vclcbxPartitionFilePreloadClick(int index);
    void vclBtnPartitionPreloadPathClick(int index);

    // ---- run snapshot ----
    // An immutable copy of the selected part's data for one run.
    std::shared_ptr<const stFlashPartData> TakeFlashPartData() const;

    // RD Option1 controls (created by BindFlashPartHandlers).
    gw::forms::CheckBox* vclRDMarkOBBCheckBox = nullptr;
    gw::forms::Edit* vclMarkOBBPath = nullptr;
    gw::forms::Edit* vclSLCblkEdit = nullptr;
    gw::forms::StringGrid* vclSG_AFMI = nullptr;
    gw::forms::CheckBox* vclGbRDAFMI = nullptr;

private:
    TvclFormParameter& Window();
    const TvclFormParameter& Window() const;
    bool MBROption() const;
    stPartitionLayout PartitionLayout();
    void ApplyPartitionLayout(const stPartitionLayout& layout);
    // A CD-ROM partition takes its ISO size; the other partition is recomputed around it.
    void TakeISOSize(int index, std::uint32_t mb);
    void RecalcPartitionSize(int index);
    void ShowMessage(const std::string& text) const;

    std::vector<std::uint8_t> AFMIBuffer_, SpareAFMIBuffer_, SlcBuffer_, MCodeBuffer_, SCodeBuffer_;
    bool bApplyingLayout_ = false;        // positions set from code do not run the up-down handlers
    std::array<int, 2> lastPosition_{};   // up-down positions after the last handler

};
