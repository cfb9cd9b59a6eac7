// Reading a produced drive back the way its user and its firmware see it: the volume of an area
// exported from the drive's sectors and judged by the outside checkers (fsck.fat, fsck.exfat, mtools),
// its files listed and copied, and the system records read with the read-system-data command and
// through page reads.
#pragma once

#include "Classes/UFDFunction.h"
#include "Classes/VolumeReader.h"
#include "VolumeTools.h"
#include "platform/sim/SimDrive.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace readback {

// The volume of the area that starts at sector `areaStart` (behind a partition table or not), exported
// from the drive into an image of its own in `temp`: `count` sectors, or the volume's own size when 0.
// The image's path; the volume's first sector and kind are returned. Empty path with `error` on failure.
std::string ExportVolume(SectorDevice& device, const gw::sim::SimDrive& drive, const voltest::TempDir& temp,
                         uint64_t areaStart, uint64_t& volumeStart, VolumeLayout::Kind& kind, std::string& error,
                         uint64_t count = 0);
// fsck.fat -n or fsck.exfat -n on the area's volume.
voltest::ToolResult Fsck(SectorDevice& device, const gw::sim::SimDrive& drive, const voltest::TempDir& temp,
                         uint64_t areaStart);
// Every file and folder of the area's volume by relative path, with the file bytes ("<dir>" for
// folders), as voltest::Tree gives a folder: copied out with mcopy for FAT, read with VolumeReader for
// exFAT. nullopt with `error` when the volume cannot be read.
std::optional<std::map<std::string, std::string>> VolumeTree(SectorDevice& device, const gw::sim::SimDrive& drive,
                                                             const voltest::TempDir& temp, uint64_t areaStart,
                                                             std::string& error);

// A drive after its run, opened again on its port's volume as the host finds it now.
class DriveReadBack {
public:
    DriveReadBack(gw::sim::SimDrive& drive, const std::string& volumePath, const UFDEnvironment& env,
                  const uint8_t* afmi);
    ~DriveReadBack();
    DriveReadBack(const DriveReadBack&) = delete;
    DriveReadBack& operator=(const DriveReadBack&) = delete;

    bool Opened() const;
    // CODE_STATE_BCODE, _MCODE or _SCODE; -1 when the read fails.
    int CodeState();
    // READ CAPACITY's last LBA; nullopt when the command fails.
    std::optional<uint32_t> LastLba();
    // A system record through the read-system-data command (selector 0 system, 2 card and 3 device
    // information); empty when the command fails.
    std::vector<uint8_t> SysData(uint8_t selector, uint32_t length = 2048);
    // The first `length` bytes of a flash page through the page-read command; empty when it fails.
    std::vector<uint8_t> Page(uint8_t ce, uint32_t page, uint32_t length);
    // Checks the area's volume: the outside checker passes it and its files equal the folder's (no
    // files when `preload` is empty). "" when all holds, else what did not.
    std::string CheckVolume(uint64_t areaStart, const std::filesystem::path& preload = {});
    // The volume reader's view of the area (its kind, layout).
    std::optional<VolumeLayout> Layout(uint64_t areaStart);

private:
    gw::sim::SimDrive& m_drive;
    UFDFunction m_fn;
    stDriveHandles m_h;
    voltest::TempDir m_temp;
};

} // namespace readback
