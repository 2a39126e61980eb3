/*
 * Sets up a client session and a loopback server on one work queue, and opens the server's session
 * on demand by sending a ping. Calls into the client session after its creation go through Run,
 * which puts them on that queue. Teardown runs in reverse: client, server, then queue.
 */
#include "signalling/testing/qrn_loopback_pair.h"

#include "runtime/tests/osm_test_wait.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"

namespace qrn_loopback {

SessPair::SessPair() {
  queue_ = osm_workqueue_create(nullptr, "loopback-pair-q", OSM_WQ_PRIO_DEFAULT);
  server_ = new Server(queue_);
  if (queue_ == nullptr || !server_->Start()) return;
  qrn_sess_tp_param_t tp{};
  tp.kind = QRN_TRANSPORT_KIND_UDP;
  tp.remote = server_->NewAddr();
  qrn_sess_evt_handler_t evt{};
  evt.user = this;
  client_ = qrn_sess_create("loopback-pair", &tp, &evt, queue_);
  qrn_addr_release(tp.remote);
}

SessPair::~SessPair() {
  if (client_ != nullptr) {
    Run([this] {
      // Unregistering uses the same user pointer as the constructor's event handler, and comes
      // first so that no event reaches a dying pair.
      qrn_sess_unregister_events(client_, this);
      _qrn_sess_release(client_, "loopback-pair");
    });
  }
  delete server_;
  if (queue_ != nullptr) {
    Run([] {});
    osm_workqueue_release(queue_);
  }
}

// Call it off the queue: the waits would block the queue on which both sessions work.
qrn_sess_t* SessPair::OpenServer() {
  if (client_ == nullptr) return nullptr;
  if (server_->Sessions().empty()) {
    Run([this] {
      qrn_sess_send_req(client_, Server::kPingId, reinterpret_cast<const uint8_t*>("ping"), 4, 0, &SessPair::OnPing,
                        this);
    });
    // The client knows the server session once the answer came back.
    if (!server_->WaitSessions(1) || !WaitFor([this] { return pinged_.load(); })) return nullptr;
  }
  return server_->Sessions().front();
}

void SessPair::Run(const std::function<void()>& fn) {
  // Waiting synchronously on the queue one is running on would deadlock, so fn is called directly.
  if (osm_workqueue_get_current() == queue_) {
    fn();
    return;
  }
  osm_workqueue_sync(
      queue_, [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); },
      const_cast<std::function<void()>*>(&fn));
}

void SessPair::OnPing(qrn_sess_t*, int32_t, uint32_t state, qrn_bytes_view_t, void* user) {
  // Other states are ignored, so a failed ping leaves OpenServer waiting until its time limit.
  if (state == REQ_COMPLETED) static_cast<SessPair*>(user)->pinged_ = true;
}

}  // namespace qrn_loopback
