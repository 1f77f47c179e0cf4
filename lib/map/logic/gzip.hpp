#pragma once
// gzip members for the basemap archive: inflating never grows past a cap (a
// small archive entry must not become gigabytes), and deflating is
// deterministic (no time stamp), so a rebuilt archive is byte-identical.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::map {

// Nothing when the data is not one valid gzip (or zlib) stream or would
// inflate past maxOutput bytes; *error tells which.
std::optional<std::string> gunzip(std::string_view data, std::size_t maxOutput, std::string* error = nullptr);
std::string gzipBytes(std::string_view data);

} // namespace quarn::map
