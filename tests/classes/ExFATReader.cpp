#include "ExFATReader.h"

#include "CopyFunction.h"
#include "HostFolder.h"
#include "LittleEndian.h"

namespace voltest {

namespace {

struct Volume {
    SectorDevice& dev;
    uint64_t start;
    uint32_t fatOffset, heap, clusters, shift;
    std::vector<std::string>& errors;

    uint32_t Next(uint32_t c)
    {
        std::vector<uint8_t> s(512);
        dev.ReadSectors(s.data(), start + fatOffset + c * 4ull / 512, 1);
        return le::Get32(s.data() + (c * 4u) % 512);
    }
    std::string Read(uint32_t first, uint64_t length, bool contiguous)
    {
        std::string out;
        const uint64_t clusterBytes = 512ull << shift;
        uint32_t c = first;
        std::vector<uint8_t> buf(static_cast<size_t>(clusterBytes));
        while (out.size() < length) {
            if (c < 2 || c >= clusters + 2) {
                errors.push_back("cluster out of range: " + std::to_string(c));
                break;
            }
            dev.ReadMany(buf.data(), start + heap + (static_cast<uint64_t>(c - 2) << shift), 1u << shift);
            out.append(reinterpret_cast<char*>(buf.data()),
                       static_cast<size_t>(std::min<uint64_t>(clusterBytes, length - out.size())));
            c = contiguous ? c + 1 : Next(c);
        }
        return out;
    }
    void Walk(const std::string& dirBytes, const std::string& prefix, std::map<std::string, ExFATFile>& out, int depth)
    {
        for (size_t i = 0; i + 32 <= dirBytes.size(); i += 32) {
            const auto* e = reinterpret_cast<const uint8_t*>(dirBytes.data() + i);
            if (e[0] == 0) break;
            if (e[0] != 0x85) continue;
            const uint32_t secondaries = e[1];
            if (i + 32 * (secondaries + 1) > dirBytes.size()) {
                errors.push_back("entry set runs past its directory");
                break;
            }
            const uint8_t* s = e + 32;
            if (CopyFunction::EntrySetChecksum(e, secondaries + 1) != le::Get16(e + 2)) errors.push_back("bad set checksum");
            std::u16string name;
            for (uint32_t j = 2; j <= secondaries; ++j) {
                for (int k = 0; k < 15; ++k) name.push_back(static_cast<char16_t>(le::Get16(e + 32 * j + 2 + 2 * k)));
            }
            name.resize(s[3]);
            if (CopyFunction::NameHash(name) != le::Get16(s + 4)) errors.push_back("bad name hash");
            ExFATFile f;
            f.attributes = le::Get16(e + 4);
            f.directory = f.attributes & 0x10;
            f.flags = s[1];
            f.firstCluster = le::Get32(s + 20);
            const uint64_t length = le::Get64(s + 24);
            if (le::Get64(s + 8) != length) errors.push_back("valid data length differs");
            if (length == 0 && (f.firstCluster != 0 || f.flags != 0x01)) errors.push_back("empty item with a cluster");
            const std::string path = prefix + gw::classes::Utf16ToUtf8(name);
            if (length) f.bytes = Read(f.firstCluster, length, s[1] & 0x02);
            if (f.directory && depth < 64) Walk(f.bytes, path + "/", out, depth + 1);
            out[path] = std::move(f);
            i += 32 * secondaries;
        }
    }
};

}  // namespace

std::map<std::string, ExFATFile> ReadExFAT(SectorDevice& dev, uint64_t volumeStart, std::vector<std::string>& errors)
{
    std::vector<uint8_t> b(512);
    dev.ReadSectors(b.data(), volumeStart, 1);
    Volume v{dev, volumeStart, le::Get32(b.data() + 80), le::Get32(b.data() + 88), le::Get32(b.data() + 92), b[109], errors};
    // The root directory: its clusters follow the FAT to the end mark.
    std::string root;
    const uint64_t clusterBytes = 512ull << v.shift;
    uint32_t c = le::Get32(b.data() + 96);
    for (int n = 0; c >= 2 && c < v.clusters + 2 && n < 1000; ++n) {
        root += v.Read(c, clusterBytes, true);
        c = v.Next(c);
    }
    std::map<std::string, ExFATFile> out;
    v.Walk(root, "", out, 0);
    return out;
}

}  // namespace voltest
