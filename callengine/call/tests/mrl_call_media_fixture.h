// The call-media fixture shared by the call's media tests: a 1:1 initiator
// in COMM over the media-channel loop, its builder negotiated with a
// responder's, its audio and video sets and streams made by the call's own
// steps (recording streams underneath).
#pragma once

#include <dispatch/kdispatch_testclock.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_mcmmd.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_strm_spec.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "callengine/testing/mrl_media_standin.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "media/core/cir_inst.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/lumo/qrn_lumo_channel.h"


namespace {

using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::WriteFile;

class CallMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    osm_init();
    cir_test_set_hw_video_support(false, false);
    zone_ = osm_zone_create("call-media-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
    osm_error_t err{};
    static int inst;
    call_ = _mrl_call_create(zone_, cbq_, reinterpret_cast<cir_inst_t*>(&inst), &err);
    ASSERT_NE(call_, nullptr);
    loop_ = std::make_unique<MrlMchanLoop>();
    ASSERT_TRUE(loop_->ok());
    osm_workqueue_t* own = call_->wq;
    OnQueue([&] {
      ASSERT_TRUE(mrl_call_mchan_retain(loop_->mchan()));
      call_->mchan.adopt(loop_->mchan());
      ASSERT_TRUE(osm_workqueue_retain(loop_->queue()));
      call_->wq.detach();  // `own`, released below once off its queue
      call_->wq.adopt(loop_->queue());
    });
    osm_workqueue_release(own);
  }
  // Idempotent: the table tests start anew within one case.
  void TearDown() override {
    if (call_) {
      OnQueue([&] {
        if (call_->rctrl) mrl_rate_control_stop(call_->rctrl);
        if (call_->psess) _mrl_psess_set_active(call_->psess, nullptr);
        if (call_->state != MRL_CALL_STATE_RELEASED)
          mrl_call_event_state_change(call_, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
      });
      Drain();
      osm_obj_release(call_, "test", __FILE__, __LINE__);
      call_ = nullptr;
    }
    loop_.reset();
    if (cbq_) {
      osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
      osm_workqueue_release(cbq_);
      cbq_ = nullptr;
    }
    mrl_halden_release(peer_);
    peer_ = nullptr;
    if (peer_cfg_) mrl_config_release(peer_cfg_);
    peer_cfg_ = nullptr;
    if (zone_) osm_obj_release(zone_, "test", __FILE__, __LINE__);
    zone_ = nullptr;
  }
  void Restart() {
    TearDown();
    SetUp();
  }

  template <typename F>
  void OnQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(_mrl_call_get_wq(call_), [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }
  void Drain() {
    for (int i = 0; i < 3; ++i) {
      osm_workqueue_sync(_mrl_call_get_wq(call_), [](void*) {}, nullptr);
      osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    }
  }

  // Configures, negotiates and enters COMM. `json` is the call's server
  // configuration; tx/rx the capability masks of both ends.
  // `open_sets` opens the sets as media open would; `peer_caps` (0: the
  // same as ours) are the responder's capabilities.
  void Start(const std::string& json, uint32_t tx = 3, uint32_t rx = 3, bool open_sets = true,
             uint32_t peer_caps = 0) {
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    mrl_user_proxy_t* px = mrl_user_proxy_create("127.0.0.1", 1, 1);
    osm_array_obj_add(up.proxies, px);
    osm_obj_release(px, "test", __FILE__, __LINE__);
    mrl_user_t* user = mrl_user_create(&up, nullptr);
    osm_obj_release(up.proxies, "test", __FILE__, __LINE__);
    ASSERT_NE(user, nullptr);
    mrl_config_t* cfg = mrl_config_create("call-media-test");
    ASSERT_TRUE(mrl_config_apply_server_config(cfg, json.data(), json.size()));
    peer_cfg_ = mrl_config_create("call-media-peer");
    OnQueue([&] {
      mrl_call_param_t& p = call_->param;
      mrl_call_param_init(&p);
      p.user = user;
      p.media_capa_tx = tx;
      p.media_capa_rx = rx;
      p.media_init = tx | rx;
      p.video.tx.max_res = p.video.rx.max_res = 3;
      p.video.tx.max_fps = p.video.rx.max_fps = 30;
      p.video.tx.clock_rate = 90000;
      p.cb.mevt = OnMevt;
      p.cb.user_data = this;
      call_->config.adopt(cfg);
      mrl_call_set_role(call_, MRL_CALL_ROLE_INITIATOR);
      mrl_call_set_comm_type(call_, MRL_CALL_COMM_TYPE_CALL);
      snprintf(call_->peer_userid, sizeof(call_->peer_userid), "peer");
      call_->state = MRL_CALL_STATE_I_SETUP;
      mrl_user_proxy_t* proxy = mrl_user_proxy_create("127.0.0.1", 7000, 7001);
      mrl_psess_param_t prm{};
      prm.label = "call";
      prm.wq = call_->wq;
      prm.main_proxy = proxy;
      call_->psess.adopt(mrl_psess_create(&prm));
      mrl_user_proxy_release(proxy);
      _mrl_psess_set_active(call_->psess,
                            qrn_lumo_channel_get_session(mrl_call_mchan_get_lumo_channel(call_->mchan)));
      // The builders of both ends, then the sets and streams from the answer.
      mrl_halden_build_local(call_->halden, cfg, nullptr, &p, MRL_CALL_COMM_TYPE_CALL, false, &p,
                             MRL_CALL_ROLE_INITIATOR);
      peer_ = mrl_halden_create(nullptr, "peer");
      mrl_call_param_t pp = p;
      if (peer_caps) {
        pp.media_capa_tx = pp.media_capa_rx = peer_caps;
        pp.media_init = peer_caps;
      }
      mrl_halden_build_local(peer_, peer_cfg_, nullptr, &pp, MRL_CALL_COMM_TYPE_CALL, false, &pp,
                             MRL_CALL_ROLE_RESPONDER);
      std::vector<uint8_t> offer(8192), answer(8192);
      offer.resize(mrl_halden_encode_local(call_->halden, offer.data(), offer.size()));
      const mrl_str_view_t ov{offer.data(), offer.size()};
      ASSERT_TRUE(mrl_halden_set_by_offer(peer_, &ov));
      answer.resize(mrl_halden_encode_nego(peer_, answer.data(), answer.size()));
      const mrl_str_view_t av{answer.data(), answer.size()};
      ASSERT_TRUE(mrl_halden_nego_by_answer(call_->halden, &av));
      if (tx & 1 || rx & 1) { ASSERT_TRUE(mrc_priv_create_media(call_, "A", MRL_MEDIA_KIND_AUDIO)); }
      if (tx & 2 || rx & 2) { ASSERT_TRUE(mrc_priv_create_media(call_, "V", MRL_MEDIA_KIND_VIDEO)); }
      mrc_priv_prepare_streams(call_);
      call_->negoed_media =
          mrl_media_arr_apply_halden(call_->media_arr, mrl_halden_get_nego_entity(call_->halden));
      call_->state = MRL_CALL_STATE_I_CONNECTED;  // the SETUP's OK; the peer's CONN moves it on
      mrl_call_event_state_change(call_, MRL_CALL_STATE_COMM, nullptr, __LINE__);
      // Opened as media open does it in COMM.
      for (uint32_t kind : {uint32_t{MRL_MEDIA_KIND_AUDIO}, uint32_t{MRL_MEDIA_KIND_VIDEO}}) {
        if (mrl_media_t* m = mrl_media_arr_find(call_->media_arr, kind, 0); m && open_sets) {
          ASSERT_TRUE(mrl_media_open(m, call_->mchan));
        }
      }
      if (open_sets) call_->media_opened = 1;
    });
    Drain();
  }

  // The STRM_SPEC packets the far end received since the last Forget, as
  // protoc decodes their payloads.
  std::vector<std::string> SentSpecs() {
    std::vector<std::string> out;
    for (const auto& pkt : loop_->DataReqs()) {
      if (pkt.size() < 8 || pkt[0] != 0 || pkt[1] != MRL_CALL_MCMMD_TYPE_STRM_SPEC) continue;
      const size_t len = (size_t{pkt[4]} << 8) | pkt[5];
      const std::string f = dir_.file("spec.bin");
      WriteFile(f, std::vector<uint8_t>(pkt.begin() + 8, pkt.begin() + 8 + static_cast<long>(len)));
      int st = -1;
      out.push_back(RunTool(std::string("protoc --decode=strm_spec -I") + MRL_SOURCE_DIR +
                                "/signalling/proto -I/usr/include " + MRL_SOURCE_DIR +
                                "/signalling/proto/strm_spec.proto < " + f,
                            &st));
      EXPECT_EQ(st, 0) << out.back();
    }
    return out;
  }
  std::string SendSpec() {
    loop_->Forget();
    OnQueue([&] {
      mrc_priv_build_strm_spec_local(call_);
      mrc_priv_send_strm_spec_req(call_);
    });
    Drain();
    std::vector<std::string> specs = SentSpecs();
    EXPECT_EQ(specs.size(), 1u);
    return specs.empty() ? "" : specs[0];
  }
  mrl_stream_t* Stream(uint32_t kind, uint32_t dir) {
    mrl_stream_t* found = nullptr;
    osm_array_for_each(mrl_media_get_streams(mrl_media_arr_find(call_->media_arr, kind, 0)), [&](osm_array_elem_t* e) {
      auto* s = static_cast<mrl_stream_t*>(e->u.obj);
      if (!found && mrl_stream_get_dir(s) == dir) found = s;
    });
    return found;
  }
  static void OnMevt(mrl_call_mevt_data_t* m) {
    auto* self = static_cast<CallMedia*>(m->user_data);
    std::lock_guard<std::mutex> g(self->mu_);
    self->mevts_.push_back({m->kind, m->media_type});
  }
  // The media events of `kind` that reached the application: their media types.
  std::vector<uint32_t> Mevts(uint32_t kind) {
    Drain();
    std::lock_guard<std::mutex> g(mu_);
    std::vector<uint32_t> out;
    for (const auto& e : mevts_)
      if (e.first == kind) out.push_back(e.second);
    return out;
  }
  uint32_t RxSrcid(int32_t kind) { return mrl_halden_get_negoed_rx_srcid(call_->halden, kind); }

  ScratchDir dir_;
  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
  std::unique_ptr<MrlMchanLoop> loop_;
  mrl_halden_t* peer_ = nullptr;
  mrl_config_t* peer_cfg_ = nullptr;
  std::mutex mu_;
  std::vector<std::pair<uint32_t, uint32_t>> mevts_;  // kind, media type
};


}  // namespace
