// Test support for the module framework, media stops and media lines: an
// engine with its default registrations, a task queue with its event queue,
// a way to run code on that queue, and a test node type "tnode" whose
// instances pass, retag or multiply the frames they receive and record what
// they saw.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "media/core/cir_bfw.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_media_line_int.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_module.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace cirtest {

// The engine's once-initialiser (factory, default registrations, frame zones).
inline void InitEngine() {
  static cir_inst_t* inst = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  ASSERT_NE(nullptr, inst);
}

// Runs fn on the queue and waits for it.
inline void RunOn(osm_taskqueue_t* q, const std::function<void()>& fn) {
  auto handler = [](cir_task_ctx_t* ctx) { (*static_cast<const std::function<void()>*>(ctx->data))(); };
  ASSERT_TRUE(cir_taskqueue_run(q, handler, nullptr, nullptr, const_cast<std::function<void()>*>(&fn), nullptr, nullptr,
                                nullptr, nullptr));
}

// The modules of a line in order, read on the line's queue.
inline std::vector<cir_module_t*> LineModules(osm_taskqueue_t* q, cir_media_line_t* line) {
  std::vector<cir_module_t*> v;
  RunOn(q, [&] {
    for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next)
      if (cir_media_stop_t* st = cir_media_line_stop_of(p); st->module) v.push_back(st->module);
  });
  return v;
}

// A THREAD task queue; with stack_kib > 0 its thread gets a stack of that size.
inline osm_taskqueue_t* MakeQueue(const char* name, size_t stack_kib = 0) {
  pthread_attr_t saved;
  if (stack_kib) {
    pthread_getattr_default_np(&saved);
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, stack_kib * 1024);
    pthread_setattr_default_np(&small);
    pthread_attr_destroy(&small);
  }
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, name, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  if (stack_kib) {
    // The queue's thread starts with its first task; make sure it exists
    // before the default goes back.
    RunOn(q, [] {});
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
  }
  return q;
}

// What a tnode does with each frame it receives.
struct TNodeConfig {
  int tag = 0;   // added to desc.ssrc * 10 of the frame passing (0: unchanged)
  int emit = 0;  // >0: this many new frames per input instead of the input; <0: none
  bool take_signal = false;
  bool fail_init = false;
};

struct TNode {
  cir_module_t mod;
  TNodeConfig cfg;
  int seen;
  std::vector<uint32_t>* seen_ssrc;  // owned; what arrived, in order
  cir_mediaprobe_t* node_probe;      // node-place probe slot
  uint32_t fail_ops;                 // bit per operation (CIR_MOD_OP_*) that fails
};

inline bool TNodeInit(cir_module_t* m, const char* /*label*/, void* arg) {
  auto* n = reinterpret_cast<TNode*>(m);
  if (arg) n->cfg = *static_cast<TNodeConfig*>(arg);
  if (n->cfg.fail_init) return false;
  n->seen_ssrc = new std::vector<uint32_t>();
  if (n->cfg.take_signal) m->unit.iface.accept_signal = 1;
  return true;
}

inline bool TNodeUninit(cir_module_t* m) {
  auto* n = reinterpret_cast<TNode*>(m);
  delete n->seen_ssrc;
  n->seen_ssrc = nullptr;
  cir_mediaprobe_release(n->node_probe);
  n->node_probe = nullptr;
  return true;
}

inline int32_t TNodeOnMedia(cir_module_t* m, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  auto* n = reinterpret_cast<TNode*>(m);
  ++n->seen;
  if (n->seen_ssrc) n->seen_ssrc->push_back(frame->desc.ssrc);
  if (n->node_probe) cir_mediaprobe_notify_targets(n->node_probe, frame);
  if (n->cfg.emit < 0) return CIR_OK;
  if (n->cfg.emit > 0) {
    for (int i = 0; i < n->cfg.emit; ++i) {
      cir_frame_t* f = cir_frame_create(m->zone, CIR_MEDIA_TYPE_AUDIO, 16, "frame");
      if (!f) return CIR_ERROR;
      f->desc.ssrc = frame->desc.ssrc * 10 + static_cast<uint32_t>(i);
      cir_unit_send_frame(&m->unit, f);
      cir_frame_release(f, nullptr, "test");
    }
    return CIR_OK;
  }
  if (n->cfg.tag) frame->desc.ssrc = frame->desc.ssrc * 10 + static_cast<uint32_t>(n->cfg.tag);
  return cir_unit_send_frame(&m->unit, frame);
}

inline int32_t TNodeProbeCtrl(cir_module_t* m, uint32_t /*id*/, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &reinterpret_cast<TNode*>(m)->node_probe, nullptr);
}

inline const cir_ctrl_map_entry_t kTNodeCtrl[] = {{CIR_MOD_CTRL_MEDIAPROBE, TNodeProbeCtrl, nullptr}};

inline const cir_module_def_t kTNodeDef = {
    "tnode",
    "bmod",
    50,
    CIR_MOD_FLAG_TEST | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    0,
    {TNodeInit, nullptr, nullptr, nullptr, nullptr, TNodeUninit, nullptr, nullptr, nullptr, nullptr, TNodeOnMedia},
    kTNodeCtrl,
    1};

// Registers "tnode" once.
inline void RegisterTNode() {
  static bool done = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "tnode", "bmod",
                                                     static_cast<int32_t>(sizeof(TNode)), &kTNodeDef);
  ASSERT_TRUE(done);
}

inline TNode* AsTNode(cir_module_t* m) { return reinterpret_cast<TNode*>(m); }

// A test flow "tflow": its init makes its own tnodes ("a", "b", ... by
// suffix; with inner_flow the second module is a one-node tflow "in"), gives
// them the building-block new-frame callback, builds its line and sends the
// line's output out of the flow; its transitions drive the line's modules.
struct TFlowConfig {
  int nodes = 2;
  bool inner_flow = false;
  bool take_signal = true;
};

struct TFlow {
  cir_module_t mod;
  TFlowConfig cfg;
  cir_module_t* modules[4];
};

inline bool TFlowInit(cir_module_t* m, const char* /*label*/, void* arg) {
  auto* f = reinterpret_cast<TFlow*>(m);
  if (arg) f->cfg = *static_cast<TFlowConfig*>(arg);
  static const char* kSuffix[] = {"a", "b", "c", "d"};
  const int n = f->cfg.nodes > 4 ? 4 : f->cfg.nodes;
  for (int i = 0; i < n; ++i) {
    if (f->cfg.inner_flow && i == 1) {
      TFlowConfig inner;
      inner.nodes = 1;
      f->modules[i] = cir_mod_factory_create_flow(m->factory, "tflow", nullptr, true, m->taskq, m->evtq, &inner, "in");
    } else {
      TNodeConfig cfg;
      f->modules[i] =
          cir_mod_factory_create_node(m->factory, "tnode", nullptr, true, m->taskq, m->evtq, &cfg, kSuffix[i]);
    }
    if (!f->modules[i]) return false;
    const cir_module_user_cbs_t cbs{cir_bfw_run_line_by_self};
    cir_module_set_user_cbs(f->modules[i], &cbs, m);
  }
  cir_media_line_build(m->line, 0, n > 0 ? f->modules[0] : nullptr, n > 1 ? f->modules[1] : nullptr,
                       n > 2 ? f->modules[2] : nullptr, n > 3 ? f->modules[3] : nullptr, CIR_MODULE_LIST_END);
  cir_media_line_attach_target_callback(m->line, m, cir_bfw_on_line_completed);
  if (f->cfg.take_signal) m->unit.iface.accept_signal = 1;
  return true;
}

inline bool TFlowOpen(cir_module_t* m, void* arg) { return cir_module_list_open(m->line, arg); }
inline bool TFlowStart(cir_module_t* m) { return cir_module_list_start(m->line) && cir_bfw_start_line(m); }
inline bool TFlowStop(cir_module_t* m) { return cir_bfw_stop_line(m) && cir_module_list_stop(m->line); }
inline bool TFlowClose(cir_module_t* m) { return cir_module_list_close(m->line); }
inline bool TFlowUninit(cir_module_t* m) {
  cir_module_release_target_stops(m->line);
  return true;
}

inline const cir_module_def_t kTFlowDef = {
    "tflow",
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_TEST | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    0,
    {TFlowInit, TFlowOpen, TFlowStart, TFlowStop, TFlowClose, TFlowUninit, nullptr, nullptr, nullptr, nullptr, nullptr},
    nullptr,
    0};

inline void RegisterTFlow() {
  static bool done = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "tflow", "bmod",
                                                     static_cast<int32_t>(sizeof(TFlow)), &kTFlowDef);
  ASSERT_TRUE(done);
}

inline TFlow* AsTFlow(cir_module_t* m) { return reinterpret_cast<TFlow*>(m); }

// Collects what leaves a line or arrives at a target, in order.
struct Sink {
  std::mutex mu;
  std::vector<uint32_t> ssrc;
  std::vector<const cir_origin_t*> origins;
  std::vector<std::string> keys;     // PROBE origins: the key text
  std::vector<cir_frame_t*> frames;  // pointers only, for identity checks
  std::atomic<int> count{0};

  static int32_t OnMedia(void* user, const cir_origin_t* sender, cir_frame_t* frame) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    s->ssrc.push_back(frame->desc.ssrc);
    s->origins.push_back(sender);
    s->frames.push_back(frame);
    if (sender && sender->kind == CIR_ORIGIN_PROBE) s->keys.emplace_back(static_cast<const char*>(sender->obj));
    s->count.fetch_add(1, std::memory_order_release);
    return CIR_OK;
  }
  std::vector<uint32_t> Ssrc() {
    std::lock_guard<std::mutex> g(mu);
    return ssrc;
  }
};

// Waits (bounded) until the sink has at least n frames.
inline bool WaitFor(Sink& s, int n) {
  for (int i = 0; i < 20000 && s.count.load(std::memory_order_acquire) < n; ++i) usleep(500);
  return s.count.load(std::memory_order_acquire) >= n;
}

// Everything a module or line test needs: engine, queue, event queue, zone.
class ModEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    RegisterTNode();
    RegisterTFlow();
    q_ = MakeQueue("modtest_q");
    evtq_ = osm_evtq_create(nullptr, "modtest_evtq");
    zone_ = cir_frame_zone_create(nullptr, "modtest_zone", 3, 0, 4);
    ASSERT_NE(nullptr, q_);
    ASSERT_NE(nullptr, evtq_);
    ASSERT_NE(nullptr, zone_);
  }
  void TearDown() override {
    osm_obj_release_default(zone_);
    osm_evtq_release(evtq_);
    osm_taskqueue_release(q_);
  }

  cir_module_t* Node(const char* suffix, TNodeConfig cfg = {}) {
    return cir_mod_factory_create_node(nullptr, "tnode", nullptr, true, q_, evtq_, &cfg, suffix);
  }

  cir_module_t* Flow(const char* suffix, TFlowConfig cfg = {}) {
    return cir_mod_factory_create_flow(nullptr, "tflow", nullptr, true, q_, evtq_, &cfg, suffix);
  }

  cir_frame_t* Frame(uint32_t ssrc, uint32_t media_type = CIR_MEDIA_TYPE_AUDIO) {
    cir_frame_t* f = cir_frame_create(zone_, media_type, 32, "frame");
    f->desc.ssrc = ssrc;
    cir_frame_set_payload_len(f, 10);
    return f;
  }

  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
};

}  // namespace cirtest
