// Inside the MXTP streams: the stream record.
#pragma once

#include "media/transport/cir_mxtp_stream.h"
#include "runtime/osm_array.h"

struct cir_mxtp_stream {
  osm_obj_t obj;  // "%u|%s" (stream id, service id)
  uint32_t stream_id;
  osm_ostr_t* service_id;  // held
  uint64_t next_send_offset;
  uint64_t acked_offset;
  osm_array_t* parked;  // received elements waiting for their session, oldest first
  // The transport's bookkeeping of a stream its receive path parks for (its
  // queue only; the sessions do not read these).
  uint8_t announce;       // incoming-session notice, cir_mxtp_stream_announce_e
  bool unaccepted;        // made by the receive path, no receive session yet
  uint64_t parked_bytes;  // memory of the elements the transport parked here
};

enum cir_mxtp_stream_announce_e : uint8_t {
  CIR_MXTP_STREAM_NOT_ANNOUNCED = 0,
  CIR_MXTP_STREAM_NOTICE_POSTED = 1,
  CIR_MXTP_STREAM_ANNOUNCED = 2,
  // The notice found no stream data: the stream is announced when its
  // first stream data is parked.
  CIR_MXTP_STREAM_AWAITING_DATA = 3,
};
