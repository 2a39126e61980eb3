// Media sets over recording streams, the real media channel on loopback and
// real offer/answer entities; timers run on the dispatch layer's test clock.
#include "callengine/mediaset/mrl_media.h"

#include <gtest/gtest.h>

#include <dispatch/kdispatch_testclock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_mchan.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_media_int.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "callengine/testing/mrl_media_standin.h"
#include "runtime/osm_array.h"
#include "media/core/cir_frame.h"
#include "runtime/osm_workqueue.h"
#include "signalling/lumo/qrn_lumo_channel.h"
#include "signalling/testing/qrn_loopback_pair.h"

namespace {

// A copy of the event fields the tests compare, taken inside the callback. The stream pointer
// carries no reference and serves only for comparison.
struct Evt {
  uint32_t evt;
  mrl_stream_t* stream;
  uint8_t flag;
  uint32_t v1;
};

// The base fixture keeps one array of sets and collects their events in evts_. That vector has no
// lock, so a test whose set lives on another thread's queue must cause events through OnQueue and
// read them after it returns. Sets run on media_q_, which is wq_ unless a derived fixture switches
// it before calling Add.
class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wq_ = osm_workqueue_create(nullptr, "mrc-wq", 1);
    media_q_ = wq_;
    config_ = mrl_config_create("mm-test");
    arr_ = osm_array_create(nullptr);
    mchan_ = mrl_call_mchan_create(nullptr, "mrl-mchan", wq_);
  }
  void TearDown() override {
    // Both waits need media_q_, which may belong to the loop, so they come before loop_ is reset.
    // The first lets queued work finish while the sets still exist, the second lets the array's
    // release finish. The loudness log is shared between tests and is emptied so that the next one
    // starts from zero calls.
    Sync();
    osm_array_release(arr_);
    Sync();
    loop_.reset();
    mrl_call_mchan_release(mchan_);
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
    mrl_standin_loudness_clear();
  }
  void Sync() {
    // The empty block returns once the queue has reached it, so blocks queued earlier have run by
    // then.
    osm_workqueue_sync(media_q_, [](void*) {}, nullptr);
  }
  void OnQueue(const std::function<void()>& fn) {
    osm_workqueue_sync(
        media_q_, [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); },
        const_cast<std::function<void()>*>(&fn));
  }

  // The values differ from each other so that a swapped direction shows: 11 and 22 come back as
  // the send and receive stream's no_src_timeout_sec, and 7 and 2 as audio create arguments. The
  // returned set is borrowed from arr_; clearing or releasing the array ends its life.
  mrl_media_t* Add(uint32_t kind, const char* sess = "A") {
    mrl_media_param_t p{};
    p.sess_name = sess;
    p.kind = kind;
    p.config = config_;
    p.local_userid = "me";
    p.send_value = 11;
    p.recv_value = 22;
    p.audio.tx[0] = 7;
    p.audio.rx[1] = 2;
    // The callback has to be captureless, so the fixture travels in evt_ctx and comes back as the
    // event's ctx.
    p.evt_cb = [](mrl_media_evt_data_t* e) {
      static_cast<MediaTest*>(e->ctx)->evts_.push_back({e->evt, e->stream, e->flag, e->v1});
    };
    p.evt_ctx = this;
    EXPECT_TRUE(mrl_media_arr_add_new(arr_, nullptr, media_q_, &p));
    return mrl_media_arr_find(arr_, kind, 0);
  }
  // A stream of `m`; a send stream when `send`.
  mrl_stream_t* Stream(mrl_media_t* m, bool send, const char* peer = "peer") {
    // No direction is passed: the set derives it from the side on which its local user id "me"
    // stands. The caller owns the returned reference and must release it, even after adding the
    // stream to a set.
    return send ? mrl_media_create_stream(m, "me", nullptr, peer, nullptr, nullptr, 0)
                : mrl_media_create_stream(m, peer, nullptr, "me", nullptr, nullptr, 0);
  }
  // The far end of the media channel on loopback; made by the tests that send.
  MrlMchanLoop& Loop() {
    if (!loop_) loop_ = std::make_unique<MrlMchanLoop>();
    return *loop_;
  }
  // The commands the far end received: every one the media channel sent.
  std::vector<MrlStrmCtrl> Sent() {
    // The list is cumulative and is parsed afresh on each call, so tests expect sizes 1, 2, 3 as
    // commands go out. Loop().Forget() starts the count again.
    std::vector<MrlStrmCtrl> out;
    for (const auto& pkt : Loop().DataReqs()) out.push_back(mrl_standin_parse_strm_ctrl(pkt));
    return out;
  }
  std::vector<uint32_t> EvtKinds() {
    std::vector<uint32_t> out;
    for (const auto& e : evts_) out.push_back(e.evt);
    return out;
  }

  osm_workqueue_t* wq_ = nullptr;
  // The queue the media sets run on: the tests' own, or the one they share
  // with their media channel, as a call's do.
  osm_workqueue_t* media_q_ = nullptr;
  mrl_config_t* config_ = nullptr;
  osm_array_t* arr_ = nullptr;
  mrl_call_mchan_t* mchan_ = nullptr;
  std::unique_ptr<MrlMchanLoop> loop_;
  std::vector<Evt> evts_;
};

TEST(MediaCreate, RefusesBadRecords) {
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "mrc-wq", 1);
  mrl_config_t* cfg = mrl_config_create("c");
  mrl_media_param_t ok{};
  ok.kind = MRL_MEDIA_KIND_VIDEO;
  ok.config = cfg;
  ok.sess_name = "V";
  // Each bad record is a copy of the good one with a single field broken, so a refusal can come
  // from that field alone. The null record and the null queue are tried as arguments.
  mrl_media_param_t no_kind = ok;
  no_kind.kind = 0;
  mrl_media_param_t no_cfg = ok;
  no_cfg.config = nullptr;
  EXPECT_EQ(mrl_media_create(nullptr, wq, nullptr), nullptr);
  EXPECT_EQ(mrl_media_create(nullptr, wq, &no_kind), nullptr);
  EXPECT_EQ(mrl_media_create(nullptr, wq, &no_cfg), nullptr);
  EXPECT_EQ(mrl_media_create(nullptr, nullptr, &ok), nullptr);
  mrl_media_t* m = mrl_media_create(nullptr, wq, &ok);
  ASSERT_NE(m, nullptr);
  // The name is "mm:", a label for the kind, a slash and the session name. For a data set the
  // label comes from the service type, which gives "mm:PRESENTATION/D" below.
  EXPECT_STREQ(mrl_media_get_name(m), "mm:VIDEO/V");
  mrl_media_release(m);
  ok.kind = MRL_MEDIA_KIND_DATA;
  ok.data_svc_type = MRL_MEDIA_DATA_SVC_PRESENTATION;
  ok.sess_name = "D";
  m = mrl_media_create(nullptr, wq, &ok);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(mrl_media_get_name(m), "mm:PRESENTATION/D");
  mrl_media_release(m);
  mrl_config_release(cfg);
  osm_workqueue_release(wq);
}

TEST(MediaPmap, CodecKindTable) {
  const struct {
    const char* name;
    bool applied;
    uint32_t codec;
  } cases[] = {
      {"normal-audio", true, 3},      {"normal-video", true, 10},     {"avc-video", true, 3},
      {"rvk3-svc-sw-video", true, 4}, {"rvk3-svc-hw-video", true, 5}, {"svc-video", true, 6},
      {"data", false, 99},            {"bogus", false, 99},
  };
  for (const auto& c : cases) {
    // The 99 is a marker no known name produces: finding it afterwards proves that the codec was
    // not written. The kind passed is VIDEO in every row, yet "normal-audio" still applies and
    // yields 3, so here the name decides the codec. "avc-video" yields 3 as well, so the number
    // alone does not tell audio from video.
    mrl_media_strm_attr_t a{};
    a.codec = 99;
    a.bitrate = 0;
    a.fps_or_ch = 0;
    EXPECT_EQ(_apply_pmap(MRL_MEDIA_KIND_VIDEO, &a, c.name), c.applied) << c.name;
    EXPECT_EQ(a.codec, c.codec) << c.name;
    if (!c.applied) {
      EXPECT_EQ(a.bitrate, 0u) << c.name << ": untouched";
      EXPECT_EQ(a.clock_rate, 0u) << c.name;
      EXPECT_EQ(a.fps_or_ch, 0u) << c.name;
    }
  }
  mrl_media_strm_attr_t a{};
  // Only the bitrate is set beforehand. It must survive at 55, while the clock rate, still 0, has
  // to be filled in.
  a.bitrate = 55;
  ASSERT_TRUE(_apply_pmap(MRL_MEDIA_KIND_AUDIO, &a, "normal-audio"));
  EXPECT_EQ(a.bitrate, 55u) << "a negotiated bitrate stays";
  EXPECT_GT(a.clock_rate, 0u);
}

// An entity with one session "A" of `dir`, role `role`.
hld_entity_t* Entity(uint32_t role, uint32_t dir, const char* name = "A") {
  hld_entity_t* e = hld_entity_create(nullptr, "e");
  // The role decides which id of each pair below is the local one. The pairs keep fixed distances:
  // 1000 and 2000 for the stream, one more for FEC and two more for the extra source id, so a test
  // can derive all of them from the first. The caller releases the entity.
  e->role = role;
  const int i = hld_entity_add_named_session(e, name, dir);
  hld_entity_sess_add_pmap(e, i, "normal-audio");
  hld_entity_set_rtp(e, i, 111, 1000, 2000);
  hld_entity_set_fec(e, i, 112, 0, 1001, 2001);
  hld_entity_add_rtp_xsrcid(e, i, 67, 1002, 2002);
  hld_entity_sess_set_directional_br(e, i, 1, 64);
  return e;
}

TEST_F(MediaTest, ApplyHaldenTakesIdsByRoleAndDirection) {
  const struct {
    uint32_t role;
    uint32_t tx_srcid, rx_srcid;
  } cases[] = {{2, 1000, 2000}, {1, 2000, 1000}};
  for (const auto& c : cases) {
    mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
    hld_entity_t* e = Entity(c.role, 3);
    // The return value is a mask of the kinds that found their session. With role 2 the set sends
    // with the first id of a pair, 1000, and receives with the second, 2000; with role 1 the two
    // swap. The FEC and extra ids must follow the same choice, so role 1 sends with 2001 and 2002.
    EXPECT_EQ(mrl_media_arr_apply_halden(arr_, e), MRL_MEDIA_KIND_AUDIO);
    EXPECT_EQ(m->tx_attr.srcid, c.tx_srcid) << "role " << c.role;
    EXPECT_EQ(m->rx_attr.srcid, c.rx_srcid) << "role " << c.role;
    EXPECT_EQ(m->tx_attr.fec_srcid, c.tx_srcid + 1);
    EXPECT_EQ(m->tx_attr.xsrcid, c.tx_srcid + 2);
    EXPECT_EQ(m->tx_attr.fec_pt, 112u);
    EXPECT_EQ(m->tx_attr.pt, 111u);
    EXPECT_EQ(m->tx_attr.bitrate, 64u);
    EXPECT_EQ(m->tx_attr.codec, 3u);
    uint32_t tx = 0, rx = 0;
    // The pair handed out here is the extra source ids, not the stream's own: 1002 and 2002 for
    // role 2, 2002 and 1002 for role 1.
    EXPECT_TRUE(mrl_media_get_rctrl_param(m, &tx, &rx));
    EXPECT_EQ(tx, c.tx_srcid + 2);
    EXPECT_EQ(rx, c.rx_srcid + 2);
    hld_entity_release(e);
    // Clearing the array destroys this round's set, so the lookup in the next round's Add cannot
    // return it. The pointer m must not be used after this.
    osm_array_clear(arr_);
  }
  // A session of another name: the kind stays out of the mask.
  Add(MRL_MEDIA_KIND_AUDIO);
  hld_entity_t* e = Entity(2, 3, "B");
  EXPECT_EQ(mrl_media_arr_apply_halden(arr_, e), 0u);
  hld_entity_release(e);
  EXPECT_EQ(mrl_media_arr_apply_halden(arr_, nullptr), 0u);
}

TEST_F(MediaTest, BothDirectionsEndTheWalk) {
  mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
  hld_entity_t* e = Entity(2, 3);
  const int j = hld_entity_add_named_session(e, "A", 1);  // would overwrite the send block
  hld_entity_sess_add_pmap(e, j, "normal-audio");
  hld_entity_set_rtp(e, j, 9, 5555, 6666);
  // The first session has direction 3, which fills the send and the receive block at once, so the
  // search through the sessions ends there. Had it gone on, the send-only second session would
  // have put 5555 in place of 1000.
  EXPECT_EQ(mrl_media_arr_apply_halden(arr_, e), MRL_MEDIA_KIND_AUDIO);
  EXPECT_EQ(m->tx_attr.srcid, 1000u) << "the second session is not read";
  hld_entity_release(e);
}

TEST_F(MediaTest, StreamCreationByLocalSide) {
  mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
  mrl_stream_t* tx = Stream(m, true);
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(mrl_stream_get_dir(tx), 1u);
  EXPECT_EQ(mrl_standin_stream_last_param().no_src_timeout_sec, 11u);
  EXPECT_EQ(mrl_standin_stream_record(tx).create_args[0], 7u);
  mrl_stream_t* rx = Stream(m, false);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(mrl_stream_get_dir(rx), 2u);
  EXPECT_EQ(mrl_standin_stream_last_param().no_src_timeout_sec, 22u);
  EXPECT_EQ(mrl_standin_stream_record(rx).create_args[3], 2u) << "the variant";
  EXPECT_EQ(mrl_media_create_stream(m, "x", nullptr, "y", nullptr, nullptr, 0), nullptr) << "neither side is local";
  // The set's opaque values go into the create record unchanged.
  mrl_media_param_t p{};
  // Only the address of this variable matters. It stands in for an engine handle and is compared,
  // so that any change to the opaque value on its way to the stream would show.
  int engine = 0;
  p.sess_name = "D";
  p.kind = MRL_MEDIA_KIND_DATA;
  p.data_svc_type = MRL_MEDIA_DATA_SVC_PRESENTATION;
  p.config = config_;
  p.call_value = &engine;
  p.call_value2 = 2;
  p.recv_value = 33;
  p.strm_text = "/logs";
  p.presn.param = 90000;
  // This set is created directly and is in no array, so the test owns it and releases it at the
  // end. It has no local user id, which is why the null destination below counts as the local side
  // and makes a receive stream.
  mrl_media_t* d = mrl_media_create(nullptr, wq_, &p);
  ASSERT_NE(d, nullptr);
  osm_ostr_t* chan = osm_ostr_create_with_str(nullptr, "sub");
  mrl_stream_t* ps = mrl_media_create_stream(d, "peer", "svc", nullptr, nullptr, chan, 4);
  ASSERT_NE(ps, nullptr) << "an absent local id matches an absent destination";
  const mrl_stream_param_t& got = mrl_standin_stream_last_param();
  EXPECT_EQ(got.cir, reinterpret_cast<cir_inst_t*>(&engine));
  EXPECT_EQ(got.comm_type, 2u);
  EXPECT_EQ(got.no_src_timeout_sec, 33u);
  EXPECT_STREQ(got.medialog_dir, "/logs");
  EXPECT_EQ(got.chan_name, chan);
  EXPECT_EQ(got.chan_id, 4u);
  EXPECT_EQ(got.dir, 2u);
  EXPECT_EQ(got.user_data, d);
  EXPECT_EQ(mrl_standin_stream_record(ps).create_args[0], 90000u);
  // Transport session events reach the streams of the given direction only.
  ASSERT_TRUE(mrl_media_open_and_add_stream(d, ps, 1, 0, false));
  // The third argument is a direction: 1 passes the receive stream by and 2 reaches it. The set
  // has not been opened, so delivery depends on the stream having been added, not on an open set.
  mrl_media_put_mxtp_sess_event(d, 4, 1, nullptr);
  EXPECT_TRUE(mrl_standin_stream_record(ps).calls.empty()) << "a send-side event";
  mrl_media_put_mxtp_sess_event(d, 4, 2, nullptr);
  EXPECT_EQ(mrl_standin_stream_record(ps).calls.back(), "mxtp-evt");
  mrl_media_put_mxtp_sess_event(m, 4, 1, nullptr);  // not a data set: refused
  EXPECT_TRUE(mrl_standin_stream_record(tx).calls.empty());
  osm_ostr_release(chan);
  mrl_stream_release(ps);
  mrl_media_release(d);
  mrl_stream_release(tx);
  mrl_stream_release(rx);
}

TEST_F(MediaTest, OpenBindsSavedPairsAndKeepsUnboundStreamsClosed) {
  mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
  hld_entity_t* e = Entity(2, 3);
  mrl_media_arr_apply_halden(arr_, e);
  hld_entity_release(e);
  mrl_stream_t* bound = Stream(m, true);
  mrl_stream_t* unbound = Stream(m, false);
  // Source id 0 asks for the negotiated one, while the FEC id is given as 77. The open below must
  // therefore use 1000 from the entity together with 77, not the negotiated FEC id 1001.
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, bound, 0, 77, false));
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, unbound, 0, 0, false));
  // The unbound one has no pair: drop its entry as a stream added without one.
  ASSERT_TRUE(osm_hashmap_remove(m->srcid_map, "peer::me", 8));
  EXPECT_TRUE(mrl_standin_stream_record(bound).calls.empty()) << "nothing opens before the set";
  // Opening goes through the added streams and looks up the saved pair of each by its key. A
  // stream without a pair is passed over and the set still opens.
  ASSERT_TRUE(mrl_media_open(m, mchan_));
  EXPECT_TRUE(mrl_media_open(m, mchan_)) << "opening twice is harmless";
  // This is a copy, so calls made on the stream later do not alter what is checked here.
  const MrlStreamRecord rb = mrl_standin_stream_record(bound);
  ASSERT_FALSE(rb.calls.empty());
  EXPECT_EQ(rb.calls.front(), "open");
  EXPECT_TRUE(rb.open_start) << "started by the session's initial state";
  EXPECT_EQ(rb.open.srcid, 1000u) << "0 takes the negotiated id";
  EXPECT_EQ(rb.open.fec_srcid, 77u);
  EXPECT_EQ(rb.open.target_kbps, 64u);
  EXPECT_TRUE(mrl_standin_stream_record(unbound).calls.empty());
  // A stream added to the open set whose open fails is not kept.
  mrl_stream_t* bad = Stream(m, true, "other");
  // In an open set, adding a stream opens it at once, so the failure surfaces in the add itself.
  // The count staying at 2 shows that the stream was taken out again; the test still owns its
  // reference.
  mrl_standin_stream_set_open_ok(bad, false);
  EXPECT_FALSE(mrl_media_open_and_add_stream(m, bad, 5, 0, false));
  EXPECT_EQ(osm_array_get_count(mrl_media_get_streams(m)), 2u);
  EXPECT_TRUE(mrl_media_get_close_flag(m, 1));
  EXPECT_TRUE(mrl_media_get_close_flag(m, 2));
  // The first removal succeeds although the stream never opened, and the second finds nothing and
  // returns false.
  EXPECT_TRUE(mrl_media_remove_stream(m, unbound));
  EXPECT_FALSE(mrl_media_remove_stream(m, unbound));
  mrl_media_close(m);
  EXPECT_EQ(mrl_standin_stream_record(bound).calls.back(), "close-100");
  mrl_stream_release(bad);
  mrl_stream_release(bound);
  mrl_stream_release(unbound);
}

// The saved pair's key names both sides, each with its service id when it
// has one; lookups match a missing service id with an empty one.
TEST_F(MediaTest, SourceIdKeysAndLookups) {
  mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
  // The receive stream has a null service id on its local side and the send stream an empty one.
  // The saved keys differ for the two, "peer@s1::me" without a separator after "me" and
  // "me@::peer@s1" with one, while the lookups further down treat null and empty alike.
  mrl_stream_t* rx = mrl_media_create_stream(m, "peer", "s1", "me", nullptr, nullptr, 9);
  mrl_stream_t* tx = mrl_media_create_stream(m, "me", "", "peer", "s1", nullptr, 0);
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, rx, 300, 301, false));
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, tx, 400, 0, false));
  void* obj = nullptr;
  EXPECT_TRUE(osm_hashmap_get_objpt(m->srcid_map, "peer@s1::me", 11, &obj));
  EXPECT_TRUE(osm_hashmap_get_objpt(m->srcid_map, "me@::peer@s1", 12, &obj)) << "an empty id keeps its separator";
  EXPECT_EQ(mrl_media_find_stream(m, "peer", "s1", "me", "", 9), rx);
  EXPECT_EQ(mrl_media_find_stream(m, "me", nullptr, "peer", "s1", 0), tx);
  EXPECT_EQ(mrl_media_find_stream(m, "peer", "s1", "me", nullptr, 0), nullptr) << "channel id differs";
  ASSERT_TRUE(mrl_media_open(m, mchan_));
  EXPECT_EQ(mrl_standin_stream_record(rx).open.fec_srcid, 301u);
  // The searches over the whole array return a reference that the caller must release, unlike
  // mrl_media_find_stream above, whose result is used without a release. Source id 0 matches
  // nothing, and the search by channel needs both the source id and the channel id to agree.
  mrl_stream_t* found = mrl_media_arr_find_stream_by_srcid(arr_, 300);
  EXPECT_EQ(found, rx);
  mrl_stream_release(found);
  EXPECT_EQ(mrl_media_arr_find_stream_by_srcid(arr_, 0), nullptr);
  EXPECT_EQ(mrl_media_arr_find_stream_by_chan(arr_, 300, 1), nullptr);
  found = mrl_media_arr_find_stream_by_chan(arr_, 300, 9);
  EXPECT_EQ(found, rx);
  mrl_stream_release(found);
  // Pairing needs a send and a receive stream in the set; the call is recorded on the send stream.
  mrl_media_pair_audio_streams(m);
  EXPECT_EQ(mrl_standin_stream_record(tx).calls.back(), "pair");
  mrl_stream_release(rx);
  mrl_stream_release(tx);
}

TEST_F(MediaTest, LoudnessCachedBeforeOpenAppliesInOrder) {
  mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
  mrl_stream_t* tx = Stream(m, true);
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, tx, 1, 0, false));
  // The set is not open yet, so both changes are accepted and kept. Opening replays them in the
  // order they came, flags 1 and then 2, and passes reset as false although both were given with
  // true. Only the change made after the open keeps its reset.
  EXPECT_TRUE(mrl_media_audio_notify_hw_loudness(m, 1, 1, true));
  EXPECT_TRUE(mrl_media_audio_notify_hw_loudness(m, 2, 0, true));
  EXPECT_TRUE(mrl_standin_loudness_calls().empty());
  ASSERT_TRUE(mrl_media_open(m, mchan_));
  auto calls = mrl_standin_loudness_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].flags, 1u);
  EXPECT_EQ(calls[1].flags, 2u);
  EXPECT_FALSE(calls[0].reset);
  EXPECT_FALSE(calls[1].reset);
  EXPECT_EQ(calls[0].tx, tx);
  EXPECT_TRUE(mrl_media_audio_notify_hw_loudness(m, 1, 2, true));
  calls = mrl_standin_loudness_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[2].reset) << "after open the change goes straight on";
  mrl_media_t* v = Add(MRL_MEDIA_KIND_VIDEO);
  EXPECT_FALSE(mrl_media_audio_notify_hw_loudness(v, 1, 1, false));
  // The preferred codec: 2 only with bit 0x100 of the receive version and a level above 2.
  const struct {
    uint32_t ver;
    int32_t level;
    uint32_t want;
  } prefer[] = {{0x100, 3, 2}, {0x100, 2, 1}, {0x1, 5, 1}, {0x101, 4, 2}};
  for (const auto& c : prefer) {
    // The version is written straight into the receive block because no entity was applied. The
    // row 0x101 shows that a bit is tested and not the whole value: with level 4 it gives 2, while
    // 0x100 with level 2 falls back to 1.
    v->rx_attr.codec_ver = c.ver;
    EXPECT_EQ(mrl_media_video_get_prefer_codec(v, c.level), c.want) << c.ver << "/" << c.level;
  }
  EXPECT_EQ(mrl_media_video_get_prefer_codec(m, 3), 0u) << "not a video set";
  mrl_stream_release(tx);
}

TEST_F(MediaTest, ConcurrencyCountersOnTheTestClock) {
  // With the test clock on, time moves only through the advance calls, given in nanoseconds, so
  // the exact millisecond values below hold. It is enabled before the set exists, so that no time
  // stamp comes from the real clock.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
  EXPECT_EQ(mrl_media_get_longest_concurr_streams_cnt(m, 1), 0u) << "never ran";
  EXPECT_EQ(mrl_media_get_longest_concurr_streams_cnt(m, 3), 0u);
  ASSERT_TRUE(mrl_media_open(m, mchan_));
  mrl_stream_t* a = Stream(m, true, "p1");
  mrl_stream_t* b = Stream(m, true, "p2");
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, a, 1, 0, false));
  kdispatch_testclock_advance(100000000);  // 100 ms with one stream
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, b, 2, 0, false));
  kdispatch_testclock_advance(100000000);  // 100 ms with two
  // A change in the number of streams books the time since the last change under the old number.
  // Slot 1 now holds 100 ms and slot 2 holds 100 ms: the tie goes to 1, and their sum is the
  // running duration of 200 ms.
  ASSERT_TRUE(mrl_media_remove_stream(m, b));
  EXPECT_EQ(mrl_media_get_longest_concurr_streams_cnt(m, 1), 1u) << "equal times: the smaller count";
  EXPECT_EQ(mrl_media_get_running_duration_msec(m, 1), 200u);
  // 64 streams or more count in slot 64, which neither reader includes.
  std::vector<mrl_stream_t*> many;
  // Stream a is still in the set, so these 64 make 65, which is counted in the capped slot 64. The
  // clock stands still during the loop, so the counts passed on the way up gain no time.
  for (int i = 0; i < 64; ++i) {
    char peer[8];
    snprintf(peer, sizeof(peer), "q%d", i);
    many.push_back(Stream(m, true, peer));
    ASSERT_TRUE(mrl_media_open_and_add_stream(m, many.back(), 10 + i, 0, false));
  }
  kdispatch_testclock_advance(500000000);
  // Closing books the last stretch. The 500 ms land in slot 64, where index 0 is the send
  // direction, and the two readers keep their earlier answers of 200 and 1.
  mrl_media_close(m);
  EXPECT_EQ(m->concurr[0][64], 500u);
  EXPECT_EQ(mrl_media_get_running_duration_msec(m, 1), 200u);
  EXPECT_EQ(mrl_media_get_longest_concurr_streams_cnt(m, 1), 1u);
  for (mrl_stream_t* s : many) mrl_stream_release(s);
  kdispatch_testclock_disable();
  mrl_stream_release(a);
  mrl_stream_release(b);
}

// ---- handshake ---------------------------------------------------------------------

class HandshakeTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // The media set runs on its media channel's queue, as a call's does.
    ASSERT_TRUE(Loop().ok());
    // The switch has to come before Add, which gives media_q_ to the new set. From here on Sync
    // and OnQueue also use the loop's queue.
    media_q_ = Loop().queue();
    m_ = Add(MRL_MEDIA_KIND_AUDIO);
    tx_ = Stream(m_, true);
    rx_ = Stream(m_, false);
    // The send stream is added before the receive stream; control messages for both directions
    // then list the ids as 100, 200.
    mrl_media_open_and_add_stream(m_, tx_, 100, 0, false);
    mrl_media_open_and_add_stream(m_, rx_, 200, 0, false);
    mrl_media_open(m_, Loop().mchan());
  }
  // Start, stop and a stream's event, on the media set's queue.
  int32_t Start(uint32_t req) {
    // The request is a direction mask: 1 lists the send stream, 3 both streams. The result is a
    // positive request id when the command went out, -1 when the set is not open and -3 when there
    // is no current channel.
    int32_t r = 0;
    OnQueue([&] { r = mrl_media_start(m_, req); });
    return r;
  }
  int32_t Stop(uint32_t req, uint32_t reason) {
    int32_t r = 0;
    OnQueue([&] { r = mrl_media_stop(m_, req, reason); });
    return r;
  }
  void Fire(mrl_stream_t* s, mrl_stream_evt_t* e) {
    OnQueue([&] { mrl_standin_stream_fire(s, e); });
  }
  void TearDown() override {
    // The fixture drops its own stream references first. The base class then releases the array
    // while the loop, and with it the set's queue, still exists.
    mrl_stream_release(tx_);
    mrl_stream_release(rx_);
    MediaTest::TearDown();
  }
  // A received command; returns the response (null for a response).
  MrlStrmCtrl Receive(uint32_t ctrl, bool request, std::vector<uint32_t> ids, uint32_t reason = 0) {
    mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_ctrl_create(nullptr);
    mrl_call_mcmmd_strm_ctrl_set_ctrl(cmd, ctrl);
    mrl_call_mcmmd_strm_ctrl_set_media_type(cmd, MRL_MEDIA_KIND_AUDIO);
    mrl_call_mcmmd_strm_ctrl_set_reason(cmd, reason);
    for (uint32_t id : ids) mrl_call_mcmmd_strm_ctrl_add_id(cmd, id);
    mrl_call_mcmmd_t* rsp = nullptr;
    // The response slot tells the two cases apart: with a slot the command is handled as a request
    // and answered, and with null it is taken as the peer's answer to an earlier command. In the
    // second case the returned record keeps its defaults.
    OnQueue([&] { mrl_media_arr_proc_mcmmd(arr_, cmd, request ? &rsp : nullptr); });
    mrl_call_mcmmd_release(cmd);
    MrlStrmCtrl out;
    if (rsp) {
      uint32_t len = 0;
      const uint8_t* pkt = mrl_call_mcmmd_get_pkt(rsp, &len);
      out = mrl_standin_parse_strm_ctrl(std::vector<uint8_t>(pkt, pkt + len));
      mrl_call_mcmmd_release(rsp);
    }
    return out;
  }
  mrl_media_t* m_ = nullptr;
  mrl_stream_t* tx_ = nullptr;
  mrl_stream_t* rx_ = nullptr;
};

TEST_F(HandshakeTest, ReceivedControls) {
  const struct {
    const char* what;
    uint32_t ctrl;
    bool request;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> echoed;
    uint32_t result;
    std::vector<uint32_t> events;
  } cases[] = {
      {"START request, unknown id left out", 1, true, {100, 999}, {100}, 0, {15, 7}},
      {"PAUSE request", 3, true, {200}, {200}, 0, {5}},
      {"RESUME request of a peer pause", 4, true, {200}, {200}, 0, {6}},
      {"STOP request echoes every id", 2, true, {100, 999}, {100, 999}, 0, {16, 3}},
  };
  // The rows run on one set and build on each other: the RESUME lifts the pause made by the row
  // before it, and the STOP ends what the START began. Changing their order changes the expected
  // events. Every command carries reason 5, yet the answers hold 0, because a response uses that
  // field for its result.
  for (const auto& c : cases) {
    evts_.clear();
    const MrlStrmCtrl rsp = Receive(c.ctrl, c.request, c.ids, 5);
    ASSERT_TRUE(rsp.ok) << c.what;
    EXPECT_EQ(rsp.ctrl, c.ctrl) << c.what;
    EXPECT_EQ(rsp.ids, c.echoed) << c.what;
    EXPECT_EQ(rsp.reason, c.result) << c.what;
    EXPECT_EQ(rsp.media_type, MRL_MEDIA_KIND_AUDIO) << c.what;
    std::vector<uint32_t> kinds = EvtKinds();
    // Event 3 reports a plain state update and is removed from both lists, so that only the order
    // of the remaining events is compared.
    kinds.erase(std::remove(kinds.begin(), kinds.end(), 3u), kinds.end());
    std::vector<uint32_t> want = c.events;
    want.erase(std::remove(want.begin(), want.end(), 3u), want.end());
    EXPECT_EQ(kinds, want) << c.what;
  }
  // The stop event comes before the streams stop.
  const auto calls = mrl_standin_stream_record(tx_).calls;
  EXPECT_EQ(calls.back(), "stop-remote");
  // Remote pause and resume carry the by-remote flag.
  evts_.clear();
  // For a remote pause the command's reason travels on into the event's v1, here 9.
  Receive(3, true, {200}, 9);
  ASSERT_EQ(evts_.size(), 1u);
  EXPECT_EQ(evts_[0].flag, 1);
  EXPECT_EQ(evts_[0].v1, 9u);
  EXPECT_EQ(evts_[0].stream, rx_);
}

TEST_F(HandshakeTest, PeerResumeAndStartKeepALocalPause) {
  mrl_stream_start(tx_);
  // The second flag marks the pause as the user's own; with false it counts as the peer's, as for
  // rx_ at the end of this test.
  mrl_standin_stream_set_paused(tx_, true, true);  // the user paused the camera
  evts_.clear();
  MrlStrmCtrl rsp = Receive(4, true, {100});
  EXPECT_EQ(rsp.ids, std::vector<uint32_t>{100});
  EXPECT_EQ(rsp.reason, 203u);
  EXPECT_TRUE(evts_.empty()) << "no resumed event for it";
  EXPECT_EQ(mrl_stream_get_paused(tx_), 1);
  // A START after a stop keeps the local pause too.
  mrl_stream_stop(tx_, 0, true);
  mrl_standin_stream_set_paused(tx_, true, true);
  rsp = Receive(1, true, {100});
  EXPECT_EQ(rsp.ids, std::vector<uint32_t>{100});
  EXPECT_EQ(mrl_stream_get_state(tx_), MRL_STREAM_STATE_STARTED);
  EXPECT_EQ(mrl_stream_get_paused(tx_), 1);
  EXPECT_EQ(mrl_stream_get_local_paused(tx_), 1);
  // A pause by the peer resumes.
  mrl_standin_stream_set_paused(rx_, true, false);
  evts_.clear();
  // The same RESUME that gave 203 and no event for a local pause gives 0 and event 6 for a pause
  // by the peer.
  rsp = Receive(4, true, {200});
  EXPECT_EQ(rsp.reason, 0u);
  ASSERT_EQ(evts_.size(), 1u);
  EXPECT_EQ(evts_[0].evt, 6u);
  EXPECT_EQ(mrl_stream_get_paused(rx_), 0);
}

TEST_F(HandshakeTest, StartAndStopWithPendingControl) {
  // A local start only sends the command and keeps it in pend_ctrl. The stream starts when the
  // peer's answer arrives, so the state must still be unchanged after this call.
  EXPECT_GT(Start(1), 0) << "the request id";
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ctrl, 1u);
  EXPECT_EQ(sent[0].ids, std::vector<uint32_t>{100});
  EXPECT_EQ(sent[0].sender, "me");
  EXPECT_NE(m_->pend_ctrl, nullptr);
  EXPECT_NE(mrl_standin_stream_record(tx_).calls.back(), "start") << "no stream starts here";
  // The START response starts the listed own streams and clears the control.
  evts_.clear();
  Receive(1, false, {100});
  EXPECT_EQ(m_->pend_ctrl, nullptr);
  EXPECT_EQ(mrl_stream_get_state(tx_), MRL_STREAM_STATE_STARTED);
  // An answered START raises only event 7; the 15 seen for a START request from the peer does not
  // occur here.
  EXPECT_EQ(EvtKinds(), std::vector<uint32_t>{7});
  // STOP stops every stream, then the STOP response only clears the control.
  EXPECT_GT(Stop(3, 4), 0);
  sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].ctrl, 2u);
  EXPECT_EQ(sent[1].reason, 4u);
  EXPECT_EQ(sent[1].ids, (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(mrl_standin_stream_record(rx_).calls.back(), "stop-local");
  Receive(2, false, {100, 200});
  EXPECT_EQ(m_->pend_ctrl, nullptr);
  // A stream's own PAUSE is sent but never pending.
  mrl_stream_evt_t e{};
  e.evt = MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG;
  e.data.mcmmd = {MRL_STREAM_CTRL_PAUSE, 8};
  Fire(tx_, &e);
  sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].ctrl, 3u);
  EXPECT_EQ(sent[2].reason, 8u);
  EXPECT_EQ(m_->pend_ctrl, nullptr);
  // A failed send is reported and the control stays pending for a retry:
  // without a current channel the media channel refuses with -3.
  Loop().Run([&] { mrl_call_mchan_disable_current(Loop().mchan(), "test"); });
  Loop().Forget();
  EXPECT_EQ(Start(2), -3);
  EXPECT_NE(m_->pend_ctrl, nullptr);
  // Not open: -1, and a stream's own request is not sent.
  mrl_media_close(m_);
  // Forgetting the earlier commands makes an empty list mean that nothing was sent after the
  // close.
  Loop().Forget();
  Fire(tx_, &e);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Start(1), -1);
  EXPECT_EQ(Stop(1, 0), -1);
}

TEST_F(HandshakeTest, PendingControlIsResentOnceAfterTheDelay) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  // Each round leaves pend_ctrl null at its end, so the next Start begins from a clean state. The
  // delay of 0 covers the immediate re-send, and 300 the timed one.
  for (uint32_t delay_ms : {0u, 300u}) {
    Loop().Forget();
    ASSERT_GT(Start(3), 0);
    OnQueue([&] { _send_pend_strm_ctrl(arr_, delay_ms); });
    if (delay_ms) {
      // The clock stops 1 ms short of the delay: at 299 ms only the command from Start has gone
      // out, and the last millisecond triggers the second.
      kdispatch_testclock_advance((delay_ms - 1) * 1000000ULL);
      Sync();
      EXPECT_EQ(Sent().size(), 1u) << delay_ms << " ms: not yet";
    }
    kdispatch_testclock_advance(delay_ms ? 1000000ULL : 0);
    // Advancing the clock makes the block due; waiting for the queue makes sure it has run before
    // the sent commands are counted.
    Sync();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u) << delay_ms << " ms: re-sent";
    EXPECT_EQ(sent[1].ctrl, 1u);
    EXPECT_EQ(sent[1].ids, (std::vector<uint32_t>{100, 200}));
    // The pending control is read on the queue, since the re-send changes it there. Because it was
    // cleared, the second call finds nothing to send, even with 2 s more on the clock.
    OnQueue([&] { EXPECT_EQ(m_->pend_ctrl, nullptr) << "no longer pending"; });
    OnQueue([&] { _send_pend_strm_ctrl(arr_, 0); });
    kdispatch_testclock_advance(2000000000ULL);
    Sync();
    EXPECT_EQ(Sent().size(), 2u) << "a second call does nothing";
  }
  kdispatch_testclock_disable();
}

// ---- packets through the active session of the media channel's channel -----------

TEST_F(MediaTest, PacketsAndScpGoThroughTheActiveSession) {
  qrn_loopback::SessPair pair;
  ASSERT_NE(pair.client(), nullptr);
  qrn_sess_t* srv = pair.OpenServer();
  ASSERT_NE(srv, nullptr);
  // The receive handler fills the list on the session's thread while the test polls it, so both
  // sides take the mutex.
  struct Rx {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> pkts;
  } rx;
  pair.Run([&] {
    qrn_sess_set_media_recv_handler(
        srv, 0,
        [](qrn_sess_t*, const uint8_t* data, size_t size, void* user) {
          auto* r = static_cast<Rx*>(user);
          std::lock_guard<std::mutex> g(r->mu);
          r->pkts.emplace_back(data, data + size);
        },
        &rx);
  });
  osm_zone_t* zone = osm_zone_create("mm-test");
  // A media channel on the pair's queue, first without channels.
  mrl_call_mchan_t* mc = mrl_call_mchan_create(zone, "mrl-mchan", pair.queue());
  ASSERT_NE(mc, nullptr);
  mrl_media_t* m = Add(MRL_MEDIA_KIND_VIDEO);
  mrl_stream_t* tx = Stream(m, true);
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, tx, 5, 0, false));
  ASSERT_TRUE(mrl_media_open(m, mc));

  cir_frame_pool_init();
  cir_frame_t* frame = cir_frame_create_data(cir_frame_pool_get_default_zone(), 64, __FILE__, __LINE__);
  ASSERT_NE(frame, nullptr);
  // The layout of 12 header and 8 payload bytes makes a packet of 20 bytes inside a frame of 64.
  // Each byte gets its own value, so a cut or shifted packet would not compare equal at the far
  // end.
  cir_frame_set_pkt_layout(frame, 12, 8);
  for (uint32_t i = 0; i < 20; ++i) cir_frame_get_pkt(frame)[i] = static_cast<uint8_t>(0x80 + i);
  int32_t r = 0;
  pair.Run([&] { r = mrl_standin_stream_send(tx, frame); });
  EXPECT_EQ(r, -3) << "no channel, no session";
  bool made = false;
  pair.Run([&] { made = mrl_call_mchan_create_primary(mc, pair.client(), "call-1"); });
  ASSERT_TRUE(made);
  // Events from the refused attempt are dropped, so the single event counted below belongs to the
  // successful send.
  evts_.clear();
  pair.Run([&] { r = mrl_standin_stream_send(tx, frame); });
  EXPECT_EQ(r, 0);
  ASSERT_EQ(evts_.size(), 1u);
  EXPECT_EQ(evts_[0].evt, MRL_MEDIA_EVT_TX_RTP);
  EXPECT_EQ(evts_[0].flag, 0);

  // An SCP: a 12-byte feedback header and 4 bytes of FCI.
  const uint8_t scp_bytes[16] = {0x81, 205, 0, 3, 0, 0, 0, 5, 0, 0, 0, 6, 1, 2, 3, 4};
  cir_stat_t* scp = cir_stat_create_with_data(nullptr, "scp", scp_bytes, sizeof(scp_bytes));
  ASSERT_NE(scp, nullptr);
  mrl_stream_evt_t e{};
  e.evt = MRL_STREAM_EVT_REQ_SEND_SCP;
  e.data.scp = scp;
  pair.Run([&] { mrl_standin_stream_fire(tx, &e); });
  // The test gives up its reference as soon as the event has been handled; the arrival check below
  // compares with the original array instead.
  cir_stat_release(scp);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Arrival is asynchronous, so the test polls every 5 ms for up to 5 s. The lock is held only
  // while looking, never while sleeping, or the handler could not add packets. A timeout also
  // leaves the loop, and the size check after it reports the failure.
  for (;;) {
    {
      std::lock_guard<std::mutex> g(rx.mu);
      if (rx.pkts.size() >= 2 || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> g(rx.mu);
    ASSERT_EQ(rx.pkts.size(), 2u);
    EXPECT_EQ(rx.pkts[0], std::vector<uint8_t>(cir_frame_get_pkt(frame), cir_frame_get_pkt(frame) + 20));
    EXPECT_EQ(rx.pkts[1], std::vector<uint8_t>(scp_bytes, scp_bytes + sizeof(scp_bytes)));
  }
  // A received report becomes event 0.
  evts_.clear();
  mrl_standin_stream_probe(tx, frame);
  ASSERT_EQ(evts_.size(), 1u);
  EXPECT_EQ(evts_[0].evt, MRL_MEDIA_EVT_RX_RTP);
  cir_frame_release(frame, nullptr, "test");
  mrl_media_close(m);
  pair.Run([&] {
    // The handler points at rx, which is destroyed before the pair because it was declared later.
    // It is removed on the session's queue so that no late packet can reach the dead object.
    qrn_sess_set_media_recv_handler(srv, 0, nullptr, nullptr);
    mrl_call_mchan_close(mc);
  });
  mrl_call_mchan_release(mc);
  // An empty block lets the queue finish work left by the channel's release before the zone it was
  // created in is released.
  pair.Run([] {});
  osm_obj_release(zone, "test", __FILE__, __LINE__);
  mrl_stream_release(tx);
}

// Stream events become media-set events; the channel-change request goes to
// the media channel with the two entries and its result back into the event.
TEST_F(MediaTest, StreamEventsTranslate) {
  mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
  mrl_stream_t* tx = Stream(m, true);
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, tx, 5, 0, false));
  ASSERT_TRUE(Loop().ok());
  ASSERT_TRUE(mrl_media_open(m, Loop().mchan()));
  const struct {
    uint32_t stream_evt;
    uint32_t media_evt;  // 99: none
  } cases[] = {
      {MRL_STREAM_EVT_NO_SRC_TIMEOUT, 4},       {MRL_STREAM_EVT_AUDIO_MAX_BAND_CHANGED, 8},
      {MRL_STREAM_EVT_AUDIO_MUTE, 9},           {MRL_STREAM_EVT_AUDIO_LOUDNESS_CHANGED, 10},
      {MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT, 11}, {MRL_STREAM_EVT_AUDIO_VQE_STAT, 12},
      {MRL_STREAM_EVT_REQ_RX_BITRATE_UPDATE, 13}, {MRL_STREAM_EVT_VIDEO_RECV_DROP, 14},
      {MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION, 17}, {MRL_STREAM_EVT_AUDIO_NO_PULL_DURATION, 18},
      {MRL_STREAM_EVT_AUDIO_SEND_DUR_STAT, 19}, {MRL_STREAM_EVT_PERIODIC_STAT_REPORT, 99},
      {MRL_STREAM_EVT_STATE_UPDATE, 3},         {99, 99},
  };
  for (const auto& c : cases) {
    evts_.clear();
    // The event is zeroed, so the periodic report in the table has final_report 0 and yields
    // nothing. The same event with final_report 1 is tried further down and becomes event 2.
    mrl_stream_evt_t e{};
    e.evt = c.stream_evt;
    mrl_standin_stream_fire(tx, &e);
    if (c.media_evt == 99) {
      EXPECT_TRUE(evts_.empty()) << c.stream_evt;
    } else {
      ASSERT_EQ(evts_.size(), 1u) << c.stream_evt;
      EXPECT_EQ(evts_[0].evt, c.media_evt) << c.stream_evt;
      EXPECT_EQ(evts_[0].stream, tx);
    }
  }
  evts_.clear();
  mrl_stream_evt_t e{};
  e.evt = MRL_STREAM_EVT_PAUSE_STATE_CHANGED;
  e.data.paused = 1;
  mrl_standin_stream_fire(tx, &e);
  e.data.paused = 0;
  mrl_standin_stream_fire(tx, &e);
  ASSERT_EQ(evts_.size(), 2u);
  EXPECT_EQ(evts_[0].evt, 5u);
  EXPECT_EQ(evts_[0].flag, 0) << "a local change is not by remote";
  EXPECT_EQ(evts_[1].evt, 6u);
  evts_.clear();
  e = {};
  e.evt = MRL_STREAM_EVT_PERIODIC_STAT_REPORT;
  e.data.stat.final_report = 1;
  e.data.stat.variant = 2;
  mrl_standin_stream_fire(tx, &e);
  ASSERT_EQ(evts_.size(), 1u);
  EXPECT_EQ(evts_[0].evt, 2u);
  EXPECT_EQ(evts_[0].v1, 2u);

  // The far end receives the stream's channel 7 switched off and 3 on; the
  // request id comes back in the event.
  e = {};
  e.evt = MRL_STREAM_EVT_REQ_CHAN_CHANGE;
  // The fields are the old channel, the new channel and the result. The result starts at -1, so a
  // positive value afterwards proves that the set wrote the request id back into the caller's
  // event.
  e.data.chan_chg = {7, 3, -1};
  mrl_standin_stream_fire(tx, &e);
  EXPECT_GT(e.data.chan_chg.result, 0);
  const auto chg = Loop().ChChgs(1);
  ASSERT_EQ(chg.size(), 1u);
  ASSERT_EQ(chg[0].size(), 2u);
  // Both entries carry the stream's source id 5, and the order is fixed: first channel 7 with
  // state 1 for off, then channel 3 with state 2 for on.
  EXPECT_EQ(chg[0][0].srcid, 5u);
  EXPECT_EQ(chg[0][0].chan_id, 7u);
  EXPECT_EQ(chg[0][0].state, 1u);
  EXPECT_EQ(chg[0][1].srcid, 5u);
  EXPECT_EQ(chg[0][1].chan_id, 3u);
  EXPECT_EQ(chg[0][1].state, 2u);
  // Hard network: event 20 per set, then every stream switches.
  evts_.clear();
  mrl_media_set_hardnet(arr_, true);
  ASSERT_EQ(evts_.size(), 1u);
  EXPECT_EQ(evts_[0].evt, 20u);
  EXPECT_EQ(mrl_standin_stream_record(tx).calls.back(), "hardnet-on");
  // Detached: nothing reaches the owner any more.
  mrl_media_arr_clear_on_release(arr_);
  evts_.clear();
  e = {};
  e.evt = MRL_STREAM_EVT_NO_SRC_TIMEOUT;
  mrl_standin_stream_fire(tx, &e);
  EXPECT_TRUE(evts_.empty());
  mrl_stream_release(tx);
}

// Keys: each stream gets the block of its direction, later streams too, and
// a second call replaces (and releases) the first blocks.
TEST_F(MediaTest, CryptoHandsEachDirectionItsKey) {
  mrl_media_t* m = Add(MRL_MEDIA_KIND_AUDIO);
  mrl_stream_t* tx = Stream(m, true);
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, tx, 5, 0, false));
  auto block = [](uint8_t fill) {
    // Each block starts with one reference, held by the test. The set takes references of its own,
    // so the test has to release all four blocks at the end.
    auto* b = static_cast<osm_bytes_t*>(osm_mem_malloc(nullptr, 0, 16));
    memset(b, fill, 16);
    return b;
  };
  osm_bytes_t* dec = block(0xd1);
  osm_bytes_t* enc = block(0xe1);
  mrl_media_set_crypto(m, 1, dec, enc);
  // The send stream gets the second block, the one for encryption, and a receive stream the first.
  // The set remembers both, which is how the stream added afterwards receives its key.
  EXPECT_EQ(mrl_standin_stream_record(tx).crypto_key, std::vector<uint8_t>(16, 0xe1));
  mrl_stream_t* rx = Stream(m, false);
  ASSERT_TRUE(mrl_media_open_and_add_stream(m, rx, 6, 0, false));
  EXPECT_EQ(mrl_standin_stream_record(rx).crypto_key, std::vector<uint8_t>(16, 0xd1));
  EXPECT_EQ(mrl_standin_stream_record(rx).crypto_suite, 1u);
  osm_bytes_t* dec2 = block(0xd2);
  osm_bytes_t* enc2 = block(0xe2);
  mrl_media_set_crypto(m, 1, dec2, enc2);
  // A count of 1 means that only the test's reference is left: neither the set nor the stream
  // still holds the replaced key.
  EXPECT_EQ(osm_obj_get_refcnt(osm_mem_get_obj(enc)), 1) << "the earlier block is released";
  EXPECT_EQ(mrl_standin_stream_record(rx).crypto_key, std::vector<uint8_t>(16, 0xd2));
  mrl_media_set_crypto(m, 1, nullptr, enc2);  // refused
  for (osm_bytes_t* b : {dec, enc, dec2, enc2}) osm_mem_release(b);
  mrl_stream_release(tx);
  mrl_stream_release(rx);
}

}  // namespace
