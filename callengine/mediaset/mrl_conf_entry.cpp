// The conference's entry points that the call object calls: references,
// the participants list and the channel requests. They reach the rest of
// the conference only through the record (its destroy operation and its
// channel operations), so that every program that links the call object
// links no more of the conference than this file.
#include "callengine/mediaset/mrl_conf_int.h"
#include "signalling/proto/sonavi_util.h"

namespace {

const char kOwner[] = "mrl-conf";

}  // namespace

bool _mrl_conf_retain(mrl_conf_t* conf, const char* owner) { return osm_obj_retain(conf, owner, __FILE__, __LINE__); }

void _mrl_conf_release(mrl_conf_t* conf, const char* owner) { osm_obj_release(conf, owner, __FILE__, __LINE__); }

osm_array_t* mrl_conf_get_members(mrl_conf_t* conf) { return conf ? conf->participants.get() : nullptr; }

void mrl_conf_release(mrl_conf_t* conf) { _mrl_conf_release(conf, kOwner); }

bool mrl_conf_retain(mrl_conf_t* conf) { return _mrl_conf_retain(conf, kOwner); }

bool mrl_conf_subscribe_chann(mrl_conf_t* conf, const mrl_call_chan_subs_param_t* param, mrl_conf_subs_fn cb,
                              void* user_data) {
  return conf && conf->subscribe && conf->subscribe(conf, param, cb, user_data);
}

int32_t mrl_conf_unsubscribe_chann(mrl_conf_t* conf, const char* chan_name, mrl_conf_subs_fn cb, void* user_data) {
  if (!conf || !conf->unsubscribe) return QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN;
  return conf->unsubscribe(conf, chan_name, cb, user_data);
}
