// Requests that the scripted server sends to a call's participant-protocol
// client in the call's tests, and their final answers as the server's
// transaction ended them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "callengine/testing/mrl_sig_server.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel_msg.h"

// The final answer to one request of the server.
struct MrlSrvAnswer {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  uint32_t state = 0;  // REQ_COMPLETED or REQ_TIMEOUT once done
  std::string body;
};

// Sends the packed request `body` of kind `code` on the server session
// `sess`; the answer fills in when the transaction ends. Null (with a test
// failure) when it could not be sent.
inline std::shared_ptr<MrlSrvAnswer> mrl_call_test_send_srv_req(mrl_testing::SigServer& srv, qrn_sess_t* sess,
                                                                char code, const std::string& body) {
  auto a = std::make_shared<MrlSrvAnswer>();
  const int32_t id = srv.base().SendReq(sess, qrn_umbel_msg_id(QRN_MSG_TYPE_REQ, static_cast<uint32_t>(code)), body,
                                        [a](uint32_t state, const std::string& rsp) {
                                          if (state != REQ_COMPLETED && state != REQ_TIMEOUT) return;
                                          std::lock_guard<std::mutex> g(a->mu);
                                          a->done = true;
                                          a->state = state;
                                          a->body = rsp;
                                          a->cv.notify_all();
                                        });
  EXPECT_GT(id, 0);
  return a;
}

// Waits until the request's transaction ended; false after the wait.
inline bool mrl_call_test_wait_srv_req(const std::shared_ptr<MrlSrvAnswer>& a, int timeout_ms) {
  std::unique_lock<std::mutex> g(a->mu);
  return a->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return a->done; });
}
