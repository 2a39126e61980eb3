// The conference's channel subscription: SUBSCRIBE and UNSUBSCRIBE requests
// for named channels, their results with the automatic unsubscription after
// a time-out, hand-over handling, and the channels' members kept in step
// with the room. Runs on the call's work queue.
#include <cstdio>
#include <cstring>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/mediaset/mrl_conf_int.h"
#include "callengine/mediaset/mrl_conf_util.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_log.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"

namespace {

// Sends the SUBSCRIBE and UNSUBSCRIBE requests for a conference's channels and turns their
// outcomes into changes to the channel map and the media sets. Each request's id is stored in its
// channel object; a response is then offered to the channels until one claims the id, and the two
// flags that come back choose between dropping the channel, unsubscribing it automatically and
// filling its members from the room. Later room changes reach a channel only while it is
// subscribed. When a session becomes active, requests still in flight are handled as timed out.
const char* const kTag = kMrlConfTag;

qrn_sess_t* active_sess(mrl_conf_t* conf) {
  mrl_psess_t* psess = _mrl_call_get_sess(conf->call);
  return psess ? mrl_psess_get_active(psess) : nullptr;
}

// Gives the new request's id, or a negative error. A channel whose SUBSCRIBE was not answered
// still has id -1, so 0 is sent in its place and the name identifies the channel; casting -1 would
// send 4294967295.
int32_t send_unsubscribe(mrl_conf_t* conf, mrl_conf_chan_info_t* chan) {
  const int64_t id = mrl_conf_chan_info_get_chan_id(chan);
  return qrn_umbel_send_unsubscribe_req(_mrl_call_get_umbel(conf->call), active_sess(conf),
                                        mrl_conf_chan_info_get_name(chan), id > 0 ? static_cast<uint32_t>(id) : 0, 0);
}

void on_ch_strm_deleted(mrl_conf_chan_info_t* chan, mrl_peer_id_t* id, uint32_t srcid, void* ctx) {
  auto* conf = static_cast<mrl_conf_t*>(ctx);
  const int64_t chan_id = mrl_conf_chan_info_get_chan_id(chan);
  // A source id of 0 names no stream, and without a channel id there is no receiving stream to
  // look up, so both cases end here.
  if (srcid == 0 || chan_id < 0) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] stream(%u) of %s is removed from chan(%s/%lld)", conf->label, srcid,
          id->display, mrl_conf_chan_info_get_name(chan), static_cast<long long>(chan_id));
  _mrl_conf_remove_stream(conf, srcid, static_cast<uint32_t>(chan_id));
}

// The channel object asks this before it reports an announced member: a null result makes the
// member wait in the pending list. An absent service id is passed on as null, not as an empty
// string.
void* room_lookup(mrl_conf_chan_info_t*, mrl_peer_id_t* id, void* ctx) {
  auto* conf = static_cast<mrl_conf_t*>(ctx);
  return mrl_conf_room_info_find_member(conf->room, osm_ostr_get_str(id->userid),
                                        id->svc_id ? osm_ostr_get_str(id->svc_id) : nullptr);
}

// The call's receiving streams on the channel leave the media sets.
void remove_chan_streams(mrl_conf_t* conf, mrl_conf_chan_info_t* chan) {
  const int64_t chan_id = mrl_conf_chan_info_get_chan_id(chan);
  if (chan_id < 1) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot remove streams in channel. invalid ch-id(%lld))", conf->label,
            static_cast<long long>(chan_id));
    return;
  }
  // The ids are collected first and the streams removed after both walks, so the media and stream
  // arrays do not change while they are being iterated.
  std::vector<uint32_t> srcids;
  mrl_conf_each_obj(_mrl_call_get_media_arr(conf->call), [&](void* o) {
    mrl_conf_each_obj(mrl_media_get_streams(static_cast<mrl_media_t*>(o)), [&](void* so) {
      auto* s = static_cast<mrl_stream_t*>(so);
      if (mrl_stream_get_dir(s) != 2 || mrl_stream_get_chan_id(s) != static_cast<uint32_t>(chan_id)) return;
      OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] removing stream from chan. stream[%s] chan[%s]", conf->label,
              mrl_stream_get_label(s), mrl_conf_chan_info_get_name(chan));
      srcids.push_back(mrl_stream_get_srcid(s));
    });
  });
  for (uint32_t id : srcids) _mrl_conf_remove_stream(conf, id, static_cast<uint32_t>(chan_id));
}

void handle_timeout(mrl_conf_t* conf, mrl_conf_chan_info_t* chan) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] chan[%s/state=%s] req-timeout occur", conf->label,
          mrl_conf_chan_info_get_name(chan), mrl_conf_chan_info_state_str(mrl_conf_chan_info_get_state(chan)));
  // After a time-out it is unknown whether the other side acted on the request, so the channel is
  // unsubscribed explicitly. If that UNSUBSCRIBE times out too, the result leads back here and it
  // is sent again. When sending fails, the channel is dropped locally, and a completion still held
  // is reported by the cancel.
  const int32_t req_id = send_unsubscribe(conf, chan);
  if (req_id < 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] chan[%s] failed auto unsubscription", conf->label,
            mrl_conf_chan_info_get_name(chan));
    mrl_conf_chan_info_cancel_req(chan);
    _mrl_conf_remove_chan(conf, chan);
    return;
  }
  mrl_conf_chan_info_set_auto_unsubscribing(chan, req_id);
}

void subscribe_req_result_update(mrl_conf_t* conf, mrl_conf_chan_info_t* chan, bool failed, bool timed_out) {
  // Set for a refused subscription and also for a finished unsubscription: in both cases the
  // channel is over and its receiving streams go with it. The streams go first, while the channel
  // is still in the map.
  if (failed) {
    remove_chan_streams(conf, chan);
    _mrl_conf_remove_chan(conf, chan);
    return;
  }
  if (timed_out) {
    handle_timeout(conf, chan);
    return;
  }
  if (mrl_conf_chan_info_get_state(chan) != MRL_CONF_CHAN_STATE_SUBSCRIBED) return;
  const char* name = mrl_conf_chan_info_get_name(chan);
  osm_array_t* joined = osm_array_create(nullptr);
  if (!joined) return;
  // Room members that already list this channel join it now, because room updates that arrived
  // during the subscription were skipped. Members that came with the response's own contents are
  // found as duplicates and passed over.
  mrl_conf_each_obj(mrl_conf_room_info_get_members(conf->room), [&](void* o) {
    auto* m = static_cast<mrl_conf_member_t*>(o);
    if (mrl_conf_member_has_chan(m, name)) osm_array_obj_add(joined, m->id);
  });
  mrl_conf_chan_info_update_members(chan, joined, nullptr);
  osm_array_release(joined);
}

}  // namespace

void _mrl_conf_on_channel_update(mrl_conf_room_info_t*, const char* chan_name, osm_array_t* joined, osm_array_t* left,
                                 void* ctx) {
  auto* conf = static_cast<mrl_conf_t*>(ctx);
  mrl_conf_chan_info_t* chan = _mrl_conf_find_chan(conf, chan_name);
  if (!chan) return;
  // Nothing is lost by returning here during a subscription: once it succeeds,
  // subscribe_req_result_update reads the room's whole member list for this channel.
  if (mrl_conf_chan_info_get_state(chan) != MRL_CONF_CHAN_STATE_SUBSCRIBED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] chan[%s] not yet subscribed. cannot update member info through room-info",
            conf->label, chan_name);
    return;
  }
  mrl_conf_chan_info_update_members(chan, joined, left);
}

void _mrl_conf_on_sess_activated(mrl_conf_t* conf) {
  // The walk uses a copy because handle_timeout takes a channel out of the map when its
  // UNSUBSCRIBE cannot be sent.
  osm_array_t* chans = _mrl_conf_copy_chans(conf);
  mrl_conf_each_obj(chans, [&](void* o) {
    auto* chan = static_cast<mrl_conf_chan_info_t*>(o);
    const int32_t st = mrl_conf_chan_info_get_state(chan);
    if (st != MRL_CONF_CHAN_STATE_SUBSCRIBING && st != MRL_CONF_CHAN_STATE_UNSUBSCRIBING) return;
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] chan[%s/state=%s] req response was not delivered due to ho/so. It handled as timeout",
            conf->label, mrl_conf_chan_info_get_name(chan), mrl_conf_chan_info_state_str(st));
    // The time-out path: an UNSUBSCRIBE that keeps the requester's
    // completion, which then reports that unsubscription's result.
    handle_timeout(conf, chan);
  });
  osm_array_release(chans);
}

void mrl_conf_set_subscribe_rsp(mrl_conf_t* conf, int32_t req_id, qrn_umbel_subscribe_rsp_t* rsp) {
  if (!conf) return;
  osm_array_t* chans = _mrl_conf_copy_chans(conf);
  bool done = false;
  mrl_conf_each_obj(chans, [&](void* o) {
    auto* chan = static_cast<mrl_conf_chan_info_t*>(o);
    bool failed = false, timed_out = false;
    // The walk cannot be broken off from inside the lambda, so the remaining channels are skipped
    // here; one response completes at most one channel.
    if (done) return;
    if (!mrl_conf_chan_info_complete_req(chan, req_id, rsp, &failed, &timed_out)) return;
    done = true;
    subscribe_req_result_update(conf, chan, failed, timed_out);
  });
  osm_array_release(chans);
}

bool _mrl_conf_subscribe_chann(mrl_conf_t* conf, const mrl_call_chan_subs_param_t* param, mrl_conf_subs_fn cb,
                               void* user_data) {
  if (!conf || !param) return false;
  char name[sizeof(param->chan_name)];
  // The precision stops reading one character before the end of the field, so a name that fills it
  // without a terminator is cut instead of read past.
  snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(name) - 1), param->chan_name);
  if (mrl_conf_chan_info_t* old = _mrl_conf_find_chan(conf, name)) {
    // A channel that is subscribing or subscribed refuses a second subscription. One that is
    // unsubscribing is replaced: its waiting requester is told OK, and with the old object out of
    // the map a late answer to that UNSUBSCRIBE no longer reaches it.
    if (mrl_conf_chan_info_get_state(old) != MRL_CONF_CHAN_STATE_UNSUBSCRIBING) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] failing channel subscription (%s) already exists (state=%s)", conf->label,
              name, mrl_conf_chan_info_state_str(mrl_conf_chan_info_get_state(old)));
      return false;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] cancelling ongoing channel unsubscription for new subscription (%s)",
            conf->label, name);
    mrl_conf_chan_info_cancel_req(old);
    _mrl_conf_remove_chan(conf, old);
  }
  mrl_conf_chan_info_t* chan =
      mrl_conf_chan_info_create(conf->call, name, param->on_participants_update, param->on_media_update,
                                param->user_data, on_ch_strm_deleted, room_lookup, conf);
  if (!chan) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot create channel instance", conf->label);
    return false;
  }
  // Sent before the channel enters the map, so a failed send has just the local reference to undo.
  // The response is handled on this same queue and therefore cannot arrive before the id is stored
  // below.
  const int32_t req_id = qrn_umbel_send_subscribe_req(_mrl_call_get_umbel(conf->call), active_sess(conf), name,
                                                      static_cast<uint32_t>(param->noti_type),
                                                      param->rx_media_update != 0, 0);
  if (req_id < 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] has failed to send subscription of the channel(%s) err=%s/%d", conf->label,
            name, qrn_err_get_name(req_id), req_id);
    mrl_conf_chan_info_release(chan);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] has sent subscription of channel(%s) req_id=%d", conf->label, name, req_id);
  mrl_conf_chan_info_set_subscribing(chan, req_id, cb, user_data);
  _mrl_conf_put_chan(conf, chan);
  mrl_conf_chan_info_release(chan);
  return true;
}

int32_t _mrl_conf_unsubscribe_chann(mrl_conf_t* conf, const char* chan_name, mrl_conf_subs_fn cb, void* user_data) {
  if (!conf || !chan_name) return QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN;
  mrl_conf_chan_info_t* chan = _mrl_conf_find_chan(conf, chan_name);
  if (!chan) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] has failed to send unsubscription of the channel(%s), not found", conf->label,
            chan_name);
    return QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN;
  }
  // A subscription or unsubscription still in flight is refused as well, so a channel has one
  // outstanding request at a time.
  if (mrl_conf_chan_info_get_state(chan) != MRL_CONF_CHAN_STATE_SUBSCRIBED) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] channel(%s) has not finished subscription", conf->label, chan_name);
    return QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN;
  }
  const int64_t id = mrl_conf_chan_info_get_chan_id(chan);
  const uint32_t chan_id = id > 0 ? static_cast<uint32_t>(id) : 0;
  // Collects the media kinds the call is sending on this channel. Audio is tested first: with
  // audio (1) and video (2) active the mask is 3 and the audio reason is returned. Data alone does
  // not stop the unsubscription.
  uint32_t active = 0;
  mrl_conf_each_obj(_mrl_call_get_media_arr(conf->call), [&](void* o) {
    mrl_conf_each_obj(mrl_media_get_streams(static_cast<mrl_media_t*>(o)), [&](void* so) {
      auto* s = static_cast<mrl_stream_t*>(so);
      if (mrl_stream_get_dir(s) == 1 && mrl_stream_get_chan_id(s) == chan_id) active |= mrl_stream_get_kind(s);
    });
  });
  if (active) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] chan[%s] has active media (%s)", conf->label, chan_name,
            mrl_media_type_str(active));
    if (active & MRL_MEDIA_AUDIO) return QUARN_REL_CODE_CHAN_UNSUBS_FAIL_ACTIVE_AUDIO;
    if (active & MRL_MEDIA_VIDEO) return QUARN_REL_CODE_CHAN_UNSUBS_FAIL_ACTIVE_VIDEO;
  }
  const int32_t req_id = send_unsubscribe(conf, chan);
  if (req_id < 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] has failed to send unsubscription of the channel(%s) err=%s/%d", conf->label,
            chan_name, qrn_err_get_name(req_id), req_id);
    return QUARN_REL_CODE_INTERNAL_ERROR;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] has sent unsubscription of the channel(%s) req_id=%d", conf->label, chan_name,
          req_id);
  // Done after the send has succeeded, so every refusal above leaves the channel subscribed with
  // its callbacks intact.
  mrl_conf_chan_info_set_unsubscribing(chan, req_id, cb, user_data);
  return 1;
}
