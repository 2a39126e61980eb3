// The scripted server's relay mode, driven by two raw participant-protocol
// clients on loopback: plain signalling sessions that send the initiator's
// SETUP and the responder's VERIFY, CONN and RELEASE as packed messages,
// answer what the relay sends them, and carry a MULTIPLEX media channel of
// their own once the CONN exchange named the channels.
#include "callengine/testing/mrl_sig_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_msg_type.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_transport.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace {

using mrl_testing::SigRelay;
using mrl_testing::SigServer;

// The response id of a participant message is its request id plus 0x100: CONN 0x2144 is answered
// by 0x2244, HO 0x2149 by 0x2249. The bare 0x2241, 0x2242 and 0x2245 further down are the SETUP,
// VERIFY and RELEASE answers by the same rule.
constexpr uint32_t kConnRsp = 0x2244;
constexpr uint32_t kHo = 0x2149, kHoRsp = 0x2249;

// Serialises `env` into a string cut to the packed length, so zero bytes inside the message
// survive. The envelope is only read here; the caller still has to release it.
std::string Pack(qrn_umbel_msg_t* env) {
  std::vector<uint8_t> buf(8192);
  const size_t n = qrn_umbel_msg_pack(env, buf.data(), buf.size());
  return std::string(reinterpret_cast<const char*>(buf.data()), n);
}

// A client: one plain session to the relay, the requests it receives and
// the media packets that reach it.
struct Client {
  // A request the relay sent to this client. req_id is kept so that the test can answer it later
  // through Answer.
  struct Rx {
    int32_t req_id;
    uint32_t msg_id;
    std::string body;
  };
  // What is known of a request this client sent: the latest state, the last body that came with
  // any state, and whether it has ended, which a timeout does as well as a completion. Tests
  // therefore check state too, not just that Wait returned.
  struct Done {
    uint32_t state = 0;
    std::string body;
    bool ended = false;
  };

  // Creates the session and hooks its handlers in one task on the queue, so no queue task can run
  // between the two. If creation fails, sess stays null and the fixture's ASSERT_NE reports it.
  Client(osm_workqueue_t* q, uint16_t port) : queue(q) {
    qrn_sess_tp_param_t tp{};
    tp.kind = QRN_TRANSPORT_KIND_UDP;
    tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_evt_handler_t evt{};
    evt.user = this;
    Run([&] {
      sess = qrn_sess_create("relay-client", &tp, &evt, queue);
      if (!sess) return;
      qrn_sess_add_new_req_recv_handler(sess, QRN_MSG_CLS_CC, OnReq, this);
      qrn_sess_set_media_recv_handler(sess, 0, OnMedia, this);
    });
    // Run has returned by now, so the session has been created and this reference to the address
    // is no longer needed.
    qrn_addr_release(tp.remote);
  }
  // Takes the client apart from the callbacks inwards. Everything that holds `this` as user
  // pointer has to let go before the members die, then the channel goes before the session it was
  // created on, and the zone it was created in goes last.
  ~Client() {
    Run([&] {
      if (ch) {
        // Removed ahead of the close, so that events raised by closing do not reach OnChan on an
        // object being destroyed.
        qrn_lumo_channel_remove_event_notifier(ch, this);
        const qrn_lumo_close_rpt_t rpt{0, 0, "test end", nullptr};
        qrn_lumo_channel_close(ch, &rpt);
      }
      if (sess) {
        qrn_sess_set_media_recv_handler(sess, 0, nullptr, nullptr);
        qrn_sess_unregister_events(sess, this);
      }
    });
    qrn_lumo_channel_release(ch);
    Run([&] {
      if (sess) _qrn_sess_release(sess, "relay-client");
    });
    if (zone) osm_obj_release_default(zone);
  }

  // Runs `fn` on the client's queue and returns once it has finished. That is why callers can
  // capture locals by reference and read results such as `ok` or `reopened` straight afterwards.
  // The const_cast only gets the pointer through the void* argument; the callee restores the
  // const.
  void Run(const std::function<void()>& fn) {
    osm_workqueue_sync(
        queue, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
        const_cast<std::function<void()>*>(&fn));
  }
  // Sends a request; its states go to slot `key` of done.
  void Send(uint32_t msg_id, const std::string& body, int key) {
    // Sending and filing the id form one queue task. The id is known only after the send returns,
    // and OnState ignores ids it cannot find, so a state handled by a later task on this queue
    // finds its slot.
    Run([&] {
      const int32_t id = qrn_sess_send_req(sess, msg_id, reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                           0, OnState, this);
      std::lock_guard<std::mutex> g(mu);
      // Slots are never cleared, so use a fresh key for each request of a client: with a used one,
      // Wait would see the earlier `ended` and return at once with the old result.
      by_id[id] = key;
    });
  }
  // Returns a copy of the slot even when the wait ran out. In that case `ended` is still false and
  // `state` holds whatever came last, 0 if nothing did, so the caller's check of state catches it.
  Done Wait(int key) {
    WaitFor([&] {
      std::lock_guard<std::mutex> g(mu);
      return done[key].ended;
    });
    std::lock_guard<std::mutex> g(mu);
    return done[key];
  }
  // Returns every request since the client was made, not just new ones, and perhaps fewer than n
  // after a timeout. After Connect the CONN stays at index 0, so a test waiting for the next
  // request asks for 2 and reads index 1.
  std::vector<Rx> Received(size_t n) {
    WaitFor([&] {
      std::lock_guard<std::mutex> g(mu);
      return rx.size() >= n;
    });
    std::lock_guard<std::mutex> g(mu);
    return rx;
  }
  // Cumulative like Received. Asking for one packet more than expected, with a short timeout, is
  // how the tests show that nothing further arrives.
  std::vector<std::string> Media(size_t n, int timeout_ms = 5000) {
    WaitFor(
        [&] {
          std::lock_guard<std::mutex> g(mu);
          return media.size() >= n;
        },
        timeout_ms);
    std::lock_guard<std::mutex> g(mu);
    return media;
  }
  // Sends the final response to a request taken from Received; req_id is what ties the answer to
  // it.
  void Answer(int32_t req_id, const std::string& body) {
    Run([&] {
      qrn_sess_send_rsp(sess, req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    });
  }
  // A MULTIPLEX channel of this client; its id goes into the CONN.
  uint64_t MakeChannel() {
    // Meant to be called once per client: zone and ch are single members that a second call would
    // overwrite. The zone has to outlive the channel, so the destructor releases it last.
    zone = osm_zone_create("relay-client");
    Run([&] {
      ch = qrn_lumo_channel_create("client-ch", queue, zone, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "cid-1", nullptr,
                                   sess);
      if (ch) qrn_lumo_channel_add_event_notifier(ch, OnChan, this);
    });
    // The channel has only its own id so far; the far end is set by Bridge once the CONN exchange
    // has named it. Zero reports that no channel could be made, which Connect asserts against.
    return ch ? ch->hdr.src_chan_id : 0;
  }
  // A DATA request on this client's media channel.
  void SendData(const std::string& text) {
    Run([&] {
      const qrn_lumo_data_t d{false, false, 3, reinterpret_cast<const uint8_t*>(text.data()), text.size()};
      qrn_lumo_msg_t* sent = qrn_lumo_channel_send_data_req(ch, &d);
      // Inside the lambda a failed ASSERT leaves only the lambda. The failure is recorded, but
      // SendData returns normally and the test goes on to its next wait.
      ASSERT_NE(sent, nullptr);
      qrn_lumo_msg_release(sent);
    });
  }
  // Joins this client's channel to the far-end id that the relay put into the CONN request or
  // answer. Afterwards the id can be read back as ch->hdr.dst_chan_id, which the resent CONN test
  // relies on.
  bool Bridge(uint64_t far) {
    bool ok = false;
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = far;
    const qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
    Run([&] { ok = qrn_lumo_channel_bridge(ch, &info); });
    return ok;
  }

  // The body is a view handed to the callback, so it is copied into a string for the test thread
  // to read later.
  static void OnReq(qrn_sess_t*, int32_t req_id, uint32_t msg_id, uint32_t, qrn_bytes_view_t body, void* user) {
    auto* c = static_cast<Client*>(user);
    std::lock_guard<std::mutex> g(c->mu);
    c->rx.push_back({req_id, msg_id, std::string(reinterpret_cast<const char*>(body.data), body.length)});
  }
  // Called for each state a request passes through. Progress only updates `state`; `ended` is set
  // by completion or timeout, and that is what Wait looks for.
  static void OnState(qrn_sess_t*, int32_t req_id, uint32_t state, qrn_bytes_view_t body, void* user) {
    auto* c = static_cast<Client*>(user);
    std::lock_guard<std::mutex> g(c->mu);
    auto it = c->by_id.find(req_id);
    if (it == c->by_id.end()) return;
    Done& d = c->done[it->second];
    d.state = state;
    // A state without a body leaves the earlier one in place, so an answer's body is not wiped by
    // a later bare state change.
    if (body.data) d.body.assign(reinterpret_cast<const char*>(body.data), body.length);
    d.ended = state == REQ_COMPLETED || state == REQ_TIMEOUT;
  }
  static void OnMedia(qrn_sess_t*, const uint8_t* data, size_t size, void* user) {
    auto* c = static_cast<Client*>(user);
    std::lock_guard<std::mutex> g(c->mu);
    c->media.emplace_back(reinterpret_cast<const char*>(data), size);
  }
  // Plays both ends of a DATA exchange. An incoming request is noted in data_in and echoed with a
  // prefix, so "from-i" is answered with "pong:from-i"; the answer to this client's own request
  // ends up in data_rsp.
  static void OnChan(qrn_lumo_channel_t* ch, uint32_t event, void* data, void* user) {
    auto* c = static_cast<Client*>(user);
    if (event == QRN_LUMO_CHANNEL_EVT_RECVED_MSG && data) {
      auto* msg = static_cast<qrn_lumo_msg_t*>(data);
      if (qrn_lumo_msg_get_msg_id(msg) != QRN_LUMO_MSGID_DATA_REQ) return;
      const auto* d = static_cast<const qrn_lumo_data_t*>(qrn_lumo_msg_get_body(msg));
      {
        // The lock covers only the note and is let go before the answer is sent. As the note comes
        // first, a sender that has its pong can rely on the peer's data_in being filled.
        std::lock_guard<std::mutex> g(c->mu);
        c->data_in.emplace_back(reinterpret_cast<const char*>(d->data), d->len);
      }
      const std::string pong = "pong:" + std::string(reinterpret_cast<const char*>(d->data), d->len);
      // The answer repeats the request's dispatch_id. `pong` only has to live until the send call
      // below returns, as a local does.
      const qrn_lumo_data_rsp_t rsp{0, 0, nullptr, d->dispatch_id, reinterpret_cast<const uint8_t*>(pong.data()),
                                    pong.size()};
      qrn_lumo_channel_send_data_rsp(ch, msg, &rsp);
    } else if (event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST && data) {
      const auto* st = static_cast<const qrn_lumo_channel_reqst_t*>(data);
      // Intermediate states and requests that ended without a response carry nothing to record.
      if (st->state != REQ_COMPLETED || !st->rsp) return;
      const auto* d = static_cast<const qrn_lumo_data_rsp_t*>(qrn_lumo_msg_get_body(st->rsp));
      std::lock_guard<std::mutex> g(c->mu);
      if (d && d->data) c->data_rsp.emplace_back(reinterpret_cast<const char*>(d->data), d->len);
    }
  }

  // Borrowed: the queue must outlive the client, whose destructor still runs tasks on it.
  osm_workqueue_t* queue;
  qrn_sess_t* sess = nullptr;
  osm_zone_t* zone = nullptr;
  qrn_lumo_channel_t* ch = nullptr;
  // Guards the containers below, which callbacks fill and the test thread reads. It does not cover
  // sess, zone and ch.
  std::mutex mu;
  std::vector<Rx> rx;
  std::vector<std::string> media;
  std::vector<std::string> data_in;
  std::vector<std::string> data_rsp;
  std::map<int32_t, int> by_id;
  std::map<int, Done> done;
};

// Builds a packed SETUP. `chan` is the sender's own channel end of the call, which the relay later
// uses as destination when it writes to this party. Only the envelope is released; the request
// object is reached through it and is not released separately.
std::string SetupReq(const std::string& cid, uint64_t chan, const std::string& offer) {
  qrn_umbel_setup_req_t* m = qrn_umbel_setup_req_create();
  const qrn_bytes_view_t v{reinterpret_cast<const uint8_t*>(offer.data()), offer.size()};
  qrn_umbel_setup_req_set_offer(m, &v);
  qrn_umbel_msg_t* env = qrn_umbel_setup_req_get_container(m);
  qrn_umbel_msg_set_cid(env, cid.c_str());
  qrn_umbel_msg_set_src_chan_id(env, chan);
  std::string out = Pack(env);
  qrn_umbel_msg_release(env);
  return out;
}

// Carries no offer: the responder names the call by cid and gets the stored offer back in the
// answer.
std::string VerifyReq(const std::string& cid, uint64_t chan) {
  qrn_umbel_msg_t* env = qrn_umbel_verify_req_get_container(qrn_umbel_verify_req_create());
  qrn_umbel_msg_set_cid(env, cid.c_str());
  qrn_umbel_msg_set_src_chan_id(env, chan);
  std::string out = Pack(env);
  qrn_umbel_msg_release(env);
  return out;
}

// Two kinds of channel id travel here. `chan` is the sender's end of the signalling call (22 for
// the responder), `m_chan` the id of its media channel from MakeChannel, which the relay replaces
// before passing the request on.
std::string ConnReq(const std::string& cid, uint64_t chan, uint64_t m_chan, const std::string& answer) {
  qrn_umbel_conn_req_t* m = qrn_umbel_conn_req_create();
  const qrn_bytes_view_t v{reinterpret_cast<const uint8_t*>(answer.data()), answer.size()};
  qrn_umbel_conn_req_set_answer(m, &v);
  qrn_umbel_conn_req_set_m_chan_id(m, m_chan);
  qrn_umbel_msg_t* env = qrn_umbel_conn_req_get_container(m);
  qrn_umbel_msg_set_cid(env, cid.c_str());
  qrn_umbel_msg_set_src_chan_id(env, chan);
  std::string out = Pack(env);
  qrn_umbel_msg_release(env);
  return out;
}

// Sets neither cid nor channel end, since Answer sends it under the req_id of the CONN it belongs
// to.
std::string ConnRsp(uint64_t m_chan) {
  qrn_umbel_conn_rsp_t* m = qrn_umbel_conn_rsp_create(true);
  qrn_umbel_conn_rsp_set_result(m, QRN_RESULT_OK);
  qrn_umbel_conn_rsp_set_m_chan_id(m, m_chan);
  qrn_umbel_msg_t* env = qrn_umbel_conn_rsp_get_container(m);
  std::string out = Pack(env);
  qrn_umbel_msg_release(env);
  return out;
}

// The user release code is fixed at "u-7", and the release test expects to find exactly that at
// the initiator.
std::string RelReq(const std::string& cid, uint64_t chan, uint32_t code, const char* phrase, const char* releaser) {
  qrn_umbel_rel_req_t* m = qrn_umbel_rel_req_create();
  qrn_umbel_rel_req_set_rel_code(m, code);
  qrn_umbel_rel_req_set_rel_phrase(m, phrase);
  qrn_umbel_rel_req_set_releaser(m, releaser);
  qrn_umbel_rel_req_set_user_rel_code(m, "u-7");
  qrn_umbel_msg_t* env = qrn_umbel_rel_req_get_container(m);
  qrn_umbel_msg_set_cid(env, cid.c_str());
  qrn_umbel_msg_set_src_chan_id(env, chan);
  std::string out = Pack(env);
  qrn_umbel_msg_release(env);
  return out;
}

// `chan` tells which party is moving: with "cid-1", 22 is the responder, while 99 belongs to
// nobody and gets the request refused.
std::string HoReq(const std::string& cid, uint64_t chan) {
  qrn_umbel_ho_req_t* m = qrn_umbel_ho_req_create();
  qrn_umbel_ho_req_set_net_type(m, 2);
  qrn_umbel_msg_t* env = qrn_umbel_ho_req_get_container(m);
  qrn_umbel_msg_set_cid(env, cid.c_str());
  qrn_umbel_msg_set_src_chan_id(env, chan);
  std::string out = Pack(env);
  qrn_umbel_msg_release(env);
  return out;
}

qrn_umbel_msg_t* Decode(uint32_t id, const std::string& body) {
  return qrn_umbel_msg_create_from_packed(id, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

// A body that cannot be decoded counts as not OK, just like a decoded message with another result.
bool IsOk(uint32_t id, const std::string& body) {
  qrn_umbel_msg_t* m = Decode(id, body);
  const bool ok = m && qrn_result_get_result(qrn_umbel_msg_get_result(m)) == QRN_RESULT_OK;
  qrn_umbel_msg_release(m);
  return ok;
}

class SigRelayTest : public ::testing::Test {
 protected:
  // The relay starts first because the clients need its port. Both clients share one queue,
  // separate from the test thread that waits on them.
  void SetUp() override {
    queue_ = osm_workqueue_create(nullptr, "relay-test-q", OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(queue_, nullptr);
    ASSERT_TRUE(relay_.Start());
    init_ = std::make_unique<Client>(queue_, relay_.server().port());
    resp_ = std::make_unique<Client>(queue_, relay_.server().port());
    ASSERT_NE(init_->sess, nullptr);
    ASSERT_NE(resp_->sess, nullptr);
  }
  void TearDown() override {
    // The clients go first: their destructors run tasks on the queue, so it has to be released
    // after them.
    init_.reset();
    resp_.reset();
    relay_.Stop();
    osm_workqueue_release(queue_);
  }

  // SETUP and VERIFY of the call "cid-1": the initiator's channel end 11,
  // the responder's 22.
  void Pair() {
    // Has to come before the SETUP, whose answer carries the configuration checked below. The
    // test's member is appended to what the relay writes itself: mppof, present as long as P2P is
    // not switched on.
    relay_.SetConfigMembers("\"noansw\":7");
    std::mutex mu;
    std::vector<std::string> hooked;
    relay_.SetOnSetup([&](const std::string& cid) {
      std::lock_guard<std::mutex> g(mu);
      hooked.push_back(cid);
    });
    init_->Send(SigServer::kSetup, SetupReq("cid-1", 11, "the-offer"), 1);
    const Client::Done setup = init_->Wait(1);
    ASSERT_EQ(setup.state, REQ_COMPLETED);
    qrn_umbel_msg_t* m = Decode(0x2241, setup.body);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(qrn_result_get_result(qrn_umbel_msg_get_result(m)), QRN_RESULT_OK);
    EXPECT_STREQ(m->body->setup_rsp->cfgs, "{\"mppof\":true,\"noansw\":7}");
    // The answer turns the channel ends round: the initiator's 11 becomes the destination, and the
    // source is an id the relay gave out, from kFirstChanId upwards.
    EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(m), 11u);
    EXPECT_GE(qrn_umbel_msg_get_src_chan_id(m), SigRelay::kFirstChanId);
    qrn_umbel_msg_release(m);
    EXPECT_EQ(relay_.Setups(1), std::vector<std::string>{"cid-1"});
    // The hook runs after the answer went out.
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(mu);
      return hooked == std::vector<std::string>{"cid-1"};
    }));
    // The hook holds references to `mu` and `hooked`, which end with Pair.
    relay_.SetOnSetup(nullptr);

    resp_->Send(SigServer::kVerify, VerifyReq("cid-1", 22), 2);
    const Client::Done verify = resp_->Wait(2);
    ASSERT_EQ(verify.state, REQ_COMPLETED);
    m = Decode(0x2242, verify.body);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(qrn_result_get_result(qrn_umbel_msg_get_result(m)), QRN_RESULT_OK);
    // The offer came in on the initiator's session and goes out on the responder's; the cid alone
    // links the two.
    const qrn_bytes_view_t offer = qrn_umbel_verify_rsp_get_offer(static_cast<qrn_umbel_verify_rsp_t*>(
        qrn_umbel_msg_get_submsg(m)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(offer.data), offer.length), "the-offer");
    EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(m), 22u);
    qrn_umbel_msg_release(m);
  }

  // The responder's CONN through to the initiator and back, with both
  // clients' media channels named and bridged.
  void Connect() {
    // Both media channels must exist before the exchange, since their ids are what the CONN and
    // its answer carry.
    const uint64_t r_ch = resp_->MakeChannel();
    const uint64_t i_ch = init_->MakeChannel();
    ASSERT_NE(r_ch, 0u);
    ASSERT_NE(i_ch, 0u);
    resp_->Send(SigServer::kConn, ConnReq("cid-1", 22, r_ch, "the-answer"), 3);
    // The responder's request cannot be waited for yet. The relay answers it only after the
    // initiator has answered the forwarded CONN, so the test serves the initiator first and calls
    // Wait(3) afterwards.
    const std::vector<Client::Rx> rx = init_->Received(1);
    ASSERT_EQ(rx.size(), 1u);
    ASSERT_EQ(rx[0].msg_id, SigServer::kConn);
    qrn_umbel_msg_t* m = Decode(SigServer::kConn, rx[0].body);
    ASSERT_NE(m, nullptr);
    auto* conn = static_cast<qrn_umbel_conn_req_t*>(qrn_umbel_msg_get_submsg(m));
    const qrn_bytes_view_t answer = qrn_umbel_conn_req_get_answer(conn);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data), answer.length), "the-answer");
    EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(m), 11u) << "the server's request names the initiator's channel end";
    uint64_t far_i = 0;
    ASSERT_TRUE(qrn_umbel_conn_req_get_m_chan_id(conn, &far_i));
    EXPECT_NE(far_i, r_ch) << "the responder's channel id is replaced by the initiator's far end";
    qrn_umbel_msg_release(m);
    // Bridged before answering, so the initiator's channel already has its far end when the
    // responder learns that the call stands.
    ASSERT_TRUE(init_->Bridge(far_i));
    init_->Answer(rx[0].req_id, ConnRsp(i_ch));

    const Client::Done done = resp_->Wait(3);
    ASSERT_EQ(done.state, REQ_COMPLETED);
    ASSERT_TRUE(IsOk(kConnRsp, done.body));
    m = Decode(kConnRsp, done.body);
    uint64_t far_r = 0;
    ASSERT_TRUE(qrn_umbel_conn_rsp_get_m_chan_id(static_cast<qrn_umbel_conn_rsp_t*>(qrn_umbel_msg_get_submsg(m)),
                                                 &far_r));
    // Each client is given an id of the relay's as its far end, never the other client's own id,
    // and the two far ends differ from each other.
    EXPECT_NE(far_r, i_ch);
    EXPECT_NE(far_r, far_i);
    EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(m), 22u);
    qrn_umbel_msg_release(m);
    ASSERT_TRUE(resp_->Bridge(far_r));
    ASSERT_TRUE(relay_.WaitBridged("cid-1"));
    far_r_ = far_r;
  }

  osm_workqueue_t* queue_ = nullptr;
  uint64_t far_r_ = 0;  // the responder's far-end channel, once connected
  SigRelay relay_;
  std::unique_ptr<Client> init_;
  std::unique_ptr<Client> resp_;
};

// SETUP, VERIFY, CONN and RELEASE in the order of a 1:1 call: each party
// gets what the other sent, on its own channel ends, and the relay records
// what it forwarded.
TEST_F(SigRelayTest, RelaysTheCallFromSetupToRelease) {
  // A failed ASSERT in Pair or Connect only returns from that helper; the wrapper makes it end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(Pair());
  ASSERT_NO_FATAL_FAILURE(Connect());

  resp_->Send(SigServer::kRel, RelReq("cid-1", 22, 1, "bye", "responder"), 4);
  EXPECT_TRUE(IsOk(0x2245, resp_->Wait(4).body));
  const std::vector<Client::Rx> rx = init_->Received(2);
  ASSERT_EQ(rx.size(), 2u);
  ASSERT_EQ(rx[1].msg_id, SigServer::kRel);
  qrn_umbel_msg_t* m = Decode(SigServer::kRel, rx[1].body);
  ASSERT_NE(m, nullptr);
  auto* rel = static_cast<qrn_umbel_rel_req_t*>(qrn_umbel_msg_get_submsg(m));
  uint32_t code = 0;
  EXPECT_TRUE(qrn_umbel_rel_req_get_rel_code(rel, &code));
  EXPECT_EQ(code, 1u);
  EXPECT_STREQ(qrn_umbel_rel_req_get_rel_phrase(rel), "bye");
  EXPECT_STREQ(qrn_umbel_rel_req_get_releaser(rel), "responder");
  EXPECT_STREQ(qrn_umbel_rel_req_get_user_rel_code(rel), "u-7");
  EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(m), 11u);
  qrn_umbel_msg_release(m);

  std::vector<uint32_t> ids;
  std::vector<SigRelay::Side> to;
  for (const SigRelay::Item& i : relay_.Forwarded()) {
    ids.push_back(i.msg_id);
    to.push_back(i.to);
  }
  // SETUP and VERIFY do not show up because the relay answers them itself; the record holds only
  // what it passed on, in order, each item with the side it went to.
  EXPECT_EQ(ids, (std::vector<uint32_t>{SigServer::kConn, kConnRsp, SigServer::kRel}));
  EXPECT_EQ(to, (std::vector<SigRelay::Side>{SigRelay::Side::kInitiator, SigRelay::Side::kResponder,
                                             SigRelay::Side::kInitiator}));
}

// A VERIFY naming a call that no SETUP made is refused; a request the
// relay does not serve goes to the test's hook, which answers it; SetP2p(true)
// leaves the P2P switch out of the configuration.
TEST_F(SigRelayTest, VerifyWithoutItsSetupIsRefusedAndOtherRequestsGoToTheHook) {
  resp_->Send(SigServer::kVerify, VerifyReq("nobody", 22), 1);
  const Client::Done d = resp_->Wait(1);
  // A refusal is still a completed request; it shows only in the result inside the body.
  ASSERT_EQ(d.state, REQ_COMPLETED);
  EXPECT_FALSE(IsOk(0x2242, d.body));
  std::atomic<uint32_t> other{0};
  // `other` is set before the answer goes out, so once Wait(2) has the answer the value can be
  // checked without a further wait. The answer is plain text, not a packed message, and is
  // compared undecoded.
  relay_.SetOnOther([&](const qrn_loopback::Request& r) {
    other = r.msg_id;
    relay_.server().base().Answer(r, "hook-answer");
  });
  resp_->Send(0x2147, "info-body", 2);
  const Client::Done info = resp_->Wait(2);
  EXPECT_EQ(info.state, REQ_COMPLETED);
  EXPECT_EQ(info.body, "hook-answer");
  EXPECT_EQ(other.load(), 0x2147u);
  relay_.SetOnOther(nullptr);
  relay_.SetP2p(true);
  EXPECT_EQ(relay_.Config(), "{}");
  relay_.SetConfigMembers("\"noansw\":3");
  EXPECT_EQ(relay_.Config(), "{\"noansw\":3}");
}

// An accept resent once both channels stand is answered at once with the
// same far-end channel, and the initiator sees no second CONN.
TEST_F(SigRelayTest, ConnSentAgainIsAnsweredWithoutReachingTheInitiator) {
  ASSERT_NO_FATAL_FAILURE(Pair());
  ASSERT_NO_FATAL_FAILURE(Connect());
  const uint64_t first = relay_.Forwarded(kConnRsp).size();
  // The same media channel id as in the first CONN, sent as a new request under a new key.
  resp_->Send(SigServer::kConn, ConnReq("cid-1", 22, resp_->ch->hdr.src_chan_id, "the-answer"), 5);
  const Client::Done again = resp_->Wait(5);
  ASSERT_EQ(again.state, REQ_COMPLETED);
  ASSERT_TRUE(IsOk(kConnRsp, again.body));
  qrn_umbel_msg_t* m = Decode(kConnRsp, again.body);
  uint64_t far_r = 0;
  ASSERT_TRUE(qrn_umbel_conn_rsp_get_m_chan_id(static_cast<qrn_umbel_conn_rsp_t*>(qrn_umbel_msg_get_submsg(m)),
                                               &far_r));
  qrn_umbel_msg_release(m);
  EXPECT_EQ(far_r, resp_->ch->hdr.dst_chan_id);
  EXPECT_EQ(relay_.Forwarded(SigServer::kConn).size(), 1u);
  // The repeated answer is recorded like the first, while the count of forwarded CONN requests
  // stays at 1.
  EXPECT_EQ(relay_.Forwarded(kConnRsp).size(), first + 1);
  EXPECT_EQ(init_->Received(1).size(), 1u);
  // With a timeout of 0 this looks at the state as it is instead of waiting for it.
  EXPECT_TRUE(relay_.WaitBridged("cid-1", 0));
}

// Media-channel DATA requests cross the relay both ways and their answers
// come back; media packets cross the sessions.
TEST_F(SigRelayTest, BridgesMediaChannelRequestsAndMediaPackets) {
  ASSERT_NO_FATAL_FAILURE(Pair());
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (Client* c : {init_.get(), resp_.get()}) c->SendData(c == init_.get() ? "from-i" : "from-r");
  // Waiting for the two answers is enough: each peer notes a request in data_in before it sends
  // the pong. Both locks are taken in the same order here and below, and the callbacks take just
  // their own client's.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> a(init_->mu);
    std::lock_guard<std::mutex> b(resp_->mu);
    return init_->data_rsp.size() == 1 && resp_->data_rsp.size() == 1;
  }));
  {
    std::lock_guard<std::mutex> a(init_->mu);
    std::lock_guard<std::mutex> b(resp_->mu);
    EXPECT_EQ(resp_->data_in, std::vector<std::string>{"from-i"});
    EXPECT_EQ(init_->data_in, std::vector<std::string>{"from-r"});
    EXPECT_EQ(init_->data_rsp, std::vector<std::string>{"pong:from-i"});
    EXPECT_EQ(resp_->data_rsp, std::vector<std::string>{"pong:from-r"});
  }
  EXPECT_EQ(relay_.Forwarded(QRN_LUMO_MSGID_DATA_REQ).size(), 2u);
  EXPECT_EQ(relay_.Forwarded(QRN_LUMO_MSGID_DATA_FRSP).size(), 2u);

  const std::string pkt = "media-packet-1";
  init_->Run([&] { qrn_sess_send_media(init_->sess, reinterpret_cast<const uint8_t*>(pkt.data()), pkt.size()); });
  EXPECT_EQ(resp_->Media(1), std::vector<std::string>{pkt});
  resp_->Run([&] { qrn_sess_send_media(resp_->sess, reinterpret_cast<const uint8_t*>("back"), 4); });
  EXPECT_EQ(init_->Media(1), std::vector<std::string>{"back"});
  const std::vector<SigRelay::Item> media = relay_.Forwarded(SigRelay::kMedia);
  // The order is fixed because the first packet was seen to arrive before the second was sent.
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media[0].body, pkt);
  EXPECT_EQ(media[0].to, SigRelay::Side::kResponder);
  EXPECT_EQ(media[1].to, SigRelay::Side::kInitiator);
}

// The responder hands over to a new session: the HO is answered OK, the
// initiator is sent the same HO on its channel ends, and the responder's
// media and media channel (reopened on the new session, as a call does
// after its hand-over) cross the relay there, no longer on the old one.
// An HO naming no party of a call is refused.
TEST_F(SigRelayTest, HandOverMovesThePartyToItsNewSession) {
  ASSERT_NO_FATAL_FAILURE(Pair());
  ASSERT_NO_FATAL_FAILURE(Connect());
  Client moved(queue_, relay_.server().port());
  ASSERT_NE(moved.sess, nullptr);
  // The refused attempt comes first and on the same session, which shows that it does not keep a
  // proper HO from being accepted there afterwards.
  moved.Send(kHo, HoReq("cid-1", 99), 6);
  const Client::Done refused = moved.Wait(6);
  ASSERT_EQ(refused.state, REQ_COMPLETED);
  EXPECT_FALSE(IsOk(kHoRsp, refused.body)) << "channel end 99 is no party of the call";

  moved.Send(kHo, HoReq("cid-1", 22), 7);
  const Client::Done done = moved.Wait(7);
  ASSERT_EQ(done.state, REQ_COMPLETED);
  ASSERT_TRUE(IsOk(kHoRsp, done.body));
  const std::vector<Client::Rx> rx = init_->Received(2);
  ASSERT_EQ(rx.size(), 2u);
  ASSERT_EQ(rx[1].msg_id, kHo);
  qrn_umbel_msg_t* m = Decode(kHo, rx[1].body);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->hdr, nullptr);
  EXPECT_STREQ(m->hdr->cid, "cid-1");
  EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(m), 11u);
  qrn_umbel_msg_release(m);

  const std::string pkt = "after-ho";
  init_->Run([&] { qrn_sess_send_media(init_->sess, reinterpret_cast<const uint8_t*>(pkt.data()), pkt.size()); });
  EXPECT_EQ(moved.Media(1), std::vector<std::string>{pkt});
  moved.Run([&] { qrn_sess_send_media(moved.sess, reinterpret_cast<const uint8_t*>("back"), 4); });
  EXPECT_EQ(init_->Media(1), std::vector<std::string>{"back"});
  // Waits the full 200 ms for a packet that should not come. By then media has already crossed
  // both ways over the new session.
  EXPECT_TRUE(resp_->Media(1, 200).empty()) << "nothing on the old session";

  bool reopened = false;
  qrn_lumo_bridge_info_t bridge{};
  // The far end stays the id given in the CONN exchange; the reopen changes only the session that
  // carries the channel.
  bridge.chan_id = far_r_;
  const qrn_lumo_channel_reopen_arg_t reopen{moved.sess, &bridge};
  resp_->Run([&] { reopened = qrn_lumo_channel_reopen(resp_->ch, &reopen); });
  ASSERT_TRUE(reopened);
  const std::string text = "over-the-new-session";
  // The pong proves the whole round: the request reaches the responder's reopened channel over the
  // new session, and its answer comes back the same way.
  init_->SendData(text);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(init_->mu);
    return init_->data_rsp.size() == 1;
  }));
  std::lock_guard<std::mutex> a(init_->mu);
  std::lock_guard<std::mutex> b(resp_->mu);
  EXPECT_EQ(resp_->data_in, std::vector<std::string>{text});
  EXPECT_EQ(init_->data_rsp, std::vector<std::string>{"pong:" + text});
}

// Cues on forwarded items, as a table: what the responder receives of the
// next media packet, and of the CONN answer.
TEST_F(SigRelayTest, CuesDropDelayOrDuplicateForwardedItems) {
  ASSERT_NO_FATAL_FAILURE(Pair());
  ASSERT_NO_FATAL_FAILURE(Connect());
  struct Case {
    SigRelay::Action action;
    int delay_ms;
    size_t received;
  };
  // The media tap sees each packet as often as it is sent on, the receive
  // tap once as it came, whatever its cue.
  std::mutex tap_mu;
  std::map<std::string, int> tapped, tapped_in;
  relay_.SetMediaTap([&](SigRelay::Side to, const uint8_t* data, size_t size) {
    EXPECT_EQ(to, SigRelay::Side::kResponder);
    std::lock_guard<std::mutex> g(tap_mu);
    tapped[std::string(reinterpret_cast<const char*>(data), size)]++;
  });
  relay_.SetMediaInTap([&](SigRelay::Side to, const uint8_t* data, size_t size) {
    EXPECT_EQ(to, SigRelay::Side::kResponder);
    std::lock_guard<std::mutex> g(tap_mu);
    tapped_in[std::string(reinterpret_cast<const char*>(data), size)]++;
  });
  // Each row gives the cue and how many copies should arrive: none for a drop, two for a
  // duplicate, one for a delay or a pass.
  const Case cases[] = {
      {SigRelay::Action::kDrop, 0, 0},
      {SigRelay::Action::kDuplicate, 0, 2},
      {SigRelay::Action::kDelay, 150, 1},
      {SigRelay::Action::kPass, 0, 1},
  };
  // Media returns all packets so far, so `base` marks where the current case begins. It runs 0, 0,
  // 2, 3 over the four rows and ends at 4.
  size_t base = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string pkt = "pkt-" + std::to_string(n++);
    relay_.Cue(SigRelay::kMedia, c.action, 1, c.delay_ms);
    const auto sent = std::chrono::steady_clock::now();
    init_->Run([&] { qrn_sess_send_media(init_->sess, reinterpret_cast<const uint8_t*>(pkt.data()), pkt.size()); });
    // A dropped packet is waited for briefly, the others until they came.
    const std::vector<std::string> got = resp_->Media(base + std::max<size_t>(c.received, 1),
                                                      c.received == 0 ? 300 : 5000);
    // For the drop, the wait asked for one packet more than `base` and had to run out, so an
    // unchanged size means that nothing came.
    ASSERT_EQ(got.size(), base + c.received);
    for (size_t i = base; i < got.size(); ++i) EXPECT_EQ(got[i], pkt);
    if (c.delay_ms > 0) {
      // Only a lower bound is checked, with the clock started before the send, so a slow machine
      // cannot fail the case.
      EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(c.delay_ms));
    }
    const std::vector<SigRelay::Item> items = relay_.Forwarded(SigRelay::kMedia);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().body, pkt);
    // A dropped packet is recorded too, marked as dropped, so the record tells what reached the
    // relay and not just what left it.
    EXPECT_EQ(items.back().dropped, c.action == SigRelay::Action::kDrop);
    {
      std::lock_guard<std::mutex> g(tap_mu);
      // For the dropped packet the tap made no entry, and the lookup yields 0, which is the
      // expected count.
      EXPECT_EQ(tapped[pkt], static_cast<int>(c.received));
      EXPECT_EQ(tapped_in[pkt], 1);
    }
    base = got.size();
  }
  // Both taps refer to locals of this test, so they are taken off before it ends.
  relay_.SetMediaTap(nullptr);
  relay_.SetMediaInTap(nullptr);
}

// A seeded media loss, as a table of rates: of 200 packets the responder
// receives exactly those not dropped, the drops are counted and recorded,
// their share is near the rate, and the same seed drops the same packets.
TEST_F(SigRelayTest, SeededMediaLossDropsItsShareOfThePacketsTheSameWayForTheSameSeed) {
  ASSERT_NO_FATAL_FAILURE(Pair());
  ASSERT_NO_FATAL_FAILURE(Connect());
  struct Case {
    double rate;
    uint32_t seed;
    // Inclusive bounds. For 200 packets at 0.25 the range 25 to 75 lies about four spreads to
    // either side of the expected 50, so only a badly wrong rate falls outside.
    size_t min_dropped, max_dropped;  // of kCount
  };
  constexpr size_t kCount = 200;
  constexpr size_t kBurst = 50;  // sent at once, well within a socket's buffer
  const Case cases[] = {
      {0.0, 1, 0, 0},
      {0.25, 7, 25, 75},  // 50 expected, a binomial spread of about 6
      {0.25, 7, 25, 75},  // the same seed again: the same packets
      {1.0, 3, kCount, kCount},
  };
  size_t base = 0;
  std::vector<std::vector<bool>> patterns;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Set anew for each case, even with unchanged values: the third case can match the second only
    // if the sequence starts over from its seed.
    relay_.SetMediaLoss(c.rate, c.seed);
    // The counters and the record run on over all cases, so each case works with differences from
    // here.
    const SigRelay::MediaCount before = relay_.MediaCounts();
    const size_t recorded = relay_.Forwarded(SigRelay::kMedia).size();
    for (size_t sent = 0; sent < kCount; sent += kBurst) {
      init_->Run([&] {
        for (size_t i = sent; i < sent + kBurst; ++i) {
          const std::string pkt = "p" + std::to_string(i);
          qrn_sess_send_media(init_->sess, reinterpret_cast<const uint8_t*>(pkt.data()), pkt.size());
        }
      });
      // Holds the next burst back until the relay has taken in this one. Otherwise packets could
      // overflow a socket buffer and be lost outside the seeded loss, which would upset the exact
      // counts. For the burst starting at 100 the mark is 150 above `before`.
      ASSERT_TRUE(WaitFor([&] { return relay_.MediaCounts().received >= before.received + sent + kBurst; }));
    }
    const SigRelay::MediaCount after = relay_.MediaCounts();
    const size_t dropped = after.dropped - before.dropped;
    EXPECT_GE(dropped, c.min_dropped);
    EXPECT_LE(dropped, c.max_dropped);
    // What passed arrives; a short wait then shows nothing more does.
    EXPECT_EQ(resp_->Media(base + kCount - dropped).size(), base + kCount - dropped);
    // One more than can come, so this call waits out its 200 ms. With 50 dropped, 150 new packets
    // are expected and the 151st must stay away.
    const std::vector<std::string> got = resp_->Media(base + kCount - dropped + 1, 200);
    EXPECT_EQ(got.size(), base + kCount - dropped);
    base = got.size();
    const std::vector<SigRelay::Item> items = relay_.Forwarded(SigRelay::kMedia);
    // All 200 packets are recorded, dropped or not, so position i after `recorded` stands for the
    // same packet in each case and the patterns can be compared.
    ASSERT_EQ(items.size(), recorded + kCount);
    std::vector<bool> pattern;
    for (size_t i = recorded; i < items.size(); ++i) pattern.push_back(items[i].dropped);
    EXPECT_EQ(static_cast<size_t>(std::count(pattern.begin(), pattern.end(), true)), dropped);
    patterns.push_back(pattern);
  }
  // Entries 1 and 2 are the two runs with rate 0.25 and seed 7. They are compared packet by
  // packet, not merely by their number of drops.
  EXPECT_EQ(patterns[1], patterns[2]);
  relay_.SetMediaLoss(0, 0);
}

}  // namespace
