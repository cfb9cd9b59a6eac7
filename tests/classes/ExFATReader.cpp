/*
 * Turns the station's own VolumeReader listing of an exFAT volume into a map from each path to an
 * ExFATFile, with the bytes of each file. Problems go into errors instead of stopping the walk. A
 * volume that can't be opened or isn't exFAT gives an empty map and one message. Faults in a
 * single entry add a message, and the entry is still kept.
 */
#include "ExFATReader.h"

#include "VolumeReader.h"

namespace voltest {

std::map<std::string, ExFATFile> ReadExFAT(SectorDevice& dev, uint64_t volumeStart, std::vector<std::string>& errors)
{
    std::map<std::string, ExFATFile> out;
    VolumeReader reader(dev);
    std::vector<std::pair<std::string, VolumeReader::Entry>> tree;
    // Kind is asked only after OpenVolume succeeds, and the tree is listed only for exFAT.
    if (!reader.OpenVolume(volumeStart) || reader.Kind() != VolumeLayout::kExFAT || !reader.ListTree(tree)) {
        errors.push_back(reader.Error().empty() ? "not an exFAT volume" : reader.Error());
        return out;
    }
    for (const auto& [path, entry] : tree) {
        ExFATFile f;
        f.directory = entry.directory;
        f.flags = entry.flags;
        f.firstCluster = entry.firstCluster;
        f.attributes = entry.attributes;
        // What the copier must write beyond what the reader checks itself.
        if (entry.validSize != entry.size) errors.push_back("valid data length differs: " + path);
        if (entry.size == 0 && (entry.firstCluster != 0 || entry.flags != 0x01)) errors.push_back("empty item with a cluster: " + path);
        // Only files are read. If a read fails, its error is recorded and the entry is stored
        // anyway.
        if (!entry.directory && !reader.ReadWholeFile(path, f.bytes)) errors.push_back(reader.Error());
        out[path] = std::move(f);
    }
    return out;
}

}  // namespace voltest
