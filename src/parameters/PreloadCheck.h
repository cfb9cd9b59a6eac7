// File preload settings: a folder preloaded into a partition must be readable and fit the partition's
// allocated size (its size edit, in MiB).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Total file bytes below a folder in MiB, rounded up; empty when the folder cannot be read.
std::optional<std::uint32_t> PreloadFolderSizeMiB(const std::filesystem::path& folder);

struct stPreloadCheck {
    enum Result { NotChecked, Fits, TooLarge, Unreadable };
    Result result = NotChecked;
    std::uint32_t u32FolderMiB = 0;
    std::string strMessage;   // for TooLarge and Unreadable
};
// The check of partition `index` (0 or 1): nothing while its box is unticked or the path empty; else
// the folder must be readable and its size at most the allocated size (leading digits of the size
// edit, 0 when none).
stPreloadCheck CheckPreloadFolder(int index, bool boxChecked, const std::filesystem::path& folder,
                                  std::string_view allocatedSizeText);
