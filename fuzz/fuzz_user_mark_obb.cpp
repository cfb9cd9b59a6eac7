// The user mark-bad-block file's OBB text: any text is either refused with a message or gives sorted,
// unique 16-bit block numbers.
#include "UserBadBlock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool hex = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::uint16_t> blocks{7};
    std::string error;
    if (ParseUserMarkOBB(text, hex, blocks, error)) {
        if (!std::is_sorted(blocks.begin(), blocks.end()) ||
            std::adjacent_find(blocks.begin(), blocks.end()) != blocks.end())
            std::abort();
    } else if (error.empty() || blocks != std::vector<std::uint16_t>{7}) {
        std::abort();
    }
    return 0;
}
