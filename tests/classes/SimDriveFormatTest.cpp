// The formatter and the copier on a simulated drive, through the real command layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "CopyFunction.h"
#include "ExFATReader.h"
#include "FileSystem.h"
#include "LittleEndian.h"
#include "UFDSectorDevice.h"
#include "VolumeTools.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimDrive.h"
#include "platform/sim/SimTransports.h"

namespace fs = std::filesystem;

namespace {

// Builds a simulated drive from the first sample flash part, prepared as a produced drive of the
// given size. The drive is reached through a SCSI transport held in its own handle table, and env
// hands that table and the fake clock to the command layer.
struct SimulatedDrive {
    gw::io::FakeClock clock;
    gw::io::HandleTable table;
    std::shared_ptr<gw::sim::SimDrive> drive;
    UFDHandle hVolume = gw::io::kInvalidHandle;
    UFDEnvironment env;

    explicit SimulatedDrive(uint64_t sectors)
    {
        gw::sim::DriveConfig config;
        config.afmi = gw::sim::BuildAFMIRecord(gw::sim::SampleFlashParts().front());
        drive = std::make_shared<gw::sim::SimDrive>(config, std::make_shared<gw::sim::ChunkPool>(), clock, clock);
        drive->PrepareAsProduced(sectors, 0);
        hVolume = table.insert(std::make_shared<gw::sim::SimScsiTransport>(drive, drive->PollBus().session));
        env.handles = &table;
        env.sleeper = &clock;
    }
};


// Covers a nested folder, an empty file, a non-ASCII name, a 16-character name, and files of 65537
// and 65536 bytes on either side of a 64 KiB boundary.
void MakeTree(const std::string& root)
{
    fs::create_directories(root + "/Folder A/Sub");
    voltest::WriteFile(root + "/Readme.txt", "read me");
    voltest::WriteFile(root + "/SixteenCharsName", std::string(65537, 'q'));
    voltest::WriteFile(root + "/empty.dat", "");
    voltest::WriteFile(root + "/Folder A/Sub/Grüße.txt", std::string(65536, 'g'));
}


// Formats the drive with a label, copies the tree onto it, and gives a sector device on the drive.
void FormatAndCopy(SimulatedDrive& d, uint64_t sectors, const std::string& src)
{
    std::ostringstream log;
    FileSystem f(FileSystem::kChooseBySize, 1, d.hVolume, -1, -1, log, d.env, voltest::FixedClock(1000));
    ASSERT_EQ(f.Format(0, static_cast<uint32_t>(sectors), false, "", false, "SIM"), 0);
    // The copy goes through the same volume handle the format used.
    CopyFunction copy(0, d.hVolume, -1, -1, d.env);
    ASSERT_TRUE(copy.CopyFolder(src)) << copy.LastError();
}

}  // namespace

TEST(SimulatedDriveVolumes, FATFormatCopyAndVerifyThroughTheCommandLayer)
{
    // 64 MiB, a size the format matrix names as FAT16.
    const uint64_t sectors = 64 * 2048;
    SimulatedDrive d(sectors);
    voltest::TempDir dir;
    const std::string src = dir.File("src");
    MakeTree(src);
    {
        // Verify-only mode reads the serial numbers back from the drive: a later second still verifies.
        std::ostringstream log;
        FileSystem f(FileSystem::kChooseBySize, 1, d.hVolume, -1, -1, log, d.env, voltest::FixedClock(1000));
        ASSERT_EQ(f.Format(0, static_cast<uint32_t>(sectors), false, "", false, "SIM"), 0);
        // Passing true as the third Format argument selects the verify-only run, here with clock
        // 9000 instead of 1000.
        FileSystem v(FileSystem::kChooseBySize, 1, d.hVolume, -1, -1, log, d.env, voltest::FixedClock(9000));
        EXPECT_EQ(v.Format(0, static_cast<uint32_t>(sectors), true, "", false, "SIM"), 0);
    }
    // Formats again before copying, so the copy starts on a fresh labelled volume.
    FormatAndCopy(d, sectors, src);

    // The drive's export is the image for the checkers; the partition table in it names the volume.
    const std::string img = dir.File("drive.img");
    std::string error;
    ASSERT_TRUE(d.drive->ExportSectors(img, 0, sectors, error)) << error;
    // The export must cover the whole drive at 512 bytes per sector.
    ASSERT_EQ(fs::file_size(img), sectors * 512);
    uint8_t mbr[512] = {};
    std::ifstream(img, std::ios::binary).read(reinterpret_cast<char*>(mbr), sizeof mbr);
    // The starting LBA of the first partition entry, converted to bytes.
    const uint64_t offset = le::Get32(mbr + 454) * 512ull;
    // fsck.fat takes no offset, so the volume is cut out into an image of its own.
    ASSERT_TRUE(voltest::CopyWindow(img, dir.File("vol.img"), offset, sectors * 512 - offset));
    const auto r = voltest::Run({"fsck.fat", "-n", dir.File("vol.img")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string out = dir.File("out");
    fs::create_directories(out);
    // mtools take the offset through the @@ suffix; the UTF-8 locale lets the Grüße name come back
    // unchanged.
    const auto m = voltest::Run({"mcopy", "-s", "-n", "-i", img + "@@" + std::to_string(offset), "::/*", out}, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(m.exitCode, 0) << m.output;
    // Comparing the two Tree maps means names and every byte of content must match the source.
    EXPECT_EQ(voltest::Tree(out), voltest::Tree(src));
}

TEST(SimulatedDriveVolumes, ExFATFormatAndCopyThroughTheCommandLayer)
{
    // 32769 MiB, the first matrix size named as exFAT.
    const uint64_t sectors = 32769ull * 2048;
    SimulatedDrive d(sectors);
    voltest::TempDir dir;
    const std::string src = dir.File("src");
    MakeTree(src);
    FormatAndCopy(d, sectors, src);
    UFDFunction function(d.env);
    // Reads go back through the command layer rather than through an exported image.
    UFDSectorDevice device(function, d.hVolume, -1, -1);
    std::vector<std::string> errors;
    const auto files = voltest::ReadExFAT(device, 64, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    std::map<std::string, std::string> got;
    // Directories map to "<dir>" so the result compares equal to voltest::Tree of the source.
    for (const auto& [path, file] : files) got[path] = file.directory ? "<dir>" : file.bytes;
    EXPECT_EQ(got, voltest::Tree(src));
}
