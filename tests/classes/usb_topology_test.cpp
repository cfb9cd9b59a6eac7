/*
 * Tests the USB topology walk and its port re-query functions against MemoryUsbTopology, mostly
 * through the fixture station. It covers NextNodeText's rule for port texts, text uniqueness
 * across root hubs, snapshot order and fields, root hub flags, port and volume-class failures, and
 * port numbers parsed from node texts. It also covers mass-storage and vendor lookups, port
 * cycling, an unset station source, and the trace lines the walk emits. Query and Ask wrap the
 * re-query calls and CycleHubPort with a fixed index of 3 and outputs pre-set to "keep", so a test
 * sees which outputs a mode leaves untouched.
 */
#include "EditorFixture.h"
#include "UsbFixture.h"
#include "platform/os/TraceChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <unistd.h>

using editorfixture::StationEnv;
using fixture::Dump;
using gw::io::MemoryUsbTopology;
using V = std::vector<std::string>;

// Each step feeds its result into the next. From "1" at depth 0, port 15 gives "1F" and port 16
// gives "110"; from "2505" at depth 1, port 16 gives "2510". rootLength is the length of the text
// naming the root hub: 1 for "1", 3 for root hub 10's "010".
TEST(NodeText, StepRuleSequences) {
    struct Case { std::string start; int depth; std::vector<int> ports; V texts; size_t rootLength; };
    const Case cases[] = {
        {"1", 0, {1, 2, 15, 16, 17}, {"11", "12", "1F", "110", "111"}, 1},
        {"2505", 1, {1, 2, 16}, {"2501", "2502", "2510"}, 1},
        {"250404", 2, {1, 2}, {"250401", "250402"}, 1},
        {"1C012", 1, {1, 2}, {"1C001", "1C002"}, 1},
        {"1C0", 0, {13, 14, 15, 16}, {"10D", "10E", "10F", "110"}, 1},
        // Root hub 10 ("010") keeps its whole text.
        {"010", 0, {1, 2, 16}, {"0101", "0102", "01010"}, 3},
        {"010505", 1, {1, 2}, {"010501", "010502"}, 3},
        // The short-text branch, which the walk never reaches.
        {"", 1, {3}, {"13"}, 1},
    };
    for (const auto& c : cases) {
        std::string s = c.start;
        V got;
        // The assignment keeps s as the previous text for the next port.
        for (int p : c.ports) got.push_back(s = NextNodeText(s, c.depth, p, c.rootLength));
        EXPECT_EQ(got, c.texts) << "from " << c.start;
    }
}

TEST(NodeText, NoTextIsSharedBetweenRootHubs) {
    // Root hub 1 with a hub on port 10 and 17 ports (texts 10B to 10F, 110, 111), and root hubs 10
    // and 11 with 15 ports each.
    MemoryUsbTopology topo;
    std::vector<std::string> roots;
    for (int n = 1; n <= 11; ++n)
        roots.push_back(topo.addRootHub("USB\\ROOT_HUB20\\R" + std::to_string(n), n == 1 ? 17 : n >= 10 ? 15 : 1));
    topo.plugHub(roots[0], 10, 2, "USB#VID_05E3&PID_0608#R1-10#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    auto hcd = NewHCDDevice();
    GetUSBDeviceInfo(*hcd, topo);
    ASSERT_EQ(hcd->TotalHCD, 11);
    std::map<std::string, int> owner;
    for (int h = 0; h < hcd->TotalHCD; ++h)
        for (int i = 0; i < hcd->hubs[h].TotalPort; ++i) {
            // emplace keeps the first owner, so a text seen again must come from the same root
            // hub.
            const auto [it, added] = owner.emplace(hcd->hubs[h].Port[i].Str_Node, h + 1);
            EXPECT_TRUE(added || it->second == h + 1)
                << it->first << " on root hubs " << it->second << " and " << h + 1;
        }
    EXPECT_EQ(owner.at("10B"), 1);
    EXPECT_EQ(owner.at("111"), 1);
    // Root hub 10 keeps its "010", so its port 11 reads "010B" and does not clash with root hub
    // 1's "10B".
    EXPECT_EQ(owner.at("010B"), 10);
    EXPECT_EQ(owner.at("0111"), 11);
}

TEST(Topology, SnapshotWalkOrderAndTexts) {
    fixture::Station st;
    auto hcd = NewHCDDevice();
    GetUSBDeviceInfo(*hcd, st.topo);
    ASSERT_EQ(hcd->TotalHCD, 10);

    // In these lines the trailing digit follows hub depth: 0 on root ports, 1 under hub 25, 2
    // under hub 2504. "H" lines give the hub's port count, and drives with a volume give its path.
    V root1 = {"11 -0", "12 -0", "13 -0", "14 -0", "15 -0", "16 -0", "17 -0", "18 -0", "19 -0", "1A -0", "1B -0",
               "1C H0 ports=2", "1C001 E1 /dev/sdd", "1C002 -1", "10D -0", "10E -0", "10F -0", "110 -0", "111 E0"};
    EXPECT_EQ(Dump(hcd->hubs[0]), root1);
    V root2 = {"21 -0", "22 -0", "23 -0", "24 -0", "25 H0 ports=4", "2501 E1 /dev/sdb", "2502 E1 /dev/sr0", "2503 -1",
               "2504 H1 ports=2", "250401 -2", "250402 -2", "26 -0"};
    EXPECT_EQ(Dump(hcd->hubs[1]), root2);
    V root3 = Dump(hcd->hubs[2]);
    ASSERT_EQ(root3.size(), 19u);
    EXPECT_EQ(root3[0], "31 H0 ports=17");
    EXPECT_EQ(root3[1], "3101 -1");
    EXPECT_EQ(root3[17], "3111 E1 /dev/sde");
    EXPECT_EQ(root3[18], "32 -0");
    EXPECT_EQ(Dump(hcd->hubs[9]), (V{"0101 -0", "0102 E0 /dev/sdf"}));

    // Index 5 is port 2501, because the hub entry "25" occupies index 4 in the flattened port
    // list.
    const PORT_STATUS& d = hcd->hubs[1].Port[5];
    EXPECT_STREQ(d.RootDeviceID, "USB\\VID_1234&PID_5678\\AA01");
    EXPECT_STREQ(d.DeviceID, "USBSTOR\\DISK&VEN_QUORIN&PROD_UFD&REV_1.00\\AA01&0");
    EXPECT_STREQ(d.DriverKeyName, "{36fc9e60-c465-11cf-8056-444553540000}\\AA01");
    EXPECT_STREQ(d.ConnectedHubName, st.hub25.c_str());
    EXPECT_STREQ(hcd->hubs[1].Port[6].DeviceID, "USBSTOR\\CDROM&VEN_QUORIN&PROD_UFD&REV_1.00\\BB02&0");
    // The walk keeps the hub path, not the instance ID.
    EXPECT_STREQ(hcd->hubs[0].InstanceID, "");
    EXPECT_STREQ(hcd->hubs[0].Port[0].ConnectedHubName, st.roots[0].c_str());
}

TEST(Topology, RootHubFlags) {
    fixture::Station st;
    auto hcd = NewHCDDevice();
    GetUSBDeviceInfo(*hcd, st.topo);
    struct Case { int hub; int is20; int is30; };
    for (auto c : {Case{0, 1, 0}, Case{1, 0, 1}, Case{2, 0, 0}, Case{3, 1, 0}, Case{4, 0, 0}}) {
        EXPECT_EQ(hcd->hubs[c.hub].IsHub20, c.is20) << c.hub;
        EXPECT_EQ(hcd->hubs[c.hub].IsHub30, c.is30) << c.hub;
    }
    // A device that only has "HUB" in its ID is recorded, and keeps its ID since it cannot be walked.
    EXPECT_STREQ(hcd->hubs[4].InstanceID, "USB\\VID_0B95&PID_1790\\HUB5");
    EXPECT_EQ(hcd->hubs[4].TotalPort, 0);
}

// With port 3 of hub 25 failing, the walk of that hub stops there, dropping 2503, 2504 and 2504's
// ports. Root port 26 is still listed.
TEST(Topology, PortFailureEndsThatHubsWalkOnly) {
    fixture::Station st;
    st.topo.failPort(st.hub25, 3);
    auto hcd = NewHCDDevice();
    GetUSBDeviceInfo(*hcd, st.topo);
    EXPECT_EQ(Dump(hcd->hubs[1]), (V{"21 -0", "22 -0", "23 -0", "24 -0", "25 H0 ports=4", "2501 E1 /dev/sdb",
                                     "2502 E1 /dev/sr0", "26 -0"}));
}

TEST(Topology, VolumeLookupIsExactAndChecksTypeAndNumber) {
    fixture::Station st;
    // The CD-ROM's volume cannot tell its storage node: found by its number as a CD-ROM, not as the
    // operator's disk 0 that is listed first.
    auto cd = fixture::Station::drive(0x1234, 0x5679, "BB02", "/dev/sr0", "/dev/sg2", 0, true);
    // Without a storage instance ID, the volume can only be matched by number and type.
    cd.volume.storageInstanceId.clear();
    st.topo.plugDevice(st.hub25, 2, cd);
    auto hcd = NewHCDDevice();
    GetUSBDeviceInfo(*hcd, st.topo);
    EXPECT_STREQ(hcd->hubs[1].Port[5].DriverLetter, "/dev/sdb");   // not /dev/sdz, whose name extends it
    EXPECT_STREQ(hcd->hubs[1].Port[6].DriverLetter, "/dev/sr0");
    EXPECT_STREQ(hcd->hubs[0].Port[12].DriverLetter, "/dev/sdd");  // unreadable identity: by number

    // No volume class: the operator is told, nothing is found, nothing else breaks.
    StationEnv env;
    // A failing volume class leaves every drive letter empty but keeps the port list, still 12
    // entries for root hub 2.
    st.topo.failVolumeClass();
    GetUSBDeviceInfo(*hcd, st.topo);
    EXPECT_STREQ(hcd->hubs[1].Port[5].DriverLetter, "");
    EXPECT_EQ(hcd->hubs[1].TotalPort, 12);
    ASSERT_FALSE(env.dialogs.messageTexts().empty());
    EXPECT_EQ(env.dialogs.messageTexts().back(), "cannot get class device");
    // A port worker's re-query leaves the message to the GUI thread.
    const size_t shown = env.dialogs.messageTexts().size();
    // A re-query on another thread still succeeds. Its message is posted and appears only once
    // this thread runs processMessages.
    std::thread([&] {
        uint16_t pid, vid;
        std::string iface, id, volume;
        EXPECT_TRUE(GetPortDeviceInfo(st.topo, false, st.hub25, "[2501]", 0, pid, vid, iface, id, volume));
    }).join();
    EXPECT_EQ(env.dialogs.messageTexts().size(), shown);
    env.application.processMessages();
    EXPECT_EQ(env.dialogs.messageTexts().size(), shown + 1);
}

// Only a bracketed node belonging to the given hub gives a port number; "[110]" on root hub 1
// gives 16 and "[10D]" gives 13. A missing bracket, a bare root text "[1]", non-hex digits, an
// empty node, or "[12]" under root hub 10 all give 0.
TEST(Topology, PortNumberIsParsedWhole) {
    fixture::Station st;
    struct Case { std::string hub; std::string node; int port; };
    const Case cases[] = {
        {st.roots[0], "[13]", 3},     {st.roots[0], "[1F]", 15},   {st.roots[0], "[110]", 16},
        {st.roots[0], "[111]", 17},   {st.roots[0], "[10D]", 13},  {st.hub1C, "[1C001]", 1},
        {st.hub25, "[2502]", 2},      {st.hub31, "[3111]", 17},    {st.hub2504, "[250402]", 2},
        {st.roots[9], "[0102]", 2},   {st.roots[9], "[12]", 0},    {st.roots[0], "13", 0},
        {st.roots[0], "[1]", 0},      {st.hub25, "[25ZZ]", 0},     {st.roots[0], "[]", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PortNumberOfNode(st.topo, c.hub, c.node), c.port) << c.node;
}

struct Query {
    bool ok = false;
    uint16_t pid = 0, vid = 0;
    // "keep" shows whether a lookup wrote iface or volume at all.
    std::string iface = "keep", id, volume = "keep";
};

static Query Ask(fixture::Station& st, bool vendor, const std::string& hub, const std::string& node, bool cycle = false) {
    Query q;
    q.ok = cycle ? CycleHubPort(st.topo, vendor, hub, node, 3, q.pid, q.vid, q.iface, q.id, q.volume)
                 : GetPortDeviceInfo(st.topo, vendor, hub, node, 3, q.pid, q.vid, q.iface, q.id, q.volume);
    return q;
}

TEST(Topology, MassStorageModeLookup) {
    fixture::Station st;
    // Slot 3 is cleared first, so the storage type read after the lookup comes from it.
    SetUSBStorType(3, "");
    Query q = Ask(st, false, st.hub25, "[2501]");
    EXPECT_TRUE(q.ok);
    EXPECT_EQ(q.vid, 0x1234);
    EXPECT_EQ(q.pid, 0x5678);
    EXPECT_EQ(q.id, "USB\\VID_1234&PID_5678\\AA01");
    EXPECT_EQ(q.volume, "/dev/sdb");
    EXPECT_EQ(q.iface, "keep");
    // The lookup records the storage type in slot 3 only; slot 4 stays empty.
    EXPECT_EQ(GetUSBStorType(3), "DISK&");
    EXPECT_EQ(GetUSBStorType(4), "");

    q = Ask(st, false, st.hub25, "[2502]");
    EXPECT_TRUE(q.ok);
    EXPECT_EQ(q.volume, "/dev/sr0");
    EXPECT_EQ(GetUSBStorType(3), "CDROM");

    // A drive without a volume still answers, with an empty volume path.
    q = Ask(st, false, st.roots[0], "[111]");
    EXPECT_TRUE(q.ok);
    EXPECT_EQ(q.volume, "");
    // A hub port numbered 17 and a port of root hub 10.
    EXPECT_EQ(Ask(st, false, st.hub31, "[3111]").volume, "/dev/sde");
    EXPECT_EQ(Ask(st, false, st.roots[9], "[0102]").volume, "/dev/sdf");

    // Lookups fail for an empty port, for a hub node on its parent root hub, for an unknown hub,
    // and for a node that is not one of the given hub's own ports.
    for (auto [hub, node] : {std::pair{st.hub25, std::string("[2503]")}, {st.roots[1], "[25]"},
                             {std::string("\\\\.\\USB#VID_FFFF&PID_0001#nowhere#x"), "[2501]"}, {st.hub25, "[25]"}})
        EXPECT_FALSE(Ask(st, false, hub, node).ok) << hub << node;
}

TEST(Topology, VendorModeLookup) {
    fixture::Station st;
    // Vendor mode fills the interface path and leaves the volume at "keep".
    Query q = Ask(st, true, st.hub25, "[2501]");
    EXPECT_TRUE(q.ok);
    EXPECT_EQ(q.iface, "\\\\?\\USB#VID_1234&PID_5678#AA01#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_EQ(q.volume, "keep");
    // A source that knows the interface path gives it.
    auto d = fixture::Station::drive(0x1234, 0x5678, "AA01", "/dev/sdb", "/dev/sg1", 1);
    // Plugging again over port 1 replaces the drive; an interface path given by the source is
    // returned as it stands.
    d.interfacePath = "usb:2-1.5.1";
    st.topo.plugDevice(st.hub25, 1, d);
    EXPECT_EQ(Ask(st, true, st.hub25, "[2501]").iface, "usb:2-1.5.1");
}

TEST(Topology, CycleHubPortCyclesAndStillAnswers) {
    fixture::Station st;
    Query q = Ask(st, false, st.hub25, "[2501]", true);
    EXPECT_TRUE(q.ok);
    // One cycle is counted for port 1 of hub 25.
    EXPECT_EQ(st.topo.cycleCount(st.hub25, 1), 1);
    st.topo.failCycle();
    q = Ask(st, false, st.hub25, "[2501]", true);
    EXPECT_TRUE(q.ok);
    EXPECT_EQ(q.volume, "/dev/sdb");
    // Even with cycling failing, the attempt is counted and the query still answers with the
    // volume.
    EXPECT_EQ(st.topo.cycleCount(st.hub25, 1), 2);
}

TEST(Topology, StationSourceUnsetGivesEmptySnapshot) {
    gw::io::setUsbTopologySource(nullptr);
    auto hcd = NewHCDDevice();
    hcd->TotalHCD = 3;
    // With no station source, the walk resets TotalHCD from 3 to 0, and the source-less re-query
    // fails.
    GetUSBDeviceInfo(*hcd);
    EXPECT_EQ(hcd->TotalHCD, 0);
    uint16_t p, v;
    std::string a, b, c;
    EXPECT_FALSE(GetPortDeviceInfo("x", "[11]", 0, p, v, a, b, c));
}

TEST(Topology, WalkAndRequeryTraceEachStep) {
    const std::string id = std::to_string(::getpid());
    // A socket name holding the process id keeps concurrent runs from sharing one viewer.
    gw::os::setTraceSocketName("gangwright-topology-trace-" + id);
    gw::os::TraceViewerSocket viewer;
    ASSERT_TRUE(viewer.listening());

    // Root hub 1: a one-port hub on port 1 holding a composite drive, port 2 empty.
    MemoryUsbTopology topo;
    const std::string root = topo.addRootHub("USB\\ROOT_HUB20\\T", 2);
    const std::string hub = topo.plugHub(root, 1, 1, "USB#VID_05E3&PID_0608#T1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    auto d = fixture::Station::drive(0x1234, 0x5678, "AA01", "/dev/sdb", "/dev/sg1", 1);
    // A composite drive: the storage ID moves to the grandchild and the child becomes an
    // interface. The walk then logs three device IDs and picks the storage ID as szCompInstanceId.
    d.grandchildInstanceId = d.childInstanceId;
    d.childInstanceId = "USB\\VID_1234&PID_5678&MI_01\\AA01:1.1";
    topo.plugDevice(hub, 1, d);

    std::atomic<bool> done{false};
    std::thread walk([&] {
        auto hcd = NewHCDDevice();
        GetUSBDeviceInfo(*hcd, topo);
        uint16_t pid, vid;
        std::string iface, instance, volume;
        GetPortDeviceInfo(topo, false, hub, "[1101]", 0, pid, vid, iface, instance, volume);
        done = true;
    });
    V lines;
    for (;;) {
        // Waits up to two seconds per line while the walk runs, then only 50 ms once it is done,
        // so the loop drains the last lines and stops at the first timeout.
        auto got = viewer.receive(std::chrono::milliseconds(done ? 50 : 2000));
        if (!got) break;
        // Each message is cut at its first NUL byte.
        lines.push_back(got->substr(0, got->find('\0')));
    }
    walk.join();
    // Clears the socket name so later tests do not trace to this viewer.
    gw::os::setTraceSocketName({});

    const std::string storage = d.grandchildInstanceId;
    EXPECT_EQ(lines, (V{"Get USB Device Info", "HCD0 : USB\\ROOT_HUB20\\T", "Root Hub Name : " + root, "HUB -> PORT : 2",
                        "Get Port Data", "PortCount: 2",
                        "PortIndex: 1", "Str_Node = Str_Node + IntToHex(PortIndex,1)", "11 : 0", "PortNumber: 0",
                        "Port[0] = Device connected", "nHubPortPos: 0", "Is HUB.", "Is HUB.",
                        "Get Port Data", "PortCount: 1",
                        "PortIndex: 1", "Str_Node.Length() > HubDepth+1", "1101 : 1", "PortNumber: 1",
                        "Port[1] = Device connected", "Driver key name : " + d.driverKeyName,
                        "1...DevInst1 Device ID : " + d.deviceInstanceId,
                        "2...DevInst2 Device ID : " + d.childInstanceId, "3...DevInst1' Device ID : " + storage,
                        "szCompInstanceId : " + storage,
                        "PortIndex: 2", "Str_Node.Length() > HubDepth+1", "12 : 2", "PortNumber: 2",
                        "Port[2] = No device connected", "PortStatus != DeviceConnected", "HUB_PORT->TotalPort++3",
                        "HUB -> PORT : 1", "1...Device ID : " + storage, "szCompInstanceId : " + storage}));
}
