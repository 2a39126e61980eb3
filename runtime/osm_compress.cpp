#include "runtime/osm_compress.h"

#include <zlib.h>

#include <climits>
#include <cstdint>

#include "runtime/osm_log.h"

constexpr char kTag[] = "COMPRESS";

namespace {

typedef int (*level_fn)(int level);
typedef int (*compress_fn)(int level, const void* in, uint32_t inlen, void* out, uint32_t outsize);
typedef int (*decompress_fn)(const void* in, uint32_t inlen, void* out, uint32_t outsize);

int _zlib_compress(int zlevel, const void* in, uint32_t inlen, void* out, uint32_t outsize) {
  uLongf dlen = outsize;
  int rc = compress2(static_cast<Bytef*>(out), &dlen, static_cast<const Bytef*>(in), inlen, zlevel);
  if (rc != Z_OK) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot z compress2 (%d)", rc);
    return -1;
  }
  return static_cast<int>(dlen);
}

int _zlib_decompress(const void* in, uint32_t inlen, void* out, uint32_t outsize) {
  uLongf dlen = outsize;
  int rc = uncompress(static_cast<Bytef*>(out), &dlen, static_cast<const Bytef*>(in), inlen);
  if (rc != Z_OK) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot z uncompress (%d)", rc);
    return -1;
  }
  return static_cast<int>(dlen);
}

constexpr int kKinds = 2;
const level_fn kLevelMappers[kKinds] = {nullptr, osm_compress_level_to_zlib};
const compress_fn kCompressors[kKinds] = {nullptr, _zlib_compress};
const decompress_fn kDecompressors[kKinds] = {nullptr, _zlib_decompress};

bool kind_supported(int kind) { return kind == OSM_COMPRESS_KIND_ZLIB; }

// Results are int lengths: longer inputs are refused rather than silently
// cut, and an output area beyond that is used only up to INT_MAX bytes.
bool input_fits(size_t inlen) { return inlen <= INT_MAX; }
uint32_t out_room(size_t outsize) { return outsize > INT_MAX ? INT_MAX : static_cast<uint32_t>(outsize); }

}  // namespace

int osm_compress_compress(int kind, int level, const void* in, size_t inlen, void* out, size_t outsize) {
  if (!kind_supported(kind)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot compress, unsupported kind(%d)", kind);
    return -1;
  }
  if (!kLevelMappers[kind] || !kCompressors[kind]) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot compress, unsupported kind(%d)", kind);
    return -1;
  }
  if (!in || !out || !input_fits(inlen)) {
    OSM_LOG_ASSERT("invalid param. in=%p out=%p", in, out);
    return -1;
  }
  return kCompressors[kind](kLevelMappers[kind](level), in, static_cast<uint32_t>(inlen), out,
                            out_room(outsize));
}

int osm_compress_decompress(int kind, const void* in, size_t inlen, void* out, size_t outsize) {
  if (!kind_supported(kind)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot decompress, unsupported kind(%d)", kind);
    return -1;
  }
  if (!kDecompressors[kind]) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot decompress, unsupported kind(%d)", kind);
    return -1;
  }
  if (!in || !out || !input_fits(inlen)) {
    OSM_LOG_ASSERT("invalid param. in=%p out=%p", in, out);
    return -1;
  }
  return kDecompressors[kind](in, static_cast<uint32_t>(inlen), out, out_room(outsize));
}

int osm_compress_level_to_zlib(int level) {
  switch (level) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 9;
    default: return Z_DEFAULT_COMPRESSION;
  }
}
