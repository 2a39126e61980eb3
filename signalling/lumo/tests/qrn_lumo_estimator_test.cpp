/*
 * Drives estimators through creation, probing, echoes and comparison, and checks the numbers they
 * reach against a Python model run as a subprocess. Each timed test switches on a test clock,
 * begins an estimator on the fixture's work queue, advances the clock in steps and collects
 * outgoing reports and finish calls in a Probes object. Echoes are built by hand from those
 * reports and handed back on the same queue. Other tests write rates, receive counts and states
 * straight into the strategy objects, so that verdicts can be checked without any probing. The
 * clock has to be enabled before an estimator begins, and the queue has to be flushed before a
 * test checks that nothing more happened.
 */
#include "signalling/lumo/qrn_lumo_estimator.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/lumo/qrn_lumo_estimator_int.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

// Both units are unsigned so that they combine with the uint64_t timestamps and clock steps
// without sign conversions.
constexpr uint64_t kSec = static_cast<uint64_t>(OSM_NS_PER_S);
constexpr uint64_t kMs = static_cast<uint64_t>(OSM_NS_PER_MS);

// Runs the model script in the given mode with input on its standard input. A non-zero status is
// only a non-fatal failure here and the output is still returned, so callers assert the number of
// lines before they use them.
std::string Model(const std::string& mode, const std::string& input = "") {
  ToolResult r =
      RunTool(std::string(QRN_LUMO_PYTHON) + " " + QRN_LUMO_TEST_DIR + "/lumo_estimator_model.py " + mode, input);
  EXPECT_EQ(r.status, 0) << mode;
  return r.output;
}

// Blank lines are dropped, so a trailing newline in the script's output doesn't turn into an empty
// case.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Runs fn on the queue and waits.
void RunOn(osm_workqueue_t* q, const std::function<void()>& fn) {
  // The lambda captures nothing and so converts to the plain function pointer the queue takes; fn
  // travels as the void pointer argument. Passing its address works because the call returns only
  // after the block has run, while fn is still alive in the caller.
  osm_workqueue_sync(
      q, [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); },
      const_cast<std::function<void()>*>(&fn));
}

// What an estimator's callbacks saw.
struct Probes {
  // Guards sent and finished: the callbacks write them from the work queue while the test thread
  // polls Count and Finished.
  std::mutex mu;
  std::vector<qrn_lumo_check_rpt_t> sent;
  int finished = 0;
  // Static because the estimator takes C function pointers; user is the Probes address that Cb put
  // in the first field. The report is copied, so it stays readable after the estimator's own one
  // is gone.
  static void Send(const qrn_lumo_check_rpt_t* p, void* user) {
    auto* self = static_cast<Probes*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    self->sent.push_back(*p);
  }
  static void Finish(void* user) {
    auto* self = static_cast<Probes*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    self->finished++;
  }
  // Hands out a raw pointer to this object, so it must outlive every callback. Tests that pass a
  // Probes end or release the estimator before the object leaves scope, since TearDown runs later
  // than that.
  qrn_lumo_estimator_cb_t Cb() { return {this, &Probes::Send, &Probes::Finish}; }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return sent.size();
  }
  int Finished() {
    std::lock_guard<std::mutex> g(mu);
    return finished;
  }
};

// Gives each test its own queue and zone and releases whatever Make created. Calls that begin,
// feed or end an estimator go through RunOn, which keeps them on the queue the estimator was
// created with.
class LumoEstimator : public ::testing::Test {
 protected:
  void SetUp() override {
    q_ = osm_workqueue_create(nullptr, "lumo-estm-q", OSM_WQ_PRIO_DEFAULT);
    zone_ = osm_zone_create("lumo-estm-test");
  }
  void TearDown() override {
    // Estimators go first because they were created on the queue and zone released below. The
    // empty block then waits for the queue, giving work left there by the releases its turn before
    // the queue goes.
    for (qrn_lumo_estimator_t* e : made_) qrn_lumo_estimator_release(e);
    RunOn(q_, [] {});
    // The clock calls name no queue, so the clock is shared by the whole process. It is switched
    // off here to let the next test start from real time and enable it anew; tests that did not
    // enable it skip this.
    if (kdispatch_testclock_enabled()) {
      kdispatch_testclock_advance(0);
      kdispatch_testclock_disable();
    }
    osm_workqueue_release(q_);
    osm_obj_release_default(zone_);
  }
  // Null probes gives a zeroed callback struct, for tests that don't watch callbacks. A failed
  // creation returns null and is not recorded, so TearDown releases only real estimators.
  qrn_lumo_estimator_t* Make(uint32_t type, uint32_t duration, Probes* probes, const char* label = "path-a") {
    qrn_lumo_estimator_cb_t cb = probes != nullptr ? probes->Cb() : qrn_lumo_estimator_cb_t{};
    qrn_lumo_estimator_t* e = qrn_lumo_estimator_create(label, q_, zone_, type, 0, duration, &cb);
    if (e != nullptr) made_.push_back(e);
    return e;
  }
  // The cast holds only for an estimator created as BANDWIDTH; nothing checks it. It gives tests
  // access to the rates and the stored echoes behind the common strategy header.
  static _lumo_estimator_bandwidth_t* Bw(qrn_lumo_estimator_t* e) {
    return reinterpret_cast<_lumo_estimator_bandwidth_t*>(e->stgy);
  }
  // The same for a DEFAULT estimator, whose strategy holds the receive count and the round-trip
  // statistics.
  static _lumo_estimator_default_t* Df(qrn_lumo_estimator_t* e) {
    return reinterpret_cast<_lumo_estimator_default_t*>(e->stgy);
  }
  // The text is copied into a std::string before the stream that owns it is released.
  std::string Print(qrn_lumo_estimator_t* e) {
    osm_ostr_t* t = osm_ostr_create(zone_);
    qrn_lumo_estimator_print(e, t);
    std::string s = osm_ostr_get_str(t);
    osm_ostr_release(t);
    return s;
  }

  LogCapture log_{5};
  osm_workqueue_t* q_ = nullptr;
  osm_zone_t* zone_ = nullptr;
  // Holds the references TearDown drops. An estimator that a test releases itself must not be
  // listed here, or it would be released twice.
  std::vector<qrn_lumo_estimator_t*> made_;
};

TEST(LumoEstimatorNames, TypesAndCommandBits) {
  // The names cover types 0 to 3; 4 is the first value past them and gives the fallback text
  // instead of a null pointer.
  EXPECT_STREQ(qrn_lumo_estimator_type_get_name(0), "undefined");
  EXPECT_STREQ(qrn_lumo_estimator_type_get_name(1), "passive");
  EXPECT_STREQ(qrn_lumo_estimator_type_get_name(2), "default");
  EXPECT_STREQ(qrn_lumo_estimator_type_get_name(3), "bandwidth");
  EXPECT_STREQ(qrn_lumo_estimator_type_get_name(4), "undefined-estm-type");
  // Null estimators are accepted: no command bits, and a comparison without an answer.
  EXPECT_EQ(qrn_lumo_estimator_get_cmmd_spec(nullptr), 0u);
  EXPECT_EQ(qrn_lumo_estimator_compare(nullptr, 1, nullptr, 1, nullptr), 0u);
}

TEST_F(LumoEstimator, CreationByTypeAndUnknownType) {
  // The bits match the probe commands seen in the later tests: PASSIVE echoes commands 1, 2 and 4
  // (0x7), DEFAULT sends 1 (0x1), BANDWIDTH sends 4 and 1 (0x5).
  const struct {
    uint32_t type;
    uint32_t bits;
    const char* label;
  } cases[] = {{QRN_LUMO_ESTIMATOR_PASSIVE, 0x7, "estm_psv"},
               {QRN_LUMO_ESTIMATOR_DEFAULT, 0x1, "estm_def"},
               {QRN_LUMO_ESTIMATOR_BANDWIDTH, 0x5, "estm_bdw"}};
  for (const auto& c : cases) {
    qrn_lumo_estimator_t* e = Make(c.type, 30, nullptr, "a-rather-long-path-label");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qrn_lumo_estimator_get_cmmd_spec(e), c.bits);
    EXPECT_EQ(qrn_lumo_estimator_get_type(e), c.type);
    // Labels keep 15 characters, so the longer path label is cut. The strategy object carries its
    // own short label next to it.
    EXPECT_STREQ(e->obj.label, "a-rather-long-p");
    EXPECT_STREQ(e->stgy->obj.label, c.label);
  }
  EXPECT_TRUE(log_.Has("QLMO_ESTM", "estimator (a-rather-long-p) create completed"));
  // 0 has a name but no strategy and 9 has neither; both are refused. The failure is logged twice,
  // once where the strategy is looked up and once by the estimator's creation.
  for (uint32_t bad : {0u, 9u}) {
    EXPECT_EQ(Make(bad, 30, nullptr, "odd"), nullptr);
    EXPECT_TRUE(log_.Has("QLMO_ESPV", "estimator not found, type=" + std::to_string(bad)));
    EXPECT_TRUE(log_.Has("QLMO_ESTM", "Failed to create the estimator(odd), type=" + std::to_string(bad)));
  }
  // Without a work queue no instance is made.
  EXPECT_EQ(qrn_lumo_estimator_create("x", nullptr, zone_, QRN_LUMO_ESTIMATOR_DEFAULT, 0, 1, nullptr), nullptr);
  EXPECT_TRUE(log_.Has("QLMO_ESTM", "wq retain failed"));
}

// The train arithmetic against the float32 model: equal times, out of
// order, too few, spreads just below and at 0.3, huge rates.
TEST_F(LumoEstimator, BandwidthTrainMatchesFloat32Model) {
  const std::vector<std::string> cases = Lines(Model("train"));
  // The lower bound keeps the test from passing on no cases when the script prints too little.
  ASSERT_GE(cases.size(), 13u);
  int boundary_mean = 0;
  int boundary_zero = 0;
  // A line holds the arrival times, a bar, and then the expected rate, reorder flag and loss flag.
  for (const std::string& line : cases) {
    const size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos);
    std::istringstream tin(line.substr(0, bar));
    std::vector<uint64_t> t;
    // Extraction stops at the end of the part before the bar, so a train can have any number of
    // times, including too few for a rate.
    for (uint64_t v; tin >> v;) t.push_back(v);
    std::istringstream rin(line.substr(bar + 1));
    uint64_t kbps = 0;
    int reorder = 0;
    int loss = 0;
    rin >> kbps >> reorder >> loss;
    qrn_lumo_bw_result_t r{};
    _lumo_estimator_bandwidth_calc(t.data(), static_cast<uint32_t>(t.size()), &r);
    EXPECT_EQ(r.kbps, kbps) << line;
    EXPECT_EQ(r.reorder, reorder) << line;
    EXPECT_EQ(r.loss, loss) << line;
    // Picks out the two boundary trains by their shape, three times starting at 5000000000, and
    // counts which kept a rate and which fell to 0. The counts checked below prove that the model
    // really supplied one of each.
    if (t.size() == 3 && t[0] == 5000000000ull) (kbps != 0 ? boundary_mean : boundary_zero)++;
  }
  // The spread just below 0.3 keeps the mean, at 0.3 it gives 0.
  EXPECT_EQ(boundary_mean, 1);
  EXPECT_EQ(boundary_zero, 1);
  char text[32];
  // The rate stays 1234 throughout, so the texts show the precedence: a loss flag hides the rate,
  // and a reorder flag hides the loss flag that is still set.
  qrn_lumo_bw_result_t r{1234, 0, 0};
  _lumo_estimator_bandwidth_result_text(&r, text, sizeof text);
  EXPECT_STREQ(text, "1234kbps");
  r.loss = 1;
  _lumo_estimator_bandwidth_result_text(&r, text, sizeof text);
  EXPECT_STREQ(text, "loss");
  r.reorder = 1;
  _lumo_estimator_bandwidth_result_text(&r, text, sizeof text);
  EXPECT_STREQ(text, "reorder");
}

// Verdicts just below, at and above the factor 1.3 on minimum and average.
TEST_F(LumoEstimator, BandwidthCompareMatchesFloat32Model) {
  const std::vector<std::string> cases = Lines(Model("compare"));
  ASSERT_GE(cases.size(), 10u);
  // One stream serves all cases. Since the whole text is compared each time, a comparison has to
  // replace the earlier text and not append to it.
  osm_ostr_t* text = osm_ostr_create(zone_);
  for (const std::string& line : cases) {
    std::istringstream in(line);
    // A line gives up rate, down rate and weight of a, the same for b, and the expected verdict.
    uint32_t ua, da, ub, db, want;
    float wa, wb;
    in >> ua >> da >> wa >> ub >> db >> wb >> want;
    qrn_lumo_estimator_t* a = Make(QRN_LUMO_ESTIMATOR_BANDWIDTH, 30, nullptr);
    qrn_lumo_estimator_t* b = Make(QRN_LUMO_ESTIMATOR_BANDWIDTH, 30, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The rates are written directly into the strategies, which spares running a train for each
    // case.
    Bw(a)->up.kbps = ua;
    Bw(a)->down.kbps = da;
    Bw(b)->up.kbps = ub;
    Bw(b)->down.kbps = db;
    // Not ended yet: undetermined.
    EXPECT_EQ(qrn_lumo_estimator_compare(a, wa, b, wb, nullptr), 0u);
    // Verdicts are given only for finished strategies; setting the state by hand stands in for
    // begin and end.
    a->stgy->state = QRN_LUMO_ESTM_FINISHED;
    b->stgy->state = QRN_LUMO_ESTM_FINISHED;
    EXPECT_EQ(qrn_lumo_estimator_compare(a, wa, b, wb, text), want) << line;
    // Verdict 1 prints as "<" and favours b, 3 as ">" and favours a, 2 is a tie, and 0 means
    // undetermined.
    const char* sign = want == 1 ? "<" : want == 3 ? ">" : want == 2 ? "=" : "-";
    char expect[128];
    snprintf(expect, sizeof expect, "bw=%u,%u(w=%.1f)%sbw=%u,%u(w=%.1f)", ua, da, static_cast<double>(wa), sign, ub, db,
             static_cast<double>(wb));
    EXPECT_STREQ(osm_ostr_get_str(text), expect) << line;
  }
  // A flag on a's up or b's down leaves it undetermined.
  qrn_lumo_estimator_t* a = Make(QRN_LUMO_ESTIMATOR_BANDWIDTH, 30, nullptr);
  qrn_lumo_estimator_t* b = Make(QRN_LUMO_ESTIMATOR_BANDWIDTH, 30, nullptr);
  // The rates differ by a factor of 5, far above 1.3, so it is the flag alone that turns a clear
  // win for b into 0.
  Bw(a)->up = {1000, 1, 0};
  Bw(a)->down = {1000, 0, 0};
  Bw(b)->up = {5000, 0, 0};
  Bw(b)->down = {5000, 0, 0};
  a->stgy->state = b->stgy->state = QRN_LUMO_ESTM_FINISHED;
  EXPECT_EQ(qrn_lumo_estimator_compare(a, 1, b, 1, text), 0u);
  Bw(a)->up = {1000, 0, 0};
  Bw(b)->down = {5000, 0, 1};
  EXPECT_EQ(qrn_lumo_estimator_compare(a, 1, b, 1, text), 0u);
  EXPECT_TRUE(log_.HasPart("estimator(pbwe) compare received: bw=1000,1000(w=1.0)-bw=5000,5000(w=1.0)"));
  osm_ostr_release(text);
}

// One train under the test clock: three probes one second after begin; five
// echoes, with arrival times stepped by the clock, finish the estimation;
// the summary matches the model for the stored echoes.
TEST_F(LumoEstimator, BandwidthTrainAndSummary) {
  // Enabled before begin, so that the probe timer is started under the test clock and fires only
  // when the test advances it.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  Probes probes;
  qrn_lumo_estimator_t* e = Make(QRN_LUMO_ESTIMATOR_BANDWIDTH, 10, &probes);
  ASSERT_NE(e, nullptr);
  RunOn(q_, [&] { qrn_lumo_estimator_begin(e); });
  EXPECT_EQ(probes.Count(), 0u);
  kdispatch_testclock_advance(kSec);
  ASSERT_TRUE(WaitFor([&] { return probes.Count() == 3; }));
  std::vector<qrn_lumo_check_rpt_t> train = probes.sent;
  // The head's command 4 with pair 3 asks the peer for three echoes, while the other two probes
  // ask for one each. That makes the five echoes after which the estimation finishes.
  EXPECT_EQ(train[0].cmmd, 4u);
  EXPECT_EQ(train[0].pair, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(train[i].seq, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(train[i].dummy_len, 1200u);
    EXPECT_GT(train[i].loc_send_ts, 0u);
    if (i > 0) {
      EXPECT_EQ(train[i].cmmd, 1u);
    }
  }
  // Once only: the next second sends nothing.
  kdispatch_testclock_advance(kSec);
  // The empty block waits behind the timer's work, so an unwanted probe would have been counted
  // before the check.
  RunOn(q_, [] {});
  EXPECT_EQ(probes.Count(), 3u);

  // As a PASSIVE end answers: three echoes of the head, one of each other,
  // with the remote arrival times 1 ms apart, ours 2 ms apart.
  const uint64_t rem = 900 * kSec;
  std::vector<qrn_lumo_check_rpt_t> echoes;
  // The head arrived once at the peer, so its three echoes share one remote arrival time and
  // differ only in pair.
  for (uint32_t pair = 0; pair < 3; ++pair) {
    qrn_lumo_check_rpt_t x = train[0];
    x.pair = pair;
    x.rem_recv_ts = rem;
    x.rem_send_ts = rem + 10;
    echoes.push_back(x);
  }
  for (int i = 1; i < 3; ++i) {
    qrn_lumo_check_rpt_t x = train[i];
    x.dummy_len = 0;  // answered without padding
    x.rem_recv_ts = rem + i * kMs;
    x.rem_send_ts = rem + i * kMs + 10;
    echoes.push_back(x);
  }
  // Moving the clock 2 ms before each echo sets the local arrival times. The head left after the
  // first second, another second passed idle, and the first echo comes 2 ms later, which gives the
  // round trip of 1000 + 2 = 1002 ms.
  for (const auto& x : echoes) {
    kdispatch_testclock_advance(2 * kMs);
    RunOn(q_, [&] { qrn_lumo_estimator_receive(e, &x); });
  }
  EXPECT_EQ(probes.Finished(), 1);
  // A sixth echo finds the buffer full.
  RunOn(q_, [&] { qrn_lumo_estimator_receive(e, &echoes[0]); });
  EXPECT_TRUE(log_.Has("QLMO_ESBW", "Already probe buffer is full"));
  RunOn(q_, [&] { qrn_lumo_estimator_end(e); });

  // Feeds the model the echoes as the estimator stored them, since the local arrival times were
  // stamped by it and not set above. The first row is the strategy's sequence number.
  std::string table = std::to_string(Bw(e)->seq) + "\n";
  for (uint32_t i = 0; i < Bw(e)->stored; ++i) {
    const qrn_lumo_check_rpt_t& s = Bw(e)->echoes[i];
    table += std::to_string(s.seq) + " " + std::to_string(s.pair) + " " + std::to_string(s.dummy_len) + " " +
             std::to_string(s.loc_send_ts) + " " + std::to_string(s.loc_recv_ts) + " " +
             std::to_string(s.rem_recv_ts) + "\n";
  }
  const std::vector<std::string> want = Lines(Model("summary", table));
  ASSERT_EQ(want.size(), 1u);
  // Padding is 1200 bytes, or 9600 bits. Remote arrivals 1 ms apart give 9600 kbps up, and local
  // arrivals 2 ms apart give 4800 kbps down.
  const std::string got = Print(e);
  EXPECT_EQ(got, want[0]);
  // 9600 bits per 1 ms gap up, per 2 ms down; the round trip of the head's first echo.
  EXPECT_EQ(got, "rtt:1002ms, up:9600kbps, down:4800kbps");
  EXPECT_TRUE(log_.HasPart("estimator(pbwe) finished estimator="));
}

// Echoes that repeat one probe of the train cannot stand in for the missing
// ones (nor reach past the train's three times): the direction reports loss.
TEST_F(LumoEstimator, BandwidthRepeatedEchoesCountOnce) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  Probes probes;
  qrn_lumo_estimator_t* e = Make(QRN_LUMO_ESTIMATOR_BANDWIDTH, 10, &probes);
  RunOn(q_, [&] { qrn_lumo_estimator_begin(e); });
  kdispatch_testclock_advance(kSec);
  ASSERT_TRUE(WaitFor([&] { return probes.Count() == 3; }));
  // The head is returned unchanged but for a remote arrival time, so all five echoes have the same
  // seq and pair.
  qrn_lumo_check_rpt_t head = probes.sent[0];
  head.rem_recv_ts = 5 * kSec;
  for (int i = 0; i < 5; ++i) {
    kdispatch_testclock_advance(kMs);
    RunOn(q_, [&] { qrn_lumo_estimator_receive(e, &head); });  // pair 0 five times
  }
  RunOn(q_, [&] { qrn_lumo_estimator_end(e); });
  // The round trip still comes from the first echo, 1 ms after the head was sent, although neither
  // direction gets a rate.
  EXPECT_EQ(Print(e), "rtt:1ms, up:loss, down:loss");
}

// With fewer than five echoes no finish comes before the duration.
TEST_F(LumoEstimator, BandwidthFinishesAfterTheDuration) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  Probes probes;
  qrn_lumo_estimator_t* e = Make(QRN_LUMO_ESTIMATOR_BANDWIDTH, 3, &probes);
  RunOn(q_, [&] { qrn_lumo_estimator_begin(e); });
  // Two of the three seconds pass without an echo, so the estimation has to be still open here.
  kdispatch_testclock_advance(2 * kSec);
  RunOn(q_, [] {});
  EXPECT_EQ(probes.Finished(), 0);
  kdispatch_testclock_advance(kSec);
  ASSERT_TRUE(WaitFor([&] { return probes.Finished() == 1; }));
  // Three more seconds show that the finish callback comes once and is not repeated by later
  // ticks.
  kdispatch_testclock_advance(3 * kSec);
  RunOn(q_, [] {});
  EXPECT_EQ(probes.Finished(), 1);
  RunOn(q_, [&] { qrn_lumo_estimator_end(e); });
  // Without echoes there is no round trip to report and both directions count as lost.
  EXPECT_EQ(Print(e), "rtt:0ms, up:loss, down:loss");
}

// Round-trip statistics of DEFAULT equal numpy's (and the float32 model's
// text); the estimation finishes at the first echo, later ones still count.
TEST_F(LumoEstimator, DefaultRoundTripStatisticsMatchNumpy) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  Probes probes;
  qrn_lumo_estimator_t* e = Make(QRN_LUMO_ESTIMATOR_DEFAULT, 30, &probes);
  RunOn(q_, [&] { qrn_lumo_estimator_begin(e); });
  kdispatch_testclock_advance(kSec);
  ASSERT_TRUE(WaitFor([&] { return probes.Count() == 1; }));
  EXPECT_EQ(probes.sent[0].cmmd, 1u);
  EXPECT_EQ(probes.sent[0].seq, 1u);
  EXPECT_EQ(probes.sent[0].dummy_len, 0u);
  // The samples hold 0, a repeated value and a large outlier, so minimum, maximum and deviation
  // are all put to use.
  const std::vector<uint32_t> samples = {17, 3, 250, 41, 41, 9, 1200, 77, 5, 0, 333};
  std::string input;
  for (uint32_t ms : samples) {
    input += std::to_string(ms) + " ";
    RunOn(q_, [&] {
      qrn_lumo_check_rpt_t echo = probes.sent[0];
      // Back-dates the send time so that the echo seems to have taken ms milliseconds. The extra
      // 123 ns disappear in whole milliseconds: 17 gives 17000123 ns and counts as 17, and 0 still
      // counts as 0.
      echo.loc_send_ts = static_cast<uint64_t>(osm_time_get_mono_ns()) - ms * kMs - 123;
      qrn_lumo_estimator_receive(e, &echo);
    });
  }
  // Eleven echoes arrived, yet the callback ran once.
  EXPECT_EQ(probes.Finished(), 1);
  RunOn(q_, [&] { qrn_lumo_estimator_end(e); });
  const std::vector<std::string> want = Lines(Model("default", input));
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(Print(e), want[0]);
  double mean = 0;
  double dev = 0;
  ASSERT_EQ(sscanf(want[1].c_str(), "%lf %lf", &mean, &dev), 2);
  // The tolerance is relative, because the values are compared with double results: for the mean
  // of 1976 / 11, about 179.6 ms, it allows about 0.18.
  EXPECT_NEAR(Df(e)->mean, mean, 1e-3 * mean);
  // sq_dev is the sum of squared deviations and is divided by count, not count - 1, which is also
  // numpy's default.
  EXPECT_NEAR(std::sqrt(Df(e)->sq_dev / Df(e)->count), dev, 1e-3 * dev);
  EXPECT_EQ(Df(e)->min, 0u);
  EXPECT_EQ(Df(e)->max, 1200u);
  EXPECT_EQ(Df(e)->rx, samples.size());
  EXPECT_TRUE(log_.HasPart("estimator(dflt) finished estimator="));
}

// No echo: a probe every second, on finish after the duration, rx 0; two
// such paths compare as undetermined with the sign "-".
TEST_F(LumoEstimator, DefaultWithoutEchoEndsAfterTheDuration) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  Probes pa;
  Probes pb;
  qrn_lumo_estimator_t* a = Make(QRN_LUMO_ESTIMATOR_DEFAULT, 3, &pa);
  qrn_lumo_estimator_t* b = Make(QRN_LUMO_ESTIMATOR_DEFAULT, 3, &pb);
  RunOn(q_, [&] {
    qrn_lumo_estimator_begin(a);
    qrn_lumo_estimator_begin(b);
  });
  // Seconds 1 and 2 bring one probe each and no finish.
  for (int s = 1; s <= 2; ++s) {
    kdispatch_testclock_advance(kSec);
    ASSERT_TRUE(WaitFor([&] { return pa.Count() == static_cast<size_t>(s); }));
    EXPECT_EQ(pa.Finished(), 0);
  }
  kdispatch_testclock_advance(kSec);
  ASSERT_TRUE(WaitFor([&] { return pa.Finished() == 1 && pb.Finished() == 1; }));
  // At the third second the duration is over, and the tick finishes the estimation in place of a
  // third probe.
  EXPECT_EQ(pa.Count(), 2u);
  RunOn(q_, [&] {
    qrn_lumo_estimator_end(a);
    qrn_lumo_estimator_end(b);
  });
  EXPECT_EQ(Print(a), "0~0(m=0.000,s=0.000,cnt=0)");
  osm_ostr_t* text = osm_ostr_create(zone_);
  // b has the higher weight, but a weight doesn't decide when neither side has received anything.
  EXPECT_EQ(qrn_lumo_estimator_compare(a, 1.0f, b, 2.0f, text), 0u);
  EXPECT_STREQ(osm_ostr_get_str(text), "rx=0(w=1.0)-rx=0(w=2.0)");
  osm_ostr_release(text);
}

// The DEFAULT compare table: b wins when only it answered, or with a higher
// weight when both (or only a) answered; otherwise a.
TEST_F(LumoEstimator, DefaultCompareTable) {
  // Only whether rx is zero matters, not how large it is: with equal weights 2 against 3 stays
  // with a. In the third row b wins by its weight although it received nothing.
  const struct {
    uint32_t rx_a;
    float wa;
    uint32_t rx_b;
    float wb;
    uint32_t verdict;
    const char* text;
  } cases[] = {
      {0, 1.0f, 0, 2.0f, 0, "rx=0(w=1.0)-rx=0(w=2.0)"},  {0, 1.0f, 3, 0.5f, 1, "rx=0(w=1.0)<rx=3(w=0.5)"},
      {2, 1.0f, 0, 2.0f, 1, "rx=2(w=1.0)<rx=0(w=2.0)"},  {2, 1.0f, 3, 2.0f, 1, "rx=2(w=1.0)<rx=3(w=2.0)"},
      {2, 1.0f, 3, 1.0f, 3, "rx=2(w=1.0)>rx=3(w=1.0)"},  {5, 2.0f, 1, 1.5f, 3, "rx=5(w=2.0)>rx=1(w=1.5)"},
  };
  osm_ostr_t* text = osm_ostr_create(zone_);
  for (const auto& c : cases) {
    qrn_lumo_estimator_t* a = Make(QRN_LUMO_ESTIMATOR_DEFAULT, 30, nullptr);
    qrn_lumo_estimator_t* b = Make(QRN_LUMO_ESTIMATOR_DEFAULT, 30, nullptr);
    Df(a)->rx = c.rx_a;
    Df(b)->rx = c.rx_b;
    a->stgy->state = b->stgy->state = QRN_LUMO_ESTM_FINISHED;
    EXPECT_EQ(qrn_lumo_estimator_compare(a, c.wa, b, c.wb, text), c.verdict) << c.text;
    EXPECT_STREQ(osm_ostr_get_str(text), c.text);
  }
  // Estimators of different types are not compared.
  qrn_lumo_estimator_t* d = Make(QRN_LUMO_ESTIMATOR_DEFAULT, 30, nullptr);
  // The BANDWIDTH side has the higher weight, so a comparison that ignored the types could give a
  // verdict here instead of 0.
  qrn_lumo_estimator_t* w = Make(QRN_LUMO_ESTIMATOR_BANDWIDTH, 30, nullptr);
  d->stgy->state = w->stgy->state = QRN_LUMO_ESTM_FINISHED;
  EXPECT_EQ(qrn_lumo_estimator_compare(d, 1, w, 2, text), 0u);
  osm_ostr_release(text);
}

// PASSIVE echoes: cmmd 1 without padding, cmmd 2 with it, cmmd 4 one echo
// per pair (at most three), others none; it never finishes and compares as 0.
TEST_F(LumoEstimator, PassiveEchoesProbes) {
  Probes probes;
  qrn_lumo_estimator_t* e = Make(QRN_LUMO_ESTIMATOR_PASSIVE, 0, &probes);
  ASSERT_NE(e, nullptr);
  // Not begun: nothing is echoed.
  const qrn_lumo_check_rpt_t early{1, 1, 0, 0, 10, 0, 0, 0, false};
  RunOn(q_, [&] { qrn_lumo_estimator_receive(e, &early); });
  EXPECT_EQ(probes.Count(), 0u);
  RunOn(q_, [&] { qrn_lumo_estimator_begin(e); });
  // Command 4 with pair 3 and padding, as a BANDWIDTH estimator sends for the head of its train.
  const qrn_lumo_check_rpt_t p4{4, 77, 3, 1200, 111, 0, 0, 0, false};
  RunOn(q_, [&] { qrn_lumo_estimator_receive(e, &p4); });
  ASSERT_EQ(probes.Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const qrn_lumo_check_rpt_t& x = probes.sent[i];
    EXPECT_EQ(x.pair, i);
    EXPECT_EQ(x.seq, 77u);
    EXPECT_EQ(x.dummy_len, 1200u);
    // The sender's own timestamp comes back untouched, which lets it work out the round trip on
    // its own clock.
    EXPECT_EQ(x.loc_send_ts, 111u);
    EXPECT_GT(x.rem_recv_ts, 0u);
    EXPECT_GE(x.rem_send_ts, x.rem_recv_ts);
  }
  // A peer asking for a million echoes gets three.
  qrn_lumo_check_rpt_t many = p4;
  many.seq = 78;
  many.pair = 1000000;
  RunOn(q_, [&] { qrn_lumo_estimator_receive(e, &many); });
  EXPECT_EQ(probes.Count(), 6u);
  EXPECT_TRUE(log_.Has("QLMO_ESPV", "estimator(psiv) received probe pair=1000000, answering with 3 echoes"));
  const qrn_lumo_check_rpt_t p1{1, 80, 0, 500, 5, 0, 0, 0, true};
  const qrn_lumo_check_rpt_t p2{2, 81, 0, 500, 5, 0, 0, 0, false};
  const qrn_lumo_check_rpt_t p9{9, 82, 0, 500, 5, 0, 0, 0, false};
  RunOn(q_, [&] {
    qrn_lumo_estimator_receive(e, &p1);
    qrn_lumo_estimator_receive(e, &p2);
    qrn_lumo_estimator_receive(e, &p9);
  });
  ASSERT_EQ(probes.Count(), 8u);
  // The probe carried 500 bytes of padding, but command 1 is answered without it; command 2 below
  // keeps it.
  EXPECT_EQ(probes.sent[6].dummy_len, 0u);
  EXPECT_TRUE(probes.sent[6].to_server);
  EXPECT_EQ(probes.sent[7].dummy_len, 500u);
  EXPECT_TRUE(log_.Has("QLMO_ESPV", "estimator(psiv) received unsupported probe command, cmmd=9"));
  // Sent is 3 + 3 + 1 + 1 = 8. Received counts the unsupported command 9 too, but not the probe
  // that came before begin.
  EXPECT_EQ(Print(e), "sent=8 recved=5");
  EXPECT_EQ(probes.Finished(), 0);
  qrn_lumo_estimator_t* other = Make(QRN_LUMO_ESTIMATOR_PASSIVE, 0, nullptr);
  // Both are ended before the comparison, so the 0 comes from the PASSIVE type and not from an
  // estimation still running.
  RunOn(q_, [&] {
    qrn_lumo_estimator_end(e);
    qrn_lumo_estimator_begin(other);
    qrn_lumo_estimator_end(other);
  });
  EXPECT_EQ(qrn_lumo_estimator_compare(e, 1, other, 2, nullptr), 0u);
  EXPECT_TRUE(log_.HasPart("estimator(psiv) finished estimator="));
}

// An estimator released while its timer runs stops probing and goes.
TEST_F(LumoEstimator, ReleasedWhileProbingStopsItsTimer) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  Probes probes;
  // Created without Make, because this test gives up the reference itself and TearDown must not
  // release it again.
  qrn_lumo_estimator_t* e = qrn_lumo_estimator_create("gone", q_, zone_, QRN_LUMO_ESTIMATOR_DEFAULT, 0, 30, nullptr);
  qrn_lumo_estimator_cb_t cb = probes.Cb();
  // The estimator was created without callbacks; they are put into the strategy before begin so
  // that the first probe is seen.
  e->stgy->cb = cb;
  RunOn(q_, [&] { qrn_lumo_estimator_begin(e); });
  kdispatch_testclock_advance(kSec);
  ASSERT_TRUE(WaitFor([&] { return probes.Count() == 1; }));
  // Released on the queue with the timer still active and no end call before it. Three seconds of
  // further ticks must then add no probe, and the cancel handler must have logged.
  RunOn(q_, [&] { qrn_lumo_estimator_release(e); });
  kdispatch_testclock_advance(3 * kSec);
  RunOn(q_, [] {});
  EXPECT_EQ(probes.Count(), 1u);
  EXPECT_TRUE(log_.HasPart("_qrn_lumo_timer_on_cancel, obj="));
}

}  // namespace
