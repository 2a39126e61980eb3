// Test controls of the stand-ins of the media-set layer that the call object
// calls and of the data sessions whose events the
// call and the data transport deliver. The stand-ins define the owners'
// functions declared in callengine/call/mrl_call_deps.h and
// callengine/mediaset/mrl_media_deps.h; they record what they are asked and
// answer as a test tells them. Never linked into a product library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/call/mrl_call.h"
#include "callengine/mediaset/mrl_media_deps.h"
#include "runtime/osm_array.h"


// ---- data sessions --------------------------------------------------------
//
// The call's data-session functions make sessions of these stand-ins: they
// open or fail as the test says, report their status and exceptions
// through the call parameters' data-event handler on the callback queue
// (the call's real delivery), take frames while OPENED, deliver frames on
// the test's thread to their receive handler, and run their finaliser when
// their last reference goes.

// What a data session was handed by the data transport.
struct MrlDataSessRecord {
  int32_t query_regs = 0;  // _mrl_data_sess_register_userid_query_cb calls
  mrl_mxtp_trans_userid_query_fn query = nullptr;
  void* query_ctx = nullptr;
  std::vector<uint32_t> events;  // ids given to _mrl_data_sess_dispatch_cir_event, in order
  int32_t stat_requests = 0;     // _mrl_data_sess_request_stat calls
};
// A sending session of stream 100 with no call (one reference), described
// as `desc` (mrl_data_sess_get_desc) when one is given.
mrl_data_sess_t* mrl_standin_data_sess_create(const char* desc = nullptr);
MrlDataSessRecord mrl_standin_data_sess_record(mrl_data_sess_t* sess);
int32_t mrl_standin_data_sess_alive(void);

// How mrl_data_sess_open answers: completed with success (and then the
// status OPENED reported), completed with failure, refused at once, or
// held until mrl_standin_data_sess_complete_open.
enum MrlStandinOpen : int32_t {
  MRL_STANDIN_OPEN_OK = 0,
  MRL_STANDIN_OPEN_FAIL = 1,
  MRL_STANDIN_OPEN_REFUSE = 2,
  MRL_STANDIN_OPEN_HOLD = 3,
};
void mrl_standin_data_sess_set_open(int32_t mode);
// The call's creates answer none while `refuse` holds; rejects answer `ok`.
void mrl_standin_data_sess_refuse_create(bool refuse);
void mrl_standin_data_sess_set_reject_answer(bool ok);
// Whether sent frames are kept (default true; off for benchmarks).
void mrl_standin_data_sess_keep_frames(bool keep);
// Back to the defaults, records forgotten.
void mrl_standin_data_sess_reset(void);

// The newest live session of that direction and stream id, with a
// reference for the caller (release with mrl_data_sess_release), or none.
mrl_data_sess_t* mrl_standin_data_sess_find(int32_t dir, uint32_t stream_id);
// Completes a held open; the test then reports the status itself.
void mrl_standin_data_sess_complete_open(mrl_data_sess_t* sess, bool failed);
// Reports a status (and the close reason with CLOSING) or an exception.
void mrl_standin_data_sess_status(mrl_data_sess_t* sess, int32_t status, int32_t close_reason = 0);
void mrl_standin_data_sess_exception(mrl_data_sess_t* sess, int32_t exception, bool on);
// Reports a peer's offer of a stream through the call's data-event handler.
void mrl_standin_data_sess_incoming(mrl_call_t* call, uint32_t stream_id, const char* svc_id, int32_t type);
// Hands one frame to the receive handler on the calling thread; false when
// the session has none.
bool mrl_standin_data_sess_deliver(mrl_data_sess_t* sess, const void* data, uint64_t len, uint64_t timestamp,
                                   uint64_t offset);
// Frames a sending session took (when kept), and how many in all.
std::vector<std::string> mrl_standin_data_sess_frames(mrl_data_sess_t* sess);
uint64_t mrl_standin_data_sess_frame_count(mrl_data_sess_t* sess);
// The destination the last change asked for ("user@svc", "" for every member).
std::string mrl_standin_data_sess_dest(mrl_data_sess_t* sess);
// The rejects the call's reject function took, as "svc/stream/reason".
std::vector<std::string> mrl_standin_data_sess_rejects(void);
