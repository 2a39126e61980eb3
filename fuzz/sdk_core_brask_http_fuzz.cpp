// The REST client's HTTP layer as libcurl drives it, without a network: the
// input is an answer's header lines and body pieces in the sizes they arrive
// (a header line per call, body pieces up to libcurl's 16 KiB), handed to the
// client's header and body callbacks; a complete body then goes through the
// JSON reader as a 200 answer's does.
//
// Header lines are all taken; every body piece is either taken whole or
// refused (which ends the transfer, as libcurl ends it); what was taken is
// exactly the pieces in order, terminated, within the buffer's capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/osm_json.h"
#include "runtime/osm_mem.h"
#include "sdk/core/sonavi_brask_int.h"

namespace {

constexpr size_t kCurlMaxWriteSize = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  sonavi_brask_resp_buf_t buf{};
  std::string body;
  std::vector<char> piece;
  bool ended = false;
  size_t i = 0;
  while (i < size && !ended) {
    const uint8_t head = data[i++];
    // A header line (up to its newline), or a body piece of the size the
    // next two bytes give.
    if (head & 1) {
      size_t end = i;
      while (end < size && data[end] != '\n') ++end;
      if (end < size) ++end;
      piece.assign(data + i, data + end);
      i = end;
      if (_write_header(piece.data(), 1, piece.size(), &buf) != piece.size()) abort();
      continue;
    }
    size_t n = head >> 1;
    if (i < size) n = n << 8 | data[i++];
    n = std::min(n % (kCurlMaxWriteSize + 1), size - i);
    piece.assign(data + i, data + i + n);
    i += n;
    // libcurl hands over a buffer of its own; an empty piece is never sent.
    if (n == 0) continue;
    const size_t taken = _write_body(piece.data(), 1, n, &buf);
    if (taken == 0) {
      // Refused: the transfer ends; what the buffer holds is not used.
      if (buf.length > body.size()) abort();
      ended = true;
      break;
    }
    if (taken != n) abort();  // a piece taken in part
    body.append(piece.data(), n);
    if (buf.length != body.size()) abort();
    if (buf.data && (buf.length >= buf.capacity || buf.data[buf.length] != '\0')) abort();
    if (buf.length && (!buf.data || memcmp(buf.data, body.data(), body.size()) != 0)) abort();
  }
  if (!ended && buf.length) {
    osm_json_t* json = osm_json_create_from_str(nullptr, buf.data, buf.length);
    if (json) osm_json_release(json);
  }
  osm_mem_release(buf.data);
  return 0;
}
