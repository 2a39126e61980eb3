// The call's set-up and accept steps. mrc_priv_retain_param_obj runs on the
// caller's thread of a start function, before anything is posted; every
// other step runs on the call's work queue and takes no lock. No step but
// mrc_priv_change_state_with_o_param changes the call state: each logs and
// returns its failure for the task or handler to act on.
#include "callengine/call/mrl_call_setup.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media_cb.h"
#include "callengine/call/mrl_psess_int.h"
#include "callengine/call/mrl_call_sess_evt.h"
#include "callengine/call/mrl_call_task.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_media.h"
#include "runtime/osm_compress.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_sockaddr.h"
#include "signalling/proto/mrl_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/umbel/qrn_umbel.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_participate.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace {

constexpr const char* kTag = "mCALL";
// Names the holder in this file's retain and release calls on the call object. A retain and the
// release that undoes it pass the same name, as the media channel's release notification in
// mrc_priv_set_mchan does.
constexpr const char kOwner[] = "mrc-setup";

// The proxy session's signalling sessions deliver media with the session's
// handler signature; the call's receive entry takes the packet and the call.
void on_sess_media(qrn_sess_t*, const uint8_t* data, size_t size, void* call) {
  mrc_on_recv_media(data, size, static_cast<mrl_call_t*>(call));
}
constexpr size_t kSdpMax = 1024;          // encoded offer or answer
constexpr size_t kServerCfgMax = 4096;    // inflated server configuration
constexpr uint32_t kDefaultMaxChanCnt = 30;
constexpr uint32_t kMaxPeerFeats = 32;

// These are the raw integers read from MRL_CFG_CONN_IPV6_POLICY. They also index the name table in
// policy_name, so a new value needs a name there, a wider bound in its range check and a case in
// mrc_priv_set_conn_env, which refuses a policy it has no case for.
enum ip_policy : int64_t {
  IPV4_ONLY = 0,
  PREFER_IPV4 = 1,
  PREFER_IPV6 = 2,
  PREFER_IPV4_WITH_V6_FALLBACK = 3,
  PREFER_IPV6_WITH_V4_FALLBACK = 4,
};

const char* policy_name(int64_t policy) {
  static const char* const kNames[] = {"IPV4_ONLY", "PREFER_IPV4", "PREFER_IPV6", "PREFER_IPV4_WITH_V6_FALLBACK",
                                       "PREFER_IPV6_WITH_V4_FALLBACK"};
  return policy >= 0 && policy <= 4 ? kNames[policy] : "unknown";
}

// Gives null for a role outside the three, and mrc_priv_create_releaser passes that null on
// instead of making an empty text.
const char* role_releaser_name(int32_t role) {
  switch (role) {
    case MRL_CALL_ROLE_INITIATOR: return "initiator";
    case MRL_CALL_ROLE_RESPONDER: return "responder";
    case MRL_CALL_ROLE_PARTICIPANT: return "participant";
    default: return nullptr;
  }
}

bool has_entries(osm_array_t* list) { return list && osm_array_get_count(list) > 0; }

// Takes a reference for the call (null stays null).
osm_array_t* take_list(osm_array_t* list) { return list && osm_array_retain(list) ? list : nullptr; }

// The index wraps by this list's own length, so one index serves lists of different sizes. With
// three primary proxies, two fallback proxies and index 2, the primary entry is 2 and the fallback
// entry is 2 % 2 = 0. A null or empty list gives null.
mrl_user_proxy_t* proxy_at(osm_array_t* list, int32_t idx) {
  const uint64_t n = list ? osm_array_get_count(list) : 0;
  if (n == 0) return nullptr;
  return static_cast<mrl_user_proxy_t*>(osm_array_obj_get(list, static_cast<int32_t>(static_cast<uint64_t>(idx) % n)));
}

// The entry after `idx` (wrapping), or none for an empty list.
mrl_user_proxy_t* next_proxy_after(osm_array_t* list, int32_t idx) {
  // In a list of one entry this wraps back to the same entry, because (0 + 1) % 1 is 0. Callers
  // that want a different proxy as backup must therefore check the list's length first, as
  // mrc_priv_create_msess does for the primary list.
  return proxy_at(list, static_cast<int32_t>(static_cast<uint64_t>(idx) + 1));
}

// Describes the data that mrc_priv_apply_ue_data stored, without copying it: the pointer leads
// into the call's own buffer and is good only while the call lives and that buffer is not
// rewritten. With nothing stored the pointer stays null, which senders test to leave the field
// out.
qrn_umbel_ue_data_t own_ue_data(mrl_call_t* call) {
  qrn_umbel_ue_data_t ue{};
  if (call->own_xchg_data_len > 0) {
    ue.data = call->own_xchg_data;
    ue.length = static_cast<size_t>(call->own_xchg_data_len);
    ue.comp_type = call->own_xchg_data_comp ? QRN_COMP_TYPE_ZLIB : QRN_COMP_TYPE_NONE;
  }
  return ue;
}

// A key that cannot be read counts as off, the same as a key that is set to false.
bool trace_from_server(mrl_call_t* call) {
  uint8_t v = 0;
  return mrl_config_get_bool_config(call->config, MRL_CFG_ENV_TRACE_FROM_SVR, &v) && v;
}

uint32_t umbel_net_type(void) {
  return mrl_util_net_type_to_umbel(static_cast<uint32_t>(mrl_man_get_access_net_type()));
}

// The persisted keys the server configuration refreshes.
struct persisted_key {
  // Which entry to copy from the call's configuration to the database; is_bool picks the typed
  // store function in mrc_priv_set_server_cfg, so it has to match the kind of the key.
  int32_t index;
  bool is_bool;
};
constexpr persisted_key kPersistedKeys[] = {
    {MRL_CFG_VTX_AVC_CODEC_ENABLE, true}, {MRL_CFG_VRX_AVC_CODEC_ENABLE, true}, {MRL_CFG_VTX_COMPLEXITY, false},
    {MRL_CFG_VRX_COMPLEXITY, false},      {MRL_CFG_CNF_ARX_USE_XRTP, true},     {MRL_CFG_VTX_CAP_RESID, false},
    {MRL_CFG_VRX_CAP_RESID, false},       {MRL_CFG_VTX_CAP_FPS, false},         {MRL_CFG_VRX_CAP_FPS, false},
    {MRL_CFG_PTX_CAP_FPS, false},         {MRL_CFG_PTX_CAP_RESID, false},       {MRL_CFG_CONF_MAX_CHAN_COUNT, false},
};

// Applies the inflated or plain configuration of a response body.
void apply_body_cfgs(mrl_call_t* call, const char* plain, qrn_bytes_view_t comp, bool has_type, uint32_t type) {
  // Compressed bytes win over plain text, but only with a stated kind other than NONE and a body
  // that is not empty. Otherwise the plain text is used, and with neither the empty configuration
  // is handed on, so that mrc_priv_set_server_cfg still stores the keys and reloads the timer. An
  // unknown compression kind ends here without any of that, even if plain text is present.
  if (has_type && type != QRN_COMP_TYPE_NONE && comp.data && comp.length > 0) {
    if (type != QRN_COMP_TYPE_ZLIB) return;  // a kind the runtime cannot inflate
    char buf[kServerCfgMax] = {};
    const int n = osm_compress_decompress(OSM_COMPRESS_KIND_ZLIB, comp.data, comp.length, buf, sizeof(buf));
    // Only a length inside the buffer is a configuration; anything else is
    // handed on as an invalid one, so that nothing past the buffer is read.
    if (n >= 1 && static_cast<size_t>(n) <= sizeof(buf)) {
      // A result of exactly 4096 bytes is accepted and fills the buffer without leaving room for a
      // terminator, so the length has to travel with the pointer and the receiver must not treat
      // the text as a C string.
      mrc_priv_set_server_cfg(call, buf, n);
    } else {
      mrc_priv_set_server_cfg(call, nullptr, n);
    }
    return;
  }
  if (plain) {
    mrc_priv_set_server_cfg(call, plain, static_cast<ssize_t>(strlen(plain)));
    return;
  }
  mrc_priv_set_server_cfg(call, nullptr, 0);
}

}  // namespace

// Takes the start parameters' references as all or nothing. The user is required; the feature-set
// list may be absent, but if given it must be retained. Each failure gives back what was taken
// before it, and the call's fields are written only after the last retain has succeeded, so a
// failed start leaves the call as it was.
extern "C" bool mrc_priv_retain_param_obj(mrl_call_t* call, const mrl_call_param_t* param) {
  if (!call || !param) {
    OSM_LOG_ASSERT("null-call or param");
    return false;
  }
  // A second start before the first was taken holds nothing new: its task
  // ends the call once the first has bound the role, and the call's fields
  // stay untouched by this thread while that task may read them.
  if (call->param.user) return true;
  mrl_config_t* config = nullptr;
  // A configuration that is absent or cannot be retained does not fail the start: the local
  // pointer stays null and the call keeps the configuration it already has.
  if (param->config && mrl_config_retain(param->config)) {
    config = param->config;
    mrl_config_print_shared_file_config(config);
  }
  if (!param->user || !mrl_user_retain(param->user)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "initresp:cannot use given user");
    mrl_config_release(config);
    return false;
  }
  osm_array_t* fs = nullptr;
  if (param->fs_register && !(fs = take_list(param->fs_register))) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "initresp:cannot retain fs-register param");
    mrl_user_release(param->user);
    mrl_config_release(config);
    return false;
  }
  if (config) {
    call->config.adopt(config);
  }
  // A non-null user also marks the parameters as taken, which is what the test near the top looks
  // at. The references taken above pass to the call here, so nothing is released on this path.
  call->param.user = param->user;
  call->param.fs_register = fs;
  return true;
}

// Chooses the primary and fallback proxy lists from the address policy, the user's two lists and
// the address families the device can use. The user must already be bound by
// mrc_priv_retain_param_obj. A true result means that the policy was applied; it does not promise
// that the chosen list has entries.
bool mrc_priv_set_conn_env(mrl_call_t* call) {
  // Both lists go before anything can fail, so a false return leaves the call with no proxies
  // instead of those of an earlier choice.
  call->proxies.release();
  call->fallback_proxies.release();
  int64_t policy = 0;
  if (!mrl_config_get_int_config(call->config, MRL_CFG_CONN_IPV6_POLICY, &policy)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] failed to get connection policy config", call->name);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] connection address policy : %s", call->name, policy_name(policy));
  osm_array_t* v4 = mrl_user_get_proxies(call->param.user);
  osm_array_t* v6 = mrl_user_get_proxies6(call->param.user);
  osm_array_t* primary = nullptr;
  osm_array_t* fallback = nullptr;
  bool fallback_is_v6 = false;
  switch (policy) {
    case IPV4_ONLY:
      primary = v4;
      OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] uses IPv4 proxies", call->name);
      break;
    case PREFER_IPV4:
    case PREFER_IPV4_WITH_V6_FALLBACK:
      // Asking for IPv4 and getting IPv6 back means the device has only an IPv6 local address. The
      // preference then gives way to the IPv6 list, or to the IPv4 list if there is none. This
      // branch leaves the switch early, so no fallback list is set even under
      // PREFER_IPV4_WITH_V6_FALLBACK.
      if (osm_sockaddr_select_family(AF_INET) == AF_INET6) {
        if (has_entries(v6)) {
          OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] preferred IPv4 but only has IPv6 local address", call->name);
          OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] uses IPv6 proxies", call->name);
          primary = v6;
        } else {
          OSM_LOG(OSM_LOG_MAJ, kTag,
                  "call[%s] has only IPv6 local address and no IPv6 proxies are provided: run NAT64 translation",
                  call->name);
          primary = v4;
        }
        break;
      }
      primary = v4;
      OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] uses IPv4 proxies", call->name);
      if (policy == PREFER_IPV4_WITH_V6_FALLBACK) {
        if (v6) {
          fallback = v6;
          fallback_is_v6 = true;
        } else {
          OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] uses IPv4 proxies but has no IPv6 fallback proxies", call->name);
        }
      }
      break;
    case PREFER_IPV6:
    case PREFER_IPV6_WITH_V4_FALLBACK:
      if (osm_sockaddr_select_family(AF_INET6) == AF_INET) {
        // With only an IPv4 local address the IPv6 list is of no use, so an empty IPv4 list ends
        // the selection with a failure.
        if (!has_entries(v4)) {
          OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] prefers IPv4 but no IPv4 proxies available", call->name);
          return false;
        }
        OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] preferred IPv6 but only has IPv4 local address", call->name);
        primary = v4;
        break;
      }
      // Without IPv6 proxies the IPv4 list becomes the primary one, and no fallback is set because
      // it is already in use. The warning is logged only if the device has no IPv4 address, since
      // the IPv4 proxies are then reachable only through translation.
      if (!has_entries(v6)) {
        if (osm_sockaddr_select_family(AF_INET) != AF_INET)
          OSM_LOG(OSM_LOG_MAJ, kTag,
                  "call[%s] has only IPv6 local address but no IPv6 proxies are provided: run NAT64 translation",
                  call->name);
        primary = v4;
        break;
      }
      primary = v6;
      OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] uses IPv6 proxies", call->name);
      if (policy == PREFER_IPV6_WITH_V4_FALLBACK) {
        if (v4) {
          fallback = v4;
        } else {
          OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] uses IPv6 proxies but has no IPv4 fallback proxies", call->name);
        }
      }
      break;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] unsupported connection address policy (%d)", call->name,
              static_cast<int>(policy));
      return false;
  }
  // The switch only tests that the fallback list exists. A list with no entries is dropped here,
  // so that a non-null fallback_proxies had at least one entry when it was chosen.
  if (fallback && !has_entries(fallback)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] cannot use %s proxies for fallback, not available", call->name,
            fallback_is_v6 ? "IPv6" : "IPv4");
    fallback = nullptr;
  } else if (fallback) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] uses %s proxies for fallback", call->name, fallback_is_v6 ? "IPv6" : "IPv4");
  }
  // The call takes its own reference to each list and adopts it. A list whose retain fails is
  // stored as null, the same as one that was not chosen.
  call->proxies.adopt(take_list(primary));
  call->fallback_proxies.adopt(take_list(fallback));
  return true;
}

// Creates and starts a proxy session on the proxies at the call's current index. With `fallback`
// set, the session uses the fallback list as its main and backup proxies and gets no further
// fallback entries; otherwise each primary proxy is paired with the fallback proxy of the same
// index. Returns null if the call cannot be retained or the session cannot be created.
struct mrl_psess* mrc_priv_create_msess(mrl_call_t* call, int64_t udp_delay_ms, int64_t tcp_delay_ms,
                                        int64_t backup_wait_ms, const char* name, bool fallback) {
  const int32_t idx = call->proxy_idx;
  // The session's handlers receive the call as a plain pointer, so the call must be held before a
  // session exists that could use it.
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s/%p] cannot create sess, retain failed", call->name, static_cast<void*>(call));
    return nullptr;
  }
  mrl_psess_param_t p{};
  p.data = call;
  p.label = call->name;
  p.wq = call->wq;
  p.user = call->param.user;
  // Backups exist only when the primary list has more than one entry.
  const bool backups = call->proxies && osm_array_get_count(call->proxies) > 1;
  if (fallback) {
    // The main proxy is the entry at the current index and the backup the one after it: with three
    // proxies and index 2, entry 2 is the main one and entry 0 the backup. Whether there is a
    // backup depends on the primary list even here, because mrc_on_sess_activated also moves the
    // index by the length of that list.
    p.main_proxy = proxy_at(call->fallback_proxies, idx);
    if (backups) p.backup_proxy = next_proxy_after(call->fallback_proxies, idx);
  } else {
    p.main_proxy = proxy_at(call->proxies, idx);
    p.main_fallback = proxy_at(call->fallback_proxies, idx);
    if (backups) {
      p.backup_proxy = next_proxy_after(call->proxies, idx);
      p.backup_fallback = next_proxy_after(call->fallback_proxies, idx);
    }
  }
  const char* key = call->svr_pub_key ? osm_ostr_get_str(call->svr_pub_key) : nullptr;
  // A missing key and an empty one both reach the session as null, so it has a single form of "no
  // key" to handle.
  p.svr_pub_key = key && key[0] ? key : nullptr;
  p.udp_delay_ms = static_cast<int32_t>(udp_delay_ms);
  p.tcp_delay_ms = static_cast<int32_t>(tcp_delay_ms);
  p.backup_wait_ms = static_cast<int32_t>(backup_wait_ms);
  // Only positive settings are passed on. A missing, zero or negative value leaves the field at
  // the zero it got from the initialiser of the parameter record.
  int64_t v = 0;
  if (mrl_config_get_int_config(call->config, MRL_CFG_CONN_KEEPALIVE_TIMEOUT_MS, &v) && v > 0)
    p.ka_timeout_ms = static_cast<uint32_t>(v);
  if (mrl_config_get_int_config(call->config, MRL_CFG_CONN_KEEPALIVE_TIMEOUT_CNT, &v) && v > 0)
    p.ka_timeout_limit = static_cast<uint32_t>(v);
  p.on_switch_over = mrc_on_sess_switch_over;
  p.on_recv_media = on_sess_media;
  p.on_sess_init = mrc_on_send_sess_init_msg;
  p.on_unavailable = mrc_on_sess_unavailable;
  p.on_finalized = mrc_on_sess_finalized;
  p.on_activated = mrc_on_sess_activated;
  p.on_access_net_unavailable = mrc_on_access_network_unavailable;
  p.on_ka_timeout = mrc_on_psess_ka_timeout;
  p.on_ka_rsp = mrc_on_psess_rx_ka_rsp;
  p.name = name;
  p.stats = call->stat;
  mrl_psess_t* ps = mrl_psess_create(&p);
  if (!ps) {
    // No session came into being, so no handler of it will ever give the reference back; it is
    // dropped here.
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  // The session is started before the caller can store it in call->psess, yet
  // mrc_on_send_sess_init_msg refuses a session that is not the stored one. The caller has to
  // store the returned pointer within the same work queue step, before a handler gets its turn.
  mrl_psess_start(ps);
  OSM_LOG(OSM_LOG_INFO, kTag, "marlo call session created(%p/%s call[%s])", static_cast<void*>(ps), name ? name : "",
          call->name);
  return ps;
}

// Moves to the next primary proxy and wraps at the end: with three proxies, index 2 becomes 0. An
// empty list leaves the index alone, which also avoids a division by zero.
void mrc_priv_inc_proxy_idx(mrl_call_t* call) {
  const uint64_t n = call->proxies ? osm_array_get_count(call->proxies) : 0;
  if (n == 0) return;
  call->proxy_idx = static_cast<int32_t>((static_cast<uint64_t>(call->proxy_idx) + 1) % n);
}

void mrc_priv_apply_negoed_media(mrl_call_t* call) {
  // Starts from the media the negotiated entity gave to the media array and adds the data bit
  // separately, because the data session is reported by its own query. The result replaces the old
  // mask as a whole, so a medium that is no longer negotiated disappears.
  uint32_t negoed = mrl_media_arr_apply_halden(call->media_arr, mrl_halden_get_nego_entity(call->halden));
  if (mrl_halden_is_data_sess_negoed(call->halden)) negoed |= MRL_MEDIA_DATA;
  // The release order lets a thread that loads the mask with acquire order also see the media
  // changes made before this store.
  call->negoed_media.store(negoed, std::memory_order_release);
}

// Stores the application's exchange data in the form that takes less room. If 200 bytes pack into
// 120, the packed bytes are kept and marked as compressed; if they pack into 200 or more, the
// original bytes are kept. Null or empty data changes nothing, so data stored earlier stays.
extern "C" void mrc_priv_apply_ue_data(mrl_call_t* call, const mrl_call_xchg_data_t* xchg) {
  if (!xchg || xchg->len == 0) return;
  // The record never holds more; a longer length is refused before posting.
  const size_t len = xchg->len > MRL_CALL_XCHG_DATA_MAX ? size_t{MRL_CALL_XCHG_DATA_MAX} : static_cast<size_t>(xchg->len);
  uint8_t packed[MRL_CALL_XCHG_DATA_MAX];
  const int n = osm_compress_compress(OSM_COMPRESS_KIND_ZLIB, 2, xchg->data, len, packed, sizeof(packed));
  // Compared unsigned, so that a failed compression (-1) never wins.
  if (static_cast<size_t>(static_cast<unsigned int>(n)) < len) {
    memcpy(call->own_xchg_data, packed, static_cast<size_t>(n));
    call->own_xchg_data_len = static_cast<uint64_t>(n);
    call->own_xchg_data_comp = 1;
  } else {
    memcpy(call->own_xchg_data, xchg->data, len);
    call->own_xchg_data_len = len;
    call->own_xchg_data_comp = 0;
  }
}

// Sends on the session that is active now. mrc_on_send_sess_init_msg uses the other form, since it
// is told which session has become ready.
int32_t mrc_priv_send_initial_req(mrl_call_t* call, struct mrl_psess* psess) {
  return mrc_priv_send_initial_req_on(call, psess, mrl_psess_get_active(psess));
}

// Sends the first request for the call's role: a responder sends VERIFY, an initiator SETUP with
// an offer, a participant PARTICIPATE with an offer and the channel id. A positive result is the
// request's id; anything else means failure and leaves no id in req_ids.
int32_t mrc_priv_send_initial_req_on(mrl_call_t* call, struct mrl_psess*, qrn_sess_t* sess) {
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() call:%s", "mrc_priv_send_initial_req", call->name);
  qrn_umbel_t* umbel = _mrl_call_get_umbel(call);
  if (!umbel) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "umbel get fail");
    return -1;
  }
  uint32_t comm_type = call->param.media_init & 7u;
  // The test for zero comes before the data bit is cleared. A call whose only medium here is data
  // is therefore not refused; its request goes out with type 0.
  if (comm_type == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "comm_type is not defined (media=%s)",
            mrl_media_type_str(static_cast<int32_t>(call->param.media_init)));
    return -1;
  }
  comm_type &= ~static_cast<uint32_t>(MRL_MEDIA_DATA);
  const bool crt = trace_from_server(call);
  const uint32_t net_type = umbel_net_type();
  int32_t req_id = -1;
  if (call->role == MRL_CALL_ROLE_RESPONDER) {
    req_id = qrn_umbel_send_verify(umbel, sess, comm_type, call->param.svc_key, net_type, crt, 0);
  } else if (call->role == MRL_CALL_ROLE_INITIATOR || call->role == MRL_CALL_ROLE_PARTICIPANT) {
    uint8_t offer[kSdpMax];
    // Encoding reports failure as size 0, so an offer that could not be written never leaves with
    // an empty body.
    const size_t size = mrl_halden_encode_local(call->halden, offer, sizeof(offer));
    if (size == 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Generate offer binary fail(size=%zu)", size);
      return -1;
    }
    const qrn_bytes_view_t view{offer, size};
    if (call->role == MRL_CALL_ROLE_INITIATOR) {
      // An optional text from the configuration. It is sent as null if the text object cannot be
      // created, the key cannot be read or the value is empty.
      osm_ostr_t* ccp = osm_ostr_create(call->zone);
      const char* ccp_text = nullptr;
      if (ccp && mrl_config_get_str_config(call->config, MRL_CFG_SVR_PASS_PARAM, ccp) && osm_ostr_get_len(ccp) > 0)
        ccp_text = osm_ostr_get_str(ccp);
      const qrn_umbel_ue_data_t ue = own_ue_data(call);
      req_id = qrn_umbel_send_setup(umbel, sess, comm_type, &view, call->param.fake_call != 0, call->param.svc_key,
                                    net_type, crt, ccp_text, ue.data ? &ue : nullptr, call->param.fs_register, 0);
      // ccp_text points into this object, so it can be released only after the request has been
      // built and sent.
      osm_ostr_release(ccp);
    } else {
      OSM_LOG(OSM_LOG_INFO, kTag, "call[%s:%p] conference, recv-audio-rtp type:%s", call->name,
              static_cast<void*>(call), call->media_trans_kind == 2 ? "XRTP" : "RTP");
      // The limit comes from the database, not from the call's configuration.
      // MRL_CFG_CONF_MAX_CHAN_COUNT is among the keys mrc_priv_set_server_cfg stores, so a count
      // received in one call's response takes effect in a later request. Without a database or a
      // stored value the default of 30 is sent.
      int64_t max_chan = 0;
      uint32_t max_chan_cnt = kDefaultMaxChanCnt;
      if (call->config_db && mrl_config_db_load_int(call->config_db, MRL_CFG_CONF_MAX_CHAN_COUNT, &max_chan)) {
        max_chan_cnt = static_cast<uint32_t>(max_chan);
      } else {
        OSM_LOG(OSM_LOG_INFO, kTag, "call[%s:%p] does not have conference max chan count config. setting dflt(%d)",
                call->name, static_cast<void*>(call), static_cast<int>(kDefaultMaxChanCnt));
      }
      req_id = qrn_umbel_send_participate(umbel, sess, comm_type, &view, mrl_call_mchan_get_chan_id(call->mchan),
                                          call->param.svc_key, net_type, call->param.fs_register,
                                          static_cast<uint32_t>(call->media_trans_kind), max_chan_cnt,
                                          call->unavail_to_sec, crt, 0);
    }
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "unknown role (%s:%d)", mrl_call_role_str(call->role), static_cast<int>(call->role));
    return -1;
  }
  if (req_id > 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[tx setup] req_id=%d", static_cast<int>(req_id));
    // The id is remembered so that mrc_priv_cancel_reqs can cancel the request later.
    osm_array_val_add(call->req_ids, req_id);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[tx setup failed] req_id=%d", static_cast<int>(req_id));
  }
  return req_id;
}

// Sends CONN with the negotiated answer. The negotiation must be complete and the media channel
// must have its id, since both go into the message. Returns -100 if no client or no answer is
// available, otherwise whatever the send returned. The id is not added to req_ids here, so a
// caller that wants it cancelled with the others must record it.
extern "C" int32_t mrc_priv_send_accept(mrl_call_t* call) {
  qrn_umbel_t* umbel = _mrl_call_get_umbel(call);
  if (!umbel) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:accept] umbel get fail", call->name);
    return -100;
  }
  uint8_t answer[kSdpMax];
  const size_t size = mrl_halden_encode_nego(call->halden, answer, sizeof(answer));
  if (size == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Generate answer binary fail(size=%zu)", size);
    return -100;
  }
  const qrn_bytes_view_t view{answer, size};
  const qrn_umbel_ue_data_t ue = own_ue_data(call);
  return qrn_umbel_send_conn(umbel, mrl_psess_get_active(call->psess), mrl_call_mchan_get_chan_id(call->mchan), &view,
                             umbel_net_type(), call->unavail_to_sec, ue.data ? &ue : nullptr, call->param.fs_register,
                             0);
}

void mrc_priv_proc_pended_accept(mrl_call_t* call) {
  if (!call->pended_accept.flag) return;
  mrl_call_arg_t* arg = mrl_call_arg_alloc(call);
  if (!arg) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Accept is pended. processing accept..");
  // The accept task reads the accepted media bits first in its record.
  memcpy(arg->scratch, &call->pended_accept.media, sizeof(call->pended_accept.media));
  // Cleared only once a task record exists: after a failed allocation the accept is still pending
  // and a later call can try again. Clearing it before the post means that the next call does not
  // post the same accept twice.
  call->pended_accept.flag = 0;
  osm_workqueue_async(call->wq, mrc_task_accept_call, arg);
}

// Applies the server configuration carried by a response to the initial request. The low byte of
// the message id is a letter that tells the body type: 'A' for SETUP, 'B' for VERIFY and 'N' for
// PARTICIPATE. The body is cast by that letter alone, so the caller must pass a response and not a
// request. A response without a body changes nothing.
void mrc_priv_proc_cfgs(mrl_call_t* call, qrn_umbel_msg_t* rsp) {
  const uint32_t msg_id = qrn_umbel_msg_get_msg_id(rsp);
  const uint32_t code = msg_id & 0xffu;
  uint32_t type = 0;
  bool has_type = false;
  if (code == 'A') {
    auto* m = static_cast<qrn_umbel_setup_rsp_t*>(qrn_umbel_msg_get_submsg(rsp));
    if (!m) return;
    has_type = qrn_umbel_setup_rsp_get_comp_cfgs_type(m, &type);
    apply_body_cfgs(call, qrn_umbel_setup_rsp_get_cfgs(m), qrn_umbel_setup_rsp_get_comp_cfgs(m), has_type, type);
  } else if (code == 'B') {
    auto* m = static_cast<qrn_umbel_verify_rsp_t*>(qrn_umbel_msg_get_submsg(rsp));
    if (!m) return;
    has_type = qrn_umbel_verify_rsp_get_comp_cfgs_type(m, &type);
    apply_body_cfgs(call, qrn_umbel_verify_rsp_get_cfgs(m), qrn_umbel_verify_rsp_get_comp_cfgs(m), has_type, type);
  } else if (code == 'N') {
    auto* m = static_cast<qrn_umbel_participate_rsp_t*>(qrn_umbel_msg_get_submsg(rsp));
    if (!m) return;
    has_type = qrn_umbel_participate_rsp_get_comp_cfgs_type(m, &type);
    apply_body_cfgs(call, qrn_umbel_participate_rsp_get_cfgs(m), qrn_umbel_participate_rsp_get_comp_cfgs(m), has_type,
                    type);
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[mrc_priv_proc_cfgs] unsupported rsp message id: %s", qrn_msg_id_get_name(msg_id));
    return;
  }
  // The running session got its keep-alive time-out when it was created, before this configuration
  // arrived, so it has to be told the new one. Zero and negative settings are passed as 0; if the
  // key cannot be read, the session keeps its value.
  int64_t ka = 0;
  if (call->psess && mrl_config_get_int_config(call->config, MRL_CFG_CONN_KEEPALIVE_TIMEOUT_MS, &ka))
    mrl_psess_set_keepalive_timeout(call->psess, ka > 0 ? static_cast<uint32_t>(ka) : 0);
}

// Takes the text by pointer and length and needs no terminator. A null text or a length of zero or
// less is logged as invalid and not applied, but the steps below still run with the configuration
// the call already has.
void mrc_priv_set_server_cfg(mrl_call_t* call, const char* text, ssize_t len) {
  if (text && len > 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "server config:%.*s", static_cast<int>(len), text);
    if (!mrl_config_apply_server_config(call->config, text, static_cast<size_t>(len)))
      OSM_LOG(OSM_LOG_MIN, kTag, "Fail to apply server config(call:%s)", call->name);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "received invalid server config (str=%p len=%zd)", static_cast<const void*>(text), len);
  }
  // Stored after the new text was applied, so the database receives the server's values. The
  // values are read from the call's configuration, not from the text, so keys the server did not
  // send are stored as well.
  if (call->config_db) {
    for (const persisted_key& k : kPersistedKeys) {
      if (k.is_bool) {
        mrl_config_db_store_bool(call->config_db, call->config, k.index, true);
      } else {
        mrl_config_db_store_int(call->config_db, call->config, k.index, true);
      }
    }
  }
  // The configuration may have changed the release delay, so the cached seconds are worked out
  // again.
  mrc_priv_load_unavail_tmr_cfg(call);
}

void mrc_priv_load_unavail_tmr_cfg(mrl_call_t* call) {
  // Zero means that the loss of the access network does not end the call.
  // mrc_on_access_network_unavailable then does nothing, and mrc_on_psess_ka_timeout reports a bad
  // network itself. The value starts at zero, so a call without the watch or with an unusable
  // setting ends up in that state.
  call->unavail_to_sec = 0;
  if (!call->acc_unavail_watch) return;
  int64_t sec = 0;
  if (mrl_config_get_int_config(call->config, MRL_CFG_CONN_REL_AFTER_ACC_FAIL_SEC, &sec) && sec >= 0) {
    call->unavail_to_sec = static_cast<uint32_t>(sec);
    OSM_LOG(OSM_LOG_INFO, kTag, "call will be disconnected after %u sec if access network becomes unavailable",
            call->unavail_to_sec);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "access network unavailable detection is disabled");
  }
}

// Reads the media channel id from the message that carries it and hands it to mrc_priv_set_mchan.
// A channel that is already initialised counts as success even without a message, so several steps
// may call this and the first id stays in force.
bool mrc_priv_setup_mchan(mrl_call_t* call, void* cb_param, qrn_umbel_msg_t* msg) {
  if (mrl_call_mchan_get_initialized(call->mchan)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] mchan is already initialized", call->name);
    return true;
  }
  if (!msg) return false;
  uint64_t id = 0;
  bool found = false;
  void* sub = qrn_umbel_msg_get_submsg(msg);
  if (!sub) return false;
  // A conference takes the id only from a PARTICIPATE response; its request is excluded because
  // the body is read as a response. Other calls take it from CONN, where both directions carry it
  // but with different body types, so the full message id decides the cast.
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF) {
    if ((msg->msg_id & 0xffu) == 'N' && msg->msg_id != qrn_umbel_msg_id(1, 'N'))
      found = qrn_umbel_participate_rsp_get_m_chan_id(static_cast<qrn_umbel_participate_rsp_t*>(sub), &id);
  } else if ((msg->msg_id & 0xffu) == 'D') {
    found = msg->msg_id == qrn_umbel_msg_id(1, 'D')
                ? qrn_umbel_conn_req_get_m_chan_id(static_cast<qrn_umbel_conn_req_t*>(sub), &id)
                : qrn_umbel_conn_rsp_get_m_chan_id(static_cast<qrn_umbel_conn_rsp_t*>(sub), &id);
  }
  if (!found) return false;
  // The largest 64-bit id has 20 digits, so it fits with its terminator.
  char text[32];
  snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(id));
  return mrc_priv_set_mchan(call, cb_param, text);
}

// Configures and initialises the media channel with the id given in decimal text. Text without
// leading digits is refused, while characters after the digits are ignored: "12x" gives 12. The
// channel must already have a primary channel. If the call cannot be retained at the end, no
// release notification is set, so no release happens without a matching retain.
bool mrc_priv_set_mchan(mrl_call_t* call, void* cb_param, const char* mchan_id) {
  if (!call->mchan || !mchan_id) return false;
  char* end = nullptr;
  const unsigned long long id = strtoull(mchan_id, &end, 10);
  if (end == mchan_id) return false;
  mrl_call_mchan_cb_t cb{};
  mrc_priv_fill_mchan_cb(call, &cb);
  qrn_umbel_t* umbel = _mrl_call_get_umbel(call);
  const char* key = call->svr_pub_key ? osm_ostr_get_str(call->svr_pub_key) : "";
  // The settings are given before mrl_call_mchan_init, and also before the test for a primary
  // channel, so they are in place even when this function then returns false.
  mrl_call_mchan_set_config(call->mchan, call->config, call->stat, mrl_user_get_userid(call->param.user), call->comm_id,
                            key, umbel ? qrn_umbel_get_user_agent(umbel) : nullptr, call->param.p2p_disable,
                            call->param.p2p_local_net_policy);
  // The primary channel was made by the step that took the session (start-up
  // task, request result or accept); without it there is nothing to bridge.
  if (!mrl_call_mchan_get_primary(call->mchan)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] has no primary channel to set up", call->name);
    return false;
  }
  // Without a callback parameter of its own, the caller gets the call itself as the context of the
  // channel's callbacks.
  mrl_call_mchan_init(call->mchan, static_cast<uint32_t>(call->role), id, &cb, cb_param ? cb_param : call);
  // The channel holds the call until its finaliser runs.
  if (osm_obj_retain(call, kOwner, __FILE__, __LINE__))
    mrl_call_mchan_set_release_notify(
        call->mchan, [](mrl_call_mchan_t*, void* c) { osm_obj_release(c, kOwner, __FILE__, __LINE__); }, call);
  return true;
}

// Arms the timer that watches for an unanswered call, only in I_CONNECTED. A missing setting or
// one that is not positive returns before the old timer is touched, so a running one goes on. A
// wrong state is found after the cancel, so then no timer is left.
void mrc_priv_schedule_no_answer(mrl_call_t* call) {
  int64_t sec = 0;
  if (!mrl_config_get_int_config(call->config, MRL_CFG_ENV_NO_ANSWER_SEC, &sec) || sec <= 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[call:%s] cannot schedule no-answer timer. timeout config does not exist", call->name);
    return;
  }
  mrc_priv_cancel_no_answer_tmr(call);
  if (call->state != MRL_CALL_STATE_I_CONNECTED) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[call:%s  st:%s] cannot schedule no-answer timer, invalid state", call->name,
            mrl_call_state_str(call->state));
    return;
  }
  // The timer's finaliser (the release task) drops this reference.
  if (!osm_obj_retain(call, "no-answer", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call cannot schedule no-answer timer, call is released");
    return;
  }
  // The timer counts in nanoseconds: a setting of 30 seconds becomes 30,000,000,000, which needs
  // the 64-bit multiplication.
  const uint64_t ns = static_cast<uint64_t>(sec) * 1000000000ull;
  call->no_answer_timer =
      osm_wqtimer_run(call->wq, mrc_task_on_no_answer_tmr, ns, ns, nullptr, mrc_task_release_call, 0, call);
  // Without a timer its finaliser will not run, so the reference taken for it is dropped here.
  if (!call->no_answer_timer) {
    osm_obj_release(call, "no-answer", __FILE__, __LINE__);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[call:%s st:%s] scheduled no-answer timer after %lld sec", call->name,
          mrl_call_state_str(call->state), static_cast<long long>(sec));
}

// Cancels the timer and gives up the pointer; clearing the field makes a second call harmless. The
// call reference is not dropped here, because the timer's finaliser does that, and a release at
// this point would drop it twice.
void mrc_priv_cancel_no_answer_tmr(mrl_call_t* call) {
  if (!call->no_answer_timer) return;
  osm_wqtimer_cancel(call->no_answer_timer);
  osm_wqtimer_release(call->no_answer_timer);
  call->no_answer_timer = nullptr;
}

// Cancels the recorded requests except `keep_req_id`. With ids 5, 6 and 7 and 6 to keep, 5 and 7
// are cancelled. The list is empty afterwards, so 6 is no longer recorded either and a later call
// will not cancel it. Without a client nothing is cancelled, but the list is emptied all the same.
void mrc_priv_cancel_reqs(mrl_call_t* call, int32_t keep_req_id) {
  osm_array_t* fresh = osm_array_create(call->zone);
  if (!fresh) return;  // the old list stays: nothing is lost
  osm_array_t* old = call->req_ids.detach();
  // The new list is in place before the first cancel, so an id added while requests are being
  // cancelled goes into the new list and does not disturb the loop.
  call->req_ids.adopt(fresh);
  if (!old) return;
  const uint64_t n = osm_array_get_count(old);
  for (uint64_t i = 0; i < n; ++i) {
    const auto id = static_cast<int32_t>(osm_array_val_get(old, static_cast<int32_t>(i)));
    if (id != keep_req_id && call->umbel) qrn_umbel_cancel_req(call->umbel, id);
  }
  osm_array_release(old);
}

// Changes the state and passes along what the peer sent: its exchange data and feature ids, from a
// CONN request or a VERIFY response. The state change happens in every case. Another message or a
// missing body gives it no peer record, and data that cannot be used is only left out of the
// record.
void mrc_priv_change_state_with_o_param(mrl_call_t* call, int32_t state, qrn_umbel_msg_t* msg) {
  const uint32_t msg_id = qrn_umbel_msg_get_msg_id(msg);
  void* sub = qrn_umbel_msg_get_submsg(msg);
  if (!sub || (msg_id != qrn_umbel_msg_id(1, 'D') && msg_id != qrn_umbel_msg_id(2, 'B'))) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[call:%s] not valid msg to create o-param", call->name);
    mrl_call_event_state_change(call, state, nullptr, __LINE__);
    return;
  }
  qrn_bytes_view_t data{};
  uint32_t comp = QRN_COMP_TYPE_NONE;
  qrn_feat_register_t* feats[kMaxPeerFeats] = {};
  // Goes in as the room in the array and comes back as the number of entries filled. A failed read
  // sets it to 0, so that both loops below are skipped.
  size_t feat_cnt = kMaxPeerFeats;
  if (msg_id == qrn_umbel_msg_id(1, 'D')) {
    auto* m = static_cast<qrn_umbel_conn_req_t*>(sub);
    data = qrn_umbel_conn_req_get_ue_data(m);
    if (!qrn_umbel_conn_req_get_ue_data_comp_type(m, &comp)) comp = QRN_COMP_TYPE_NONE;
    if (!qrn_umbel_conn_req_get_features(m, feats, &feat_cnt)) feat_cnt = 0;
  } else {
    auto* m = static_cast<qrn_umbel_verify_rsp_t*>(sub);
    data = qrn_umbel_verify_rsp_get_o_ue_data(m);
    if (!qrn_umbel_verify_rsp_get_o_ue_data_comp_type(m, &comp)) comp = QRN_COMP_TYPE_NONE;
    if (!qrn_umbel_verify_rsp_get_o_features(m, feats, &feat_cnt)) feat_cnt = 0;
  }
  // The record points into the local buffer, so its data is valid only until this function
  // returns; whoever needs it longer must copy it during the state change.
  mrl_call_oparam_t o{};
  uint8_t buf[MRL_CALL_XCHG_DATA_MAX];
  if (data.data && data.length > 0) {
    if (comp == QRN_COMP_TYPE_ZLIB) {
      // A buffer one byte larger tells an inflation past the limit from one
      // that fits exactly.
      uint8_t wide[MRL_CALL_XCHG_DATA_MAX + 1];
      const int n = osm_compress_decompress(OSM_COMPRESS_KIND_ZLIB, data.data, data.length, wide, sizeof(wide));
      if (n >= 1 && n <= static_cast<int>(MRL_CALL_XCHG_DATA_MAX)) {
        memcpy(buf, wide, static_cast<size_t>(n));
        o.xchg_data = buf;
        o.xchg_data_len = static_cast<size_t>(n);
      } else {
        OSM_LOG(OSM_LOG_MAJ, kTag, "cannot decompress xchg data. ret=%zd", static_cast<ssize_t>(n));
      }
    } else if (data.length <= MRL_CALL_XCHG_DATA_MAX) {
      memcpy(buf, data.data, data.length);
      o.xchg_data = buf;
      o.xchg_data_len = data.length;
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "[call:%s] peer's xchg data of %zu bytes does not fit, dropped", call->name,
              data.length);
    }
  }
  for (size_t i = 0; i < feat_cnt && i < kMaxPeerFeats; ++i)
    o.feat_ids[o.feat_cnt++] = qrn_feat_register_get_fid(feats[i]);
  // The features are released only after this call, so they stay alive while the event is raised.
  // Both loops use the same bounds, so each entry read is also released.
  mrl_call_event_state_change(call, state, &o, __LINE__);
  for (size_t i = 0; i < feat_cnt && i < kMaxPeerFeats; ++i)
    qrn_feat_register_release(feats[i]);
}

// The caller owns the returned text. It is null for a null call, an unknown role or a failed
// allocation, so the caller must be ready for a disconnect without a releaser.
osm_ostr_t* mrc_priv_create_releaser(mrl_call_t* call) {
  const char* name = call ? role_releaser_name(call->role) : nullptr;
  return name ? osm_ostr_create_with_str(call->zone, name) : nullptr;
}
