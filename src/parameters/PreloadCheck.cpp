// File preload checks.
#include "PreloadCheck.h"

#include "Capacity.h"

#include "Classes/Helpers.h"

#include <system_error>

std::optional<std::uint32_t> PreloadFolderSizeMiB(const std::filesystem::path& folder)
{
    std::error_code ec;
    // A missing path, or one that is not a directory, gives empty; the error_code overloads keep
    // these checks from throwing.
    if (!std::filesystem::is_directory(folder, ec))
        return std::nullopt;
    // Opening an iterator checks that the folder can be listed, so an unreadable folder gives
    // empty rather than a size of 0.
    std::filesystem::directory_iterator probe(folder, ec);
    if (ec)
        return std::nullopt;
    std::uint32_t folders = 0, files = 0;
    std::uint64_t bytes = 0;
    GetFolderSize(folder, folders, files, bytes);
    // Rounds up to whole MiB: 1 byte gives 1, 1048577 bytes give 2, and an empty folder gives 0.
    const std::uint64_t mib = (bytes + 1048575u) / 1048576u;
    return mib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(mib);
}

stPreloadCheck CheckPreloadFolder(int index, bool boxChecked, const std::filesystem::path& folder,
                                  std::string_view allocatedSizeText)
{
    stPreloadCheck c;
    if (!boxChecked || folder.empty())
        return c;
    const std::string partition = "Partition " + std::to_string(index + 1);
    const std::optional<std::uint32_t> mb = PreloadFolderSizeMiB(folder);
    if (!mb) {
        c.result = stPreloadCheck::Unreadable;
        c.strMessage = partition + " - Preload folder cannot be read: " + folder.string();
        return c;
    }
    c.u32FolderMiB = *mb;
    // Only a strictly larger folder fails: an equal size fits, and a 0 MiB folder fits even a size
    // edit with no digits.
    if (*mb > LeadingNumber(allocatedSizeText, 11)) {
        c.result = stPreloadCheck::TooLarge;
        c.strMessage = partition + " - Preload file large than allocate Partition size!!";
        return c;
    }
    c.result = stPreloadCheck::Fits;
    return c;
}
