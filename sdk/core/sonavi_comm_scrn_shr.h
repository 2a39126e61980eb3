// Own screen sharing: starting and stopping the call's presentation send
// stream on request. A request's result pair is kept until the stream's
// state change confirms it (reported by the media events); a start made
// before the media path is established waits until the owner replays it.
//
// States (`scrn_started`, stored result pair): OFF (0, none), PENDING (1,
// the start's; not connected), STARTING (1, the start's; START accepted), ON
// (1, none; STARTED confirmed), STOPPING (0, the stop's; STOP accepted).
//
// Threads: the entries run on the application's thread; the tasks,
// completions and confirmations on the engine callback queue, which alone
// changes the three fields.
#pragma once

#include <cstdint>

#include "sdk/core/sonavi_comm.h"

// 1 when queued; the result pair hears once, asynchronously.
uint8_t sonavi_comm_start_screen_sharing(sonavi_comm_t* comm, void* result_user, sonavi_result_cb result_handler);
// `reason` is an engine stop code: 1 (USER) or 51 to 90.
uint8_t sonavi_comm_stop_screen_sharing(sonavi_comm_t* comm, uint32_t reason, void* result_user,
                                        sonavi_result_cb result_handler);

// Engine callback queue: the confirmations of the presentation send stream
// reaching STARTED and STOPPED.
void _sonavi_comm_scrn_shr_on_started(sonavi_comm_t* comm);
void _sonavi_comm_scrn_shr_on_stopped(sonavi_comm_t* comm);
