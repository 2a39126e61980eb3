/*
 * Drives one path selector on a dispatch queue, under a clock that the test moves by hand, and
 * judges it by its status table, its recorded events and the captured log. A test calls Make,
 * fills the candidate list and then calls Start, which picks up the list head at that moment. From
 * there control alternates between Advance, which fires due timers, and Rows or Table, which read
 * the result on the queue. Where the timing of rounds matters the candidates are of a kind that
 * gets skipped, so delays can be checked to the nanosecond. TearDown stops and releases the
 * selector still held in sel_.
 */
#include "signalling/lumo/qrn_lumo_selector.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/osm_crypto.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/lumo/qrn_lumo_selector_int.h"
#include "signalling/lumo/tests/qrn_lumo_channel_fixture.h"
#include "signalling/lumo/tests/qrn_lumo_selector_fixture.h"
#include "signalling/lumo/tests/qrn_lumo_test_util.h"

namespace {

// The test clock counts nanoseconds while the configured waits are whole seconds. The 64-bit type
// leaves room for products such as 1024 * kSec, about 1.02e12, which would not fit in 32 bits.
constexpr uint64_t kSec = static_cast<uint64_t>(OSM_NS_PER_S);

// A selector on a queue of its own with a multiplex base channel that has
// no session: rounds whose candidates are skipped need no network. Time is
// manual from the start.
class LumoSelector : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kdispatch_testclock_enable(), 0);
    // The label is more than a log name: the selector uses it as the name of the base path, so a
    // candidate that is also called "base-mux" counts as the current path and is skipped.
    base_ = qrn_lumo_channel_create("base-mux", env_.q, env_.zone, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "call-3",
                                    nullptr, nullptr);
    ASSERT_NE(base_, nullptr);
    ua_ = TestUserAgent();
  }
  void TearDown() override {
    DumpLogOnFailure(log_);
    // A test that releases its selector itself must set sel_ to null, or it would be stopped and
    // released a second time here.
    if (sel_ != nullptr) {
      RunOn(env_.q, [&] { qrn_lumo_selector_stop(sel_); });
      qrn_lumo_selector_release(sel_);
      // The finalizer may need several turns of the queue. The empty call lets work left by the
      // release run, the clock step of 0 fires timers that are already due, and the second empty
      // call runs what those queued. Only then is the count compared with 1.
      RunOn(env_.q, [] {});
      kdispatch_testclock_advance(0);
      RunOn(env_.q, [] {});
      EXPECT_EQ(fin_.calls.load(), 1);
    }
    // Start handed the channel and the user agent to the selector, so the fixture gives up its own
    // holds only after the selector has gone. The queue is drained once more before the manual
    // clock is switched off.
    qrn_lumo_channel_release(base_);
    qrn_user_agent_release(ua_);
    RunOn(env_.q, [] {});
    kdispatch_testclock_disable();
  }

  // Overwrites sel_ without releasing an earlier selector, so a second Make in one test needs the
  // first one released before it.
  void Make(uint32_t role) {
    sel_ = qrn_lumo_selector_create("selector", env_.q, env_.zone, role);
    ASSERT_NE(sel_, nullptr);
    rec_.Attach(sel_);
    fin_.Attach(sel_, &rec_);
  }
  // Builds a complete, valid set of arguments on each call, so a test can spoil one field without
  // affecting the next start. The list head is read here: candidates have to be added before this
  // call.
  qrn_lumo_selector_start_args_t Args() {
    qrn_lumo_selector_start_args_t a{};
    a.user_id = "user-17";
    a.comm_id = "call-3";
    a.user_agent = ua_;
    a.key_curve_type = 4;
    a.base_channel = base_;
    a.estimator_pref[0] = QRN_LUMO_ESTIMATOR_DEFAULT;
    a.cands = cands_.head();
    return a;
  }
  void Start(const qrn_lumo_selector_config_t& cfg) {
    qrn_lumo_selector_start_args_t a = Args();
    // The arguments live in this stack frame. That works because RunOn returns only after the
    // lambda has run.
    RunOn(env_.q, [&] { qrn_lumo_selector_start(sel_, &a, &cfg); });
  }
  // Moves manual time on and lets what it fired run.
  void Advance(uint64_t ns) {
    kdispatch_testclock_advance(ns);
    // The empty call goes in behind the fired handlers. Once it returns, a following Rows() sees
    // what they did.
    RunOn(env_.q, [] {});
  }
  std::string Table() {
    std::string t;
    // The text is copied while still on the queue, where the selector's own work runs, so a round
    // cannot change it halfway through the copy.
    RunOn(env_.q, [&] { t = qrn_lumo_selector_get_stat_text(sel_); });
    return t;
  }
  size_t Rows() { return TableRows(Table()); }
  // The first round's timer is due at once: it fires without the clock
  // moving, on the queue, soon after start.
  bool FirstRound() { return WaitFor([&] { return Rows() >= 1; }); }

  LogCapture log_{5};
  ChEnv env_{"lumo-sel-q"};
  qrn_lumo_channel_t* base_ = nullptr;
  qrn_user_agent_t* ua_ = nullptr;
  qrn_lumo_selector_t* sel_ = nullptr;
  SelRecorder rec_;
  SelFinalizer fin_;
  CandList cands_;
};

TEST(LumoSelectorNames, RolesStatesTypesAndDefaults) {
  EXPECT_STREQ(qrn_lumo_selector_role_get_name(0), "ACTIVE");
  EXPECT_STREQ(qrn_lumo_selector_role_get_name(1), "PASSIVE");
  EXPECT_STREQ(qrn_lumo_selector_role_get_name(2), "unknown-role");
  // The names are indexed by state value. Index 6 is the first value past CHANGING and has to give
  // the fallback name.
  const char* states[] = {"IDLE", "PREPARING", "INVITING", "BRIDGING", "ESTIMATING", "CHANGING", "unknown-state"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(qrn_lumo_selector_state_get_name(i), states[i]);
  EXPECT_STREQ(qrn_lumo_path_cand_type_get_name(0), "RELAY");
  EXPECT_STREQ(qrn_lumo_path_cand_type_get_name(1), "P2P");
  EXPECT_STREQ(qrn_lumo_path_cand_type_get_name(2), "undefined-cand-type");
  qrn_lumo_selector_config_t c;
  // Filling the record with a non-zero pattern first makes a field that init leaves untouched
  // visible. With a zeroed record, the checks for skip_p2p and enable_crt would pass even if init
  // never wrote them.
  memset(&c, 0xAB, sizeof c);
  qrn_lumo_selector_config_init(&c);
  EXPECT_EQ(c.est_duration, 30u);
  EXPECT_EQ(c.iter_wait, 5u);
  EXPECT_EQ(c.max_iter_count, 3u);
  EXPECT_EQ(c.skip_p2p, 0);
  EXPECT_EQ(c.enable_crt, 0);
  EXPECT_EQ(c.channel.keepalive_interval, 2000u);
  EXPECT_EQ(c.channel.conn_timeout, 10000u);
  // A null selector reads as role 1 and state 0, which the names above give as PASSIVE and IDLE.
  EXPECT_EQ(qrn_lumo_selector_get_role(nullptr), 1u);
  EXPECT_EQ(qrn_lumo_selector_get_state(nullptr), 0u);
  EXPECT_EQ(qrn_lumo_selector_get_desc(nullptr), nullptr);
}

TEST_F(LumoSelector, CreateChecksItsArguments) {
  const struct {
    const char* label;
    bool wq;
    // Each row leaves out exactly one argument, and `missing` is the name that the log line has to
    // blame.
    bool zone;
    const char* missing;
  } cases[] = {{nullptr, true, true, "label"}, {"s", true, false, "zone"}, {"s", false, true, "workqueue"}};
  for (const auto& c : cases) {
    EXPECT_EQ(qrn_lumo_selector_create(c.label, c.wq ? env_.q : nullptr, c.zone ? env_.zone : nullptr, 0), nullptr);
    EXPECT_TRUE(log_.Has("QLMO_SELT", std::string("argument ") + c.missing + " is null"));
  }
  // Only roles 0 and 1 have names; 7 stands for a value out of range, which create refuses
  // although the other arguments are valid.
  EXPECT_EQ(qrn_lumo_selector_create("s", env_.q, env_.zone, 7), nullptr);
  qrn_lumo_selector_t* s = qrn_lumo_selector_create("a-selector-with-a-long-label", env_.q, env_.zone, 1);
  ASSERT_NE(s, nullptr);
  // The label is cut to its first 15 characters out of 28 and stays a terminated string, so a long
  // label is no reason to fail.
  EXPECT_STREQ(s->obj.label, "a-selector-with");
  EXPECT_TRUE(log_.Has("QLMO_SELT", "PASSIVE selector created completed"));
  // This selector is not in sel_, so TearDown does not know it and the test has to release it.
  qrn_lumo_selector_release(s);
}

// Start refuses missing arguments in order, and a selector that is not
// IDLE; the configuration is logged; the secure key is decoded once and
// appears in no log line.
TEST_F(LumoSelector, StartChecksArgumentsAndKeepsTheKeyOutOfLogs) {
  Make(QRN_LUMO_SELECTOR_PASSIVE);
  const struct {
    const char* name;
    // Changes one field of an otherwise valid set, so the refusal can be put down to that field
    // alone.
    std::function<void(qrn_lumo_selector_start_args_t&)> spoil;
  } cases[] = {
      {"args->user_id", [](qrn_lumo_selector_start_args_t& a) { a.user_id = nullptr; }},
      {"args->comm_id", [](qrn_lumo_selector_start_args_t& a) { a.comm_id = nullptr; }},
      {"args->user_agent", [](qrn_lumo_selector_start_args_t& a) { a.user_agent = nullptr; }},
      {"args->base_channel", [](qrn_lumo_selector_start_args_t& a) { a.base_channel = nullptr; }},
  };
  for (const auto& c : cases) {
    qrn_lumo_selector_start_args_t a = Args();
    c.spoil(a);
    RunOn(env_.q, [&] { qrn_lumo_selector_start(sel_, &a, nullptr); });
    EXPECT_TRUE(log_.Has("QLMO_SELT", std::string("argument ") + c.name + " is null"));
  }
  RunOn(env_.q, [&] { qrn_lumo_selector_start(sel_, nullptr, nullptr); });
  EXPECT_TRUE(log_.Has("QLMO_SELT", "argument args is null"));
  qrn_lumo_selector_start(nullptr, nullptr, nullptr);
  EXPECT_TRUE(log_.Has("QLMO_SELT", "argument selector is null"));
  // None of the refused starts may leave a current path behind.
  EXPECT_EQ(sel_->current, nullptr);

  // The key has a zero byte in fourth place, so its length cannot be found with strlen once it is
  // decoded. Its 9 bytes become 12 base64 characters, and the selector must end up with 9 bytes
  // again.
  const uint8_t secret[] = {0x5e, 0xc2, 0xe7, 0x00, 0x41, 0x99, 0xfe, 0x10, 0x33};
  char b64[32];
  ASSERT_GT(osm_crypto_base64_encode(secret, sizeof secret, b64, sizeof b64), 0);
  qrn_lumo_selector_start_args_t a = Args();
  a.secure_key = b64;
  a.secure_key_len = strlen(b64);
  // Going by the log lines checked below, the values are the wait (7), the maximum number of
  // iterations (4), the estimation time (9) and the flag to skip p2p (1). As they all differ, two
  // swapped fields would show up in the log.
  const qrn_lumo_selector_config_t cfg = SelConfig(7, 4, 9, 1);
  RunOn(env_.q, [&] { qrn_lumo_selector_start(sel_, &a, &cfg); });
  // The length is asserted first because memcmp reads that many bytes from the selector's buffer.
  ASSERT_EQ(sel_->secure_key_len, sizeof secret);
  EXPECT_EQ(memcmp(sel_->secure_key, secret, sizeof secret), 0);
  EXPECT_TRUE(log_.Has("QLMO_SELT", "PASSIVE selector, start path selection"));
  bool described = false;
  for (const auto& l : log_.Lines()) {
    // The key is looked for in the form it was passed in, and its first three bytes also as hex,
    // once as a lower-case run and once in spaced upper case.
    EXPECT_EQ(l.text.find(b64), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("5ec2e7"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("5E C2 E7"), std::string::npos) << l.text;
    described |= l.text == "[DESCRIPTION qrn_lumo_selector_config_t] selector initialized";
  }
  // The continuation lines of the multi-part message.
  for (const char* part : {"Duration of the network performance estimation(osm_uint32_t): 9",
                           "Duration of waiting between iterations(osm_uint32_t): 7",
                           "Maximum iteration count of the estimation(osm_uint32_t): 4",
                           "Whether skip the p2p path or not(osm_bool_t): 1", "Whether enable crt or disable(osm_bool_t): 0",
                           "Configurations of channel(qrn_lumo_channel_config_t): ",
                           "Maximum timeout about trying connection: 5000"})
    EXPECT_TRUE(log_.HasPart(part)) << part;
  EXPECT_TRUE(described);
  // The base path is current; a PASSIVE start ignores candidates.
  ASSERT_NE(sel_->current, nullptr);
  EXPECT_TRUE(sel_->current->is_base);
  EXPECT_STREQ(sel_->current->cand->desc, "base-mux");
  EXPECT_EQ(sel_->current->cand->weight, 1.0f);
  // A second start is refused: the first one's set-up stays.
  qrn_lumo_selector_t* s = sel_;
  // The address is kept so that the check after the second start can tell the first context from a
  // rebuilt one.
  qrn_lumo_path_ctx_t* current = s->current;
  RunOn(env_.q, [&] { qrn_lumo_selector_start(s, &a, &cfg); });
  EXPECT_TRUE(log_.HasPart("the selector is already started"));
  EXPECT_EQ(s->current, current);
  // Not IDLE: refused.
  RunOn(env_.q, [&] {
    // Stop, the forced state and start share one queue call, so no selector work can run in
    // between and see the false state. Stopping first clears the current path, so the refusal
    // comes from the state and not from the selector being already started.
    qrn_lumo_selector_stop(s);
    s->state = QRN_LUMO_SELECTOR_ESTIMATING;
    qrn_lumo_selector_start(s, &a, &cfg);
    EXPECT_EQ(s->current, nullptr);
    // The state goes back to IDLE because TearDown still has to stop this selector.
    s->state = QRN_LUMO_SELECTOR_IDLE;
  });
  EXPECT_TRUE(log_.Has("QLMO_SELT", "this state isn't on the current selector, state=IDLE"));
  // The stop dropped the decoded key, and the refused start did not bring it back.
  EXPECT_EQ(sel_->secure_key, nullptr);
}

// A call stops its selector and then releases it, started or not: the
// context goes once, and neither step asserts.
TEST_F(LumoSelector, StopThenReleaseAssertsNothing) {
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "never started");
    Make(QRN_LUMO_SELECTOR_PASSIVE);
    if (started) Start(SelConfig(7, 4, 9, 1));
    // Drops what create and start logged, so the count below covers only the stop and the release.
    log_.Clear();
    RunOn(env_.q, [&] { qrn_lumo_selector_stop(sel_); });
    qrn_lumo_selector_release(sel_);
    sel_ = nullptr;
    RunOn(env_.q, [] {});
    EXPECT_TRUE(WaitFor([&] { return fin_.calls.load() == 1; }));
    EXPECT_EQ(log_.Count("ASSERT"), 0);
    // Both passes attach the same finalizer object, so its count restarts at zero for the second
    // selector.
    fin_.calls = 0;
  }
}

// With wait 1 s: the first round at once, the second 2 s and the third 4 s
// after the previous round ended, then event 3.
TEST_F(LumoSelector, RoundsBackOffAndEndAfterTheMaximum) {
  Make(QRN_LUMO_SELECTOR_ACTIVE);
  cands_.Add("p2p-a", QRN_LUMO_PATH_P2P);
  // Wait 1 s, three rounds at most, p2p skipped. The only candidate is P2P, so a round adds one
  // row marked as skipped and ends at once.
  Start(SelConfig(1, 3, 5, 1));
  ASSERT_TRUE(FirstRound());
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector wait 0s and start next iteration (1 round)"));
  EXPECT_NE(Table().find("SKIP(disable_p2p)"), std::string::npos);
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector wait 2s and start next iteration (2 round)"));
  // The delay before round n is wait * 2^(n-1): 2 s for round 2 and 4 s for round 3. Stopping one
  // nanosecond short shows that the timer is not early, and the next nanosecond shows that it is
  // not late.
  Advance(2 * kSec - 1);
  EXPECT_EQ(Rows(), 1u);
  Advance(1);
  EXPECT_EQ(Rows(), 2u);
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector wait 4s and start next iteration (3 round)"));
  Advance(4 * kSec - 1);
  EXPECT_EQ(Rows(), 2u);
  EXPECT_EQ(rec_.Count(QRN_LUMO_SELECTOR_EVT_COMPLETED), 0u);
  Advance(1);
  EXPECT_EQ(Rows(), 3u);
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_SELECTOR_EVT_COMPLETED, 1));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector completed all iteration (3 round)"));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector, the next estimation (p2p-a) is scheduled 4s after"));
  // Each round went IDLE -> PREPARING -> IDLE, with event 0 each time.
  EXPECT_EQ(rec_.Count(QRN_LUMO_SELECTOR_EVT_STATE), 6u);
  int to_preparing = 0;
  int to_idle = 0;
  for (const auto& l : log_.Lines()) {
    to_preparing += l.text == "ACTIVE selector state transit, IDLE --> PREPARING";
    to_idle += l.text == "ACTIVE selector state transit, PREPARING --> IDLE";
  }
  EXPECT_EQ(to_preparing, 3);
  EXPECT_EQ(to_idle, 3);
  // Nothing more happens.
  Advance(60 * kSec);
  // Had there been a fourth round, it would have been due 8 s after the third, well within these
  // 60 s.
  EXPECT_EQ(Rows(), 3u);
  EXPECT_EQ(rec_.Count(QRN_LUMO_SELECTOR_EVT_COMPLETED), 1u);
  // Between rounds no round is open.
  RunOn(env_.q, [&] { EXPECT_EQ(qrn_lumo_selector_get_desc(sel_), nullptr); });
}

// Two candidates: the second of a round comes `wait` after the first.
TEST_F(LumoSelector, CandidatesOfARoundInInsertionOrder) {
  Make(QRN_LUMO_SELECTOR_ACTIVE);
  cands_.Add("relay-b", QRN_LUMO_PATH_RELAY, 3.0f);
  cands_.Add("base-mux", QRN_LUMO_PATH_P2P);  // the current path's name: skipped
  cands_.Add("relay-c", QRN_LUMO_PATH_RELAY, 0.5f);
  Start(SelConfig(1, 1));
  ASSERT_TRUE(FirstRound());
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector, added a new candctx : (RELAY) relay-b , wg=3.000000"));
  // Inside a round the gap is the plain wait of 1 s. The doubling applies only between rounds.
  Advance(kSec - 1);
  EXPECT_EQ(Rows(), 1u);
  Advance(1);
  EXPECT_EQ(Rows(), 2u);
  const std::string t = Table();
  EXPECT_NE(t.find("relay-b(RELAY)"), std::string::npos);
  EXPECT_NE(t.find("relay-c(RELAY)"), std::string::npos);
  EXPECT_LT(t.find("relay-b(RELAY)"), t.find("relay-c(RELAY)"));
  // The type is padded to the width of RELAY, so the search text needs the two spaces before P2P
  // to be able to match a row.
  EXPECT_EQ(t.find("base-mux(  P2P)"), std::string::npos);
  EXPECT_NE(t.find("SKIP(only_allow_p2p)"), std::string::npos);
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_SELECTOR_EVT_COMPLETED, 1));
}

TEST_F(LumoSelector, EmptyCandidateListCompletesAtOnce) {
  Make(QRN_LUMO_SELECTOR_ACTIVE);
  Start(SelConfig(1, 3));
  // No Advance is needed here, and although three rounds are allowed none is run: without
  // candidates the selector reports completion straight away.
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_SELECTOR_EVT_COMPLETED, 1));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector couldn't find any candidates, maybe path candidates are empty"));
  EXPECT_EQ(Rows(), 0u);
}

// A stopped selector started again keeps its round counter (rounds started,
// the next one included once it is scheduled): the next round comes with
// its back-off; after all rounds, event 3 at once.
TEST_F(LumoSelector, RestartKeepsTheRoundCounter) {
  Make(QRN_LUMO_SELECTOR_ACTIVE);
  cands_.Add("p2p-a", QRN_LUMO_PATH_P2P);
  Start(SelConfig(1, 3, 5, 1));
  ASSERT_TRUE(FirstRound());
  RunOn(env_.q, [&] { qrn_lumo_selector_stop(sel_); });
  // One round has run, yet the counter is 2, because round 2 was scheduled as soon as round 1
  // ended.
  EXPECT_EQ(sel_->round_count, 2u);
  EXPECT_TRUE(log_.HasPart("ACTIVE selector, dump stat: \n"));
  Advance(10 * kSec);  // the stopped selector's timer is gone
  EXPECT_EQ(Rows(), 0u);
  Start(SelConfig(1, 3, 5, 1));
  // The counter stood at 2, so the restart goes on with round 3 and its delay of 1 * 2^2 = 4 s.
  // The round 2 that the stop cancelled is not made up for, and the new table gets a single row.
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector wait 4s and start next iteration (3 round)"));
  Advance(4 * kSec - 1);
  EXPECT_EQ(Rows(), 0u);
  Advance(1);
  EXPECT_EQ(Rows(), 1u);
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_SELECTOR_EVT_COMPLETED, 1));
  RunOn(env_.q, [&] { qrn_lumo_selector_stop(sel_); });
  Start(SelConfig(1, 3, 5, 1));
  // The counter has reached the maximum of 3, so this start runs no round and only reports
  // completion. The recorder keeps its events across starts, hence 2.
  ASSERT_TRUE(rec_.WaitCount(QRN_LUMO_SELECTOR_EVT_COMPLETED, 2));
  EXPECT_EQ(Rows(), 0u);
}

// Without a limit rounds go on, the delay doubling up to 2^10 x wait.
TEST_F(LumoSelector, UnlimitedRoundsCapTheBackOff) {
  Make(QRN_LUMO_SELECTOR_ACTIVE);
  cands_.Add("p2p-a", QRN_LUMO_PATH_P2P);
  // A maximum of 0 means no limit.
  Start(SelConfig(1, 0, 5, 1));
  ASSERT_TRUE(FirstRound());
  uint64_t delay = 2;
  // The delay for round 2 is 2 s and doubles up to 1024 s at round 11; rounds 12 and 13 wait 1024
  // s again, which shows the cap holding.
  for (uint32_t round = 2; round <= 13; ++round) {
    const std::string line =
        "ACTIVE selector wait " + std::to_string(delay) + "s and start next iteration (" + std::to_string(round) + " round)";
    EXPECT_TRUE(log_.Has("QLMO_SELT", line)) << line;
    Advance(delay * kSec);
    EXPECT_EQ(Rows(), round);
    if (delay < 1024) delay *= 2;
  }
  EXPECT_EQ(rec_.Count(QRN_LUMO_SELECTOR_EVT_COMPLETED), 0u);
}

// A BRIDGED event of the multiplex base channel is ignored.
TEST_F(LumoSelector, MultiplexBridgedIsIgnored) {
  Make(QRN_LUMO_SELECTOR_PASSIVE);
  Start(SelConfig(1, 1));
  qrn_lumo_bridge_info_t bridge{};
  bridge.chan_id = 99;
  // The record carries a bridge but no candidates: a null list with a count of 0.
  qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
  ASSERT_TRUE(qrn_lumo_channel_bridge(base_, &info));
  // Lets the channel's notification reach the selector before the log is read.
  RunOn(env_.q, [] {});
  EXPECT_TRUE(log_.Has("QLMO_SELT", "PASSIVE selector, channel (base-mux) state (BRIDGED) is ignored."));
  EXPECT_EQ(qrn_lumo_selector_get_state(sel_), 0u);
  // Not even a state event may reach the notifier.
  EXPECT_EQ(rec_.Events().size(), 0u);
}

TEST_F(LumoSelector, StunAddressAndNullHandles) {
  Make(QRN_LUMO_SELECTOR_ACTIVE);
  const qrn_lumo_addr_t stun = Addr(QRN_LUMO_ADDR_SERVER, "127.0.0.1", 3478);
  qrn_lumo_selector_set_stun_addr(sel_, &stun);
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector, stun addr is updated to 127.0.0.1:3478"));
  qrn_lumo_selector_set_stun_addr(sel_, nullptr);
  EXPECT_TRUE(log_.Has("QLMO_SELT", "argument stun_serv_addr is null"));
  // The log is cleared so that the four calls with a null selector can be counted, one line for
  // each. Retain and release follow after the count, so it says nothing about what they log.
  log_.Clear();
  qrn_lumo_selector_set_stun_addr(nullptr, &stun);
  qrn_lumo_selector_stop(nullptr);
  qrn_lumo_selector_set_event_notifier(nullptr, nullptr, nullptr);
  qrn_lumo_selector_set_finalizer(nullptr, nullptr, nullptr);
  EXPECT_EQ(log_.Count("QLMO_SELT"), 4);
  EXPECT_FALSE(qrn_lumo_selector_retain(nullptr));
  qrn_lumo_selector_release(nullptr);
  // A selector that was never started gives an empty text, not null, so a caller can use the
  // result as a string without a check.
  EXPECT_STREQ(qrn_lumo_selector_get_stat_text(sel_), "");
}

}  // namespace
