// The receive-mix region. Everything runs on the owning stream's task queue:
// the public functions, the line output handler (inside a run of the line)
// and the FBM_RRR handler (dispatched by the retransmission-request node on
// the same queue). Each public function holds a reference for its run, so a
// callback that drops the owner's reference cannot free the region under it.
#include "media/streams/cir_stream_audio_rx_mix_region.h"
#include "media/streams/cir_stream_audio_rx_mix_region_int.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_mod_factory_int.h"
#include "media/core/cir_module.h"
#include "media/flows/cir_flow_fec_receiver.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_rbd.h"
#include "media/nodes/cir_node_retx_req.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/streams/cir_stream_util.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_net_analyze_rx.h"
#include "media/transport/cir_xrtp_demuxer.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_log.h"
#include "runtime/osm_math_st.h"

namespace {

// Carries one received RTP flow through a line of five modules and hands the inner packets that
// come out to the owner. Create only takes the queue, the factory and an empty line; open makes
// the modules, joins them into the line and hooks up the two ways back: line output through the
// demuxer to the media callback, and the request node's events to the feedback callback. Start,
// run and stop then work on that line, and close ends the event subscription before the last
// release can free everything. The module array is shared state: controls and statistics reach
// their nodes through it.
const char kTag[] = "S.ARM.REG";
const char kOwner[] = "dflt-user";
// Serves both to match the address and, by its length, to find where the module path begins in
// region_path.
const char kProbeName[] = "region";

typedef cir_stream_audio_rx_mix_region_t region_t;

// The region's reference for one public function; empty (and logged) when the
// region is already being released.
osm_obj_ref<region_t> hold(region_t* r) { return cir_arm_hold(r, kTag, "region"); }

// Gives up the modules in one of two ways. Once the line is built its stops hold the creator
// references, so releasing through the array as well would drop each reference twice; before that
// the array is the sole holder. Open uses this on its failure paths and the destroy hook at the
// end.
void release_modules(region_t* r) {
  if (r->line_built) {
    cir_module_release_target_stops(r->line);
  } else {
    for (cir_module_t*& m : r->mods) cir_module_release(m);
  }
  // Cleared in both cases, so that the null checks on the request node hold and a later open
  // starts from an empty array.
  for (cir_module_t*& m : r->mods) m = nullptr;
  r->line_built = false;
}

// Runs when the last reference goes, and also for a region that create gave up halfway, so the
// line may still be null here.
void _region_destroy(void* arg) {
  auto* r = static_cast<region_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "Begin release procedure for %s:%p ", r->name, arg);
  cir_xrtp_demuxer_release(r->demuxer);
  if (r->analyzer) cir_rtp_net_analyze_rx_release(r->analyzer);
  if (r->line) {
    // The modules go first because release_modules walks the line's stops; the line must still
    // exist then.
    release_modules(r);
    cir_media_line_release(r->line);
  }
  // Comes after the line, which was created on this queue and with the factory's zone and packet
  // pool.
  cir_arm_res_release(&r->res);
  delete r;
}

// The index handed on is a constant 0, whatever number the demuxer passes, and the owner's result
// is dropped.
void _region_on_demuxed(void* user, int32_t, cir_frame_t* frame) {
  auto* r = static_cast<region_t*>(user);
  if (r->media_cb) r->media_cb(r->owner, 0, frame);
}

// Records the frame's delays before splitting it, so an owner that asks for the required delay
// from inside its media callback already gets the value measured for this very frame.
int32_t _region_on_line_output(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* r = static_cast<region_t*>(user);
  const uint32_t xod = frame->desc.rtp_desc.media_xod_ms;
  osm_math_stu32_update(&r->xod_recent, xod);
  osm_math_stu32_update(&r->xod_total, xod);
  const uint32_t rd = cir_node_rbd_get_required_delay(r->mods[CIR_ARM_REG_RBD]);
  osm_math_stu32_update(&r->rd_recent, rd);
  osm_math_stu32_update(&r->rd_total, rd);
  if (r->demuxer) cir_xrtp_demuxer_demux(r->demuxer, frame, r, _region_on_demuxed);
  return CIR_OK;
}

void _region_on_event(osm_evtq_event_t* e) {
  auto* r = static_cast<region_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!r || !ev || ev->id != CIR_EVENT_FBM_RRR) return;
  // Accepts the event only from this region's own request node. The null test on the node keeps an
  // event with a null source from matching an empty slot.
  if (ev->src.kind != CIR_EVENT_SRC_MODULE || !r->mods[CIR_ARM_REG_RETX_REQ] || ev->src.obj != r->mods[CIR_ARM_REG_RETX_REQ]) return;
  // An event without a data object still reaches the owner, with a null packet.
  if (r->fb_cb) r->fb_cb(r->owner, 0, ev->param_type == CIR_EVENT_PARAM_DATA ? ev->param.data : nullptr);
}

void subscribe(region_t* r, bool on) {
  // Makes repeated calls harmless: a close before open, or a second close, finds the flag already
  // false and leaves the event queue alone.
  if (on == r->subscribed) return;
  if (on)
    osm_evtq_regist_int(r->res.evtq, r, CIR_EVENT_FBM_RRR, _region_on_event, r, nullptr);
  else
    osm_evtq_unregist_int(r->res.evtq, r, CIR_EVENT_FBM_RRR, _region_on_event);
  r->subscribed = on;
}

void print_stat(const osm_math_stu32_t* st, char* buf, size_t size) { osm_math_stu32_print(st, buf, size); }

// The module path behind the region's own component, or null when the
// address does not name the region or carries no valid place flags.
const char* region_path(const char* address) {
  // With "a.region:rtp_receiver" followed by flags, the search stops at the "r" of "region", the
  // pointer moves on 6 characters (sizeof counts the terminator, hence the minus 1) to the colon,
  // and the result starts at "rtp_receiver". The flags stay at the end of the returned path. The
  // result points into the address, so it lives only as long as the address does.
  if (!address || !cir_mediaprobe_match_name(address, kProbeName, CIR_MPROBE_MATCH_ANY)) return nullptr;
  const char* at = strstr(address, kProbeName);
  if (!at || cir_mediaprobe_parse_flags(address) == 0) return nullptr;
  at += sizeof kProbeName - 1;
  return *at == ':' ? at + 1 : at;
}

// Shared body of enable and disable. The node is asked first and the line is switched only if it
// agrees, so a refusal leaves both in step. Any result of 0 or more from the node becomes CIR_OK.
int32_t retx_ctrl(region_t* r, bool enable, uint32_t arg1, uint32_t arg2) {
  const char* what = enable ? "enable" : "disable";
  cir_module_t* node = r->mods[CIR_ARM_REG_RETX_REQ];
  if (!node) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to %s retransmission request (Node retransmission request is null)", what);
    return CIR_ERROR_INVALID_STATUS;
  }
  const int32_t res = cir_module_ctrl(node, enable ? CIR_NODE_RETX_REQ_CTRL_ENABLE : CIR_NODE_RETX_REQ_CTRL_DISABLE,
                                      arg1, arg2);
  if (res < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to %s retransmission request (Node retransmission request error)", what);
    return res;
  }
  cir_media_line_enable_module(r->line, node, enable);
  return CIR_OK;
}

// Shared body of adding and removing a probe target. A result of 0 covers both a region being
// released and an address that does not fit, and only the second is logged here.
int32_t mprobe(region_t* r, const char* address, const char* key, cir_iface_t* target, bool add) {
  auto ref = hold(r);
  if (!ref) return 0;
  const char* path = region_path(address);
  if (!path) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid address %s", address ? address : "(null)");
    return 0;
  }
  // Cannot be 0 at this point, since region_path has already refused such an address. It is parsed
  // from the full address, which is also passed on beside the shortened path.
  const int32_t place = cir_mediaprobe_parse_flags(address);
  return add ? cir_media_line_mprobe_add_target_by_name_z(r->line, path, place, target, address, key)
             : cir_media_line_mprobe_remove_target_by_name_z(r->line, path, place, target, address);
}

}  // namespace

bool cir_stream_audio_rx_mix_region_close(region_t* r) {
  auto ref = hold(r);
  if (!ref) return false;
  // The subscription holds a reference to the region, so without this step the owner's release
  // would not be the last one. The local reference keeps the region alive while that one goes.
  subscribe(r, false);
  // A region whose line was never built has nothing to close and counts as closed.
  return r->line_built ? cir_module_list_close(r->line) : true;
}

cir_stream_audio_rx_mix_region_t* cir_stream_audio_rx_mix_region_create(const char* name, osm_taskqueue_t* taskq,
                                                                        cir_mod_factory_t* factory, void* owner,
                                                                        cir_stream_audio_rx_mix_region_media_cb media_cb,
                                                                        cir_stream_audio_rx_mix_region_fb_cb fb_cb) {
  if (!cir_arm_res_check(taskq, factory)) return nullptr;
  // The empty parentheses zero the record. The destroy hook and open rely on this: null pointers
  // and false flags mean "not made yet".
  auto* r = new (std::nothrow) region_t();
  if (!r) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create audio region");
    return nullptr;
  }
  // From here on a failure must go through osm_obj_release, which ends in _region_destroy, and not
  // through a plain delete.
  osm_obj_init(r, "arm_region", _region_destroy, r);
  snprintf(r->name, sizeof r->name, "%s", name ? name : "");
  if (!cir_arm_res_take(&r->res, taskq, factory, "region-evtq", kTag)) {
    osm_obj_release(r, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  r->line = cir_media_line_create("region.line", taskq, factory->zone, factory->pack_pool);
  if (!r->line) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create media_line");
    osm_obj_release(r, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  // Kept as a bare pointer with no reference taken here, so the owner has to outlive the
  // callbacks.
  r->owner = owner;
  r->media_cb = media_cb;
  r->fb_cb = fb_cb;
  OSM_LOG(OSM_LOG_INFO, kTag, "Created AudioRegion[%p:%s]", static_cast<void*>(r), r->name);
  return r;
}

int32_t cir_stream_audio_rx_mix_region_disable_retx_req(region_t* r, uint32_t arg1, uint32_t arg2) {
  auto ref = hold(r);
  if (!ref) return CIR_ERROR_INVALID_STATUS;
  return retx_ctrl(r, false, arg1, arg2);
}

int32_t cir_stream_audio_rx_mix_region_enable_retx_req(region_t* r, uint32_t arg1, uint32_t arg2) {
  auto ref = hold(r);
  if (!ref) return CIR_ERROR_INVALID_STATUS;
  return retx_ctrl(r, true, arg1, arg2);
}

uint32_t cir_stream_audio_rx_mix_region_get_required_delay(region_t* r) {
  auto ref = hold(r);
  // Reads the total record rather than the recent one, which print_info may reset; the last value
  // therefore survives a report.
  return ref ? r->rd_total.last : 0;
}

// Collects from three modules independently: one that fails is logged and gives a zero block, and
// the call still returns true. On false the output is left untouched.
bool cir_stream_audio_rx_mix_region_getstat(region_t* r, cir_stream_audio_rx_mix_region_stat_t* out) {
  auto ref = hold(r);
  if (!ref || !out) return false;
  cir_node_net_rx_stat_t net{};
  if (!cir_stream_util_module_stat(r->mods[CIR_ARM_REG_NET_ANALYZER], CIR_NODE_STAT_KIND_NET_RX, &net, sizeof net)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "net_rx");
    // Wipes whatever the failed call may have left in the record, so no half-filled block is
    // copied out.
    memset(&net, 0, sizeof net);
  }
  cir_node_rtp_rx_stat_t rtp{};
  if (!cir_stream_util_module_stat(r->mods[CIR_ARM_REG_RTP_RECEIVER], CIR_NODE_STAT_KIND_RTP_RX, &rtp, sizeof rtp)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "rtp_rx");
    memset(&rtp, 0, sizeof rtp);
  }
  cir_flow_fec_receiver_stat_rec_t fec{};
  if (!cir_stream_util_module_stat(r->mods[CIR_ARM_REG_FEC_RECEIVER], CIR_FEC_RECEIVER_STAT_KIND, &fec, sizeof fec)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "fec_rx");
    memset(&fec, 0, sizeof fec);
  }
  out->net_rx = net.rec;
  out->rtp_rx = rtp.rec;
  out->fec_rx = fec.stat;
  return true;
}

// Order matters throughout: modules, line, demuxer, subscription, output callback, and only then
// the opening of the modules. The caller's attribute is copied, and its SSRC names the line.
bool cir_stream_audio_rx_mix_region_open(region_t* r, const cir_media_attr_t* src_attr, uint32_t init_rd_ms,
                                         uint32_t min_rd_ms, uint32_t max_rd_ms, double coverage_ratio) {
  auto ref = hold(r);
  if (!ref) return false;
  if (!src_attr) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  // Nothing but release_modules clears this flag, and close does not call it, so a region that was
  // closed is still refused here. A failure before the line is built leaves the flag false and
  // open may be tried again.
  if (r->line_built) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already opened region(%p)", static_cast<void*>(r));
    return false;
  }
  r->src_attr = *src_attr;
  // Survives a failed attempt and is reused by the next one. A null result is not reported here
  // but in the loop below, with the analyzer module's failure text.
  if (!r->analyzer) r->analyzer = cir_rtp_net_analyze_rx_create();
  uint8_t fec_option = 1;
  cir_flow_rtp_receiver_init_t rtp_init{nullptr, 1};
  cir_node_rbd_init_t rbd_init{30000, 5, 5000, min_rd_ms, max_rd_ms};
  struct {
    int32_t kind;
    const char* name;
    void* arg;
    const char* failure;
  } const specs[CIR_ARM_REG_MOD_COUNT] = {
      {CIR_MOD_KIND_NODE, "net_analyzer_rx", r->analyzer, "Failed create net analyzer module"},
      {CIR_MOD_KIND_FLOW, "fec_receiver", &fec_option, "Failed create fec module"},
      {CIR_MOD_KIND_FLOW, "rtp_receiver", &rtp_init, "Failed create rtp module"},
      {CIR_MOD_KIND_NODE, "reqd_buf_delay", &rbd_init, "Failed create rbd module"},
      {CIR_MOD_KIND_NODE, "retx_req", nullptr, "Failed to create retx req module"},
  };
  // The request node comes before the delay node, as the failure order reads.
  const int order[CIR_ARM_REG_MOD_COUNT] = {CIR_ARM_REG_NET_ANALYZER, CIR_ARM_REG_FEC_RECEIVER, CIR_ARM_REG_RTP_RECEIVER, CIR_ARM_REG_RETX_REQ, CIR_ARM_REG_RBD};
  for (int i : order) {
    const auto& s = specs[i];
    r->mods[i] = cir_arm_make_module(&r->res, s.kind, s.name, s.arg);
    if (!r->mods[i] || (i == CIR_ARM_REG_NET_ANALYZER && !r->analyzer)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "%s", s.failure);
      release_modules(r);
      return false;
    }
  }
  cir_module_t** m = r->mods;
  // Passes the modules in line order, where the delay node comes before the request node, the
  // reverse of their creation. The end marker closes the argument list.
  if (cir_media_line_build(r->line, r->src_attr.ssrc, m[CIR_ARM_REG_NET_ANALYZER], m[CIR_ARM_REG_FEC_RECEIVER], m[CIR_ARM_REG_RTP_RECEIVER], m[CIR_ARM_REG_RBD],
                           m[CIR_ARM_REG_RETX_REQ], CIR_MODULE_LIST_END) != 1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to build media line");
    release_modules(r);
    return false;
  }
  // Must follow the build directly: from now on the line's stops hold the references and
  // release_modules has to take its other branch.
  r->line_built = true;
  r->demuxer = cir_xrtp_demuxer_create(nullptr, r->res.factory->zone);
  if (!r->demuxer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed create xrtp demux");
    return false;
  }
  // Done before the modules open, so a request raised while they open already finds its handler.
  subscribe(r, true);
  cir_media_line_attach_target_callback(r->line, r, _region_on_line_output);
  cir_module_list_open(r->line, &r->src_attr);
  osm_math_stu32_reset(&r->xod_recent);
  osm_math_stu32_reset(&r->xod_total);
  osm_math_stu32_reset(&r->rd_recent);
  osm_math_stu32_reset(&r->rd_total);
  // The minimum and maximum delay went in when the node was created; the coverage ratio and the
  // initial delay are set as controls once the modules are open.
  cir_module_ctrl(m[CIR_ARM_REG_RBD], CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RBD_KEY_COVERAGE_RATIO), coverage_ratio);
  cir_module_ctrl(m[CIR_ARM_REG_RBD], CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RBD_KEY_INIT_RD_MS), init_rd_ms);
  OSM_LOG(OSM_LOG_INFO, kTag, "Opened region(%p) ssrc=%x", static_cast<void*>(r), r->src_attr.ssrc);
  return true;
}

// Each pair reads recent/total. If frames with delays of 40 and 60 ms are followed by a report
// with reset and then one of 80 ms, the next report's recent part covers only the 80, its total
// part all three.
void cir_stream_audio_rx_mix_region_print_info(region_t* r, uint8_t reset) {
  auto ref = hold(r);
  if (!ref) return;
  char xr[96], xt[96], rr[96], rt[96];
  print_stat(&r->xod_recent, xr, sizeof xr);
  print_stat(&r->xod_total, xt, sizeof xt);
  print_stat(&r->rd_recent, rr, sizeof rr);
  print_stat(&r->rd_total, rt, sizeof rt);
  OSM_LOG(OSM_LOG_INFO, kTag,
          "\n%5s AudRxMixRegion describe : name:%s, ssrc:%x(%u)\n%5s xRTP's xod ms = %s/%s\n%5s TargetFSB delay ms = "
          "%s/%s\n",
          " ", r->name, r->src_attr.ssrc, r->src_attr.ssrc, " ", xr, xt, " ", rr, rt);
  if (reset) {
    osm_math_stu32_reset(&r->xod_recent);
    osm_math_stu32_reset(&r->rd_recent);
  }
}

int32_t cir_stream_audio_rx_mix_region_put_scp(region_t* r, const cir_rtcp_fb_hdr_t* hdr, const uint8_t* packet,
                                               uint32_t len) {
  auto ref = hold(r);
  if (!ref) return CIR_ERROR_INVALID_STATUS;
  // Tested before the node, so foreign feedback gets "not supported" even on a region that was
  // never opened. A null header counts as foreign.
  if (!hdr || hdr->pt != CIR_RTCP_PT_RTPFB || hdr->fmt != CIR_RTPFB_FMT_PRETXR) return CIR_ERROR_NOT_SUPPORTED;
  if (!r->mods[CIR_ARM_REG_RETX_REQ]) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put scp (Node retransmission request is null)");
    return CIR_ERROR_INVALID_STATUS;
  }
  const int32_t res = cir_module_ctrl(r->mods[CIR_ARM_REG_RETX_REQ], CIR_MOD_CTRL_FEEDBACK, hdr, packet, static_cast<size_t>(len));
  if (res < 0) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put scp (Node retransmission request error)");
  // Unlike the enable and disable calls, a positive result of the node is passed on unchanged.
  return res;
}

void cir_stream_audio_rx_mix_region_release(region_t* r) {
  if (r) osm_obj_release(r, kOwner, __FILE__, __LINE__);
}

int32_t cir_stream_audio_rx_mix_region_remove_mprobe_target(region_t* r, const char* address, cir_iface_t* target) {
  // The key is null because the shared body uses it only when adding.
  return mprobe(r, address, nullptr, target, false);
}

int32_t cir_stream_audio_rx_mix_region_add_mprobe_target(region_t* r, const char* address, const char* key,
                                                         cir_iface_t* target) {
  return mprobe(r, address, key, target, true);
}

bool cir_stream_audio_rx_mix_region_retain(region_t* r) { return r && osm_obj_retain(r, kOwner, __FILE__, __LINE__); }

int32_t cir_stream_audio_rx_mix_region_run(region_t* r, cir_frame_t* frame) {
  auto ref = hold(r);
  if (!ref) return CIR_ERROR_INVALID_STATUS;
  // The line exists from create on, so the pointer is valid here even before open. The owner's
  // media callback is called within this call.
  return cir_media_line_run(r->line, frame);
}

bool cir_stream_audio_rx_mix_region_start(region_t* r) {
  auto ref = hold(r);
  if (!ref) return false;
  if (!r->line_built) return false;
  const bool ok = cir_module_list_start(r->line);
  // The line's start stands on the left of the && on purpose: with the operands swapped, a module
  // that failed to start would keep the line from being started at all. The result is true only if
  // both succeeded.
  return cir_media_line_start(r->line) && ok;
}

bool cir_stream_audio_rx_mix_region_stop(region_t* r) {
  auto ref = hold(r);
  if (!ref) return false;
  if (!r->line_built) return false;
  const bool ok = cir_module_list_stop(r->line);
  // Same order as in start: the line is stopped even when a module reports a failure, and the
  // failure still shows in the result.
  return cir_media_line_stop(r->line) && ok;
}
