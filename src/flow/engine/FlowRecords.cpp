/*
 * Gives the packed flow records their starting contents. Each constructor first clears or fills
 * its record, then lays fixed byte lists, blank-padded texts and 62-byte string descriptors at set
 * offsets. Word arrays go through FillWords, because a packed record may place them at odd
 * addresses. Nothing here reads a record; the values only have to be in place once construction
 * ends.
 */
#include "FlowRecords.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

// Copies exactly the listed bytes; the caller's offset must leave room for all of them.
void Put(uint8_t* dst, std::initializer_list<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), dst); }

// A text left-justified and blank-padded to its field (the C format "%-Ns"), no terminator.
void PutPadded(uint8_t* dst, std::string_view text, size_t width)
{
    // The field is blanked first, then gets at most width bytes of text. "Flash Drive" (11
    // characters) in 16 leaves 5 trailing blanks, and a longer text is cut.
    std::memset(dst, ' ', width);
    std::memcpy(dst, text.data(), std::min(text.size(), width));
}

// A string descriptor in its 62-byte slot: bLength 62, type 3, the text as UTF-16LE, zeros behind.
void PutStringDescriptor(uint8_t* slot, std::string_view text)
{
    std::memset(slot, 0, 62);
    slot[0] = 62;
    slot[1] = 3;
    // Character i goes to byte 2 + 2i, and its high byte stays zero from the memset. For example,
    // "USB     " (8 characters) fills bytes 2 to 17.
    for (size_t i = 0; i < text.size(); ++i)
        slot[2 + 2 * i] = static_cast<uint8_t>(text[i]);
}

// The records are packed: their word arrays may sit at odd addresses, so words are stored bytewise.
void FillWords(void* words, size_t bytes, uint16_t value)
{
    auto* out = static_cast<unsigned char*>(words);
    // Only whole words are written. For 5 bytes, i takes 0 and 2, then stops, and the last byte
    // keeps its value. Each word is stored in host byte order, which leaves 0xFFFF and 0
    // unchanged.
    for (size_t i = 0; i + sizeof value <= bytes; i += sizeof value)
        std::memcpy(out + i, &value, sizeof value);
}

} // namespace

stLunInquiryInfo::stLunInquiryInfo()
{
    // Zeroing the whole object first leaves every byte the Put calls skip at zero.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    Put(u8Inquiry, {0x00, 0x80, 0x04, 0x02, 0x1F, 0x00, 0x00, 0x00});
    PutPadded(u8Inquiry + 8, "QR6140ET", 8);
    PutPadded(u8Inquiry + 16, "Flash Drive", 16);
    PutPadded(u8Inquiry + 32, "0000", 4);
    Put(u8VpdSerial, {0x00, 0x80, 0x00, 0x20});
    // Four copies at offsets 4, 12, 20 and 28 fill the 32 bytes after the four header bytes.
    for (int i = 0; i < 4; ++i)
        std::memcpy(u8VpdSerial + 4 + 8 * i, "12345678", 8);
    Put(u8VpdDeviceId, {0x00, 0x83, 0x00, 0x18, 0x02, 0x01, 0x00, 0x14, 'F', 'l', 'a', 's', 'h', 0x00,
                        'D', 'r', 'i', 'v', 'e', 0x00, 0x00, 0x00, 0x00, 0x00, '2', '.', '0', '0'});
    Put(u8TocMsf, {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00});
    Put(u8TocLba, {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00});
    Put(u8TocSession, {0x00, 0x0A, 0x01, 0x01});
    Put(u8PageDir, {0, 36, 36, 36, 72, 28, 100, 20, 120, 20, 140, 12});
}

tstSysInfo::tstSysInfo()
{
    std::memset(u8Data, 0, sizeof u8Data);
    // Nine characters are copied with no terminator; the zero fill around them is what follows.
    std::memcpy(u8Data + kBrandOffset, "QuorinTek", 9);
    Put(u8Data + 759, {0x01, 0x08, 0x08, 0x04});
    std::memset(u8Data + 777, 0xFF, 3);
}

tstDevInfo::tstDevInfo() : stLun{}
{
    std::memset(u8Descriptors, 0, sizeof u8Descriptors);
    Put(u8Descriptors, {
        0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x8F, 0x4D, 0x05, 0x74, 0x00, 0x02, 0x01, 0x02, 0x00, 0x01,  // device
        0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,                                                      // configuration
        0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,                                                      // interface
        0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,                                                                  // bulk IN 1
        0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,                                                                  // bulk OUT 2
        0x0A, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00,                                                // qualifier
        0x04, 0x03, 0x09, 0x04,                                                                                    // string 0
    });
    // The slots at 64, 126 and 188 lie 62 bytes apart, so each descriptor ends where the next
    // begins.
    PutStringDescriptor(u8Descriptors + 64, "USB     ");
    PutStringDescriptor(u8Descriptors + 126, "Flash Drive     ");
    PutStringDescriptor(u8Descriptors + 188, "0123456789AB");
    Put(u8DescDir, {0, 18, 18, 32, 50, 10, 60, 4, 64, 62, 126, 62, 188, 62});
    std::memset(u8TotalSectors, 0, sizeof u8TotalSectors);
    std::memset(u8Value274, 0, sizeof u8Value274);
    u8DiskType = 0;
    u8Count = 0;
    std::memset(u8Value1388, 0, sizeof u8Value1388);
    std::memset(u8Zero1390, 0, sizeof u8Zero1390);
    // Exactly 16 characters go into szSignature, and no terminator is copied.
    std::memcpy(szSignature, "QuorinTekDevInfo", 16);
    std::memset(u8Zero1410, 0, sizeof u8Zero1410);
}

stD0BlockRecord::stD0BlockRecord() { std::memset(static_cast<void*>(this), 0xFF, sizeof *this); }

stD0AuxRecord::stD0AuxRecord() { FillWords(&u16Value, sizeof u16Value, 0xFFFF); }

stD0ReadBuffer::stD0ReadBuffer()
{
    std::memcpy(szSignature, "QUOR", 4);
    FillWords(&u16Mba, sizeof u16Mba, 0xFFFF);
    FillWords(&u16MbaB, sizeof u16MbaB, 0);
    FillWords(&u16MbaC, sizeof u16MbaC, 0);
    FillWords(&u16SlcQue, sizeof u16SlcQue, 0xFFFF);
    FillWords(&u16SlcQueB, sizeof u16SlcQueB, 0);
    u16Word2208 = 0;
    u16SlcLastIndex = 0xFFFF;
    FillWords(&u16MlcQue, sizeof u16MlcQue, 0xFFFF);
    FillWords(&u16MlcQueB, sizeof u16MlcQueB, 0);
    u8Byte2612 = 0;
    u8MlcLastIndex = 0xFF;
    u8Bytes2614[0] = u8Bytes2614[1] = 0xFF;
    u8Byte2616 = 1;
    u8Byte2617 = 0xFF;
    u16Word2618 = 0xFFFF;
    FillWords(&u16BlkMap, sizeof u16BlkMap, 0xFFFF);
    std::memset(u8Zero, 0, sizeof u8Zero);
    // u8Zero and u8Fill are byte arrays, so memset fills them without the bytewise word handling.
    std::memset(u8Fill, 0xFF, sizeof u8Fill);
}

stDxReadBuffer::stDxReadBuffer()
{
    // The four-byte signature is copied with no terminator.
    std::memcpy(szSignature, "ROUQ", 4);
    FillWords(&u16Map, sizeof u16Map, 0xFFFF);
    std::memset(u8Zero, 0, sizeof u8Zero);
}
