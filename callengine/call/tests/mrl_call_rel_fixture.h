// The fixture of the release and session-event tests: a real call (1:1
// initiator to "peer", own user "me") on its own work queue, what reached
// the application on the callback queue (state changes with the released
// record, call events with their 4-byte payloads), the call's internal
// events 102, 106 and 107 as a subscriber saw them, and a proxy session
// that holds a call reference as the set-up's does.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_sess_evt.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

class CallRelFixture : public ::testing::Test {
 protected:
  struct Released {
    int32_t rel_code = -1;
    std::string releaser, phrase, user_rel_code;
  };
  // An internal event as its subscriber read the pack.
  struct Internal {
    uint32_t id;
    uint32_t msg_id;  // 102 only
    bool has_result;  // 102 only
    uint32_t result;
  };

  void SetUp() override {
    osm_init();
    zone_ = osm_zone_create("call-rel-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
    static int inst;
    osm_error_t err{};
    call_ = _mrl_call_create(zone_, cbq_, reinterpret_cast<cir_inst_t*>(&inst), &err);
    ASSERT_NE(call_, nullptr) << err.text;
    mrl_call_set_evt_cb(call_, [](mrl_call_t*, void* self) { static_cast<CallRelFixture*>(self)->gone_ = true; },
                        this);
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    mrl_user_proxy_t* px = mrl_user_proxy_create("127.0.0.1", 1, 1);
    osm_array_obj_add(up.proxies, px);
    mrl_user_proxy_release(px);
    mrl_user_t* user = mrl_user_create(&up, nullptr);
    osm_array_release(up.proxies);
    ASSERT_NE(user, nullptr);
    OnCallQueue([&] {
      mrl_call_param_t& p = call_->param;
      p.user = user;  // the call releases it
      p.cb.cst = OnCst;
      p.cb.evt = OnEvt;
      p.cb.user_data = this;
      mrl_call_set_role(call_, MRL_CALL_ROLE_INITIATOR);
      mrl_call_set_comm_type(call_, MRL_CALL_COMM_TYPE_CALL);
      snprintf(call_->comm_id, sizeof(call_->comm_id), "rel-comm");
      snprintf(call_->peer_userid, sizeof(call_->peer_userid), "peer");
      // The subscriptions' owner is an object the event queue holds: the call.
      for (uint32_t id : {102u, 106u, 107u})
        osm_evtq_regist_int(call_->evtq, call_, id, OnInternal, this, call_->wq);
    });
  }

  void TearDown() override {
    if (call_) {
      // A proxy session left with the call holds it: it goes first.
      OnCallQueue([&] {
        if (!call_->psess) return;
        _mrl_psess_set_active(call_->psess, nullptr);
        mrc_priv_release_cur_sess(call_);
      });
      Unsubscribe();
      Drain();
      ReleaseCall();
    }
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    osm_workqueue_release(cbq_);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
  }

  // A new call for the next case of a table; what the last one saw is gone.
  void Restart() {
    TearDown();
    call_ = nullptr;
    gone_ = false;
    subscribed_ = true;
    {
      std::lock_guard<std::mutex> g(mu_);
      states_.clear();
      evts_.clear();
      internals_.clear();
      released_ = Released{};
    }
    SetUp();
  }
  // Ends the fixture's subscriptions, which hold the call.
  void Unsubscribe() {
    if (!subscribed_) return;
    subscribed_ = false;
    OnCallQueue([&] {
      for (uint32_t id : {102u, 106u, 107u}) osm_evtq_unregist_int(call_->evtq, call_, id, OnInternal);
    });
  }
  // Drops the test's reference; the call is gone once the last one went.
  void ReleaseCall() {
    osm_workqueue_t* wq = call_->wq;
    osm_workqueue_retain(wq);
    osm_obj_release(call_, "test", __FILE__, __LINE__);
    call_ = nullptr;
    for (int i = 0; i < 3; ++i) {
      osm_workqueue_sync(wq, [](void*) {}, nullptr);
      osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    }
    osm_workqueue_release(wq);
  }

  template <typename F>
  void OnCallQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(call_->wq, [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }
  // Everything posted to the call's queue, and what that posted on, has run.
  void Drain() {
    for (int i = 0; i < 3; ++i) {
      osm_workqueue_sync(call_->wq, [](void*) {}, nullptr);
      osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    }
  }

  // A proxy session of the call with the call's handlers; it holds a call
  // reference that its finaliser gives back, as the set-up's session does.
  mrl_psess_t* NewPsess(const char* name = "make_call") {
    mrl_user_proxy_t* proxy = mrl_user_proxy_create("127.0.0.1", 7000, 7001);
    mrl_psess_param_t prm{};
    prm.data = call_;
    prm.label = call_->name;
    prm.wq = call_->wq;
    prm.main_proxy = proxy;
    prm.name = name;
    prm.on_switch_over = mrc_on_sess_switch_over;
    prm.on_sess_init = mrc_on_send_sess_init_msg;
    prm.on_unavailable = mrc_on_sess_unavailable;
    prm.on_finalized = mrc_on_sess_finalized;
    prm.on_activated = mrc_on_sess_activated;
    prm.on_access_net_unavailable = mrc_on_access_network_unavailable;
    prm.on_ka_timeout = mrc_on_psess_ka_timeout;
    prm.on_ka_rsp = mrc_on_psess_rx_ka_rsp;
    EXPECT_TRUE(osm_obj_retain(call_, "mrc-psess", __FILE__, __LINE__));
    mrl_psess_t* psess = mrl_psess_create(&prm);
    mrl_user_proxy_release(proxy);
    EXPECT_NE(psess, nullptr);
    if (!psess) osm_obj_release(call_, "mrc-psess", __FILE__, __LINE__);
    return psess;
  }

  // The releaser the call names itself by (its role's name, from the set-up
  // steps); empty while they give none.
  std::string RoleReleaser() {
    std::string out;
    OnCallQueue([&] {
      osm_ostr_t* r = mrc_priv_create_releaser(call_);
      if (r) out = osm_ostr_get_str(r);
      osm_ostr_release(r);
    });
    return out;
  }

  std::vector<int32_t> States() {
    std::lock_guard<std::mutex> g(mu_);
    return states_;
  }
  std::vector<std::pair<int32_t, uint32_t>> Events() {
    std::lock_guard<std::mutex> g(mu_);
    return evts_;
  }
  std::vector<Internal> Internals(uint32_t id) {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Internal> out;
    for (const auto& e : internals_)
      if (e.id == id) out.push_back(e);
    return out;
  }
  Released LastReleased() {
    std::lock_guard<std::mutex> g(mu_);
    return released_;
  }
  int32_t State() {
    int32_t st = -1;
    OnCallQueue([&] { st = call_->state; });
    return st;
  }

  static void OnCst(mrl_call_cst_t* cst) {
    auto* self = static_cast<CallRelFixture*>(cst->user_data);
    std::lock_guard<std::mutex> g(self->mu_);
    self->states_.push_back(cst->state);
    if (cst->state == MRL_CALL_STATE_RELEASED)
      self->released_ = {cst->u.released.rel_code, cst->u.released.releaser, cst->u.released.rel_phrase,
                         cst->u.released.user_rel_code};
  }
  static void OnEvt(mrl_call_evt_data_t* evt) {
    auto* self = static_cast<CallRelFixture*>(evt->user_data);
    uint32_t v = 0;
    if (evt->data) memcpy(&v, evt->data, sizeof(v));
    std::lock_guard<std::mutex> g(self->mu_);
    self->evts_.emplace_back(evt->evt, v);
  }
  static void OnInternal(osm_evtq_event_t* e) {
    auto* self = static_cast<CallRelFixture*>(e->user_data);
    auto* ea = static_cast<mrl_call_evt_arg_t*>(e->data);
    Internal in{e->id, 0, false, 0};
    if (in.id == 102 && ea && ea->ova) {
      osm_ova_t* ova = osm_ova_dup(nullptr, ea->ova);
      in.msg_id = osm_ova_next_as<uint32_t>(ova);
      auto* r = osm_ova_next_as<qrn_result_t*>(ova);
      in.has_result = r != nullptr;
      in.result = qrn_result_get_result(r);
      osm_ova_release(ova);
    }
    std::lock_guard<std::mutex> g(self->mu_);
    self->internals_.push_back(in);
  }

  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
  bool gone_ = false;  // the call's destroy function ran
  bool subscribed_ = true;
  std::mutex mu_;
  std::vector<int32_t> states_;
  std::vector<std::pair<int32_t, uint32_t>> evts_;  // event, first 4 payload bytes
  std::vector<Internal> internals_;
  Released released_;
};
