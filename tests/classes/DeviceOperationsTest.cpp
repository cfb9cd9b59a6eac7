// Code states and downloads, capacity, guarded reads, verified writes, media modes, read-retry tables.
#include "UFDTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace ufdtest;

namespace {
// A code-information reply with the state word and project code.
std::array<uint8_t, 32> CodeInfo(uint16_t word, const char* project) {
    // State word big-endian in bytes 0 and 1, up to five project characters from byte 16, all else
    // zero.
    std::array<uint8_t, 32> r{};
    r[0] = static_cast<uint8_t>(word >> 8);
    r[1] = static_cast<uint8_t>(word);
    std::memcpy(r.data() + 16, project, std::min<size_t>(std::strlen(project), 5));
    return r;
}
// Vendor command 0x00 with cdb[2] 0 reads code information; with cdb[2] 1 it switches code state.
bool IsCodeInfo(const Call& c) { return IsVendor(c, 0x00) && c.cdb[2] == 0x00; }
bool IsSwitch(const Call& c) { return IsVendor(c, 0x00) && c.cdb[2] == 0x01; }
} // namespace

TEST(CodeState, Mapping) {
    struct Case {
        uint16_t word;
        const char* project;
        bool readOk;
        int state;
    };
    // The high byte of the word picks the state (1, 2 or 3; 4 is unknown). The project must match
    // "74051" in full: a shorter, empty or different code gives OTHER_PROJECT, and a failed read
    // gives UNKNOWN.
    const Case cases[] = {
        {0x0101, "74051", true, CODE_STATE_BCODE},   {0x0201, "74051", true, CODE_STATE_MCODE},
        {0x0301, "74051", true, CODE_STATE_SCODE},   {0x0401, "74051", true, CODE_STATE_UNKNOWN},
        {0x0301, "74052", true, CODE_STATE_OTHER_PROJECT}, {0x0301, "", true, CODE_STATE_OTHER_PROJECT},
        {0x0301, "7405", true, CODE_STATE_OTHER_PROJECT},   {0x0301, "74051", false, CODE_STATE_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " " << c.project << " " << c.readOk);
        Station st;
        const auto reply = CodeInfo(c.word, c.project);
        st.drive->respond = [&](const Call&, uint8_t* b, uint32_t) {
            std::memcpy(b, reply.data(), 32);
            return c.readOk;
        };
        uint8_t out[32];
        // Prefilled with 0x77 so the test can tell that success copies the reply and failure
        // clears all 32 bytes.
        std::memset(out, 0x77, sizeof out);
        EXPECT_EQ(UFDFunction(st.env).GetCodeState(out, st.hVolume, -1, -1), c.state);
        if (c.readOk) EXPECT_EQ(0, std::memcmp(out, reply.data(), 32));
        else EXPECT_TRUE(std::all_of(out, out + 32, [](uint8_t b) { return b == 0; }));
    }
}

TEST(CodeState, LastCodeInfoIsPerObject) {
    Station st;
    bool ok = true;
    // Only code-information reads obey `ok`; every other command succeeds.
    st.drive->respond = [&](const Call& c, uint8_t* b, uint32_t n) {
        if (n) std::memcpy(b, CodeInfo(0x0201, "74051").data(), 32);
        return ok || !IsCodeInfo(c);
    };
    UFDFunction a(st.env), b(st.env);
    uint8_t out[32];
    ASSERT_TRUE(a.GetCodeInfo(out, st.hVolume, -1, -1));
    EXPECT_EQ(a.LastCodeInfo()[0], 0x02);
    EXPECT_EQ(b.LastCodeInfo()[0], 0x00) << "another object's reply is not shared";

    ok = false;
    // The failed read leaves the cached reply as it was.
    EXPECT_FALSE(a.GetCodeInfo(out, st.hVolume, -1, -1));
    EXPECT_EQ(a.LastCodeInfo()[0], 0x02) << "a failed read leaves it";
    // ReturnToBCode succeeds while code-information reads still fail, and leaves the cached reply
    // all zero.
    ASSERT_TRUE(a.ReturnToBCode(out, st.hVolume, -1, -1));
    EXPECT_TRUE(std::all_of(a.LastCodeInfo(), a.LastCodeInfo() + 32, [](uint8_t v) { return v == 0; }));
}

TEST(CodeState, SwitchCodeStateFailsWithoutReadingWhenTheSwitchFails) {
    Station st;
    st.drive->respond = [](const Call& c, uint8_t*, uint32_t) { return !IsSwitch(c); };
    EXPECT_FALSE(UFDFunction(st.env).SwitchCodeState(CODE_STATE_MCODE, nullptr, st.hVolume, -1, -1));
    // When the switch command fails, no code-information read is issued.
    EXPECT_TRUE(std::none_of(st.calls().begin(), st.calls().end(), IsCodeInfo));
}

TEST(DownloadCode, ThreeSwitchTriesThirtyMsApart) {
    Station st;
    // The state never leaves 0x0101, so every try's check fails.
    int state = 0x0101;
    st.drive->respond = [&](const Call& c, uint8_t* b, uint32_t) {
        if (IsCodeInfo(c)) std::memcpy(b, CodeInfo(static_cast<uint16_t>(state), "74051").data(), 32);
        return true;
    };
    std::vector<uint8_t> image(40000, 0x42);
    UFDFunction f(st.env);
    EXPECT_FALSE(f.DownloadCode(DOWNLOAD_FROM_MEMORY, image.data(), 40000, "", st.hVolume, -1, -1));
    const auto downloads = std::count_if(st.calls().begin(), st.calls().end(), [](const Call& c) { return IsVendor(c, 0x03); });
    // Three downloads with two 30 ms sleeps between them, none after the last.
    EXPECT_EQ(downloads, 3);
    EXPECT_EQ(st.clock.sleepCount(), 2u);
    EXPECT_EQ(st.clock.totalSleptMs(), 60u);
    // The first command carries the whole 40000-byte image as its data.
    EXPECT_EQ(st.calls()[0].dataOut, image);

    // Here the state after the switch is 0x0201 right away, so one try suffices.
    Station good;
    good.drive->respond = [&](const Call& c, uint8_t* b, uint32_t) {
        if (IsCodeInfo(c)) std::memcpy(b, CodeInfo(0x0201, "74051").data(), 32);
        return true;
    };
    EXPECT_TRUE(UFDFunction(good.env).DownloadCode(DOWNLOAD_FROM_MEMORY, image.data(), 40000, "", good.hVolume, -1, -1));
    ASSERT_EQ(good.calls().size(), 3u);   // download, switch, state
    EXPECT_TRUE(IsSwitch(good.calls()[1]));

    // The switch check holds although the image send failed: the result is that of the send.
    Station refused;
    refused.drive->respond = [&](const Call& c, uint8_t* b, uint32_t) {
        if (IsCodeInfo(c)) std::memcpy(b, CodeInfo(0x0201, "74051").data(), 32);
        // Only the download command 0x03 fails.
        return !IsVendor(c, 0x03);
    };
    EXPECT_FALSE(UFDFunction(refused.env).DownloadCode(DOWNLOAD_FROM_MEMORY, image.data(), 40000, "", refused.hVolume, -1, -1));
}

// 65536 is one byte over the 65535 limit; the image is refused before any command is sent.
TEST(DownloadCode, ImageLongerThan65535BytesIsRefused) {
    Station st;
    std::vector<uint8_t> image(65536, 1);
    EXPECT_FALSE(UFDFunction(st.env).DownloadCode(DOWNLOAD_FROM_MEMORY, image.data(), 65536, "", st.hVolume, -1, -1));
    EXPECT_TRUE(st.calls().empty());
}

namespace {
// A mass-storage side: READ CAPACITY gives `lastLba`; sector `bootAt` holds `boot`; others are zero.
void AnswerDisk(Station& st, uint32_t lastLba, uint32_t bootAt, std::array<uint8_t, 512> boot) {
    // Captures by value so the responder stays valid after this function returns.
    st.drive->respond = [=](const Call& c, uint8_t* b, uint32_t n) {
        // READ CAPACITY(10) answers with the last LBA big-endian in bytes 0 to 3; byte 6 set to
        // 0x02 makes a block length of 512.
        if (c.cdb[0] == 0x25) {
            b[0] = uint8_t(lastLba >> 24), b[1] = uint8_t(lastLba >> 16), b[2] = uint8_t(lastLba >> 8), b[3] = uint8_t(lastLba);
            b[6] = 0x02;
        } else if (c.cdb[0] == 0x28) {
            const uint32_t lba = (uint32_t{c.cdb[2]} << 24) | (c.cdb[3] << 16) | (c.cdb[4] << 8) | c.cdb[5];
            // The whole transfer is zeroed first, so only the boot sector carries data.
            std::memset(b, 0, n);
            if (lba == bootAt) std::memcpy(b, boot.data(), 512);
        }
        return true;
    };
}
// Fills the BPB fields the capacity code reads: reserved sectors at 14, 16-bit sectors per FAT at
// 22, 32-bit at 36, plus the 55AA signature.
std::array<uint8_t, 512> BootSector(uint16_t reserved, uint16_t perFat16, uint32_t perFat32) {
    std::array<uint8_t, 512> s{};
    s[14] = uint8_t(reserved), s[15] = uint8_t(reserved >> 8);
    s[22] = uint8_t(perFat16), s[23] = uint8_t(perFat16 >> 8);
    for (int i = 0; i < 4; ++i) s[36 + i] = uint8_t(perFat32 >> (8 * i));
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}
uint32_t Lba(const Call& c) { return (uint32_t{c.cdb[2]} << 24) | (c.cdb[3] << 16) | (c.cdb[4] << 8) | c.cdb[5]; }
} // namespace

TEST(GetDiskCapacityMB, WithAndWithoutBootSector) {
    struct Case {
        const char* name;
        bool raw, mbr;
        uint32_t bootAt;
        std::array<uint8_t, 512> boot;
        std::string storType;
        uint32_t sectors;
        uint32_t bootReadAt;   // which sector the boot read asked for (UINT32_MAX: none)
    };
    // Example: FAT32 at 0 gives 4,000,000 - 32 - 2*3000 = 3,993,968 sectors, or 1950 MB after
    // dividing by 2048.
    const uint32_t C = 4'000'000;
    const auto fat32 = BootSector(32, 0, 3000);
    const auto fat16 = BootSector(4, 250, 0);
    const Case cases[] = {
        {"no signature", false, false, 0, {}, "", C, 0},
        {"FAT32 at 0", false, false, 0, fat32, "", C - 32 - 6000, 0},
        {"FAT16 at 0", false, false, 0, fat16, "", C - 4 - 500, 0},
        {"MBR option reads 64", false, true, 64, fat32, "", C - 64 - 32 - 6000, 64},
        {"MBR option without signature there", false, true, 0, fat32, "", C, 64},
        {"raw", true, false, 0, fat32, "", C, UINT32_MAX},
        {"CD-ROM skips the tail read", false, false, 0, {}, "CDROM", C, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station st;
        AnswerDisk(st, C, c.bootAt, c.boot);
        UFDFunction f(st.env);
        f.SetUSBStorType(c.storType);
        EXPECT_EQ(f.GetDiskCapacityMB(c.raw, c.mbr, st.hVolume, -1, -1), c.sectors / 2048);
        EXPECT_EQ(f.CachedCapacity(), c.sectors);
        std::vector<uint32_t> reads;
        for (const Call& call : st.calls())
            if (call.cdb[0] == 0x28) reads.push_back(Lba(call));
        std::vector<uint32_t> want;
        if (c.bootReadAt != UINT32_MAX) want.push_back(c.bootReadAt);
        // Every non-CDROM case also reads sector capacity minus 8192; for FAT32 at 0 that is
        // 3,985,776.
        if (c.storType != "CDROM") want.push_back(c.sectors - 8192);
        EXPECT_EQ(reads, want);
    }
    // A drive that fails every command gives 0 MB and caches 0 sectors.
    Station dead;
    dead.drive->respond = [](const Call&, uint8_t*, uint32_t) { return false; };
    UFDFunction f(dead.env);
    EXPECT_EQ(f.GetDiskCapacityMB(false, false, dead.hVolume, -1, -1), 0u);
    EXPECT_EQ(f.CachedCapacity(), 0u);
}

TEST(GetPartitionCapacityMB, FollowsPartitionOne) {
    Station st;
    std::array<uint8_t, 512> mbr{};
    // 0x80 is the active-partition indicator in the first entry; 0x2000 at 454 is the start
    // sector.
    mbr[446] = 0x80;
    mbr[454] = 0x00, mbr[455] = 0x20;   // partition at 8192
    mbr[510] = 0x55, mbr[511] = 0xAA;
    auto fat32 = BootSector(32, 0, 1000);
    st.drive->respond = [&](const Call& c, uint8_t* b, uint32_t) {
        // b[1] = 0x10 makes the last LBA 0x00100000, or 1,048,576.
        if (c.cdb[0] == 0x25) b[1] = 0x10;   // 0x00100000 sectors
        if (c.cdb[0] == 0x28) std::memcpy(b, Lba(c) == 0 ? mbr.data() : Lba(c) == 8192 ? fat32.data() : mbr.data(), 512);
        return true;
    };
    bool valid = false;
    UFDFunction f(st.env);
    // (1,048,576 - 8192 - 32 - 2*1000) / 2048 = 1,038,352 / 2048, which is 507.
    EXPECT_EQ(f.GetPartitionCapacityMB(valid, st.hVolume, -1, -1), (0x100000u - 8192 - 32 - 2000) / 2048);
    EXPECT_TRUE(valid);
    EXPECT_EQ(f.CachedCapacity(), 0x100000u - 8192 - 32 - 2000);

    // A volume without a partition table: its boot code at byte 446 is no boot indicator, so the
    // bytes at 454 are not a partition start and the volume starts at sector 0.
    Station floppy;
    auto fat16 = BootSector(4, 250, 0);
    fat16[18] = 0x02;   // 512 root entries: sectors per FAT from byte 22
    // 0x3C is no boot indicator, and the nonzero 0x99 at 454 would show up if it were taken as a
    // partition start.
    fat16[446] = 0x3C, fat16[454] = 0x99;
    floppy.drive->respond = [&](const Call& c, uint8_t* b, uint32_t) {
        if (c.cdb[0] == 0x25) b[1] = 0x10;
        if (c.cdb[0] == 0x28 && Lba(c) == 0) std::memcpy(b, fat16.data(), 512);
        return true;
    };
    UFDFunction g(floppy.env);
    // (1,048,576 - 4 - 500) / 2048 = 511 after truncation.
    EXPECT_EQ(g.GetPartitionCapacityMB(valid, floppy.hVolume, -1, -1), (0x100000u - 4 - 500) / 2048);
    EXPECT_TRUE(valid);
    EXPECT_EQ(g.CachedCapacity(), 0x100000u - 4 - 500);
}

TEST(ReadSectors, GuardReadsAroundTheWantedRead) {
    Station st;
    AnswerDisk(st, 100000, 0, {});
    UFDFunction f(st.env);
    uint8_t out[1024];
    ASSERT_TRUE(f.ReadSectors(out, 5, 2, st.hVolume, -1, -1));
    ASSERT_EQ(st.calls().size(), 1u) << "no capacity read yet: only the wanted read";

    // A raw capacity read caches 100000 sectors, after which each read is guarded at 100000 - 8192
    // = 91,808, once before and once after.
    f.GetDiskCapacityMB(true, false, st.hVolume, -1, -1);
    st.calls().clear();
    ASSERT_TRUE(f.ReadSectors(out, 5, 2, st.hVolume, -1, -1));
    ASSERT_EQ(st.calls().size(), 3u);
    EXPECT_EQ(Lba(st.calls()[0]), 100000u - 8192);
    EXPECT_EQ(Lba(st.calls()[1]), 5u);
    EXPECT_EQ(Lba(st.calls()[2]), 100000u - 8192);

    // A wanted read that fails stays failed although the guard read after it succeeds.
    st.drive->respond = [](const Call& c, uint8_t*, uint32_t) { return Lba(c) != 5; };
    EXPECT_FALSE(f.ReadSectors(out, 5, 2, st.hVolume, -1, -1));
}

TEST(ReadPhyicalPage, GuardPageOfTheLastBlockAndAFailedWantedRead) {
    Station st;
    // Guard reads use the first page of the last block, 999 * 128 = 127,872, once before and once
    // after; the page number is big-endian in cdb bytes 5 to 8.
    const auto afmi = MakeAFMI(1, 10, 24, 7);   // 1000 blocks of 128 pages
    UFDFunction f(st.env);
    f.SetAFMI(afmi.data());
    std::vector<uint8_t> page(4096);
    ASSERT_TRUE(f.ReadPhyicalPage(page.data(), 0, true, 4, 0, 1234, st.hVolume, -1, -1));
    ASSERT_EQ(st.calls().size(), 3u);
    const auto pageOf = [](const Call& c) { return (uint32_t{c.cdb[5]} << 24) | (c.cdb[6] << 16) | (c.cdb[7] << 8) | c.cdb[8]; };
    EXPECT_EQ(pageOf(st.calls()[0]), 999u * 128);
    EXPECT_EQ(pageOf(st.calls()[1]), 1234u);
    EXPECT_EQ(pageOf(st.calls()[2]), 999u * 128);

    // Only the wanted page 1234 fails.
    st.drive->respond = [&](const Call& c, uint8_t*, uint32_t) { return pageOf(c) != 1234; };
    EXPECT_FALSE(f.ReadPhyicalPage(page.data(), 0, true, 4, 0, 1234, st.hVolume, -1, -1));
}

TEST(WriteSectorsVerify, PartsOf128AndAMismatchStops) {
    Station st;
    std::map<uint32_t, std::vector<uint8_t>> disk;
    uint32_t corruptAt = UINT32_MAX;
    // The fake disk stores each write by its starting LBA and returns it on read, flipping the
    // last byte when the read starts at corruptAt.
    st.drive->respond = [&](const Call& c, uint8_t* b, uint32_t n) {
        const uint32_t lba = Lba(c);
        if (c.cdb[0] == 0x2A) disk[lba] = c.dataOut;
        if (c.cdb[0] == 0x28) {
            std::memcpy(b, disk[lba].data(), n);
            if (lba == corruptAt) b[n - 1] ^= 1;
        }
        return true;
    };
    std::vector<uint8_t> data(300 * 512);
    // The pattern shifts per sector, so the parts written at different LBAs hold different bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 512 + i);
    int pumps = 0;
    st.env.pumpMessages = [&] { ++pumps; };
    UFDFunction f(st.env);
    // 300 sectors go as 128, 128 and 44. Each part is sent as opcode 0x00, WRITE(10) 0x2A, 0x00,
    // then READ(10) 0x28, with the length at cdb bytes 7 and 8.
    ASSERT_TRUE(f.WriteSectorsVerify(data.data(), 1000, false, 300, st.hVolume, -1, -1));
    std::vector<std::pair<uint8_t, uint16_t>> seq;
    for (const Call& c : st.calls()) seq.emplace_back(c.cdb[0], BE16At(c.cdb, 7));
    std::vector<std::pair<uint8_t, uint16_t>> want;
    for (uint16_t n : {128, 128, 44}) {
        want.insert(want.end(), {{0x00, 0}, {0x2A, n}, {0x00, 0}, {0x28, n}});
    }
    EXPECT_EQ(seq, want);
    // Messages are pumped twice per part.
    EXPECT_EQ(pumps, 6);
    // Call 5 is the second part's write, at 1000 + 128.
    EXPECT_EQ(Lba(st.calls()[5]), 1128u);

    st.calls().clear();
    corruptAt = 1128;
    // Corrupting the second part's read-back stops the write there: two parts of four calls each.
    EXPECT_FALSE(f.WriteSectorsVerify(data.data(), 1000, false, 300, st.hVolume, -1, -1));
    EXPECT_EQ(st.calls().size(), 8u) << "stops after the second part";

    st.calls().clear();
    corruptAt = UINT32_MAX;
    // Verify-only compares against what the fake disk still holds, with one read per part.
    EXPECT_TRUE(f.WriteSectorsVerify(data.data(), 1000, true, 300, st.hVolume, -1, -1));
    EXPECT_EQ(st.calls().size(), 3u) << "verify-only reads each part";
    // A count of zero succeeds.
    EXPECT_TRUE(f.WriteSectorsVerify(data.data(), 1000, false, 0, st.hVolume, -1, -1));
}

TEST(ConfigFlashDisk, GuardChallengeAnswerExchange) {
    Station st;
    st.drive->respond = [](const Call& c, uint8_t* b, uint32_t) {
        if (IsVendor(c, 0x11)) {
            std::memset(b, 0x5E, 512);
            b[255] = 0x12, b[256] = 0x34;   // the challenge
        }
        return true;
    };
    // The guard sequence is three commands: 0x10 carrying the guard, 0x11 reading the challenge at
    // bytes 255 and 256, and 0x19 sending the answer.
    ASSERT_TRUE(UFDFunction(st.env).ConfigFlashDisk(UFDVendor::kMediaReadOnly, UFDVendor::kMediaModeGuard, st.hVolume, -1, -1));
    ASSERT_EQ(st.calls().size(), 3u);
    const auto& guard = st.calls()[0];
    EXPECT_TRUE(IsVendor(guard, 0x10));
    // The guard value sits big-endian at bytes 255 and 256; the other 510 bytes are zero.
    EXPECT_EQ(BE16At(guard.dataOut, 255), 0x5A3C);
    EXPECT_EQ(std::count(guard.dataOut.begin(), guard.dataOut.end(), 0), 510);
    EXPECT_TRUE(IsVendor(st.calls()[1], 0x11));
    const auto& answer = st.calls()[2];
    EXPECT_TRUE(IsVendor(answer, 0x19));
    // The 0x19 data is the 0x11 reply with the answer at 255, the mode at 257, and every other
    // byte left as received.
    EXPECT_EQ(BE16At(answer.dataOut, 255), UFDVendor::MediaModeAnswer(0x1234));
    EXPECT_EQ(answer.dataOut[257], UFDVendor::kMediaReadOnly);
    EXPECT_EQ(answer.dataOut[0], 0x5E) << "the rest of the reply goes back as received";
    EXPECT_EQ(answer.dataOut[511], 0x5E);

    Station refused;
    refused.drive->respond = [](const Call& c, uint8_t*, uint32_t) { return !IsVendor(c, 0x10); };
    EXPECT_FALSE(UFDFunction(refused.env).ConfigFlashDisk(UFDVendor::kMediaRW, UFDVendor::kMediaModeGuard, refused.hVolume, -1, -1));
    // When 0x10 is refused it is tried three times, and the exchange stops there.
    EXPECT_EQ(refused.calls().size(), 3u) << "three tries of CA 10, then neither CA 11 nor CA 19";
    // The guard is also accepted as text; "5A3G" has a character that is not hex, and the call
    // fails.
    EXPECT_FALSE(UFDFunction(refused.env).ConfigFlashDisk(UFDVendor::kMediaRW, "5A3G", refused.hVolume, -1, -1));
}

TEST(ReadRetryTable, Extraction) {
    // Eight copies from byte 2: 64 values then their complements; copies 0 and 1 are corrupt.
    std::vector<uint8_t> reply(2048, 0);
    for (int copy = 0; copy < 8; ++copy)
        for (int i = 0; i < 64; ++i) {
            reply[2 + copy * 128 + i] = static_cast<uint8_t>(copy * 10 + i);
            reply[2 + copy * 128 + 64 + i] = static_cast<uint8_t>(~(copy * 10 + i));
        }
    // Breaks a value in copy 0 and a complement in copy 1, so the first intact copy is copy 2,
    // holding 20 to 83.
    reply[2 + 5] ^= 1;
    reply[2 + 128 + 64 + 63] ^= 0x80;
    uint8_t table[64];
    // 1026 = 2 + 8 * 128, just enough for all copies.
    ASSERT_TRUE(ExtractReadRetryTable(reply.data(), 1026, table));
    EXPECT_EQ(table[0], 20);
    EXPECT_EQ(table[63], 83);

    Station st;
    // The drive returns as much of the reply as the request asks for, at most 2048 bytes.
    st.drive->respond = [&](const Call&, uint8_t* b, uint32_t n) { std::memcpy(b, reply.data(), std::min<size_t>(n, reply.size())); return true; };
    UFDFunction f(st.env);
    std::vector<uint8_t> out(4096, 0);
    // Method 5 goes through the extraction, and its request carries 0x08 in cdb byte 11.
    ASSERT_TRUE(f.GetReadRetryTable(out.data(), 0, 5, 0, st.hVolume, -1, -1));
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(st.calls()[0].cdb[11], 0x08);

    // Methods 8 and 10, and 11 at pages 0x220 and 0x200, take that many reply bytes as they are.
    struct Kept {
        uint8_t method;
        uint32_t page, bytes;
    };
    // 3472 is more than the 2048-byte reply, so the bytes past 2048 come from the cleared data
    // buffer.
    for (const Kept& k : {Kept{8, 0, 528}, Kept{10, 0, 528}, Kept{11, 0x220, 448}, Kept{11, 0x200, 3472}}) {
        SCOPED_TRACE(testing::Message() << int(k.method) << " page " << k.page);
        std::fill(out.begin(), out.end(), 0xEE);
        ASSERT_TRUE(f.GetReadRetryTable(out.data(), 0, k.method, k.page, st.hVolume, -1, -1));
        std::vector<uint8_t> want(reply.begin(), reply.begin() + std::min<size_t>(k.bytes, reply.size()));
        want.resize(k.bytes, 0);   // beyond what the drive sent: the cleared data buffer
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + k.bytes), want);
        EXPECT_EQ(out[k.bytes], 0xEE) << "nothing copied past the kept bytes";
    }

    // Flipping the first value of copies 2 to 7 leaves no copy intact, so method 7 fails although
    // the drive answered.
    for (int copy = 2; copy < 8; ++copy) reply[2 + copy * 128] ^= 0x01;
    EXPECT_FALSE(f.GetReadRetryTable(out.data(), 0, 7, 0, st.hVolume, -1, -1)) << "the command succeeded, no copy is intact";
}
