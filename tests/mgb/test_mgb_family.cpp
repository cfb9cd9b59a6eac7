// The builder family of a flash part and where its D0 record keeps the division-block list.
#include "MGBFamily.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using mgb::MGBBuild;
using mgb::MGBFamily;

MGBFamily Family(uint8_t byte60, uint8_t byte75, MGBBuild build = MGBBuild::Production)
{
    std::array<uint8_t, 128> afmi{};
    afmi[60] = byte60;
    afmi[75] = byte75;
    return mgb::MGBFamilyOf(afmi.data(), build);
}

TEST(MGBFamily, ProductionChoiceByCellTypeAndByte75)
{
    for (uint8_t cell = 0; cell < 16; ++cell) {
        for (uint8_t byte75 : {0, 4, 5, 8, 9, 255}) {
            MGBFamily expected = MGBFamily::Generic;
            if (cell >= 1 && cell <= 3) expected = byte75 <= 8 ? MGBFamily::ED3M : MGBFamily::OBP;
            if (cell == 4) expected = MGBFamily::OBP;
            if (cell == 5 && byte75 <= 4) expected = MGBFamily::HynixTLCM;
            // The high nibble of byte 60 is not part of the cell type.
            EXPECT_EQ(Family(static_cast<uint8_t>(0xA0 | cell), byte75), expected) << int(cell) << "/" << int(byte75);
        }
    }
}

TEST(MGBFamily, RebuildTakesED3MForCellTypes1To3Only)
{
    EXPECT_EQ(Family(2, 9, MGBBuild::Rebuild), MGBFamily::ED3M);
    EXPECT_EQ(Family(4, 1, MGBBuild::Rebuild), MGBFamily::Generic);
    EXPECT_EQ(Family(5, 4, MGBBuild::Rebuild), MGBFamily::Generic);
}

TEST(MGBFamily, DivisionListFollowsTheHeadWord)
{
    EXPECT_EQ(mgb::MGBMbaOffset(MGBFamily::Generic), 4u);
    EXPECT_EQ(mgb::MGBMbaOffset(MGBFamily::OBP), 4u);
    EXPECT_EQ(mgb::MGBMbaOffset(MGBFamily::ED3M), 8u);
    EXPECT_EQ(mgb::MGBMbaOffset(MGBFamily::HynixTLCM), 8u);
}

} // namespace
