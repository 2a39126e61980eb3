// The rules every gateway stream shares (the streams between a standard RTP
// peer and the own RTP flavour, and the RTP send stream that extends them):
// modules made through the stream's module factory, module opens that fail
// the stream's open when one fails (closing those already opened),
// statistics that are refused (control 0x1007 answers -99, getstat and
// logstat fill and print nothing), and the FEC parameter controls 0x1001
// (set), 0x1002 (get) and 0x1003 (modify) that map a stream key to a control
// of the stream's FEC sender flow.
//
// Everything here runs on the stream's task queue.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_obj.h"

// A module a gateway stream made and releases itself (its creator reference).
typedef osm_obj_member<cir_module_t, cir_module_release> cir_stream_gw_module_ref;

// Stream keys of the FEC parameter controls (first value of the pack).
enum : uint32_t {
  CIR_STREAM_GW_FEC_LOSS_RT = 0x10001,       // double
  CIR_STREAM_GW_FEC_LOSSRT_TH_HI = 0x10002,  // double
  CIR_STREAM_GW_FEC_LOSSRT_TH_LO = 0x10003,  // double
  CIR_STREAM_GW_FEC_PROTECTING = 0x10004,    // get only: int32_t* protecting, float* redundancy rate
  CIR_STREAM_GW_FEC_BYPASS = 0x10005,        // uint32
  CIR_STREAM_GW_FEC_PROBING_BPS = 0x10006,   // uint32; video sources only
  CIR_STREAM_GW_FEC_PROBING_END = 0x10007,   // none; video sources only
  CIR_STREAM_GW_FEC_SB_LATENCY_HI = 0x10008,  // uint32 ms; video sources only
  CIR_STREAM_GW_FEC_SB_LATENCY_LO = 0x10009,  // uint32 ms; video sources only
  CIR_STREAM_GW_FEC_SOURCE_BPS = 0x1000A,     // uint32 bps; video sources only
};

// How a stream words the FEC parameter controls' log lines.
typedef struct cir_stream_gw_fec_style {
  const char* tag;        // the stream's log tag
  const char* prefix;     // "" or the stream's label, written as "%s " in front
  uint32_t last_key;      // CIR_STREAM_GW_FEC_BYPASS (audio) or _SOURCE_BPS (video)
  int32_t unknown_level;  // level of "Not registered stream control id(%u) here"
  int32_t ignored_level;  // level of "Ignored control key %d because of FEC is disabled"
} cir_stream_gw_fec_style_t;

// The FEC parameter control `id` with the pack (key, values) on `fec` (null:
// no FEC sender, answered 3). -99 for a key outside the style's range or one
// the control does not take (the protecting state is read with 0x1002 only,
// and 0x1002 reads nothing else); 0 for a video-only key on a stream whose
// source is not video; else the FEC sender's answer (-100 for 0x1001, which
// the sender does not take).
int32_t cir_stream_gw_fec_param(cir_stream_t* stream, cir_module_t* fec, uint32_t id, osm_ova_t* pack,
                                const cir_stream_gw_fec_style_t* style);

// Control 0x1007 of a gateway stream: -99.
int32_t cir_stream_gw_ctrl_report_stat(cir_stream_t* stream, uint32_t id, osm_ova_t* pack);
// getstat and logstat of a gateway stream: nothing filled, nothing printed.
bool cir_stream_gw_getstat(cir_stream_t* stream, cir_stat_t* stat);
void cir_stream_gw_logstat(cir_stream_t* stream, cir_stat_t* stat, const char* title);

// A node (flow) of the stream's factory on the stream's queue, its events on
// the stream's internal queue, named after the stream
// (cir_stream_util_make_modules); null, with that maker's assertion, when it
// is missing or its init failed (then released).
cir_module_t* cir_stream_gw_make_node(cir_stream_t* stream, const char* name, void* init_arg);
cir_module_t* cir_stream_gw_make_flow(cir_stream_t* stream, const char* name, void* init_arg);

// One module to open with its attribute.
typedef struct cir_stream_gw_open_item {
  cir_module_t* module;  // null entries are skipped
  const cir_media_attr_t* attr;
} cir_stream_gw_open_item_t;

// Opens the modules in order; when one fails, closes those it opened and
// gives false (the failing module's name logged under the tag).
bool cir_stream_gw_open_modules(const char* tag, const cir_stream_gw_open_item_t* items, int count);
