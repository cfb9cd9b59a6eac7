#include "platform/io/HandleTable.h"

#include <gtest/gtest.h>

using namespace gw::io;

namespace {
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

    auto inUse = table.pipe(a);
    EXPECT_TRUE(table.close(a));
    EXPECT_FALSE(table.close(a));
    EXPECT_EQ(table.pipe(a), nullptr);
    EXPECT_EQ(inUse, pipe) << "a command still running keeps its transport";
    const Handle c = table.insert(std::shared_ptr<BulkPipe>(std::make_shared<NullPipe>()));
    EXPECT_NE(c, a) << "a stale handle never reaches another drive";
    EXPECT_EQ(table.insert(std::shared_ptr<BulkPipe>()), kInvalidHandle);
}
