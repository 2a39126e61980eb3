// TQA2 depack node: what the VSD element, the CSRC list and the transport
// method give each frame of a packet, packets without an extension, short
// CSRC lists, refused packets; and the round trip over the wire: Opus frames
// through "fdtx", "pack" (60 ms) and the RTP encoder, read by tshark, then
// through the RTP decoder and "depack", decoded by a libopus decoder of
// their own.
#include "media/nodes/cir_node_depack.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/nodes/cir_node_pack.h"
#include "media/nodes/tests/cir_node_audio_test_util.h"
#include "media/nodes/tests/cir_node_env.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/transport/cir_adio_tqa2.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/tests/cir_transport_pcap.h"

namespace {

constexpr uint8_t kCelt = 0xF8;  // TOC of one 20 ms CELT frame, full band
// The timestamp of a packet's first frame. Frame i of the packet is expected at kXts + 960 * i, as
// 20 ms at 48 kHz are 960 ticks.
constexpr int64_t kXts = 480000;

// The codec is a parameter so that the open test can ask for one the node refuses while all else
// stays valid. The packet time of 60 ms makes "pack" join three 20 ms frames in the round trip.
cir_media_attr_t Attr(uint32_t codec = CIR_AUDIO_CODEC_TYPE_TQA2) {
  cir_media_attr_t a{};
  a.ssrc = 0x5150;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio.codec_type = codec;
  a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  a.u.audio.channels = 1;
  a.rtp.enabled = 1;
  a.rtp.pt = 111;
  a.rtp.clock_rate = 48000;
  a.rtp.audio_tx_ptime = 60;
  return a;
}

class DepackTest : public audiotest::AudioNodeEnv {
 protected:
  void SetUp() override {
    AudioNodeEnv::SetUp();
    // With signal frames let in, the counts taken from Out() would also reveal a signal that the
    // node should not have sent.
    sink_->accept_signal = 1;
  }
  // Gives null when either the creation or the open fails, so one check in the test covers both.
  cir_module_t* Opened() {
    cir_module_t* n = Node("depack");
    const cir_media_attr_t a = Attr();
    return n && Open(n, &a) ? n : nullptr;
  }

  // A received TQA2 packet (header byte, payload) of `count` one-byte CELT
  // frames, voiced unless `silent`; RTP timestamp kXts, marker set.
  cir_frame_t* Packet(uint32_t count, uint32_t chunk, uint8_t sid, bool silent = false) {
    struct Done {
      std::vector<uint8_t> payload;
    } done;
    // The packet time equals the length of all frames to be added, 200 ms for ten, so that they
    // end up in one payload. The callback overwrites `done` and does not append, which suits a
    // single packet only.
    cir_adio_packetizer_t* pk = cir_adio_packetizer_tqa2_create(
        zone_, 48000, 20 * count,
        [](void* user, cir_frame_t* packed, cir_frame_t**, uint32_t) {
          // The bytes are copied out because they are needed after the callback has returned and
          // the packetizer is released.
          static_cast<Done*>(user)->payload.assign(cir_frame_get_payload(packed),
                                                   cir_frame_get_payload(packed) + cir_frame_get_payload_len(packed));
        },
        &done);
    for (uint32_t i = 0; i < count; ++i) {
      cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "coded");
      cir_frame_get_payload(f)[0] = kCelt;
      // The frame's index is its one coded byte, which lets a test check that the frames leave the
      // node in order.
      cir_frame_get_payload(f)[1] = static_cast<uint8_t>(i);
      cir_frame_set_payload_len(f, 2);
      cir_audio_frame_set_signal_type(f, silent ? CIR_AUDIO_SIGNAL_TYPE_SILENCE : CIR_AUDIO_SIGNAL_TYPE_VOICED);
      cir_audio_frame_set_silence_indication(f, 0);
      cir_audio_frame_set_no_data(f, 0);
      cir_audio_frame_set_chunk_id(f, chunk);
      // This level does not travel in the payload: PacketWithoutExtensionKeepsTheFramesOwnFields
      // expects none after depacking. A level at the output has to come from the VSD element.
      cir_audio_frame_set_audio_processed_level(f, -20.f);
      cir_audio_frame_set_high_prio(f, 0);
      EXPECT_TRUE(cir_adio_packetizer_add_frame(pk, f));
      Release(f);
    }
    cir_adio_packetizer_release(pk);
    cir_frame_t* p = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 1500, "pkt");
    // The header takes byte 0 and the packed frames start at byte 1, hence the offset in the copy
    // and the extra byte in the length.
    cir_adio_tqa2_make_hdr(chunk, sid, cir_frame_get_payload(p));
    memcpy(cir_frame_get_payload(p) + 1, done.payload.data(), done.payload.size());
    cir_frame_set_payload_len(p, static_cast<uint32_t>(done.payload.size() + 1));
    p->desc.format |= CIR_FRAME_FMT_RTP;
    p->desc.ssrc = p->desc.rtp_desc.ssrc = 0x5150;
    p->desc.rtp_desc.xts = kXts;
    p->desc.rtp_desc.xseq = 77;
    // Set even for silent packets, so a test can see the node clear it on frames that are not
    // voiced.
    p->desc.rtp_desc.marker = 1;
    return p;
  }
  // Adds the VSD element (and, when given, a transport method) to the
  // packet's block of the own kind, and the CSRC list.
  static void Extend(cir_frame_t* p, const cir_rtp_xtn_elem_vsd_t& vsd, const std::vector<uint32_t>& csrc,
                     const cir_rtp_trans_method_t* tm = nullptr) {
    cir_frame_rtp_desc_t& r = p->desc.rtp_desc;
    // The block is initialised before anything is added to it; doing so later would lose the
    // transport method or the element.
    cir_rtp_extension_init(&r.ext, CIR_RTP_EXTENSION_TYPE_QUARN);
    if (tm) {
      ASSERT_TRUE(cir_rtp_extension_set_trans_method(&r.ext, tm));
    }
    uint8_t buf[64];
    const int len = cir_rtp_xtn_elem_vsd_encode(&vsd, buf, sizeof buf);
    // An ASSERT here ends Extend only. The calling test goes on with a packet whose extension flag
    // and CSRC count were not set.
    ASSERT_GT(len, 0);
    ASSERT_TRUE(cir_rtp_extension_add_elem(&r.ext, buf, static_cast<uint32_t>(len), CIR_RTP_EXTENSION_TYPE_QUARN));
    r.x = 1;
    r.cc = static_cast<uint32_t>(csrc.size());
    // The list must fit the descriptor's array; the tests pass three entries at most.
    for (size_t i = 0; i < csrc.size(); ++i) r.csrc[i] = csrc[i];
  }
};

TEST_F(DepackTest, OpenChecksTheAttributes) {
  cir_media_attr_t video = Attr();
  video.media_type = CIR_MEDIA_TYPE_VIDEO;
  const cir_media_attr_t opus = Attr(CIR_AUDIO_CODEC_TYPE_OPUS);
  cir_module_t* n = Node("depack");
  ASSERT_NE(nullptr, n);
  // All three refusals hit the same node, and the open further down succeeds on it, so a refused
  // open must leave the node able to open later.
  ExpectOpenRefused(n, {{nullptr, "med_attr is null"},
                        {&video, "Invalid media type(2)"},
                        {&opus, "Failed to create depacketizer, format:OPUS"}});
  LogCapture cap;
  const cir_media_attr_t a = Attr();
  EXPECT_TRUE(Open(n, &a));
  EXPECT_TRUE(cap.Has("N.DEPACK", "depack opened codec:TQA2 rtp_clock_rate:48000"));
}

// An element level of 25 gives -25 dB on every frame; the element's signal
// types reach the first nine frames only; contributors from the CSRC list
// with the element's levels; high priority; the packet's own block is gone.
TEST_F(DepackTest, ElementDescribesEveryFrameOfThePacket) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  // Ten frames are one more than the nine signal types an element describes, which brings out both
  // log lines expected below.
  cir_frame_t* p = Packet(10, 3, 0);
  cir_rtp_xtn_elem_vsd_t vsd{};
  vsd.st_cnt = 9;  // all SILENCE, though every frame's own voice flag is set
  vsd.has_max_level = 1;
  vsd.max_level = 25;
  // Levels are positive in the element and negative on the frame: 5, 10 and 15 become -5, -10 and
  // -15 dB, matched by position with the SSRCs 0xA, 0xB and 0xC.
  vsd.cnt_al_csrc = 3;
  vsd.al_csrc[0] = 5;
  vsd.al_csrc[1] = 10;
  vsd.al_csrc[2] = 15;
  vsd.high_prio = 1;
  Extend(p, vsd, {0xA, 0xB, 0xC});
  LogCapture cap;
  // Run and not Feed, because the packet's own descriptor is inspected before it is released.
  EXPECT_EQ(CIR_OK, Run(n, p));
  EXPECT_EQ(0, p->desc.rtp_desc.x);
  EXPECT_EQ(CIR_RTP_EXTENSION_TYPE_UNKNOWN, p->desc.rtp_desc.ext.type);
  Release(p);
  EXPECT_TRUE(cap.Has("N.DEPACK", "The frame count(9) in VSD is differ with depacked_frame_count:10"));
  EXPECT_TRUE(cap.Has("N.DEPACK", "The frame count(10) exceed the maximum(9)"));
  const auto out = Out();
  ASSERT_EQ(10u, out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    cir_frame_t* f = out[i];
    float level = 0;
    // The start values differ from the expected ones, so a getter that reports success without
    // writing its result is noticed.
    uint32_t sig = 99, cid = 0;
    uint8_t prio = 0, sid = 1;
    EXPECT_EQ(0, cir_audio_frame_get_audio_processed_level(f, &level));
    EXPECT_EQ(-25.f, level);
    EXPECT_EQ(0, cir_audio_frame_get_signal_type(f, &sig));
    // Frame 9, the tenth, has no entry in the element and falls back to the voiced type from the
    // payload.
    EXPECT_EQ(i < 9 ? static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_SILENCE)
                    : static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_VOICED),
              sig);
    EXPECT_EQ(0, cir_audio_frame_get_high_prio(f, &prio));
    EXPECT_EQ(1, prio);
    EXPECT_EQ(0, cir_audio_frame_get_chunk_id(f, &cid));
    EXPECT_EQ(3u, cid);
    EXPECT_EQ(0, cir_audio_frame_get_silence_indication(f, &sid));
    EXPECT_EQ(0, sid);
    // The last frame is at 480000 + 960 * 9 = 488640.
    EXPECT_EQ(kXts + 960 * static_cast<int64_t>(i), f->desc.rtp_desc.xts);
    EXPECT_EQ(i, cir_frame_get_payload(f)[1]);
    cir_audio_contributors_t* c = nullptr;
    ASSERT_EQ(0, cir_audio_frame_get_contributors(f, &c));
    ASSERT_EQ(3u, c->count);
    EXPECT_EQ(0xBu, c->entries[1].ssrc);
    EXPECT_EQ(-10.f, c->entries[1].audio_level);
    EXPECT_EQ(-15.f, c->entries[2].audio_level);
    // The block's transport method (none: tm 0) goes on, the element not.
    cir_rtp_trans_method_t tm{};
    // The frame has an extension of its own although the packet's was cleared.
    EXPECT_EQ(1, f->desc.rtp_desc.x);
    EXPECT_TRUE(cir_rtp_extension_get_trans_method(&f->desc.rtp_desc.ext, &tm));
    EXPECT_EQ(0u, tm.tm);
    EXPECT_EQ(nullptr, cir_rtp_extension_get_elem(&f->desc.rtp_desc.ext, CIR_RTP_XTN_ID_VSD, nullptr));
  }
}

TEST_F(DepackTest, PacketWithoutExtensionKeepsTheFramesOwnFields) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  // Chunk 1, SID set, both frames silent and no call to Extend, so what the frames report comes
  // from the header byte and the payload alone.
  EXPECT_EQ(CIR_OK, Feed(n, Packet(2, 1, 1, true)));
  const auto out = Out();
  ASSERT_EQ(2u, out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    float level = 0;
    uint32_t sig = 99;
    uint8_t prio = 1, sid = 9;
    cir_audio_contributors_t* c = nullptr;
    // A missing level or contributor list is reported as an invalid status, whereas the priority
    // below reads as 0 with success.
    EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_audio_frame_get_audio_processed_level(out[i], &level));
    EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_audio_frame_get_contributors(out[i], &c));
    EXPECT_EQ(0, cir_audio_frame_get_high_prio(out[i], &prio));
    EXPECT_EQ(0, prio);
    EXPECT_EQ(0, cir_audio_frame_get_signal_type(out[i], &sig));
    EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_SILENCE), sig);
    EXPECT_EQ(0, cir_audio_frame_get_silence_indication(out[i], &sid));
    EXPECT_EQ(i == 1 ? 1 : 0, sid) << "SID on the last frame of a SID packet";
    EXPECT_EQ(0, out[i]->desc.rtp_desc.marker) << "no voiced frame to mark";
  }
}

// The contributors are those both the element and the CSRC list name.
TEST_F(DepackTest, ContributorsNeedTheirCsrc) {
  struct Case {
    uint8_t levels;
    std::vector<uint32_t> csrc;
    uint32_t contributors;  // 0: none
  } cases[] = {{5, {0x1, 0x2}, 2}, {2, {0x1, 0x2, 0x3}, 2}, {3, {}, 0}, {0, {0x1}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contributors);
    ClearOut();
    // Each case gets a node of its own, so nothing carries over from the packet before.
    cir_module_t* n = Opened();
    ASSERT_NE(nullptr, n);
    cir_frame_t* p = Packet(1, 1, 0);
    cir_rtp_xtn_elem_vsd_t vsd{};
    vsd.high_prio = 1;
    vsd.cnt_al_csrc = c.levels;
    // Levels rise with the position, 30, 31 and so on, so a level paired with the wrong SSRC would
    // be seen.
    for (uint8_t i = 0; i < c.levels; ++i) vsd.al_csrc[i] = static_cast<uint8_t>(30 + i);
    Extend(p, vsd, c.csrc);
    EXPECT_EQ(CIR_OK, Feed(n, p));
    ASSERT_EQ(1u, Out().size());
    cir_audio_contributors_t* list = nullptr;
    if (c.contributors == 0) {
      EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_audio_frame_get_contributors(Out()[0], &list));
      continue;
    }
    ASSERT_EQ(0, cir_audio_frame_get_contributors(Out()[0], &list));
    ASSERT_EQ(c.contributors, list->count);
    // Looks at the last contributor kept. For two of them that is index 1, with SSRC 0x2 and level
    // -(30 + 2 - 1) = -31.
    EXPECT_EQ(c.csrc[c.contributors - 1], list->entries[c.contributors - 1].ssrc);
    EXPECT_EQ(-static_cast<float>(30 + c.contributors - 1), list->entries[c.contributors - 1].audio_level);
  }
}

// Counterpart to the packet without a method, whose frames report tm 0: here the method and its
// channel must reach both frames, while the VSD element next to it in the block is taken out.
TEST_F(DepackTest, TransportMethodGoesOnWithEveryFrame) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  cir_frame_t* p = Packet(2, 1, 0);
  cir_rtp_trans_method_t tm{};
  tm.tm = 1;
  tm.has_dst_channel_id = true;
  tm.dst_channel_id = 77;
  cir_rtp_xtn_elem_vsd_t vsd{};
  vsd.has_max_level = 1;
  vsd.max_level = 40;
  Extend(p, vsd, {}, &tm);
  EXPECT_EQ(CIR_OK, Feed(n, p));
  ASSERT_EQ(2u, Out().size());
  for (cir_frame_t* f : Out()) {
    cir_rtp_trans_method_t got{};
    EXPECT_EQ(1, f->desc.rtp_desc.x);
    ASSERT_TRUE(cir_rtp_extension_get_trans_method(&f->desc.rtp_desc.ext, &got));
    EXPECT_EQ(1u, got.tm);
    EXPECT_EQ(77u, got.dst_channel_id);
    EXPECT_EQ(nullptr, cir_rtp_extension_get_elem(&f->desc.rtp_desc.ext, CIR_RTP_XTN_ID_VSD, nullptr));
  }
}

TEST_F(DepackTest, PacketsThatDoNotParseAreRefused) {
  cir_module_t* closed = Node("depack");
  cir_frame_t* p = Packet(1, 1, 0);
  // A node that was never opened answers with the invalid status, which sets it apart from the
  // plain CIR_ERROR for a packet that does not parse.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Run(closed, p));
  Release(p);
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  LogCapture cap;
  cir_frame_t* empty = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "pkt");
  // No payload length was set on this frame, so even the one header byte that the log line
  // mentions is missing.
  EXPECT_EQ(CIR_ERROR, Feed(n, empty));
  EXPECT_TRUE(cap.Has("N.DEPACK", "Failed to depack, moving frame is failed. moved_offset(0), vaph_len(1)"));
  // A TOC list that never ends.
  cir_frame_t* bad = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "pkt");
  // In the layout built by Packet the first byte is the header, which leaves two bytes for the
  // list.
  const uint8_t bytes[] = {0x10, 0x7A, 0x7A};
  memcpy(cir_frame_get_payload(bad), bytes, sizeof bytes);
  cir_frame_set_payload_len(bad, sizeof bytes);
  EXPECT_EQ(CIR_ERROR, Feed(n, bad));
  EXPECT_TRUE(cap.Has("N.DEPACK", "Failed to depacketize a frame"));
  // Covers all three packets of the test: none may leave a frame behind, not even a partial one.
  EXPECT_TRUE(Out().empty());
}

// ---- over the wire -------------------------------------------------------------

// Frames of a test talk: a 440 Hz spurt, silence long enough for
// discontinuous transmission, a second spurt. Each frame has a level and
// its own contributors (two SSRCs derived from its index).
struct Talk {
  // The three vectors run in parallel: entry j of each describes frame j, so they must always grow
  // together.
  std::vector<std::vector<uint8_t>> opus;  // one-frame Opus packets
  std::vector<float> level;
  std::vector<uint32_t> signal;
};

// Yields 34 frames of 20 ms: 0 to 11 voiced, 12 to 27 silent, 28 to 33 voiced. The expected
// packets in the round trip are written out from these indices, so a change here means a change
// there.
Talk MakeTalk() {
  Talk t;
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  // The middle frame of each three is the loudest. Since voiced packets hold three frames, the
  // packet's CSRC list must come from its second frame and cannot be right by merely taking the
  // first or last.
  const float spurt_levels[] = {-30.f, -12.f, -20.f};
  // `k` restarts with each run of frames. It sets the tone's start sample, which keeps the sine
  // continuous within a spurt, and picks the level.
  auto add = [&](bool voiced, size_t k) {
    std::vector<float> pcm = voiced ? audiotest::Tone(48000, 440, 0.3, 960, k * 960) : std::vector<float>(960, 0.f);
    uint8_t pkt[1276];
    const int n = opus_encode_float(enc, pcm.data(), 960, pkt, sizeof pkt);
    // A failed encode adds an empty packet instead of none, which keeps the indices of the three
    // vectors aligned.
    t.opus.emplace_back(pkt, pkt + (n > 0 ? n : 0));
    t.level.push_back(voiced ? spurt_levels[k % 3] : -80.f);
    t.signal.push_back(voiced ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE);
  };
  for (size_t k = 0; k < 12; ++k) add(true, k);
  for (size_t k = 0; k < 16; ++k) add(false, k);
  for (size_t k = 0; k < 6; ++k) add(true, k);
  opus_encoder_destroy(enc);
  return t;
}

// A target that keeps what reaches it (as copies of the packets' bytes) or
// hands it to a node on the same queue.
struct Hop {
  // Has to be set before the first media frame arrives, as OnMedia uses it without a check.
  cir_module_t* next = nullptr;
  // In order of arrival. The round trip expects no closing signal for the second chunk, because
  // the talk ends within that spurt.
  std::vector<uint32_t> signals;
  // Signals are noted and stop here, so the RTP encoder sees packets only.
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* h = static_cast<Hop*>(user);
    if (f->desc.format == CIR_FRAME_FMT_SIGNAL) {
      h->signals.push_back(f->desc.signal_type);
      return CIR_OK;
    }
    // Calls the next node directly, without queueing, so its result goes straight back to the node
    // that sent the frame.
    return h->next->def.ops.on_media(h->next, nullptr, f);
  }
};

TEST_F(DepackTest, RoundTripOverTheWire) {
  ASSERT_TRUE(cir_test::HaveTshark());
  const Talk talk = MakeTalk();
  const size_t frames = talk.opus.size();
  osm_mempool_t* pool = _osm_mempool_pool_create("test.contributors", nullptr, 10, 2048);
  ASSERT_NE(nullptr, pool);

  // Send side: fdtx -> pack -> (packets only) RTP encoder -> sink.
  cir_module_t* fdtx = Node("fdtx");
  uint32_t options = CIR_NODE_PACK_VSD_SIGNAL_TYPES | CIR_NODE_PACK_VSD_LEVEL | CIR_NODE_PACK_VSD_CONTRIBUTORS;
  cir_module_t* pack = Node("pack", &options);
  cir_module_t* enc = Node("rtp_encoder");
  ASSERT_TRUE(fdtx && pack && enc);
  const cir_media_attr_t a = Attr();
  ASSERT_TRUE(Open(fdtx, &a) && Open(pack, &a) && Open(enc, &a) && Start(enc));
  // The options choose what the element would hold; this control is what switches the element on.
  ASSERT_EQ(CIR_OK, Ctrl(pack, CIR_NODE_PACK_CTRL_ENABLE_VSD, 1u));
  Hop to_enc;
  to_enc.next = enc;
  cir_target_t* hop = cir_target_create("to_enc", &to_enc, Hop::OnMedia, nullptr);
  // Without this the chunk and DTX signals would not reach OnMedia.
  hop->accept_signal = 1;
  // Each node comes with a target attached, so that one is detached before the next hop is put in.
  // The encoder keeps its own, which is why Out() later holds the RTP packets.
  On([&] {
    cir_unit_detach_target(&fdtx->unit);
    cir_unit_attach_target(&fdtx->unit, &pack->unit.iface);
    cir_unit_detach_target(&pack->unit);
    cir_unit_attach_target(&pack->unit, hop);
  });
  std::vector<std::vector<uint32_t>> csrc_of(frames);
  for (size_t j = 0; j < frames; ++j) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 1500, "coded");
    memcpy(cir_frame_get_payload(f), talk.opus[j].data(), talk.opus[j].size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(talk.opus[j].size()));
    f->desc.format |= CIR_FRAME_FMT_AUDIO;
    f->desc.ssrc = a.ssrc;
    f->desc.media_time = static_cast<int64_t>(1000 + 20 * j) * nodeenv::kMs;
    // Every frame enters with its SID and no-data marks at 0, so whatever marks show up later were
    // set by "fdtx".
    cir_audio_frame_set_signal_type(f, talk.signal[j]);
    cir_audio_frame_set_silence_indication(f, 0);
    cir_audio_frame_set_no_data(f, 0);
    cir_audio_frame_set_audio_processed_level(f, talk.level[j]);
    // Two SSRCs unique to the frame, for frame 5 0x1005 and 0x2005, so the CSRC list of a packet
    // tells which frame it was taken from.
    csrc_of[j] = {0x1000u + static_cast<uint32_t>(j), 0x2000u + static_cast<uint32_t>(j)};
    const cir_audio_contributor_t entries[] = {{csrc_of[j][0], -40.f, 0, 0}, {csrc_of[j][1], -50.f, 0, 0}};
    cir_audio_contributors_t* list = cir_audio_contributors_create(pool, 2, entries);
    cir_audio_frame_set_contributors(f, list);
    // The list is let go before the frame runs, so the frame has to hold a reference of its own.
    osm_obj_release_default(list);
    // Frames that are never sent also return CIR_OK; what was dropped only shows in the packets.
    EXPECT_EQ(CIR_OK, Run(fdtx, f));
    Release(f);
  }
  // Two chunks: each opened and closed by its signals.
  EXPECT_EQ((std::vector<uint32_t>{CIR_SIGNAL_TYPE_START_AUDIO_CHUNK, CIR_SIGNAL_TYPE_START_DTX,
                                   CIR_SIGNAL_TYPE_START_AUDIO_CHUNK}),
            to_enc.signals);
  std::vector<std::vector<uint8_t>> wire;
  // Copies the whole packet, RTP header included, and not just the payload, since both tshark and
  // the decoder need it.
  for (cir_frame_t* f : Out()) wire.emplace_back(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
  // The receive side delivers to the same sink, so the sent packets must be gone before its frames
  // are counted.
  ClearOut();

  // The packets the model expects: frames by index, 3 a packet from each
  // chunk's start; fdtx lets 9 quiet frames pass, marks the 10th SID (which
  // ends its packet at once) and the rest no-data, which are never sent.
  std::vector<std::vector<size_t>> packets = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14},
                                              {15, 16, 17}, {18, 19, 20}, {21}, {28, 29, 30}, {31, 32, 33}};
  // Nine packets of three frames and one with the SID frame alone: 28 of the 34 frames are sent,
  // and 22 to 27 are not.
  ASSERT_EQ(packets.size(), wire.size());
  cir_test::PcapFile pcap;
  for (const auto& w : wire) pcap.Add(w, cir_test::kRtpPort);
  ASSERT_TRUE(pcap.Flush());
  // Each line holds the three fields parted by '|', with the CSRC items parted by commas.
  const auto lines = cir_test::TsharkFields(pcap, {"rtp.timestamp", "rtp.marker", "rtp.csrc.item"});
  ASSERT_EQ(wire.size(), lines.size());
  long first_ts = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    char* rest = nullptr;
    const long ts = strtol(lines[i].c_str(), &rest, 10);
    ASSERT_EQ('|', *rest);
    const long marker = strtol(rest + 1, &rest, 10);
    ASSERT_EQ('|', *rest);
    std::vector<uint32_t> csrc;
    for (char* p = rest + 1; *p;) {
      // Base 0 lets strtoul take the items in hexadecimal with a 0x prefix or in decimal.
      csrc.push_back(static_cast<uint32_t>(strtoul(p, &p, 0)));
      if (*p == ',') ++p;
    }
    if (i == 0) first_ts = ts;
    const std::vector<size_t>& pk = packets[i];
    // Measured from the first packet, so the encoder's starting timestamp does not matter. Packet
    // 8 starts with frame 28, 28 * 960 = 26880 ticks on: the unsent frames still count as time.
    EXPECT_EQ(first_ts + static_cast<long>(pk[0]) * 960, ts);
    if (i > 0 && i < 7) {
      // Within the first chunk the packets are 60 ms apart, 3 * 960 = 2880 ticks.
      EXPECT_EQ(2880, ts - (first_ts + static_cast<long>(packets[i - 1][0]) * 960));
    }
    EXPECT_EQ(i == 0 || i == 8 ? 1 : 0, marker) << "the first packet of each chunk";
    // Frames 0 to 2 have -30, -12 and -20 dB, so frame 1 wins and the list is 0x1001, 0x2001. On a
    // tie the later frame wins: in the silent packet 12 to 14 all have -80 dB and frame 14 is
    // expected.
    size_t loudest = pk[0];
    for (size_t j : pk)
      if (talk.level[j] >= talk.level[loudest]) loudest = j;
    EXPECT_EQ(csrc_of[loudest], csrc);
  }

  // Receive side: RTP decoder -> depack -> sink; then each frame's bytes are
  // the original Opus packet and decode to the same samples.
  const uint8_t no_stat = 0;
  cir_module_t* dec = Node("rtp_decoder", const_cast<uint8_t*>(&no_stat));
  cir_module_t* depack = Node("depack");
  ASSERT_TRUE(dec && depack && Open(dec, &a) && Start(dec) && Open(depack, &a));
  // Only the decoder's target is changed; "depack" goes on delivering to the sink read below.
  On([&] {
    cir_unit_detach_target(&dec->unit);
    cir_unit_attach_target(&dec->unit, &depack->unit.iface);
  });
  for (const auto& w : wire) {
    cir_frame_t* f = cir_frame_create(zone_, 0, 1500, "rx");
    memcpy(cir_frame_get_pkt(f), w.data(), w.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(w.size()));
    EXPECT_EQ(CIR_OK, Run(dec, f));
    Release(f);
  }
  // Flattens the packets to the sent frame indices, so that output k belongs to the original frame
  // sent[k].
  std::vector<size_t> sent;
  for (const auto& pk : packets) sent.insert(sent.end(), pk.begin(), pk.end());
  const auto out = Out();
  ASSERT_EQ(sent.size(), out.size());
  int err = 0;
  // An Opus decoder carries state from one packet to the next, so the original and the received
  // stream each get their own and both are fed in the same order.
  OpusDecoder* ref = opus_decoder_create(48000, 1, &err);
  OpusDecoder* ours = opus_decoder_create(48000, 1, &err);
  for (size_t k = 0; k < out.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<uint8_t>& orig = talk.opus[sent[k]];
    const std::vector<uint8_t> got(cir_frame_get_payload(out[k]),
                                   cir_frame_get_payload(out[k]) + cir_frame_get_payload_len(out[k]));
    EXPECT_EQ(orig, got);
    // The gap in sending must survive here too: output 22 is frame 28 and lies 26880 ticks after
    // the first, not 22 * 960 = 21120.
    EXPECT_EQ(out[0]->desc.rtp_desc.xts + static_cast<int64_t>(sent[k]) * 960, out[k]->desc.rtp_desc.xts);
    float a_pcm[960], b_pcm[960];
    const int na = opus_decode_float(ref, orig.data(), static_cast<opus_int32>(orig.size()), a_pcm, 960, 0);
    const int nb = opus_decode_float(ours, got.data(), static_cast<opus_int32>(got.size()), b_pcm, 960, 0);
    ASSERT_EQ(960, na);
    ASSERT_EQ(na, nb);
    // An exact comparison of the bytes is possible because equal packets through two decoders with
    // equal histories give identical floats.
    EXPECT_EQ(0, memcmp(a_pcm, b_pcm, sizeof a_pcm));
    float level = 0;
    // Asks only that a level is present on every frame.
    EXPECT_EQ(0, cir_audio_frame_get_audio_processed_level(out[k], &level));
  }
  opus_decoder_destroy(ref);
  opus_decoder_destroy(ours);
  cir_target_release(hop);
  osm_mempool_release(pool);
}

}  // namespace
