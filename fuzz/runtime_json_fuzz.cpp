// JSON text from servers and applications: through the parser into the
// runtime's tree, printed back (compact and pretty), and the printed text
// parsed again. (Reals print with 3 significant digits, so a value near the
// largest double can print as one that no longer parses; that is not a fault.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/osm_json.h"

static void Walk(osm_json_t* json, int depth);

static void WalkValue(osm_json_value_t* v, int depth) {
  if (!v || depth > 64) return;
  if (v->type == OSM_JSON_OBJECT) Walk(v->u.obj, depth + 1);
  if (v->type == OSM_JSON_ARRAY) {
    uint32_t n = osm_json_array_get_size(v->u.arr);
    for (uint32_t i = 0; i <= n; ++i) WalkValue(osm_json_array_get(v->u.arr, i), depth + 1);
  }
  if (v->type == OSM_JSON_STRING) (void)osm_ostr_get_str(v->u.str);
}

static void Walk(osm_json_t* json, int depth) {
  for (osm_json_entry_t* it = osm_json_get_iterator(json); it; it = osm_json_iterator_next(json, it)) {
    const char* key = nullptr;
    osm_json_value_t* v = osm_json_iterator_get_key_value(it, &key);
    if (osm_json_get_value(json, key) == nullptr) abort();
    WalkValue(v, depth);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  osm_json_t* root = osm_json_create_from_str(nullptr, reinterpret_cast<const char*>(data), size);
  if (!root) return 0;
  Walk(root, 0);
  for (int pretty = 0; pretty < 2; ++pretty) {
    size_t n = osm_json_get_stringfy_sz(root, pretty);
    if (n == 0) continue;  // reals that cannot print, and the like
    std::string text(n, '\0');
    if (osm_json_stringfy2(root, pretty, text.data(), text.size()) != n) abort();
    // A cut buffer reports the same full length.
    char small[8];
    if (osm_json_stringfy2(root, pretty, small, sizeof(small)) != n) abort();
    if (osm_json_t* again = osm_json_create_from_str(nullptr, text.data(), text.size())) osm_json_release(again);
  }
  osm_json_release(root);
  return 0;
}
