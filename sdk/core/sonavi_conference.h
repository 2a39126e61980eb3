// The conference of the portable core: the join parameter record and its
// checks, joining a group call (joined over REST, then participated in the
// call engine), leaving it, and the disconnection that ends it with one
// DISCONNECTED event; its hold (sonavi_conference_hold.cpp), its peer
// video requests (sonavi_conference_video.cpp) and its sub-groups
// (sonavi_subgrp.h). The entries the Windows interface calls are declared
// in sonavicore.h; this header adds the checks and the record's text.
//
// A conference (`sonavi_conference_t`) begins with the communication
// record (sonavi_comm.h), so every sonavi_comm_* operation takes it.
//
// Threads: the entries run on the application's thread, where they only
// check, register and post; the REST answer arrives on the SDK task queue
// "sonavi" and is posted on; every task, engine callback and event runs on
// the engine callback queue "mrl-cbq". Tasks hold a reference to the
// conference while queued.
//
// References: the creator holds the first one. A join that returns 0 takes
// one more, which the engine call's finaliser gives back when the engine
// destroys its call, or the disconnection when the conference never got
// an engine call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "runtime/osm_json.h"
#include "sdk/core/sonavicore.h"

// Results of a join.
enum : int32_t {
  SONAVI_CONF_JOIN_OK = 0,
  SONAVI_CONF_JOIN_INVALID_PARAM = 1,
  SONAVI_CONF_JOIN_ALREADY_EXISTS = 2,
  SONAVI_CONF_JOIN_SAME_ID = 5,
  SONAVI_CONF_JOIN_REUSED = 6,
};

// Room types.
enum : int32_t {
  SONAVI_CONF_ROOM_DEFAULT = 0,
  SONAVI_CONF_ROOM_SUBGROUP = 1,
};

// False, after the CRIT line of the first failing check, for a record that
// was not initialised, still holds an unset mark, lacks a text or handler
// it needs, or carries an identity that does not fit the communication
// record (ids over 255 characters, the country code over 15, the user
// conference data over 4095).
bool sonavi_conference_param_is_valid(const sonavi_conference_param_t* param);
// The record's text for the log, at most `size` bytes with the terminator;
// returns the characters written (0 when nothing fits).
size_t sonavi_conference_param_to_str(const sonavi_conference_param_t* param, char* buf, size_t size);

// Fills the engine's conference record from the join answer's "data"
// object: false, with the assertion line of the first missing or non-text
// address, when "dorakAddress", "krestoAddress" or "krestoZone" is not a
// text (the record keeps what was filled so far).
bool _make_confernece_param(mrl_conf_param_t* conf, const char* room_id, const char* room_svc_id, int32_t room_type,
                            osm_json_t* data, uint8_t auto_disconn_disabled);
// 0 and 1 stay, any other type is 0 with a warning.
int32_t _convert_conf_type(int32_t type);
