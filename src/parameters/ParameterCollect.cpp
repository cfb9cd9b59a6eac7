// Collecting the parameter window into the working set and applying it to the next run.
#include "Formparameter.h"
#include "PartitionControls.h"
#include "Partitions.h"

#include "SerialNumber.h"
#include "SettingsFiles.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/ini/IniFile.h"

#include <algorithm>

namespace {

// The class library's conversions: the whole text must be a number (decimal or $/0x hex for
// integers), else its message.
std::optional<std::string> IntegerError(const gwf::Edit& edit)
{
    if (gw::ini::parseInteger(edit.text()))
        return std::nullopt;
    return "'" + edit.text() + "' is not a valid integer value";
}

std::optional<std::string> FloatError(const gwf::Edit& edit)
{
    if (gw::ini::parseFloat(edit.text()))
        return std::nullopt;
    return "'" + edit.text() + "' is not a valid floating point value";
}

// Text that does not parse yields 0. CheckCollectNumbers runs first, and it checks every edit read
// this way. The partition size edits are read only when their CD-ROM box is ticked, which is also
// the only time they are checked.
std::uint32_t IntegerOf(const gwf::Edit& edit)
{
    return static_cast<std::uint32_t>(gw::ini::parseInteger(edit.text()).value_or(0));
}

double FloatOf(const gwf::Edit& edit) { return gw::ini::parseFloat(edit.text()).value_or(0.0); }

// A negative item index clamps to 0, the first entry's index.
std::uint32_t IndexOf(const gwf::ComboBox& combo)
{
    return static_cast<std::uint32_t>(std::max(0, combo.itemIndex()));
}

} // namespace

// Every number the collection and the composition convert, before anything is changed: a bad one
// leaves the working set as it was.
bool TvclFormParameter::CheckCollectNumbers()
{
    // Every check runs, but only the first failure in this order is shown before the method
    // returns false.
    std::vector<std::optional<std::string>> errors;
    // The partition size edits count only while their CD-ROM box is ticked, the same condition
    // under which GetParameterFromUI reads them.
    if (vclcbxPartition1CDROM.checked())
        errors.push_back(IntegerError(vclEdtPartition1DiskSize));
    if (vclcbxPartition2CDROM.checked())
        errors.push_back(IntegerError(vclEdtPartition2DiskSize));
    errors.push_back(IntegerError(vclReadWriteCompareEdit));
    errors.push_back(FloatError(vclEdCardSizePercent));
    errors.push_back(IntegerError(vclEdtSecurityDiskSize));
    errors.push_back(IntegerError(vcledtCheckCapacityMB));
    errors.push_back(IntegerError(vcledtCheckUsedKB));
    errors.push_back(FloatError(vcledtChkMB));
    for (const auto& error : errors)
        if (error) {
            gwf::messageBox(*error, caption(), gwf::mbOK, gwf::MsgType::Error);
            return false;
        }
    return true;
}

bool TvclFormParameter::GetParameterFromUI()
{
    // Status 1 means the collected set may be applied. If neither MP nor QC is ticked, or a code
    // bank is missing, status drops to 0 but collection goes on and returns true. The working set
    // is then filled, yet CopyParameter refuses it. A bad number or an oversized ISO returns false
    // before stParameterWork is touched.
    u8ParameterStatus = 1;
    if (!vclcbxMP.checked() && !vclcbxQC.checked())
        u8ParameterStatus = 0;
    // The recipe's code bank is not on this station: nothing may run until one is chosen.
    if (!strMissingCodeBank.empty())
        u8ParameterStatus = 0;
    if (!CheckCollectNumbers()) {
        u8ParameterStatus = 0;
        return false;
    }

    // CD-ROM images must fit their partitions.
    for (int n : {1, 2}) {
        PartitionControls c = PartitionControlsOf(*this, n);
        if (!c.cdrom.checked())
            continue;
        // The limit is the partition's size edit and the image is the ISO file's size. Equal
        // values pass; only a larger image stops the collection.
        const std::uint64_t limit = IntegerOf(n == 1 ? vclEdtPartition1DiskSize : vclEdtPartition2DiskSize);
        const std::uint64_t image = GetISOFileSize(c.iso.text());
        if (image > limit) {
            u8ParameterStatus = 0;
            gwf::messageBox("Partition " + std::to_string(n) + "- ISO file large than allocate Partition size!!",
                            caption());
            return false;
        }
    }

    // Capacity is recalculated only when partitions are on and a hook is bound, and its result is
    // ignored.
    if (vclcbxPartition.checked() && partHooks.CalcFlashCapacity)
        partHooks.CalcFlashCapacity();

    stUIParameterMP& p = stParameterWork;
    p.u8MPEnable = vclcbxMP.checked();
    p.strIniPath = vclIniFilePathEdit.text();

    BuildMPFlow();

    // The flag is raised before the serial-number setting handler is invoked as if the combo had
    // changed, and it is not cleared here.
    g_SNSettingFromCollect = 1;
    vclCbSNSettingChange(&vclCbSNSetting);

    p.strBeginSN = BeginSerialToWrite();
    p.strEndSN = vclEndSerialEdit.text();
    p.strSNMask = vclSerialMaskEdit.text();
    // The counter file path depends on whether g_ExternalSN is nonzero; the same flag and
    // SNFilePath are passed to Seed as well.
    g_CurrentSN.Seed(p.strBeginSN, p.strEndSN, SerialCounterFile(g_ExternalSN != 0, SNFilePath(), p.strIniPath),
                     g_ExternalSN != 0, SNFilePath());

    // The radios are tested in order. If more than one reads checked, the last wins; if none does,
    // u32SizeType keeps its previous value.
    if (vclRbtnDefault.checked())
        p.u32SizeType = 0;
    if (vclRbtnPercentage.checked())
        p.u32SizeType = 1;
    if (vclbtDiskSize.checked())
        p.u32SizeType = 2;
    // Stored whatever size type is chosen.
    p.dblPercentage = FloatOf(vclEdCardSizePercent);

    // "name (remark)" yields the bare name.
    const std::string flash = vclCbFlashList.text();
    const std::size_t paren = flash.find('(');
    // For "ABC123 (TLC)" the paren is at 7 and the name is substr(0, 6), "ABC123", so the
    // character just before the paren is dropped too. A paren at 0 gives an empty name.
    p.strFlashID = paren == std::string::npos ? flash : flash.substr(0, paren >= 1 ? paren - 1 : 0);

    p.strCodePath = vcledtCodePath.text();
    const std::string& code = p.strCodePath;
    // The version is the text after the last slash or backslash, e.g. C:\fw\V1.02.bin gives
    // V1.02.bin. The array is zeroed, then the name is copied and cut to the array's size, so a
    // name that fills it has no trailing zero.
    const std::size_t slash = code.find_last_of("/\\");
    const std::string version = slash == std::string::npos ? code : code.substr(slash + 1);
    p.szFWVersion.fill('\0');
    std::copy_n(version.begin(), std::min(version.size(), p.szFWVersion.size()), p.szFWVersion.begin());

    p.strFormatLabel = vcledtFormatLabel.text();
    p.u8LEDEnable = vclLEDCheckBox.checked();
    // A text not in the LED table maps to 255.
    p.u8LEDIdle = LEDTextToCode(vclCbLEDIdle.text());
    p.u8LEDRead = LEDTextToCode(vclCbLEDRead.text());
    p.u8LEDWrite = LEDTextToCode(vclCbLEDWrite.text());
    p.u8PartitionEnable = vclcbxPartition.checked();

    for (int n : {1, 2}) {
        PartitionControls c = PartitionControlsOf(*this, n);
        stPublicPartition& part = n == 1 ? p.stPartition1 : p.stPartition2;
        part.Enable = c.enable.checked();
        // A negative combo index becomes format type 0.
        part.FormatType = IndexOf(c.formatType);
        part.VolumeLabel = c.volume.text();
        part.ReadOnly = c.readOnly.checked();
        part.CDROMEnable = c.cdrom.checked();
        part.ISOPath = c.iso.text();
        part.MBR = c.mbr.checked();
        part.FilePreloadEnable = c.filePreload.checked();
        part.IMGFilePreloadEnable = c.imgPreload.checked();
        part.PreloadPath = c.preload.text();
        part.IMGPreloadPath = c.imgPath.text();
    }

    stSecurityPartition& sec = p.stSecurity;
    sec.Enable = vclcbxSecurity.checked();
    sec.DiskSize = IntegerOf(vclEdtSecurityDiskSize);
    sec.FormatType = IndexOf(vclCbSecurityFormatType);
    CopyToField(sec.VolumeLabel, vclEdtSecurityVolume.text());
    CopyToField(sec.PassWord, vclEdtlSecurityPSW.text());

    p.u8DataOutput = vclCBDataOutput.checked();

    stQCSetting& qc = p.stQC;
    qc.u8QCEnable = vclcbxQC.checked();
    qc.u8ChkVID = vclcbxCheckVID.checked();
    qc.u8ChkPID = vclcbxCheckPID.checked();
    qc.u8ChkVendorStr = vclcbxCheckVendorStr.checked();
    qc.u8ChkProductStr = vclcbxCheckProuctStr.checked();
    qc.u8ChkInqVendorStr = vclcbxCheckInqVendorStr.checked();
    qc.u8ChkInqProductStr = vclcbxCheckInqProuctStr.checked();
    qc.u8ChkCodeVer = vclcbxCheckCodeVer.checked();
    qc.u8ChkDiskFormat = vclcbxCheckDiskFormat.checked();
    qc.u8ChkDiskLabel = vclcbxCheckDiskLabel.checked();
    qc.u8ChkCapacity = vclcbxCheckCapacity.checked();
    qc.u32ChkCapacityMB = IntegerOf(vcledtCheckCapacityMB);
    qc.u8ChkUsedSize = vclcbxCheckUsedSize.checked();
    qc.u32ChkUsedKB = IntegerOf(vcledtCheckUsedKB);
    qc.dblChkUsedMB = FloatOf(vcledtChkMB);
    qc.u8ChkUsedSizeMB = vclChkUseMB.checked();
    qc.u8ChkFWBinVer = vclcbxChkFWBinVer.checked();
    // Returns true here even when the status was set to 0 above.
    return true;
}

bool TvclFormParameter::CopyParameter()
{
    // Called from another thread, it runs itself through synchronize on the GUI thread and returns
    // the result that run stored.
    if (gwf::Application& a = gwf::app(); !a.isGuiThread()) {
        bool applied = false;
        a.synchronize([&] { applied = CopyParameter(); });
        return applied;
    }
    // A set that failed its collection is never applied: the last valid one stays for the next run.
    // The drive gets its identity strings in the station language's code page.
    bool apply = u8ParameterStatus == 1;
    // Works on a copy, so a failed encoding leaves stParameterApplied and stRunApplied as they
    // were.
    stUIParameterMP applied = stParameterWork;
    // Each of the four identity strings is encoded in turn. A failure clears apply, but the loop
    // goes on and leaves that field unencoded in the copy.
    for (const DriveStringField& f : g_DriveStringFields) {
        std::optional<std::string> bytes = gw::ini::encodeText(applied.*f.field, StationCodePage());
        apply = apply && bytes;
        if (bytes)
            applied.*f.field = std::move(*bytes);
    }
    if (apply) {
        stParameterApplied = std::move(applied);
        // Taken after the assignment, so the snapshot's parameter set is the one just applied.
        stRunApplied = TakeRunSnapshot();
    }
    // Runs whether or not the set was applied.
    if (partHooks.FlashIDToHex)
        partHooks.FlashIDToHex();
    return apply;
}
