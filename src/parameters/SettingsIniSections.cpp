// Loading the settings INI's partition, security and QC sections into the window, with the rules
// that keep ISO images, preload folders, image files and compare sources consistent.
#include "Formparameter.h"
#include "PartitionControls.h"
#include "Partitions.h"
#include "SettingsFiles.h"

#include "platform/ini/IniFile.h"

#include <cstdio>
#include <filesystem>

namespace {

// Image rule, then the preload rule.
void LoadPreloadBoxes(const gw::ini::IniDocument& ini, PartitionControls& c)
{
    // Three cases follow: an image path naming an existing file, a non-empty path that is not an
    // existing file, and an empty path.
    const std::string image = c.imgPath.text();
    if (!image.empty() && IsExistingFile(image)) {
        // Image preload is taken from the INI only when the image file exists; when it ends up
        // unchecked, the file-preload box is greyed out.
        c.imgPreload.setChecked(ini.ReadInteger(c.section, "IMGFilePreloadEnable", 0) != 0);
        if (!c.imgPreload.checked())
            c.filePreload.setEnabled(false);
    } else if (!image.empty()) {
        // A stale image path clears both preload boxes and both path edits, so no missing file is
        // left selected.
        c.imgPreload.setChecked(false);
        c.filePreload.setChecked(false);
        c.imgPath.setText("");
        c.preload.setText("");
    } else {
        c.imgPreload.setChecked(false);
    }
}

// Must run after LoadPreloadBoxes, because it reads the image-preload box that call sets.
void LoadFilePreload(const gw::ini::IniDocument& ini, PartitionControls& c)
{
    // Image preload takes precedence, so the file-preload box is left as LoadPreloadBoxes set it.
    if (c.imgPreload.checked())
        return;
    // File preload is checked only when a preload folder is present and the INI flag is non-zero;
    // an empty folder forces it off.
    c.filePreload.setChecked(!c.preload.text().empty() && ini.ReadInteger(c.section, "FilePreloadEnable", 0) != 0);
}
} // namespace

// Fills partitions 1 and 2, the security record and the QC group from the INI, writing disk sizes
// and security fields into stParameterWork along the way.
void TvclFormParameter::LoadPartitionAndQCSections(const gw::ini::IniDocument& ini, const std::string& p1Percent,
                                                   const std::string& p2Percent,
                                                   const std::function<int(const std::string&)>& tenths)
{
    // Disk sizes and security fields are written into the working record through this reference.
    stUIParameterMP& p = stParameterWork;
    PartitionControls p1 = PartitionControlsOf(*this, 1);
    PartitionControls p2 = PartitionControlsOf(*this, 2);
    // Shows the ISO size as "<n>MB" only when an ISO path is set and CD-ROM mode is on; otherwise
    // the caption is left unchanged.
    auto isoSizeLabel = [](PartitionControls& c) {
        if (!c.iso.text().empty() && c.cdrom.checked()) {
            const std::uint64_t mib = GetISOFileSize(c.iso.text());
            c.isoSize.setCaption(std::to_string(mib) + "MB");
        }
    };
    // A partition that is disabled but in CD-ROM mode has its ISO edit, button and size label
    // greyed out.
    auto isoControlsOff = [](PartitionControls& c) {
        if (!c.enable.checked() && c.cdrom.checked()) {
            c.iso.setEnabled(false);
            c.isoButton.setEnabled(false);
            c.isoSize.setEnabled(false);
        }
    };
    // An out-of-range stored index falls back to item 0; with three items, a stored 5 or -1 both
    // give 0.
    auto loadFormatType = [&ini](PartitionControls& c) {
        const int v = ini.ReadInteger(c.section, "FormatType", 0);
        c.formatType.setItemIndex(v < 0 || v >= static_cast<int>(c.formatType.items().size()) ? 0 : v);
    };

    // Partition 1.
    p1.iso.setText(ini.ReadString("Partition1", "ISOPath", ""));
    p1.cdrom.setChecked(ini.ReadInteger("Partition1", "CDROMEnable", 0) != 0);
    // The hook is optional and takes a zero-based partition index: 0 here, 1 for partition 2.
    if (partHooks.CheckISOExists)
        partHooks.CheckISOExists(0);
    vclcbxPartition.setChecked(ini.ReadInteger("Partition", "PartitionEnable", 0) != 0);
    p1.enable.setChecked(ini.ReadInteger("Partition1", "Enable", 0) != 0);
    p.stPartition1.DiskSize = static_cast<std::uint32_t>(ini.ReadInteger("Partition1", "DiskSize", 0));
    {
        // The hook's percentage is used when present, otherwise dblDefaultPercentage.
        const double disk = partHooks.GetDiskSizePercent ? partHooks.GetDiskSizePercent() : dblDefaultPercentage;
        const double stored = gw::ini::parseFloat(p1Percent).value_or(50.0);
        // An empty, unparsable or exactly 50 stored percentage is replaced by the disk value; a
        // stored "75" is kept as 75.
        const double v = p1Percent.empty() || stored == 50.0 ? disk : stored;
        vclEdPartition1Percentage.setText(PercentText(v));
        // The up-down position comes from the edit's text after formatting, so both show the same
        // value.
        vclUDPartition1Percentage.setPosition(tenths(vclEdPartition1Percentage.text()));
    }
    p1.readOnly.setChecked(ini.ReadInteger("Partition1", "ReadOnly", 0) != 0);
    p1.preload.setText(ini.ReadString("Partition1", "PreloadPath", ""));
    p1.imgPath.setText(ini.ReadString("Partition1", "IMGPreloadPath", ""));
    // The preload and image paths must be set first, because both helpers read them from the
    // controls.
    LoadPreloadBoxes(ini, p1);
    LoadFilePreload(ini, p1);
    p1.volume.setText(ini.ReadString("Partition1", "VolumeLabel", ""));
    p1.mbr.setChecked(ini.ReadInteger("Partition1", "MBR", 0) != 0);
    // An empty volume label falls back to the format label edit.
    if (p1.volume.text().empty())
        p1.volume.setText(vcledtFormatLabel.text());
    loadFormatType(p1);
    isoControlsOff(p1);
    isoSizeLabel(p1);

    // Partition 2.
    p2.iso.setText(ini.ReadString("Partition2", "ISOPath", ""));
    p2.cdrom.setChecked(ini.ReadInteger("Partition2", "CDROMEnable", 0) != 0);
    if (partHooks.CheckISOExists)
        partHooks.CheckISOExists(1);
    p2.enable.setChecked(ini.ReadInteger("Partition2", "Enable", 0) != 0);
    p.stPartition2.DiskSize = static_cast<std::uint32_t>(ini.ReadInteger("Partition2", "DiskSize", 0));
    p2.readOnly.setChecked(ini.ReadInteger("Partition2", "ReadOnly", 0) != 0);
    p2.preload.setText(ini.ReadString("Partition2", "PreloadPath", ""));
    p2.imgPath.setText(ini.ReadString("Partition2", "IMGPreloadPath", ""));
    LoadPreloadBoxes(ini, p2);
    p2.volume.setText(ini.ReadString("Partition2", "VolumeLabel", ""));
    p2.mbr.setChecked(ini.ReadInteger("Partition2", "MBR", 0) != 0);
    // Partition 2's file system is stored like partition 1's and read back the same way.
    loadFormatType(p2);
    // When partition 2 is unsupported, its CD-ROM, file-preload and enable boxes are forced off
    // whatever the INI says.
    if (u8Partition2Supported == 0) {
        p2.cdrom.setChecked(false);
        p2.filePreload.setChecked(false);
        p2.enable.setChecked(false);
    }
    // Both preload hooks run only after both preload folders are filled in.
    if (partHooks.CheckPartition1Preload)
        partHooks.CheckPartition1Preload(p1.preload.text());
    if (partHooks.CheckPartition2Preload)
        partHooks.CheckPartition2Preload(p2.preload.text());
    isoSizeLabel(p2);
    isoControlsOff(p2);
    // An enabled data partition takes its size from p2Percent in tenths; a position of 255 is
    // shown as PercentText(25.5).
    if (p2.enable.checked() && !p2.cdrom.checked()) {
        const int position = tenths(p2Percent);
        vclEdP2Percentage.setText(PercentText(position * 0.1));   // the up-down's edit agrees first
        vclUDP2Percentage.setPosition(position);
        // Reading the position back catches a zero result, which turns partition 2 off.
        if (vclUDP2Percentage.position() == 0)
            p2.enable.setChecked(false);
    } else if (!p2.enable.checked()) {
        vclEdP2Percentage.setText("0");
        vclUDP2Percentage.setPosition(0);
        vclEdtPartition2DiskSize.setText("0");
    }
    // Runs after the unsupported check above, so the INI flag is read again for the file-preload
    // box.
    LoadFilePreload(ini, p2);

    // Security: read into the record (fields cut to size), then shown.
    stSecurityPartition& sec = p.stSecurity;
    // The INI flag is honoured only when security is supported.
    if (u8SecuritySupported)
        vclcbxSecurity.setChecked(ini.ReadInteger("Security", "Enable", 0) != 0);
    else
        vclcbxSecurity.setChecked(false);
    sec.DiskSize = static_cast<std::uint32_t>(ini.ReadInteger("Security", "DiskSize", 0));
    sec.FormatType = static_cast<std::uint32_t>(ini.ReadInteger("Security", "FormatType", 0));
    CopyToField(sec.PassWord, ini.ReadString("Security", "PassWord", ""));
    CopyToField(sec.VolumeLabel, ini.ReadString("Security", "VolumeLabel", ""));
    const int secFormat = static_cast<int>(sec.FormatType);
    // Stored format types at or beyond the item count fall back to item 0.
    vclCbSecurityFormatType.setItemIndex(
        secFormat < static_cast<int>(vclCbSecurityFormatType.items().size()) ? secFormat : 0);
    // The edits show the record's fields after CopyToField, not the raw INI strings.
    vclEdtSecurityVolume.setText(FieldText(sec.VolumeLabel));
    vclEdtlSecurityPSW.setText(FieldText(sec.PassWord));
    vclEdtSecurityDiskSize.setText(std::to_string(sec.DiskSize));

    // QC group.
    const char* qs = "QCSetting";
    vclcbxQC.setChecked(ini.ReadInteger(qs, "QCEnable", 0) != 0);
    // MP-only mode forces QC off after it has been read.
    if (u8MPOnly)
        vclcbxQC.setChecked(false);
    struct Flag {
        gwf::CheckBox& box;
        const char* key;
    };
    // Each QC check defaults to 1, so a missing key leaves its box checked.
    for (const Flag& f : {Flag{vclcbxCheckVID, "ChkVID"}, Flag{vclcbxCheckPID, "ChkPID"},
                          Flag{vclcbxCheckVendorStr, "ChkVendorStr"}, Flag{vclcbxCheckProuctStr, "ChkProuctStr"},
                          Flag{vclcbxCheckInqVendorStr, "QCInqVendorEnable"},
                          Flag{vclcbxCheckInqProuctStr, "QCInqProductEnable"}, Flag{vclcbxCheckCodeVer, "ChkCodeVer"},
                          Flag{vclcbxCheckDiskFormat, "ChkDiskFormat"}, Flag{vclcbxCheckDiskLabel, "ChkDiskLabel"}})
        f.box.setChecked(ini.ReadInteger(qs, f.key, 1) != 0);
    struct Text {
        gwf::Edit& edit;
        const char* key;
        const gwf::Edit& fallback;
    };
    for (const Text& t : {Text{vclEdtQCVID, "QCVID", vclVIDEdit}, Text{vclEdtQCPID, "QCPID", vclPIDEdit},
                          Text{vclEdtQCVendor, "QCVendor", vclVendorStringEdit},
                          Text{vclEdtQCProductor, "QCProduct", vclProductStringEdit},
                          Text{vclEdtQCInqVendor, "QCInqVendor", vclInqVendorStringEdit},
                          Text{vclEdtQCInqProductor, "QCInqProduct", vclInqProductStringEdit},
                          Text{vclEdtQCFMTLabel, "QCFMTLabel", vcledtFormatLabel}}) {
        // An empty stored QC text is replaced by the matching main-parameter edit, for example
        // QCVID by the VID edit.
        t.edit.setText(ini.ReadString(qs, t.key, ""));
        if (t.edit.text().empty())
            t.edit.setText(t.fallback.text());
    }
    vclcbxChkFWBinVer.setChecked(ini.ReadInteger(qs, "Check FW Version", 0) != 0);
    // Capacity defaults to 1 MB and used size to 8 KB; each edit is enabled only while its
    // checkbox is checked.
    vcledtCheckCapacityMB.setText(std::to_string(ini.ReadInteger(qs, "ChkCapacityMB", 1)));
    vclcbxCheckCapacity.setChecked(ini.ReadInteger(qs, "ChkCapacity", 1) != 0);
    vcledtCheckCapacityMB.setEnabled(vclcbxCheckCapacity.checked());
    vcledtCheckUsedKB.setText(std::to_string(ini.ReadInteger(qs, "ChkUsedKB", 8)));
    vclcbxCheckUsedSize.setChecked(ini.ReadInteger(qs, "ChkUsedSize", 1) != 0);
    vcledtCheckUsedKB.setEnabled(vclcbxCheckUsedSize.checked());
    // The float is formatted back to text for the edit, defaulting to 0.0.
    vcledtChkMB.setText(gw::ini::formatFloat(ini.ReadFloat(qs, "ChkUsedMB", 0.0)));
    vclChkUseMB.setChecked(ini.ReadInteger(qs, "ChkUsedSizeMB", 0) != 0);
    vcledtChkMB.setEnabled(vclChkUseMB.checked());

    // Compare sources: partition 1's preload folder wins over the stored compare folder.
    edSrcPath.setText(p1.preload.text().empty() ? ini.ReadString(qs, "QCComparePath", "") : p1.preload.text());
    chkCompareFile.setChecked(ini.ReadInteger(qs, "QCComparePathEnable", 0) != 0);
    edIMGPath.setText(ini.ReadString(qs, "QCCompareIMGPath", ""));
    // With no image path the image compare is off; with a path but QC off, both compare boxes keep
    // the values set above.
    if (edIMGPath.text().empty()) {
        chkCompareIMGFile.setChecked(false);
    } else if (vclcbxQC.checked()) {
        // Only an existing image file can enable image compare; a missing one turns off both image
        // and folder compare.
        if (IsExistingFile(edIMGPath.text())) {
            const std::string image = edIMGPath.text();
            chkCompareIMGFile.setChecked(ini.ReadInteger(qs, "QCCompareIMGPathEnable", 0) != 0);
            if (chkCompareIMGFile.checked()) {
                edIMGPath.setText(image);
                // When enabled, the image-button handler runs as if the button had been pressed,
                // with the path already set.
                btIMGPathClick(&btIMGPath);
            } else {
                // A disabled image compare clears the path.
                edIMGPath.setText("");
            }
        } else {
            chkCompareIMGFile.setChecked(false);
            chkCompareFile.setChecked(false);
        }
    }
    vclTKRWPercentage.setPosition(ini.ReadInteger(qs, "RWQComparePercentage", 0));
    vclChkRWQCompare.setChecked(ini.ReadInteger(qs, "RWQCompareEnable", 0) != 0);
    // A zero compare percentage forces read/write compare off, even if its INI flag is set.
    if (vclTKRWPercentage.position() == 0)
        vclChkRWQCompare.setChecked(false);
}
