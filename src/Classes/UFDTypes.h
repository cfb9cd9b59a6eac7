// Records exchanged with a drive's controller: the open drive's handles, code information, device
// tag, the flash-controller register block and the invalid-block list.
#pragma once
#include "platform/io/HandleTable.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

using UFDHandle = gw::io::Handle;   // -1 and 0 mean not open

// The handles of one open drive: volume, inbound bulk pipe ("\PIPE00"), outbound bulk pipe ("\PIPE01").
struct stDriveHandles {
    UFDHandle hVolume = gw::io::kInvalidHandle;
    UFDHandle hPipeIn = gw::io::kInvalidHandle;
    UFDHandle hPipeOut = gw::io::kInvalidHandle;
};

// Code states as UFDFunction::GetCodeState returns them.
enum : int {
    CODE_STATE_MCODE = 2,
    CODE_STATE_SCODE = 3,
    CODE_STATE_BCODE = 4,
    CODE_STATE_UNKNOWN = 5,
    CODE_STATE_OTHER_PROJECT = 6,
};

// The 32-byte code-information reply.
struct stCodeInfo {
    uint8_t szCodeName[16];    // name of the running code; bytes 0-1 big-endian = code-state word
    char szProjectCode[5];     // "74051" for this station's controller project
    uint8_t u8Reserved[11];
    uint16_t StateWord() const { return static_cast<uint16_t>((szCodeName[0] << 8) | szCodeName[1]); }
    // Bytes 16-20, ending early at a NUL.
    std::string ProjectCode() const { return std::string(szProjectCode, strnlen(szProjectCode, 5)); }
};
static_assert(sizeof(stCodeInfo) == 32);

// The 32-byte device tag: the port index the station stored, then the letters "QUOR".
struct stDeviceTag {
    uint8_t u8PortIndex;
    char szTag[4];
    uint8_t u8Reserved[27];
};
static_assert(sizeof(stDeviceTag) == 32);

// The 512-byte flash memory controller register block.
struct tstFMCBlock {
    uint8_t u8ModeSw;
    uint8_t u8MapFm0Byte0, u8MapFm0Byte1, u8MapFm0Byte2, u8MapFm0Byte3;
    uint8_t u8CtrlFm0Byte1, u8CtrlFm0Byte2, u8CtrlFm0Byte3;
    uint8_t u8CtrlFm1Byte0, u8CtrlFm1Byte1, u8CtrlFm1Byte2;
    uint8_t u8CtrlFm2Byte0, u8CtrlFm2Byte1, u8CtrlFm2Byte3;
    uint8_t u8CtrlEccByte0, u8CtrlEccByte1, u8CtrlEccByte3;
    uint8_t u8CnfgFm0Byte0, u8CnfgFm0Byte1, u8CnfgFm0Byte2, u8CnfgFm0Byte3;
    uint8_t u8CnfgDummyFmByte1, u8CnfgDummyFmByte2, u8CnfgDummyFmByte3;
    uint8_t u8NumByteRwByte1, u8NumByteRwByte2;
    uint8_t u8AddrFm1Byte2, u8AddrFm1Byte3;
    uint8_t u8Byte28_31[4];    // 28-29 two-plane option, 30 option bits, 31 system-block search flag
    uint8_t u8Zero[480];
};
static_assert(sizeof(tstFMCBlock) == 512);

// FMC modes of UFDFunction::SetFMC.
enum : uint8_t { FMC_NORMAL = 0, FMC_SAFE = 1, FMC_COMMON = 2, FMC_SAFEINFO = 3, FMC_DISECC_AND_CONV = 4 };

// An invalid-block list as the erase, scan and full read/write operations hand it back: bytes 0-1
// the entry count (big-endian), then up to 4,095 big-endian 16-bit block numbers.
using tstInvalidBlockList = std::array<uint8_t, 8192>;
inline uint16_t BlockListCount(const tstInvalidBlockList& l) { return static_cast<uint16_t>((l[0] << 8) | l[1]); }
inline uint16_t BlockListEntry(const tstInvalidBlockList& l, size_t i) {
    return static_cast<uint16_t>((l[2 + 2 * i] << 8) | l[3 + 2 * i]);
}

// One bad-block mark position: page offset within the block and column address.
struct stBadBlockMarkEntry {
    uint16_t u16PageOffset;
    uint16_t u16Column;
};

// Where UFDFunction::DownloadCode takes its image from.
enum : int { DOWNLOAD_FROM_MEMORY = 0, DOWNLOAD_FROM_FILE = 1, DOWNLOAD_FROM_CODEBANK = 2 };
