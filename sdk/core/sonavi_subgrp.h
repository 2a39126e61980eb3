// Sub-groups of a conference: the model (a sub-group's info with its peer
// entries, and the peers array handed to readers) and what the conference
// does with it: subscriptions of server channels, the stream operations of
// a sub-group room, the channel updates of subscribed sub-groups and the
// main sub-group kept from the room's participants. The entries the Windows
// interface calls are declared in sonavicore.h; this header adds the
// model's writers and the internals the conference's other modules call.
//
// Threads: the model is changed on the engine callback queue only. Readers
// on other threads hold a reference to the info or entry they read; an
// info's peer table is guarded by its own lock, so that a reader can list
// it while the queue changes it, and the flags are atomic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_ostr.h"
#include "sdk/core/sonavicore.h"

enum : int32_t {
  SONAVI_SUBGRP_PEER_UPDATE_NONE = 0,
  SONAVI_SUBGRP_PEER_UPDATE_PUBLIC = 1,
  SONAVI_SUBGRP_PEER_UPDATE_PRIVATE = 2,
};

enum : uint32_t {
  SONAVI_SUBGRP_NAME_MAX = 15,      // characters of a sub-group name
  SONAVI_SUBGRP_EVENT_MAX = 100,    // entries of one list of one event
  SONAVI_SUBGRP_FOCUS_MAX = 100,    // names of an automatic volume control
  SONAVI_SUBGRP_VOLUME_MAX = 110,
};

// ---- the model ------------------------------------------------------------------

// A new info with one reference: `name` null for the main sub-group; the
// options are stored as given. Null when memory is short.
sonavi_subgrp_info_t* sonavi_subgrp_info_create(const char* name, const sonavi_subgrp_options_t* options);
// The name as a text object (borrowed), null for the main sub-group.
osm_ostr_t* sonavi_subgrp_info_get_name_ostr(sonavi_subgrp_info_t* subgrp);
// The entry of `peer`, made (and held by the info) when there is none; no
// reference for the caller. Null when the entry cannot be made.
sonavi_subgrp_peer_t* sonavi_subgrp_info_add_peer(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer);
// The entry of `peer` or null; no reference for the caller.
sonavi_subgrp_peer_t* sonavi_subgrp_info_find_peer(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer);
// Clears the entry's sending-video flag and takes it out of the info.
void sonavi_subgrp_info_remove_peer(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer);
void sonavi_subgrp_info_set_auto_volume_focused(sonavi_subgrp_info_t* subgrp, uint8_t focused);
void sonavi_subgrp_info_set_silenced(sonavi_subgrp_info_t* subgrp, uint8_t silenced);
// Stores the volume in the peer's entry; MAJ line when the peer has none.
void sonavi_subgrp_info_set_peer_volume_setting(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer,
                                               uint32_t volume);
void sonavi_subgrp_peer_set_sending_video(sonavi_subgrp_peer_t* peer, uint8_t sending);
// An empty peers array with one reference.
sonavi_peers_array_t* sonavi_peers_array_create(void);

// ---- the conference's internals (engine callback queue) ---------------------------

// One room member of a participants update, as the main sub-group reads it.
struct sonavi_subgrp_member_t {
  const char* userid;
  const char* svc_id;  // or null
  uint32_t media_flags;  // bit 1: video
};

// The subscribed sub-group of that name, or the main sub-group for a null
// or empty name; null when none is subscribed under the name.
sonavi_subgrp_info_t* _get_subgrp_info(sonavi_conference_t* conf, const char* name);
// Brings the main sub-group up to date with a participants update (after
// the room's own update event) and reports its changes as sub-group events.
void _proc_subgroup_update(sonavi_conference_t* conf, const sonavi_subgrp_member_t* connected, size_t connected_cnt,
                           const sonavi_subgrp_member_t* disconnected, size_t disconnected_cnt);
// Takes a peer that left the room out of every sub-group, reporting it once
// per subscribed sub-group that reports peers or, failing that, video.
void _remove_peer_from_all_subgroups(sonavi_conference_t* conf, sonavi_peer_info_t* peer);
// The completion of every sub-group stream operation: (engine result, the
// operation's result context).
void _cb_stream_completion(int32_t result, void* ctx);
