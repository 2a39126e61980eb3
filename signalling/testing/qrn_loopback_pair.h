// Test harness: two signalling sessions facing each other over loopback in
// one process, both on one work queue: a client session made at once, and
// the server session that the loopback server makes when the client's first
// request arrives (OpenServer). Media channels of both ends (multiplex
// channels on each session) or any other users of the two sessions share
// that queue, as a call's objects share the call's queue.
//
// Test-only. A pair that could not be made has no client session.
#pragma once

#include <atomic>
#include <functional>

#include "runtime/osm_workqueue.h"
#include "signalling/qrn_sess.h"
#include "signalling/testing/qrn_loopback_server.h"

namespace qrn_loopback {

class SessPair {
 public:
  SessPair();
  ~SessPair();
  SessPair(const SessPair&) = delete;
  SessPair& operator=(const SessPair&) = delete;

  osm_workqueue_t* queue() { return queue_; }
  qrn_sess_t* client() { return client_; }
  Server& server() { return *server_; }
  // Sends the server's ping from the client so that the server session
  // exists and the client knows it; returns it (null when that did not
  // happen within 5 s).
  qrn_sess_t* OpenServer();
  // Runs fn on the queue and waits.
  void Run(const std::function<void()>& fn);

 private:
  static void OnPing(qrn_sess_t* s, int32_t req_id, uint32_t state, qrn_bytes_view_t body, void* user);

  osm_workqueue_t* queue_ = nullptr;
  Server* server_ = nullptr;
  qrn_sess_t* client_ = nullptr;
  std::atomic<bool> pinged_{false};
};

}  // namespace qrn_loopback
