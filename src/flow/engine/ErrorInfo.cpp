// The error table of a flow and the call that turns an error code into the operator's text.
#include "MPFlowAction74051.h"

#include <array>
#include <string_view>

namespace {

// Codes and texts are views of string literals, so the table needs no storage of its own and can
// be constexpr.
struct ErrorInfoPair {
    // Codes are "E" followed by two hexadecimal characters, e.g. "E0A"; SetErrorInfo takes the
    // result code from that shape.
    std::string_view code;
    // Texts carry their own punctuation into the joined line. E55's text ends in " : ", so its
    // detail follows a colon.
    std::string_view text;
};

// The texts are shown to operators and counted in reports exactly as they stand, misspellings included.
constexpr std::array<ErrorInfoPair, 98> kErrorInfo = {{
    {"E01", "Device Detection Failed."},
    {"E02", "Invalid USB Handle."},
    {"E03", "Inconsistent Boot Code Versions."},
    {"E04", "Get Device Status Fail."},
    {"E05", "ROM ID Check Failed."},
    {"E06", "mCode Send Failed."},
    {"E07", "mCode Version Check Failed."},
    {"E09", "Device Detection Timed Out."},
    {"E0A", "Kivmar Setup Failed (I)."},
    {"E0B", "Kivmar Setup Failed (II)."},
    {"E0C", "Kivmar Setup Failed (III)."},
    {"E0D", "CTL Type Check Failed"},
    {"E10", "Flash ID Check Failed (I)."},
    {"E11", "Flash ID Check Failed (II)."},
    {"E20", "Device Size Setting Check Failed."},
    {"E22", "System Info Check Failed (SI)."},
    {"E25", "System Info Check Failed (OBB I)."},
    {"E26", "System Info Check Failed (OBB II)."},
    {"E27", "Bad Block Mark Write Failed."},
    {"E28", "HW Setup Failed (Mode 0)."},
    {"E29", "HW Setup Failed (Mode 1)."},
    {"E2A", "OBB Detection Failed."},
    {"E2B", "Bad Blcok Count Check Failed."},
    {"E2C", "Download Bad Block Table."},
    {"E2D", "Block Erase Failed."},
    {"E2F", "Open Device Fail."},
    {"E30", "MGB Write Failed."},
    {"E31", "Device Size Check Failed."},
    {"E32", "Device Type Check Failed."},
    {"E35", "Safe Data Check Failed."},
    {"E40", "OBB Mark Write Failed."},
    {"E41", "OBB Data Write Failed."},
    {"E42", "System Info Mark Write Failed."},
    {"E43", "Device Info Mark Write Failed."},
    {"E44", "System Code Mark Write Failed."},
    {"E45", "System Data Write Failed."},
    {"E46", "System initialization Failed."},
    {"E49", "Disk Formatting Failed!"},
    {"E50", "Device Reboot Failed."},
    {"E51", "Capacity Check Failed."},
    {"E52", "Data Comparison Failed (I)."},
    {"E53", "Compare Capacity Fail."},
    {"E54", "Data Comparison Failed (II)."},
    {"E55", "FAT Formatting Failed : "},
    {"E56", "Full R/W Test Failed."},
    {"E58", "FW Code Initial Fail."},
    {"E5A", "System Table Rebuild Failed."},
    {"E5B", "System Table Initialization Failed."},
    {"E60", "Disconnect Device Fail."},
    {"E65", "Media Mode Setup Failed (No media)."},
    {"E66", "Media Mode Setup Failed (R/W enable)."},
    {"E67", "Media Mode Setup Failed (Read only)."},
    {"E70", "Directory Check Failed."},
    {"E71", "Boot Sector Check Failed."},
    {"E72", "Preload file Fail."},
    {"E73", "Disk Type Error."},
    {"E80", "RD : Update Firmware Fail."},
    {"E82", "RD : Erase System Block Error."},
    {"E83", "RD : System Block Are Bad Block."},
    {"E84", "RD : Read Page Fail(mCode)."},
    {"E85", "RD : Program And Read Sys Info Data Fail."},
    {"E88", "RD : Write FMC Fail (Safe)."},
    {"E89", "RD : Write FMC Fail (Normal)."},
    {"E90", "RD : Force Mark Bad Blk Fail Or Over Blk Limit."},
    {"E91", "QC : VID Check Failed."},
    {"E92", "QC : PID Check Failed."},
    {"E93", "QC : Vendor String Check Failed."},
    {"E94", "QC : Product String Check Failed."},
    {"E95", "QC : Flash ID Check Failed (III)."},
    {"E96", "QC : Code Ver Error"},
    {"E97", "QC : Device Setting Error."},
    {"E98", "QC : FAT Check Failed."},
    {"E9A", "QC : LED Error."},
    {"E9B", "QC : LED Error."},
    {"E9C", "QC : Capacity Check Failed."},
    {"E9D", "QC : Preload Size Check Failed."},
    {"E9E", "QC : Disk Lable Check Failed."},
    {"EA0", "RRB Get Failed."},
    {"EAE", "Not Find MGB!"},
    {"EB1", "FW Version Check Failed."},
    {"EB2", "Flash CE Count Check Failed."},
    {"EB3", "Flash No Support."},
    {"EB4", "UpGrade Size Check Failed."},
    {"EC0", "QC : Don't support driver mode!"},
    {"EC1", "QC : Path is Empty!"},
    {"EC2", "QC : Folder counter erro!"},
    {"EC3", "QC : Total size error!"},
    {"EC4", "QC : File counter error!"},
    {"EC5", "QC : Open compare file fail!"},
    {"EC6", "QC : File size error!"},
    {"EC7", "QC : Data compare error!"},
    {"EC8", "QC : System block position error!"},
    {"EC9", "QC : exFAT don't support RW Compare function!"},
    {"ECA", "QC : RW data compare fail!"},
    {"ECB", "QC : RW command fail!"},
    {"EF0", "Error Info Undefined!"},
    {"EFC", "MP Stopped"},
    {"EFE", "Error Info Undefined."},
}};

} // namespace

// This must run before SetErrorInfo; until then every code is treated as unknown and gets the
// fixed EF0 text.
void MPFlowAction74051::InitErrorInfoMap()
{
    // The array's size of 98 is part of its type. More initializers fail to compile, while fewer
    // would leave trailing pairs with empty code and text, which this loop would also add.
    for (const ErrorInfoPair& pair : kErrorInfo)
        mapErrorInfo.emplace(pair.code, pair.text);
}

// strErrorInfo joins the code, the table text and the detail with single spaces. For example,
// ("E2D", "blk 5") gives "E2D Block Erase Failed. blk 5", and an empty detail still leaves a
// trailing space.
void MPFlowAction74051::SetErrorInfo(std::string code, std::string detail)
{
    // A code the table lacks, such as "E08", gets the fixed text "EF0 No Defined Error Info!",
    // which drops both the given code and the detail.
    const auto found = mapErrorInfo.find(code);
    // The size check guards substr. "E" or "" gives an empty result code, "E5" gives "5", "E2D"
    // gives "2D", and a longer code is cut to two characters.
    strErrorInfo = found == mapErrorInfo.end() ? "EF0 No Defined Error Info!" : code + " " + found->second + " " + detail;
    // The two digits after the "E", from the code as given (also for a code the table lacks).
    strResultCode = code.size() > 1 ? code.substr(1, 2) : std::string();
}
