// Pieces the stage functions share: card-information field positions, the flow's block shift and
// its dump folder.
#pragma once

#include "flow/engine/MPFlowAction74051.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace stages {

// Byte positions of the card-information fields the stages fill, with their widths.
namespace CardInfoPos {
constexpr size_t szManufactureDate = 1;   // 24
constexpr size_t szControllerID = 25;     // 16
constexpr size_t u8ChipType = 106;
constexpr size_t szCardType = 107;        // 8
constexpr size_t szFlashName = 131;       // 16
constexpr size_t u8FlashID = 147;         // 8
constexpr size_t u8AFMI = 200;            // 128
} // namespace CardInfoPos

// Copies at most `width` - 1 characters of the text into the field and ends it with NUL bytes.
void PutCardText(tstCardInfo& card, size_t position, size_t width, const std::string& text);

// The block shift s of the flow's geometry: page number = block << s + page within the block.
uint8_t BlockPageShift(const MPFlowAction74051& flow);

// The port's dump folder below the base folder ("Port01" to "Port16"), created when missing.
std::filesystem::path PortDumpFolder(const MPFlowAction74051& flow);

// The length of the flash ID a flow reads and compares.
constexpr uint8_t kFlashIDLength = 6;

} // namespace stages
