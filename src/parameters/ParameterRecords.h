// The production parameter set, the controller record and the small rules that keep single fields consistent.
#pragma once

#include "FlowRecipes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct stPublicPartition {
    std::uint8_t Enable = 0;
    std::uint8_t ReadOnly = 0;
    std::uint8_t CDROMEnable = 0;
    std::uint8_t FilePreloadEnable = 0;
    std::uint8_t IMGFilePreloadEnable = 0;
    std::uint8_t MBR = 0;
    std::uint32_t FormatType = 0;
    std::uint32_t DiskSize = 0;  // MiB
    std::string VolumeLabel{};
    std::string ISOPath{};
    std::string PreloadPath{};
    std::string IMGPreloadPath{};
    bool operator==(const stPublicPartition&) const = default;
};

struct stSecurityPartition {
    std::uint8_t Enable = 0;
    std::uint32_t DiskSize = 0;  // MiB
    std::uint32_t FormatType = 0;
    std::array<char, 32> PassWord{};     // zero-terminated
    std::array<char, 16> VolumeLabel{};  // zero-terminated
    bool operator==(const stSecurityPartition&) const = default;
};

struct stQCSetting {
    std::uint8_t u8QCEnable = 0;
    std::uint8_t u8ChkVID = 0;
    std::uint8_t u8ChkPID = 0;
    std::uint8_t u8ChkVendorStr = 0;
    std::uint8_t u8ChkProductStr = 0;
    std::uint8_t u8ChkInqVendorStr = 0;
    std::uint8_t u8ChkInqProductStr = 0;
    std::uint8_t u8ChkCodeVer = 0;
    std::uint8_t u8ChkDiskFormat = 0;
    std::uint8_t u8ChkDiskLabel = 0;
    std::uint8_t u8ChkCapacity = 0;
    std::uint32_t u32ChkCapacityMB = 0;
    std::uint8_t u8ChkUsedSize = 0;
    std::uint32_t u32ChkUsedKB = 0;
    std::uint8_t u8ChkUsedSizeMB = 0;
    double dblChkUsedMB = 0.0;
    std::uint8_t u8ChkFWBinVer = 0;
    bool operator==(const stQCSetting&) const = default;
};

struct stUIParameterRD {
    std::uint8_t u8BCodeRegressionTest = 0;
    std::uint8_t u8RDMode = 0;
    std::array<std::uint8_t, 5> u8ProgramSCode{};
    std::array<std::uint8_t, 5> u8SCodeRDNT{0xFD, 0xFD, 0xFD, 0xFD, 0xFD};
    std::array<std::uint32_t, 5> u32SCodeIgnoreFlag{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::array<std::uint8_t, 5> u8ProgramSafeInfo{};
    std::array<std::uint8_t, 5> u8SafeInfoRDNT{0xFB, 0xFB, 0xFB, 0xFB, 0xFB};
    std::array<std::uint32_t, 5> u32SafeInfoIgnoreFlag{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::array<std::uint8_t, 5> u8ModifySysBlk{};
    std::array<std::uint32_t, 5> u32SysBlkAddr{};
    std::uint8_t u8LNEnable = 0;
    std::uint8_t u8LNMode = 0;
    std::string strRDNote;
    std::uint8_t u8JumpSlcPage = 0;
    bool operator==(const stUIParameterRD&) const = default;
};

// One complete production parameter set. A value-initialised record carries the defaults the
// parameter window starts with, except the flow program, which starts empty.
struct stUIParameterMP {
    std::uint8_t u8DisableBadColumn = 0;
    std::uint8_t u8FMCOptionBits = 0;
    FlowProgram vecFlowAction;
    std::uint8_t u8MPEnable = 1;
    std::uint8_t u8OpenShortTest = 0;
    std::uint8_t u8BlkEraseCnt = 0;
    std::uint8_t u8UpdateSysBlkAddr = 0;
    std::string strIniPath;
    std::string strVID = "0000";
    std::string strPID = "FFFF";
    std::string strBCD;
    std::string strVendorName = "Quorin";
    std::string strProductName = "USB Flash Disk";
    std::string strInqVendorName = "Quorin";
    std::string strInqProductName = "USB Flash Disk";
    std::uint32_t u32SNType = 0;
    std::string strBeginSN = std::string(24, '0');
    std::string strEndSN = std::string(24, 'F');
    std::string strSNMask = std::string(24, '#');
    std::string strFlashID;
    std::string strCodePath;
    std::uint32_t u32EraseMode = 0;
    std::uint32_t u32DiskType = 0;
    std::uint8_t u8RWEnable = 0;
    std::uint32_t u32RWSize = 10;
    std::uint16_t u16RWPercentage = 0;  // tenths of a percent, 0 to 1000
    std::uint8_t u8RWType = 0;
    std::uint8_t u8FullRW = 0;
    std::uint8_t u8FullRWPattern = 0;
    std::uint8_t u8FullRWECC = 1;
    std::uint8_t u8FullRWOption = 1;
    std::uint8_t u8LEDEnable = 1;
    std::uint8_t u8LEDIdle = 255;
    std::uint8_t u8LEDRead = 12;
    std::uint8_t u8LEDWrite = 12;
    std::uint8_t u8MergeUserOBB = 0;
    std::uint8_t u8UseSecondAFMI = 0;
    std::uint8_t u8SpecialSTBEnable = 0;
    std::vector<std::uint16_t> vecUserMarkOBB;
    std::uint8_t u8FormatEnable = 1;
    std::uint32_t u32FormatType = 0;
    std::uint8_t u8MBR = 0;
    std::string strFormatLabel;
    std::uint32_t u32SizeType = 0;
    double dblPercentage = 94.0;
    std::uint32_t u32CardSize = 0;
    std::uint32_t u32CardSizeSectors = 0;
    std::uint32_t u32CardSizeBlocks = 0;
    std::uint8_t u8PartitionEnable = 0;
    stPublicPartition stPartition1;
    stPublicPartition stPartition2;
    stSecurityPartition stSecurity;
    std::uint8_t u8MGBOption = 0;
    std::array<char, 17> szFWVersion{};
    std::array<char, 16> szAFMIVersion{};
    std::array<char, 16> szMCodeVersion{};
    std::array<char, 16> szSCodeVersion{};
    std::array<char, 16> szFlashName{};
    std::array<char, 32> szEraseModeName{};
    std::uint8_t u8DataOutput = 0;
    stQCSetting stQC;
    stUIParameterRD stRD;
    std::uint8_t u8UpgradeSizeCheck = 0;
    std::uint32_t u32UpgradeSizeLow = 0;
    std::uint32_t u32UpgradeSizeHigh = 0;
    std::uint32_t u32UserSize = 0;
    bool operator==(const stUIParameterMP&) const = default;
};

struct stBase {
    std::string strChipName = "QR6140ENLT";
    std::string strProjectNo = "74051";
    std::string strInterface = "USB";
    std::uint16_t u16ProjectCode = 0x7405;
    std::uint16_t u16Rev = 0x0101;
    std::uint32_t u32Buf1Size = 8192;       // bytes of the mCode image buffer
    std::uint16_t u16Word1 = 0x8000;
    std::uint16_t u16Word2 = 0x0400;
    std::uint16_t u16Word3 = 0x1000;
    std::uint16_t u16EntryCount = 0x1000;   // sCode image buffer in units of 32 bytes
    std::vector<std::string> vecNames;
    std::uint16_t u16SysDataCopies = 2;
};

#pragma pack(push, 1)
struct stSysTableEntry {
    std::uint16_t u16Value = 0;
    std::uint32_t u32Value = 0;
};
#pragma pack(pop)

struct stQR6140LT : stBase {
    std::uint32_t u32SafeBlkAddr = 0;
    std::uint32_t u32OrgBadBlkAddr = 0;
    std::uint32_t u32SysInfoAddr = 0;
    std::uint32_t u32DevInfoAddr = 0;
    std::uint32_t u32CardInfoAddr = 0;
    std::uint32_t u32SafeInfoAddr = 0;
    std::uint32_t u32SCodeAddr = 0;
    std::uint32_t u32FullRWBadBlkAddr = 0;
    std::array<std::uint16_t, 6> u16PageStride{2, 1, 1, 1, 1, 1};
    std::uint32_t u32PairBlkOffset = 0;
    std::uint16_t u16SCodeBankSize = 4096;   // bytes of one sCode bank
    // sCode bank tables, one per system block, 32 banks of 8 entries: u16Value = option byte << 8 |
    // repeat count, u32Value = page << 8 (see MakeBankEntry in flow/stages/StageSupport.h).
    std::array<std::array<stSysTableEntry, 256>, 5> stTable{};
};

// Byte size of the sCode image buffer the window allocates.
inline std::uint32_t SCodeBufferBytes(const stBase& base) { return std::uint32_t{base.u16EntryCount} * 32u; }

// The parameter window's records, kept apart from its controls so that the collector, composer,
// settings files and workers can use them without a window.
struct ParameterRecords {
    stUIParameterMP stParameterWork;
    stUIParameterMP stParameterApplied;
    std::uint8_t u8ParameterStatus = 0;
    std::uint8_t u8ProcessType = 0;  // 0 normal, 1 EX3/ED3, 2 OBP, 3 F16
    std::array<char, 6> szFactoryCode{};
    std::uint8_t u8Partition2Supported = 1;
    std::uint8_t u8SecuritySupported = 0;
    std::uint8_t u8MPOnly = 0;
    stQR6140LT stController;
    // Default disk-size percentage of the selected flash part, in percent. Held as a number: the
    // Default radio button's caption is rebuilt from it and never parsed back.
    double dblDefaultPercentage = 92.3;

    // Both copies with their defaults; the working flow program is the default recipe.
    ParameterRecords();
};

// The default disk-size percentage as the Default caption shows it ("92.3", "95.50", "93").
extern std::string g_DefaultPercentageText;

// ---- LED codes ----
struct LEDCode {
    std::uint8_t code;
    std::string_view text;
};
extern const std::array<LEDCode, 8> g_LEDCodes;

// Text of an LED code; codes not in the table give "Off".
std::string LEDCodeToText(std::uint8_t code);
// Code of an LED text, compared exactly (letter case counts); anything else gives 255 (off).
std::uint8_t LEDTextToCode(std::string_view text);

// ---- The identity strings a drive receives ----
// The USB and inquiry strings, with the captions of their edits. The window and the working set hold
// them as UTF-8 text; the applied set holds them in the station language's legacy code page, the
// bytes the drive's records get.
struct DriveStringField {
    const char* caption;
    std::string stUIParameterMP::*field;
};
extern const std::array<DriveStringField, 4> g_DriveStringFields;

// ---- Single-field rules the edit handlers apply ----
// The vendor ID that replaces a given one when the operator leaves the VID edit.
std::string ApplyVIDRuleText(std::string_view vid);
// Vendor string edit: fewer than two characters fall back to "Dorv".
std::string VendorStringFallback(std::string_view text);
// Product string edit: fewer than two characters fall back to "USB Flash Disk".
std::string ProductStringFallback(std::string_view text);

// Leading number of a text the way the class library's float conversion would read it; nullopt
// when the text is no number. Blanks around it are allowed.
bool ParseNumberText(std::string_view text, double& value);
// Read/write compare percentage edit text -> tenths of a percent, 0 to 1000. Empty text is 0,
// values above 100 are 100, the rest is cut toward zero (94.56 -> 945). Text that is no number is 0.
std::uint16_t RWPercentageFromText(std::string_view text);

// Copies a text into a fixed zero-terminated field, cut to fit with its terminator.
template <std::size_t N>
void CopyToField(std::array<char, N>& field, std::string_view text)
{
    field.fill('\0');
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < n; ++i)
        field[i] = text[i];
}
template <std::size_t N>
std::string FieldText(const std::array<char, N>& field)
{
    std::size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return std::string(field.data(), n);
}
