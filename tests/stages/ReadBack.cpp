/*
 * Reads a finished drive back through its own sectors. ExportVolume finds an area's volume with
 * VolumeReader and copies its sectors into an image file. Fsck hands that image to fsck.fat or
 * fsck.exfat, and VolumeTree unpacks it with mtools for FAT but reads exFAT straight through
 * VolumeReader. DriveReadBack opens the drive's handles in its constructor and closes them in its
 * destructor, and every query builds its commands or a UFDSectorDevice on those same handles.
 * CheckVolume runs the checker first and then compares the file tree, so a FAT volume is exported
 * twice into the same image path.
 */
#include "ReadBack.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/LittleEndian.h"
#include "Classes/UFDCommand.h"
#include "Classes/UFDSectorDevice.h"

namespace readback {

namespace fs = std::filesystem;

std::string ExportVolume(SectorDevice& device, const gw::sim::SimDrive& drive, const voltest::TempDir& temp,
                         uint64_t areaStart, uint64_t& volumeStart, VolumeLayout::Kind& kind, std::string& error,
                         uint64_t count)
{
    VolumeReader reader(device);
    if (!reader.Open(areaStart)) {
        error = "no volume at sector " + std::to_string(areaStart) + ": " + reader.Error();
        return {};
    }
    // The reader resolves any partition table, so the volume's first sector can lie past
    // areaStart; the export range and the image name both depend on it.
    volumeStart = reader.Layout().volumeStart;
    kind = reader.Kind();
    if (count == 0) {
        uint8_t boot[512] = {};
        if (!device.ReadSectors(boot, volumeStart, 1)) {
            error = "boot sector unreadable";
            return {};
        }
        // Uses the boot sector's own size fields: exFAT keeps a 64-bit count at offset 72, FAT a
        // 16-bit count at 19 that is 0 on larger volumes, which fall back to the 32-bit count at
        // 32. A FAT32 boot sector with 0 at 19 and 131072 at 32 exports 131072 sectors.
        count = kind == VolumeLayout::kExFAT ? le::Get64(boot + 72)
                : le::Get16(boot + 19)      ? le::Get16(boot + 19)
                                            : le::Get32(boot + 32);
    }
    // Naming the image by its first sector keeps volumes of different areas apart in one TempDir;
    // a second export of the same volume reuses the path.
    const std::string path = temp.File("volume" + std::to_string(volumeStart) + ".img");
    // On failure the path is empty and the error text is whatever ExportSectors left.
    if (!drive.ExportSectors(path, volumeStart, count, error)) return {};
    return path;
}

voltest::ToolResult Fsck(SectorDevice& device, const gw::sim::SimDrive& drive, const voltest::TempDir& temp,
                         uint64_t areaStart)
{
    uint64_t start = 0;
    VolumeLayout::Kind kind{};
    std::string error;
    const std::string image = ExportVolume(device, drive, temp, areaStart, start, kind, error);
    // Export failures become exit code -1, so callers that only test for a nonzero code still see
    // them.
    if (image.empty()) return {-1, error};
    // -n keeps the checker from changing the image.
    return voltest::Run({kind == VolumeLayout::kExFAT ? "fsck.exfat" : "fsck.fat", "-n", image});
}

std::optional<std::map<std::string, std::string>> VolumeTree(SectorDevice& device, const gw::sim::SimDrive& drive,
                                                             const voltest::TempDir& temp, uint64_t areaStart,
                                                             std::string& error)
{
    VolumeReader reader(device);
    if (!reader.Open(areaStart)) {
        error = reader.Error();
        return std::nullopt;
    }
    std::map<std::string, std::string> out;
    // exFAT is read in place through the reader, since mtools only handles FAT images.
    if (reader.Kind() == VolumeLayout::kExFAT) {
        std::vector<std::pair<std::string, VolumeReader::Entry>> entries;
        if (!reader.ListTree(entries)) {
            error = reader.Error();
            return std::nullopt;
        }
        for (const auto& [path, entry] : entries) {
            std::string bytes = "<dir>";
            // Folders keep the "<dir>" marker that voltest::Tree gives; any file that cannot be
            // read aborts the whole tree.
            if (!entry.directory && !reader.ReadWholeFile(path, bytes)) {
                error = "cannot read " + path + ": " + reader.Error();
                return std::nullopt;
            }
            out[path] = bytes;
        }
        return out;
    }
    uint64_t start = 0;
    VolumeLayout::Kind kind{};
    const std::string image = ExportVolume(device, drive, temp, areaStart, start, kind, error);
    if (image.empty()) return std::nullopt;
    // The copy target is named by the volume's first sector, like the image, so areas do not mix
    // their files.
    const std::string dest = temp.File("back" + std::to_string(start));
    fs::create_directories(dest);
    // An empty root has nothing to copy: mcopy's "no match" is not a failure of the volume.
    const voltest::ToolResult list = voltest::Mtools("mdir", image, 0, {"-b", "::/"});
    // An mdir failure counts only when it printed something other than a missing-file message.
    if (list.exitCode != 0 && list.output.find("No such file") == std::string::npos && !list.output.empty()) {
        error = "mdir: " + list.output;
        return std::nullopt;
    }
    // mcopy runs only when mdir succeeded and listed something; -s copies subfolders too.
    if (list.exitCode == 0 && !list.output.empty()) {
        const voltest::ToolResult copy = voltest::Mtools("mcopy", image, 0, {"-s", "-n", "::/*", dest});
        if (copy.exitCode != 0) {
            error = "mcopy: " + copy.output;
            return std::nullopt;
        }
    }
    // When nothing was copied, dest stays empty and the tree is an empty map.
    return voltest::Tree(dest);
}

DriveReadBack::DriveReadBack(gw::sim::SimDrive& drive, const std::string& volumePath, const UFDEnvironment& env,
                             const uint8_t* afmi)
    : m_drive(drive)
{
    // The environment must be set before OpenDevice, and the destructor reads its handle table
    // back through m_fn. Opened() tells whether opening worked; the other queries do not check it.
    m_fn.SetEnvironment(env);
    m_fn.SetAFMI(afmi);
    OpenDevice(volumePath, m_h, false, *env.handles);
}

DriveReadBack::~DriveReadBack()
{
    CloseDevice(m_h.hVolume, m_h.hPipeIn, m_h.hPipeOut, false, *m_fn.Environment().handles);
}

bool DriveReadBack::Opened() const { return gw::io::isOpenHandle(m_h.hVolume); }

int DriveReadBack::CodeState() { return m_fn.GetCodeState(nullptr, m_h.hVolume, m_h.hPipeIn, m_h.hPipeOut); }

std::optional<uint32_t> DriveReadBack::LastLba()
{
    uint8_t reply[8] = {};
    UFDCommand cmd(nullptr, m_fn.Environment());
    if (!cmd.ScsiReadCapacity(reply, m_h.hVolume, m_h.hPipeIn, m_h.hPipeOut)) return std::nullopt;
    // READ CAPACITY(10) puts the last LBA big-endian in its first four bytes: 00 7D 00 00 gives
    // 8,192,000.
    return (uint32_t(reply[0]) << 24) | (uint32_t(reply[1]) << 16) | (uint32_t(reply[2]) << 8) | reply[3];
}

std::vector<uint8_t> DriveReadBack::SysData(uint8_t selector, uint32_t length)
{
    std::vector<uint8_t> out(length, 0);
    UFDCommand cmd(nullptr, m_fn.Environment());
    // A failed command returns an empty vector rather than the zeroed buffer, so size 0 means
    // failure.
    if (!cmd.ReadSysData(out.data(), length, selector, m_h.hVolume, m_h.hPipeIn, m_h.hPipeOut)) return {};
    return out;
}

std::vector<uint8_t> DriveReadBack::Page(uint8_t ce, uint32_t page, uint32_t length)
{
    // Page reads move whole 1024-byte units: length 1500 reads 2 units (2048 bytes), and the
    // resize below trims the result to 1500.
    std::vector<uint8_t> data((length + 1023) / 1024 * 1024, 0);
    if (!m_fn.ReadPhyicalPage(data.data(), ce, false, static_cast<uint8_t>(data.size() / 1024), 0, page, m_h.hVolume,
                              m_h.hPipeIn, m_h.hPipeOut))
        return {};
    data.resize(length);
    return data;
}

std::optional<VolumeLayout> DriveReadBack::Layout(uint64_t areaStart)
{
    // Each call wraps the open handles in a fresh sector device; nothing is cached between calls.
    UFDSectorDevice device(m_fn, m_h.hVolume, m_h.hPipeIn, m_h.hPipeOut);
    VolumeReader reader(device);
    if (!reader.Open(areaStart)) return std::nullopt;
    return reader.Layout();
}

std::string DriveReadBack::CheckVolume(uint64_t areaStart, const fs::path& preload)
{
    UFDSectorDevice device(m_fn, m_h.hVolume, m_h.hPipeIn, m_h.hPipeOut);
    // A nonzero exit, including the -1 from a failed export, stops the check before the file
    // comparison.
    const voltest::ToolResult fsck = Fsck(device, m_drive, m_temp, areaStart);
    if (fsck.exitCode != 0)
        return "fsck of the volume at " + std::to_string(areaStart) + " ended " + std::to_string(fsck.exitCode) + ": " +
               fsck.output;
    std::string error;
    const auto tree = VolumeTree(device, m_drive, m_temp, areaStart, error);
    if (!tree) return "files of the volume at " + std::to_string(areaStart) + ": " + error;
    // An empty preload expects no files, so any file or folder on the volume fails the check.
    const std::map<std::string, std::string> expected =
        preload.empty() ? std::map<std::string, std::string>{} : voltest::Tree(preload.string());
    if (*tree != expected) {
        std::string names;
        // The message lists each path found with its byte count; a folder shows as (5), the length
        // of "<dir>".
        for (const auto& [path, bytes] : *tree) names += " " + path + "(" + std::to_string(bytes.size()) + ")";
        return "files of the volume at " + std::to_string(areaStart) + " differ from " + preload.string() + ":" + names;
    }
    return {};
}

} // namespace readback
