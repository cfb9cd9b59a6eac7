// The parameter window's sizing: capacity and disk size, the FAT layout with the window's MBR option,
// partitions and the file preload checks.
#include "FormparameterFlash.h"

#include "FATLayout.h"
#include "Formparameter.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"

#include <system_error>

namespace {

// The controls of one partition panel (index 0 or 1).
struct PanelControls {
    gwf::CheckBox* box;
    gwf::CheckBox* readOnly;
    gwf::CheckBox* cdrom;
    gwf::CheckBox* mbr;
    gwf::CheckBox* filePreload;
    gwf::CheckBox* imgPreload;
    gwf::Edit* sizeEdit;
    gwf::Edit* percentEdit;
    gwf::UpDown* upDown;
    gwf::Edit* isoPath;
    gwf::Button* isoButton;
    gwf::Label* isoSize;
    gwf::Edit* preloadPath;
    gwf::Button* preloadButton;
    gwf::Label* preloadPathLabel;
    gwf::Label* preloadSize;
    // The partition record in the working parameter set, which the panel's computed sizes are
    // written into.
    stPublicPartition* record;
};

// Returns pointers into w, so they stay valid only as long as w does; index 0 selects partition 1
// and its stPartition1 record.
PanelControls Panel(TvclFormParameter& w, int index)
{
    if (index == 0)
        return {&w.vclcbxPartition1, &w.vclcbxPartition1ReadOnly, &w.vclcbxPartition1CDROM, &w.vclcbxPartition1MBR,
                &w.vclcbxPartition1FilePreload, &w.vclcbxPartition1IMGPreload, &w.vclEdtPartition1DiskSize,
                &w.vclEdPartition1Percentage, &w.vclUDPartition1Percentage, &w.vclEdtPartition1ISOPath,
                &w.vclBtnPartition1ISOPath, &w.vcllblPartition1ISOSize, &w.vclEdtPartition1Preload,
                &w.vclBtnPartition1PreloadPath, &w.vcllblPartition1PreloadPath, &w.vcllblPartition1PreloadSize,
                &w.stParameterWork.stPartition1};
    // Any index other than 0 gets partition 2's controls, so callers pass only 0 or 1.
    return {&w.vclcbxPartition2, &w.vclcbxPartition2ReadOnly, &w.vclcbxPartition2CDROM, &w.vclcbxPartition2MBR,
            &w.vclcbxPartition2FilePreload, &w.vclcbxPartition2IMGPreload, &w.vclEdtPartition2DiskSize,
            &w.vclEdP2Percentage, &w.vclUDP2Percentage, &w.vclEdtPartition2ISOPath, &w.vclBtnPartition2ISOPath,
            &w.vcllblPartition2ISOSize, &w.vclEdtPartition2Preload, &w.vclBtnPartition2PreloadPath,
            &w.vcllblPartition2PreloadPath, &w.vcllblPartition2PreloadSize, &w.stParameterWork.stPartition2};
}

// Null entries are skipped, so a list may hold controls a panel does not have.
void Enable(std::initializer_list<gwf::Component*> controls, bool on)
{
    for (gwf::Component* c : controls)
        if (c)
            c->setEnabled(on);
}

// Snapshot of one panel for the layout calculation: the tick, the CD-ROM tick, the up-down
// position and range, both edit texts and the record's current disk size; read-only, MBR and
// preload ticks are not part of it.
stPartitionPanel ReadPanel(const PanelControls& p)
{
    stPartitionPanel s;
    s.bChecked = p.box->checked();
    s.bCDROM = p.cdrom->checked();
    s.iPosition = p.upDown->position();
    s.iMin = p.upDown->min();
    s.iMax = p.upDown->max();
    s.strSizeEdit = p.sizeEdit->text();
    s.strPercentEdit = p.percentEdit->text();
    s.u32DiskSize = p.record->DiskSize;
    return s;
}

} // namespace

// ---------------- capacity and disk size ----------------

std::uint32_t ParameterFlashPart::SelectedSizeType() const
{
    // The percentage button wins over the disk-size button; with neither checked the default mode
    // applies.
    const TvclFormParameter& w = Window();
    if (w.vclRbtnPercentage.checked())
        return SIZE_TYPE_PERCENTAGE;
    if (w.vclbtDiskSize.checked())
        return SIZE_TYPE_DISK_SIZE;
    return SIZE_TYPE_DEFAULT;
}

bool ParameterFlashPart::MBROption() const { return Window().vclcbxMBR.checked(); }

// Wraps the free calculation with this part's geometry, CE count and the flag-62 test result.
std::uint32_t ParameterFlashPart::CalcNominalCapacity() const
{
    return ::CalcNominalCapacity(stGeometry, u16FlashCECnt, IsAFMIFlag62());
}

// Returns false with no blocks, with unparsable percent text, or when the free calculation yields
// nothing; on success it writes card size, blocks, sectors, both size labels and the usable size
// text.
bool ParameterFlashPart::CalcFlashCapacity(const stFlashGeometry& geometry, std::string& sizeText, bool previewDefault)
{
    TvclFormParameter& w = Window();
    if (geometry.u32Blocks == 0)
        return false;
    stCapacityInput in;
    in.geometry = geometry;
    in.u16FlashCECnt = u16FlashCECnt;
    in.bTLC = IsAFMIFlag62();
    in.u32SizeType = SelectedSizeType();
    in.defaultPercent = w.dblDefaultPercentage;
    // The percent text is parsed only in percentage mode; text such as "abc" shows the message and
    // returns before u32DiskCapacity is touched.
    if (in.u32SizeType == SIZE_TYPE_PERCENTAGE && !ParseNumberText(w.vclEdCardSizePercent.text(), in.editPercent)) {
        ShowMessage("'" + w.vclEdCardSizePercent.text() + "' is not a valid floating point value.");
        return false;
    }
    in.u32CardSize = w.stParameterWork.u32CardSize;
    in.bMBR = MBROption();
    in.bPreviewDefault = previewDefault;
    // Zeroed before the calculation, so a failure from here on leaves capacity 0, which
    // SplitPartitionCapacity treats as nothing to split.
    u32DiskCapacity = 0;
    const std::optional<stCapacityResult> r = ::CalcFlashCapacity(in, pAFMIRecord);
    if (!r)
        return false;
    // The total label set here is what PartitionLayout and the security check later read back as
    // the drive's total size in MB.
    w.vclLbSize2.setCaption("(None FAT: " + std::to_string(r->u32NoneFATMB) + " MB)");
    w.stParameterWork.u32CardSize = r->u32CardSize;
    u32DiskCapacity = r->u32DiskCapacity;
    w.vclLabelTotalMBSize2.setCaption(std::to_string(r->u32DiskCapacity));
    w.stParameterWork.u32CardSizeBlocks = r->u32CardSizeBlocks;
    w.stParameterWork.u32CardSizeSectors = r->u32CardSizeSectors;
    sizeText = std::to_string(r->u32Usable);
    return true;
}

// Default and disk-size modes both report the default percentage; percentage mode then parses the
// edit into percent; with no button checked, percent keeps the caller's value.
void ParameterFlashPart::GetDiskSizePercent(double& percent) const
{
    const TvclFormParameter& w = Window();
    if (w.vclRbtnDefault.checked() || w.vclbtDiskSize.checked())
        percent = ::GetDiskSizePercent(SIZE_TYPE_DEFAULT, w.dblDefaultPercentage, 0);
    if (w.vclRbtnPercentage.checked())
        ParseNumberText(w.vclEdCardSizePercent.text(), percent);
}

std::uint32_t ParameterFlashPart::FitDiskSizeForUsable(std::uint32_t request)
{
    return ::FitDiskSizeForUsable(request, MBROption(), pAFMIRecord);
}

namespace {

// The mode is picked in the same order as SelectedSizeType; iMaxTenths is the up-down maximum,
// whose positions count tenths of a percent (position 905 is 90.5 %).
stDiskSizeEditInput DiskSizeInput(const TvclFormParameter& w, std::uint32_t nominal, bool mbr)
{
    stDiskSizeEditInput in;
    in.u32Nominal = nominal;
    in.iMaxTenths = w.vclUpDnCardSizePercent.max();
    in.u32SizeType = w.vclRbtnPercentage.checked() ? SIZE_TYPE_PERCENTAGE
                     : w.vclbtDiskSize.checked()   ? SIZE_TYPE_DISK_SIZE
                                                   : SIZE_TYPE_DEFAULT;
    in.defaultPercent = w.dblDefaultPercentage;
    ParseNumberText(w.vclEdCardSizePercent.text(), in.editPercent);
    in.bMBR = mbr;
    in.strUsableLabel = w.vclRlblSize0.caption();
    return in;
}

} // namespace

// On leaving the disk-size edit, its text and the current inputs go through DiskSizeEditLeave, and
// both the resulting card size and the resulting text are stored back.
void ParameterFlashPart::vclEdDiskSizeExit(gwf::Component*)
{
    TvclFormParameter& w = Window();
    const stDiskSizeEditResult r =
        DiskSizeEditLeave(w.vclEdDiskSize.text(), DiskSizeInput(w, CalcNominalCapacity(), MBROption()), pAFMIRecord);
    w.stParameterWork.u32CardSize = r.u32CardSize;
    w.vclEdDiskSize.setText(r.strEditText);
}

// Unlike the exit handler, this starts from the stored card size rather than from the edit text,
// then stores and shows the clamped result.
void ParameterFlashPart::ClampDiskSizeMB()
{
    TvclFormParameter& w = Window();
    const stDiskSizeEditResult r =
        ::ClampDiskSizeMB(w.stParameterWork.u32CardSize, DiskSizeInput(w, CalcNominalCapacity(), MBROption()));
    w.stParameterWork.u32CardSize = r.u32CardSize;
    w.vclEdDiskSize.setText(r.strEditText);
}

// The percent controls are usable only in percentage mode with the partition option unticked; the
// disk-size edit and its format check are enabled only while their button is both checked and
// enabled, and disabled whenever it is unchecked.
void ParameterFlashPart::ApplyDiskSizeMode()
{
    TvclFormParameter& w = Window();
    const bool percentage = w.vclRbtnPercentage.checked();
    Enable({&w.vclEdCardSizePercent, &w.vclUpDnCardSizePercent}, percentage && !w.vclcbxPartition.checked());
    if (w.vclbtDiskSize.checked()) {
        if (w.vclbtDiskSize.enabled())
            Enable({&w.vclEdDiskSize, &w.vclCheckFMTSize}, true);
    } else {
        Enable({&w.vclEdDiskSize, &w.vclCheckFMTSize}, false);
    }
}

// Capacity is recalculated through the flash list handler before the controls are enabled for the
// new mode.
void ParameterFlashPart::vclDiskSizeModeClick(gwf::Component*)
{
    vclCbFlashListChange(nullptr);
    ApplyDiskSizeMode();
}

// Turns the up-down's tenths into text, so position 905 becomes PercentText(90.5), then
// recalculates the capacity with it.
void ParameterFlashPart::vclUpDnCardSizePercentClick(gwf::Component*)
{
    TvclFormParameter& w = Window();
    w.vclEdCardSizePercent.setText(PercentText(w.vclUpDnCardSizePercent.position() * 0.1));
    vclCbFlashListChange(nullptr);
}

// The format-size check affects only disk-size mode, where it re-runs the disk-size edit's exit
// handling.
void ParameterFlashPart::vclCheckFMTSizeClick(gwf::Component*)
{
    if (Window().vclbtDiskSize.checked())
        vclEdDiskSizeExit(nullptr);
}

// An empty percent edit becomes "90" before it is read; the controls follow the box, and the
// working set gets the check flag and bounds from the selected size and percent.
void ParameterFlashPart::vclSizeCheckBoxClick(gwf::Component*)
{
    TvclFormParameter& w = Window();
    if (w.vclEdtCheckSizePercent.text().empty())
        w.vclEdtCheckSizePercent.setText("90");
    const bool on = w.vclSizeCheckBox.checked();
    Enable({&w.vclCbSize, &w.vclEdtCheckSizePercent, &w.vcllblCheckSize}, on);
    double percent = 90;
    ParseNumberText(w.vclEdtCheckSizePercent.text(), percent);
    const std::optional<stUpgradeSizeBounds> b = UpgradeSizeBounds(w.vclCbSize.itemIndex(), percent);
    // No size picked yet: no bounds, so no check.
    w.stParameterWork.u8UpgradeSizeCheck = on && b ? 1 : 0;
    // With no bounds both limits are zeroed, so no stale range stays in the working set.
    w.stParameterWork.u32UpgradeSizeLow = b ? b->u32Low : 0;
    w.stParameterWork.u32UpgradeSizeHigh = b ? b->u32High : 0;
}

// ---------------- FAT layout ----------------

std::uint32_t ParameterFlashPart::FitFATLayout(std::uint32_t sizeMiB, std::uint8_t* alignOffset)
{
    // These three wrap the free FAT functions, adding the window's MBR option and, for fit and
    // check, the flash record.
    return ::FitFATLayout(sizeMiB, MBROption(), pAFMIRecord, alignOffset);
}

std::uint32_t ParameterFlashPart::CheckFATLayout(std::uint32_t sectors, bool testAlign, bool exactFill,
                                                 std::uint8_t* alignOffset)
{
    return ::CheckFATLayout(sectors, testAlign, exactFill, MBROption(), pAFMIRecord, alignOffset);
}

std::uint32_t ParameterFlashPart::CalcFATOverhead(std::uint32_t sizeMiB) const
{
    return ::CalcFATOverhead(sizeMiB, MBROption());
}

// ---------------- partitions ----------------

stPartitionLayout ParameterFlashPart::PartitionLayout()
{
    // The total comes from the leading number of the size label written by CalcFlashCapacity;
    // GetSecuritySize also stores the security size into the working record as a side effect.
    TvclFormParameter& w = Window();
    stPartitionLayout l;
    l.p1 = ReadPanel(Panel(w, 0));
    l.p2 = ReadPanel(Panel(w, 1));
    l.u32Nominal = CalcNominalCapacity();
    l.u32Total = LeadingNumber(w.vclLabelTotalMBSize2.caption());
    l.u32Security = GetSecuritySize();
    l.bMBR = MBROption();
    return l;
}

void ParameterFlashPart::ApplyPartitionLayout(const stPartitionLayout& l)
{
    TvclFormParameter& w = Window();
    // While this is set, vclPartitionPercentageClick returns at once, so setting the up-down
    // positions here does not start another recalculation.
    bApplyingLayout_ = true;
    for (int i = 0; i < 2; ++i) {
        const PanelControls p = Panel(w, i);
        const stPartitionPanel& s = i == 0 ? l.p1 : l.p2;
        p.upDown->setPosition(s.iPosition);
        p.percentEdit->setText(s.strPercentEdit);
        p.sizeEdit->setText(s.strSizeEdit);
        p.record->DiskSize = s.u32DiskSize;
        // Records the position the control now holds, so the next click's up or down direction is
        // measured from it.
        lastPosition_[i] = p.upDown->position();
    }
    bApplyingLayout_ = false;
    // The box is unticked only when the layout dropped partition 2 while it was still ticked, and
    // the operator gets a message.
    if (!l.p2.bChecked && w.vclcbxPartition2.checked()) {
        // Never a silent change of the recipe: the operator is told why partition 2 went.
        w.vclcbxPartition2.setChecked(false);
        ShowMessage("Partition 1 leaves no room for partition 2: partition 2 is unticked.");
    }
}

// Each recalculation reads the panels, computes in the layout, and writes the result back through
// ApplyPartitionLayout.
void ParameterFlashPart::RecalcPartitionSizes()
{
    stPartitionLayout l = PartitionLayout();
    ::RecalcPartitionSizes(l, pAFMIRecord);
    ApplyPartitionLayout(l);
}

void ParameterFlashPart::RecalcPartition1Size()
{
    stPartitionLayout l = PartitionLayout();
    ::RecalcPartition1Size(l, pAFMIRecord);
    ApplyPartitionLayout(l);
}

void ParameterFlashPart::RecalcPartition2Size()
{
    stPartitionLayout l = PartitionLayout();
    ::RecalcPartition2Size(l, pAFMIRecord);
    ApplyPartitionLayout(l);
}

// Nothing is checked until a capacity is known and the partition option is ticked.
void ParameterFlashPart::SplitPartitionCapacity()
{
    TvclFormParameter& w = Window();
    if (u32DiskCapacity == 0 || !w.vclcbxPartition.checked())
        return;
    // Partition 2 dropped for want of room still counts: partition 1 alone then has to fit.
    const bool partition2 = w.vclcbxPartition2.checked();
    RecalcPartitionSizes();
    stPartitionLayout l = PartitionLayout();
    // RecalcPartitionSizes may have unticked partition 2 through ApplyPartitionLayout; the tick
    // from before is put back into the layout so the fit check still counts it.
    l.p2.bChecked = partition2;
    if (!PartitionSizesFit(l, u32DiskCapacity)) {
        // The sizes as computed would not fit the drive: the set is not valid until they do.
        w.u8ParameterStatus = 0;
        ShowMessage("Disk capacity allocation error.");
    }
}

// Returns 0 when security is unticked or its edit is empty; otherwise the size is also written
// into the security record.
std::uint32_t ParameterFlashPart::GetSecuritySize()
{
    TvclFormParameter& w = Window();
    if (!w.vclcbxSecurity.checked() || w.vclEdtSecurityDiskSize.text().empty())
        return 0;
    const std::uint32_t size = LeadingNumber(w.vclEdtSecurityDiskSize.text());
    w.stParameterWork.stSecurity.DiskSize = size;
    return size;
}

// A panel whose size reads as 0 loses its partition tick and its CD-ROM tick.
void ParameterFlashPart::DropEmptyPartitions()
{
    TvclFormParameter& w = Window();
    for (int i = 0; i < 2; ++i) {
        const PanelControls p = Panel(w, i);
        if (LeadingNumber(p.sizeEdit->text(), 11) == 0) {
            p.box->setChecked(false);
            p.cdrom->setChecked(false);
        }
    }
}

// An empty path or a path that is not a regular file unticks CD-ROM; the error_code form turns
// file-system errors into "not a file" rather than an exception.
void ParameterFlashPart::CheckISOExists(int index)
{
    const PanelControls p = Panel(Window(), index);
    std::error_code ec;
    const std::string name = p.isoPath->text();
    if (name.empty() || !std::filesystem::is_regular_file(name, ec))
        p.cdrom->setChecked(false);
}

// The order matters: the disk-size edit is committed, partitions are recalculated and zero-size
// ones dropped, and only then is the security size fitted, since it reads the partition records
// that ApplyPartitionLayout wrote.
void ParameterFlashPart::ValidateAllParameter()
{
    TvclFormParameter& w = Window();
    if (w.vclbtDiskSize.checked())
        vclEdDiskSizeExit(nullptr);
    RecalcPartitionSizes();
    DropEmptyPartitions();
    vclEdtSecurityDiskSizeExit(nullptr);
    CheckPreloadSize(0);
    CheckPreloadSize(1);
    CheckISOExists(0);
    CheckISOExists(1);
}

// When ticked, the size edit stays disabled because the size comes from the percentage, and the
// percent controls are enabled only when not CD-ROM; the size is recalculated before the split is
// checked.
void ParameterFlashPart::vclcbxPartition1Click(gwf::Component*)
{
    TvclFormParameter& w = Window();
    const PanelControls p = Panel(w, 0);
    const bool cdrom = p.cdrom->checked();
    if (p.box->checked()) {
        w.vcllblPartition1DiskSize.setEnabled(true);
        p.sizeEdit->setEnabled(false);
        Enable({p.percentEdit, p.upDown}, !cdrom);
        RecalcPartition1Size();
        Enable({&w.vcllblPartition1MB, &w.vcllblPartition1Format, &w.vclCbPartition1FormatType,
                &w.vcllblPartition1Volume, &w.vclEdtPartition1Volume, p.cdrom, &w.vcllblPartition1ISOPath,
                &w.vclBtnPartition1BuildISO, &w.vclBtnPartition1BuildIMG, p.preloadPathLabel, p.isoSize, p.mbr},
               true);
        if (!cdrom)
            p.readOnly->setEnabled(true);
        Enable({&w.vclcbxPartition2, p.filePreload, p.imgPreload, &w.vclcbxSecurity}, true);
        SplitPartitionCapacity();
        return;
    }
    // Unticking partition 1 also unticks and disables partition 2 and security and unticks the
    // partition option itself, so no partition setting survives without partition 1.
    p.imgPreload->setChecked(false);
    p.imgPreload->setEnabled(false);
    p.filePreload->setChecked(false);
    p.cdrom->setChecked(false);
    Enable({&w.vcllblPartition1DiskSize, p.sizeEdit, &w.vcllblPartition1MB, &w.vcllblPartition1Format,
            &w.vclCbPartition1FormatType, &w.vcllblPartition1Volume, &w.vclEdtPartition1Volume, p.readOnly, p.cdrom,
            &w.vcllblPartition1ISOPath, p.isoPath, p.isoButton, p.isoSize, &w.vclBtnPartition1BuildISO,
            &w.vclBtnPartition1BuildIMG, p.preloadPathLabel, p.preloadButton, p.mbr, p.filePreload},
           false);
    w.vclcbxPartition2.setEnabled(false);
    w.vclcbxPartition2.setChecked(false);
    p.sizeEdit->setText("0");
    Enable({p.percentEdit, p.upDown}, false);
    w.vclcbxSecurity.setEnabled(false);
    w.vclcbxSecurity.setChecked(false);
    w.vclcbxPartition.setChecked(false);
}

// Mirrors the partition 1 handler, but here the split is checked before partition 2's size is
// recalculated, and unticking leaves partition 1, security and the partition option as they are.
void ParameterFlashPart::vclcbxPartition2Click(gwf::Component*)
{
    TvclFormParameter& w = Window();
    const PanelControls p = Panel(w, 1);
    const bool cdrom = p.cdrom->checked();
    if (p.box->checked()) {
        w.vcllblPartition2DiskSize.setEnabled(true);
        p.sizeEdit->setEnabled(false);
        Enable({p.percentEdit, p.upDown}, !cdrom);
        Enable({&w.vcllblPartition2MB, &w.vcllblPartition2Format, &w.vclCbPartition2FormatType,
                &w.vcllblPartition2Volume, &w.vclEdtPartition2Volume, p.cdrom, &w.vcllblPartition2ISOPath,
                &w.vclBtnPartition2BuildISO, &w.vclBtnPartition1BuildIMG, p.preloadPathLabel, p.isoSize, p.mbr,
                p.filePreload, p.imgPreload},
               true);
        if (!cdrom)
            p.readOnly->setEnabled(true);
        SplitPartitionCapacity();
        RecalcPartition2Size();
        return;
    }
    p.imgPreload->setChecked(false);
    p.imgPreload->setEnabled(false);
    p.filePreload->setChecked(false);
    p.cdrom->setChecked(false);
    Enable({&w.vcllblPartition2DiskSize, p.sizeEdit, &w.vcllblPartition2MB, &w.vcllblPartition2Format,
            &w.vclCbPartition2FormatType, &w.vcllblPartition2Volume, &w.vclEdtPartition2Volume, p.readOnly, p.cdrom,
            &w.vcllblPartition2ISOPath, p.isoPath, p.isoButton, p.isoSize, &w.vclBtnPartition2BuildISO,
            p.preloadPathLabel, p.preloadButton, p.mbr, p.filePreload},
           false);
    p.sizeEdit->setText("0");
    Enable({p.percentEdit, p.upDown}, false);
}

// Unticking CD-ROM restores the normal controls and disables the ISO ones; ticking it turns off
// MBR and both preloads and locks the sizes, since the size then comes from the ISO file.
void ParameterFlashPart::vclcbxPartitionCDROMClick(int index)
{
    TvclFormParameter& w = Window();
    const PanelControls p = Panel(w, index);
    if (!p.cdrom->checked()) {
        Enable({p.readOnly, p.mbr, p.filePreload, p.percentEdit, p.upDown}, true);
        Enable({p.isoPath, p.isoButton, p.isoSize}, false);
        return;
    }
    p.readOnly->setEnabled(true);
    p.readOnly->setChecked(false);
    p.mbr->setEnabled(false);
    p.mbr->setChecked(false);
    p.filePreload->setChecked(false);
    p.imgPreload->setChecked(false);
    Enable({p.isoPath, p.isoButton, p.isoSize}, true);
    Enable({p.preloadPath, p.preloadButton, p.percentEdit, p.upDown, p.sizeEdit}, false);
    std::error_code ec;
    const std::string iso = p.isoPath->text();
    // A missing ISO file clears the path and leaves the panel's size as it was.
    if (iso.empty() || !std::filesystem::is_regular_file(iso, ec)) {
        p.isoPath->setText({});
        return;
    }
    TakeISOSize(index, GetISOFileSize(iso));
}

// For a 700 MB ISO: the caption shows "700MB", the size edit and record hold 700, and the other
// panel (1 - index) is recalculated so it takes what remains.
void ParameterFlashPart::TakeISOSize(int index, std::uint32_t mb)
{
    const PanelControls p = Panel(Window(), index);
    p.isoSize->setCaption(std::to_string(mb) + "MB");
    p.sizeEdit->setText(std::to_string(mb));
    p.record->DiskSize = mb;
    RecalcPartitionSize(1 - index);
}

void ParameterFlashPart::RecalcPartitionSize(int index)
{
    if (index == 0)
        RecalcPartition1Size();
    else
        RecalcPartition2Size();
}

// A cancelled dialog, or no running application, changes nothing.
void ParameterFlashPart::vclBtnPartitionISOPathClick(int index)
{
    TvclFormParameter& w = Window();
    const PanelControls p = Panel(w, index);
    auto* app = gwf::Application::current();
    if (!app)
        return;
    gwf::FileRequest request;
    request.kind = gwf::FileDialogKind::Open;
    request.filter = "ISO File (*.iso)|*.iso";
    const std::string name = app->dialogs().fileDialog(request).value_or(std::string());
    if (name.empty())
        return;
    p.cdrom->setChecked(true);
    p.isoPath->setText(name);
    const std::uint32_t mb = GetISOFileSize(name);
    // An ISO larger than the current size is refused: with a size of "500" and a 700 MB ISO, the
    // path is cleared, CD-ROM is unticked and the P1 or P2 error is shown.
    if (mb > LeadingNumber(p.sizeEdit->text(), 11)) {
        p.isoPath->setText({});
        p.cdrom->setChecked(false);
        ShowMessage(index == 0 ? "P1 ROM Size Error" : "P2 ROM Size Error");
        return;
    }
    TakeISOSize(index, mb);
}

// The direction compares the new position with the last recorded one; the synced position is set
// under the guard so this handler does not run again for its own change.
void ParameterFlashPart::vclPartitionPercentageClick(int index)
{
    if (bApplyingLayout_)
        return;
    const PanelControls p = Panel(Window(), index);
    const int position = p.upDown->position();
    const bool up = position > lastPosition_[index];
    const int synced = SyncPercentUpDown(position, up, p.percentEdit->text());
    bApplyingLayout_ = true;
    p.upDown->setPosition(synced);
    bApplyingLayout_ = false;
    lastPosition_[index] = p.upDown->position();
    RecalcPartitionSize(index);
}

// Empty text is ignored; otherwise clipped text replaces the edit, and a new position is set under
// the guard and recorded before recalculating.
void ParameterFlashPart::vclPartitionPercentageExit(int index)
{
    const PanelControls p = Panel(Window(), index);
    if (p.percentEdit->text().empty())
        return;
    const stPercentEditLeave r = PercentEditLeave(p.percentEdit->text(), p.upDown->min(), p.upDown->max());
    if (r.clippedText)
        p.percentEdit->setText(*r.clippedText);
    if (r.position) {
        bApplyingLayout_ = true;
        p.upDown->setPosition(*r.position);
        bApplyingLayout_ = false;
        lastPosition_[index] = p.upDown->position();
    }
    RecalcPartitionSize(index);
}

void ParameterFlashPart::vclEdtSecurityDiskSizeExit(gwf::Component*)
{
    TvclFormParameter& w = Window();
    if (w.vclEdtSecurityDiskSize.text().empty())
        return;
    stSecurityPartition& sec = w.stParameterWork.stSecurity;
    sec.DiskSize = LeadingNumber(w.vclEdtSecurityDiskSize.text());
    // Summed in 64 bits so two 32-bit partition sizes cannot wrap.
    std::uint64_t used = 0;
    if (w.vclcbxPartition1.checked())
        used += w.stParameterWork.stPartition1.DiskSize;
    if (w.vclcbxPartition2.checked())
        used += w.stParameterWork.stPartition2.DiskSize;
    const std::uint32_t disk = LeadingNumber(w.vclLabelTotalMBSize2.caption());
    // The security size shrinks to what is left: with a disk of 8000, partitions using 7000 and
    // security 1500, it becomes 1000; with 8000 used it becomes 0, which unticks security.
    if (disk <= used + sec.DiskSize) {
        sec.DiskSize = disk > used ? static_cast<std::uint32_t>(disk - used) : 0;
        w.vclEdtSecurityDiskSize.setText(std::to_string(sec.DiskSize));
    }
    if (sec.DiskSize == 0)
        w.vclcbxSecurity.setChecked(false);
}

// ---------------- file preload ----------------

std::uint32_t ParameterFlashPart::CheckPreloadSize(int index)
{
    // Returns the folder size when it fits and 0 when preload is not ticked; any other result
    // clears both preload ticks, the path and the size caption, shows the message, and also
    // returns 0.
    const PanelControls p = Panel(Window(), index);
    const stPreloadCheck c = CheckPreloadFolder(index, p.filePreload->checked(), p.preloadPath->text(), p.sizeEdit->text());
    if (c.result == stPreloadCheck::Fits)
        return c.u32FolderMiB;
    if (c.result == stPreloadCheck::NotChecked)
        return 0;
    p.filePreload->setChecked(false);
    p.imgPreload->setChecked(false);
    p.preloadSize->setCaption({});
    p.preloadPath->setText({});
    ShowMessage(c.strMessage);
    return 0;
}

// An empty path does nothing; on failure the preload is cleared but its box stays enabled, and
// partition 1 also loses its size text when the folder is too large.
void ParameterFlashPart::CheckPartitionPreload(int index, const std::string& path, bool showMessage)
{
    const PanelControls p = Panel(Window(), index);
    if (path.empty())
        return;
    const stPreloadCheck c = CheckPreloadFolder(index, true, path, p.sizeEdit->text());
    if (c.result == stPreloadCheck::Fits) {
        p.preloadSize->setCaption(std::to_string(c.u32FolderMiB) + "MB");
        return;
    }
    p.filePreload->setChecked(false);
    p.imgPreload->setChecked(false);
    p.filePreload->setEnabled(true);
    p.preloadSize->setCaption({});
    p.preloadPath->setText({});
    if (index == 0 && c.result == stPreloadCheck::TooLarge)
        p.sizeEdit->setText({});
    if (showMessage)
        ShowMessage(c.strMessage);
}

void ParameterFlashPart::vclcbxPartitionFilePreloadClick(int index)
{
    const PanelControls p = Panel(Window(), index);
    if (!p.filePreload->checked()) {
        Enable({p.readOnly, p.mbr}, true);
        Enable({p.preloadPath, p.preloadButton, p.preloadPathLabel}, false);
        return;
    }
    p.readOnly->setEnabled(true);
    // Only partition 1 has its read-only tick cleared when file preload is ticked.
    if (index == 0)
        p.readOnly->setChecked(false);
    p.mbr->setEnabled(true);
    p.cdrom->setChecked(false);
    Enable({p.isoPath, p.isoButton, p.isoSize}, false);
    Enable({p.preloadPath, p.preloadButton, p.preloadPathLabel}, true);
    RecalcPartitionSize(index);
    // With no folder chosen yet, the folder dialog opens; otherwise the existing folder is checked
    // again and any failure is shown.
    if (p.preloadPath->text().empty())
        vclBtnPartitionPreloadPathClick(index);
    else
        CheckPartitionPreload(index, p.preloadPath->text(), true);
}

void ParameterFlashPart::vclBtnPartitionPreloadPathClick(int index)
{
    const PanelControls p = Panel(Window(), index);
    // The dialog starts at the current folder or at "."; a cancel or a missing application leaves
    // dir as it was.
    std::string dir = p.preloadPath->text().empty() ? "." : p.preloadPath->text();
    if (auto* app = gwf::Application::current()) {
        gwf::FileRequest request;
        request.kind = gwf::FileDialogKind::Folder;
        request.initialDir = dir;
        if (const std::optional<std::string> chosen = app->dialogs().fileDialog(request))
            dir = *chosen;
    }
    // When the result is still ".", no folder was chosen and file preload is unticked.
    if (dir == ".") {
        p.filePreload->setChecked(false);
        return;
    }
    p.preloadPath->setText(dir);
    // A result of 0 means the check failed or preload is off, so no size caption is written.
    const std::uint32_t mb = CheckPreloadSize(index);
    if (mb != 0)
        p.preloadSize->setCaption(std::to_string(mb) + "MB");
}
