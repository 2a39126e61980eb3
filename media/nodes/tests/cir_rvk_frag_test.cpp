// The fragmenter and the RVK RTP extension context: fragment sizes, the
// descriptor of every fragment read back with the descriptor reader, the
// references of non-key pictures, layers beginning inside a fragment, the VFD
// elements read back with the element decoder, and abandoned pictures.
#include <gtest/gtest.h>

#include "codecs/rvk3_svc_enc.h"
#include "media/nodes/cir_rvk_frag.h"
#include "media/nodes/tests/cir_rvk_enc_test_util.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(_cir_frame_create) __wrap__cir_frame_create, __real__cir_frame_create;

namespace {

using rvktest::Frag;
using rvktest::ReadFrag;

// Fails every frame creation after the first `g_frames_left` (when not negative).
int g_frames_left = -1;

}  // namespace

extern "C" cir_frame_t* __wrap__cir_frame_create(cir_frame_zone_t* z, uint32_t t, uint32_t s, const char* l) {
  if (g_frames_left == 0) return nullptr;
  if (g_frames_left > 0) --g_frames_left;
  return __real__cir_frame_create(z, t, s, l);
}

namespace {

class FragTest : public rvktest::EncEnv {
 public:
  void SetUp() override {
    EncEnv::SetUp();
    ASSERT_NE(nullptr, Make());
    list_ = cir_rvk_enc_result_list_create();
    ASSERT_NE(nullptr, list_);
    src_ = Pic(640, 480, 0);
    ASSERT_NE(nullptr, src_);
  }
  void TearDown() override {
    g_frames_left = -1;
    cir_rvk_enc_result_list_release(list_);
    cir_frame_release(src_, nullptr, "pic");
    EncEnv::TearDown();
  }
  // Makes the node a layered (SVC_SW) one with its extension context.
  void Layered() {
    On([&] {
      node_->codec_type = CIR_VIDEO_CODEC_TYPE_SVC_SW;
      node_->rvk_profile = SVC_SW;
      node_->xtn = cir_rvk_rtp_xtn_ctx_create();
    });
  }
  bool Fragment(uint32_t size, std::vector<rvk_codec_frame_layer_t> layers, uint32_t flags, bool key, bool indep,
                int32_t top_sid = -1) {
    data_.resize(size);
    for (uint32_t i = 0; i < size; ++i) data_[i] = static_cast<uint8_t>(i * 7 + 3);
    int32_t kbps[3] = {300, 400, 500};
    bool ok = false;
    On([&] {
      ok = cir_node_rvk_encoder_fragment(node_, data_.data(), size, static_cast<uint32_t>(layers.size()),
                                         layers.data(), kbps, top_sid, flags, false, 0, false, 0, key, indep, src_, 33,
                                         node_->pid, list_);
    });
    return ok;
  }
  std::vector<Frag> Frags() {
    std::vector<Frag> v;
    for (int32_t i = 0; i < list_->count; ++i) v.push_back(ReadFrag(list_->frames[i]));
    return v;
  }
  static rvk_codec_frame_layer_t Layer(uint32_t sid, uint32_t tid, uint64_t size, bool indep) {
    rvk_codec_frame_layer_t l{};
    l.spatial_id = sid;
    l.temporal_id = tid;
    l.size = size;
    l.independent = indep ? 1 : 0;
    l.encoded = 1;
    l.profile = VP8;
    return l;
  }

  cir_rvk_enc_result_list_t* list_ = nullptr;
  cir_frame_t* src_ = nullptr;
  std::vector<uint8_t> data_;
};

TEST_F(FragTest, SizesAndDescriptorsOfAKeyPicture) {
  struct Case {
    uint32_t size;
    std::vector<size_t> parts;
  };
  const Case cases[] = {{900, {900}}, {901, {451, 450}}, {1000, {500, 500}}, {2701, {676, 676, 676, 673}}, {1, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    cir_rvk_enc_result_list_truncate(list_, 0);
    node_->pid = 77;
    node_->first_pic_ns = 1000 * 1000000LL;
    node_->rtp_ts_base = 500;
    node_->last_encd_ns = 1100 * 1000000LL;
    node_->ssrc = 0xABCD;
    ASSERT_TRUE(Fragment(c.size, {Layer(0, 0, c.size, true)}, RVK_FRAME_KEY, true, true));
    const std::vector<Frag> f = Frags();
    ASSERT_EQ(c.parts.size(), f.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(c.parts[i], f[i].data.size());
      joined.insert(joined.end(), f[i].data.begin(), f[i].data.end());
      EXPECT_EQ(77, f[i].pd.pid);
      EXPECT_TRUE(f[i].pd.flags & RVK3_PD_R);
      EXPECT_FALSE(f[i].pd.flags & RVK3_PD_V) << "a key picture names no reference";
      EXPECT_FALSE(f[i].pd.flags & RVK3_PD_I);
      EXPECT_EQ(i == 0, (f[i].pd.flags & RVK3_PD_F) != 0);
      EXPECT_EQ(i == 0, (f[i].pd.flags & RVK3_PD_P) != 0);
      EXPECT_EQ(i == 0, (f[i].pd.flags & RVK3_PD_E) != 0);
      EXPECT_EQ(i + 1 == f.size(), (f[i].pd.flags & RVK3_PD_L) != 0);
      EXPECT_FALSE(f[i].has_vfd) << "only layered codec types carry the VFD element";
      EXPECT_EQ(0, f[i].marker) << "the marker is the caller's";
      // 100 ms after the first picture on the 90 kHz clock, from the base.
      EXPECT_EQ(500u + 100 * 90, f[i].ts);
      const cir_frame_desc_t& d = list_->frames[i]->desc;
      EXPECT_EQ(500 + 100 * 90, d.u.video.pic_ts);
      EXPECT_EQ(CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO, d.format & (CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO));
      EXPECT_EQ(CIR_MEDIA_TYPE_VIDEO, d.media_type);
      EXPECT_EQ(0xABCDu, d.rtp_desc.ssrc);
      EXPECT_EQ(640, d.u.video.width);
      EXPECT_EQ(480, d.u.video.height);
      EXPECT_EQ(77u, d.u.video.pic_id);
      EXPECT_EQ(1, d.u.video.key_frame);
      EXPECT_EQ(src_->desc.media_time, d.media_time);
    }
    EXPECT_EQ(data_, joined);
    EXPECT_EQ(1, f[0].pd.key);
    EXPECT_EQ(0, f[0].pd.tid);
    EXPECT_EQ(1, f[0].pd.sync);
  }
}

TEST_F(FragTest, ReferencesOfANonKeyPictureAndAPictureWithoutAny) {
  node_->pid = 10;
  node_->ref_last_pid = 9;
  node_->ref_golden_pid = 5;
  node_->ref_altref_pid = 2;
  ASSERT_TRUE(Fragment(500, {Layer(0, 0, 500, true)},
                       RVK_FRAME_REF_LAST | RVK_FRAME_REF_GOLDEN | RVK_FRAME_REF_ALTREF, false, true));
  std::vector<Frag> f = Frags();
  ASSERT_EQ(1u, f.size());
  EXPECT_TRUE(f[0].pd.flags & RVK3_PD_V);
  EXPECT_EQ(1, f[0].pd.refs[0]);
  EXPECT_EQ(5, f[0].pd.refs[1]);
  EXPECT_EQ(8, f[0].pd.refs[2]);
  EXPECT_EQ(0, f[0].pd.key);

  // A picture that names no reference is abandoned whole: false, and the list
  // keeps only what was in it before.
  node_->pid = 11;
  EXPECT_FALSE(Fragment(2000, {Layer(0, 0, 2000, true)}, RVK_FRAME_PKT_MARK, false, true));
  EXPECT_EQ(1, list_->count);
}

TEST_F(FragTest, AFrameThatCannotBeMadeAbandonsThePictureHalfWay) {
  ASSERT_TRUE(Fragment(500, {Layer(0, 0, 500, true)}, RVK_FRAME_KEY, true, true));
  g_frames_left = 2;
  EXPECT_FALSE(Fragment(3000, {Layer(0, 0, 3000, true)}, RVK_FRAME_KEY, true, true));
  EXPECT_EQ(1, list_->count) << "none of the abandoned picture's frames stays";
  EXPECT_EQ(1u, node_->stat.rec.tx_packets);
}

TEST_F(FragTest, ALayerBeginningInsideAFragment) {
  Layered();
  node_->pid = 20;
  node_->ref_last_pid = 19;
  // Layer sid 1 (1000 bytes) and sid 2 (300 bytes): two fragments of 650; the
  // second starts in sid 1 and sid 2 begins inside it.
  ASSERT_TRUE(Fragment(1300, {Layer(1, 1, 1000, true), Layer(2, 1, 300, false)}, RVK_FRAME_REF_LAST, false, false, 2));
  const std::vector<Frag> f = Frags();
  ASSERT_EQ(2u, f.size());
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const uint8_t want = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B | RVK3_PD_F | RVK3_PD_V;
    EXPECT_EQ(want, f[i].pd.flags & want);
    EXPECT_EQ(1, f[i].pd.sid) << "the ids of the layer the fragment starts in";
    EXPECT_EQ(1, f[i].pd.tid);
    EXPECT_EQ(1, f[i].pd.refs[0]) << "every non-key packet that starts a layer names a reference";
    ASSERT_TRUE(f[i].has_vfd);
    // Dependent: the element describes layer index 0 and every layer above it.
    ASSERT_EQ(3u, f[i].vfd.cnt);
    EXPECT_EQ(1, f[i].vfd.entry[0].p);
    EXPECT_EQ(i == 1 ? 1 : 0, f[i].vfd.entry[1].p) << "p = 1 for both layers where the second begins";
    EXPECT_EQ(0, f[i].vfd.entry[2].p);
    for (uint32_t j = 0; j < 3; ++j) {
      EXPECT_EQ(j + 1, f[i].vfd.entry[j].sid);
      EXPECT_EQ(j + 1, f[i].vfd.entry[j].res_x);
      EXPECT_EQ(0, f[i].vfd.entry[j].s);
      EXPECT_EQ(j == 1 ? 1 : 0, f[i].vfd.entry[j].e) << "E marks the top spatial id";
      EXPECT_EQ(3, f[i].vfd.entry[j].codec_id);
      EXPECT_EQ(i + 1, f[i].vfd.entry[j].seq_num);
    }
    EXPECT_EQ(300 / 8, f[i].vfd.entry[0].target_br);
    EXPECT_EQ(400 / 8, f[i].vfd.entry[1].target_br);
  }
  EXPECT_FALSE(f[0].pd.flags & RVK3_PD_L);
  EXPECT_TRUE(f[1].pd.flags & RVK3_PD_L);
}

TEST_F(FragTest, VfdCountersRisePerPacketOfTheirLayerAndRestartAtNodeStart) {
  On([&] { cir_module_release(&node_->mod); });  // a node opened as SVC_SW instead
  node_ = nullptr;
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(Open(CIR_VIDEO_CODEC_TYPE_SVC_SW));
  ASSERT_TRUE(Start());
  node_->rvk_profile = SVC_SW;
  // An independent base layer of three packets, then one of two packets.
  ASSERT_TRUE(Fragment(2000, {Layer(1, 1, 2000, true)}, RVK_FRAME_KEY, true, true, 1));
  ASSERT_TRUE(Fragment(1500, {Layer(1, 1, 1500, true)}, RVK_FRAME_KEY, true, true, 1));
  std::vector<Frag> f = Frags();
  ASSERT_EQ(5u, f.size());
  for (size_t i = 0; i < f.size(); ++i) {
    ASSERT_TRUE(f[i].has_vfd);
    ASSERT_EQ(1u, f[i].vfd.cnt) << "an independent layer describes itself only";
    EXPECT_EQ(1, f[i].vfd.entry[0].s);
    EXPECT_EQ(1, f[i].vfd.entry[0].key);
    EXPECT_EQ(i + 1, f[i].vfd.entry[0].seq_num);
  }
  // Thumbnail packets count on counter 6; E only beside a main stream.
  uint8_t buf[CIR_RVK_XTN_ELEM_SIZE];
  for (int k = 0; k < 2; ++k) {
    const int32_t len = cir_rvk_rtp_xtn_ctx_build_elem_for_thumb(node_->xtn, VP8, 150, k == 0, k == 0 ? 7 : -1, buf,
                                                                 sizeof(buf));
    cir_rtp_xtn_elem_vfd_t vfd{};
    ASSERT_GT(cir_rtp_xtn_elem_vfd_decode(buf, static_cast<uint32_t>(len), &vfd), 0);
    ASSERT_EQ(1u, vfd.cnt);
    EXPECT_EQ(7, vfd.entry[0].sid);
    EXPECT_EQ(0, vfd.entry[0].tid);
    EXPECT_EQ(1, vfd.entry[0].s);
    EXPECT_EQ(1, vfd.entry[0].p);
    EXPECT_EQ(k == 0 ? 1 : 0, vfd.entry[0].e);
    EXPECT_EQ(k == 0 ? 1 : 0, vfd.entry[0].key);
    EXPECT_EQ(3, vfd.entry[0].codec_id);
    EXPECT_EQ(150 / 8, vfd.entry[0].target_br);
    EXPECT_EQ(k + 1, vfd.entry[0].seq_num);
  }
  EXPECT_EQ(5, node_->xtn->seq[0]);
  // A new start restarts every counter.
  On([&] { cir_module_stop(&node_->mod); });
  ASSERT_TRUE(Start());
  for (uint16_t s : node_->xtn->seq) EXPECT_EQ(0, s);
}

TEST(RvkXtnCtx, ElementErrors) {
  cir_rvk_rtp_xtn_ctx_t* ctx = cir_rvk_rtp_xtn_ctx_create();
  ASSERT_NE(nullptr, ctx);
  uint8_t buf[CIR_RVK_XTN_ELEM_SIZE];
  const uint32_t prof[3] = {VP8, VP8, VP8};
  const int32_t kbps[3] = {100, 200, 300};
  EXPECT_EQ(0, cir_rvk_rtp_xtn_ctx_build_elem(nullptr, SVC_SW, 1, 1, 1, kbps, true, true, 1, prof, buf, sizeof(buf)));
  EXPECT_EQ(0, cir_rvk_rtp_xtn_ctx_build_elem(ctx, SVC_SW, 5, 1, 1, kbps, true, true, 1, prof, buf, sizeof(buf)))
      << "no layer with these ids";
  EXPECT_EQ(0, cir_rvk_rtp_xtn_ctx_build_elem(ctx, VP8, 1, 1, 1, kbps, true, true, 1, prof, buf, sizeof(buf)))
      << "a profile without a layer layout";
  EXPECT_EQ(0, cir_rvk_rtp_xtn_ctx_build_elem_for_thumb(nullptr, VP8, 150, true, 7, buf, sizeof(buf)));
  const struct {
    int32_t profile;
    uint8_t id;
  } ids[] = {{VP8, 3}, {AVC, 16}, {SVC_SW, 255}, {-1, 255}};
  for (const auto& c : ids) EXPECT_EQ(c.id, _cir_rvk_rtp_xtn_get_codec_id(c.profile)) << c.profile;
  cir_rvk_rtp_xtn_ctx_release(ctx);
}

}  // namespace
