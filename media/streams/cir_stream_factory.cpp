// The stream factory: a zone and a task queue per stream, then the creator
// of the stream's type.
#include "media/streams/cir_stream_factory.h"

#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_create_by_dir.h"
#include "media/streams/cir_stream_gw_audio.h"
#include "media/streams/cir_stream_gw_video.h"
#include "media/streams/cir_stream_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_taskqueue.h"

namespace {

// A stream is made in three steps: its type picks the queue kind and priority, a zone and a task
// queue are made, and a switch on the type calls the matching creator. The plain entry checks the
// type and then calls the entry with queue options, so both share one path for making and
// releasing resources. Success and failure leave through the same release code, and the caller
// sees failure only as null.
constexpr const char* kTag = "S.FACT";

// A plain range check, which relies on the type values running without gaps from NORMAL_AUDIO to
// PRESENTATION_VIDEO. A type added after the last one is refused until the upper bound moves.
bool type_is_valid(uint32_t type) {
  return type >= CIR_STREAM_TYPE_NORMAL_AUDIO && type <= CIR_STREAM_TYPE_PRESENTATION_VIDEO;
}

void log_invalid_type(uint32_t type) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create stream [reason:Invalid stream_type[%s]", cir_stream_type_name(type));
}

struct QueueOptions {
  int32_t type;
  int32_t prio;
};

QueueOptions queue_options_of(uint32_t type) {
  switch (type) {
    case CIR_STREAM_TYPE_NORMAL_AUDIO:
    case CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX:
      return {OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH};
    case CIR_STREAM_TYPE_NORMAL_VIDEO:
    case CIR_STREAM_TYPE_PRESENTATION_VIDEO:
      return {OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT};
    default:
      return {OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT};
  }
}

// The direction counts only for normal audio, normal video, RTP and presentation; the gateway and
// mix types ignore it, so a wrong direction there goes unnoticed.
cir_stream_t* create_by_type(void* ctx, const char* name, uint32_t dir, uint32_t type, osm_zone_t* zone,
                             osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack) {
  switch (type) {
    case CIR_STREAM_TYPE_NORMAL_AUDIO:
      return cir_stream_audio_create(ctx, name, zone, taskq, dir, frame_zone, crte_pack);
    case CIR_STREAM_TYPE_NORMAL_VIDEO:
      return cir_stream_video_create(ctx, name, zone, taskq, dir, frame_zone);
    case CIR_STREAM_TYPE_RTP:
      if (dir == CIR_DIRECTION_TX) return cir_stream_rtp_tx_create(ctx, name, zone, taskq, frame_zone, crte_pack);
      if (dir == CIR_DIRECTION_RX) return cir_stream_rtp_rx_create(ctx, name, zone, taskq, frame_zone, crte_pack);
      // A bad RTP direction ends here without a log line, unlike the audio, video and presentation
      // creators, which log it.
      return nullptr;
    case CIR_STREAM_TYPE_W2Q_AUDIO:
      // The gateway creators take the frame zone before the task queue, the reverse of the other
      // creators, and receive neither ctx nor crte_pack.
      return cir_stream_w2q_audio_create(name, zone, frame_zone, taskq, nullptr);
    case CIR_STREAM_TYPE_Q2W_AUDIO:
      return cir_stream_q2w_audio_create(name, zone, frame_zone, taskq, nullptr);
    case CIR_STREAM_TYPE_W2Q_VIDEO:
      return cir_stream_w2q_video_create(name, zone, frame_zone, taskq, nullptr);
    case CIR_STREAM_TYPE_Q2W_VIDEO:
      return cir_stream_q2w_video_create(name, zone, frame_zone, taskq, nullptr);
    case CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX:
      return cir_stream_audio_rx_mix_create(ctx, name, zone, taskq, frame_zone);
    case CIR_STREAM_TYPE_PRESENTATION_VIDEO:
      return cir_stream_presentation_create(ctx, name, zone, taskq, dir, frame_zone);
    default:
      log_invalid_type(type);
      return nullptr;
  }
}

}  // namespace

extern "C" cir_stream_t* cir_stream_factory_create_stream(cir_inst_t* cir, const char* name, uint32_t dir,
                                                          uint32_t type, cir_frame_zone_t* frame_zone,
                                                          osm_ova_t* crte_pack) {
  OSM_TRACF_BEGIN_FMT("(label:%s)", name ? name : "");
  cir_stream_t* stream = nullptr;
  // Checked first, so that a bad type costs no zone or task queue.
  if (!type_is_valid(type)) {
    log_invalid_type(type);
  } else {
    const QueueOptions q = queue_options_of(type);
    stream = cir_stream_factory_create_stream_with_queue_options(cir, name, dir, type, frame_zone, q.type, q.prio,
                                                                 crte_pack);
  }
  OSM_TRACF_END();
  return stream;
}

// The type is not checked up front here: a bad one still gets a zone and a queue, then falls to
// the default case of create_by_type, which logs it and returns null, and both are released below.
cir_stream_t* cir_stream_factory_create_stream_with_queue_options(cir_inst_t* cir, const char* name, uint32_t dir,
                                                                  uint32_t type, cir_frame_zone_t* frame_zone,
                                                                  int32_t queue_type, int32_t priority,
                                                                  osm_ova_t* crte_pack) {
  OSM_TRACF_BEGIN_FMT("(name:%s)", name ? name : "");
  const char* label = name ? name : "";
  osm_zone_t* zone = osm_zone_create(label);
  // The queue is made in the zone, so it is not tried when the zone failed.
  osm_taskqueue_t* taskq = zone ? cir_taskqueue_create(zone, label, queue_type, priority) : nullptr;
  cir_stream_t* stream = nullptr;
  if (!zone || !taskq) {
    OSM_LOG_ASSERT("Failed to prepare resources");
  } else {
    stream = create_by_type(cir, name, dir, type, zone, taskq, frame_zone, crte_pack);
  }
  // These run whether or not a stream was made. The queue goes before the zone it was created in;
  // keep that order.
  if (taskq) osm_taskqueue_release(taskq);
  if (zone) osm_obj_release_default(zone);
  OSM_TRACF_END();
  return stream;
}
