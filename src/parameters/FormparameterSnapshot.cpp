// What a run takes from the parameter window besides the applied parameter set.
#include "Formparameter.h"
#include "SettingsFiles.h"
#include "UserBadBlock.h"

// Gathers into one value what a run reads from the window. That is a copy of the applied parameter
// set, the QC window's ticks and raw edit texts, and the live texts and selections of the flash,
// disk, serial-number, factory-code and partition controls. CopyParameter calls it right after
// replacing stParameterApplied, so the copy holds the set just applied.
stRunSnapshot TvclFormParameter::TakeRunSnapshot() const
{
    stRunSnapshot s;
    s.stParameter = stParameterApplied;
    // Read from the checkbox at the time of the call, not from the QC settings inside the applied
    // set.
    s.bQCEnable = vclcbxQC.checked();

    // A reference into the snapshot, so every assignment below lands in s.stQCWindow. The edits
    // are kept as raw texts, unlike the numbers GetParameterFromUI converts them to.
    stQCWindowValues& qc = s.stQCWindow;
    qc.bCheckVID = vclcbxCheckVID.checked();
    qc.bCheckPID = vclcbxCheckPID.checked();
    qc.bCheckVendorStr = vclcbxCheckVendorStr.checked();
    qc.bCheckProductStr = vclcbxCheckProuctStr.checked();
    qc.bCheckInqVendorStr = vclcbxCheckInqVendorStr.checked();
    qc.bCheckInqProductStr = vclcbxCheckInqProuctStr.checked();
    qc.bCheckCodeVer = vclcbxCheckCodeVer.checked();
    qc.bCheckDiskFormat = vclcbxCheckDiskFormat.checked();
    qc.bCheckDiskLabel = vclcbxCheckDiskLabel.checked();
    qc.bCheckCapacity = vclcbxCheckCapacity.checked();
    qc.bCheckUsedSize = vclcbxCheckUsedSize.checked();
    qc.bCheckUsedSizeMB = vclChkUseMB.checked();
    qc.bCheckFWBinVer = vclcbxChkFWBinVer.checked();
    qc.strVID = vclEdtQCVID.text();
    qc.strPID = vclEdtQCPID.text();
    qc.strVendor = vclEdtQCVendor.text();
    qc.strProduct = vclEdtQCProductor.text();
    qc.strInqVendor = vclEdtQCInqVendor.text();
    qc.strInqProduct = vclEdtQCInqProductor.text();
    qc.strFormatLabel = vclEdtQCFMTLabel.text();
    qc.strCapacityMB = vcledtCheckCapacityMB.text();
    qc.strUsedKB = vcledtCheckUsedKB.text();
    qc.strUsedMB = vcledtChkMB.text();
    qc.bCompareFile = chkCompareFile.checked();
    qc.strSourcePath = edSrcPath.text();
    qc.bCompareIMGFile = chkCompareIMGFile.checked();
    qc.strIMGPath = edIMGPath.text();
    qc.bRWCompare = vclChkRWQCompare.checked();
    qc.iRWPercentage = vclTKRWPercentage.position();

    s.strFlashListText = vclCbFlashList.text();
    s.strDiskTypeText = vclCbDiskType.text();
    s.strFormatLabel = vcledtFormatLabel.text();
    s.iSNType = vclCbSNSetting.itemIndex();
    s.strSNLength = vclCbxSNLen.text();
    s.strSNMask = vclSerialMaskEdit.text();
    s.strFactoryCode = FieldText(szFactoryCode);
    s.bPartition1CDROM = vclcbxPartition1CDROM.checked();
    s.bPartition2CDROM = vclcbxPartition2CDROM.checked();
    s.bMBR = vclcbxMBR.checked();
    // These four come from the working set rather than the applied copy, so they follow
    // stParameterWork even where it differs from stParameterApplied.
    s.u8UpgradeSizeCheck = stParameterWork.u8UpgradeSizeCheck;
    s.u32UpgradeSizeLow = stParameterWork.u32UpgradeSizeLow;
    s.u32UpgradeSizeHigh = stParameterWork.u32UpgradeSizeHigh;
    s.u32UserSize = stParameterWork.u32UserSize;
    s.iWaitRCount = ReadWaitRCount();
    s.iFlashCECnt = ReadFlashCECnt();
    s.spFlashPart = TakeFlashPartData();
    // Only the snapshot's copy of the list is replaced; stParameterApplied keeps the list it had.
    s.stParameter.vecUserMarkOBB = EffectiveUserMarkOBB(vclRDMarkOBBCheckBox->checked(), s.stParameter.vecUserMarkOBB);
    return s;
}
