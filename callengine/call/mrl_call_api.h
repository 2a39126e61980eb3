// The tasks behind the public call functions of mrl_call.h that make,
// answer, join, accept and end a call and start and stop its media: the
// functions check their arguments on the caller's thread, fill an argument
// record (mrl_call_util.h) and post one of these tasks to the call's work
// queue. Internal to call control; every task runs on the call's work queue
// and returns its argument record to the pool.
#pragma once

// The disconnect: in I_SETUP to COMM the release step runs with the cause,
// the releaser of the call's role, the phrase and the user release code the
// record carries; in IDLE, TRY_RELEASE and RELEASED it only logs.
void _mrl_call_task_disconnect(void* arg);
// Media start and stop through the STRM_CTRL handshake; the completion
// fires NOK on the callback queue at once when the call cannot ask.
void mrl_call_task_media_start(void* arg);
void mrl_call_task_media_stop(void* arg);
// Hands the loudness to the call's audio media set.
void mrl_call_task_notify_audio_hw_loudness(void* arg);
