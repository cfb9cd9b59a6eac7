// The device information: the USB descriptor set and serial number the firmware answers with, and the
// SCSI identity and extent of each logical unit, programmed into every system block. The serial
// number and the card size go on to the card information.
#include "RecordWrite.h"

#include "parameters/SerialNumber.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace stages;

constexpr size_t kStringSlot = 62;      // bytes of one string descriptor's slot
constexpr size_t kStringChars = 30;     // UTF-16 code units a slot holds
constexpr size_t kManufacturerAt = 64, kProductAt = 126, kSerialAt = 188;
constexpr size_t kCardSerialAt = 155, kCardSerialWidth = 32, kCardSizeAt = 195, kCardSpecialAt = 199;

// A string descriptor in its slot: the text's characters as code units over a field of blanks, at
// most 30 of them; returns its bLength.
uint8_t PutNameDescriptor(uint8_t* slot, const std::string& name)
{
    const size_t length = std::min(name.size(), kStringChars);
    std::memset(slot, 0, kStringSlot);
    slot[1] = 0x03;
    for (size_t i = 0; i < kStringChars; ++i) slot[2 + 2 * i] = i < length ? static_cast<uint8_t>(name[i]) : ' ';
    slot[0] = static_cast<uint8_t>(2 + 2 * length);
    return slot[0];
}

// The serial number's descriptor: up to `chars` characters, zeros behind; bLength counts only the
// characters the serial has, so the drive reports no NUL characters.
uint8_t PutSerialDescriptor(uint8_t* slot, const std::string& serial, size_t chars)
{
    const size_t length = std::min(serial.size(), chars);
    std::memset(slot, 0, kStringSlot);
    slot[1] = 0x03;
    for (size_t i = 0; i < length; ++i) slot[2 + 2 * i] = static_cast<uint8_t>(serial[i]);
    slot[0] = static_cast<uint8_t>(2 + 2 * length);
    return slot[0];
}

void PutPadded(uint8_t* field, size_t width, const std::string& text)
{
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

} // namespace

bool MPFlowAction74051::BuildDeviceInfoAndProgram()
{
    const stUIParameterMP& p = stParam;
    const stPublicPartition& p1 = p.stPartition1;
    const stPublicPartition& p2 = p.stPartition2;
    const stSecurityPartition& security = p.stSecurity;
    // Without partition 1 the units after it would have no start and unit 0 no size.
    if (!p1.Enable && (p2.Enable || security.Enable)) {
        ofsFlowLog << "ERR :Partition 1 disabled while partition 2 or the security partition is enabled." << std::endl;
        SetErrorInfo("E45", "Partition 1 disabled.");
        return true;
    }

    tstDevInfo dev;
    uint8_t* desc = dev.u8Descriptors;
    if (strDiskTypeText == "Removble" || strDiskTypeText == "Fixed")
        for (stLunInquiryInfo& lun : dev.stLun) lun.u8Inquiry[1] = strDiskTypeText == "Fixed" ? 0x00 : 0x80;

    const uint32_t totalSectors = u32CardSizeParam - 1 + 64;
    WriteBE32(dev.u8TotalSectors, totalSectors);
    ofsFlowLog << "Total sector :" << std::dec << totalSectors << std::endl;
    WriteBE32(dev.u8Value274, 0);

    dev.u8DiskType = p.u8SpecialSTBEnable ? 2 : 0;
    desc[15] = p.u8SpecialSTBEnable ? 0 : 2;   // iProduct
    const uint16_t vid = static_cast<uint16_t>(HexCharToValue(p.strVID));
    const uint16_t pid = static_cast<uint16_t>(HexCharToValue(p.strPID));
    desc[8] = static_cast<uint8_t>(vid);
    desc[9] = static_cast<uint8_t>(vid >> 8);
    desc[10] = static_cast<uint8_t>(pid);
    desc[11] = static_cast<uint8_t>(pid >> 8);

    dev.u8DescDir[9] = PutNameDescriptor(desc + kManufacturerAt, p.strVendorName);
    dev.u8DescDir[11] = PutNameDescriptor(desc + kProductAt, p.strProductName);

    const int type = static_cast<int>(p.u32SNType);
    const size_t serialChars = SerialCharsOnDrive(type, strSNLength);
    if (type >= kSNTypeDefault && type <= kSNTypeUserDefault) {
        desc[16] = 3;   // iSerialNumber
        const std::string serial = MakeSerialNumber(type);
        if (serial.empty()) return true;
        strSerialNumber = serial;
        ofsFlowLog << "Sn " << serial << std::endl;
        dev.u8DescDir[13] = PutSerialDescriptor(desc + kSerialAt, serial, serialChars);
    } else {
        desc[16] = 0;
        ofsFlowLog << "Sn : No serial number" << std::endl;
    }

    // Logical units: unit 0 is partition 1 or the whole disk; partition 2 and the security partition
    // follow it.
    const uint8_t extra = static_cast<uint8_t>((p1.Enable && p2.Enable ? 1 : 0) + (security.Enable ? 1 : 0));
    dev.u8Count = extra;
    auto identity = [&p](stLunInquiryInfo& lun) {
        PutPadded(lun.u8Inquiry + 8, 8, p.strInqVendorName);
        PutPadded(lun.u8Inquiry + 16, 16, p.strInqProductName);
        PutPadded(lun.u8Inquiry + 32, 4, p.strBCD);
    };
    auto extent = [](stLunInquiryInfo& lun, uint32_t first, uint32_t last, uint8_t attribute) {
        WriteBE32(lun.u8FirstSector, first);
        WriteBE32(lun.u8LastSector, last);
        lun.u8Attribute = attribute;
    };
    // A public partition's unit: a CD-ROM, read-only or normal.
    auto publicUnit = [&](stLunInquiryInfo& lun, const stPublicPartition& part, uint32_t first, bool defaultCDROMIdentity) {
        extent(lun, first, part.DiskSize * 2048 - 1, part.CDROMEnable ? 0x82 : part.ReadOnly ? 3 : 0);
        if (part.CDROMEnable) lun.u8Inquiry[0] = 5;
        if (!part.CDROMEnable || !defaultCDROMIdentity) identity(lun);
    };
    if (p1.Enable) {
        publicUnit(dev.stLun[0], p1, 0, false);
    } else {
        extent(dev.stLun[0], 0, totalSectors, 0);
        identity(dev.stLun[0]);
    }
    if (p2.Enable) publicUnit(dev.stLun[1], p2, p1.DiskSize * 2048, true);
    if (security.Enable) {
        stLunInquiryInfo& lun = dev.stLun[extra == 2 ? 2 : 1];
        extent(lun, (p1.DiskSize + (extra == 2 ? p2.DiskSize : 0)) * 2048, security.DiskSize * 2048 - 1, 0);
        identity(lun);
    }

    RecordWriteRule rule;
    rule.kind = "DevInfo";
    rule.spare[0] = 0xFD;
    rule.spare[1] = 0xFF;
    rule.spareFailLog = "CMD Fail:Command Error (Set RDNT)";
    rule.spareFailCode = "E43";
    rule.programFailLog = "ERR :Program and Read device info data fail.";
    rule.programFailCode = "E45";
    rule.beforeCopy = [this](uint16_t k) { ofsFlowLog << "Program Device info data " << k << std::endl; };
    if (!WriteRecordToSystemBlocks(*this, stChip.u32DevInfoAddr, reinterpret_cast<const uint8_t*>(&dev), sizeof dev, rule))
        return true;

    uint8_t* card = gstProcData.stCardInfo.u8Data;
    le::Put32(card + kCardSizeAt, (totalSectors + 1) / 2048);
    if (p.u8SpecialSTBEnable) card[kCardSpecialAt] = 1;
    std::memset(card + kCardSerialAt, 0, kCardSerialWidth);
    for (size_t i = 0; i < serialChars; ++i) card[kCardSerialAt + i] = desc[kSerialAt + 2 + 2 * i];
    return false;
}
