// The media engine instance. The first cir_create of the process runs the
// engine's once-initialiser; what it builds (module factory with the default
// module registrations, frame extension registry, default frame zone,
// noise-suppressor models) stays for the life of the process, and
// cir_destroy does not undo it.
#pragma once

#include <cstdint>

#include "runtime/osm_mem.h"

typedef struct cir_inst {
  int32_t media_types;  // cir_media_type_e mask; the call engine passes 7 (ALL)
  osm_zone_t* zone;     // retained with owner "cir"
  bool initialized;
} cir_inst_t;

extern "C" cir_inst_t* cir_create(osm_zone_t* zone, int32_t media_types);
void cir_destroy(cir_inst_t* inst);  // null is ignored
// The once-initialiser: module factory and default registrations, frame
// extension registry, default frame zone, models.
void cir_init_once(void);

// Whether a hardware video encoder / decoder of the codec type is available:
// for H.264 (CIR_VIDEO_CODEC_TYPE_AVC) the answers of the codecs'
// availability probes, asked once per process on the first question; false
// for every other type. Any thread.
bool cir_is_hw_video_enc_supported(int32_t codec_type);
bool cir_is_hw_video_dec_supported(int32_t codec_type);
// Tests only: the answers of the two questions above, for every codec type,
// in place of the probes' from then on.
void cir_test_set_hw_video_support(bool enc, bool dec);
