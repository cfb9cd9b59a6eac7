// The parameter window's flash part, scan and sizing handlers against the sample code bank and
// simulated drives reached through the real command layer.
#include "Formparameter.h"

#include "Classes/CodeBankWriter.h"
#include "Classes/UFDFunction.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/os/StationFolder.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using gw::sim::FlashPartSpec;

namespace {

// Builds a string from a fixed 16-byte field, stopping at the first NUL or after all 16 bytes, so
// a name that fills the field without a terminator still reads whole.
std::string Field(const std::array<char, 16>& f) { return std::string(f.data(), strnlen(f.data(), 16)); }

// A part's record as the window holds it: byte 113 carries the FAT alignment offset of the capacity.
bool SameRecord(const std::vector<std::uint8_t>& bank, const std::uint8_t* held)
{
    // Compares the first 128 bytes and skips only index 113, so a record the window has adjusted
    // still counts as the same part; both buffers must hold at least 128 bytes.
    for (std::size_t i = 0; i < 128; ++i)
        if (i != 113 && bank[i] != held[i])
            return false;
    // Reached only when every byte except 113 agreed.
    return true;
}

// Gives each test a fresh station folder with the sample bank under Configuration Files/Cfile, a
// parameter window wired to scripted dialogs, a fake clock and a handle table, and optionally a
// simulated station whose drives are opened through that table.
class FlashPartWindow : public ::testing::Test {
protected:
    FlashPartWindow()
    {
        // The serial and the process id together keep folders apart between tests in one run and
        // between runs side by side.
        static int serial = 0;
        dir_ = fs::temp_directory_path() / ("gw_fp_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        fs::create_directories(dir_ / "Configuration Files" / "Cfile");
        bank_ = (dir_ / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string();
        gw::sim::SampleCodeBank().WriteFile(bank_);
        // The folder and dialogs are set before the window is built, so the message its creation
        // raises lands in dialogs_ and can be cleared.
        gw::os::setStationFolder(dir_);
        app_.setDialogs(&dialogs_);
        form_ = std::make_unique<TvclFormParameter>();
        dialogs_.clear();   // creation reports that this station folder has no "Default.ini"
        // The window keeps pointers to table_ and clock_, so drive calls made through it use the
        // fixture's handles and never sleep for real.
        form_->stDriveEnvironment.handles = &table_;
        form_->stDriveEnvironment.sleeper = &clock_;
    }
    ~FlashPartWindow() override
    {
        // The window goes first, then the station leaves the table, and only then are the dialogs
        // detached and the folder deleted, so nothing still alive points at freed state.
        form_.reset();
        if (station_)
            station_->Uninstall(table_);
        app_.setDialogs(nullptr);
        // An empty folder is restored so a later test never resolves paths into the deleted
        // directory.
        gw::os::setStationFolder({});
        fs::remove_all(dir_);
    }
    // Does what the window's own load does: path text, bank load, then the loaded flag as 1 or 0;
    // the scan handler reads that flag.
    bool LoadBank(const std::string& path)
    {
        form_->vcledtCodePath.setText(path);
        const bool ok = form_->LoadCodeFile(path);
        form_->u8CodeFileLoaded = ok ? 1 : 0;
        return ok;
    }
    // Picking an index through setItemIndex runs the window's change handler, which loads that
    // part's record and images.
    void Select(const std::string& part) { form_->vclCbFlashList.setItemIndex(form_->vclCbFlashList.indexOf(part)); }
    // Reads the reference record straight from the bank file with a separate loader, so it does
    // not depend on the window; a missing part fails the test and returns 128 zero bytes.
    std::vector<std::uint8_t> Record(const std::string& part)
    {
        clMergeCodeBank bank;
        bank.LoadCodeFile(bank_);
        std::vector<std::uint8_t> r(128);
        EXPECT_TRUE(bank.FindAFMI(part, r.data()));
        return r;
    }
    // A station with the given parts on production ports 0, 1, ... (empty: no drive).
    void Station(const std::vector<std::string>& parts)
    {
        // The Simulation section names the bank; part i goes on Root hub port i+1, and an empty
        // name still writes a port section, with no drive on it.
        std::string ini = "[Simulation]\nCodeBank=" + std::string(gw::sim::kSampleBankFileName) + "\n";
        for (std::size_t i = 0; i < parts.size(); ++i)
            ini += "[Port" + std::to_string(i) + "]\nHub=Root\nHubPort=" + std::to_string(i + 1) + "\nPart=" +
                   parts[i] + "\n";
        std::ofstream(dir_ / "Configuration Files" / gw::sim::kSimulationIni) << ini;
        std::string error;
        // Load fills error on failure and the assertion prints it; Install makes the ports' volume
        // paths openable through table_.
        station_ = gw::sim::SimStation::Load(dir_, clock_, clock_, error);
        ASSERT_TRUE(station_) << error;
        station_->Install(table_);
    }
    // Brings the drive on a production port into its production firmware, as identification does.
    void ToMCode(int port)
    {
        // Takes the mCode and its real length from the bank, resets the drive to boot code, then
        // downloads the mCode from memory; drives not passed here stay in boot code.
        clMergeCodeBank bank;
        ASSERT_TRUE(bank.LoadCodeFile(bank_));
        std::vector<std::uint8_t> mcode(65535);
        std::uint32_t length = 0;
        ASSERT_TRUE(bank.GetMCode(mcode.data(), mcode.size(), length));
        const UFDHandle h = table_.openVolume(station_->Port(port).volumePath);
        UFDFunction fn(form_->stDriveEnvironment);
        EXPECT_TRUE(fn.ResetToBCode(CODE_STATE_BCODE, nullptr, h, gw::io::kInvalidHandle, gw::io::kInvalidHandle));
        EXPECT_TRUE(fn.DownloadCode(DOWNLOAD_FROM_MEMORY, mcode.data(), length, {}, h, gw::io::kInvalidHandle,
                                    gw::io::kInvalidHandle));
        table_.close(h);
    }
    // What the console copies into the window on request.
    void CopyPortMap()
    {
        // Every mapping is reset first, and only connected ports get a volume path; with no
        // station every entry stays empty, which the scan reads as no drive.
        for (int port = 0; port < USB_PORT_MAPPING_COUNT; ++port) {
            stUSBPortMapping& m = form_->stPortMapping[static_cast<std::size_t>(port)];
            m = stUSBPortMapping{};
            if (station_ && port < static_cast<int>(station_->Ports().size())) {
                const auto state = station_->Port(port);
                if (state.connected)
                    m.VolumePath = state.volumePath;
            }
        }
    }

    fs::path dir_;
    std::string bank_;
    gwf::Application app_;
    gwf::ScriptedDialogs dialogs_;
    gw::io::FakeClock clock_{1000};
    gw::io::HandleTable table_;
    std::shared_ptr<gw::sim::SimStation> station_;
    std::unique_ptr<TvclFormParameter> form_;
};

// Loading the bank fills the part list; selecting a part fills the held record, counts, names, the
// global sCode information, the mCode size and the record grid.
TEST_F(FlashPartWindow, LoadsTheBankAndTheSelectedPart)
{
    ASSERT_TRUE(LoadBank(bank_));
    const std::vector<std::string> listed = {"SIM-C4-1CE",   "SIM-C5-2CE",   "SIM-C5-64G",   "SIM-F10-4CE",
                                             "SIM-G2K-256M", "SIM-G4K-1CE",  "SIM-M16K-2CE", "SIM-M8K-1CE",
                                             "SIM-M8K-384PL", "SIM-M8K-4SB",  "SIM-M8K-8CE",  "SIM-M8K-8KB",
                                             "SIM-M8K-HALFPL",
                                             "SIM-RR11-TLC", "SIM-RR5-1CE",  "SIM-RR8-2CE",  "SIM-T8K-4CE"};
    // The list must hold exactly these 17 names in this order.
    EXPECT_EQ(form_->vclCbFlashList.items(), listed);
    EXPECT_EQ(form_->vclCbFlashList.text(), "SIM-C4-1CE");   // the first item when nothing was selected

    Select("SIM-T8K-4CE");
    const auto record = Record("SIM-T8K-4CE");
    EXPECT_TRUE(SameRecord(record, form_->pAFMIRecord));
    // Four chip enables for the 4CE part, matching the expected match count later for the same
    // flash ID.
    EXPECT_EQ(form_->u16FlashCECnt, 4);
    EXPECT_EQ(form_->u8ProcessType, 1);
    EXPECT_EQ(Field(form_->stParameterWork.szFlashName), "SIM-T8K-4CE");
    EXPECT_EQ(Field(form_->stParameterWork.szAFMIVersion), "74051A_FLASHDATA");
    EXPECT_EQ(Field(form_->stParameterWork.szSCodeVersion), "74051S233_30GV1");
    EXPECT_EQ(std::string(form_->stParameterWork.szFWVersion.data()), "74051C00_SIM.bin");
    const auto runtime = gw::sim::RuntimeCodeName();
    // The global code information starts with the 16-byte runtime name and continues with the
    // part's 13-character sCode tag.
    EXPECT_EQ(std::memcmp(g_SCodeCodeInfo.data(), runtime.data(), 16), 0);
    EXPECT_EQ(std::memcmp(g_SCodeCodeInfo.data() + 16, "74051S233_30G", 13), 0);
    // The mCode size is the body plus the 16-byte name the bank appends.
    EXPECT_EQ(form_->u32MCodeSize, gw::sim::MakeMCodeBody().size() + 16);
    EXPECT_GT(form_->u32DiskCapacity, 0u);
    // The capacity label shows the same MiB figure as u32DiskCapacity, in plain decimal.
    EXPECT_EQ(form_->vclLabelTotalMBSize2.caption(), std::to_string(form_->u32DiskCapacity));
    // The grid is addressed column then row, with 16 bytes a row after a header row and column:
    // byte 16 is row 2, column 1.
    EXPECT_EQ(form_->vclSG_AFMI->cell(1, 2), "9A");   // record byte 16
    // Row 8's header shows its starting offset in hex: (8 - 1) * 16 = 112 = 0x70.
    EXPECT_EQ(form_->vclSG_AFMI->cell(0, 8), "70");

    // A second bank keeps the selected index when its list is long enough.
    ASSERT_TRUE(LoadBank(bank_));
    // Reloading the same bank keeps index 16, so the last part stays selected rather than snapping
    // back to the first.
    EXPECT_EQ(form_->vclCbFlashList.text(), "SIM-T8K-4CE");
}

// A bank that fails to load leaves the list, the selection and the held record exactly as they
// were.
TEST_F(FlashPartWindow, RefusedBankChangesNothing)
{
    ASSERT_TRUE(LoadBank(bank_));
    Select("SIM-M8K-1CE");
    const std::vector<std::uint8_t> before(form_->pAFMIRecord, form_->pAFMIRecord + 128);
    const auto items = form_->vclCbFlashList.items();

    const fs::path corrupt = dir_ / "corrupt.bin";
    std::vector<std::uint8_t> bytes = gw::sim::SampleCodeBank().Build();
    bytes[64 + 20] = 0x7F;   // first section length far past the file
    std::ofstream(corrupt, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The corrupt file is refused with an error text, and a path that does not exist is refused
    // too.
    EXPECT_FALSE(form_->LoadCodeFile(corrupt.string()));
    EXPECT_FALSE(form_->strCodeFileError.empty());
    EXPECT_FALSE(form_->LoadCodeFile((dir_ / "missing.bin").string()));
    EXPECT_EQ(form_->vclCbFlashList.items(), items);
    EXPECT_EQ(form_->vclCbFlashList.text(), "SIM-M8K-1CE");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), form_->pAFMIRecord));
}

// Builds a three-part bank in which only part 0 has a usable sCode image, then checks the list and
// the direct load of each refused part.
TEST_F(FlashPartWindow, PartsWithOversizedOrMisplacedImagesAreRefused)
{
    auto parts = gw::sim::SampleFlashParts();
    parts.resize(3);
    codebank::CodeBankWriter w;
    w.AddImage(gw::sim::MCodeName(), gw::sim::MakeMCodeBody());
    std::vector<std::vector<std::uint8_t>> records, tables;
    // One 128-byte record per part, and one 256-byte table entry carrying the part's name at its
    // start.
    for (const FlashPartSpec& p : parts) {
        records.push_back(gw::sim::BuildAFMIRecord(p));
        std::vector<std::uint8_t> table(256, 0);
        std::memcpy(table.data(), p.name.data(), p.name.size());
        tables.push_back(table);
    }
    w.AddRecords(codebank::MakeName("74051A_FLASHDATA"), 128, records);
    w.AddRecords(codebank::MakeName("74051G_SLCTABLE"), 256, tables);
    w.AddImage(gw::sim::SCodeEntryName(parts[0].sCodeName), gw::sim::MakeSCodeBody(parts[0].sCodeName));
    // Longer than the 131,072-byte sCode buffer.
    w.AddImage(gw::sim::SCodeEntryName(parts[1].sCodeName), std::vector<std::uint8_t>(140000, 0x11));
    // Its tag in the first 16 bytes: no room for the code information before it.
    std::vector<std::uint8_t> early(4096, 0x22);
    // The 13-character tag is copied at offset 0.
    std::memcpy(early.data(), parts[2].sCodeName.data(), 13);
    w.AddImage(gw::sim::SCodeEntryName(parts[2].sCodeName), early);
    const std::string path = (dir_ / "Configuration Files" / "Cfile" / "74051C00_X.bin").string();
    w.WriteFile(path);

    // Parts whose images are refused never reach the list, so only part 0 is offered.
    ASSERT_TRUE(LoadBank(path));
    EXPECT_EQ(form_->vclCbFlashList.items(), std::vector<std::string>{parts[0].name});
    std::string error;
    // Loading a refused part by name still fails and reports why.
    EXPECT_FALSE(form_->LoadFlashData(parts[1].name, &error));
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
    EXPECT_FALSE(form_->LoadFlashData(parts[2].name, &error));
    EXPECT_NE(error.find("code information"), std::string::npos) << error;
    // The part loaded before is still whole.
    const auto record = Record(parts[0].name);
    EXPECT_TRUE(SameRecord(record, form_->pAFMIRecord));
}

// A bank whose mCode is shorter than the 8192-byte download loads: the buffer holds its image and
// zeros after it (none of the bank loaded before), and a run takes the image at its own length.
TEST_F(FlashPartWindow, BankWithAShorterMCodeLoadsIntoTheZeroFilledBuffer)
{
    ASSERT_TRUE(LoadBank(bank_));
    Select("SIM-M8K-1CE");
    auto parts = gw::sim::SampleFlashParts();
    parts.resize(1);
    codebank::CodeBankWriter w;
    std::vector<std::uint8_t> mcode = gw::sim::MakeMCodeBody();
    mcode.resize(6144 - 16);   // the bank adds the 16-byte name
    w.AddImage(gw::sim::MCodeName(), mcode);
    w.AddRecords(codebank::MakeName("74051A_FLASHDATA"), 128, {gw::sim::BuildAFMIRecord(parts[0])});
    std::vector<std::uint8_t> table(256, 0);
    std::memcpy(table.data(), parts[0].name.data(), parts[0].name.size());
    w.AddRecords(codebank::MakeName("74051G_SLCTABLE"), 256, {table});
    w.AddImage(gw::sim::SCodeEntryName(parts[0].sCodeName), gw::sim::MakeSCodeBody(parts[0].sCodeName));
    const std::string path = (dir_ / "Configuration Files" / "Cfile" / "74051C00_Y.bin").string();
    w.WriteFile(path);

    ASSERT_TRUE(form_->LoadCodeFile(path)) << form_->strCodeFileError;
    EXPECT_EQ(form_->vclCbFlashList.items(), std::vector<std::string>{parts[0].name});
    EXPECT_EQ(form_->u32MCodeSize, 6144u);
    const codebank::EntryName name = gw::sim::MCodeName();
    // Expected buffer: body at 0..6127, name at 6128..6143, zeros up to 8192, so no bytes of the
    // sample bank's longer mCode remain.
    std::vector<std::uint8_t> buffer(8192, 0);
    std::copy(mcode.begin(), mcode.end(), buffer.begin());
    std::copy(name.begin(), name.end(), buffer.begin() + static_cast<long>(mcode.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(form_->pMCodeImage, form_->pMCodeImage + 8192), buffer);
    // The snapshot copies only the 6144 bytes that belong to the image, not the whole 8192-byte
    // buffer.
    const stRunSnapshot run = form_->TakeRunSnapshot();
    ASSERT_TRUE(run.spFlashPart);
    EXPECT_EQ(run.spFlashPart->MCodeImage, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 6144));
}

// A snapshot keeps its own copies: selecting another part afterwards leaves the snapshot's record
// and images as they were.
TEST_F(FlashPartWindow, RunSnapshotOwnsItsPartData)
{
    ASSERT_TRUE(LoadBank(bank_));
    Select("SIM-M8K-1CE");
    form_->stParameterApplied.vecUserMarkOBB = {3, 5};
    form_->vclRDMarkOBBCheckBox->setChecked(true);
    const stRunSnapshot run = form_->TakeRunSnapshot();
    ASSERT_TRUE(run.spFlashPart);
    // Changing the selection after the snapshot must not reach run.spFlashPart.
    Select("SIM-M8K-8CE");
    const auto first = Record("SIM-M8K-1CE");
    EXPECT_TRUE(SameRecord(first, run.spFlashPart->AFMIRecord.data()));
    // The held sCode image is the body plus its 16-byte name.
    EXPECT_EQ(run.spFlashPart->SCodeImage.size(), gw::sim::MakeSCodeBody("74051S033_301").size() + 16);
    EXPECT_EQ(run.spFlashPart->MCodeImage.size(), form_->u32MCodeSize);
    EXPECT_EQ(run.stParameter.vecUserMarkOBB, (std::vector<std::uint16_t>{3, 5}));

    form_->vclRDMarkOBBCheckBox->setChecked(false);   // unticked: no user blocks in the run
    EXPECT_TRUE(form_->TakeRunSnapshot().stParameter.vecUserMarkOBB.empty());
}

// Ports 0 and 1 are brought to production code and port 2 is left in boot code; each ID read is
// matched against the list.
TEST_F(FlashPartWindow, ReadFlashIDCountsChipEnablesOfSimulatedDrives)
{
    Station({"SIM-T8K-4CE", "SIM-M8K-1CE", "SIM-M8K-1CE"});
    ToMCode(0);
    ToMCode(1);
    ASSERT_TRUE(LoadBank(bank_));
    struct Case {
        int port;
        std::string id;
        std::uint16_t ce;
        std::vector<std::string> matches;
    };
    // The ID text is two hex digits and a space for each byte; matching uses both the ID and the
    // chip-enable count just read.
    const Case cases[] = {{0, "9A 3A 98 A3 76 51 ", 4, {"SIM-T8K-4CE"}}, {1, "9A D7 94 32 76 56 ", 1, {"SIM-M8K-1CE"}}};
    for (const Case& c : cases) {
        const UFDHandle h = table_.openVolume(station_->Port(c.port).volumePath);
        ASSERT_TRUE(gw::io::isOpenHandle(h));
        std::string text = "x";
        // The ID is appended to text rather than replacing it, which the "x" prefix shows.
        ASSERT_TRUE(form_->ReadFlashID(h, gw::io::kInvalidHandle, gw::io::kInvalidHandle, text));
        table_.close(h);
        EXPECT_EQ(text, "x" + c.id);   // appended
        EXPECT_EQ(form_->u16FlashCECnt, c.ce);
        // Matching replaces the list with the matching parts and returns how many there are.
        EXPECT_EQ(form_->MatchFlashID(c.id), static_cast<int>(c.matches.size()));
        EXPECT_EQ(form_->vclCbFlashList.items(), c.matches);
    }
    form_->u16FlashCECnt = 2;   // the right ID with another chip-enable count matches nothing
    EXPECT_EQ(form_->MatchFlashID("9A D7 94 32 76 56 "), 0);
    std::string text;
    // An invalid handle reads nothing and fails.
    EXPECT_FALSE(form_->ReadFlashID(gw::io::kInvalidHandle, gw::io::kInvalidHandle, gw::io::kInvalidHandle, text));
    // A drive still in its boot code refuses the flash command: no ID, nothing to match.
    const UFDHandle h = table_.openVolume(station_->Port(2).volumePath);
    EXPECT_FALSE(form_->ReadFlashID(h, gw::io::kInvalidHandle, gw::io::kInvalidHandle, text));
    table_.close(h);
    // The failed read from port 2 left text empty and kept the count of 2 set above.
    EXPECT_EQ(text, "");
    EXPECT_EQ(form_->u16FlashCECnt, 2);
}

// Port 0 has no drive and port 1 stays in boot code, so the result comes from port 2's 8CE drive;
// port 3 is never reported.
TEST_F(FlashPartWindow, ScanButtonFindsTheFirstDriveOnTheMappedPorts)
{
    Station({"", "SIM-M8K-1CE", "SIM-M8K-8CE", "SIM-M8K-1CE"});
    ToMCode(2);
    ToMCode(3);
    ASSERT_TRUE(LoadBank(bank_));
    int requests = 0;
    // The port map is requested once per scan and copied from the station, as the console would.
    form_->RequestPortMapping = [&] {
        ++requests;
        CopyPortMap();
        return true;
    };
    dialogs_.clear();
    form_->vclBtnScanFlashClick(nullptr);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(form_->u16FlashCECnt, 8);
    EXPECT_EQ(form_->vclCbFlashList.items(), std::vector<std::string>{"SIM-M8K-8CE"});
    // After a scan the list is narrowed but no item is selected, so the text is empty.
    EXPECT_EQ(form_->vclCbFlashList.text(), "");
    EXPECT_EQ(dialogs_.messageTexts(), std::vector<std::string>{"Find 1 matching flash part number."});
}

// With no station every mapping is empty, so the scan reports no device; a request that cannot be
// posted or an unloaded bank shows nothing.
TEST_F(FlashPartWindow, ScanWithoutDrivesOrBank)
{
    ASSERT_TRUE(LoadBank(bank_));
    form_->RequestPortMapping = [&] {
        CopyPortMap();
        return true;
    };
    dialogs_.clear();
    form_->vclBtnScanFlashClick(nullptr);
    EXPECT_EQ(dialogs_.messageTexts(), std::vector<std::string>{"No device detected."});

    form_->RequestPortMapping = [] { return false; };   // the request could not be posted
    dialogs_.clear();
    form_->vclBtnScanFlashClick(nullptr);
    EXPECT_TRUE(dialogs_.messageTexts().empty());

    form_->RequestPortMapping = [] { return true; };
    form_->u8CodeFileLoaded = 0;   // no bank: silently nothing
    dialogs_.clear();
    form_->vclBtnScanFlashClick(nullptr);
    EXPECT_TRUE(dialogs_.messageTexts().empty());
}

TEST_F(FlashPartWindow, UserBadBlockFileThroughTheWindow)
{
    const fs::path good = dir_ / "obb.txt";
    // Each value is read as hex with or without a 0x or 0X prefix, and spaces are skipped: 0x10,
    // 0X20 and 30 give 16, 32 and 48.
    std::ofstream(good) << "[UserMarkOBB]\nOBB=0x10;0X20; 30\n";
    const fs::path bad = dir_ / "bad.txt";
    // 0x12345 is larger than a 16-bit block number can hold.
    std::ofstream(bad) << "[UserMarkOBB]\nOBB=0x12345\n";
    // With the box unticked the path click opens no file dialog.
    form_->vclMarkOBBPathClick(nullptr);   // unticked: no dialog
    EXPECT_TRUE(dialogs_.shown().empty());
    form_->vclRDMarkOBBCheckBox->setChecked(true);
    dialogs_.answerFile(good.string());
    form_->vclMarkOBBPathClick(nullptr);
    EXPECT_EQ(form_->vclMarkOBBPath->text(), good.string());
    EXPECT_EQ(form_->stParameterWork.vecUserMarkOBB, (std::vector<std::uint16_t>{16, 32, 48}));
    dialogs_.answerFile(bad.string());
    form_->vclMarkOBBPathClick(nullptr);
    // A rejected file clears the path, keeps the list loaded before, and names the bad value in
    // the message.
    EXPECT_EQ(form_->vclMarkOBBPath->text(), "");
    EXPECT_EQ(form_->stParameterWork.vecUserMarkOBB, (std::vector<std::uint16_t>{16, 32, 48}));
    ASSERT_FALSE(dialogs_.messageTexts().empty());
    EXPECT_NE(dialogs_.messageTexts().back().find("0x12345"), std::string::npos);
}

// Selecting a cell highlights its column header and its row header; typed text is filtered to hex
// and kept to two digits.
TEST_F(FlashPartWindow, RecordGridCellsTakeTwoHexDigits)
{
    gwf::StringGrid& g = *form_->vclSG_AFMI;
    ASSERT_TRUE(g.userSelectCell(3, 2));
    EXPECT_EQ(g.cellBackground(3, 0), gwf::clYellow);
    EXPECT_EQ(g.cellBackground(0, 2), gwf::clYellow);
    // Two backspaces empty the cell, a becomes A, the dash is dropped, b becomes B and 7 is
    // dropped because two digits are already held.
    g.userTypeCell(3, 2, "\b\ba-b7");   // hexadecimal keys only, upper case, two digits kept
    EXPECT_EQ(g.cell(3, 2), "AB");
    g.userTypeCell(3, 2, "\b\b");       // an emptied cell reads 00
    EXPECT_EQ(g.cell(3, 2), "00");
}

// Ticking the size check alone sets nothing; picking a size item turns the check on and fills its
// low and high bounds.
TEST_F(FlashPartWindow, UpgradeCheckNeedsASizeItem)
{
    form_->vclSizeCheckBox.setChecked(true);
    EXPECT_EQ(form_->stParameterWork.u8UpgradeSizeCheck, 0);   // no item picked yet: no check
    form_->vclCbSize.setItemIndex(6);   // "008 G"
    EXPECT_EQ(form_->stParameterWork.u8UpgradeSizeCheck, 1);
    EXPECT_EQ(form_->stParameterWork.u32UpgradeSizeLow, 7348u);
    EXPECT_EQ(form_->stParameterWork.u32UpgradeSizeHigh, 8192u);
}

} // namespace

namespace {

// Every sizing test starts from the 2CE part with the bank loaded and the dialogs cleared.
class SizingWindow : public FlashPartWindow {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadBank(bank_));
        // Worked number: 93 percent of 8192 is about 7619 MiB, which the capacity check below
        // brackets.
        Select("SIM-M16K-2CE");   // 8192 MiB nominal, default 93 percent
        ASSERT_EQ(form_->CalcNominalCapacity(), 8192u);
        ASSERT_GT(form_->u32DiskCapacity, 7600u);
        dialogs_.clear();
    }
    // Reads the number at the start of an edit's text.
    std::uint32_t SizeOf(const gwf::Edit& e) { return LeadingNumber(e.text()); }
};

// Partition 1's default share is 600 tenths of a percent, 60.0, of the 8192 MiB nominal; partition
// 2 gets a nonzero rest and together they stay within the disk.
TEST_F(SizingWindow, TwoPartitionsShareTheDisk)
{
    form_->vclcbxPartition.setChecked(true);
    ASSERT_TRUE(form_->vclcbxPartition1.checked());
    form_->vclcbxPartition2.setChecked(true);
    const std::uint32_t s1 = form_->stParameterWork.stPartition1.DiskSize;
    const std::uint32_t s2 = form_->stParameterWork.stPartition2.DiskSize;
    EXPECT_EQ(s1, PartitionShare(600, 8192, true, nullptr));
    EXPECT_GT(s2, 0u);
    EXPECT_LE(s1 + s2, form_->u32DiskCapacity);
    // The size edit shows partition 1's usable size, not the raw share.
    EXPECT_EQ(SizeOf(form_->vclEdtPartition1DiskSize), PartitionUsableSize(s1, 0, true));
    // The percentage edit shows the spinner position in tenths: 400 reads as 40.0.
    EXPECT_EQ(form_->vclEdP2Percentage.text(), PercentText(form_->vclUDP2Percentage.position() * 0.1));
    EXPECT_TRUE(dialogs_.messageTexts().empty());

}

// The step starts from the typed value, not the spinner's old position: 75 becomes 750, and one up
// step gives 751, shown as 75.1.
TEST_F(SizingWindow, TypedPercentageThenUpArrow)
{
    form_->vclcbxPartition.setChecked(true);
    form_->vclEdPartition1Percentage.setText("75");
    form_->vclUDPartition1Percentage.userStep(true);
    EXPECT_EQ(form_->vclUDPartition1Percentage.position(), 751);
    EXPECT_EQ(form_->vclEdPartition1Percentage.text(), "75.1");
    EXPECT_EQ(form_->stParameterWork.stPartition1.DiskSize, PartitionShare(751, 8192, true, nullptr));
    form_->vclUDPartition1Percentage.userStep(true);   // a plain click
    EXPECT_EQ(form_->vclUDPartition1Percentage.position(), 752);
}

// An ISO too large for partition 1's share makes ticking partition 2 fail: the status drops to 0
// and an allocation error is shown.
TEST_F(SizingWindow, AnOverflowingAllocationInvalidatesTheSet)
{
    form_->vclcbxPartition.setChecked(true);
    form_->vclEdtPartition1DiskSize.setText("7000");   // an ISO far above partition 1's share
    form_->vclcbxPartition1CDROM.setChecked(true);
    form_->u8ParameterStatus = 1;
    form_->vclcbxPartition2.setChecked(true);
    EXPECT_EQ(form_->u8ParameterStatus, 0);
    ASSERT_FALSE(dialogs_.messageTexts().empty());
    EXPECT_EQ(dialogs_.messageTexts().front(), "Disk capacity allocation error.");
}

// With the disk at 59 percent of the nominal size, partition 1's 60 percent no longer fits, so
// partition 2 is unticked and emptied.
TEST_F(SizingWindow, Partition1AboveTheDiskDropsPartition2AndInvalidatesTheSet)
{
    form_->vclcbxPartition.setChecked(true);
    form_->vclcbxPartition2.setChecked(true);
    ASSERT_TRUE(dialogs_.messageTexts().empty());
    // The disk shrinks below partition 1's 60 percent: nothing is left for partition 2.
    form_->vclEdCardSizePercent.setText("59.0");
    form_->u8ParameterStatus = 1;
    form_->vclRbtnPercentage.setChecked(true);
    EXPECT_FALSE(form_->vclcbxPartition2.checked());
    EXPECT_EQ(form_->stParameterWork.stPartition2.DiskSize, 0u);
    EXPECT_GT(SizeOf(form_->vclEdtPartition1DiskSize), form_->u32DiskCapacity);
    EXPECT_EQ(form_->u8ParameterStatus, 0);
    // The two messages come in this order: partition 2 is dropped first, then the allocation
    // error.
    EXPECT_EQ(dialogs_.messageTexts(),
              (std::vector<std::string>{"Partition 1 leaves no room for partition 2: partition 2 is unticked.",
                                        "Disk capacity allocation error."}));
}

// A preload folder's size is shown in MiB and must fit the allocated size; a folder that cannot be
// read is refused too.
TEST_F(SizingWindow, PreloadFolderMustFitAndBeReadable)
{
    form_->vclcbxPartition.setChecked(true);
    const std::uint32_t allocated = SizeOf(form_->vclEdtPartition1DiskSize);
    ASSERT_GT(allocated, 100u);
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    { std::ofstream(small / "a.bin", std::ios::binary); }
    // 100 * 1048576 bytes is exactly 100 MiB, so the label reads 100MB and the check returns 100.
    fs::resize_file(small / "a.bin", 100ull * 1048576);
    form_->vclEdtPartition1Preload.setText(small.string());
    form_->vclcbxPartition1FilePreload.setChecked(true);
    EXPECT_EQ(form_->vcllblPartition1PreloadSize.caption(), "100MB");
    EXPECT_EQ(form_->CheckPreloadSize(0), 100u);
    EXPECT_TRUE(dialogs_.messageTexts().empty());

    fs::resize_file(small / "a.bin", std::uint64_t{allocated} * 1048576 + 1);   // one MiB too many
    // Too large: the check returns 0, unticks the preload, clears its path and shows the message.
    EXPECT_EQ(form_->CheckPreloadSize(0), 0u);
    EXPECT_FALSE(form_->vclcbxPartition1FilePreload.checked());
    EXPECT_EQ(form_->vclEdtPartition1Preload.text(), "");
    EXPECT_EQ(dialogs_.messageTexts().back(), "Partition 1 - Preload file large than allocate Partition size!!");

    // A folder that does not exist cannot be ticked; the message says it cannot be read.
    form_->vclEdtPartition1Preload.setText((dir_ / "gone").string());
    form_->vclcbxPartition1FilePreload.setChecked(true);
    EXPECT_FALSE(form_->vclcbxPartition1FilePreload.checked());
    EXPECT_NE(dialogs_.messageTexts().back().find("cannot be read"), std::string::npos);
}

} // namespace
