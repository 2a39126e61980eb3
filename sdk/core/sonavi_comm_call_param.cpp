/*
 * Builds the parameter that an engine call starts with, from a server answer or from a push. An
 * answer must first pass _check_call_data and is then narrowed to its "data" object, while a push
 * is used directly; both end in build(), which requires five texts, combines the record's settings
 * with the received data and notes the peer as the call's target. A failure gives null and leaves
 * the reason in rel_code; on success the caller owns the result and frees it with
 * sonavi_comm_release_call_param. The remaining functions decode and check a push, and convert or
 * validate settings in which -1 means unset.
 */
#include "sdk/core/sonavi_comm_call_param.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_queue_assert.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"
#include "signalling/proto/sonavi_util.h"

namespace {

constexpr const char* kTag = "Sonavi";
// Size of the caller's buffer that dump_answer writes into; the function does not get the size and
// relies on this constant.
constexpr size_t kDumpSize = 2048;

// Keys whose values are credentials or the server's opaque connection
// parameter: a logged answer shows them by length only.
bool is_secret_key(const char* key) {
  // Names must match exactly. A new key that carries a credential has to be added here before
  // answers containing it are logged.
  return strcmp(key, "fromToken") == 0 || strcmp(key, "token") == 0 || strcmp(key, "callToken") == 0 ||
         strcmp(key, "commParam") == 0;
}

// A copy of `src` with the secret texts replaced by their length.
osm_json_t* redacted_copy(osm_json_t* src) {
  osm_json_t* dst = osm_json_create(nullptr);
  if (!dst) return nullptr;
  for (osm_json_entry_t* e = osm_json_get_iterator(src); e; e = osm_json_iterator_next(src, e)) {
    const char* key = nullptr;
    osm_json_value_t* v = osm_json_iterator_get_key_value(e, &key);
    if (!v || !key) continue;
    // Nested objects are copied by the same function, because the call data with its tokens sits
    // one level down, under "data".
    if (v->type == OSM_JSON_OBJECT && v->u.obj) {
      osm_json_t* sub = redacted_copy(v->u.obj);
      if (sub) {
        osm_json_value_t sv{};
        sv.type = OSM_JSON_OBJECT;
        sv.u.obj = sub;
        osm_json_add_key_value(dst, key, &sv);
        // The copy holds its own reference after the insertion, so the local one is dropped.
        osm_json_release(sub);
      }
    } else if (is_secret_key(key) && v->type == OSM_JSON_STRING) {
      char text[48];
      // A token of 32 characters appears as "(32 chars)", enough to tell an empty value from a
      // present one.
      snprintf(text, sizeof(text), "(%zu chars)", strlen(osm_ostr_get_str(v->u.str)));
      osm_json_add_key_value_str(dst, key, text);
    } else {
      osm_json_add_key_value(dst, key, v);
    }
  }
  return dst;
}

// Leaves an empty text if the copy cannot be made, so the buffer can be printed in any case.
void dump_answer(osm_json_t* answer, char* out) {
  out[0] = '\0';
  osm_json_t* copy = redacted_copy(answer);
  if (!copy) return;
  const size_t n = osm_json_stringfy2(copy, 0, out, kDumpSize - 1);
  // Bounds the terminator in case the returned length is larger than the buffer: 100 puts it at
  // index 100, while 3000 puts it at 2047, the last byte.
  out[n < kDumpSize - 1 ? n : kDumpSize - 1] = '\0';
  osm_json_release(copy);
}

// A missing key and a value of another type both give null, so callers test once. The text belongs
// to the json object and must not be used after its release.
const char* get_text(osm_json_t* json, const char* key) {
  osm_json_value_t* v = json ? osm_json_get_value(json, key) : nullptr;
  if (!v || v->type != OSM_JSON_STRING || !v->u.str) return nullptr;
  return osm_ostr_get_str(v->u.str);
}

// Gives 0 for a missing key and also for a number written as text, so 0 means that no usable value
// was given. Unlike get_text, it needs a non-null object.
int64_t get_int(osm_json_t* json, const char* key) {
  osm_json_value_t* v = osm_json_get_value(json, key);
  if (!v || v->type != OSM_JSON_INTEGER) return 0;
  return v->u.i;
}

// An unknown code ends as the same internal error that 463 stands for; only the log line tells
// them apart.
int32_t code_to_end_reason(int32_t code) {
  switch (code) {
    case 401: return SONAVI_END_REASON_SERVICE_APIKEY_ERROR;
    case 434: return SONAVI_END_REASON_WRONG_ROOM_ATTR;
    case 461: return SONAVI_END_REASON_SERVICE_INVALID_ID;
    case 462: return SONAVI_END_REASON_SERVICE_INCOMPATIBLE_SONAVI_VER;
    case 463: return SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
    case 520: return SONAVI_END_REASON_SERVICE_MAINTENANCE;
    case 531: return SONAVI_END_REASON_SERVICE_BUSY;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Unknown error code (%d)", code);
      return SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
  }
}

// The three sources name the same roles differently. The local zone is "fromZone" in an acquired
// call but "toZone" in a push, where the peer is the sender, so the key names are passed in and
// build() stays the same for all.
struct builder_keys_t {
  const char* zone;         // the local user's zone
  const char* token;        // the local user's client token
  const char* target_zone;  // the remote zone of the target
};

// Sets what comes from the record and the environment; the values from the server follow in
// fill_call_param_from_data. Nothing here can fail.
void fill_call_param(sonavi_comm_t* comm, mrl_call_param_t* p, const char* svc_key_base, void* cb_user,
                     mrl_call_cst_cb cst, mrl_call_mevt_cb mevt, mrl_call_evt_cb evt, mrl_call_vfrm_cb vfrm,
                     mrl_call_pfrm_cb pfrm) {
  const bool with_video = comm->media_type == 2 || comm->media_type == 3;
  p->network_type = static_cast<uint32_t>(sonavi_net_type_to_mrl(sonavi_env_get_network_type()));
  // A base of "abc" gives "abc.video" or "abc.audio", depending on the record's media type.
  snprintf(p->svc_key, sizeof(p->svc_key), "%s.%s", svc_key_base ? svc_key_base : "", with_video ? "video" : "audio");
  p->fake_call = 0;
  p->media_e2ee_enable = 1;
  // Borrowed without a retain, so the record must keep its configuration while this parameter is
  // in use.
  p->config = comm->config;
  p->cb.cst = cst;
  p->cb.mevt = mevt;
  p->cb.evt = evt;
  p->cb.user_data = cb_user;
  p->media_init = with_video ? 7 : 5;
  p->media_capa_rx = 7;
  p->media_capa_tx = 7;
  p->audio.rx.max_bw = static_cast<uint32_t>(sonavi_env_get_rx_audio_bw_type());
  p->audio.tx.max_bw = static_cast<uint32_t>(sonavi_env_get_tx_audio_bw_type());
  p->audio.tx.codec_complexity = static_cast<uint32_t>(sonavi_env_get_tx_audio_codec_complexity());
  // The casts take the values as they are: an unset -1 would become 4294967295. Whether everything
  // was set is a question for sonavi_comm_param_is_valid, not for this function.
  p->audio.tx.no_src_put_sec = static_cast<uint32_t>(comm->comm_param.aud_tx_no_src_sec);
  p->video.tx.no_src_put_sec = static_cast<uint32_t>(comm->comm_param.vid_tx_no_src_sec);
  p->audio.tx.ns_type = static_cast<uint32_t>(sonavi_ns_type_to_mrl(comm->comm_param.aud_tx_ns_type));
  // Codes become engine values: resolution code 2 gives 3 and frame rate code 4 gives 24. An unset
  // -1 gives 0, which the check further down takes as no video in this direction.
  p->video.tx.max_res = sonavi_video_max_res_to_mrl(comm->vid_tx_capa.max_res);
  p->video.tx.max_fps = sonavi_video_max_fps_to_mrl(comm->vid_tx_capa.max_fps);
  p->video.tx.clock_rate = 1000000;
  p->video.tx.prefer_hw_codec = comm->vid_tx_capa.prefer_hw_codec != 0 ? 1 : 0;
  p->video.br_mode = 0;
  p->video.rx.max_res = sonavi_video_max_res_to_mrl(comm->vid_rx_capa.max_res);
  p->video.rx.max_fps = sonavi_video_max_fps_to_mrl(comm->vid_rx_capa.max_fps);
  p->video.rx.prefer_hw_codec = comm->vid_rx_capa.prefer_hw_codec != 0 ? 1 : 0;
  p->video.rx.cb_vfrm = vfrm;
  p->video.rx.cb_user_data = cb_user;
  // Video goes in a direction only with a capability the engine can use: a
  // capability that names no resolution or frame rate (an audio-only join
  // or call gives none) leaves video out of that direction, where the
  // engine would otherwise refuse the whole call.
  if (p->video.tx.max_res == 0 || p->video.tx.max_fps == 0) p->media_capa_tx &= ~static_cast<uint32_t>(MRL_MEDIA_VIDEO);
  if (p->video.rx.max_res == 0 || p->video.rx.max_fps == 0) p->media_capa_rx &= ~static_cast<uint32_t>(MRL_MEDIA_VIDEO);
  // Codes 0 to 4 land in slots 1 to 5, so a value of 800 for code 2 goes to slot 3. Slot 0 stands
  // for no resolution and is left alone.
  for (int32_t i = 0; i < 5; ++i) {
    p->video.tx.res_target_br_kbps[sonavi_video_max_res_to_mrl(i)] = static_cast<uint32_t>(comm->res_values[i]);
  }
  // Added with OR so that services already set by the initialisation stay on.
  p->data.data_svc |= MRL_DATA_SVC_PRESENTATION_BIT;
  p->data.cb_event = _sonavi_comm_on_data_evt;
  // Data events get the record itself, not cb_user, because _sonavi_comm_on_data_evt casts its
  // user pointer back to the record.
  p->data.cb_user_data = comm;
  p->presn.tx.max_res = sonavi_video_max_res_to_mrl(comm->scrn_tx_capa.max_res);
  p->presn.tx.max_fps = sonavi_video_max_fps_to_mrl(comm->scrn_tx_capa.max_fps);
  p->presn.tx.clock_rate = 1000000;
  p->presn.rx.cb_pfrm = pfrm;
  p->presn.rx.cb_user_data = cb_user;
  p->max_link_bw_tx = comm->comm_param.max_tx_link_bw_kbps;
  p->max_link_bw_rx = comm->comm_param.max_rx_link_bw_kbps;
}

// False when the user object cannot be made.
bool fill_call_param_from_data(sonavi_comm_t* comm, mrl_call_param_t* p, const char* zone, const char* token,
                               osm_json_t* data) {
  // Needed only as input for mrl_user_create and freed below whether or not that succeeds.
  auto* up = static_cast<mrl_user_param_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(mrl_user_param_t)));
  if (!up) return false;
  sonavi_strcpy_checked(up->userid, sizeof(up->userid), comm->my_userid);
  sonavi_strcpy_checked(up->ctoken, sizeof(up->ctoken), token);
  sonavi_strcpy_checked(up->zone, sizeof(up->zone), zone);
  sonavi_strcpy_checked(up->svc_id, sizeof(up->svc_id), comm->my_svc_id);
  up->proxies = osm_array_create(nullptr);

  const int32_t udp = static_cast<int32_t>(get_int(data, "voipUdpPort"));
  // The TCP port is optional: with a UDP port of 9000 and no TCP port, or one of 0, both become
  // 9000.
  const int64_t tcp_raw = get_int(data, "voipTcpPort");
  const int32_t tcp = tcp_raw > 0 ? static_cast<int32_t>(tcp_raw) : udp;
  const char* addrs = get_text(data, "voipAddress");
  // Walks a comma-separated list: "h1,h2" gives a first piece of length 2, then the rest up to the
  // end of the text, after which item becomes null and ends the loop. Every proxy shares the same
  // two ports. A piece for which no proxy can be made is skipped, and the others are still added.
  for (const char* item = addrs; item && up->proxies;) {
    const char* comma = strchr(item, ',');
    const size_t len = comma ? static_cast<size_t>(comma - item) : strlen(item);
    char addr[512];
    sonavi_strlcpy(addr, sizeof(addr), item, len);
    mrl_user_proxy_t* proxy = mrl_user_proxy_create(addr, udp, tcp);
    if (proxy) {
      osm_array_obj_add(up->proxies, proxy);
      // The array keeps its own reference to the proxy, so the one from the creation is given back
      // here.
      mrl_user_proxy_release(proxy);
    }
    item = comma ? comma + 1 : nullptr;
  }
  const char* cp = get_text(data, "commParam");
  sonavi_strlcpy(p->comm_param, sizeof(p->comm_param), cp, cp ? strlen(cp) : 0);

  p->user = mrl_user_create(up, comm->config);
  // Released only after the user has been created from it, and before the block that holds the
  // pointer.
  osm_array_release(up->proxies);
  osm_mem_release(up);
  // Without a ticket, the field keeps what the initialisation put there.
  if (strlen(comm->stid) > 0) sonavi_strcpy_checked(p->svc_ticket, sizeof(p->svc_ticket), comm->stid);
  return p->user != nullptr;
}

// Every failure sets rel_code and returns null. The target is written last, so a failed attempt
// leaves the previous one unchanged.
mrl_call_param_t* build(sonavi_comm_t* comm, osm_json_t* data, const builder_keys_t& keys, const char* svc_key_base,
                        void* cb_user, mrl_call_cst_cb cst, mrl_call_mevt_cb mevt, mrl_call_evt_cb evt,
                        mrl_call_vfrm_cb vfrm, mrl_call_pfrm_cb pfrm) {
  const char* zone = get_text(data, keys.zone);
  const char* token = get_text(data, keys.token);
  const char* target_zone = get_text(data, keys.target_zone);
  // Checked before anything is allocated, so this exit has nothing to release. The ports are not
  // required here, since they have fallbacks.
  if (!zone || !token || !target_zone || !get_text(data, "voipAddress") || !get_text(data, "commParam")) {
    OSM_LOG(OSM_LOG_MIN, kTag, "call data misses a required key");
    comm->rel_code = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
    return nullptr;
  }
  auto* p = static_cast<mrl_call_param_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(mrl_call_param_t)));
  if (!p) {
    comm->rel_code = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
    return nullptr;
  }
  // Must come before the two fill steps: they set only part of the block and add to data_svc, so
  // defaults applied later would overwrite their work.
  mrl_call_param_init(p);
  fill_call_param(comm, p, svc_key_base, cb_user, cst, mevt, evt, vfrm, pfrm);
  if (!fill_call_param_from_data(comm, p, zone, token, data)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot create the call's user");
    comm->rel_code = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
    // The user is null at this point, which the release function allows for.
    sonavi_comm_release_call_param(comm, p);
    return nullptr;
  }
  memset(&comm->target, 0, sizeof(comm->target));
  sonavi_strcpy_checked(comm->target.userid, sizeof(comm->target.userid), comm->peer_userid);
  sonavi_strcpy_checked(comm->target.svc_id, sizeof(comm->target.svc_id), comm->peer_svc_id);
  sonavi_strcpy_checked(comm->target.zone, sizeof(comm->target.zone), target_zone);
  return p;
}

// Handles the part that answers have and a push lacks: the status and the nested "data" object.
// fail_line only tells the two kinds of request apart in the log.
mrl_call_param_t* build_from_answer(sonavi_comm_t* comm, osm_json_t* answer, const builder_keys_t& keys,
                                    const char* fail_line, const char* svc_key_base, void* cb_user,
                                    mrl_call_cst_cb cst, mrl_call_mevt_cb mevt, mrl_call_evt_cb evt,
                                    mrl_call_vfrm_cb vfrm, mrl_call_pfrm_cb pfrm) {
  if (!comm || !answer) {
    OSM_LOG_ASSERT("invalid parameter");
    if (comm) comm->rel_code = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
    return nullptr;
  }
  // On a refusal, the check has already stored the specific reason in rel_code, so it must not be
  // overwritten here.
  if (!_check_call_data(answer, &comm->rel_code)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "%s", fail_line);
    return nullptr;
  }
  osm_json_value_t* v = osm_json_get_value(answer, "data");
  if (!v || v->type != OSM_JSON_OBJECT || !v->u.obj) {
    OSM_LOG(OSM_LOG_MIN, kTag, "answer without call data");
    comm->rel_code = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
    return nullptr;
  }
  return build(comm, v->u.obj, keys, svc_key_base, cb_user, cst, mevt, evt, vfrm, pfrm);
}

// The texts a verify takes from the push; the caller's ids go into the
// communication record, which holds them only whole.
constexpr const char* kPushKeys[] = {"fromServiceId", "fromZone", "callType", "sid"};
// Includes the terminator. The decoder reserves 3 bytes for each started group of 4 characters, so
// 2728 characters (2046 bytes) still fit, and one more needs 2049 and is refused.
constexpr size_t kPushSize = 2048;

// max_len does not count the terminator, so callers pass the field size less one. An id that is
// too long is refused and not cut, because a shortened id would name another party. The log gives
// its length, not its text.
bool fits(const char* name, const char* text, size_t max_len) {
  const size_t n = strlen(text);
  if (n <= max_len) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "decoded call param has a \"%s\" of %zu characters (at most %zu)", name, n, max_len);
  return false;
}

// Values of the standard base64 alphabet: 'A' is 0, 'a' is 26, '0' is 52. Everything else gives
// -1, including '=' and the terminator, which is how the decoder finds the end of the text.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Passes an engine data event on to the owner's handler. The user pointer is the record that
// fill_call_param stored, so the record has to outlive the engine call.
void _sonavi_comm_on_data_evt(mrl_call_t*, struct mrl_call_data_evt* evt, void* user) {
  OSM_ASSERT_ON_QUEUE(mrl_man_get_cbq());
  auto* comm = static_cast<sonavi_comm_t*>(user);
  if (!comm || !evt) return;
  if (comm->ds_handler) {
    comm->ds_handler(comm->ds_user, evt);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "data session event without handler. comm=%p", static_cast<void*>(comm));
  }
}

// Writes rel_code only on failure, so the caller's earlier value survives a success. The pointer
// may be null if the reason is not wanted.
bool _check_call_data(osm_json_t* answer, int32_t* rel_code) {
  char dump[kDumpSize];
  const char* status = get_text(answer, "status");
  if (!status) {
    // A null answer also arrives here, since get_text gives null for it. The buffer is then
    // neither filled nor printed.
    if (answer) dump_answer(answer, dump);
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid response %s", answer ? dump : "");
    if (rel_code) *rel_code = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
    return false;
  }
  // The whole text must be "success": a prefix such as "" or "succ" is a
  // refusal.
  if (strcasecmp(status, "success") == 0) return true;
  dump_answer(answer, dump);
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to parse call data %s", dump);
  int32_t reason = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
  const char* code = get_text(answer, "code");
  // The code is expected as text: "531" becomes the busy reason. Text without digits parses as 0
  // and ends as an internal error, and a code sent as a json number is not read at all, with the
  // same result.
  if (code) reason = code_to_end_reason(static_cast<int32_t>(strtol(code, nullptr, 10)));
  if (rel_code) *rel_code = reason;
  return false;
}

mrl_call_param_t* sonavi_comm_create_call_param_from_acquire_call_data(
    sonavi_comm_t* comm, osm_json_t* answer, const char* svc_key_base, void* cb_user, mrl_call_cst_cb cst,
    mrl_call_mevt_cb mevt, mrl_call_evt_cb evt, mrl_call_vfrm_cb vfrm, mrl_call_pfrm_cb pfrm) {
  // The local user's token is "fromToken" here and the peer's zone is "toZone", as the local side
  // started the call.
  return build_from_answer(comm, answer, {"fromZone", "fromToken", "toZone"}, "Got a fail response for acquire call",
                           svc_key_base, cb_user, cst, mevt, evt, vfrm, pfrm);
}

mrl_call_param_t* sonavi_comm_create_call_param_from_join_conference(
    sonavi_comm_t* comm, osm_json_t* answer, const char* svc_key_base, void* cb_user, mrl_call_cst_cb cst,
    mrl_call_mevt_cb mevt, mrl_call_evt_cb evt, mrl_call_vfrm_cb vfrm, mrl_call_pfrm_cb pfrm) {
  // The remote side is the conference, so its zone comes from "krestoZone", and the local token is
  // plain "token".
  return build_from_answer(comm, answer, {"fromZone", "token", "krestoZone"},
                           "Got a fail response for join conference", svc_key_base, cb_user, cst, mevt, evt, vfrm,
                           pfrm);
}

mrl_call_param_t* sonavi_comm_create_call_param_from_push_data(
    sonavi_comm_t* comm, osm_json_t* push, const char* svc_key_base, void* cb_user, mrl_call_cst_cb cst,
    mrl_call_mevt_cb mevt, mrl_call_evt_cb evt, mrl_call_vfrm_cb vfrm, mrl_call_pfrm_cb pfrm) {
  // A push has no status and no nested object, so it skips the answer checks and goes straight to
  // build().
  if (!comm || !push) {
    OSM_LOG_ASSERT("invalid parameter");
    if (comm) comm->rel_code = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
    return nullptr;
  }
  return build(comm, push, {"toZone", "callToken", "fromZone"}, svc_key_base, cb_user, cst, mevt, evt, vfrm, pfrm);
}

// Returns the number of bytes, not counting the terminator it adds. Decoding stops at the first
// character outside the alphabet, so padding is optional. A result of 0 can mean empty input, bad
// arguments or too small a buffer.
size_t sonavi_b64_decode(const char* text, uint8_t* out, size_t size) {
  if (!text || !out) {
    OSM_LOG_ASSERT("invalid parameter");
    return 0;
  }
  size_t n = 0;
  while (b64_value(static_cast<unsigned char>(text[n])) >= 0) ++n;
  // Rounds up to whole groups: 6 characters reserve 6 bytes although only 4 come out. The bound
  // may be too high but never too low.
  const size_t need = (n + 3) / 4 * 3;
  // Equality is refused as well, since one more byte is needed for the terminator.
  if (need >= size) {
    OSM_LOG(OSM_LOG_CRIT, "ASSERT", "The size of output buffer is not enough (required : %d bytes)",
            static_cast<int>(need + 1));
    return 0;
  }
  size_t o = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Four values of 6 bits form 24 bits, that is 3 bytes: "TWFu" has the values 19, 22, 5 and 46,
    // which make 0x4D616E, the text "Man".
    const uint32_t v = (static_cast<uint32_t>(b64_value(text[i])) << 18) |
                       (static_cast<uint32_t>(b64_value(text[i + 1])) << 12) |
                       (static_cast<uint32_t>(b64_value(text[i + 2])) << 6) |
                       static_cast<uint32_t>(b64_value(text[i + 3]));
    out[o++] = static_cast<uint8_t>(v >> 16);
    out[o++] = static_cast<uint8_t>(v >> 8);
    out[o++] = static_cast<uint8_t>(v);
  }
  const size_t r = n - i;
  // Two leftover characters give one byte and three give two: "TWE" makes 0x4D6100, of which "Ma"
  // is kept. A single leftover has only 6 bits, too few for a byte, and is dropped.
  if (r >= 2) {
    uint32_t v = 0;
    for (size_t k = 0; k < r; ++k) v |= static_cast<uint32_t>(b64_value(text[i + k])) << (18 - 6 * k);
    out[o++] = static_cast<uint8_t>(v >> 16);
    if (r == 3) out[o++] = static_cast<uint8_t>(v >> 8);
  }
  out[o] = 0;
  return o;
}

// On success the caller owns the json object and must release it; on every failure it gets null
// and the object is already released.
int32_t sonavi_comm_read_push_data(const char* b64, osm_json_t** push) {
  if (push) *push = nullptr;
  if (!b64 || !push) return SONAVI_PUSH_UNDECODABLE;
  uint8_t text[kPushSize];
  const size_t n = sonavi_b64_decode(b64, text, sizeof(text));
  if (n == 0) {
    char shown_len[48];
    // Only the length is logged, because the text could contain a token even when it cannot be
    // decoded.
    snprintf(shown_len, sizeof(shown_len), "(%zu chars)", strlen(b64));
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode call param(%s)", shown_len);
    return SONAVI_PUSH_UNDECODABLE;
  }
  // Parsing needs the text, so it comes before the wipe, which in turn comes before the checks so
  // that no early return can skip it.
  osm_json_t* json = osm_json_create_from_str(nullptr, reinterpret_cast<const char*>(text), n);
  // The decoded text carries the call token.
  explicit_bzero(text, sizeof(text));
  if (!json) {
    OSM_LOG(OSM_LOG_MIN, kTag, "decoded call param is not a json object");
    return SONAVI_PUSH_UNDECODABLE;
  }
  // These checks are what allows the lines after the loop to follow the value pointers without
  // testing them again.
  for (const char* key : kPushKeys) {
    osm_json_value_t* v = osm_json_get_value(json, key);
    if (!v || v->type != OSM_JSON_STRING || !v->u.str) {
      OSM_LOG(OSM_LOG_MIN, kTag, "decoded call param has no text \"%s\"", key);
      osm_json_release(json);
      return SONAVI_PUSH_UNDECODABLE;
    }
  }
  const char* svc = osm_ostr_get_str(osm_json_get_value(json, "fromServiceId")->u.str);
  const char* zone = osm_ostr_get_str(osm_json_get_value(json, "fromZone")->u.str);
  // One byte of each field is kept for the terminator.
  if (!fits("fromServiceId", svc, SONAVI_COMM_ID_SIZE - 1) || !fits("fromZone", zone, SONAVI_COMM_CC_SIZE - 1)) {
    osm_json_release(json);
    return SONAVI_PUSH_UNDECODABLE;
  }
  *push = json;
  return SONAVI_PUSH_OK;
}

// Marks every field as not set by the caller. For the two unsigned limits, the mark is 4294967295.
void sonavi_comm_param_init_unset(sonavi_comm_param_t* p) {
  if (!p) return;
  p->aud_tx_no_src_sec = -1;
  p->vid_tx_no_src_sec = -1;
  p->max_tx_link_bw_kbps = static_cast<uint32_t>(-1);
  p->max_rx_link_bw_kbps = static_cast<uint32_t>(-1);
  p->aud_tx_ns_type = -1;
}

// Tells only whether every field was set; ranges are not checked, so 0 passes.
bool sonavi_comm_param_is_valid(const sonavi_comm_param_t* p) {
  return p && p->aud_tx_no_src_sec != -1 && p->vid_tx_no_src_sec != -1 &&
         p->max_tx_link_bw_kbps != static_cast<uint32_t>(-1) && p->max_rx_link_bw_kbps != static_cast<uint32_t>(-1) &&
         p->aud_tx_ns_type != -1;
}

// Returns the buffer so the call can stand directly in a log statement; with bad arguments it
// returns an empty text, not null.
const char* sonavi_comm_param_to_str(const sonavi_comm_param_t* p, char* buf, size_t size) {
  if (!p || !buf || size == 0) return "";
  snprintf(buf, size,
           "[aud_tx_no_src_sec=%d][vid_tx_no_src_sec=%d][max_tx_link_bw_kbps=%u][max_rx_link_bw_kbps=%u]"
           "[aud_tx_ns_type=%d]",
           p->aud_tx_no_src_sec, p->vid_tx_no_src_sec, p->max_tx_link_bw_kbps, p->max_rx_link_bw_kbps,
           p->aud_tx_ns_type);
  return buf;
}

void sonavi_video_capa_init_unset(sonavi_video_capa_t* c) {
  if (!c) return;
  c->max_res = -1;
  c->max_fps = -1;
  c->prefer_hw_codec = -1;
}

// All three fields must have been set; one remaining -1 makes the whole capability invalid.
bool sonavi_video_capa_is_valid(const sonavi_video_capa_t* c) {
  return c && c->max_res != -1 && c->max_fps != -1 && c->prefer_hw_codec != -1;
}

const char* sonavi_video_capa_to_str(const sonavi_video_capa_t* c, char* buf, size_t size) {
  if (!c || !buf || size == 0) return "";
  snprintf(buf, size, "[max_fps=%d][max_res=%d][prefer_hw_codec=%d]", c->max_fps, c->max_res, c->prefer_hw_codec);
  return buf;
}

// Shifted by one so that 0 is free to mean no resolution: code 0 gives 1, code 4 gives 5, and -1
// or 5 gives 0.
uint32_t sonavi_video_max_res_to_mrl(int32_t code) {
  return (code >= 0 && code <= 4) ? static_cast<uint32_t>(code + 1) : 0;
}

// Frame rate codes start at 1, unlike the resolution codes: 1 gives 5, 3 gives 15 and 5 gives 30,
// while 0, 6 and an unset -1 give 0, meaning no usable rate.
uint32_t sonavi_video_max_fps_to_mrl(int32_t code) {
  static const uint32_t kFps[] = {5, 10, 15, 24, 30};
  return (code >= 1 && code <= 5) ? kFps[code - 1] : 0;
}
