// The audio send stream. Its operations, its controls of modes 1 and 2, its
// event handler and the delayed stop of a fade-out run on the stream's task
// queue (a high-priority thread); controls of mode 0, the far-end input and
// the channel and priority calls run on the caller's thread and touch only
// what the comments next to the fields allow. The paired receive stream
// hands its output to the echo canceller on its own queue through the
// pairing object.
#include "media/streams/cir_stream_audio_tx.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/flows/cir_flow_fec_sender.h"
#include "media/flows/cir_flow_vqe.h"
#include "media/flows/cir_vqe_stat.h"
#include "media/nodes/cir_node_mixer.h"
#include "media/nodes/cir_node_opus.h"
#include "media/nodes/cir_node_pack.h"
#include "media/nodes/cir_node_retx_res.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/nodes/cir_node_vol.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream_audio_sub_ml.h"
#include "media/streams/cir_stream_mprobe_ctrl.h"
#include "media/streams/cir_stream_util.h"
#include "media/streams/cir_target.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_time.h"

namespace {

// Takes captured audio frames through a fixed chain of modules and sends them as RTP. A frame
// enters iface_on_media, which silences invalid samples, and then follows the order set in
// build_line. Controls go through kCtrlMap to handlers that mostly pass a value to one module.
// Queue tasks own the state; other threads read published atomics or take pair_lock to reach the
// far-end pairing. Every stop, start and close changes stop_seq, by which a delayed stop learns
// that it is out of date. The stream is created, opened and started in that order.
const char kTag[] = "S.A.TX";
const char kUser[] = "dflt-user";
const char kLevelAddress[] = "S.NORMAL_AUDIO.TX:F.audio_encoder O";
// Serves as the probe's address and as its key; creation and task_uninit must use the same text,
// or the target added by one is not found by the other.
const uint32_t kMinPtimeMs = 20;
// Upper limit for the fade-in of a voice-processing reset; longer requests are cut to it.
const uint32_t kMaxResetFadeInMs = 1000;
// Equals CIR_STREAM_AUDIO_SUB_ML_MAX; a higher number would make the creation of the set return
// null.
const uint32_t kSubLines = 16;
const uint32_t kPackOption = 3;
// These limits are applied by saturate_volume to the stream's volume key and to the volumes of
// mixer tracks.
const double kMaxVolumeDb = 9.0;
const double kMinVolumeDb = -90.30899810791016;
const float kLevelFloorDb = -127.f;

// The modules, in creation order.
enum mod_idx : int {
  // These values index mods, kModSpecs and the init arguments, and kKeys stores them as module
  // numbers, so the rows of kModSpecs must keep the same order. The order in which frames pass the
  // modules is a different one.
  kRetxRes,
  kFecSender,
  kRtpSender,
  kEncoder,
  kVqe,
  kMixer,
  kUsrVol,
  kSysVol,
  kPayloadQueue,
  kResampler,
  kPack,
  kModCount,
};

// The far-end reference of the echo canceller: a probe target on the paired
// receive stream's output that hands every frame to the voice-quality flow's
// far-end interface. `rx`, `far` and `address` are fixed at creation.
typedef struct audio_tx_pair {
  // Must stay the first member: pair_release gets a pointer to it and casts that to the whole
  // object.
  cir_iface_t iface;   // "make_pair.<stream name>"
  cir_stream_t* rx;    // retained
  cir_iface_t* far;    // the flow's render line (retained)
  uint8_t far_input;   // 1: the application feeds the reference; under the stream's pair_lock
  char address[96];    // the receive stream's output probe address
} audio_tx_pair_t;

// Gives up one reference; pair_release does the cleanup when the last one goes.
void pair_obj_release(audio_tx_pair_t* p) { osm_obj_release(&p->iface, kUser, "--", __LINE__); }

}  // namespace

struct cir_stream_audio_tx {
  // Must stay first, because tx_of turns a cir_stream_t pointer into this type by a plain cast.
  cir_stream_t base;
  cir_module_t* mods[kModCount];  // creator's references, released through the line's stops
  osm_obj_member<cir_stream_audio_sub_ml_t, cir_stream_audio_sub_ml_release> sub_ml;
  int32_t pair_lock;  // osm_spin over `pair` and its far_input flag
  osm_obj_member<audio_tx_pair_t, pair_obj_release> pair;  // the stream's reference; written on the queue
  osm_obj_member<cir_target_t, cir_target_release> level_target;
  float avg_input;          // linear power averages, on the queue
  float avg_processed;
  int32_t pub_input_db;     // published levels: atomic stores, any reader
  int32_t pub_processed_db;
  uint32_t pub_mute;
  uint32_t fadeout_ms;      // on the queue
  uint32_t invalid_frames;  // written on the queue, atomic for readers
  uint32_t stop_seq;        // bumped by every stop, start and close: a stale delayed stop sees it changed
  uint8_t stop_pending;     // a fade-out stop waits for its time
  uint8_t faded_out;        // the system volume was muted by a fade-out stop
};

namespace {

typedef cir_stream_audio_tx cir_stream_audio_tx_t;

cir_stream_audio_tx_t* tx_of(cir_stream_t* s) { return reinterpret_cast<cir_stream_audio_tx_t*>(s); }

const char* name_of(cir_stream_t* s) { return cir_unit_get_name(&s->unit); }

// An acquire load, for public calls that check the status on a thread other than the queue's.
uint32_t status_of(cir_stream_t* s) {
  return std::atomic_ref<uint32_t>(s->status).load(std::memory_order_acquire);
}

// Relaxed order is enough because each value stands alone; a reader may see a new input level next
// to the previous processed level.
template <typename T>
void publish(T* field, T value) {
  std::atomic_ref<T>(*field).store(value, std::memory_order_relaxed);
}

template <typename T>
T read_published(T* field) {
  return std::atomic_ref<T>(*field).load(std::memory_order_relaxed);
}

// ---- attributes -------------------------------------------------------------

void set_default_attrs(cir_stream_t* s) {
  // Used at creation and again by close, so an open without attributes after a close starts from
  // these values and not from those of the last run. The input side is raw PCM and so has bit rate
  // 0; codec, bit rate and payload type matter for the output side.
  cir_media_attr_t out{};
  out.media_type = CIR_MEDIA_TYPE_AUDIO;
  out.u.audio = {CIR_AUDIO_CODEC_TYPE_TQA2, 32000, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1};
  out.rtp.enabled = 1;
  out.rtp.pt = 103;
  out.rtp.audio_tx_ptime = 20;
  out.rtp.clock_rate = 48000;
  cir_media_attr_t in{};
  in.media_type = CIR_MEDIA_TYPE_AUDIO;
  in.u.audio = {CIR_AUDIO_CODEC_TYPE_PCM, 0, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1};
  in.rtp.audio_tx_ptime = 20;
  s->attr.tgt_attr = out;
  s->attr.src_attr = in;
}

void reset_levels(cir_stream_audio_tx_t* tx) {
  // The averages are linear power, where silence is 0, while the published levels are in dB and
  // start at the floor of -127.
  tx->avg_input = 0.f;
  tx->avg_processed = 0.f;
  publish(&tx->pub_input_db, static_cast<int32_t>(kLevelFloorDb));
  publish(&tx->pub_processed_db, static_cast<int32_t>(kLevelFloorDb));
}

// ---- modules ---------------------------------------------------------------------

const cir_stream_util_mod_spec_t kModSpecs[kModCount] = {
    {CIR_MOD_KIND_NODE, "retx_res", nullptr},     {CIR_MOD_KIND_FLOW, "fec_sender", nullptr},
    {CIR_MOD_KIND_FLOW, "rtp_sender", nullptr},   {CIR_MOD_KIND_FLOW, "audio_encoder", nullptr},
    {CIR_MOD_KIND_FLOW, "vqe", nullptr},          {CIR_MOD_KIND_NODE, "mixer", nullptr},
    {CIR_MOD_KIND_NODE, "vol", "usr"},            {CIR_MOD_KIND_NODE, "vol", "sys"},
    {CIR_MOD_KIND_NODE, "audio_payload_queue", nullptr}, {CIR_MOD_KIND_NODE, "resampler", nullptr},
    {CIR_MOD_KIND_NODE, "pack", nullptr},
};

bool create_modules(cir_stream_audio_tx_t* tx, osm_ova_t* crte_pack) {
  // args carries the address of this local, so it has to outlive the call that makes the modules.
  uint32_t pack_option = kPackOption;  // read by the pack node's init
  void* args[kModCount] = {};
  // Two modules take an init argument; the other entries stay null.
  args[kVqe] = crte_pack;
  args[kPack] = &pack_option;
  if (!cir_stream_util_make_modules(&tx->base, kModSpecs, kModCount, args, tx->mods)) return false;
  const cir_module_user_cbs_t cbs{cir_stream_run_on_line};
  cir_module_set_user_cbs(tx->mods[kRetxRes], &cbs, &tx->base);
  return true;
}

bool build_line(cir_stream_audio_tx_t* tx) {
  cir_module_t** m = tx->mods;
  // The order decides what each stage hears. The mixer follows the voice processing, so plugged-in
  // sources bypass it. Both volumes follow the mixer, so a mute or a fade-out covers those sources
  // too. The stages behind the encoder work on coded data.
  if (cir_media_line_build(tx->base.line, 0, m[kResampler], m[kPayloadQueue], m[kVqe], m[kMixer], m[kUsrVol],
                           m[kSysVol], m[kEncoder], m[kPack], m[kRtpSender], m[kRetxRes], m[kFecSender],
                           CIR_MODULE_LIST_END) != 1)
    return false;
  // Makes the stream base the receiver of the line's finished media; if that fails, the whole
  // build counts as failed.
  return cir_media_line_attach_target_callback(tx->base.line, &tx->base, cir_stream_super_on_completed_media) == 1;
}

// A started module is open as well, so both states pass; a null module does not.
bool module_is_open(const cir_module_t* m) {
  return m && (m->status == CIR_MOD_STATUS_OPENED || m->status == CIR_MOD_STATUS_STARTED);
}

// ---- events ------------------------------------------------------------------------

const uint32_t kEvents[] = {CIR_EVENT_AUDIO_PLAY_FINSHED, CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ, CIR_EVENT_AUDIO_MUTE,
                            CIR_EVENT_FBM_PRETXR};

// Turns module events into stream events or into controls of another module. Each case accepts its
// event from one module alone and drops the same id from elsewhere.
void event_handler(osm_evtq_event_t* e) {
  auto* tx = static_cast<cir_stream_audio_tx_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!tx || !ev) return;
  cir_stream_t* s = &tx->base;
  // An event that does not come from a module gets a null source here and fails the comparison in
  // each case.
  const void* src = ev->src.kind == CIR_EVENT_SRC_MODULE ? ev->src.obj : nullptr;
  const char* name = cir_event_id_name(ev->id);
  const int id = static_cast<int>(ev->id);
  switch (ev->id) {
    case CIR_EVENT_AUDIO_PLAY_FINSHED:
      if (src != tx->mods[kMixer]) return;
      cir_stream_fire_event_with_uint32_param(s, CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED, ev->param.u32);
      OSM_LOG(OSM_LOG_INFO, kTag, "CirEvent(%s/%d) ssid:%d", name, id, static_cast<int>(ev->param.u32));
      return;
    case CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ:
      if (src != tx->mods[kVqe]) return;
      cir_stream_fire_event_with_float_param(s, CIR_EVENT_STREAM_AUDIO_CAPTURE_LEVEL_ADJ, ev->param.f);
      OSM_LOG(OSM_LOG_INFO, kTag, "CirEvent(%s/%d) related to iagc. rq_res_level:%f", name, id,
              static_cast<double>(ev->param.f));
      return;
    // A user mute pauses the analog gain control and bypasses the noise suppression; the same two
    // calls with 0 bring both back at unmute. Mutes of the system volume, as in a fade-out or a
    // reset, do not come from kUsrVol and change nothing here.
    case CIR_EVENT_AUDIO_MUTE: {
      if (src != tx->mods[kUsrVol]) return;
      const auto mute = static_cast<int32_t>(ev->param.u32);
      cir_module_ctrl(tx->mods[kVqe], CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AGC_PAUSE_ANALOG), mute);
      OSM_LOG(OSM_LOG_INFO, kTag, "CirEvent(%s/%d) (iagc pause:%u) resource level control by mute event", name, id,
              ev->param.u32);
      cir_module_ctrl(tx->mods[kVqe], CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_NS_BYPASS), mute);
      OSM_LOG(OSM_LOG_INFO, kTag, "CirEvent(%s/%d) (pause:%u) ns control by mute event", name, id, ev->param.u32);
      return;
    }
    // The data is passed on as it came, in a stream event that asks for it to be sent.
    case CIR_EVENT_FBM_PRETXR:
      if (src != tx->mods[kRetxRes]) return;
      cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REQUEST_SEND_SCP, ev->param.data);
      return;
    default:
      return;
  }
}

// Open calls it with true and close with false, so module events are handled between the two.
void subscribe_events(cir_stream_audio_tx_t* tx, bool on) {
  cir_stream_util_subscribe(&tx->base, kEvents, sizeof kEvents / sizeof kEvents[0], event_handler, on, true);
}

// ---- pairing --------------------------------------------------------------------------

int32_t pair_on_media(void* user, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  // Works without pair_lock: far is set before the object becomes a probe target and is held until
  // the object's last reference goes.
  auto* p = static_cast<audio_tx_pair_t*>(user);
  return cir_iface_on_media(p->far, nullptr, frame);
}

void pair_release(cir_iface_t* iface) {
  auto* p = reinterpret_cast<audio_tx_pair_t*>(iface);
  // The reference was taken on the media line and is given back through that line's interface.
  if (p->far) osm_obj_release(p->far, kUser, "--", __LINE__);
  if (p->rx) cir_stream_release(p->rx);
  p->far = nullptr;
  p->rx = nullptr;
}

// Takes the pairing object out of the stream (under the lock) and detaches
// it from its receive stream; the stream's reference goes with it.
void drop_pair(cir_stream_audio_tx_t* tx) {
  // The lock covers the swap of the pointer alone. Once it is detached, put_far_audio can no
  // longer find the object, and the removal of the probe runs outside the spin lock.
  audio_tx_pair_t* p;
  {
    osm_spin_guard g(&tx->pair_lock);
    p = tx->pair.detach();
  }
  if (!p) return;
  // With the far input on, task_far_input has already taken the probe target off, so there is
  // nothing to remove.
  if (!p->far_input) cir_stream_mprobe_remove_target(p->rx, p->address, &p->iface);
  pair_obj_release(p);
}

void task_make_pair(cir_task_ctx_t* ctx) {
  auto* tx = tx_of(static_cast<cir_stream_t*>(ctx->obj));
  // This reference was taken by cir_stream_audio_tx_make_pair. Each early return below has to
  // release it; on success the pairing object becomes its owner.
  auto* rx = static_cast<cir_stream_t*>(ctx->data);
  cir_stream_t* s = &tx->base;
  // The old pairing goes first, so a second call replaces it. If a later step fails, the stream is
  // left with no pairing.
  drop_pair(tx);
  cir_media_line_t* far = nullptr;
  // The voice-processing flow writes its render line to the pointer. The retain keeps that line
  // alive for as long as the pairing object points to it.
  cir_module_ctrl(tx->mods[kVqe], CIR_FLOW_VQE_CTRL_GET_RENDER_LINE, &far);
  if (!far || !cir_media_line_retain(far)) {
    OSM_LOG_ASSERT("Failed to get vqe media line");
    cir_stream_release(rx);
    return;
  }
  auto* p = static_cast<audio_tx_pair_t*>(osm_mem_calloc(s->zone, 8, 1, sizeof(audio_tx_pair_t)));
  if (!p) {
    cir_media_line_release(far);
    cir_stream_release(rx);
    return;
  }
  cir_iface_init(&p->iface, "make_pair", name_of(s), pair_release, p, pair_on_media, nullptr);
  p->rx = rx;  // the task's reference becomes the pairing object's
  p->far = cir_media_line_get_iface(far);
  cir_stream_mprobe_get_address_z(name_of(rx), CIR_STREAM_MPROBE_OUTPUT, p->address, sizeof p->address);
  // A new pairing starts with the receive stream as the feeder, even if the application fed the
  // previous one.
  p->far_input = 0;
  // A failure here is logged and the pairing is still adopted below.
  if (!cir_stream_mprobe_add_target_with_key(rx, p->address, p->address, &p->iface))
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add far-end target to stream[%s]", name_of(rx));
  // Published last, with every field filled, because put_far_audio may read the object from
  // another thread at once.
  osm_spin_guard g(&tx->pair_lock);
  tx->pair.adopt(p);
}

// Switches the far input (on: the application feeds the reference).
void task_far_input(cir_task_ctx_t* ctx) {
  auto* tx = tx_of(static_cast<cir_stream_t*>(ctx->obj));
  const bool on = ctx->data != nullptr;
  audio_tx_pair_t* p;
  {
    osm_spin_guard g(&tx->pair_lock);
    // The pointer may be used after the lock is dropped, because pair is replaced on this queue
    // alone and this task occupies it.
    p = tx->pair;
    // p stays set if the flag really changes. With no pairing, or when the wanted state is already
    // in force, it ends up null and the task just logs, so the probe target is not added or
    // removed twice.
    if (p && p->far_input != (on ? 1 : 0)) {
      p->far_input = on ? 1 : 0;
    } else {
      p = nullptr;
    }
  }
  if (!p) {
    OSM_LOG(OSM_LOG_MIN, kTag, on ? "Failed to enable input far" : "Failed to disable input far");
    return;
  }
  // One feeder at a time: switching on takes the receive stream's probe off, switching off puts it
  // back under the same address and key.
  if (on)
    cir_stream_mprobe_remove_target(p->rx, p->address, &p->iface);
  else
    cir_stream_mprobe_add_target_with_key(p->rx, p->address, p->address, &p->iface);
  // The reference now comes by another route, so the echo canceller is told that the echo path has
  // changed.
  cir_module_ctrl(tx->mods[kVqe], CIR_FLOW_VQE_CTRL_ECHO_PATH_CHANGE);
}

bool post_far_input(cir_stream_t* s, bool on) {
  OSM_OBJ_HOLD(hold, s, kUser);
  if (!hold) return false;
  // The stream pointer doubles as the flag: non-null data means on. The result tells whether the
  // task was queued, not whether the switch took place.
  return cir_taskqueue_async(s->taskq, task_far_input, s, nullptr, on ? s : nullptr, s, nullptr, nullptr);
}

// ---- stop and fade-out ----------------------------------------------------------------

void task_stop(cir_task_ctx_t* ctx) {
  auto* tx = tx_of(static_cast<cir_stream_t*>(ctx->obj));
  cir_stream_t* s = &tx->base;
  // The stop number travels in the data pointer. If the stop made it 5 and a later start made it
  // 6, the task still carries 5, finds 6 and ends without stopping anything.
  const auto seq = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx->data));
  // A delayed stop overtaken by a start or a close leaves the stream alone.
  if (seq != tx->stop_seq) {
    OSM_LOG(OSM_LOG_INFO, kTag, "The delayed stop of stream(%p) is dropped", static_cast<void*>(s));
    return;
  }
  tx->stop_pending = 0;
  cir_stream_super_stop(s);
  cir_module_list_stop(s->line);
  cir_stream_audio_sub_ml_stop(tx->sub_ml);
}

// ---- operations ---------------------------------------------------------------------------

bool iface_open(cir_stream_t* s, const cir_media_attr_t* in_attr, const cir_media_attr_t* out_attr) {
  cir_stream_audio_tx_t* tx = tx_of(s);
  if (out_attr) {
    // Corrections go into a copy, so the caller's structure stays as passed and tgt_attr holds
    // what is really used.
    cir_media_attr_t out = *out_attr;
    // A packet time of 10 ms becomes 20 and open goes on; a value out of range is no reason to
    // fail.
    if (out.rtp.audio_tx_ptime < kMinPtimeMs) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid ptime %u will be changed to %d", out.rtp.audio_tx_ptime,
              static_cast<int>(kMinPtimeMs));
      out.rtp.audio_tx_ptime = kMinPtimeMs;
    }
    if (out.u.audio.bw_type == CIR_AUDIO_BW_TYPE_SWB) {
      OSM_LOG(OSM_LOG_MIN, kTag, "%s is not supported yet. Bandwidth will be changed to %s",
              cir_audio_bw_type_to_str(CIR_AUDIO_BW_TYPE_SWB), cir_audio_bw_type_to_str(CIR_AUDIO_BW_TYPE_FB));
      out.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
    }
    s->attr.tgt_attr = out;
  }
  // A null argument keeps the attributes already there, which after creation or a close are the
  // defaults.
  if (in_attr) s->attr.src_attr = *in_attr;
  cir_module_t* vqe = tx->mods[kVqe];
  // These four keys are set on each open, before the line opens its modules, so a value given to
  // one of them before the open is replaced.
  cir_module_ctrl(vqe, CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_STAT), 1);
  cir_module_ctrl(vqe, CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_AGC_TARGET_DB), 7);
  cir_module_ctrl(vqe, CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_AGC_GAIN_DB), 0);
  cir_module_ctrl(vqe, CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_CNG), 0);
  if (!cir_module_list_open(s->line, &s->attr.tgt_attr)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to module open using LINE. Close and return.");
    // Some modules may already be open when one fails; closing the whole list takes those back.
    cir_module_list_close(s->line);
    return false;
  }
  // A set from an earlier open goes before the new one is made, as both would end in the same
  // mixer.
  tx->sub_ml.release();
  // The result may be null and open still goes on. The stream then runs without sub-tracks:
  // plug-in returns an error, and start and stop of the set just log.
  tx->sub_ml.adopt(cir_stream_audio_sub_ml_create(s, &s->attr.src_attr, kSubLines, tx->mods[kMixer]));
  subscribe_events(tx, true);
  // The fade-out is off after each open, so its control has to be sent after opening.
  tx->fadeout_ms = 0;
  if (!cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  return true;
}

// Unmutes the system volume that a fade-out stop muted.
void unmute_after_fade(cir_stream_audio_tx_t* tx) {
  // The flag limits the unmute to mutes made by iface_stop; a start without an earlier fade-out
  // leaves the volume node alone.
  if (!tx->faded_out) return;
  cir_module_ctrl(tx->mods[kSysVol], CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_NODE_VOL_KEY_MUTE), 0);
  tx->faded_out = 0;
}

bool iface_start(cir_stream_t* s) {
  cir_stream_audio_tx_t* tx = tx_of(s);
  // Outdates the number carried by a delayed stop, so that task does nothing when its time comes.
  ++tx->stop_seq;
  // A start during a fade-out keeps the stream running: the pending stop
  // is dropped and the volume comes back.
  if (tx->stop_pending) {
    // The modules were not stopped during the fade, so there is nothing to start again and the
    // function can return after the unmute.
    tx->stop_pending = 0;
    unmute_after_fade(tx);
    OSM_LOG(OSM_LOG_INFO, kTag, "The fadeout stop of stream(%p) is cancelled by start", static_cast<void*>(s));
    return true;
  }
  if (!cir_module_list_start(s->line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to start modules");
    // Stops the modules that had started before one of them failed.
    cir_module_list_stop(s->line);
    return false;
  }
  // A fade-out stop left the system volume muted: the new run is heard again.
  unmute_after_fade(tx);
  // The sub-lines start after the main line, whose mixer they feed.
  cir_stream_audio_sub_ml_start(tx->sub_ml);
  return cir_stream_super_start(s);
}

bool iface_stop(cir_stream_t* s) {
  OSM_OBJ_HOLD(hold, s, kUser);
  if (!hold) return false;
  cir_stream_audio_tx_t* tx = tx_of(s);
  // Each stop takes a new number. A second stop during a fade therefore outdates the first task,
  // and the wait begins again.
  const uint32_t seq = ++tx->stop_seq;
  void* seq_arg = reinterpret_cast<void*>(static_cast<uintptr_t>(seq));
  const uint32_t t = tx->fadeout_ms;
  if (t > 0) {
    cir_module_t* sys = tx->mods[kSysVol];
    // The length is set before the mute, which then ramps down over t ms where it would otherwise
    // use the length set before.
    cir_module_ctrl(sys, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_NODE_VOL_KEY_FADEOUT_MS), static_cast<int32_t>(t));
    cir_module_ctrl(sys, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_NODE_VOL_KEY_MUTE), 1);
    tx->faded_out = 1;
    tx->stop_pending = 1;
    // The real stop waits for the end of the fade: with 300 ms set, the task is due 300,000,000 ns
    // later and the modules keep running until then.
    cir_taskqueue_after(s->taskq, task_stop, s, nullptr, seq_arg, static_cast<int64_t>(t) * OSM_NS_PER_MS, s, nullptr,
                        nullptr);
    OSM_LOG(OSM_LOG_INFO, kTag, "The stream(%p) will be stop after %u ms for fadeout", static_cast<void*>(s), t);
  } else {
    // Without a fade-out the same task does the stop, carrying the number that was just made.
    cir_taskqueue_run(s->taskq, task_stop, s, nullptr, seq_arg, nullptr, s, nullptr, nullptr);
  }
  // With a fade-out set, true means that the stop is scheduled and not that the stream has
  // stopped.
  return true;
}

bool iface_close(cir_stream_t* s) {
  cir_stream_audio_tx_t* tx = tx_of(s);
  // A delayed stop that comes due after the close finds another number and leaves the stream
  // alone. faded_out is kept, so the next start still unmutes the system volume.
  ++tx->stop_seq;
  tx->stop_pending = 0;
  cir_stream_super_close(s);
  cir_module_list_close(s->line);
  set_default_attrs(s);
  reset_levels(tx);
  subscribe_events(tx, false);
  return true;
}

// The first NaN or infinity silences the whole frame.
int32_t iface_on_media(cir_stream_t* s, void* ignored, cir_frame_t* frame) {
  cir_stream_audio_tx_t* tx = tx_of(s);
  const cir_audio_format_t& f = frame->desc.u.audio.format;
  // Integer samples cannot hold NaN or infinity, so other formats go straight on.
  if (f.sample_type == CIR_AUDIO_SAMPLE_TYPE_FLOAT) {
    auto* samples = reinterpret_cast<float*>(cir_frame_get_payload(frame));
    const uint64_t room = cir_frame_get_payload_len(frame) / sizeof(float);
    // Widened to 64 bits before the multiplication, so large header values cannot wrap. The count
    // is then cut to what the payload holds: 480 samples in 2 channels make 960, but a payload of
    // 1920 bytes has room for 480 floats.
    uint64_t count = static_cast<uint64_t>(f.samples_per_ch) * f.channels;
    if (count > room) count = room;
    for (uint64_t i = 0; samples && i < count; ++i) {
      float v;
      // The value is copied out byte by byte, which works for any alignment of the payload.
      memcpy(&v, samples + i, sizeof v);
      if (std::isfinite(v)) continue;
      // Load and store are separate steps, which is enough because the queue is the one writer;
      // readers on other threads still see whole values.
      const uint32_t n = read_published(&tx->invalid_frames) + 1;
      publish(&tx->invalid_frames, n);
      OSM_LOG(OSM_LOG_MIN, kTag, "%uth invalid audio sample detected. Fill zero current frame(sample count:%u)", n,
              f.samples_per_ch);
      // Clears the full payload, including bytes behind the checked samples. The break after it
      // keeps the counter at one step per frame, however many samples are bad.
      memset(samples, 0, cir_frame_get_payload_len(frame));
      break;
    }
  }
  // A silenced frame is passed on like a good one, so the stages behind it miss no frame.
  return cir_stream_super_on_media(s, ignored, frame);
}

int32_t iface_on_scp(cir_stream_t* s, void* /*ignored*/, cir_stat_t* scp) {
  // What this stream does not handle is answered with CIR_PASS and not with an error.
  if (!scp || !scp->data) return CIR_PASS;
  const auto* pkt = static_cast<const uint8_t*>(scp->data);
  cir_rtcp_fb_hdr_t hdr{};
  if (!cir_rtcp_fb_parse_hdr(pkt, scp->size, &hdr)) return CIR_PASS;
  // One kind of feedback is taken: transport-layer feedback of format RRR, which goes to the
  // retransmission node as parsed header plus raw packet.
  if (hdr.pt == CIR_RTCP_PT_RTPFB && hdr.fmt == CIR_RTPFB_FMT_RRR)
    return cir_module_ctrl(tx_of(s)->mods[kRetxRes], CIR_MOD_CTRL_FEEDBACK, &hdr, pkt, static_cast<size_t>(scp->size));
  return CIR_PASS;
}

// ---- statistics ----------------------------------------------------------------------------

union module_stat {
  // One area for the replies of four modules, as large as the biggest record. Each query
  // overwrites the last, so a reply has to be copied out before the next call.
  int32_t kind;
  cir_node_rtp_tx_stat_t rtp;
  cir_flow_fec_sender_stat_rec_t fec;
  cir_node_aud_tx_stat_t aud;
  cir_vqe_stat_rec_t vqe;
};

// The voice-quality flow hands out the record the stream reports whole.
static_assert(sizeof(cir_vqe_stat_t) == sizeof(cir_stat_aud_vqe_t), "the VQE statistics are copied whole");

bool module_stat_of(cir_module_t* m, int32_t kind, module_stat* out) {
  return cir_stream_util_module_stat(m, kind, out, sizeof *out);
}

bool iface_getstat(cir_stream_t* s, cir_stat_t* stat) {
  auto* rec = static_cast<cir_stream_audio_tx_stat_t*>(
      cir_stream_util_stat_record(s, stat, sizeof(cir_stream_audio_tx_stat_t), "Invalid Buffer Size"));
  if (!rec) return false;
  cir_stream_audio_tx_t* tx = tx_of(s);
  module_stat u;
  // The four queries do not depend on each other: one that fails is logged, the others still fill
  // their parts, and the call returns true.
  if (module_stat_of(tx->mods[kRtpSender], CIR_NODE_STAT_KIND_RTP_TX, &u))
    rec->rtp = u.rtp.rec;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "rtp_tx");
  if (module_stat_of(tx->mods[kVqe], CIR_VQE_STAT_KIND, &u))
    memcpy(&rec->vqe, &u.vqe.stat, sizeof rec->vqe);
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "aud_vqe");
  if (module_stat_of(tx->mods[kEncoder], CIR_NODE_STAT_KIND_AUD_TX, &u))
    rec->aud = u.aud.rec;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "aud_tx");
  if (module_stat_of(tx->mods[kFecSender], CIR_FEC_SENDER_STAT_KIND, &u))
    rec->fec = u.fec.stat;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "fec_tx");
  rec->invalid_frames = read_published(&tx->invalid_frames);
  return true;
}

void iface_logstat(cir_stream_t* /*s*/, cir_stat_t* stat, const char* title) {
  const auto* rec = stat ? static_cast<const cir_stream_audio_tx_stat_t*>(stat->data) : nullptr;
  // Without a record the helper is called with an empty part list and handles the case. sizeof
  // does not evaluate its operand, so rec may be null here.
  if (!rec) return cir_stream_util_log_stat(stat, sizeof *rec, "", title, nullptr, 0);
  // Each row joins a title, a print function and a pointer into the record. The pointer loses its
  // type on the way, so the type named in the print function must be that of the member.
  const cir_stream_util_stat_part_t parts[] = {
      {"Common statistics for stream(cir_stream_stat_t)",
       cir_stream_util_print<cir_stream_stat_t, cir_stream_stat_print>, &rec->common},
      {"Rtp statistics(cir_stat_rtp_tx_t)", cir_stream_util_print<cir_stat_rtp_tx_t, cir_stat_rtp_tx_print>,
       &rec->rtp},
      {"Fec statistics(cir_stat_fec_tx_t)", cir_stream_util_print<cir_stat_fec_tx_t, cir_stat_fec_tx_print>,
       &rec->fec},
      {"Aud statistics(cir_stat_aud_tx_t)", cir_stream_util_print<cir_stat_aud_tx_t, cir_stat_aud_tx_print>,
       &rec->aud},
      {"Vqe statistics(cir_stat_aud_vqe_t)", cir_stream_util_print<cir_stat_aud_vqe_t, cir_stat_aud_vqe_print>,
       &rec->vqe},
      {"Count of frames with invalid samples(osm_uint_t)", cir_stream_util_print_u32, &rec->invalid_frames},
  };
  cir_stream_util_log_stat(stat, sizeof *rec, "cir_stream_audio_tx_stat_t", title, parts,
                           sizeof parts / sizeof parts[0]);
}

// ---- controls --------------------------------------------------------------------------------

enum value_kind : uint8_t { kNone, kI32, kDbl, kTwoI64 };

// One row of the translation from a stream key to a module: mod is an index into mods, mod_key is
// the module's own key, and kind tells how the value is read from the pack and typed in the call.
struct key_map {
  uint32_t key;
  uint8_t mod;
  int32_t mod_key;
  uint8_t kind;
};

// Key 65637, for example, is read as a 32-bit integer and sent to the voice-processing flow as key
// 0x2003. The kind has to fit what the module expects for its key, because the value is passed on
// with just the type given here.
const key_map kKeys[] = {
    {65637, kVqe, 0x2003, kI32},          {65837, kVqe, 0x2300, kI32},         {65838, kVqe, 0x2301, kDbl},
    {66037, kVqe, 0x2500, kI32},          {66038, kVqe, 0x2501, kI32},         {66137, kVqe, 0x2600, kI32},
    {66138, kVqe, 0x2601, kDbl},          {66237, kVqe, 0x2700, kI32},         {66238, kVqe, 0x2701, kI32},
    {66239, kVqe, 0x2702, kI32},          {66337, kVqe, 0x2800, kI32},         {66338, kVqe, 0x2801, kI32},
    {66437, kVqe, 0x2900, kI32},          {66438, kVqe, 0x2901, kI32},         {66537, kUsrVol, 0x5000, kDbl},
    {66538, kUsrVol, 0x5001, kI32},       {66539, kUsrVol, 0x5002, kI32},      {66540, kUsrVol, 0x5003, kI32},
    {66645, kVqe, 0x2703, kI32},          {66646, kVqe, 0x2000, kDbl},         {66647, kVqe, 0x2001, kDbl},
    {66648, kVqe, 0x2002, kI32},          {66745, kVqe, 0x2100, kI32},         {67045, kVqe, 0x2400, kI32},
    {67046, kVqe, 0x2401, kI32},          {67047, kVqe, 0x2402, kI32},         {68645, kEncoder, 0x4000, kI32},
    {68646, kEncoder, 0x4001, kI32},      {68647, kEncoder, 0x4002, kI32},     {68648, kEncoder, 0x4003, kI32},
    {68649, kEncoder, 0x4004, kI32},      {68650, kEncoder, 0x4005, kI32},     {68651, kFecSender, 1, kDbl},
    {68652, kFecSender, 2, kDbl},         {68653, kFecSender, 3, kDbl},        {68654, kFecSender, 1, kTwoI64},
    {68655, kFecSender, 8, kI32},
};

double saturate_volume(double db) {
  // Both limits are allowed values. 12 dB gives 9 and -100 dB gives the lower limit; so does NaN,
  // because it fails every comparison.
  if (db <= kMaxVolumeDb && db >= kMinVolumeDb) return db;
  const double v = db > kMaxVolumeDb ? kMaxVolumeDb : kMinVolumeDb;
  OSM_LOG(OSM_LOG_INFO, kTag, "Volume dB(%f) is out of range. This value will be saturated in %.1f~%.1f.", db,
          kMinVolumeDb, kMaxVolumeDb);
  return v;
}

int32_t ctrl_on_id(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  cir_stream_audio_tx_t* tx = tx_of(s);
  switch (id) {
    // The apply controls take no argument, so they are served before a pack is required.
    case CIR_STREAM_AUDIO_TX_CTRL_APPLY_VQE:
      return cir_module_ctrl(tx->mods[kVqe], CIR_MOD_CTRL_APPLY, 0);
    case CIR_STREAM_AUDIO_TX_CTRL_APPLY_ENCODER:
      return cir_module_ctrl(tx->mods[kEncoder], CIR_MOD_CTRL_APPLY, 0);
    case CIR_STREAM_AUDIO_TX_CTRL_APPLY_USR_VOL:
      return cir_module_ctrl(tx->mods[kUsrVol], CIR_MOD_CTRL_APPLY, 0);
    default:
      break;
  }
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_ERROR;
  }
  // An id that is neither set nor get is taken as a modify.
  const uint32_t op = id == CIR_STREAM_CTRL_SET_PARAM   ? CIR_MOD_CTRL_SET
                      : id == CIR_STREAM_CTRL_GET_PARAM ? CIR_MOD_CTRL_GET
                                                        : CIR_MOD_CTRL_MODIFY;
  const auto key = static_cast<uint32_t>(osm_ova_next(pack));
  const key_map* k = nullptr;
  // Runs through the whole table without a break; each key appears in one row, so at most one
  // match is found.
  for (const key_map& e : kKeys)
    if (e.key == key) k = &e;
  if (!k) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid stream key [%u]", key);
    return CIR_ERROR_INCORRECT_TYPE;
  }
  cir_module_t* m = tx->mods[k->mod];
  const int mk = k->mod_key;
  if (op == CIR_MOD_CTRL_GET) {
    // For a get the pack holds the address to write to and not a value, and a second address for
    // kTwoI64. Get is a direct control in kCtrlMap, so those addresses are used on the caller's
    // own thread.
    void* out = osm_ova_next_as<void*>(pack);
    if (k->kind == kTwoI64) return cir_module_ctrl(m, op, mk, out, osm_ova_next_as<void*>(pack));
    return cir_module_ctrl(m, op, mk, out);
  }
  switch (k->kind) {
    case kI32:
      return cir_module_ctrl(m, op, mk, static_cast<int32_t>(osm_ova_next(pack)));
    case kDbl: {
      double v = osm_ova_next_as<double>(pack);
      // The one key whose value is limited here; other doubles go to their module as given.
      if (key == CIR_STREAM_AUDIO_TX_KEY_VOLUME) v = saturate_volume(v);
      return cir_module_ctrl(m, op, mk, v);
    }
    case kTwoI64: {
      // Two statements fix the order of the reads; within one argument list C++ would leave it
      // open.
      const auto a = osm_ova_next_as<int64_t>(pack);
      const auto b = osm_ova_next_as<int64_t>(pack);
      return cir_module_ctrl(m, op, mk, a, b);
    }
    default:
      return cir_module_ctrl(m, op, mk);
  }
}

int32_t ctrl_reset_vqe(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  cir_stream_audio_tx_t* tx = tx_of(s);
  uint32_t t = 0;
  if (pack) {
    // Silences the output at once and lets it come back over t ms, so the reset below falls into
    // the fade-in. Each length is set before the mute change that uses it: fade-out 0, mute,
    // fade-in t, unmute. A request for 3000 ms is cut to 1000. Without a pack the volume is not
    // touched.
    t = static_cast<uint32_t>(osm_ova_next(pack));
    if (t > kMaxResetFadeInMs) t = kMaxResetFadeInMs;
    cir_module_t* sys = tx->mods[kSysVol];
    cir_module_ctrl(sys, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_NODE_VOL_KEY_FADEOUT_MS), 0);
    cir_module_ctrl(sys, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_NODE_VOL_KEY_MUTE), 1);
    cir_module_ctrl(sys, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_NODE_VOL_KEY_FADEIN_MS), static_cast<int32_t>(t));
    cir_module_ctrl(sys, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_NODE_VOL_KEY_MUTE), 0);
  }
  cir_module_t* vqe = tx->mods[kVqe];
  // A module without a reset operation counts as reset. One that is not open is refused before its
  // operation is looked at.
  if (module_is_open(vqe) && (!vqe->def.ops.reset || vqe->def.ops.reset(vqe, false))) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Reset VQE filter with fade-in time_ms(%u)", t);
    return CIR_OK;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to reset VQE, fade-in time_ms:(%u)", t);
  return CIR_ERROR;
}

int32_t ctrl_report_vqe_stat(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  cir_stream_audio_tx_t* tx = tx_of(s);
  // Handed back in the event, so the application can match the answer to its request; without a
  // pack it is 0.
  const auto user_key = pack ? static_cast<int32_t>(osm_ova_next(pack)) : 0;
  module_stat u;
  // Zeroed first, because the record is reported even when the query fails.
  cir_stat_aud_vqe_t rec{};
  if (module_stat_of(tx->mods[kVqe], CIR_VQE_STAT_KIND, &u))
    memcpy(&rec, &u.vqe.stat, sizeof rec);
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module vqe");
  cir_stat_t* obj = cir_stat_create_with_data(nullptr, "stat", &rec, sizeof rec);
  if (!obj) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get vqe stat. Failed to allocate cir_data.");
    return CIR_ERROR;
  }
  osm_ova_t* ev = osm_ova_create(s->ova_pool, 1, "vqe_stat");
  if (ev) {
    // The object goes in first and the key second; whoever handles the event has to read them in
    // that order.
    osm_ova_put_obj(ev, obj);
    osm_ova_put<int64_t>(ev, user_key);
    cir_stream_fire_event_with_ova_param(s, CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT, ev);
    osm_ova_release(ev);
  }
  cir_stat_release(obj);
  OSM_LOG(OSM_LOG_INFO, kTag, "VQE stat reported. user_key:%d, frame_count:%d(10ms unit)", static_cast<int>(user_key),
          rec.processed);
  return CIR_OK;
}

int32_t ctrl_mixer(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  cir_stream_audio_tx_t* tx = tx_of(s);
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL. source info is needed to mix");
    return CIR_ERROR;
  }
  // The source is the first value for each id served here, and what follows it depends on the id.
  // Its SSRC is the name under which the mixer knows the track.
  auto* source = osm_ova_next_as<cir_source_t*>(pack);
  const uint32_t ssrc = cir_source_get_ssrc(source);
  cir_module_t* mixer = tx->mods[kMixer];
  switch (id) {
    case CIR_STREAM_AUDIO_TX_CTRL_PLUGIN_SOURCE: {
      // Read in separate statements, so mute is surely taken before solo.
      const auto mute = static_cast<uint8_t>(osm_ova_next(pack));
      const auto solo = static_cast<uint8_t>(osm_ova_next(pack));
      return cir_stream_audio_sub_ml_plugin_source(s, tx->sub_ml, source, mute, solo);
    }
    case CIR_STREAM_AUDIO_TX_CTRL_PLUGOUT_SOURCE:
      return cir_stream_audio_sub_ml_plugout_source(s, tx->sub_ml, source, static_cast<uint32_t>(osm_ova_next(pack)));
    case CIR_STREAM_AUDIO_TX_CTRL_MIXER: {
      const auto key = static_cast<uint32_t>(osm_ova_next(pack));
      switch (key) {
        case CIR_STREAM_AUDIO_TX_KEY_MIXER_SOLO:
        case CIR_STREAM_AUDIO_TX_KEY_MIXER_MUTE:
        case CIR_STREAM_AUDIO_TX_KEY_MIXER_FADE:
          // The distance from SOLO is used as the mixer's own setting number, SOLO itself giving
          // 0, so these stream keys must keep the spacing that the mixer expects.
          return cir_module_ctrl(mixer, CIR_NODE_MIXER_CTRL_TRACK, ssrc, key - CIR_STREAM_AUDIO_TX_KEY_MIXER_SOLO,
                                 static_cast<int32_t>(osm_ova_next(pack)));
        case CIR_STREAM_AUDIO_TX_KEY_MIXER_VOLUME:
          // A track volume passes the same limits as the stream volume: 12 dB arrives at the mixer
          // as 9.
          return cir_module_ctrl(mixer, CIR_NODE_MIXER_CTRL_TRACK, ssrc,
                                 static_cast<uint32_t>(CIR_NODE_MIXER_TRACK_VOLUME),
                                 saturate_volume(osm_ova_next_as<double>(pack)));
        default:
          OSM_LOG(OSM_LOG_MIN, kTag, "Failed to ctrl mixer, invalid ctrl key:%d, ssrc:%d", static_cast<int>(key),
                  static_cast<int>(ssrc));
          return CIR_ERROR;
      }
    }
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to ctrl mixer, invalid ctrl id:%d, ssrc:%d", static_cast<int>(id),
              static_cast<int>(ssrc));
      return CIR_ERROR;
  }
}

int32_t ctrl_fadeout_time(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to control fadeout time. ova is NULL. fadeout time is needed");
    return CIR_ERROR;
  }
  const auto t = static_cast<uint32_t>(osm_ova_next(pack));
  // Too long a time is refused and the old one stays, unlike the reset's fade-in, which is cut to
  // its limit.
  if (t > CIR_STREAM_AUDIO_TX_MAX_FADEOUT_MS) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to control fadeout time. %u is exceed the maximum(%u)", t,
            static_cast<uint32_t>(CIR_STREAM_AUDIO_TX_MAX_FADEOUT_MS));
    return CIR_ERROR;
  }
  // Read by the next stop; 0 turns the fade-out off. A stop that is already waiting keeps its
  // time.
  tx_of(s)->fadeout_ms = t;
  OSM_LOG(OSM_LOG_INFO, kTag, "The fadeout time of stream(%p) has been set. It will take %u(ms) to close this stream",
          static_cast<void*>(s), t);
  return CIR_OK;
}

int32_t ctrl_hdrext(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_ERROR;
  }
  const auto elem = static_cast<uint32_t>(osm_ova_next(pack));
  const auto value = static_cast<uint32_t>(osm_ova_next(pack));
  // Element 1 is the sole one served; its value goes to the pack node as it came.
  if (elem != 1) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Not supported RTP extension element id:%u", elem);
    return CIR_ERROR_NOT_SUPPORTED;
  }
  return cir_module_ctrl(tx_of(s)->mods[kPack], CIR_NODE_PACK_CTRL_ENABLE_VSD, value);
}

int32_t ctrl_ptime(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_ERROR;
  }
  // The pack node alone learns the new packet time; tgt_attr keeps the one from open.
  return cir_module_ctrl(tx_of(s)->mods[kPack], CIR_NODE_PACK_CTRL_CHANGE_PTIME,
                         static_cast<uint32_t>(osm_ova_next(pack)));
}

int32_t ctrl_periodic_retx(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  cir_module_t* retx = tx_of(s)->mods[kRetxRes];
  // Disabling needs no arguments, so it is served before the pack check.
  if (id == CIR_STREAM_AUDIO_TX_CTRL_DISABLE_PERIODIC_RETX)
    return cir_module_ctrl(retx, CIR_NODE_RETX_RES_CTRL_DISABLE_PERIODIC);
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_ERROR;
  }
  // The interval comes first in the pack and the count second.
  const auto interval = static_cast<uint32_t>(osm_ova_next(pack));
  const auto count = static_cast<uint32_t>(osm_ova_next(pack));
  return cir_module_ctrl(retx, CIR_NODE_RETX_RES_CTRL_ENABLE_PERIODIC, interval, count);
}

int32_t ctrl_report_stat(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* /*pack*/) {
  return cir_stream_getstat_z(s, static_cast<int32_t>(sizeof(cir_stream_audio_tx_stat_t)));
}

// Joins each control id to its handler and to the mode it runs in. Set and get are direct and use
// the caller's thread, while modify and the apply controls are queued. Plug-in and plug-out are
// synchronous, so the caller learns whether the source got a line.
const cir_stream_ctrl_entry_t kCtrlMap[] = {
    {CIR_STREAM_CTRL_SET_PARAM, ctrl_on_id, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_GET_PARAM, ctrl_on_id, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_MODIFY_PARAM, ctrl_on_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_APPLY_VQE, ctrl_on_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_APPLY_ENCODER, ctrl_on_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_APPLY_USR_VOL, ctrl_on_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_RESET_VQE, ctrl_reset_vqe, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_REPORT_VQE_STAT, ctrl_report_vqe_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_PLUGIN_SOURCE, ctrl_mixer, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_PLUGOUT_SOURCE, ctrl_mixer, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_MIXER, ctrl_mixer, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_FADEOUT_TIME, ctrl_fadeout_time, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_MPROBE_SUBSCRIBE, cir_stream_mprobe_ctrl_subscribe, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_REPORT_STAT, ctrl_report_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_HDREXT_ELEM, ctrl_hdrext, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_PTIME, ctrl_ptime, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_OVERLOAD, cir_stream_ctrl_enable_oc, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_ENABLE_PERIODIC_RETX, ctrl_periodic_retx, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_TX_CTRL_DISABLE_PERIODIC_RETX, ctrl_periodic_retx, CIR_STREAM_CTRL_MODE_ASYNC},
};
// Catches a row added or lost by mistake; a wanted change has to update the number as well.
static_assert(sizeof(kCtrlMap) / sizeof(kCtrlMap[0]) == 20, "the audio send stream has 20 controls");

// ---- teardown -------------------------------------------------------------------------------

// Runs on the stream's queue (the line and the probes belong there).
void task_uninit(cir_task_ctx_t* ctx) {
  auto* tx = tx_of(static_cast<cir_stream_t*>(ctx->obj));
  cir_stream_t* s = &tx->base;
  OSM_ASSERT_ON_QUEUE(s->taskq);
  // A creation that failed halfway also ends here, possibly without a built line or a level
  // target, so the probe is taken off when both are there.
  if (tx->level_target && cir_media_line_is_built(s->line))
    cir_stream_mprobe_remove_target_z(s, kLevelAddress, tx->level_target);
  cir_stream_util_release_modules(s, tx->mods, kModCount);
  // The set holds its own reference on the mixer, so it can go after the stream's modules have
  // been released.
  tx->sub_ml.release();
  // Also takes the probe off the paired receive stream, which may live on after this one.
  drop_pair(tx);
  tx->level_target.release();
}

void stream_uninit(cir_stream_t* s) {
  OSM_TRACF_BEGIN_FMT(" stream name: %s", name_of(s));
  cir_taskqueue_run(s->taskq, task_uninit, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  OSM_TRACF_END();
}

void task_set_high_prio(cir_task_ctx_t* ctx) {
  auto* tx = tx_of(static_cast<cir_stream_t*>(ctx->obj));
  const auto flag = static_cast<uint8_t>(osm_ova_next(ctx->args));
  // The module's answer is left in the task's result; cir_stream_audio_tx_set_high_prio_audio
  // reports just whether the task was queued.
  ctx->result = static_cast<uint32_t>(cir_module_ctrl(tx->mods[kPack], CIR_NODE_PACK_CTRL_SET_HIGH_PRIO,
                                                      static_cast<uint32_t>(flag)));
}

}  // namespace

// ---- public functions ---------------------------------------------------------------------

cir_stream_t* cir_stream_audio_tx_create(void* /*ignored*/, const char* name, osm_zone_t* zone,
                                         osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone,
                                         osm_ova_t* crte_pack) {
  cir_stream_t* s = nullptr;
  // Makes the whole derived object, not just the base, and hands it back through s; null means
  // that there is nothing to release.
  cir_stream_init_as<cir_stream_audio_tx_t>(name, zone, stream_uninit, CIR_STREAM_TYPE_NORMAL_AUDIO,
                                            CIR_DIRECTION_TX, CIR_MEDIA_TYPE_AUDIO, frame_zone, taskq,
                                            cir_stream_impl_on_media_async, cir_stream_impl_on_scp_async, nullptr,
                                            crte_pack, &s);
  if (!s) {
    OSM_LOG_ASSERT("Failed to create stream");
    return nullptr;
  }
  cir_stream_audio_tx_t* tx = tx_of(s);
  s->ops.open = iface_open;
  s->ops.start = iface_start;
  s->ops.stop = iface_stop;
  s->ops.close = iface_close;
  s->ops.getstat = iface_getstat;
  s->ops.logstat = iface_logstat;
  s->ops.on_scp = iface_on_scp;
  s->ops.on_media = iface_on_media;
  s->ctrl_map = kCtrlMap;
  s->ctrl_count = sizeof(kCtrlMap) / sizeof(kCtrlMap[0]);
  set_default_attrs(s);
  reset_levels(tx);
  // If either step fails, releasing the stream leads to stream_uninit, which takes down whatever
  // was made so far.
  if (!create_modules(tx, crte_pack) || !build_line(tx)) {
    OSM_LOG_ASSERT("Failed to create stream");
    cir_stream_release(s);
    return nullptr;
  }
  // The target calls _cir_stream_audio_tx_on_level with the stream as its first argument. If it
  // cannot be made or added, the stream is still returned and its published levels stay at the
  // floor.
  tx->level_target.adopt(cir_target_create("avg-level", s, _cir_stream_audio_tx_on_level, nullptr));
  if (!tx->level_target || !cir_stream_mprobe_add_target_with_key(s, kLevelAddress, kLevelAddress, tx->level_target))
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add the level target to stream[%s]", name);
  return s;
}

// Switching the application's far input off hands the reference back to the paired receive stream.
bool cir_stream_audio_tx_disable_input_far(cir_stream_t* stream) { return post_far_input(stream, false); }

bool cir_stream_audio_tx_enable_input_far(cir_stream_t* stream) { return post_far_input(stream, true); }

uint32_t cir_stream_audio_tx_get_invalid_frames(cir_stream_t* stream) {
  return stream ? read_published(&tx_of(stream)->invalid_frames) : 0;
}

bool cir_stream_audio_tx_get_levels(cir_stream_t* stream, int32_t* input_db, int32_t* processed_db,
                                    uint32_t* mute) {
  if (!stream) return false;
  cir_stream_audio_tx_t* tx = tx_of(stream);
  // Each output is optional. The values are loaded one by one and may stem from neighbouring
  // frames.
  if (input_db) *input_db = read_published(&tx->pub_input_db);
  if (processed_db) *processed_db = read_published(&tx->pub_processed_db);
  if (mute) *mute = read_published(&tx->pub_mute);
  return true;
}

bool cir_stream_audio_tx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t codec, uint32_t bps, uint32_t bw,
                                   uint32_t sample_type, uint32_t channels, uint32_t pt, uint32_t fec_pt,
                                   uint32_t ptime_ms, uint32_t crypto_type, const uint8_t* key, uint32_t key_len,
                                   cir_media_attr_t* in_attr, cir_media_attr_t* out_attr) {
  if (!stream) {
    OSM_LOG_ASSERT("Invalid stream");
    return false;
  }
  if (in_attr) {
    *in_attr = stream->attr.src_attr;
    in_attr->ssrc = ssrc;
    // The input side is fixed to raw PCM without RTP. The arguments codec, bps, pt, fec_pt,
    // ptime_ms and the key settings apply to the output side alone.
    in_attr->u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
    in_attr->u.audio.bw_type = bw;
    in_attr->u.audio.sample_type = sample_type;
    in_attr->u.audio.channels = channels;
    in_attr->rtp.enabled = 0;
  }
  // When the caller wants the input side alone, the crypto arguments are not looked at.
  if (!out_attr) return true;
  *out_attr = stream->attr.tgt_attr;
  out_attr->ssrc = ssrc;
  out_attr->u.audio = {codec, bps, bw, sample_type, channels};
  out_attr->rtp.audio_tx_ptime = ptime_ms;
  out_attr->rtp.enabled = 1;
  out_attr->rtp.pt = pt;
  out_attr->rtp.clock_rate = 48000;
  // A FEC payload type of 0 means no FEC; the other FEC fields then keep the values copied from
  // the stream.
  if (fec_pt != 0)
    out_attr->fec = {1, fec_pt, 2, 1};
  else
    out_attr->fec.enabled = 0;
  // The other fields of out_attr are filled by now, so a false result here concerns the crypto
  // settings.
  return cir_stream_util_set_crypto(&out_attr->rtp, crypto_type, key, key_len);
}

bool cir_stream_audio_tx_make_pair(cir_stream_t* stream, cir_stream_t* rx_stream) {
  OSM_OBJ_HOLD(hold, stream, kUser);
  // The extra reference keeps the receive stream alive until the queue gets to the task. True
  // means that the pairing was queued; a failure inside task_make_pair does not reach the caller.
  if (!hold || !rx_stream || !cir_stream_retain(rx_stream)) return false;
  // The task owns the receive stream's reference from here.
  if (cir_taskqueue_async(stream->taskq, task_make_pair, stream, nullptr, rx_stream, stream, nullptr, nullptr))
    return true;
  // The task was not queued, so the reference is given back here.
  cir_stream_release(rx_stream);
  return false;
}

int32_t cir_stream_audio_tx_put_far_audio(cir_stream_t* stream, const void* samples, uint32_t length,
                                          uint32_t sample_rate, uint32_t samples_per_ch, uint32_t channels,
                                          uint32_t sample_type, int64_t media_time) {
  if (!stream || !samples) return CIR_ERROR;
  OSM_OBJ_HOLD(hold, stream, kUser);
  // Far audio is accepted while the stream is started; in another state the call ends before the
  // pairing is looked at.
  if (!hold || status_of(stream) != CIR_STREAM_STATUS_STARTED) return CIR_ERROR;
  cir_stream_audio_tx_t* tx = tx_of(stream);
  cir_iface_t* far = nullptr;
  {
    osm_spin_guard g(&tx->pair_lock);
    // The retain has to happen under the lock. After it, the queue may drop the pairing and far
    // still lives until the release at the end. The flag must be 1, because otherwise the receive
    // stream is the feeder.
    if (tx->pair && tx->pair->far_input == 1 && osm_obj_retain(tx->pair->far, kUser, "--", __LINE__))
      far = tx->pair->far;
  }
  if (!far) return CIR_ERROR;
  int32_t result = CIR_ERROR;
  cir_frame_t* frame = cir_frame_create(stream->frame_zone, CIR_MEDIA_TYPE_AUDIO, length, "frame");
  if (frame) {
    cir_frame_desc_t* d = cir_frame_get_desc(frame);
    d->ssrc = stream->attr.src_attr.ssrc;
    d->format |= CIR_FRAME_FMT_AUDIO;
    d->u.audio.format = {sample_rate, samples_per_ch, channels, sample_type};
    // A media time of 0 asks for the current monotonic time, so 0 cannot be used as a time stamp
    // of its own.
    d->media_time = media_time != 0 ? media_time : osm_time_get_mono_ns();
    memcpy(cir_frame_get_payload(frame), samples, length);
    cir_frame_set_payload_len(frame, length);
    // Goes straight to the far-end line, past the stream's own chain, and its answer becomes the
    // result of the call.
    result = cir_iface_on_media(far, nullptr, frame);
    cir_frame_release(frame, nullptr, kUser);
  }
  osm_obj_release(far, kUser, "--", __LINE__);
  return result;
}

bool cir_stream_audio_tx_set_ch_info(cir_stream_t* stream, uint32_t tagged_chan_id, bool has_chan_id,
                                     uint32_t chan_id) {
  return stream && cir_stream_util_set_ch_info(stream, tx_of(stream)->mods[kRtpSender], 2, tagged_chan_id,
                                               has_chan_id, chan_id);
}

bool cir_stream_audio_tx_set_high_prio_audio(cir_stream_t* stream, bool on) {
  OSM_OBJ_HOLD(hold, stream, kUser);
  if (!hold) return false;
  const uint32_t status = status_of(stream);
  // Checked on the caller's thread before anything is queued; other states are refused.
  if (status != CIR_STREAM_STATUS_STARTED && status != CIR_STREAM_STATUS_PAUSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid stream status %d", name_of(stream), static_cast<int>(status));
    return false;
  }
  osm_ova_t* pack = osm_ova_create(stream->ova_pool, 1, "set_high_prio");
  if (!pack) return false;
  osm_ova_put<uint64_t>(pack, on ? 1 : 0);
  const bool posted = cir_taskqueue_async(stream->taskq, task_set_high_prio, stream, pack, nullptr, stream, nullptr,
                                          nullptr);
  // Drops the creator's reference whether or not the task was queued.
  osm_ova_release(pack);
  return posted;
}

int32_t _cir_stream_audio_tx_on_level(void* stream, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  auto* tx = static_cast<cir_stream_audio_tx_t*>(stream);
  if (!tx || !frame) return CIR_ERROR_INVALID_VALUE;
  OSM_ASSERT_ON_QUEUE(tx->base.taskq);
  const cir_frame_audio_desc_t& a = frame->desc.u.audio;
  const uint32_t type = a.format.sample_type;
  // Averaging dB values directly would give low levels too much weight, so both levels are turned
  // into linear power first.
  const auto in_power = static_cast<float>(cir_audio_util_db_to_power(a.audio_input_level, type));
  const auto proc_power = static_cast<float>(cir_audio_util_db_to_power(a.audio_processed_level, type));
  // Each frame moves the average 5 percent towards its own power. From 0 with a steady power of 1
  // it runs 0.05, 0.0975, 0.1426, so a short peak shows weakly.
  tx->avg_input = 0.95f * tx->avg_input + 0.05f * in_power;
  tx->avg_processed = 0.95f * tx->avg_processed + 0.05f * proc_power;
  // Back to dB for the readers. The cast cuts the fraction towards zero: -30.7 is published as
  // -30.
  publish(&tx->pub_input_db, static_cast<int32_t>(cir_audio_util_power_to_db(tx->avg_input, type)));
  publish(&tx->pub_processed_db, static_cast<int32_t>(cir_audio_util_power_to_db(tx->avg_processed, type)));
  // The mute state is not averaged; readers get that of the latest frame.
  publish(&tx->pub_mute, static_cast<uint32_t>(a.audio_mute_status));
  return CIR_OK;
}
