#include "media/core/cir_mod_factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "media/core/cir_inst.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory_int.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// The registrations in the order the design lists them: name, kind, flags,
// in-format, out-format.
struct Reg {
  const char* name;
  int kind;
  uint32_t flags;
  uint32_t in;
  uint32_t out;
};

const Reg kDesign[] = {
    {"rawimg_transcoder", 1, 0x10, 4, 4},
    {"bn_test", 1, 0x1C, 0, 0},
    {"mprobe", 1, 0x18, 15, 15},
    {"rvk_encoder", 1, 0x10, 4, 5},
    {"rvk_decoder", 1, 0x10, 1, 4},
    {"pt_decoder", 1, 0x10, 4, 4},
    {"rtp_decoder", 1, 0x18, 0, 1},
    {"rtp_encoder", 1, 0x18, 0, 1},
    {"net_analyzer_rx", 1, 0x18, 0, 1},
    {"node_srtp_rx", 1, 0x18, 1, 1},
    {"node_srtp_tx", 1, 0x18, 1, 1},
    {"opus_decoder", 1, 0x8, 0, 2},
    {"opus_encoder", 1, 0x8, 2, 2},
    {"pcm_decoder", 1, 0x8, 0, 2},
    {"pcm_encoder", 1, 0x8, 2, 3},
    {"resampler", 1, 0x8, 2, 2},
    {"vol", 1, 0x8, 2, 2},
    {"mixer", 1, 0x8, 2, 2},
    {"pack", 1, 0x8, 2, 3},
    {"depack", 1, 0x8, 1, 1},
    {"deflag", 1, 0x10, 0, 0},
    {"fdtx", 1, 0x8, 2, 2},
    {"cd", 1, 0x8, 2, 2},
    {"hpf", 1, 0x8, 2, 2},
    {"pre_ns", 1, 0x8, 2, 2},
    {"aec", 1, 0x8, 2, 2},
    {"ns", 1, 0x8, 2, 2},
    {"vad", 1, 0x8, 2, 2},
    {"gs", 1, 0x8, 2, 2},
    {"agc", 1, 0x8, 2, 2},
    {"cng", 1, 0x8, 2, 2},
    {"audio_payload_queue", 1, 0x8, 2, 2},
    {"flag", 1, 0x10, 0, 0},
    {"vid_fltr", 1, 0x10, 1, 1},
    {"nd_vid_fsb", 1, 0x10, 1, 1},
    {"retx_req", 1, 0x18, 0, 0},
    {"retx_res", 1, 0x18, 0, 0},
    {"nd_pt_fsb", 1, 0x10, 1, 1},
    {"reqd_buf_delay", 1, 0x18, 1, 1},
    {"q2w_aud_pack", 1, 0x8, 1, 1},
    {"w2q_aud_depack", 1, 0x8, 1, 1},
    {"vid_pack", 1, 0x10, 1, 5},
    {"vid_depack", 1, 0x10, 1, 5},
    {"video_encoder", 2, 0x12, 4, 5},
    {"video_decoder", 2, 0x12, 1, 4},
    {"presentation_encoder", 2, 0x12, 4, 4},
    {"presentation_decoder", 2, 0x12, 4, 4},
    {"rtp_demuxer", 2, 0x1A, 0, 0},
    {"rtp_sender", 2, 0x1A, 0, 1},
    {"rtp_receiver", 2, 0x1A, 0, 1},
    {"fec_sender", 2, 0x1A, 1, 1},
    {"fec_receiver", 2, 0x1A, 1, 1},
    {"audio_decoder", 2, 0xA, 0, 2},
    {"audio_encoder", 2, 0xA, 2, 2},
    {"vqe", 2, 0xA, 2, 2},
    {"aud_bridge", 2, 0x1A, 1, 1},
    {"vid_bridge", 2, 0x12, 1, 5},
};

std::vector<std::string> Names(cir_mod_factory_t* f) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : *f->map) names.push_back(name);
  return names;
}

std::vector<std::string> Expected(uint32_t mask, int kind) {
  std::set<std::string> names;
  for (const Reg& r : kDesign)
    if (r.kind == kind && (((r.flags & 0x8) && (mask & 1)) || ((r.flags & 0x10) && (mask & 2)))) names.insert(r.name);
  return {names.begin(), names.end()};
}

int CountKind(cir_mod_factory_t* f, int kind) {
  int n = 0;
  for (const auto& [name, entry] : *f->map) n += ((entry->def->flags & 0x2) ? 2 : 1) == kind;
  return n;
}

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osm_init();
    q_ = cir_taskqueue_create(nullptr, "fac_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    evtq_ = osm_evtq_create(nullptr, "fac_evtq");
  }
  void TearDown() override {
    osm_evtq_release(evtq_);
    osm_taskqueue_release(q_);
  }
  // The engine initialiser runs once per process: this test's first call.
  static void Init() {
    static cir_inst_t* inst = cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    ASSERT_NE(nullptr, inst);
  }
  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
};

TEST_F(FactoryTest, DefaultRegistrationsInTheDesignsOrder) {
  LogCapture cap(4);
  Init();
  std::vector<std::string> registered;
  for (const auto& l : cap.Lines()) {
    if (l.tag != "mod_fac" || l.text.rfind("register module[", 0) != 0) continue;
    registered.push_back(l.text);
  }
  ASSERT_EQ(57u, registered.size());
  for (size_t i = 0; i < 57; ++i) {
    const std::string want = "register module[" + std::to_string(kDesign[i].kind) + "] " + kDesign[i].name + ",";
    EXPECT_EQ(0u, registered[i].rfind(want, 0)) << registered[i];
  }
  // The data table says the same, and the registries hold exactly these.
  cir_mod_factory_t* nodes = _cir_mod_factory_default(CIR_MOD_KIND_NODE);
  cir_mod_factory_t* flows = _cir_mod_factory_default(CIR_MOD_KIND_FLOW);
  EXPECT_EQ(43u, nodes->map->size());
  EXPECT_EQ(14u, flows->map->size());
  for (size_t i = 0; i < 57; ++i) {
    const Reg& r = kDesign[i];
    const cir_mod_default_type_t& t = cir_mod_default_types[i];
    EXPECT_STREQ(r.name, t.name);
    EXPECT_EQ(r.kind, t.kind) << r.name;
    EXPECT_EQ(r.flags, t.flags) << r.name;
    EXPECT_EQ(r.in, t.in_format) << r.name;
    EXPECT_EQ(r.out, t.out_format) << r.name;
    cir_mod_entry_t* e = cir_mod_registry_find(r.kind == 1 ? nodes : flows, r.name, nullptr, true, r.kind);
    ASSERT_NE(nullptr, e) << r.name;
    EXPECT_STREQ("bmod", e->class_word);
    EXPECT_EQ(50u, e->def->priority);
    EXPECT_EQ(r.flags, e->def->flags) << r.name;
    EXPECT_EQ(r.in, e->def->in_format) << r.name;
    EXPECT_EQ(r.out, e->def->out_format) << r.name;
    EXPECT_EQ(1u, (r.kind == 1 ? nodes : flows)->map->count(r.name)) << r.name;  // one candidate per name
  }
  // Byte-wise order of the names.
  std::vector<std::string> names = Names(nodes);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(FactoryTest, FactoriesHoldTheTypesOfTheirMask) {
  Init();
  LogCapture cap(4);
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "fac_zone", 3, 0, 2);
  cir_mod_factory_t* audio = cir_mod_factory_create("audio-factory-long-label", CIR_MOD_MASK_AUDIO, zone, nullptr);
  cir_mod_factory_t* video = cir_mod_factory_create("video", CIR_MOD_MASK_VIDEO, zone, nullptr);
  ASSERT_NE(nullptr, audio);
  EXPECT_STREQ("audio-factory-l", audio->obj.label);
  EXPECT_EQ(32, CountKind(audio, 1));  // 22 audio nodes, bn_test, 9 shared
  EXPECT_EQ(9, CountKind(audio, 2));   // 3 audio flows, 6 shared
  EXPECT_EQ(21, CountKind(video, 1));  // 11 video nodes, bn_test, 9 shared
  EXPECT_EQ(11, CountKind(video, 2));  // 5 video flows, 6 shared
  std::vector<std::string> want = Expected(1, 1);
  std::vector<std::string> flows = Expected(1, 2);
  want.insert(want.end(), flows.begin(), flows.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, Names(audio));
  EXPECT_TRUE(cap.Has("mod_fac", "Inserted FLOW vqe"));
  EXPECT_EQ(3, osm_obj_get_refcnt(zone));  // each factory holds the zone

  // A video-only node is not in the audio factory; a shared one is.
  cap.Clear();
  EXPECT_EQ(nullptr, cir_mod_factory_create_node(audio, "rvk_encoder", nullptr, true, q_, evtq_, nullptr, nullptr));
  EXPECT_TRUE(cap.Has("mod_fac", "failed to find node module name[rvk_encoder:null]"));
  // The probe node takes its context, callback and flag in an argument pack.
  osm_ova_t* probe_pack = osm_ova_create(nullptr, 1, "mprobe_arg");
  osm_ova_put(probe_pack, static_cast<void*>(nullptr));
  osm_ova_put(probe_pack, static_cast<void*>(nullptr));
  osm_ova_put(probe_pack, static_cast<int32_t>(0));
  cir_module_t* m = cir_mod_factory_create_node(audio, "mprobe", nullptr, true, q_, evtq_, probe_pack, nullptr);
  osm_ova_release(probe_pack);
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("N.mprobe", cir_module_get_name(m));
  EXPECT_EQ(zone, m->zone);  // frames of the factory's zone
  EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status);
  cir_module_release(m);
  // Flows are looked up as flows only.
  EXPECT_EQ(nullptr, cir_mod_factory_create_node(video, "video_encoder", nullptr, true, q_, evtq_, nullptr, nullptr));
  cir_module_t* f = cir_mod_factory_create_flow(video, "video_encoder", nullptr, true, q_, evtq_, nullptr, "x");
  ASSERT_NE(nullptr, f);
  EXPECT_STREQ("F.video_encoder", cir_module_get_name(f));  // "F.video_encoder<x>" cut to 15 characters
  EXPECT_EQ(video, f->factory);
  EXPECT_NE(nullptr, f->line);
  cir_module_release(f);

  // The audio frame-stream-buffer node is made as a custom node only.
  for (cir_mod_factory_t* fac : {audio, video, static_cast<cir_mod_factory_t*>(nullptr)}) {
    cap.Clear();
    EXPECT_EQ(nullptr, cir_mod_factory_create_node(fac, "nd_aud_fsb", nullptr, true, q_, evtq_, nullptr, nullptr));
    EXPECT_TRUE(cap.Has("mod_fac", "failed to find node module name[nd_aud_fsb:null]"));
  }
  cir_mod_factory_release(audio);
  cir_mod_factory_release(video);
  EXPECT_EQ(1, osm_obj_get_refcnt(zone));
  osm_obj_release_default(zone);
}

int32_t NoopCtrl(cir_module_t*, uint32_t, va_list*) { return 0; }
const cir_ctrl_map_entry_t kCtrl[] = {{0x1, NoopCtrl, nullptr}};

bool g_init_ok = true;
bool InitOp(cir_module_t*, const char*, void*) { return g_init_ok; }

TEST_F(FactoryTest, RegistrationRefusalsAndLookupRules) {
  Init();
  LogCapture cap(4);
  static const cir_module_def_t bad_map = {"t_badmap", "bmod", 50, 0x8, 0, 0, {}, kCtrl, 0};
  EXPECT_FALSE(cir_mod_factory_register_module(nullptr, 1, "t_badmap", "bmod", 64, &bad_map));
  EXPECT_TRUE(HasAssert(cap, "cir_mod_factory_register_module", "Invalid ctrl map count(0),  mod[t_badmap,64]"));
  static const cir_module_def_t plain = {"t_plain", "bmod", 50, 0x8, 0, 0, {}, nullptr, 0};
  EXPECT_FALSE(cir_mod_factory_register_module(nullptr, 3, "t_plain", "bmod", 64, &plain));
  EXPECT_TRUE(HasAssert(cap, "cir_mod_factory_register_module", "not support module type 3, mod[t_plain,64]"));

  // A test double under a registered name with a higher priority wins.
  static const cir_module_def_t twin = {"opus_encoder", "bmod", 60, 0x8, 2, 2, {}, nullptr, 0};
  EXPECT_TRUE(cir_mod_factory_register_module(nullptr, 1, "opus_encoder", "bmod", 0, &twin));
  EXPECT_TRUE(cap.Has("mod_fac", "register module[1] opus_encoder,0"));
  cir_module_t* m = cir_mod_factory_create_node(nullptr, "opus_encoder", nullptr, true, q_, evtq_, nullptr, "t");
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(60u, m->def.priority);
  EXPECT_STREQ("N.opus_encoder<", cir_module_get_name(m));
  cir_module_release(m);
  // Without fallback the first candidate of the class is taken.
  cir_mod_factory_t* nodes = _cir_mod_factory_default(CIR_MOD_KIND_NODE);
  EXPECT_EQ(50u, cir_mod_registry_find(nodes, "opus_encoder", nullptr, false, 1)->def->priority);
  EXPECT_EQ(50u, cir_mod_registry_find(nodes, "opus_encoder", "BMOD", true, 1)->def->priority);
  EXPECT_EQ(nullptr, cir_mod_registry_find(nodes, "opus_encoder", "other", false, 1));
  EXPECT_EQ(60u, cir_mod_registry_find(nodes, "opus_encoder", "other", true, 1)->def->priority);
  EXPECT_EQ(nullptr, cir_mod_registry_find(nodes, "opus_encoder", nullptr, true, 2));

  // Creation refusals.
  cap.Clear();
  EXPECT_EQ(nullptr, cir_mod_factory_create_node(nullptr, "no_such", nullptr, true, q_, evtq_, nullptr, nullptr));
  EXPECT_TRUE(cap.Has("mod_fac", "failed to find node module name[no_such:null]"));
  EXPECT_EQ(nullptr, cir_mod_factory_create_flow(nullptr, "no_such", "bmod", true, q_, evtq_, nullptr, nullptr));
  EXPECT_TRUE(cap.Has("mod_fac", "failed to find flow module name[no_such:bmod]"));
  EXPECT_EQ(nullptr, cir_mod_factory_create_node(nullptr, "vol", nullptr, true, q_, nullptr, nullptr, nullptr));
  EXPECT_TRUE(HasAssert(cap, "create_module", "evtq is null"));
  EXPECT_EQ(nullptr, cir_mod_factory_create_flow(nullptr, "vqe", nullptr, true, nullptr, evtq_, nullptr, nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_flow_initialize", "TaskQueue is not assigned"));

  // A node whose init fails is returned in status NONE.
  static const cir_module_def_t failing = {
      "t_fail",
      "bmod",
      50,
      0x8,
      0,
      0,
      {InitOp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      nullptr,
      0};
  ASSERT_TRUE(cir_mod_factory_register_module(nullptr, 1, "t_fail", nullptr, 0, &failing));
  g_init_ok = false;
  cap.Clear();
  m = cir_mod_factory_create_node(nullptr, "t_fail", "", true, q_, evtq_, nullptr, nullptr);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_MOD_STATUS_NONE, m->status);
  EXPECT_TRUE(cap.Has("MOD", "init failed"));
  cir_module_release(m);
  g_init_ok = true;

  // A custom node is made from the caller's definition and found by no lookup.
  static const cir_module_def_t custom = {
      "t_custom",
      "bmod",
      50,
      0x8,
      1,
      1,
      {InitOp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      nullptr,
      0};
  cap.Clear();
  m = cir_mod_factory_create_custom_node(nullptr, "t_custom", 0, &custom, q_, evtq_, nullptr, "s");
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("N.t_custom<s>", cir_module_get_name(m));
  EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status);
  EXPECT_TRUE(cap.HasPart("Custom Node Created(t_custom:"));
  EXPECT_TRUE(cap.Has("MOD", "init succeed, module status is changed from NONE to INITED"));
  EXPECT_EQ(nullptr, cir_mod_registry_find(nodes, "t_custom", nullptr, true, 1));
  cir_module_release(m);
  EXPECT_EQ(nullptr,
            cir_mod_factory_create_custom_node(nullptr, "t_custom", 0, &custom, q_, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, cir_mod_factory_create_custom_node(nullptr, "t_custom", 0, nullptr, q_, evtq_, nullptr, nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_node_initialize", "iface MUST be set"));
}

TEST_F(FactoryTest, NodesOwnTheirQueuesPoolsAndEvents) {
  Init();
  const int32_t q_refs = osm_obj_get_refcnt(q_);
  cir_module_t* m = cir_mod_factory_create_node(nullptr, "vol", nullptr, true, q_, evtq_, nullptr, "usr");
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("N.vol<usr>", cir_module_get_name(m));
  EXPECT_EQ(CIR_MOD_KIND_NODE, m->kind);
  EXPECT_EQ(q_, m->taskq);
  EXPECT_EQ(evtq_, m->evtq);
  EXPECT_EQ(q_refs + 1, osm_obj_get_refcnt(q_));
  EXPECT_NE(nullptr, m->unit.source);
  EXPECT_EQ(CIR_MEDIA_TYPE_ALL, cir_source_get_media_type(m->unit.source));
  EXPECT_NE(nullptr, m->unit.iface.on_media);  // the interface runs the node's on_media
  EXPECT_EQ(0, m->unit.iface.accept_signal);
  EXPECT_TRUE(cir_module_retain(m));
  cir_module_release(m);
  cir_module_release(m);
  EXPECT_EQ(q_refs, osm_obj_get_refcnt(q_));
}

}  // namespace
