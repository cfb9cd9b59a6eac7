// Linked into every test program: the program runs in a station folder of its own below the system's
// temporary folder (GANGWRIGHT_HOME points there before the first test), so a test that names no
// station folder writes nothing beside the test programs. When the program ends, its own folder and
// its working folder must hold nothing they did not hold at the start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The entries of a folder, leaving out programs (the build may link one while tests run).
std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::error_code stat;
        const fs::file_status s = e.symlink_status(stat);
        const bool program = fs::is_regular_file(s) && (s.permissions() & fs::perms::owner_exec) != fs::perms::none;
        if (!program) names.insert(e.path().filename().string());
    }
    return names;
}

class TempStationFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::error_code ec;
        watched_ = {fs::read_symlink("/proc/self/exe", ec).parent_path(), fs::current_path(ec)};
        if (watched_[0] == watched_[1]) watched_.resize(1);
        for (const fs::path& dir : watched_) before_.push_back(Entries(dir));
        std::string pattern = (fs::temp_directory_path() / "gw_test_station_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no temporary station folder";
            return;
        }
        folder_ = pattern;
        ::setenv("GANGWRIGHT_HOME", folder_.c_str(), 1);
    }

    void TearDown() override
    {
        for (size_t i = 0; i < watched_.size(); ++i) {
            std::string added;
            for (const std::string& name : Entries(watched_[i]))
                if (!before_[i].count(name)) added += " " + name;
            EXPECT_TRUE(added.empty()) << "the tests left in " << watched_[i].string() << ":" << added;
        }
        if (!folder_.empty()) {
            std::error_code ec;
            fs::remove_all(folder_, ec);
        }
    }

private:
    std::vector<fs::path> watched_;
    std::vector<std::set<std::string>> before_;
    fs::path folder_;
};

[[maybe_unused]] ::testing::Environment* const kTempStationFolder =
    ::testing::AddGlobalTestEnvironment(new TempStationFolder);

} // namespace
