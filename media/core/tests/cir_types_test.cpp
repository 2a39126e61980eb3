/*
 * Pins down the text and number conversions for media types, codecs and results, along with the
 * printed form of a media attribute. Most tests walk a table of inputs with expected answers,
 * chosen around the last defined value and the first one beyond it. The printing tests fill an
 * attribute, render it into an osm_ostr_t and compare the text, in two cases in full including
 * line breaks. One of them checks that key material stays out of the output.
 */
#include "media/core/cir_types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/tests/osm_test_log.h"

#include "codecs/rvk_codec.h"

namespace {

using NameFn = const char* (*)(uint32_t);

// Function and its printable name travel together, so a failing row can be identified from the
// message.
struct NameCase {
  NameFn fn;
  const char* fn_name;
  uint32_t value;
  const char* expected;
};

// Values next to the end of a range catch a table that grew or shrank: audio codec 4 still has a
// name and 5 does not. Gaps inside a range count as well, such as media types 5 and 6 between MXTP
// and ALL. The two video codec functions name different sets, so value 7 is undefined in one and
// mjpeg in the other.
const NameCase kNames[] = {
    {cir_audio_codec_type_to_str, "audio_codec", 0, "PCM"},
    {cir_audio_codec_type_to_str, "audio_codec", 3, "TQA2"},
    {cir_audio_codec_type_to_str, "audio_codec", 4, "UNKNOWN"},
    {cir_audio_codec_type_to_str, "audio_codec", 5, "undef-aud-codec-type"},
    {cir_audio_bw_type_to_str, "bw", 0, "NONE"},
    {cir_audio_bw_type_to_str, "bw", 3, "FB"},
    {cir_audio_bw_type_to_str, "bw", 4, "undef-aud-bandwidth-type"},
    {cir_audio_ns_type_to_str, "ns", 2, "MLNS_LIGHT"},
    {cir_audio_ns_type_to_str, "ns", 3, "undef-aud-ns-type"},
    {cir_audio_aec_type_to_str, "aec", 1, "AEC3"},
    {cir_audio_aec_type_to_str, "aec", 2, "undef-aud-aec-type"},
    {cir_audio_sample_type_to_str, "sample", 3, "FLOATS16"},
    {cir_audio_sample_type_to_str, "sample", 4, "undef-aud-sample-type"},
    {cir_audio_signal_type_to_str, "signal", 3, "COUNT"},
    {cir_audio_signal_type_to_str, "signal", 4, "undef-aud-signal-type"},
    {cir_media_type_to_str, "media", 4, "MXTP"},
    {cir_media_type_to_str, "media", 5, "undef-cir-media-type"},
    {cir_media_type_to_str, "media", 6, "undef-cir-media-type"},
    {cir_media_type_to_str, "media", 7, "ALL"},
    {cir_media_type_to_str, "media", 256, "SIGNAL"},
    {cir_direction_to_str, "dir", 0, "undef-direction"},
    {cir_direction_to_str, "dir", 1, "TX"},
    {cir_direction_to_str, "dir", 3, "ALL"},
    {cir_video_codec_type_to_str, "vcodec", 6, "SVC"},
    {cir_video_codec_type_to_str, "vcodec", 7, "undef-vid-codec-type"},
    {cir_video_codec_type_to_str, "vcodec", 9, "RVK2"},
    {cir_video_codec_type_to_str, "vcodec", 11, "UNKNOWN"},
    {cir_video_codec_type_to_str, "vcodec", 12, "undef-vid-codec-type"},
    {cir_video_codec_type_to_short_str, "vshort", 0, "raw"},
    {cir_video_codec_type_to_short_str, "vshort", 1, "unknown"},
    {cir_video_codec_type_to_short_str, "vshort", 7, "mjpeg"},
    {cir_video_codec_type_to_short_str, "vshort", 9, "unknown"},
    {cir_video_codec_type_to_short_str, "vshort", 10, "rvk3"},
    {cir_video_rotation_type_to_str, "rot", 4, "ROTATION_UNKNOWN"},
    {cir_video_rotation_type_to_str, "rot", 5, "undef-vid-rotation-type"},
    {cir_video_resolution_type_to_str, "res", 4, "4K"},
    {cir_video_resolution_type_to_str, "res", 5, "COUNT"},
    {cir_video_resolution_type_to_str, "res", 6, "undef-resolutino-type"},
    {cir_srtp_crypto_type_to_str, "srtp", 1, "AES_CM_128_HMAC_SHA1_80"},
    {cir_srtp_crypto_type_to_str, "srtp", 2, "undef-srtp-crtypto-type"},
};

TEST(CirTypes, EnumerationNames) {
  for (const auto& c : kNames) EXPECT_STREQ(c.expected, c.fn(c.value)) << c.fn_name << " " << c.value;
}

// The undefined samples include both neighbours of the error range: -94 lies just above
// CIR_ERROR_DROP_BY_OVERLOAD at -95, and -101 just below CIR_ERROR at -100.
TEST(CirTypes, ResultNames) {
  const struct {
    int32_t value;
    const char* name;
  } kResults[] = {{CIR_OK, "OK"},
                  {CIR_OK_NO_OUTPUT, "OK_NO_OUTPUT"},
                  {CIR_QUEUED_TASK, "QUEUED_TASK"},
                  {CIR_PASS, "PASS"},
                  {CIR_UNKNOWN, "UNKNOWN"},
                  {CIR_ERROR, "ERROR"},
                  {CIR_ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED"},
                  {CIR_ERROR_INVALID_VALUE, "ERROR_INVALID_VALUE"},
                  {CIR_ERROR_INVALID_STATUS, "ERROR_INVALID_STATUS"},
                  {CIR_ERROR_INCORRECT_TYPE, "ERROR_INCORRECT_TYPE"},
                  {CIR_ERROR_DROP_BY_OVERLOAD, "ERROR_DROP_BY_OVERLOAD"},
                  {5, "undef-result"},
                  {-1, "undef-result"},
                  {-94, "undef-result"},
                  {-101, "undef-result"}};
  for (const auto& c : kResults) EXPECT_STREQ(c.name, cir_result_name(c.value)) << c.value;
  // The names alone would survive a renumbering, so the two ends of the error range are also fixed
  // as numbers.
  EXPECT_EQ(-100, CIR_ERROR);
  EXPECT_EQ(-95, CIR_ERROR_DROP_BY_OVERLOAD);
}

// Out-of-range input gives 0 rather than a guess, so a caller that divides by a rate or a size has
// to check for 0 first.
TEST(CirTypes, BandwidthRatesAndSampleSizes) {
  LogCapture cap(5);
  // Indexed by bandwidth type. Type 0, NONE, gives 0 and also writes a log line, while 4 is the
  // first value past the end.
  const uint32_t rates[] = {0, 16000, 32000, 48000, 0};
  for (uint32_t bw = 0; bw < 5; ++bw) EXPECT_EQ(rates[bw], cir_audio_bw_type_get_sample_rate(bw)) << bw;
  EXPECT_TRUE(cap.Has("cir_type", "Undefined audio bandwidth(0)"));
  EXPECT_FALSE(cir_audio_bw_type_check_valid(0));
  EXPECT_TRUE(cir_audio_bw_type_check_valid(1));
  EXPECT_TRUE(cir_audio_bw_type_check_valid(3));
  EXPECT_FALSE(cir_audio_bw_type_check_valid(4));
  // Bytes per sample, indexed by sample type. Types 2 and 3 both take 4 bytes, and 0 and 4 have no
  // size.
  const uint32_t sizes[] = {0, 2, 4, 4, 0};
  for (uint32_t t = 0; t < 5; ++t) EXPECT_EQ(sizes[t], cir_audio_sample_type_get_size(t)) << t;
}

// Each type maps to a layer codec and an RVK version, and the two answers are independent: types 3
// to 6 share version 3 and differ in their layer, while types without a layer range over versions
// 1 to 4.
TEST(CirTypes, VideoCodecMappings) {
  struct Case {
    uint32_t type, layer, version;
  };
  const Case cases[] = {{3, 1, 3}, {4, 2, 3}, {5, 3, 3}, {6, 2, 3}, {2, 0, 3}, {8, 0, 1},
                        {9, 0, 2}, {10, 0, 3}, {0, 0, 4}, {1, 0, 4}, {7, 0, 4}, {11, 0, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.layer, cir_video_codec_type_to_layer_codec(c.type)) << c.type;
    EXPECT_EQ(c.version, cir_video_codec_type_to_rvk_version(c.type)) << c.type;
  }
}

TEST(CirTypes, CodecSupportAsksTheCodecFrontEnd) {
  // RVK1 and RVK2 always, version 4 never, VP8-profile version 3 always; AVC
  // answers whatever the platform probe answers.
  EXPECT_TRUE(cir_video_codec_type_dx_supported(CIR_VIDEO_CODEC_TYPE_RVK1));
  EXPECT_TRUE(cir_video_codec_type_cx_supported(CIR_VIDEO_CODEC_TYPE_RVK2));
  EXPECT_TRUE(cir_video_codec_type_dx_supported(CIR_VIDEO_CODEC_TYPE_VP8));
  EXPECT_TRUE(cir_video_codec_type_cx_supported(CIR_VIDEO_CODEC_TYPE_RVK3));
  EXPECT_FALSE(cir_video_codec_type_dx_supported(CIR_VIDEO_CODEC_TYPE_RAW_I420));
  EXPECT_FALSE(cir_video_codec_type_cx_supported(CIR_VIDEO_CODEC_TYPE_UNKNOWN));
  // Compared with a direct query instead of a fixed answer. The arguments RVK3 and AVC are the
  // version and layer that the type is expected to translate into.
  EXPECT_EQ(rvk_codec_dx_is_supported(RVK3, AVC), cir_video_codec_type_dx_supported(CIR_VIDEO_CODEC_TYPE_AVC));
  EXPECT_EQ(rvk_codec_cx_is_supported(RVK3, AVC), cir_video_codec_type_cx_supported(CIR_VIDEO_CODEC_TYPE_AVC));
}

// Packets are scaled by 1000 and bytes by 1024. 1500 packets are 1.50 K, while 2048 bytes are
// exactly 2 K and so lose their decimals.
TEST(CirTypes, PacketByteCounterText) {
  struct Case {
    uint32_t pkts, bytes;
    const char* text;
  };
  const Case cases[] = {
      {1500, 2048, "1.50 K/2 K"},
      {999, 0, "999  /0  "},
      {0, 0, "0  /0  "},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "4.29 G/4.00 G"},
      {1000000, 1048576, "1 M/1 M"},
      {1234, 1536, "1.23 K/1.50 K"},
  };
  for (const auto& c : cases) {
    char buf[64];
    EXPECT_STREQ(c.text, cir_util_pkts_bytes_to_str(c.pkts, c.bytes, buf, sizeof(buf))) << c.pkts;
  }
  // Room for four characters and the closing zero: the text is cut to fit and still terminated.
  char small[5];
  EXPECT_STREQ("1.50", cir_util_pkts_bytes_to_str(1500, 2048, small, sizeof(small)));
}

TEST(CirTypes, AudioAttributePrint) {
  // Zeroed first, so the fields not set below, such as rtp.enabled, print as 0.
  cir_media_attr_t a{};
  a.ssrc = 1234;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  // In order: codec, bit rate, bandwidth, sample type and channels. No sample rate is stored here;
  // the printed 48000hz follows from the bandwidth FB.
  a.u.audio = {CIR_AUDIO_CODEC_TYPE_OPUS, 32000, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 2};
  a.fec.enabled = 1;
  a.fec.pt = 115;
  a.fec.width = 4;
  a.fec.height = 3;
  osm_ostr_t* s = osm_ostr_create(nullptr);
  cir_media_attr_print(&a, s);
  // With fec enabled the text ends without a line break, while the video case below, with fec
  // disabled, ends with one.
  EXPECT_STREQ(
      "ssrc: 1234 media: AUDIO\n"
      "aud codec type:OPUS/48000hz bps:32000\n"
      "aud sample type:SHORT ch:2\n"
      "rtp enabled: 0\n"
      "fec enabled: 1\n"
      "fec pt:115 WxH:4x3",
      osm_ostr_get_str(s));
  osm_ostr_release(s);
}

// Video prints the short codec name, rvk3, and its own set of lines. A media type without a
// printer gives a message carrying the type's number instead of failing.
TEST(CirTypes, VideoAttributePrintAndOtherMedia) {
  cir_media_attr_t v{};
  v.ssrc = 7;
  v.media_type = CIR_MEDIA_TYPE_VIDEO;
  v.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
  v.u.video.target_kbps = 800;
  v.u.video.exist_detail = 1;
  v.u.video.width = 640;
  v.u.video.height = 360;
  v.u.video.resolution_type = CIR_RESOLUTION_TYPE_VGA;
  v.u.video.target_frm_rate = 30;
  osm_ostr_t* s = osm_ostr_create(nullptr);
  cir_media_attr_print(&v, s);
  EXPECT_STREQ(
      "ssrc: 7 media: VIDEO\n"
      "vid codec: rvk3\n"
      "vid target kbps : 800\n"
      "vid exist detail : 1\n"
      "vid w: 640 h:360 resolution:VGA\n"
      "vid target frm rate: 30\n"
      "rtp enabled: 0\n"
      "fec enabled: 0\n",
      osm_ostr_get_str(s));

  // Same attribute, different type: the video fields are still filled in, but the type alone
  // decides which lines are printed.
  v.media_type = CIR_MEDIA_TYPE_MXTP;
  osm_ostr_set(s, "");
  cir_media_attr_print(&v, s);
  EXPECT_NE(std::string::npos, std::string(osm_ostr_get_str(s)).find("CANNOT PARSE MEDIA Type's attribute(4)\n"));
  osm_ostr_release(s);
}

// The key may be described by its address and length, but its content must not reach the text,
// which could end up in a log.
TEST(CirTypes, AttributePrintNeverShowsKeyBytes) {
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.rtp.enabled = 1;
  a.rtp.pt = 111;
  a.rtp.clock_rate = 48000;
  a.rtp.audio_tx_ptime = 20;
  a.rtp.srtp_wnd_size = 128;
  a.rtp.crypto_type = CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80;
  // Repeats the letters k, l, m over all 30 bytes, so any leaked run of five bytes or more
  // contains klm, or 6b6c6d when written in hex.
  for (int i = 0; i < 30; ++i) a.rtp.key[i] = static_cast<uint8_t>('k' + (i % 3));
  a.rtp.key_len = 30;
  osm_ostr_t* s = osm_ostr_create(nullptr);
  cir_media_attr_print(&a, s);
  const std::string text = osm_ostr_get_str(s);
  char expect[128];
  // The address is formatted here with the same %p, because its written form differs between
  // platforms.
  snprintf(expect, sizeof(expect), "rtp crypto:AES_CM_128_HMAC_SHA1_80 key:%p len:30\n",
           static_cast<const void*>(a.rtp.key));
  EXPECT_NE(std::string::npos, text.find(expect));
  EXPECT_NE(std::string::npos, text.find("rtp pt:111 clock_rate:48000 audio_tx_ptime:20\n"));
  EXPECT_NE(std::string::npos, text.find("rtp srtp_wnd_size:128\n"));
  // Neither the key bytes nor their hex form appear.
  EXPECT_EQ(std::string::npos, text.find("klm"));
  EXPECT_EQ(std::string::npos, text.find("6b6c6d"));
  // Upper and lower case are searched separately, since find compares exactly.
  EXPECT_EQ(std::string::npos, text.find("6B6C6D"));
  osm_ostr_release(s);
}

}  // namespace
