// Steps the concrete streams share: making their modules from a table,
// subscribing to their modules' events, reading a module's tagged
// statistics record, handing the RTP sender a transport method and writing
// a statistics record's log entry. Everything runs on the stream's task
// queue unless a function says otherwise. Log tag "S.UTIL".
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_module.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_ostr.h"

// One module of a stream: kind (CIR_MOD_KIND_*), registered type name and
// instance suffix (or null).
typedef struct cir_stream_util_mod_spec {
  int32_t kind;
  const char* name;
  const char* suffix;
} cir_stream_util_mod_spec_t;

// Makes the modules of the table in order from the stream's factory (the
// highest priority registered under each name), on its
// task queue and internal event queue, with the init arguments of `args`
// (null: none) into `out`. False, with the assertion "Failed to create
// module %s", at the first module that cannot be made or whose init failed;
// what was made stays in `out` for the caller to release.
bool cir_stream_util_make_modules(cir_stream_t* stream, const cir_stream_util_mod_spec_t* specs, size_t count,
                                  void* const* args, cir_module_t** out);

// Registers (on) or removes the handler for each event id on the stream's
// internal event queue, with the stream as owner and user data (the queue
// holds the stream while registered). With `on_queue` the handler runs on
// the stream's task queue, else where the event is dispatched.
void cir_stream_util_subscribe(cir_stream_t* stream, const uint32_t* ids, size_t count, osm_evtq_handler_t handler,
                               bool on, bool on_queue);

// The module's statistics record into `out` (zeroed first, `size` bytes,
// first int32 the kind): true when the module answered with `kind`.
bool cir_stream_util_module_stat(cir_module_t* module, int32_t kind, void* out, size_t size);

// Posts the transport method to the RTP sender (control 0x30001, only while
// the stream is STARTED or PAUSED): tm 1 with a tagged channel id, else
// `untagged_tm`; source channel = chan_id when has_chan_id; destination
// channel = the tagged id. A tagged id without a channel id builds nothing
// and gives false. True when the task was posted. Any thread.
bool cir_stream_util_set_ch_info(cir_stream_t* stream, cir_module_t* rtp_sender, uint32_t untagged_tm,
                                 uint32_t tagged_chan_id, bool has_chan_id, uint32_t chan_id);

// Releases the stream's modules: through the stops of its line when the
// line is built (they hold the creator's references), one by one otherwise
// (a creation that failed half-way); the array is emptied.
void cir_stream_util_release_modules(cir_stream_t* stream, cir_module_t** mods, size_t count);

// Stores a video stream's attribute record; when it describes a picture
// size (detail present, width and height non-zero) its resolution class is
// recomputed from that size.
void cir_stream_util_store_video_attr(cir_media_attr_t* dst, const cir_media_attr_t* src);

// The crypto of an RTP attribute: the type and, for a type other than NULL,
// a copy of the key, which must be shorter than the 32-byte key field; false
// with the assertion "Invalid key size" otherwise.
bool cir_stream_util_set_crypto(cir_rtp_attr_t* rtp, uint32_t crypto_type, const uint8_t* key, uint32_t key_len);

// ---- statistics records ---------------------------------------------------------

// The record of `size` bytes in the statistics object, zeroed, with the
// stream's common part at its head and the object's size set; null with the
// assertion `too_small` when the object holds less.
void* cir_stream_util_stat_record(cir_stream_t* stream, cir_stat_t* stat, size_t size, const char* too_small);

// One part of a record's log entry: its label ("Rtp
// statistics(cir_stat_rtp_tx_t)") and how its text is printed from `rec`.
typedef void (*cir_stream_util_print_fn)(const void* rec, osm_ostr_t* out);
typedef struct cir_stream_util_stat_part {
  const char* label;
  cir_stream_util_print_fn print;
  const void* rec;
} cir_stream_util_stat_part_t;

// A record printer of the statistics records' form as a part printer.
template <typename T, void (*P)(const T*, const char*, osm_ostr_t*, int)>
void cir_stream_util_print(const void* rec, osm_ostr_t* out) {
  P(static_cast<const T*>(rec), "%s", out, 0);
}
void cir_stream_util_print_text(const void* text, osm_ostr_t* out);  // a zero-terminated text
void cir_stream_util_print_u32(const void* value, osm_ostr_t* out);  // a uint32_t

// A record's log entry under "CIR_STAT" at INFO: "[DESCRIPTION %s] %s" of the
// record's type name and the title, then "<label>: <text>" per part. The
// object must hold exactly `size` bytes, else the assertion "Invalid data
// size" and nothing is logged.
void cir_stream_util_log_stat(const cir_stat_t* stat, size_t size, const char* type_name, const char* title,
                              const cir_stream_util_stat_part_t* parts, size_t count);

// ---- single modules -----------------------------------------------------------------

// One module of the stream's factory (as cir_stream_util_make_modules), or
// null (released) when it cannot be made.
cir_module_t* cir_stream_util_make_module(cir_stream_t* stream, int32_t kind, const char* name, void* arg);
// Stops and closes a module that a stream released without close left
// running, then gives back the stream's reference and empties the slot.
// For release hooks: nothing else runs on the stream's modules then.
void cir_stream_util_release_module(cir_module_t** slot);
