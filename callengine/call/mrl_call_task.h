// Call tasks on the call's work queue that the set-up, accept and release
// steps post: the accept, the no-answer timer's task and the release task
// that finalises the call's timers and the media channel's hold on the call.
// Internal to call control.
#pragma once

// The accept (an argument record: call, initial media, exchange data).
void mrc_task_accept_call(void* arg);
// The no-answer timer fired (the call).
void mrc_task_on_no_answer_tmr(void* call);
// Drops one reference to the call (the call).
void mrc_task_release_call(void* call);
