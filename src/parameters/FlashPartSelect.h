// Flash part selection from a code bank: the sCode naming rule over a part's record, the part-name
// aliases, the default disk-size percentages, the flash-ID texts and chip-enable count, and the small
// rules of loading a part. Pure functions over explicit inputs; the parameter window and the console's
// identification call them.
#pragma once

#include "Classes/AFMI.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- sCode name ----

// The process digit and process type of a cell type (record byte 60, low nibble) and process node
// (byte 61). `digit` is empty for a TLC part of an unknown node.
struct stProcessDigit {
    std::string digit;
    std::uint8_t u8ProcessType = 0;   // 0 normal, 1 EX3/ED3, 2 OBP, 3 F16
};
stProcessDigit SCodeProcessDigit(std::uint8_t cellType, std::uint8_t processNode);
// "1" .. "5" for 128, 192, 256, 384, 512 pages per block, "X" otherwise.
std::string SCodePagesDigit(std::uint32_t pagesPerBlock);
// Page-size digit of page code `code` (byte 38) and the 12K byte (66); sets `pageKB` except for an
// unknown code ("X").
std::string SCodePageSizeDigit(std::uint8_t code, std::uint8_t page12K, std::uint16_t& pageKB);
// "D" when the code path names a variant-D bank ("74051C00" and three more characters before the
// "D"), else "0".
std::string SCodeVariantDigit(std::string_view codePathText);
// Plane digit by plane shift, two-plane kind (byte 62 = 1) and chip enables (1, 2, 4, 8); empty when
// the table has none.
std::string SCodePlaneDigit(std::uint8_t planeShift, bool tlcTwoPlane, std::uint32_t ceCount);

struct stSCodeName {
    std::string strName;               // 13 characters when every digit exists
    std::uint8_t u8ProcessType = 0;
    stFlashGeometry stGeometry;        // the window's summary of the part
};
// Composes the sCode name of the record: project number, "S", process, interface, pages per block,
// "_", page size, variant, planes. `ceCount` is record byte 75 with 0 read as 1 (255 names no plane
// digit). `previous` is the summary before (its page size stays for an unknown page code).
stSCodeName MakeSCodeName(const std::uint8_t* pAFMI, std::uint32_t ceCount, std::string_view projectNo,
                          std::string_view interfaceName, std::string_view codePathText,
                          const stFlashGeometry& previous = {});

// ---- part names ----

// Twelve parts are stored under a shortened name. Names compare whole and case-sensitively; any
// other name maps to itself.
std::string AliasBankToShown(std::string_view bankName);
std::string AliasShownToBank(std::string_view shownName);

// The base name a part's SLC table is also stored under: the name cut at its "_" when it ends in
// "_", a one- or two-digit count and "CE" ("H27UCG8T2ETR_2CE" -> "H27UCG8T2ETR").
std::optional<std::string> SlcTableBaseName(std::string_view partName);

// The names of a code bank's name list (",A,B,"), in bank order.
std::vector<std::string> SplitAFMINameList(std::string_view list);

// The file name of a code path (after the last "/" or "\"), at most 17 characters.
std::string CodeFileVersionName(std::string_view path);

// The 32-byte code-information block of an sCode image: the 32 bytes that begin 16 bytes before the
// first 16-byte-aligned position whose first 11 bytes equal the sCode name's first 11 characters.
// A tag in the image's first 16 bytes (nothing before it) or whose block runs past the image's end
// is refused.
enum class CodeInfoTag { Found, Missing, Refused };
CodeInfoTag FindSCodeCodeInfo(const std::uint8_t* image, std::size_t length, std::string_view sCodeName,
                              std::array<std::uint8_t, 32>& info);

// ---- default percentages ----

// The built-in entries ("MT29F64G08CBABA=95.50%", ...) in their order.
const std::vector<std::string>& BuiltinDefaultPercentages();
// [DefaultPercentage] keys "0", "1", ... of a settings file up to the first empty value.
std::vector<std::string> ReadDefaultPercentageList(const std::filesystem::path& settingsFile);
// The settings file whose list is read: [Path] INIFile of the program folder's "Default.ini" when
// that file exists, else "Default.ini" itself.
std::filesystem::path DefaultPercentageFile(const std::filesystem::path& programFolder);
// The value text ("95.50") of the first entry that names the part: strict, the part name occurs in
// the entry; lenient, also the entry's part number occurs in the part name. Empty when none matches
// or the value is "0".
std::optional<std::string> FindDefaultPercentage(const std::vector<std::string>& list, std::string_view part,
                                                 bool lenient);
// The default percentage text of a part: the list (the built-in table when it is empty), strict then
// lenient, else "93".
std::string DefaultPercentageText(const std::vector<std::string>& list, std::string_view part);

// ---- flash IDs ----

// Two upper-case hexadecimal digits and one blank per byte of the first six ("EC D7 94 7A 54 C3 ").
std::string FlashIDText(const std::uint8_t* id);
// The record's ID text (bytes 16-21); empty while the working set is not valid.
std::string FlashIDToHex(const std::uint8_t* pAFMI, bool parameterValid);
// How many chip-enable slots (8 bytes each, 8 slots) from slot 0 on report the same ID as slot 0.
std::uint16_t CountSameIDSlots(const std::uint8_t* slots64);
// A record's chip-enable count as the match reads it (0 and 255 count as 1).
std::uint32_t RecordCECount(const std::uint8_t* pAFMI);
