// The video send stream's rate control over the media-engine stream double:
// the controls it sends, the record it fills, the MLV state machine with its
// low timer on the dispatch layer's test clock.
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_video_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_video_tx.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_wait.h"
#include "runtime/osm_workqueue.h"

namespace {

// Held as 64 bits, so a product such as 160 * kSec (160,000,000,000 ns) is not worked out in 32
// bits.
constexpr uint64_t kSec = static_cast<uint64_t>(OSM_NS_PER_S);

class VideoRc : public ::testing::Test {
 protected:
  // The test clock goes on before the queue and the streams exist, so that the low timers a test
  // starts later run on it. The access network is set here too, because the HQ minimum is looked
  // up by network.
  void SetUp() override {
    ASSERT_EQ(0, kdispatch_testclock_enable());
    mrl_cir_double_reset();
    mrl_cir_double_accept_ctrls({CIR_STREAM_CTRL_SET_PARAM, CIR_STREAM_CTRL_GET_PARAM, CIR_STREAM_CTRL_MODIFY_PARAM});
    config_ = mrl_config_create("vrc-test");
    mrl_config_set_accnet(config_, 1);  // ether
    wq_ = osm_workqueue_create(nullptr, "vrc-wq", 1);
  }
  // Each rate control record is torn down on the work queue while its stream still holds the
  // fixture's reference. The empty job then flushes the queue before it is released. Streams made
  // with mlv false pass through the same uninit call, so it has to accept a stream without a
  // record.
  void TearDown() override {
    for (mrl_stream_t* s : streams_) {
      On([s] { _mlv_rctrl_uninit(s); });
      mrl_stream_release(s);
    }
    On([] {});
    osm_workqueue_release(wq_);
    mrl_config_release(config_);
    mrl_cir_double_reset();
    kdispatch_testclock_disable();
  }
  // Builds a stream from the internal creator with just the two interface entries these tests call
  // and the rate control table for the chosen variant. The stream goes into streams_ before it is
  // opened, so TearDown releases it even when the open fails. Returns null only if the create
  // fails.
  mrl_stream_t* Make(bool mlv, uint32_t min = 100, uint32_t max = 2500, uint32_t target = 500) {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_VIDEO;
    p.src_userid = "me";
    p.dst_userid = "room";
    p.dir = MRL_DIR_SEND;
    p.config = config_;
    p.comm_type = 2;
    p.wq = wq_;
    mrl_stream_iface_t iface{};
    iface.set_target_bitrate = _video_iface_set_target_bitrate;
    iface.set_hq_mode = _video_iface_set_hq_mode;
    mrl_stream_rc_iface_t rc = _mrl_stream_video_rc_iface(mlv);
    mrl_stream_t* s = _mrl_stream_create_with_release_func(sizeof(mrl_stream_video_t), &p, 0, &iface, &rc, nullptr);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    streams_.push_back(s);
    mrl_stream_open_param_t op{};
    bool opened = false;
    On([&] { opened = mrl_stream_open(s, &op, false); });
    EXPECT_TRUE(opened);
    // Written after the open, so the test's figures replace whatever the open put there. Plain
    // assignment also bypasses the clamp and sends no control, which keeps Staged() limited to
    // what the code under test stages.
    s->min_kbps = min;
    s->max_kbps = max;
    s->target_kbps = target;
    if (mlv) On([s] { _mlv_rctrl_init(s); });
    return s;
  }
  // Runs fn on the work queue and returns when it has finished. The captureless lambda turns into
  // the plain function pointer the queue takes, and fn travels by address, which is sound because
  // the call blocks while fn is on this stack.
  void On(std::function<void()> fn) {
    osm_workqueue_sync(wq_, [](void* f) { (*static_cast<std::function<void()>*>(f))(); }, &fn);
  }
  // Moving the clock makes timers due; the empty job afterwards waits for what their expiry had
  // already put on the work queue, so a test can read the stream's state right after the call.
  void Advance(uint64_t ns) {
    kdispatch_testclock_advance(ns);
    On([] {});
  }
  // Calls the update entry the way a rate controller would, through the stream's own function
  // table, whose generic pointer is cast back to its real type. The offer goes in as kbps while
  // the result and the record are in bps. Without r the record goes to a scratch one.
  uint32_t Update(mrl_stream_t* s, uint32_t ccfs, uint32_t kbps, mrl_stream_rc_target_update_t* r = nullptr) {
    mrl_stream_rc_target_update_t local{};
    uint32_t out = 0;
    auto fn = reinterpret_cast<mrl_stream_rc_update_fn>(s->rc_iface.fn[MRL_STREAM_RC_UPDATE]);
    On([&] { out = fn(s, ccfs, kbps, r ? r : &local); });
    return out;
  }
  // Values of the modify control with `key` the stream received, in order.
  std::vector<uint64_t> Modified(mrl_stream_t* s, uint32_t key) {
    // A control that carries the key alone adds a 0, so size() still counts it. The probing-end
    // checks need just that count.
    std::vector<uint64_t> v;
    for (const MrlCirCtrl& c : mrl_cir_double_ctrls(s->cstrm))
      if (c.id == CIR_STREAM_CTRL_MODIFY_PARAM && !c.slots.empty() && static_cast<uint32_t>(c.slots[0]) == key)
        v.push_back(c.slots.size() > 1 ? c.slots[1] : 0);
    return v;
  }
  // Target bitrates staged through the set control, oldest first. Unlike Modified(), an entry
  // without a value is left out.
  std::vector<uint64_t> Staged(mrl_stream_t* s) {
    std::vector<uint64_t> v;
    for (const MrlCirCtrl& c : mrl_cir_double_ctrls(s->cstrm))
      if (c.id == CIR_STREAM_CTRL_SET_PARAM && c.slots.size() > 1 &&
          c.slots[0] == CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE)
        v.push_back(c.slots[1]);
    return v;
  }
  // Look the record up again for each check instead of keeping the pointer: a local network change
  // starts the record afresh.
  mrl_video_mlv_t* Mlv(mrl_stream_t* s) { return _mrl_video(s)->mlv; }

  mrl_config_t* config_ = nullptr;
  osm_workqueue_t* wq_ = nullptr;
  // One reference per stream is held here and given back in TearDown, so a test body must not
  // release what Make() returned.
  std::vector<mrl_stream_t*> streams_;
};

// A requested target in kbps, the stream's limits and the target that must come out.
struct ClampCase {
  uint32_t req, min, max, want;
};
// With limits 700~600, 800 passes the minimum and is then cut to 600; with 100~600, 50 is raised
// to 100 and 300 stays.
const ClampCase kClamps[] = {
    {800, 100, 600, 600}, {800, 700, 600, 600},  // the maximum wins over the minimum
    {50, 100, 600, 100},  {300, 100, 600, 300},
};

// Each case gets a new stream with a target of 0, so the first request is a change and must stage
// one value. The repeated request clamps to the same figure and must stage nothing more.
TEST_F(VideoRc, TargetIsClampedAndStagedOnlyWhenChanged) {
  for (const ClampCase& c : kClamps) {
    SCOPED_TRACE(testing::Message() << c.req << " in " << c.min << "~" << c.max);
    mrl_stream_t* s = Make(false, c.min, c.max, 0);
    On([&] { _video_iface_set_target_bitrate(s, c.req); });
    EXPECT_EQ(s->target_kbps, c.want);
    On([&] { _video_iface_set_target_bitrate(s, c.req); });
    EXPECT_EQ(Staged(s), std::vector<uint64_t>{c.want}) << "staged once, not again when unchanged";
  }
}

// The double's FEC answer, the state of this update and of the one before it, and the media
// bitrate expected from an offer of 1000 kbps at a ratio of 0.25.
struct FecCase {
  int32_t active;
  uint32_t ccfs, last_ccfs;
  uint32_t want_kbps;
  bool red;
};
// Redundancy takes its share only when FEC is active and neither the current nor the previous
// state is probing: 1000 x (1 - 0.25) = 750. One probing state on either side leaves the whole
// 1000 to media.
const FecCase kFec[] = {
    {1, MRL_CCFS_DEFAULT, MRL_CCFS_DEFAULT, 750, true},
    {1, MRL_CCFS_PROBING, MRL_CCFS_DEFAULT, 1000, false},
    {1, MRL_CCFS_DEFAULT, MRL_CCFS_PROBING, 1000, false},
    {0, MRL_CCFS_DEFAULT, MRL_CCFS_DEFAULT, 1000, false},
};

TEST_F(VideoRc, FecShareIsTakenOutsideProbing) {
  for (const FecCase& c : kFec) {
    SCOPED_TRACE(testing::Message() << "active " << c.active << " ccfs " << c.ccfs << " last " << c.last_ccfs);
    mrl_cir_double_answers()->fec_active = c.active;
    mrl_cir_double_answers()->fec_ratio = 0.25f;
    mrl_stream_t* s = Make(false, 100, 2000);
    // Planted by hand so that one update can be tested against a chosen predecessor; the update
    // itself overwrites it with the current state, as the last check of the loop shows.
    _mrl_video(s)->last_ccfs_state = c.last_ccfs;
    mrl_stream_rc_target_update_t r{};
    // The result is the stream's maximum, 2000 kbps in bps, and does not depend on the offer or
    // the FEC share.
    EXPECT_EQ(Update(s, c.ccfs, 1000, &r), 2000000u);
    EXPECT_EQ(s->target_kbps, c.want_kbps);
    EXPECT_EQ(r.media_bps, c.want_kbps * 1000);
    EXPECT_EQ(r.has_red, c.red);
    if (c.red) {
      // The ratio is applied to the media share and not to the offer: 750,000 x 0.25 = 187,500.
      // Media and redundancy then total 937,500, within the 1,000,000 offered.
      EXPECT_EQ(r.red_bps, 187500u);
    }
    EXPECT_EQ(r.max_bps, 2000000u);
    EXPECT_EQ(_mrl_video(s)->last_ccfs_state, c.ccfs);
  }
}

// The rate control's offer bounds what the stream sends: an offer below the
// stream's minimum (the per-network floor) lowers the encoder to the offer's
// media share, with and without redundancy, so that media and redundancy
// together stay within the offer; an offer above the minimum is clamped as
// before. An application's own target still meets the minimum
// (TargetIsClampedAndStagedOnlyWhenChanged).
struct OfferCase {
  int32_t fec_active;
  uint32_t min, offer;
  uint32_t want_kbps;
};
// The media share is cut to whole kbps: 418 x 0.75 = 313.5 gives 313. Redundancy on that is 78,250
// bps, so the total of 391,250 stays under 418,000.
const OfferCase kOffers[] = {
    {0, 400, 300, 300},  // the floor above a plain offer
    {1, 400, 418, 313},  // redundancy takes 25 % of the offer: media 313, below the floor
    {1, 100, 418, 313},  // a low floor: the same
    {1, 400, 800, 600},  // media share above the floor: unchanged
    {0, 400, 30, 30},
};

TEST_F(VideoRc, OfferBelowTheMinimumBoundsMediaAndRedundancy) {
  for (const OfferCase& c : kOffers) {
    SCOPED_TRACE(testing::Message() << "fec " << c.fec_active << " min " << c.min << " offer " << c.offer);
    mrl_cir_double_answers()->fec_active = c.fec_active;
    mrl_cir_double_answers()->fec_ratio = 0.25f;
    mrl_stream_t* s = Make(false, c.min, 2000, 500);
    mrl_stream_rc_target_update_t r{};
    Update(s, MRL_CCFS_DEFAULT, c.offer, &r);
    EXPECT_EQ(s->target_kbps, c.want_kbps);
    // The field alone would not show that the encoder was told, so the last staged value is
    // compared as well.
    EXPECT_EQ(Staged(s).back(), c.want_kbps);
    EXPECT_EQ(r.media_bps, c.want_kbps * 1000);
    EXPECT_LE(r.media_bps + (r.has_red ? r.red_bps : 0), c.offer * 1000);
  }
}

// The answers say that FEC is active at 0.25, so only the failing control can explain why the full
// 1000 kbps goes to media. The result is set before Make(), which means the open has to succeed
// with failing controls too.
TEST_F(VideoRc, FailedFecQueryCountsAsInactive) {
  mrl_cir_double_answers()->fec_active = 1;
  mrl_cir_double_answers()->fec_ratio = 0.25f;
  mrl_cir_double_set_ctrl_result(-1);
  mrl_stream_t* s = Make(false, 100, 2000);
  mrl_stream_rc_target_update_t r{};
  Update(s, MRL_CCFS_DEFAULT, 1000, &r);
  EXPECT_EQ(r.media_bps, 1000000u);
  EXPECT_FALSE(r.has_red);
  EXPECT_EQ(r.red_bps, 0u);
}

// The plain variant turns begin and end into one modify control each and passes the probe bitrate
// on in bps, unscaled. The MLV variant fills the same table entries, so a caller may invoke them
// without asking first, but they send nothing.
TEST_F(VideoRc, FecProbingVariantControls) {
  mrl_stream_t* s = Make(false);
  EXPECT_EQ(reinterpret_cast<mrl_stream_rc_caps_fn>(s->rc_iface.fn[MRL_STREAM_RC_CAPS])(s), 3u);
  On([s] {
    reinterpret_cast<mrl_stream_rc_begin_probe_fn>(s->rc_iface.fn[MRL_STREAM_RC_BEGIN_PROBE])(s, 300000);
    reinterpret_cast<mrl_stream_rc_end_probe_fn>(s->rc_iface.fn[MRL_STREAM_RC_END_PROBE])(s);
  });
  EXPECT_EQ(Modified(s, CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS), std::vector<uint64_t>{300000});
  EXPECT_EQ(Modified(s, CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_END).size(), 1u);
  // The MLV variant leaves probing to its own machine.
  mrl_stream_t* m = Make(true);
  EXPECT_EQ(reinterpret_cast<mrl_stream_rc_caps_fn>(m->rc_iface.fn[MRL_STREAM_RC_CAPS])(m), 3u);
  On([m] {
    reinterpret_cast<mrl_stream_rc_begin_probe_fn>(m->rc_iface.fn[MRL_STREAM_RC_BEGIN_PROBE])(m, 300000);
    reinterpret_cast<mrl_stream_rc_end_probe_fn>(m->rc_iface.fn[MRL_STREAM_RC_END_PROBE])(m);
  });
  EXPECT_TRUE(Modified(m, CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS).empty());
  EXPECT_TRUE(Modified(m, CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_END).empty());
}

// Switching HQ on replaces only the minimum here, 300 to 1500, and the target of 400 is pulled up
// with it. The earlier minimum and maximum must be remembered, since switching it off has to bring
// back 300 and 2500.
TEST_F(VideoRc, HqModeTakesTheNetworkMinimumAndRestoresThePair) {
  mrl_stream_t* s = Make(false, 300, 2500, 400);
  On([s] { _video_iface_set_hq_mode(s, true); });
  EXPECT_EQ(s->min_kbps, 1500u);  // ether's CNF_VTX_HQ_BR_MIN_KBPS
  EXPECT_EQ(s->max_kbps, 2500u);
  EXPECT_EQ(s->target_kbps, 1500u) << "the target follows the new minimum";
  On([s] { _video_iface_set_hq_mode(s, false); });
  EXPECT_EQ(s->min_kbps, 300u);
  EXPECT_EQ(s->max_kbps, 2500u);
}

// low_exp_sec is the length of the next LOW period: entering LOW starts the timer with it and then
// doubles it. Four rounds take it 20, 40, 80, 160, and the next doubling to 320 is cut to 300.
TEST_F(VideoRc, MlvLowPeriodsDouble) {
  mrl_cir_double_answers()->reqd_kbps = 1000;
  mrl_stream_t* s = Make(true);
  ASSERT_NE(Mlv(s), nullptr);
  EXPECT_EQ(Mlv(s)->low_exp_sec, 20u);
  const uint32_t periods[] = {20, 40, 80, 160};
  for (uint32_t period : periods) {
    SCOPED_TRACE(period);
    Update(s, MRL_CCFS_THROTTLED, 400);
    ASSERT_EQ(Mlv(s)->state, MRL_MLV_LOW);
    EXPECT_EQ(s->target_kbps, 400u) << "LOW follows the controller's offer";
    // Stops half a second short of the expiry and the later one-second step ends half a second
    // past it, so both sides of the limit are checked. In the first round that is 19.5 s and 20.5
    // s.
    Advance(period * kSec - kSec / 2);
    EXPECT_NE(Mlv(s)->low_timer, nullptr) << "still within the LOW period";
    Update(s, MRL_CCFS_DEFAULT, 900);
    EXPECT_EQ(Mlv(s)->state, MRL_MLV_LOW) << "a running timer holds LOW";
    Advance(kSec);
    EXPECT_EQ(Mlv(s)->low_timer, nullptr);
    Update(s, MRL_CCFS_DEFAULT, 900);  // 900 > 0.85 x 1000
    ASSERT_EQ(Mlv(s)->state, MRL_MLV_NORMAL);
    EXPECT_EQ(s->target_kbps, 1000u) << "NORMAL holds the required bitrate";
  }
  EXPECT_EQ(Mlv(s)->low_exp_sec, 300u) << "capped at the maximum";
}

struct ProbeCase {
  int32_t enc;
  uint64_t probe_kbps;
};
// With 1000 kbps required, an encoder at 700 lacks 300 and one at 0 lacks all 1000. At 990 the gap
// of 10 is raised to 50, and an encoder already above the requirement, at 1100, probes with 2000.
const ProbeCase kProbes[] = {{700, 300}, {990, 50}, {1100, 2000}, {0, 1000}};

TEST_F(VideoRc, MlvProbesWithTheMissingBitrate) {
  for (const ProbeCase& c : kProbes) {
    SCOPED_TRACE(c.enc);
    mrl_cir_double_answers()->reqd_kbps = 1000;
    mrl_cir_double_answers()->enc_kbps = c.enc;
    mrl_stream_t* s = Make(true);
    Update(s, MRL_CCFS_THROTTLED, 400);
    // Exactly the first LOW period. While the timer runs the state is held at LOW, so the machine
    // could not move on to probing without this step.
    Advance(20 * kSec);
    ASSERT_EQ(Mlv(s)->low_timer, nullptr);
    Update(s, MRL_CCFS_PROBING, 500);  // 500 does not reach 850
    ASSERT_EQ(Mlv(s)->state, MRL_MLV_PROBING);
    EXPECT_EQ(Modified(s, CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS), std::vector<uint64_t>{c.probe_kbps * 1000});
    Update(s, MRL_CCFS_PROBING, 520);
    EXPECT_EQ(Mlv(s)->state, MRL_MLV_PROBING);
    EXPECT_EQ(Modified(s, CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS).size(), 1u) << "a second PROBING changes nothing";
    // Back from probing: reach gives NORMAL, with the probe ended.
    Update(s, MRL_CCFS_DEFAULT, 900);
    EXPECT_EQ(Mlv(s)->state, MRL_MLV_NORMAL);
    EXPECT_EQ(Modified(s, 0x100025).size(), 1u);
  }
}

TEST_F(VideoRc, MlvIgnoresARequiredBitrateOfZero) {
  mrl_stream_t* s = Make(true, 150);
  mrl_cir_double_answers()->reqd_kbps = 0;
  Update(s, MRL_CCFS_DEFAULT, 800);
  EXPECT_EQ(Mlv(s)->reqd_kbps, 0u);
  EXPECT_EQ(s->target_kbps, 150u) << "NORMAL targets 0, which the clamp raises to the minimum";
  // A real figure first, then 0 again: the later 0 must leave the stored 600 alone and not pull
  // the target back down to the minimum.
  mrl_cir_double_answers()->reqd_kbps = 600;
  Update(s, MRL_CCFS_DEFAULT, 800);
  mrl_cir_double_answers()->reqd_kbps = 0;
  Update(s, MRL_CCFS_DEFAULT, 800);
  EXPECT_EQ(Mlv(s)->reqd_kbps, 600u);
  EXPECT_EQ(s->target_kbps, 600u);
}

TEST_F(VideoRc, LocalNetworkChangeStartsTheRecordAfresh) {
  mrl_cir_double_answers()->reqd_kbps = 1000;
  mrl_stream_t* s = Make(true);
  // Taken before LOW is entered, so that the timer's own reference shows up as exactly one more.
  const int32_t refs = osm_obj_get_refcnt(s);
  Update(s, MRL_CCFS_THROTTLED, 400);
  ASSERT_EQ(Mlv(s)->state, MRL_MLV_LOW);
  ASSERT_EQ(Mlv(s)->low_exp_sec, 40u);
  EXPECT_EQ(osm_obj_get_refcnt(s), refs + 1) << "the low timer holds the stream";
  On([s] { _mrl_stream_video_rc_local_net_changed(s); });
  ASSERT_NE(Mlv(s), nullptr);
  EXPECT_EQ(Mlv(s)->state, MRL_MLV_NORMAL);
  EXPECT_EQ(Mlv(s)->reqd_kbps, 0u);
  EXPECT_EQ(Mlv(s)->low_exp_sec, 20u);
  EXPECT_EQ(Mlv(s)->low_timer, nullptr);
  // The cancelled timer gives its reference back from its cancel handler,
  // which runs on the dispatch layer's own threads.
  EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(s) == refs; }, 10000))
      << "the cancelled timer kept its reference: " << osm_obj_get_refcnt(s) << " against " << refs;
}

}  // namespace

namespace {

// Random CCFS states, offers, required and encoder bitrates and timer
// expiries against the Python model of the MLV table.
TEST_F(VideoRc, MlvAgreesWithModelOverRandomSequences) {
  // The seed is fixed and the numbers are reduced with % and not through a distribution, whose
  // results differ between standard libraries. A failing step can therefore be reproduced on
  // another platform.
  std::mt19937 rng(1218);
  // trace is the model's input: N for a new stream, X for an expiry, U for an update with its four
  // inputs. mine gets one line per step, so the model must print nothing for an N.
  std::ostringstream trace, mine;
  // Indexed by the state's value, so the three MLV states have to be numbered 0 to 2.
  int seen[3] = {0, 0, 0};
  for (int seq = 0; seq < 200; ++seq) {
    mrl_stream_t* s = Make(true, 100, 2500, 500);
    trace << "N\n";
    for (int step = 0; step < 40; ++step) {
      if (rng() % 6 == 0) {
        // X is written whether or not a timer was running, so the model has to take it as no
        // change when there is none.
        Advance(400 * kSec);  // past the longest LOW period
        trace << "X\n";
      } else {
        const uint32_t ccfs = rng() % 4;
        const uint32_t target = 50 + rng() % 2000;
        // Now and then no required bitrate, or the same as before.
        const int32_t reqd = (rng() % 5 == 0) ? 0 : static_cast<int32_t>(200 + (rng() % 4) * 300);
        const int32_t enc = static_cast<int32_t>(rng() % 1500);
        mrl_cir_double_answers()->reqd_kbps = reqd;
        mrl_cir_double_answers()->enc_kbps = enc;
        Update(s, ccfs, target);
        trace << "U " << ccfs << ' ' << target << ' ' << reqd << ' ' << enc << '\n';
      }
      const std::vector<uint64_t> probes = Modified(s, CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS);
      seen[Mlv(s)->state]++;
      // State, target in kbps, number of probes so far, last probe in bps, next LOW period in
      // seconds, timer running or not. The model prints the same fields in the same order, since
      // the lines are compared as text.
      mine << Mlv(s)->state << ' ' << s->target_kbps << ' ' << probes.size() << ' '
           << (probes.empty() ? 0 : probes.back()) << ' ' << Mlv(s)->low_exp_sec << ' '
           << (Mlv(s)->low_timer ? 1 : 0) << '\n';
    }
  }
  char in_path[] = "/tmp/mlv-trace-XXXXXX";
  // mkstemp rewrites the X's in place, which is why the path is a writable array. It also creates
  // the file, so the descriptor can be closed and the file opened again by name.
  int fd = mkstemp(in_path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string out_path = std::string(in_path) + ".out";
  { std::ofstream(in_path) << trace.str(); }
  // The trace is complete on disk by now, because the temporary stream above closed at the end of
  // its statement.
  const std::string cmd = std::string(MRL_TEST_PYTHON) + " " + MRL_TEST_MLV_MODEL + " < " + in_path + " > " + out_path;
  const int rc = std::system(cmd.c_str());
  std::stringstream model;
  model << std::ifstream(out_path).rdbuf();
  // Both files go before the exit code is asserted, since a failing ASSERT leaves the test at
  // once.
  std::remove(in_path);
  std::remove(out_path.c_str());
  ASSERT_EQ(rc, 0);
  std::istringstream a(mine.str()), b(model.str());
  std::string la, lb;
  int line = 0;
  while (std::getline(a, la)) {
    ++line;
    ASSERT_TRUE(std::getline(b, lb)) << "model ended early at step " << line;
    ASSERT_EQ(la, lb) << "step " << line;
  }
  // The model must not have lines left over either; together with the count of 8000 this rules out
  // a comparison that passes on a cut-off run.
  EXPECT_FALSE(std::getline(b, lb));
  EXPECT_EQ(line, 200 * 40);
  // The sequences reach every state, each a fair number of times.
  for (int n : seen) EXPECT_GT(n, 50);
}

}  // namespace
