#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Attached media on this system: where they are mounted, and how a file on one is read
// without trusting what the medium holds.
namespace tarnwick::platform {

// The mount points in `mountinfo` (the text of a mount table in the kernel's mountinfo format)
// that lie strictly below /media, /run/media or /mnt, unescaped, as raw bytes. Lines that do
// not have the form are skipped. Pure: no input or output.
std::set<std::string> parse_drive_roots(std::string_view mountinfo);

// The mount points in `mount_table` (the kernel's mountinfo format) that lie strictly below
// /media, /run/media or /mnt, where automounters and people put sticks, cards and discs.
// The paths come back unescaped, as raw bytes. A table that cannot be read gives none.
std::set<std::string> list_drive_roots(
    const std::filesystem::path& mount_table = "/proc/self/mountinfo");

// The bytes of the regular file at `path`, read whole; none when it cannot be opened, is a
// link, is not a regular file once open, or holds more than `max_bytes`. Opening never
// blocks (a FIFO or device planted on a medium is refused, not waited on), and at most
// `max_bytes` + 1 bytes are read, however large the file has grown.
std::optional<std::string> read_drive_file(const std::filesystem::path& path,
                                           std::uintmax_t max_bytes);

}  // namespace tarnwick::platform
