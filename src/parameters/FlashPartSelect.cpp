// Flash part selection rules.
#include "FlashPartSelect.h"

#include "platform/ini/IniFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

// One pair per name: the bank name as stored and the name shown for it.
struct Alias {
    std::string_view bank;
    std::string_view shown;
};

// Searched in order in both directions; a name absent from the searched column passes through
// unchanged.
constexpr Alias kAliases[] = {
    {"UCG8T2ETR_2CE", "H27UCG8T2ETR_2CE"},     {"UCG8T2ETR_4CE", "H27UCG8T2ETR_4CE"},
    {"CG8T2ETRK_2CE", "H27UCG8T2ETRK_2CE"},    {"CG8T2ETRK_4CE", "H27UCG8T2ETRK_4CE"},
    {"QCG8T2EDA_2CE", "H27QCG8T2EDA_2CE"},     {"QCG8T2EDA_4CE", "H27QCG8T2EDA_4CE"},
    {"QCG8T2EDAT_2CE", "H27QCG8T2EDAT_2CE"},   {"QCG8T2EDAT_4CE", "H27QCG8T2EDAT_4CE"},
    {"UCG8T2ETR_2CESp", "H27UCG8T2ETR_2CESp"}, {"UCG8T2ETR_4CESp", "H27UCG8T2ETR_4CESp"},
    {"CG8T2ETRK_2CESp", "H27UCG8T2ETRK_2CESp"}, {"CG8T2ETRK_4CESp", "H27UCG8T2ETRK_4CESp"},
};

constexpr std::string_view kVariantTag = "74051C00";
// Only this many leading characters of the S-code name are compared in an image; the block copied
// on a match is kCodeInfoSize bytes.
constexpr std::size_t kCodeInfoTagLength = 11;
constexpr std::size_t kCodeInfoSize = 32;

} // namespace

// Cell types 1 to 3 share process type 1 and split by node: node 0 gives "1", nodes 1 to 3 give
// "2", and higher nodes add no digit; unknown cell types give "0" with process type 0.
stProcessDigit SCodeProcessDigit(std::uint8_t cellType, std::uint8_t processNode)
{
    switch (cellType) {
    case 1:
    case 2:
    case 3:
        if (processNode == 0)
            return {"1", 1};
        if (processNode <= 3)
            return {"2", 1};
        return {"", 1};
    case 4:
        return {"6", 2};
    case 5:
        return {"9", 3};
    default:
        return {"0", 0};
    }
}

// Only the five listed counts have a digit; MakeSCodeName passes the count before any 258
// substitution, so 256 still gives "3".
std::string SCodePagesDigit(std::uint32_t pagesPerBlock)
{
    switch (pagesPerBlock) {
    case 128: return "1";
    case 192: return "2";
    case 256: return "3";
    case 384: return "4";
    case 512: return "5";
    default: return "X";
    }
}

std::string SCodePageSizeDigit(std::uint8_t code, std::uint8_t page12K, std::uint16_t& pageKB)
{
    // pageKB is written only for known codes, so an unknown code leaves the caller's previous
    // value; code 3 sets 16 KiB for both "4" and "5".
    switch (code) {
    case 0: pageKB = 2; return "1";
    case 1: pageKB = 4; return "2";
    case 2: pageKB = 8; return "3";
    case 3: pageKB = 16; return page12K != 0 ? "5" : "4";
    default: return "X";
    }
}

std::string SCodeVariantDigit(std::string_view codePathText)
{
    const std::size_t match = codePathText.find(kVariantTag);
    // The character tested is 11 past the start of the match, or index 10 when the tag is absent:
    // a tag at index 20 means index 31 is tested.
    const std::size_t at = match == std::string_view::npos ? 10 : match + 11;
    return at < codePathText.size() && codePathText[at] == 'D' ? "D" : "0";
}

std::string SCodePlaneDigit(std::uint8_t planeShift, bool tlcTwoPlane, std::uint32_t ceCount)
{
    static const char* const kOne[] = {"1", "3", "7", "H"};
    static const char* const kTwo[] = {"2", "5", "9", "K"};
    static const char* const kTwoTlc[] = {"E", "F", "G", "K"};
    static const char* const kFour[] = {"B", "C", "D", ""};
    int column;
    // Columns follow chip enable counts 1, 2, 4 and 8, and rows follow the plane shift; shift 1
    // with TLC two-plane and 4 chip enables gives "G", and four planes with 8 give an empty digit.
    switch (ceCount) {
    case 1: column = 0; break;
    case 2: column = 1; break;
    case 4: column = 2; break;
    case 8: column = 3; break;
    default: return "";
    }
    switch (planeShift) {
    case 0: return kOne[column];
    case 1: return tlcTwoPlane ? kTwoTlc[column] : kTwo[column];
    case 2: return kFour[column];
    default: return "";
    }
}

stSCodeName MakeSCodeName(const std::uint8_t* pAFMI, std::uint32_t ceCount, std::string_view projectNo,
                          std::string_view interfaceName, std::string_view codePathText,
                          const stFlashGeometry& previous)
{
    using namespace AFMIPos;
    // The geometry starts as a copy of previous, so fields left unset here keep their earlier
    // values: planes for a shift above 2, and page KiB for an unknown code.
    stSCodeName r;
    r.stGeometry = previous;
    stFlashGeometry& g = r.stGeometry;
    const std::uint8_t cellType = AFMI::CellType(pAFMI);

    std::string& s = r.strName;
    s = projectNo;
    s += "S";
    const stProcessDigit process = SCodeProcessDigit(cellType, AFMI::Byte(pAFMI, u8ProcessNode));
    s += process.digit;
    r.u8ProcessType = process.u8ProcessType;
    s += interfaceName == "USB" ? "3" : "X";

    const std::uint32_t pagesLog2 = AFMI::Byte(pAFMI, u8PagesPerBlockLog2);
    // A log2 of 8 with 0 fake pages gives 256; a log2 of 32 or more counts as 0 before
    // subtracting, and the difference is cut to 16 bits.
    const auto pages = static_cast<std::uint16_t>((pagesLog2 < 32 ? (1u << pagesLog2) : 0u) -
                                                  AFMI::BE16(pAFMI, u16FakePages));
    s += SCodePagesDigit(pages);
    // Cell types 1 to 3 with 256 pages store 258 pages per block in the geometry, while the name
    // keeps the digit for 256.
    g.u16PagesPerBlock = (cellType >= 1 && cellType <= 3 && pages == 256) ? 258 : pages;
    s += "_";
    s += SCodePageSizeDigit(AFMI::Byte(pAFMI, u8PageSizeCode), AFMI::Byte(pAFMI, u8Page12K), g.u16PageKB);
    s += SCodeVariantDigit(codePathText);

    const std::uint8_t planeShift = AFMI::PlaneShift(pAFMI);
    if (planeShift <= 2)
        g.u8Planes = static_cast<std::uint8_t>(1u << planeShift);
    s += SCodePlaneDigit(planeShift, AFMI::IsFlag62(pAFMI), ceCount);

    // The 16 name bytes are copied as they are; no terminator is added here.
    for (std::size_t i = 0; i < 16; ++i)
        g.szPartName[i] = static_cast<char>(AFMI::Byte(pAFMI, szPartName + i));
    g.u32FakeBlocks = AFMI::BE16(pAFMI, u16FakeBlocks);
    // For example, a log2 of 12 gives 4096 blocks, and 96 fake blocks leave 4000.
    const double blocks = std::pow(2.0, AFMI::Byte(pAFMI, u8BlockCountLog2));
    // A record whose fake blocks outnumber its blocks has no blocks (and so no capacity).
    g.u32Blocks = blocks > g.u32FakeBlocks ? static_cast<std::uint32_t>(std::fmin(blocks, 4294967295.0)) - g.u32FakeBlocks
                                           : 0;
    return r;
}

std::string AliasBankToShown(std::string_view bankName)
{
    for (const Alias& a : kAliases)
        if (a.bank == bankName)
            return std::string(a.shown);
    return std::string(bankName);
}

std::string AliasShownToBank(std::string_view shownName)
{
    for (const Alias& a : kAliases)
        if (a.shown == shownName)
            return std::string(a.bank);
    return std::string(shownName);
}

std::optional<std::string> SlcTableBaseName(std::string_view partName)
{
    // The first underscore must come 2 or 3 characters before the first "CE": "ABC_2CE" and
    // "ABC_16CE" give "ABC", while "ABC_CE" and a name with "CE" before its underscore give
    // nullopt.
    const std::size_t underscore = partName.find('_');
    const std::size_t ce = partName.find("CE");
    if (underscore == std::string_view::npos || ce == std::string_view::npos || ce < underscore)
        return std::nullopt;
    const std::size_t gap = ce - underscore;
    if (gap != 2 && gap != 3)
        return std::nullopt;
    return std::string(partName.substr(0, underscore));
}

std::vector<std::string> SplitAFMINameList(std::string_view list)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    // Empty pieces are skipped and nothing is trimmed: "a,,b," gives "a" and "b", and " c" keeps
    // its space.
    while (start < list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos)
            end = list.size();
        if (end > start)
            names.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string CodeFileVersionName(std::string_view path)
{
    // Both slash kinds count as separators; the name is cut to its first 17 characters.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(name.substr(0, 17));
}

CodeInfoTag FindSCodeCodeInfo(const std::uint8_t* image, std::size_t length, std::string_view sCodeName,
                              std::array<std::uint8_t, 32>& info)
{
    if (image == nullptr || sCodeName.size() < kCodeInfoTagLength)
        return CodeInfoTag::Missing;
    // Candidates sit on 16-byte boundaries and the first matching tag decides; a tag at offset 0
    // is refused because its block would start before the image.
    for (std::size_t pos = 0; pos + kCodeInfoTagLength <= length; pos += 16) {
        if (std::memcmp(image + pos, sCodeName.data(), kCodeInfoTagLength) != 0)
            continue;
        // The block starts 16 bytes before the tag and must lie inside the image.
        if (pos < 16 || pos + 16 > length)
            return CodeInfoTag::Refused;
        std::memcpy(info.data(), image + pos - 16, kCodeInfoSize);
        return CodeInfoTag::Found;
    }
    return CodeInfoTag::Missing;
}

// DefaultPercentageText uses this list only when the settings file gave none.
const std::vector<std::string>& BuiltinDefaultPercentages()
{
    static const std::vector<std::string> list = {
        "MT29F64G08CBABA=95.50%", "H27UAG8T2CTR=91.20%",    "H27UBG8T2CTR=94.20%", "H27UCG8T2BYR=95.50%",
        "H27UCG8T2ATR=95.50%",    "H27UAG8T2B=91.50%",      "H27UAG8T2BTR=91.50%", "TC58NVG4D2HTA00=94.00%",
        "K9ACGD8U0A=95.50%",      "K9ACGD8U0B=95.50%",      "K9ABGD8U0C=92.40%",   "K9AAGD8U0A=92.00%",
        "K9ABGD8U0D=93.00%",      "K9ADGD8U0M=95.00%",      "K9AAGD8U0B=91.00%",   "K9GBGD8U0M=95.00%"};
    return list;
}

std::vector<std::string> ReadDefaultPercentageList(const std::filesystem::path& settingsFile)
{
    std::vector<std::string> list;
    gw::ini::IniDocument doc;
    if (!doc.load(settingsFile))
        return list;
    // Keys 0, 1, 2 and on are read until the first missing or empty one, so a gap ends the list;
    // an unloadable file gives an empty list.
    for (int k = 0;; ++k) {
        std::string value = doc.ReadString("DefaultPercentage", std::to_string(k), "");
        if (value.empty())
            break;
        list.push_back(std::move(value));
    }
    return list;
}

std::filesystem::path DefaultPercentageFile(const std::filesystem::path& programFolder)
{
    // [Path] INIFile in Default.ini may name another settings file, with relative names resolved
    // against the program folder; that file is taken only when it exists as a regular file,
    // otherwise Default.ini itself is used.
    const std::filesystem::path defaultIni = programFolder / "Default.ini";
    gw::ini::IniDocument doc;
    if (doc.load(defaultIni)) {
        const std::string named = doc.ReadString("Path", "INIFile", "");
        if (!named.empty()) {
            std::filesystem::path p(named);
            if (p.is_relative())
                p = programFolder / p;
            std::error_code ec;
            if (std::filesystem::is_regular_file(p, ec))
                return p;
        }
    }
    return defaultIni;
}

std::optional<std::string> FindDefaultPercentage(const std::vector<std::string>& list, std::string_view part,
                                                 bool lenient)
{
    if (part.empty())
        return std::nullopt;
    // The first matching entry decides, even when its value is unusable. In the strict pass the
    // entry must contain the part name; in the lenient pass the part name may instead contain the
    // entry's key, so part "ABCD" matches "ABC=91.20%" only leniently.
    for (const std::string& entry : list) {
        const std::size_t eq = entry.find('=');
        bool match = entry.find(part) != std::string::npos;
        if (!match && lenient && eq != std::string::npos && eq > 0)
            match = part.find(std::string_view(entry).substr(0, eq)) != std::string_view::npos;
        if (!match)
            continue;
        if (eq == std::string::npos)
            return std::nullopt;
        const std::size_t pct = entry.find('%', eq + 1);
        // The value runs from after '=' to the first '%' or the end: "95.50%" gives "95.50".
        std::string value = entry.substr(eq + 1, pct == std::string::npos ? std::string::npos : pct - eq - 1);
        // A value that is no positive number counts as none (the next pass or the fallback decides).
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(v > 0))
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string DefaultPercentageText(const std::vector<std::string>& list, std::string_view part)
{
    const std::vector<std::string>& entries = list.empty() ? BuiltinDefaultPercentages() : list;
    // The strict pass over the whole list runs first, so an earlier lenient match never beats a
    // later strict one; the final "93" agrees with FALLBACK_DEFAULT_PERCENT.
    if (auto v = FindDefaultPercentage(entries, part, false))
        return *v;
    if (auto v = FindDefaultPercentage(entries, part, true))
        return *v;
    return "93";
}

std::string FlashIDText(const std::uint8_t* id)
{
    std::string text;
    char buf[4];
    // Six bytes, each written as two uppercase hex digits and a space, trailing space included:
    // 0x0A, 0xFF start "0A FF ". buf holds three characters plus the terminator.
    for (int i = 0; i < 6; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", id[i]);
        text += buf;
    }
    return text;
}

std::string FlashIDToHex(const std::uint8_t* pAFMI, bool parameterValid)
{
    // An invalid parameter or a null record gives empty text without reading the record.
    if (!parameterValid || pAFMI == nullptr)
        return {};
    return FlashIDText(pAFMI + AFMIPos::u8FlashID);
}

std::uint16_t CountSameIDSlots(const std::uint8_t* slots64)
{
    std::uint16_t count = 1;
    // Slot 0 is counted, then each following 8-byte slot while it equals slot 0; the first
    // different slot stops the count, so the result is 1 to 8.
    for (int slot = 1; slot < 8; ++slot) {
        if (std::memcmp(slots64 + 8 * slot, slots64, 8) != 0)
            break;
        ++count;
    }
    return count;
}

std::uint32_t RecordCECount(const std::uint8_t* pAFMI)
{
    return AFMI::ChipEnables(pAFMI);
}
