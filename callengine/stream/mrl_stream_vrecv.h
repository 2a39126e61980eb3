// Receive delivery shared by the video and presentation receive streams: the
// media engine's receive target hands each decoded frame here, and the frame
// reaches the application's receive callback either at once (on the media
// engine's thread) or through a delivery work queue, with at most two
// deliveries waiting there.
//
// How a kind uses it:
// - embed one mrl_stream_vrecv_t in the kind's record (the record is
//   zero-filled by the stream base) and call _mrl_stream_vrecv_init at create
//   with the pool name ("mrl-stream-recv-vid" or "mrl-stream-recv-psn"), the
//   receive callback, the optional delivery work queue (retained here), the
//   kind's log texts, its fill-and-call function and an optional hook;
// - _mrl_stream_vrecv_reset at open, _mrl_stream_vrecv_clear_cb at close,
//   _mrl_stream_vrecv_release in the kind's release function;
// - in the create-target slot make a target whose media callback calls
//   _mrl_stream_vrecv_on_media(stream, &record->vrecv, frame) and returns its
//   result.
//
// Threads: _mrl_stream_vrecv_on_media runs on the media engine's thread; the
// hook runs there too; the fill-and-call function runs there or on the
// delivery work queue; the drop event (VIDEO_RECV_DROP) is fired on the
// stream's work queue. Init, reset, clear and release run on the stream's
// work queue (or at create and last release).
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/stream/mrl_stream.h"
#include "media/core/cir_frame.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_workqueue.h"

// The application's receive callback: the kind's received-frame record
// (valid during the call only) and the stream's user data.
typedef void (*mrl_stream_recv_frame_cb)(void* frame, void* user_data);

// Fills the kind's received-frame record from the frame and calls `cb` with
// it and the stream's user data. The frame stays valid during the call.
typedef void (*mrl_stream_vrecv_fill_fn)(mrl_stream_t* s, cir_frame_t* frame, mrl_stream_recv_frame_cb cb);
// Runs for every frame that passed the state checks and got a delivery
// record, before the callback check (the video stream notes the received
// resolution there).
typedef void (*mrl_stream_vrecv_hook_fn)(mrl_stream_t* s, cir_frame_t* frame);

// The kind's log texts. `too_many` is a format taking the stream's label
// (%s) and the pending count (%d).
typedef struct mrl_stream_vrecv_texts {
  const char* tag;           // the kind's log tag ("mSTREAM_V", "mSTREAM_P")
  const char* released;      // the stream could not be retained (level 2)
  const char* alloc_failed;  // no delivery record (assertion)
  const char* too_many;      // a frame dropped because two deliveries wait (level 2)
} mrl_stream_vrecv_texts_t;

typedef struct mrl_stream_vrecv {
  osm_mempool_t* pool;      // delivery records, 3 per chunk
  osm_workqueue_t* dlv_wq;  // retained, or null: deliver on the media engine's thread
  // Cleared by close on the work queue, read on the delivering threads.
  std::atomic<mrl_stream_recv_frame_cb> cb;
  // Deliveries posted to dlv_wq that have not run yet.
  std::atomic<int32_t> pending;
  const mrl_stream_vrecv_texts_t* texts;  // static storage
  mrl_stream_vrecv_fill_fn fill;
  mrl_stream_vrecv_hook_fn hook;  // may be null
} mrl_stream_vrecv_t;

// At most this many deliveries wait on the delivery work queue.
constexpr int32_t kMrlStreamVrecvMaxPending = 2;

// False when the pool cannot be made (nothing is then held). A delivery work
// queue that cannot be retained is left unset (frames are delivered at once).
bool _mrl_stream_vrecv_init(mrl_stream_vrecv_t* r, mrl_stream_t* s, const char* pool_name,
                            mrl_stream_recv_frame_cb cb, osm_workqueue_t* dlv_wq,
                            const mrl_stream_vrecv_texts_t* texts, mrl_stream_vrecv_fill_fn fill,
                            mrl_stream_vrecv_hook_fn hook);
// Open: no delivery pending.
void _mrl_stream_vrecv_reset(mrl_stream_vrecv_t* r);
// Close: frames arriving from now on, and deliveries still waiting, reach no
// callback.
void _mrl_stream_vrecv_clear_cb(mrl_stream_vrecv_t* r);
// Last release of the stream: the pool and the delivery work queue.
void _mrl_stream_vrecv_release(mrl_stream_vrecv_t* r);
// The receive target's media callback body: 0 when the frame was taken
// (delivered, posted, dropped or not wanted), -100 when the stream is being
// released, not started, or no delivery record could be had. The frame
// stays the caller's; a posted delivery holds a reference of its own.
int32_t _mrl_stream_vrecv_on_media(mrl_stream_t* s, mrl_stream_vrecv_t* r, cir_frame_t* frame);
