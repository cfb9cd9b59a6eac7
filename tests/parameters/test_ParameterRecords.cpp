/*
 * Tests the defaults and helpers behind ParameterRecords and the run snapshot: the working and
 * applied parameter sets, the controller record, LED code texts, vendor and product fallbacks,
 * read-write percentage parsing and fixed-size text fields. Both parameter sets start with the
 * same scalar defaults. Only the working set starts with the 59-action default flow; the applied
 * set stays empty until something copies into it. Copies are by value, so the tests expect edits
 * to one set or to a snapshot not to reach another.
 */
#include "ParameterRecords.h"
#include "RunSnapshot.h"

#include <gtest/gtest.h>

TEST(ParameterRecords, FreshRecordsCarryTheirDefaults)
{
    const ParameterRecords r;
    EXPECT_EQ(r.stParameterWork.vecFlowAction, tstDefaultActionFlow().vecFlowAction);
    EXPECT_EQ(r.stParameterWork.vecFlowAction.size(), 59u);
    // The applied set has no flow until a set is applied, even though its other fields already
    // hold defaults.
    EXPECT_TRUE(r.stParameterApplied.vecFlowAction.empty());
    EXPECT_EQ(r.u8ParameterStatus, 0);

    // The same checks run on both sets, so any default that differs between them fails here.
    for (const stUIParameterMP* p : {&r.stParameterWork, &r.stParameterApplied}) {
        EXPECT_EQ(p->strVID, "0000");
        EXPECT_EQ(p->strPID, "FFFF");
        EXPECT_EQ(p->strVendorName, "Quorin");
        EXPECT_EQ(p->strInqProductName, "USB Flash Disk");
        EXPECT_EQ(p->strBeginSN, std::string(24, '0'));
        EXPECT_EQ(p->strEndSN, std::string(24, 'F'));
        EXPECT_EQ(p->strSNMask, std::string(24, '#'));
        EXPECT_EQ(p->u8MPEnable, 1);
        EXPECT_EQ(p->u8LEDEnable, 1);
        EXPECT_EQ(p->u8LEDIdle, 255);
        EXPECT_EQ(LEDCodeToText(p->u8LEDIdle), "Off");
        EXPECT_EQ(p->u8LEDRead, 12);
        EXPECT_EQ(p->u8LEDWrite, 12);
        EXPECT_EQ(LEDCodeToText(p->u8LEDRead), "4 Hz");
        EXPECT_EQ(p->u32RWSize, 10u);
        EXPECT_EQ(p->u16RWPercentage, 0);
        EXPECT_EQ(p->u8FullRWECC, 1);
        EXPECT_EQ(p->u8FullRWOption, 1);
        EXPECT_EQ(p->u8FormatEnable, 1);
        EXPECT_EQ(p->dblPercentage, 94.0);
        EXPECT_EQ(p->stRD.u8RDMode, 0);
        EXPECT_EQ(p->stRD.u8SCodeRDNT[4], 0xFD);
        EXPECT_EQ(p->stRD.u8SafeInfoRDNT[0], 0xFB);
        EXPECT_EQ(p->stRD.u32SCodeIgnoreFlag[2], 0xFFFFFFFFu);
        EXPECT_EQ(p->stRD.u32SafeInfoIgnoreFlag[4], 0xFFFFFFFFu);
        EXPECT_EQ(p->stQC, stQCSetting{});
        EXPECT_EQ(FieldText(p->szEraseModeName), "");
    }

    const stQR6140LT& c = r.stController;
    EXPECT_EQ(c.strChipName, "QR6140ENLT");
    EXPECT_EQ(c.strProjectNo, "74051");
    EXPECT_EQ(c.strInterface, "USB");
    EXPECT_EQ(c.u16ProjectCode, 0x7405);
    EXPECT_EQ(c.u16Rev, 0x0101);
    EXPECT_EQ(c.u32Buf1Size, 8192u);
    EXPECT_EQ(c.u16Word1, 0x8000);
    EXPECT_EQ(c.u16Word2, 0x0400);
    EXPECT_EQ(c.u16Word3, 0x1000);
    EXPECT_EQ(SCodeBufferBytes(c), 131072u);
    EXPECT_EQ(c.u16SysDataCopies, 2);
    EXPECT_EQ(c.u16PageStride, (std::array<std::uint16_t, 6>{2, 1, 1, 1, 1, 1}));
    EXPECT_EQ(std::uint32_t{c.stTable[4][255].u32Value}, 0u);   // a copy: the packed field is not aligned
    // Six bytes per entry means the struct adds no padding, which is why the field above is read
    // through a copy.
    EXPECT_EQ(sizeof(stSysTableEntry), 6u);
}

TEST(ParameterRecords, CopiesAreIndependent)
{
    ParameterRecords r;
    // Assignment copies the flow vector and the partition fields, so the changes to the working
    // set below must not appear in the applied set.
    r.stParameterApplied = r.stParameterWork;
    r.stParameterWork.vecFlowAction.clear();
    r.stParameterWork.stPartition1.VolumeLabel = "DATA";
    EXPECT_EQ(r.stParameterApplied.vecFlowAction.size(), 59u);
    EXPECT_EQ(r.stParameterApplied.stPartition1.VolumeLabel, "");

    stRunSnapshot snap;
    // The snapshot takes its own copy of the applied set; changing the VID afterwards leaves the
    // snapshot at "0000".
    snap.stParameter = r.stParameterApplied;
    r.stParameterApplied.strVID = "1234";
    EXPECT_EQ(snap.stParameter.strVID, "0000");
}

TEST(ParameterRecords, LEDCodesAndTexts)
{
    struct Case { std::uint8_t code; const char* text; };
    const Case table[] = {{0, "On"},   {12, "4 Hz"},  {25, "2 Hz"},    {50, "1 Hz"},
                          {100, "1/2 Hz"}, {150, "PWM"}, {200, "1/4 Hz"}, {255, "Off"}};
    // Each listed code maps to its text, and the text maps back to the same code.
    for (const Case& c : table) {
        EXPECT_EQ(LEDCodeToText(c.code), c.text);
        EXPECT_EQ(LEDTextToCode(c.text), c.code);
    }
    // A code outside the table, such as 1 or 13, reads as "Off".
    EXPECT_EQ(LEDCodeToText(1), "Off");
    EXPECT_EQ(LEDCodeToText(13), "Off");
    // Letter case counts when a text becomes a code.
    EXPECT_EQ(LEDTextToCode("on"), 255);
    EXPECT_EQ(LEDTextToCode("off"), 255);
    EXPECT_EQ(LEDTextToCode("pwm"), 255);
    EXPECT_EQ(LEDTextToCode("4 hz"), 255);
    // An unknown or empty text gives 255, the code that reads as "Off".
    EXPECT_EQ(LEDTextToCode(""), 255);
}

TEST(ParameterRecords, FieldRules)
{
    // Only the exact text "0951" is rewritten; shorter, longer or neighbouring values keep their
    // text.
    EXPECT_EQ(ApplyVIDRuleText("0951"), "4D8F");
    for (const char* kept : {"951", "09510", "", "4D8F", "0950"})
        EXPECT_EQ(ApplyVIDRuleText(kept), kept);

    // Fewer than two characters fall back; a character may take several bytes.
    struct Case { const char* text; const char* vendor; const char* product; };
    // Vendor and product fall back to different texts but follow the same length rule. Two CJK
    // characters (six bytes) pass, while one CJK character (three bytes) falls back.
    const Case cases[] = {
        {"", "Dorv", "USB Flash Disk"},
        {"A", "Dorv", "USB Flash Disk"},
        {"AB", "AB", "AB"},
        {"Key", "Key", "Key"},
        {"\xC3\xA9", "Dorv", "USB Flash Disk"},                        // one accented letter
        {"\xE4\xB8\xAD", "Dorv", "USB Flash Disk"},                   // one CJK character
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VendorStringFallback(c.text), c.vendor) << c.text;
        EXPECT_EQ(ProductStringFallback(c.text), c.product) << c.text;
    }
}

TEST(ParameterRecords, ReadWritePercentage)
{
    struct Case { const char* text; std::uint16_t tenths; };
    // The result is in tenths of a percent, truncated rather than rounded: 12.34 gives 123 and
    // 94.56 gives 945. It is capped at 1000, so 150 gives 1000, and empty or unparsable text such
    // as "1..2" gives 0.
    const Case cases[] = {{"", 0},      {"0", 0},       {"150", 1000}, {"100", 1000}, {"12.34", 123},
                          {"94.56", 945}, {"2.3", 23}, {"99.9", 999}, {"1", 10},     {"1..2", 0},   {"abc", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(RWPercentageFromText(c.text), c.tenths) << c.text;
}

TEST(ParameterRecords, FixedFieldsAreCutWithTheirTerminator)
{
    stSecurityPartition s;
    // The label keeps 15 characters and puts the terminator at index 15, so a 20-character text
    // loses its last 5.
    CopyToField(s.VolumeLabel, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(FieldText(s.VolumeLabel), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(s.VolumeLabel[15], '\0');
    CopyToField(s.PassWord, "pw");
    EXPECT_EQ(FieldText(s.PassWord), "pw");
}
