// The controller's vendor command set: operation code, function bytes, the guard letters every
// vendor command carries, the media-mode guard and answer rule, code states and the bulk-only
// wrapper constants. Shared by the command layer and the simulated controller; the guard letters,
// the guard value and the answer are never written to any log.
#pragma once
#include <cstdint>
#include <string>

namespace UFDVendor {

// Operation code of every vendor command; CDB byte 1 selects the function.
constexpr uint8_t kOpCode = 0xCA;
// CDB bytes 14 and 15 of every vendor command: the pair the controller firmware checks (the
// default; a station reads the pair of its firmware from its settings).
constexpr uint8_t kGuardLetter14 = 'G';
constexpr uint8_t kGuardLetter15 = 'W';

// CDB byte 1 (function); for function 0x00 byte 2 is the sub-function.
constexpr uint8_t kFnCode = 0x00;
constexpr uint8_t kSubCodeInfo = 0x00;
constexpr uint8_t kSubSwitchCode = 0x01;
constexpr uint8_t kSubReadDeviceTag = 0x55;   // 'U'
constexpr uint8_t kSubReturnToBCode = 0x56;   // 'V'
constexpr uint8_t kSubInitialMGB = 0x57;      // 'W'
constexpr uint8_t kFnGetStatus = 0x01;
constexpr uint8_t kFnGetStatusKind3 = 0x82;
constexpr uint8_t kFnDownload = 0x03;
constexpr uint8_t kFnFlashRead = 0x04;        // byte 2: 01 flash ID, 02 erase, 03 scan, 04 page, 05 redundant, 07 SLC
constexpr uint8_t kFnFlashWrite = 0x05;       // byte 2: 00 FMC, 01 page, 02 redundant, 03 bad-block marks
constexpr uint8_t kFnReboot = 0x06;
constexpr uint8_t kFnSendConfigBlock = 0x10;
constexpr uint8_t kFnReadConfigBlock = 0x11;
constexpr uint8_t kFnConfigFlashDisk = 0x19;
constexpr uint8_t kFnWritePageWithRdnt = 0x8E;
constexpr uint8_t kFnReadPageWithRdnt = 0x8F;
constexpr uint8_t kFnFullRW = 0x93;
constexpr uint8_t kFnReadSysData = 0x95;

constexpr uint8_t kSubFlashID = 0x01;
constexpr uint8_t kSubErase = 0x02;
constexpr uint8_t kSubScan = 0x03;
constexpr uint8_t kSubPage = 0x04;
constexpr uint8_t kSubRedundant = 0x05;        // read (04 05) / 0x02 for write (05 02)
constexpr uint8_t kSubEnhanceSLC = 0x07;
constexpr uint8_t kSubFMC = 0x00;
constexpr uint8_t kSubWritePage = 0x01;
constexpr uint8_t kSubWriteRedundant = 0x02;
constexpr uint8_t kSubBadBlockMark = 0x03;
constexpr uint8_t kEraseScanFlag = 0x10;      // CDB byte 3 of erase and scan

// Reboot modes (CDB byte 4 of CA 06 00 00).
constexpr uint8_t kRebootOnDisconnect = 0x02;
constexpr uint8_t kRebootToSCode = 0x03;

// Media modes (byte 257 of the CA 19 block).
constexpr uint8_t kMediaRW = 0x30;
constexpr uint8_t kMediaNoMedia = 0x10;
constexpr uint8_t kMediaReadOnly = 0x20;
// Positions in the media-mode exchange block.
constexpr uint32_t kMediaValuePos = 255;      // 16-bit big-endian guard / challenge / answer
constexpr uint32_t kMediaModePos = 257;
// The guard value the media-mode stages send, as four hexadecimal digits (the default; a station
// reads the value of its firmware from its settings).
inline constexpr char kMediaModeGuard[] = "5A3C";
// The answer the firmware expects to its 16-bit challenge. A plant whose firmware answers by another
// rule replaces this one function; the station and the simulated drive both use it.
constexpr uint16_t MediaModeAnswer(uint16_t challenge) {
    const uint16_t x = static_cast<uint16_t>(challenge ^ 0xA55Au);
    const uint16_t rotated = static_cast<uint16_t>((x << 5) | (x >> 11));
    return static_cast<uint16_t>(rotated + 0x7405u);
}

// The values the controller firmware in use checks: the guard letters of CDB bytes 14 and 15 and
// the media-mode guard value. Secrets of the firmware: never written to any log.
struct FirmwareGuard {
    uint8_t letter14 = kGuardLetter14;
    uint8_t letter15 = kGuardLetter15;
    std::string mediaModeGuard = kMediaModeGuard;   // four hexadecimal digits
};

// Code information (stCodeInfo).
constexpr uint16_t kStateWordBCode = 0x0101;
constexpr uint16_t kStateWordMCode = 0x0201;
constexpr uint16_t kStateWordSCode = 0x0301;
inline constexpr char kProjectCode[] = "74051";
// Device tag letters (bytes 1-4 of stDeviceTag).
inline constexpr char kDeviceTagLetters[] = "QUOR";

// Time-outs in seconds.
constexpr uint32_t kTimeoutDefault = 3;
constexpr uint32_t kTimeoutErase = 20;
constexpr uint32_t kTimeoutEraseSkipList = 200;
constexpr uint32_t kTimeoutWrite10 = 30;
constexpr uint32_t kTimeoutFullRW = 20;

// Bulk-only transport.
constexpr uint32_t kCbwLength = 31;
constexpr uint32_t kCswLength = 13;
constexpr uint8_t kCbwSignature[4] = {'U', 'S', 'B', 'C'};
constexpr uint8_t kCswSignature[4] = {'U', 'S', 'B', 'S'};
// The tag of the first command wrapper; every further wrapper carries the next value (little-endian).
constexpr uint8_t kCbwTag[4] = {0x08, 0x90, 0xF1, 0x81};
constexpr uint8_t kCbwFlagDataIn = 0x80;
// LUN byte: bits 7-4 carry the time-out code: smallest n with 2^n > seconds, 0 from 32,768 s on.
constexpr uint8_t BulkTimeoutCode(uint32_t seconds) {
    for (uint8_t n = 0; n < 16; ++n)
        if ((uint32_t{1} << n) > seconds) return n;
    return 0;
}

// Invalid-block lists: a 16-bit big-endian count, then 16-bit big-endian block numbers.
constexpr uint32_t kBlockListMaxEntries = 4095;
constexpr uint32_t kEraseScanReplyLength = 8192;
constexpr uint32_t kFullRWReplyLength = 1024;

} // namespace UFDVendor
