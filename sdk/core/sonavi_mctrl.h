// Media-control requests: a request of the application (mute my audio send,
// pause my video, silence a sub-group, ...) packed with its arguments, a
// readiness test and a run function. Running one posts it to the engine
// callback queue "mrl-cbq"; there it runs at once when its communication is
// ready, otherwise it waits in the communication's pended map under its
// name until sonavi_mctrl_proc_pended runs or fails the waiting ones. A
// name holds one waiting request: a newer one replaces it and the older one
// is reported failed. Results reach the caller's sonavi_result_cb pairs on
// the engine callback queue.
#pragma once

#include <cstdint>

#include "runtime/osm_hashmap.h"
#include "runtime/osm_ova.h"
#include "sdk/core/sonavicore.h"

enum : uint32_t { SONAVI_MCTRL_NAME_SIZE = 32 };

typedef struct sonavi_mctrl sonavi_mctrl_t;
// The communication record of a call or conference.
typedef struct sonavi_comm sonavi_comm_t;

// Performs the request (reads its argument pack from the start) and reports
// its outcome with sonavi_mctrl_fire_result.
typedef void (*sonavi_mctrl_run_fn)(sonavi_mctrl_t* mctrl);
// True when a request for `comm` can run now.
typedef bool (*sonavi_mctrl_is_ready_fn)(sonavi_comm_t* comm);

// A new request with one reference for the caller; owner and args (an
// argument pack) are retained for its life. Null (MAJ line) when the name
// is missing or does not fit 31 characters, or owner or args cannot be
// retained.
sonavi_mctrl_t* sonavi_mctrl_create(const char* name, void* owner, sonavi_comm_t* comm, osm_ova_t* args,
                                    sonavi_mctrl_run_fn run, sonavi_mctrl_is_ready_fn is_ready, void* result_user,
                                    sonavi_result_cb result_handler, uint8_t share, void* share_result_user,
                                    sonavi_result_cb share_result_handler);
bool sonavi_mctrl_retain(sonavi_mctrl_t* mctrl);
void sonavi_mctrl_release(sonavi_mctrl_t* mctrl);

// Posts the request to the engine callback queue; false (and no report) when
// the map or the request cannot be retained or the post fails.
bool sonavi_mctrl_run(sonavi_mctrl_t* mctrl, osm_hashmap_t* pended);
// Reports result != 0 to both result pairs, each when set, asynchronously
// on the engine callback queue.
void sonavi_mctrl_fire_result(sonavi_mctrl_t* mctrl, int32_t result);
// Engine callback queue only: runs (fail 0) or fails (fail 1) every waiting
// request of the map and empties it.
void sonavi_mctrl_proc_pended(osm_hashmap_t* pended, uint8_t fail);

const char* sonavi_mctrl_get_name(const sonavi_mctrl_t* mctrl);
void* sonavi_mctrl_get_owner(const sonavi_mctrl_t* mctrl);
sonavi_comm_t* sonavi_mctrl_get_comm(const sonavi_mctrl_t* mctrl);
osm_ova_t* sonavi_mctrl_get_args(const sonavi_mctrl_t* mctrl);
uint8_t sonavi_mctrl_get_share(const sonavi_mctrl_t* mctrl);
