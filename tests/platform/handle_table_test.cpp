#include "platform/io/HandleTable.h"

#include <gtest/gtest.h>

using namespace gw::io;

namespace {
// A pipe whose reads and writes report success without moving data, so the table has a live
// transport to hold.
struct NullPipe : BulkPipe {
    bool write(const uint8_t*, uint32_t, uint32_t, uint32_t&) override { return true; }
    bool read(uint8_t*, uint32_t, uint32_t, uint32_t&) override { return true; }
};
} // namespace

TEST(HandleTable, HandlesNameOneKindAndAreNeverReused) {
    HandleTable table;
    auto pipe = std::make_shared<NullPipe>();
    const Handle a = table.insert(std::shared_ptr<BulkPipe>(pipe));
    const Handle b = table.insert(std::shared_ptr<BulkPipe>(std::make_shared<NullPipe>()));
    EXPECT_TRUE(isOpenHandle(a) && isOpenHandle(b) && a != b);
    EXPECT_EQ(table.pipe(a), pipe);
    EXPECT_EQ(table.volume(a), nullptr) << "a pipe handle is no volume";
    EXPECT_EQ(table.pipe(0), nullptr);
    EXPECT_EQ(table.pipe(kInvalidHandle), nullptr);

    // A copy taken before close shows that closing drops only the table's entry, not other
    // holders.
    auto inUse = table.pipe(a);
    EXPECT_TRUE(table.close(a));
    EXPECT_FALSE(table.close(a));
    EXPECT_EQ(table.pipe(a), nullptr);
    EXPECT_EQ(inUse, pipe) << "a command still running keeps its transport";
    const Handle c = table.insert(std::shared_ptr<BulkPipe>(std::make_shared<NullPipe>()));
    EXPECT_NE(c, a) << "a stale handle never reaches another drive";
    // An empty pointer gets no handle.
    EXPECT_EQ(table.insert(std::shared_ptr<BulkPipe>()), kInvalidHandle);
}

namespace {
// Grants the lock of one path, once at a time, and counts its unlocks.
struct LockingOpener : DeviceOpener {
    explicit LockingOpener(std::string p) : path(std::move(p)) {}
    std::shared_ptr<ScsiTransport> openVolume(const std::string&) override { return nullptr; }
    std::shared_ptr<BulkPipe> openPipe(const std::string&) override { return nullptr; }
    // Refuses any other path, and a second lock while one is held; the assignment yields true.
    bool lockVolume(const std::string& p) override {
        if (p != path || held) return false;
        return held = true;
    }
    // Counts every call, whatever the path, so the test sees which opener was asked.
    void unlockVolume(const std::string& p) override {
        ++unlocks;
        if (p == path) held = false;
    }
    std::string path;
    bool held = false;
    int unlocks = 0;
};
} // namespace

TEST(HandleTable, VolumeLockGoesToTheOpenerThatGrantsIt) {
    HandleTable table;
    auto a = std::make_shared<LockingOpener>("/dev/sda");
    auto b = std::make_shared<LockingOpener>("/dev/sdb");
    table.addOpener(a);
    table.addOpener(b);
    EXPECT_TRUE(table.lockVolume("/dev/sdb"));
    EXPECT_FALSE(table.lockVolume("/dev/sdb")) << "held already";
    EXPECT_FALSE(table.lockVolume("/dev/sdc")) << "nobody serves it";
    table.unlockVolume("/dev/sdb");
    EXPECT_EQ(a->unlocks, 0) << "only the holder is asked to unlock";
    EXPECT_EQ(b->unlocks, 1);
    // The counts stay at 1 because the table passes on no unlock for a path it holds no lock on.
    table.unlockVolume("/dev/sdb");
    EXPECT_EQ(b->unlocks, 1) << "an unlock without a lock reaches nobody";
    // The earlier unlock cleared held, so the lock is granted again.
    EXPECT_TRUE(table.lockVolume("/dev/sdb"));
}
