// The identity records a produced drive carries (system, device and card information) with the bytes
// every instance holds before a stage writes a field, and the read-back buffers of the mapping tables.
// Multi-byte fields of these records are kept as bytes: their byte order is the record's, not the host's.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The SCSI identity of one logical unit: ready-made response pages and a directory of them.
struct stLunInquiryInfo {
    uint8_t u8Inquiry[36];        // standard INQUIRY data; vendor at 8, product at 16, revision at 32
    uint8_t u8VpdSerial[36];      // vital product data page 0x80 (unit serial number)
    uint8_t u8VpdDeviceId[28];    // vital product data page 0x83 (device identification)
    uint8_t u8TocMsf[20];         // READ TOC, format 0, MSF addresses
    uint8_t u8TocLba[20];         // READ TOC, format 0, logical block addresses
    uint8_t u8TocSession[12];     // READ TOC, format 1 (session information)
    uint8_t u8Reserved152[104];
    uint8_t u8PageDir[12];        // six (offset, length) pairs into this record
    uint8_t u8FirstSector[4];     // big-endian
    uint8_t u8LastSector[4];      // big-endian
    uint8_t u8Attribute;          // the unit's kind
    stLunInquiryInfo();
};
static_assert(sizeof(stLunInquiryInfo) == 277);

// The system-information record.
struct tstSysInfo {
    static constexpr size_t kBrandOffset = 512;       // 16 bytes: "QuorinTek" and seven zero bytes
    static constexpr size_t kOrgBadBlkPageOffset = 728;   // big-endian page address of the stored table
    uint8_t u8Data[4096];
    tstSysInfo();
};
static_assert(sizeof(tstSysInfo) == 4096);

// The device-information record: the USB descriptor set, then the device-information block.
struct tstDevInfo {
    uint8_t u8Descriptors[256];   // device, configuration set, qualifier and the string descriptors 0 to 3
    uint8_t u8DescDir[14];        // seven (offset, length) pairs into the descriptor set
    uint8_t u8TotalSectors[4];    // big-endian
    uint8_t u8Value274[4];        // big-endian
    uint8_t u8DiskType;
    uint8_t u8Count;
    stLunInquiryInfo stLun[4];
    uint8_t u8Value1388[2];
    uint8_t u8Zero1390[4];
    char szSignature[16];         // "QuorinTekDevInfo", no terminator
    uint8_t u8Zero1410[644];
    tstDevInfo();
};
static_assert(sizeof(tstDevInfo) == 2054);
static_assert(offsetof(tstDevInfo, stLun) == 280);
static_assert(offsetof(tstDevInfo, szSignature) == 1394);

// The card-information record; all zero by default.
struct tstCardInfo {
    uint8_t u8Data[2337]{};
};
static_assert(sizeof(tstCardInfo) == 2337);

// One block record of the D0 read-back buffer; every byte 0xFF by default.
struct stD0BlockRecord {
    uint16_t u16Value0;
    uint8_t u8Bytes2[6];
    uint16_t u16Value8;
    uint16_t u16Value10;
    uint8_t u8Bytes12[6];
    uint8_t u8Value18;
    uint8_t u8Value19;
    uint16_t u16Value20;
    uint16_t u16Value22;
    uint8_t u8Data[288];
    stD0BlockRecord();
};
static_assert(sizeof(stD0BlockRecord) == 312);

// One auxiliary record of the D0 read-back buffer.
struct stD0AuxRecord {
    uint16_t u16Value[4];
    stD0AuxRecord();
};
static_assert(sizeof(stD0AuxRecord) == 8);

// The mapping table D0 as the block-erase-count stage reads it back.
struct stD0ReadBuffer {
    char szSignature[4];          // "QUOR"
    uint16_t u16Mba[34];          // 0xFFFF
    uint16_t u16MbaB[34];         // 0
    uint16_t u16MbaC[34];         // 0
    uint16_t u16SlcQue[500];      // 0xFFFF
    uint16_t u16SlcQueB[500];     // 0
    uint16_t u16Word2208;         // 0
    uint16_t u16SlcLastIndex;     // 0xFFFF
    uint16_t u16MlcQue[100];      // 0xFFFF
    uint16_t u16MlcQueB[100];     // 0
    uint8_t u8Byte2612;           // 0
    uint8_t u8MlcLastIndex;       // 0xFF
    uint8_t u8Bytes2614[2];       // 0xFF
    uint8_t u8Byte2616;           // 1
    uint8_t u8Byte2617;           // 0xFF
    uint16_t u16Word2618;         // 0xFFFF
    stD0BlockRecord stBlock[14];
    uint16_t u16BlkMap[24];       // 0xFFFF
    uint8_t u8Zero[48];
    uint8_t u8Fill[8];            // 0xFF
    stD0AuxRecord stAux[4];
    stD0ReadBuffer();
};
static_assert(sizeof(stD0ReadBuffer) == 7124);

// One Dx table as read back.
struct stDxReadBuffer {
    char szSignature[4];          // "ROUQ"
    uint16_t u16Map[500];         // 0xFFFF
    uint8_t u8Zero[1000];
    stDxReadBuffer();
};
static_assert(sizeof(stDxReadBuffer) == 2004);

#pragma pack(pop)
