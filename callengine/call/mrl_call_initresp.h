// The task that starts every call, whatever its role: it binds the role and
// the communication type, builds the call's configuration, prepares the
// connection, media sets, offer and proxy session, and moves the call to
// the first state of its role. Internal to call control.
#pragma once

// Runs on the call's work queue with an argument record (mrl_call_arg_t)
// holding the call and its parameters; returns the record to the pool.
void mrc_task_initresp_call(void* arg);
