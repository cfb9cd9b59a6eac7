/*
 * Checks VolumeReader against outside tools on real images. FAT12, FAT16 and FAT32 images are made
 * with mkfs.fat and filled with mtools, and exFAT images are made with mkfs.exfat and filled by
 * CopyFunction. The reader's listing, file bytes, label, used and free bytes, folder counters and
 * free runs are then compared with what mtools, fsck and dump.exfat report. ExFATImage edits the
 * FAT, bitmap and root entries directly to build reversed chains, deleted files and moved labels.
 * Damaged FAT copies are read from memory to check error texts, and NtfsTools is checked for
 * facts, listing, reading, free runs and naming tools it cannot start.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>

#include "CopyFunction.h"
#include "LittleEndian.h"
#include "NtfsTools.h"
#include "VolumeReader.h"
#include "VolumeTools.h"

namespace fs = std::filesystem;
using voltest::Pattern;
using voltest::TempDir;

namespace {

// Every tool run gets these variables. The UTF-8 locale lets the tools handle the non-ASCII names
// of the fixture.
const std::vector<std::string> kUtf8{"LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"};

voltest::ToolResult Tool(const std::vector<std::string>& argv)
{
    return voltest::Run(argv, kUtf8);
}

// Path -> bytes ("<dir>" for folders), as the reader sees the volume.
std::map<std::string, std::string> ReaderTree(VolumeReader& reader)
{
    // Folders map to "<dir>", the same marker voltest::Tree uses, so reader and host maps compare
    // directly.
    std::map<std::string, std::string> out;
    std::vector<std::pair<std::string, VolumeReader::Entry>> tree;
    // EXPECT rather than ASSERT, so a failed listing still returns what it has and the later map
    // comparison shows the difference.
    EXPECT_TRUE(reader.ListTree(tree)) << reader.Error();
    for (const auto& [path, entry] : tree) {
        std::string bytes = "<dir>";
        if (!entry.directory) {
            EXPECT_TRUE(reader.ReadWholeFile(path, bytes)) << reader.Error();
        }
        out[path] = bytes;
    }
    return out;
}

// The folder counters of a host folder, as GetFolderSize counts them.
VolumeReader::FolderSize HostFolderSize(const std::string& root)
{
    // Each "<dir>" entry counts as a folder and anything else as a file adding its length: one
    // folder holding two 5000-byte files gives 1, 2 and 10000.
    VolumeReader::FolderSize size;
    for (const auto& [path, bytes] : voltest::Tree(root)) {
        if (bytes == "<dir>") ++size.folders;
        else ++size.files, size.bytes += bytes.size();
    }
    return size;
}

// Fills every free run with 0xA3, as the write/read compare does.
void FillFreeRuns(const std::string& image, const std::vector<VolumeReader::SectorRun>& runs)
{
    // An ASSERT failing here ends only this helper; the calling test goes on. Runs are written in
    // chunks of at most kMaxRun sectors, so a run of kMaxRun + 5 sectors takes one full chunk,
    // then a 5-sector one.
    ImageSectorDevice dev;
    ASSERT_TRUE(dev.Open(image, 0, false));
    const std::vector<uint8_t> pattern(SectorDevice::kMaxRun * 512, 0xA3);
    for (const auto& run : runs) {
        for (uint64_t done = 0; done < run.count;) {
            const uint64_t n = std::min<uint64_t>(run.count - done, SectorDevice::kMaxRun);
            ASSERT_TRUE(dev.WriteSectorsVerify(pattern.data(), run.first + done, false, n));
            done += n;
        }
    }
}

uint64_t DigitsOf(const std::string& text)
{
    // Joins every digit in the text and skips everything else, so "1 234 567" gives 1234567; two
    // separate numbers in the text would merge into one.
    uint64_t v = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// "N bytes free" of mdir.
uint64_t MtoolsFreeBytes(const std::string& image)
{
    const auto r = Tool({"mdir", "-i", image, "::"});
    // Takes the last " bytes free" and reads back to the newline before it. If there is no
    // newline, npos + 1 wraps to 0 and the whole start of the output is read.
    const size_t at = r.output.rfind(" bytes free");
    EXPECT_NE(at, std::string::npos) << r.output;
    const size_t from = r.output.rfind('\n', at) + 1;
    return DigitsOf(r.output.substr(from, at - from));
}

// Used clusters of "fsck.fat -n": "<image>: N files, used/total clusters".
uint64_t FsckUsedClusters(const std::string& image)
{
    const auto r = Tool({"fsck.fat", "-n", image});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The used count is the number between the space before the last '/' and that '/': "…,
    // 345/7890 clusters" gives 345.
    const size_t slash = r.output.rfind('/');
    const size_t from = r.output.rfind(' ', slash) + 1;
    return DigitsOf(r.output.substr(from, slash - from));
}

// What mtools extracts from the volume.
std::map<std::string, std::string> MtoolsTree(const std::string& image, const TempDir& dir, const std::string& name)
{
    // Each call needs its own folder name (the tests use "out" and "after"), so earlier extracts
    // do not mix in.
    const std::string out = dir.File(name);
    fs::create_directories(out);
    const auto r = Tool({"mcopy", "-s", "-n", "-i", image, "::/*", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return voltest::Tree(out);
}

void MakeImage(const std::string& path, uint64_t bytes)
{
    voltest::WriteFile(path, "");
    // Extending the empty file with truncate gives an image of exactly `bytes` bytes that read as
    // zero until mkfs writes.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
}

// The copier's fixture tree with a folder twelve levels deep added.
void MakeDeepFixture(const std::string& src)
{
    voltest::MakeFixture(src, 30);
    std::string deep = src;
    // deep grows with every step, so each call creates one level more, down to "level 0/…/level
    // 11".
    for (int i = 0; i < 12; ++i) fs::create_directories(deep += "/level " + std::to_string(i));
    voltest::WriteFile(deep + "/at the bottom.txt", Pattern(3000, 9));
}

struct FATCase {
    const char* name;
    VolumeLayout::Kind kind;
    uint64_t bytes;
    // Options inserted between "mkfs.fat" and the image path.
    std::vector<std::string> mkfs;
};

class VolumeReaderFAT : public ::testing::TestWithParam<FATCase> {};

}  // namespace

TEST_P(VolumeReaderFAT, ListingBytesAndCountsEqualMtools)
{
    const FATCase& c = GetParam();
    TempDir dir;
    const std::string src = dir.File("src");
    MakeDeepFixture(src);
    const std::string image = dir.File("vol.img");
    // The image is formatted with the case's options, then every top-level entry of src is copied
    // to the root with mcopy -s.
    MakeImage(image, c.bytes);
    std::vector<std::string> mkfs{"mkfs.fat"};
    mkfs.insert(mkfs.end(), c.mkfs.begin(), c.mkfs.end());
    mkfs.push_back(image);
    ASSERT_EQ(Tool(mkfs).exitCode, 0);
    std::vector<std::string> copy{"mcopy", "-s", "-i", image};
    for (const auto& e : fs::directory_iterator(src)) copy.push_back(e.path().string());
    copy.push_back("::/");
    ASSERT_EQ(Tool(copy).exitCode, 0);

    ImageSectorDevice dev;
    ASSERT_TRUE(dev.Open(image, 0, false));
    VolumeReader reader(dev);
    ASSERT_TRUE(reader.Open(0)) << reader.Error();
    EXPECT_EQ(reader.Kind(), c.kind);
    VolumeReader::Label label;
    ASSERT_TRUE(reader.ReadLabel(label)) << reader.Error();
    // Before mlabel runs, the freshly made volume must report no label entry at all.
    EXPECT_EQ(label.state, VolumeReader::Label::kNone);

    // Fragment: delete every other small file, then add one that fills the holes; label last, so its
    // entry is not the first of the root.
    const std::string more = dir.File("more");
    fs::create_directories(more);
    std::vector<std::string> add{"mcopy", "-i", image};
    // Deleting small 1, 3 and 5 from eight 5000-byte files leaves three holes, so the 200000-byte
    // file that follows is split across them.
    for (int i = 0; i < 8; ++i) {
        voltest::WriteFile(more + "/small " + std::to_string(i), Pattern(5000, 40 + i));
        add.push_back(more + "/small " + std::to_string(i));
    }
    add.push_back("::/");
    ASSERT_EQ(Tool(add).exitCode, 0);
    ASSERT_EQ(Tool({"mdel", "-i", image, "::/small 1", "::/small 3", "::/small 5"}).exitCode, 0);
    voltest::WriteFile(dir.File("fragmented.bin"), Pattern(200000, 77));
    ASSERT_EQ(Tool({"mcopy", "-i", image, dir.File("fragmented.bin"), "::/"}).exitCode, 0);
    ASSERT_EQ(Tool({"mlabel", "-i", image, "::LATE"}).exitCode, 0);

    // Open runs again after the mtools edits, and everything below reads the edited image.
    ASSERT_TRUE(reader.Open(0)) << reader.Error();
    const auto tree = ReaderTree(reader);
    EXPECT_EQ(tree, MtoolsTree(image, dir, "out"));
    EXPECT_EQ(tree.at("fragmented.bin"), Pattern(200000, 77));
    EXPECT_EQ(tree.count("small 3"), 0u);
    // mdir's bare recursive listing names the same paths (folders end in '/').
    std::set<std::string> mdir, ours;
    // mdir -/ -b prints one "::/path" line per entry with a '/' after folders, which is the form
    // ours builds.
    std::istringstream lines(Tool({"mdir", "-/", "-b", "-i", image, "::"}).output);
    for (std::string line; std::getline(lines, line);) mdir.insert(line);
    for (const auto& [path, bytes] : tree) ours.insert("::/" + path + (bytes == "<dir>" ? "/" : ""));
    EXPECT_EQ(ours, mdir);

    ASSERT_TRUE(reader.ReadLabel(label)) << reader.Error();
    EXPECT_EQ(label.state, VolumeReader::Label::kPresent);
    // The raw 11-character field: "LATE" followed by seven spaces.
    EXPECT_EQ(label.field, "LATE       ");

    uint64_t used = 0, free = 0;
    ASSERT_TRUE(reader.UsedBytes(used)) << reader.Error();
    ASSERT_TRUE(reader.FreeBytes(free)) << reader.Error();
    // fsck reports clusters, so its count is multiplied by the reader's cluster size before
    // comparing bytes; used and free together must cover TotalBytes.
    EXPECT_EQ(used, FsckUsedClusters(image) * reader.Layout().ClusterBytes());
    EXPECT_EQ(free, MtoolsFreeBytes(image));
    EXPECT_EQ(used + free, reader.TotalBytes());

    // Case-insensitive lookup and the folder counters.
    VolumeReader::Entry entry;
    // The lookup also mixes '\' and '/' as separators.
    ASSERT_TRUE(reader.Find("FOLDER a\\sub/BIG.bin", entry)) << reader.Error();
    EXPECT_EQ(entry.size, 300000u);
    VolumeReader::FolderSize size;
    ASSERT_TRUE(reader.GetFolderSize("folder A", size)) << reader.Error();
    const auto host = HostFolderSize(src + "/Folder A");
    EXPECT_EQ(size.folders, host.folders);
    EXPECT_EQ(size.files, host.files);
    EXPECT_EQ(size.bytes, host.bytes);

    // Writing the whole free space touches no file: mtools and fsck still read the same volume.
    std::vector<VolumeReader::SectorRun> runs;
    // The runs must add up to exactly the free bytes, in 512-byte sectors. After they are filled
    // with 0xA3, the mtools extract and fsck's used count must not change.
    ASSERT_TRUE(reader.FreeRuns(runs)) << reader.Error();
    uint64_t runSectors = 0;
    for (const auto& r : runs) runSectors += r.count;
    EXPECT_EQ(runSectors * 512, free);
    FillFreeRuns(image, runs);
    EXPECT_EQ(MtoolsTree(image, dir, "after"), tree);
    EXPECT_EQ(FsckUsedClusters(image) * reader.Layout().ClusterBytes(), used);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VolumeReaderFAT,
                         ::testing::Values(FATCase{"FAT12", VolumeLayout::kFAT12, 15ull << 20, {"-F", "12", "-s", "8"}},
                                           FATCase{"FAT16", VolumeLayout::kFAT16, 64ull << 20, {"-F", "16", "-s", "4"}},
                                           FATCase{"FAT32", VolumeLayout::kFAT32, 48ull << 20, {"-F", "32", "-s", "1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Raw access to an exFAT image for the tests that damage or rearrange it.
struct ExFATImage {
    ImageSectorDevice dev;
    // Parsed from sector 0 in the constructor; every other member relies on it.
    VolumeLayout layout;

    // Failures are recorded with EXPECT, so the object is still built and the test carries on.
    explicit ExFATImage(const std::string& path)
    {
        EXPECT_TRUE(dev.Open(path, 0, false));
        std::vector<uint8_t> s(512);
        std::string error;
        EXPECT_TRUE(dev.ReadSectors(s.data(), 0, 1));
        EXPECT_TRUE(layout.Parse(s.data(), 0, error)) << error;
    }
    // Entries are four bytes each, so cluster 200 sits at byte 800: sector fatOffset + 1, offset
    // 288.
    uint32_t Fat(uint32_t c)
    {
        std::vector<uint8_t> s(512);
        dev.ReadSectors(s.data(), layout.fatOffset + c * 4ull / 512, 1);
        return le::Get32(s.data() + c * 4u % 512);
    }
    // Rewrites only the one FAT sector that holds the entry, after reading it.
    void SetFat(uint32_t c, uint32_t v)
    {
        std::vector<uint8_t> s(512);
        dev.ReadSectors(s.data(), layout.fatOffset + c * 4ull / 512, 1);
        le::Put32(s.data() + c * 4u % 512, v);
        dev.WriteSectorsVerify(s.data(), layout.fatOffset + c * 4ull / 512, false, 1);
    }
    std::vector<uint8_t> Cluster(uint32_t c)
    {
        std::vector<uint8_t> b(static_cast<size_t>(layout.ClusterBytes()));
        dev.ReadMany(b.data(), layout.ClusterSector(c), layout.sectorsPerCluster);
        return b;
    }
    void SetCluster(uint32_t c, const std::vector<uint8_t>& b)
    {
        dev.WriteSectorsVerify(b.data(), layout.ClusterSector(c), false, layout.sectorsPerCluster);
    }
    // Calls edit(cluster bytes, offset) for the root entry at which match(entry) holds, and writes back.
    template <typename Match, typename Edit>
    bool EditRoot(Match match, Edit edit)
    {
        // Follows the root chain from rootCluster through the FAT until a value falls outside 2 to
        // clusterLimit - 1, testing each 32-byte slot in order. Only the first match is edited,
        // and its whole cluster is written back.
        for (uint32_t c = layout.rootCluster; c >= 2 && c < layout.clusterLimit; c = Fat(c)) {
            auto b = Cluster(c);
            for (size_t i = 0; i < b.size(); i += 32) {
                if (match(b.data() + i)) {
                    edit(b, i);
                    SetCluster(c, b);
                    return true;
                }
            }
        }
        return false;
    }
    // Matches a set whose first slot has type byte 0x85, whose slot 64 bytes on has type byte
    // 0xC1, and whose byte 35 equals the name length. Only the first 15 name characters are
    // compared.
    bool EditFileSet(const std::u16string& name, const std::function<void(uint8_t* set, size_t entries)>& edit)
    {
        return EditRoot(
            [&](const uint8_t* e) {
                if (e[0] != 0x85 || e[64] != 0xC1 || e[35] != name.size()) return false;
                for (size_t k = 0; k < name.size() && k < 15; ++k) {
                    if (le::Get16(e + 66 + 2 * k) != name[k]) return false;
                }
                return true;
            },
            [&](std::vector<uint8_t>& b, size_t i) {
                // Byte 1 counts the slots after the first, so a set with one name slot has 3
                // entries.
                const size_t entries = b[i + 1] + 1u;
                edit(b.data() + i, entries);
                // The checksum in bytes 2 and 3 is recomputed after the edit, so the set stays
                // valid for the reader and fsck.
                le::Put16(b.data() + i + 2, CopyFunction::EntrySetChecksum(b.data() + i, entries));
            });
    }
    void SetBitmapBits(uint32_t first, uint32_t count, bool used)
    {
        // The bitmap of these small volumes sits in cluster 2, in one cluster.
        auto b = Cluster(2);
        for (uint32_t c = first; c < first + count; ++c) {
            // Cluster c is bit (c - 2) of the bitmap, so cluster 10 is byte 1, bit 0.
            uint8_t& byte = b[(c - 2) / 8];
            byte = used ? byte | (1u << ((c - 2) % 8)) : byte & ~(1u << ((c - 2) % 8));
        }
        SetCluster(2, b);
    }
};

uint64_t DumpExFATUsedBytes(const std::string& image)
{
    // The result is (total - free) × cluster size: 2000 total and 1500 free clusters of 32768
    // bytes give 16,384,000.
    const auto r = Tool({"dump.exfat", image});
    auto number = [&](const std::string& key) {
        const size_t at = r.output.find(key);
        EXPECT_NE(at, std::string::npos) << r.output;
        return DigitsOf(r.output.substr(at + key.size(), r.output.find('\n', at) - at - key.size()));
    };
    return (number("Total Clusters:") - number("Free Clusters:")) * number("Cluster size:");
}

}  // namespace

// The copier writes, ExFATImage rearranges and deletes, and the copier adds more. After that, the
// reader, fsck and dump.exfat must agree with the host tree.
TEST(VolumeReaderExFAT, CopierFilledVolumeReadsBackAfterFragmentingAndDeleting)
{
    TempDir dir;
    const std::string src = dir.File("src");
    MakeDeepFixture(src);
    const std::string image = dir.File("vol.img");
    MakeImage(image, 64ull << 20);
    ASSERT_EQ(Tool({"mkfs.exfat", image}).exitCode, 0);
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(image, 0, false));
        // Each device lives in its own block, so it is destroyed before the next one opens the
        // same image.
        CopyFunction copy(dev, 0);
        ASSERT_TRUE(copy.CopyFolder(src)) << copy.LastError();
    }
    VolumeReader::Entry big, gone;
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(image, 0, false));
        VolumeReader reader(dev);
        ASSERT_TRUE(reader.Open(0) && reader.Find("over64k.bin", big) && reader.Find("exact64k.bin", gone)) << reader.Error();
    }
    // The reversal below reads the file as clusters firstCluster onward, so the copier must have
    // stored it with flags 0x03, one contiguous run.
    ASSERT_EQ(big.flags, 0x03);
    {
        // over64k.bin: its clusters linked in reverse order through the FAT, data moved to match.
        ExFATImage v(image);
        // The cluster count rounds up: 65537 bytes in 4096-byte clusters need 17.
        const uint32_t n = static_cast<uint32_t>((big.size + v.layout.ClusterBytes() - 1) / v.layout.ClusterBytes());
        std::vector<std::vector<uint8_t>> data;
        for (uint32_t k = 0; k < n; ++k) data.push_back(v.Cluster(big.firstCluster + k));
        const uint32_t last = big.firstCluster + n - 1;
        // The k-th cluster of data moves to last - k, and each FAT entry points to the cluster
        // below it. With n = 3 and first 100, the chain runs 102 → 101 → 100 → end and the file
        // starts at 102.
        for (uint32_t k = 0; k < n; ++k) {
            v.SetCluster(last - k, data[k]);
            v.SetFat(last - k, k + 1 < n ? last - k - 1 : 0xFFFFFFFF);
        }
        ASSERT_TRUE(v.EditFileSet(u"over64k.bin", [&](uint8_t* set, size_t) {
            // Byte 33 drops to 0x01 so the chain must be followed through the FAT, and the first
            // cluster at byte 52 becomes last. Both bytes lie in the second slot, at offsets 1 and
            // 20.
            set[33] = 0x01;
            le::Put32(set + 52, last);
        }));
        // exact64k.bin deleted as a file system does: entries no longer in use, clusters free.
        ASSERT_TRUE(v.EditFileSet(u"exact64k.bin", [](uint8_t* set, size_t entries) {
            // Clearing the top bit of each type byte marks every slot of the set unused, e.g. 0x85
            // becomes 0x05.
            for (size_t k = 0; k < entries; ++k) set[32 * k] &= 0x7F;
        }));
        v.SetBitmapBits(gone.firstCluster, 16, false);
    }
    // The host copy goes too, so voltest::Tree(src) still matches the volume; added.bin is copied
    // into src below for the same reason.
    fs::remove(src + "/exact64k.bin");
    // More files added by the copier after the delete.
    const std::string more = dir.File("more");
    fs::create_directories(more + "/Later");
    voltest::WriteFile(more + "/Later/added.bin", Pattern(70000, 11));
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(image, 0, false));
        CopyFunction copy(dev, 0);
        ASSERT_TRUE(copy.CopyFolder(more)) << copy.LastError();
    }
    fs::create_directories(src + "/Later");
    fs::copy_file(more + "/Later/added.bin", src + "/Later/added.bin");
    auto fsck = [&] {
        const auto r = Tool({"fsck.exfat", "-n", image});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    };
    fsck();

    ImageSectorDevice dev;
    ASSERT_TRUE(dev.Open(image, 0, false));
    VolumeReader reader(dev);
    ASSERT_TRUE(reader.Open(0)) << reader.Error();
    EXPECT_EQ(reader.Kind(), VolumeLayout::kExFAT);
    const auto tree = ReaderTree(reader);
    EXPECT_EQ(tree, voltest::Tree(src));
    uint64_t used = 0;
    ASSERT_TRUE(reader.UsedBytes(used)) << reader.Error();
    EXPECT_EQ(used, DumpExFATUsedBytes(image));
    VolumeReader::Entry entry;
    // Upper-cased folder names still find the file with the Japanese name.
    EXPECT_TRUE(reader.Find("FOLDER A/SUB/deep/日本語のファイル名.TXT", entry)) << reader.Error();
    VolumeReader::FolderSize size;
    // "" counts the whole volume, compared with the whole host tree.
    ASSERT_TRUE(reader.GetFolderSize("", size)) << reader.Error();
    const auto host = HostFolderSize(src);
    EXPECT_EQ(size.folders, host.folders);
    EXPECT_EQ(size.files, host.files);
    EXPECT_EQ(size.bytes, host.bytes);

    std::vector<VolumeReader::SectorRun> runs;
    ASSERT_TRUE(reader.FreeRuns(runs)) << reader.Error();
    ASSERT_GE(runs.size(), 2u);  // the hole of the deleted file and the space after the last file
    FillFreeRuns(image, runs);
    // Opened again after the free runs are overwritten, then the listing and fsck are checked once
    // more.
    ASSERT_TRUE(reader.Open(0)) << reader.Error();
    EXPECT_EQ(ReaderTree(reader), tree);
    fsck();
}

TEST(VolumeReaderExFAT, UsedSizeAboveFourGiBIsExact)
{
    TempDir dir;
    const std::string image = dir.File("big.img");
    MakeImage(image, 8ull << 30);
    ASSERT_EQ(Tool({"mkfs.exfat", "-c", "32K", image}).exitCode, 0);
    {
        // 160,000 clusters of 32 KiB in use at the start, and a few scattered bits further on.
        ExFATImage v(image);
        ASSERT_EQ(v.Fat(2), 0xFFFFFFFFu);  // the bitmap fits one cluster: 32 KiB covers 262,144 clusters
        auto b = v.Cluster(2);
        // 20000 bytes of 0xFF mark 160,000 clusters, and the two extra bytes add 5 more bits.
        // 160,005 × 32768 bytes is above 2^32, so a 32-bit byte count would wrap.
        std::fill(b.begin(), b.begin() + 20000, 0xFF);
        b[25000] = 0x5A;
        b[30000] = 0x01;
        v.SetCluster(2, b);
    }
    ImageSectorDevice dev;
    ASSERT_TRUE(dev.Open(image, 0, false));
    VolumeReader reader(dev);
    ASSERT_TRUE(reader.Open(0)) << reader.Error();
    uint64_t used = 0;
    ASSERT_TRUE(reader.UsedBytes(used)) << reader.Error();
    EXPECT_GT(used, 4ull << 30);
    EXPECT_EQ(used, DumpExFATUsedBytes(image));
    uint64_t free = 0;
    ASSERT_TRUE(reader.FreeBytes(free));
    EXPECT_EQ(used + free, reader.TotalBytes());
}

TEST(VolumeReaderExFAT, LabelEntryWhereverItIs)
{
    TempDir dir;
    const std::string image = dir.File("vol.img");
    MakeImage(image, 32ull << 20);
    ASSERT_EQ(Tool({"mkfs.exfat", image}).exitCode, 0);
    const std::string src = dir.File("src");
    fs::create_directories(src);
    for (int i = 0; i < 5; ++i) voltest::WriteFile(src + "/file " + std::to_string(i), "x");
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(image, 0, false));
        CopyFunction copy(dev, 0);
        ASSERT_TRUE(copy.CopyFolder(src)) << copy.LastError();
    }
    auto label = [&] {
        ImageSectorDevice dev;
        EXPECT_TRUE(dev.Open(image, 0, false));
        VolumeReader reader(dev);
        VolumeReader::Label l;
        EXPECT_TRUE(reader.Open(0) && reader.ReadLabel(l)) << reader.Error();
        return l;
    };
    EXPECT_EQ(label().state, VolumeReader::Label::kEmpty);  // mkfs.exfat writes a label entry of no characters
    // An 11-character label with two non-ASCII letters, read back as UTF-16.
    ASSERT_EQ(Tool({"exfatlabel", image, "Größe 11chr"}).exitCode, 0);
    EXPECT_EQ(label().state, VolumeReader::Label::kPresent);
    EXPECT_EQ(label().text, u"Größe 11chr");
    {
        // The label entry moved behind the files; its first slot marked free.
        ExFATImage v(image);
        std::vector<uint8_t> entry;
        // The first slot of type 0x83 is copied out, then changed to 0x03 with its byte 1 set to
        // 0. The copy is then written into the first slot whose type byte is 0.
        ASSERT_TRUE(v.EditRoot([](const uint8_t* e) { return e[0] == 0x83; },
                               [&](std::vector<uint8_t>& b, size_t i) {
                                   entry.assign(b.begin() + i, b.begin() + i + 32);
                                   b[i] = 0x03;
                                   b[i + 1] = 0;
                               }));
        ASSERT_TRUE(v.EditRoot([](const uint8_t* e) { return e[0] == 0x00; },
                               [&](std::vector<uint8_t>& b, size_t i) { std::copy(entry.begin(), entry.end(), b.begin() + i); }));
    }
    EXPECT_EQ(label().state, VolumeReader::Label::kPresent);
    EXPECT_EQ(label().text, u"Größe 11chr");
    {
        // Only the empty-label entry left.
        ExFATImage v(image);
        // The 0x83 slot becomes 0x03, and the reader is expected to report an empty label, not
        // none.
        ASSERT_TRUE(v.EditRoot([](const uint8_t* e) { return e[0] == 0x83; }, [](std::vector<uint8_t>& b, size_t i) { b[i] = 0x03; }));
    }
    EXPECT_EQ(label().state, VolumeReader::Label::kEmpty);
    {
        ExFATImage v(image);
        // Neither: both former label slots become deleted file entries.
        for (int k = 0; k < 2; ++k) {
            // Each pass changes the first remaining 0x03 slot to 0x05, so two passes catch both;
            // only then is no label reported.
            ASSERT_TRUE(v.EditRoot([](const uint8_t* e) { return e[0] == 0x03; }, [](std::vector<uint8_t>& b, size_t i) { b[i] = 0x05; }));
        }
    }
    EXPECT_EQ(label().state, VolumeReader::Label::kNone);
}

TEST(VolumeReader, DamagedVolumesGiveErrorsNotCrashes)
{
    TempDir dir;
    const std::string image = dir.File("vol.img");
    MakeImage(image, 16ull << 20);
    ASSERT_EQ(Tool({"mkfs.fat", "-F", "16", "-s", "4", image}).exitCode, 0);
    ASSERT_EQ(Tool({"mmd", "-i", image, "::/SUB"}).exitCode, 0);
    voltest::WriteFile(dir.File("FILE.BIN"), Pattern(9000, 1));
    ASSERT_EQ(Tool({"mcopy", "-i", image, dir.File("FILE.BIN"), "::/SUB/"}).exitCode, 0);
    const std::string clean = voltest::ReadFile(image);
    // Entries are found by their raw 8.3 names; bytes 26 and 27 of an entry give its first
    // cluster.
    const size_t sub = clean.find("SUB        \x10");
    const size_t file = clean.find("FILE    BIN");
    ASSERT_NE(sub, std::string::npos);
    ASSERT_NE(file, std::string::npos);
    const uint16_t subCluster = le::Get16(reinterpret_cast<const uint8_t*>(clean.data() + sub + 26));
    // The FAT starts after the reserved sectors counted in bytes 14 and 15 of the boot sector, and
    // each FAT16 entry is 2 bytes.
    const uint64_t fat = le::Get16(reinterpret_cast<const uint8_t*>(clean.data() + 14)) * 512ull;

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* error;
    };
    const std::vector<Case> cases{
        {"folder pointing at itself", [&](std::string& b) {
             // The sub-folder holds an entry for itself.
             std::memcpy(&b[file], "LOOP       \x10", 12);
             le::Put16(reinterpret_cast<uint8_t*>(&b[file + 26]), subCluster);
         }, "shares its clusters"},
        {"folder chain in a loop", [&](std::string& b) {
             // SUB's FAT entry points at SUB itself, so its chain never ends.
             le::Put16(reinterpret_cast<uint8_t*>(&b[fat + 2 * subCluster]), subCluster);
         }, "larger than"},
        {"file outside the volume", [&](std::string& b) { le::Put16(reinterpret_cast<uint8_t*>(&b[file + 26]), 0xFFF0); },
         "outside the volume"},
        {"file chain ending early", [&](std::string& b) {
             const uint16_t c = le::Get16(reinterpret_cast<const uint8_t*>(&b[file + 26]));
             // 9000 bytes need 5 clusters of 2048, but the chain now ends after the first.
             le::Put16(reinterpret_cast<uint8_t*>(&b[fat + 2 * c]), 0xFFFF);
         }, "broken cluster chain"},
        {"no boot sector", [](std::string& b) { b[510] = 0; }, "no boot sector"},
        {"FAT geometry", [](std::string& b) { b[13] = 3; }, "does not describe a FAT volume"},
    };
    // Each case damages its own copy in memory, so the image on disk stays clean. ok stays true
    // only if opening, listing and reading all succeed, and the error must contain the expected
    // phrase.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = clean;
        c.damage(bytes);
        MemorySectorDevice dev(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        VolumeReader reader(dev);
        bool ok = reader.Open(0);
        if (ok) {
            std::vector<std::pair<std::string, VolumeReader::Entry>> tree;
            std::string data;
            ok = reader.ListTree(tree) && reader.ReadWholeFile("SUB/FILE.BIN", data);
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(reader.Error().find(c.error), std::string::npos) << reader.Error();
    }
}

TEST(NtfsTools, FormatFactsListingAndFileBytes)
{
    TempDir dir;
    const std::string image = dir.File("ntfs.img");
    MakeImage(image, 64ull << 20);
    NtfsTools tools(image);
    ASSERT_TRUE(tools.Format("STATION", true, std::chrono::minutes(2))) << tools.Error();
    const std::string payload = Pattern(150000, 5);
    voltest::WriteFile(dir.File("payload.bin"), payload);
    ASSERT_EQ(Tool({"ntfscp", "-f", image, dir.File("payload.bin"), "Data File.bin"}).exitCode, 0);

    NtfsTools::Facts facts;
    ASSERT_TRUE(tools.ReadFacts(facts)) << tools.Error();
    EXPECT_EQ(facts.label, "STATION");
    EXPECT_EQ(facts.clusterBytes, 4096u);
    // Used bytes are checked against the bitmap directly: cluster c is bit c % 8 of byte c / 8,
    // counted at 4096 bytes.
    EXPECT_EQ(facts.TotalBytes(), (64ull << 20) - 4096);  // the last cluster holds the backup boot sector
    std::vector<uint8_t> bitmap;
    ASSERT_TRUE(tools.ClusterBitmap(bitmap)) << tools.Error();
    uint64_t setBits = 0;
    for (uint64_t c = 0; c < facts.totalClusters; ++c) setBits += (bitmap[c / 8] >> (c % 8)) & 1;
    EXPECT_EQ(facts.UsedBytes(), setBits * 4096);
    EXPECT_GE(facts.UsedBytes(), payload.size());

    // The station's own reader knows the volume as NTFS and sends the caller to the tools.
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(image, 0, false));
        VolumeReader reader(dev);
        ASSERT_TRUE(reader.Open(0)) << reader.Error();
        EXPECT_EQ(reader.Kind(), VolumeLayout::kNTFS);
        std::vector<VolumeReader::Entry> entries;
        // The reader recognises NTFS but refuses to list it, and its error points to the NTFS
        // tools.
        EXPECT_FALSE(reader.List("", entries));
        EXPECT_NE(reader.Error().find("NTFS tools"), std::string::npos);
    }

    std::vector<NtfsTools::Entry> entries;
    ASSERT_TRUE(tools.ListTree(entries)) << tools.Error();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "Data File.bin");
    EXPECT_EQ(entries[0].size, payload.size());
    std::string bytes;
    // The lookup ignores case: "data FILE.bin" finds "Data File.bin".
    ASSERT_TRUE(tools.ReadFile("data FILE.bin", bytes)) << tools.Error();
    EXPECT_EQ(bytes, payload);

    // Writing the free runs leaves the file intact.
    std::vector<VolumeReader::SectorRun> runs;
    ASSERT_TRUE(tools.FreeRuns(0, runs)) << tools.Error();
    uint64_t freeSectors = 0;
    for (const auto& r : runs) freeSectors += r.count;
    // The free runs, in 512-byte sectors, must cover exactly the free bytes the facts report.
    // After filling, the file and the label must read back unchanged.
    EXPECT_EQ(freeSectors * 512, facts.FreeBytes());
    FillFreeRuns(image, runs);
    ASSERT_TRUE(tools.ReadFile("Data File.bin", bytes)) << tools.Error();
    EXPECT_EQ(bytes, payload);
    ASSERT_TRUE(tools.ReadFacts(facts)) << tools.Error();
    EXPECT_EQ(facts.label, "STATION");
}

TEST(NtfsTools, MissingToolsAreNamed)
{
    TempDir dir;
    const char* saved = std::getenv("PATH");
    // A missing PATH is restored as an empty one.
    const std::string path = saved ? saved : "";
    // Pointing PATH at the empty temp folder means no tool can be found. Each Error() is read
    // right after its call, and PATH is restored before the checks.
    setenv("PATH", dir.Path().c_str(), 1);
    NtfsTools tools(dir.File("none.img"));
    NtfsTools::Facts facts;
    const bool factsOk = tools.ReadFacts(facts);
    const std::string factsError = tools.Error();
    const bool formatOk = tools.Format("X", true, std::chrono::seconds(5));
    const std::string formatError = tools.Error();
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(factsOk);
    EXPECT_NE(factsError.find("the NTFS tool ntfsinfo cannot be started"), std::string::npos) << factsError;
    EXPECT_FALSE(formatOk);
    EXPECT_NE(formatError.find("the NTFS tool mkntfs cannot be started"), std::string::npos) << formatError;
}
