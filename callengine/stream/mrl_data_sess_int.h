// Internal entry of the data sessions: the MXTP receive session's frame
// function, which the module's tests call with frames of their own.
#pragma once

#include "callengine/stream/mrl_data_sess.h"

// A received frame (the caller keeps its reference): the session's header
// (timestamp, flag byte) and the sender's source id (descriptor csrc) are
// read, the rest is the data. 0, or -100 for a session being released.
int32_t _mrl_data_sess_on_rx_frame(mrl_data_sess_t* sess, cir_frame_t* frame);
// The bytes a sender puts in front of every frame's data.
enum : uint32_t { MRL_DATA_SESS_FRAME_HDR_LEN = 9 };
