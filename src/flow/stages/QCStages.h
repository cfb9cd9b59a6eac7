// Pieces of the QC comparison stages that have their own rules: the two [UserDef] switches, the
// part-name aliases, the text fields compared with the drive's identity, the expected file system and
// the megabyte text of the NTFS used-size check; and the access to the drive's first volume the QC
// checks share (FAT and exFAT through the volume reader, NTFS through the ntfs-3g tools).
#pragma once

#include "Classes/NtfsTools.h"
#include "Classes/UFDSectorDevice.h"
#include "Classes/VolumeReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class MPFlowAction74051;

namespace stages::qc {

// [UserDef] ReadSysEnable (default 1) and CompareSysBlk (default 0) of the settings file that
// "Default.ini" names (else of "Default.ini" itself), read at each call; any value but 0 is on.
void GetQCReadSysEnable(uint8_t& flag);
uint8_t GetQCCompareSysBlk();

// The name a card-information record carries for a selected part name (the same name for parts
// without an alias).
std::string FlashNameAlias(const std::string& selected);

// The text in a field of `width` bytes padded with `pad`; a longer text keeps its length, so it never
// equals a field of that width.
std::string Padded(const std::string& text, size_t width, char pad);

// The 30-byte field of a USB string descriptor: the non-zero bytes of its UTF-16 text (bLength - 2
// bytes, within `available` bytes of the descriptor) in order, at most 30, padded with blanks.
std::string UsbStringField(const uint8_t* descriptor, size_t available);

// The expected file-system name of an automatic format type for a first volume of `volumeMB` as the
// formatter saw it ("FAT12", "FAT16", "FAT32"); "FAT32" for format type 2, "NTFS" for 3.
std::string ExpectedFileSystem(uint32_t formatType, uint32_t volumeMB);

// The first four characters of the shortest decimal text of a number (3.814697265625 -> "3.81").
std::string MegabytesText(double megabytes);
// The shortest decimal text of an expected value (3.8 -> "3.8").
std::string ExpectedMegabytesText(double megabytes);

// The drive's first volume as the QC checks read it: its boot sector and kind, and for NTFS the
// ntfs-3g tools on the drive itself (a block device holding the volume at its start) or on an image
// of the volume's sectors.
class QCVolume {
public:
    explicit QCVolume(MPFlowAction74051& flow);
    ~QCVolume();
    QCVolume(const QCVolume&) = delete;
    QCVolume& operator=(const QCVolume&) = delete;

    enum class Step { kNone, kFind, kRead };
    // Finds the first volume: sector 0 must read and carry the boot signature and be a boot sector
    // itself or a partition table whose first entry is in use (kFind on failure); the volume's first
    // sector must read and carry the boot signature (kRead on failure).
    Step Find();
    uint64_t Start() const { return m_start; }
    const uint8_t* Boot() const { return m_boot; }
    VolumeLayout::Kind Kind() const { return m_kind; }
    UFDSectorDevice& Device() { return m_device; }
    // The reader on a FAT or exFAT volume (opened on first use); null with Error() when it fails.
    VolumeReader* Reader();
    // The ntfs-3g tools on an NTFS volume (the image made on first use); null with Error() when it fails.
    NtfsTools* Ntfs();
    const std::string& Error() const { return m_error; }

private:
    MPFlowAction74051& m_flow;
    UFDSectorDevice m_device;
    uint64_t m_start = 0;
    uint8_t m_boot[512] = {};
    VolumeLayout::Kind m_kind = VolumeLayout::kUnknown;
    std::unique_ptr<VolumeReader> m_reader;
    std::unique_ptr<NtfsTools::TempFile> m_image;
    std::unique_ptr<NtfsTools> m_ntfs;
    std::string m_error;
};

} // namespace stages::qc
