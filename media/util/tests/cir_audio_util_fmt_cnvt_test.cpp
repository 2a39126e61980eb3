/*
 * Checks audio format conversion bit for bit against float32 reference computations in numpy, and
 * the band filter and video descriptor setter on fixed cases. In the numpy tests one loop writes
 * input lines and script calls, and a later loop reads the output lines by position, so both must
 * keep the same order. Refusal tests match log text and the in/out size, which makes the
 * converter's wording and size handling part of what is tested. The numpy tests need python3 with
 * numpy, the tone test needs sox.
 */
#include "media/util/cir_audio_util_fmt_cnvt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/core/cir_types.h"
#include "media/util/cir_audio_util_fmt_cnvt_int.h"
#include "media/util/cir_audio_util_level.h"
#include "media/util/tests/cir_audio_test_ref.h"
#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cir_test::Bits;

// These values are printed into the numpy scripts as type codes, so they must agree with the 1, 2
// and 3 that the model tests for.
constexpr uint32_t kShort = CIR_AUDIO_SAMPLE_TYPE_SHORT;
constexpr uint32_t kFloat = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
constexpr uint32_t kFloatS16 = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;

// numpy's float32 model of every sample-type pair: type codes 1 SHORT,
// 2 FLOAT, 3 FLOATS16; the values move as float32 bit patterns (SHORT values
// exactly representable).
const char kTypeModel[] =
    "def s16(v):\n"
    "    return v.astype(np.int16)\n"
    "def to_f(v):\n"
    "    return np.where(v > 0, v / np.float32(32767), v / np.float32(32768)).astype(np.float32)\n"
    "def to_fs16(v):\n"
    "    return np.where(v > 0, v * np.float32(32767), v * np.float32(32768)).astype(np.float32)\n"
    "def f_to_s16(v):\n"
    "    r = np.where(v > 0, np.trunc(v * np.float32(32767) + np.float32(0.5)),\n"
    "                 np.trunc(v * np.float32(32768) - np.float32(0.5)))\n"
    "    r = np.where(v >= 1, 32767, np.where(v <= -1, -32768, r))\n"
    "    return np.where(v > 0, np.where(v >= 1, 32767, r), np.where(v <= -1, -32768, r)).astype(np.int64)\n"
    "def fs16_to_s16(v):\n"
    "    r = np.where(v > 0, np.trunc(v + np.float32(0.5)), np.trunc(v - np.float32(0.5)))\n"
    "    return np.where(v > 0, np.where(v >= np.float32(32766.5), 32767, r),\n"
    "                    np.where(v <= np.float32(-32767.5), -32768, r)).astype(np.int64)\n"
    "def convert(src, dst, v):\n"
    "    if src == dst: return v\n"
    "    if src == 1:\n"
    "        f = to_f(v)\n"
    "        return f if dst == 2 else to_fs16(f)\n"
    "    if src == 2: return f_to_s16(v) if dst == 1 else to_fs16(v)\n"
    "    return fs16_to_s16(v) if dst == 1 else to_f(v)\n"
    "def emit(t, v):\n"
    "    if t == 1: out_int(v)\n"
    "    else: out_f32(v)\n";

// The reference values of one conversion, read back from a model line.
struct Values {
  // Filled for SHORT only; for the float types this stays empty and the other vector holds the
  // values.
  std::vector<long long> ints;
  std::vector<float> floats;
};

Values ParseValues(uint32_t type, const std::string& line) {
  Values v;
  // Must choose by the destination type, just as the model's emit does: SHORT lines are plain
  // integers, the other lines are bit patterns printed as integers. Read the wrong way, a line
  // would still parse, but into meaningless values.
  if (type == kShort)
    v.ints = cir_test::ParseInts(line);
  else
    v.floats = cir_test::ParseBits(line);
  return v;
}

// Checks a converted block (as bytes) against the model's values exactly.
void ExpectSame(uint32_t type, const std::vector<uint8_t>& got, const Values& ref, const std::string& what) {
  // The size check comes first because the loops index the block by the reference's length. An
  // ASSERT here leaves only this helper; the calling test goes on with its next case.
  if (type == kShort) {
    ASSERT_EQ(ref.ints.size() * 2, got.size()) << what;
    for (size_t i = 0; i < ref.ints.size(); ++i) {
      // The block is a byte vector, so samples are copied out instead of read through a cast
      // pointer.
      int16_t x;
      memcpy(&x, got.data() + 2 * i, 2);
      ASSERT_EQ(ref.ints[i], x) << what << " at " << i;
    }
  } else {
    ASSERT_EQ(ref.floats.size() * 4, got.size()) << what;
    for (size_t i = 0; i < ref.floats.size(); ++i) {
      float x;
      memcpy(&x, got.data() + 4 * i, 4);
      // Comparing bit patterns is stricter than comparing floats: 0 and -0 count as different, and
      // a last-bit rounding difference fails.
      ASSERT_EQ(Bits(ref.floats[i]), Bits(x)) << what << " at " << i << ": " << x << " vs " << ref.floats[i];
    }
  }
}

// The source values of the type table, as samples of `type`.
std::vector<uint8_t> AsType(uint32_t type, const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * cir_audio_sample_type_get_size(type));
  for (size_t i = 0; i < v.size(); ++i) {
    // The cast needs values within the int16 range. The type table keeps to it, and the payload
    // test scales its random values to at most 1.2 * 27000 = 32400.
    if (type == kShort) {
      const auto s = static_cast<int16_t>(v[i]);
      memcpy(b.data() + 2 * i, &s, 2);
    } else {
      memcpy(b.data() + 4 * i, &v[i], 4);
    }
  }
  return b;
}

std::vector<float> TypeTable(uint32_t type) {
  // Both ends of the range, their neighbours and the values around zero, where the divisor changes
  // from 32768 to 32767. Float32 holds each int16 value exactly, so passing them to numpy as bit
  // patterns loses nothing.
  if (type == kShort) return {32767, -32768, 0, 1, -1, 2, 16384, -16384, 12345, -12345, 32766, -32767};
  // Besides full scale and values beyond it, the entries 1/65534 and -1/65536 scale to about half
  // a step (32767/65534 and -32768/65536), where rounding to SHORT decides between 0 and 1 or -1.
  if (type == kFloat)
    return {1.f,    -1.f,  0.5f, -0.5f,   0.f,    1.5f,     -1.5f,  0.25f,       -0.25f,     1e-5f,
            -1e-5f, 0.99999f, -0.99999f, 2.f, -2.f, 1.f / 65534, -1.f / 65536, 0.3f, -0.7f, 1e-7f};
  // Probes both sides of the saturation and rounding edges. To SHORT, 32766.5 gives 32767 while
  // 32766.4 gives trunc(32766.9) = 32766; 100.49 gives 100 and 100.5 gives 101.
  return {32766.5f, -32767.5f, 32767.f,  -32768.f, 0.5f,  -0.5f,     1.5f,   -1.5f,  0.f,       32766.4f,
          -32767.4f, 40000.f,  -40000.f, 100.49f,  100.5f, -100.5f, 1.f,     -1.f,   12345.67f, 2.5f};
}

// All nine pairs over the type tables, exactly as numpy computes them.
TEST(AudioFmtCnvt, SampleTypesMatchNumpy) {
  const uint32_t types[] = {kShort, kFloat, kFloatS16};
  std::ostringstream in;
  std::string script = kTypeModel;
  // Index of the input line for the current source type. It advances once per source, while each
  // source adds three emit calls, so three input lines yield nine output lines.
  int line = 0;
  for (uint32_t s : types) {
    auto v = TypeTable(s);
    in << cir_test::BitsLine(v.data(), v.size()) << "\n";
    for (uint32_t d : types) {
      script += "v = f32(lines[" + std::to_string(line) + "])\n";
      script += "emit(" + std::to_string(d) + ", convert(" + std::to_string(s) + ", " + std::to_string(d) +
                ", v.astype(np.float32)))\n";
    }
    ++line;
  }
  auto out = cir_test::RunPy("fmt_types", script, in.str());
  // Has to be an ASSERT: the loops below index the output by a running counter, and a failed
  // python run returns fewer lines.
  ASSERT_EQ(9u, out.size());
  int k = 0;
  // Same nesting as the loops that built the script, so that the running index k meets the pairs
  // in the order of the output: SHORT to SHORT first, FLOATS16 to FLOATS16 last.
  for (uint32_t s : types) {
    auto table = TypeTable(s);
    const auto src = AsType(s, table);
    for (uint32_t d : types) {
      const std::string what = std::string(cir_audio_sample_type_to_str(s)) + "->" + cir_audio_sample_type_to_str(d);
      // Eight guard bytes follow the result. For the 12 SHORT values converted to FLOAT the result
      // takes 48 bytes, the capacity passed is 56, and byte 48 must still hold 0xAB.
      std::vector<uint8_t> dst(table.size() * cir_audio_sample_type_get_size(d) + 8, 0xAB);
      // In/out parameter: the capacity in bytes on entry, the bytes written on success.
      uint32_t size = static_cast<uint32_t>(dst.size());
      ASSERT_TRUE(cir_audio_util_fmt_cnvt_sample_type(s, src.data(), static_cast<uint32_t>(table.size()), d,
                                                      dst.data(), &size))
          << what;
      EXPECT_EQ(table.size() * cir_audio_sample_type_get_size(d), size) << what;
      EXPECT_EQ(0xAB, dst[size]) << what;  // nothing written past the result
      // Drops the guard bytes, since ExpectSame wants the block to be exactly as long as the
      // reference.
      dst.resize(size);
      ExpectSame(d, dst, ParseValues(d, out[k++]), what);
    }
  }

  // The corner values at full scale and beyond, spelt out.
  const int16_t s16[] = {32767, -32768};
  float f[2];
  uint32_t size = sizeof(f);
  // Positive samples are divided by 32767 and negative ones by 32768, so both ends of the int16
  // range map to exactly 1 and -1.
  ASSERT_TRUE(cir_audio_util_fmt_cnvt_sample_type(kShort, s16, 2, kFloat, f, &size));
  EXPECT_EQ(1.f, f[0]);
  EXPECT_EQ(-1.f, f[1]);
  const float big[] = {1.5f, -1.5f};
  int16_t o[2];
  size = sizeof(o);
  // Values beyond full scale saturate; they do not wrap around.
  ASSERT_TRUE(cir_audio_util_fmt_cnvt_sample_type(kFloat, big, 2, kShort, o, &size));
  EXPECT_EQ(32767, o[0]);
  EXPECT_EQ(-32768, o[1]);
}

TEST(AudioFmtCnvt, RefusalsAndLines) {
  LogCapture cap(5);
  float src[960] = {};
  float dst[960];
  // Far below the 480 * 2 * 4 = 3840 bytes that the layout change needs. The refusal must leave
  // the size as the caller set it.
  uint32_t size = 10;
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_channel_type(kFloat, 480, 2, 0, src, 1, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert channel type. not enough dst pyld size(10/3840)"));
  EXPECT_EQ(10u, size);
  // Restores a sufficient capacity, so that the undefined type is the only reason left to refuse.
  size = sizeof(dst);
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_channel_type(4, 480, 2, 0, src, 1, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert. Undefined sample type(4)"));

  // SHORT to FLOAT needs 480 * 4 = 1920 bytes; the requirement follows from the destination type,
  // not from the source.
  size = 100;
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_sample_type(kShort, src, 480, kFloat, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert sample type. not enough dst pyld size(100/1920)"));
  size = sizeof(dst);
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_sample_type(0, src, 480, kFloat, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert sample type. Undefined sample type(0) of source"));
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_sample_type(kFloat, src, 480, 4, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert sample type. Undefined sample type(4) of destination"));

  // The doubled channel count sets the need: 480 * 2 * 4 = 3840 bytes.
  size = 100;
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_channel(kFloat, 480, 1, src, 2, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert sample type. not enough dst pyld size(100/3840)"));
  size = sizeof(dst);
  // Two to two channels is refused, although one to one, at the end of this test, is accepted as a
  // copy. A caller has to skip this step for stereo that stays stereo.
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_channel(kFloat, 100, 2, src, 2, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Not support channel, num_src_ch=2, num_dst_ch=2"));
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_channel(kFloat, 100, 3, src, 1, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert channel. Undefined channel num(3) of source"));
  EXPECT_FALSE(cir_audio_util_fmt_cnvt_channel(kFloat, 100, 1, src, 6, dst, &size));
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert channel. Undefined channel num(6) of destination"));
  // None of the three refusals above changed the size.
  EXPECT_EQ(sizeof(dst), size);

  // 1 to 1 copies.
  for (int i = 0; i < 100; ++i) src[i] = static_cast<float>(i);
  size = sizeof(dst);
  EXPECT_TRUE(cir_audio_util_fmt_cnvt_channel(kFloat, 100, 1, src, 1, dst, &size));
  EXPECT_EQ(400u, size);
  EXPECT_EQ(0, memcmp(src, dst, 400));
}

// Stereo and mono round trips of both sample widths against numpy, and the
// stereo frame (1000, 3000).
TEST(AudioFmtCnvt, ChannelMixMatchesNumpy) {
  // The fixed seed gives the same frames on each run, so that a mismatch can be reproduced.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> si(-32768, 32767);
  std::uniform_real_distribution<float> sf(-1.f, 1.f);
  std::vector<int16_t> s(2 * 480);
  for (auto& v : s) v = static_cast<int16_t>(si(rng));
  // The frame separates division from an arithmetic shift: -3 / 2 truncates to -1, while -3 >> 1
  // would give -2.
  s[0] = -3;  // (-3, 0): -1, the division goes toward zero
  s[1] = 0;
  s[2] = 1000;
  s[3] = 3000;
  std::vector<float> f(2 * 480);
  for (auto& v : f) v = sf(rng);
  std::ostringstream in;
  in << cir_test::IntLine(s.data(), s.size()) << "\n" << cir_test::BitsLine(f.data(), f.size()) << "\n";
  // Yields four lines: SHORT mono, float mono, SHORT stereo, float stereo. The integer sum is
  // formed in int32, because 32767 + 32767 does not fit 16 bits. The float sum starts from 0 and
  // adds the channels in order; the leading 0 turns a sum of two negative zeros into +0, which the
  // bit comparison would notice.
  const std::string script =
      "s = np.array([int(x) for x in lines[0].split()], dtype=np.int32).reshape(-1, 2)\n"
      "out_int(np.trunc(s.sum(axis=1) / 2).astype(np.int64))\n"
      "f = f32(lines[1]).reshape(-1, 2)\n"
      "out_f32(((np.float32(0) + f[:, 0]) + f[:, 1]) / np.float32(2))\n"
      "out_int(np.repeat(s[:, 0], 2))\n"
      "out_f32(np.repeat(f[:, 0], 2))\n";
  auto out = cir_test::RunPy("fmt_mix", script, in.str());
  ASSERT_EQ(4u, out.size());

  std::vector<int16_t> mono(480);
  uint32_t size = 960;
  ASSERT_TRUE(cir_audio_util_fmt_cnvt_channel(kShort, 480, 2, s.data(), 1, mono.data(), &size));
  EXPECT_EQ(960u, size);
  EXPECT_EQ(-1, mono[0]);
  // The frame (1000, 3000): 4000 / 2.
  EXPECT_EQ(2000, mono[1]);
  auto ref = cir_test::ParseInts(out[0]);
  ASSERT_EQ(480u, ref.size());
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(ref[i], mono[i]) << i;

  std::vector<float> fmono(480);
  size = 1920;
  // The values lie within -1 to 1 although the type is FLOATS16: the mix only averages and does
  // not scale, so the reference needs no type of its own.
  ASSERT_TRUE(cir_audio_util_fmt_cnvt_channel(kFloatS16, 480, 2, f.data(), 1, fmono.data(), &size));
  auto fref = cir_test::ParseBits(out[1]);
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(Bits(fref[i]), Bits(fmono[i])) << i;

  // Mono to stereo takes channel 0 of the stereo data as its mono source.
  std::vector<int16_t> m16(480), st16(960);
  // Picks the left samples out of the interleaved frames, matching s[:, 0] in the script; the
  // expected stereo repeats each of them twice.
  for (size_t i = 0; i < 480; ++i) m16[i] = s[2 * i];
  size = 1920;
  ASSERT_TRUE(cir_audio_util_fmt_cnvt_channel(kShort, 480, 1, m16.data(), 2, st16.data(), &size));
  EXPECT_EQ(1920u, size);
  auto up = cir_test::ParseInts(out[2]);
  for (size_t i = 0; i < 960; ++i) ASSERT_EQ(up[i], st16[i]) << i;
  std::vector<float> mf(480), stf(960);
  for (size_t i = 0; i < 480; ++i) mf[i] = f[2 * i];
  size = 3840;
  ASSERT_TRUE(cir_audio_util_fmt_cnvt_channel(kFloat, 480, 1, mf.data(), 2, stf.data(), &size));
  auto upf = cir_test::ParseBits(out[3]);
  for (size_t i = 0; i < 960; ++i) ASSERT_EQ(Bits(upf[i]), Bits(stf[i])) << i;
}

// Payload to payload over a table of format pairs, each against numpy's
// composition of layout, type and channel steps on interleaved data.
TEST(AudioFmtCnvt, PayloadToPayloadMatchesNumpy) {
  // One conversion: the formats of both sides, whether each side is planar (sp, dp; nonzero means
  // planar), and the exact result size. That size is samples per channel * destination channels *
  // sample size, for example 480 * 2 * 4 = 3840 in the first row.
  struct Case {
    cir_audio_format_t src;
    uint8_t sp;
    cir_audio_format_t dst;
    uint8_t dp;
    uint32_t bytes;
  } cases[] = {
      // First the layout, then the type; a mono upmix after the type.
      {{48000, 480, 2, kFloat}, 0, {48000, 480, 2, kFloatS16}, 1, 3840},
      {{16000, 160, 1, kFloatS16}, 1, {16000, 160, 2, kFloat}, 0, 1280},
      // Channel changes with planar sides: the mix sees interleaved samples.
      {{48000, 480, 2, kShort}, 0, {48000, 480, 1, kFloat}, 1, 1920},
      {{48000, 480, 2, kFloatS16}, 1, {48000, 480, 1, kShort}, 1, 960},
      {{48000, 480, 1, kShort}, 0, {48000, 480, 2, kFloatS16}, 1, 3840},
      {{32000, 320, 1, kFloat}, 1, {32000, 320, 2, kFloat}, 1, 2560},
      {{48000, 480, 2, kFloat}, 1, {48000, 480, 1, kFloat}, 0, 1920},
      // Layout or type alone.
      {{48000, 480, 2, kShort}, 1, {48000, 480, 2, kShort}, 0, 1920},
      {{16000, 160, 2, kShort}, 0, {16000, 160, 2, kFloat}, 0, 1280},
      // The largest source the working blocks take: 60 ms stereo 48 kHz floats.
      {{48000, 2880, 2, kFloat}, 0, {48000, 2880, 2, kFloatS16}, 1, 23040},
  };
  std::mt19937 rng(11);
  // Reaches beyond full scale, so that FLOAT sources also exercise the saturation when converted.
  std::uniform_real_distribution<float> sf(-1.2f, 1.2f);
  std::string script = kTypeModel;
  // Models the order of steps: samples are interleaved, then converted, then mixed, and laid out
  // planar last. The order shows in the result. A FLOATS16 frame (1, 2) going to SHORT mono
  // becomes 1 and 2, then trunc(3 / 2) = 1; mixing first would give 1.5, which rounds to 2.
  script +=
      "def run(st, sp, sch, dt, dp, dch, v):\n"
      "    n = len(v) // sch\n"
      "    x = v.reshape(sch, n).T if sp and sch > 1 else v.reshape(n, sch)\n"
      "    x = convert(st, dt, x.astype(np.float32) if st != 1 else x)\n"
      "    if sch != dch:\n"
      "        if dch == 1:\n"
      "            x = (np.trunc(x.astype(np.int32).sum(axis=1) / 2).astype(np.int64) if dt == 1\n"
      "                 else ((np.float32(0) + x[:, 0]) + x[:, 1]) / np.float32(2)).reshape(n, 1)\n"
      "        else:\n"
      "            x = np.repeat(x, 2, axis=1)\n"
      "    x = x.T if dp else x\n"
      "    emit(dt, x.flatten())\n";
  std::ostringstream in;
  std::vector<std::vector<uint8_t>> sources;
  int line = 0;
  for (const auto& c : cases) {
    // Total samples over all channels. The same random block serves for either layout, as the
    // planar flag only tells both sides how to read it.
    const uint32_t count = c.src.samples_per_ch * c.src.channels;
    std::vector<float> v(count);
    // SHORT and FLOATS16 sources get whole numbers on the 16-bit scale, which AsType can cast
    // without loss; FLOAT sources keep the raw random value.
    for (auto& x : v) x = c.src.sample_type == kFloat ? sf(rng) : std::round(sf(rng) * 27000.f);
    sources.push_back(AsType(c.src.sample_type, v));
    in << cir_test::BitsLine(v.data(), v.size()) << "\n";
    char call[200];
    // Each case writes one input line and one call that refers to it by index, so output line i
    // belongs to case i.
    snprintf(call, sizeof(call), "run(%u, %u, %u, %u, %u, %u, f32(lines[%d]))\n", c.src.sample_type, c.sp,
             c.src.channels, c.dst.sample_type, c.dp, c.dst.channels, line++);
    script += call;
  }
  auto out = cir_test::RunPy("fmt_pyld", script, in.str());
  // Guards the indexing of the output by case number below.
  ASSERT_EQ(std::size(cases), out.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string what = "case " + std::to_string(i);
    // The destination is exactly as large as the result: ASan sees any write beyond it.
    std::vector<uint8_t> dst(c.bytes);
    uint32_t size = c.bytes;
    cir_audio_util_fmt_cnvt_pyld_to_pyld(&c.src, sources[i].data(), c.sp, &c.dst, dst.data(), c.dp, &size);
    ASSERT_EQ(c.bytes, size) << what;
    ExpectSame(c.dst.sample_type, dst, ParseValues(c.dst.sample_type, out[i]), what);
    // In place, when the payload is large enough for both sides.
    std::vector<uint8_t> both(std::max<size_t>(sources[i].size(), c.bytes));
    // The shared buffer has the size of the larger side: a 640 byte mono source that becomes 1280
    // bytes of stereo needs room to grow, and a shrinking case needs room for its source.
    memcpy(both.data(), sources[i].data(), sources[i].size());
    // The capacity passed is that of the whole buffer, which may exceed the result, so the
    // returned size must again be the exact one.
    size = static_cast<uint32_t>(both.size());
    cir_audio_util_fmt_cnvt_pyld_to_pyld(&c.src, both.data(), c.sp, &c.dst, both.data(), c.dp, &size);
    ASSERT_EQ(c.bytes, size) << what << " in place";
    both.resize(size);
    // Compared with the result of the separate buffers, which has already been checked against
    // numpy.
    EXPECT_EQ(dst, both) << what << " in place";
  }
}

TEST(AudioFmtCnvt, PayloadToPayloadRefusals) {
  LogCapture cap(5);
  std::vector<uint8_t> src(24000, 1), dst(24000);
  const cir_audio_format_t s16k{16000, 160, 2, kShort};
  const cir_audio_format_t f16k{16000, 160, 1, kFloat};
  // The result needs 160 * 1 * 4 = 640 bytes. The function returns nothing, so a size of 0 is how
  // a caller learns of a refusal.
  uint32_t size = 100;
  cir_audio_util_fmt_cnvt_pyld_to_pyld(&s16k, src.data(), 0, &f16k, dst.data(), 0, &size);
  EXPECT_EQ(0u, size);
  EXPECT_TRUE(cap.Has("ACONVT", "Not enough output pyld size(100), needed size(640)"));

  // A source above the working block: 11521 mono SHORT instants are 23042 bytes.
  const cir_audio_format_t over{48000, 11521, 1, kShort};
  const cir_audio_format_t over_dst{48000, 11521, 1, kFloat};
  // Large enough for the final result of 46084 bytes, so that the refusal can only come from the
  // source size.
  std::vector<uint8_t> big_dst(11521 * 4);
  size = static_cast<uint32_t>(big_dst.size());
  cir_audio_util_fmt_cnvt_pyld_to_pyld(&over, src.data(), 0, &over_dst, big_dst.data(), 0, &size);
  EXPECT_EQ(0u, size);
  EXPECT_TRUE(cap.Has("ACONVT", "Not enough output pyld size(23040), needed size(23042)"));
  // An intermediate result above the working block is refused by its step,
  // even when the final result would fit.
  const cir_audio_format_t s2{48000, 5760, 2, kShort};
  const cir_audio_format_t f1{48000, 5760, 1, kFloat};
  // Both ends fit: the source is 5760 * 2 * 2 = 23040 bytes, the result 5760 * 4 = 23040. Between
  // them the type step would produce stereo floats of 5760 * 2 * 4 = 46080 bytes.
  std::vector<uint8_t> huge(5760 * 4);
  size = static_cast<uint32_t>(huge.size());
  cir_audio_util_fmt_cnvt_pyld_to_pyld(&s2, src.data(), 1, &f1, huge.data(), 0, &size);
  EXPECT_EQ(0u, size);
  EXPECT_TRUE(cap.Has("ACONVT", "Failed to convert sample type. not enough dst pyld size(23040/46080)"));

  // The same format copies what the destination needs, only when the source holds it.
  const cir_audio_format_t small{48000, 100, 1, kFloat};
  const cir_audio_format_t large{48000, 200, 1, kFloat};
  // More room than needed. The copy is sized by the destination's format, 100 * 4 = 400 bytes, and
  // not by the capacity or by the 800 bytes of the source.
  size = 800;
  cir_audio_util_fmt_cnvt_pyld_to_pyld(&large, src.data(), 0, &small, dst.data(), 0, &size);
  EXPECT_EQ(400u, size);
  EXPECT_EQ(0, memcmp(src.data(), dst.data(), 400));
  size = 800;
  // The other direction would read 800 bytes from a source that holds 400, so it is refused
  // although the destination has room.
  cir_audio_util_fmt_cnvt_pyld_to_pyld(&small, src.data(), 0, &large, dst.data(), 0, &size);
  EXPECT_EQ(0u, size);
  EXPECT_TRUE(cap.Has("ACONVT", "Not enough input pyld size(400), needed size(800)"));
  // Mono planar and interleaved are the same layout: a layout step that copies.
  size = 400;
  cir_audio_util_fmt_cnvt_pyld_to_pyld(&small, src.data(), 1, &small, dst.data(), 0, &size);
  EXPECT_EQ(400u, size);
}

// ---- band filter -----------------------------------------------------------------

TEST(AudioBandFilter, BandCountsAndWideband) {
  LogCapture cap(5);
  EXPECT_EQ(0u, _cir_audio_util_get_band_count(0));
  EXPECT_TRUE(HasAssert(cap, "_cir_audio_util_get_band_count", "Wrong cir_audio_bandwidth_type(0)"));
  EXPECT_EQ(1u, _cir_audio_util_get_band_count(CIR_AUDIO_BW_TYPE_WB));
  EXPECT_EQ(2u, _cir_audio_util_get_band_count(CIR_AUDIO_BW_TYPE_SWB));
  EXPECT_EQ(3u, _cir_audio_util_get_band_count(CIR_AUDIO_BW_TYPE_FB));
  EXPECT_EQ(nullptr, cir_audio_util_band_filter_create(0, 1, 10));
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_band_filter_create", "Wrong cir_audio_bandwidth_type(0)"));
  EXPECT_EQ(nullptr, cir_audio_util_band_filter_create(4, 1, 10));

  // WB: one band, a copy of 160 samples per channel for 10 ms.
  for (uint32_t channels : {1u, 2u}) {
    cir_audio_util_band_filter_t* f = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_WB, channels, 10);
    ASSERT_NE(nullptr, f);
    // With a single band there is nothing to split, hence no splitter object; analysis and
    // synthesis both reduce to a copy.
    EXPECT_EQ(nullptr, f->splitter);
    // The blocks are longer than the 320 samples of the stereo case, and -7 does not occur in the
    // input, so out[copied] shows whether the copy ran too far.
    std::vector<float> in(400), out(400, -7.f);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
    cir_audio_util_band_filter_analysis(f, in.data(), out.data());
    const size_t copied = 160 * channels;
    for (size_t i = 0; i < copied; ++i) ASSERT_EQ(in[i], out[i]);
    EXPECT_EQ(-7.f, out[copied]);
    // Wipes the analysis result; otherwise the synthesis checks would pass on leftovers.
    std::fill(out.begin(), out.end(), -7.f);
    cir_audio_util_band_filter_synthesis(f, in.data(), out.data());
    EXPECT_EQ(in[copied - 1], out[copied - 1]);
    EXPECT_EQ(-7.f, out[copied]);
    cir_audio_util_band_filter_release(f);
  }
}

// A 1 kHz tone made by sox (stereo, the right channel at half the level),
// 10 ms blocks in place as the voice-quality flow runs them: analysis puts
// the energy in band 0 of each channel, synthesis restores the level, and
// both match the audio wrapper's own filter on the same blocks.
TEST(AudioBandFilter, ToneStaysInLowestBand) {
  struct Bw {
    uint32_t type;
    uint32_t rate;
  } bws[] = {{CIR_AUDIO_BW_TYPE_SWB, 32000}, {CIR_AUDIO_BW_TYPE_FB, 48000}};
  for (const auto& bw : bws) {
    const std::string raw = cir_test::TempPath("band_tone.raw");
    const std::string cmd = std::string(CIR_TEST_SOX) + " -n -r " + std::to_string(bw.rate) +
                            " -c 2 -t raw -e floating-point -b 32 " + raw +
                            " synth 0.3 sine 1000 vol 0.3 remix 1 1v0.5 2>/dev/null";
    // A failed sox run stops here, before an empty or missing file could be taken for a tone.
    ASSERT_EQ(0, cir_test::RunCmd(cmd, nullptr)) << cmd;
    std::ifstream file(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(raw.c_str());
    // 10 ms: 320 samples at 32 kHz, 480 at 48 kHz.
    const size_t n = bw.rate / 100;  // samples per channel per block
    // The 0.3 s tone gives 30 blocks of interleaved stereo floats; any incomplete block at the end
    // is left out by the division.
    const size_t blocks = bytes.size() / sizeof(float) / 2 / n;
    ASSERT_GE(blocks, 25u);
    std::vector<float> tone(bytes.size() / sizeof(float));
    memcpy(tone.data(), bytes.data(), tone.size() * sizeof(float));

    cir_audio_util_band_filter_t* f = cir_audio_util_band_filter_create(bw.type, 2, 10);
    ASSERT_NE(nullptr, f);
    // Each band covers 16 kHz of sample rate, so there are 2 bands at 32 kHz and 3 at 48 kHz, and
    // split is 160 samples in both cases.
    const size_t bands = bw.rate / 16000;
    // A second, independent filter. Both must be fed the same blocks in the same order, because
    // their output depends on the blocks before.
    audio_wrapper_band_filter_t* ref = audio_wrapper_band_filter_create(2, bands, n);
    ASSERT_NE(nullptr, ref);
    const size_t split = n / bands;
    double in_power[2] = {}, band_power[2][3] = {}, out_power[2] = {};
    for (size_t b = 0; b < blocks; ++b) {
      // Planar FLOATS16: the sox floats on the 16-bit scale.
      std::vector<float> block(2 * n);
      for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < n; ++k) block[c * n + k] = tone[(b * n + k) * 2 + c] * 32768.f;
      std::vector<float> wrapper_bands(2 * n), wrapper_full(2 * n);
      audio_wrapper_band_filter_analysis(ref, block.data(), wrapper_bands.data());
      const bool measure = b >= 5;  // past the filters' settling
      // Has to be measured before the analysis, which overwrites the block in place.
      for (size_t c = 0; c < 2 && measure; ++c) in_power[c] += cir_audio_util_power_calc(&block[c * n], n, kFloatS16);
      cir_audio_util_band_filter_analysis(f, block.data(), block.data());
      ASSERT_EQ(0, memcmp(wrapper_bands.data(), block.data(), block.size() * sizeof(float)));
      // After analysis each channel's n samples hold its bands one after the other, 160 samples
      // each. At 48 kHz, band 2 of channel 1 begins at 480 + 2 * 160 = 800.
      for (size_t c = 0; c < 2 && measure; ++c)
        for (size_t j = 0; j < bands; ++j)
          band_power[c][j] += cir_audio_util_power_calc(&block[c * n + j * split], split, kFloatS16);
      audio_wrapper_band_filter_synthesis(ref, wrapper_bands.data(), wrapper_full.data());
      // Runs in place on the bands that the analysis left in the block, while the reference filter
      // writes to separate buffers; equal bytes show that working in place changes nothing.
      cir_audio_util_band_filter_synthesis(f, block.data(), block.data());
      ASSERT_EQ(0, memcmp(wrapper_full.data(), block.data(), block.size() * sizeof(float)));
      for (size_t c = 0; c < 2 && measure; ++c)
        out_power[c] += cir_audio_util_power_calc(&block[c * n], n, kFloatS16);
    }
    // Only differences are judged, between sums taken over the same blocks and the same number of
    // samples. Half the amplitude on the right channel makes 20 * log10(2) = 6.02 dB.
    for (size_t c = 0; c < 2; ++c) {
      const std::string what = std::to_string(bw.rate) + " Hz channel " + std::to_string(c);
      for (size_t j = 1; j < bands; ++j)
        EXPECT_GT(cir_audio_util_power_to_db(band_power[c][0], kFloatS16) -
                      cir_audio_util_power_to_db(band_power[c][j], kFloatS16),
                  30.f)
            << what << " band " << j;
      EXPECT_NEAR(cir_audio_util_power_to_db(in_power[c], kFloatS16),
                  cir_audio_util_power_to_db(out_power[c], kFloatS16), 1.f)
          << what;
    }
    // The right channel is 6 dB below the left, in the bands too.
    EXPECT_NEAR(6.02, cir_audio_util_power_to_db(band_power[0][0], kFloatS16) -
                          cir_audio_util_power_to_db(band_power[1][0], kFloatS16), 0.1);
    audio_wrapper_band_filter_release(ref);
    cir_audio_util_band_filter_release(f);
  }
}

// ---- video descriptor --------------------------------------------------------------

TEST(VideoDesc, SetVideo) {
  // One call: the user data length, whether a data pointer is passed, the expected return value
  // and the length expected in the descriptor. The limits tried are 64 bytes (stored) and 65
  // (refused); a positive length without data and a negative length are refused as well.
  struct Case {
    int32_t len;
    bool with_data;
    int32_t result;
    int32_t stored;
  } cases[] = {
      {0, false, 0, 0}, {16, true, 0, 16}, {64, true, 0, 64}, {65, true, -98, 0}, {4, false, -98, 0}, {-1, true, -98, 0},
  };
  uint8_t data[80];
  for (int i = 0; i < 80; ++i) data[i] = static_cast<uint8_t>(i + 1);
  for (const auto& c : cases) {
    cir_frame_desc_t d;
    memset(&d, 0, sizeof(d));
    // The format starts with one flag set, so the check below shows that the video flag is added
    // to it and does not replace it.
    d.format = CIR_FRAME_FMT_RTP;
    // As a depacketizer leaves it: fragment information and a described picture.
    d.u.video.flags = 3;
    d.u.video.pic_id = 77;
    // A stale length, which must not survive: the cases that store nothing, refused ones included,
    // expect 0 here.
    d.u.video.user_data_len = 9;
    EXPECT_EQ(c.result, cir_frame_desc_set_video(&d, 1280, 720, CIR_VIDEO_CODEC_TYPE_RAW_I420,
                                                 CIR_VIDEO_ROTATION_90, 5, c.with_data ? data : nullptr, c.len))
        << c.len;
    // From here on the checks hold for refused cases too: bad user data does not keep the
    // picture's size, codec, rotation and fit mode from being set.
    EXPECT_EQ(CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO, d.format);
    // Of the initial flags 3, bit 0 is cleared and bit 1 is kept.
    EXPECT_EQ(2u, d.u.video.flags);
    EXPECT_EQ(1280, d.u.video.width);
    EXPECT_EQ(720, d.u.video.height);
    EXPECT_EQ(static_cast<uint32_t>(CIR_VIDEO_CODEC_TYPE_RAW_I420), d.u.video.codec);
    EXPECT_EQ(static_cast<uint32_t>(CIR_VIDEO_ROTATION_90), d.u.video.rotation);
    EXPECT_EQ(5u, d.u.video.fit_mode);
    EXPECT_EQ(77u, d.u.video.pic_id);  // fragment fields keep their values
    EXPECT_EQ(c.stored, d.u.video.user_data_len) << c.len;
    if (c.stored) {
      EXPECT_EQ(0, memcmp(data, d.u.video.user_data, static_cast<size_t>(c.stored)));
    }
  }
}

}  // namespace
