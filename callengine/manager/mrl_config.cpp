#include "callengine/manager/mrl_config.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "callengine/manager/mrl_config_list.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_str.h"

namespace {

constexpr const char* kTag = "mCONFIG";
// Longest configuration-file line taken, line end not counted. Longer lines
// are refused whole: taking them in pieces would store cut values or read a
// setting out of the tail of a long comment.
constexpr size_t kMaxLine = 511;
constexpr int kMapExponent = 8;  // 256 buckets per value map
// Shown in place of the client token's value in every log line.
constexpr const char* kMask = "****";

// Access-network kind of each engine network type (0 UNDEFINED .. 6 5G), and back.
constexpr int32_t kKindOfNetType[] = {0, 1, 2, 4, 5, 6, 7};
constexpr int32_t kNetTypeOfKind[MRL_CONFIG_ACCNET_COUNT] = {0, 1, 2, 2, 3, 4, 5, 6};

mrl_config_shared_context_t g_ctx;
osm_once_t g_ctx_once;
std::atomic<mrl_config_t*> g_shared{nullptr};
osm_once_t g_shared_once;

// A decimal text read as a signed 32-bit number: leading blanks and a sign
// are taken, digits beyond the range saturate. Accepted when the number is
// not 0 (text after the digits is ignored) or when the whole text was read
// (so an empty text gives 0, "0x" is refused).
struct decimal {
  int32_t value;
  bool accepted;
};

decimal convert_decimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return {0, *text == '\0'};  // no digits: nothing was read
  constexpr int64_t kCap = static_cast<int64_t>(INT32_MAX) + 1;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < kCap) v = v * 10 + (*p - '0');
  if (v > kCap) v = kCap;
  v = negative ? -v : v;
  if (v > INT32_MAX) v = INT32_MAX;
  const int32_t value = static_cast<int32_t>(v);
  return {value, value != 0 || *p == '\0'};
}

// A value text copied out of a map inside the lookup task, so that a store
// running afterwards cannot change it under the reader.
struct lookup_task {
  mrl_config_t* config;
  const mrl_config_desc_t* desc;
  bool found;
  std::string text;
};

struct load_task {
  mrl_config_shared_context_t* ctx;
  const char* path;
  bool loaded;
};

struct accnet_task {
  mrl_config_shared_context_t* ctx;
  int32_t kind;
};

struct print_task {
  mrl_config_shared_context_t* ctx;
};

}  // namespace

static const char* text_of(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }

static bool is_secret(const mrl_config_desc_t* desc) { return desc == &g_ctx.descs[MRL_CFG_UNF_CTOKEN]; }

// The value as it may appear in a log line.
static const char* shown(const mrl_config_desc_t* desc, const char* value) {
  if (is_secret(desc)) return kMask;
  return value ? value : "(null)";
}

static mrl_config_name_pair_t* pair_at(const mrl_config_desc_t* desc, int32_t k) {
  if (!desc->name_pairs) return nullptr;
  return static_cast<mrl_config_name_pair_t*>(osm_array_obj_get(desc->name_pairs, k));
}

// Calls fn(pair) for each name pair of the descriptor in order until fn returns true.
template <typename Fn>
static bool find_pair(const mrl_config_desc_t* desc, Fn fn) {
  return osm_array_find_if(desc->name_pairs, [&](osm_array_elem_t* elem) {
           return elem->kind == OSM_ARRAY_ELEM_OBJ && elem->u.obj &&
                  fn(static_cast<mrl_config_name_pair_t*>(elem->u.obj));
         }) != nullptr;
}

static bool run_on_queue(mrl_config_shared_context_t* ctx, osm_workqueue_fn fn, void* arg) {
  if (!ctx || !ctx->queue) {
    OSM_LOG_ASSERT("shared-config queue is null");
    return false;
  }
  osm_workqueue_sync(ctx->queue, fn, arg);
  return true;
}

static void _mrl_config_destroy(void* arg) {
  auto* config = static_cast<mrl_config_t*>(arg);
  osm_hashmap_release(config->server_map);
  osm_mem_release(config);
}

static mrl_config_t* _mrl_config_new(mrl_config_shared_context_t* ctx, osm_zone_t* zone, const char* name) {
  auto* config = static_cast<mrl_config_t*>(osm_mem_calloc(zone, 8, 1, sizeof(mrl_config_t)));
  if (!config) return nullptr;
  if (!osm_obj_init_with_zone(config, zone, name, _mrl_config_destroy, config)) {
    osm_mem_release(config);
    return nullptr;
  }
  config->shared_context = ctx;
  config->server_map = osm_hashmap_create_with_zone(zone, "config-map", kMapExponent);
  if (!config->server_map) {
    osm_obj_release_default(config);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Success to create config(%s) Completed", name ? name : "");
  return config;
}

// Returns the string object stored under `name`, or null.
static osm_ostr_t* _mrl_config_get_config_value_from_map_in_op(osm_hashmap_t* map, const char* name) {
  if (!map || !name) return nullptr;
  void* obj = nullptr;
  if (!osm_hashmap_get_objpt(map, name, strlen(name), &obj) || !obj) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Config(%s) does not exist in config map(%s)", name, map->obj.label);
    return nullptr;
  }
  return static_cast<osm_ostr_t*>(obj);
}

static bool take_from_map(lookup_task* t, osm_hashmap_t* map, osm_ostr_t* name) {
  const char* key = text_of(name);
  if (!key) return false;
  const char* value = text_of(_mrl_config_get_config_value_from_map_in_op(map, key));
  if (!value) return false;
  t->text.assign(value);
  return true;
}

static bool take_default(lookup_task* t, mrl_config_name_pair_t* pair) {
  if (!pair || pair->has_default != 1) return false;
  const char* value = text_of(pair->default_value);
  if (!value) return false;
  t->text.assign(value);
  return true;
}

// Common key: the file map, the object's server map, the default.
static void _mrl_config_get_normal_config_value_op(void* arg) {
  auto* t = static_cast<lookup_task*>(arg);
  mrl_config_shared_context_t* ctx = t->config->shared_context;
  mrl_config_name_pair_t* pair = pair_at(t->desc, 0);
  if (!pair) return;
  t->found = take_from_map(t, ctx->file_map, pair->file_name) ||
             take_from_map(t, t->config->server_map, pair->short_name) || take_default(t, pair);
}

// Per-network key with current kind k: file k, file 0, server k, server 0,
// default k. The generic default never stands in for another kind.
static void _mrl_config_get_network_config_value_op(void* arg) {
  auto* t = static_cast<lookup_task*>(arg);
  mrl_config_shared_context_t* ctx = t->config->shared_context;
  const int32_t k = ctx->accnet;
  mrl_config_name_pair_t* own = pair_at(t->desc, k);
  mrl_config_name_pair_t* generic = k == 0 ? nullptr : pair_at(t->desc, 0);
  t->found = (own && take_from_map(t, ctx->file_map, own->file_name)) ||
             (generic && take_from_map(t, ctx->file_map, generic->file_name)) ||
             (own && take_from_map(t, t->config->server_map, own->short_name)) ||
             (generic && take_from_map(t, t->config->server_map, generic->short_name)) || take_default(t, own);
}

// Finds a common key's value text; false (after its log line) for a bad
// index, a type mismatch or no value.
static bool _mrl_config_get_normal_config_value(mrl_config_t* config, int32_t index, int32_t type,
                                                std::string* out) {
  if (index < 0 || index >= MRL_CONFIG_COMMON_COUNT) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid config id(%s)", mrl_config_common_label(index));
    return false;
  }
  mrl_config_shared_context_t* ctx = config->shared_context;
  if (!ctx) return false;
  const mrl_config_desc_t* desc = &ctx->descs[index];
  if (desc->type != type) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid config type(config_id:%s, value type=%d, trying value type=%d)",
            mrl_config_common_label(index), desc->type, type);
    return false;
  }
  lookup_task t{config, desc, false, {}};
  if (!run_on_queue(ctx, _mrl_config_get_normal_config_value_op, &t) || !t.found) return false;
  *out = std::move(t.text);
  return true;
}

static bool _mrl_config_get_network_config_value(mrl_config_t* config, int32_t index, std::string* out) {
  if (index < 0 || index >= MRL_CONFIG_NET_COUNT) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid config net id(%d)", index);
    return false;
  }
  mrl_config_shared_context_t* ctx = config->shared_context;
  if (!ctx) return false;
  lookup_task t{config, &ctx->descs[MRL_CONFIG_COMMON_COUNT + index], false, {}};
  if (!run_on_queue(ctx, _mrl_config_get_network_config_value_op, &t) || !t.found) return false;
  *out = std::move(t.text);
  return true;
}

// Stores text under name: in place when the name holds a value, else as a
// new string object in the shared zone that the map alone owns.
static bool store_text(mrl_config_shared_context_t* ctx, osm_hashmap_t* map, const char* name, const char* text) {
  const size_t len = strlen(text);
  void* obj = nullptr;
  if (osm_hashmap_get_objpt(map, name, strlen(name), &obj) && obj) {
    auto* s = static_cast<osm_ostr_t*>(obj);
    return osm_ostr_set(s, text) == len && osm_ostr_get_str(s);
  }
  osm_ostr_t* s = osm_ostr_create_with_str(ctx->zone, text);
  if (!s || !osm_ostr_get_str(s)) {
    osm_ostr_release(s);
    return false;
  }
  osm_hashmap_set_objpt(map, name, strlen(name), s);
  obj = nullptr;
  const bool stored = osm_hashmap_get_objpt(map, name, strlen(name), &obj) && obj == s;
  osm_ostr_release(s);
  return stored;
}

// Validates text against the descriptor's type and limits and stores it in
// canonical form (INT and BOOL as "%lld" of the clamped number).
static bool _mrl_config_set_config_value(mrl_config_shared_context_t* ctx, osm_hashmap_t* map,
                                         const mrl_config_desc_t* desc, const char* name, const char* text) {
  if (!desc) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to set config value, config description is null.");
    return false;
  }
  if (!text) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to set config value, value is null.");
    return false;
  }
  if (!map || !name) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to set config value, config map is null.");
    return false;
  }
  char number[24];
  const char* stored = text;
  if (desc->type != MRL_CONFIG_TYPE_STR) {
    const decimal d = convert_decimal(text);
    if (!d.accepted) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid config value, not int. config_name(%s), value(%s)", name, shown(desc, text));
      return false;
    }
    if (desc->type == MRL_CONFIG_TYPE_BOOL && d.value != 0 && d.value != 1) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid bool config value, only 0 or 1. config_name(%s), value(%s)", name, shown(desc, text));
      return false;
    }
    int64_t v = d.value;
    if (desc->min_present == MRL_CONFIG_LIMIT_SET && v < desc->min)
      v = desc->min;
    else if (desc->max_present == MRL_CONFIG_LIMIT_SET && v > desc->max)
      v = desc->max;
    osm_snprintf(number, sizeof(number), "%lld", static_cast<long long>(v));
    stored = number;
  }
  if (!store_text(ctx, map, name, stored)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to set config value, cannot store it. config_name(%s)", name);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Success to set config value. config_name(%s), value(%s)", name, shown(desc, text));
  return true;
}

// Logs every string value of the map at INFO. The map is walked through the
// table's names (file names or short aliases), in index order.
static void _mrl_config_print_config_list_in_map(mrl_config_shared_context_t* ctx, osm_hashmap_t* map,
                                                 const char* title, bool by_alias) {
  if (osm_log_level.load(std::memory_order_relaxed) < 4) return;
  if (!map) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Fail to print config, config_map is null.");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "----Marlo Config list(%s) start----", title);
  // Keys shared by two descriptors are printed once.
  std::unordered_set<std::string_view> printed;
  for (const mrl_config_desc_t& desc : ctx->descs) {
    find_pair(&desc, [&](mrl_config_name_pair_t* pair) {
      const char* name = text_of(by_alias ? pair->short_name : pair->file_name);
      if (!name) return false;
      const size_t len = strlen(name);
      void* obj = nullptr;
      if (!osm_hashmap_get_objpt(map, name, len, &obj) || !obj) return false;
      if (!printed.insert(std::string_view(name, len)).second) return false;
      OSM_LOG(OSM_LOG_INFO, kTag, "config-name : %.*s,      config-value : %s", static_cast<int>(len), name,
              shown(&desc, text_of(static_cast<osm_ostr_t*>(obj))));
      return false;
    });
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "----Marlo Config list(%s) end----", title);
}

// A file entry whose name matched a file name: the value is the text after
// the '=' up to the end of the trimmed entry.
static bool _mrl_config_parse_config_value(mrl_config_shared_context_t* ctx, const mrl_config_desc_t* desc,
                                           const char* file_name, const char* name, size_t name_len) {
  if (name[name_len] != '=') {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid config line, config_name=%.*s", static_cast<int>(name_len), name);
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to parse config value. config_name=%s", file_name);
    return false;
  }
  const char* value = name + name_len + 1;
  if (!_mrl_config_set_config_value(ctx, ctx->file_map, desc, file_name, value)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set file config value, config_name=%s, config_value=%s", file_name,
            shown(desc, value));
    return false;
  }
  return true;
}

// The first name pair of descs[0..count), in index order, whose file name is
// exactly name[0..name_len) takes the entry.
static bool _mrl_config_find_and_set_file_config(mrl_config_shared_context_t* ctx, const mrl_config_desc_t* descs,
                                                 int32_t count, const char* name, size_t name_len) {
  for (int32_t i = 0; i < count; ++i) {
    const char* match = nullptr;
    find_pair(&descs[i], [&](mrl_config_name_pair_t* pair) {
      const char* fn = text_of(pair->file_name);
      if (fn && strncmp(fn, name, name_len) == 0 && fn[name_len] == '\0') match = fn;
      return match != nullptr;
    });
    if (match) return _mrl_config_parse_config_value(ctx, &descs[i], match, name, name_len);
  }
  return false;
}

static void trim_entry(std::string* s) {
  auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  size_t end = s->size();
  while (end > 0 && blank((*s)[end - 1])) --end;
  size_t start = 0;
  while (start < end && blank((*s)[start])) ++start;
  *s = s->substr(start, end - start);
}

// Reads the file's lines into trimmed entries in file order, leaving out
// comments ('#' first) and lines longer than kMaxLine characters.
static bool _mrl_config_read_file_and_extract_config(const char* path, std::vector<std::string>* entries) {
  FILE* f = path ? fopen(path, "r") : nullptr;
  if (!f) {
    OSM_LOG(OSM_LOG_INFO, kTag, "There is no data");
    return false;
  }
  std::string line;
  line.reserve(kMaxLine + 2);
  for (int32_t number = 1;; ++number) {
    line.clear();
    size_t length = 0;
    int last = 0;
    int c;
    while ((c = getc(f)) != EOF && c != '\n') {
      ++length;
      last = c;
      if (line.size() < kMaxLine + 1) line.push_back(static_cast<char>(c));
    }
    if (c == EOF && length == 0) break;
    // A CRLF line end is not part of the line.
    const size_t content = length - (last == '\r' ? 1 : 0);
    if (content > kMaxLine) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Config line(%d) is longer than %zu characters, line ignored", number, kMaxLine);
    } else {
      line.resize(strlen(line.c_str()));  // the entry ends at a NUL byte
      trim_entry(&line);
      if (!line.empty() && line[0] != '#') entries->push_back(line);
    }
    if (c == EOF) break;
  }
  // A read error (a directory, an I/O fault) counts as an unreadable file.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    entries->clear();
    OSM_LOG(OSM_LOG_INFO, kTag, "There is no data");
    return false;
  }
  return true;
}

static bool _mrl_config_load_file_config(mrl_config_shared_context_t* ctx, const char* path) {
  std::vector<std::string> entries;
  if (!_mrl_config_read_file_and_extract_config(path, &entries)) return false;
  osm_hashmap_release(ctx->file_map);
  ctx->file_map = osm_hashmap_create_with_zone(ctx->zone, "marlo-file-config", kMapExponent);
  for (const std::string& entry : entries) {
    // Exactly two hyphens, then the name up to the first '='.
    if (entry.size() < 2 || entry[0] != '-' || entry[1] != '-' || (entry.size() > 2 && entry[2] == '-')) continue;
    const char* name = entry.c_str() + 2;
    const size_t name_len = strcspn(name, "=");
    if (!_mrl_config_find_and_set_file_config(ctx, ctx->descs, MRL_CONFIG_COMMON_COUNT, name, name_len))
      _mrl_config_find_and_set_file_config(ctx, ctx->descs + MRL_CONFIG_COMMON_COUNT, MRL_CONFIG_NET_COUNT, name,
                                           name_len);
  }
  _mrl_config_print_config_list_in_map(ctx, ctx->file_map, "FILE", false);
  return true;
}

static void _mrl_config_load_file_config_op(void* arg) {
  auto* t = static_cast<load_task*>(arg);
  t->loaded = _mrl_config_load_file_config(t->ctx, t->path);
  if (t->loaded) OSM_LOG(OSM_LOG_INFO, kTag, "Complete load");
}

static void _mrl_config_apply_server_config_op(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* config = osm_ova_next_as<mrl_config_t*>(ova);
  auto* json = osm_ova_next_as<osm_json_t*>(ova);
  if (!config || !json) return;
  mrl_config_shared_context_t* ctx = config->shared_context;
  for (osm_json_entry_t* it = osm_json_get_iterator(json); it; it = osm_json_iterator_next(json, it)) {
    const char* key = nullptr;
    const osm_json_value_t* value = osm_json_iterator_get_key_value(it, &key);
    if (!key || !value) continue;
    if (!mrl_config_find_and_set_server_config(config, ctx->descs, MRL_CONFIG_COMMON_COUNT, key, value))
      mrl_config_find_and_set_server_config(config, ctx->descs + MRL_CONFIG_COMMON_COUNT, MRL_CONFIG_NET_COUNT, key,
                                            value);
  }
  _mrl_config_print_config_list_in_map(ctx, config->server_map, "SERVER", true);
}

static void _mrl_config_get_accnet_op(void* arg) {
  auto* t = static_cast<accnet_task*>(arg);
  t->kind = t->ctx->accnet;
}

static void _mrl_config_set_accnet_op(void* arg) {
  auto* t = static_cast<accnet_task*>(arg);
  t->ctx->accnet = t->kind;
}

static void _mrl_config_print_shared_file_config_op(void* arg) {
  auto* t = static_cast<print_task*>(arg);
  _mrl_config_print_config_list_in_map(t->ctx, t->ctx->file_map, "FILE", false);
}

static void _mrl_config_shared_context_init_once(void*) {
  g_ctx.zone = osm_zone_create("mrl-config-zone");
  g_ctx.accnet = 0;
  g_ctx.file_map = nullptr;
  g_ctx.queue = osm_workqueue_create(g_ctx.zone, "shared-config", OSM_WQ_PRIO_DEFAULT);
  _mrl_config_init_config_list(&g_ctx);
  OSM_LOG(OSM_LOG_INFO, kTag, "Config context init completed");
}

static mrl_config_shared_context_t* _mrl_config_shared_context(void) {
  osm_once(&g_ctx_once, _mrl_config_shared_context_init_once, nullptr);
  return &g_ctx;
}

static void _mrl_config_shared_object_init_once(void*) {
  mrl_config_shared_context_t* ctx = _mrl_config_shared_context();
  g_shared.store(_mrl_config_new(ctx, ctx->zone, "shared_config"), std::memory_order_release);
}

static void name_pair_destroy(void* arg) {
  auto* pair = static_cast<mrl_config_name_pair_t*>(arg);
  osm_ostr_release(pair->file_name);
  osm_ostr_release(pair->short_name);
  if (pair->has_default == 1) osm_ostr_release(pair->default_value);
  osm_mem_release(pair);
}

// ---- public --------------------------------------------------------------

mrl_config_name_pair_t* _mrl_config_create_name_pair(mrl_config_shared_context_t* ctx, const char* label) {
  if (!ctx) {
    OSM_LOG_ASSERT("Fail to create name pair, shared context is null");
    return nullptr;
  }
  auto* pair = static_cast<mrl_config_name_pair_t*>(osm_mem_calloc(ctx->zone, 8, 1, sizeof(mrl_config_name_pair_t)));
  if (!pair || !osm_obj_init_with_zone(pair, ctx->zone, label, name_pair_destroy, pair)) {
    osm_mem_release(pair);
    OSM_LOG(OSM_LOG_INFO, kTag, "Fail to create name pair, fail to calloc(label:%s)", label ? label : "");
    return nullptr;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "Success to create name pair(%s)", label ? label : "");
  return pair;
}

void _mrl_config_set_int_value_context(mrl_config_desc_t* desc, const char* label, int32_t flags,
                                       const int32_t* min, const int32_t* max) {
  if (!desc) {
    OSM_LOG_ASSERT("Fail to set int value context, config description is null");
    return;
  }
  const bool has_min = (flags & MRL_CONFIG_FLAG_MIN) && min;
  const bool has_max = (flags & MRL_CONFIG_FLAG_MAX) && max;
  desc->min_present = has_min ? MRL_CONFIG_LIMIT_SET : MRL_CONFIG_LIMIT_NONE;
  desc->min = has_min ? *min : 0;
  desc->max_present = has_max ? MRL_CONFIG_LIMIT_SET : MRL_CONFIG_LIMIT_NONE;
  desc->max = has_max ? *max : 0;
  if (has_min && has_max && *max < *min)
    OSM_LOG(OSM_LOG_MAJ, kTag, "Invalid min/max config value. config id:%s, min:%d, max:%d.", label ? label : "", *min, *max);
}

bool mrl_config_apply_server_config(mrl_config_t* config, const char* text, size_t length) {
  if (!config) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set server config value, %s is null", "config");
    return false;
  }
  osm_json_t* json = text ? osm_json_create_from_str(nullptr, text, length) : nullptr;
  if (!json) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to apply server config, it is failed to parse config(config name:%s)", config->obj.label);
    return false;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "svr-cfg-ova");
  if (!ova) {
    osm_json_release(json);
    return false;
  }
  // The pack holds a reference to both while the task runs.
  osm_ova_put_obj(ova, config);
  osm_ova_put_obj(ova, json);
  run_on_queue(config->shared_context, _mrl_config_apply_server_config_op, ova);
  osm_ova_release(ova);
  osm_json_release(json);
  return true;
}

bool mrl_config_find_and_set_server_config(mrl_config_t* config, mrl_config_desc_t* descs, int32_t count,
                                           const char* key, const osm_json_value_t* value) {
  if (!config || !config->server_map) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set server config value, %s is null", !config ? "config" : "server config map");
    return false;
  }
  if (!descs || !key || !value) return false;
  if (config->shared_context) OSM_ASSERT_ON_QUEUE(config->shared_context->queue);
  const mrl_config_desc_t* desc = nullptr;
  for (int32_t i = 0; i < count && !desc; ++i) {
    if (find_pair(&descs[i], [&](mrl_config_name_pair_t* pair) {
          const char* alias = text_of(pair->short_name);
          return alias && strcmp(alias, key) == 0;
        }))
      desc = &descs[i];
  }
  if (!desc) return false;

  char number[24];
  const char* text = nullptr;
  if (desc->type == MRL_CONFIG_TYPE_STR && value->type != OSM_JSON_STRING) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set server config value, invalid value type, key:%s", key);
    return false;
  }
  switch (value->type) {
    case OSM_JSON_STRING:
      text = text_of(value->u.str);
      if (!text) text = "";
      break;
    case OSM_JSON_INTEGER:
      osm_snprintf(number, sizeof(number), "%lld", static_cast<long long>(value->u.i));
      text = number;
      break;
    case OSM_JSON_BOOLEAN:
      osm_snprintf(number, sizeof(number), "%d", value->u.b ? 1 : 0);
      text = number;
      break;
    default:  // real, null, object, array: no text
      break;
  }
  if (!_mrl_config_set_config_value(config->shared_context, config->server_map, desc, key, text)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set server config value, key:%s, value:%s", key, shown(desc, text));
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Success to set server config, key:%s, value:%s", key, shown(desc, text));
  return true;
}

mrl_config_t* mrl_config_create(const char* name) { return mrl_config_create_with_zone(nullptr, name); }

mrl_config_t* mrl_config_create_with_zone(osm_zone_t* zone, const char* name) {
  return _mrl_config_new(_mrl_config_shared_context(), zone, name);
}

int32_t mrl_config_get_accnet(mrl_config_t* config) {
  if (!config) {
    OSM_LOG_ASSERT("Fail to get access network, config is null");
    return 0;
  }
  accnet_task t{config->shared_context, 0};
  if (!run_on_queue(t.ctx, _mrl_config_get_accnet_op, &t)) return 0;
  if (t.kind < 0 || t.kind >= MRL_CONFIG_ACCNET_COUNT) return 0;
  return kNetTypeOfKind[t.kind];
}

bool mrl_config_get_bool_config(mrl_config_t* config, int32_t index, uint8_t* out) {
  if (!config || !out) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get bool config, %s is null", !config ? "mrl_config" : "value");
    return false;
  }
  std::string text;
  if (!_mrl_config_get_normal_config_value(config, index, MRL_CONFIG_TYPE_BOOL, &text)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Bool config(%s) does not exist in normal config", mrl_config_common_label(index));
    return false;
  }
  const decimal d = convert_decimal(text.c_str());
  if (!d.accepted) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get bool config, converting config value to int is failed(config_id:%s, config_value:%s)",
            mrl_config_common_label(index), text.c_str());
    return false;
  }
  *out = d.value != 0 ? 1 : 0;
  OSM_LOG(OSM_LOG_DBG, kTag, "Success to get bool config, config_id=%s, config_value=%d", mrl_config_common_label(index), *out);
  return true;
}

bool mrl_config_get_int_config(mrl_config_t* config, int32_t index, int64_t* out) {
  if (!config || !out) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get int config, %s is null", !config ? "mrl_config" : "value");
    return false;
  }
  std::string text;
  if (!_mrl_config_get_normal_config_value(config, index, MRL_CONFIG_TYPE_INT, &text)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Int config(%s) does not exist in normal config", mrl_config_common_label(index));
    return false;
  }
  const decimal d = convert_decimal(text.c_str());
  if (!d.accepted) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get int config, converting config value to int is failed(config_id:%s, config_value:%s)",
            mrl_config_common_label(index), text.c_str());
    return false;
  }
  *out = d.value;
  OSM_LOG(OSM_LOG_DBG, kTag, "Success to get int config, config_id=%s, config_value=%lld", mrl_config_common_label(index),
          static_cast<long long>(d.value));
  return true;
}

bool mrl_config_get_net_bool_config(mrl_config_t* config, int32_t index, uint8_t* out) {
  if (!config || !out) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get net bool config, %s is null", !config ? "mrl_config" : "value");
    return false;
  }
  int64_t value = 0;
  if (!mrl_config_get_net_int_config(config, index, &value)) return false;
  *out = value != 0 ? 1 : 0;
  return true;
}

bool mrl_config_get_net_int_config(mrl_config_t* config, int32_t index, int64_t* out) {
  if (!config || !out) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get net int config(%s), %s is null", mrl_config_net_label(index),
            !config ? "mrl_config" : "value");
    return false;
  }
  std::string text;
  if (!_mrl_config_get_network_config_value(config, index, &text)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Net int config does not exist. config_net_id(%s)", mrl_config_net_label(index));
    return false;
  }
  const decimal d = convert_decimal(text.c_str());
  if (!d.accepted) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Fail to get net int config, converting config value to int is failed(config_id:%s, "
            "config_value:%s)", mrl_config_net_label(index), text.c_str());
    return false;
  }
  *out = d.value;
  OSM_LOG(OSM_LOG_DBG, kTag, "Success to get net int config, config_net_id=%s, config_value=%lld", mrl_config_net_label(index),
          static_cast<long long>(d.value));
  return true;
}

bool mrl_config_get_net_str_config(mrl_config_t* config, int32_t index, osm_ostr_t* out) {
  if (!config || !out) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get net str config, %s is null", !config ? "mrl_config" : "value");
    return false;
  }
  std::string text;
  if (!_mrl_config_get_network_config_value(config, index, &text)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Net str config does not exist. config_net_id(%s)", mrl_config_net_label(index));
    return false;
  }
  if (osm_ostr_set(out, text.c_str()) != text.size() || !osm_ostr_get_str(out)) return false;
  OSM_LOG(OSM_LOG_DBG, kTag, "Success to get net str config, config_net_id=%s, config_value=%s", mrl_config_net_label(index),
          text.c_str());
  return true;
}

mrl_config_t* mrl_config_get_shared(void) {
  osm_once(&g_shared_once, _mrl_config_shared_object_init_once, nullptr);
  return g_shared.load(std::memory_order_acquire);
}

bool mrl_config_get_str_config(mrl_config_t* config, int32_t index, osm_ostr_t* out) {
  if (!config || !out) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get str config, %s is null", !config ? "mrl_config" : "value");
    return false;
  }
  std::string text;
  if (!_mrl_config_get_normal_config_value(config, index, MRL_CONFIG_TYPE_STR, &text)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "String config(%s) does not exist in normal config", mrl_config_common_label(index));
    return false;
  }
  if (osm_ostr_set(out, text.c_str()) != text.size() || !osm_ostr_get_str(out)) return false;
  OSM_LOG(OSM_LOG_DBG, kTag, "Success to get str config, config_id=%s, config_value=%s", mrl_config_common_label(index),
          index == MRL_CFG_UNF_CTOKEN ? kMask : text.c_str());
  return true;
}

bool mrl_config_load_shared_file(const char* path) {
  load_task t{_mrl_config_shared_context(), path, false};
  run_on_queue(t.ctx, _mrl_config_load_file_config_op, &t);
  return t.loaded;
}

void mrl_config_print_shared_file_config(mrl_config_t* config) {
  if (!config) {
    OSM_LOG_ASSERT("Fail to print shared file config, config is null");
    return;
  }
  if (!config->shared_context) {
    OSM_LOG_ASSERT("Fail to print shared file config, shared_context is null");
    return;
  }
  print_task t{config->shared_context};
  run_on_queue(t.ctx, _mrl_config_print_shared_file_config_op, &t);
}

void mrl_config_release(mrl_config_t* config) {
  if (!config || config == g_shared.load(std::memory_order_acquire)) return;
  osm_obj_release_default(config);
}

bool mrl_config_retain(mrl_config_t* config) {
  if (!config) return false;
  if (config == g_shared.load(std::memory_order_acquire)) return true;
  return osm_obj_retain_default(config);
}

void mrl_config_set_accnet(mrl_config_t* config, int32_t net_type) {
  if (!config) return;
  const int32_t kind = net_type >= 0 && net_type < static_cast<int32_t>(std::size(kKindOfNetType))
                           ? kKindOfNetType[net_type]
                           : 0;
  accnet_task t{config->shared_context, kind};
  run_on_queue(t.ctx, _mrl_config_set_accnet_op, &t);
}

bool mrl_config_util_add_separated_config_to_array(const char* piece, osm_array_t* array, int32_t type) {
  if (!piece || !array) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to add separated config to array, %s is null", piece ? "config_array" : "value_ptr");
    return false;
  }
  if (type == MRL_CONFIG_TYPE_STR) {
    osm_ostr_t* s = osm_ostr_create_with_str(array->zone, piece);
    if (!s || !osm_ostr_get_str(s)) {
      osm_ostr_release(s);
      return false;
    }
    const uint64_t before = osm_array_get_count(array);
    osm_array_obj_add(array, s);
    osm_ostr_release(s);
    return osm_array_get_count(array) == before + 1;
  }
  const decimal d = convert_decimal(piece);
  if (!d.accepted) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to add separated config to array. Invalid config value, not int. value(%s)", piece);
    return false;
  }
  return osm_array_val_add(array, d.value) != nullptr;
}

bool mrl_config_util_parse_config_value(osm_ostr_t* value, osm_array_t* array, int32_t type) {
  return mrl_config_util_parse_config_value_with_separator(value, array, type, ';');
}

bool mrl_config_util_parse_config_value_with_separator(osm_ostr_t* value, osm_array_t* array, int32_t type,
                                                       char separator) {
  if (!value || !array) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to parse config value, %s is null", !value ? "config_value" : "separated_array");
    return false;
  }
  if (type == 3) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to parse config value, invalid value type(%d)", type);
    return false;
  }
  const char* text = osm_ostr_get_str(value);
  const std::string copy = text ? text : "";
  size_t start = 0;
  for (size_t pos; (pos = copy.find(separator, start)) != std::string::npos; start = pos + 1)
    mrl_config_util_add_separated_config_to_array(copy.substr(start, pos - start).c_str(), array, type);
  if (start < copy.size()) mrl_config_util_add_separated_config_to_array(copy.c_str() + start, array, type);
  return true;
}
