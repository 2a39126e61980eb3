// Test fixture of the feature shares: a real call (1:1 initiator or
// conference participant) with its own user "me" (service "svc-me"), the
// conference member list of the conference stand-in, and on demand a medium:
// the call's own participant-protocol client, bound to the client session of
// a loopback pair, and a second instance on the pair's server session that
// receives the reassembled transfers and answers them. The fixture plays
// call control: it raises the call's feature events (101, 103-108) with the
// argument packs call control uses; the result of an own FEAT_SET transfer
// (102) comes from the call's own big-data result handler, and the fixture
// counts each one. Needs no test framework (benchmark and fuzz target use it
// too).
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_feat_share.h"
#include "callengine/mediaset/mrl_conf_int.h"
#include "callengine/mediaset/mrl_feat_share_int.h"
#include "callengine/call/mrl_call_deps.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/tests/qrn_umbel_sess_pair.h"
#include "signalling/umbel/tests/qrn_umbel_test_params.h"

// A completion as the share reported it.
struct FsResult {
  int32_t result;
  std::string desc;  // "(none)" for no description
};

// A received value as the receive callback saw it.
struct FsRx {
  int32_t type;
  std::string userid, svc_id, data;
  uint32_t age_ms;
};

class FsFixture {
 public:
  static constexpr const char* kMe = "me";
  static constexpr const char* kMySvc = "svc-me";

  explicit FsFixture(int32_t comm_type, const char* peer = "peer") {
    osm_init();
    zone_ = osm_zone_create("fs-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
    osm_error_t err{};
    static int inst;
    call_ = _mrl_call_create(zone_, cbq_, reinterpret_cast<cir_inst_t*>(&inst), &err);
    if (!call_) return;
    mrl_call_set_comm_type(call_, comm_type);
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "%s", kMe);
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    snprintf(up.svc_id, sizeof(up.svc_id), "%s", kMySvc);
    up.proxies = osm_array_create(nullptr);
    mrl_user_proxy_t* px = mrl_user_proxy_create("127.0.0.1", 1, 1);
    osm_array_obj_add(up.proxies, px);
    osm_obj_release(px, "test", __FILE__, __LINE__);
    mrl_user_t* user = mrl_user_create(&up, nullptr);
    osm_obj_release(up.proxies, "test", __FILE__, __LINE__);
    members_ = osm_array_create(nullptr);
    OnCallQueue([&] {
      call_->param.user = user;
      mrl_call_set_role(call_, comm_type == MRL_CALL_COMM_TYPE_CONF ? MRL_CALL_ROLE_PARTICIPANT
                                                                    : MRL_CALL_ROLE_INITIATOR);
      snprintf(call_->comm_id, sizeof(call_->comm_id), "fs-comm");
      call_->state = MRL_CALL_STATE_COMM;
      snprintf(call_->peer_userid, sizeof(call_->peer_userid), "%s", peer);
      if (comm_type == MRL_CALL_COMM_TYPE_CONF) call_->conf.adopt(MembersOnlyConf(members_));
      mrl_user_proxy_t* proxy = mrl_user_proxy_create("127.0.0.1", 7000, 7001);
      mrl_psess_param_t prm{};
      prm.label = "make_call";
      prm.wq = call_->wq;
      prm.main_proxy = proxy;
      call_->psess.adopt(mrl_psess_create(&prm));
      mrl_user_proxy_release(proxy);
    });
  }

  ~FsFixture() {
    Released();
    Drain();
    if (counting_)
      OnCallQueue([&] {
        osm_evtq_unregist_int(_mrl_call_get_evtq(call_), call_, MRL_FEAT_SHARE_EVT_FEAT_SET_RESULT,
                              &FsFixture::OnSetResult);
      });
    // The call keeps its client and releases it when it goes.
    if (umbel_) OnCallQueue([&] { _mrl_psess_set_active(call_->psess, nullptr); });
    if (server_umbel_) {
      pair_->Run([&] { qrn_umbel_unregister_events(server_umbel_); });
      qrn_umbel_release(server_umbel_);
    }
    Drain();
    if (call_) osm_obj_release(call_, "test", __FILE__, __LINE__);
    pair_.reset();
    osm_obj_release(members_, "test", __FILE__, __LINE__);
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    osm_workqueue_release(cbq_);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
  }

  FsFixture(const FsFixture&) = delete;
  FsFixture& operator=(const FsFixture&) = delete;

  mrl_call_t* call() { return call_; }

  // A conference record that holds only its participants list (`members`,
  // retained): the shares read nothing else of the conference.
  static mrl_conf_t* MembersOnlyConf(osm_array_t* members) {
    void* block = osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_conf_t));
    if (!block) return nullptr;
    auto* c = new (block) mrl_conf_t();
    osm_obj_init(
        c, "conf",
        [](void* p) {
          auto* conf = static_cast<mrl_conf_t*>(p);
          std::destroy_at(conf);  // releases the participants
          osm_mem_release(conf);
        },
        c);
    if (osm_array_retain(members)) c->participants.adopt(members);
    return c;
  }

  template <typename F>
  void OnCallQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(
        _mrl_call_get_wq(call_), [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }

  // Everything posted to the call's queue and then to the callback queue has run.
  void Drain() {
    for (int i = 0; i < 2; ++i) {
      if (call_) osm_workqueue_sync(_mrl_call_get_wq(call_), [](void*) {}, nullptr);
      osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    }
  }

  // ---- shares and what they report --------------------------------------------

  mrl_feat_share_t* Create(uint32_t fid, uint32_t mode) {
    mrl_feat_share_param_t p{fid, mode, &FsFixture::OnRecv, this};
    return mrl_feat_share_create_generic(call_, &p);
  }

  static void OnResult(int32_t result, const char* desc, void* user) {
    auto* self = static_cast<FsFixture*>(user);
    std::lock_guard<std::mutex> g(self->mu_);
    self->results_.push_back({result, desc ? desc : "(none)"});
    self->cv_.notify_all();
  }
  static void OnRecv(mrl_feat_share_recv_type_t type, mrl_feat_share_data_t* d, void* user) {
    auto* self = static_cast<FsFixture*>(user);
    const uint8_t* p = mrl_feat_share_data_get_ptr(d);
    const char* svc = mrl_feat_share_data_get_src_svc_id(d);
    std::lock_guard<std::mutex> g(self->mu_);
    self->rx_.push_back({type, mrl_feat_share_data_get_src_userid(d), svc ? svc : "",
                         p ? std::string(reinterpret_cast<const char*>(p), mrl_feat_share_data_get_len(d)) : "",
                         mrl_feat_share_data_get_age_msec(d)});
  }
  std::vector<FsResult> Results() {
    std::lock_guard<std::mutex> g(mu_);
    return results_;
  }
  std::vector<FsRx> Rx() {
    std::lock_guard<std::mutex> g(mu_);
    return rx_;
  }
  void ClearRx() {
    std::lock_guard<std::mutex> g(mu_);
    rx_.clear();
  }
  bool WaitResults(size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return results_.size() >= n; });
  }

  // ---- the medium -----------------------------------------------------------------

  // Makes the participant instances and the loopback sessions (none active
  // yet); false when they could not be made.
  bool MakeMedium() {
    pair_ = std::make_unique<UmbelSessPair>(_mrl_call_get_wq(call_));
    if (!pair_->client()) return false;
    qrn_umbel_comm_param_t comm{};
    qrn_umbel_ue_param_t ue{};
    SetTestComm(&comm);
    SetTestUe(&ue);
    // The call's own client, on the call's work queue (also the pair's),
    // with the call's handlers; the fixture counts the set results the call
    // raises as event 102.
    OnCallQueue([&] {
      umbel_ = _mrl_call_get_umbel(call_);
      // The subscription's owner is an object the event queue holds: the call.
      osm_evtq_regist_int(_mrl_call_get_evtq(call_), call_, MRL_FEAT_SHARE_EVT_FEAT_SET_RESULT,
                          &FsFixture::OnSetResult, this, _mrl_call_get_wq(call_));
      counting_ = true;
    });
    qrn_umbel_handler_t hs{};
    hs.on_rx_big_data = &FsFixture::OnServerBigData;
    hs.user_data = this;
    server_umbel_ = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm, &ue, &hs, pair_->queue());
    if (!umbel_ || !server_umbel_ || !pair_->OpenServer()) return false;
    pair_->Establish(umbel_, server_umbel_);
    return true;
  }
  // The call's session becomes active: the share sees client and session,
  // then event 106.
  void Activate() {
    OnCallQueue([&] { _mrl_psess_set_active(call_->psess, pair_->client()); });
    Dispatch(MRL_FEAT_SHARE_EVT_SESS_ACTIVATED, nullptr);
  }
  // The server refuses the next `count` transfers with `code`, then takes them.
  void SetServerRefusal(int32_t code, int32_t count = 1) {
    std::lock_guard<std::mutex> g(mu_);
    refuse_code_ = code;
    refuse_left_ = count;
  }
  // The reassembled transfers the server side received.
  std::vector<std::string> ServerRx() {
    std::lock_guard<std::mutex> g(mu_);
    return server_rx_;
  }
  bool WaitServerRx(size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return server_rx_.size() >= n; });
  }
  size_t SetResultsSeen() {
    std::lock_guard<std::mutex> g(mu_);
    return set_results_;
  }
  bool WaitSetResults(size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return set_results_ >= n; });
  }

  // ---- call control's events ------------------------------------------------------

  // Raises `id` with a pack built by `fill`; synchronously for 101.
  template <typename F>
  void DispatchWith(uint32_t id, const char* name, F fill, bool drain = true) {
    mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create(name);
    fill(ea->ova);
    if (id == MRL_FEAT_SHARE_EVT_RX_FEAT_SET)
      osm_evtq_dispatch_int_sync(_mrl_call_get_evtq(call_), id, ea);
    else
      osm_evtq_dispatch_int_async_with_obj(_mrl_call_get_evtq(call_), id, ea);
    mrl_call_evt_arg_release(ea);
    if (drain) Drain();
  }
  void Dispatch(uint32_t id, void* /*none*/) {
    DispatchWith(id, "evt", [](osm_ova_t*) {});
  }

  // A received FEAT_SET transfer of packed `bytes`; the answer slots after
  // the shares saw it ({0, 0} when untouched). False when it does not unpack.
  // Without `drain` the receive callbacks may still be on their way.
  bool RxFeatSet(const std::string& bytes, int32_t* result, int32_t* rel_code, uint32_t msg_id = 77,
                 bool drain = true) {
    *result = 0;
    *rel_code = 0;
    mrl_feat_set_msg_container_t* con =
        mrl_feat_set_msg_container_create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!con) return false;
    if (con->msg->has_fid) {
      DispatchWith(MRL_FEAT_SHARE_EVT_RX_FEAT_SET, "rx-feat-set", [&](osm_ova_t* ova) {
        osm_ova_put(ova, msg_id);
        osm_ova_put_obj(ova, con);
        osm_ova_put(ova, result);
        osm_ova_put(ova, rel_code);
      }, drain);
    }
    mrl_feat_set_msg_container_release(con);
    return true;
  }
  void QueryRecv(uint32_t fid, uint8_t request_age) {
    DispatchWith(MRL_FEAT_SHARE_EVT_FEAT_QUERY_RECV, "feat-query", [&](osm_ova_t* ova) {
      osm_ova_put(ova, fid);
      osm_ova_put(ova, request_age);
    });
  }
  void QueryResult(int32_t req_id, qrn_result_t* r) {
    DispatchWith(MRL_FEAT_SHARE_EVT_FEAT_QUERY_RESULT, "feat-query-rsp", [&](osm_ova_t* ova) {
      osm_ova_put(ova, req_id);
      osm_ova_put_obj(ova, r);
    });
  }
  // Event 105, as the call entering RELEASED raises it (once).
  void Released() {
    if (released_ || !call_) return;
    released_ = true;
    DispatchWith(MRL_FEAT_SHARE_EVT_CALL_RELEASED, "call-release", [](osm_ova_t* ova) { osm_ova_put<int32_t>(ova, 1); });
  }
  // Replaces the conference member list and raises event 108 with the
  // members that `left`; `reconnected` members carry the flag.
  void ParticipantsUpdate(const std::vector<std::string>& now, const std::vector<std::string>& reconnected,
                          const std::vector<std::string>& left) {
    OnCallQueue([&] {
      while (osm_array_get_count(members_) > 0) osm_array_obj_del(members_, 0);
      auto add = [&](const std::string& u, bool rec) {
        osm_ostr_t* s = osm_ostr_create_with_str(nullptr, u.c_str());
        mrl_call_conf_parti_info_t* m = _mrl_call_conf_parti_info_create(nullptr, s, nullptr);
        osm_ostr_release(s);
        m->reconnected = rec ? 1 : 0;
        osm_array_obj_add(members_, m);
        _mrl_call_conf_parti_info_release(m);
      };
      for (const auto& u : now) add(u, false);
      for (const auto& u : reconnected) add(u, true);
    });
    osm_array_t* gone = osm_array_create(nullptr);
    for (const auto& u : left) {
      osm_ostr_t* s = osm_ostr_create_with_str(nullptr, u.c_str());
      mrl_call_conf_parti_disconn_param_t* p = _mrl_call_conf_parti_disconn_param_create(nullptr, s, nullptr, nullptr);
      osm_ostr_release(s);
      osm_array_obj_add(gone, p);
      _mrl_call_conf_parti_disconn_param_release(p);
    }
    DispatchWith(MRL_FEAT_SHARE_EVT_PARTICIPANTS_UPDATED, "participants-update",
                 [&](osm_ova_t* ova) { osm_ova_put_obj(ova, gone); });
    osm_obj_release(gone, "test", __FILE__, __LINE__);
  }

 private:
  // Event 102 as the call raised it for a share: counted only.
  static void OnSetResult(osm_evtq_event_t* event) {
    auto* self = static_cast<FsFixture*>(event->user_data);
    std::lock_guard<std::mutex> g(self->mu_);
    self->set_results_++;
    self->cv_.notify_all();
  }
  static void OnServerBigData(qrn_umbel_t*, uint32_t, uint32_t content_type, const qrn_bytes_view_t* data,
                              int* failed, int* rel_code, void* user) {
    auto* self = static_cast<FsFixture*>(user);
    std::lock_guard<std::mutex> g(self->mu_);
    if (content_type == QRN_CONTENT_TYPE_FEAT_SET)
      self->server_rx_.emplace_back(reinterpret_cast<const char*>(data->data), data->length);
    if (self->refuse_left_ > 0) {
      self->refuse_left_--;
      *failed = 1;
      *rel_code = self->refuse_code_;
    }
    self->cv_.notify_all();
  }

  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
  osm_array_t* members_ = nullptr;
  std::unique_ptr<UmbelSessPair> pair_;
  qrn_umbel_t* umbel_ = nullptr;
  qrn_umbel_t* server_umbel_ = nullptr;
  bool released_ = false;
  bool counting_ = false;  // subscribed to event 102
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FsResult> results_;
  std::vector<FsRx> rx_;
  std::vector<std::string> server_rx_;
  int32_t refuse_code_ = 0;
  int32_t refuse_left_ = 0;
  size_t set_results_ = 0;
};
