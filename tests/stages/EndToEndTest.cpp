// The station from the settings to the drives it produced: every recipe on up to 16 simulated
// drives at once, through the parameter window, the port workers and the production stages, and
// every drive read back as its user and its firmware see it.
#include "EndToEndRig.h"

#include <gtest/gtest.h>

namespace {

using e2e::EndToEndRig;

TEST(EndToEnd, ShippedStationProducesSixteenDrives)
{
    e2e::StationSpec spec;
    spec.simulation = e2e::ShippedSimulationIni();
    EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    rig.Start();
    for (int p = 0; p < e2e::kPorts; ++p) EXPECT_EQ(rig.Result(p), "00") << p << ": " << rig.ErrorInfo(p);
}

} // namespace
