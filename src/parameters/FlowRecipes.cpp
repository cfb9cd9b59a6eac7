/*
 * Defines the table of the 79 step codes, the fixed recipes and the flow edits that the composer
 * combines into a flow program. Each table entry is a step with a title and log header, a marker
 * carrying an action code, or a no-operation entry. Recipes and edits are built from integer lists
 * through toProgram. A composer first applies one recipe, which replaces the whole program. It
 * then applies edits, which append codes at the end and remove codes by first occurrence, and may
 * repeat the QC recheck block g_QCRecheckCount times.
 */
#include "FlowRecipes.h"

#include <algorithm>

namespace {

// A step entry: its title and the header line the step log writes for it.
constexpr FlowActionInfo step(std::string_view title, std::string_view header)
{
    return {FlowActionKind::Step, title, header};
}
// A marker keeps its action code ("A0A_1") in the title field and has no header; g_ActionNames
// gives the name shown for such a code.
constexpr FlowActionInfo marker(std::string_view code) { return {FlowActionKind::Marker, code, {}}; }
// The no-operation entry, used at codes 13 and 68 and returned for any code past the table.
constexpr FlowActionInfo none() { return {FlowActionKind::None, {}, {}}; }

// Converts each integer to a step code without a range check; every list in this file stays within
// 0..78.
FlowProgram toProgram(std::initializer_list<int> codes)
{
    FlowProgram flow;
    flow.reserve(codes.size());
    for (int c : codes)
        flow.push_back(static_cast<enFlowAction>(c));
    return flow;
}

} // namespace

// The index is the code value, so entries must keep their positions: inserting one would shift
// every later code used by the recipes below. Entries 75 and 78 are steps with no title and no
// header, so they log nothing.
const std::array<FlowActionInfo, 79> g_FlowActionTable = {{
    /* 0 */ step("A0000 Init Process Data", "===[ A0000 Init Process Data ]==="),
    /* 1 */ step("A0001 UpGrade Tool Check User Size", "===[ A0001 UpGrade Tool Check User Size]==="),
    /* 2 */ marker("A00"),
    /* 3 */ step("A0060 Connection Device", "===[ A0060 Connection Device ]==="),
    /* 4 */ step("A0061 Return to bCode", "===[ A0061 Return to bCode ]==="),
    /* 5 */ marker("A01"),
    /* 6 */ step("A0160 Get Status", "===[ A0160 Get Status ]==="),
    /* 7 */ step("A0161 Check code revision", "===[ A0161 Check code revision ]==="),
    /* 8 */ marker("A02"),
    /* 9 */ step("A0260 Program mCode", "===[ A0260 Program mCode ]==="),
    /* 10 */ step("A0261 Check mCode handle", "===[ A0261 Check mCode handle ]==="),
    /* 11 */ marker("A03"),
    /* 12 */ step("A0360 Open Short Test", "===[ A0360 Open Short Test ]==="),
    /* 13 */ none(),
    /* 14 */ step("A03B0 Setting Process Data", "===[ A03B0 Setting Process Data ]==="),
    /* 15 */ step("A03B1 Set Normal FMC", "===[ A03B1 Set Normal FMC ]==="),
    /* 16 */ step("A03B2 Check System blk exist", "===[ A03B2 Check System blk exist ]==="),
    /* 17 */ step("A03B3 Check System blk exist for updating",
                  "===[ A03B3 Check System blk exist for updating ]==="),
    /* 18 */ marker("A04"),
    /* 19 */ step("A0411 Modify Org bad block flow", "===[ A0411 Modify Org bad block flow ]==="),
    /* 20 */ step("A0412 Search Org bad block", "===[ A0412 Search Org bad block ]==="),
    /* 21 */ step("A0460 Set Bad Block Mark", "===[ A0460 Set Bad Block Mark ]==="),
    /* 22 */ step("A0461 Detect Original Bad Block", "===[ A0461 Detect Original Bad Block ]==="),
    /* 23 */ step("A04B0 Mark user defined bad block", "===[ A04B0 Mark user defined bad block ]==="),
    /* 24 */ marker("A05"),
    /* 25 */ step("A0511 Modify Erase Flow", "===[ A0511 Modify Erase Flow ]==="),
    /* 26 */ step("A0560 Erase Block", "===[ A0560 Erase Block ]==="),
    /* 27 */ step("A0560 Erase Block (SLC/MLC)", "===[ A0560 Erase Block (SLC/MLC) ]==="),
    /* 28 */ step("A0560 R/W Compare (mCode)", "===[ A0560 R/W Compare (mCode) ]==="),
    /* 29 */ marker("A06"),
    /* 30 */ step("A0660 Allocation System Block", "===[ A0660 Allocation System Block ]==="),
    /* 31 */ step("A0661 Init System Block Data Buffer", "===[ A0661 Init System Block Data Buffer ]==="),
    /* 32 */ step("A0662 Assign System Block Addr", "===[ A0662 Assign System Block Addr ]==="),
    /* 33 */ step("A0663 Assign sCode Bank Addr", "===[ A0663 Assign sCode Bank Addr]==="),
    /* 34 */ marker("A07"),
    /* 35 */ step("A0761 Check card size", "===[ A0761 Check card size ]==="),
    /* 36 */ step("A0760 Build MGB and Program", "===[ A0760 Build MGB and Program ]==="),
    /* 37 */ marker("A08"),
    /* 38 */ step("A0860 Build Safe Block and Program", "===[ A0860 Build Safe Block and Program ]==="),
    /* 39 */ step("A0861 Build Org Bad Block and Program", "===[ A0861 Build Org Bad Block and Program ]==="),
    /* 40 */ step("A0862 Build Sys info and Program", "===[ A0862 Build Sys info and Program ]==="),
    /* 41 */ step("A0863 Build Device info and Program", "===[ A0863 Build Device info and Program ]==="),
    /* 42 */ step("A0864 Build Card info and Program", "===[ A0864 Build Card info and Program ]==="),
    /* 43 */ step("A0865 Build sCode and Program", "===[ A0865 Build sCode and Program ]==="),
    /* 44 */ step("A08B0 Show Card info", "===[ A08B0 Show Card info]==="),
    /* 45 */ marker("A09"),
    /* 46 */ step("A0960 Reboot device", "===[ A0960 Reboot device ]==="),
    /* 47 */ step("A0961 Connection Device", "===[ A0961 Connection Device ]==="),
    /* 48 */ step("A0965 Check sCode Wake Up", "===[ A0965 Check sCode Wake Up ]==="),
    /* 49 */ marker("A0A_1"),
    /* 50 */ marker("A0A_2"),
    /* 51 */ marker("A0A_3"),
    /* 52 */ marker("A0A_4"),
    /* 53 */ step("A0A60 Read & Write compare", "===[ A0A60 Read & Write compare ]==="),
    /* 54 */ step("A0A61 FAT Format", "===[ A0A61 FAT Format ]==="),
    /* 55 */ step("A0A62 Full R/W Test", "===[ A0A62 Full R/W Test ]==="),
    /* 56 */ step("A0A62 Files Preload", "===[ A0A62 Files Preload ]==="),
    /* 57 */ step("A0A6A Rebuild MGB Table", "===[ A0A6A Rebuild MGB Table ]==="),
    /* 58 */ step("A0A6A Initial MGB Table", "===[ A0A6A Initial MGB Table ]==="),
    /* 59 */ marker("A0B"),
    /* 60 */ step("A0B60 Check Capacity", "===[ A0B60 Check Capacity ]==="),
    /* 61 */ marker("A0C"),
    /* 62 */ step("A0C60 Disconnect device", "===[ A0C60 Disconnect device ]==="),
    /* 63 */ step("A1060 Config Flash Disk (R/W Enable)", "===[ A1060 Config Flash Disk (R/W Enable) ]==="),
    /* 64 */ step("A1061 Config Flash Disk (No Media)", "===[ A1061 Config Flash Disk (No Media) ]==="),
    /* 65 */ step("A1062 Config Flash Disk (Read Enable)", "===[ A1062 Config Flash Disk (Read Enable) ]==="),
    /* 66 */ step("Text Mode :Creat fake blk to test search rule",
                  "=== Text Mode :Creat fake blk to test search rule ==="),
    /* 67 */ step("Text Mode :Out put search list", "=== Text Mode :Out put search list ==="),
    /* 68 */ none(),
    /* 69 */ step("QC mode : Compare Card Info(sCode1).", "=== QC mode : Compare Card Info(sCode1). ==="),
    /* 70 */ step("QC mode : Compare Card Info(sCode2).", "=== QC mode : Compare Card Info(sCode2). ==="),
    /* 71 */ marker("A10"),
    /* 72 */ marker("A0A_5"),
    /* 73 */ marker("A11"),
    /* 74 */ step("RD Mode : Update firmware", "=== RD Mode : Update firmware ==="),
    /* 75 */ step({}, {}),
    /* 76 */ marker("AE"),
    /* 77 */ step("AE001 Block Erase Count", "===[ AE001 Block Erase Count ]==="),
    /* 78 */ step({}, {}),
}};

// A code past the end gets entry 13, a none() entry; for example, code 200 gives that entry and
// the dispatcher does nothing.
const FlowActionInfo& FlowActionInfoOf(unsigned code)
{
    return code < g_FlowActionTable.size() ? g_FlowActionTable[code] : g_FlowActionTable[13];
}

// Looked up by a marker's action code; more than one code may share a name, as A07 and A08 do.
const std::array<ActionNamePair, 19> g_ActionNames = {{
    {"A00", "Process initial"},
    {"A01", "Check device addr"},
    {"A02", "Check Version"},
    {"A03", "Get Flash ID"},
    {"A03_1", "Check System Info"},
    {"A04", "Detected Org Bad Blk"},
    {"A05", "Erase Block"},
    {"A06", "Build system data"},
    {"A07", "Program system data"},
    {"A08", "Program system data"},
    {"A09", "Reboot device"},
    {"A0A_1", "R/W Compare"},
    {"A0A_2", "FAT32 Format"},
    {"A0A_3", "Full R/W Test"},
    {"A0A_4", "Files Preload"},
    {"A0A_5", "QC Compare"},
    {"A0B", "Check capacity"},
    {"A0C", "Disconnect device"},
    {"AE", "Find MGB..."},
}};

tstRecipe::tstRecipe(std::initializer_list<int> codes) : vecFlowAction(toProgram(codes)) {}

// The flow ends equal to the recipe's list, whatever it held before.
void tstRecipe::ApplyTo(FlowProgram& flow) const
{
    ClearActionFlow(flow);
    flow = vecFlowAction;
}

// The order is deliberate, not ascending: 43 (build sCode) runs before 39..42, and each A0A marker
// precedes its own step (49 then 53, 51 then 55, 50 then 54, 52 then 56). tstReadWriteCompare and
// tstFATFormat rely on these pairs when they remove codes. The program ends with the empty step
// 75.
tstDefaultActionFlow::tstDefaultActionFlow()
    : tstRecipe({0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16, 18, 19, 20, 21, 22,
                 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 43, 39, 40, 41,
                 42, 44, 45, 46, 47, 48, 49, 53, 51, 55, 57, 58, 50, 54, 52, 56, 59, 60, 75})
{
}

// The same codes as the default recipe, except that the erase group (marker 24 and steps 25..27)
// runs before the bad-block group (marker 18 and steps 19..23).
tstDefaultEX3eD3ActionFlow::tstDefaultEX3eD3ActionFlow()
    : tstRecipe({0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16, 24, 25, 26, 27, 18,
                 19, 20, 21, 22, 23, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 43, 39, 40, 41, 42,
                 44, 45, 46, 47, 48, 49, 53, 51, 55, 57, 58, 50, 54, 52, 56, 59, 60, 75})
{
}

// The common prefix up to the open-short step 12, with nothing after it.
tstOpenShortTestActionFlow::tstOpenShortTestActionFlow()
    : tstRecipe({0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
{
}

// The common prefix through the system-block checks 14..16.
tstGetCardInfoActionFlow::tstGetCardInfoActionFlow()
    : tstRecipe({0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16})
{
}

// Connects (0, 2, 3), checks the sCode wake-up (48), then runs the QC compare marker 72 and the
// two card-info compares 69 and 70.
tstActionQCFlow::tstActionQCFlow() : tstRecipe({0, 2, 3, 48, 72, 69, 70}) {}

// The open-short prefix followed by the AE marker (76) and the block-erase-count step 77.
tstBlkEraseCntFlow::tstBlkEraseCntFlow() : tstRecipe({0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 76, 77}) {}

tstAction::tstAction(std::initializer_list<int> append, std::initializer_list<int> remove)
    : vecAppend(toProgram(append)), vecRemove(toProgram(remove))
{
}

// Drops the A04 marker and steps 19..22; code 23 (mark user-defined bad block) stays in the flow.
tstForceErase::tstForceErase() : tstAction({}, {18, 19, 20, 21, 22}) {}
// Appends a reconnect, version check and erase sequence after the recipe's last code. Codes such
// as 4 and 24 then occur twice in the flow.
tstEraseAfterMP::tstEraseAfterMP() : tstAction({4, 5, 6, 7, 8, 9, 10, 15, 24, 25, 26, 27}, {}) {}
// Removes the R/W compare marker 49 and its step 53.
tstReadWriteCompare::tstReadWriteCompare() : tstAction({}, {49, 53}) {}
// Removes the FAT format marker 50 and its step 54.
tstFATFormat::tstFATFormat() : tstAction({}, {50, 54}) {}

// Reboot (46), reconnect (47), check sCode wake-up (48), then the QC compare with markers 72 and
// 73 around the card-info compares 69 and 70.
const std::array<enFlowAction, 16> g_QCRecheckBlock = {
    enFlowAction{2},  enFlowAction{3},  enFlowAction{4},  enFlowAction{5},
    enFlowAction{6},  enFlowAction{7},  enFlowAction{8},  enFlowAction{9},
    enFlowAction{10}, enFlowAction{46}, enFlowAction{47}, enFlowAction{48},
    enFlowAction{72}, enFlowAction{69}, enFlowAction{73}, enFlowAction{70}};

// 0 means AppendQCRecheckFlow adds nothing.
std::uint8_t g_QCRecheckCount = 0;

void ClearActionFlow(FlowProgram& flow) { flow.clear(); }

void AppendActionFlow(FlowProgram& flow, const tstAction& edit)
{
    flow.insert(flow.end(), edit.vecAppend.begin(), edit.vecAppend.end());
}

// Each listed code removes only its first occurrence, and a code absent from the flow is skipped.
// When a code is duplicated, the earlier copy goes: removing 4 from {…,4,…,75,4} erases the first
// 4.
void RemoveActionFlow(FlowProgram& flow, const tstAction& edit)
{
    for (enFlowAction code : edit.vecRemove) {
        auto it = std::find(flow.begin(), flow.end(), code);
        if (it != flow.end())
            flow.erase(it);
    }
}

// Appends the 16-code block once per count; with a count of 2, 32 codes are added at the end of
// the flow.
void AppendQCRecheckFlow(FlowProgram& flow)
{
    for (unsigned i = 0; i < g_QCRecheckCount; ++i)
        flow.insert(flow.end(), g_QCRecheckBlock.begin(), g_QCRecheckBlock.end());
}
