// The parameter window: construction, design state, layout and the creation steps of its pages.
#include "Formparameter.h"

#include "ParameterWindowRules.h"

#include <algorithm>
#include <string>
#include <utility>

// Shared flags, both zero at program start; nothing in this file changes them.
std::uint8_t g_ParameterChanged = 0;
std::uint8_t g_ParameterSaved = 0;

namespace {

// Items of the SN type combo; BuildDesign selects index 0, "Default".
const std::vector<std::string> kSNSettingItems = {
    "Default", "Date + Sequence SN", "MAC SN", "Date + Sequence SN-16", "PCNum + DateTime",
    "MAC + Date SN + PCNum", "User Default"};
// BuildDesign selects index 1, so the SN length combo starts at "24".
const std::vector<std::string> kSNLengthItems = {"16", "24", "30"};
// Items of the auto-machine radio group, which starts at index 0, "None".
const std::vector<std::string> kAutoMachineItems = {"None", "Serial Port", "TCP/IP"};
// Items of vclCbSize; the combo is disabled at design, and FormCreate hides its group.
const std::vector<std::string> kCheckSizeItems = {"128 M", "256 M", "512 M", "001 G", "002 G", "004 G",
                                                  "008 G", "016 G", "032 G", "064 G", "128 G", "256 G"};
// Address choices offered in every Modify Sys Blk row's combo; each entry of kSysBlkAddrInitial is
// also in this list.
const std::vector<std::string> kSysBlkAddrItems = {
    "0x00000100", "0x00000200", "0x00001100", "0x00003200", "0x00007400", "0x00011600", "0x00011800",
    "0x00015C00", "0x00033100", "0x00033200", "0x00039400", "0x00077600", "0x00077800", "0x0007FC00"};
// Initial text of the five address combos, one per row index 0 to 4.
const char* const kSysBlkAddrInitial[5] = {"0x00000200", "0x00007400", "0x00015C00", "0x00033200", "0x00077800"};
// Initial text of the eight Large Num flag edits: index i goes to the edit named "vcledtLNFlag" +
// (i + 1), so "vcledtLNFlag8" gets the last entry.
const char* const kLNFlagInitial[8] = {"00000000", "00555555", "55555555", "AAAAAAAA",
                                       "AAAAAAAA", "55555555", "55555555", "0FFFFFFF"};

// Window geometry before the first resize: room for the MP group and, beside it, the Special RD
// Option group that an engineering build shows.
constexpr int kFormWidth = 1520;
constexpr int kFormHeight = 720;
// Height of every control a RowPlacer sets; kRowStep is 4 pixels more, which leaves a gap between
// rows.
constexpr int kRowHeight = 22;
constexpr int kRowStep = 26;
// Top of the first row inside a group box, below its caption.
constexpr int kGroupTop = 20;
// With these numbers the button group's left edge is 1520 - 115 - 20 = 1385, the same x at which
// the page control ends, since it starts at 5 and is 1520 - 140 wide.
constexpr int kButtonGroupWidth = 115;   // ends where the page control begins (see FormResize)
// MP group columns: the USB column, then the flash part group over the two right columns.
constexpr int kCol1 = 8, kCol1Width = 284, kCol2 = 300, kCol2Width = 256, kCol3 = kCol2 + kCol2Width + 8,
              kCol3Width = 360, kFlashWidth = kCol3 + kCol3Width - kCol2;
// Special RD Option: the flash-record grid sets the width.
constexpr int kRDInnerWidth = kAFMIGridWidth, kRDWidth = kRDInnerWidth + 16;

// Places controls left to right in one row of a group and moves to the next row.
class RowPlacer {
public:
    // y_ is the top of the next row, measured inside the parent group.
    explicit RowPlacer(int top = kGroupTop) : y_(top) {}
    struct Cell {
        gwf::Component* control;
        int width;
    };
    // Each cell gets kRowHeight, and x advances by the cell width plus a 4-pixel gap. For example,
    // cells of 100 and 60 starting at x 8 land at 8 and 112. Returning *this lets calls chain.
    RowPlacer& row(std::initializer_list<Cell> cells, int x = 8)
    {
        for (const Cell& c : cells) {
            c.control->setBounds(x, y_, c.width, kRowHeight);
            x += c.width + 4;
        }
        // The row advances even when the cell list is empty.
        y_ += kRowStep;
        return *this;
    }
    // The height a group needs for the rows placed so far. For example, three rows from 20 leave
    // y_ at 98, so bottom() is 104. Callers pass it as the group's height.
    int bottom() const { return y_ + 6; }

private:
    int y_;
};

// Items go in before the index, because the index refers to the new list.
void setItems(gwf::ComboBox& combo, const std::vector<std::string>& items, int index)
{
    combo.setItems(items);
    combo.setItemIndex(index);
}

} // namespace

// The order matters. The Build steps create the RD row controls that PlaceControls later finds by
// name, so they run first. Handlers are bound before FormCreate, which loads the startup settings
// and arranges the mode groups from the bounds placed here.
TvclFormParameter::TvclFormParameter(gwf::Form* mainForm)
    : gwf::Form("vclFormParameter", "Parameter"), mainForm_(mainForm)
{
    BuildRDRows();
    BuildUpgradeLabels();
    BuildDesign();
    PlaceControls();
    BindHandlers();
    BindKeyFilters();
    BindFlashPartHandlers();
    BindSettingsHandlers();
    WatchSerialDraws();
    FormCreate();
}

// Pairs with WatchSerialDraws in the constructor.
TvclFormParameter::~TvclFormParameter() { StopWatchingSerialDraws(); }

void TvclFormParameter::BuildRDRows()
{
    // System-code and safe-information rows share one shape: box, RDNT byte, ignore flags.
    struct RowKind {
        // The array members are held by reference, so one loop fills both row kinds. The
        // capture-free lambdas below convert to the caption function pointer.
        const char* kind;           // "sCode", "SafeInfo"
        std::string (*caption)(const std::string& n);
        const char* rdnt;
        std::array<gwf::CheckBox*, 5>& boxes;
        std::array<gwf::Edit*, 5>& rdntEdits;
        std::array<gwf::Edit*, 5>& ignoreEdits;
    };
    // Worked names: row 0 of "sCode" gives box "vclcbxsCode0" captioned "sCode0 Common", plus
    // labels "vcllblRDNT0sCode" and "vcllblsCode0_Ignore". Row 0 of "SafeInfo" is captioned "SafeI
    // Info 0".
    const RowKind kinds[] = {
        {"sCode", [](const std::string& n) { return "sCode" + n + " Common"; }, "FD", vclcbxsCode, vcledtRDNTsCode,
         vcledtsCode_Ignore},
        {"SafeInfo", [](const std::string& n) { return "SafeI Info " + n; }, "FB", vclcbxSafeInfo, vcledtRDNTSafeInfo,
         vcledtSafeInfo_Ignore},
    };
    for (const RowKind& k : kinds) {
        const std::string kind = k.kind;
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            // create returns a reference; its address goes into the member array through the
            // RowKind reference.
            k.boxes[i] = &vclgbxbCodeRegg.create<gwf::CheckBox>("vclcbx" + kind + n, k.caption(n));
            // These labels are not stored anywhere. The disabling loop below and PlaceControls
            // find them by this exact name, so a rename must change those lookups too.
            vclgbxbCodeRegg.create<gwf::Label>("vcllblRDNT" + n + kind, "RDNT" + n);
            k.rdntEdits[i] = &vclgbxbCodeRegg.create<gwf::Edit>("vcledtRDNT" + n + kind, k.rdnt);
            vclgbxbCodeRegg.create<gwf::Label>("vcllbl" + kind + n + "_Ignore", "Backup Code Flag (31~0)");
            // Only row 0 starts with all zeros; rows 1 to 4 start with all F.
            k.ignoreEdits[i] =
                &vclgbxbCodeRegg.create<gwf::Edit>("vcledt" + kind + n + "_Ignore", i == 0 ? "00000000" : "FFFFFFFF");
        }
    }
    // Each Sys Blk combo starts at its kSysBlkAddrInitial text and then gets the full address
    // list.
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        vclcbxModifySysBlk[i] = &vclgbxbCodeRegg.create<gwf::CheckBox>("vclcbxModifySysBlk" + n, "Modify Sys Blk " + n);
        vclcbxAddrSysBlk[i] = &vclgbxbCodeRegg.create<gwf::ComboBox>("vclcbxAddrSysBlk" + n, kSysBlkAddrInitial[i]);
        vclcbxAddrSysBlk[i]->setItems(kSysBlkAddrItems);
    }
    // The limits match the design text: two characters for the RDNT byte and eight for the ignore
    // flags.
    for (int i = 0; i < 5; ++i) {
        vcledtRDNTsCode[i]->setMaxLength(2);
        vcledtRDNTSafeInfo[i]->setMaxLength(2);
        vcledtsCode_Ignore[i]->setMaxLength(8);
        vcledtSafeInfo_Ignore[i]->setMaxLength(8);
    }
    // Rows 0 and 1 of both kinds start ticked.
    vclcbxsCode[0]->setChecked(true);
    vclcbxsCode[1]->setChecked(true);
    vclcbxSafeInfo[0]->setChecked(true);
    vclcbxSafeInfo[1]->setChecked(true);
    // Rows 2 to 4 are fixed at design.
    for (int i = 2; i < 5; ++i) {
        SetEnabled({vclcbxsCode[i], vcledtRDNTsCode[i], vcledtsCode_Ignore[i], vclcbxSafeInfo[i],
                    vcledtRDNTSafeInfo[i], vcledtSafeInfo_Ignore[i], vclcbxModifySysBlk[i], vclcbxAddrSysBlk[i]},
                   false);
        for (const char* kind : {"sCode", "SafeInfo"}) {
            const std::string n = std::to_string(i);
            // The result is dereferenced directly, so these names must match the labels created
            // above.
            vclgbxbCodeRegg.findComponent("vcllblRDNT" + n + kind)->setEnabled(false);
            // The std::string wrap is needed here because "vcllbl" + kind would otherwise add two
            // const char pointers. The lookup above needs no wrap, since n already makes it a
            // std::string.
            vclgbxbCodeRegg.findComponent("vcllbl" + std::string(kind) + n + "_Ignore")->setEnabled(false);
        }
    }

    // The edits are created from index 7 down to 0. Each index still keeps its own name and
    // initial text; only the creation order changes.
    for (int i = 7; i >= 0; --i) {
        vcledtLNFlag[i] = &vclgbxLargeNum.create<gwf::Edit>("vcledtLNFlag" + std::to_string(i + 1), kLNFlagInitial[i]);
        vcledtLNFlag[i]->setMaxLength(8);
    }
    // LN Case2 is the design default.
    vclrbtnLN_Case2.setChecked(true);

    // One radio button per preset, named and captioned from the table. Placement later walks every
    // RadioButton slot, so the table must fill each one.
    for (std::size_t i = 0; i < g_RDPresets.size(); ++i)
        RadioButton[i] = &GroupBox1.create<gwf::RadioButton>(std::string(g_RDPresets[i].button),
                                                             std::string(g_RDPresets[i].caption));
    // The first preset is the default.
    RadioButton[0]->setChecked(true);
    vcledtJumpSlcPage.setMaxLength(2);
    // The RD group starts disabled.
    vclgbxRD.setEnabled(false);
}

void TvclFormParameter::BuildUpgradeLabels()
{
    // Pairs each upgrade group with the captions of its row labels.
    struct Labels {
        gwf::GroupBox* group;
        std::vector<std::string> captions;
    };
    const Labels all[] = {
        {&vclDeviceGradeGroupBox, {"VID", "PID", "bcd Dev."}},
        {&vclGobDescrip, {"Vendor Str.", "Product Str."}},
        {&vclCbxInquiryData, {"Vendor", "Product"}},
        {&vclGbxSN, {"SN Type", "Begin Serial", "End Serial", "Serial Mask", "SN Path:"}},
        {&vclGbFATLab, {"Label"}},
        {&vclGbLEDSet, {"Idle : ", "Read : ", "Write : "}},
    };
    for (const Labels& l : all) {
        // The labels start one row down, at 46, which leaves the kGroupTop row free; PlaceControls
        // puts each group's check box at that y.
        RowPlacer rows(kGroupTop + kRowStep);
        for (std::size_t i = 0; i < l.captions.size(); ++i) {
            // Names are built from the group name, such as "vclGbxSNLabel3" for "End Serial". The
            // labels are not stored.
            auto& label = l.group->create<gwf::Label>(l.group->name() + "Label" + std::to_string(i + 1), l.captions[i]);
            rows.row({{&label, 150}});
        }
    }
}

void TvclFormParameter::BuildDesign()
{
    // The ini path is shown to the operator but cannot be typed.
    vclIniFilePathEdit.setReadOnly(true);
    vclIniFileNameEdit.hide();
    // The filter is pairs of description and pattern separated by '|'.
    vclOpenDialog.setFilter("Ini file(*.ini)|*.ini|Any file(*.*)|*.*");
    vclPageCTLParameter.setTabsAtBottom(true);
    // The window opens on the MP page.
    vclPageCTLParameter.setActivePage(&vclTabSHMP);
    // The list's design text goes once no part is chosen (its change handler empties it); the hint
    // keeps asking for one.
    vclCbFlashList.setTextHint(vclCbFlashList.text());

    // Manufacture page.
    vclcbxMP.setChecked(true);
    // The read/write compare amount controls start disabled, with size mode preselected.
    SetEnabled({&vclReadWriteCompareEdit, &vclRbtnRWCmpSize, &vclRbtnRWCmpPercent, &vclEdtRWCmpPercent}, false);
    vclRbtnRWCmpSize.setChecked(true);
    vclFullRWCheckBox.hide();
    // The format type starts at its first item and cannot be changed at design.
    setItems(vclCbFormatType, g_FormatTypeItems, 0);
    vclCbFormatType.setEnabled(false);
    // The FAT label edit is limited to 11 characters.
    vcledtFormatLabel.setMaxLength(11);
    vclcbxMBR.setChecked(true);
    vclcbxMBR.hide();
    vcledtCodePath.setReadOnly(true);
    vclBtnScanFlash.setEnabled(false);

    vclRbtnDefault.setChecked(true);
    vclbtDiskSize.hide();
    vclEdCardSizePercent.setEnabled(false);
    // The spinner covers 800 to 960 and starts at its low end; both it and its edit start
    // disabled.
    vclUpDnCardSizePercent.setRange(800, 960);
    vclUpDnCardSizePercent.setPosition(800);
    vclUpDnCardSizePercent.setEnabled(false);
    // The disk size edit is limited to six characters and is hidden along with its check box.
    vclEdDiskSize.setMaxLength(6);
    SetEnabled({&vclEdDiskSize, &vclCheckFMTSize}, false);
    vclEdDiskSize.hide();
    vclCheckFMTSize.hide();
    Label2.hide();

    // The erase mode and SN type start at their first items, and the SN length at "24".
    setItems(vclCbErase, g_EraseModeItems, 0);
    setItems(vclCbSNSetting, kSNSettingItems, 0);
    setItems(vclCbxSNLen, kSNLengthItems, 1);
    vclLEDCheckBox.setChecked(true);
    // The LED combos get their items but no selected index.
    for (gwf::ComboBox* led : {&vclCbLEDIdle, &vclCbLEDRead, &vclCbLEDWrite})
        led->setItems(g_LEDItems);
    setItems(vclCbDiskType, g_DiskTypeItems, 0);
    // The auto-machine group starts at "None".
    vclRdGAutoMachine.setItems(kAutoMachineItems);
    vclRdGAutoMachine.setItemIndex(0);
    vclCBBlkEraseCnt.hide();

    // Partition page.
    for (gwf::ComboBox* c : {&vclCbPartition1FormatType, &vclCbPartition2FormatType, &vclCbSecurityFormatType})
        setItems(*c, g_FormatTypeItems, 0);
    // Partition volume names are limited to 12 characters.
    vclEdtPartition1Volume.setMaxLength(12);
    vclEdtPartition2Volume.setMaxLength(12);
    // The percentage edits take four characters, typed in upper case.
    for (gwf::Edit* e : {&vclEdPartition1Percentage, &vclEdP2Percentage}) {
        e->setMaxLength(4);
        e->setCharCase(gwf::CharCase::Upper);
    }
    // Partition 1 spins from 600 to 960 and starts at 600; partition 2 spins from 0 to 960 and
    // starts at 300.
    vclUDPartition1Percentage.setRange(600, 960);
    vclUDPartition1Percentage.setPosition(600);
    vclUDP2Percentage.setRange(0, 960);
    vclUDP2Percentage.setPosition(300);
    vclEdtPartition1ISOPath.setReadOnly(true);
    vclEdtPartition1Preload.setReadOnly(true);
    vclEdtPartition2ISOPath.setReadOnly(true);
    vclEdtPartition2Preload.setReadOnly(true);
    vclcbxPartition1MBR.hide();
    vclcbxPartition2MBR.hide();
    vclcbxPartition1.setEnabled(false);
    vclcbxPartition2.setEnabled(false);
    // Every child of both partition groups is disabled except the preload size labels and IMG
    // preload edits. The test names both partitions' controls, so one condition serves either
    // group.
    for (gwf::GroupBox* g : {&vclgbxPartition1, &vclgbxPartition2})
        for (gwf::Component* c : g->children())
            if (c != &vcllblPartition1PreloadSize && c != &vcllblPartition2PreloadSize &&
                c != &vclEdtPartition1IMGPreload && c != &vclEdtPartition2IMGPreload)
                c->setEnabled(false);
    vclPnlSecurity.hide();
    vclcbxSecurity.setEnabled(false);
    vclEdtSecurityVolume.setMaxLength(12);
    vclEdtlSecurityPSW.setMaxLength(16);
    // Every child of the security group starts disabled.
    for (gwf::Component* c : vclgbxSecurity.children())
        c->setEnabled(false);

    // QC group: each edit follows its (unchecked) box.
    vclgbxQC.setEnabled(false);
    // Per-edit length limits: 4 for VID and PID, 30 for the descriptor strings, 8 and 16 for the
    // inquiry vendor and product, and 12 for the label.
    const std::pair<gwf::Edit*, int> qcLimits[] = {
        {&vclEdtQCVID, 4},        {&vclEdtQCPID, 4},        {&vclEdtQCVendor, 30}, {&vclEdtQCProductor, 30},
        {&vclEdtQCInqVendor, 8},  {&vclEdtQCInqProductor, 16}, {&vclEdtQCFMTLabel, 12}};
    for (const auto& [edit, limit] : qcLimits) {
        edit->setMaxLength(limit);
        edit->setEnabled(false);
    }
    vclcbxCheckCodeVer.hide();
    vclcbxCheckCodeVer.setEnabled(false);
    // The capacity, used-size and compare-path controls, and the RW percentage track bar, all
    // start disabled.
    SetEnabled({&vcledtCheckCapacityMB, &vcledtCheckUsedKB, &vcledtChkMB, &edSrcPath, &btSrcPath, &edIMGPath,
                &btIMGPath, &vclTKRWPercentage},
               false);
    edSrcPath.setReadOnly(true);
    // The QC read/write track bar runs from 0 to 100 and starts at 0.
    vclTKRWPercentage.setRange(0, 100);
    vclTKRWPercentage.setPosition(0);

    // UPGrade page.
    vclCbSize.setItems(kCheckSizeItems);
    // The check size combo is disabled, and its percent edit and label are hidden.
    vclCbSize.setEnabled(false);
    vcllblCheckSize.hide();
    vclEdtCheckSizePercent.hide();
}

void TvclFormParameter::PlaceControls()
{
    // A fixed 1520 x 720 window; FormResize recomputes positions from the current size when it
    // runs.
    setBounds(0, 0, kFormWidth, kFormHeight);
    setSizeable(false);
    vclIniFilePathLabel.setBounds(8, 10, 60, kRowHeight);
    vclIniFilePathEdit.setBounds(72, 8, 600, kRowHeight);
    vclBtnLoad.setBounds(680, 7, 90, 24);
    vclCBDataOutput.setBounds(780, 8, 120, kRowHeight);
    vclIniFileNameEdit.setBounds(910, 8, 40, kRowHeight);
    // The page control is 1380 x 620 at (5, 40), leaving 140 pixels on the right for the button
    // group.
    vclPageCTLParameter.setBounds(5, 40, kFormWidth - 140, kFormHeight - 100);
    // The button group's x is 1520 - 115 - 20 = 1385.
    vclGroupBox_btn.setBounds(kFormWidth - kButtonGroupWidth - 20, 40, kButtonGroupWidth, 160);
    // Four buttons at x 10 and y 20, 46, 72, 98; the last ends at 120, inside the group's 160
    // height.
    RowPlacer(kGroupTop)
        .row({{&vclBtnSave, 100}}, 10)
        .row({{&vclBtnSaveas, 100}}, 10)
        .row({{&vclBtnEdit, 100}}, 10)
        .row({{&vclBtnExit, 100}}, 10);

    // Each page is the page control's size less 8 in width and 30 in height, the room taken by the
    // bottom tabs.
    for (gwf::TabSheet* page : vclPageCTLParameter.pages())
        page->setBounds(0, 0, vclPageCTLParameter.width() - 8, vclPageCTLParameter.height() - 30);

    // Manufacture page: MP Flow above the MP group; QC Enable and the QC group join at creation.
    vclcbxMP.setBounds(8, 6, 90, kRowHeight);
    vclCBOpenShortTest.setBounds(230, 6, 130, kRowHeight);
    // The MP group is kCol2 + kFlashWidth + 8 = 300 + 624 + 8 = 932 wide.
    vclgbxMP.setBounds(8, 30, kCol2 + kFlashWidth + 8, vclTabSHMP.height() - 80);

    // The derived columns are kCol3 = 300 + 256 + 8 = 564 and kFlashWidth = 564 + 360 - 300 = 624,
    // so the flash part group spans from column 2's left edge to column 3's right edge.
    constexpr int col1 = kCol1, w1 = kCol1Width, col2 = kCol2, w2 = kCol2Width, col3 = kCol3, w3 = kCol3Width;
    {
        RowPlacer r;
        // Seven rows give a bottom of 20 + 7 * 26 + 6 = 208, which becomes the device group's
        // height.
        r.row({{&vclVIDLabel, 100}, {&vclVIDEdit, 60}})
            .row({{&vclPIDLabel, 100}, {&vclPIDEdit, 60}})
            .row({{&vclbcdDeviceLabel, 100}, {&vclbcdDeviceEdit, 60}})
            .row({{&vclVendorSrtingLabel, 100}, {&vclVendorStringEdit, 164}})
            .row({{&vclProductStringLabel, 100}, {&vclProductStringEdit, 164}})
            .row({{&vclInqVendorSrtingLabel, 100}, {&vclInqVendorStringEdit, 164}})
            .row({{&vclInqProductStringLabel, 100}, {&vclInqProductStringEdit, 164}});
        vclDeviceSettingGroupBox.setBounds(col1, kGroupTop, w1, r.bottom());
    }
    {
        RowPlacer r;
        r.row({{&vclReadWriteCompareCheckBox, 110}, {&vclFullRWCheckBox, 110}})
            .row({{&vclRbtnRWCmpSize, 20}, {&vclReadWriteCompareEdit, 60}, {&vclRWCompareMBLabel, 30}})
            .row({{&vclRbtnRWCmpPercent, 20}, {&vclEdtRWCmpPercent, 60}, {&vclRWComparePercentLabel, 30}});
        // Column 1 groups stack with 4-pixel gaps: each top is the previous top plus its height
        // plus 4. The read/write compare group therefore starts at 20 + 208 + 4 = 232.
        vclReadWriteCompareGroupBox.setBounds(col1, kGroupTop + vclDeviceSettingGroupBox.height() + 4, w1, r.bottom());
    }
    {
        RowPlacer r;
        r.row({{&vclFormatCheckBox, 80}, {&vclCbFormatType, 100}, {&vclcbxMBR, 60}})
            .row({{&vcllblFormatLabel, 50}, {&vcledtFormatLabel, 130}});
        vclFATFormatGroupBox.setBounds(col1, vclReadWriteCompareGroupBox.top() + vclReadWriteCompareGroupBox.height() + 4,
                                       w1, r.bottom());
    }
    {
        RowPlacer r;
        r.row({{&vclCbDiskType, 150}});
        GroupBox3.setBounds(col1, vclFATFormatGroupBox.top() + vclFATFormatGroupBox.height() + 4, w1, r.bottom());
    }
    {
        RowPlacer r;
        // The first row ends at 8 + 390 + 4 + 30 + 4 + 60 = 496. The code path edit (624 - 100 =
        // 524 wide, from x 92) ends at 616, both inside the 624-wide group.
        r.row({{&vclCbFlashList, 390}, {&vclBtnLoadCode, 30}, {&vclBtnScanFlash, 60}})
            .row({{&vcllblCodePath, 80}, {&vcledtCodePath, kFlashWidth - 100}});
        vclGbFlashPartNumber.setBounds(col2, kGroupTop, kFlashWidth, r.bottom());
    }
    // Columns 2 and 3 below the flash part group both start at this y.
    const int below = kGroupTop + vclGbFlashPartNumber.height() + 4;
    {
        RowPlacer r;
        r.row({{&vclRbtnDefault, 240}})
            .row({{&vclRbtnPercentage, 100}, {&vclEdCardSizePercent, 50}, {&vclUpDnCardSizePercent, 18},
                  {&vclPercentageLabel, 20}})
            .row({{&vclbtDiskSize, 90}, {&vclEdDiskSize, 60}, {&Label2, 30}, {&vclCheckFMTSize, 50}})
            .row({{&vclRlblSize0, 60}, {&vclRlblSize1, 24}, {&vclLbSize2, 150}});
        vclGbCardSizePercent.setBounds(col2, below, w2, r.bottom());
    }
    {
        RowPlacer r;
        r.row({{&vclCbErase, 240}});
        vclEraseGroupBox.setBounds(col2, vclGbCardSizePercent.top() + vclGbCardSizePercent.height() + 4, w2, r.bottom());
    }
    // The auto-machine group has a fixed 96 height; the hidden erase count box sits 100 below its
    // top.
    vclRdGAutoMachine.setBounds(col2, vclEraseGroupBox.top() + vclEraseGroupBox.height() + 4, w2, 96);
    vclCBBlkEraseCnt.setBounds(col2, vclRdGAutoMachine.top() + 100, w2, kRowHeight);
    {
        // The type row ends at 8 + 78 + 4 + 200 + 4 + 56 = 350, inside the 360-wide column.
        RowPlacer r;
        // The type combo shows its longest item; the serial edits show 24 characters.
        r.row({{&vclSNSettingLabel, 78}, {&vclCbSNSetting, 200}, {&vclCbxSNLen, 56}})
            .row({{&vclBeginSerialLabel, 78}, {&vclBeginSerialEdit, 264}})
            .row({{&vclEndSerialLabel, 78}, {&vclEndSerialEdit, 264}})
            .row({{&vclSerialMaskLabel, 78}, {&vclSerialMaskEdit, 264}})
            .row({{&SNPathLabel, 78}, {&SNPathEdit, 234}, {&SNPathBtn, 28}});
        vclGbCardSerialNum.setBounds(col3, below, w3, r.bottom());
    }
    {
        RowPlacer r;
        r.row({{&vclLEDCheckBox, 120}})
            .row({{&vcllblLEDIdle1, 60}, {&vclCbLEDIdle, 100}})
            .row({{&vcllblLEDRead1, 60}, {&vclCbLEDRead, 100}})
            .row({{&vcllblLEDWrite1, 60}, {&vclCbLEDWrite, 100}});
        vclGbLEDSetting.setBounds(col3, vclGbCardSerialNum.top() + vclGbCardSerialNum.height() + 4, w3, r.bottom());
    }

    // Special RD Option: RD Flow, RD Option1 (its controls and the record grid below it are placed by
    // the flash part code that makes them), one above the other; the group itself goes beside the
    // mode groups (PlaceSpecialRDOption).
    {
        RowPlacer r;
        // Two rows give a bottom of 78. RD Option1 reuses that height because its own controls are
        // placed elsewhere.
        r.row({{&vclRDEraseBlockCheckBox, kRDInnerWidth - 16}}).row({{&vclRDUpdateSCodeCheckBox, 200}});
        vclGbRDFlow.setBounds(8, kGroupTop, kRDInnerWidth, r.bottom());
        // RD Option1 goes directly below RD Flow, 4 pixels apart.
        vclGbRDOP1.setBounds(8, vclGbRDFlow.top() + vclGbRDFlow.height() + 4, kRDInnerWidth, r.bottom());
    }

    // QC group (on the QC page until creation moves it).
    {
        RowPlacer r;
        // A null edit means the check box takes the row alone.
        const std::pair<gwf::Component*, gwf::Component*> rows[] = {
            {&vclcbxCheckVID, &vclEdtQCVID},           {&vclcbxCheckPID, &vclEdtQCPID},
            {&vclcbxCheckVendorStr, &vclEdtQCVendor},  {&vclcbxCheckProuctStr, &vclEdtQCProductor},
            {&vclcbxCheckInqVendorStr, &vclEdtQCInqVendor}, {&vclcbxCheckInqProuctStr, &vclEdtQCInqProductor},
            {&vclcbxCheckCodeVer, nullptr},            {&vclcbxCheckDiskFormat, nullptr},
            {&vclcbxCheckDiskLabel, &vclEdtQCFMTLabel}, {&vclcbxChkFWBinVer, nullptr}};
        for (const auto& [box, edit] : rows) {
            if (edit)
                r.row({{box, 190}, {edit, 150}});
            else
                r.row({{box, 190}});
        }
        // Ten table rows plus these seven make 17 rows, so the group is 20 + 17 * 26 + 6 = 468
        // high.
        r.row({{&vclcbxCheckCapacity, 190}, {&vcledtCheckCapacityMB, 100}, {&Label4, 30}})
            .row({{&vclcbxCheckUsedSize, 190}, {&vcledtCheckUsedKB, 100}, {&vclChkUseKBLab, 30}})
            .row({{&vclChkUseMB, 190}, {&vcledtChkMB, 100}, {&vclLabChkMB, 30}})
            .row({{&chkCompareFile, 190}})
            .row({{&SourcePathLabel, 80}, {&edSrcPath, 190}, {&btSrcPath, 60}})
            .row({{&chkCompareIMGFile, 190}})
            .row({{&SourceIMGPathLabel, 80}, {&edIMGPath, 190}, {&btIMGPath, 70}})
            .row({{&vclChkRWQCompare, 110}, {&vclTKRWPercentage, 170}, {&vclQCRWLabel, 60}});
        // These positions are on the QC page. FormCreate moves both controls to the MP page unless
        // the build is MP-only.
        vclcbxQC.setBounds(8, 6, 100, kRowHeight);
        vclgbxQC.setBounds(8, 30, 360, r.bottom());
    }

    // Partition page.
    vclLabelTotalMBSize1.setBounds(8, 8, 120, kRowHeight);
    vclLabelTotalMBSize2.setBounds(132, 8, 120, kRowHeight);
    vclcbxPartition.setBounds(8, 34, 150, kRowHeight);
    // The width 8 + 3 * 362 = 1094 holds three 354-wide panels 8 apart: two partitions plus
    // security.
    vclgbxPartition.setBounds(8, 60, 8 + 3 * 362, 440);
    struct PartitionRows {
        gwf::Panel& pnl; gwf::CheckBox& cbx; gwf::GroupBox& gbx;
        gwf::Label& lFormat; gwf::ComboBox& format; gwf::Label& lVolume; gwf::Edit& volume;
        gwf::Label& lSize; gwf::Edit& size; gwf::Label& lMB; gwf::Edit& percent; gwf::UpDown& ud;
        gwf::CheckBox& readOnly; gwf::CheckBox& cdrom; gwf::CheckBox& mbr;
        gwf::Label& lISO; gwf::Edit& iso; gwf::Button& isoPath; gwf::Button& buildISO; gwf::Label& isoSize;
        gwf::CheckBox& filePreload; gwf::Label& lPreload; gwf::Edit& preload; gwf::Button& preloadPath;
        gwf::Label& preloadSize; gwf::CheckBox& imgPreload; gwf::Label& lIMG; gwf::Edit& img; gwf::Button* buildIMG;
    };
    // Only partition 1 has a Build IMG button; partition 2 passes null.
    const PartitionRows panels[] = {
        {vclPnlPartition1, vclcbxPartition1, vclgbxPartition1, vcllblPartition1Format, vclCbPartition1FormatType,
         vcllblPartition1Volume, vclEdtPartition1Volume, vcllblPartition1DiskSize, vclEdtPartition1DiskSize,
         vcllblPartition1MB, vclEdPartition1Percentage, vclUDPartition1Percentage, vclcbxPartition1ReadOnly,
         vclcbxPartition1CDROM, vclcbxPartition1MBR, vcllblPartition1ISOPath, vclEdtPartition1ISOPath,
         vclBtnPartition1ISOPath, vclBtnPartition1BuildISO, vcllblPartition1ISOSize, vclcbxPartition1FilePreload,
         vcllblPartition1PreloadPath, vclEdtPartition1Preload, vclBtnPartition1PreloadPath,
         vcllblPartition1PreloadSize, vclcbxPartition1IMGPreload, vcllblPartition1IMGPath,
         vclEdtPartition1IMGPreload, &vclBtnPartition1BuildIMG},
        {vclPnlPartition2, vclcbxPartition2, vclgbxPartition2, vcllblPartition2Format, vclCbPartition2FormatType,
         vcllblPartition2Volume, vclEdtPartition2Volume, vcllblPartition2DiskSize, vclEdtPartition2DiskSize,
         vcllblPartition2MB, vclEdP2Percentage, vclUDP2Percentage, vclcbxPartition2ReadOnly,
         vclcbxPartition2CDROM, vclcbxPartition2MBR, vcllblPartition2ISOPath, vclEdtPartition2ISOPath,
         vclBtnPartition2ISOPath, vclBtnPartition2BuildISO, vcllblPartition2ISOSize, vclcbxPartition2FilePreload,
         vcllblPartition2PreloadPath, vclEdtPartition2Preload, vclBtnPartition2PreloadPath,
         vcllblPartition2PreloadSize, vclcbxPartition2IMGPreload, vcllblPartition2IMGPath,
         vclEdtPartition2IMGPreload, nullptr},
    };
    // panelLeft steps by 362: 8, then 370, and after the loop 732, where the security panel goes.
    int panelLeft = 8;
    for (const PartitionRows& p : panels) {
        RowPlacer r;
        // The button rows start at 94 = 8 + 86, the right edge of the label column.
        r.row({{&p.lFormat, 86}, {&p.format, 100}})
            .row({{&p.lVolume, 86}, {&p.volume, 150}})
            .row({{&p.lSize, 86}, {&p.size, 80}, {&p.lMB, 24}, {&p.percent, 44}, {&p.ud, 18}})
            .row({{&p.readOnly, 100}, {&p.cdrom, 90}, {&p.mbr, 60}})
            .row({{&p.lISO, 86}, {&p.iso, 170}})
            .row({{&p.isoPath, 60}, {&p.buildISO, 70}, {&p.isoSize, 110}}, 94)
            .row({{&p.filePreload, 120}})
            .row({{&p.lPreload, 86}, {&p.preload, 170}})
            .row({{&p.preloadPath, 60}, {&p.preloadSize, 110}}, 94)
            .row({{&p.imgPreload, 120}})
            .row({{&p.lIMG, 86}, {&p.img, 170}});
        // Partition 1 gets 12 rows (bottom 338, panel 374 high); partition 2 gets 11 rows (bottom
        // 312, panel 348 high).
        if (p.buildIMG)
            r.row({{p.buildIMG, 70}}, 94);
        p.cbx.setBounds(8, 4, 120, kRowHeight);
        p.gbx.setBounds(4, 28, 346, r.bottom());
        // The panel is 36 higher than its group: 28 above the group for the check box row, plus 8
        // below.
        p.pnl.setBounds(panelLeft, 20, 354, 36 + r.bottom());
        panelLeft += 362;
    }
    vclPnlSecurity.setBounds(panelLeft, 20, 354, 200);
    vclcbxSecurity.setBounds(8, 4, 120, kRowHeight);
    {
        RowPlacer r;
        r.row({{&vcllblSecurityFormat, 80}, {&vclCbSecurityFormatType, 100}})
            .row({{&vcllblSecurityVolume, 80}, {&vclEdtSecurityVolume, 150}})
            .row({{&vcllblSecurityPSW, 80}, {&vclEdtlSecurityPSW, 150}})
            .row({{&vcllblSecurityDiskSize, 80}, {&vclEdtSecurityDiskSize, 80}, {&vcllblSecurityMB, 24}});
        vclgbxSecurity.setBounds(4, 28, 346, r.bottom());
    }

    // RD Mode page.
    vclcbxRD.setBounds(8, 6, 100, kRowHeight);
    // The RD group has fixed bounds on the RD page.
    vclgbxRD.setBounds(8, 30, 880, 520);
    vclcbxbCodeRegg.setBounds(8, 18, 150, kRowHeight);
    vclcbxFunctionTest.setBounds(170, 18, 150, kRowHeight);
    vclcbxLN_ErrCase.setBounds(340, 18, 160, kRowHeight);
    GroupBox2.setBounds(520, 18, 80, kRowHeight);
    {
        // Five sCode rows, five SafeInfo rows and five Sys Blk rows give a bottom of 20 + 15 * 26
        // + 6 = 416. The labels are found by the names BuildRDRows gave them.
        RowPlacer r;
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            r.row({{vclcbxsCode[i], 130},
                   {vclgbxbCodeRegg.findComponent("vcllblRDNT" + n + "sCode"), 44},
                   {vcledtRDNTsCode[i], 30},
                   {vclgbxbCodeRegg.findComponent("vcllblsCode" + n + "_Ignore"), 160},
                   {vcledtsCode_Ignore[i], 80}});
        }
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            r.row({{vclcbxSafeInfo[i], 130},
                   {vclgbxbCodeRegg.findComponent("vcllblRDNT" + n + "SafeInfo"), 44},
                   {vcledtRDNTSafeInfo[i], 30},
                   {vclgbxbCodeRegg.findComponent("vcllblSafeInfo" + n + "_Ignore"), 160},
                   {vcledtSafeInfo_Ignore[i], 80}});
        }
        for (int i = 0; i < 5; ++i)
            r.row({{vclcbxModifySysBlk[i], 120}, {vclcbxAddrSysBlk[i], 120}});
        vclgbxbCodeRegg.setBounds(8, 46, 480, r.bottom());
    }
    {
        RowPlacer r;
        r.row({{&vclrbtnLN_Case1, 110}, {&vclrbtnLN_Case2, 130}});
        // Pairs (7,6), (5,4), (3,2), (1,0). i stays odd down to 1, so i - 1 never drops below 0.
        // The first row holds "vcledtLNFlag8" then "vcledtLNFlag7".
        for (int i = 7; i >= 0; i -= 2)
            r.row({{vcledtLNFlag[i], 90}, {vcledtLNFlag[i - 1], 90}});
        vclgbxLargeNum.setBounds(500, 46, 260, r.bottom());
    }
    // A grid three wide, 80 apart and 26 down; for example, i = 4 lands at (88, 46).
    for (std::size_t i = 0; i < RadioButton.size(); ++i)
        RadioButton[i]->setBounds(8 + static_cast<int>(i % 3) * 80, kGroupTop + static_cast<int>(i / 3) * kRowStep,
                                  76, kRowHeight);
    // The height 20 + 5 * 26 + 6 = 156 fits five rows of three buttons, below the Large Num group.
    GroupBox1.setBounds(500, 46 + vclgbxLargeNum.height() + 4, 260, kGroupTop + 5 * kRowStep + 6);
    vcllblJumpSlcPage.setBounds(500, GroupBox1.top() + GroupBox1.height() + 8, 140, kRowHeight);
    vcledtJumpSlcPage.setBounds(644, GroupBox1.top() + GroupBox1.height() + 6, 40, kRowHeight);

    // UPGrade page.
    {
        // Groups and check boxes are listed in matching order; index i pairs them.
        gwf::GroupBox* groups[] = {&vclDeviceGradeGroupBox, &vclGobDescrip, &vclCbxInquiryData,
                                    &vclGbxSN, &vclGbFATLab, &vclGbLEDSet};
        gwf::CheckBox* boxes[] = {&vclChkUPDataVID, &vclChkUpVendor, &vclChkUpInquiry,
                                  &vclCbxUpSN, &vclCbxFatLabel, &vclCbxUpLEDSet};
        for (int i = 0; i < 6; ++i) {
            boxes[i]->setBounds(8, kGroupTop, 240, kRowHeight);
            const int rows = static_cast<int>(groups[i]->children().size());
            // Two rows of three groups, 290 apart across and 200 down. Each height is 20 +
            // children * 26 + 8, so adding a child to a group grows it.
            groups[i]->setBounds(8 + (i % 3) * 290, 8 + (i / 3) * 200, 280, kGroupTop + rows * kRowStep + 8);
        }
        RowPlacer r;
        r.row({{&vclSizeCheckBox, 100}, {&vclCbSize, 90}, {&vclEdtCheckSizePercent, 40}, {&vcllblCheckSize, 20}});
        vclGbCheckSize.setBounds(8, 420, 280, r.bottom());
        vclChkScanFlash.setBounds(300, 420, 150, kRowHeight);
    }
}

void TvclFormParameter::FormCreate()
{
    // Pages the operator never sees; Partition comes back at once.
    vclTabSHRD.setTabVisible(false);
    vclTabSHQC.setTabVisible(false);
    vclTabSHUP.setTabVisible(false);
    vclTabSHPatition.setTabVisible(false);
    vcllblPartition1PreloadSize.setCaption("");
    vcllblPartition2PreloadSize.setCaption("");
    vclGbCheckSize.hide();
    // Each panel is shown only when its support flag is nonzero.
    vclPnlPartition2.setVisible(u8Partition2Supported != 0);
    vclPnlSecurity.setVisible(u8SecuritySupported != 0);
    vclTabSHPatition.setTabVisible(true);
    // Partition 1's ISO controls are shown on creation.
    for (gwf::Component* c : std::initializer_list<gwf::Component*>{
             &vclBtnPartition1BuildISO, &vcllblPartition1ISOPath, &vclEdtPartition1ISOPath,
             &vclBtnPartition1ISOPath, &vclcbxPartition1ReadOnly, &vclcbxPartition1CDROM})
        c->show();
    // This runs after BuildDesign, so the table's length and case override the design values for
    // any edit it names.
    SetEditLimits();

    // Runs with handlers bound and limits set, before the mode groups are arranged.
    LoadStartupSettings();

    vclBtnEdit.show();
    vclCBBlkEraseCnt.hide();
    // In an MP-only build the MP box is locked and the QC group stays on the hidden QC page.
    if (u8MPOnly) {
        vclcbxMP.setEnabled(false);
    } else {
        // Moves the QC group next to the MP group at the MP group's height, with its box on the MP
        // box's row.
        vclgbxQC.setParent(&vclTabSHMP);
        vclcbxQC.setParent(&vclTabSHMP);
        vclgbxQC.setBounds(vclgbxMP.left() + vclgbxMP.width(), vclgbxMP.top(), vclgbxQC.width(), vclgbxMP.height());
        vclcbxQC.setBounds(vclgbxQC.left(), vclcbxMP.top(), vclcbxQC.width(), vclcbxQC.height());
    }
    // The window opens showing the mode its boxes say, as the MP Flow box's handler leaves it after a
    // load: without a recipe (MP Flow ticked) the QC group stays hidden rather than half beside the
    // MP group, and a recipe in QC mode gets its full-height QC group back.
    if (vclcbxMP.checked())
        vclgbxQC.hide();
    // Arranged last so the layout follows the mode the loaded settings left.
    ArrangeModeGroups();
}

void TvclFormParameter::FormResize(gwf::Component*)
{
    // Keeps the construction margins of 140 and 100 and the current top.
    vclPageCTLParameter.setBounds(5, vclPageCTLParameter.top(), width() - 140, height() - 100);
    for (gwf::TabSheet* page : vclPageCTLParameter.pages())
        page->setBounds(0, 0, vclPageCTLParameter.width() - 8, vclPageCTLParameter.height() - 30);
    // Keeps the button group pinned 20 from the right edge, level with the page control.
    vclGroupBox_btn.setBounds(width() - vclGroupBox_btn.width() - 20, vclPageCTLParameter.top(),
                              vclGroupBox_btn.width(), vclGroupBox_btn.height());
    // The MP page height may have changed, so the mode groups are laid out again.
    ArrangeModeGroups();
}

void TvclFormParameter::SetEditLimits()
{
    // Names missing from the window are skipped; upper case is applied only where the entry asks.
    for (const EditLimit& limit : g_EditLimits) {
        auto* edit = find<gwf::Edit>(limit.name);
        if (!edit)
            continue;
        edit->setMaxLength(limit.maxLength);
        if (limit.upperCase)
            edit->setCharCase(gwf::CharCase::Upper);
    }
}

void TvclFormParameter::ArrangeModeGroups()
{
    // The QC box sits 100 to the right of the MP box.
    vclcbxQC.setTop(vclcbxMP.top());
    vclcbxQC.setLeft(vclcbxMP.left() + 100);
    if (vclcbxMP.checked()) {
        // MP mode: the flash group follows column 1 at 8 + 284 + 8 = 300, the MP group is 300 +
        // 624 + 8 = 932 wide, and it is 80 less than the page in height.
        vclGbFlashPartNumber.setLeft(vclDeviceSettingGroupBox.left() + vclDeviceSettingGroupBox.width() + vclgbxMP.left());
        vclgbxMP.setWidth(vclGbFlashPartNumber.left() + vclGbFlashPartNumber.width() + vclgbxMP.left());
        vclgbxMP.setHeight(vclTabSHMP.height() - 80);
    } else {
        // QC mode: the flash group moves to 8, the MP group shrinks to 640 wide and to the flash
        // group's height + 30 + 10, and the QC group starts at 8 + 640 + 5 = 653 at full page
        // height.
        vclGbFlashPartNumber.setLeft(vclgbxMP.left());
        vclgbxMP.setWidth(vclGbFlashPartNumber.left() + vclGbFlashPartNumber.width() + vclgbxMP.left());
        vclgbxMP.setHeight(vclGbFlashPartNumber.height() + vclgbxMP.top() + 10);
        vclgbxQC.setHeight(vclTabSHMP.height() - 80);
        vclgbxQC.setLeft(vclgbxMP.left() + vclgbxMP.width() + 5);
    }
    vclcbxQC.setTop(vclcbxMP.top());
    PlaceSpecialRDOption();
}

void TvclFormParameter::PlaceSpecialRDOption()
{
    // Right of the MP group while MP Flow is ticked; in QC mode under the shrunken MP group, left of
    // the QC group. As high as its content.
    int bottom = 0;
    // Only children with bounds count; with none, the group ends up 8 high.
    for (const gwf::Component* c : vclGbSepcialRDOption.children())
        if (c->hasBounds())
            bottom = std::max(bottom, c->top() + c->height());
    const int height = bottom + 8;
    // In MP mode the group goes beside the MP group, at 8 + 932 + 5 = 945.
    if (vclcbxMP.checked())
        vclGbSepcialRDOption.setBounds(vclgbxMP.left() + vclgbxMP.width() + 5, vclgbxMP.top(), kRDWidth, height);
    else
        vclGbSepcialRDOption.setBounds(vclgbxMP.left(), vclgbxMP.top() + vclgbxMP.height() + 4, kRDWidth, height);
}

void TvclFormParameter::SetEnabled(std::initializer_list<gwf::Component*> controls, bool on)
{
    for (gwf::Component* c : controls)
        c->setEnabled(on);
}
