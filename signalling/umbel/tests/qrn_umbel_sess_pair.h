// Test fixture: two signalling sessions over loopback in one process, the
// client made at once and the server made by the session manager when the
// client's first request arrives. Both run on one work queue - the serial
// context participant instances must share with their sessions - and both
// are registered with the participant manager. A raw tap records every
// participant request reaching the server session and may answer it.
// Needs no test framework (the benchmarks use it too): a pair that could not
// be made has no client session, which its users check.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_sess_mgr.h"
#include "signalling/umbel/qrn_umbel_int.h"

struct UmbelCaptured {
  uint32_t msg_id;
  int32_t req_id;
  uint32_t tsx_seq;
  std::string body;
};

class UmbelSessPair {
 public:
  // Both sessions run on `queue` when one is given (retained), as the
  // sessions of a call run on the call's work queue; else on a queue of their own.
  explicit UmbelSessPair(osm_workqueue_t* queue = nullptr) {
    if (queue != nullptr && osm_workqueue_retain(queue))
      queue_ = queue;
    else
      queue_ = osm_workqueue_create(nullptr, "umbel-pair-q", OSM_WQ_PRIO_DEFAULT);
    // The listening socket; its remote end is never used.
    qrn_transport_param_t lp{};
    lp.kind = QRN_TRANSPORT_KIND_UDP;
    osm_sockaddr_set_any(&lp.local, AF_INET, 0);
    lp.local.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    lp.remote = lp.local;
    lp.remote.addr.sin.sin_port = htons(9);
    listener_ = qrn_transport_create(&lp, nullptr);
    if (listener_ == nullptr) return;
    uint16_t port = ntohs(qrn_transport_get_local(listener_)->addr.sin.sin_port);
    local_ = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_get(), local_, &UmbelSessPair::OnNewSess, this);

    qrn_sess_tp_param_t tp{};
    tp.kind = QRN_TRANSPORT_KIND_UDP;
    tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_evt_handler_t evt{};
    evt.user = this;
    client_ = qrn_sess_create("umbel-pair", &tp, &evt, queue_);
    qrn_addr_release(tp.remote);
    if (client_ != nullptr) qrn_umbel_mgr_register_sess(qrn_umbel_mgr_get(), client_);
  }

  ~UmbelSessPair() {
    if (local_ != nullptr) {
      qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_get(), local_);
      qrn_addr_release(local_);
    }
    Run([this] {
      for (qrn_sess_t* s : {client_, server_}) {
        if (s == nullptr) continue;
        qrn_sess_unregister_events(s, this);
        _qrn_sess_release(s, "umbel-pair");
      }
    });
    qrn_transport_release(listener_);
    Run([] {});
    osm_workqueue_release(queue_);
  }

  UmbelSessPair(const UmbelSessPair&) = delete;
  UmbelSessPair& operator=(const UmbelSessPair&) = delete;

  osm_workqueue_t* queue() { return queue_; }
  qrn_sess_t* client() { return client_; }

  // Sends one raw request from the client, answered by the tap, so that the
  // server session exists; returns it (none when it did not appear in 5 s).
  qrn_sess_t* OpenServer() {
    if (server_ != nullptr) return server_;
    int32_t id = SendRaw(client_, kOpenId, "open");
    if (!WaitRawState(id, REQ_COMPLETED)) return nullptr;
    std::lock_guard<std::mutex> g(mu_);
    return server_;
  }

  void Run(const std::function<void()>& fn) {
    osm_workqueue_sync(queue_, [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); },
                       const_cast<std::function<void()>*>(&fn));
  }

  std::vector<UmbelCaptured> ServerRequests() {
    std::lock_guard<std::mutex> g(mu_);
    return server_reqs_;
  }
  bool WaitServerRequests(size_t n) {
    return Wait([&] { return server_reqs_.size() >= n; });
  }

  // Called on the queue for every request reaching the server session,
  // after it is recorded; the "open" request of OpenServer is answered by
  // the fixture and not passed on.
  std::function<void(qrn_sess_t* sess, const UmbelCaptured& req)> server_answer;
  // Whether ServerRequests keeps what arrives (set before traffic); off where
  // the copies would weigh on a measurement.
  bool record_server_requests = true;

  int32_t SendRaw(qrn_sess_t* from, uint32_t msg_id, const std::string& body, uint32_t timeout_ms = 0) {
    int32_t id = -1;
    Run([&] {
      id = qrn_sess_send_req(from, msg_id, reinterpret_cast<const uint8_t*>(body.data()), body.size(), timeout_ms,
                             &UmbelSessPair::OnRawState, this);
    });
    return id;
  }
  std::vector<std::pair<uint32_t, std::string>> RawStates(int32_t req_id) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = raw_states_.find(req_id);
    return it == raw_states_.end() ? std::vector<std::pair<uint32_t, std::string>>{} : it->second;
  }
  bool WaitRawState(int32_t req_id, uint32_t state) {
    return Wait([&] {
      auto it = raw_states_.find(req_id);
      if (it == raw_states_.end()) return false;
      for (const auto& s : it->second)
        if (s.first == state) return true;
      return false;
    });
  }

  // Both channel ends established and pointing at each other, as after the
  // handshake through a call server.
  void Establish(qrn_umbel_t* a, qrn_umbel_t* b) {
    Run([&] {
      a->peer_chan_id = b->id;
      a->chan_state = QRN_UMBEL_CHAN_ESTABLISHED;
      b->peer_chan_id = a->id;
      b->chan_state = QRN_UMBEL_CHAN_ESTABLISHED;
    });
  }

  // Polls pred (outside any lock, so it may use the queue) for up to 5 s.
  static bool Eventually(const std::function<bool()>& pred) { return WaitFor(pred, 5000); }

  // Waits (up to 5 s) until pred holds under the fixture's lock; pred must
  // not wait for the queue.
  template <class P>
  bool Wait(P pred) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(5), pred);
  }

  // The raw "open" request's id: a PULL request, which no instance accepts
  // without a destination channel.
  static constexpr uint32_t kOpenId = 0x214F;

 private:
  static qrn_sess_t* OnNewSess(qrn_msg_t* req, qrn_addr_t*, qrn_addr_t*, void* user) {
    auto* self = static_cast<UmbelSessPair*>(user);
    qrn_sess_evt_handler_t evt{};
    evt.user = self;
    qrn_sess_t* s = qrn_sess_create_from_req(req, &evt, self->queue_);
    if (s == nullptr) return nullptr;
    qrn_umbel_mgr_register_sess(qrn_umbel_mgr_get(), s);
    qrn_sess_add_new_req_recv_handler(s, QRN_MSG_CLS_CC, &UmbelSessPair::OnServerReq, self);
    std::lock_guard<std::mutex> g(self->mu_);
    self->server_ = s;
    self->cv_.notify_all();
    _qrn_sess_retain(s, "new-sess-mgr");  // the manager's reference
    return s;
  }

  static void OnServerReq(qrn_sess_t* s, int32_t req_id, uint32_t msg_id, uint32_t tsx_seq, qrn_bytes_view_t body,
                          void* user) {
    auto* self = static_cast<UmbelSessPair*>(user);
    UmbelCaptured c{msg_id, req_id, tsx_seq,
                    body.data ? std::string(reinterpret_cast<const char*>(body.data), body.length) : std::string()};
    if (msg_id == kOpenId && c.body == "open") {
      qrn_sess_send_rsp(s, req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>("ok"), 2);
      return;
    }
    if (self->record_server_requests) {
      std::lock_guard<std::mutex> g(self->mu_);
      self->server_reqs_.push_back(c);
      self->cv_.notify_all();
    }
    if (self->server_answer) self->server_answer(s, c);
  }

  static void OnRawState(qrn_sess_t*, int32_t req_id, uint32_t state, qrn_bytes_view_t body, void* user) {
    auto* self = static_cast<UmbelSessPair*>(user);
    std::lock_guard<std::mutex> g(self->mu_);
    self->raw_states_[req_id].emplace_back(
        state, body.data ? std::string(reinterpret_cast<const char*>(body.data), body.length) : std::string());
    self->cv_.notify_all();
  }

  osm_workqueue_t* queue_ = nullptr;
  qrn_transport_t* listener_ = nullptr;
  qrn_addr_t* local_ = nullptr;
  qrn_sess_t* client_ = nullptr;
  qrn_sess_t* server_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<UmbelCaptured> server_reqs_;
  std::map<int32_t, std::vector<std::pair<uint32_t, std::string>>> raw_states_;
};
