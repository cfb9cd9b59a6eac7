/*
 * Drives the port-mapping editor form against the fixture station's in-memory USB topology and
 * checks what an operator sees: the port button layout, the tree of root hubs and ports with their
 * states, and drag-and-drop mapping including hub drops and conflicts. It also covers auto-detect,
 * the modes and the unsaved-close question, language captions, and drive identification through
 * the SCSI command layer. The Editor helper owns one station, its environment and a form over that
 * station's topology, and records every volume the form asks to identify. Dialog answers are
 * queued in the environment before the action that raises the question.
 */
#include "Classes/FormUSBMapping.h"
#include "EditorFixture.h"
#include "UsbFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using editorfixture::StationEnv;
using gw::forms::TreeNode;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order, so st exists before form's initializer takes st.topo.
// They are destroyed in reverse order, so the form goes before the topology it points at.
struct Editor {
    StationEnv env;
    fixture::Station st;
    std::vector<std::string> opened;
    // The no-op deleter lets the form share the station's topology without ever deleting a member
    // the Editor owns.
    TvclFormUSBMapping form{std::shared_ptr<gw::io::UsbTopologySource>(&st.topo, [](auto*) {})};

    Editor() {
        // Every volume the form asks about is recorded in opened. Only /dev/sdb answers true, and
        // it is the one drive the tree marks with the " -Quorin" suffix in TreeStatesAndParents.
        form.SetIdentify([this](const std::string& volume) {
            opened.push_back(volume);
            return volume == "/dev/sdb";
        });
    }
    // The tree item whose text begins with "[node]".
    TreeNode* item(const std::string& node) {
        // rfind at position 0 matches only a prefix, and the closing bracket keeps "[25]" from
        // matching "[2501]". The first match in allNodes order wins, and nullptr comes back when
        // nothing matches.
        for (TreeNode* n : form.vclTVUSBInfo.allNodes())
            if (n->text().rfind("[" + node + "]", 0) == 0) return n;
        return nullptr;
    }
    // Selects the tree item, then drops it onto the 0-based button. An ASSERT inside this void
    // helper only returns from the helper, so the calling test carries on after a failed drop.
    void drop(const std::string& node, int button) {
        TreeNode* n = item(node);
        ASSERT_NE(n, nullptr) << node;
        form.vclTVUSBInfo.userSelect(n);
        ASSERT_TRUE(form.PortButton(button)->userDragDrop(form.vclTVUSBInfo));
    }
    // Texts of the direct children of n, in tree order.
    std::vector<std::string> children(TreeNode* n) {
        std::vector<std::string> out;
        for (int i = 0; i < n->count(); ++i) out.push_back(n->item(i)->text());
        return out;
    }
    std::string caption(int b) { return form.PortButton(b)->caption(); }
};

} // namespace

// Buttons sit in two rows of eight, 78 pixels apart across (15 + 7 × 78 = 561) and 57 apart down
// (25 and 82). Each button carries its 0-based index as tag and its 1-based number as caption.
TEST(PortMapEditor, ButtonsAndWindowGeometry) {
    Editor e;
    EXPECT_EQ(e.form.caption(), "Port Mapping");
    EXPECT_EQ(e.form.width(), 685);   // the settings memo stays hidden
    EXPECT_FALSE(e.form.vclMemoSettingInfo.visible());
    struct Case { int i, left, top; };
    for (auto c : {Case{0, 15, 25}, Case{1, 93, 25}, Case{7, 561, 25}, Case{8, 15, 82}, Case{15, 561, 82}}) {
        auto* b = e.form.PortButton(c.i);
        EXPECT_EQ(b->left(), c.left) << c.i;
        EXPECT_EQ(b->top(), c.top) << c.i;
        EXPECT_EQ(b->width(), 73);
        EXPECT_EQ(b->height(), 52);
        EXPECT_EQ(b->tag(), c.i);
        EXPECT_EQ(b->caption(), std::to_string(c.i + 1));
        EXPECT_TRUE(b->font().bold);
        EXPECT_EQ(b->font().size, 10);
        EXPECT_EQ(b->parent(), &e.form.vclUSBPortMapping);
    }
    // OK stays disabled until a mapping mode starts; Manual enables it in
    // ModesAndTheUnsavedCloseQuestion.
    EXPECT_FALSE(e.form.vclBtnOK.enabled());
}

TEST(PortMapEditor, TreeStatesAndParents) {
    Editor e;
    // A drive whose volume the lookup can only find by number lands on the operator's own disk:
    // it is shown, but never opened.
    e.st.topo.plugDevice(e.st.hub2504, 1, fixture::Station::drive(0x1234, 0x5678, "GG07", "", "", 0));
    // The scan rebuilds the tree from the topology and identifies the volumes it finds. Ten root
    // hubs give ten top items, HCD-1 to HCD-10.
    e.form.ScanTopology();
    auto& tree = e.form.vclTVUSBInfo;
    ASSERT_EQ(tree.topCount(), 10);
    EXPECT_EQ(tree.topItem(0)->text(), "HCD-1");
    EXPECT_EQ(tree.topItem(9)->text(), "HCD-10");

    // Empty ports read "No USB Device", hubs read "HUB", drives read "Is USB exists", and "
    // -Quorin" is appended where identification answered true.
    EXPECT_EQ(e.children(tree.topItem(1)), (std::vector<std::string>{"[21]-No USB Device", "[22]-No USB Device",
                                                                      "[23]-No USB Device", "[24]-No USB Device",
                                                                      "[25]-HUB", "[26]-No USB Device"}));
    TreeNode* hub25 = tree.topItem(1)->item(4);
    EXPECT_EQ(e.children(hub25), (std::vector<std::string>{"[2501]-Is USB exists -Quorin", "[2502]-Is USB exists",
                                                            "[2503]-No USB Device", "[2504]-HUB"}));
    EXPECT_EQ(e.children(hub25->item(3)), (std::vector<std::string>{"[250401]-Is USB exists", "[250402]-No USB Device"}));
    // A hub uses image 0, a present drive 2 (its selected image matching) and an empty port 4; hub
    // items are left expanded.
    EXPECT_EQ(hub25->imageIndex(), 0);
    EXPECT_EQ(hub25->item(0)->imageIndex(), 2);
    EXPECT_EQ(hub25->item(0)->selectedIndex(), 2);
    EXPECT_EQ(hub25->item(2)->imageIndex(), 4);
    EXPECT_TRUE(hub25->expanded());

    // Root hub 1: the hub on port 12 holds its two ports; the root's ports 13 to 17 climb back to the
    // root hub, ports 16 and 17 included.
    TreeNode* hcd1 = tree.topItem(0);
    // Ports 1 to 11 use one hex digit after the "1". Ports 13 to 15 read 10D to 10F, and ports 16
    // and 17 read 110 and 111.
    ASSERT_EQ(hcd1->count(), 17);
    EXPECT_EQ(hcd1->item(11)->text(), "[1C]-HUB");
    EXPECT_EQ(e.children(hcd1->item(11)), (std::vector<std::string>{"[1C001]-Is USB exists", "[1C002]-No USB Device"}));
    EXPECT_EQ(hcd1->item(12)->text(), "[10D]-No USB Device");
    EXPECT_EQ(hcd1->item(15)->text(), "[110]-No USB Device");
    EXPECT_EQ(hcd1->item(16)->text(), "[111]-Is USB exists");
    // Root hub 3: a 17-port hub.
    ASSERT_EQ(tree.topItem(2)->item(0)->count(), 17);
    // On a 17-port hub under root hub 3, port 17 is written "11" after the hub's "31".
    EXPECT_EQ(tree.topItem(2)->item(0)->item(16)->text(), "[3111]-Is USB exists");
    EXPECT_EQ(tree.topItem(2)->item(1)->text(), "[32]-No USB Device");

    // Only USB mass-storage volumes were opened.
    EXPECT_EQ(std::set<std::string>(e.opened.begin(), e.opened.end()),
              (std::set<std::string>{"/dev/sdb", "/dev/sdd", "/dev/sde", "/dev/sdf", "/dev/sr0"}));
}

TEST(PortMapEditor, HubDropFillsTheFollowingButtons) {
    Editor e;
    // Manual turns on dragging in the tree, which the drops below need.
    e.form.show();
    e.form.vclBtnManual.click();
    e.drop("2501", 5);
    // A single-port drop shows the port node over the button's own 1-based number, so index 5
    // shows "[2501]" and "[6]".
    EXPECT_EQ(e.caption(5), "[2501]\n[6]");
    EXPECT_EQ(e.form.PortMapping()[5].HUBName, e.st.hub25);

    // Button 15 of 16 onto the 4-port hub: ports 1 and 2 of the hub fill 15 and 16; button 6, which
    // showed port 1, is cleared with its entry. The nested hub's ports are not the hub's own.
    e.drop("25", 14);
    // Buttons filled by a hub drop show only the port node, without the number line. From index 14
    // only two buttons remain, so ports 3 and 4 of the hub are not placed.
    EXPECT_EQ(e.caption(14), "[2501]");
    EXPECT_EQ(e.caption(15), "[2502]");
    EXPECT_EQ(e.caption(5), "6");
    EXPECT_TRUE(e.form.PortMapping()[5].HUBName.empty());
    EXPECT_EQ(e.form.PortMapping()[14].PortNode, "[2501]");
    EXPECT_EQ(e.form.PortMapping()[15].PortNode, "[2502]");
    EXPECT_EQ(e.form.PortMapping()[15].HUBName, e.st.hub25);

    // A hub on port 12 of a root hub: its ports are found although their texts are three longer.
    e.drop("1C", 0);
    EXPECT_EQ(e.caption(0), "[1C001]");
    EXPECT_EQ(e.caption(1), "[1C002]");
    EXPECT_EQ(e.form.PortMapping()[1].HUBName, e.st.hub1C);
    EXPECT_EQ(e.caption(2), "3");
}

// Dropping a port already mapped on another button asks first. No leaves both buttons as they
// were; Yes moves the mapping.
TEST(PortMapEditor, ConflictQuestion) {
    Editor e;
    e.form.show();
    e.form.vclBtnManual.click();
    e.drop("2501", 3);
    // Queued before the drop, because the drop itself raises the question.
    e.env.dialogs.answerMessage(gw::forms::mrNo);
    e.drop("2501", 7);
    EXPECT_EQ(e.env.dialogs.shown().back().text, "Port Mapping has Defined");
    EXPECT_EQ(e.env.dialogs.shown().back().caption, "USB Kivmar");
    EXPECT_EQ(e.env.dialogs.shown().back().buttons, unsigned(gw::forms::mbYes | gw::forms::mbNo));
    EXPECT_EQ(e.caption(3), "[2501]\n[4]");
    EXPECT_EQ(e.caption(7), "8");

    e.env.dialogs.answerMessage(gw::forms::mrYes);
    e.drop("2501", 7);
    EXPECT_EQ(e.caption(3), "4");
    EXPECT_EQ(e.caption(7), "[2501]\n[8]");
    EXPECT_EQ(e.form.PortMapping()[3].PortNode, "[2501]");   // kept, but saved as unmapped
    ASSERT_TRUE(e.form.SavePortMapping((e.env.folder / "m.ini").string()));
    // A fresh table is filled only from the file, so the empty PortNode at index 3 comes from what
    // was saved, not from the form's memory.
    USBPortMappingTable back;
    ReadPortMappingFile(e.env.folder / "m.ini", back);
    EXPECT_EQ(back[3].PortNode, "");
    EXPECT_EQ(back[7].PortNode, "[2501]");
}

TEST(PortMapEditor, AutoDetectAssignsOnlyNewDrivesInPlugOrder) {
    Editor e;
    e.form.show();
    // Auto Detect first asks for all devices to be removed, and Yes enters the mode.
    e.env.dialogs.answerMessage(gw::forms::mrYes);
    e.form.vclBtnAutoDetect.click();
    EXPECT_EQ(e.env.dialogs.shown().back().text, "Please remove all devices and then click \"YES\"");
    EXPECT_EQ(e.env.dialogs.shown().back().caption, "Remove Device");
    EXPECT_EQ(e.form.MappingMode(), TvclFormUSBMapping::TMappingMode::AutoDetect);
    EXPECT_FALSE(e.form.vclBtnSave.enabled());
    for (int b = 0; b < 16; ++b) EXPECT_EQ(e.caption(b), std::to_string(b + 1));   // drives present stay out

    // Each drive plugged after the mode starts, followed by a scan naming its volume, takes the
    // next free button. /dev/sdg on port 1 of root hub 2 becomes "[21]" on index 0.
    e.st.topo.plugDevice(e.st.roots[1], 1, fixture::Station::drive(0x1234, 0x5678, "N1", "/dev/sdg", "/dev/sg7", 7));
    e.form.ScanTopology("/dev/sdg");
    EXPECT_EQ(e.caption(0), "[21]\n[1]");
    e.st.topo.plugDevice(e.st.hub25, 3, fixture::Station::drive(0x1234, 0x5678, "N2", "/dev/sdh", "/dev/sg8", 8));
    // The second new drive takes index 1 and the first keeps its place. NextAutoPort then reads 2,
    // the number of buttons assigned so far.
    e.form.ScanTopology("/dev/sdh");
    EXPECT_EQ(e.caption(0), "[21]\n[1]");
    EXPECT_EQ(e.caption(1), "[2503]\n[2]");
    EXPECT_EQ(e.caption(2), "3");
    EXPECT_EQ(e.form.NextAutoPort(), 2);
    EXPECT_EQ(e.form.PortMapping()[1].HUBName, e.st.hub25);

    // A conflict answered No in auto mode takes the port counter back.
    e.form.vclTVUSBInfo.userSelect(e.item("21"));
    e.env.dialogs.answerMessage(gw::forms::mrNo);
    // The handler is called directly, with the button as sender and the tree as source. Node 21
    // already sits on index 0, so the answer No takes the counter from 2 back to 1 and index 2
    // stays unmapped.
    e.form.BtnUSBMappingDragDrop(e.form.PortButton(2), &e.form.vclTVUSBInfo, 0, 0);
    EXPECT_EQ(e.form.NextAutoPort(), 1);
    EXPECT_EQ(e.caption(2), "3");

    // OK ends auto-detect, returning to Idle and enabling Save again.
    e.form.vclBtnOKClick(&e.form.vclBtnOK);
    EXPECT_EQ(e.form.MappingMode(), TvclFormUSBMapping::TMappingMode::Idle);
    EXPECT_TRUE(e.form.vclBtnSave.enabled());
}

TEST(PortMapEditor, ModesAndTheUnsavedCloseQuestion) {
    Editor e;
    e.form.show();
    // Manual disables Save and itself and enables OK and tree dragging. OK then restores Save and
    // turns dragging off.
    e.form.vclBtnManual.click();
    EXPECT_FALSE(e.form.vclBtnSave.enabled());
    EXPECT_FALSE(e.form.vclBtnManual.enabled());
    EXPECT_TRUE(e.form.vclBtnOK.enabled());
    EXPECT_TRUE(e.form.vclTVUSBInfo.dragEnabled());
    e.form.vclBtnOK.click();
    EXPECT_TRUE(e.form.vclBtnSave.enabled());
    EXPECT_FALSE(e.form.vclTVUSBInfo.dragEnabled());

    // Closing after Auto Detect without saving asks; No leaves no file.
    e.env.dialogs.answerMessage(gw::forms::mrYes);
    e.form.vclBtnAutoDetect.click();
    // The dialog count taken here proves the close below asks exactly one question.
    const size_t before = e.env.dialogs.shown().size();
    e.env.dialogs.answerMessage(gw::forms::mrNo);
    // Close succeeds with either answer. After No, nothing is written to HubIniPath, the form
    // counts as saved and keeps no snapshot.
    EXPECT_TRUE(e.form.close());
    ASSERT_EQ(e.env.dialogs.shown().size(), before + 1);
    EXPECT_EQ(e.env.dialogs.shown().back().text,
              "Port Mapping has not been Saved.\nPress Yes to Save&Exit ,\nPress No to Exit ");
    EXPECT_FALSE(fs::exists(HubIniPath()));
    EXPECT_TRUE(e.form.Saved());
    EXPECT_EQ(e.form.Snapshot(), nullptr);

    // Yes saves on the way out.
    e.form.show();
    e.form.vclBtnManual.click();
    e.drop("2501", 0);
    // This answer is queued after the drop so that it answers the close question. The save then
    // reports "Save File OK!!" and writes the mapping to HubIniPath.
    e.env.dialogs.answerMessage(gw::forms::mrYes);
    EXPECT_TRUE(e.form.close());
    EXPECT_EQ(e.env.dialogs.messageTexts().back(), "Save File OK!!");
    USBPortMappingTable back;
    ReadPortMappingFile(HubIniPath(), back);
    EXPECT_EQ(back[0].PortNode, "[2501]");

    // Closing after Save asks nothing.
    e.form.show();
    e.form.vclBtnManual.click();
    e.form.vclBtnOK.click();
    // Save also hides the form, so it is shown again before the close that must ask nothing.
    e.form.vclBtnSave.click();
    EXPECT_FALSE(e.form.visible());
    const size_t shown = e.env.dialogs.shown().size();
    e.form.show();
    EXPECT_TRUE(e.form.close());
    EXPECT_EQ(e.env.dialogs.shown().size(), shown);
}

// Keys in the [PortMapping] section named after controls set their captions. Controls without a
// key keep their defaults, vclBtnExport ignores its key, and a missing file leaves every caption
// as it was.
TEST(PortMapEditor, CaptionsFromTheLanguageFile) {
    Editor e;
    const fs::path lang = e.env.folder / "CHT.ini";
    // The value is raw bytes written as escapes, so the check compares them byte for byte.
    std::ofstream(lang) << "[PortMapping]\nvclBtnSave=\xE5\x84\xB2\xE5\xAD\x98\nvclUSBPortMapping=Ports\nvclBtnExport=X\n";
    e.form.ApplyLanguage(lang.string());
    EXPECT_EQ(e.form.vclBtnSave.caption(), "\xE5\x84\xB2\xE5\xAD\x98");
    EXPECT_EQ(e.form.vclUSBPortMapping.caption(), "Ports");
    EXPECT_EQ(e.form.vclBtnManual.caption(), "Manual");
    EXPECT_EQ(e.form.vclBtnExport.caption(), "Export");   // not translated
    e.form.ApplyLanguage((e.env.folder / "missing.ini").string());
    EXPECT_EQ(e.form.vclBtnSave.caption(), "\xE5\x84\xB2\xE5\xAD\x98");
}

namespace {

// A drive that answers every data-in request with a code-information block of the given project.
class FakeDrive : public gw::io::ScsiTransport {
public:
    explicit FakeDrive(std::string project) : project_(std::move(project)) {}
    // Every command succeeds. A data-in request of at least 32 bytes gets a zeroed buffer with the
    // project string at offset 16 and reports the whole length as transferred; any other request
    // leaves transferred at ScsiResult's default.
    gw::io::ScsiResult execute(const uint8_t*, size_t, gw::io::DataDirection direction, uint8_t* buffer,
                               uint32_t length, uint32_t) override {
        gw::io::ScsiResult r;
        r.ok = true;
        if (direction == gw::io::DataDirection::In && length >= 32) {
            std::memset(buffer, 0, length);
            // Both project strings are five bytes, which ends at byte 21 and so fits inside the
            // 32-byte minimum.
            std::memcpy(buffer + 16, project_.data(), project_.size());
            r.transferred = length;
        }
        return r;
    }

private:
    std::string project_;
};

// Records every volume path asked for. Only /dev/sdb and /dev/sdf open, each as a drive with its
// own project string; every other volume and every pipe gives nullptr.
class FakeOpener : public gw::io::DeviceOpener {
public:
    std::vector<std::string> asked;
    std::shared_ptr<gw::io::ScsiTransport> openVolume(const std::string& path) override {
        asked.push_back(path);
        if (path == "/dev/sdb") return std::make_shared<FakeDrive>("74051");
        if (path == "/dev/sdf") return std::make_shared<FakeDrive>("74099");
        return nullptr;
    }
    std::shared_ptr<gw::io::BulkPipe> openPipe(const std::string&) override { return nullptr; }
};

} // namespace

// Without a SetIdentify override, the form opens volumes through the process-wide HandleTable and
// its added opener. Only /dev/sdb, reporting "74051", earns the suffix; /dev/sdf at [0102] reports
// "74099" and does not.
TEST(PortMapEditor, IdentifiesThroughTheCommandLayer) {
    StationEnv env;
    fixture::Station st;
    auto opener = std::make_shared<FakeOpener>();
    auto& table = gw::io::HandleTable::instance();
    table.addOpener(opener);
    // Taken before the form exists, so the check after its scope shows every handle it opened was
    // closed.
    const size_t openBefore = table.openCount();
    {
        TvclFormUSBMapping form(std::shared_ptr<gw::io::UsbTopologySource>(&st.topo, [](auto*) {}));
        UFDEnvironment quick;
        // Pointing the sleeper at env.clock sends the drive layer's waits through the
        // environment's clock.
        quick.sleeper = &env.clock;
        form.DriveFunction().SetEnvironment(quick);
        form.ScanTopology();
        std::vector<std::string> states;
        for (auto* n : form.vclTVUSBInfo.allNodes())
            if (n->text().find("Is USB exists") != std::string::npos) states.push_back(n->text());
        EXPECT_EQ(states, (std::vector<std::string>{"[1C001]-Is USB exists", "[111]-Is USB exists",
                                                    "[2501]-Is USB exists -Quorin", "[2502]-Is USB exists",
                                                    "[3111]-Is USB exists", "[0102]-Is USB exists"}));
    }
    table.removeOpener(opener);
    EXPECT_EQ(table.openCount(), openBefore);   // every drive closed again
    // The opener is never asked for /dev/sda.
    for (const auto& p : opener->asked) EXPECT_NE(p, "/dev/sda");
}
