// The call's offer/answer builder (tag "mHALDEN"): created with the call
// under the call's name, released with it. It builds the local offer from the
// call parameters and the engine configuration, applies the peer's offer
// (answerer) or answer (offerer), keeps the negotiated entity, answers the
// call's questions about it and computes the call's two SRTP keys from the
// negotiated crypto suite, including the end-to-end key agreement.
//
// Every function runs on the call's work queue; the builder has no lock.
// Key material never reaches the log: entity texts show keys and nonces by
// their length only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call_param.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_db.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "signalling/halden/hld_entity.h"

typedef struct mrl_halden mrl_halden_t;

// Null on exhaustion. The label is the first 15 characters of `name`; a
// given zone is retained until the builder is freed.
mrl_halden_t* mrl_halden_create(osm_zone_t* zone, const char* name);
void mrl_halden_release(mrl_halden_t* halden);  // null is ignored

// Fills the local entity: audio, video, data sessions, the crypto suites and
// the CCFS feature. `param` is the call's own copy of its parameters (E2EE
// switch, video block); `argparam` the start-up task's copy (capabilities,
// media_init), with the call's role (INITIATOR 1, RESPONDER 2, PARTICIPANT 3).
// `cdb` (may be null) is the call's persisted configuration; `comm_type` CALL
// 1 or CONF 2; `high_video` selects the high video bitrate keys.
void mrl_halden_build_local(mrl_halden_t* halden, mrl_config_t* config, mrl_config_db_t* cdb,
                            const mrl_call_param_t* param, int32_t comm_type, bool high_video,
                            const mrl_call_param_t* argparam, int32_t role);
// The binary form of the local / negotiated entity in the caller's buffer:
// the number of bytes, 0 on failure (also when it does not fit).
size_t mrl_halden_encode_local(mrl_halden_t* halden, uint8_t* buffer, size_t size);
size_t mrl_halden_encode_nego(mrl_halden_t* halden, uint8_t* buffer, size_t size);
// Answerer: negotiates the peer's offer. Offerer: applies the peer's answer.
// True when a negotiated entity exists afterwards.
bool mrl_halden_set_by_offer(mrl_halden_t* halden, const mrl_str_view_t* buff);
bool mrl_halden_nego_by_answer(mrl_halden_t* halden, const mrl_str_view_t* buff);
// Sets the initial state of the negotiated sessions of the media bits off.
void mrl_halden_update_negoed_init_state(mrl_halden_t* halden, uint32_t media_bits);
// The call's SRTP keys (30 bytes each: master key and salt) from the
// negotiated suite: `enc_key` for media sent to the peer, `dec_key` for media
// received from it; *crypto_type is 1. The blocks stay the builder's until
// the next computation or its release. False (and nothing handed out) on any
// failure.
bool mrl_halden_calc_crypto_key(mrl_halden_t* halden, int32_t* crypto_type, osm_bytes_t** enc_key,
                                osm_bytes_t** dec_key);

// ---- queries ------------------------------------------------------------

// The negotiated entity (borrowed), none before the negotiation.
hld_entity_t* mrl_halden_get_nego_entity(mrl_halden_t* halden);
// RTP payload type of the negotiated session of audio 1, video 2 or data 4;
// 0 for other types or without session.
uint8_t mrl_halden_get_negoed_payload(mrl_halden_t* halden, int32_t media_type);
// The receive source id of the negotiated session of `media_type`; 0 without
// a negotiated session.
uint32_t mrl_halden_get_negoed_rx_srcid(mrl_halden_t* halden, int32_t media_type);
// The initial state of the media type's session in the local entity.
bool mrl_halden_get_local_init_state(mrl_halden_t* halden, int32_t media_type);
// The negotiated CCFS version (entity-level feature 0); 0 without one.
uint32_t mrl_halden_get_ccfs_ver(mrl_halden_t* halden);
// Bit flags of the codec versions of a session's features (index -1: the
// entity's own): 0x1 VP8 version 1, 0x2 VP8 version 2, 0x100 AVC version 1.
uint32_t mrl_halden_get_vid_codec_ver(hld_entity_t* entity, int index);
// Whether the negotiated video session settled on a hardware (H.264) profile.
bool mrl_halden_is_avc_negotiated(mrl_halden_t* halden);
// Whether the negotiated data sessions cover both directions.
bool mrl_halden_is_data_sess_negoed(mrl_halden_t* halden);
// Whether the negotiation settled on end-to-end media encryption.
bool mrl_halden_is_e2ee_enabled(mrl_halden_t* halden);
