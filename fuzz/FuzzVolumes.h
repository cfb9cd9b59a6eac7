// The volumes the folder-copier target works on: each kind the station's formatter makes (FAT12,
// FAT16, FAT32, exFAT; bare or behind a partition table), formatted once in memory, with an undo log so
// that every input starts from the volume as formatted. The seed writer makes its seeds from the same.
#pragma once
#include "Classes/FileSystem.h"
#include "Classes/SectorDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace fuzzvolumes {

// A volume in memory that keeps what every write replaced, so the volume can be put back.
class UndoDevice : public SectorDevice {
public:
    explicit UndoDevice(uint64_t sectors) : m_memory(std::vector<uint8_t>(sectors * kSectorBytes)) {}
    bool ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count) override {
        return m_memory.ReadSectors(buffer, first, count);
    }
    bool WriteSectorsVerify(const uint8_t* buffer, uint64_t first, bool verifyOnly, uint64_t count) override {
        if (!verifyOnly) Save(first * kSectorBytes, count * kSectorBytes);
        return m_memory.WriteSectorsVerify(buffer, first, verifyOnly, count);
    }
    std::vector<uint8_t>& Bytes() { return m_memory.Bytes(); }
    // Keeps the bytes at [offset, offset + length) (cut to the volume) before they change.
    void Save(uint64_t offset, uint64_t length) {
        auto& b = m_memory.Bytes();
        if (offset >= b.size()) return;
        length = std::min<uint64_t>(length, b.size() - offset);
        m_undo.push_back({offset, std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + length)});
    }
    // Forgets the saved bytes: what the volume holds now is where Restore goes back to.
    void Keep() { m_undo.clear(); }
    void Restore() {
        auto& b = m_memory.Bytes();
        for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it)
            if (!it->bytes.empty()) std::memcpy(b.data() + it->offset, it->bytes.data(), it->bytes.size());
        m_undo.clear();
    }

private:
    struct Saved {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    MemorySectorDevice m_memory;
    std::vector<Saved> m_undo;
};

// Formats one volume with the station's formatter; aborts when the formatter refuses (the seeds and
// every input rely on these volumes).
inline std::unique_ptr<UndoDevice> Format(uint8_t fatType, uint32_t mib, bool mbr) {
    const uint32_t sectors = mib * 2048;
    auto device = std::make_unique<UndoDevice>(sectors);
    std::ostringstream log;
    FileSystem fs(*device, fatType == 3 ? uint8_t{FileSystem::kChooseBySize} : fatType, mbr ? 1 : 0, 1, 0, 0, log);
    const bool ok = fatType == 3 ? fs.FormatExFAT(0, sectors, "FUZZ")
                                 : fs.Format(0, sectors, false, "", false, "FUZZ") == 0;
    if (!ok) std::abort();
    device->Keep();
    return device;
}

// The volumes in the order the input's first byte picks them.
inline std::vector<std::unique_ptr<UndoDevice>> MakeVolumes() {
    std::vector<std::unique_ptr<UndoDevice>> v;
    v.push_back(Format(FileSystem::kFAT12, 4, false));
    v.push_back(Format(FileSystem::kFAT12, 4, true));
    v.push_back(Format(FileSystem::kFAT16, 16, true));
    v.push_back(Format(FileSystem::kFAT32, 72, true));
    v.push_back(Format(3, 16, false));
    v.push_back(Format(3, 16, true));
    return v;
}

} // namespace fuzzvolumes
