// The presentation stream's record and the internals its tests and the
// command decoder's fuzz target reach.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "callengine/stream/mrl_fps_regulator.h"
#include "callengine/stream/mrl_stream_int.h"
#include "callengine/stream/mrl_stream_presn.h"
#include "callengine/stream/mrl_stream_vrecv.h"

// The commands of MXTP session 3 and the one media type they name.
enum : uint64_t {
  MRL_PRESN_CMMD_START = 1,
  MRL_PRESN_CMMD_STOP = 2,
  MRL_PRESN_MEDIA_VIDEO = 1,
};

// The presentation service's MXTP sessions.
enum : uint32_t {
  MRL_PRESN_SESS_CMMD = 3,
  MRL_PRESN_SESS_VIDEO = 4,
};

// The kinds of the data transport's session-event packs.
enum : uint32_t {
  MRL_PRESN_SESS_EVT_STATUS = 0,
  MRL_PRESN_SESS_EVT_EXCEPTION = 1,
  MRL_PRESN_SESS_EVT_PAUSE_REQUESTED = 2,
  MRL_PRESN_SESS_EVT_RESUME_REQUESTED = 3,
};

// A decoded command: the values read so far and where reading stopped.
typedef enum mrl_presn_cmmd_result {
  MRL_PRESN_CMMD_OK = 0,
  MRL_PRESN_CMMD_BAD_CMMD = 1,      // no command value
  MRL_PRESN_CMMD_BAD_MEDIA = 2,     // START or STOP without a media type
  MRL_PRESN_CMMD_BAD_REL_CODE = 3,  // STOP without a release code
} mrl_presn_cmmd_result_t;

typedef struct mrl_presn_cmmd {
  uint64_t cmmd;
  uint64_t media;     // START and STOP
  uint64_t rel_code;  // STOP
} mrl_presn_cmmd_t;

// Reads one command; each value from the bytes the previous one left.
// Commands other than START and STOP stop after the command value (OK).
mrl_presn_cmmd_result_t _mrl_presn_cmmd_parse(const uint8_t* data, size_t len, mrl_presn_cmmd_t* out);
// Writes START (`01 01`) or STOP (`02 01`, then the release code in its
// shortest form); the length written, 0 when `cap` is too small.
size_t _mrl_presn_cmmd_write(uint64_t cmmd, uint64_t rel_code, uint8_t* out, size_t cap);

// The picture time of a received frame in ticks of the clock rate:
// ns x rate / 1e9 with a 128-bit intermediate, truncated towards zero.
int64_t _mrl_presn_ns_to_ticks(int64_t ns, int64_t clock_rate);

// The latest STREAM_REPORT_STAT figures, kept for whoever reads them.
typedef struct mrl_presn_mon_info {
  uint16_t width;
  uint16_t height;
  uint32_t res_type;
  uint32_t frames;  // encoded (send) or decoded (receive)
  int64_t target_kbps;  // send only
  float fps;
} mrl_presn_mon_info_t;

typedef struct mrl_stream_presn {
  mrl_stream_t base;
  int64_t clock_rate;
  mrl_stream_vrecv_t vrecv;  // receive streams: the delivery of decoded pictures
  uint32_t codec;
  int32_t max_fps;
  int32_t max_res_class;
  // Send streams with a maximum frame rate: made at the first open, read by
  // the capture thread, released with the stream's last reference (a send
  // that passed its checks just before close may still be using it).
  std::atomic<mrl_fps_regulator_t*> fps_reg;
  // Written on the data transport's queue, read on the capture thread.
  std::atomic<uint8_t> send_congested;
  std::atomic<uint8_t> vsess_paused;
  uint32_t last_src_offset;
  mrl_presn_mon_info_t mon;
} mrl_stream_presn_t;

inline mrl_stream_presn_t* _mrl_presn(mrl_stream_t* s) { return reinterpret_cast<mrl_stream_presn_t*>(s); }
