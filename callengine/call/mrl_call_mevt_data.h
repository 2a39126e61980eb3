// Media-event records (tag "mCALL_MEVT_DATA"): one reference-counted record
// per media event, filled on the call's work queue through typed setters and
// handed to the application's cb.mevt on the callback queue. Slots 1 to 3 are
// shared by the kinds; a setter writes only for the kinds it names.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"

// A stream of the call's media sets (a runtime object).
typedef struct mrl_stream mrl_stream_t;

struct mrl_call_mevt_data {
  osm_obj_t obj;  // label "mevt"
  mrl_call_t* call;  // referenced
  uint32_t media_type;
  uint32_t kind;  // mrl_call_mevt
  union {
    mrl_stream_t* stream;  // kinds 1-5 and 7, referenced
    uint32_t stopped;  // kind 9
    bool qdrain_on;  // kind 10
  } slot1;
  uint32_t slot2;  // stream state (kinds 2-5) or audio band (kind 7)
  uint32_t slot3;  // pause/resume reason (2, 3) or stop reason (5)
  osm_ostr_t* releaser;  // kind 5 in STOPPING or STOPPED, referenced
  void* user_data;  // cb.user_data at creation
};

// Stream states of the stream base that carry a stop reason and releaser.
enum : uint32_t { MRL_MEVT_STREAM_STOPPING = 1, MRL_MEVT_STREAM_STOPPED = 2 };

// Null ("null call") for no call or a call being released.
mrl_call_mevt_data_t* mrl_call_mevt_data_create(mrl_call_t* call, uint32_t media_type, uint32_t kind);
bool mrl_call_mevt_data_retain(mrl_call_mevt_data_t* mevt);
void mrl_call_mevt_data_release(mrl_call_mevt_data_t* mevt);

void mrl_call_mevt_data_set_stream(mrl_call_mevt_data_t* mevt, mrl_stream_t* stream);
void mrl_call_mevt_data_set_stream_state(mrl_call_mevt_data_t* mevt, uint32_t state);
void mrl_call_mevt_data_set_pause_resume_reason(mrl_call_mevt_data_t* mevt, uint32_t reason);
void mrl_call_mevt_data_set_stream_stop(mrl_call_mevt_data_t* mevt, uint32_t reason, osm_ostr_t* releaser);
void mrl_call_mevt_data_set_audio_max_band(mrl_call_mevt_data_t* mevt, uint32_t band);
void mrl_call_mevt_data_set_media_stopped(mrl_call_mevt_data_t* mevt, uint32_t value);
void mrl_call_mevt_data_set_qdrain_mode_changed(mrl_call_mevt_data_t* mevt, bool on);
