// TQA2 pack node: the packet times it opens with, chunks and DTX signals in
// their order, the chunk id's header nibble, refused frames, the controls,
// and the VSD element (signal types, highest level, the loudest frame's
// contributors, high priority; levels within the 7-bit field).
#include "media/nodes/cir_node_pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/nodes/cir_node_pack_int.h"
#include "media/nodes/tests/cir_node_audio_test_util.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/transport/cir_rtp_extension.h"

namespace {

constexpr uint8_t kToc = 0x78;  // one 20 ms SILK wideband frame

// The 48000 Hz clock makes one 20 ms frame 960 timestamp ticks, the unit the timestamp checks
// below count in. The SSRC is the one Coded() puts on its frames.
cir_media_attr_t Attr(uint32_t ptime, uint32_t codec = CIR_AUDIO_CODEC_TYPE_TQA2) {
  cir_media_attr_t a{};
  a.ssrc = 0xABCD;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio.codec_type = codec;
  a.rtp.enabled = 1;
  a.rtp.clock_rate = 48000;
  a.rtp.audio_tx_ptime = ptime;
  return a;
}

// Fixture that feeds hand-made coded frames to a pack node and reads back what it sent. Signals
// and packets land in the one list behind Out(), so their relative order can be checked as well as
// their contents.
class PackTest : public audiotest::AudioNodeEnv {
 protected:
  void SetUp() override {
    AudioNodeEnv::SetUp();
    // Without this the chunk and DTX signals would not be collected beside the packets, and
    // Trace() would have no C or D to show.
    sink_->accept_signal = 1;
    pool_ = _osm_mempool_pool_create("test.contributors", nullptr, 10, 2048);
    ASSERT_NE(nullptr, pool_);
  }
  // The pool backs the lists made by List(), so it is released last, after the base class has
  // taken down its own state.
  void TearDown() override {
    AudioNodeEnv::TearDown();
    osm_mempool_release(pool_);
  }
  // Gives a started-from-scratch node, or null when creating or opening it fails. `options` holds
  // the CIR_NODE_PACK_VSD_* bits that choose what the VSD element carries; with 0 nothing is
  // chosen, and even with bits set no element is written until CIR_NODE_PACK_CTRL_ENABLE_VSD is
  // sent.
  cir_module_t* Make(uint32_t ptime, uint32_t options = 0) {
    cir_module_t* n = Node("pack", &options);
    const cir_media_attr_t a = Attr(ptime);
    return n && Open(n, &a) ? n : nullptr;
  }
  // A coded 20 ms frame: TOC and one byte carrying `tag`.
  cir_frame_t* Coded(uint32_t sig, uint8_t sid = 0, uint8_t nodata = 0, float level = -20.f, uint8_t tag = 0) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "coded");
    cir_frame_get_payload(f)[0] = kToc;
    cir_frame_get_payload(f)[1] = tag;
    // A no-data frame has length 0 although both bytes were written; its flags still say what it
    // is.
    cir_frame_set_payload_len(f, nodata ? 0 : 2);
    f->desc.ssrc = 0xABCD;
    f->desc.format |= CIR_FRAME_FMT_AUDIO;
    // The node refuses a frame that lacks the signal type, and the packetizer one that lacks the
    // level. All four fields are therefore set here, and a test that wants a gap has to make it
    // itself.
    cir_audio_frame_set_signal_type(f, sig);
    cir_audio_frame_set_silence_indication(f, sid);
    cir_audio_frame_set_no_data(f, nodata);
    cir_audio_frame_set_audio_processed_level(f, level);
    return f;
  }
  // What left, as letters: C chunk start, D DTX start, P packet.
  std::string Trace() {
    std::string t;
    for (cir_frame_t* f : Out()) {
      if (f->desc.format == CIR_FRAME_FMT_SIGNAL)
        t += f->desc.signal_type == CIR_SIGNAL_TYPE_START_AUDIO_CHUNK ? 'C' : 'D';
      else
        t += 'P';
    }
    return t;
  }
  // Only the packets, in sending order. The pointers are those held by Out(), with no reference
  // added, so they are not to be used after ClearOut().
  std::vector<cir_frame_t*> Packets() {
    std::vector<cir_frame_t*> v;
    for (cir_frame_t* f : Out())
      if (f->desc.format != CIR_FRAME_FMT_SIGNAL) v.push_back(f);
    return v;
  }
  // The contributors list of (SSRC, level) pairs.
  cir_audio_contributors_t* List(const std::vector<std::pair<uint32_t, float>>& entries) {
    std::vector<cir_audio_contributor_t> e;
    for (const auto& [ssrc, level] : entries) e.push_back({ssrc, level, 0, 0});
    // The caller owns the returned reference and drops it once the list is attached to a frame.
    return cir_audio_contributors_create(pool_, static_cast<uint32_t>(e.size()), e.data());
  }
  // Decodes the VSD element of a packet. The checks are non-fatal: if the element is missing the
  // test fails but goes on with an all-zero result, so further mismatches after that one are only
  // a consequence.
  static cir_rtp_xtn_elem_vsd_t Vsd(cir_frame_t* pkt) {
    cir_rtp_xtn_elem_vsd_t vsd{};
    cir_rtp_xtn_elem_hdr_t hdr{};
    // Must stay a reference: the element pointer below points into this buffer, and the length
    // passed to the decoder is the distance from there to the buffer's end.
    const cir_rtp_extension_t& ext = pkt->desc.rtp_desc.ext;
    const uint8_t* e = cir_rtp_extension_get_elem(&ext, CIR_RTP_XTN_ID_VSD, &hdr);
    EXPECT_NE(nullptr, e);
    if (e) {
      EXPECT_GT(cir_rtp_xtn_elem_vsd_decode(e, static_cast<uint32_t>(ext.buf + sizeof ext.buf - e), &vsd), 0);
    }
    return vsd;
  }

  osm_mempool_t* pool_ = nullptr;
};

TEST_F(PackTest, OpensForPacketTimesOfTwentyToOneHundredTwentyMilliseconds) {
  struct Case {
    uint32_t ptime;
    const char* text;  // null: opens
  } cases[] = {
      {10, "ptime(10) is smaller than kCirAudioProcPeriodMs(20)"},
      {130, "ptime(130) is larger than cir_max_ptime(120)"},
      {50, "ptime(50) is must be a multiple of kCirAudioProcPeriodMs(20)"},
      {20, nullptr}, {40, nullptr}, {60, nullptr}, {80, nullptr}, {100, nullptr}, {120, nullptr},
  };
  // 10 and 130 are not multiples of 20 either, yet the text expected is the one about the range,
  // so the range is reported ahead of the multiple. 50 is within the range and reaches the
  // multiple check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ptime);
    // A new capture for each case, so a message from an earlier packet time cannot satisfy a later
    // one.
    LogCapture cap;
    cir_module_t* n = Node("pack");
    ASSERT_NE(nullptr, n);
    const cir_media_attr_t a = Attr(c.ptime);
    EXPECT_EQ(c.text == nullptr, Open(n, &a));
    const std::string opened = "pack opened codec=TQA2 ptime=" + std::to_string(c.ptime) + " clock_rate=48000";
    EXPECT_TRUE(c.text ? cap.HasPart(c.text) : cap.Has("N.PACK", opened));
  }
  LogCapture cap;
  cir_module_t* n = Node("pack");
  const cir_media_attr_t opus = Attr(20, CIR_AUDIO_CODEC_TYPE_OPUS);
  EXPECT_FALSE(Open(n, &opus));
  EXPECT_TRUE(cap.Has("N.PACK", "Failed to create packetizer, ptime:20, format:OPUS"));
  EXPECT_TRUE(cap.Has("N.PACK", "Failed to create packetizer"));
  cir_media_attr_t video = Attr(20);
  video.media_type = CIR_MEDIA_TYPE_VIDEO;
  // The same node is tried again after its refused open, this time with a valid packet time and
  // codec, leaving the media type as the reason.
  EXPECT_FALSE(Open(n, &video));
  EXPECT_TRUE(cap.HasPart("Invalid media type(2)"));
}

// A chunk opens with its signal before its first frame is packed; a SID
// enters the packetizer (completing the packet) before DTX is announced.
TEST_F(PackTest, ChunksAndDiscontinuousTransmissionInOrder) {
  // At 40 ms a packet takes two frames, which makes it visible when a frame waits and when a SID
  // forces a packet out early.
  cir_module_t* n = Make(40);
  ASSERT_NE(nullptr, n);
  const uint32_t v = CIR_AUDIO_SIGNAL_TYPE_VOICED, s = CIR_AUDIO_SIGNAL_TYPE_SILENCE;
  struct Step {
    cir_frame_t* frame;
    const char* trace;  // everything that left so far
  } steps[] = {
      {Coded(v, 0, 0, -20, 1), "C"},                // the chunk's signal; the frame waits
      {Coded(v, 0, 0, -20, 2), "CP"},               // the packet: marker, chunk 1
      {Coded(v, 0, 0, -20, 3), "CP"},
      {Coded(s, 1, 0, -60, 4), "CPPD"},             // the SID completes a packet, then DTX
      {Coded(s, 0, 1, -60, 5), "CPPD"},             // no-data: nothing, no signal
      {Coded(s, 1, 0, -60, 6), "CPPDP"},            // a SID packet, no second signal
      {Coded(v, 0, 0, -20, 7), "CPPDPC"},           // speech again: chunk 2
      {Coded(v, 0, 0, -20, 8), "CPPDPCP"},
  };
  for (const Step& st : steps) {
    // The steps share one node and depend on each other: whether a frame opens a chunk or
    // announces DTX follows from the frames before it.
    EXPECT_EQ(CIR_OK, Feed(n, st.frame));
    EXPECT_EQ(st.trace, Trace());
  }
  const std::vector<cir_frame_t*> p = Packets();
  ASSERT_EQ(4u, p.size());
  struct Want {
    uint8_t header;  // chunk id << 4 | SID << 3
    uint8_t marker;
    // The no-data frame is never sent but still takes up time. Counting frames from 0, the packets
    // begin at frames 0, 2, 5 and 6, so the third is 5 * 960 = 4800 ticks after the first; frame 4
    // is the gap.
    int64_t ts_step;  // 960-tick frames from the first packet
  } want[] = {{0x10, 1, 0}, {0x18, 0, 2}, {0x18, 0, 5}, {0x20, 1, 6}};
  for (size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].header, cir_frame_get_payload(p[i])[0]);
    EXPECT_EQ(want[i].marker, p[i]->desc.rtp_desc.marker);
    // Compared with the first packet's timestamp, so the test does not depend on the value the
    // node starts from.
    EXPECT_EQ(p[0]->desc.rtp_desc.xts + 960 * want[i].ts_step, p[i]->desc.rtp_desc.xts);
    EXPECT_EQ(-1, p[i]->desc.rtp_desc.xseq);
    EXPECT_TRUE(p[i]->desc.format & CIR_FRAME_FMT_RTP);
    EXPECT_EQ(0, p[i]->desc.rtp_desc.x) << "no VSD until switched on";
  }
  EXPECT_EQ(2u, reinterpret_cast<cir_node_pack_t*>(n)->chunk_id);
}

TEST_F(PackTest, ChunkSeventeenTravelsAsOne) {
  cir_module_t* n = Make(20);
  ASSERT_NE(nullptr, n);
  // Each SID puts the node into DTX, so the next voiced frame opens a new chunk. At 20 ms every
  // frame is its own packet, hence chunk k occupies p[2k-2] and p[2k-1]: chunk 15 starts at p[28],
  // chunk 17 at p[32].
  for (int chunk = 1; chunk <= 17; ++chunk) {
    ASSERT_EQ(CIR_OK, Feed(n, Coded(CIR_AUDIO_SIGNAL_TYPE_VOICED)));
    ASSERT_EQ(CIR_OK, Feed(n, Coded(CIR_AUDIO_SIGNAL_TYPE_SILENCE, 1, 0, -70)));
  }
  const std::vector<cir_frame_t*> p = Packets();
  ASSERT_EQ(34u, p.size());
  // The header carries the chunk id's low four bits: 15, 16 and 17.
  EXPECT_EQ(0xF0, cir_frame_get_payload(p[28])[0]);
  EXPECT_EQ(0x00, cir_frame_get_payload(p[30])[0]);
  EXPECT_EQ(0x10, cir_frame_get_payload(p[32])[0]);
  EXPECT_EQ(0x18, cir_frame_get_payload(p[33])[0]);
  // Only the header wraps at 16; the node's own counter runs on.
  EXPECT_EQ(17u, reinterpret_cast<cir_node_pack_t*>(n)->chunk_id);
}

TEST_F(PackTest, FramesMissingTheirFieldsAreRefused) {
  cir_module_t* n = Make(20);
  ASSERT_NE(nullptr, n);
  LogCapture cap;
  cir_frame_t* no_type = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "coded");
  cir_frame_set_payload_len(no_type, 2);
  cir_audio_frame_set_silence_indication(no_type, 0);
  cir_audio_frame_set_no_data(no_type, 0);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Feed(n, no_type));
  EXPECT_TRUE(cap.Has("N.PACK",
                      "Required information was not set in audio extra description, sad was not set, sid was set, "
                      "nodata was set"));
  // The refusal comes before any state change: the node is still in the DTX state it starts in, no
  // chunk is counted and no signal has left.
  const cir_node_pack_t* p = reinterpret_cast<cir_node_pack_t*>(n);
  EXPECT_TRUE(p->in_dtx);
  EXPECT_EQ(0u, p->chunk_id);
  EXPECT_TRUE(Out().empty());
  // A frame the packetizer refuses (no level): the chunk it opened stays.
  cir_frame_t* no_level = Coded(CIR_AUDIO_SIGNAL_TYPE_VOICED);
  // Clears only the flag that marks the level as set; the level value itself stays in the frame.
  no_level->desc.u.audio.flags &= ~static_cast<uint64_t>(CIR_AUDIO_FLAG_PROCESSED_LEVEL);
  // This frame passes the node's own field check and fails later, in the packetizer. By then the
  // chunk signal is out and the counter raised, and neither is taken back.
  EXPECT_EQ(CIR_ERROR, Feed(n, no_level));
  EXPECT_TRUE(cap.Has("N.PACK", "Failed to Adding a frame for packetization"));
  EXPECT_EQ("C", Trace());
  EXPECT_EQ(1u, p->chunk_id);
}

TEST_F(PackTest, Controls) {
  cir_module_t* n = Node("pack");
  ASSERT_NE(nullptr, n);
  LogCapture cap;
  // The packetizer exists only once the node is open, so even a valid packet time is refused here.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Ctrl(n, CIR_NODE_PACK_CTRL_CHANGE_PTIME, 40u));
  EXPECT_TRUE(cap.Has("N.PACK", "Failed to change ptime - Invalid status (packetizer is null)"));
  const cir_media_attr_t a = Attr(20);
  ASSERT_TRUE(Open(n, &a));
  struct Case {
    uint32_t id, value;
    int32_t result;
    const char* text;
  } cases[] = {
      {CIR_NODE_PACK_CTRL_CHANGE_PTIME, 50, CIR_ERROR_INVALID_VALUE,
       "Failed to change ptime. Invalid ptime(50), Ptime must be a multiple of 20 and valid range(20 ~ 120)"},
      {CIR_NODE_PACK_CTRL_CHANGE_PTIME, 140, CIR_ERROR_INVALID_VALUE,
       "Failed to change ptime. Invalid ptime(140), Ptime must be a multiple of 20 and valid range(20 ~ 120)"},
      {CIR_NODE_PACK_CTRL_CHANGE_PTIME, 60, CIR_OK, "Ptime has been changed to 60"},
      {CIR_NODE_PACK_CTRL_ENABLE_VSD, 0, CIR_OK, "Packing VSD is already disabled"},
      {CIR_NODE_PACK_CTRL_ENABLE_VSD, 1, CIR_OK,
       "Packing VSD is enabled (signal_types:0, level:0, contributors:0, high_prio:0)"},
      {CIR_NODE_PACK_CTRL_ENABLE_VSD, 5, CIR_OK, "Packing VSD is already enabled"},
      {CIR_NODE_PACK_CTRL_SET_HIGH_PRIO, 1, CIR_OK, "Set high priority flag in VSD. enable_pack_vsd(enabled)"},
      {CIR_NODE_PACK_CTRL_SET_HIGH_PRIO, 0, CIR_OK, "Unset high priority flag in VSD. enable_pack_vsd(enabled)"},
  };
  // The order of the cases matters, since each finds the node as the last one left it: enabling
  // with 5 is "already enabled" only because 1 came before. 50 breaks only the multiple rule and
  // 140 only the range, so each is tested alone.
  for (const Case& c : cases) {
    cap.Clear();
    EXPECT_EQ(c.result, Ctrl(n, c.id, c.value)) << c.text;
    EXPECT_TRUE(cap.Has("N.PACK", c.text)) << c.text;
  }
  // Three frames now make a packet.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CIR_OK, Feed(n, Coded(CIR_AUDIO_SIGNAL_TYPE_VOICED)));
  EXPECT_EQ("CP", Trace());
}

// All three option bits: a 3-frame packet of levels -30, -12.4 and -12.4 dB
// carries 3 signal types, level 12 and the later loudest frame's
// contributors, their SSRCs as the CSRC list.
TEST_F(PackTest, VsdDescribesThePacket) {
  cir_module_t* n = Make(60, 7);
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_NODE_PACK_CTRL_ENABLE_VSD, 1u));
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_NODE_PACK_CTRL_SET_HIGH_PRIO, 1u));
  const float levels[] = {-30.f, -12.4f, -12.4f};
  const uint32_t types[] = {CIR_AUDIO_SIGNAL_TYPE_VOICED, CIR_AUDIO_SIGNAL_TYPE_UNVOICED, CIR_AUDIO_SIGNAL_TYPE_VOICED};
  // The SSRCs end in the frame's index, so the CSRC list shows whose contributors travelled.
  // Frames 1 and 2 tie at -12.4 dB and the later one wins, giving 0x102, 0x202 and 0x302.
  for (int i = 0; i < 3; ++i) {
    cir_frame_t* f = Coded(types[i], 0, 0, levels[i]);
    cir_audio_contributors_t* c =
        List({{0x100u + static_cast<uint32_t>(i), -10.5f}, {0x200u + static_cast<uint32_t>(i), -140.f},
              {0x300u + static_cast<uint32_t>(i), 3.f}});
    cir_audio_frame_set_contributors(f, c);
    // The list is still read when the packet is built, after this release, so the frame has to
    // hold a reference of its own.
    osm_obj_release_default(c);
    ASSERT_EQ(CIR_OK, Feed(n, f));
  }
  const std::vector<cir_frame_t*> p = Packets();
  ASSERT_EQ(1u, p.size());
  const cir_frame_rtp_desc_t& r = p[0]->desc.rtp_desc;
  EXPECT_EQ(1, r.x);
  EXPECT_EQ(CIR_RTP_EXTENSION_TYPE_QUARN, r.ext.type);
  const cir_rtp_xtn_elem_vsd_t vsd = Vsd(p[0]);
  EXPECT_EQ(3u, vsd.st_cnt);
  EXPECT_EQ(types[0], vsd.st[0]);
  EXPECT_EQ(types[1], vsd.st[1]);
  EXPECT_EQ(types[2], vsd.st[2]);
  EXPECT_EQ(1, vsd.has_max_level);
  // Levels travel as positive dB below full scale, so the highest level is the smallest number: 12
  // here, not 30.
  EXPECT_EQ(12, vsd.max_level);
  EXPECT_EQ(1, vsd.high_prio);
  // The third frame's list; its levels cut to whole dB and held within 0..127.
  ASSERT_EQ(3, vsd.cnt_al_csrc);
  // Entry i of these levels belongs to entry i of the CSRC list. The inputs were -10.5, -140 and 3
  // dB; the last two lie outside the field and are held at its ends, 127 and 0.
  EXPECT_EQ(10, vsd.al_csrc[0]);
  EXPECT_EQ(127, vsd.al_csrc[1]);
  EXPECT_EQ(0, vsd.al_csrc[2]);
  ASSERT_EQ(3u, r.cc);
  EXPECT_EQ(0x102u, r.csrc[0]);
  EXPECT_EQ(0x202u, r.csrc[1]);
  EXPECT_EQ(0x302u, r.csrc[2]);
}

TEST_F(PackTest, VsdLevelsStayWithinTheField) {
  struct Case {
    float level;
    // -126.9 arriving as 127 shows the packet level is rounded, as cutting would give 126; -20.3
    // arriving as 20 shows it is not simply rounded up in size.
    uint8_t carried;
  } cases[] = {{2.f, 0}, {0.f, 0}, {-20.3f, 20}, {-126.9f, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // The sink outlives the node of the previous case, and its packet would otherwise break the
    // count of one below.
    ClearOut();
    cir_module_t* n = Make(20, CIR_NODE_PACK_VSD_LEVEL);
    ASSERT_EQ(CIR_OK, Ctrl(n, CIR_NODE_PACK_CTRL_ENABLE_VSD, 1u));
    ASSERT_EQ(CIR_OK, Feed(n, Coded(CIR_AUDIO_SIGNAL_TYPE_VOICED, 0, 0, c.level)));
    const std::vector<cir_frame_t*> p = Packets();
    ASSERT_EQ(1u, p.size());
    const cir_rtp_xtn_elem_vsd_t vsd = Vsd(p[0]);
    EXPECT_EQ(c.carried, vsd.max_level);
    // Only the level bit is set in the options, so the other two parts of the element stay empty.
    EXPECT_EQ(0u, vsd.st_cnt);
    EXPECT_EQ(0, vsd.cnt_al_csrc);
  }
}

TEST_F(PackTest, AtMostFifteenContributorsTravel) {
  cir_module_t* n = Make(20, CIR_NODE_PACK_VSD_CONTRIBUTORS);
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_NODE_PACK_CTRL_ENABLE_VSD, 1u));
  std::vector<std::pair<uint32_t, float>> many;
  // Entries run from loudest to quietest, so the first 15 are also the loudest 15. Entry 14 is
  // SSRC 1014 at -14 dB, the last one to fit.
  for (uint32_t i = 0; i < 20; ++i) many.push_back({1000 + i, -static_cast<float>(i)});
  cir_frame_t* f = Coded(CIR_AUDIO_SIGNAL_TYPE_VOICED);
  cir_audio_contributors_t* c = List(many);
  cir_audio_frame_set_contributors(f, c);
  osm_obj_release_default(c);
  LogCapture cap;
  ASSERT_EQ(CIR_OK, Feed(n, f));
  EXPECT_TRUE(cap.Has("N.PACK", "The csrc count:20 is too big to include in rtp_desc. So only include the top 15."));
  const std::vector<cir_frame_t*> p = Packets();
  ASSERT_EQ(1u, p.size());
  // RTP's CSRC count is a 4-bit field, which makes 15 the most a packet can list. The VSD levels
  // are cut to the same count so that the two lists still match entry by entry.
  EXPECT_EQ(15u, p[0]->desc.rtp_desc.cc);
  EXPECT_EQ(1014u, p[0]->desc.rtp_desc.csrc[14]);
  EXPECT_EQ(15, Vsd(p[0]).cnt_al_csrc);
  EXPECT_EQ(14, Vsd(p[0]).al_csrc[14]);
}

}  // namespace
