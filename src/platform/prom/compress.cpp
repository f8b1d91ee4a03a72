/*
 * Compresses a whole exposition body in one call, either as a gzip stream through zlib or as a
 * zstd frame. Each function sizes its buffer with the library's worst-case bound, compresses in a
 * single pass, trims the buffer to the length produced and throws std::runtime_error on failure.
 */
#include "platform/prom/compress.h"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace hullwatch::platform::prom {

std::string GzipCompress(std::string_view data) {
  z_stream zs{};
  // 15 + 16: a gzip wrapper around the largest deflate window.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("gzip: cannot initialise the compressor");
  }
  // Zero-initialised, so the header carries no file name, comment or modification time.
  gz_header header{};
  header.os = 255;  // unknown, rather than this host's, as the exposition is portable
  deflateSetHeader(&zs, &header);
  // Sized to deflateBound, so a single Z_FINISH call can emit the whole stream.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // The stream is ended before the result check, so its memory is freed on both the success and
  // the error path.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: compression did not finish");
  return out;
}

std::string ZstdCompress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // Sized to ZSTD_compressBound, so one call fits; the result is either the frame length or an
  // error code, which ZSTD_isError tells apart.
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace hullwatch::platform::prom
