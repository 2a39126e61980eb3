/*
 * Answers the audio stream calls from a Stream object whose SonaviAstreamDouble member holds both
 * the script a test sets and the record it reads back. Calls cast the mrl_stream_t pointer to
 * Stream, take their answer from the script's atomics, and keep frame copies, pull sizes and the
 * sample pattern under the mutex mu. Start and stop do not complete inline: their callbacks run on
 * one work queue shared by the doubles, so a test drains it before checking results.
 */
#include "sdk/core/testing/sonavi_astream_double.h"

#include <cstdio>
#include <new>
#include <string>

#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"

namespace {

// obj must stay the first member: the same address serves as mrl_stream_t, as the runtime object
// that is released, and as Stream in dbl().
struct Stream {
  osm_obj_t obj;
  SonaviAstreamDouble d;
};

// Runs when the last reference goes. The memory came from osm_mem_calloc and d from placement new,
// so the destructor is called by hand before the block is freed.
void destroy(void* arg) {
  auto* s = static_cast<Stream*>(arg);
  s->d.~SonaviAstreamDouble();
  osm_mem_release(s);
}

SonaviAstreamDouble& dbl(mrl_stream_t* s) { return reinterpret_cast<Stream*>(s)->d; }

// Texts of talker i: user id, service id and the two channel names.
struct Texts {
  Texts() {
    for (int i = 0; i < MRL_AUDIO_PULL_MAX_TALKERS; ++i) {
      t[i][0] = "user" + std::to_string(i);
      t[i][1] = "svc" + std::to_string(i);
      t[i][2] = "chan" + std::to_string(i);
      t[i][3] = "tagged" + std::to_string(i);
    }
  }
  std::string t[MRL_AUDIO_PULL_MAX_TALKERS][4];
};
// Built once, on first use, and never changed, so the c_str() pointers a pull hands out stay valid
// after the pull and after the stream's release.
const Texts& texts() {
  static const Texts k;
  return k;
}

// The stream's own work queue, where start and stop complete.
osm_workqueue_t* stream_wq() {
  static osm_workqueue_t* q = osm_workqueue_create(nullptr, "astrm-double-wq", 1);
  return q;
}

struct Completion {
  mrl_stream_completion_cb cb;
  void* user;
  int32_t result;
};

void run_completion(void* arg) {
  auto* c = static_cast<Completion*>(arg);
  c->cb(c->result, c->user);
  delete c;
}

// Counts the attempt even when it is refused. A refusal returns false and never calls cb; an
// accepted call queues cb with the ctrl_result of this moment, so a later change of the script
// does not alter it.
bool ctrl(mrl_stream_t* s, mrl_stream_completion_cb cb, void* user, bool start) {
  if (!s) return false;
  SonaviAstreamDouble& d = dbl(s);
  (start ? d.starts : d.stops).fetch_add(1);
  if (!d.ctrl_ok.load()) return false;
  if (cb) osm_workqueue_async(stream_wq(), run_completion, new Completion{cb, user, d.ctrl_result.load()});
  return true;
}

bool write(mrl_stream_t* s, const mrl_audio_frame_t* f, bool ref) {
  if (!s || !f) return false;
  SonaviAstreamDouble& d = dbl(s);
  {
    std::lock_guard<std::mutex> g(d.mu);
    // Copies only the struct, whose data pointer is still the caller's; the bytes themselves go to
    // last_bytes, which ends up empty for null data.
    d.last_frame = *f;
    const auto* b = static_cast<const uint8_t*>(f->data);
    d.last_bytes.assign(b, b + (b ? f->size : 0));
  }
  (ref ? d.ref_writes : d.sends).fetch_add(1);
  return d.send_ok.load();
}

}  // namespace

mrl_stream_t* sonavi_astream_double_create(void) {
  void* mem = osm_mem_calloc(nullptr, 0, 1, sizeof(Stream));
  if (!mem) return nullptr;
  auto* s = static_cast<Stream*>(mem);
  osm_obj_init(s, "AUD-double", destroy, s);
  new (&s->d) SonaviAstreamDouble();
  return reinterpret_cast<mrl_stream_t*>(s);
}

void sonavi_astream_double_release(mrl_stream_t* stream) {
  if (stream) osm_obj_release(stream, "test", __FILE__, __LINE__);
}

SonaviAstreamDouble* sonavi_astream_double(mrl_stream_t* stream) { return stream ? &dbl(stream) : nullptr; }

void sonavi_astream_double_drain(void) {
  osm_workqueue_sync(stream_wq(), [](void*) {}, nullptr);
}

const char* sonavi_astream_double_talker_text(int32_t i, int32_t which) { return texts().t[i][which].c_str(); }

bool mrl_stream_audio_send(mrl_stream_t* stream, const mrl_audio_frame_t* frame) { return write(stream, frame, false); }

bool mrl_stream_audio_aec_ref_write(mrl_stream_t* stream, const mrl_audio_frame_t* frame) {
  return write(stream, frame, true);
}

bool mrl_stream_audio_aec_ref_start(mrl_stream_t* stream, mrl_stream_completion_cb cb, void* user_data) {
  return ctrl(stream, cb, user_data, true);
}

bool mrl_stream_audio_aec_ref_stop(mrl_stream_t* stream, mrl_stream_completion_cb cb, void* user_data) {
  return ctrl(stream, cb, user_data, false);
}

bool mrl_stream_audio_get_latest_vqe_proc_lv(mrl_stream_t* stream, int8_t* latest, int8_t* avg) {
  if (!stream || (!latest && !avg)) return false;
  if (latest) *latest = dbl(stream).level.load();
  if (avg) *avg = dbl(stream).level.load();
  return true;
}

bool mrl_stream_audio_pull(mrl_stream_t* stream, mrl_audio_pull_buf_t* buf) {
  if (!stream || !buf || !buf->samples || buf->size == 0) return false;
  SonaviAstreamDouble& d = dbl(stream);
  d.pulls.fetch_add(1);
  // A scripted failure still counts the pull and records what was asked for, but leaves buf
  // untouched.
  if (!d.pull_ok.load()) {
    std::lock_guard<std::mutex> g(d.mu);
    d.last_pull_size = buf->size;
    d.last_pull_rate = buf->sample_rate;
    return false;
  }
  const int64_t want = d.pull_bytes.load();
  // A negative or too large script value gives the whole buffer: with size 3840, -1 and 5000 both
  // give 3840, while 400 gives 400 bytes, that is 100 floats.
  const uint64_t bytes = want < 0 || static_cast<uint64_t>(want) > buf->size ? buf->size : static_cast<uint64_t>(want);
  {
    std::lock_guard<std::mutex> g(d.mu);
    d.last_pull_size = buf->size;
    d.last_pull_rate = buf->sample_rate;
    const float v = d.pull_value.load();
    const size_t n = d.pull_pattern.size();
    for (uint64_t i = 0; i < bytes / sizeof(float); ++i) buf->samples[i] = n ? d.pull_pattern[i % n] : v;
  }
  buf->size = bytes;
  buf->format = 0;
  int32_t n = d.talkers.load();
  if (n > MRL_AUDIO_PULL_MAX_TALKERS) n = MRL_AUDIO_PULL_MAX_TALKERS;
  const int32_t every = d.no_svc_every.load();
  for (int32_t i = 0; i < n; ++i) {
    mrl_audio_talker_info_t& t = buf->talkers[i];
    t.userid = sonavi_astream_double_talker_text(i, 0);
    // With every at 3, entries 2, 5 and 8 get no service id; at 0 no entry loses it.
    t.svcid = every > 0 && i % every == every - 1 ? nullptr : sonavi_astream_double_talker_text(i, 1);
    t.chan_name1 = sonavi_astream_double_talker_text(i, 2);
    t.chan_name2 = i % 2 ? nullptr : sonavi_astream_double_talker_text(i, 3);
    t.level = static_cast<int8_t>(-(i % 100));
    t.avg_level = static_cast<int8_t>(-(i % 50));
  }
  buf->talker_cnt = static_cast<uint32_t>(n);
  buf->playback_level = d.playback_level.load();
  buf->avg_playback_level = d.playback_level.load();
  return true;
}
