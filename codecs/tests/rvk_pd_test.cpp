/*
 * Checks the packet descriptors of RVK3 and RVK1 byte by byte, in both directions. A make function
 * writes an info record, and a parse function reads it back and returns the descriptor's length,
 * or 0 on failure, so whatever follows starts at that offset. RVK3 extension entries are built as
 * separate records, written by rvk3_pd_make and read with rvk3_pd_ext_parse until one is marked
 * last. Records and buffers are often filled with a pattern first, so that a field left unwritten
 * or a byte written too early shows. The closing RVK1 test has tshark read packets of encoded
 * frames.
 */
#include "codecs/rvk_pd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/rvk1.h"
#include "codecs/rvk_codec.h"
#include "codecs/tests/rvk_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The other fields are zero, refs included. RVK3_PD_NO_REF, not zero, marks an unused slot, so a
// record with V set has to fill in its spare slots itself.
rvk3_pd_info_t Info(uint8_t flags) {
  rvk3_pd_info_t i{};
  i.flags = flags;
  return i;
}

// rvk3_pd_make takes no buffer size, so the caller must provide the room; 512 bytes cover the
// descriptors built through here. A refusal returns 0 and comes back as an empty vector. An empty
// list is passed as null with a count of 0, because null with a count of 1 is an argument fault.
Bytes Make(const rvk3_pd_info_t& info, const std::vector<rvk3_pd_ext_t>& exts = {}) {
  uint8_t buf[512];
  std::memset(buf, 0xee, sizeof(buf));
  uint32_t n = rvk3_pd_make(buf, &info, exts.empty() ? nullptr : exts.data(), static_cast<uint32_t>(exts.size()));
  return Bytes(buf, buf + n);
}

// ---- RVK3: the byte vectors both ways ----

struct Rvk3Vector {
  const char* name;
  rvk3_pd_info_t info;
  Bytes wire;
};

std::vector<Rvk3Vector> Rvk3Vectors() {
  std::vector<Rvk3Vector> v;
  v.push_back({"flags only", Info(0x00), {0x00}});
  {
    // Bit 0x80 (R) adds the picture id as two bytes, high byte first, and 0x20 (E) adds one byte
    // that packs tid, sid and sync, here 0x52.
    rvk3_pd_info_t i = Info(0xB8);  // R E B F
    i.pid = 0x1234;
    i.tid = 2;
    i.sid = 1;
    i.sync = 1;
    v.push_back({"pid and layer", i, {0xB8, 0x12, 0x34, 0x52}});
  }
  {
    // 0xF8 is 0xB8 plus 0x40 (V), which adds the reference list. Each reference takes seven bits,
    // and bit 0 says that another one follows: 3 alone is 3 * 2 = 0x06, while 1 and 2 give 1 * 2 +
    // 1 = 0x03 and 2 * 2 = 0x04.
    rvk3_pd_info_t i = Info(0xF8);  // R V E B F
    i.refs[0] = 3;
    i.refs[1] = i.refs[2] = RVK3_PD_NO_REF;
    v.push_back({"one reference", i, {0xF8, 0x00, 0x00, 0x00, 0x06}});
    // push_back copied the record, so changing i here leaves the previous vector as it was.
    i.refs[0] = 1;
    i.refs[1] = 2;
    v.push_back({"two references", i, {0xF8, 0x00, 0x00, 0x00, 0x03, 0x04}});
    // Shifted left by one, 0xFE loses its top bit and becomes 0xFC. As the third and last
    // reference it has no continuation bit.
    i.refs[2] = 0xFE;  // -2
    v.push_back({"three references", i, {0xF8, 0x00, 0x00, 0x00, 0x03, 0x05, 0xFC}});
  }
  {
    // Bit 0x02 (P) adds the property byte. 0x66 has bit 0 clear because no extension entry
    // follows; PropertyByteWithPsnrEntry uses the same fields with one entry and gets 0x67.
    rvk3_pd_info_t i = Info(0x02);
    i.rotation = 1;
    i.key = 1;
    i.res_class = 3;
    v.push_back({"property byte", i, {0x02, 0x66}});
  }
  return v;
}

TEST(Rvk3Pd, VectorsWriteAndReadBack) {
  for (const auto& c : Rvk3Vectors()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Make(c.info), c.wire);
    rvk3_pd_info_t got;
    // With the record prefilled, the zeros expected below must come from the parser.
    std::memset(&got, 0x77, sizeof(got));
    ASSERT_EQ(rvk3_pd_parse(c.wire.data(), static_cast<uint32_t>(c.wire.size()), &got), c.wire.size());
    EXPECT_EQ(got.flags, c.info.flags);
    EXPECT_EQ(got.pid, c.info.pid);
    EXPECT_EQ(got.tid, c.info.tid);
    EXPECT_EQ(got.sid, c.info.sid);
    EXPECT_EQ(got.sync, c.info.sync);
    EXPECT_EQ(got.rotation, c.info.rotation);
    EXPECT_EQ(got.key, c.info.key);
    EXPECT_EQ(got.res_class, 0);  // not carried back
    if (c.info.flags & RVK3_PD_E) {
      // References need V and B together with E. The 0xB8 vector has B without V, so its slots
      // come back as RVK3_PD_NO_REF and not as zero.
      const bool with_refs = (c.info.flags & RVK3_PD_V) && (c.info.flags & RVK3_PD_B);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(got.refs[k], with_refs ? c.info.refs[k] : RVK3_PD_NO_REF) << k;
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(got.refs[k], 0) << k;  // E clear: refs stay 0
    }
    // Measuring without a record gives the same length.
    EXPECT_EQ(rvk3_pd_parse(c.wire.data(), static_cast<uint32_t>(c.wire.size()), nullptr), c.wire.size());
  }
}

TEST(Rvk3Pd, ReferenceBytesAreSigned7Bit) {
  // 0xFC has bit 0 clear, so the list ends there. Its upper seven bits are 0x7E, which
  // sign-extends to 0xFE, or -2. The 0x99 behind it is payload, hence a length of 5 and not 6.
  const Bytes wire = {0xF8, 0x00, 0x01, 0x00, 0xFC, 0x99};
  rvk3_pd_info_t got;
  ASSERT_EQ(rvk3_pd_parse(wire.data(), static_cast<uint32_t>(wire.size()), &got), 5u);
  EXPECT_EQ(got.refs[0], 0xFE);
  EXPECT_EQ(static_cast<int8_t>(got.refs[0]), -2);
  EXPECT_EQ(got.refs[1], RVK3_PD_NO_REF);
}

TEST(Rvk3Pd, EmptyReferenceListIsInvalidInfo) {
  LogCapture cap;
  // V asks for a list, but the first slot is already the end marker. Each reference byte on the
  // wire is itself a reference, so a list of none cannot be written and the whole record is
  // refused.
  rvk3_pd_info_t i = Info(0xF8);
  i.refs[0] = RVK3_PD_NO_REF;
  EXPECT_TRUE(Make(i).empty());
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_make", "Invalid info"));
}

TEST(Rvk3Pd, TruncatedDescriptorsFail) {
  LogCapture cap;
  // 0xF2 sets R, V, E, B and P, so the length adds up as 1 flag byte, 2 for the id, 1 layer byte,
  // 3 references and 1 property byte. Bit 0 of 0x67 announces an entry, yet the parser succeeds
  // without one, since entries are left to rvk3_pd_ext_parse.
  const Bytes full = {0xF2, 0x12, 0x34, 0x52, 0x03, 0x05, 0xFC, 0x67};
  ASSERT_EQ(rvk3_pd_parse(full.data(), static_cast<uint32_t>(full.size()), nullptr), full.size());
  // Cuts the descriptor at each possible point, inside the id and the reference list too, so a
  // length check missing from one optional part would show up.
  for (uint32_t len = 0; len < full.size(); ++len) {
    rvk3_pd_info_t got;
    EXPECT_EQ(rvk3_pd_parse(full.data(), len, &got), 0u) << len;
  }
  EXPECT_EQ(rvk3_pd_parse(nullptr, 4, nullptr), 0u);
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_parse", "Invalid parameter"));
}

TEST(Rvk3Pd, PropertyByteWithPsnrEntry) {
  rvk3_pd_info_t i = Info(0x02);
  i.rotation = 1;
  i.key = 1;
  i.res_class = 3;
  std::vector<rvk3_pd_ext_t> exts(1);
  // 36.789 is cut, not rounded, to 36 and 78, which are 0x24 and 0x4E on the wire and read back as
  // 36.78. The byte before them, 0x82, is the length 2 plus the top bit that marks the last entry.
  ASSERT_TRUE(rvk3_pd_ext_make_psnr_value(&exts[0], 36.789));
  Bytes wire = Make(i, exts);
  EXPECT_EQ(wire, (Bytes{0x02, 0x67, 0x01, 0x82, 0x24, 0x4E}));

  // The payload follows the descriptor; read it back.
  wire.push_back(0x9d);
  rvk3_pd_info_t got;
  const uint32_t off = rvk3_pd_parse(wire.data(), static_cast<uint32_t>(wire.size()), &got);
  ASSERT_EQ(off, 2u);
  // Tells the reader that an entry, and not yet the payload, starts at off.
  EXPECT_EQ(got.has_ext, 1);
  rvk3_pd_ext_t e;
  ASSERT_TRUE(rvk3_pd_ext_parse(wire.data() + off, static_cast<uint32_t>(wire.size()) - off, &e));
  EXPECT_EQ(e.id, RVK3_PD_EXT_PSNR);
  EXPECT_EQ(e.length, 2);
  EXPECT_EQ(e.last, 1);
  double psnr = 0;
  ASSERT_TRUE(rvk3_pd_ext_parse_psnr_value(&e, &psnr));
  EXPECT_DOUBLE_EQ(psnr, 36.78);

  // Entries given while P is clear are not written.
  EXPECT_EQ(Make(Info(0x00), exts), Bytes{0x00});
}

TEST(Rvk3Pd, EntryWalkStopsAtLast) {
  rvk3_pd_info_t i = Info(0x02);
  std::vector<rvk3_pd_ext_t> exts(3);
  ASSERT_TRUE(rvk3_pd_ext_make_ssim_value(&exts[0], 0.95));
  const uint8_t ud[] = {'h', 'e', 'y'};
  ASSERT_TRUE(rvk3_pd_ext_make_user_data_value(&exts[1], ud, sizeof(ud)));
  ASSERT_TRUE(rvk3_pd_ext_make_psnr_value(&exts[2], 41.5));
  Bytes wire = Make(i, exts);
  // Two bytes of descriptor, then for each entry two header bytes plus its data, which is 2 for
  // SSIM, 3 for the user data and 2 for PSNR: 15 bytes in all.
  ASSERT_EQ(wire.size(), 2u + 4 + 5 + 4);
  // A byte of payload has to follow, because the entry parser refuses an entry that reaches the
  // end of the buffer.
  wire.push_back(0);
  uint32_t pos = rvk3_pd_parse(wire.data(), static_cast<uint32_t>(wire.size()), nullptr);
  std::vector<rvk3_pd_ext_t> got;
  for (;;) {
    rvk3_pd_ext_t e;
    ASSERT_TRUE(rvk3_pd_ext_parse(wire.data() + pos, static_cast<uint32_t>(wire.size()) - pos, &e));
    got.push_back(e);
    // Two header bytes plus the data lead to the next entry: pos runs 2, 6, 11 and ends at 15,
    // where the payload starts.
    pos += 2 + e.length;
    if (e.last) break;
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, RVK3_PD_EXT_SSIM);
  EXPECT_EQ(got[1].id, RVK3_PD_EXT_USER_DATA);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got[1].data), got[1].length), "hey");
  // The test does not set last on its records; rvk3_pd_make derives the mark from the position in
  // the array.
  EXPECT_EQ(got[0].last + got[1].last, 0);
  double v;
  EXPECT_TRUE(rvk3_pd_ext_parse_ssim_value(&got[0], &v));
  EXPECT_DOUBLE_EQ(v, 0.95);
  EXPECT_TRUE(rvk3_pd_ext_parse_psnr_value(&got[2], &v));
  EXPECT_DOUBLE_EQ(v, 41.5);
}

TEST(Rvk3Pd, EntryEndingAtTheEndIsRefused) {
  LogCapture cap;
  const uint8_t entry[] = {0x01, 0x82, 0x24, 0x4E};
  rvk3_pd_ext_t e;
  // Header and data fill the 4 bytes exactly, and that is already too long, since at least one
  // more byte must follow an entry.
  EXPECT_FALSE(rvk3_pd_ext_parse(entry, sizeof(entry), &e));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_parse", "The length is too large (2/4)"));
  EXPECT_EQ(e.id, 1);  // filled before the refusal
  EXPECT_EQ(e.length, 2);
  EXPECT_EQ(e.last, 1);
  // Two bytes hold the header alone, which counts as a bad argument and not as an overlong entry.
  EXPECT_FALSE(rvk3_pd_ext_parse(entry, 2, &e));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_parse", "Invalid parameter"));
  EXPECT_FALSE(rvk3_pd_ext_parse(nullptr, 8, &e));
  EXPECT_FALSE(rvk3_pd_ext_parse(entry, 8, nullptr));
}

TEST(Rvk3Pd, OverlongEntryIsRefusedBeforeWriting) {
  LogCapture cap;
  rvk3_pd_info_t i = Info(0x82);
  std::vector<rvk3_pd_ext_t> exts(2);
  ASSERT_TRUE(rvk3_pd_ext_make_psnr_value(&exts[0], 30));
  exts[1].id = RVK3_PD_EXT_USER_DATA;
  exts[1].length = 128;  // does not fit seven length bits
  uint8_t buf[300];
  std::memset(buf, 0xee, sizeof(buf));
  // The second entry is the bad one, so a writer that checked entries as it went would already
  // have put out the first. The untouched pattern shows that the lengths are examined before a
  // byte is written.
  EXPECT_EQ(rvk3_pd_make(buf, &i, exts.data(), 2), 0u);
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_make", "Invalid parameter"));
  for (uint8_t b : buf) ASSERT_EQ(b, 0xee);
  // The largest length that seven bits hold, since the top bit of that byte is the last mark. The
  // descriptor then takes 137 of the 300 bytes.
  exts[1].length = 127;
  EXPECT_EQ(rvk3_pd_make(buf, &i, exts.data(), 2), 4u + 4 + 2 + 127);  // flags, pid, property byte, entries
}

TEST(Rvk3Pd, MakeArgumentFaults) {
  LogCapture cap;
  rvk3_pd_info_t i = Info(0x02);
  uint8_t buf[16];
  EXPECT_EQ(rvk3_pd_make(nullptr, &i, nullptr, 0), 0u);
  EXPECT_EQ(rvk3_pd_make(buf, nullptr, nullptr, 0), 0u);
  // A count without an array is refused, whereas null with a count of 0 is the normal call without
  // entries.
  EXPECT_EQ(rvk3_pd_make(buf, &i, nullptr, 1), 0u);
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_make", "Invalid parameter"));
}

// The expected split of a value into its two data bytes, the whole part and the hundredths, with
// further digits cut off.
struct QualityCase {
  double value;
  uint8_t whole, hundredths;
};

// Values clamp to 0..255.99 so that neither byte wraps.
TEST(Rvk3Pd, QualityWritersClamp) {
  const QualityCase cases[] = {
      {36.789, 36, 78},
      {0.0, 0, 0},
      {255.99, 255, 99},
      {255.999, 255, 99},
      {256.0, 255, 99},
      {1e300, 255, 99},
      {std::numeric_limits<double>::infinity(), 255, 99},
      {-0.5, 0, 0},
      {-std::numeric_limits<double>::infinity(), 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    rvk3_pd_ext_t e{};
    // Set beforehand to show that the value writers leave the mark alone.
    e.last = 1;
    ASSERT_TRUE(rvk3_pd_ext_make_psnr_value(&e, c.value));
    EXPECT_EQ(e.id, RVK3_PD_EXT_PSNR);
    EXPECT_EQ(e.length, 2);
    EXPECT_EQ(e.data[0], c.whole);
    EXPECT_EQ(e.data[1], c.hundredths);
    EXPECT_EQ(e.last, 1);  // untouched
    // The record is reused, so the id must change from PSNR to SSIM, while both kinds encode a
    // value alike.
    ASSERT_TRUE(rvk3_pd_ext_make_ssim_value(&e, c.value));
    EXPECT_EQ(e.id, RVK3_PD_EXT_SSIM);
    EXPECT_EQ(e.data[0], c.whole);
    EXPECT_EQ(e.data[1], c.hundredths);
  }
  LogCapture cap;
  EXPECT_FALSE(rvk3_pd_ext_make_psnr_value(nullptr, 1));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_make_psnr_value", "Invalid parameter"));
  EXPECT_FALSE(rvk3_pd_ext_make_ssim_value(nullptr, 1));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_make_ssim_value", "Invalid parameter"));
}

TEST(Rvk3Pd, ValueReadersCheckKindAndLength) {
  LogCapture cap;
  rvk3_pd_ext_t e{};
  ASSERT_TRUE(rvk3_pd_ext_make_ssim_value(&e, 0.5));
  double v = -1;
  EXPECT_FALSE(rvk3_pd_ext_parse_psnr_value(&e, &v));
  EXPECT_TRUE(cap.Has("RVKPD", "Invalid parameternot matched with 3(expected 1)"));
  // A null result pointer turns the call into a pure check of kind and length.
  EXPECT_TRUE(rvk3_pd_ext_parse_ssim_value(&e, nullptr));
  e.length = 3;
  EXPECT_FALSE(rvk3_pd_ext_parse_ssim_value(&e, &v));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_parse_ssim_value", "Invalid ssim extension length (expected=2, received=3)"));
  // Kind is tested before length. With the id now PSNR and the length still 3, the PSNR reader
  // complains about the length and the SSIM reader about the kind.
  e.id = RVK3_PD_EXT_PSNR;
  EXPECT_FALSE(rvk3_pd_ext_parse_psnr_value(&e, &v));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_parse_psnr_value", "Invalid psnr extension length (expected=2, received=3)"));
  EXPECT_FALSE(rvk3_pd_ext_parse_ssim_value(&e, &v));
  EXPECT_TRUE(cap.Has("RVKPD", "Invalid parameternot matched with 1(expected 3)"));
  // The seed of -1 survives, so no refused read wrote a partial value.
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(rvk3_pd_ext_parse_psnr_value(nullptr, &v));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_parse_psnr_value", "Invalid ph_ext parameter"));
  EXPECT_FALSE(rvk3_pd_ext_parse_ssim_value(nullptr, &v));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_parse_ssim_value", "Invalid ph_ext parameter"));
}

TEST(Rvk3Pd, ReferenceEntry) {
  LogCapture cap;
  // Id 2, then length 2 with the last mark, then the picture id with its high byte first. The
  // closing 0x00 is the byte that must follow an entry.
  const uint8_t wire[] = {0x02, 0x82, 0x12, 0x34, 0x00};
  rvk3_pd_ext_t e;
  ASSERT_TRUE(rvk3_pd_ext_parse(wire, sizeof(wire), &e));
  int32_t pid = 0;
  ASSERT_TRUE(rvk3_pd_ext_parse_reference_value(&e, &pid));
  EXPECT_EQ(pid, 0x1234);
  EXPECT_TRUE(rvk3_pd_ext_parse_reference_value(&e, nullptr));
  e.length = 1;
  EXPECT_FALSE(rvk3_pd_ext_parse_reference_value(&e, &pid));
  EXPECT_TRUE(cap.Has("RVKPD", "Failed to parse reference pd (invalid length=1)"));
  e.id = RVK3_PD_EXT_PSNR;
  EXPECT_FALSE(rvk3_pd_ext_parse_reference_value(&e, &pid));
  EXPECT_TRUE(cap.Has("RVKPD", "Invalid parameternot matched with 1(expected 2)"));
  EXPECT_FALSE(rvk3_pd_ext_parse_reference_value(nullptr, &pid));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_parse_reference_value", "Invalid ph_ext parameter"));
}

TEST(Rvk3Pd, UserDataLengthLimits) {
  LogCapture cap;
  // One byte more than the 64 allowed. That limit is the writer's own, since the length field
  // itself goes up to 127.
  uint8_t data[65];
  for (int i = 0; i < 65; ++i) data[i] = static_cast<uint8_t>(i);
  rvk3_pd_ext_t e{};
  ASSERT_TRUE(rvk3_pd_ext_make_user_data_value(&e, data, 64));
  EXPECT_EQ(e.id, RVK3_PD_EXT_USER_DATA);
  EXPECT_EQ(e.length, 64);
  EXPECT_EQ(std::memcmp(e.data, data, 64), 0);

  for (uint32_t len : {65u, 0u}) {
    cap.Clear();
    EXPECT_FALSE(rvk3_pd_ext_make_user_data_value(&e, data, len));
    // Before the first refused call the record still held the good 64-byte entry. Clearing id and
    // length keeps that stale entry from passing for the new data.
    EXPECT_EQ(e.id, 0);
    EXPECT_EQ(e.length, 0);
    EXPECT_TRUE(cap.HasPart("Failed to make user data ph header "));
    EXPECT_TRUE(cap.HasPart(":" + std::to_string(len)));
  }
  EXPECT_FALSE(rvk3_pd_ext_make_user_data_value(&e, nullptr, 4));
  EXPECT_FALSE(rvk3_pd_ext_make_user_data_value(nullptr, data, 4));
  EXPECT_TRUE(HasAssert(cap, "rvk3_pd_ext_make_user_data_value", "Invalid parameter"));
}

TEST(Rvk3Pd, NextPid) {
  EXPECT_EQ(rvk3_pd_next_pid(0), 1u);
  // The result is wider than the wire field and does not wrap by itself; the conversion to 16 bits
  // turns 65536 into 0.
  EXPECT_EQ(rvk3_pd_next_pid(65535), 65536u);
  EXPECT_EQ(static_cast<uint16_t>(rvk3_pd_next_pid(65535)), 0);
}

struct FragCase {
  Bytes pkt;
  int32_t codec;
  uint32_t type;
  int32_t pid;
};

TEST(Rvk3Pd, FragmentType) {
  LogCapture cap;
  // The RVK3 rows fit a sum: 1 for a descriptor that was read, 2 for flag 0x08 and 4 for flag
  // 0x04. So 0x0C gives 1 + 2 + 4 = 7, and the truncated 0x88 packet keeps the 2 from its flag
  // byte but lacks the 1.
  const FragCase cases[] = {
      {{0x0C, 0xaa}, RVK3, 7, 0},
      {{0x80, 0x01, 0x02}, RVK3, 1, 0x0102},
      {{0x88, 0x01, 0x02}, RVK3, 3, 0x0102},
      {{0x84, 0xff, 0xff}, RVK3, 5, 0xffff},
      {{0x0C}, 2, 0, -1},
      {{0x88, 0x01}, RVK3, 2, 0},  // truncated: no descriptor read
  };
  for (const auto& c : cases) {
    // Seeded with a value that no row expects, so the id has to be written in each case: -1 for
    // the wrong codec, 0 where the packet yields no id.
    int32_t pid = 12345;
    EXPECT_EQ(rvk3_util_frag_get_type(c.pkt.data(), static_cast<uint32_t>(c.pkt.size()), c.codec, SVC_HW, &pid),
              c.type);
    EXPECT_EQ(pid, c.pid);
  }
  EXPECT_TRUE(cap.Has("RVK_UTIL_FRAG", "Invalid codec type [2]"));
  EXPECT_EQ(rvk3_util_frag_get_type(nullptr, 3, RVK3, VP8, nullptr), 0u);
  EXPECT_TRUE(HasAssert(cap, "rvk3_util_frag_get_type", "Invalid pkt ptr"));
  const uint8_t p[] = {0x0C};
  EXPECT_EQ(rvk3_util_frag_get_type(p, 1, RVK3, VP8, nullptr), 7u);
}

// ---- RVK1 ----

TEST(Rvk1Pd, ParseVectors) {
  // Some wires carry bytes beyond len; those are payload and must not be counted. The id takes one
  // byte, or two when its top bit is set: 0x45 is id 0x45, while 0x81 0x23 is 0x123 once that bit
  // is removed.
  struct Case {
    Bytes wire;
    uint32_t len;
    uint8_t m;
    uint16_t pid;
    uint8_t tl0, tk;
  } cases[] = {
      {{0x10}, 1, 0, 0, 0, 0},
      {{0x90, 0x80, 0x81, 0x23}, 4, 1, 0x123, 0, 0},
      {{0x90, 0x80, 0x45, 0xff}, 3, 0, 0x45, 0, 0},
      {{0x90, 0xF0, 0xff, 0xff, 0x07, 0xE5}, 6, 1, 0x7fff, 7, 0xE5},
      {{0x90, 0x10, 0xff}, 3, 0, 0, 0, 0x3f},  // K only: Y and KEYIDX
      {{0x90, 0x20, 0xff}, 3, 0, 0, 0, 0xe0},  // T only: TID and Y
      {{0x90, 0x30, 0xff}, 3, 0, 0, 0, 0xff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.wire.data(), c.wire.size()));
    rvk1_pd_info_t info;
    std::memset(&info, 0x77, sizeof(info));
    ASSERT_EQ(rvk1_pd_parse(c.wire.data(), static_cast<uint32_t>(c.wire.size()), &info), c.len);
    EXPECT_EQ(info.desc, c.wire[0]);
    EXPECT_EQ(info.m, c.m);
    EXPECT_EQ(info.pid, c.pid);
    EXPECT_EQ(info.tl0picidx, c.tl0);
    EXPECT_EQ(info.tkdesc, c.tk);
    EXPECT_EQ(rvk1_pd_parse(c.wire.data(), static_cast<uint32_t>(c.wire.size()), nullptr), c.len);
  }
}

TEST(Rvk1Pd, ShortPacketsNameTheMissingPart) {
  LogCapture cap;
  // Each wire stops just before a part that its flags announce. In the last row 0x05 is a complete
  // one-byte id, so the walk goes on and misses ldesc, whereas 0x81 asks for a second id byte.
  const struct {
    Bytes wire;
    const char* part;
  } cases[] = {{{0x90}, "xdesc"},
               {{0x90, 0x80}, "idesc"},
               {{0x90, 0x80, 0x81}, "idesc_ext"},
               {{0x90, 0x40}, "ldesc"},
               {{0x90, 0x20}, "tkdesc"},
               {{0x90, 0xC0, 0x05}, "ldesc"}};
  for (const auto& c : cases) {
    cap.Clear();
    EXPECT_EQ(rvk1_pd_parse(c.wire.data(), static_cast<uint32_t>(c.wire.size()), nullptr), 0u);
    EXPECT_TRUE(cap.Has("RVKPD", "Not enough pkt size " + std::to_string(c.wire.size()) + " to " + c.part));
  }
  const uint8_t b = 0x10;
  EXPECT_EQ(rvk1_pd_parse(&b, 0, nullptr), 0u);
  EXPECT_EQ(rvk1_pd_parse(nullptr, 1, nullptr), 0u);
  EXPECT_TRUE(HasAssert(cap, "rvk1_pd_parse", "Invalid parameter"));
}

TEST(Rvk1Pd, MakeAlwaysWritesTwoBytePictureId) {
  LogCapture cap;
  rvk1_pd_info_t info{};
  info.desc = 0x90;
  info.xdesc = 0x80;
  info.pid = 0x8123;  // bit 15 is dropped
  uint8_t buf[8];
  std::memset(buf, 0xee, sizeof(buf));
  // Two flag bytes and two id bytes need 4, so 3 is refused as a whole, and the 0xee in the first
  // byte shows that the size is checked before writing starts.
  EXPECT_EQ(rvk1_pd_make(buf, 3, &info), 0u);
  EXPECT_TRUE(HasAssert(cap, "rvk1_pd_make", "Not enough buffer size 3/4"));
  EXPECT_EQ(buf[0], 0xee);
  ASSERT_EQ(rvk1_pd_make(buf, 4, &info), 4u);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x90, 0x80, 0x81, 0x23}));

  info.xdesc = 0xF0;
  // 5 would fit in one byte, yet it goes out as 0x80 0x05, so the descriptor's length does not
  // depend on the value of the id.
  info.pid = 5;
  info.tl0picidx = 9;
  info.tkdesc = 0x65;
  ASSERT_EQ(rvk1_pd_make(buf, sizeof(buf), &info), 6u);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x90, 0xF0, 0x80, 0x05, 0x09, 0x65}));

  // Without X nothing of the second byte is written.
  info.desc = 0x10;
  // xdesc still holds 0xF0 but is ignored now that desc lacks the X bit, so one byte of room is
  // enough.
  ASSERT_EQ(rvk1_pd_make(buf, 1, &info), 1u);
  EXPECT_EQ(buf[0], 0x10);

  EXPECT_EQ(rvk1_pd_make(nullptr, 4, &info), 0u);
  EXPECT_EQ(rvk1_pd_make(buf, 4, nullptr), 0u);
  EXPECT_TRUE(HasAssert(cap, "rvk1_pd_make", "Invalid parameter"));
}

// RVK1 packets of real VP8 frames as a capture: tshark's VP8 dissector must
// read the same picture id, M bit, S bit and partition index.
TEST(Rvk1Pd, CaptureReadsBackInTshark) {
  if (!HaveTool("tshark") || !HaveTool("python3")) GTEST_SKIP() << "tshark or python3 missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());

  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK1, VP8, 0, 0, &cfg), VPX_CODEC_OK);
  cfg.g_w = 64;
  cfg.g_h = 48;
  rvk_codec_ctx_t enc{};
  ASSERT_EQ(rvk_codec_enc_init(&enc, &rvk1_cx_iface, &cfg, 0), VPX_CODEC_OK);
  vpx_image_t* img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 64, 48, 16);
  ASSERT_NE(img, nullptr);

  struct Sent {
    uint16_t pid;
    int s;
    int partid;
  };
  std::vector<Sent> sent;
  std::ostringstream lines;
  for (int f = 0; f < 4; ++f) {
    // Fills the planes with a gradient that moves with f, so successive frames differ. The chroma
    // planes are half as wide and half as high as luma.
    for (int p = 0; p < 3; ++p)
      for (unsigned y = 0; y < (p ? 24u : 48u); ++y)
        for (unsigned x = 0; x < (p ? 32u : 64u); ++x)
          img->planes[p][y * img->stride[p] + x] = static_cast<uint8_t>((x * 4 + y * 3 + f * 17 + p * 60) & 0xff);
    ASSERT_EQ(rvk_codec_encode(&enc, img, f, 1, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&enc, &it)) {
      // libvpx can also hand out other kinds of packet, such as statistics, for which data.frame
      // is not the valid union member.
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const auto* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      const size_t size = pkt->data.frame.sz;
      const uint16_t pid = static_cast<uint16_t>(0x7ff0 + f * 3);  // crosses 0x7fff: 15 bits
      for (size_t off = 0; off < size; off += 100) {
        rvk1_pd_info_t info{};
        // S marks the first chunk of a frame, giving 0x90 there and 0x80 on the rest. The
        // partition bits stay 0, which is why partid is expected as 0 throughout.
        info.desc = static_cast<uint8_t>(RVK1_PD_X | (off == 0 ? RVK1_PD_S : 0));
        info.xdesc = RVK1_PD_I;
        info.pid = pid;
        uint8_t buf[256];
        const uint32_t n = rvk1_pd_make(buf, sizeof(buf), &info);
        ASSERT_EQ(n, 4u);
        const size_t chunk = std::min<size_t>(100, size - off);
        std::memcpy(buf + n, data + off, chunk);
        // One text line per packet for the Python script: 1 on a frame's last chunk and 0
        // otherwise, a time that grows with the frame number, then descriptor and payload as hex.
        lines << (off + chunk == size ? 1 : 0) << ' ' << f * 3000 << ' ' << Hex(buf, n + chunk) << '\n';
        // The mask mirrors rvk1_pd_make, which keeps 15 bits of the id.
        sent.push_back({static_cast<uint16_t>(pid & 0x7fff), off == 0, 0});
      }
    }
  }
  vpx_img_free(img);
  ASSERT_EQ(rvk_codec_destroy(&enc), VPX_CODEC_OK);
  ASSERT_GT(sent.size(), 4u);  // the key frame spans several packets

  {
    // The inner block closes the stream, and so flushes the text, before the script opens the
    // file.
    std::ofstream f(dir.File("packets.txt"));
    f << lines.str();
  }
  const std::string pcap = dir.File("rvk1.pcap");
  ASSERT_EQ(RunTool("python3 '" RVK_TEST_DIR "/rvk1_rtp_pcap.py' '" + dir.File("packets.txt") + "' '" + pcap + "'")
                .status,
            0);
  // tshark cannot know that this UDP port carries RTP or that payload type 96 is VP8, so both are
  // assigned here and have to match what the script writes.
  const std::string decode = "tshark -r '" + pcap + "' -d udp.port==40002,rtp -d rtp.pt==96,vp8 ";
  ToolRun fields = RunTool(decode + "-T fields -E separator=, -e rtp.p_type -e vp8.pld.x -e vp8.pld.i -e "
                                    "vp8.pld.s -e vp8.pld.partid -e vp8.pld.pictureid 2>/dev/null");
  ASSERT_EQ(fields.status, 0);
  std::istringstream in(fields.out);
  std::string line;
  size_t k = 0;
  for (; std::getline(in, line); ++k) {
    // Fatal, so that surplus lines from tshark cannot index past the end of sent.
    ASSERT_LT(k, sent.size());
    SCOPED_TRACE(line);
    std::ostringstream want;
    // The first packet should read 96,1,1,1,0,32752, where 32752 is 0x7ff0. The next chunk of that
    // frame differs in the S column, which is 0.
    want << "96,1,1," << sent[k].s << ',' << sent[k].partid << ',' << sent[k].pid;
    EXPECT_EQ(line, want.str());
  }
  // Catches packets that tshark left out, which the line-by-line loop cannot notice.
  EXPECT_EQ(k, sent.size());
  // The M bit: tshark names a two-byte picture id "Extended Picture ID".
  ToolRun detail = RunTool(decode + "-V 2>/dev/null | grep -c 'Extended Picture ID'");
  EXPECT_EQ(std::stoul(detail.out), sent.size());
}

}  // namespace
