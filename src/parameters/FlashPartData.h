// The selected flash part's data as a run takes it: each run gets its own immutable copy when it is
// applied, so loading another bank or part during a run changes nothing the workers read.
#pragma once

#include "Classes/AFMI.h"

#include <array>
#include <cstdint>
#include <vector>

struct stFlashPartData {
    std::array<std::uint8_t, AFMI_RECORD_SIZE> AFMIRecord{};
    std::array<std::uint8_t, 240> SlcTable{};
    std::vector<std::uint8_t> MCodeImage;       // the loaded length
    std::vector<std::uint8_t> SCodeImage;
    std::array<std::uint8_t, 32> SCodeCodeInfo{};
    bool operator==(const stFlashPartData&) const = default;
};
