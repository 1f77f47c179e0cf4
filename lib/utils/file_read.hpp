#pragma once
// Bounded reads of files the user picked: a picker's file may be huge, a
// FIFO or a device, so nothing here reads more than it was asked to hold.
#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

// The bytes of the regular file at `path`, at most cap + 1 of them. When the
// file holds more than cap bytes, *overCap is set (when given) and what was
// read before that showed comes back (nothing when the file's size already
// said so), so the caller can refuse without reading the rest.
// Nothing (and errno's sentence in *error) when it is not a regular file or
// cannot be read. *size (when given) is the size the file reported when
// opened.
std::optional<std::string> readFileCapped(const std::string& path, std::uint64_t cap, bool* overCap = nullptr,
                                          std::string* error = nullptr, std::uint64_t* size = nullptr);

} // namespace quarn
