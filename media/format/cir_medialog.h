// Media log: a debugging tap that hangs on media probes and records every
// frame that passes into one file per probe target, in a chosen format (see
// cir_fmt.h). The log is an interface (type word "MLOG"): add it to a probe
// as a target. Its media handler only duplicates the frame into the log's
// frame zone and hands it to the log's own task queue "medialog", where the
// files are opened and written one task at a time; the frames go there in
// batches of up to 100 ms (flush and the last release write the rest). A
// frame arriving without a probe key is not logged. Log tag "WTLOG".
//
// File names: "<dir>/<prefix><target><time><suffix>", the time part
// ("%m%d_%H%M%S", local time) only with with_time. The target part is the
// probe key's text before its first "@", with "/" and "\" made "_" and ".."
// removed, so that no key places a file outside the directory. Suffixes: CIR1
// ".cir1", SAD "vad.raw", WAV "A<rate>.wav", RAW "A<rate>.raw" (audio),
// "V<w>x<h>.raw" (video), ".raw" without a descriptor; none otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"

typedef struct cir_medialog cir_medialog_t;

enum : size_t {
  CIR_MEDIALOG_DIR_MAX = 511,
  CIR_MEDIALOG_PREFIX_MAX = 127,
  CIR_MEDIALOG_FILE_NAME_MAX = 1023,
};

// A log writing format files into dir (at most 511 characters); frames are
// duplicated into zone (the default frame zone when null). Null on failure.
cir_medialog_t* cir_medialog_create(const char* name, const char* dir, const char* prefix, bool with_time,
                                    uint32_t format, cir_frame_zone_t* zone);
// The log's interface, to add to a probe as a target (not a new reference).
cir_iface_t* cir_medialog_get_iface(cir_medialog_t* log);
// Returns once every frame handed to the log so far has been written.
void cir_medialog_flush(cir_medialog_t* log);
// Builds a log file name into out (see above); returns out.
char* cir_medialog_make_file_name(const char* dir, const char* prefix, bool with_time, const char* target_name,
                                  uint32_t format, const cir_frame_desc_t* desc, char* out, size_t size);
// The last release closes every file (WAV writers write their header); null is ignored.
void cir_medialog_release(cir_medialog_t* log);
