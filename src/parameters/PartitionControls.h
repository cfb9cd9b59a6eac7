// The controls of one public partition on the parameter window, so partition 1 and 2 share the code
// that collects, loads and preloads them.
#pragma once

#include "Formparameter.h"

// Holds references to the form's controls, so a value must not outlive the TvclFormParameter it
// was built from. Shared code takes one of these instead of branching on the partition number.
struct PartitionControls {
    // "Partition1" or "Partition2", as set by PartitionControlsOf.
    const char* section;  // settings INI section
    gwf::CheckBox& enable;
    gwf::CheckBox& readOnly;
    gwf::CheckBox& cdrom;
    gwf::CheckBox& filePreload;
    gwf::CheckBox& imgPreload;
    gwf::CheckBox& mbr;
    gwf::ComboBox& formatType;
    gwf::Edit& iso;
    gwf::Edit& preload;
    gwf::Edit& imgPath;
    gwf::Edit& volume;
    gwf::Button& isoButton;
    gwf::Label& isoSize;
    gwf::Label& preloadSize;
    gwf::Label& imgLabel;
};

// Partition 1 or 2.
inline PartitionControls PartitionControlsOf(TvclFormParameter& f, int partition)
{
    // Only 2 selects the second partition; every other value, including 0 or 3, yields partition
    // 1's controls.
    if (partition == 2)
        return {"Partition2",          f.vclcbxPartition2,           f.vclcbxPartition2ReadOnly,
                f.vclcbxPartition2CDROM, f.vclcbxPartition2FilePreload, f.vclcbxPartition2IMGPreload,
                f.vclcbxPartition2MBR, f.vclCbPartition2FormatType,  f.vclEdtPartition2ISOPath,
                f.vclEdtPartition2Preload, f.vclEdtPartition2IMGPreload, f.vclEdtPartition2Volume,
                f.vclBtnPartition2ISOPath, f.vcllblPartition2ISOSize,  f.vcllblPartition2PreloadSize,
                f.vcllblPartition2IMGPath};
    return {"Partition1",          f.vclcbxPartition1,           f.vclcbxPartition1ReadOnly,
            f.vclcbxPartition1CDROM, f.vclcbxPartition1FilePreload, f.vclcbxPartition1IMGPreload,
            f.vclcbxPartition1MBR, f.vclCbPartition1FormatType,  f.vclEdtPartition1ISOPath,
            f.vclEdtPartition1Preload, f.vclEdtPartition1IMGPreload, f.vclEdtPartition1Volume,
            f.vclBtnPartition1ISOPath, f.vcllblPartition1ISOSize,  f.vcllblPartition1PreloadSize,
            f.vcllblPartition1IMGPath};
}
