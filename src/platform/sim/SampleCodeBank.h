// Stands in for a vendor-supplied code bank: the flash parts, firmware images and SLC tables that the
// simulated station ships with, and the code-information blocks the simulated controller reports.
#pragma once
#include "Classes/CodeBankWriter.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gw::sim {

inline constexpr char kProjectCode[] = "74051";
inline constexpr char kSampleBankFileName[] = "74051C00_SIM.bin";
inline constexpr uint16_t kControllerId = 0x6140;      // bytes 6-7 of every code name
inline constexpr uint32_t kMCodeVersionOffset = 4064;  // where the mCode carries its 32-byte version block
inline constexpr uint32_t kSCodeVersionOffset = 256;   // where the sample sCode images carry theirs

// The attributes of one flash part that its 128-byte AFMI record carries.
struct FlashPartSpec {
    std::string name;
    std::array<uint8_t, 8> flashId{};
    uint8_t pageSizeCode = 2;       // 2 = 8 KiB, 3 = 16 KiB
    uint8_t blockCountLog2 = 12;
    uint16_t fakeBlocks = 0;
    uint8_t pagesPerBlockLog2 = 8;
    uint16_t fakePages = 0;
    uint8_t page12K = 0;            // nonzero with 16 KiB pages: 12 KiB of data a page
    uint8_t markMode = 1;
    uint8_t cellType = 0;
    uint8_t processNode = 0;
    uint8_t tlcFlag = 0;
    uint8_t planeShift = 0;         // 0 one plane, 1 two planes, 2 four planes
    uint8_t ceCount = 1;            // byte 75
    uint8_t twoPlaneCopies = 0;     // byte 79: 1 keeps a second copy of each system record a plane further
    uint16_t planePairing = 0;      // bytes 80-81, big-endian: 1 pairs each even block with the next one
    uint16_t flashSubType = 0;      // bytes 102-103: the read-retry method; 5 and 7 enhanced SLC, 8 and 10 Hynix F16 parts
    uint8_t fourSystemBlocks = 0;   // byte 58: 1 gives the drive four system blocks
    uint8_t byte88 = 0, byte98 = 0;
    uint16_t slcFigure = 0;         // bytes 100-101, little-endian: SLC blocks of a TLC part (0: the default)
    std::string sCodeName;          // the 13-character name its sCode is found by
    uint32_t sCodeBytes = 16368;    // the length of its sCode image
};

// The 128-byte AFMI record of a part.
std::vector<uint8_t> BuildAFMIRecord(const FlashPartSpec& part);

// The 16-byte names the controller reports while it runs each kind of code.
codebank::EntryName BootCodeName();
codebank::EntryName MCodeName();
codebank::EntryName RuntimeCodeName();   // the first half of an sCode's version block
codebank::EntryName SCodeEntryName(const std::string& sCodeName);

// The 32-byte code-information block of a running code: its 16-byte name, then the project code.
std::array<uint8_t, 32> CodeInfoBlock(const codebank::EntryName& name, const std::string& projectCode = kProjectCode);

// Firmware images as the bank stores them (each ends with its entry name).
std::vector<uint8_t> MakeMCodeBody();
std::vector<uint8_t> MakeSCodeBody(const std::string& sCodeName, uint32_t bytes = 16368);

// The first parts of the station's sample bank: one and several chip enables, MLC and a TLC family,
// 8 KiB and 16 KiB pages.
std::vector<FlashPartSpec> SampleFlashParts();
// The further parts that reach the stages' branches: 2 and 4 KiB pages, 512-page blocks with fake
// pages, four system blocks, the read-retry methods and flash families, cell types 4 and 5, from
// 256 MiB to 64 GiB, 8,192 blocks a chip enable, plane copies with the plane partner half a chip away.
std::vector<FlashPartSpec> BranchSampleParts();
// Both lists: every part of the station's sample bank.
std::vector<FlashPartSpec> SampleBankParts();
// A writer holding the whole sample bank (mCode, 'A' records, 'G' tables, one sCode per part).
codebank::CodeBankWriter SampleCodeBank(const std::vector<FlashPartSpec>& parts = SampleBankParts());

} // namespace gw::sim
