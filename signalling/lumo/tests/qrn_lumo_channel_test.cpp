/*
 * Exercises one signalling channel at a time, with no peer answering: name tables, configuration,
 * creation and ids, bridging, closing, notifiers, release, key material and session failures.
 * Calls come from the test thread or, through RunOn, from a task on the channel's own queue. A
 * successful bridge or close has changed the state by the time it returns, while its event reaches
 * the notifiers later, as separate work on that queue. Tests therefore read state and ids
 * directly, but wait with WaitCount, WaitFor or an empty RunOn before judging events. Many
 * refusals are recognised by their log text, so the wording of those lines is under test too.
 */
#include "signalling/lumo/qrn_lumo_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/osm_ecc.h"
#include "signalling/lumo/tests/qrn_lumo_channel_fixture.h"

namespace {

// Gives each test a fresh queue, zone and log capture, plus helpers that build and bridge a
// channel. Channels are not tracked here: a test that creates one must also release it.
class LumoChannel : public ::testing::Test {
 protected:
  void TearDown() override { DumpLogOnFailure(log_); }
  // Declared before env_, so it is built first and destroyed last, and is there to record while
  // env_ is set up and torn down.
  LogCapture log_{5};
  ChEnv env_;

  // Passes a null description and a null session: the channel is then described by its label, and
  // a test can bridge it without any transport. A null cfg selects the default configuration.
  qrn_lumo_channel_t* Multiplex(const char* label = "primary_chan", const qrn_lumo_channel_config_t* cfg = nullptr) {
    return qrn_lumo_channel_create(label, env_.q, env_.zone, QRN_LUMO_CHANNEL_MULTIPLEX, cfg, "call-1", nullptr,
                                   nullptr);
  }
  // Both structures live on this stack frame and are gone once the call returns. Returns the
  // channel's own verdict, so refused bridges can be tested with it as well.
  static bool BridgeTo(qrn_lumo_channel_t* ch, uint64_t peer_id) {
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = peer_id;
    qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
    return qrn_lumo_channel_bridge(ch, &info);
  }
  bool Logged(const std::string& text) { return log_.Has(QRN_LUMO_CHANNEL_TAG, text); }
  // Takes the channel's lock because notifiers may be removed on the queue's thread, as a callback
  // in NotifierListRules does, while the test thread counts.
  static size_t NotifierCount(qrn_lumo_channel_t* ch) {
    osm::MutexLock hold(ch->notifier_mu);
    return ch->notifiers.size();
  }
};

TEST_F(LumoChannel, Names) {
  // Each of the three tables ends with the first value past the valid range, such as state 6 after
  // CLOSED at 5, which must give the fallback name and not read beyond the names.
  const std::vector<std::pair<uint32_t, const char*>> states = {
      {0, "IDLE"}, {1, "OPENING"}, {2, "OPENED"}, {3, "BRIDGING"}, {4, "BRIDGED"}, {5, "CLOSED"}, {6, "unknown-state"}};
  for (const auto& [v, name] : states) EXPECT_STREQ(qrn_lumo_channel_state_get_name(v), name) << v;
  const std::vector<std::pair<uint32_t, const char*>> events = {
      {0, "OPENED"},         {1, "CLOSED"},     {2, "BRIDGED"}, {3, "REOPENED"},
      {4, "UPDATED_REQ_ST"}, {5, "RECVED_MSG"}, {6, "unknown-event-type"}};
  for (const auto& [v, name] : events) EXPECT_STREQ(qrn_lumo_channel_event_get_name(v), name) << v;
  const std::vector<std::pair<uint32_t, const char*>> types = {
      {0, "MULTIPLEX"}, {1, "RELAY"}, {2, "P2P"}, {3, "unknown-type"}};
  for (const auto& [v, name] : types) EXPECT_STREQ(qrn_lumo_channel_type_get_name(v), name) << v;
}

TEST_F(LumoChannel, ConfigDefaultsAndDescription) {
  // Starts from 1, 2, 3, none of them a default, so a field that init failed to set would show up
  // below.
  qrn_lumo_channel_config_t c{1, 2, 3};
  qrn_lumo_channel_config_init(&c);
  EXPECT_EQ(c.keepalive_interval, 2000u);
  EXPECT_EQ(c.conn_timeout, 10000u);
  EXPECT_EQ(c.private_policy, 0u);
  // A non-zero policy shows the number base: 0x3c must print as 3c, where decimal would give 60.
  c.private_policy = 0x3c;
  osm_ostr_t* text = osm_ostr_create_with_str(nullptr, "replaced");
  // The text object already holds "replaced", which must be gone afterwards: describing overwrites
  // and does not append. The name argument does not appear in the output, and depth 2 gives an
  // indent of four spaces.
  qrn_lumo_channel_config_describe(&c, "unused", text, 2);
  EXPECT_STREQ(osm_ostr_get_str(text),
               "\n    Sending keep-alive message interval: 2000"
               "\n    Maximum timeout about trying connection: 10000"
               "\n    Policy of private address candidate of P2P: 3c");
  osm_ostr_release(text);
}

TEST_F(LumoChannel, CreateRefusesMissingArguments) {
  // One row per required argument, with just that one absent, so the logged name in missing can
  // come from no other check.
  struct Case {
    const char* label;
    bool wq;
    bool zone;
    const char* cid;
    const char* missing;
  };
  const Case cases[] = {{nullptr, true, true, "c", "label"},
                        {"l", false, true, "c", "workqueue"},
                        {"l", true, false, "c", "zone"},
                        {"l", true, true, nullptr, "comm_id"}};
  for (const Case& c : cases) {
    // Without this, a line logged for an earlier row could satisfy the check for the current one.
    log_.Clear();
    EXPECT_EQ(qrn_lumo_channel_create(c.label, c.wq ? env_.q : nullptr, c.zone ? env_.zone : nullptr,
                                      QRN_LUMO_CHANNEL_RELAY, nullptr, c.cid, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(Logged(std::string("argument ") + c.missing + " is null")) << c.missing;
  }
  // Operations on a null handle.
  log_.Clear();
  EXPECT_FALSE(qrn_lumo_channel_close(nullptr, nullptr));
  EXPECT_TRUE(Logged("argument channel is null"));
  EXPECT_STREQ(qrn_lumo_channel_get_desc(nullptr), "");
  // A null handle reads as 0, the same value as IDLE, so a caller cannot tell the two apart by
  // state alone.
  EXPECT_EQ(qrn_lumo_channel_get_state(nullptr), 0u);
  EXPECT_EQ(qrn_lumo_channel_is_tcp(nullptr), 0u);
}

// The configuration is logged at create; two creates get consecutive ids;
// the description defaults to the label; the user's id is random at first.
TEST_F(LumoChannel, CreateLogsConfigurationAndTakesConsecutiveIds) {
  const qrn_lumo_channel_config_t cfg = ChConfig(150, 900, 0x21);
  qrn_lumo_channel_t* a = Multiplex("chan-a-with-a-long-label", &cfg);
  qrn_lumo_channel_t* b = Multiplex("chan-b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Compared with each other and not with fixed numbers, since the counter is shared by all
  // channels and its value depends on what ran before.
  EXPECT_EQ(b->hdr.src_chan_id, a->hdr.src_chan_id + 1);
  EXPECT_EQ(a->hdr.dst_chan_id, 0u);
  EXPECT_STREQ(a->hdr.cid, "call-1");
  // The object's label keeps the first 15 characters, while the description checked next keeps the
  // whole string.
  EXPECT_STREQ(a->obj.label, "chan-a-with-a-l");
  EXPECT_STREQ(qrn_lumo_channel_get_desc(a), "chan-a-with-a-long-label");
  EXPECT_TRUE(Logged("[DESCRIPTION qrn_lumo_channel_config_t] channel initialized"));
  EXPECT_TRUE(log_.HasPart("Sending keep-alive message interval(osm_uint32_t): 150"));
  EXPECT_TRUE(log_.HasPart("Maximum timeout about trying connection(osm_uint32_t): 900"));
  // The policy is logged in hexadecimal without a prefix, so 0x21 appears as 21, while the two
  // times above are decimal.
  EXPECT_TRUE(log_.HasPart("Policy of private address candidate of P2P(osm_uint32_t): 21"));
  EXPECT_TRUE(Logged("channel(chan-b) create completed, src_chan_id=" + std::to_string(b->hdr.src_chan_id)));
  EXPECT_EQ(a->ka_interval, 150u);
  EXPECT_EQ(a->conn_timeout, 900u);
  EXPECT_EQ(a->policy, 0x21u);
  // Created without a configuration, so it has the default of 2000 and nothing of the 150 given to
  // the other channel.
  EXPECT_EQ(b->ka_interval, 2000u);
  qrn_lumo_channel_release(a);
  qrn_lumo_channel_release(b);
}

// The counter is a signed 32-bit value widened to 64 bits.
TEST_F(LumoChannel, ChannelIdWidensAsSigned) {
  // The counter is raised before it is used: the first id comes from 0x7FFFFFFF + 1 = 0x80000000,
  // which is negative as a signed 32-bit value, so widening fills the upper half with ones.
  _lumo_channel_set_id_seed(0x7FFFFFFF);
  qrn_lumo_channel_t* a = Multiplex();
  qrn_lumo_channel_t* b = Multiplex();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->hdr.src_chan_id, 0xFFFFFFFF80000000ull);
  EXPECT_EQ(b->hdr.src_chan_id, 0xFFFFFFFF80000001ull);
  qrn_lumo_channel_release(a);
  qrn_lumo_channel_release(b);
  // Here the first id comes from 0xFFFFFFFF, which is -1 and widens to all ones; the next step
  // wraps to 0. So 0 can occur as a channel's own id, and ids do not always increase.
  _lumo_channel_set_id_seed(0xFFFFFFFE);
  qrn_lumo_channel_t* c = Multiplex();
  qrn_lumo_channel_t* d = Multiplex();
  EXPECT_EQ(c->hdr.src_chan_id, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(d->hdr.src_chan_id, 0u);
  qrn_lumo_channel_release(c);
  qrn_lumo_channel_release(d);
}

// A multiplex channel is bridged at once with the server's channel id; a
// second bridge finds BRIDGED. Open is refused by type; a P2P channel has no
// reopen. Connection info exists only from OPENED on.
TEST_F(LumoChannel, MultiplexBridgeAndRefusedOperations) {
  qrn_lumo_channel_t* ch = Multiplex();
  ChRecorder rec;
  rec.Attach(ch);
  EXPECT_EQ(qrn_lumo_channel_get_conn_info(ch), nullptr);
  EXPECT_TRUE(Logged("this state isn't on the current channel(primary_chan), curr=IDLE, state=OPENED/BRIDGING/BRIDGED"));

  qrn_lumo_open_req_t open{};
  EXPECT_FALSE(qrn_lumo_channel_open(ch, &open));
  EXPECT_TRUE(Logged("this request couldn't execute on the current channel(primary_chan) type, type=MULTIPLEX"));
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_IDLE);

  qrn_lumo_conn_info_t empty{nullptr, nullptr, 0};
  // A refusal must leave the channel IDLE, because bridging is accepted from IDLE here and the
  // valid attempt below depends on it.
  EXPECT_FALSE(qrn_lumo_channel_bridge(ch, &empty));  // no bridge info
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_IDLE);

  ASSERT_TRUE(BridgeTo(ch, 4242));
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_BRIDGED);
  EXPECT_EQ(ch->hdr.dst_chan_id, 4242u);
  // No connection timer is pending after the bridge, so none can later report a time-out on a
  // channel that is already BRIDGED.
  EXPECT_EQ(ch->conn_timer, nullptr);
  ASSERT_TRUE(rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  ChEvent e = rec.First(QRN_LUMO_CHANNEL_EVT_BRIDGED);
  EXPECT_TRUE(e.has_result);
  EXPECT_EQ(e.nok, 0u);
  EXPECT_EQ(e.rel_code, 0u);
  EXPECT_EQ(e.phrase, "");

  log_.Clear();
  EXPECT_FALSE(BridgeTo(ch, 7));
  EXPECT_TRUE(Logged("this state isn't on the current channel(primary_chan), curr=BRIDGED, state=IDLE"));
  // The refused call carried peer id 7; the state has to be checked before the id is stored, or
  // later messages would be addressed to the wrong channel.
  EXPECT_EQ(ch->hdr.dst_chan_id, 4242u);

  qrn_lumo_channel_t* p2p =
      qrn_lumo_channel_create("p2p", env_.q, env_.zone, QRN_LUMO_CHANNEL_P2P, nullptr, "call-1", "desc-p2p", nullptr);
  // The argument is null too, yet the log names the type as the reason. The line also shows that
  // messages name a channel by its description, desc-p2p, and not by its label, p2p.
  EXPECT_FALSE(qrn_lumo_channel_reopen(p2p, nullptr));
  EXPECT_TRUE(Logged("this request couldn't execute on the current channel(desc-p2p) type, type=P2P"));
  EXPECT_EQ(qrn_lumo_channel_get_state(p2p), QRN_LUMO_CHANNEL_IDLE);
  qrn_lumo_channel_release(p2p);
  qrn_lumo_channel_release(ch);
}

// Close needs a body; it posts exactly one CLOSED with an all-zero result;
// a second close finds CLOSED and posts nothing.
TEST_F(LumoChannel, CloseOnceWithOneEvent) {
  qrn_lumo_channel_t* ch = Multiplex();
  ChRecorder rec;
  rec.Attach(ch);
  ASSERT_TRUE(BridgeTo(ch, 9));
  EXPECT_FALSE(qrn_lumo_channel_close(ch, nullptr));
  EXPECT_TRUE(Logged("argument arg_ptr is null"));
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_BRIDGED);

  // The 200 and "bye" describe the close to the channel; they do not come back in the event, whose
  // codes are checked to be 0 below.
  const qrn_lumo_close_rpt_t body{0, 200, "bye", "user"};
  EXPECT_TRUE(qrn_lumo_channel_close(ch, &body));
  // Already CLOSED when the call returns, before the event has to be delivered. This is what lets
  // the second close be refused at once.
  EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_CLOSED);
  EXPECT_FALSE(qrn_lumo_channel_close(ch, &body));
  RunOn(env_.q, [] {});  // every event posted so far is delivered before this returns
  RunOn(env_.q, [] {});
  EXPECT_EQ(rec.Kinds(), (std::vector<uint32_t>{QRN_LUMO_CHANNEL_EVT_BRIDGED, QRN_LUMO_CHANNEL_EVT_CLOSED}));
  ChEvent closed = rec.First(QRN_LUMO_CHANNEL_EVT_CLOSED);
  EXPECT_EQ(closed.nok, 0u);
  EXPECT_EQ(closed.rel_code, 0u);
  EXPECT_EQ(qrn_lumo_channel_get_conn_info(ch), nullptr);
  EXPECT_TRUE(Logged("channel(primary_chan) state transit, BRIDGED --> CLOSED"));
  qrn_lumo_channel_release(ch);
}

// Adding a notifier twice with one user value keeps one entry with the
// latest callback; removing an unknown user does nothing; a notifier that
// removes itself does not disturb the ones after it.
TEST_F(LumoChannel, NotifierListRules) {
  qrn_lumo_channel_t* ch = Multiplex();
  // The address of a Ctx is the user value that identifies a notifier. The two objects below have
  // equal contents but different addresses, so they count as two entries.
  struct Ctx {
    qrn_lumo_channel_t* ch;
    std::vector<std::string>* calls;
  };
  std::vector<std::string> calls;
  Ctx self_remover{ch, &calls};
  Ctx other{ch, &calls};
  auto first = [](qrn_lumo_channel_t*, uint32_t, void*, void* u) {
    static_cast<Ctx*>(u)->calls->push_back("first");
  };
  // Removes its own entry while an event is being delivered, so delivery must cope with the list
  // changing during the walk.
  auto replaced = [](qrn_lumo_channel_t* c, uint32_t, void*, void* u) {
    static_cast<Ctx*>(u)->calls->push_back("self-remover");
    qrn_lumo_channel_remove_event_notifier(c, u);
  };
  auto after = [](qrn_lumo_channel_t*, uint32_t, void*, void* u) { static_cast<Ctx*>(u)->calls->push_back("after"); };
  qrn_lumo_channel_add_event_notifier(ch, first, &self_remover);
  qrn_lumo_channel_add_event_notifier(ch, replaced, &self_remover);
  EXPECT_TRUE(log_.HasPart("the event notifier will be overwritten at the existing event context"));
  qrn_lumo_channel_add_event_notifier(ch, after, &other);
  int unknown = 0;
  qrn_lumo_channel_remove_event_notifier(ch, &unknown);
  // Three adds and one removal of an unknown address leave two entries, since the second add
  // replaced the callback of the first.
  EXPECT_EQ(NotifierCount(ch), 2u);

  ASSERT_TRUE(BridgeTo(ch, 1));
  RunOn(env_.q, [] {});
  const qrn_lumo_close_rpt_t body{};
  ASSERT_TRUE(qrn_lumo_channel_close(ch, &body));
  RunOn(env_.q, [] {});
  // BRIDGED runs both callbacks in the order they were added; CLOSED finds only the second one
  // left. "first" is absent because it was replaced before any event was posted.
  EXPECT_EQ(calls, (std::vector<std::string>{"self-remover", "after", "after"}));
  EXPECT_EQ(NotifierCount(ch), 1u);
  qrn_lumo_channel_release(ch);
}

// The users' last release lets sessions and notifiers go at once: an event
// already queued reaches no notifier, and the finalizer runs once, last.
TEST_F(LumoChannel, ReleaseWithQueuedEventReachesNoNotifier) {
  qrn_lumo_channel_t* ch = Multiplex();
  ChRecorder rec;
  rec.Attach(ch);
  FinalizerProbe fin;
  fin.Attach(ch);
  std::atomic<int> notified_after_fin{0};
  // Counts deliveries that arrive after the finalizer, when a notifier would be handed a channel
  // whose life has ended.
  rec.SetHook([&](const ChEvent&) {
    if (fin.calls.load() > 0) notified_after_fin++;
  });
  // Bridging and releasing in one task fixes the order: the queued event cannot run until this
  // task ends, and by then the last user reference is gone. From the test thread, the event might
  // be delivered before the release.
  RunOn(env_.q, [&] {
    BridgeTo(ch, 5);               // runs inline; BRIDGED is queued behind this task
    qrn_lumo_channel_release(ch);  // the last user reference
  });
  // The operation called on the channel's own queue ran in place, without
  // the work queue's overtaken-tasks warning.
  EXPECT_FALSE(log_.HasPart("This causes in-ordered tasks. Should be removed"));
  EXPECT_TRUE(WaitFor([&] { return fin.calls.load() == 1; }));
  // Lets work still queued run, so that a second finalizer call or a late event would be seen by
  // the checks below.
  RunOn(env_.q, [] {});
  EXPECT_EQ(fin.calls.load(), 1);
  EXPECT_EQ(rec.Count(QRN_LUMO_CHANNEL_EVT_BRIDGED), 0u);
  EXPECT_EQ(notified_after_fin.load(), 0);
  EXPECT_TRUE(log_.HasPart("channel(primary_chan) will be released"));
  EXPECT_TRUE(log_.HasPart("channel(primary_chan) release the event handler, user="));
}

// Key material goes to the sessions made afterwards and never into the log.
TEST_F(LumoChannel, SecureKeyReachesLaterSessionsOnly) {
  qrn_lumo_channel_t* ch =
      qrn_lumo_channel_create("relay", env_.q, env_.zone, QRN_LUMO_CHANNEL_RELAY, nullptr, "call-1", nullptr, nullptr);
  osm_crypto_ecc_t* key = osm_crypto_ecc_create(OSM_ECC_SECP256R1);
  ASSERT_NE(key, nullptr);
  // A compressed point on this curve takes 33 bytes: one prefix byte and 32 for the x coordinate.
  uint8_t pub[33];
  ASSERT_EQ(osm_crypto_ecc_get_public_key(key, pub, sizeof pub), 33);
  const qrn_lumo_channel_key_t peer{pub, sizeof pub};
  qrn_lumo_channel_set_secure_key(ch, key, &peer, 1);
  EXPECT_EQ(ch->peer_key_len, 33u);
  EXPECT_EQ(memcmp(ch->peer_key, pub, 33), 0);
  EXPECT_EQ(ch->key_exchanged, 1);
  // Absent arguments keep what was set; the flag is always stored.
  qrn_lumo_channel_set_secure_key(ch, nullptr, nullptr, 0);
  EXPECT_EQ(ch->local_key, key);
  EXPECT_EQ(ch->peer_key_len, 33u);
  EXPECT_EQ(ch->key_exchanged, 0);
  // Sets the flag back to 1 after the check above cleared it; the session made next is expected to
  // log key_exchanged:yes.
  qrn_lumo_channel_set_secure_key(ch, nullptr, nullptr, 1);

  qrn_addr_t* remote = qrn_addr_create_from_ip_str("127.0.0.1", 9);
  qrn_sess_t* s = nullptr;
  // Runs on the channel's queue, as does the session's release further down.
  RunOn(env_.q, [&] { s = _lumo_channel_create_sess(ch, false, nullptr, remote); });
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(log_.HasPart("key_exchanged:yes  rem_key:yes  loc_key:yes"));
  // No line carries the key bytes in any common spelling.
  std::string hex;
  char b[3];
  for (uint8_t v : pub) {
    snprintf(b, sizeof b, "%02x", v);
    hex += b;
  }
  // The substring skips the first byte's two digits and takes the next sixteen, which are key
  // bytes 1 to 8 in lowercase hex.
  for (const auto& l : log_.Lines()) EXPECT_EQ(l.text.find(hex.substr(2, 16)), std::string::npos) << l.text;
  RunOn(env_.q, [&] { _qrn_sess_release(s, nullptr); });
  qrn_addr_release(remote);
  osm_crypto_ecc_release(key);
  qrn_lumo_channel_release(ch);
}

// A keep-alive time-out or unavailability of a session that is not the
// active one changes nothing; of the active one it closes with 504.
TEST_F(LumoChannel, SessionFailuresCloseOnlyForTheActiveSession) {
  struct Case {
    bool timeout;
    const char* phrase;
  };
  qrn_addr_t* remote = qrn_addr_create_from_ip_str("127.0.0.1", 9);
  qrn_sess_tp_param_t tp{};
  tp.kind = QRN_TRANSPORT_KIND_UDP;
  tp.remote = remote;
  // The handlers are all empty, so these sessions report nothing to the channel themselves; the
  // test calls the channel's callbacks in their place.
  qrn_sess_evt_handler_t evt{};
  // Both kinds of failure must end with the same code, 504, and differ only in the phrase. Each
  // needs its own channel, because the first one ends up CLOSED.
  for (const Case& c : {Case{true, "psess keepalive timeout"}, Case{false, "psess is unavailabled"}}) {
    qrn_sess_t* active = qrn_sess_create("u", &tp, &evt, env_.q);
    qrn_sess_t* other = qrn_sess_create("u", &tp, &evt, env_.q);
    ASSERT_NE(active, nullptr);
    ASSERT_NE(other, nullptr);
    qrn_lumo_channel_t* ch = qrn_lumo_channel_create("primary_chan", env_.q, env_.zone, QRN_LUMO_CHANNEL_MULTIPLEX,
                                                     nullptr, "call-1", nullptr, active);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(qrn_lumo_channel_get_session(ch), active);
    ChRecorder rec;
    rec.Attach(ch);
    // Plays the session's part by calling the callback on the queue with the channel as user
    // argument. RunOn returns after the callback has run, so the state can be checked straight
    // away.
    auto fail = [&](qrn_sess_t* s) {
      RunOn(env_.q, [&] {
        if (c.timeout)
          _lumo_channel_sess_keepalive_timeout_callback(s, 0, ch);
        else
          _lumo_channel_sess_unavailable_callback(s, ch);
      });
    };
    fail(other);
    EXPECT_EQ(qrn_lumo_channel_get_state(ch), QRN_LUMO_CHANNEL_IDLE);
    // The channel was never bridged, so this also shows that a failure of the active session
    // closes a channel that is still IDLE.
    fail(active);
    ASSERT_TRUE(rec.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1));
    ChEvent e = rec.First(QRN_LUMO_CHANNEL_EVT_CLOSED);
    EXPECT_EQ(e.nok, 1u);
    EXPECT_EQ(e.rel_code, 504u);
    EXPECT_EQ(e.phrase, c.phrase);
    // Closing drops the channel's session, so a later report from it would no longer match the
    // active one.
    EXPECT_EQ(qrn_lumo_channel_get_session(ch), nullptr);
    qrn_lumo_channel_release(ch);
    // The test releases both sessions itself, including the one given to the channel at creation,
    // and does so after its last use of the channel.
    RunOn(env_.q, [&] {
      _qrn_sess_release(active, nullptr);
      _qrn_sess_release(other, nullptr);
    });
  }
  qrn_addr_release(remote);
}

}  // namespace
