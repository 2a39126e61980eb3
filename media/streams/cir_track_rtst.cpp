// The talk-spurt record of a receive-mix track; every operation runs on the
// owning stream's task queue, so the record takes no lock. Operations called
// in a state they do not expect log and leave the record as it is (wait end
// with silence writes the run first).
#include "media/streams/cir_track_rtst.h"

#include "runtime/osm_log.h"

namespace {

const char kTag[] = "TRK.RTST";
const size_t kTextRoom = 1024;

// Appends the run and adds its frames to the total but leaves type and count alone; callers must
// reset them, or the same run is written twice.
void write_run(cir_track_rtst_t* r) {
  if (r->text) osm_ostr_add_format(r->text, -1, "%c%lld", r->type, static_cast<long long>(r->count));
  r->total += static_cast<int32_t>(r->count);
}

void log_weired_wait(const cir_track_rtst_t* r) {
  OSM_LOG(OSM_LOG_MIN, kTag, "Weired wait status: %c%lld. Ignore", r->type, static_cast<long long>(r->count));
}

}  // namespace

const char* _track_rtst_text(const cir_track_rtst_t* r) {
  const char* t = r->text ? osm_ostr_get_str(r->text) : nullptr;
  return t ? t : "";
}

// Writes the stretch straight into the text without opening a run, so the type stays '*' and the
// next frame starts a run of its own.
void _track_rtst_add_unknown(cir_track_rtst_t* r, int64_t frames) {
  if (r->type != '*' || r->count != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Weired rtst status: %c%lld. Ignore", r->type, static_cast<long long>(r->count));
    return;
  }
  if (r->text) osm_ostr_add_format(r->text, -1, "U%lld", static_cast<long long>(frames));
  r->total += static_cast<int32_t>(frames);
}

// The text grows only when the type changes: after T, T, T a frame S writes "T3", raises the total
// by 3 and leaves S with count 1 in progress.
void _track_rtst_add_with_type(cir_track_rtst_t* r, int32_t next) {
  if (r->type == 'W') {
    OSM_LOG(OSM_LOG_MIN, kTag, "Wait type must be added another function. Ignore this.");
    return;
  }
  if (r->type == '*') {
    r->type = next;
    r->count = 1;
    return;
  }
  if (r->type == next) {
    ++r->count;
    return;
  }
  // The count is 0 when a refused wait end has already written this run; the test keeps an empty
  // "T0" out of the text.
  if (r->count > 0) {
    const int32_t type = r->type;
    const int64_t count = r->count;
    write_run(r);
    OSM_LOG(OSM_LOG_DBG, kTag, "RTST Add %c%lld Next:%c, :%s", type, static_cast<long long>(count), next,
            _track_rtst_text(r));
  }
  r->type = next;
  r->count = 1;
}

void _track_rtst_extend(cir_track_rtst_t* r) { ++r->count; }

void _track_rtst_finish(cir_track_rtst_t* r) {
  if (r->count > 0) {
    if (r->type == 'U')
      OSM_LOG(OSM_LOG_MIN, kTag, "Weired rtst status, %s + %c%lld. Ignore this", _track_rtst_text(r), r->type,
              static_cast<long long>(r->count));
    else if (r->type == 'W' || r->type == '*')
      _track_rtst_wait_end_with_silence(r);
    // The type is read again because the call above may have turned a wait into silence: W5 is
    // written as "S5". A 'U' run matches no case and is dropped.
    switch (r->type) {
      case 'K':
      case 'L':
      case 'S':
      case 'T':
        OSM_LOG(OSM_LOG_DBG, kTag, "Tail %c%lld", r->type, static_cast<long long>(r->count));
        write_run(r);
        break;
      default:
        break;
    }
  }
  r->type = '*';
  r->count = 0;
}

bool _track_rtst_init(cir_track_rtst_t* r) {
  r->type = '*';
  r->count = 0;
  r->total = 0;
  r->text = osm_ostr_create(nullptr);
  if (!r->text || !osm_ostr_alloc(r->text, kTextRoom)) {
    OSM_LOG_ASSERT("ostr creation fail");
    osm_ostr_release(r->text);
    r->text = nullptr;
    return false;
  }
  osm_ostr_set(r->text, "");
  return true;
}

void _track_rtst_restart(cir_track_rtst_t* r, bool keep_covered) {
  // Saved before the reset clears it; the reset must come before the add, which is refused while a
  // run is in progress. Text "T3S2" with total 5 becomes "U5", again with total 5.
  const int32_t covered = r->total;
  r->type = '*';
  r->count = 0;
  r->total = 0;
  if (r->text) osm_ostr_set(r->text, "");
  if (keep_covered) _track_rtst_add_unknown(r, covered);
}

void _track_rtst_uninit(cir_track_rtst_t* r) {
  osm_ostr_release(r->text);
  r->text = nullptr;
}

void _track_rtst_wait_begin(cir_track_rtst_t* r) {
  if (r->type == 'W') {
    log_weired_wait(r);
    return;
  }
  // Through the general path so that the run in progress is written; the
  // 'W' refusal there only concerns a wait already running.
  _track_rtst_add_with_type(r, 'W');
}

// Relabels the wait in place and writes nothing, so silence that follows joins the same run: W4
// becomes S4, then S5 with the next silent frame.
void _track_rtst_wait_end_with_silence(cir_track_rtst_t* r) {
  if (r->type == 'S') return;
  if (r->type == '*' || (r->type == 'W' && r->count > 0)) {
    r->type = 'S';
    return;
  }
  log_weired_wait(r);
  write_run(r);
  r->count = 0;
}

void _track_rtst_wait_end_with_spike(cir_track_rtst_t* r) {
  if (r->type == 'W' && r->count > 0) {
    r->type = 'K';
    return;
  }
  log_weired_wait(r);
}
