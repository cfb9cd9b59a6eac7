/*
 * Tests the flow recipes, which are fixed lists of action codes. A recipe's ApplyTo replaces a
 * FlowProgram with its list. RemoveActionFlow and AppendActionFlow edit a program using another
 * recipe's list, and AppendQCRecheckFlow adds a recheck block once per pass in the global
 * g_QCRecheckCount. The tests pin each recipe's exact codes and the ordering rules between the two
 * default recipes, and check that removal drops only first occurrences and that appends land after
 * the last default code. They also check that the action table gives every code from 0 to 78 a
 * kind, a title and a header that agree with each other.
 */
#include "FlowRecipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// Turns the program into plain ints so EXPECT_EQ can compare it with literal code lists and print
// both sides when they differ.
std::vector<int> codes(const FlowProgram& flow) { return {flow.begin(), flow.end()}; }

// Builds a program from raw ints by casting each one, so a code with no table entry, such as 99
// below, can still be put in.
FlowProgram program(std::initializer_list<int> list)
{
    FlowProgram f;
    for (int c : list)
        f.push_back(static_cast<enFlowAction>(c));
    // Returned by value; each test gets its own program to edit.
    return f;
}

// Sets the global recheck count for one scope, so a test cannot leave a non-zero count behind for
// later tests in the process.
struct RecheckCount {
    explicit RecheckCount(std::uint8_t n) { g_QCRecheckCount = n; }
    // Always resets to 0 rather than to the earlier value; the recheck test relies on the count
    // being 0 outside these objects.
    ~RecheckCount() { g_QCRecheckCount = 0; }
};

} // namespace

TEST(FlowRecipes, RecipesHaveTheirCodesAndReplaceTheFlow)
{
    // recipe is a reference, so the recipe objects declared just below must live as long as cases
    // does.
    struct Case { const char* name; const tstRecipe& recipe; std::vector<int> codes; };
    const tstDefaultActionFlow def;
    const tstDefaultEX3eD3ActionFlow ex3;
    const tstOpenShortTestActionFlow os;
    const tstGetCardInfoActionFlow ci;
    const tstActionQCFlow qc;
    const tstBlkEraseCntFlow bec;
    const Case cases[] = {
        {"default", def, {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16, 18, 19, 20, 21, 22,
                          23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 43, 39, 40, 41,
                          42, 44, 45, 46, 47, 48, 49, 53, 51, 55, 57, 58, 50, 54, 52, 56, 59, 60, 75}},
        {"EX3/ED3", ex3, {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16, 24, 25, 26, 27, 18,
                          19, 20, 21, 22, 23, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 43, 39, 40, 41, 42,
                          44, 45, 46, 47, 48, 49, 53, 51, 55, 57, 58, 50, 54, 52, 56, 59, 60, 75}},
        {"open/short", os, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"card info", ci, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16}},
        {"QC", qc, {0, 2, 3, 48, 72, 69, 70}},
        {"erase count", bec, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 76, 77}},
    };
    // The two default lists differ by one code: EX3/ED3 has 58 because it lacks 28, which the next
    // test checks separately.
    EXPECT_EQ(cases[0].codes.size(), 59u);
    EXPECT_EQ(cases[1].codes.size(), 58u);
    for (const Case& c : cases) {
        // Every case starts from the same non-empty program. The exact match below shows that
        // ApplyTo throws away 1, 2, 3 and 99 instead of appending to them.
        FlowProgram flow = program({1, 2, 3, 99});
        c.recipe.ApplyTo(flow);
        EXPECT_EQ(codes(flow), c.codes) << c.name;
    }
}

TEST(FlowRecipes, DefaultRecipesOrderEraseAndBadBlockDetectionOppositely)
{
    // vecFlowAction is read straight from a freshly made recipe, with no ApplyTo call.
    const auto def = codes(tstDefaultActionFlow().vecFlowAction);
    const auto ex3 = codes(tstDefaultEX3eD3ActionFlow().vecFlowAction);
    // Gives the index of the first occurrence, or the list's length when the code is not in it.
    auto pos = [](const std::vector<int>& v, int c) { return std::find(v.begin(), v.end(), c) - v.begin(); };
    // Default keeps 23 before 24, while EX3/ED3 moves the run 24 to 27 ahead of 18, so the same
    // pair of stages runs in the opposite order.
    EXPECT_LT(pos(def, 23), pos(def, 24));
    EXPECT_LT(pos(ex3, 27), pos(ex3, 18));
    EXPECT_EQ(std::count(ex3.begin(), ex3.end(), 28), 0);
    // Both default recipes end with these same 13 codes, in this order, finishing with 75.
    const std::vector<int> tail = {49, 53, 51, 55, 57, 58, 50, 54, 52, 56, 59, 60, 75};
    for (const auto* v : {&def, &ex3}) {
        // Compares the last 13 entries of each list, starting at end minus tail.size().
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), v->end() - tail.size()));
        EXPECT_LT(pos(*v, 43), pos(*v, 39));
        // These codes are in neither default list, including those that only the QC, erase-count
        // and recheck lists use (69, 70, 72, 73, 76, 77).
        for (int absent : {1, 13, 17, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 76, 77, 78})
            EXPECT_EQ(std::count(v->begin(), v->end(), absent), 0) << absent;
        // The set is only as large as the vector when no code repeats.
        EXPECT_EQ(std::set<int>(v->begin(), v->end()).size(), v->size());
    }
}

TEST(FlowRecipes, RemoveTakesOnlyTheFirstOccurrence)
{
    // 53 appears twice so the result shows which copy a removal takes.
    FlowProgram flow = program({48, 53, 7, 53, 50});
    RemoveActionFlow(flow, tstReadWriteCompare());  // 49 absent, first 53 gone
    EXPECT_EQ(codes(flow), (std::vector<int>{48, 7, 53, 50}));
    // Removing the FAT format recipe drops the 50 at the end, leaving {48, 7, 53}.
    RemoveActionFlow(flow, tstFATFormat());
    EXPECT_EQ(codes(flow), (std::vector<int>{48, 7, 53}));
}

TEST(FlowRecipes, ForceEraseKeepsUserBadBlocksAndEraseAfterMPAppends)
{
    FlowProgram flow;
    // Starts from the 59 codes of the default recipe.
    tstDefaultActionFlow().ApplyTo(flow);
    RemoveActionFlow(flow, tstForceErase());
    // 59 minus the five codes 18 to 22 gives 54. Code 23 sits in the same run of the default list
    // but is not removed.
    EXPECT_EQ(flow.size(), 54u);
    for (int c : {18, 19, 20, 21, 22})
        EXPECT_EQ(std::count(flow.begin(), flow.end(), c), 0);
    EXPECT_EQ(std::count(flow.begin(), flow.end(), 23), 1);

    // ApplyTo throws away the edited flow, so the appends below start from a fresh 59 codes.
    tstDefaultActionFlow().ApplyTo(flow);
    AppendActionFlow(flow, tstEraseAfterMP());
    AppendActionFlow(flow, tstForceErase());  // an edit without an append list adds nothing
    // 59 default codes plus the 12 that the erase-after-MP recipe appends gives 71.
    ASSERT_EQ(flow.size(), 71u);
    // The appended codes fill indexes 59 to 70, right after the default's last code at index 58.
    // Codes such as 4 to 10 appear again, so appending does not skip duplicates.
    EXPECT_EQ(std::vector<int>(flow.begin() + 59, flow.end()),
              (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 15, 24, 25, 26, 27}));
}

TEST(FlowRecipes, RecheckBlockIsAppendedTheConfiguredNumberOfTimes)
{
    // One recheck pass appends these 16 codes, which start with 2 and end with 70.
    const std::vector<int> block = {2, 3, 4, 5, 6, 7, 8, 9, 10, 46, 47, 48, 72, 69, 73, 70};
    FlowProgram flow;
    tstDefaultActionFlow().ApplyTo(flow);
    {
        // The inner scope ends before the next RecheckCount is made, so the count goes back to 0
        // in between.
        RecheckCount none(0);
        AppendQCRecheckFlow(flow);
        // With a count of 0, nothing is appended and the size stays 59.
        EXPECT_EQ(flow.size(), 59u);
    }
    RecheckCount twice(2);
    AppendQCRecheckFlow(flow);
    // Two passes append two copies of the 16-code block: 59 + 2 × 16 = 91.
    ASSERT_EQ(flow.size(), 59u + 32u);
    // The default's last code stays at index 58, so the passes come after the whole default flow.
    EXPECT_EQ(flow[58], 75);
    // The first copy fills indexes 59 to 74 and the second fills 75 to 90.
    EXPECT_EQ(std::vector<int>(flow.begin() + 59, flow.begin() + 75), block);
    EXPECT_EQ(std::vector<int>(flow.begin() + 75, flow.end()), block);
    // twice stays alive to the end of the test; its destructor then sets the count back to 0.
    ClearActionFlow(flow);
    EXPECT_TRUE(flow.empty());
}

TEST(FlowRecipes, ActionTableGivesKindsTitlesAndHeaders)
{
    struct Case { unsigned code; FlowActionKind kind; const char* title; const char* header; };
    const Case cases[] = {
        {0, FlowActionKind::Step, "A0000 Init Process Data", "===[ A0000 Init Process Data ]==="},
        {1, FlowActionKind::Step, "A0001 UpGrade Tool Check User Size", "===[ A0001 UpGrade Tool Check User Size]==="},
        {2, FlowActionKind::Marker, "A00", ""},
        {13, FlowActionKind::None, "", ""},
        {33, FlowActionKind::Step, "A0663 Assign sCode Bank Addr", "===[ A0663 Assign sCode Bank Addr]==="},
        {44, FlowActionKind::Step, "A08B0 Show Card info", "===[ A08B0 Show Card info]==="},
        {49, FlowActionKind::Marker, "A0A_1", ""},
        {66, FlowActionKind::Step, "Text Mode :Creat fake blk to test search rule",
         "=== Text Mode :Creat fake blk to test search rule ==="},
        {68, FlowActionKind::None, "", ""},
        {70, FlowActionKind::Step, "QC mode : Compare Card Info(sCode2).", "=== QC mode : Compare Card Info(sCode2). ==="},
        {73, FlowActionKind::Marker, "A11", ""},
        {75, FlowActionKind::Step, "", ""},
        {76, FlowActionKind::Marker, "AE", ""},
        {78, FlowActionKind::Step, "", ""},
        {79, FlowActionKind::None, "", ""},
        {255, FlowActionKind::None, "", ""},
    };
    for (const Case& c : cases) {
        // FlowActionInfoOf also takes codes past the table, such as 79 and 255, and reports them
        // as None with empty texts.
        const FlowActionInfo& info = FlowActionInfoOf(c.code);
        EXPECT_EQ(info.kind, c.kind) << c.code;
        EXPECT_EQ(info.title, c.title) << c.code;
        EXPECT_EQ(info.header, c.header) << c.code;
    }
    // Every bracketed header carries its title; every marker's code but A10 and A11 has a name.
    for (unsigned c = 0; c <= 78; ++c) {
        const FlowActionInfo& info = FlowActionInfoOf(c);
        if (info.kind == FlowActionKind::Step && !info.header.empty()) {
            // Markers and Steps with an empty header, such as 75 and 78, are left out of this
            // check.
            EXPECT_NE(info.header.find(info.title), std::string_view::npos) << c;
        }
        if (info.kind == FlowActionKind::Marker) {
            const bool named = std::any_of(g_ActionNames.begin(), g_ActionNames.end(),
                                           [&](const ActionNamePair& p) { return p.code == info.title; });
            EXPECT_EQ(named, info.title != "A10" && info.title != "A11") << c;
        }
    }
}
