// The video and presentation decoder nodes: PEI reports (once per picture,
// read back by tshark), the thumbnail context switch, pending video
// descriptions behind a decoder with delay, a picture whose marker was lost,
// a remote restart, open refusals and the statistics record; decoded pictures
// against ffmpeg (per-frame MD5 for VP8 and H.264, PSNR against the source
// for the layered and screen codecs); the video decoder flow over the real
// node.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "codecs/rvk_codec.h"
#include "media/core/cir_event.h"
#include "media/nodes/cir_node_rvk_decoder_int.h"
#include "media/nodes/tests/cir_node_env.h"
#include "media/nodes/tests/cir_node_fbm.h"
#include "media/nodes/tests/cir_vid_rx_test_util.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_fci.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodeenv::NodeEnv;
using vidrx::Bytes;

// Sender SSRC of all hand-made packets. The log text and the tshark output are compared with this
// same value, so changing it means changing those strings too.
constexpr uint32_t kRemote = 0x51525354;

using Peis = nodefbm::Fbm;

// A hand-made packet: descriptor and a few payload bytes.
cir_frame_t* Packet(cir_frame_zone_t* zone, uint8_t flags, uint16_t pid, int tid, int sid, int64_t xseq, bool marker,
                    bool key = false) {
  rvk3_pd_info_t pd{};
  // The fill works byte by byte, so the whole refs array carries the no-reference mark and not
  // zeros.
  memset(pd.refs, RVK3_PD_NO_REF, sizeof(pd.refs));
  pd.flags = flags;
  pd.pid = pid;
  pd.tid = tid;
  pd.sid = sid;
  pd.key = key ? 1 : 0;
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, 200, "test");
  uint8_t* p = cir_frame_get_payload(f);
  // n is the length of the written descriptor, which depends on the flags. The filler bytes go
  // right behind it, and the payload length has to count both parts.
  const uint32_t n = rvk3_pd_make(p, &pd, nullptr, 0);
  memset(p + n, 0x5a, 50);
  cir_frame_set_payload_len(f, n + 50);
  f->desc.format |= CIR_FRAME_FMT_RTP;
  f->desc.rtp_desc.ssrc = kRemote;
  f->desc.rtp_desc.xseq = xseq;
  // Derived from the picture id, so all packets of a picture share one timestamp: picture 5 always
  // gets 4500.
  f->desc.rtp_desc.xts = 900 * pid;
  f->desc.rtp_desc.marker = marker ? 1 : 0;
  return f;
}

// kStart opens a picture. kMid lacks two of its flags, and the tests use it for a packet whose
// picture never had a first packet. Adding RVK3_PD_L and the marker to kStart makes a complete
// one-packet picture.
constexpr uint8_t kStart = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B | RVK3_PD_F | RVK3_PD_P;
constexpr uint8_t kMid = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B;

// Opens and feeds decoder nodes and collects the PEI messages they raise. The listener is
// registered without a source, so reports from any node or flow on the queue arrive in peis_.
class DecoderTest : public NodeEnv {
 protected:
  void SetUp() override {
    NodeEnv::SetUp();
    osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_FBM_PEI, Peis::Listener, &peis_, nullptr);
  }
  void TearDown() override {
    // Unregistered while the event queue still exists; the base class is torn down afterwards.
    osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_FBM_PEI, Peis::Listener);
    NodeEnv::TearDown();
    // Lines are printed only for a failed test, and only those whose tag begins with "N." or is
    // ASSERT.
    if (HasFailure())
      for (const auto& l : log_.Lines())
        if (l.tag.rfind("N.", 0) == 0 || l.tag == "ASSERT") printf("%s\n", l.line.c_str());
  }
  // Returns null only when the node cannot be created. A failed open or start is recorded as a
  // test failure, but the node is still returned.
  cir_module_t* Started(const char* name, uint32_t codec, uint32_t opt = 0) {
    cir_module_t* m = Node(name);
    if (!m) return nullptr;
    cir_media_attr_t a{};
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec;
    a.u.video.codec_opt = opt;
    EXPECT_TRUE(Open(m, &a));
    EXPECT_TRUE(Start(m));
    return m;
  }
  // Runs each frame through the node and releases it; the results.
  std::vector<int32_t> Feed(cir_module_t* m, const std::vector<cir_frame_t*>& frames) {
    // Result i belongs to frame i, so front() and back() are the answers to the first and last
    // packet of a picture. The pointers in the caller's vector are dead afterwards.
    std::vector<int32_t> r;
    for (cir_frame_t* f : frames) {
      r.push_back(Run(m, f));
      cir_frame_release(f, nullptr, "collector");
    }
    return r;
  }
  // The node answers 1 when it took the packet but no picture came out, 0 when a picture came out,
  // and a negative value on failure.
  int32_t FeedOne(cir_module_t* m, cir_frame_t* f) {
    const int32_t r = Run(m, f);
    Release(f);
    return r;
  }
  // Gives the tests a view of the node's internal state, so it is valid only for modules made as
  // this decoder node, not for a flow.
  static cir_node_rvk_decoder_t* Dec(cir_module_t* m) { return reinterpret_cast<cir_node_rvk_decoder_t*>(m); }

  LogCapture log_;  // printed when a test fails
  Peis peis_;
};

// The node remembers which picture it has reported. Two failing packets of picture 5 give one PEI,
// and a failing packet of picture 9 gives the second.
TEST_F(DecoderTest, RepeatedFailureOfOnePictureSendsOnePei) {
  LogCapture cap;
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK3);
  ASSERT_NE(nullptr, m);
  // Picture 5 without its first packet: both of its packets fail.
  EXPECT_EQ(CIR_ERROR, FeedOne(m, Packet(zone_, kMid, 5, 0, 0, 10, false)));
  EXPECT_EQ(CIR_ERROR, FeedOne(m, Packet(zone_, kMid | RVK3_PD_L, 5, 0, 0, 11, true)));
  ASSERT_EQ(1u, peis_.Count());
  EXPECT_EQ(static_cast<void*>(m), peis_.sources[0]);
  EXPECT_TRUE(cap.Has("N.RVKDX", "set need_k(1)[remote ssrc:51525354], last_pid=-1, error_pid=5 layer_id=0"));
  cir_fci_pei_t pei{};
  ASSERT_TRUE(_fci_parse_scp_hdr(peis_.msgs[0].data(), peis_.msgs[0].size(), &pei));
  // No picture was decoded yet, so last_pid is -1, which reads as 65535 in an unsigned 16-bit
  // field.
  EXPECT_EQ(65535, pei.last_pid);
  // Pictures 0 to 5 count as lost: 5 - (-1) = 6.
  EXPECT_EQ(6, pei.error_count);
  // A packet of another picture that fails reports again, with its layer.
  EXPECT_EQ(CIR_ERROR, FeedOne(m, Packet(zone_, kMid, 9, 2, 1, 12, false)));
  ASSERT_EQ(2u, peis_.Count());
  ASSERT_TRUE(_fci_parse_scp_hdr(peis_.msgs[1].data(), peis_.msgs[1].size(), &pei));
  EXPECT_EQ(2, pei.t);
  EXPECT_EQ(1, pei.s);
  // A descriptor that cannot be parsed has its own result, -99 and not CIR_ERROR, and raises no
  // PEI: the capture below still holds two messages.
  EXPECT_EQ(-99, FeedOne(m, Packet(zone_, RVK3_PD_E | RVK3_PD_F | RVK3_PD_P, 9, 0, 0, 13, true)))
      << "a descriptor without picture id";
  EXPECT_TRUE(HasAssert(cap, "cir_rvk_dec_media_head", "Failed to parse payload descriptor"));

  // The checks on the parsed messages have already run at this point; only the outside reading by
  // tshark is skipped.
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_test::PcapFile pcap;
  for (const auto& p : peis_.msgs) pcap.Add(p, cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtcp.pt", "rtcp.psfb.fmt", "rtcp.length", "rtcp.senderssrc",
                                                   "rtcp.mediassrc"});
  ASSERT_EQ(2u, lines.size());
  // RTCP counts its length in 32-bit words minus one, so 3 means 16 bytes: a 4-byte header, two
  // SSRCs and 4 bytes of report.
  for (const std::string& l : lines) EXPECT_EQ("206|16|3|0x00000000|0x51525354", l);
}

// The node keeps one context for the main picture and one for the thumbnail, and cur points to the
// one in use. Spatial id 7 selects the thumbnail, while 0 and 1 belong to the main picture.
// Changing over resets the context that is left.
TEST_F(DecoderTest, ThumbnailPacketResetsTheHalfCollectedMainPicture) {
  LogCapture cap;
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_SVC_SW);
  ASSERT_NE(nullptr, m);
  cir_node_rvk_decoder_t* n = Dec(m);
  EXPECT_EQ(CIR_ERROR, FeedOne(m, Packet(zone_, kMid, 1, 0, 0, 1, false))) << "no context before a layer byte";
  peis_.Take();
  EXPECT_EQ(1, FeedOne(m, Packet(zone_, kStart, 3, 0, 0, 1, false, true)));
  EXPECT_EQ(&n->main_ctx, n->cur);
  EXPECT_EQ(3, n->main_ctx.c.desc.pid);
  // Same picture id as the packet before; only the spatial id differs, so the switch must come
  // from the layer and not from a new picture.
  EXPECT_EQ(1, FeedOne(m, Packet(zone_, kStart, 3, 0, 7, 2, false, true)));
  EXPECT_EQ(&n->thumb_ctx, n->cur);
  EXPECT_TRUE(cap.Has("N.RVKDX", "Defragmentor context is changed to 'thumbnail'"));
  EXPECT_EQ(-1, n->main_ctx.c.desc.pid) << "the main context was reset";
  // The half-collected picture is lost, so the main context cannot continue from a dependent
  // picture and has to wait for a key picture.
  EXPECT_TRUE(n->main_ctx.c.wait_key);
  // A packet without layer byte stays with the current context.
  EXPECT_EQ(1, FeedOne(m, Packet(zone_, RVK3_PD_R, 3, 0, 0, 3, false)));
  EXPECT_EQ(&n->thumb_ctx, n->cur);
  // Sent as a key picture because the main context has been waiting for one since its reset.
  EXPECT_EQ(1, FeedOne(m, Packet(zone_, kStart, 4, 0, 1, 4, false, true)));
  EXPECT_TRUE(cap.Has("N.RVKDX", "Defragmentor context is changed to 'SVC'"));
  // The reset works in this direction too: pid -1 marks a context that holds no picture.
  EXPECT_EQ(-1, n->thumb_ctx.c.desc.pid);
}

// A decoder interface that holds back its first pictures (answers "no
// picture yet") and then hands out one 16 x 16 picture per call.
struct HoldingDecoder {
  // The codec interface consists of plain function pointers without an object, so the state is
  // static and shared. A test sets held_left and img before decoding and puts img back to null at
  // the end.
  static int held_left;
  static rvk_codec_priv_t priv;
  static vpx_image_t* img;
  // The private data is a static object, which is why Destroy has nothing to free.
  static vpx_codec_err_t Init(rvk_vpx_ctx_t* ctx) {
    ctx->priv = &priv;
    return VPX_CODEC_OK;
  }
  static vpx_codec_err_t Destroy(rvk_codec_priv_t*) { return VPX_CODEC_OK; }
  static vpx_codec_err_t Decode(rvk_codec_priv_t*, const uint8_t*, unsigned int, void*, long) {
    // With held_left at 11, calls 1 to 11 answer "no output" and call 12 is the first to succeed.
    if (held_left > 0) {
      --held_left;
      return RVK_CODEC_NO_OUTPUT;
    }
    return VPX_CODEC_OK;
  }
  static vpx_image_t* GetFrame(rvk_codec_priv_t*, vpx_codec_iter_t* iter) {
    // The iterator is null on the first call for a decoded picture and is set to the image
    // afterwards, so a second call ends the caller's loop. Without this the same picture would be
    // handed out endlessly.
    if (*iter) return nullptr;
    *iter = img;
    return img;
  }
};
int HoldingDecoder::held_left = 0;
rvk_codec_priv_t HoldingDecoder::priv{};
vpx_image_t* HoldingDecoder::img = nullptr;

// The entries are positional and must follow the member order of rvk_codec_iface_t. Only the
// decoder functions are filled in.
const rvk_codec_iface_t kHoldingIface = {
    "holding decoder", RVK_CODEC_ABI_VERSION, RVK_CODEC_CAP_DECODER, &HoldingDecoder::Init, &HoldingDecoder::Destroy,
    nullptr, {nullptr, nullptr, &HoldingDecoder::Decode, &HoldingDecoder::GetFrame, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// One-packet key picture `pid` whose user data is the picture id's low byte.
cir_frame_t* DescribedPicture(cir_frame_zone_t* zone, uint16_t pid, int64_t xseq) {
  rvk3_pd_info_t pd{};
  memset(pd.refs, RVK3_PD_NO_REF, sizeof(pd.refs));
  // First and last packet in one, so every call gives the node a complete picture to decode.
  pd.flags = kStart | RVK3_PD_L;
  pd.pid = pid;
  pd.key = 1;
  // Picture 2 gets rotation 2 and picture 12 gets 0, which lets the test tell whose description
  // was attached to an output picture.
  pd.rotation = pid % 4;
  const uint8_t ud[2] = {static_cast<uint8_t>(pid), 0xee};
  rvk3_pd_ext_t e{};
  rvk3_pd_ext_make_user_data_value(&e, ud, sizeof(ud));
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, 200, "test");
  uint8_t* p = cir_frame_get_payload(f);
  const uint32_t n = rvk3_pd_make(p, &pd, &e, 1);
  memset(p + n, 1, 20);
  cir_frame_set_payload_len(f, n + 20);
  f->desc.format |= CIR_FRAME_FMT_RTP;
  f->desc.rtp_desc.ssrc = kRemote;
  f->desc.rtp_desc.xseq = xseq;
  f->desc.rtp_desc.xts = 3000 * pid;
  f->desc.rtp_desc.marker = 1;
  return f;
}

// Descriptions are queued while the decoder holds pictures back and are handed out oldest first.
// Picture id, key flag and timestamp do not come from that queue but from the packet that made the
// picture come out.
TEST_F(DecoderTest, PendingDescriptionsDescribeHeldPicturesOldestFirst) {
  LogCapture cap;
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK3);
  ASSERT_NE(nullptr, m);
  cir_node_rvk_decoder_t* n = Dec(m);
  HoldingDecoder::img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 16, 16, 16);
  ASSERT_NE(nullptr, HoldingDecoder::img);
  HoldingDecoder::held_left = 11;
  // The swap is done through On, like the other direct calls into the node. The real codec is
  // closed before the same context is initialised again, or its state would be overwritten while
  // still open.
  On([&] {
    cir_rvk_dec_codec_close(&n->main);
    ASSERT_EQ(VPX_CODEC_OK, rvk_codec_dec_init(&n->main.ctx, &kHoldingIface, nullptr, 0));
    // The context was initialised without the node's own open code, so the flag is set by hand.
    n->main.open = true;
    n->main.vp8_frames = false;
  });
  // The picture id doubles as the sequence number, so the node sees no gap and all eleven pictures
  // reach the decoder.
  for (uint16_t pid = 1; pid <= 11; ++pid) EXPECT_EQ(1, FeedOne(m, DescribedPicture(zone_, pid, pid)));
  EXPECT_TRUE(cap.Has("N.RVKDX", "No output data from decoder."));
  EXPECT_TRUE(cap.Has("N.RVKDX", "Video description list is full. Remove oldest."));
  // Eleven descriptions went in and one was pushed out, so the expectations here hold for a limit
  // of ten; another limit would change which picture is the oldest.
  EXPECT_EQ(CIR_RVK_DEC_DESC_MAX, n->desc_cnt);
  // The twelfth picture comes out described by picture 2's description
  // (picture 1's was pushed out by the eleventh).
  EXPECT_EQ(0, FeedOne(m, DescribedPicture(zone_, 12, 12)));
  const auto out = Out();
  ASSERT_EQ(1u, out.size());
  const cir_frame_video_desc_t& v = out[0]->desc.u.video;
  EXPECT_EQ(16, v.width);
  EXPECT_EQ(2, v.user_data_len);
  EXPECT_EQ(2, v.user_data[0]);
  // 2 % 4 from picture 2; picture 12's own rotation would be 0.
  EXPECT_EQ(2u, v.rotation);
  EXPECT_EQ(12u, v.pic_id);
  EXPECT_EQ(1, v.key_frame);
  // Picture 12's own timestamp, 36000, even though the rotation and user data are those of picture
  // 2.
  EXPECT_EQ(3000 * 12, out[0]->desc.rtp_desc.xts);
  // An I420 picture takes one and a half bytes per pixel: 16 * 16 * 3 / 2 = 384.
  EXPECT_EQ(static_cast<size_t>(16 * 16 * 3 / 2), static_cast<size_t>(cir_frame_get_payload_len(out[0])));
  EXPECT_EQ(CIR_RVK_DEC_DESC_MAX, n->desc_cnt) << "picture 12's description waits in its place";
  // A failure empties the list.
  EXPECT_EQ(CIR_ERROR, FeedOne(m, Packet(zone_, kMid, 40, 0, 0, 40, true)));
  EXPECT_EQ(0, n->desc_cnt);
  vpx_img_free(HoldingDecoder::img);
  // The node still uses the holding interface until teardown; with a null image GetFrame reports
  // that there is no picture.
  HoldingDecoder::img = nullptr;
}

class CodedDecoderTest : public DecoderTest {
 protected:
  // Fragments of `count` coded 160x120 pictures of the RVK3 encoder.
  std::vector<std::vector<cir_frame_t*>> Coded(int count, uint32_t codec = CIR_VIDEO_CODEC_TYPE_RVK3) {
    // The rig ends with this function, while the frames live on in the zone. The caller owns them
    // and has to feed or release every inner vector.
    vidrx::EncoderRig rig(q_, evtq_, zone_);
    EXPECT_TRUE(rig.Start(codec, 300));
    const auto pics = vidrx::TestPictures(160, 120, count);
    std::vector<std::vector<cir_frame_t*>> out;
    for (size_t i = 0; i < pics.size(); ++i) out.push_back(rig.Encode(pics[i], 160, 120, 1000 + 66 * static_cast<int64_t>(i)));
    return out;
  }
};

// A picture whose end was not marked stays in the context until a packet with a new picture id
// arrives. That packet first triggers decoding of the old picture and is then collected for its
// own.
TEST_F(CodedDecoderTest, PictureWithoutMarkerIsDecodedWhenTheNextOneStarts) {
  LogCapture cap;
  auto pics = Coded(3);
  ASSERT_EQ(3u, pics.size());
  ASSERT_FALSE(pics[0].empty());
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK3);
  ASSERT_NE(nullptr, m);
  pics[0].back()->desc.rtp_desc.marker = 0;
  // Every packet has arrived, but without the marker the node cannot know that, so even the last
  // one is only accepted.
  for (int32_t r : Feed(m, pics[0])) EXPECT_EQ(1, r);
  EXPECT_TRUE(Out().empty());
  // The first packet of picture 1 follows without a gap.
  const auto r1 = Feed(m, pics[1]);
  EXPECT_TRUE(cap.Has("N.RVKDX", "PID [0 > 1] is changed without decoding."));
  EXPECT_EQ(0, r1.front()) << "the decode result of picture 0";
  // Picture 1 still has its marker and is decoded normally by its own last packet.
  EXPECT_EQ(0, r1.back());
  ASSERT_EQ(2u, Out().size());
  EXPECT_EQ(0u, Out()[0]->desc.u.video.pic_id);
  EXPECT_EQ(1u, Out()[1]->desc.u.video.pic_id);
  EXPECT_EQ(160, Out()[0]->desc.u.video.width);
  // Picture 1 again: already decoded.
  Feed(m, pics[2]);
  // Decoding a picture late is no failure, so no report may have been sent.
  EXPECT_TRUE(peis_.msgs.empty());
}

TEST_F(CodedDecoderTest, RemoteRestartResetsBothContextsAndWaitsForAKeyPicture) {
  // All four come from one encoder run, so the pictures after the first depend on earlier ones.
  // The test needs such a picture after the restart.
  auto pics = Coded(4);
  ASSERT_EQ(4u, pics.size());
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK3);
  ASSERT_NE(nullptr, m);
  cir_node_rvk_decoder_t* n = Dec(m);
  EXPECT_EQ(0, Feed(m, pics[0]).back());
  EXPECT_EQ(0, Feed(m, pics[1]).back());
  LogCapture cap;
  cir_frame_t* s = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
  EXPECT_EQ(CIR_OK, Run(m, s));
  Release(s);
  EXPECT_TRUE(cap.HasPart("] by signal[REMOTE_RESTARTED]"));
  // Both contexts are reset, not just the one in use, because either may hold packets from before
  // the restart.
  EXPECT_TRUE(n->main_ctx.c.wait_key);
  EXPECT_TRUE(n->thumb_ctx.c.wait_key);
  EXPECT_EQ(-1, n->st.last_decoded_pid) << "the restarted sender numbers its pictures anew";
  EXPECT_EQ(3u, Out().size()) << "two pictures and the signal frame passed on";
  // Picture 2 is not a key picture: refused and reported.
  EXPECT_EQ(CIR_ERROR, Feed(m, pics[2]).front());
  EXPECT_EQ(1u, peis_.Count());
  // Never fed to the node, so the test has to release these frames itself.
  vidrx::Release(pics[3]);
  // A key picture ends the wait.
  vidrx::EncoderRig rig(q_, evtq_, zone_);
  ASSERT_TRUE(rig.Start(CIR_VIDEO_CODEC_TYPE_RVK3, 300));
  const auto src = vidrx::TestPictures(160, 120, 1);
  auto key = rig.Encode(src[0], 160, 120, 5000);
  EXPECT_EQ(0, Feed(m, key).back());
  EXPECT_FALSE(n->main_ctx.c.wait_key);
}

TEST_F(DecoderTest, OpenRefusals) {
  LogCapture cap;
  // ok is the expected answer of Open. log is a message expected from the presentation decoder, or
  // null where the loop checks no text.
  struct Case {
    const char* node;
    uint32_t codec;
    bool ok;
    const char* log;
  } cases[] = {
      {"rvk_decoder", CIR_VIDEO_CODEC_TYPE_RAW_I420, false, nullptr},
      {"rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK2, true, nullptr},
      {"rvk_decoder", CIR_VIDEO_CODEC_TYPE_SVC, true, nullptr},
      {"pt_decoder", CIR_VIDEO_CODEC_TYPE_AVC, false, "Invalid codec type for presentation stream. [codec_type:3]"},
      {"pt_decoder", CIR_VIDEO_CODEC_TYPE_VP8, true, nullptr},
      {"pt_decoder", CIR_VIDEO_CODEC_TYPE_RVK1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + std::to_string(c.codec));
    cir_module_t* m = Node(c.node);
    ASSERT_NE(nullptr, m);
    cir_media_attr_t a{};
    a.u.video.codec_type = c.codec;
    EXPECT_EQ(c.ok, Open(m, &a));
    if (c.log) {
      EXPECT_TRUE(cap.Has("N.PTDX", c.log));
    }
  }
  // This message belongs to the first row, the raw format whose codec type prints as 0.
  EXPECT_TRUE(HasAssert(cap, "_node_rvk_decoder_open", "Invalid codec type [0]"));
  // The video decoder flow opens the node even so: frames then fail and are reported.
  cir_module_t* m = Node("rvk_decoder");
  cir_media_attr_t a{};
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RAW_I420;
  EXPECT_FALSE(Open(m, &a));
  // A complete one-packet key picture, so the packet itself gives no reason to fail; the error
  // comes from the codec that was never opened.
  EXPECT_EQ(CIR_ERROR, FeedOne(m, Packet(zone_, kStart | RVK3_PD_L, 1, 0, 0, 1, true, true)));
  EXPECT_EQ(1u, peis_.Count());
}

// Five pictures without loss: the estimate of sent frames must equal the decoded ones, while
// packets are counted per fragment and so can exceed five.
TEST_F(CodedDecoderTest, StatisticsRecord) {
  auto pics = Coded(5);
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK3);
  ASSERT_NE(nullptr, m);
  uint32_t packets = 0;
  for (auto& p : pics) {
    packets += static_cast<uint32_t>(p.size());
    Feed(m, p);
  }
  cir_node_vid_decoder_stat_t st{};
  bool ok = false;
  On([&] { ok = m->def.ops.getstat(m, &st); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(CIR_NODE_STAT_KIND_VID_DECODER, st.kind);
  EXPECT_STREQ("rvk3", st.rec.codec);
  EXPECT_EQ(packets, st.rec.rx_packets);
  EXPECT_EQ(5u, st.rec.decoded_whole);
  EXPECT_EQ(5u, st.rec.sent_frames_est);
  // Frames are counted per picture size. All pictures are 160 wide, so the first entry must hold
  // all five.
  EXPECT_EQ(160, st.res[0].width);
  EXPECT_EQ(5u, st.res[0].frames);
}

// ---- decoded pictures against ffmpeg ---------------------------------------------

class OutsideDecoderTest : public DecoderTest {
 protected:
  // Codes `pics` with the rig, decodes the fragments with `m`; writes the
  // decoded pictures and, for each, its source picture into two files.
  // Returns how many pictures came out.
  int CodeAndDecode(vidrx::EncoderRig* rig, cir_module_t* m, const std::vector<Bytes>& pics, int w, int h, bool screen,
          std::vector<Bytes>* coded, const std::string& dec_path, const std::string& src_path) {
    Bytes dec_all;
    Bytes src_all;
    int out = 0;
    for (size_t i = 0; i < pics.size(); ++i) {
      auto frags = rig->Encode(pics[i], w, h, 1000 + 66 * static_cast<int64_t>(i), screen);
      // The encoder may skip a picture. It then goes into neither file, which keeps picture k of
      // one file paired with picture k of the other.
      if (frags.empty()) continue;
      // The coded bytes are collected before Feed, which releases the fragments.
      if (coded) coded->push_back(vidrx::CodedPicture(frags));
      const size_t before = Out().size();
      Feed(m, frags);
      const auto got = Out();
      // A source picture is written only when exactly one picture came out for it; otherwise the
      // quality measurement would compare different pictures. Such a loss shows up as a difference
      // between coded->size() and the returned count.
      if (got.size() != before + 1) continue;
      EXPECT_EQ(w, got.back()->desc.u.video.width);
      EXPECT_EQ(h, got.back()->desc.u.video.height);
      const Bytes p = vidrx::Payload(got.back());
      dec_all.insert(dec_all.end(), p.begin(), p.end());
      src_all.insert(src_all.end(), pics[i].begin(), pics[i].end());
      ++out;
    }
    EXPECT_TRUE(vidrx::WriteBytes(dec_path, dec_all));
    EXPECT_TRUE(vidrx::WriteBytes(src_path, src_all));
    // Emptied so that a following call on the same fixture starts without old pictures.
    ClearOut();
    return out;
  }
};

// Appends the low n bytes of v, least significant first: 640 with n = 2 becomes 0x80, 0x02.
void PutLe(Bytes* b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// VP8 decoding is defined bit by bit, so two correct decoders give identical pictures and an MD5
// per frame can be compared directly.
TEST_F(OutsideDecoderTest, Vp8PicturesMatchFfmpegFrameByFrame) {
  const auto pics = vidrx::TestPictures(640, 480, 100);
  ASSERT_EQ(100u, pics.size());
  vidrx::EncoderRig rig(q_, evtq_, zone_);
  ASSERT_TRUE(rig.Start(CIR_VIDEO_CODEC_TYPE_RVK1, 1200));
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK1);
  ASSERT_NE(nullptr, m);
  std::vector<Bytes> coded;
  const std::string dec = vidrx::Dir() + "/vp8_dec.yuv";
  const int n = CodeAndDecode(&rig, m, pics, 640, 480, false, &coded, dec, vidrx::Dir() + "/vp8_src.yuv");
  // The count must match the coded pictures and not the 100 sources, since the encoder may skip
  // some.
  EXPECT_EQ(static_cast<int>(coded.size()), n) << "every coded picture decoded";
  EXPECT_GE(n, 90);
  EXPECT_TRUE(peis_.msgs.empty());
  // The same coded pictures as an IVF file for ffmpeg's own VP8 decoder.
  Bytes ivf = {'D', 'K', 'I', 'F'};
  PutLe(&ivf, 0, 2);
  // The header length. The fields add up to it: 4 + 2 + 2 + 4 + 2 + 2 + 4 + 4 + 4 + 4 = 32 bytes,
  // so adding or dropping one would misplace the first frame.
  PutLe(&ivf, 32, 2);
  ivf.insert(ivf.end(), {'V', 'P', '8', '0'});
  PutLe(&ivf, 640, 2);
  PutLe(&ivf, 480, 2);
  PutLe(&ivf, 15, 4);
  PutLe(&ivf, 1, 4);
  PutLe(&ivf, coded.size(), 4);
  PutLe(&ivf, 0, 4);
  for (size_t i = 0; i < coded.size(); ++i) {
    // Each frame is led by 12 bytes: its size in 4 and its timestamp in 8, here simply the index.
    PutLe(&ivf, coded[i].size(), 4);
    PutLe(&ivf, i, 8);
    ivf.insert(ivf.end(), coded[i].begin(), coded[i].end());
  }
  const std::string ivf_path = vidrx::Dir() + "/vp8.ivf";
  ASSERT_TRUE(vidrx::WriteBytes(ivf_path, ivf));
  const std::string ref = vidrx::FrameMd5("-f ivf -i '" + ivf_path + "'");
  // The raw file has no header, so ffmpeg must be told the pixel format and size; they have to
  // match the pictures coded above.
  const std::string ours = vidrx::FrameMd5("-f rawvideo -pix_fmt yuv420p -s 640x480 -i '" + dec + "'");
  // Two failed ffmpeg runs would both give empty text and compare as equal, so an empty reference
  // is ruled out first.
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(static_cast<long>(n), std::count(ref.begin(), ref.end(), '\n'));
  EXPECT_EQ(ref, ours);
}

TEST_F(OutsideDecoderTest, H264PicturesMatchFfmpegFrameByFrame) {
  const auto pics = vidrx::TestPictures(320, 240, 30);
  ASSERT_EQ(30u, pics.size());
  vidrx::EncoderRig rig(q_, evtq_, zone_);
  ASSERT_TRUE(rig.Start(CIR_VIDEO_CODEC_TYPE_AVC, 800));
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_AVC);
  ASSERT_NE(nullptr, m);
  std::vector<Bytes> coded;
  const std::string dec = vidrx::Dir() + "/avc_dec.yuv";
  const int n = CodeAndDecode(&rig, m, pics, 320, 240, false, &coded, dec, vidrx::Dir() + "/avc_src.yuv");
  ASSERT_GE(n, 25);
  EXPECT_EQ(static_cast<int>(coded.size()), n);
  // The access units (4-byte length prefixes) as an Annex-B stream.
  Bytes annexb;
  for (const Bytes& au : coded) {
    // Each unit is a 4-byte big-endian length followed by that many bytes. For the prefix 0, 0, 0,
    // 5 the five bytes after it are copied and pos moves on by 9.
    for (size_t pos = 0; pos + 4 <= au.size();) {
      const uint32_t len = static_cast<uint32_t>(au[pos] << 24 | au[pos + 1] << 16 | au[pos + 2] << 8 | au[pos + 3]);
      // Checked before copying, so a wrong length ends the test and does not read past the access
      // unit.
      ASSERT_LE(pos + 4 + len, au.size());
      // The start code takes the place of the length prefix, which ffmpeg's raw H.264 reader would
      // not understand.
      annexb.insert(annexb.end(), {0, 0, 0, 1});
      annexb.insert(annexb.end(), au.begin() + static_cast<long>(pos + 4), au.begin() + static_cast<long>(pos + 4 + len));
      pos += 4 + len;
    }
  }
  const std::string h264 = vidrx::Dir() + "/avc.h264";
  ASSERT_TRUE(vidrx::WriteBytes(h264, annexb));
  const std::string ref = vidrx::FrameMd5("-f h264 -i '" + h264 + "'");
  const std::string ours = vidrx::FrameMd5("-f rawvideo -pix_fmt yuv420p -s 320x240 -i '" + dec + "'");
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(ref, ours);
}

// Temporal layers and screen content: PSNR of the decoded pictures against
// their sources, measured by ffmpeg.
TEST_F(OutsideDecoderTest, TemporalLayerAndScreenPicturesKeepTheirQuality) {
  struct Case {
    const char* name;
    const char* node;
    int count;
    int32_t tl_mode;
    bool screen;
    bool pacing;  // paced screen pictures carry a layer header
    uint32_t kbps;
  } cases[] = {
      {"RVK3 temporal layers", "rvk_decoder", 30, 2, false, false, 1500},
      {"screen VP8", "pt_decoder", 12, 0, true, false, 4000},
      {"paced screen VP8", "pt_decoder", 12, 0, true, true, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pics = vidrx::TestPictures(640, 480, c.count, c.screen ? "testsrc2" : "testsrc");
    ASSERT_EQ(static_cast<size_t>(c.count), pics.size());
    // Every case gets its own encoder and node, so no reference pictures carry over from the case
    // before.
    vidrx::EncoderRig rig(q_, evtq_, zone_);
    ASSERT_TRUE(rig.Start(CIR_VIDEO_CODEC_TYPE_RVK3, c.kbps, c.tl_mode));
    if (c.pacing) {
      ASSERT_EQ(CIR_OK, rig.Modify(CIR_RVK_ENC_KEY_ENABLE_SCREEN_PKT_PACING, 1));
    }
    cir_module_t* m = Started(c.node, CIR_VIDEO_CODEC_TYPE_RVK3);
    ASSERT_NE(nullptr, m);
    // All cases use the same two file names, so the PSNR has to be measured before the next case
    // writes its pictures.
    const std::string dec = vidrx::Dir() + "/q_dec.yuv";
    const std::string src = vidrx::Dir() + "/q_src.yuv";
    // Reports pile up in peis_ over all cases, so each case is judged by the difference.
    const size_t peis_before = peis_.Count();
    const int n = CodeAndDecode(&rig, m, pics, 640, 480, c.screen, nullptr, dec, src);
    // Screen pictures are thinned to 10 fps and identical ones skipped.
    EXPECT_GE(n, c.screen ? 3 : c.count * 2 / 3);
    const double psnr = vidrx::Psnr(dec, src, 640, 480);
    RecordProperty(std::string("psnr ") + c.name, std::to_string(psnr));
    EXPECT_GE(psnr, 30.0);
    // The temporal-layer encoder marks every base picture as a sync point
    // while an upper picture may still reference one before it: such a
    // picture is refused (once, early in the stream).
    EXPECT_LE(peis_.Count() - peis_before, c.tl_mode ? 1u : 0u);
    Free(m);
    // The node was freed by hand, so its entry must go or teardown would free it again. This
    // relies on the node being the last one added to made_.
    made_.pop_back();
  }
}

// Spatial SVC: the node gives exactly the pictures the codec's own decoder
// gives for the same coded pictures, and they keep their quality: the whole
// picture (every layer) goes through, so the HD layer is rebuilt over the VGA
// layer, which the QVGA layer must not disturb.
TEST_F(OutsideDecoderTest, SvcPicturesAreTheCodecsOwn) {
  constexpr int W = 1280;
  constexpr int H = 720;
  const auto pics = vidrx::TestPictures(W, H, 8);
  ASSERT_EQ(8u, pics.size());
  vidrx::EncoderRig rig(q_, evtq_, zone_);
  ASSERT_TRUE(rig.Start(CIR_VIDEO_CODEC_TYPE_SVC_SW, 3000));
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_SVC_SW);
  ASSERT_NE(nullptr, m);
  std::vector<Bytes> coded;
  const std::string dec = vidrx::Dir() + "/svc_dec.yuv";
  const std::string src = vidrx::Dir() + "/svc_src.yuv";
  const int n = CodeAndDecode(&rig, m, pics, W, H, false, &coded, dec, src);
  // The comparison below finds picture i at offset i * size in the file, which is only right when
  // every coded picture came out.
  ASSERT_EQ(static_cast<int>(coded.size()), n);
  EXPECT_GE(n, 6);
  EXPECT_EQ(0u, peis_.Count());
  rvk_codec_dec_cfg_t cfg{};
  cfg.svc_profile = SVC_SW;
  rvk_codec_ctx_t ref{};
  // The reference decoder keeps state between pictures just as the node's does, so it is fed the
  // same coded pictures from the first one on, in the same order.
  ASSERT_EQ(VPX_CODEC_OK, rvk_codec_dec_init(&ref, rvk_codec_get_dx_iface(RVK3, SVC_SW), &cfg, 0));
  const Bytes ours = vidrx::ReadBytes(dec);
  // Bytes of one I420 picture: 1280 * 720 * 3 / 2 = 1382400.
  const size_t size = static_cast<size_t>(W) * H * 3 / 2;
  for (size_t i = 0; i < coded.size(); ++i) {
    ASSERT_EQ(VPX_CODEC_OK, rvk_codec_decode(&ref, coded[i].data(), static_cast<uint32_t>(coded[i].size())));
    // Reset for each picture, because an iterator left from the last one would signal the end at
    // once.
    vpx_codec_iter_t it = nullptr;
    // Converting into a frame gives the reference picture the packed layout of the node's output,
    // so the bytes can be compared. The frame belongs to the test and is released at the end of
    // the round.
    cir_frame_t* own = cir_rvk_image_to_frame(zone_, rvk_codec_get_frame(&ref, &it));
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(vidrx::Payload(own), Bytes(ours.begin() + static_cast<long>(i * size),
                                          ours.begin() + static_cast<long>((i + 1) * size)))
        << i;
    Release(own);
  }
  rvk_codec_destroy(&ref);
  const double psnr = vidrx::Psnr(dec, src, W, H);
  RecordProperty("psnr", std::to_string(psnr));
  // Equality with the codec's decoder does not show that the picture is good; both could be wrong
  // in the same way. The comparison with the source covers that.
  EXPECT_GE(psnr, 30.0);
}

// RVK2 pictures, coded through the front end (the encoder node does not code
// RVK2) and cut into descriptor-led fragments.
TEST_F(OutsideDecoderTest, Rvk2PicturesKeepTheirQuality) {
  // At 320x240 the multi-resolution encoder codes one layer, at full size:
  // the node hands out the first (lowest) layer's picture.
  constexpr int W = 320;
  constexpr int H = 240;
  const auto pics = vidrx::TestPictures(W, H, 20);
  ASSERT_EQ(20u, pics.size());
  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(VPX_CODEC_OK, rvk_codec_enc_config_default(RVK2, VP8, 0, 0, &cfg));
  cfg.g_w = W;
  cfg.g_h = H;
  cfg.rc_target_bitrate = 800;
  rvk_codec_ctx_t enc{};
  ASSERT_EQ(VPX_CODEC_OK, rvk_codec_enc_init(&enc, rvk_codec_get_cx_iface(RVK2, VP8), &cfg, 0));
  // A failing ASSERT returns from the test at once; the destructor destroys the encoder on that
  // path too. It is created only after the initialisation succeeded.
  struct Closer {
    rvk_codec_ctx_t* c;
    ~Closer() { rvk_codec_destroy(c); }
  } closer{&enc};
  cir_module_t* m = Started("rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK2);
  ASSERT_NE(nullptr, m);
  // Fragment advances this through the pointer, so the numbering continues from one picture to the
  // next and the node sees no gap.
  int64_t seq = 1;
  Bytes dec_all;
  Bytes src_all;
  for (size_t i = 0; i < pics.size(); ++i) {
    vpx_image_t img;
    // Wraps the source bytes without copying them; alignment 1 means rows without padding, as in
    // the test pictures.
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, W, H, 1, const_cast<uint8_t*>(pics[i].data()));
    // Only the first picture is forced to be a key picture, so the following ones also exercise
    // prediction from earlier pictures.
    ASSERT_EQ(VPX_CODEC_OK, rvk_codec_encode(&enc, &img, static_cast<int64_t>(i), 1, i == 0 ? VPX_EFLAG_FORCE_KF : 0));
    vpx_codec_iter_t it = nullptr;
    const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&enc, &it);
    ASSERT_NE(nullptr, pkt);
    const auto* d = static_cast<const uint8_t*>(pkt->data.frame.buf);
    // The packet's buffer belongs to the encoder and is valid only until its next call, so the
    // bytes are copied.
    const Bytes coded(d, d + pkt->data.frame.sz);
    const bool key = pkt->data.frame.flags & VPX_FRAME_IS_KEY;
    const size_t before = Out().size();
    // The index serves as picture id, and 6000 ticks of the 90 kHz video clock are one fifteenth
    // of a second.
    Feed(m, vidrx::Fragment(zone_, coded, static_cast<uint16_t>(i), key, 1, 6000 * static_cast<int64_t>(i), &seq));
    // Out() is not emptied in this loop, so each picture must add exactly one entry and back() is
    // the newest.
    ASSERT_EQ(before + 1, Out().size()) << i;
    const Bytes p = vidrx::Payload(Out().back());
    // The output must have the full size, 320 * 240 * 3 / 2 = 115200 bytes, or the two files would
    // no longer line up.
    ASSERT_EQ(pics[i].size(), p.size());
    dec_all.insert(dec_all.end(), p.begin(), p.end());
    src_all.insert(src_all.end(), pics[i].begin(), pics[i].end());
  }
  const std::string dec = vidrx::Dir() + "/rvk2_dec.yuv";
  const std::string src = vidrx::Dir() + "/rvk2_src.yuv";
  ASSERT_TRUE(vidrx::WriteBytes(dec, dec_all));
  ASSERT_TRUE(vidrx::WriteBytes(src, src_all));
  const double psnr = vidrx::Psnr(dec, src, W, H);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, 30.0);
}

// ---- the video decoder flow over the real node --------------------------------------

TEST_F(DecoderTest, VideoDecoderFlowDecodesOverTheRealNode) {
  auto pics = vidrx::TestPictures(160, 120, 3);
  ASSERT_EQ(3u, pics.size());
  vidrx::EncoderRig rig(q_, evtq_, zone_);
  ASSERT_TRUE(rig.Start(CIR_VIDEO_CODEC_TYPE_RVK3, 300));
  cir_module_t* flow = nullptr;
  On([&] { flow = cir_mod_factory_create_flow(nullptr, "video_decoder", nullptr, true, q_, evtq_, nullptr, "t"); });
  ASSERT_NE(nullptr, flow);
  // The flow is made directly by the factory, so the test enters it in made_ for the cleanup and
  // attaches the sink itself.
  made_.push_back(flow);
  cir_unit_attach_target(&flow->unit, sink_);
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
  ASSERT_TRUE(Open(flow, &a));
  ASSERT_TRUE(Start(flow));
  for (size_t i = 0; i < pics.size(); ++i)
    for (cir_frame_t* f : rig.Encode(pics[i], 160, 120, 1000 + 66 * static_cast<int64_t>(i))) {
      // Frames go straight into the flow's media entry. The test keeps its reference and releases
      // it after the call.
      On([&] { flow->def.ops.on_media(flow, nullptr, f); });
      cir_frame_release(f, nullptr, "collector");
    }
  ASSERT_EQ(3u, Out().size());
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(i, Out()[i]->desc.u.video.pic_id);
    EXPECT_EQ(160u * 120 * 3 / 2, cir_frame_get_payload_len(Out()[i]));
  }
  // A broken picture: the node's PEI leaves the flow with the flow as origin.
  cir_frame_t* bad = Packet(zone_, kMid, 50, 0, 0, 99999, true);
  On([&] { flow->def.ops.on_media(flow, nullptr, bad); });
  Release(bad);
  ASSERT_GE(peis_.Count(), 2u);
  // One broken picture gives at least two reports at the listener, and the last one must name the
  // flow as its source, since users of the flow do not know the node inside.
  EXPECT_EQ(static_cast<void*>(flow), peis_.sources.back());
  cir_node_vid_decoder_stat_t st{};
  bool ok = false;
  On([&] { ok = flow->def.ops.getstat(flow, &st); });
  EXPECT_TRUE(ok);
  // The flow answers with the inner node's record, in which the broken picture is not counted as
  // decoded.
  EXPECT_EQ(3u, st.rec.decoded_whole);
}

}  // namespace
