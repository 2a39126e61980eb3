/*
 * Shared steps for streams: making and releasing modules, preparing video, key and channel
 * settings, wiring event handlers, and filling and logging statistics. New modules take the
 * factory, task queue and internal event queue that the stream already holds. A statistics record
 * is first cleared, given its common part and stamped with its size; the logging step later
 * accepts it only if that size matches exactly. Nothing is kept here between calls: results go to
 * the stream or to memory the caller passes in.
 */
#include "media/streams/cir_stream_util.h"

#include <cstring>

#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/flows/cir_flow_rtp_sender.h"
#include "media/streams/cir_resolution.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"

namespace {

const char kStatTag[] = "CIR_STAT";

}  // namespace

void cir_stream_util_log_stat(const cir_stat_t* stat, size_t size, const char* type_name, const char* title,
                              const cir_stream_util_stat_part_t* parts, size_t count) {
  if (!stat || !stat->data || stat->size != size) {
    OSM_LOG_ASSERT("Invalid data size");
    return;
  }
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_ostr_t* text = osm_ostr_create(nullptr);
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kStatTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", type_name, title ? title : "");
  for (size_t i = 0; i < count; ++i) {
    if (text) {
      // One string serves all parts, so it is emptied first; a printer that writes nothing then
      // can't repeat the previous part's text.
      osm_ostr_set(text, "");
      parts[i].print(parts[i].rec, text);
    }
    // Without a string object the printers are skipped, but each label is still added, with a null
    // body.
    const char* t = text ? osm_ostr_get_str(text) : nullptr;
    osm_log_msg_add_lines(&msg, t, "%s: ", parts[i].label);
  }
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
  osm_ostr_release(text);
}

// Stops at the first failure and releases nothing. If the second of three specs fails, out[0] and
// out[1] have been written and out[2] is untouched, so the caller should null the array beforehand
// and release what it holds.
bool cir_stream_util_make_modules(cir_stream_t* s, const cir_stream_util_mod_spec_t* specs, size_t count,
                                  void* const* args, cir_module_t** out) {
  for (size_t i = 0; i < count; ++i) {
    const cir_stream_util_mod_spec_t& m = specs[i];
    void* arg = args ? args[i] : nullptr;
    out[i] = m.kind == CIR_MOD_KIND_FLOW ? cir_mod_factory_create_flow(s->mod_factory, m.name, nullptr, true, s->taskq,
                                                                       s->internal_evtq, arg, m.suffix)
                                         : cir_mod_factory_create_node(s->mod_factory, m.name, nullptr, true, s->taskq,
                                                                       s->internal_evtq, arg, m.suffix);
    if (!out[i] || out[i]->status != CIR_MOD_STATUS_INITED) {
      OSM_LOG_ASSERT("Failed to create module %s", m.name);
      return false;
    }
  }
  return true;
}

// The record must begin with its int32 kind, which is compared with the expected one. After a
// false return the buffer may hold another kind's data, so go by the result.
bool cir_stream_util_module_stat(cir_module_t* m, int32_t kind, void* out, size_t size) {
  memset(out, 0, size);
  if (!m || !m->def.ops.getstat || !m->def.ops.getstat(m, out)) return false;
  int32_t got = 0;
  memcpy(&got, out, sizeof got);
  return got == kind;
}

// A nonzero tagged_chan_id forces method 1, overrides untagged_tm and needs a source channel.
// Tagged 7 with channel 5 gives tm 1, source 5, destination 7; tagged 0 keeps untagged_tm and sets
// no destination.
bool cir_stream_util_set_ch_info(cir_stream_t* stream, cir_module_t* rtp_sender, uint32_t untagged_tm,
                                 uint32_t tagged_chan_id, bool has_chan_id, uint32_t chan_id) {
  if (!stream || (tagged_chan_id != 0 && !has_chan_id)) return false;
  cir_rtp_trans_method_t tm{};
  tm.tm = tagged_chan_id != 0 ? 1 : untagged_tm;
  tm.has_src_channel_id = has_chan_id;
  tm.src_channel_id = has_chan_id ? chan_id : 0;
  tm.has_dst_channel_id = tagged_chan_id != 0;
  tm.dst_channel_id = tagged_chan_id;
  tm.has_dst_src_id = false;
  tm.dst_src_id = 0;
  static_assert(sizeof tm == 28, "the RTP sender takes a 28-byte transport method");
  return cir_stream_impl_set_ch_info_async(stream, rtp_sender, CIR_FLOW_RTP_CTRL_TRANSPORT_METHOD, 1, &tm,
                                           static_cast<int32_t>(sizeof tm));
}

// Removal must pass the same ids and handler as registration; on_queue matters only when
// registering.
void cir_stream_util_subscribe(cir_stream_t* s, const uint32_t* ids, size_t count, osm_evtq_handler_t handler, bool on,
                               bool on_queue) {
  if (!s || !s->internal_evtq) return;
  for (size_t i = 0; i < count; ++i) {
    if (!on)
      osm_evtq_unregist_int(s->internal_evtq, s, ids[i], handler);
    else if (on_queue)
      osm_evtq_regist_int_with_taskq(s->internal_evtq, s, ids[i], handler, s, s->taskq);
    else
      osm_evtq_regist_int(s->internal_evtq, s, ids[i], handler, s, nullptr);
  }
}

void cir_stream_util_print_text(const void* text, osm_ostr_t* out) {
  osm_ostr_set(out, text ? static_cast<const char*>(text) : "");
}

void cir_stream_util_print_u32(const void* value, osm_ostr_t* out) {
  osm_ostr_format(out, "%u", value ? *static_cast<const uint32_t*>(value) : 0u);
}

void cir_stream_util_release_modules(cir_stream_t* stream, cir_module_t** mods, size_t count) {
  // A built line is released as a whole, so the array is not walked as well; the slots end up null
  // either way.
  if (stream && cir_media_line_is_built(stream->line)) {
    cir_module_release_target_stops(stream->line);
  } else {
    for (size_t i = 0; i < count; ++i) cir_module_release(mods[i]);
  }
  for (size_t i = 0; i < count; ++i) mods[i] = nullptr;
}

void cir_stream_util_store_video_attr(cir_media_attr_t* dst, const cir_media_attr_t* src) {
  *dst = *src;
  cir_video_attr_t& v = dst->u.video;
  // The class is derived only from known, nonzero dimensions; otherwise the caller's value stays.
  if (v.exist_detail && v.width != 0 && v.height != 0)
    v.resolution_type = static_cast<uint32_t>(
        cir_get_resolution_class_from_wxh(static_cast<int32_t>(v.width), static_cast<int32_t>(v.height)));
}

bool cir_stream_util_set_crypto(cir_rtp_attr_t* rtp, uint32_t crypto_type, const uint8_t* key, uint32_t key_len) {
  rtp->crypto_type = crypto_type;
  if (crypto_type == CIR_SRTP_CRYPTO_TYPE_NULL) return true;
  // The length must be below the buffer size, so a key that fills it exactly is refused. The type
  // has already been stored by then.
  if (!key || key_len >= sizeof rtp->key) {
    OSM_LOG_ASSERT("Invalid key size");
    return false;
  }
  memcpy(rtp->key, key, key_len);
  rtp->key_len = key_len;
  return true;
}

// The record type must start with cir_stream_stat_t, because the start of the buffer is filled
// through that type.
void* cir_stream_util_stat_record(cir_stream_t* stream, cir_stat_t* stat, size_t size, const char* too_small) {
  if (!stat || !stat->data || stat->capacity < size) {
    OSM_LOG_ASSERT("%s", too_small);
    return nullptr;
  }
  memset(stat->data, 0, size);
  cir_stream_fill_stat(stream, static_cast<cir_stream_stat_t*>(stat->data));
  stat->size = static_cast<uint32_t>(size);
  return stat->data;
}

// Unlike the array form, this releases a module that was created but did not reach the inited
// state.
cir_module_t* cir_stream_util_make_module(cir_stream_t* stream, int32_t kind, const char* name, void* arg) {
  const cir_stream_util_mod_spec_t spec = {kind, name, nullptr};
  cir_module_t* m = nullptr;
  if (cir_stream_util_make_modules(stream, &spec, 1, &arg, &m)) return m;
  cir_module_release(m);
  return nullptr;
}

void cir_stream_util_release_module(cir_module_t** slot) {
  cir_module_t* m = *slot;
  if (m && (m->status == CIR_MOD_STATUS_STARTED || m->status == CIR_MOD_STATUS_PAUSED)) cir_module_stop(m);
  // The status is read again because the stop above may have changed it; closing applies only to
  // an opened module and comes before the release.
  if (m && m->status == CIR_MOD_STATUS_OPENED) cir_module_close(m);
  cir_module_release(m);
  *slot = nullptr;
}
