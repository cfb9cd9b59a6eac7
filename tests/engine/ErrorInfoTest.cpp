/*
 * Checks how SetErrorInfo turns a three-character error code and a detail into the flow's error
 * text and result code. It also checks that the error table holds only well-formed codes and that
 * the station's error-code list file matches the table line for line.
 */
#include "EngineTestSupport.h"

using namespace enginetest;

namespace {

struct ErrorCase {
    std::string code;
    std::string detail;
    std::string text;
    std::string result;
};

TEST(ErrorInfo, CodesBecomeTextAndResult)
{
    // A known code gives the code, its table text and the detail, so E55 ends with the detail
    // after its own text. A code the table lacks, whether unlisted, lower-case or of another
    // length, gives the EF0 text and drops the detail. Its result code is still taken from index
    // 1, so E012 gives 01 and E gives an empty result.
    const ErrorCase cases[] = {
        {"E01", "", "E01 Device Detection Failed. ", "01"},
        {"E55", "Disk Size Error.", "E55 FAT Formatting Failed :  Disk Size Error.", "55"},
        {"E36", "any detail", "EF0 No Defined Error Info!", "36"},
        {"E37", "", "EF0 No Defined Error Info!", "37"},
        {"E38", "", "EF0 No Defined Error Info!", "38"},
        {"e01", "", "EF0 No Defined Error Info!", "01"},
        {"E9A", "", "E9A QC : LED Error. ", "9A"},
        {"E9B", "", "E9B QC : LED Error. ", "9B"},
        {"EFC", "", "EFC MP Stopped ", "FC"},
        {"EF0", "", "EF0 Error Info Undefined! ", "F0"},
        {"E2B", "", "E2B Bad Blcok Count Check Failed. ", "2B"},
        {"EC2", "x", "EC2 QC : Folder counter erro! x", "C2"},
        {"E", "", "EF0 No Defined Error Info!", ""},
        {"E1", "", "EF0 No Defined Error Info!", "1"},
        {"E012", "", "EF0 No Defined Error Info!", "01"},
    };
    for (const ErrorCase& c : cases) {
        MPFlowAction74051 flow("");
        flow.SetErrorInfo(c.code, c.detail);
        EXPECT_EQ(flow.strErrorInfo, c.text) << c.code;
        EXPECT_EQ(flow.strResultCode, c.result) << c.code;
    }
}

TEST(ErrorInfo, TheLastCallStandsAndNoCallLeavesTheDefaults)
{
    MPFlowAction74051 flow("");
    // A fresh flow shows "Unknow Err." and no result; each call overwrites both fields, so E2D
    // leaves no trace after E09.
    EXPECT_EQ(flow.strErrorInfo, "Unknow Err.");
    EXPECT_EQ(flow.strResultCode, "");
    flow.SetErrorInfo("E2D", "");
    flow.SetErrorInfo("E09", "late");
    EXPECT_EQ(flow.strErrorInfo, "E09 Device Detection Timed Out. late");
    EXPECT_EQ(flow.strResultCode, "09");
}

TEST(ErrorInfo, TableHoldsItsCodesOnly)
{
    MPFlowAction74051 flow("");
    EXPECT_EQ(flow.mapErrorInfo.size(), 98u);
    for (const auto& [code, text] : flow.mapErrorInfo) {
        ASSERT_EQ(code.size(), 3u);
        EXPECT_EQ(code[0], 'E');
        // Every key is E plus two hex digits from 01 to FE, so 00 and FF never appear as codes.
        const unsigned value = std::stoul(code.substr(1), nullptr, 16);
        EXPECT_TRUE(value >= 1 && value <= 254) << code;
        EXPECT_FALSE(text.empty()) << code;
    }
    EXPECT_EQ(flow.mapErrorInfo.count("E08"), 0u);
    EXPECT_EQ(flow.mapErrorInfo.at("EC9"), "QC : exFAT don't support RW Compare function!");
    EXPECT_EQ(flow.mapErrorInfo.at("EFE"), "Error Info Undefined.");
}

} // namespace

namespace {

// The station's error-code list, read by the error-code list window and for the report's histogram
// lines, names every code of the error table with the table's text, in the table's order.
TEST(ErrorInfo, StationErrorCodeListMatchesTheTable)
{
    std::ifstream in(std::string(GW_SOURCE_DIR) + "/station/Configuration Files/ErrorCodeList.txt", std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Every line, the last included, must end in CR LF; the CR is then cut off before
        // comparing.
        ASSERT_FALSE(line.empty() || line.back() != '\r') << "CR LF line ends: " << line;
        lines.push_back(line.substr(0, line.size() - 1));
    }
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());   // the title
    MPFlowAction74051 flow("");
    std::vector<std::string> table;
    // Lines are built as code, space and text in the table's iteration order, which the file must
    // follow.
    for (const auto& [code, text] : flow.mapErrorInfo)
        table.push_back(code + " " + text);
    EXPECT_EQ(lines, table);
}

} // namespace
