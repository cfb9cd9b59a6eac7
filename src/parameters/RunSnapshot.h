// What a port's worker takes into a run: the applied parameter set and every window value the
// stages would otherwise read from controls. Filled on the GUI thread when a run is applied;
// workers read only their own copy.
#pragma once

#include "FlashPartData.h"
#include "ParameterRecords.h"

#include <cstdint>
#include <memory>
#include <string>

// The QC group's controls as they stood when the run was applied.
struct stQCWindowValues {
    bool bCheckVID = false;
    bool bCheckPID = false;
    bool bCheckVendorStr = false;
    bool bCheckProductStr = false;
    bool bCheckInqVendorStr = false;
    bool bCheckInqProductStr = false;
    bool bCheckCodeVer = false;
    bool bCheckDiskFormat = false;
    bool bCheckDiskLabel = false;
    bool bCheckCapacity = false;
    bool bCheckUsedSize = false;
    bool bCheckUsedSizeMB = false;
    bool bCheckFWBinVer = false;
    std::string strVID;            // vclEdtQCVID
    std::string strPID;            // vclEdtQCPID
    std::string strVendor;         // vclEdtQCVendor
    std::string strProduct;        // vclEdtQCProductor
    std::string strInqVendor;      // vclEdtQCInqVendor
    std::string strInqProduct;     // vclEdtQCInqProductor
    std::string strFormatLabel;    // vclEdtQCFMTLabel
    std::string strCapacityMB;     // vcledtCheckCapacityMB
    std::string strUsedKB;         // vcledtCheckUsedKB
    std::string strUsedMB;         // vcledtChkMB
    // File compare and R/W compare, which exclude each other.
    bool bCompareFile = false;     // chkCompareFile
    std::string strSourcePath;     // edSrcPath
    bool bCompareIMGFile = false;  // chkCompareIMGFile
    std::string strIMGPath;        // edIMGPath
    bool bRWCompare = false;       // vclChkRWQCompare
    int iRWPercentage = 0;         // vclTKRWPercentage position, 0 to 100
    bool operator==(const stQCWindowValues&) const = default;
};

struct stRunSnapshot {
    stUIParameterMP stParameter;       // the applied set
    bool bQCEnable = false;            // vclcbxQC
    stQCWindowValues stQCWindow;
    std::string strFlashListText;      // vclCbFlashList text: the selected flash part as the operator saw it
    std::string strDiskTypeText;       // vclCbDiskType text ("Removble", "Fixed")
    std::string strFormatLabel;        // vcledtFormatLabel
    int iSNType = 0;                   // vclCbSNSetting item index
    std::string strSNLength;           // vclCbxSNLen text
    std::string strSNMask;             // vclSerialMaskEdit
    std::string strFactoryCode;        // [StandardSetting] FactoryCode, 5 characters
    bool bPartition1CDROM = false;     // vclcbxPartition1CDROM
    bool bPartition2CDROM = false;     // vclcbxPartition2CDROM
    bool bMBR = false;                 // vclcbxMBR
    // Upgrade size check: the four fields the size-check stage reads.
    std::uint8_t u8UpgradeSizeCheck = 0;
    std::uint32_t u32UpgradeSizeLow = 0;
    std::uint32_t u32UpgradeSizeHigh = 0;
    std::uint32_t u32UserSize = 0;
    // Taken at Start for the port workers: the main window's "Reset Port" box (cbResetPort) and the
    // settings file's [UserDef] WaitRCount and [StandardSetting] FlashCECnt.
    bool bResetPort = false;
    int iWaitRCount = 40;
    int iFlashCECnt = 1;
    // The selected part's record, SLC table, images and code information, copied at apply time.
    std::shared_ptr<const stFlashPartData> spFlashPart;
    bool operator==(const stRunSnapshot&) const = default;
};
