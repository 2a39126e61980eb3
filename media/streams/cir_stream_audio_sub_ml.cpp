// Sub-media-lines of an audio stream. Everything here runs on the stream's
// task queue: the set is made at the stream's open, started and stopped with
// it, and sources are plugged in and out by its control handlers. Frames of a
// plugged-in source enter its line from the source's own thread and run on
// the same queue.
#include "media/streams/cir_stream_audio_sub_ml.h"

#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

// Mixes local sources into a stream, each over its own line made of a resampler and the shared
// mixer. Lines and resamplers sit in two arrays matched by index, so both must grow and shrink
// together. A line's SSRC is the sole record of its use: plug-in takes a line with SSRC 0, writes
// the source's SSRC there and opens a mixer track under that number; plug-out finds the line by it
// and sets it back to 0. Create comes first, start and stop act on the whole set, and release
// takes the lines apart.
struct cir_stream_audio_sub_ml {
  cir_module_t* mixer;       // retained
  osm_array_t* lines;        // the media lines; a line's SSRC is 0 while it is free
  osm_array_t* resamplers;   // one per line, in the same order
};

namespace {

constexpr char kTag[] = "S.A.ST";
constexpr uint32_t kCtrlAddTrack = 0x30001;  // the mixer node's controls
constexpr uint32_t kCtrlDelTrack = 0x30002;

// Returns the array's pointer without taking a reference, so it is good while the line stays in
// the array. Callers keep i between 0 and line_count - 1.
cir_media_line_t* line_at(cir_stream_audio_sub_ml_t* set, int32_t i) {
  return static_cast<cir_media_line_t*>(osm_array_obj_get(set->lines, i));
}

cir_module_t* resampler_at(cir_stream_audio_sub_ml_t* set, int32_t i) {
  return static_cast<cir_module_t*>(osm_array_obj_get(set->resamplers, i));
}

int32_t line_count(cir_stream_audio_sub_ml_t* set) { return static_cast<int32_t>(osm_array_get_count(set->lines)); }

// One more line: resampler (opened with the attribute) into the mixer. The
// arrays take the lasting references.
bool add_line(cir_stream_t* stream, cir_stream_audio_sub_ml_t* set, const cir_media_attr_t* attr) {
  osm_taskqueue_t* taskq = cir_stream_get_taskqueue(stream);
  cir_media_line_t* line = cir_media_line_create(cir_iface_get_name(&stream->unit.iface), taskq,
                                                 cir_stream_get_frame_zone(stream), cir_stream_get_ova_pool(stream));
  if (!line) {
    OSM_LOG_ASSERT("media-line for sub-track create fail");
    return false;
  }
  cir_module_t* rs = cir_mod_factory_create_node(cir_stream_get_mod_factory(stream), "resampler", "bmod", true, taskq,
                                                 cir_stream_get_internal_evtq(stream), nullptr, nullptr);
  // A node that exists but did not reach INITED is treated like one that could not be created.
  if (!rs || rs->status != CIR_MOD_STATUS_INITED) {
    OSM_LOG_ASSERT("Node resampler factory create fail");
    cir_module_release(rs);
    cir_media_line_release(line);
    return false;
  }
  // The open gets a copy, so the caller's attributes, which serve one line after another, stay as
  // they were.
  cir_media_attr_t copy = attr ? *attr : cir_media_attr_t{};
  // A build hands the mixer's output to this line's end unless the mixer has
  // one already; a mixer without one is left free for the stream's own line.
  const bool mixer_had_output = cir_unit_get_target(&set->mixer->unit) != nullptr;
  // Null attributes fail here on the same path as a refused open, so one cleanup covers both.
  bool ok = attr && cir_module_open(rs, &copy);
  if (!ok) {
    OSM_LOG_ASSERT("Failed to open resampler for sub-track");
  } else if (cir_media_line_build(line, 0, rs, set->mixer, CIR_MODULE_LIST_END) != 1) {
    OSM_LOG_ASSERT("media-line for sub-track build fail");
    ok = false;
  }
  // Runs after a failed build too, so a line that is about to go does not stay behind as the
  // mixer's output.
  if (!mixer_had_output) cir_unit_detach_target(&set->mixer->unit);
  if (ok) {
    // Both arrays are filled in this one place, which keeps index i of one paired with index i of
    // the other.
    osm_array_obj_add(set->resamplers, rs);
    osm_array_obj_add(set->lines, line);
  } else {
    cir_module_close(rs);
  }
  // Drops the references from creation. After success the arrays still hold both objects; after a
  // failure nothing here does.
  cir_module_release(rs);
  cir_media_line_release(line);
  return ok;
}

bool check_args(cir_stream_t* stream, cir_stream_audio_sub_ml_t* set, cir_source_t* source) {
  if (!stream) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream is NULL");
    return false;
  }
  if (!set) {
    OSM_LOG(OSM_LOG_MIN, kTag, "sub_ml is NULL");
    return false;
  }
  if (!source) {
    OSM_LOG(OSM_LOG_MIN, kTag, "source is NULL");
    return false;
  }
  // Were 0 let through, the duplicate check of plug-in would match a free line and report the
  // source as already plugged in.
  if (cir_source_get_ssrc(source) == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed, ssrc(0) marks a free line and cannot be plugged");
    return false;
  }
  return true;
}

}  // namespace

cir_stream_audio_sub_ml_t* cir_stream_audio_sub_ml_create(cir_stream_t* stream, const cir_media_attr_t* attr,
                                                          int32_t count, cir_module_t* mixer) {
  // 16 lines pass and 17 are refused. A count of 0 or less passes as well and gives a set without
  // lines, into which no source can be plugged.
  if (count > CIR_STREAM_AUDIO_SUB_ML_MAX) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "The requested num_track(%d) is exceed the maximum track(%d)", count,
            static_cast<int>(CIR_STREAM_AUDIO_SUB_ML_MAX));
    return nullptr;
  }
  if (!mixer) {
    OSM_LOG_ASSERT("nd_mixer is NULL");
    return nullptr;
  }
  if (!stream) {
    OSM_LOG_ASSERT("stream is NULL");
    return nullptr;
  }
  auto* set = static_cast<cir_stream_audio_sub_ml_t*>(
      osm_mem_calloc(stream->zone, 8, 1, sizeof(cir_stream_audio_sub_ml_t)));
  if (!set) {
    OSM_LOG_ASSERT("stream mix create failure");
    return nullptr;
  }
  set->lines = osm_array_create(nullptr);
  if (!set->lines) {
    OSM_LOG_ASSERT("sub_line_array create failure");
    osm_mem_release(set);
    return nullptr;
  }
  set->resamplers = osm_array_create(nullptr);
  // The mixer is retained last, once both arrays exist, so the failure branch has no mixer
  // reference to give back.
  if (!set->resamplers || !cir_module_retain(mixer)) {
    OSM_LOG_ASSERT("nd_resampler_array create failure");
    osm_array_release(set->resamplers);
    osm_array_release(set->lines);
    osm_mem_release(set);
    return nullptr;
  }
  // Stored before the first add_line, which builds onto set->mixer; the release in the loop needs
  // it as well.
  set->mixer = mixer;
  for (int32_t i = 0; i < count; ++i) {
    if (!add_line(stream, set, attr)) {
      // Release copes with a partly filled set: if the third of four lines fails, it takes down
      // the two that are in the arrays.
      cir_stream_audio_sub_ml_release(set);
      return nullptr;
    }
  }
  return set;
}

// Returns the first match, so a search for 0 yields the lowest free index. A null set gives -1,
// the same as no match.
int32_t cir_stream_audio_sub_ml_find_by_ssrc(cir_stream_audio_sub_ml_t* set, uint32_t ssrc) {
  if (!set) return -1;
  for (int32_t i = 0; i < line_count(set); ++i)
    if (cir_media_line_get_ssrc(line_at(set, i)) == ssrc) return i;
  return -1;
}

int32_t cir_stream_audio_sub_ml_find_empty(cir_stream_audio_sub_ml_t* set) {
  return cir_stream_audio_sub_ml_find_by_ssrc(set, 0);
}

int32_t cir_stream_audio_sub_ml_get_used_count(cir_stream_audio_sub_ml_t* set) {
  if (!set) return 0;
  int32_t used = 0;
  for (int32_t i = 0; i < line_count(set); ++i)
    if (cir_media_line_get_ssrc(line_at(set, i)) != 0) ++used;
  return used;
}

// Binds a source in four steps: attach it to a free line, write its SSRC on the line, add the
// mixer track, retain the stream. A failure undoes the steps already taken, so the stream's
// reference count changes on success alone.
int32_t cir_stream_audio_sub_ml_plugin_source(cir_stream_t* stream, cir_stream_audio_sub_ml_t* set,
                                              cir_source_t* source, uint8_t mute, uint8_t solo) {
  if (!check_args(stream, set, source)) return CIR_ERROR;
  const uint32_t ssrc = cir_source_get_ssrc(source);
  // One SSRC may hold one line, since the mixer track and plug-out both identify the source by
  // this number.
  if (cir_stream_audio_sub_ml_find_by_ssrc(set, ssrc) >= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed, ssrc(%d) is already pluged in", static_cast<int>(ssrc));
    return CIR_ERROR;
  }
  const int32_t i = cir_stream_audio_sub_ml_find_empty(set);
  if (i < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "There is no empty media-line to plug in");
    return CIR_ERROR;
  }
  cir_media_line_t* line = line_at(set, i);
  if (!cir_source_attach_target(source, cir_media_line_get_iface(line))) {
    OSM_LOG(OSM_LOG_MIN, kTag, "attach target for sub-track fail");
    return CIR_ERROR;
  }
  cir_media_line_set_ssrc(line, ssrc);
  if (cir_module_ctrl(set->mixer, kCtrlAddTrack, ssrc, static_cast<uint32_t>(mute), static_cast<uint32_t>(solo)) !=
      CIR_OK) {
    // The mixer has no track for it: the line stays free.
    OSM_LOG(OSM_LOG_MIN, kTag, "failed, the mixer refused the sub-track of ssrc(%d)", static_cast<int>(ssrc));
    // Detach first, then free: the line must not count as empty while this source still feeds it.
    cir_source_detach_target(source);
    cir_media_line_set_ssrc(line, 0);
    return CIR_ERROR;
  }
  // Taken last, when nothing can fail any more; plug-out gives it back.
  cir_stream_retain(stream);
  OSM_LOG(OSM_LOG_INFO, kTag, "source plugged-in to sub-line, ssrc:%d, active sub_line(%d/%d)", static_cast<int>(ssrc),
          cir_stream_audio_sub_ml_get_used_count(set), line_count(set));
  return CIR_OK;
}

// Reverses plug-in from the source's end: the source stops feeding the line before its track ends,
// and the line becomes free after that. The line is freed whatever the mixer answers.
int32_t cir_stream_audio_sub_ml_plugout_source(cir_stream_t* stream, cir_stream_audio_sub_ml_t* set,
                                               cir_source_t* source, uint32_t mode) {
  if (!check_args(stream, set, source)) return CIR_ERROR;
  const uint32_t ssrc = cir_source_get_ssrc(source);
  const int32_t i = cir_stream_audio_sub_ml_find_by_ssrc(set, ssrc);
  if (i < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "There is no media-line which uses ssrc(%d)", static_cast<int>(ssrc));
    return CIR_ERROR;
  }
  cir_source_detach_target(source);
  cir_module_ctrl(set->mixer, kCtrlDelTrack, ssrc, mode);
  cir_media_line_set_ssrc(line_at(set, i), 0);
  cir_stream_release(stream);
  OSM_LOG(OSM_LOG_INFO, kTag, "source plugged-out from sub-line, ssrc:%d, active sub_line(%d/%d)",
          static_cast<int>(ssrc), cir_stream_audio_sub_ml_get_used_count(set), line_count(set));
  return CIR_OK;
}

void cir_stream_audio_sub_ml_release(cir_stream_audio_sub_ml_t* set) {
  if (!set) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mix is NULL");
    return;
  }
  // Taking index 0 until nothing is left removes a line together with its resampler. Each line is
  // stopped and its resampler closed before the arrays drop their references.
  while (line_count(set) > 0) {
    cir_media_line_stop(line_at(set, 0));
    cir_module_close(resampler_at(set, 0));
    osm_array_obj_del(set->resamplers, 0);
    osm_array_obj_del(set->lines, 0);
  }
  osm_array_release(set->resamplers);
  osm_array_release(set->lines);
  // Matches the retain in create and comes after the lines that end in the mixer have left the
  // set.
  cir_module_release(set->mixer);
  osm_mem_release(set);
}

void cir_stream_audio_sub_ml_start(cir_stream_audio_sub_ml_t* set) {
  if (!set) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mix is NULL");
    return;
  }
  // The resampler starts first, so the line does not start around a module that is still stopped.
  for (int32_t i = 0; i < line_count(set); ++i) {
    cir_module_start(resampler_at(set, i));
    cir_media_line_start(line_at(set, i));
  }
}

void cir_stream_audio_sub_ml_stop(cir_stream_audio_sub_ml_t* set) {
  if (!set) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mix is NULL");
    return;
  }
  for (int32_t i = 0; i < line_count(set); ++i) {
    cir_module_stop(resampler_at(set, i));
    cir_media_line_stop(line_at(set, i));
  }
}
