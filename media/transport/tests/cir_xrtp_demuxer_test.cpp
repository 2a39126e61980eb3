// XRTP demultiplexer: one frame per length of the PLD element, the length
// bounds, a missing or broken element, and reference counts.
#include "media/transport/cir_xrtp_demuxer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

class XrtpDemuxer : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = cir_frame_zone_create(nullptr, "xrtp_test", 5, 0, 2);
    ASSERT_NE(zone_, nullptr);
    dm_ = cir_xrtp_demuxer_create(nullptr, zone_);
    ASSERT_NE(dm_, nullptr);
  }
  void TearDown() override {
    cir_xrtp_demuxer_release(dm_);
    EXPECT_EQ(cir_frame_zone_get_live_frames(zone_), 0);
    osm_obj_release_default(zone_);
  }
  // A frame whose payload counts 0, 1, 2, ... and whose block holds `elem`
  // (nothing when empty).
  cir_frame_t* Packet(size_t payload, const Bytes& elem) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 1800, "src");
    if (!f) return nullptr;
    for (size_t i = 0; i < payload; ++i) cir_frame_get_payload(f)[i] = static_cast<uint8_t>(i);
    cir_frame_set_payload_len(f, static_cast<uint32_t>(payload));
    f->desc.media_time = 123456789;
    if (!elem.empty()) {
      EXPECT_TRUE(cir_rtp_extension_add_elem(&f->desc.rtp_desc.ext, elem.data(), static_cast<uint32_t>(elem.size()),
                                             CIR_RTP_EXTENSION_TYPE_QUARN));
    }
    return f;
  }
  static void Collect(void* user, int32_t index, cir_frame_t* f) {
    auto* self = static_cast<XrtpDemuxer*>(user);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(f->desc.media_time, 123456789);
    const uint8_t* p = cir_frame_get_payload(f);
    self->got_.emplace_back(p, p + cir_frame_get_payload_len(f));
  }

  cir_frame_zone_t* zone_ = nullptr;
  cir_xrtp_demuxer_t* dm_ = nullptr;
  std::vector<Bytes> got_;
};

TEST_F(XrtpDemuxer, SplitsPayloadByPldLengths) {
  // PLD (100, 200, 300): 2-byte varints 0x4064 0x40C8 0x412C.
  cir_frame_t* f = Packet(600, {0x03, 0x03, 0x40, 0x64, 0x40, 0xC8, 0x41, 0x2C});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(cir_xrtp_demuxer_demux(dm_, f, this, &XrtpDemuxer::Collect), 3);
  ASSERT_EQ(got_.size(), 3u);
  size_t off = 0;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(got_[i].size(), 100 * (i + 1));
    for (size_t k = 0; k < got_[i].size(); ++k) ASSERT_EQ(got_[i][k], static_cast<uint8_t>(off + k)) << i;
    off += got_[i].size();
  }
  cir_frame_release(f, nullptr, "dflt-user");
}

TEST_F(XrtpDemuxer, LengthFaults) {
  LogCapture cap;
  struct Case {
    size_t payload;
    Bytes elem;
    size_t delivered;
    const char* assert_msg;  // null: a MIN line instead
    const char* min_line;
  } const cases[] = {
      // 1000 + 700 passes 1599: the first frame is delivered, the second fails.
      {1700, {0x03, 0x02, 0x43, 0xE8, 0x42, 0xBC}, 1, "Invalid len 700", nullptr},
      // Within 1599 but past the payload.
      {250, {0x03, 0x02, 0x40, 0x64, 0x40, 0xC8}, 1, "Invalid len 200", nullptr},
      // A 62-bit length must not wrap the running sum.
      {100, {0x03, 0x05, 0x40, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 1,
       "Invalid len 4611686018427387888", nullptr},
      {100, {}, 0, nullptr, "Failed to parse rtp packet. elem pld is NULL"},
      {100, {0x03, 0x01, 0x25, 0x7B}, 0, nullptr, "Failed to decode element pld"},
  };
  for (const auto& c : cases) {
    cap.Clear();
    got_.clear();
    cir_frame_t* f = Packet(c.payload, c.elem);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cir_xrtp_demuxer_demux(dm_, f, this, &XrtpDemuxer::Collect), -1) << c.payload;
    EXPECT_EQ(got_.size(), c.delivered) << c.payload;
    if (c.assert_msg) {
      EXPECT_TRUE(HasAssert(cap, "cir_xrtp_demuxer_demux", c.assert_msg)) << c.assert_msg;
    }
    if (c.min_line) {
      EXPECT_TRUE(cap.Has("XRTP", c.min_line)) << c.min_line;
    }
    cir_frame_release(f, nullptr, "dflt-user");
  }
}

TEST_F(XrtpDemuxer, IdThreeOfAnotherBlockKindIsNoPld) {
  LogCapture cap;
  cir_frame_t* f = Packet(100, {});
  ASSERT_NE(f, nullptr);
  // A one-byte RFC 8285 element with id 3 and one data byte.
  const uint8_t elem[] = {0x30, 0x05};
  ASSERT_TRUE(cir_rtp_extension_add_elem(&f->desc.rtp_desc.ext, elem, sizeof(elem), CIR_RTP_EXTENSION_TYPE_1BYTE));
  EXPECT_EQ(cir_xrtp_demuxer_demux(dm_, f, this, &XrtpDemuxer::Collect), -1);
  EXPECT_TRUE(cap.Has("XRTP", "Failed to parse rtp packet. elem pld is NULL"));
  EXPECT_TRUE(got_.empty());
  cir_frame_release(f, nullptr, "dflt-user");
}

TEST_F(XrtpDemuxer, EmptyListAndKeptFrames) {
  // An element of padding only: no lengths, no frames.
  cir_frame_t* f = Packet(10, {0x03, 0x00});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(cir_xrtp_demuxer_demux(dm_, f, this, &XrtpDemuxer::Collect), 0);
  cir_frame_release(f, nullptr, "dflt-user");
  // A callback that retains the frame keeps it after the demultiplexer let go.
  cir_frame_t* g = Packet(600, {0x03, 0x03, 0x40, 0x64, 0x40, 0xC8, 0x41, 0x2C});
  ASSERT_NE(g, nullptr);
  std::vector<cir_frame_t*> kept;
  auto keep = [](void* user, int32_t, cir_frame_t* sub) {
    ASSERT_TRUE(cir_frame_retain(sub, nullptr, "dflt-user"));
    static_cast<std::vector<cir_frame_t*>*>(user)->push_back(sub);
  };
  EXPECT_EQ(cir_xrtp_demuxer_demux(dm_, g, &kept, keep), 3);
  ASSERT_EQ(kept.size(), 3u);
  for (cir_frame_t* k : kept) {
    EXPECT_EQ(osm_obj_get_refcnt(k), 1);
    cir_frame_release(k, nullptr, "dflt-user");
  }
  cir_frame_release(g, nullptr, "dflt-user");
}

TEST(XrtpDemuxerCreate, Faults) {
  LogCapture cap;
  EXPECT_EQ(cir_xrtp_demuxer_create(nullptr, nullptr), nullptr);
  EXPECT_TRUE(HasAssert(cap, "cir_xrtp_demuxer_create", "Invalid parameter"));
  EXPECT_EQ(cir_xrtp_demuxer_demux(nullptr, nullptr, nullptr, nullptr), -1);
  // The demultiplexer holds the frame zone and its parent for its life.
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "held", 5, 0, 2);
  ASSERT_NE(zone, nullptr);
  osm_zone_t* parent = osm_zone_create("owner");
  ASSERT_NE(parent, nullptr);
  cir_xrtp_demuxer_t* dm = cir_xrtp_demuxer_create(parent, zone);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(osm_obj_get_refcnt(zone), 2);
  EXPECT_EQ(osm_obj_get_refcnt(parent), 2);
  cir_xrtp_demuxer_release(dm);
  EXPECT_EQ(osm_obj_get_refcnt(zone), 1);
  EXPECT_EQ(osm_obj_get_refcnt(parent), 1);
  osm_obj_release_default(parent);
  osm_obj_release_default(zone);
}

}  // namespace
