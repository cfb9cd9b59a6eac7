// The read-retry tables a flash chip stores about itself: every byte kept in eight copies, the table
// also as its bitwise inverse. The decoders take a byte only when a clear majority of its copies agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace retry {

// Stored sizes and decoded sizes of the three layouts.
inline constexpr size_t kHynixStoredBytes = 528, kHynixTableBytes = 32;
inline constexpr size_t kSlcStoredBytes = 448, kSlcTableBytes = 27;
inline constexpr size_t kTlcStoredBytes = 3472, kTlcTableBytes = 216;

// The value at least 5 of the 8 copies share (copy s at first[s * stride]); the first copy, in order,
// that has such a value gives it. Nothing when no value has a majority.
std::optional<uint8_t> VoteByte(const uint8_t* first, size_t stride);

// Where a decoder's messages go (one line each, no line end).
using Note = std::function<void(const std::string&)>;

// The 528-byte table of methods 8 and 10: counts 8 and 4, 8 sets of 32 bytes and their inverse.
// `out` (32 bytes) is first set to 0xFF. False when a count is wrong, or a byte has no majority in
// its table copies nor in its inverse copies; also when the sizes are not 528 and 32.
bool DecodeRetryTable(std::span<const uint8_t> stored, std::span<uint8_t> out, const Note& note);

// The SLC (448 bytes, counts 27 and 1, 27 bytes a set) or TLC (3472 bytes, counts 27 and 8, 216 bytes
// a set) table of method 11, told apart by raw bytes 7 and 8. False for any other header, for a layout
// the stored or output size does not match, a wrong count, or a byte without majority in both copies.
bool DecodeRetryTableSlcTlc(std::span<const uint8_t> stored, std::span<uint8_t> out, const Note& note);

} // namespace retry
