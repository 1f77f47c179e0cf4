#pragma once
// gzip members for the basemap archive: inflating never grows past a cap (a
// small archive entry must not become gigabytes), and deflating is
// deterministic (no time stamp), so a rebuilt archive is byte-identical.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct z_stream_s;

namespace quarn::map {

// Nothing when the data is not one valid gzip (or zlib) stream or would
// inflate past maxOutput bytes; *error tells which.
std::optional<std::string> gunzip(std::string_view data, std::size_t maxOutput, std::string* error = nullptr);
std::string gzipBytes(std::string_view data);

// gzipBytes for many members in a row: the compressor's state (about 400 KB
// to set up and clear) is made once and reset between members. Each member
// is byte-identical to gzipBytes'.
class GzipWriter {
public:
  GzipWriter();
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  std::string compress(std::string_view data);

private:
  ::z_stream_s* stream_;
};

} // namespace quarn::map
