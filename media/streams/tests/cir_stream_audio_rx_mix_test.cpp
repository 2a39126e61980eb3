// The audio receive mixer stream over its real modules, region and tracks:
// the public channel functions, open and the device pull, the faded stop,
// feedback, packet intake and the channel tasks, the mixing pass with its
// groups and ducking, the statistics and the talk-spurt text, and a stress
// of pulls against channel operations. Talkers are libopus-coded tones in
// TQA2 inner packets of XRTP packets (sent through the media link
// simulator where the network matters); the pulled audio is measured with
// numpy and sox. Time runs on the dispatch layer's test clock; the play
// timer is stopped and the pulls mix on demand, 20 ms per pull.
#include "media/streams/cir_stream_audio_rx_mix.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_inst.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_vqe_stat.h"
#include "media/nodes/cir_node_resampler.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream_audio_rx_mix_int.h"
#include "media/streams/cir_stream_audio_rx_mix_track_int.h"
#include "media/streams/tests/cir_stream_audio_rx_mix_test_util.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_adio_tqa2.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using armtest::Bytes;
using cirtest::RunOn;

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint32_t kRate = 48000;
// 20 ms at 48 kHz: 48000 * 0.02 = 960 samples. Talkers, timestamps and most pulls step by this
// amount, so one packet and one pull cover the same time.
constexpr uint32_t kFrame = 960;
constexpr uint32_t kOuterSsrc = 0x0a0b0c0d;
constexpr uint8_t kOuterPt = 100;
constexpr uint8_t kInnerPt = 111;

// ---- talkers -------------------------------------------------------------------------

// One talker: a tone coded 20 ms at a time by its own Opus encoder, packed
// as TQA2 into inner RTP packets whose QUARN block names the transport
// method and the destination channel.
class Talker {
 public:
  // The inner packets of one XRTP packet share 1599 bytes: many talkers
  // need a low bit rate.
  Talker(uint32_t ssrc, double freq, double amp, uint32_t dst_ch = 0, uint32_t method = 0, int bitrate = 64000)
      : ssrc_(ssrc), freq_(freq), amp_(amp), dst_(dst_ch), method_(method) {
    int err = 0;
    enc_ = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &err);
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate));
  }
  ~Talker() { opus_encoder_destroy(enc_); }
  Talker(const Talker&) = delete;
  Talker& operator=(const Talker&) = delete;

  // The next 20 ms as an inner packet (silence when not talking).
  Bytes Next(cir_frame_zone_t* zone, bool talking = true, uint8_t high_prio = 0) {
    // The sample counter n_ runs on through silent frames, so the tone's phase depends on time
    // alone and joins up without a jump from one talking frame to the next.
    std::vector<float> pcm(kFrame);
    for (uint32_t i = 0; i < kFrame; ++i)
      pcm[i] = talking ? static_cast<float>(amp_ * std::sin(2 * M_PI * freq_ * static_cast<double>(n_ + i) / kRate))
                       : 0.f;
    n_ += kFrame;
    uint8_t out[1500];
    // A negative length is an encoder error. The lines below then make a frame of one byte of
    // storage with a payload length of 0, so no negative size reaches memcpy.
    const int len = opus_encode_float(enc_, pcm.data(), static_cast<int>(kFrame), out, sizeof out);
    Bytes payload;
    // The packetizer lives for this one frame. Its callback copies the packed bytes into payload,
    // which is read only after the frame has been added and the packetizer released.
    cir_adio_packetizer_t* pk = cir_adio_packetizer_tqa2_create(
        zone, kRate, 20,
        [](void* user, cir_frame_t* packed, cir_frame_t**, uint32_t) {
          static_cast<Bytes*>(user)->assign(cir_frame_get_payload(packed),
                                            cir_frame_get_payload(packed) + cir_frame_get_payload_len(packed));
        },
        &payload);
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(len > 0 ? len : 1), "coded");
    memcpy(cir_frame_get_payload(f), out, static_cast<size_t>(len > 0 ? len : 0));
    cir_frame_set_payload_len(f, static_cast<uint32_t>(len > 0 ? len : 0));
    // The coded frame is described by hand here. The signal type follows the talking flag, while
    // the level is a fixed -20 that does not follow amp_, so a test cannot steer the signalled
    // level through the amplitude.
    cir_audio_frame_set_signal_type(f, talking ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE);
    cir_audio_frame_set_silence_indication(f, 0);
    cir_audio_frame_set_no_data(f, 0);
    cir_audio_frame_set_chunk_id(f, 1);
    cir_audio_frame_set_audio_processed_level(f, -20.f);
    cir_audio_frame_set_high_prio(f, high_prio);
    cir_adio_packetizer_add_frame(pk, f);
    cir_frame_release(f, nullptr, "coded");
    cir_adio_packetizer_release(pk);
    // The inner payload is one TQA2 header byte followed by what the packetizer delivered.
    Bytes tqa2(1);
    cir_adio_tqa2_make_hdr(1, 0, tqa2.data());
    tqa2.insert(tqa2.end(), payload.begin(), payload.end());
    cir_rtp_extension_t ext{};
    cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN);
    cir_rtp_trans_method_t tm{};
    tm.tm = method_;
    // The destination channel is marked as present for methods 1 and 3 alone. A channel given to a
    // talker with method 0 or 2 is stored in the struct but not flagged.
    tm.has_dst_channel_id = method_ == 1 || method_ == 3;
    tm.dst_channel_id = dst_;
    EXPECT_TRUE(cir_rtp_extension_set_trans_method(&ext, &tm));
    const Bytes pkt = armtest::RtpPacket(kInnerPt, seq_, ts_, ssrc_, tqa2, &ext);
    // Both counters move on for silent frames too, so a pause in the speech leaves no gap in the
    // sequence numbers or timestamps that could pass for loss.
    ++seq_;
    ts_ += kFrame;
    return pkt;
  }
  uint32_t ssrc() const { return ssrc_; }

 private:
  uint32_t ssrc_;
  double freq_;
  double amp_;
  uint32_t dst_;
  uint32_t method_;
  OpusEncoder* enc_ = nullptr;
  uint64_t n_ = 0;
  uint16_t seq_ = 100;
  uint32_t ts_ = 96000;
};

// ---- the stream ----------------------------------------------------------------------

cir_media_attr_t SrcAttr() { return armtest::MixAttr(kOuterSsrc, kOuterPt); }

// The source attributes turned into those of the device side: PCM in place of the codec, the
// wanted bandwidth and channels, and the RTP part cleared. The default is full band, mono.
cir_media_attr_t TgtAttr(uint32_t bw = CIR_AUDIO_BW_TYPE_FB, uint32_t channels = 1) {
  cir_media_attr_t a = SrcAttr();
  a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
  a.u.audio.bw_type = bw;
  a.u.audio.channels = channels;
  a.rtp = cir_rtp_attr_t{};
  return a;
}

// Packets enter through src_, which is attached to the stream's unit, and audio leaves through
// Pull on the same unit. The stream's inner state belongs to q_, so the tests read and change it
// in blocks run by On, and call Sync after posting a task whose effect they want to see.
class MixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cir_taskqueue_create(nullptr, "armix", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
    s_ = cir_stream_audio_rx_mix_create(nullptr, "armix", nullptr, q_, nullptr);
    ASSERT_NE(nullptr, s_);
    src_ = cir_source_create(nullptr, "net", CIR_MEDIA_TYPE_AUDIO, this, nullptr, cir_stream_get_frame_zone(s_));
    cir_source_attach_target(src_, &s_->unit.iface);
  }
  // A stream that is started or paused is stopped first, then closed. The source was created with
  // the stream's frame zone and is released before the stream; the queue goes after both, and the
  // real clock comes back last.
  void TearDown() override {
    if (s_) {
      const uint32_t st = cir_stream_get_status(s_);
      if (st == CIR_STREAM_STATUS_STARTED || st == CIR_STREAM_STATUS_PAUSED) cir_stream_stop(s_, nullptr);
      // A faded stop still waiting runs at close.
      cir_stream_close_with_completion(s_);
      cir_source_release(src_);
      cir_stream_release(s_);
    }
    osm_taskqueue_release(q_);
    kdispatch_testclock_disable();
  }

  bool Open(const cir_media_attr_t& tgt = TgtAttr()) {
    const cir_media_attr_t src = SrcAttr();
    return cir_stream_open(s_, &src, &tgt);
  }
  // Opened and started with the play timer stopped: the pulls mix.
  bool Run(const cir_media_attr_t& tgt = TgtAttr()) {
    if (!Open(tgt) || !cir_stream_start_with_completion(s_)) return false;
    StopTimer();
    return true;
  }
  // Runs on the stream's queue. The pointer is cleared after the release so that the released
  // timer cannot be reached through it. A later start has to be followed by StopTimer again if the
  // pulls are to go on mixing.
  void StopTimer() {
    On([&] {
      osm_tasktimer_cancel(R()->play_timer);
      osm_tasktimer_release(R()->play_timer);
      R()->play_timer = nullptr;
    });
  }
  void On(const std::function<void()>& fn) { RunOn(q_, fn); }
  // An empty block that returns once the tasks posted before it have run. After a call that gave
  // CIR_QUEUED_TASK, this is what makes its result visible to the test.
  void Sync() { On([] {}); }
  cir_stream_audio_rx_mix_t* R() { return cir_arm_of(s_); }
  static int64_t Now() { return osm_time_get_mono_ns(); }
  // One jump of the whole time, with a single Sync behind it. The argument is in nanoseconds, so
  // callers multiply by kMs.
  void Advance(int64_t ns) {
    kdispatch_testclock_advance(static_cast<uint64_t>(ns));
    Sync();
  }

  // An XRTP packet of the inner packets, arriving now.
  int32_t Put(const std::vector<Bytes>& inner) {
    Bytes pkt = armtest::XrtpPacket(kOuterPt, outer_seq_, outer_ts_, kOuterSsrc, inner);
    ++outer_seq_;
    outer_ts_ += kFrame;
    // The result is that of handing the packet to the source. Whether the stream accepted the
    // inner packets shows in its tracks and log lines, which the Sync makes ready to read.
    const int32_t r = cir_source_send_rtp_data(src_, pkt.data(), static_cast<uint32_t>(pkt.size()), Now());
    Sync();
    return r;
  }
  // Does not wait for the queue, and takes the arrival time from the caller. The link simulator
  // may deliver several packets in a row this way before one Sync covers them.
  void PutRaw(Bytes pkt, int64_t at) {
    cir_source_send_rtp_data(src_, pkt.data(), static_cast<uint32_t>(pkt.size()), at);
  }
  // Builds the next outer packet without sending it. It shares its counters with Put, so the
  // sequence stays unbroken if a test uses both.
  Bytes Outer(const std::vector<Bytes>& inner) {
    Bytes pkt = armtest::XrtpPacket(kOuterPt, outer_seq_, outer_ts_, kOuterSsrc, inner);
    ++outer_seq_;
    outer_ts_ += kFrame;
    return pkt;
  }

  // A device pull; the samples (bytes) in out, the contributors' SSRCs in ssrcs.
  int32_t Pull(uint32_t samples, std::vector<uint8_t>* out = nullptr, uint32_t rate = kRate, uint32_t channels = 1,
               uint32_t type = CIR_AUDIO_SAMPLE_TYPE_FLOAT, uint32_t room = 0, std::set<uint32_t>* ssrcs = nullptr) {
    // With room at 0 the frame gets exactly the bytes the request needs: 960 samples, one channel,
    // float gives 3840. A nonzero room replaces that size and is how a test offers a buffer that
    // is too small.
    const uint32_t bytes = room ? room : samples * channels * cir_audio_sample_type_get_size(type);
    cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(s_), CIR_MEDIA_TYPE_AUDIO, room ? 0 : bytes, "pull");
    // -1000 and -1001 come from this helper and say that the frame could not be set up; the stream
    // was not asked.
    if (!f) return -1000;
    // Lends its storage to the frame when room is given. It has to outlive the frame, which is
    // released before the function returns.
    std::vector<uint8_t> own(room);
    if (room && !cir_frame_set_buf_with_offset(f, own.data(), room)) {
      cir_frame_release(f, nullptr, "pull");
      return -1001;
    }
    // The fill is not zero, so bytes that the stream leaves untouched cannot pass for silence it
    // wrote.
    memset(cir_frame_get_payload(f), 0x5c, cir_frame_get_payload_bufsize(f));
    f->desc.format |= CIR_FRAME_FMT_AUDIO;
    f->desc.u.audio.format = {rate, samples, channels, type};
    const int32_t r = cir_unit_pull_frame(&s_->unit, f);
    // Takes the payload length and not the buffer size, so a refused pull that leaves the length
    // at 0 gives an empty vector.
    if (out) out->assign(cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f));
    // Contributors are added to what the set already holds. A test that passes the same set to
    // many pulls ends up with the union of the talkers heard.
    if (ssrcs) {
      cir_audio_contributors_t* c = nullptr;
      cir_audio_frame_get_contributors(f, &c);
      for (uint32_t i = 0; c && i < c->count; ++i) ssrcs->insert(c->entries[i].ssrc);
    }
    cir_frame_release(f, nullptr, "pull");
    return r;
  }
  // Uses EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  // After a failed pull the caller therefore gets whatever was written, possibly nothing.
  std::vector<float> PullFloats(uint32_t samples, std::set<uint32_t>* ssrcs = nullptr) {
    std::vector<uint8_t> b;
    EXPECT_EQ(0, Pull(samples, &b, kRate, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 0, ssrcs));
    std::vector<float> v(b.size() / 4);
    memcpy(v.data(), b.data(), v.size() * 4);
    return v;
  }
  std::vector<std::string> TrackNames() {
    std::vector<std::string> n;
    On([&] {
      for (osm_list_t* p = R()->tracks.next; p != &R()->tracks; p = p->next) n.emplace_back(cir_arm_track_of(p)->name);
    });
    return n;
  }
  // Inactive tracks are passed over, so a null result means that no active track has this SSRC,
  // even if one in the list had it earlier. Fields of the returned track are still to be read on
  // the queue.
  cir_stream_audio_rx_mix_track_t* TrackOf(uint32_t ssrc) {
    cir_stream_audio_rx_mix_track_t* t = nullptr;
    On([&] {
      for (osm_list_t* p = R()->tracks.next; p != &R()->tracks; p = p->next)
        if (cir_arm_track_of(p)->active && cir_arm_track_of(p)->ssrc == ssrc) t = cir_arm_track_of(p);
    });
    return t;
  }
  // The fill function puts the arguments in the order the control reads them, a key before its
  // value or result address. The Sync lets a queued control finish, so results it writes through
  // such an address are there when Ctrl returns.
  int32_t Ctrl(uint32_t id, const std::function<void(osm_ova_t*)>& fill) {
    osm_ova_t* pack = osm_ova_create(cir_stream_get_ova_pool(s_), 1, "test");
    fill(pack);
    const int32_t r = cir_stream_ctrl(s_, id, pack);
    osm_ova_release(pack);
    Sync();
    return r;
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_stream_t* s_ = nullptr;
  cir_source_t* src_ = nullptr;
  uint16_t outer_seq_ = 7000;
  uint32_t outer_ts_ = 480000;
};

// ---- public functions ---------------------------------------------------------------

TEST_F(MixTest, PublicFunctionsRefuseBadArgumentsAndIdleStreams) {
  uint32_t ids[32];
  for (uint32_t i = 0; i < 32; ++i) ids[i] = i;
  // IDLE, then STOPPED: -97 for every function with valid arguments.
  for (int phase = 0; phase < 2; ++phase) {
    SCOPED_TRACE(phase);
    EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_audio_rx_mix_add_channel(s_, 3));
    EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_audio_rx_mix_del_channel(s_, 3));
    EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_audio_rx_mix_set_focus_channel_list(s_, 1, ids));
    EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_audio_rx_mix_set_mute_channel(s_, 0, 1));
    EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_audio_rx_mix_set_source_volume(s_, 5, 1.f, 1, 0));
    if (phase == 0) {
      ASSERT_TRUE(Open());
    }
  }
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  StopTimer();
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t want;
  };
  // The limits of the focus list are tried on both sides: 31 entries are taken and 32 refused, and
  // a null list is allowed with a count of 0 but not with 2. Channel 3 is added before it is muted
  // and deleted, because the queued tasks run in the order of the calls.
  const Case cases[] = {
      {"add 0", [&] { return cir_stream_audio_rx_mix_add_channel(s_, 0); }, CIR_ERROR_INVALID_VALUE},
      {"del 0", [&] { return cir_stream_audio_rx_mix_del_channel(s_, 0); }, CIR_ERROR_INVALID_VALUE},
      {"focus 32", [&] { return cir_stream_audio_rx_mix_set_focus_channel_list(s_, 32, ids); }, CIR_ERROR_INVALID_VALUE},
      {"focus null", [&] { return cir_stream_audio_rx_mix_set_focus_channel_list(s_, 2, nullptr); },
       CIR_ERROR_INVALID_VALUE},
      {"focus 31", [&] { return cir_stream_audio_rx_mix_set_focus_channel_list(s_, 31, ids); }, CIR_QUEUED_TASK},
      {"focus none", [&] { return cir_stream_audio_rx_mix_set_focus_channel_list(s_, 0, nullptr); }, CIR_QUEUED_TASK},
      {"add 3", [&] { return cir_stream_audio_rx_mix_add_channel(s_, 3); }, CIR_QUEUED_TASK},
      {"mute 3", [&] { return cir_stream_audio_rx_mix_set_mute_channel(s_, 3, 1); }, CIR_QUEUED_TASK},
      {"del 3", [&] { return cir_stream_audio_rx_mix_del_channel(s_, 3); }, CIR_QUEUED_TASK},
  };
  LogCapture cap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, c.call());
  }
  // The refusals are logged by the calls themselves, but the texts about added, deleted or unknown
  // channels come from the queued tasks, so the queue has to run dry first.
  Sync();
  EXPECT_TRUE(cap.HasPart("Failed to add channel. The channel id 0 is already used for main channel"));
  EXPECT_TRUE(cap.HasPart("Failed to delete channel. The channel id 0 is for main channel"));
  EXPECT_TRUE(cap.HasPart("Failed to set focus channel. Too many channels requested:32."));
  // The list of 31 named unknown channels changed nothing; the empty list ran.
  EXPECT_TRUE(cap.HasPart("Failed to find ch vol node for channel_id:1"));
  EXPECT_TRUE(cap.HasPart("The focus channel list has been changed. focus_ch_count:0, focus_ch_list:"));
  // The totals include the main channel: 2 with channel 3 added and 1 after its deletion.
  EXPECT_TRUE(cap.HasPart("Channel info Added. chid:3. total ch count:2"));
  EXPECT_TRUE(cap.HasPart("Channel info deleted. chid:3. total channel count:1"));
  // Nothing was posted for the refusals: one add and one delete ran.
  int adds = 0;
  for (const auto& l : cap.Lines()) adds += l.text.find("Channel info Added") != std::string::npos;
  EXPECT_EQ(1, adds);
}

TEST_F(MixTest, SourceVolumeIsSaturatedBeforeItIsPosted) {
  ASSERT_TRUE(Run());
  struct Case {
    float in;
    float want;
    bool line;
  };
  // Above the range, below it and inside it. The limits are 9 and about -90.3 dB, and the log line
  // is expected only for the two values that were changed.
  const Case cases[] = {{12.f, 9.f, true}, {-100.f, -90.30899810791016f, true}, {-6.f, -6.f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    LogCapture cap;
    EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_set_source_volume(s_, 77, c.in, 1, 0));
    Sync();
    float got = 0;
    // The entry is dereferenced without a check, so each value in the table has to leave one
    // behind. 0 dB would not do here, because setting it removes the entry.
    On([&] { got = _cir_arm_find_vol(&R()->global_vols, 77)->vol_db; });
    EXPECT_FLOAT_EQ(c.want, got);
    bool at_info = false;
    for (const auto& l : cap.Lines())
      at_info |= l.level == OSM_LOG_INFO && l.text.find("This value will be saturated in -90.3~9.0.") != std::string::npos;
    EXPECT_EQ(c.line, at_info);
  }
}

// ---- open and the device pull ----------------------------------------------------------

TEST_F(MixTest, OpenMakesFourTracksAndTurnsSwbIntoFb) {
  LogCapture cap;
  ASSERT_TRUE(Open(TgtAttr(CIR_AUDIO_BW_TYPE_SWB)));
  bool level3 = false;
  for (const auto& l : cap.Lines())
    level3 |= l.level == OSM_LOG_MIN && l.text == "SWB is not supported yet. Bandwidth will be changed to FB";
  EXPECT_TRUE(level3);
  uint32_t rate = 0;
  On([&] { rate = cir_audio_sample_buff_get_sample_rate(R()->asb); });
  EXPECT_EQ(kRate, rate);
  EXPECT_EQ((std::vector<std::string>{"Track.0000", "Track.0001", "Track.0002", "Track.0003"}), TrackNames());
}

TEST_F(MixTest, PullRefusesPausedStreamsAndSmallFrames) {
  ASSERT_TRUE(Run());
  std::vector<uint8_t> out;
  // 960 float samples do not fit into 3839 bytes: nothing is written.
  EXPECT_EQ(CIR_ERROR, Pull(kFrame, &out, kRate, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 3839));
  EXPECT_EQ(0u, out.size());
  uint32_t held = 1;
  On([&] { held = cir_audio_sample_buff_get_sample_count(R()->asb); });
  EXPECT_EQ(0u, held);  // nothing was mixed either
  EXPECT_EQ(CIR_OK, Pull(kFrame, &out));
  EXPECT_EQ(kFrame * 4, out.size());
  ASSERT_TRUE(cir_stream_pause_with_completion(s_));
  EXPECT_EQ(CIR_ERROR, Pull(kFrame, &out));
}

TEST_F(MixTest, PullWithAnotherFormatResetsBufferAndResampler) {
  ASSERT_TRUE(Run());
  std::vector<uint8_t> out;
  ASSERT_EQ(CIR_OK, Pull(kFrame, &out));
  // Still 20 ms, since 320 / 16000 = 0.02 s, but with rate, channels and sample type all changed.
  // Two channels of 16-bit samples make 320 * 2 * 2 = 1280 bytes.
  ASSERT_EQ(CIR_OK, Pull(320, &out, 16000, 2, CIR_AUDIO_SAMPLE_TYPE_SHORT));
  EXPECT_EQ(320u * 2 * 2, out.size());
  uint32_t rate = 0, ch = 0, type = 0, asb_rate = 0, asb_ch = 0;
  // The resampler and the sample buffer have to agree on the new rate and channels; if one of them
  // kept the old format, samples would be read back with the wrong layout.
  On([&] {
    rate = cir_node_resampler_get_out_sampling_rate(R()->resampler);
    ch = cir_node_resampler_get_out_channel(R()->resampler);
    type = cir_node_resampler_get_out_sample_type(R()->resampler);
    asb_rate = cir_audio_sample_buff_get_sample_rate(R()->asb);
    asb_ch = cir_audio_sample_buff_get_channel_count(R()->asb);
  });
  EXPECT_EQ(16000u, rate);
  EXPECT_EQ(2u, ch);
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SAMPLE_TYPE_SHORT), type);
  EXPECT_EQ(16000u, asb_rate);
  EXPECT_EQ(2u, asb_ch);
}

TEST_F(MixTest, PullMixesOnDemandOnlyWhenTheBufferIsShort) {
  ASSERT_TRUE(Run());
  // Reads the number of on-demand passes and the number of elapsed-time samples in one block on
  // the queue, so that both belong to the same moment.
  auto counts = [&] {
    std::pair<int64_t, uint32_t> c;
    On([&] { c = {R()->st.ondemand, R()->st.ondemand_ms.count}; });
    return c;
  };
  std::vector<uint8_t> out;
  // The buffer is empty, so the 960 samples asked for have to be mixed within the pull.
  ASSERT_EQ(CIR_OK, Pull(kFrame, &out));  // short: one pass, both tasks
  Sync();
  EXPECT_EQ(1, counts().first);
  EXPECT_EQ(1u, counts().second);
  // Enough buffered: no pass and no elapsed-time sample, only the pull's.
  On([&] { _rx_mix_play_audio_track_list_and_mixing(R(), Now()); });
  ASSERT_EQ(CIR_OK, Pull(kFrame / 2, &out));
  Sync();
  EXPECT_EQ(1, counts().first);
  EXPECT_EQ(1u, counts().second);
  uint32_t pulls = 0, intervals = 0;
  On([&] {
    pulls = R()->st.pull_len.cum.count;
    intervals = R()->st.pull_intv.cum.count;
  });
  EXPECT_EQ(2u, pulls);
  EXPECT_EQ(1u, intervals);  // the first pull adds no interval
}

TEST_F(MixTest, ShortReadLeavesZerosBehindTheSamplesRead) {
  ASSERT_TRUE(Run());
  // Mixed frames no longer reach the buffer; it holds 100 samples of 0.5.
  On([&] {
    // Cutting the target off the line keeps the mixing pass from filling the buffer. The pull
    // still runs its pass, but finds just the 100 samples written by hand.
    cir_media_line_detach_target(s_->line);
    std::vector<float> v(100, 0.5f);
    cir_audio_sample_buff_write(R()->asb, 100, v.data());
  });
  LogCapture cap;
  std::vector<uint8_t> out;
  ASSERT_EQ(CIR_OK, Pull(kFrame, &out));
  ASSERT_EQ(kFrame * 4, out.size());
  std::vector<float> f(kFrame);
  memcpy(f.data(), out.data(), out.size());
  // The first 100 samples come from the buffer and the other 860 have to be zeros written by the
  // stream, because Pull filled the frame with another byte beforehand.
  for (uint32_t i = 0; i < kFrame; ++i) ASSERT_EQ(i < 100 ? 0.5f : 0.f, f[i]) << i;
  EXPECT_TRUE(cap.HasPart("Un-expected case. read_sample=100 samples_to_read=960"));
}

// 20 ms of eight float channels at 48 kHz (30720 bytes) is more than the
// resampler makes at once: the device still hears the mix on every channel.
TEST_F(MixTest, EightChannelFloatOutputMixesWithoutOverrun) {
  ASSERT_TRUE(Run());
  Talker a(0x1001, 700, 0.3);
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  // One sum of squares per channel, so a channel that stays silent is noticed even when the others
  // carry the tone.
  double energy[8] = {};
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(0, Put({a.Next(z)}));
    Advance(20 * kMs);
    std::vector<uint8_t> out;
    ASSERT_EQ(CIR_OK, Pull(kFrame, &out, kRate, 8, CIR_AUDIO_SAMPLE_TYPE_FLOAT));
    ASSERT_EQ(kFrame * 8 * 4, out.size());
    std::vector<float> f(kFrame * 8);
    memcpy(f.data(), out.data(), out.size());
    // The samples are interleaved: channel c of sample i is at i * 8 + c.
    for (uint32_t i = 0; i < kFrame; ++i)
      for (int c = 0; c < 8; ++c) energy[c] += static_cast<double>(f[i * 8 + c]) * f[i * 8 + c];
  }
  // At full level one pull of a 0.3 sine adds about 960 * 0.3 * 0.3 / 2 = 43, so 1.0 is far below
  // 40 pulls of sound and still well above silence.
  for (int c = 0; c < 8; ++c) EXPECT_GT(energy[c], 1.0) << c;
}

// ---- stop with a fade-out ------------------------------------------------------------------

struct VolState {
  int32_t mute = -1;
  int32_t fadeout = -1;
};

class FadeTest : public MixTest {
 protected:
  VolState Sys() {
    VolState v;
    On([&] {
      // Control 0x103 of the volume module reads a value here: key 0x5001 into the mute flag and
      // key 0x5003 into the fade-out time in ms.
      cir_module_ctrl(R()->sys_vol, 0x103, 0x5001, &v.mute);
      cir_module_ctrl(R()->sys_vol, 0x103, 0x5003, &v.fadeout);
    });
    return v;
  }
  void SetFade(uint32_t ms) {
    // CIR_QUEUED_TASK says that the task was posted, not that the time was accepted: a time over
    // 10000 ms gives the same result and is turned down with a log line on the queue.
    EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(CIR_STREAM_AUDIO_RX_MIX_CTRL_FADEOUT_TIME, [&](osm_ova_t* p) {
                osm_ova_put<uint32_t>(p, ms);
              }));
  }
  uint32_t Status() { return cir_stream_get_status(s_); }
};

TEST_F(FadeTest, FadedStopMutesThenStopsLater) {
  ASSERT_TRUE(Run());
  SetFade(300);
  // Returns true at once although the stream goes on running. At this point the stop has muted the
  // system volume with a fade of 300 ms and left the real stop for later.
  ASSERT_TRUE(cir_stream_stop(s_, nullptr));
  const VolState v = Sys();
  EXPECT_EQ(1, v.mute);
  EXPECT_EQ(300, v.fadeout);
  // Tests the edge of the fade: after 299 ms the stream is still started, and the one millisecond
  // that completes 300 stops it.
  Advance(299 * kMs);
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STARTED), Status());
  Advance(1 * kMs);
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STOPPED), Status());
}

TEST_F(FadeTest, StopWithoutFadeStopsAtOnce) {
  ASSERT_TRUE(Run());
  ASSERT_TRUE(cir_stream_stop(s_, nullptr));
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STOPPED), Status());
  // Without a fade-out time the stop leaves the volume node alone, so it is not left muted for the
  // next start.
  EXPECT_EQ(0, Sys().mute);
}

TEST_F(FadeTest, StartDuringTheFadeIsNotStoppedByTheOldTask) {
  ASSERT_TRUE(Run());
  SetFade(300);
  ASSERT_TRUE(cir_stream_stop(s_, nullptr));
  // The start falls at 100 ms, inside the fade. The later step of 400 ms takes the clock to 500
  // ms, past the 300 ms at which the first stop was due. A task still in force would have stopped
  // the stream by then.
  Advance(100 * kMs);
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  StopTimer();
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STARTED), Status());
  Advance(400 * kMs);
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STARTED), Status());
  // The start also has to lift the mute of the interrupted stop, or the stream would run in
  // silence.
  EXPECT_EQ(0, Sys().mute);
}

TEST_F(FadeTest, StartAfterACompletedFadedStopPlaysAgain) {
  ASSERT_TRUE(Run());
  SetFade(300);
  ASSERT_TRUE(cir_stream_stop(s_, nullptr));
  Advance(300 * kMs);
  ASSERT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STOPPED), Status());
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  StopTimer();
  // The faded stop ended with the volume muted. The flag is checked right after the start, and the
  // energy below shows that sound really comes through again.
  EXPECT_EQ(0, Sys().mute);
  Talker a(0x2002, 700, 0.3);
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  double energy = 0;
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(0, Put({a.Next(z)}));
    Advance(20 * kMs);
    for (float x : PullFloats(kFrame)) energy += static_cast<double>(x) * x;
  }
  // A full pull of a 0.3 sine is worth about 43, so 10 is passed by a fraction of one pull, while
  // a stream that stayed muted would remain near 0.
  EXPECT_GT(energy, 10.0);
}

// ---- feedback and media --------------------------------------------------------------------

TEST_F(MixTest, FeedbackForTheRegionGoesToTheRegion) {
  ASSERT_TRUE(Run());
  // Builds a feedback packet of 16 bytes: the format in the low bits of the first byte, the packet
  // type, a length field of 3 for the three words after the first, 1 as the sender's SSRC, then
  // the media SSRC.
  auto fb = [](uint8_t pt, uint8_t fmt, uint32_t media_ssrc) {
    Bytes p = {static_cast<uint8_t>(0x80 | fmt), pt, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Writes the media SSRC with its high byte first: 0x0a0b0c0d becomes 0a 0b 0c 0d in bytes 8 to
    // 11.
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(media_ssrc >> (24 - 8 * i));
    return p;
  };
  struct Case {
    const char* name;
    Bytes pkt;
    bool to_region;
  };
  // Type, format and media SSRC all have to match. Three cases differ from the first in one of
  // them, and each has to come back as CIR_PASS.
  const Case cases[] = {
      {"pretxr", fb(205, 17, kOuterSsrc), true},
      {"other ssrc", fb(205, 17, 0x1234), false},
      {"rrr", fb(205, 5, kOuterSsrc), false},
      {"pei", fb(206, 17, kOuterSsrc), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t r = 0;
    On([&] {
      cir_stat_t* st = cir_stat_create_with_data(nullptr, "scp", c.pkt.data(), static_cast<uint32_t>(c.pkt.size()));
      r = cir_stream_audio_rx_mix_iface_on_scp(s_, nullptr, st);
      osm_obj_release(st, "dflt-user", "--", __LINE__);
    });
    // For the region's packet it matters only that the stream did not pass it by. What the region
    // made of the content is left open, so any result but CIR_PASS will do.
    if (c.to_region)
      EXPECT_NE(CIR_PASS, r);
    else
      EXPECT_EQ(CIR_PASS, r);
  }
}

TEST_F(MixTest, MediaOfAnotherSsrcIsRefused) {
  ASSERT_TRUE(Run());
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  Talker a(0x8008, 300, 0.2);
  // The foreign SSRC goes first, while there is no track for the talker yet. In the other order a
  // track left by the accepted packet would spoil the check that none was made.
  for (const uint32_t ssrc : {kOuterSsrc + 1, kOuterSsrc}) {
    Bytes pkt = armtest::XrtpPacket(kOuterPt, outer_seq_++, outer_ts_, ssrc, {a.Next(z)});
    int32_t r = 0;
    On([&] {
      cir_frame_t* f = armtest::RxFrame(z, pkt, Now());
      r = cir_stream_audio_rx_mix_iface_on_media(s_, nullptr, f);
      cir_frame_release(f, nullptr, "test");
    });
    if (ssrc == kOuterSsrc) {
      EXPECT_GE(r, 0);
      EXPECT_NE(nullptr, TrackOf(0x8008));
    } else {
      EXPECT_EQ(CIR_ERROR, r);
      EXPECT_EQ(nullptr, TrackOf(0x8008));
    }
  }
}

// ---- intake and channels ---------------------------------------------------------------------

TEST_F(MixTest, IntakeRefusesUnknownChannelsAndOtherMethods) {
  ASSERT_TRUE(Run());
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  // Two talkers that must be refused at first: one names channel 5, which does not exist yet, and
  // one uses method 3.
  Talker to5(0x5005, 300, 0.2, 5, 1);
  Talker xcast(0x3003, 300, 0.2, 0, 3);
  LogCapture cap;
  Put({to5.Next(z)});
  EXPECT_TRUE(cap.HasPart("Failed to put a packet. Not added channel id:5, ssrc:5005(20485)"));
  EXPECT_EQ(nullptr, TrackOf(0x5005));
  Put({xcast.Next(z)});
  EXPECT_TRUE(cap.HasPart("Failed to put a packet to track for ssrc:3003(12291). channel_xcast(3) is not for audio channel"));
  EXPECT_EQ(nullptr, TrackOf(0x3003));
  // An inner packet without the QUARN block names no method.
  Put({armtest::RtpPacket(kInnerPt, 1, 960, 0x4004, Bytes(20, 0x11))});
  EXPECT_TRUE(cap.HasPart("Failed to put a packet to track for ssrc:4004(16388). Failed to get trans_method"));
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_add_channel(s_, 5));
  // The same talker as before, now that its channel exists. Put follows the add at once, which is
  // fine because the add was posted to the queue first.
  Put({to5.Next(z)});
  cir_stream_audio_rx_mix_track_t* t = TrackOf(0x5005);
  ASSERT_NE(nullptr, t);
  // The first name in the list, so the three refused packets did not use up a track.
  EXPECT_STREQ("Track.0000", t->name);
  // Every method the two bits of the transport-method byte can carry, to the
  // main channel: only x-cast is refused.
  struct MethodCase {
    uint32_t method;
    bool taken;
  };
  for (const MethodCase& c : {MethodCase{0, true}, MethodCase{1, true}, MethodCase{2, true}, MethodCase{3, false}}) {
    SCOPED_TRACE(c.method);
    // Each method gets an SSRC of its own, so a track made for an earlier method cannot answer for
    // this one.
    const uint32_t ssrc = 0x7100 + c.method;
    Talker talker(ssrc, 300, 0.2, 0, c.method);
    cap.Clear();
    Put({talker.Next(z)});
    EXPECT_EQ(c.taken, TrackOf(ssrc) != nullptr);
    EXPECT_EQ(!c.taken, cap.HasPart("channel_xcast(3) is not for audio channel"));
    EXPECT_FALSE(cap.HasPart("invalid transport method"));
  }
}

TEST_F(MixTest, TrackCountStopsAt124) {
  ASSERT_TRUE(Run());
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  std::vector<std::unique_ptr<Talker>> talkers;
  // At 6000 bit/s a frame of 20 ms takes about 6000 * 0.02 / 8 = 15 bytes, which leaves room for
  // ten inner packets with their headers in one XRTP packet.
  for (uint32_t i = 0; i < 125; ++i) talkers.push_back(std::make_unique<Talker>(0x10000 + i, 300, 0.1, 0, 0, 6000));
  LogCapture cap;
  // 125 talkers in groups of ten make twelve full packets and one of five. The last talker of that
  // last packet is the one that finds no track.
  for (size_t i = 0; i < talkers.size(); i += 10) {
    std::vector<Bytes> inner;
    for (size_t k = i; k < i + 10 && k < talkers.size(); ++k) inner.push_back(talkers[k]->Next(z));
    Put(inner);
  }
  uint32_t count = 0;
  On([&] { count = R()->track_count; });
  EXPECT_EQ(124u, count);
  EXPECT_EQ(nullptr, TrackOf(0x10000 + 124));
  EXPECT_TRUE(cap.HasPart("The number(124) of tracks is the maximum."));
  // Track names count in hexadecimal from 0: 0x7b is 123, the last of 124.
  EXPECT_EQ("Track.007b", TrackNames().back());
}

TEST_F(MixTest, QuietTrackIsDeactivatedAndItsTargetRestored) {
  ASSERT_TRUE(Run());
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  Talker a(0x6006, 300, 0.2);
  for (int k = 0; k < 10; ++k) {
    Put({a.Next(z)});
    Advance(20 * kMs);
    PullFloats(kFrame);
  }
  cir_stream_audio_rx_mix_track_t* t = TrackOf(0x6006);
  ASSERT_NE(nullptr, t);
  uint32_t target = 0;
  // Read while the track is still active. The value is needed later, when the returning talker has
  // to get it back.
  On([&] { target = t->target_ms; });
  // A second of nothing with the buffer drained: the tick deactivates it.
  for (int k = 0; k < 60; ++k) {
    Advance(20 * kMs);
    PullFloats(kFrame);
  }
  LogCapture cap;
  // The play timer is stopped, so the test makes the tick itself. The log capture starts after the
  // pulls, so the deactivation text has to come from this call.
  On([&] { _rx_mix_on_play_timer(R()); });
  EXPECT_EQ(nullptr, TrackOf(0x6006));
  EXPECT_TRUE(cap.HasPart("deactivated by quite_time_ms("));
  // The same SSRC returns. Its new track would begin with the usual target of 120 ms, but the
  // value saved at the deactivation takes its place, as the log line shows.
  Put({a.Next(z)});
  EXPECT_TRUE(cap.HasPart("The init_tfsb(120->" + std::to_string(target) + ") for ssrc:6006(24582) will be replaced"));
  EXPECT_NE(nullptr, TrackOf(0x6006));
}

TEST_F(MixTest, PauseDeactivatesTracksAndEmptiesTheBuffer) {
  ASSERT_TRUE(Run());
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  Talker a(0x6106, 300, 0.2);
  for (int k = 0; k < 10; ++k) {
    Put({a.Next(z)});
    Advance(20 * kMs);
    PullFloats(kFrame);
  }
  // Leaves a mixed frame in the sample buffer. Without it the check for an empty buffer after the
  // pause would prove nothing.
  On([&] { _rx_mix_play_audio_track_list_and_mixing(R(), Now()); });  // something buffered
  LogCapture cap;
  ASSERT_TRUE(cir_stream_pause_with_completion(s_));
  EXPECT_TRUE(cap.HasPart("Audio track[Track.0000, ssrc:6106(24838)] deactivated by stream pause"));
  EXPECT_EQ(nullptr, TrackOf(0x6106));
  On([&] {
    uint32_t v = 0;
    // Pausing saves the talker's target like the deactivation by silence does, so playing can
    // resume with the delay that was learned.
    EXPECT_TRUE(_rx_mix_find_restored_tfsb(R(), 0x6106, &v));
    EXPECT_EQ(0u, cir_audio_sample_buff_get_sample_count(R()->asb));
  });
}

TEST_F(MixTest, SeventeenthRestoredTargetOverwritesTheOldest) {
  ASSERT_TRUE(Run());
  On([&] {
    // SSRCs 100 to 116 with targets 40 to 56 and rising times. There is room for 16 entries, so
    // the seventeenth has to replace the one with the lowest time, which is SSRC 100.
    for (uint32_t i = 0; i < 17; ++i) _rx_mix_restore_tfsb(R(), 100 + i, 40 + i, 1000 + i);
    uint32_t v = 0;
    EXPECT_FALSE(_rx_mix_find_restored_tfsb(R(), 100, &v));
    for (uint32_t i = 1; i < 17; ++i) {
      ASSERT_TRUE(_rx_mix_find_restored_tfsb(R(), 100 + i, &v));
      EXPECT_EQ(40 + i, v);
    }
    // The same SSRC takes its own entry again.
    _rx_mix_restore_tfsb(R(), 105, 999, 2000);
    // 105 is updated in place. 101 is now the oldest entry and must still be there; it would be
    // gone if the update had been treated as a new SSRC.
    EXPECT_TRUE(_rx_mix_find_restored_tfsb(R(), 105, &v));
    EXPECT_EQ(999u, v);
    EXPECT_TRUE(_rx_mix_find_restored_tfsb(R(), 101, &v));
  });
}

TEST_F(MixTest, ChannelTasks) {
  ASSERT_TRUE(Run());
  // The underscore functions are the tasks behind the public calls and are run directly on the
  // queue, so their own results can be checked. A failing ASSERT in here leaves the block and not
  // the whole test.
  On([&] {
    cir_stream_audio_rx_mix_t* s = R();
    // 31 channels at most, channel 0 included.
    for (uint32_t id = 1; id < 31; ++id) ASSERT_TRUE(_cir_stream_audio_rx_mix_add_channel(s, id));
    EXPECT_FALSE(_cir_stream_audio_rx_mix_add_channel(s, 31));
    EXPECT_FALSE(_cir_stream_audio_rx_mix_add_channel(s, 7));  // already there
    EXPECT_TRUE(_cir_stream_audio_rx_mix_del_channel(s, 7));
    EXPECT_FALSE(_cir_stream_audio_rx_mix_del_channel(s, 7));
    EXPECT_TRUE(_cir_stream_audio_rx_mix_add_channel(s, 31));
    // A focus list naming an unknown channel changes nothing.
    const uint32_t good[] = {2, 3};
    // The known channel stands before the unknown one, so a function that applied the list while
    // checking it would already have focused channel 4. Channel 2 keeping its focus shows that the
    // old list was not cleared either.
    const uint32_t bad[] = {4, 99};
    ASSERT_TRUE(_cir_stream_audio_rx_mix_set_focus_channel(s, 2, good));
    EXPECT_FALSE(_cir_stream_audio_rx_mix_set_focus_channel(s, 2, bad));
    EXPECT_EQ(1, _cir_arm_find_channel(s, 2)->focus);
    EXPECT_EQ(0, _cir_arm_find_channel(s, 4)->focus);
    EXPECT_TRUE(_cir_stream_audio_rx_mix_set_focus_channel(s, 0, nullptr));
    EXPECT_EQ(0, _cir_arm_find_channel(s, 2)->focus);
    EXPECT_FALSE(_cir_stream_audio_rx_mix_set_mute_channel(s, 99, 1));
    // Source volumes: set, change, 0 dB removes; one channel or all.
    EXPECT_TRUE(_cir_stream_audio_rx_mix_set_source_volume(s, 9, -6.f, 0, 3));
    EXPECT_FLOAT_EQ(-6.f, _cir_arm_find_vol(&_cir_arm_find_channel(s, 3)->vols, 9)->vol_db);
    // With the flag 0 the volume goes to the named channel alone, so channel 2 must have no entry
    // for this source.
    EXPECT_EQ(nullptr, _cir_arm_find_vol(&_cir_arm_find_channel(s, 2)->vols, 9));
    EXPECT_TRUE(_cir_stream_audio_rx_mix_set_source_volume(s, 9, 0.f, 0, 3));
    EXPECT_EQ(nullptr, _cir_arm_find_vol(&_cir_arm_find_channel(s, 3)->vols, 9));
    EXPECT_FALSE(_cir_stream_audio_rx_mix_set_source_volume(s, 9, -6.f, 0, 99));
    // A global volume set before a channel exists is copied into it.
    EXPECT_TRUE(_cir_stream_audio_rx_mix_del_channel(s, 31));
    EXPECT_TRUE(_cir_stream_audio_rx_mix_set_source_volume(s, 11, -12.f, 1, 0));
    EXPECT_FLOAT_EQ(-12.f, _cir_arm_find_vol(&_cir_arm_find_channel(s, 2)->vols, 11)->vol_db);
    EXPECT_TRUE(_cir_stream_audio_rx_mix_add_channel(s, 40));
    EXPECT_FLOAT_EQ(-12.f, _cir_arm_find_vol(&_cir_arm_find_channel(s, 40)->vols, 11)->vol_db);
    // Removing the volume for all channels takes out the global entry and the copies, including
    // the one channel 40 received when it was added.
    EXPECT_TRUE(_cir_stream_audio_rx_mix_set_source_volume(s, 11, 0.f, 1, 0));
    EXPECT_EQ(nullptr, _cir_arm_find_vol(&s->global_vols, 11));
    EXPECT_EQ(nullptr, _cir_arm_find_vol(&_cir_arm_find_channel(s, 40)->vols, 11));
  });
}

TEST_F(MixTest, DeletedOrMutedChannelMutesItsTracksAndVolumesApply) {
  ASSERT_TRUE(Run());
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_add_channel(s_, 6));
  Talker a(0x7007, 300, 0.2, 6, 1);
  // One packet in, 20 ms on, one pull. The track takes over mute and volume in the mixing pass of
  // a pull, so each change below is followed by a step before it is read.
  auto step = [&] {
    Put({a.Next(z)});
    Advance(20 * kMs);
    PullFloats(kFrame);
  };
  for (int k = 0; k < 8; ++k) step();
  cir_stream_audio_rx_mix_track_t* t = TrackOf(0x7007);
  ASSERT_NE(nullptr, t);
  // Reads both fields in one block on the queue, where the mixing changes them.
  auto state = [&] {
    std::pair<uint8_t, float> v;
    On([&] { v = {t->mute, t->vol_db}; });
    return v;
  };
  EXPECT_EQ(0, state().first);
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_set_source_volume(s_, 0x7007, -10.f, 0, 6));
  step();
  EXPECT_FLOAT_EQ(-10.f, state().second);
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_set_source_volume(s_, 0x7007, 0.f, 0, 6));
  step();
  EXPECT_FLOAT_EQ(0.f, state().second);
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_set_mute_channel(s_, 6, 1));
  step();
  EXPECT_EQ(1, state().first);
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_set_mute_channel(s_, 6, 0));
  step();
  EXPECT_EQ(0, state().first);
  LogCapture cap;
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_del_channel(s_, 6));
  // No packet is sent this time, since one for a deleted channel would be refused. The track still
  // exists, and the next mixing pass has to notice that its channel is gone and mute it.
  Advance(20 * kMs);
  PullFloats(kFrame);
  EXPECT_EQ(1, state().first);
  EXPECT_TRUE(cap.HasPart("Set track mute on for ssrc:7007(28679) by deleted dst_ch_id:6"));
}

// ---- controls -------------------------------------------------------------------------------

TEST_F(MixTest, ControlsOfTheMap) {
  ASSERT_TRUE(Run());
  struct Case {
    const char* name;
    uint32_t id;
    std::function<void(osm_ova_t*)> fill;
    int32_t want;
    double usr_vol = NAN;  // the user volume read back through key 0x103E9 afterwards, unless NaN
  };
  // The set control stores the value and returns 0, and a separate control applies it, while the
  // modify control does both in one queued task. The values 12 and -100 are out of range and read
  // back as 9 and about -90.3.
  const Case cases[] = {
      {"usr volume 12 dB", CIR_STREAM_AUDIO_RX_MIX_CTRL_SET,
       [](osm_ova_t* p) {
         osm_ova_put<int32_t>(p, CIR_STREAM_AUDIO_RX_MIX_KEY_USR_VOLUME);
         osm_ova_put<double>(p, 12.0);
       },
       0},
      {"apply usr volume", CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_USR_VOL, [](osm_ova_t*) {}, CIR_QUEUED_TASK, 9.0},
      {"usr volume -100 dB at once", CIR_STREAM_AUDIO_RX_MIX_CTRL_MODIFY,
       [](osm_ova_t* p) {
         osm_ova_put<int32_t>(p, CIR_STREAM_AUDIO_RX_MIX_KEY_USR_VOLUME);
         osm_ova_put<double>(p, -100.0);
       },
       CIR_QUEUED_TASK, -90.309},
      {"apply nothing", CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_NONE, [](osm_ova_t*) {}, CIR_QUEUED_TASK},
      {"staytime 1000", CIR_STREAM_AUDIO_RX_MIX_CTRL_MODIFY_PLAYER,
       [](osm_ova_t* p) {
         osm_ova_put<int32_t>(p, CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_STAYTIME_THRE);
         osm_ova_put<int32_t>(p, 1000);
       },
       CIR_QUEUED_TASK},
      {"staytime 1160", CIR_STREAM_AUDIO_RX_MIX_CTRL_MODIFY_PLAYER,
       [](osm_ova_t* p) {
         osm_ova_put<int32_t>(p, CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_STAYTIME_THRE);
         osm_ova_put<int32_t>(p, 1160);
       },
       CIR_QUEUED_TASK},
      {"fade 10001", CIR_STREAM_AUDIO_RX_MIX_CTRL_FADEOUT_TIME, [](osm_ova_t* p) { osm_ova_put<uint32_t>(p, 10001); },
       CIR_QUEUED_TASK},
      {"remote restarted", CIR_STREAM_AUDIO_RX_MIX_CTRL_REMOTE_RESTARTED, [](osm_ova_t*) {}, CIR_QUEUED_TASK},
      {"unknown", 0x10005, [](osm_ova_t*) {}, CIR_ERROR_NOT_SUPPORTED},
  };
  LogCapture cap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, Ctrl(c.id, c.fill));
    // A comparison with NaN is never true, so isnan is needed to recognise the cases that read
    // nothing back.
    if (std::isnan(c.usr_vol)) continue;
    double got = 0;
    EXPECT_EQ(0, Ctrl(CIR_STREAM_AUDIO_RX_MIX_CTRL_GET, [&](osm_ova_t* p) {
                // A get takes the key and then the address for the result, whose type has to fit
                // the key: a double for the volume, 32 bits for the stay time.
                osm_ova_put<int32_t>(p, CIR_STREAM_AUDIO_RX_MIX_KEY_USR_VOLUME);
                osm_ova_put<void*>(p, &got);
              }));
    EXPECT_NEAR(c.usr_vol, got, 1e-3);
  }
  double vol = 0;
  EXPECT_EQ(0, Ctrl(CIR_STREAM_AUDIO_RX_MIX_CTRL_GET, [&](osm_ova_t* p) {
              osm_ova_put<int32_t>(p, CIR_STREAM_AUDIO_RX_MIX_KEY_USR_VOLUME);
              osm_ova_put<void*>(p, &vol);
            }));
  EXPECT_NEAR(-90.309, vol, 1e-3);  // the modify came after the 9 dB set and apply
  EXPECT_TRUE(cap.HasPart("Volume dB(12.000000) is out of range. This value will be saturated in -90.3~9.0."));
  uint32_t stay = 0;
  EXPECT_EQ(0, Ctrl(CIR_STREAM_AUDIO_RX_MIX_CTRL_GET_PLAYER, [&](osm_ova_t* p) {
              osm_ova_put<int32_t>(p, CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_STAYTIME_THRE);
              osm_ova_put<void*>(p, &stay);
            }));
  // 1000 was ignored and 1160, the lowest value allowed, was taken. Both controls returned
  // CIR_QUEUED_TASK, so the log and this read-back are the way to tell them apart.
  EXPECT_EQ(1160u, stay);
  EXPECT_TRUE(cap.HasPart("Wrong control value(fsbuff_staytime_thre_ms = 1000). Ignore this.  The min val:1160 "));
  EXPECT_TRUE(cap.HasPart("Fail to control fadeout time. 10001 is exceed the maximum(10000)"));
  double cover = 0;
  EXPECT_EQ(0, Ctrl(CIR_STREAM_AUDIO_RX_MIX_CTRL_GET_PLAYER, [&](osm_ova_t* p) {
              osm_ova_put<int32_t>(p, CIR_STREAM_AUDIO_RX_MIX_KEY_RT_REQD_COVER);
              osm_ova_put<void*>(p, &cover);
            }));
  // This is 0.99 rounded to float and widened to double, hence the exact comparison with these
  // digits and not with 0.99.
  EXPECT_EQ(0.9900000095367432, cover);
  EXPECT_EQ(17u, s_->ctrl_count);
}

// The voice-quality statistics control is posted to the queue and fills the
// caller's record there; without a record it only logs.
TEST_F(MixTest, VqeStatisticsFillTheCallersRecordOnTheQueue) {
  ASSERT_TRUE(Run());
  cir_vqe_stat_rec_t rec{};
  // The record's address is handed to a queued task, so the record has to stay alive until that
  // task has run. Ctrl waits for the queue, which allows a local variable here.
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(CIR_STREAM_AUDIO_RX_MIX_CTRL_VQE_STAT, [&](osm_ova_t* p) {
              osm_ova_put<void*>(p, &rec);
            }));
  EXPECT_EQ(CIR_VQE_STAT_KIND, rec.kind);
  LogCapture cap;
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(CIR_STREAM_AUDIO_RX_MIX_CTRL_VQE_STAT, [](osm_ova_t*) {}));
  EXPECT_TRUE(cap.HasPart("Failed to get vqe statistics. No record is given"));
}

// Written by the event handler and polled by the test, possibly on different threads, hence the
// atomic.
std::atomic<size_t> g_report_size{0};
// An event without a message leaves the size as it is, so the test waits on and fails instead of
// accepting an empty report.
void OnReport(osm_evtq_event_t* ev) {
  const cir_event_t* e = cir_event_from_evtq(ev);
  if (e && e->param.data) g_report_size = reinterpret_cast<cir_stat_t*>(e->param.data)->size;
}

TEST_F(MixTest, StatisticsReportAndLog) {
  ASSERT_TRUE(Run());
  osm_evtq_t* deleg = osm_evtq_create_with_taskq(nullptr, "deleg", q_);
  cir_stream_set_delegate_evtqueue_with_completion(s_, deleg);
  // The variable is global and keeps its value between runs of the test in one process, so it is
  // set back before the handler is registered.
  g_report_size = 0;
  osm_evtq_regist_int(deleg, nullptr, CIR_EVENT_STREAM_REPORT_STAT, OnReport, nullptr, nullptr);
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(CIR_STREAM_AUDIO_RX_MIX_CTRL_REPORT_STAT, [](osm_ova_t*) {}));
  Sync();
  // The size is compared with the whole statistics struct, so a report of another kind does not
  // end the wait.
  EXPECT_TRUE(WaitFor([] { return g_report_size.load() == sizeof(cir_stream_audio_rx_mix_stat_t); }));
  LogCapture cap;
  cir_stat_t* st = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_rx_mix_stat_t));
  // Handing a statistics object to the stop is what brings out the full text in the log. The
  // object needs room for the complete struct.
  ASSERT_TRUE(cir_stream_stop(s_, st));
  osm_obj_release(st, "dflt-user", "--", __LINE__);
  for (const char* h : {"[DESCRIPTION cir_stream_audio_rx_mix_stat_t] ", "Stream Base(cir_stream_stat_t): ",
                        "NET-RX(cir_stat_net_rx_t): ", "RTP-RX(cir_stat_rtp_rx_t): ", "FEC-RX(cir_stat_fec_rx_t): ",
                        "Rtst(osm_char_t): ", "Abnormal scheduling, wakeup is too late (msec)(osm_math_sti64_t): ",
                        "Elapsed time(ms) of get_frame when asb is not enough(osm_math_stflt_t): ",
                        "StopLog: Internal Audio Rx Mix Stream Stat"})
    EXPECT_TRUE(cap.HasPart(h)) << h;
  // The handler is taken off before the event queue is released.
  osm_evtq_unregist_int(deleg, nullptr, CIR_EVENT_STREAM_REPORT_STAT, OnReport);
  osm_evtq_release(deleg);
}

// ---- mixing ---------------------------------------------------------------------------------

TEST(MixBuses, SumIsClamped) {
  struct Case {
    float main, side, want;
  };
  // The sum goes into the first buffer. 0.8 + 0.5 and its negative are held at 1 and -1, while
  // 0.25 + 0.5 passes; these values are exact in binary, so EXPECT_EQ may compare the floats.
  const Case cases[] = {{0.8f, 0.5f, 1.f}, {-0.8f, -0.5f, -1.f}, {0.25f, 0.5f, 0.75f}, {0.f, 0.f, 0.f}};
  for (const Case& c : cases) {
    float m = c.main;
    cir_arm_mix_buses(&m, &c.side, 1);
    EXPECT_EQ(c.want, m) << c.main << "+" << c.side;
  }
}

TEST_F(MixTest, FifteenTalkersPlayTheFirstFourteen) {
  ASSERT_TRUE(Run());
  cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
  std::vector<std::unique_ptr<Talker>> talkers;
  // Tones from 300 to 1000 Hz at 0.03, so even fifteen together stay below 0.45 and are not
  // clipped. At 8000 bit/s a frame is about 20 bytes, so fifteen fit into one XRTP packet.
  for (uint32_t i = 0; i < 15; ++i) talkers.push_back(std::make_unique<Talker>(0x20000 + i, 300 + 50 * i, 0.03, 0, 0, 8000));
  std::set<uint32_t> ssrcs;
  for (int k = 0; k < 12; ++k) {
    std::vector<Bytes> inner;
    for (auto& t : talkers) inner.push_back(t->Next(z));
    Put(inner);
    Advance(20 * kMs);
    PullFloats(kFrame, &ssrcs);
  }
  // Contributors are gathered over the twelve pulls and include the talker that is not decoded, so
  // the set of 15 says who took part and not who was heard.
  EXPECT_EQ(15u, ssrcs.size());
  // The fifteenth in list order was told to skip decoding; the others not.
  for (uint32_t i = 0; i < 15; ++i) {
    cir_stream_audio_rx_mix_track_t* t = TrackOf(0x20000 + i);
    ASSERT_NE(nullptr, t);
    uint8_t skip = 0;
    // The packets name the talkers in order, so the tracks are listed in that order too, and the
    // one with index 14 lies beyond the limit of fourteen.
    On([&] { skip = t->dec_skip; });
    EXPECT_EQ(i == 14 ? 1 : 0, skip) << i;
  }
}

// ---- statistics and talk-spurt text ----------------------------------------------------------

TEST_F(MixTest, ScheduleErrorFollowsTheTicks) {
  ASSERT_TRUE(Run());
  // Tick times (ms) and the abnormal intervals they must give.
  const std::vector<int64_t> ticks = {0, 10, 20, 30, 65, 75, 85, 106, 116, 126, 190, 200};
  std::vector<double> scherr;
  std::vector<int64_t> abnormal;
  On([&] {
    const int64_t base = 1000 * kMs;
    for (int64_t t : ticks) {
      _rx_mix_update_schedule_error(R(), base + t * kMs);
      scherr.push_back(R()->st.scherr);
    }
    abnormal = {R()->st.abnormal.cum.min, R()->st.abnormal.cum.max};
    EXPECT_EQ(3u, R()->st.abnormal.cum.count);
  });
  EXPECT_EQ(0.0, scherr[3]);
  // The error is a running mean, 0.9 of the old value plus 0.1 of the distance from 10 ms. The 35
  // ms step gives 0.9 * 0 + 0.1 * 25 = 2.5.
  EXPECT_DOUBLE_EQ(2.5, scherr[4]);  // 35 ms after the previous tick
  EXPECT_EQ(21, abnormal[0]);
  EXPECT_EQ(64, abnormal[1]);
  // A python model of the update agrees.
  std::string list;
  for (int64_t t : ticks) list += std::to_string(t) + ",";
  // The model prints its starting value and then one value for each pair of ticks, so twelve ticks
  // give twelve lines, in step with scherr. The test for empty strings drops what follows the
  // list's last comma.
  const std::string cmd = std::string(CIR_TEST_PYTHON3) +
                          " -c 'import sys\n"
                          "t=[int(x) for x in sys.argv[1].split(\",\") if x]\n"
                          "s=0.0\n"
                          "print(repr(s))\n"
                          "for a,b in zip(t,t[1:]):\n"
                          "  s=0.9*s+0.1*abs((b-a)-10)\n"
                          "  print(repr(s))' " +
                          list;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::vector<double> want;
  double v = 0;
  while (fscanf(p, "%lf", &v) == 1) want.push_back(v);
  // An exit code other than 0 means that the script failed, which would otherwise show up merely
  // as missing values.
  EXPECT_EQ(0, pclose(p));
  ASSERT_EQ(scherr.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(want[i], scherr[i], 1e-9) << i;
}

TEST(MixRtst, LettersOfOneFrame) {
  struct Case {
    const char* name;
    int t, s, l, k;
    bool any;
    int32_t want;
  };
  // The numbers are how many tracks gave T, S, L and K in a frame. T beside L or K gives R.
  // Without T, K goes before L and L before S. With no letter counted the result is N, whether
  // there was a track or not.
  const Case cases[] = {
      {"T S L", 1, 1, 1, 0, true, 'R'}, {"T T", 2, 0, 0, 0, true, 'T'}, {"T K", 1, 0, 0, 1, true, 'R'},
      {"S S", 0, 2, 0, 0, true, 'S'},   {"K L", 0, 0, 1, 1, true, 'K'}, {"L S", 0, 1, 1, 0, true, 'L'},
      {"U", 0, 0, 0, 0, true, 'N'},     {"no track", 0, 0, 0, 0, false, 'N'},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, _rx_mix_classify(c.t, c.s, c.l, c.k, c.any)) << c.name;
  struct Find {
    const char* text;
    int64_t index;
    int32_t want;
  };
  // The text is a list of runs and the index counts frames from 1: in "T3S2" frames 1 to 3 are T,
  // 4 and 5 are S, and 6 lies past the end and gives U. A letter that is not known gives U as
  // well.
  const Find finds[] = {{"T3S2", 1, 'T'}, {"T3S2", 3, 'T'}, {"T3S2", 4, 'S'}, {"T3S2", 6, 'U'}, {"X3", 1, 'U'}};
  for (const Find& f : finds) EXPECT_EQ(f.want, _rx_mix_find_track_rtst_type(f.text, f.index)) << f.text << f.index;
}

TEST_F(MixTest, RtstTextRunsAndSummary) {
  ASSERT_TRUE(Open());
  On([&] {
    cir_stream_audio_rx_mix_t* s = R();
    for (int i = 0; i < 5; ++i) _rx_mix_rtst_add_with_type(s, 'S');
    for (int i = 0; i < 300; ++i) _rx_mix_rtst_add_with_type(s, 'T');
    // A run is written when another letter ends it. The text therefore lags behind by the open
    // run, which rtst.run counts.
    EXPECT_STREQ("S5", _rx_mix_rtst_text(s));  // the T run stays open
    EXPECT_EQ(300, s->rtst.run);
    // Alternating letters grow the text past 128 characters.
    // "S5T300" then two characters per change: the 63rd letter passes 128.
    for (int i = 0; i < 62; ++i) _rx_mix_rtst_add_with_type(s, i % 2 ? 'L' : 'N');
    EXPECT_EQ(128u, strlen(_rx_mix_rtst_text(s)));
    _rx_mix_rtst_add_with_type(s, 'N');
    // The 63rd letter would make 130 characters, so the text is replaced by totals: 300 T, 5 S, 31
    // L and 32 N. The N just added is already counted, and D and F stay 0.
    EXPECT_STREQ("A300B5C31D0E32F0", _rx_mix_rtst_text(s));
  });
}

// ---- end to end ---------------------------------------------------------------------------------

// Writes 16-bit mono WAV.
std::string WriteWav(const std::vector<float>& x) {
  char path[] = "/tmp/armix_XXXXXX";
  // mkstemp serves to find a free name. The file it makes is closed and removed, and the WAV is
  // written under that name with ".wav" added. The caller has to unlink the WAV; an empty string
  // means that no name was found.
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  const std::string wav = std::string(path) + ".wav";
  unlink(path);
  FILE* f = fopen(wav.c_str(), "wb");
  // Writes the number as it lies in memory. WAV wants the low byte first, so this needs a
  // little-endian host.
  auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
  const auto bytes = static_cast<uint32_t>(x.size() * 2);
  fwrite("RIFF", 1, 4, f);
  // The RIFF size counts what follows it: 36 bytes of header plus the samples.
  u32(36 + bytes);
  fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(1);
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  fwrite("data", 1, 4, f);
  u32(bytes);
  for (float v : x) {
    // The upper limit is 32767/32768 because 1.0 * 32768 does not fit into 16 bits and would turn
    // negative. -1.0 fits as -32768.
    const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.f, 32767.f / 32768.f) * 32768.f));
    fwrite(&s, 2, 1, f);
  }
  fclose(f);
  return wav;
}

// Returns what the command prints, or an empty string if it cannot be started. Inside the fixtures
// the name Run means MixTest's member, which hides this function, so the tests reach it through
// ToneLevels and SoxStat.
std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// The level (dBFS of a sine) of each frequency over [from, to) seconds, by numpy.
std::vector<double> ToneLevels(const std::string& wav, const std::vector<double>& freqs, double from, double to,
                               double window_s = 0) {
  // With a window of 0 the script gives one level per frequency for the whole span. With a window
  // length it gives one level per window, which the ducking test matches against its pulls.
  std::string cmd = std::string(CIR_TEST_PYTHON3) + " " + CIR_TEST_TONES + " " + wav + " " + std::to_string(from) +
                    " " + std::to_string(to) + " " + std::to_string(window_s);
  for (double f : freqs) cmd += " " + std::to_string(f);
  std::vector<double> v;
  const std::string out = Run(cmd);
  const char* p = out.c_str();
  char* end = nullptr;
  // strtod leaves end at p when it finds no further number, which ends the loop at the end of the
  // text or at the first word. A failed script gives a short or empty list, so callers check the
  // size before they index it.
  for (double d = strtod(p, &end); end != p; d = strtod(p, &end)) {
    v.push_back(d);
    p = end;
  }
  return v;
}

// A value of `sox -n stat` ("Maximum amplitude:", "RMS     amplitude:").
double SoxStat(const std::string& wav, const std::string& key) {
  // sox prints its statistics on the error stream, which is why that is joined to the output popen
  // reads.
  const std::string out = Run(std::string(CIR_TEST_SOX) + " " + wav + " -n stat 2>&1");
  const size_t at = out.find(key);
  // -1 marks a missing line. An amplitude is not negative, so the lower bounds in the tests catch
  // it.
  return at == std::string::npos ? -1.0 : strtod(out.c_str() + at + key.size(), nullptr);
}
double SoxMaxAmplitude(const std::string& wav) { return SoxStat(wav, "Maximum amplitude:"); }

struct Flow {
  double freq;
  double amp;
  uint32_t ssrc;
};

class EndToEnd : public MixTest {
 protected:
  // `frames` of the talkers (each talking when talk(i, k)) through the link;
  // the pulled audio and the contributors seen.
  std::vector<float> Play(std::vector<Talker*> talkers, int frames, const cir_link_sim_params_t& link,
                          std::set<uint32_t>* ssrcs, const std::function<bool(size_t, int)>& talk = nullptr,
                          uint64_t seed = 5) {
    cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
    // The seed fixes the simulator's random choices, so losses and delays are the same in each
    // run.
    cir_link_sim_t* sim = cir_link_sim_create(&link, nullptr, seed);
    std::vector<float> out;
    const int64_t t0 = Now();
    struct Sink {
      EndToEnd* self;
    } sink{this};
    // 15 extra rounds send nothing and keep pulling for 300 ms, so that packets still in the link
    // or in a track's buffer can be played.
    for (int k = 0; k < frames + 15; ++k) {
      const int64_t now = t0 + k * 20 * kMs;
      if (k < frames) {
        std::vector<Bytes> inner;
        // A talker that is not talking still sends a coded silent frame, so the tracks see an
        // unbroken stream.
        for (size_t i = 0; i < talkers.size(); ++i) inner.push_back(talkers[i]->Next(z, !talk || talk(i, k)));
        const Bytes pkt = Outer(inner);
        cir_link_sim_put(sim, CIR_LINK_SIM_FWD, pkt.data(), pkt.size(), now);
      }
      // Hands over the packets due by now with their own arrival times. The callback is a plain
      // function pointer and cannot capture, so the fixture travels through sink.
      cir_link_sim_deliver(
          sim, now,
          [](void* user, int32_t, const uint8_t* p, size_t len, int64_t at) {
            static_cast<Sink*>(user)->self->PutRaw(Bytes(p, p + len), at);
          },
          &sink);
      // The packets have to be in their tracks before the pull mixes, otherwise they would be
      // heard one round late.
      Sync();
      const std::vector<float> f = PullFloats(kFrame, ssrcs);
      out.insert(out.end(), f.begin(), f.end());
      uint8_t duck = 0;
      // Read after the pull, so entry k of ducking_ belongs to the 20 ms of audio that pull k
      // added to out.
      On([&] { duck = R()->duck_on; });
      ducking_.push_back(duck);
      Advance(20 * kMs);
    }
    // The simulator keeps the count, so it is read before the release.
    lost_ = cir_link_sim_dropped(sim, CIR_LINK_SIM_FWD);
    cir_link_sim_release(sim);
    return out;
  }
  uint64_t lost_ = 0;
  std::vector<uint8_t> ducking_;  // per pull: ducking after the pull's mixing
};

TEST_F(EndToEnd, ThreeTalkersArePlayedAtTheirLevels) {
  ASSERT_TRUE(Run());
  Talker a(0x31, 300, 0.1), b(0x32, 700, 0.05), c(0x33, 1500, 0.025);
  std::set<uint32_t> ssrcs;
  const std::vector<float> x = Play({&a, &b, &c}, 150, cir_link_sim_params_t{0, 0, 20, 0, 0, 0, 0}, &ssrcs);
  EXPECT_EQ((std::set<uint32_t>{0x31, 0x32, 0x33}), ssrcs);
  const std::string wav = WriteWav(x);
  ASSERT_FALSE(wav.empty());
  // Skips the first second, in which playing starts and the delay settles, and stops before the
  // talkers end at 3 s.
  const std::vector<double> lv = ToneLevels(wav, {300, 700, 1500}, 1.0, 2.8);
  ASSERT_EQ(3u, lv.size());
  // In decibels -20, -26 and -32; each talker has half the amplitude of the one before, which is 6
  // dB less.
  const double want[] = {20 * std::log10(0.1), 20 * std::log10(0.05), 20 * std::log10(0.025)};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(want[i], lv[i], 1.0) << i;
  // sox's RMS of the steady part against the three sines' (sqrt of the sum
  // of a^2 / 2), within 1 dB.
  const std::vector<float> steady(x.begin() + kRate, x.begin() + kRate * 28 / 10);
  const std::string steady_wav = WriteWav(steady);
  const double rms = SoxStat(steady_wav, "RMS     amplitude:");
  // The sum is 0.013125, half of it 0.0065625 and the root 0.081, about -21.8 dB. Tones of
  // different frequency add in power, which is why the squares are summed.
  EXPECT_NEAR(20 * std::log10(std::sqrt((0.01 + 0.0025 + 0.000625) / 2)), 20 * std::log10(rms), 1.0);
  unlink(steady_wav.c_str());
  const double peak = SoxMaxAmplitude(wav);
  EXPECT_GT(peak, 0.1);
  EXPECT_LE(peak, 1.0);
  unlink(wav.c_str());
}

TEST_F(EndToEnd, LoudTalkersAreClippedNotWrapped) {
  ASSERT_TRUE(Run());
  // Same frequency and same starting phase, so the two tones add up to a peak of 1.8 and the mix
  // has to be limited.
  Talker a(0x41, 300, 0.9), b(0x42, 300, 0.9);
  const std::vector<float> x = Play({&a, &b}, 60, cir_link_sim_params_t{0, 0, 20, 0, 0, 0, 0}, nullptr);
  // The range is checked on the pulled floats, because WriteWav clamps what it writes and would
  // hide an overshoot from sox.
  for (float v : x) ASSERT_LE(std::fabs(v), 1.f);
  const std::string wav = WriteWav(x);
  const double peak = SoxMaxAmplitude(wav);
  EXPECT_GT(peak, 0.9);
  EXPECT_LE(peak, 1.0);
  unlink(wav.c_str());
}

TEST_F(EndToEnd, JitterSettlesTheRequiredDelayWithoutConcealment) {
  ASSERT_TRUE(Run());
  Talker a(0x51, 300, 0.1);
  Play({&a}, 400, cir_link_sim_params_t{0, 0, 20, 0, 100, 0, 0}, nullptr, nullptr, 11);
  uint32_t rd = 0;
  int64_t concealed = 0;
  On([&] {
    rd = cir_stream_audio_rx_mix_region_get_required_delay(R()->region);
    for (osm_list_t* p = R()->tracks.next; p != &R()->tracks; p = p->next)
      concealed += cir_arm_track_of(p)->dj.plc_in_talk;
  });
  // The delays in the link vary by up to 100 ms. A lower required delay would not cover them, and
  // one over 140 ms would hold the speech back for longer than needed.
  EXPECT_GE(rd, 100u);
  EXPECT_LE(rd, 140u);
  // The sum runs over all tracks in the list, active or not. With a delay that covers the jitter
  // and a link that loses nothing, no frame of speech may be concealed.
  EXPECT_EQ(0, concealed);
  fprintf(stderr, "required delay with 0-100 ms jitter: %u ms, concealed %lld\n", rd, static_cast<long long>(concealed));
}

TEST_F(EndToEnd, LossIsConcealedAndTracedAsL) {
  ASSERT_TRUE(Run());
  Talker a(0x61, 300, 0.1);
  std::string text;
  // The fourth link value is the share of lost packets: 0.05 of 400 is about 20. The fixed seed
  // makes the same packets go missing each time.
  Play({&a}, 400, cir_link_sim_params_t{0, 0, 20, 0.05, 0, 0, 0}, nullptr, nullptr, 17);
  int64_t concealed = 0, l_frames = 0;
  On([&] {
    for (osm_list_t* p = R()->tracks.next; p != &R()->tracks; p = p->next)
      concealed += cir_arm_track_of(p)->dj.plc_in_talk;
    text = _rx_mix_rtst_text(R());
    l_frames = R()->rtst.cnt_l + R()->rtst.cnt_r;
  });
  fprintf(stderr, "lost %llu, concealed %lld, text %s\n", static_cast<unsigned long long>(lost_),
          static_cast<long long>(concealed), text.c_str());
  // Makes sure that the link really lost packets, since the comparison below would also hold with
  // no loss at all.
  EXPECT_GT(lost_, 5u);
  // There is one inner packet in each outer one, so a lost packet is one missing frame. The margin
  // of 2 leaves room for losses that do not fall within the talk, as at its start or end.
  EXPECT_NEAR(static_cast<double>(lost_), static_cast<double>(concealed), 2.0);
  // Lost frames are mixed as L (or R beside another talker's talk).
  EXPECT_GE(l_frames, static_cast<int64_t>(lost_) - 2) << text;
}

TEST_F(EndToEnd, FocusedTalkerDucksTheOthers) {
  ASSERT_TRUE(Run());
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_add_channel(s_, 9));
  const uint32_t focus[] = {9};
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_audio_rx_mix_set_focus_channel_list(s_, 1, focus));
  // The first talker goes to the main channel, which is not in the focus list. The second names
  // channel 9 with method 1.
  Talker other(0x71, 300, 0.1), focused(0x72, 1500, 0.1, 9, 1);
  // The focused talker talks from 1 s to 3 s; the other all the time. The
  // track's talking state outlasts the speech by its hold time.
  const std::vector<float> x = Play({&other, &focused}, 450, cir_link_sim_params_t{0, 0, 20, 0, 0, 0, 0}, nullptr,
                                    [](size_t i, int k) { return i == 0 || (k >= 50 && k < 150); });
  const std::string wav = WriteWav(x);
  // The other talker's level in 20 ms windows (one window per pull).
  const std::vector<double> lv = ToneLevels(wav, {300}, 0, static_cast<double>(x.size()) / kRate, 0.02);
  ASSERT_EQ(ducking_.size(), lv.size());
  size_t on = 0, off = 0;
  // Finds where ducking is switched on and off. Later switches overwrite earlier ones, so with one
  // phase of focused talk these are its two edges.
  for (size_t i = 1; i < ducking_.size(); ++i) {
    if (ducking_[i] && !ducking_[i - 1]) on = i;
    if (!ducking_[i] && ducking_[i - 1]) off = i;
  }
  // These two checks also protect the indexes: on - 2 exists, and the range from on + 25 to off is
  // not empty.
  ASSERT_GT(on, 10u);
  ASSERT_GT(off, on + 50);
  // Two windows before the switch, so that the fall in level has not begun. The tone of 0.1 is at
  // -20 dB there and at about -45 dB while ducked.
  const double base = lv[on - 2];
  EXPECT_NEAR(-20.0, base, 1.0);
  // Down by 25 dB within 500 ms (25 windows) of the switch, up again within
  // 500 ms of the switch back.
  for (size_t i = on + 25; i < off; ++i) EXPECT_NEAR(base - 25.0, lv[i], 1.0) << i;
  // Looks at up to 35 windows after the level has come back, and stops earlier if the recording
  // ends.
  for (size_t i = off + 25; i < off + 60 && i < lv.size(); ++i) EXPECT_NEAR(base, lv[i], 1.0) << i;
  unlink(wav.c_str());
}

// ---- stress --------------------------------------------------------------------------------------

TEST(MixStress, PullsAgainstChannelOperationsAndRestarts) {
  cirtest::InitEngine();
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "armix_s", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
  cir_stream_t* s = cir_stream_audio_rx_mix_create(nullptr, "armix_s", nullptr, q, nullptr);
  ASSERT_NE(nullptr, s);
  const cir_media_attr_t src = SrcAttr(), tgt = TgtAttr();
  ASSERT_TRUE(cir_stream_open(s, &src, &tgt));
  ASSERT_TRUE(cir_stream_start_with_completion(s));
  std::atomic<bool> stop{false};
  std::atomic<int> pulls{0};
  std::thread device([&] {
    // One frame of 480 samples, 10 ms, is used for all pulls, so its format is written anew before
    // each. The results are ignored, because pulls between a stop and a start may be refused.
    cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(s), CIR_MEDIA_TYPE_AUDIO, 480 * 4, "pull");
    while (!stop) {
      f->desc.format |= CIR_FRAME_FMT_AUDIO;
      f->desc.u.audio.format = {kRate, 480, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT};
      cir_unit_pull_frame(&s->unit, f);
      ++pulls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cir_frame_release(f, nullptr, "pull");
  });
  std::thread ops([&] {
    for (uint32_t i = 0; !stop; ++i) {
      // Ids go round from 1 to 40, and a channel is deleted again in the same turn, so the limit
      // on channels is not reached.
      const uint32_t ch = 1 + i % 40;
      cir_stream_audio_rx_mix_add_channel(s, ch);
      cir_stream_audio_rx_mix_set_source_volume(s, i, -3.f, i % 2, ch);
      const uint32_t focus[] = {0, ch};
      // The count i % 3 passes an empty list, then channel 0 alone, then channel 0 with the one
      // just added. The volume alternates between one channel and all of them.
      cir_stream_audio_rx_mix_set_focus_channel_list(s, i % 3, focus);
      cir_stream_audio_rx_mix_set_mute_channel(s, ch, i % 2);
      cir_stream_audio_rx_mix_del_channel(s, ch);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Sets a fade of 50 ms, so the stops in the rounds below are the delayed kind.
  osm_ova_t* pack = osm_ova_create(cir_stream_get_ova_pool(s), 1, "fade");
  osm_ova_put<uint32_t>(pack, 50);
  cir_stream_ctrl(s, CIR_STREAM_AUDIO_RX_MIX_CTRL_FADEOUT_TIME, pack);
  osm_ova_release(pack);
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    cir_stream_stop(s, nullptr);
    // The pauses are 0, 20, 40 and 60 ms. Against a fade of 50 ms, the first three restarts fall
    // inside the fade and the fourth comes after the stream has stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (round % 4)));
    cir_stream_start_with_completion(s);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Both threads use the stream, so they are ended and joined before it is stopped, closed and
  // released.
  stop = true;
  device.join();
  ops.join();
  // The rounds take about 1.8 s, which allows some 180 pulls at 10 ms. 50 leaves room for a slow
  // machine and still shows that the device thread did not hang.
  EXPECT_GT(pulls.load(), 50);
  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  cir_stream_release(s);
  osm_taskqueue_release(q);
}

}  // namespace
