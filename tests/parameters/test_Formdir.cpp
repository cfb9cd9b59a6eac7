/*
 * Tests TvclFormDir, the image-builder window that runs external tools as child processes. It
 * builds ISO images with genisoimage, packs folders into IMG files with 7za, and unpacks IMG files
 * into work folders for partition preload and for the QC compare. The fixture creates a source
 * tree under a temporary station, attaches a TvclFormDir to the settings form, and pumps the GUI
 * loop until every job has shown its result. Results are read back with isoinfo and by comparing
 * whole folder trees. Other tests cover failure messages, cleared paths, and an abort that ends
 * only the window's own children while one channel runs one build at a time.
 */
#include "SettingsFixture.h"

#include <csignal>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Standard output of a test command (the command is ours; the paths in it are plain).
std::string Output(const std::string& command)
{
    // Reads the command's standard output in 4096-byte chunks until EOF. The exit status is not
    // checked, and when popen fails the result is just an empty string.
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Every regular file below a folder, by relative path, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    // Keys are paths relative to folder, so two trees in different places compare equal when their
    // contents match. Folders are not entries themselves, but empty files are, with empty content.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = ReadText(e.path());
    return files;
}

class ImageBuilderTest : public SettingsTest {
protected:
    ImageBuilderTest()
    {
        // Starts every test with the default tool paths, whatever an earlier test set.
        SetImageTools(ImageTools{});
        // A folder name with a space, double quotes and an apostrophe must reach the tools whole
        // as a single argument.
        source = station.root / "src \"q\" it's";
        WriteText(source / "a.txt", "alpha\n");
        std::string binary;
        // 70000 bytes of non-text values, more than one 4096-byte read in Output, so the extract
        // comparison covers several reads.
        for (int i = 0; i < 70000; ++i)
            binary.push_back(static_cast<char>((i * 7919) & 0xFF));
        WriteText(source / "sub" / "b.bin", binary);
        // An empty file two levels down must survive both the ISO round trip and the unpack.
        WriteText(source / "sub" / "deeper" / "c.txt", "");
    }
    ~ImageBuilderTest() override
    {
        // The window goes first, before the tools are reset, so none of its jobs outlives it with
        // the defaults put back underneath.
        dir.reset();
        SetImageTools(ImageTools{});
    }
    TvclFormDir& MakeDir()
    {
        // The window is built on the fixture's settings form, so tests call MakeForm before this.
        dir = std::make_unique<TvclFormDir>(form.get());
        return *dir;
    }
    // Runs the GUI loop until every job finished and showed its result.
    bool WaitIdle(std::chrono::milliseconds limit = 60s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Idle becomes true only once every job has finished and shown its result.
        while (!dir->Idle()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Pumping messages lets job completions reach the window; the 2 ms sleep keeps the
            // loop from spinning.
            app.processMessages();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    void Build(const fs::path& target, bool iso)
    {
        dir->Et_SourceDir.setText(source.string());
        dir->Et_TargetDir.setText(target.string());
        (iso ? dir->BtnBuildISO : dir->BtnBuildIMG).userClick();
        ASSERT_TRUE(WaitIdle());
    }

    fs::path source;
    std::unique_ptr<TvclFormDir> dir;
};

} // namespace

TEST(ImageBuilderRules, TargetNamesAndArguments)
{
    // ".iso" is added unless the name already ends with it, in any letter case, so out.ISO is kept
    // as it is.
    EXPECT_EQ(ISOTargetName("/x/out"), "/x/out.iso");
    EXPECT_EQ(ISOTargetName("/x/out.ISO"), "/x/out.ISO");
    EXPECT_EQ(ISOTargetName("/x/out.iso"), "/x/out.iso");
    const ImageTools tools;
    // genisoimage is given the name with ".iso" added (/t.iso), not the raw target.
    EXPECT_EQ(ImageJobArguments(kDirBuildISO, "/s", "/t", {}, tools),
              (std::vector<std::string>{"genisoimage", "-J", "-r", "-o", "/t.iso", "/s"}));
    EXPECT_EQ(ImageJobArguments(kDirBuildIMG, "/s", "/t", {}, tools),
              (std::vector<std::string>{"7za", "a", "-t7z", "/t", "/s/*"}));
    // Unpacking ignores the target (""). The work folder goes in through -o, and -aoa overwrites
    // files that already exist.
    EXPECT_EQ(ImageJobArguments(kDirUnpackPreload, "/i.IMG", "", "/w", tools),
              (std::vector<std::string>{"7za", "x", "-t7z", "/i.IMG", "-o/w", "-aoa"}));
}

TEST_F(ImageBuilderTest, ISOBuiltFromAFolderReadsBack)
{
    MakeForm();
    MakeDir();
    const fs::path target = station.root / "out";
    Build(target, true);
    EXPECT_TRUE(Shown("Build ISO OK"));
    const fs::path iso = station.root / "out.iso";
    ASSERT_TRUE(fs::is_regular_file(iso));
    // -f lists every path in the image, and -R uses Rock Ridge names, so the original names appear
    // in the listing.
    const std::string listing = Output("isoinfo -R -f -i " + iso.string());
    for (const char* name : {"/a.txt", "/sub/b.bin", "/sub/deeper/c.txt"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    // -x writes the file to standard output, so the 70000 bytes are compared one by one with the
    // source.
    EXPECT_EQ(Output("isoinfo -R -x /sub/b.bin -i " + iso.string()), ReadText(source / "sub" / "b.bin"));
    // A finished build leaves the progress bar at 100 and its timer stopped.
    EXPECT_EQ(dir->ProgressBarBuildISO.position(), 100);
    EXPECT_FALSE(dir->BuildISO_Timer.enabled());

    // A target that already names an ISO file is kept.
    Build(station.root / "named.ISO", true);
    EXPECT_TRUE(fs::is_regular_file(station.root / "named.ISO"));
    // Had the name been treated as lacking the extension, a second ".iso" would have been added.
    EXPECT_FALSE(fs::exists(station.root / "named.ISO.iso"));
}

TEST_F(ImageBuilderTest, IMGPacksAndUnpacksByteIdentical)
{
    TvclFormParameter& f = MakeForm();
    MakeDir();
    const fs::path target = station.root / "pack \"it\"";
    Build(target, false);
    EXPECT_TRUE(Shown("Build IMG OK"));
    // The archive ends up with ".IMG" added to the quoted target name, and no ".7z" file is left
    // next to it.
    const fs::path image = station.root / "pack \"it\".IMG";
    ASSERT_TRUE(fs::is_regular_file(image));
    EXPECT_FALSE(fs::exists(station.root / "pack \"it\".7z"));

    // Partition 2 preload from the image: stale files of an earlier image go first.
    const fs::path work = IMGWorkFolder(kDirUnpackPreload, "2");
    WriteText(work / "stale.txt", "old");
    f.vclcbxPartition.setChecked(true);
    // Ticking the file-preload box checks the folder against a partition size, which needs a
    // flash part; here only the unpack and what it sets are looked at.
    f.vclcbxPartition2FilePreload.OnClick = nullptr;
    f.vclEdtPartition2IMGPreload.setText(image.string());
    // The path is already filled in, so ticking the box starts the unpack at once, with no file
    // dialog.
    f.vclcbxPartition2IMGPreload.setChecked(true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Shown("Load IMG OK"));
    // Equal trees show that stale.txt was deleted first and that every file, including the empty
    // one, came back byte for byte.
    EXPECT_EQ(Tree(work), Tree(source));
    // After a successful unpack, the partition's preload folder edit points at the work folder,
    // and the file-preload box is ticked and locked.
    EXPECT_EQ(f.vclEdtPartition2Preload.text(), work.string());
    EXPECT_TRUE(f.vclcbxPartition2FilePreload.checked());
    EXPECT_FALSE(f.vclcbxPartition2FilePreload.enabled());

    // The QC compare image unpacks into its own folder, not partition 1's.
    const fs::path p1 = IMGWorkFolder(kDirUnpackPreload, "1");
    WriteText(p1 / "keep.txt", "partition 1 preload");
    f.vclcbxQC.setChecked(true);
    f.chkCompareIMGFile.setChecked(true);
    f.edIMGPath.setText(image.string());
    // With the compare options ticked, this button starts unpacking the QC compare image.
    f.btIMGPath.userClick();
    ASSERT_TRUE(WaitIdle());
    const fs::path qc = IMGWorkFolder(kDirUnpackQC, "1");
    // The QC folder for channel "1" must differ from partition 1's preload folder, otherwise the
    // unpack would clear keep.txt.
    EXPECT_NE(qc, p1);
    EXPECT_EQ(Tree(qc), Tree(source));
    EXPECT_EQ(f.edSrcPath.text(), qc.string());
    EXPECT_EQ(ReadText(p1 / "keep.txt"), "partition 1 preload");
}

TEST_F(ImageBuilderTest, FailuresAreReported)
{
    TvclFormParameter& f = MakeForm();
    MakeDir();
    // 7za keeps an extension it is given, so there is no ".7z" file to rename.
    Build(station.root / "pack.bin", false);
    EXPECT_TRUE(Shown("Build IMG FAIL!!!"));
    // The build fails, so no ".IMG" file is left behind.
    EXPECT_FALSE(fs::exists(station.root / "pack.bin.IMG"));

    // A damaged image: the preload paths are cleared.
    WriteText(station.root / "bad.IMG", "not an archive");
    f.vclcbxPartition.setChecked(true);
    f.vclEdtPartition1IMGPreload.setText((station.root / "bad.IMG").string());
    // Clears the recorded dialogs from the build step before the unpack runs.
    dialogs.clear();
    f.vclcbxPartition1IMGPreload.setChecked(true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Shown("Load IMG FAIL!!!"));
    // A failed unpack unticks the preload box and empties its path, so no broken image stays
    // selected.
    EXPECT_FALSE(f.vclcbxPartition1IMGPreload.checked());
    EXPECT_EQ(f.vclEdtPartition1IMGPreload.text(), "");

    // A missing tool.
    ImageTools tools;
    // A tool path that cannot be started must end in the failure message rather than leaving the
    // job pending.
    tools.isoBuilder = "/nonexistent/genisoimage";
    SetImageTools(tools);
    dialogs.clear();
    Build(station.root / "x", true);
    EXPECT_TRUE(Shown("Build ISO FAIL!!!"));
}

TEST_F(ImageBuilderTest, AbortEndsOnlyItsOwnChildAndAChannelRunsOneJob)
{
    MakeForm();
    MakeDir();
    const fs::path slow = station.root / "slow7za";
    // exec makes sleep replace the shell, so the job's child process is the one that sleeps.
    WriteText(slow, "#!/bin/sh\nexec sleep 30\n");
    // owner_all sets the execute bit so the script can run as the archiver.
    fs::permissions(slow, fs::perms::owner_all);
    ImageTools tools;
    tools.archiver = slow.string();
    SetImageTools(tools);

    // An unrelated child of this test process that the abort must leave running.
    gw::os::ChildProcess bystander;
    ASSERT_TRUE(bystander.start({"sleep", "30"}));
    ASSERT_TRUE(dir->StartJob(source.string(), (station.root / "t").string(), kDirBuildIMG, "1"));
    // A second IMG build on channel "1" is refused while the first is still running.
    EXPECT_FALSE(dir->StartJob(source.string(), (station.root / "u").string(), kDirBuildIMG, "1"));
    // The QC compare image unpacks into its own folder: it runs beside channel "1"'s job.
    EXPECT_TRUE(dir->StartJob((station.root / "qc.IMG").string(), "", kDirUnpackQC, "1"));
    // Gives the children time to start before the abort.
    std::this_thread::sleep_for(100ms);
    dir->BtnAbort.userClick();
    // The 10 s limit is shorter than the 30 s sleep, so only the abort can make the window idle in
    // time.
    ASSERT_TRUE(WaitIdle(10s));
    EXPECT_TRUE(Shown("Build IMG FAIL!!!"));
    EXPECT_TRUE(Shown("Load IMG FAIL!!!"));
    EXPECT_TRUE(bystander.running());
    // kill with signal 0 sends nothing and returns 0 only when the process exists.
    EXPECT_EQ(::kill(bystander.pid(), 0), 0);
    // The channel is free again.
    SetImageTools(ImageTools{});
    // With the default archiver back, a new build on channel "1" is accepted, so the aborted job
    // no longer holds the channel.
    EXPECT_TRUE(dir->StartJob(source.string(), (station.root / "v").string(), kDirBuildIMG, "1"));
    ASSERT_TRUE(WaitIdle());
}

TEST(ImageBuilderRules, ClearFolderDoesNotFollowLinks)
{
    TempStation station;
    const fs::path outside = station.root / "outside";
    WriteText(outside / "precious.txt", "keep");
    const fs::path folder = station.root / "work";
    WriteText(folder / "a" / "b" / "f.txt", "x");
    // A folder link and a file link both point outside the folder being cleared.
    fs::create_directory_symlink(outside, folder / "a" / "link");
    fs::create_symlink(outside / "precious.txt", folder / "filelink");
    // A read-only file inside the tree must not stop the removal.
    fs::permissions(folder / "a" / "b" / "f.txt", fs::perms::owner_read);
    // With false, the folder itself is removed, links and all, while the files the links point at
    // are left alone.
    EXPECT_TRUE(ClearFolder(folder, false));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(ReadText(outside / "precious.txt"), "keep");
    // With true, a folder that does not exist gives false.
    EXPECT_FALSE(ClearFolder(folder, true));
    WriteText(folder / "x.txt", "x");
    // With true, an existing folder is emptied but kept.
    EXPECT_TRUE(ClearFolder(folder, true));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ImageBuilderTest, CancelledImageChoiceUnticksThePreload)
{
    TvclFormParameter& f = MakeForm();
    MakeDir();
    f.vclcbxPartition.setChecked(true);
    f.vclEdtPartition1IMGPreload.setText("");
    // The next file dialog is answered as cancelled.
    dialogs.answerFile(std::nullopt);
    f.vclcbxPartition1IMGPreload.setChecked(true);
    // With an empty path, ticking the box asks for an image. Cancelling unticks it again and
    // leaves file preload unticked and still enabled.
    EXPECT_FALSE(f.vclcbxPartition1IMGPreload.checked());
    EXPECT_FALSE(f.vclcbxPartition1FilePreload.checked());
    EXPECT_TRUE(f.vclcbxPartition1FilePreload.enabled());
    // No job was started, so the window is still idle.
    EXPECT_TRUE(dir->Idle());
}
