// Serial numbers: the counter's increment per type, the composed serial, and the station-wide
// counter's lock, range and serial-number file.
#include "ChildProcess.h"
#include "../FullDisk.h"
#include "../support/FileAttribute.h"
#include "../support/HeldWriteLock.h"

#include "flow/engine/MPFlowAction74051.h"
#include "parameters/counter/CountingFiles.h"
#include "parameters/counter/SerialDrawRecord.h"
#include "parameters/counter/SerialCounter.h"
#include "parameters/SerialNumber.h"
#include "parameters/SettingsFiles.h"
#include "platform/ini/IniFile.h"
#include "platform/io/Clock.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fcntl.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const SNDateTime kNow{2026, 3, 7, 14, 5, 9};

// Sets or clears the immutable attribute of a file (chattr +i); false when the file system has none.
bool SetImmutable(const std::string& path, bool on) { return SetFileAttribute(path, FS_IMMUTABLE_FL, on); }
const std::string kTopOf24(24, 'F');

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A flow with the fixed clock, adapter address, PC number and station code, and a counter whose
// serial-number file lies in a folder of its own (on tmpfs where there is one: draws fsync it).
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base / ("gw-serial-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        gw::os::setStationFolder(dir);
        std::ofstream(dir / "pc.ini") << "015";
        snFile = (dir / "QRSN.ini").string();
        std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=\nEndSN=" << kTopOf24 << "\n";
        SetSNClock([] { return kNow; });
        SetAdapterAddressSource([] { return std::string("001A2B3C4D5E"); });
        g_PCNumber.set("07");
        g_CurrentSN.Reset();
        flow = std::make_unique<MPFlowAction74051>((dir / "Port1Log.txt").string());
    }
    void TearDown() override
    {
        flow.reset();
        g_CurrentSN.SetClock(nullptr);
        g_CurrentSN.SetDrawListener({});
        SetSNClock({});
        SetAdapterAddressSource({});
        gw::os::setStationFolder({});
        fs::remove_all(dir);
    }
    void Seed(const std::string& begin, const std::string& end = kTopOf24) { g_CurrentSN.Seed(begin, end, snFile); }
    std::string FileBeginSN() { return gw::ini::IniFile(snFile).ReadString("ManufactureSetting", "BeginSN", "-"); }
    std::string Error() const { return flow->strErrorInfo; }

    fs::path dir;
    std::string snFile;
    std::unique_ptr<MPFlowAction74051> flow;
};

struct SerialRow {
    int type;
    const char* before;
    const char* mask;
    const char* serial;
    const char* after;
};

TEST_F(SerialTest, WorkedRowsGiveTheSerialAndTheCounter)
{
    const SerialRow rows[] = {
        {0, "000000000000000000000009", "", "00000000000000000000000A", "00000000000000000000000A"},
        {0, "00000000000000A0FFFFFFFF", "", "00000000000000A100000000", "00000000000000A100000000"},
        {1, "000000000000000000000009", "", "20260307000000000000000A", "000000000000000A"},
        {2, "000000000000000000000009", "", "001A2B3C4D5EDA300000000A", "00000000A"},
        {3, "9", "20260306AB######", "20260307AB00000A", "00000A"},
        {4, "000000000000000000000009", "", "07202603071405090000000A", "0000000A"},
        {5, "000000000000000000000009", "", "001A2B3C4D5E1A307015000A", "000A"},
        {6, "00000F", "BAT7######", "BAT7000010", "000010"},
        {3, "9", "20260306######", "20260307" "00000A", "00000A"},   // no fixed part
    };
    for (const SerialRow& r : rows) {
        // Each row a station that never drew.
        fs::remove(SerialStatePath());
        // Each row's value as the file holds it: applying the settings never sets a file back.
        std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=" << r.before << "\nEndSN=" << kTopOf24 << "\n";
        Seed(r.before);
        flow->strSNMask = r.mask;
        EXPECT_EQ(flow->MakeSerialNumber(r.type), r.serial) << r.type << " " << r.before;
        EXPECT_EQ(g_CurrentSN.get(), r.after) << r.type;
        EXPECT_EQ(FileBeginSN(), r.after) << r.type;
    }
    // Type 3 keeps the mask rewritten with the serial's date; the next draw composes from it.
    EXPECT_EQ(g_CurrentSN.State().mask, "20260307######");
    flow->strSNMask = "20260306AB######";
    EXPECT_EQ(flow->MakeSerialNumber(3), "20260307" "00000B");
}

struct Carry {
    int type;
    const char* counter;
    const char* mask;
    const char* next;
};

TEST_F(SerialTest, IncrementCarriesInTheWidthOfEachType)
{
    const Carry cases[] = {
        {0, "0000000000000000FFFFFFFF", "", "000000000000000100000000"},
        {0, "FFFFFFFFFFFFFFFFFFFFFFFF", "", "000000000000000000000000"},
        {1, "12345678000000000000FFFF", "", "0000000000010000"},
        {1, "12345678FFFFFFFFFFFFFFFF", "", "0000000000000000"},
        {2, "00000000000000000FFFFFFF", "", "010000000"},
        {2, "FFFFFFFFF", "", "1000000000"},
        {3, "FF", "20260306##", "100"},
        {3, "0FFFFFFFFF", "20260306##########", "1000000000"},
        {3, "FFFFFFFFFFFFFFFF", "20260306################", "0000000000000000"},
        {4, "0000000000000000FFFFFFFF", "", "00000000"},
        {5, "123456789", "", "0000"},
        {5, "FFFF", "", "0000"},
        {6, "0000FFFFFFFF", "BAT7############", "000100000000"},
        {6, "FFFFFFFFFFFF", "BAT7############", "000000000000"},
        {6, "FFFF", "BAT7####", "10000"},
        {6, "ffffffff", "########", "00000000"},
    };
    for (const Carry& c : cases)
        EXPECT_EQ(flow->IncrementSerial(c.counter, c.type, c.mask), c.next) << c.type << " " << c.counter;
    EXPECT_EQ(MPFlowAction74051::HexCharToValue(""), 0u);
    EXPECT_EQ(MPFlowAction74051::HexCharToValue("aF"), 0xAFu);
    EXPECT_EQ(MPFlowAction74051::HexCharToValue("00FF"), 0xFFu);
}

TEST_F(SerialTest, RefusedDrawsChangeNothing)
{
    struct Case {
        int type;
        const char* before;
        const char* end;
        const char* mask;
        const char* text;
    };
    const Case cases[] = {
        {0, "FFFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFFF", "", "Serial number out of range."},
        {0, "000000000000000000000010", "10", "", "Serial number out of range."},
        {1, "0000000000000011", "000000000000000000000010", "", "Serial number out of range."},
        {0, "00000000000000000000000G", "", "", nullptr},   // the file's fault, below
        {6, "1", "", "BAT7", "Serial mask has no #."},
    };
    for (const Case& c : cases) {
        std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=" << c.before << "\n";
        Seed(c.before, *c.end ? c.end : kTopOf24);
        flow->strSNMask = c.mask;
        EXPECT_EQ(flow->MakeSerialNumber(c.type), "") << c.before;
        EXPECT_EQ(Error(), "E45 System Data Write Failed. " + (c.text ? std::string(c.text) : *SerialFileFault(snFile)));
        EXPECT_EQ(g_CurrentSN.get(), c.before);
        EXPECT_EQ(FileBeginSN(), c.before);
    }
    // The end serial itself is still given out.
    Seed("00000000000000000000000F", "000000000000000000000010");
    EXPECT_EQ(flow->MakeSerialNumber(0), "000000000000000000000010");
    EXPECT_EQ(flow->MakeSerialNumber(7), "");   // no such type: nothing drawn
    EXPECT_EQ(g_CurrentSN.get(), "000000000000000000000010");
}

TEST_F(SerialTest, AdapterTypesWithoutAnAdapterFail)
{
    SetAdapterAddressSource([] { return std::string(); });
    for (int type : {2, 5}) {
        Seed("000000000000000000000009");
        EXPECT_EQ(flow->MakeSerialNumber(type), "");
        EXPECT_EQ(Error(), "E45 System Data Write Failed. No network adapter address.");
        EXPECT_EQ(g_CurrentSN.get(), "000000000000000000000009");
    }
    EXPECT_EQ(flow->MakeSerialNumber(0), "00000000000000000000000A");
}

TEST_F(SerialTest, AClockPassingMidnightGivesOneDate)
{
    // The first reading is the last second of 2026, every later one the first of 2027.
    for (int type : {2, 5}) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        SetSNClock([calls] {
            return (*calls)++ == 0 ? SNDateTime{2026, 12, 31, 23, 59, 59} : SNDateTime{2027, 1, 1, 0, 0, 0};
        });
        Seed("000000000000000000000009");
        const std::string serial = flow->MakeSerialNumber(type);
        ASSERT_EQ(serial.size(), 24u);
        if (type == 2) EXPECT_EQ(serial.substr(12, 4), "DAC0") << serial;
        else EXPECT_EQ(serial.substr(12, 5), "1AC1F") << serial;
    }
}

TEST_F(SerialTest, AnUnwritableFileFailsTheDraw)
{
    const std::string missing = (dir / "missing" / "QRSN.ini").string();
    g_CurrentSN.Seed("000000000000000000000009", kTopOf24, missing);
    EXPECT_EQ(flow->MakeSerialNumber(0), "");
    EXPECT_EQ(Error(), "E45 System Data Write Failed. Serial number file \"" + missing + "\" is missing.");
    EXPECT_EQ(g_CurrentSN.get(), "000000000000000000000009");
}

// A counter file that cannot be written fails every draw with its name, the cause and what to do about
// it, in the port's error and in the station's debug log, and the counter stays where it was.
TEST_F(SerialTest, AFileThatCannotBeWrittenFailsTheDrawNamingItAndTheCause)
{
    fulldisk::FullDisk disk(dir / "full");
    FULL_DISK_OR_SKIP(disk);
    fs::create_directories(dir / "log");
    fs::create_directories(dir / "readonly");
    const std::string begin = "000000000000000000000009";
    const std::string readOnly = (dir / "readonly" / "QRSN.ini").string();
    enum Fault { Full, Immutable, ReadOnly };
    const struct {
        std::string file;
        Fault fault;
        std::string said;
    } cases[] = {
        {(disk.path() / "QRSN.ini").string(), Full, "No space left on device. Free space on its disk."},
        {snFile, Immutable,
         "Operation not permitted. " + snFile + " has the immutable attribute, which refuses the write to every "
         "account: remove it (chattr -i \"" + snFile + "\")."},
        {readOnly, ReadOnly,
         "Read-only file system. Its file system is mounted read-only: mount it read-write, or keep the file on a "
         "disk that is."},
    };
    // The rows that could not be set up here, which the report then names as skipped.
    std::string notSetUp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string bytes = "[ManufactureSetting]\nBeginSN=" + begin + "\nEndSN=" + kTopOf24 + "\n";
        std::ofstream(c.file) << bytes;
        g_CurrentSN.Seed(begin, kTopOf24, c.file);
        std::optional<fulldisk::ReadOnlyFolder> mounted;
        if (c.fault == Immutable) {
            ASSERT_TRUE(SetImmutable(c.file, true));
        }
        if (c.fault == Full) disk.Fill();
        if (c.fault == ReadOnly) {
            mounted.emplace(dir / "readonly");
            if (!mounted->mounted()) {
                notSetUp += "a read-only file system: " + mounted->reason() + ". ";
                continue;
            }
        }
        const std::string text = "Serial number file \"" + c.file + "\" not written: " + c.said;
        EXPECT_EQ(flow->MakeSerialNumber(0), "");
        if (c.fault == Immutable) SetImmutable(c.file, false);
        if (c.fault == Full) disk.Free();
        mounted.reset();
        EXPECT_EQ(Error(), "E45 System Data Write Failed. " + text);
        std::ifstream log(dir / "log" / "DebugInfo.txt");
        const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(logged.find("Port 1: " + text + "\r\n"), std::string::npos) << logged;
        EXPECT_EQ(g_CurrentSN.get(), begin);
        std::ifstream in(c.file);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);
    }
    if (!notSetUp.empty()) GTEST_SKIP() << notSetUp;
}

// The station's record of its draws that cannot be written, or cannot be read whole, stops every draw:
// the port's error and the debug log name the record and the cause, and the counter file, the record and
// the counter stay as they were. A record that cannot be read is never taken for "never drew": one cut
// short (after any whole line) or without its closing [End] is refused saying how to mend it, and an
// earlier station's [Drawn] record reads as every value up to its highest when its Highest line is whole.
TEST_F(SerialTest, ARecordThatCannotBeReadOrWrittenStopsTheDrawNamingIt)
{
    fs::create_directories(dir / "log");
    const fs::path record = SerialStatePath();
    const std::string begin = "000000000000000000000009", top = kTopOf24;
    const std::string interval = "000000000000000000000101=000000000000000000000110\n";
    const std::string sound = "[Intervals]\n" + interval + "[End]\nIntervals=1\n";
    static const char kRandom[] = "\x8f\x01\xd3[Intervals]\x00\xfe\x7f\x10";
    const std::string name = SerialRecordName();
    const std::string notWritten = " No serial number is drawn until it can be.";
    // What the operator can do: mend the record, or remove it and what that costs.
    const std::string unread =
        " No serial number is drawn until it is mended or removed. To mend it, end every station program that uses "
        "this station folder and make it hold one interval, from 0 to the highest number any counter file of this "
        "station has given (the highest BeginSN among them), in the lines \"[Intervals]\", \"0=<that number>\", "
        "\"[End]\", \"Intervals=1\": no number up to there is given again. Removing it makes the station forget "
        "every number it has drawn, and each of them can then be given again.";
    const auto unclosed = [&](const char* count) {
        return name + "ends without its closing lines \"[End]\" and \"Intervals=" + count +
               "\": it was cut short, or the release before this one wrote it (it closed no record). If that "
               "release wrote it and no line of it is lost, add those two lines at its end." + unread;
    };
    // A key given twice in [Intervals] (the same, or the same but for case): neither line is passed over.
    const auto repeated = [&](const std::string& first, const std::string& second, const char* count) {
        return "[Intervals]\n" + first + "\n" + second + "\n[End]\nIntervals=" + count + "\n";
    };
    const auto repeatedText = [&](const std::string& second) {
        return name + "holds line 3, \"" + second + "\", whose key its [Intervals] section gave before (keys are the "
               "same whatever their case): it is damaged." + unread;
    };
    // A fault in one line names it and quotes it, clipped where it is long.
    const auto holds = [&](int line, const std::string& text) {
        return name + "holds line " + std::to_string(line) + ", \"" + text + "\", ";
    };
    // An interval whose last value, cut by one digit, still reads as a value in order.
    const std::string oneTo5F2 = std::string(23, '0') + "1=" + std::string(21, '0') + "5F2";
    const std::string megabyte(1 << 20, '7'), clipped = std::string(80, '7') + "...";
    const std::string upTo500 = "0=" + std::string(21, '0') + "500", upTo900 = "0=" + std::string(21, '0') + "900";
    const std::string lowerAB = "00ab=" + std::string(21, '0') + "0FF", upperAB = "00AB=" + std::string(21, '0') + "FFF";
    // A record this station wrote, of six intervals (draws from six files), cut after its fifth interval
    // line; and the same lines as the release before wrote them, without the header line about [End].
    SerialDrawRecord six;
    for (unsigned i = 1; i <= 6; ++i)
        NoteSerialDraw(six, (dir / ("F" + std::to_string(i) + ".ini")).string(), std::string(21, '0') + std::to_string(i) + "00");
    ASSERT_EQ(WriteSerialDrawRecord(six), std::nullopt);
    std::string cut = ReadAll(record);
    std::size_t at = cut.find("[Intervals]\n");
    ASSERT_NE(at, std::string::npos);
    for (int line = 0; line <= 5; ++line) at = cut.find('\n', at) + 1;
    cut.resize(at);
    std::string releaseBefore = cut;
    const std::size_t note = releaseBefore.find("; [End]");
    ASSERT_NE(note, std::string::npos);
    releaseBefore.erase(note, releaseBefore.find('\n', note) + 1 - note);
    // What to do about the write, as its cause asks.
    const std::string access = " Give this account write access to the file and its folder.";
    const std::string immutable = " " + record.string() + " has the immutable attribute, which refuses the write to "
                                  "every account: remove it (chattr -i \"" + record.string() + "\").";
    enum Fault { None, ReadOnlyForAnotherAccount, ReadOnlyFolder, Immutable };
    const struct {
        const char* what;
        std::string bytes;
        Fault fault;
        std::string text;
    } rows[] = {
        {"0444 for the station's account", sound, ReadOnlyForAnotherAccount,
         name + "was not written: Permission denied." + notWritten + access},
        {"a read-only Configuration Files folder", sound, ReadOnlyFolder,
         name + "was not written: Permission denied." + notWritten + access},
        {"chattr +i", sound, Immutable, name + "was not written: Operation not permitted." + notWritten + immutable},
        {"random bytes", std::string(kRandom, sizeof kRandom - 1), None, name + "is not a text file." + unread},
        {"an empty file", "", None, name + "is empty." + unread},
        {"a Highest that is no number", "[Drawn]\nHighest=12G4\n", None,
         holds(2, "Highest=12G4") + "whose value is no hexadecimal number of at most 32 digits." + unread},
        {"an interval out of order", "[Intervals]\n20=10\n", None,
         holds(2, "20=10") + "which is no interval of two hexadecimal numbers of at most 32 digits in order." +
             unread},
        {"a value of 40 digits", "[Intervals]\n1=" + std::string(40, 'F') + "\n", None,
         holds(2, "1=" + std::string(40, 'F')) +
             "which is no interval of two hexadecimal numbers of at most 32 digits in order." + unread},
        {"a value of 1 MB", "[Intervals]\n1=" + megabyte + "\n[End]\nIntervals=1\n", None,
         holds(2, "1=" + clipped.substr(2)) +
             "which is no interval of two hexadecimal numbers of at most 32 digits in order." + unread},
        {"a line of 1 MB that is no key", "[Intervals]\n" + megabyte + "\n[End]\nIntervals=0\n", None,
         holds(2, clipped) + "which is no key of it." + unread},
        {"junk after an interval's last value", "[Intervals]\n" + interval.substr(0, 49) + " x\n[End]\nIntervals=1\n",
         None,
         holds(2, interval.substr(0, 49) + " x") +
             "which is no interval of two hexadecimal numbers of at most 32 digits in order." + unread},
        {"junk after [Stretch] Last's value",
         "[Intervals]\n" + interval + "[Stretch]\nCounterFile=" + snFile + "\nLast=000000000000000000000110 x\n" +
             "[End]\nIntervals=1\n",
         None, holds(5, "Last=000000000000000000000110 x") + "whose value is no hexadecimal number of at most 32 digits." +
                   unread},
        {"junk after [End]'s key", "[Intervals]\n" + interval + "[End]\nIntervals x=1\n", None,
         holds(4, "Intervals x=1") + "which is no key of its [End] section." + unread},
        {"junk after [End]'s count", "[Intervals]\n" + interval + "[End]\nIntervals=1 x\n", None,
         name + "holds 1 interval line where its closing [End] says otherwise in line 4, \"Intervals=1 x\": lines were "
                "lost or changed." + unread},
        {"cut short after [Intervals]", "; the header\n[Intervals]\n", None, unclosed("0")},
        {"cut short after a whole interval line", "[Intervals]\n" + interval, None, unclosed("1")},
        {"today's form without [End], as the release before wrote it",
         "[Intervals]\n" + interval + "[Stretch]\nCounterFile=" + snFile + "\nLast=000000000000000000000110\n", None,
         unclosed("1")},
        {"a key repeated under Intervals=1", repeated(upTo500, upTo900, "1"), None, repeatedText(upTo900)},
        {"a key repeated under Intervals=2", repeated(upTo500, upTo900, "2"), None, repeatedText(upTo900)},
        {"a key repeated but for case under Intervals=1", repeated(lowerAB, upperAB, "1"), None, repeatedText(upperAB)},
        {"a key repeated but for case under Intervals=2", repeated(lowerAB, upperAB, "2"), None, repeatedText(upperAB)},
        {"a key repeated in a line of 1 MB", repeated(upTo500, "0=" + megabyte, "1"), None,
         repeatedText("0=" + clipped.substr(2))},
        {"a second [Stretch], by case", "[Intervals]\n" + interval + "[Stretch]\nCounterFile=" + snFile +
             "\nLast=000000000000000000000110\n[stretch]\nCounterFile=" + (dir / "Other.ini").string() +
             "\nLast=000000000000000000000110\n[End]\nIntervals=1\n",
         None,
         holds(6, "[stretch]") + "a second section of the counter file drawn from last (its [Stretch] section in line 3 "
                                 "gave it): it is damaged." + unread},
        {"this station's record cut after its fifth of six interval lines", cut, None,
         name + "ends without its closing [End] section, though its header shows it was written with one: it was cut "
                "short, and lines of it may be lost." + unread},
        {"the release before's record of five interval lines, without [End]", releaseBefore, None, unclosed("5")},
        {"the release before's record cut inside its last line",
         releaseBefore.substr(0, releaseBefore.find("[Intervals]\n")) + "[Intervals]\n" + oneTo5F2.substr(0, 48), None,
         name + "ends without its closing [End] section, and inside a line (its last line has no line end): it was cut "
                "short, and lines of it may be lost." + unread},
        {"a closing count that differs: a line lost",
         "[Intervals]\n" + interval + "[Stretch]\nCounterFile=" + snFile + "\nLast=000000000000000000000110\n" +
             "[End]\nIntervals=2\n",
         None, name + "holds 1 interval line where its closing [End] says otherwise in line 7, \"Intervals=2\": lines "
                      "were lost or changed." + unread},
        {"an earlier station's Highest cut short", "[Drawn]\r\nHighest=00000000000000000001", None,
         name + "holds an earlier station's [Drawn] record without a whole Highest line: it was cut short." +
             unread},
        {"the last release's Highest of 24 F: every value is drawn", "[Drawn]\nHighest=" + top + "\n", None,
         "Serial number out of range. The values " + std::string(24, '0') + " to " + top + " were drawn before (" +
             name + "holds them)."},
        {"an earlier station's whole record, as its writer left it",
         "[Drawn]\r\nHighest=" + top + "\r\nCounterFile=" + snFile + "\r\n", None,
         "Serial number out of range. The values " + std::string(24, '0') + " to " + top + " were drawn before (" +
             name + "holds them)."},
    };
    const bool root = ::geteuid() == 0;
    // The rows that could not be set up here, which the report then names as skipped.
    std::string notSetUp;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string counter = "[ManufactureSetting]\nBeginSN=" + begin + "\nEndSN=" + top + "\n";
        std::ofstream(snFile, std::ios::binary | std::ios::trunc) << counter;
        fs::create_directories(record.parent_path());
        std::ofstream(record, std::ios::binary | std::ios::trunc) << row.bytes;
        Seed(begin);
        fs::remove(dir / "log" / "DebugInfo.txt");
        // Another account: everything but the record (or its folder) is the station's to write.
        const bool otherAccount = root && (row.fault == ReadOnlyForAnotherAccount || row.fault == ReadOnlyFolder);
        if (otherAccount) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
                fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
            fs::permissions(dir, fs::perms::all);
        }
        if (row.fault == ReadOnlyForAnotherAccount) fs::permissions(record, fs::perms(0444));
        if (row.fault == ReadOnlyFolder) fs::permissions(record.parent_path(), fs::perms(0555));
        if (row.fault == Immutable && !SetImmutable(record.string(), true)) {
            notSetUp += std::string(row.what) + ": the file system of " + dir.string() + " takes no immutable attribute. ";
            continue;
        }
        if (otherAccount) {
            ASSERT_EQ(::seteuid(65534), 0);
        }
        const std::string drawn = flow->MakeSerialNumber(0);
        if (otherAccount) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        if (row.fault == Immutable) SetImmutable(record.string(), false);
        fs::permissions(record.parent_path(), fs::perms::all);
        EXPECT_EQ(drawn, "");
        EXPECT_EQ(Error(), "E45 System Data Write Failed. " + row.text);
        EXPECT_EQ(g_CurrentSN.get(), begin);
        EXPECT_EQ(ReadAll(snFile), counter);
        EXPECT_EQ(ReadAll(record), row.bytes);
        if (row.fault != None || row.text.rfind(name, 0) == 0) {
            EXPECT_NE(ReadAll(dir / "log" / "DebugInfo.txt").find("Port 1: " + row.text), std::string::npos);
        }
    }
    if (!notSetUp.empty()) GTEST_SKIP() << notSetUp;
}

// The release before drew 0x001 to 0x5F2 from the serial-number file, and its record was cut inside its
// last line; another counter file of the station starts at 0x009. The mend the refusal gives, followed as
// it says, gives none of those values again.
TEST_F(SerialTest, TheMendACutRecordIsGivenGivesNoValueTwice)
{
    const auto n = [](unsigned v) {
        char text[32];
        std::snprintf(text, sizeof text, "%024X", v);
        return std::string(text);
    };
    std::ofstream(snFile, std::ios::trunc) << "[ManufactureSetting]\nBeginSN=" << n(0x5F2) << "\nEndSN=" << kTopOf24 << "\n";
    const std::string other = (dir / "Other.ini").string();
    std::ofstream(other) << "[ManufactureSetting]\nBeginSN=" << n(0x9) << "\nEndSN=" << kTopOf24 << "\n";
    const std::string whole = "[Intervals]\n" + n(0x1) + "=" + n(0x5F2) + "\n";
    fs::create_directories(SerialStatePath().parent_path());
    std::ofstream(SerialStatePath(), std::ios::binary) << whole.substr(0, whole.size() - 2);
    g_CurrentSN.Seed(n(0x9), kTopOf24, other);
    ASSERT_EQ(flow->MakeSerialNumber(0), "");
    const std::string refusal = Error();
    if (refusal.find("add those two lines at its end") != std::string::npos) {
        std::ofstream(SerialStatePath(), std::ios::binary | std::ios::app) << "\n[End]\nIntervals=1\n";
    } else {
        // One interval from 0 to the highest BeginSN among the counter files.
        ASSERT_NE(refusal.find("\"[Intervals]\", \"0=<that number>\", \"[End]\", \"Intervals=1\""), std::string::npos);
        std::ofstream(SerialStatePath(), std::ios::binary | std::ios::trunc)
            << "[Intervals]\n0=" << n(0x5F2) << "\n[End]\nIntervals=1\n";
    }
    EXPECT_EQ(flow->MakeSerialNumber(0), n(0x5F3)) << refusal;
}

// The record keeps one interval for each stretch of draws from one file, touching ones merged; the
// operator raising Begin Serial ends the stretch, so the values raised over stay free.
TEST_F(SerialTest, TheRecordKeepsAnIntervalForEachStretchOfDraws)
{
    const auto n = [](unsigned v) {
        char text[32];
        std::snprintf(text, sizeof text, "%024X", v);
        return std::string(text);
    };
    const std::string other = (dir / "Other.ini").string();
    std::ofstream(other) << "[ManufactureSetting]\nBeginSN=" << n(0x900) << "\nEndSN=" << kTopOf24 << "\n";
    const struct {
        std::string file, begin;
        int draws;
    } steps[] = {{snFile, n(0x100), 3}, {other, n(0x900), 2}, {snFile, n(0x103), 2}, {snFile, n(0x200), 1}};
    std::vector<std::string> drawn;
    for (const auto& step : steps) {
        g_CurrentSN.Seed(step.begin, kTopOf24, step.file);
        for (int i = 0; i < step.draws; ++i) drawn.push_back(flow->MakeSerialNumber(0));
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{n(0x101), n(0x102), n(0x103), n(0x901), n(0x902), n(0x104), n(0x105),
                                               n(0x201)}));
    SerialDrawRecord record;
    ASSERT_EQ(ReadSerialDrawRecord(record), std::nullopt);
    std::vector<std::string> intervals;
    for (const SerialInterval& i : record.intervals) intervals.push_back(i.first + "=" + i.last);
    EXPECT_EQ(intervals, (std::vector<std::string>{n(0x101) + "=" + n(0x105), n(0x201) + "=" + n(0x201),
                                                   n(0x901) + "=" + n(0x902)}));
    EXPECT_EQ(record.counterFile, snFile);
    EXPECT_EQ(record.last, n(0x201));
}

// A draw noted in the record joins the intervals it touches or spans, and the others stay as they were;
// a value is found in the interval that holds it.
TEST(SerialDrawRecordTest, ANoteMergesTheIntervalsItMeets)
{
    const auto listed = [](const SerialDrawRecord& record) {
        std::string text;
        for (const SerialInterval& i : record.intervals) text += (text.empty() ? "" : " ") + i.first + "=" + i.last;
        return text;
    };
    const SerialDrawRecord start{{{"10", "1F"}, {"40", "4F"}, {"80", "8F"}}, "/station/A.ini", "4F"};
    const struct {
        const char* file;
        const char* value;
        const char* intervals;
    } notes[] = {
        {"/station/B.ini", "05", "05=05 10=1F 40=4F 80=8F"},
        {"/station/B.ini", "30", "10=1F 30=30 40=4F 80=8F"},
        {"/station/B.ini", "A0", "10=1F 40=4F 80=8F A0=A0"},
        {"/station/B.ini", "20", "10=20 40=4F 80=8F"},
        {"/station/B.ini", "3F", "10=1F 3F=4F 80=8F"},
        {"/station/B.ini", "90", "10=1F 40=4F 80=90"},
        {"/station/A.ini", "7F", "10=1F 40=8F"},     // the open stretch grows up to the next interval
        {"/station/A.ini", "A0", "10=1F 40=A0"},     // and over it
    };
    for (const auto& n : notes) {
        SerialDrawRecord record = start;
        NoteSerialDraw(record, n.file, n.value);
        EXPECT_EQ(listed(record), n.intervals) << n.file << " " << n.value;
        EXPECT_EQ(record.counterFile, n.file);
        EXPECT_EQ(record.last, n.value);
    }
    // The first value of the interval that holds each value; none: "".
    const std::pair<const char*, const char*> found[] = {{"0F", ""}, {"10", "10"}, {"1F", "10"}, {"20", ""},
                                                         {"4A", "40"}, {"8F", "80"}, {"90", ""}};
    for (const auto& [value, first] : found) {
        const SerialInterval* in = DrawnInterval(start, value);
        EXPECT_EQ(in ? in->first : "", first) << value;
    }
}

// Of two files a writer locks, the one another program held is the one a give-up names, whichever
// comes first in name order, and the write does not run.
TEST_F(SerialTest, AGiveUpNamesTheFileThatStayedLockedAndWritesNothing)
{
    gw::io::FakeClock clock;
    g_CurrentSN.SetClock(&clock);
    const std::string a = (dir / "a.ini").string(), z = (dir / "z.ini").string();
    const std::string bytes = "[ManufactureSetting]\nBeginSN=000000000000000000000010\nEndSN=" + kTopOf24 + "\n";
    const struct {
        std::string first, second, held;
    } cases[] = {{z, a, a}, {z, a, z}, {a, z, a}, {a, z, z}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " held " + c.held);
        std::ofstream(a) << bytes;
        std::ofstream(z) << bytes;
        // Both count: the first is the applied counter file, the second the serial-number file.
        g_CurrentSN.Seed("000000000000000000000010", kTopOf24, c.first);
        SetSNFilePath(c.second);
        HeldWriteLock holder(c.held);
        ASSERT_TRUE(holder.Held());
        bool ran = false;
        std::string stuck;
        auto write = std::async(std::launch::async, [&] {
            return g_CurrentSN.Write(c.first, c.second, [&] { return ran = true; }, &stuck);
        });
        while (write.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock.advance(1000);
        holder.Release();
        EXPECT_FALSE(write.get());
        EXPECT_FALSE(ran);
        EXPECT_EQ(stuck, c.held);
        for (const std::string& file : {a, z}) {
            std::ifstream in(file);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes) << file;
        }
    }
    SetSNFilePath({});
}

TEST_F(SerialTest, AStuckHolderMakesTheWaiterFailAfterSixtySeconds)
{
    gw::io::FakeClock clock(5000);
    g_CurrentSN.SetClock(&clock);
    Seed("000000000000000000000009");
    auto holder = g_CurrentSN.Acquire();
    ASSERT_TRUE(holder.owns_lock());
    auto draw = std::async(std::launch::async, [this] { return flow->MakeSerialNumber(0); });
    // The clock moves a second at a time; the waiter gives up once a full minute passed since it began.
    uint64_t advanced = 0;
    while (draw.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready && advanced < 600000) {
        clock.advance(1000);
        advanced += 1000;
    }
    EXPECT_GE(advanced, SerialCounter::kLockWaitMs);
    EXPECT_LT(advanced, 600000u);
    clock.advance(10 * SerialCounter::kLockWaitMs);   // a waiter still waiting gives up now
    EXPECT_EQ(draw.get(), "");
    EXPECT_EQ(Error(), "E45 System Data Write Failed. SerialNum lock time-out.");
    holder.unlock();
    EXPECT_EQ(g_CurrentSN.get(), "000000000000000000000009");
    EXPECT_EQ(FileBeginSN(), "000000000000000000000009");
}

TEST_F(SerialTest, SixteenPortsDrawDistinctConsecutiveNumbersEachPersistedFirst)
{
    gw::io::FakeClock clock;   // never advanced: no draw may time out
    g_CurrentSN.SetClock(&clock);
    Seed(std::string(24, '0'));
    std::atomic<int> stale{0};
    g_CurrentSN.SetDrawListener([&](const SerialCounterState& s) {
        if (gw::ini::IniFile(s.filePath).ReadString("ManufactureSetting", "BeginSN", "") != s.current) ++stale;
    });
    constexpr int kPorts = 16, kDraws = 1000;
    std::vector<std::unique_ptr<MPFlowAction74051>> flows;
    for (int p = 0; p < kPorts; ++p)
        flows.push_back(std::make_unique<MPFlowAction74051>((dir / ("Port" + std::to_string(p) + "Log.txt")).string()));
    std::vector<std::vector<std::string>> drawn(kPorts);
    std::vector<std::thread> threads;
    for (int p = 0; p < kPorts; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kDraws; ++i) drawn[p].push_back(flows[p]->MakeSerialNumber(0));
        });
    for (std::thread& t : threads) t.join();
    std::set<uint32_t> values;
    for (const auto& list : drawn)
        for (const std::string& serial : list) {
            ASSERT_EQ(serial.size(), 24u);
            values.insert(MPFlowAction74051::HexCharToValue(serial));
        }
    ASSERT_EQ(values.size(), size_t{kPorts * kDraws});
    EXPECT_EQ(*values.begin(), 1u);
    EXPECT_EQ(*values.rbegin(), uint32_t{kPorts * kDraws});
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(FileBeginSN(), g_CurrentSN.get());
}

// A port that draws back to back does not keep another port waiting: the lock goes to the waiters in
// the order they asked for it.
TEST_F(SerialTest, APortDrawingBackToBackLetsAWaitingPortInAtItsNextTurn)
{
    gw::io::FakeClock clock;   // never advanced: no draw may time out
    g_CurrentSN.SetClock(&clock);
    Seed(std::string(24, '0'));
    MPFlowAction74051 busy((dir / "Port0Log.txt").string());
    std::atomic<bool> waiterDone{false};
    std::atomic<int> busyDraws{0};
    std::thread drawer([&] {
        while (!waiterDone && busyDraws < 100000) {
            EXPECT_FALSE(busy.MakeSerialNumber(0).empty());
            ++busyDraws;
        }
    });
    while (busyDraws < 20)
        std::this_thread::yield();
    const int before = busyDraws;
    EXPECT_FALSE(flow->MakeSerialNumber(0).empty());
    const int meanwhile = busyDraws - before;
    waiterDone = true;
    drawer.join();
    EXPECT_LE(meanwhile, 50);
}

// The end serial is a number; a counter that wraps to zeros is refused, and only the mask types grow
// a digit past the "#" count, unless the grown serial repeats one.
TEST_F(SerialTest, TheEndIsANumberNoCounterWrapsAndOnlyTheMaskTypesGrow)
{
    const std::string f24(24, 'f');
    const struct {
        int type;
        const char* before;
        const char* end;   // as a file may hold it
        const char* mask;
        const char* serial;   // empty: refused, the range is used up
        const char* after;    // the mask type 3 leaves
    } cases[] = {
        {0, "000000000000000000000009", "00000000000000000000000a", "", "00000000000000000000000A", ""},
        {0, "00000000000000000000000A", "00000000000000000000000a", "", "", ""},
        {0, "FFFFFFFFFFFFFFFFFFFFFFFF", f24.c_str(), "", "", ""},
        {0, "FFFFFFFFFFFFFFFFFFFFFFFE", "1000000000000000000000000", "", "FFFFFFFFFFFFFFFFFFFFFFFF", ""},
        {0, "FFFFFFFFFFFFFFFFFFFFFFFF", "1000000000000000000000000", "", "", ""},
        {1, "FFFFFFFFFFFFFFFF", f24.c_str(), "", "", ""},
        {2, "FFFFFFFFF", f24.c_str(), "", "", ""},
        {3, "FF", f24.c_str(), "20260306##", "20260307100", "20260307##"},
        {3, "FF", "ff", "20260306##", "", ""},
        {3, "FF", "100", "20260306AB##", "20260307AB100", "20260307AB##"},
        {3, "100", f24.c_str(), "20260306##", "20260307101", "20260307##"},
        {3, "FFFFFFFFFF", f24.c_str(), "20260306##########", "2026030710000000000", "20260307##########"},
        {3, "FFFFFFFF", f24.c_str(), "20260306########", "", ""},
        {3, "FFFFFFFFFFFFFFFF", f24.c_str(), "20260306################", "", ""},
        {4, "FFFFFFFF", f24.c_str(), "", "", ""},
        {5, "FFFF", f24.c_str(), "", "", ""},
        {5, "FFFE", "ffff", "", "001A2B3C4D5E1A307015FFFF", ""},
        {6, "FFFF", f24.c_str(), "BAT7####", "BAT10000", ""},
        {6, "FFFF", f24.c_str(), "####", "10000", ""},
        // A grown serial that is one a counter of the "#" count gives: the mask character it replaces
        // is its leading digit, or the drive keeps 24 characters of it.
        {6, "FFFF", f24.c_str(), "BAT1####", "", ""},
        {3, "FF", f24.c_str(), "20260306ABCDEFGHIJKLMN##", "", ""},
        {6, "FFFFFFFF", f24.c_str(), "BAT7########", "", ""},
        {6, "FFFFFFFFFFFF", f24.c_str(), "BAT7############", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.before + " .. " + c.end + " " + c.mask);
        // Each row a station that never drew.
        fs::remove(SerialStatePath());
        std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=" << c.before << "\nEndSN=" << c.end << "\n";
        Seed(c.before, c.end);
        flow->strSNMask = c.mask;
        EXPECT_EQ(flow->MakeSerialNumber(c.type), c.serial);
        if (*c.after) {
            EXPECT_EQ(g_CurrentSN.State().mask, c.after);
        }
        if (*c.serial) continue;
        EXPECT_EQ(Error(), "E45 System Data Write Failed. Serial number out of range.");
        EXPECT_EQ(FileBeginSN(), c.before);
    }
}

TEST_F(SerialTest, AFaultySerialFileStopsTheDrawAndStaysAsItWas)
{
    const std::string name = "E45 System Data Write Failed. Serial number file \"" + snFile + "\" ";
    static const char kBinary[] = "[ManufactureSetting]\nBeginSN=0\0\x01\x02\n";
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", "is empty."},
        {std::string(kBinary, sizeof kBinary - 1), "is not a text file."},
        {"[ManufactureSetting]\nBeginSN=000000000000000000000010\nEndSN=00000000000000000000000f\n",
         "holds BeginSN 000000000000000000000010 above EndSN 00000000000000000000000f."},
        {"[ManufactureSetting]\nBeginSN=SN0001\nEndSN=FFFF\n", "holds BeginSN \"SN0001\", which is no hexadecimal number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Seed("000000000000000000000009");
        std::ofstream(snFile, std::ios::binary) << c.bytes;
        EXPECT_EQ(flow->MakeSerialNumber(0), "");
        EXPECT_EQ(Error(), name + c.text);
        EXPECT_EQ(SerialFileFault(snFile), Error().substr(std::string("E45 System Data Write Failed. ").size()));
        // Applying the settings again neither resets nor rewrites it.
        Seed(std::string(24, '0'));
        std::ifstream in(snFile, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.bytes);
    }
}

TEST_F(SerialTest, AnotherProcessOnTheSameFileIsSeenByEveryDraw)
{
    Seed("000000000000000000000009");
    EXPECT_EQ(flow->MakeSerialNumber(0), "00000000000000000000000A");
    // Another station drew up to 0x20 meanwhile: this one goes on from there.
    std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=000000000000000000000020\nEndSN=" << kTopOf24 << "\n";
    EXPECT_EQ(flow->MakeSerialNumber(0), "000000000000000000000021");
    // Applying the settings with the value this station last knew keeps the file's.
    std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=000000000000000000000030\nEndSN=" << kTopOf24 << "\n";
    Seed("000000000000000000000021");
    EXPECT_EQ(flow->MakeSerialNumber(0), "000000000000000000000031");
    // A start the operator typed is the file's from then on.
    Seed("000000000000000000000100");
    EXPECT_EQ(FileBeginSN(), "000000000000000000000100");
    EXPECT_EQ(flow->MakeSerialNumber(0), "000000000000000000000101");
}

TEST_F(SerialTest, NothingButADrawMovesTheCounterDuringARun)
{
    Seed("000000000000000000000009");
    g_CurrentSN.HoldForRun(true);
    EXPECT_EQ(flow->MakeSerialNumber(0), "00000000000000000000000A");
    EXPECT_FALSE(g_CurrentSN.Seed("000000000000000000000001", kTopOf24, snFile));
    EXPECT_FALSE(g_CurrentSN.set("000000000000000000000001"));
    EXPECT_EQ(g_CurrentSN.get(), "00000000000000000000000A");
    EXPECT_EQ(FileBeginSN(), "00000000000000000000000A");
    EXPECT_EQ(flow->MakeSerialNumber(0), "00000000000000000000000B");
    g_CurrentSN.HoldForRun(false);
    EXPECT_TRUE(g_CurrentSN.Seed("00000000000000000000000B", kTopOf24, snFile));
}

TEST_F(SerialTest, TwoProcessesOnOneFileNeverDrawTheSameNumber)
{
    constexpr int kProcesses = 2, kPorts = 16, kDraws = 100;
    std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=" << std::string(24, '0') << "\nEndSN=" << kTopOf24 << "\n";
    const fs::path go = dir / "go";
    std::vector<pid_t> children;
    std::vector<fs::path> outputs;
    for (int i = 0; i < kProcesses; ++i) {
        outputs.push_back(dir / ("drawn" + std::to_string(i) + ".txt"));
        const pid_t pid = SpawnChild({GW_SERIAL_DRAW_HELPER, snFile, std::to_string(kPorts), std::to_string(kDraws),
                                      outputs.back().string(), go.string()});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    std::ofstream(go) << "go";
    for (pid_t pid : children)
        EXPECT_EQ(WaitChild(pid), 0);
    std::set<uint32_t> values;
    size_t lines = 0;
    for (const fs::path& out : outputs) {
        std::ifstream in(out);
        for (std::string serial; std::getline(in, serial); ++lines) {
            ASSERT_EQ(serial.size(), 24u) << serial;
            EXPECT_TRUE(values.insert(MPFlowAction74051::HexCharToValue(serial)).second) << "drawn twice: " << serial;
        }
    }
    constexpr uint32_t kAll = kProcesses * kPorts * kDraws;
    EXPECT_EQ(lines, size_t{kAll});
    EXPECT_EQ(values.size(), size_t{kAll});
    EXPECT_EQ(*values.rbegin(), kAll);
    EXPECT_EQ(MPFlowAction74051::HexCharToValue(FileBeginSN()), kAll);
}

} // namespace
