// The receive-mix track over its real modules: the target adaptation
// against a float32 model in numpy, concealment and spikes as the talk-spurt
// text records them, the talking hysteresis, refusals of an inactive track,
// and a track of eight float channels draining its samples without an
// output buffer. Inner packets are TQA2 packets of Opus frames that libopus
// encodes from a tone.
#include "media/streams/cir_stream_audio_rx_mix_track.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_stream_audio_rx_mix_region.h"
#include "media/streams/cir_stream_audio_rx_mix_track_int.h"
#include "media/testing/cir_link_sim.h"
#include "media/streams/tests/cir_stream_audio_rx_mix_test_util.h"
#include "media/transport/cir_adio_tqa2.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using armtest::Bytes;
using cirtest::InitEngine;
using cirtest::RunOn;

const int64_t kMs = OSM_NS_PER_MS;
const uint8_t kPt = 111;
// Log lines print an ssrc in hex and in decimal, so the log texts compared below hold this value
// as a11ce(659918) and must change along with it.
const uint32_t kTalker = 0xa11ce;
const uint32_t kTs0 = 96000;
const int64_t kBase = 1000 * kMs;  // test times count from here (0 means unset)

// ---- target adaptation ----------------------------------------------------------------

struct TargetCase {
  uint32_t current, desired, min_target, want;
};
// The result is cut to a whole number. In the last row 41 * 0.95 + 40 * 0.05 = 40.95 becomes 40,
// so the descent reaches the desired value instead of staying at 41. The minimum is applied after
// the step: the third row first gets 195 and is then raised to 400.
const TargetCase kTargetCases[] = {
    {200, 100, 40, 195},  // 5 % of the way down
    {200, 300, 40, 300},  // up at once
    {200, 100, 400, 400},  // never below the minimum
    {100, 100, 40, 100},
    {41, 40, 40, 40},
};

TEST(TrackTarget, Table) {
  for (const auto& c : kTargetCases)
    EXPECT_EQ(c.want, cir_stream_audio_rx_mix_track_next_target(c.current, c.desired, c.min_target))
        << c.current << " " << c.desired << " " << c.min_target;
}

TEST(TrackTarget, MatchesAFloat32Model) {
  std::mt19937 rng(96);
  std::uniform_int_distribution<uint32_t> ms(0, 2000);
  std::string input;
  std::vector<uint32_t> got;
  for (int i = 0; i < 1000; ++i) {
    // The minimum is drawn from 0 to 500 while the other two go up to 2000, so it decides some
    // results without hiding the adaptation in the rest.
    const uint32_t c = ms(rng), d = ms(rng), m = ms(rng) / 4;
    input += std::to_string(c) + " " + std::to_string(d) + " " + std::to_string(m) + "\n";
    got.push_back(cir_stream_audio_rx_mix_track_next_target(c, d, m));
  }
  // mkstemp writes the real name over the X's, so this has to be a writable array, and the command
  // and the unlink below use the changed name.
  char path[] = "/tmp/arm_target_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fputs(input.c_str(), f);
  // Closing flushes the buffered lines to disk before the Python process opens the file; it also
  // closes fd, which the stream has taken over.
  fclose(f);
  // The factor 0.050000012 is what 1 - 0.95 gives in float32, not the float32 nearest to 0.05.
  // int() cuts off the fraction as the table above expects, and max() applies the minimum last.
  // The script stands in single quotes for the shell, so it can't contain one itself.
  const std::string cmd = std::string(CIR_TEST_PYTHON3) +
                          " -c 'import numpy as np, sys\n"
                          "for line in open(sys.argv[1]):\n"
                          "  c, d, m = (int(x) for x in line.split())\n"
                          "  n = int(np.float32(c) * np.float32(0.95) + np.float32(d) * np.float32(0.050000012)) "
                          "if c > d else d\n"
                          "  print(max(n, m))' " +
                          path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::vector<uint32_t> want;
  unsigned v = 0;
  while (fscanf(p, "%u", &v) == 1) want.push_back(v);
  // The read loop has run to the end of the output, so the child is not blocked on a full pipe. A
  // nonzero status shows that Python itself failed, for example because numpy is absent, which the
  // list comparison alone would not tell.
  EXPECT_EQ(0, pclose(p));
  unlink(path);
  EXPECT_EQ(want, got);
}

// ---- a track over its modules ----------------------------------------------------------

class TrackTest : public ::testing::Test {
 protected:
  // The factory is built on the zone and the pool, and the track on the queue and the factory, so
  // the order matters here and TearDown goes through it backwards. Two tests also call both
  // methods by hand to get a fresh track for each case.
  void SetUp() override {
    InitEngine();
    q_ = cir_taskqueue_create(nullptr, "trk_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    zone_ = cir_frame_zone_create(nullptr, "trk_test", 5, 0, 2);
    pool_ = osm_ova_pool_create(nullptr, "trk_test");
    factory_ = cir_mod_factory_create("trk_test", 1, zone_, pool_);
    ASSERT_NE(nullptr, factory_);
    track_ = cir_stream_audio_rx_mix_track_create("Track.0001", q_, factory_);
    ASSERT_NE(nullptr, track_);
    int err = 0;
    enc_ = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    ASSERT_EQ(OPUS_OK, err);
  }
  void TearDown() override {
    RunOn(q_, [&] {
      cir_stream_audio_rx_mix_track_stop(track_);
      cir_stream_audio_rx_mix_track_close(track_);
      cir_stream_audio_rx_mix_track_release(track_);
    });
    // An empty task passed through the queue gives work that the release may have put there a turn
    // before the factory, the pool and the zone are freed.
    RunOn(q_, [] {});
    opus_encoder_destroy(enc_);
    cir_mod_factory_release(factory_);
    osm_obj_release_default(pool_);
    osm_obj_release_default(zone_);
    osm_taskqueue_release(q_);
  }

  // The track has to go through open, start and activate in this order, and the && chain ends at
  // the first refusal. The ssrc 0x5eed belongs to the stream's attribute, while kTalker is the
  // flow the track is activated for. In the open call 200 is the silence threshold that
  // ShrinkSilence counts on, and the last argument, 0 here, is the stay-time limit that another
  // test sets to 300.
  void Open(uint32_t channels = 1, uint32_t sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT, uint32_t target = 40) {
    bool ok = false;
    RunOn(q_, [&] {
      cir_media_attr_t a = armtest::MixAttr(0x5eed, kPt);
      a.u.audio.channels = channels;
      a.u.audio.sample_type = sample_type;
      ok = cir_stream_audio_rx_mix_track_open(track_, &a, 40, 1000, 0, 0.95f, 200, 100, 10, 0) &&
           cir_stream_audio_rx_mix_track_start(track_) &&
           cir_stream_audio_rx_mix_track_activate(track_, kTalker, 0, 0, target, 0);
    });
    ASSERT_TRUE(ok);
  }

  // One Opus frame of a tone, 20 ms at 48 kHz.
  Bytes Opus() {
    std::vector<float> pcm(960);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(phase_ + i) / 48000.0));
    // The phase runs on across frames, so successive calls give one unbroken tone. The encoder
    // also carries state from frame to frame, so the frames only decode properly in the order they
    // were made.
    phase_ += pcm.size();
    uint8_t out[1500];
    const int n = opus_encode_float(enc_, pcm.data(), 960, out, sizeof out);
    EXPECT_GT(n, 0);
    return Bytes(out, out + n);
  }

  // The inner packet of one 20 ms frame number `k` (timestamp kTs0 + 960 k).
  Bytes Inner(uint32_t k, uint32_t chunk, bool voiced = true, uint8_t sid = 0) {
    if (!voiced) opus_encoder_ctl(enc_, OPUS_SET_BITRATE(OPUS_AUTO));
    Bytes payload;
    // The lambda captures nothing so that it can serve as a plain function pointer; the user
    // pointer is its only way to reach payload. One 20 ms frame fills a packet of 20 ms, and
    // payload is read only after the packetizer has been released.
    cir_adio_packetizer_t* pk = cir_adio_packetizer_tqa2_create(
        zone_, 48000, 20,
        [](void* user, cir_frame_t* packed, cir_frame_t**, uint32_t) {
          static_cast<Bytes*>(user)->assign(cir_frame_get_payload(packed),
                                            cir_frame_get_payload(packed) + cir_frame_get_payload_len(packed));
        },
        &payload);
    const Bytes coded = Opus();
    // When a test calls Inner once for each k, counting from 0, coded_[k] is the Opus data of
    // frame k. The independent decoder test depends on this.
    coded_.push_back(coded);
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(coded.size()), "coded");
    memcpy(cir_frame_get_payload(f), coded.data(), coded.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(coded.size()));
    // Silence is only a mark on the frame here: the coded data is the tone either way. The shrink
    // test thus works on the signal type and not on the sound.
    cir_audio_frame_set_signal_type(f, voiced ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE);
    cir_audio_frame_set_silence_indication(f, sid);
    cir_audio_frame_set_no_data(f, 0);
    cir_audio_frame_set_chunk_id(f, chunk);
    cir_audio_frame_set_audio_processed_level(f, -20.f);
    cir_audio_frame_set_high_prio(f, 0);
    EXPECT_TRUE(cir_adio_packetizer_add_frame(pk, f));
    cir_frame_release(f, nullptr, "test");
    cir_adio_packetizer_release(pk);
    Bytes tqa2(1);
    cir_adio_tqa2_make_hdr(chunk, sid, tqa2.data());
    tqa2.insert(tqa2.end(), payload.begin(), payload.end());
    // Sequence number and timestamp both follow k, so leaving out values of k looks like loss.
    // Frames 2 and 5 have timestamps 97920 and 100800, which are 2880 or three frames apart, so
    // two are missing between them.
    return armtest::RtpPacket(kPt, static_cast<uint16_t>(500 + k), kTs0 + 960 * k, kTalker, tqa2);
  }

  // Encoding happens on the test's thread and only the track call goes through the queue. The
  // frame made here is released right after the call, so what the track plays later can't depend
  // on this reference.
  void Receive(uint32_t k, uint32_t chunk, int64_t rx_ns, bool voiced = true, uint8_t sid = 0) {
    const Bytes pkt = Inner(k, chunk, voiced, sid);
    RunOn(q_, [&] {
      cir_frame_t* f = armtest::RxFrame(zone_, pkt, kBase + rx_ns);
      EXPECT_GE(cir_stream_audio_rx_mix_track_run_rx_line(track_, f), 0);
      cir_frame_release(f, nullptr, "test");
    });
  }

  // One playout step. The buffer has room for 960 samples of eight float channels and its size is
  // passed in bytes. The returned count is used as a number of floats for out, which fits the mono
  // tracks that ask for output. Without out the track gets a null buffer of size 0.
  uint32_t Play(int64_t now_ns, std::vector<float>* out = nullptr, uint8_t skip = 0) {
    uint32_t n = 0;
    RunOn(q_, [&] {
      std::vector<float> buf(960 * 8);
      n = cir_stream_audio_rx_mix_track_run_dx_line(track_, kBase + now_ns, 40, out ? buf.data() : nullptr,
                                                    out ? static_cast<uint32_t>(buf.size() * 4) : 0, skip);
      if (out) out->assign(buf.begin(), buf.begin() + n);
    });
    return n;
  }

  // The wrap-up closes the run still being counted, so that its length is in the text. Each letter
  // is followed by a number of frames: in these tests U stands for inactive, T for played, L for
  // concealed, K for a spike and S for silence.
  std::string Text() {
    std::string s;
    RunOn(q_, [&] {
      cir_stream_audio_rx_mix_track_wrapup_rtst(track_);
      s = osm_ostr_get_str(cir_stream_audio_rx_mix_track_get_rtst(track_));
    });
    return s;
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  osm_mempool_t* pool_ = nullptr;
  cir_mod_factory_t* factory_ = nullptr;
  cir_stream_audio_rx_mix_track_t* track_ = nullptr;
  OpusEncoder* enc_ = nullptr;
  size_t phase_ = 0;
  std::vector<Bytes> coded_;  // every Opus frame made, in order
};

TEST_F(TrackTest, AHeadFrameTwoAheadIsConcealedTwice) {
  Open();
  for (uint32_t k = 0; k < 3; ++k) Receive(k, 1, 0);
  std::vector<float> pcm;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(960u, Play(i * 20 * kMs, &pcm)) << i;
  EXPECT_EQ(CIR_ARM_TRK_STATE_RUN, track_->state);
  // The next head is timestamped three frames after the last one played. Steps 3 and 4 are
  // therefore concealed and step 5 plays frame 5, which gives four received and two generated
  // frames and the text U0T3L2T1.
  Receive(5, 1, 60 * kMs);  // frames 3 and 4 are lost
  for (int i = 3; i < 6; ++i) EXPECT_EQ(960u, Play(i * 20 * kMs, &pcm)) << i;
  EXPECT_EQ(2, track_->dj.plc_in_talk);
  EXPECT_EQ(4, track_->dj.playout_received);
  EXPECT_EQ(2, track_->dj.playout_generated);
  EXPECT_EQ("U0T3L2T1", Text());
}

TEST_F(TrackTest, ABufferRunningDryInsideATalkSpurtIsASpike) {
  // Both cases go through the same dry time; only the chunk id of the next frame differs. With the
  // same id the talk spurt was interrupted and the three waiting frames become K3. With a new id
  // they were a pause between spurts and become S3. The kind is thus known only once that frame
  // has arrived.
  struct Case {
    uint32_t next_chunk;
    const char* text;
    int64_t spikes;
  } const cases[] = {{1, "U0T2K3T1", 1}, {2, "U0T2S3T1", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    Open();
    Receive(0, 1, 0);
    Receive(1, 1, 0);
    int64_t t = 0;
    for (int i = 0; i < 2; ++i, t += 20 * kMs) Play(t);
    // Dry for three frames, then the next frame of the flow arrives.
    for (int i = 0; i < 3; ++i, t += 20 * kMs) Play(t);
    EXPECT_EQ(CIR_ARM_TRK_STATE_BUFFERING, track_->state);
    // Steps at 0 and 20 ms play and those at 40, 60 and 80 ms find nothing, so t is 100 ms. A
    // receive time of 60 ms makes the frame 40 ms old, equal to the target, and the step at 100 ms
    // can resume.
    Receive(2, c.next_chunk, t - 40 * kMs);  // it has waited the target
    Play(t);
    EXPECT_EQ(CIR_ARM_TRK_STATE_RUN, track_->state);
    EXPECT_EQ(c.spikes, track_->dj.talk_spikes);
    EXPECT_EQ(c.spikes * 3, track_->dj.frames_in_spikes);
    EXPECT_EQ(c.text, Text());
  }
}

TEST_F(TrackTest, TalkingHysteresis) {
  Open();
  for (uint32_t k = 0; k < 8; ++k) Receive(k, 1, 0);
  uint8_t talking = 0;
  int64_t t = 0;
  int on_at = 0;
  // The increment still runs after the step that sets on_at, so t already names the next slot, 120
  // ms after six steps, and the second loop goes on without a gap or a repeated time.
  for (int i = 1; i <= 8 && !on_at; ++i, t += 20 * kMs) {
    Play(t);
    RunOn(q_, [&] { cir_stream_audio_rx_mix_track_is_talking(track_, &talking); });
    if (talking) on_at = i;
  }
  EXPECT_EQ(6, on_at);
  // The rest of the buffer and then silence frames lower the score by 0.004
  // each; the flag stays until the score is below 0.2.
  int off_after = 0;
  for (int i = 1; i <= 400 && !off_after; ++i, t += 20 * kMs) {
    Play(t);
    RunOn(q_, [&] { cir_stream_audio_rx_mix_track_is_talking(track_, &talking); });
    if (!talking) off_after = i;
  }
  // Frames 7 and 8 are voiced (score 0.8), then (0.8 - 0.2) / 0.004 = 150
  // silent frames, one either side for float rounding.
  EXPECT_GE(off_after, 2 + 150);
  EXPECT_LE(off_after, 2 + 152);
}

TEST_F(TrackTest, InactiveTrackRefuses) {
  LogCapture cap(3);
  RunOn(q_, [&] {
    const cir_media_attr_t a = armtest::MixAttr(0x5eed, kPt);
    EXPECT_TRUE(cir_stream_audio_rx_mix_track_open(track_, &a, 40, 1000, 0, 0.95f, 200, 100, 10, 0));
  });
  // The values 777 and 5 are ones that the calls would not produce, so finding them unchanged
  // shows that a refused call leaves its output argument alone.
  uint32_t out = 777;
  bool ok = true;
  uint32_t ssrc = 5;
  RunOn(q_, [&] {
    ok = cir_stream_audio_rx_mix_track_deactivate(track_, &out);
    EXPECT_FALSE(cir_stream_audio_rx_mix_track_get_ssrc(track_, &ssrc));
    EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_audio_rx_mix_track_get_buff_length_ms(track_));
    EXPECT_EQ(0u, cir_stream_audio_rx_mix_track_is_active(track_));
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(777u, out);
  EXPECT_EQ(5u, ssrc);
  EXPECT_TRUE(cap.Has("S.ARM.TRK", "Already deactivated track[Track.0001]"));
  char want[64];
  // The message contains the track's address, so the expected text can only be put together at run
  // time.
  snprintf(want, sizeof want, "Not activated track[Track.0001:%p]", static_cast<void*>(track_));
  EXPECT_TRUE(cap.Has("S.ARM.TRK", want));
}

TEST_F(TrackTest, EightFloatChannelsDrainWithoutAnOutputBuffer) {
  Open(8, CIR_AUDIO_SAMPLE_TYPE_FLOAT);
  // Skipped decoding writes 20 ms of zeros (30720 bytes) that the track
  // drains through its scratch area.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0u, Play(i * 20 * kMs, nullptr, 1));
  uint32_t left = 1;
  // left starts at 1, so the zero expected below must come from the track's buffer. Samples that a
  // step failed to drain would add up over the five steps and show here.
  RunOn(q_, [&] { left = cir_audio_sample_buff_get_sample_count(track_->asb); });
  EXPECT_EQ(0u, left);
}

TEST_F(TrackTest, DeactivateFinishesTheTextAndReportsTheTarget) {
  Open(1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 60);
  for (uint32_t k = 0; k < 4; ++k) Receive(k, 1, 0);
  for (int i = 0; i < 4; ++i) Play(i * 20 * kMs);
  uint32_t target = 0;
  std::string text;
  RunOn(q_, [&] {
    EXPECT_TRUE(cir_stream_audio_rx_mix_track_deactivate(track_, &target));
    text = osm_ostr_get_str(cir_stream_audio_rx_mix_track_get_rtst(track_));
    // Reactivated at stream frame 10: the four frames covered, six inactive.
    EXPECT_TRUE(cir_stream_audio_rx_mix_track_activate(track_, kTalker, 0, 0, 60, 10));
    EXPECT_STREQ("U0T4U6", osm_ostr_get_str(cir_stream_audio_rx_mix_track_get_rtst(track_)));
    EXPECT_EQ(0, cir_stream_audio_rx_mix_track_reset_rtst(track_));
    // The reset drops the history but keeps the position: 0, 4 and 6 frames become a single
    // inactive run of 10, so the text still adds up to the stream frame passed at activation.
    EXPECT_STREQ("U10", osm_ostr_get_str(cir_stream_audio_rx_mix_track_get_rtst(track_)));
  });
  EXPECT_EQ("U0T4", text);
  // The steps may have lowered the target from the 60 it was activated with, so only the minimum
  // of 40 that Open passes can be relied on.
  EXPECT_GE(target, 40u);
}

TEST_F(TrackTest, ATalkSpurtDecodesAsAnIndependentDecoderDoes) {
  Open();
  const int kFrames = 50;
  std::vector<float> played;
  int64_t t = 0;
  for (int k = 0; k < kFrames; ++k, t += 20 * kMs) {
    Receive(static_cast<uint32_t>(k), 1, t);
    std::vector<float> pcm;
    if (Play(t, &pcm) == 960) played.insert(played.end(), pcm.begin(), pcm.end());
  }
  // A concealed frame would change the decoder's state and add samples that the independent
  // decoder doesn't make, so the exact comparison below needs this to be zero.
  EXPECT_EQ(0, track_->dj.plc_in_talk);
  ASSERT_EQ(static_cast<size_t>(kFrames) * 960, played.size());
  ASSERT_EQ(kFrames, track_->dj.playout_received + track_->dj.playout_generated);
  // The same frames through a libopus decoder of our own.
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  ASSERT_EQ(OPUS_OK, err);
  std::vector<float> want;
  // Only as many frames are decoded as the track took from its buffer; later ones may still be
  // waiting there. With 48 received and 2 generated, want holds 46080 samples and the first 1920
  // of the 48000 played must be zeros. The floats can be compared exactly because both decoders
  // start fresh and see the same frames in the same order.
  for (int64_t k = 0; k < track_->dj.playout_received; ++k) {
    float pcm[960];
    ASSERT_EQ(960, opus_decode_float(dec, coded_[k].data(), static_cast<int>(coded_[k].size()), pcm, 960, 0));
    want.insert(want.end(), pcm, pcm + 960);
  }
  opus_decoder_destroy(dec);
  // The first frames played may be silence while the buffer fills.
  const size_t lead = played.size() - want.size();
  for (size_t i = 0; i < lead; ++i) ASSERT_EQ(0.0f, played[i]) << i;
  EXPECT_EQ(want, std::vector<float>(played.begin() + static_cast<long>(lead), played.end()));

  // sox finds the tone's frequency in what the track played.
  const std::string raw = "/tmp/arm_track_" + std::to_string(getpid()) + ".f32";
  FILE* f = fopen(raw.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(played.data(), 4, played.size(), f);
  fclose(f);
  // The stat effect prints its figures on stderr, so the shell joins that to the pipe; -n means
  // that no audio is written.
  FILE* p = popen((std::string(CIR_TEST_SOX) + " -t f32 -r 48000 -c 1 " + raw + " -n stat 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) text += buf;
  pclose(p);
  unlink(raw.c_str());
  const size_t at = text.find("Rough   frequency:");
  ASSERT_NE(std::string::npos, at) << text;
  // The label is 18 characters long, so parsing starts right behind it and atof skips the blanks.
  // The tolerance of 4.4 Hz is 1 % of the tone.
  EXPECT_NEAR(440.0, atof(text.c_str() + at + 18), 4.4);
}

TEST_F(TrackTest, AMutedTrackPastItsFadeOutSkipsDecoding) {
  LogCapture cap(4);
  Open();
  for (uint32_t k = 0; k < 10; ++k) Receive(k, 1, 0);
  int64_t t = 0;
  std::vector<float> pcm;
  Play(t, &pcm);
  t += 20 * kMs;
  // The last argument is a fade-out of 40 ms, which is two steps of 20 ms. Steps 0 and 1 of the
  // loop below are thus still decoded, and steps 2 to 4 give exact zeros.
  RunOn(q_, [&] { EXPECT_TRUE(cir_stream_audio_rx_mix_track_set_mute(track_, 1, 0, 40)); });
  // Two frames of fade-out are decoded, then zeros without decoding.
  for (int i = 0; i < 5; ++i, t += 20 * kMs) {
    ASSERT_EQ(960u, Play(t, &pcm));
    if (i >= 2) {
      EXPECT_EQ(std::vector<float>(960, 0.0f), pcm) << i;
    }
  }
  EXPECT_EQ(1, track_->dec_skip);
  // The elapsed time stops at the fade-out length although three more muted steps followed.
  EXPECT_EQ(40u, track_->mute_fadeout_elapsed_ms);
  RunOn(q_, [&] { EXPECT_TRUE(cir_stream_audio_rx_mix_track_set_mute(track_, 0, 0, 0)); });
  for (int i = 0; i < 3; ++i, t += 20 * kMs) Play(t, &pcm);
  int resets = 0;
  for (const auto& l : cap.Lines())
    resets += l.text == "Track[Track.0001] ssrc:a11ce(659918). Reset decoder by dec_skip off";
  // Decoding resumes after frames the decoder never saw, so it is reset, and just once rather than
  // at each of the three steps after unmuting. In the text below all five muted steps count as S,
  // the two faded ones included.
  EXPECT_EQ(1, resets);
  EXPECT_TRUE(cap.HasPart("dec_skip started. dec_skip:1 mute_flag:1, _mute_fadeout_elapsed_time_ms:40"));
  EXPECT_EQ("U0T1S5T3", Text());
}

// Silence frames beyond H = max(target 40, threshold 200) go, at most ten a
// run and never a SID frame; a buffer of exactly H is left alone.
TEST_F(TrackTest, ShrinkSilence) {
  // The limit of 200 ms is ten frames, counted after one has been played. Of 11 frames 10 remain
  // and none goes; of 12, 11 remain and one goes. Of 26, 25 remain and 15 are too many, but the
  // cap lets ten go and leaves 300 ms. With a SID frame at index 1 the head itself can't be
  // dropped, and the frames behind it stay too.
  struct Case {
    int frames;    // silence frames received (the first is played)
    int sid_at;    // frame index sent as SID, or -1
    int64_t shrunk;
  } const cases[] = {{11, -1, 0}, {12, -1, 1}, {26, -1, 10}, {26, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " sid " + std::to_string(c.sid_at));
    TearDown();
    SetUp();
    Open();
    for (int k = 0; k < c.frames; ++k) Receive(static_cast<uint32_t>(k), 1, 0, false, k == c.sid_at ? 1 : 0);
    Play(0);
    EXPECT_EQ(c.shrunk, track_->dj.shrunk_silence);
    int32_t len = 0;
    RunOn(q_, [&] { len = cir_stream_audio_rx_mix_track_get_buff_length_ms(track_); });
    EXPECT_EQ(20 * (c.frames - 1 - c.shrunk), len);
  }
}

TEST_F(TrackTest, ShrinkByStayTimeAndPrintInfo) {
  bool ok = false;
  RunOn(q_, [&] {
    const cir_media_attr_t a = armtest::MixAttr(0x5eed, kPt);
    // The silence threshold is raised to 5000 and the stay-time limit set to 300, so that only age
    // removes frames here. The 3 and 4 given to activate come back as src_ch and dst_ch in the
    // printed text.
    ok = cir_stream_audio_rx_mix_track_open(track_, &a, 40, 1000, 0, 0.95f, 5000, 100, 10, 300) &&
         cir_stream_audio_rx_mix_track_start(track_) &&
         cir_stream_audio_rx_mix_track_activate(track_, kTalker, 3, 4, 40, 0);
  });
  ASSERT_TRUE(ok);
  // Frames received at 0, 100, ..., 900 ms; at 1000 ms those older than 300 ms go.
  for (uint32_t k = 0; k < 10; ++k) Receive(k, 1, k * 100 * kMs);
  LogCapture cap(4);
  RunOn(q_, [&] { cir_stream_audio_rx_mix_track_shrink_by_staytime(track_, kBase + 1000 * kMs); });
  // At 1000 ms the frames are 1000, 900, ..., 100 ms old. Those received from 0 to 600 ms are over
  // the limit, which makes seven. The one from 700 ms is exactly 300 ms old and stays, so three
  // frames or 60 ms remain.
  EXPECT_EQ(7, track_->dj.shrunk_ancient);
  int32_t len = 0;
  RunOn(q_, [&] { len = cir_stream_audio_rx_mix_track_get_buff_length_ms(track_); });
  EXPECT_EQ(60, len);
  EXPECT_TRUE(cap.HasPart("Track[Track.0001] Shrink by staytime thresh. 7 frames are shrinked at once. total "
                          "shrink_ancient_frame_count:7, stayed_duration_in_fsb_ms:300, current fsb_len:60"));
  RunOn(q_, [&] { cir_stream_audio_rx_mix_track_print_info(track_); });
  const std::string head = "\n[0001] AudRxMixTrk describe : name:Track.0001, ssrc:a11ce(659918), state(BUFFERING) "
                           "Last rxed=10pkts\n      mute=0, vol_dB=0.0 src_ch=3, dst_ch=4 high_prio=0\n"
                           "      PlayedFrame=0(0) PlayedRcvdFrame=0(0)\n"
                           "      LossConcealedFrame=0(0) SpikeFrame=0(0)\n"
                           "      Last EDF = 0ms target_fsd=40ms \n";
  bool found = false;
  // rfind with position 0 can match only at the start of the line, so this compares the beginning
  // and leaves the rest of the description open.
  for (const auto& l : cap.Lines()) found |= l.tag == "S.ARM.TRK" && l.text.rfind(head, 0) == 0;
  EXPECT_TRUE(found);
}

// ---- a region and its tracks over a lossy, jittery link ---------------------------------

class MixPropertyTest : public TrackTest {
 protected:
  static constexpr int kTalkers = 2;
  static constexpr uint32_t kSsrcs[kTalkers] = {0xa11ce, 0xb0b};

  struct Check {
    // The value -1 means that nothing has been covered yet, and it switches off the order checks
    // for a track's first frame.
    int64_t last_cover = -1;  // timestamp of the last frame played or concealed
    int64_t covered = 0;
    int64_t doubles = 0;       // a timestamp covered again or out of order
    int64_t run_gaps = 0;      // a step in RUN that skipped frames without concealment
    int64_t spike_mismatch = 0;
    uint32_t min_target = UINT32_MAX, max_target = 0;
  };

  // The region calls this for each inner packet it unpacks. Bytes 8 to 11 of an RTP header are the
  // ssrc in network order, and they choose the track; a packet that matches neither talker is
  // dropped and still reported as handled.
  static int32_t OnInner(void* owner, int32_t, cir_frame_t* f) {
    auto* self = static_cast<MixPropertyTest*>(owner);
    const uint8_t* p = cir_frame_get_pkt(f);
    const uint32_t ssrc = static_cast<uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11];
    for (int i = 0; i < kTalkers; ++i)
      if (ssrc == kSsrcs[i]) cir_stream_audio_rx_mix_track_run_rx_line(self->tracks_[i], f);
    return CIR_OK;
  }
  // The link simulator calls this from its deliver call, which the test makes on the queue, so the
  // region and the tracks are entered on their own queue. The simulator's arrival time becomes the
  // frame's receive time.
  static void OnArrival(void* user, int32_t, const uint8_t* pkt, size_t len, int64_t arrival) {
    auto* self = static_cast<MixPropertyTest*>(user);
    cir_frame_t* f = armtest::RxFrame(self->zone_, Bytes(pkt, pkt + len), arrival);
    cir_stream_audio_rx_mix_region_run(self->region_, f);
    cir_frame_release(f, nullptr, "test");
  }

  // One playout step of a track, checked against the rules.
  void Step(cir_stream_audio_rx_mix_track_t* t, int64_t now, Check* c) {
    // The step changes these values, so they are read first and the rules are checked against the
    // difference. The waiting mark in particular would be lost once the track resumes.
    const int32_t state = t->state;
    const bool waiting = t->rtst.type == 'W';
    const int32_t talk_id = t->last_talk_id;
    const int64_t spikes = t->dj.talk_spikes, received = t->dj.playout_received, plc = t->dj.plc_in_talk;
    cir_stream_audio_rx_mix_track_run_dx_line(t, now, 40, nullptr, 0, 0);
    c->min_target = std::min(c->min_target, t->target_ms);
    c->max_target = std::max(c->max_target, t->target_ms);
    if (t->dj.playout_received != received || t->dj.plc_in_talk != plc) {
      if (c->last_cover >= 0 && t->last_ts <= c->last_cover) ++c->doubles;
      // The gap rule holds only if the track was already in RUN: after timestamp 96960 the next
      // must be 97920, played or concealed. A track resuming from BUFFERING may jump ahead, but
      // the rule above still forbids it to go back.
      if (c->last_cover >= 0 && state == CIR_ARM_TRK_STATE_RUN && t->last_ts != c->last_cover + 960) ++c->run_gaps;
      c->last_cover = t->last_ts;
      ++c->covered;
    }
    const bool resumed = state == CIR_ARM_TRK_STATE_BUFFERING && t->state == CIR_ARM_TRK_STATE_RUN;
    const bool spike_expected = resumed && waiting && talk_id >= 0 && t->last_talk_id == talk_id;
    // Comparing the two truth values catches both errors, a spike that was due but not counted and
    // one counted without cause.
    if ((t->dj.talk_spikes != spikes) != spike_expected) ++c->spike_mismatch;
  }

  cir_stream_audio_rx_mix_region_t* region_ = nullptr;
  cir_stream_audio_rx_mix_track_t* tracks_[kTalkers] = {};
};

TEST_F(MixPropertyTest, SeededLossyLink) {
  bool ok = false;
  RunOn(q_, [&] {
    region_ = cir_stream_audio_rx_mix_region_create("Region.dflt", q_, factory_, this, OnInner, nullptr);
    const cir_media_attr_t outer = armtest::MixAttr(0x5eed, 100);
    ok = region_ && cir_stream_audio_rx_mix_region_open(region_, &outer, 80, 40, 1000, 0.95) &&
         cir_stream_audio_rx_mix_region_start(region_);
    for (int i = 0; i < kTalkers && ok; ++i) {
      tracks_[i] = cir_stream_audio_rx_mix_track_create("Track", q_, factory_);
      const cir_media_attr_t a = armtest::MixAttr(0, kPt);
      ok = tracks_[i] && cir_stream_audio_rx_mix_track_open(tracks_[i], &a, 40, 1000, 40, 0.95f, 200, 100, 10, 0) &&
           cir_stream_audio_rx_mix_track_start(tracks_[i]) &&
           cir_stream_audio_rx_mix_track_activate(tracks_[i], kSsrcs[i], 0, 0, 80, 0);
    }
  });
  ASSERT_TRUE(ok);
  cir_link_sim_params_t link{};
  link.loss = 0.05;
  link.jitter_ms = 100;
  link.reorder = 0.05;
  // The fixed seed makes loss, jitter and reordering the same in each run, so a failure can be
  // repeated.
  cir_link_sim_t* sim = cir_link_sim_create(&link, &link, 96);
  ASSERT_NE(nullptr, sim);
  // From 20 s on the path is 400 ms longer: the buffers run dry inside talk
  // spurts.
  cir_link_sim_params_t longer = link;
  longer.base_delay_ms = 400;
  cir_link_sim_change_at(sim, CIR_LINK_SIM_FWD, kBase + 20000 * kMs, &longer);
  Check checks[kTalkers];
  const int kSlots = 1500;  // 30 s
  for (int k = 0; k < kSlots; ++k) {
    const int64_t now = kBase + static_cast<int64_t>(k) * 20 * kMs;
    std::vector<Bytes> inner;
    for (int i = 0; i < kTalkers; ++i) {
      // A new chunk id every 150 slots starts a talk spurt every 3 s. The path gets longer at slot
      // 1000, inside the spurt of slots 900 to 1049, and 400 ms is 20 slots, so late packets of
      // the same spurt can still end the dry time and make it a spike. Both talkers share the
      // encoder, and the ssrc written over the header below is what tells their packets apart.
      Bytes pkt = Inner(static_cast<uint32_t>(k), static_cast<uint32_t>(1 + k / 150), true);
      pkt[8] = static_cast<uint8_t>(kSsrcs[i] >> 24);
      pkt[9] = static_cast<uint8_t>(kSsrcs[i] >> 16);
      pkt[10] = static_cast<uint8_t>(kSsrcs[i] >> 8);
      pkt[11] = static_cast<uint8_t>(kSsrcs[i]);
      inner.push_back(pkt);
    }
    const Bytes outer = armtest::XrtpPacket(100, static_cast<uint16_t>(k), kTs0 + 960u * k, 0x5eed, inner);
    cir_link_sim_put(sim, CIR_LINK_SIM_FWD, outer.data(), outer.size(), now);
    RunOn(q_, [&] {
      // Packets due by now are delivered before the tracks step, so a frame arriving in this slot
      // can be played in it.
      cir_link_sim_deliver(sim, now, OnArrival, this);
      for (int i = 0; i < kTalkers; ++i) Step(tracks_[i], now, &checks[i]);
    });
  }
  EXPECT_GT(cir_link_sim_dropped(sim, CIR_LINK_SIM_FWD), 0u);
  cir_link_sim_release(sim);
  for (int i = 0; i < kTalkers; ++i) {
    SCOPED_TRACE(i);
    const Check& c = checks[i];
    EXPECT_GT(c.covered, kSlots / 2);
    EXPECT_EQ(0, c.doubles);
    EXPECT_EQ(0, c.run_gaps);
    EXPECT_EQ(0, c.spike_mismatch);
    EXPECT_GE(c.min_target, 40u);
    EXPECT_LE(c.max_target, 1160u);
    // Zero rule violations would mean little if nothing had been lost or run dry, so each track
    // must show at least one concealed frame and one spike.
    EXPECT_GT(tracks_[i]->dj.plc_in_talk, 0);
    EXPECT_GT(tracks_[i]->dj.talk_spikes, 0);
  }
  // These tracks and the region use the fixture's factory and queue, so they must be gone before
  // TearDown frees those. The simulator has been released already, so no further packet can reach
  // them. TearDown itself takes care only of track_, which this test never opens.
  RunOn(q_, [&] {
    for (auto* t : tracks_) {
      cir_stream_audio_rx_mix_track_stop(t);
      cir_stream_audio_rx_mix_track_close(t);
      cir_stream_audio_rx_mix_track_release(t);
    }
    cir_stream_audio_rx_mix_region_stop(region_);
    cir_stream_audio_rx_mix_region_close(region_);
    cir_stream_audio_rx_mix_region_release(region_);
  });
}

}  // namespace
