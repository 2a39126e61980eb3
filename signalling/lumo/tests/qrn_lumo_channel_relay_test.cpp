/*
 * Drives relay and multiplex channels against a loopback relay and checks them from three sides:
 * the state a call leaves, the events the recorder collected and the messages the relay received.
 * The usual path is create, open, wait for OPENED, bridge with the peer's connection info and wait
 * for BRIDGED, after which a test closes, reopens or releases the channel. Where a test needs
 * another answer than the relay's normal one, it scripts that answer per message id before the
 * request leaves. Channels do their work on the fixture's queue, so states that an answer could
 * change are read from that queue, and time-outs run on the test clock.
 */
#include "signalling/lumo/qrn_lumo_channel_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "signalling/lumo/tests/qrn_lumo_channel_fixture.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/testing/qrn_loopback_relay.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

using qrn_loopback::Relay;

// One recorder serves every channel a test makes, and its counts add up across them. A test that
// opens a second channel after the first one produced events has to clear the recorder first, or a
// wait is met at once by an old event.
class LumoRelay : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test talks to a relay that did not
  // start.
  void SetUp() override { ASSERT_TRUE(relay_.Start()); }
  void TearDown() override {
    // Dumped before the releases, so that the printed log ends with what the test caused and not
    // with lines from the teardown.
    DumpLogOnFailure(log_);
    // The channels go while the relay still runs, so a message sent on release still finds its
    // receiver.
    for (qrn_lumo_channel_t* ch : channels_) qrn_lumo_channel_release(ch);
    relay_.Stop();
  }

  // The channel belongs to channels_ and is released in TearDown; a test that releases one itself
  // must take it out of the list first. No description is passed, which is why the expected log
  // lines name the channel "relay_chan", while the P2P tests see their own descriptions there.
  qrn_lumo_channel_t* NewRelayChannel(const qrn_lumo_channel_config_t* cfg = nullptr) {
    qrn_lumo_channel_t* ch = qrn_lumo_channel_create("relay_chan", env_.q, env_.zone, QRN_LUMO_CHANNEL_RELAY, cfg,
                                                     "call-77", nullptr, nullptr);
    if (ch != nullptr) {
      channels_.push_back(ch);
      rec_.Attach(ch);
    }
    return ch;
  }
  // Every text differs from the others, so a swapped pair of fields shows up in the decoded OPEN
  // body. The pointers refer to string literals and stay valid in the returned copy.
  qrn_lumo_open_req_t OpenArgs() {
    qrn_lumo_open_req_t o{};
    o.desc = "user-1";
    o.server = relay_.Addr();
    o.os_name = "Windows";
    o.os_ver = "10.0";
    o.dev_name = "desk";
    o.mcc_mnc = "450-05";
    o.app_ver = "1.2.3";
    o.engine_ver = "4.5";
    o.app_release_info = "beta";
    o.manufacturer = "Kestov";
    o.svc_param = 7;
    o.crt = true;
    return o;
  }
  // An OPENED relay channel.
  qrn_lumo_channel_t* Opened(const qrn_lumo_channel_config_t* cfg = nullptr) {
    qrn_lumo_channel_t* ch = NewRelayChannel(cfg);
    qrn_lumo_open_req_t o = OpenArgs();
    // Failures come back as null because gtest's ASSERT macros cannot be used in a function that
    // returns a value; callers check the pointer themselves.
    if (ch == nullptr || !qrn_lumo_channel_open(ch, &o)) return nullptr;
    if (!rec_.WaitCount(QRN_LUMO_CHANNEL_EVT_OPENED, 1)) return nullptr;
    return ch;
  }
  // The peer's connection info as the path selector would pass it.
  static qrn_lumo_conn_info_t PeerInfo(qrn_lumo_bridge_info_t* bridge) {
    // The returned info only points at the caller's bridge record, so that record must live until
    // the bridge call has returned. The channel id 99001 is the value the BRIDGE test looks for in
    // the message that reached the relay.
    bridge->addr.type = QRN_LUMO_ADDR_SERVER;
    osm_sockaddr_set_any(&bridge->addr.addr, AF_INET, 3478);
    inet_pton(AF_INET, "127.0.0.1", &bridge->addr.addr.addr.sin.sin_addr);
    bridge->chan_id = 99001;
    return qrn_lumo_conn_info_t{bridge, nullptr, 0};
  }
  // Opens with the default configuration, then bridges. Both records are locals that end with this
  // function, so the channel must not need them after the call to bridge.
  qrn_lumo_channel_t* Bridged() {
    qrn_lumo_channel_t* ch = Opened();
    qrn_lumo_bridge_info_t bridge{};
    qrn_lumo_conn_info_t info = PeerInfo(&bridge);
    if (ch == nullptr || !qrn_lumo_channel_bridge(ch, &info)) return nullptr;
    return rec_.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1) ? ch : nullptr;
  }
  ChEvent WaitClosed() {
    // An EXPECT, since the function returns a value. If no CLOSED event comes in time, the caller
    // gets an empty event whose release code is 0, so a check for 501 or 403 fails as well.
    EXPECT_TRUE(rec_.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1));
    return rec_.First(QRN_LUMO_CHANNEL_EVT_CLOSED);
  }

  LogCapture log_{5};
  ChEnv env_;
  Relay relay_;
  ChRecorder rec_;
  std::vector<qrn_lumo_channel_t*> channels_;
};

// IDLE, OPENING, OPENED, BRIDGING, BRIDGED; OPENED and BRIDGED in that order.
TEST_F(LumoRelay, OpensAndBridgesThroughTheRelay) {
  qrn_lumo_channel_t* ch = NewRelayChannel();
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_IDLE);
  qrn_lumo_open_req_t o = OpenArgs();
  // Called on the channel's queue, so that the answer cannot come between
  // the step and the reading of the state.
  RunOn(env_.q, [&] {
    EXPECT_TRUE(qrn_lumo_channel_open(ch, &o));
    EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_OPENING);
    EXPECT_FALSE(qrn_lumo_channel_open(ch, &o));  // finds OPENING
  });
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_CHANNEL_EVT_OPENED, 1));
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_OPENED);
  // The relay maps the channel's own id to the id it gave out. The relay is new for each test, so
  // the first channel gets the first id, and after OPEN the channel must use it as the destination
  // in its header.
  const uint64_t relay_id = relay_.RelayId(ch->hdr.src_chan_id);
  EXPECT_EQ(relay_id, Relay::kFirstRelayId);
  EXPECT_EQ(ch->hdr.dst_chan_id, relay_id);
  EXPECT_EQ(qrn_lumo_channel_is_tcp(ch), 0u);
  ASSERT_NE(qrn_lumo_channel_get_session(ch), nullptr);
  // Read on the channel's queue, where the channel changes this data. The info must offer the
  // relay's address together with the id the relay assigned, since a peer needs both to be joined
  // to this channel. An ASSERT in here leaves only the lambda, not the test.
  RunOn(env_.q, [&] {
    const qrn_lumo_conn_info_t* info = qrn_lumo_channel_get_conn_info(ch);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->bridge, nullptr);
    EXPECT_EQ(info->bridge->chan_id, relay_id);
    const osm_sockaddr_t sa = relay_.server().SockAddr();
    EXPECT_TRUE(osm_sockaddr_is_same(&info->bridge->addr.addr, &sa));
    EXPECT_TRUE(ch->active_ka);
  });

  qrn_lumo_bridge_info_t bridge{};
  qrn_lumo_conn_info_t peer = PeerInfo(&bridge);
  RunOn(env_.q, [&] {
    EXPECT_TRUE(qrn_lumo_channel_bridge(ch, &peer));
    EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_BRIDGING);
    // The timer has to be running before the answer arrives, or a silent relay would leave the
    // channel in BRIDGING.
    EXPECT_NE(ch->conn_timer, nullptr);
  });
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_BRIDGED);
  // Comparing the whole list, not just the counts, also catches a repeated event, an extra one or
  // the wrong order.
  EXPECT_EQ(rec_.Kinds(), (std::vector<uint32_t>{QRN_LUMO_CHANNEL_EVT_OPENED, QRN_LUMO_CHANNEL_EVT_BRIDGED}));
  RunOn(env_.q, [&] { EXPECT_EQ(ch->conn_timer, nullptr); });  // BRIDGED cancelled it

  // The BRIDGE request carried the channel's header and the peer's bridge info.
  auto seen = relay_.Received();
  // Exactly one request is required first; without this check the loop below would pass when no
  // BRIDGE had been received at all.
  ASSERT_EQ(relay_.Count(QRN_LUMO_MSGID_BRIDGE_REQ), 1u);
  for (const auto& s : seen) {
    if (s.msg_id != QRN_LUMO_MSGID_BRIDGE_REQ) continue;
    EXPECT_EQ(s.src_chan_id, ch->hdr.src_chan_id);
    EXPECT_EQ(s.dst_chan_id, relay_id);
    // The packed view borrows the bytes of the received body. The cast is there only because the
    // view's pointer type is not const.
    qrn_lumo_packed_t p{reinterpret_cast<uint8_t*>(const_cast<char*>(s.body.data())), s.body.size()};
    qrn_lumo_msg_t* m = qrn_lumo_msg_create_with_packed(nullptr, env_.zone, s.msg_id, &p);
    ASSERT_NE(m, nullptr);
    const auto* b = static_cast<const qrn_lumo_bridge_req_t*>(qrn_lumo_msg_get_body(m));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bridge->chan_id, 99001u);
    qrn_lumo_msg_release(m);
  }
  // Bridging again finds BRIDGED.
  log_.Clear();
  // The log was cleared just before, so the line found next comes from this call. In it, curr is
  // the state found and state is the one the operation needs.
  EXPECT_FALSE(qrn_lumo_channel_bridge(ch, &peer));
  EXPECT_TRUE(log_.HasPart("curr=BRIDGED, state=OPENED"));

  // Closing tells the relay with a CLOSE report carrying the given body.
  const qrn_lumo_close_rpt_t bye{0, 200, "done", "ue"};
  ASSERT_TRUE(qrn_lumo_channel_close(ch, &bye));
  ASSERT_TRUE(relay_.WaitCount(QRN_LUMO_MSGID_CLOSE_RPT, 1));
  for (const auto& s : relay_.Received()) {
    if (s.msg_id != QRN_LUMO_MSGID_CLOSE_RPT) continue;
    // The report is no request and waits for no answer, which the relay records as request id -1.
    EXPECT_EQ(s.req_id, -1);
    qrn_lumo_packed_t p{reinterpret_cast<uint8_t*>(const_cast<char*>(s.body.data())), s.body.size()};
    qrn_lumo_msg_t* m = qrn_lumo_msg_create_with_packed(nullptr, env_.zone, s.msg_id, &p);
    ASSERT_NE(m, nullptr);
    const auto* r = static_cast<const qrn_lumo_close_rpt_t*>(qrn_lumo_msg_get_body(m));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rel_code, 200u);
    EXPECT_STREQ(r->releaser, "ue");
    qrn_lumo_msg_release(m);
  }
  ChEvent closed = WaitClosed();
  // The code 200 given to close goes to the relay only and must not turn up in the local event.
  EXPECT_EQ(closed.rel_code, 0u);  // the event carries an all-zero result
}

// The OPEN request's body as the relay's session received it, read by protoc:
// svc_param, the eight user-agent texts at fields 1 to 8 of field 2, crt.
TEST_F(LumoRelay, OpenBodyUnderProtocDecodeRaw) {
  ASSERT_NE(Opened(), nullptr);
  std::string body;
  for (const auto& s : relay_.Received())
    if (s.msg_id == QRN_LUMO_MSGID_OPEN_REQ) body = s.body;
  ASSERT_FALSE(body.empty());
  // The body goes to protoc's standard input. With --decode_raw it needs no schema and prints bare
  // field numbers, so this check does not depend on the channel's own decoder, which could hide an
  // encoding mistake that it shares with the encoder.
  ToolResult r = RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw", body);
  ASSERT_EQ(r.status, 0) << r.output;
  // The indentation is part of the expectation because it shows the nesting: svc_param 7 appears
  // as field 1 and crt as field 3 with the value 1, both two levels deep, while the eight texts
  // lie one level further down inside field 2.
  const std::string open =
      "  1 {\n"
      "    1: 7\n"
      "    2 {\n"
      "      1: \"Windows\"\n"
      "      2: \"10.0\"\n"
      "      3: \"desk\"\n"
      "      4: \"450-05\"\n"
      "      5: \"1.2.3\"\n"
      "      6: \"4.5\"\n"
      "      7: \"beta\"\n"
      "      8: \"Kestov\"\n"
      "    }\n"
      "    3: 1\n"
      "  }\n";
  // Looked up as one block, so the fields must be adjacent and in this order; what surrounds them
  // in the output is left open.
  EXPECT_NE(r.output.find(open), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  1: \"call-77\"\n"), std::string::npos) << r.output;
  // The user id went to the session, not onto the wire.
  EXPECT_EQ(r.output.find("user-1"), std::string::npos);
}

// A nok OPEN answer closes with exactly its release code and phrase.
TEST_F(LumoRelay, NokOpenAnswerClosesWithItsResult) {
  // Set before the open, because the relay may answer as soon as the request arrives.
  relay_.SetScript(QRN_LUMO_MSGID_OPEN_REQ, Relay::Script{Relay::Reply::kNok, 403, "no room on relay"});
  qrn_lumo_channel_t* ch = NewRelayChannel();
  qrn_lumo_open_req_t o = OpenArgs();
  ASSERT_TRUE(qrn_lumo_channel_open(ch, &o));
  ChEvent e = WaitClosed();
  EXPECT_EQ(e.nok, 1u);
  EXPECT_EQ(e.rel_code, 403u);
  EXPECT_EQ(e.phrase, "no room on relay");
  EXPECT_EQ(rec_.Count(QRN_LUMO_CHANNEL_EVT_OPENED), 0u);
  // A refused channel must also let its session go, not merely report the event.
  EXPECT_EQ(qrn_lumo_channel_get_session(ch), nullptr);
}

// An OPEN answer with a wrong destination id, or one that does not decode,
// ends the wait with 501 instead of leaving the channel in OPENING.
TEST_F(LumoRelay, UnusableOpenAnswerCloses) {
  for (Relay::Reply reply : {Relay::Reply::kWrongDst, Relay::Reply::kUndecodable}) {
    // Without this the second round would take the first round's CLOSED event for its own and pass
    // without waiting.
    rec_.Clear();
    relay_.SetScript(QRN_LUMO_MSGID_OPEN_REQ, Relay::Script{reply, 0, ""});
    qrn_lumo_channel_t* ch = NewRelayChannel();
    qrn_lumo_open_req_t o = OpenArgs();
    ASSERT_TRUE(qrn_lumo_channel_open(ch, &o));
    ChEvent e = WaitClosed();
    EXPECT_EQ(e.nok, 1u);
    EXPECT_EQ(e.rel_code, 501u);
    // Both kinds of bad answer end with the same phrase as a request that got no answer, so a
    // caller cannot tell them apart by the result.
    EXPECT_EQ(e.phrase, "open req is timeout");
    EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_CLOSED);
  }
  // Checked once after the loop, as the log keeps the lines of both rounds.
  EXPECT_TRUE(log_.HasPart("received an unknown message has invalid id, ch.src="));
}

// A BRIDGE that gets no answer closes after the connection timeout, not before.
TEST_F(LumoRelay, UnansweredBridgeClosesAfterConnectionTimeout) {
  relay_.SetScript(QRN_LUMO_MSGID_BRIDGE_REQ, Relay::Script{Relay::Reply::kSilent, 0, ""});
  // The keep-alive interval of 60 s is far longer than the 3 s of virtual time stepped through
  // below, so the connection timeout of 3000 ms is the one that comes due.
  const qrn_lumo_channel_config_t cfg = ChConfig(60000, 3000);
  qrn_lumo_channel_t* ch = Opened(&cfg);
  ASSERT_NE(ch, nullptr);
  // Switched on between open and bridge: the opening exchange runs in real time, and the
  // connection timer is armed under the manual clock. Enabled later, the timer could fire by real
  // time and the exact limit could not be tested.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  qrn_lumo_bridge_info_t bridge{};
  qrn_lumo_conn_info_t peer = PeerInfo(&bridge);
  ASSERT_TRUE(qrn_lumo_channel_bridge(ch, &peer));
  EXPECT_TRUE(log_.HasPart("schedule a timer to check connection timeout after 3000 ms"));
  ASSERT_TRUE(relay_.WaitCount(QRN_LUMO_MSGID_BRIDGE_REQ, 1));
  // The clock takes nanoseconds: 2999 * 1000000 is 2999 ms, one short of the timeout. The further
  // 1000000 below makes it exactly 3000 ms.
  kdispatch_testclock_advance(2999ull * 1000000);
  // An empty job that is waited for: anything the step has already posted to the queue runs before
  // the state is read. Otherwise a timer that fired too early could go unnoticed.
  RunOn(env_.q, [] {});
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_BRIDGING);
  kdispatch_testclock_advance(1000000);
  ChEvent e = WaitClosed();
  EXPECT_EQ(e.rel_code, 501u);
  EXPECT_EQ(e.phrase, "channel conn timeout");
  EXPECT_TRUE(log_.HasPart("channel(relay_chan) has timeout to connection"));
  // The test clock is shared by the whole process, so leaving it on would stop the timers of the
  // tests that follow.
  kdispatch_testclock_disable();
}

// The relay's own BRIDGE request makes an OPENED channel BRIDGED; when the
// channel is already BRIDGED it is answered OK without a second event.
TEST_F(LumoRelay, RelayBridgeRequestBridgesAnOpenedChannel) {
  qrn_lumo_channel_t* ch = Opened();
  ASSERT_NE(ch, nullptr);
  const uint64_t relay_id = relay_.RelayId(ch->hdr.src_chan_id);
  // The first message the relay received is this channel's OPEN, so its session is the relay's end
  // of the channel's connection.
  qrn_sess_t* srv = relay_.Received().front().sess;
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> answers;  // (state, nok)
  // The callback runs outside the test thread, hence the lock. A missing result is stored as 99,
  // so that it cannot pass for the nok value 0 of a good answer.
  auto done = [&](uint32_t state, const qrn_lumo_result_t* r) {
    std::lock_guard<std::mutex> g(mu);
    answers.emplace_back(state, r != nullptr ? r->nok : 99);
  };
  // Only completed requests count, since the callback may also report other states of the same
  // request. It waits for a total: 1 after the first BRIDGE and 2 after the second.
  auto completed = [&](size_t n) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> g(mu);
      size_t c = 0;
      for (auto& a : answers) c += a.first == REQ_COMPLETED;
      return c >= n;
    });
  };
  // Seen from the relay the ids are the other way round: its own id is the source and the
  // channel's is the destination. A positive return value means that the request was sent.
  ASSERT_GT(relay_.SendBridge(srv, relay_id, ch->hdr.src_chan_id, done), 0);
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  ASSERT_TRUE(completed(1));
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_BRIDGED);

  ASSERT_GT(relay_.SendBridge(srv, relay_id, ch->hdr.src_chan_id, done), 0);
  ASSERT_TRUE(completed(2));
  // The answer may reach the relay before the channel's queue has finished the request. Emptying
  // the queue first lets a wrongly repeated BRIDGED event be recorded before the count is taken.
  RunOn(env_.q, [] {});
  EXPECT_EQ(rec_.Count(QRN_LUMO_CHANNEL_EVT_BRIDGED), 1u);
  std::lock_guard<std::mutex> g(mu);
  for (auto& a : answers)
    if (a.first == REQ_COMPLETED) {
      EXPECT_EQ(a.second, 0u);
    }
}

// A multiplex channel that is still IDLE refuses a BRIDGE request with 101
// and the state's name, on the session it was created with.
TEST_F(LumoRelay, IdleMultiplexRefusesBridgeRequest) {
  qrn_addr_t* remote = relay_.server().NewAddr();
  qrn_sess_tp_param_t tp{};
  tp.kind = QRN_TRANSPORT_KIND_UDP;
  tp.remote = remote;
  qrn_sess_evt_handler_t evt{};
  qrn_sess_t* sess = qrn_sess_create("mux", &tp, &evt, env_.q);
  qrn_addr_release(remote);
  ASSERT_NE(sess, nullptr);
  qrn_lumo_channel_t* ch = qrn_lumo_channel_create("primary_chan", env_.q, env_.zone, QRN_LUMO_CHANNEL_MULTIPLEX,
                                                   nullptr, "call-77", nullptr, sess);
  ASSERT_NE(ch, nullptr);
  channels_.push_back(ch);
  // The server learns of a session only when something arrives on it, and this channel has sent
  // nothing yet. The ping makes the session known there, so that the relay has one to send its
  // BRIDGE on.
  RunOn(env_.q, [&] {
    qrn_sess_send_req(sess, qrn_loopback::Server::kPingId, reinterpret_cast<const uint8_t*>("ping"), 4, 0, nullptr,
                      nullptr);
  });
  ASSERT_TRUE(relay_.server().WaitSessions(1));
  qrn_sess_t* srv = relay_.server().Sessions().front();
  std::atomic<int> state{-1};
  std::atomic<uint32_t> code{0};
  std::string phrase;
  std::mutex mu;
  // The source id is 0 because no OPEN took place and the relay never assigned an id to this
  // channel.
  ASSERT_GT(relay_.SendBridge(srv, 0, ch->hdr.src_chan_id,
                              [&](uint32_t st, const qrn_lumo_result_t* r) {
                                if (r != nullptr) {
                                  std::lock_guard<std::mutex> g(mu);
                                  code = r->rel_code;
                                  phrase = r->rel_phrase != nullptr ? r->rel_phrase : "";
                                }
                                // Stored last, after code and phrase. The test waits for this
                                // value, so once it sees REQ_COMPLETED the other two are already
                                // filled in.
                                state = static_cast<int>(st);
                              }),
            0);
  ASSERT_TRUE(WaitFor([&] { return state.load() == static_cast<int>(REQ_COMPLETED); }));
  EXPECT_EQ(code.load(), 101u);
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(phrase, "bridge recved, but invalid state(IDLE)");
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_IDLE);
  // The test created this session and lets it go itself, on the queue the session works on.
  RunOn(env_.q, [&] { _qrn_sess_release(sess, nullptr); });
}

// Relay bridge and reopen outside their states; a JOIN on an OPENED channel.
TEST_F(LumoRelay, RefusedOutsideTheirStates) {
  qrn_lumo_channel_t* ch = NewRelayChannel();
  qrn_lumo_bridge_info_t bridge{};
  qrn_lumo_conn_info_t peer = PeerInfo(&bridge);
  EXPECT_FALSE(qrn_lumo_channel_bridge(ch, &peer));
  EXPECT_TRUE(log_.HasPart("channel(relay_chan), curr=IDLE, state=OPENED"));
  EXPECT_FALSE(qrn_lumo_channel_reopen(ch, nullptr));
  EXPECT_TRUE(log_.HasPart("channel(relay_chan), curr=IDLE, state=need to session"));
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_IDLE);

  // The first channel stayed IDLE and raised no event, so the OPENED event waited for in here can
  // only be the second one's.
  qrn_lumo_channel_t* opened = Opened();
  ASSERT_NE(opened, nullptr);
  const qrn_lumo_join_req_t join{1, "x", nullptr, nullptr, nullptr, 0, nullptr, 0};
  EXPECT_EQ(qrn_lumo_channel_send_join_req(opened, &join), nullptr);
  EXPECT_TRUE(log_.HasPart("curr=OPENED, state=BRIDGED"));
  // A refused request must leave no entry behind, as nothing would ever answer it or take it out
  // of the map.
  RunOn(env_.q, [&] { EXPECT_TRUE(opened->reqs->empty()); });
  EXPECT_EQ(relay_.Count(QRN_LUMO_MSGID_JOIN_REQ), 0u);
}

// A RELAY reopen reports the user requests in flight as REQ_TIMEOUT before
// its REOPEN request leaves, then moves to a new session to the same relay.
TEST_F(LumoRelay, ReopenCancelsRequestsThenMovesToANewSession) {
  qrn_lumo_channel_t* ch = Bridged();
  ASSERT_NE(ch, nullptr);
  const qrn_lumo_join_req_t join{1, "x", nullptr, nullptr, nullptr, 0, nullptr, 0};
  // The caller holds a reference to each returned message until the end of the test. This also
  // keeps the two addresses distinct and valid for the comparison with the timed-out requests.
  qrn_lumo_msg_t* r1 = qrn_lumo_channel_send_join_req(ch, &join);
  qrn_lumo_msg_t* r2 = qrn_lumo_channel_send_join_req(ch, &join);
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  // Both requests must have reached the relay and still be unanswered, or the reopen would find
  // nothing in flight to cancel.
  ASSERT_TRUE(relay_.WaitCount(QRN_LUMO_MSGID_JOIN_REQ, 2));
  std::vector<size_t> reopens_seen_at_timeout;
  // Runs on the channel's queue at the moment of each timeout and notes how many REOPEN requests
  // the relay has by then. Reading the count after the reopen could not show the order.
  rec_.SetHook([&](const ChEvent& e) {
    if (e.event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST && e.req_state == REQ_TIMEOUT)
      reopens_seen_at_timeout.push_back(relay_.Count(QRN_LUMO_MSGID_REOPEN_REQ));
  });
  qrn_sess_t* old_sess = nullptr;
  bool reopened = false;
  // On the channel's queue, so that the relay's answer (which installs the
  // new session there) cannot come between.
  RunOn(env_.q, [&] {
    // Kept only to compare addresses with the new session later; it is not used as a session after
    // the reopen.
    old_sess = qrn_lumo_channel_get_session(ch);
    reopened = qrn_lumo_channel_reopen(ch, nullptr);
    EXPECT_EQ(qrn_lumo_channel_get_session(ch), nullptr);
  });
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_CHANNEL_EVT_REOPENED, 1));
  // Two entries stand for the two cancelled JOINs, and a 0 in each says that no REOPEN had arrived
  // when it was reported. A single 1 would mean that the request went out too soon.
  EXPECT_EQ(reopens_seen_at_timeout, (std::vector<size_t>{0, 0}));
  std::vector<qrn_lumo_msg_t*> timed_out;
  for (const auto& e : rec_.Events())
    if (e.event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST && e.req_state == REQ_TIMEOUT) timed_out.push_back(e.req);
  // Compared by address and order: the notifier must hand back the very messages the caller got,
  // in the order they were sent.
  EXPECT_EQ(timed_out, (std::vector<qrn_lumo_msg_t*>{r1, r2}));
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_BRIDGED);
  qrn_sess_t* now = qrn_lumo_channel_get_session(ch);
  EXPECT_NE(now, nullptr);
  EXPECT_NE(now, old_sess);
  for (const auto& s : relay_.Received()) {
    if (s.msg_id != QRN_LUMO_MSGID_REOPEN_REQ) continue;
    // The session is new but both ids stay the same, which lets the relay match the request to the
    // channel it already knows.
    EXPECT_EQ(s.src_chan_id, ch->hdr.src_chan_id);
    EXPECT_EQ(s.dst_chan_id, relay_.RelayId(ch->hdr.src_chan_id));
  }
  EXPECT_TRUE(log_.HasPart("canceled req msg(MSGID_MC_JOIN_REQ)"));
  qrn_lumo_msg_release(r1);
  qrn_lumo_msg_release(r2);
}

// A REOPEN answer that fails the channel-id check ends with 501 instead of
// leaving the channel without an active session.
TEST_F(LumoRelay, UnusableReopenAnswerCloses) {
  qrn_lumo_channel_t* ch = Bridged();
  ASSERT_NE(ch, nullptr);
  // Scripts are kept per message id, so this one leaves the OPEN and BRIDGE answers alone.
  relay_.SetScript(QRN_LUMO_MSGID_REOPEN_REQ, Relay::Script{Relay::Reply::kWrongDst, 0, ""});
  ASSERT_TRUE(qrn_lumo_channel_reopen(ch, nullptr));
  ChEvent e = WaitClosed();
  EXPECT_EQ(e.rel_code, 501u);
  EXPECT_EQ(e.phrase, "reopen req is failed");
  EXPECT_EQ(rec_.Count(QRN_LUMO_CHANNEL_EVT_REOPENED), 0u);
}

// A multiplex reopen onto a TCP session sets the TCP flag and the new peer id.
TEST_F(LumoRelay, MultiplexReopenOnTcpSetsTheFlag) {
  // A plain listening socket is enough: the kernel completes the TCP handshake from the backlog
  // without an accept. The port is left at 0 so that the system picks a free one, and getsockname
  // then reads it back for the session's remote address.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  qrn_addr_t* remote = qrn_addr_create_from_ip_str("127.0.0.1", ntohs(a.sin_port));
  qrn_sess_tp_param_t tp{};
  tp.kind = QRN_TRANSPORT_KIND_TCP;
  tp.remote = remote;
  qrn_sess_evt_handler_t evt{};
  qrn_sess_t* tcp = qrn_sess_create("mux", &tp, &evt, env_.q);
  qrn_addr_release(remote);
  ASSERT_NE(tcp, nullptr);
  qrn_lumo_channel_t* ch = qrn_lumo_channel_create("primary_chan", env_.q, env_.zone, QRN_LUMO_CHANNEL_MULTIPLEX,
                                                   nullptr, "call-77", nullptr, nullptr);
  channels_.push_back(ch);
  EXPECT_EQ(qrn_lumo_channel_is_tcp(ch), 0u);
  EXPECT_FALSE(qrn_lumo_channel_reopen(ch, nullptr));  // needs the argument
  qrn_lumo_bridge_info_t bridge{};
  bridge.chan_id = 31337;
  const qrn_lumo_channel_reopen_arg_t arg{tcp, &bridge};
  // The new session, the TCP flag and the peer id are in place when the call returns; no answer
  // from a peer is needed. The channel stays IDLE, so on a multiplex channel this swaps the
  // session without moving the state.
  ASSERT_TRUE(qrn_lumo_channel_reopen(ch, &arg));
  EXPECT_EQ(qrn_lumo_channel_is_tcp(ch), 1u);
  EXPECT_EQ(qrn_lumo_channel_get_session(ch), tcp);
  EXPECT_EQ(ch->hdr.dst_chan_id, 31337u);
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_IDLE);
  RunOn(env_.q, [] {});
  EXPECT_TRUE(rec_.Events().empty());
  RunOn(env_.q, [&] { _qrn_sess_release(tcp, nullptr); });
  close(listener);
}

// Releasing mid-open and mid-bridge leaves nothing behind: the finalizer
// runs once, after the sessions' pending work ran out, and no notifier runs.
TEST_F(LumoRelay, ReleaseMidOpenAndMidBridge) {
  for (bool mid_bridge : {false, true}) {
    rec_.Clear();
    // Scripts outlast a round, so the silent OPEN of the first round must be replaced by a good
    // answer before the second can reach OPENED.
    relay_.SetScript(QRN_LUMO_MSGID_OPEN_REQ, Relay::Script{mid_bridge ? Relay::Reply::kOk : Relay::Reply::kSilent, 0, ""});
    relay_.SetScript(QRN_LUMO_MSGID_BRIDGE_REQ, Relay::Script{Relay::Reply::kSilent, 0, ""});
    qrn_lumo_channel_t* ch = NewRelayChannel();
    // Taken off the list so that TearDown does not release it a second time.
    channels_.pop_back();  // released here
    FinalizerProbe fin;
    fin.Attach(ch);
    // The relay's count runs on over both rounds, so the wait below asks for one more than this
    // starting value.
    const size_t opens = relay_.Count(QRN_LUMO_MSGID_OPEN_REQ);
    qrn_lumo_open_req_t o = OpenArgs();
    ASSERT_TRUE(qrn_lumo_channel_open(ch, &o));
    if (mid_bridge) {
      ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_CHANNEL_EVT_OPENED, 1));
      qrn_lumo_bridge_info_t bridge{};
      qrn_lumo_conn_info_t peer = PeerInfo(&bridge);
      ASSERT_TRUE(qrn_lumo_channel_bridge(ch, &peer));
      ASSERT_TRUE(relay_.WaitCount(QRN_LUMO_MSGID_BRIDGE_REQ, 1));
    } else {
      // Waiting until the request is at the relay makes sure that the release hits a channel with
      // an OPEN in flight, not one that has yet to send it.
      ASSERT_TRUE(relay_.WaitCount(QRN_LUMO_MSGID_OPEN_REQ, opens + 1));
    }
    // 0 in the first round and 1 in the second, where OPENED has been recorded. The same number
    // after the finalizer ran proves that the release raised no event.
    const size_t seen = rec_.Events().size();
    qrn_lumo_channel_release(ch);
    // The finalizer waits for the sessions' own timers, so virtual time is stepped on until it has
    // run. The wait accepts any count above 0, and the next check then insists on exactly one
    // call.
    EXPECT_TRUE(RunOutTimers([&] { return fin.calls.load() > 0; }));
    EXPECT_EQ(fin.calls.load(), 1);
    EXPECT_EQ(rec_.Events().size(), seen);
  }
  // The wait for the finalizer may have turned the test clock on, and nothing inside the loop
  // turns it off again.
  kdispatch_testclock_disable();
}

}  // namespace
