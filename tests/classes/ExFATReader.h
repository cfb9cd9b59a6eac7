#pragma once
// The copier tests' view of an exFAT volume: the station's own reader walks the tree (checking each
// entry set's checksum and name hash), and the entries the copier must write in one way are checked too.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SectorDevice.h"

namespace voltest {

struct ExFATFile {
    bool directory = false;
    uint8_t flags = 0;
    uint32_t firstCluster = 0;
    uint16_t attributes = 0;
    std::string bytes;
};

// Reads the volume that starts at the given sector; problems are appended to errors.
std::map<std::string, ExFATFile> ReadExFAT(SectorDevice& dev, uint64_t volumeStart, std::vector<std::string>& errors);

}  // namespace voltest
