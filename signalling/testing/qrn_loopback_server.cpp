#include "signalling/testing/qrn_loopback_server.h"

#include <arpa/inet.h>

#include <algorithm>

#include "runtime/tests/osm_test_wait.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess_mgr.h"

namespace qrn_loopback {

namespace {

std::string BodyOf(qrn_bytes_view_t body) {
  return body.data != nullptr ? std::string(reinterpret_cast<const char*>(body.data), body.length) : std::string();
}

}  // namespace

Server::Server(osm_workqueue_t* queue) {
  if (queue != nullptr && osm_workqueue_retain(queue))
    queue_ = queue;
  else
    queue_ = osm_workqueue_create(nullptr, "loopback-srv-q", OSM_WQ_PRIO_DEFAULT);
}

Server::~Server() {
  Stop();
  osm_crypto_ecc_release(local_key_);
  osm_workqueue_release(queue_);
}

bool Server::Start(const char* ip, uint16_t port) {
  if (listener_ != nullptr || queue_ == nullptr || ip == nullptr) return false;
  qrn_transport_param_t lp{};
  lp.kind = QRN_TRANSPORT_KIND_UDP;
  osm_sockaddr_set_any(&lp.local, AF_INET, port);
  if (inet_pton(AF_INET, ip, &lp.local.addr.sin.sin_addr) != 1) return false;
  // The listening transport's own remote is never used.
  lp.remote = lp.local;
  lp.remote.addr.sin.sin_port = htons(9);
  lp.local_key = local_key_;
  listener_ = qrn_transport_create(&lp, nullptr);
  if (listener_ == nullptr) return false;
  ip_ = ip;
  port_ = ntohs(qrn_transport_get_local(listener_)->addr.sin.sin_port);
  local_ = qrn_addr_create_from_ip_str(ip, port_);
  qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_get(), local_, &Server::OnNewSess, this);
  return true;
}

void Server::Stop() {
  if (local_ != nullptr) {
    qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_get(), local_);
    qrn_addr_release(local_);
    local_ = nullptr;
  }
  DropAll();
  std::vector<qrn_transport_t*> keyed;
  {
    std::lock_guard<std::mutex> g(mu_);
    keyed.swap(keyed_);
  }
  for (qrn_transport_t* tp : keyed) qrn_transport_release(tp);
  if (listener_ != nullptr) {
    qrn_transport_release(listener_);
    listener_ = nullptr;
  }
  if (queue_ != nullptr) Run([] {});
}

void Server::SetLocalKey(osm_crypto_ecc_t* key) {
  if (key && !osm_crypto_ecc_retain(key)) key = nullptr;
  osm_crypto_ecc_release(local_key_);
  local_key_ = key;
}

bool Server::AddPeerKey(const osm_sockaddr_t& remote, const uint8_t* peer_pub, size_t peer_pub_len) {
  if (listener_ == nullptr || peer_pub == nullptr || peer_pub_len == 0) return false;
  qrn_transport_param_t p{};
  p.kind = QRN_TRANSPORT_KIND_UDP;
  p.peer_pub_key = peer_pub;
  p.peer_pub_key_len = peer_pub_len;
  p.local_key = local_key_;
  // As for a transport made on receipt: the client knows the server's key.
  p.key_exchanged = 1;
  p.local = *qrn_transport_get_local(listener_);
  p.remote = remote;
  qrn_transport_t* tp = qrn_transport_create(&p, nullptr);
  if (tp == nullptr) return false;
  std::lock_guard<std::mutex> g(mu_);
  keyed_.push_back(tp);
  return true;
}

qrn_addr_t* Server::NewAddr() const { return qrn_addr_create_from_ip_str(ip_.c_str(), port_); }

osm_sockaddr_t Server::SockAddr() const {
  osm_sockaddr_t sa;
  osm_sockaddr_set_any(&sa, AF_INET, port_);
  inet_pton(AF_INET, ip_.c_str(), &sa.addr.sin.sin_addr);
  return sa;
}

void Server::SetAccept(bool accept) {
  std::lock_guard<std::mutex> g(mu_);
  accept_ = accept;
}

void Server::SetOnRequest(std::function<void(const Request&)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_request_ = std::move(fn);
}

void Server::SetOnSession(std::function<void(qrn_sess_t*)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_session_ = std::move(fn);
}

void Server::SetOnKeepalive(std::function<void(qrn_sess_t*, uint8_t*)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_keepalive_ = std::move(fn);
}

int32_t Server::Answer(const Request& req, const std::string& body) {
  return qrn_sess_send_rsp(req.sess, req.req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(body.data()),
                           body.size());
}

int32_t Server::SendReq(qrn_sess_t* sess, uint32_t msg_id, const std::string& body,
                        std::function<void(uint32_t, const std::string&)> done) {
  int32_t id = -1;
  Run([&] {
    id = qrn_sess_send_req(sess, msg_id, reinterpret_cast<const uint8_t*>(body.data()), body.size(), 0,
                           &Server::OnReqState, this);
    if (id > 0 && done) {
      std::lock_guard<std::mutex> g(mu_);
      pending_[id] = std::move(done);
    }
  });
  return id;
}

int32_t Server::SendReport(qrn_sess_t* sess, uint32_t msg_id, const std::string& body) {
  int32_t rc = -1;
  Run([&] {
    rc = qrn_sess_send_report(sess, msg_id, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  });
  return rc;
}

std::vector<qrn_sess_t*> Server::Sessions() {
  std::lock_guard<std::mutex> g(mu_);
  return ready_;
}

bool Server::WaitSessions(size_t n, int timeout_ms) {
  return WaitFor([&] { return Sessions().size() >= n; }, timeout_ms);
}

void Server::DropSession(qrn_sess_t* sess) {
  Run([&] {
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = std::find(sessions_.begin(), sessions_.end(), sess);
      if (it == sessions_.end()) return;
      sessions_.erase(it);
      ready_.erase(std::remove(ready_.begin(), ready_.end(), sess), ready_.end());
    }
    qrn_sess_unregister_events(sess, this);
    _qrn_sess_release(sess, "loopback-srv");
  });
}

void Server::DropAll() {
  std::vector<qrn_sess_t*> all;
  {
    std::lock_guard<std::mutex> g(mu_);
    all = sessions_;
  }
  for (qrn_sess_t* s : all) DropSession(s);
}

std::vector<Request> Server::Requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

bool Server::WaitRequests(const std::function<bool(const std::vector<Request>&)>& pred, int timeout_ms) {
  return WaitFor([&] { return pred(Requests()); }, timeout_ms);
}

uint32_t Server::TapCount() {
  std::lock_guard<std::mutex> g(mu_);
  return taps_;
}

void Server::Run(const std::function<void()>& fn) {
  if (osm_workqueue_get_current() == queue_) {
    fn();
    return;
  }
  osm_workqueue_sync(
      queue_, [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); },
      const_cast<std::function<void()>*>(&fn));
}

qrn_sess_t* Server::OnNewSess(qrn_msg_t* req, qrn_addr_t*, qrn_addr_t*, void* user) {
  auto* self = static_cast<Server*>(user);
  {
    std::lock_guard<std::mutex> g(self->mu_);
    if (!self->accept_) return nullptr;
  }
  qrn_sess_evt_handler_t evt{};
  evt.on_tap_req = &Server::OnTap;
  evt.user = self;
  {
    // Without a hook the sessions answer keep-alive by themselves, as before.
    std::lock_guard<std::mutex> g(self->mu_);
    if (self->on_keepalive_) evt.on_keepalive_req = &Server::OnKeepalive;
  }
  qrn_sess_t* s = qrn_sess_create_from_req(req, &evt, self->queue_);
  if (s == nullptr) return nullptr;
  qrn_sess_add_new_req_recv_handler(s, QRN_MSG_CLS_CC, &Server::OnReq, self);
  qrn_sess_add_new_req_recv_handler(s, QRN_MSG_CLS_MC, &Server::OnReq, self);
  qrn_sess_add_new_report_recv_handler(s, QRN_MSG_CLS_CC, &Server::OnReport, self);
  qrn_sess_add_new_report_recv_handler(s, QRN_MSG_CLS_MC, &Server::OnReport, self);
  std::function<void(qrn_sess_t*)> hook;
  {
    std::lock_guard<std::mutex> g(self->mu_);
    self->sessions_.push_back(s);
    hook = self->on_session_;
  }
  if (hook) {
    // Session hooks run on the queue, like every other hook.
    auto* arg = new std::pair<std::function<void(qrn_sess_t*)>, qrn_sess_t*>(hook, s);
    _qrn_sess_retain(s, nullptr);
    osm_workqueue_async(
        self->queue_,
        [](void* a) {
          auto* p = static_cast<std::pair<std::function<void(qrn_sess_t*)>, qrn_sess_t*>*>(a);
          p->first(p->second);
          _qrn_sess_release(p->second, nullptr);
          delete p;
        },
        arg);
  }
  _qrn_sess_retain(s, "new-sess-mgr");  // the manager's reference
  return s;
}

void Server::MarkReady(qrn_sess_t* s) {
  std::lock_guard<std::mutex> g(mu_);
  if (std::find(ready_.begin(), ready_.end(), s) == ready_.end() &&
      std::find(sessions_.begin(), sessions_.end(), s) != sessions_.end())
    ready_.push_back(s);
}

void Server::Record(const Request& r) {
  MarkReady(r.sess);
  std::function<void(const Request&)> hook;
  {
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(r);
    hook = on_request_;
  }
  if (hook) hook(r);
}

void Server::OnReq(qrn_sess_t* s, int32_t req_id, uint32_t msg_id, uint32_t, qrn_bytes_view_t body, void* user) {
  auto* self = static_cast<Server*>(user);
  std::string b = BodyOf(body);
  if ((msg_id & 0xffff) == kPingId && b == "ping") {
    self->MarkReady(s);
    qrn_sess_send_rsp(s, req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>("pong"), 4);
    return;
  }
  self->Record(Request{s, req_id, msg_id & 0xffff, std::move(b)});
}

void Server::OnReport(qrn_sess_t* s, uint32_t msg_id, uint32_t, qrn_bytes_view_t body, void* user) {
  static_cast<Server*>(user)->Record(Request{s, -1, msg_id & 0xffff, BodyOf(body)});
}

void Server::OnTap(qrn_sess_t* s, void* user) {
  auto* self = static_cast<Server*>(user);
  self->MarkReady(s);
  std::lock_guard<std::mutex> g(self->mu_);
  self->taps_++;
}

void Server::OnKeepalive(qrn_sess_t* s, uint8_t* so, uint32_t*, uint32_t*, char*, uint64_t, void* user) {
  auto* self = static_cast<Server*>(user);
  std::function<void(qrn_sess_t*, uint8_t*)> hook;
  {
    std::lock_guard<std::mutex> g(self->mu_);
    hook = self->on_keepalive_;
  }
  if (hook) hook(s, so);
}

void Server::OnReqState(qrn_sess_t*, int32_t req_id, uint32_t state, qrn_bytes_view_t body, void* user) {
  auto* self = static_cast<Server*>(user);
  std::function<void(uint32_t, const std::string&)> done;
  {
    std::lock_guard<std::mutex> g(self->mu_);
    auto it = self->pending_.find(req_id);
    if (it == self->pending_.end()) return;
    done = it->second;
    if (state == REQ_COMPLETED || state == REQ_TIMEOUT) self->pending_.erase(it);
  }
  done(state, BodyOf(body));
}

}  // namespace qrn_loopback
