// The shared gateway stream rules. Everything runs on the stream's task
// queue.
#include "media/streams/cir_stream_gw.h"

#include "media/core/cir_types.h"
#include "media/flows/cir_flow_fec_sender.h"
#include "media/streams/cir_stream_util.h"
#include "runtime/osm_log.h"

namespace {

// The FEC sender's key and the kind of value that follows the stream key.
enum ValueKind { kNone, kDouble, kU32, kOutPointers };

// One row of the key table: the stream key a caller sends, the sender key it becomes, and which
// values must be read from the pack after it. A video_only row is accepted on other media too, but
// has no effect there.
struct FecKey {
  uint32_t stream_key;
  uint32_t fec_key;
  ValueKind kind;
  bool video_only;
};

// The kind must match what callers pack after the key, because the values are read back by that
// type. A new row is reachable only by streams whose last_key is at least its stream key.
constexpr FecKey kFecKeys[] = {
    {CIR_STREAM_GW_FEC_LOSS_RT, CIR_FEC_CTRL_KEY_STREAM_LOSS_RT, kDouble, false},
    {CIR_STREAM_GW_FEC_LOSSRT_TH_HI, CIR_FEC_CTRL_KEY_LOSSRT_TH_HI, kDouble, false},
    {CIR_STREAM_GW_FEC_LOSSRT_TH_LO, CIR_FEC_CTRL_KEY_LOSSRT_TH_LO, kDouble, false},
    {CIR_STREAM_GW_FEC_PROTECTING, CIR_FEC_GET_PROTECTING, kOutPointers, false},
    {CIR_STREAM_GW_FEC_BYPASS, CIR_FEC_CTRL_KEY_BYPASS, kU32, false},
    {CIR_STREAM_GW_FEC_PROBING_BPS, CIR_FEC_CTRL_KEY_PROBING_BPS, kU32, true},
    {CIR_STREAM_GW_FEC_PROBING_END, CIR_FEC_CTRL_KEY_PROBING_END, kNone, true},
    {CIR_STREAM_GW_FEC_SB_LATENCY_HI, CIR_FEC_CTRL_KEY_SB_LATENCY_HI, kU32, true},
    {CIR_STREAM_GW_FEC_SB_LATENCY_LO, CIR_FEC_CTRL_KEY_SB_LATENCY_LO, kU32, true},
    {CIR_STREAM_GW_FEC_SOURCE_BPS, CIR_FEC_CTRL_KEY_SOURCE_BPS, kU32, true},
};

const char* sep(const cir_stream_gw_fec_style_t* st) { return st->prefix[0] ? " " : ""; }

}  // namespace

// Translates a stream control into one control of the FEC sender. The checks run in a fixed order
// that decides the result: control id, pack, key, presence of the sender, get against set, media
// type. So an unknown key is not supported even with FEC off, while a known key with FEC off gives
// CIR_PASS, even for a set of the protecting state.
int32_t cir_stream_gw_fec_param(cir_stream_t* s, cir_module_t* fec, uint32_t id, osm_ova_t* pack,
                                const cir_stream_gw_fec_style_t* st) {
  uint32_t fec_ctrl = 0;
  switch (id) {
    case CIR_STREAM_CTRL_SET_PARAM:
      fec_ctrl = CIR_MOD_CTRL_SET;
      break;
    case CIR_STREAM_CTRL_GET_PARAM:
      fec_ctrl = CIR_MOD_CTRL_GET;
      break;
    case CIR_STREAM_CTRL_MODIFY_PARAM:
      fec_ctrl = CIR_MOD_CTRL_MODIFY;
      break;
    default:
      OSM_LOG(st->unknown_level, st->tag, "%s%sNot registered stream control id(%u) here", st->prefix, sep(st), id);
      return CIR_ERROR;
  }
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, st->tag, "%s%sova is NULL", st->prefix, sep(st));
    return CIR_ERROR;
  }
  // The key is taken first; the value reads further down continue from this position in the pack.
  const uint32_t key = osm_ova_next_as<uint32_t>(pack);
  const FecKey* k = nullptr;
  // last_key caps the table per stream style: a key that has a row but lies above the cap is
  // reported as not implemented.
  for (const FecKey& e : kFecKeys)
    if (e.stream_key == key && key <= st->last_key) k = &e;
  if (!k) {
    OSM_LOG(OSM_LOG_MIN, st->tag, "%s%sNot implemented for the stream control key(%d)", st->prefix, sep(st),
            static_cast<int>(key));
    return CIR_ERROR_NOT_SUPPORTED;
  }
  if (!fec) {
    OSM_LOG(st->ignored_level, st->tag, "%s%sIgnored control key %d because of FEC is disabled", st->prefix, sep(st),
            static_cast<int>(key));
    return CIR_PASS;
  }
  // The protecting state is the one value a get reads (through the two out
  // pointers); a set or modify of it, or a get of another key, would hand
  // the sender values of the wrong kind.
  if ((k->kind == kOutPointers) != (id == CIR_STREAM_CTRL_GET_PARAM)) {
    // For example, a get of the loss rate (kDouble) compares false with true and is refused here;
    // a get of the protecting state compares true with true and goes on.
    OSM_LOG(OSM_LOG_MIN, st->tag, "%s%sNot implemented for the stream control key(%d)", st->prefix, sep(st),
            static_cast<int>(key));
    return CIR_ERROR_NOT_SUPPORTED;
  }
  // A set of the probing rate on an audio stream therefore reports success, though its value stays
  // unread and the sender is not called.
  if (k->video_only && s->attr.src_attr.media_type != CIR_MEDIA_TYPE_VIDEO) return CIR_OK;
  switch (k->kind) {
    case kDouble:
      return cir_module_ctrl(fec, fec_ctrl, k->fec_key, osm_ova_next_as<double>(pack));
    case kU32:
      return cir_module_ctrl(fec, fec_ctrl, k->fec_key, osm_ova_next_as<uint32_t>(pack));
    case kOutPointers: {
      // Read in two statements to fix their order; as arguments of one call they could be
      // evaluated in either order and swap the pointers.
      void* a = osm_ova_next_as<void*>(pack);
      void* b = osm_ova_next_as<void*>(pack);
      return cir_module_ctrl(fec, fec_ctrl, static_cast<int32_t>(k->fec_key), a, b);
    }
    case kNone:
    default:
      return cir_module_ctrl(fec, fec_ctrl, k->fec_key);
  }
}

int32_t cir_stream_gw_ctrl_report_stat(cir_stream_t*, uint32_t, osm_ova_t*) { return CIR_ERROR_NOT_SUPPORTED; }

// Reports success and leaves the record as the caller passed it.
bool cir_stream_gw_getstat(cir_stream_t*, cir_stat_t*) { return true; }

void cir_stream_gw_logstat(cir_stream_t*, cir_stat_t*, const char*) {}

namespace {

// One module through the streams' common maker, named after the stream; a
// module whose init failed is released here.
cir_module_t* make_one(cir_stream_t* s, int32_t kind, const char* name, void* init_arg) {
  // The maker works on arrays; with a count of 1, the addresses of the single spec, init argument
  // and result serve as arrays of one.
  const cir_stream_util_mod_spec_t spec = {kind, name, cir_unit_get_name(&s->unit)};
  cir_module_t* m = nullptr;
  if (cir_stream_util_make_modules(s, &spec, 1, &init_arg, &m)) return m;
  cir_module_release(m);
  return nullptr;
}

}  // namespace

cir_module_t* cir_stream_gw_make_node(cir_stream_t* s, const char* name, void* init_arg) {
  return make_one(s, CIR_MOD_KIND_NODE, name, init_arg);
}

cir_module_t* cir_stream_gw_make_flow(cir_stream_t* s, const char* name, void* init_arg) {
  return make_one(s, CIR_MOD_KIND_FLOW, name, init_arg);
}

// Opens the items in array order and is all or nothing: on a failure the ones already opened are
// closed in reverse. With items A, null, C and C failing, only A is closed. The modules are not
// released here, and a count of 0 succeeds.
bool cir_stream_gw_open_modules(const char* tag, const cir_stream_gw_open_item_t* items, int count) {
  for (int i = 0; i < count; ++i) {
    cir_module_t* m = items[i].module;
    // A null module is an item the stream does without, and is skipped like one that opened.
    if (!m || cir_module_open(m, const_cast<cir_media_attr_t*>(items[i].attr))) continue;
    OSM_LOG(OSM_LOG_MIN, tag, "Failed to open module %s", cir_module_get_name(m));
    // Starts below i, so the module that failed to open is not closed here.
    for (int j = i - 1; j >= 0; --j)
      if (items[j].module) cir_module_close(items[j].module);
    return false;
  }
  return true;
}
