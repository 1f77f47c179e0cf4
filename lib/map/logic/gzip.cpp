/*
 * Inflates and deflates whole buffers in memory through zlib. gunzip() works in chunks and checks
 * the total before keeping each one; GzipWriter holds one deflate state for its lifetime, which
 * compress() resets, and gzipBytes() uses a writer of its own for a single member.
 */
#include "lib/map/logic/gzip.hpp"

#include <zlib.h>

namespace quarn::map {

std::optional<std::string> gunzip(std::string_view data, std::size_t maxOutput, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<std::string> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Zeroed, so zlib takes its default allocators.
  z_stream zs{};
  // 15 + 32: a gzip or zlib header, detected.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return fail("inflate could not start");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // The output buffer is empty again in each round, so Z_BUF_ERROR can only mean that the input
    // ran out. Empty input ends here as well.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return fail(rc == Z_BUF_ERROR ? "compressed data ends early" : "compressed data is damaged");
    }
    const std::size_t produced = sizeof buf - zs.avail_out;
    // Checked before the append, so out never holds more than maxOutput bytes; exactly that many
    // still pass.
    if (out.size() + produced > maxOutput) {
      inflateEnd(&zs);
      return fail("inflated data exceeds its limit");
    }
    out.append(buf, produced);
    if (rc == Z_OK && produced == 0 && zs.avail_in == 0) {
      inflateEnd(&zs);
      return fail("compressed data ends early");
    }
  }
  inflateEnd(&zs);
  return out;
}

GzipWriter::GzipWriter() : stream_(new z_stream{}) {
  // 15 + 16 asks for a gzip wrapper. With no header set, zlib writes a zero time stamp.
  deflateInit2(stream_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
}

GzipWriter::~GzipWriter() {
  deflateEnd(stream_);
  delete stream_;
}

std::string GzipWriter::compress(std::string_view data) {
  deflateReset(stream_);
  stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream_->avail_in = static_cast<uInt>(data.size());
  // deflateBound gives the worst case for this stream's settings, so one call with Z_FINISH has
  // room for everything; the string is cut to the real length afterwards.
  std::string out(deflateBound(stream_, static_cast<uLong>(data.size())) + 32, '\0');
  stream_->next_out = reinterpret_cast<Bytef*>(out.data());
  stream_->avail_out = static_cast<uInt>(out.size());
  deflate(stream_, Z_FINISH);
  out.resize(stream_->total_out);
  return out;
}

std::string gzipBytes(std::string_view data) { return GzipWriter().compress(data); }

} // namespace quarn::map
