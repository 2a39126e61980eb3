// The contract of the nine voice-quality nodes: the per-block record, the
// open check, the control protocol across the nodes, the band-split
// bookkeeping, the probe copy, and the nine nodes chained in one media line
// in flow order.
#include "media/nodes/cir_node_vqe.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "media/core/cir_media_line.h"
#include "media/nodes/cir_node_aec.h"
#include "media/nodes/cir_node_agc.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "media/vqe/cir_vqe_aec.h"
#include "media/streams/cir_target.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodetest::Info;
using nodetest::Payload;
using nodetest::Release;
using nodetest::Spc;

// The names stand in flow order, the order in which the chain test below builds its line. Several
// tests loop over this array, so a node left out of it escapes the registration, open and block
// checks without any failure.
const char* const kNodes[] = {"cd", "hpf", "pre_ns", "aec", "ns", "vad", "gs", "agc", "cng"};

class VqeContract : public nodetest::NodeEnv {};

TEST_F(VqeContract, RecordIsExtensionThree) {
  cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1);
  ASSERT_NE(nullptr, f);
  cir_vqe_frame_info_t* info = Info(f);
  ASSERT_NE(nullptr, info);
  // The first 8 bytes are the extension's id and 1.
  EXPECT_EQ(3u, info->ext_id);
  EXPECT_EQ(1u, info->ext_one);
  EXPECT_EQ(1, info->planar);
  // The registered size admits the record exactly.
  EXPECT_EQ(static_cast<void*>(info),
            cir_frame_make_extension(f, CIR_FRAME_EXT_ID_VQE, sizeof(cir_vqe_frame_info_t), false));
  // A raw view of the same record. The flags are set through the struct and read back at offsets
  // 21 and 22, which pins the layout: a field inserted, removed or resized ahead of voice and echo
  // fails here.
  const auto* bytes = reinterpret_cast<const uint8_t*>(info);
  info->voice = 1;
  info->echo = 1;
  EXPECT_EQ(1, bytes[21]);
  EXPECT_EQ(1, bytes[22]);
  Release(f);
}

TEST_F(VqeContract, RegisteredWithTheirDefinitionNumbersAndOwnSize) {
  for (const char* name : kNodes) {
    SCOPED_TRACE(name);
    cir_module_t* m = VqeNode(name);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status);
    EXPECT_STREQ(name, m->def.name);
    EXPECT_STREQ("bmod", m->def.class_word);
    EXPECT_EQ(50u, m->def.priority);
    EXPECT_EQ(8u, m->def.flags);
    EXPECT_EQ(2u, m->def.in_format);
    EXPECT_EQ(2u, m->def.out_format);
  }
}

// Opening refuses, in this order, a null attribute, another media type, an
// invalid bandwidth and any sample type but FLOATS16.
TEST_F(VqeContract, OpenChecksInOrder) {
  struct Case {
    const char* what;
    bool null_attr;
    uint32_t media_type, bw, sample_type;
    const char* text;
  };
  // Some rows break more than one rule, and that is what proves the order. The "video" row also
  // carries bandwidth 9 and sample type 1, yet must report the media type; the "bw" row also has
  // sample type 1, yet must report the bandwidth.
  const Case cases[] = {
      {"null", true, 1, 1, 3, "med_attr is null"},
      {"video", false, 2, 9, 1, "Invalid media type(2)"},
      {"bw", false, 1, 4, 1, "Invalid bw type(4)"},
      {"no bw", false, 1, 0, 3, "Invalid bw type(0)"},
      {"short", false, 1, 2, 1, "Sample_type(SHORT) is not supported"},
      {"float", false, 1, 3, 2, "Sample_type(FLOAT) is not supported"},
  };
  for (const char* name : kNodes) {
    cir_module_t* m = VqeNode(name);
    ASSERT_NE(nullptr, m);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.what);
      LogCapture cap(3);
      cir_media_attr_t a = nodetest::Attr(c.bw, 1);
      a.media_type = c.media_type;
      a.u.audio.sample_type = c.sample_type;
      bool ok = true;
      On([&] { ok = cir_module_open(m, c.null_attr ? nullptr : &a); });
      EXPECT_FALSE(ok);
      // A refused open must leave the node in INITED. The loop depends on this too, as one node
      // goes through all the rows without being made anew.
      EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status);
      EXPECT_TRUE(cap.HasPart(std::string("] ") + c.text)) << c.text;
      // Exactly one assertion per refusal: the checks stop at the first rule that fails, so a row
      // with two bad values still logs once.
      EXPECT_EQ(1, cap.Count("ASSERT"));
    }
  }
}

TEST_F(VqeContract, OpenLogsItsLineAndAttributes) {
  struct Case {
    const char* name;
    const char* tag;
    const char* line;
    const char* header;  // null: nothing printed
  };
  const Case cases[] = {
      {"cd", "N.CD", "cd opened fs=32000, ch:2", "CD attributes: --------------------"},
      {"hpf", "N.HPF", "hpf opened fs:32000, ch:2", nullptr},
      {"pre_ns", "N.PRE_NS", "pre ns opened fs:32000, ch:2", nullptr},
      {"aec", "N.AEC", "aec opened fs:32000, ch:2", "AEC attributes: --------------------"},
      {"ns", "N.NS", "ns opened fs:32000, ch:2", "NS attributes: --------------------"},
      {"vad", "N.VAD", "vad opened bw:SWB, ch:2", "VAD attributes: --------------------"},
      {"gs", "N.GS", "gs opened fs:32000, ch:2", "GS attributes: --------------------"},
      {"agc", "N.AGC", "agc opened fs:32000, ch:2", "AGC attributes: --------------------"},
      {"cng", "N.CNG", "cng opened fs:32000, ch:2", "CNG attributes: --------------------"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cir_module_t* m = VqeNode(c.name);
    // The capture has to exist before Start, because the expected lines are printed while the node
    // opens. SWB with two channels gives fs 32000 and ch:2; the vad line names the bandwidth
    // instead of the rate.
    LogCapture cap(4);
    ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_SWB, 2));
    EXPECT_TRUE(cap.Has(c.tag, c.line));
    if (c.header) {
      EXPECT_TRUE(cap.HasPart(c.header));
      EXPECT_TRUE(cap.HasPart(std::string("node_") + c.name + " open"));
      EXPECT_TRUE(cap.HasPart("End: --------------------"));
    }
  }
}

// Every key of every node: range (with the single-precision bounds of the
// double keys), unknown keys, apply-all before open, refused values leaving
// both copies, set then get giving the old value until apply-all, modify
// writing both copies.
TEST_F(VqeContract, ControlTableAcrossTheNodes) {
  struct Key {
    const char* node;
    int32_t key;
    bool is_double;
    double def;             // what get gives after init (cng: the attenuation)
    double below, above;    // refused
    double low, high;       // accepted bounds
  };
  // The default of the cd key is the double value of 0.9f, about 0.89999998, so a plain 0.9 would
  // not compare equal. The lower bounds work the same way: 0.1f is about 0.1000000015 as a double,
  // so 0.1 falls below it and is refused while 0.1000001 is accepted.
  const Key keys[] = {
      {"cd", 0x2301, true, static_cast<double>(0.9f), 0.1, 1.01, 0.1000001, 1.0},
      {"aec", 0x2401, false, 5, -1, 7, 0, 6},
      {"aec", 0x2402, false, 0, -1, 2, 0, 1},
      {"aec", 0x2403, false, 1, -1, 2, 0, 1},
      {"ns", 0x2501, false, 1, -1, 4, 0, 3},
      {"ns", 0x2502, false, 0, -1, 2, 0, 1},
      {"gs", 0x2601, true, 1.0, 0.1, 10.5, 0.1000001, 10.0},
      {"agc", 0x2701, false, 0, -1, 32, 0, 31},
      {"agc", 0x2702, false, 0, -1, 91, 0, 90},
      {"agc", 0x2703, false, 2, -1, 3, 0, 2},
      {"agc", 0x2704, false, 0, -1, 2, 0, 1},
      {"vad", 0x2801, false, 1, -1, 4, 0, 3},
      {"cng", 0x2901, false, 100, 29, 101, 30, 100},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(std::string(k.node) + " key " + std::to_string(k.key));
    cir_module_t* m = VqeNode(k.node);
    ASSERT_NE(nullptr, m);
    // Reads the key through a variable of its own type, double or int32_t. The preset of -1 lies
    // outside the accepted range of all the keys in the table, so a get that returns 0 without
    // writing anything is noticed.
    auto get = [&] {
      if (k.is_double) {
        double v = -1;
        EXPECT_EQ(0, Ctrl(m, 0x103, k.key, &v));
        return v;
      }
      int32_t v = -1;
      EXPECT_EQ(0, Ctrl(m, 0x103, k.key, &v));
      return static_cast<double>(v);
    };
    // Writes the key with the argument type it expects; the table holds doubles, so integer keys
    // are cast back first. The id picks the operation: 0x102 sets the pending copy, 0x104 modifies
    // both copies. The other two ids used here are 0x101 for apply-all and 0x103 for get.
    auto put = [&](uint32_t id, double v) {
      return k.is_double ? Ctrl(m, id, k.key, v) : Ctrl(m, id, k.key, static_cast<int32_t>(v));
    };
    EXPECT_EQ(k.def, get());
    LogCapture cap(3);
    // Both ways of writing are tried on both sides of the range while the node is still unopened:
    // the range check gives -98 whatever the status. The get that follows shows that the active
    // value did not move.
    EXPECT_EQ(-98, put(0x102, k.below));
    EXPECT_EQ(-98, put(0x102, k.above));
    EXPECT_EQ(-98, put(0x104, k.below));
    EXPECT_EQ(-98, put(0x104, k.above));
    EXPECT_TRUE(cap.HasPart("Invalid value, ctrl_key=" + std::to_string(k.key) + ", value="));
    EXPECT_EQ(k.def, get());
    // The value that differs from the default.
    const double v = k.def == k.low ? k.high : k.low;
    EXPECT_EQ(0, put(0x102, v));
    // Get reads the active copy, so the value just set stays invisible. For key 0x2401 the pending
    // copy now holds 0 while get still answers 5.
    EXPECT_EQ(k.def, get());
    cap.Clear();
    // Apply-all needs an opened node and gives -97 before that. The refusal must not discard the
    // pending value: after Start the test applies again without a new set and expects to read v.
    EXPECT_EQ(-97, Ctrl(m, 0x101));
    EXPECT_TRUE(cap.HasPart("Invalid status INITED"));
    EXPECT_EQ(k.def, get());
    ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
    EXPECT_EQ(0, Ctrl(m, 0x101));
    EXPECT_EQ(v, get());
    // Modify writes both copies: an apply-all afterwards keeps the value.
    EXPECT_EQ(0, put(0x104, k.def));
    EXPECT_EQ(k.def, get());
    // If modify wrote the active copy alone, this apply-all would bring the earlier set back. For
    // key 0x2701 the pending copy would still be 31 and get would return it instead of 0.
    EXPECT_EQ(0, Ctrl(m, 0x101));
    EXPECT_EQ(k.def, get());
    // A refused modify changes neither copy.
    EXPECT_EQ(-98, put(0x104, k.above));
    EXPECT_EQ(0, Ctrl(m, 0x101));
    EXPECT_EQ(k.def, get());
    // Keys of another node are not this node's.
    cap.Clear();
    // The offset leads to a number that no row of the table uses: 0x2301 becomes 0x2321, while the
    // keys listed end in 01 to 04. Set, get and modify must all answer -99, which keeps an unknown
    // key apart from a bad value (-98).
    const int32_t foreign = k.key + 0x20;
    int32_t sink = 0;
    EXPECT_EQ(-99, Ctrl(m, 0x102, foreign, 1));
    EXPECT_EQ(-99, Ctrl(m, 0x103, foreign, &sink));
    EXPECT_EQ(-99, Ctrl(m, 0x104, foreign, 1));
    EXPECT_TRUE(cap.HasPart("Failed to control. The control key(" + std::to_string(foreign) + ") does not supported"));
  }
  // The detector's neighbour key, and the nodes without attributes.
  cir_module_t* cd = VqeNode("cd");
  double d = 0;
  EXPECT_EQ(-99, Ctrl(cd, 0x103, 0x2302, &d));
  // These two nodes are unopened as well, but they answer -100 where a node with attributes
  // answers -97: with no attributes to apply, the call fails for another reason than the status.
  for (const char* name : {"hpf", "pre_ns"}) EXPECT_EQ(-100, Ctrl(VqeNode(name), 0x101));
}

// A value the implementation refuses turns apply-all into -100; the copies
// change all the same. (Here: the suppressor the flow could not make.)
TEST_F(VqeContract, ApplyAllReportsARefusal) {
  cir_module_t* ns = Node("ns", Pack(nullptr, CIR_VQE_NS_TYPE_MLNS));
  ASSERT_TRUE(Start(ns, CIR_AUDIO_BW_TYPE_WB, 1));
  // The set succeeds even without a suppressor, since it only stores the value after the range
  // check. The failure appears at apply-all, when the value has to reach the implementation.
  EXPECT_EQ(0, Ctrl(ns, 0x102, 0x2501, 3));
  LogCapture cap(4);
  EXPECT_EQ(-100, Ctrl(ns, 0x101));
  EXPECT_TRUE(cap.HasPart("Failed to apply attr. On ctrl apply all"));
  int32_t v = 0;
  // The default of this key is 1, so reading 3 shows that the active copy was updated although
  // apply-all returned -100. A caller must not take -100 to mean that the old value is still in
  // place.
  EXPECT_EQ(0, Ctrl(ns, 0x103, 0x2501, &v));
  EXPECT_EQ(3, v);
  EXPECT_EQ(-100, Ctrl(ns, 0x104, 0x2502, 1));
  EXPECT_TRUE(cap.HasPart("Failed to apply modified attr"));
  // Blocks pass untouched without a suppressor.
  std::vector<float> in(160, 1234.f);
  cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1, in.data());
  EXPECT_EQ(CIR_OK, Run(ns, f));
  EXPECT_EQ(in, Payload(f));
  Release(f);
}

// What every node does outside STARTED and with a block without the record.
TEST_F(VqeContract, BlocksNeedStartedAndTheRecord) {
  for (const char* name : kNodes) {
    SCOPED_TRACE(name);
    cir_module_t* m = VqeNode(name);
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1);
    // The node is not open yet, so the block is refused for the status before its content matters.
    // The refusal leaves the block with the caller; the same one is shortened and used again
    // further down.
    EXPECT_EQ(-97, Run(m, f));
    ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
    cir_frame_t* bare = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1, nullptr, false);
    LogCapture cap(1);
    const int32_t r = Run(m, bare);
    if (std::string(name) == "hpf") {
      EXPECT_EQ(CIR_OK, r);  // runs without the record
    } else {
      EXPECT_EQ(-100, r);
      EXPECT_TRUE(cap.HasPart("frame extension is NULL"));
    }
    // A block shorter than the opened format is refused.
    cir_frame_set_payload_len(f, 100);
    // The needed size is one 10 ms block in the opened format: at WB with one channel 160 samples
    // of 4 bytes, so 640. This check holds for hpf too, the one node that accepts a block without
    // the record.
    EXPECT_EQ(-100, Run(m, f));
    EXPECT_TRUE(cap.HasPart("Invalid payload size(100), needed(640)"));
    Release(f);
    Release(bare);
  }
}

// The form each node leaves a block in.
TEST_F(VqeContract, BandForms) {
  struct Case {
    const char* what;
    const char* node;
    uint32_t type;
    uint32_t bw;
    uint8_t split_in, split_out;
    bool payload_kept;  // the payload must come out unchanged (else not checked)
  };
  // At WB the flag is pure bookkeeping: the WEBRTC pre_ns row raises it from 0 to 1 and the
  // payload must still come out unchanged, while the aec and agc rows hand on the flag they
  // received. At SWB and FB the flag states the real form of the samples, so a node that needs the
  // other form must convert the block and update the flag together.
  const Case cases[] = {
      {"LEGACY at FB splits", "aec", CIR_VQE_AEC_TYPE_LEGACY, CIR_AUDIO_BW_TYPE_FB, 0, 1, false},
      {"LEGACY at FB keeps bands", "aec", CIR_VQE_AEC_TYPE_LEGACY, CIR_AUDIO_BW_TYPE_FB, 1, 1, false},
      {"AEC3 at FB merges", "aec", CIR_VQE_AEC_TYPE_AEC3, CIR_AUDIO_BW_TYPE_FB, 1, 0, false},
      {"AEC3 at SWB merges", "aec", CIR_VQE_AEC_TYPE_AEC3, CIR_AUDIO_BW_TYPE_SWB, 1, 0, false},
      {"LEGACY at WB, flag 0", "aec", CIR_VQE_AEC_TYPE_LEGACY, CIR_AUDIO_BW_TYPE_WB, 0, 0, false},
      {"LEGACY at WB, flag 1", "aec", CIR_VQE_AEC_TYPE_LEGACY, CIR_AUDIO_BW_TYPE_WB, 1, 1, false},
      {"AEC3 at WB, flag 0", "aec", CIR_VQE_AEC_TYPE_AEC3, CIR_AUDIO_BW_TYPE_WB, 0, 0, false},
      {"AEC3 at WB, flag 1", "aec", CIR_VQE_AEC_TYPE_AEC3, CIR_AUDIO_BW_TYPE_WB, 1, 1, false},
      {"WEBRTC pre_ns at WB", "pre_ns", CIR_VQE_NS_TYPE_WEBRTC, CIR_AUDIO_BW_TYPE_WB, 0, 1, true},
      {"WEBRTC pre_ns at FB", "pre_ns", CIR_VQE_NS_TYPE_WEBRTC, CIR_AUDIO_BW_TYPE_FB, 0, 1, false},
      {"MLNS pre_ns at FB", "pre_ns", CIR_VQE_NS_TYPE_MLNS, CIR_AUDIO_BW_TYPE_FB, 0, 0, true},
      {"WEBRTC ns at WB after pre_ns", "ns", CIR_VQE_NS_TYPE_WEBRTC, CIR_AUDIO_BW_TYPE_WB, 1, 1, false},
      {"WEBRTC ns at SWB splits", "ns", CIR_VQE_NS_TYPE_WEBRTC, CIR_AUDIO_BW_TYPE_SWB, 0, 1, false},
      {"MLNS ns after LEGACY merges", "ns", CIR_VQE_NS_TYPE_MLNS, CIR_AUDIO_BW_TYPE_FB, 1, 0, false},
      {"MLNS_LIGHT ns at SWB merges", "ns", CIR_VQE_NS_TYPE_MLNS_LIGHT, CIR_AUDIO_BW_TYPE_SWB, 1, 0, false},
      {"agc at WB, flag 0", "agc", 0, CIR_AUDIO_BW_TYPE_WB, 0, 0, false},
      {"agc at WB, flag 1", "agc", 0, CIR_AUDIO_BW_TYPE_WB, 1, 1, false},
      {"agc at FB splits", "agc", 0, CIR_AUDIO_BW_TYPE_FB, 0, 1, false},
      {"vad at FB", "vad", 0, CIR_AUDIO_BW_TYPE_FB, 0, 0, true},
      {"vad at SWB", "vad", 0, CIR_AUDIO_BW_TYPE_SWB, 0, 0, true},
      {"vad at FB on bands", "vad", 0, CIR_AUDIO_BW_TYPE_FB, 1, 1, true},
      {"vad at WB", "vad", 0, CIR_AUDIO_BW_TYPE_WB, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cir_module_t* m = VqeNode(c.node, c.type);
    ASSERT_TRUE(Start(m, c.bw, 1));
    // A loud chord in the lowest band and above it.
    const uint32_t rate = nodetest::Rate(c.bw);
    // The second tone sits at 0.8 of half the sample rate: 19200 Hz at FB, 12800 Hz at SWB, 6400
    // Hz at WB. With content that high, a split or merge done by mistake would alter the samples,
    // and the rows that compare the payload would catch it.
    auto in = nodetest::Tone(rate, 440, 6000, Spc(c.bw));
    const auto high = nodetest::Tone(rate, rate / 2.0 * 0.8, 3000, Spc(c.bw));
    for (size_t i = 0; i < in.size(); ++i) in[i] += high[i];
    cir_frame_t* f = MakeBlock(c.bw, 1, in.data());
    // Only the flag is set here; the samples are not really analysed into bands. That is enough,
    // because these cases check the flag a node leaves and, where asked, that the payload was not
    // touched.
    Info(f)->band_split = c.split_in;
    EXPECT_EQ(CIR_OK, Run(m, f));
    EXPECT_EQ(c.split_out, Info(f)->band_split);
    if (c.payload_kept) {
      EXPECT_EQ(in, Payload(f));
    }
    Release(f);
  }
}

// Without loaded models the ML suppressor passes its blocks: what "ns" gives
// on a band-split FB block is exactly the merged block.
TEST_F(VqeContract, MlSuppressorGetsTheMergedBlock) {
  cir_module_t* m = VqeNode("ns", CIR_VQE_NS_TYPE_MLNS);
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_FB, 1));
  // Both filters are made once, outside the loop, and run over the blocks in order, so that
  // history carried from block to block matches that of the node's own merge filter. A filter made
  // anew for each block could break the exact comparison from the second block on.
  cir_audio_util_band_filter_t* split = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_FB, 1, 10);
  cir_audio_util_band_filter_t* merge = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_FB, 1, 10);
  for (int b = 0; b < 5; ++b) {
    auto in = nodetest::Tone(48000, 1000, 8000, 480, static_cast<size_t>(b) * 480);
    std::vector<float> bands(480), want(480);
    cir_audio_util_band_filter_analysis(split, in.data(), bands.data());
    cir_audio_util_band_filter_synthesis(merge, bands.data(), want.data());
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1, bands.data());
    Info(f)->band_split = 1;
    EXPECT_EQ(CIR_OK, Run(m, f));
    EXPECT_EQ(want, Payload(f));
    Release(f);
  }
  cir_audio_util_band_filter_release(split);
  cir_audio_util_band_filter_release(merge);
}

// The input level is the block's level before the suppression.
TEST_F(VqeContract, InputLevelIsMeasuredBeforeSuppression) {
  // One suppressor is shared by both nodes, which act as two halves of one stage. The first half
  // marks the block as split and leaves the samples alone; the second changes them. Two separate
  // suppressors would not test that cooperation.
  cir_vqe_ns_t* ns = Ns(CIR_VQE_NS_TYPE_WEBRTC);
  cir_module_t* pre = Node("pre_ns", Pack(ns, CIR_VQE_NS_TYPE_WEBRTC));
  cir_module_t* m = Node("ns", Pack(ns, CIR_VQE_NS_TYPE_WEBRTC));
  ASSERT_TRUE(Start(pre, CIR_AUDIO_BW_TYPE_WB, 1));
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
  const auto noise = vqe_test::Noise(160 * 100, 3000, 3);
  double in_energy = 0, out_energy = 0;
  for (int b = 0; b < 100; ++b) {
    std::vector<float> in(noise.begin() + b * 160, noise.begin() + (b + 1) * 160);
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1, in.data());
    EXPECT_EQ(CIR_OK, Run(pre, f));
    EXPECT_EQ(1, Info(f)->band_split);
    EXPECT_EQ(in, Payload(f));
    EXPECT_EQ(CIR_OK, Run(m, f));
    // The expected level comes from the untouched input through the library's own level functions,
    // which is why the comparison can be exact. Had the node measured after suppressing, the value
    // would differ once the noise is being reduced.
    const float want = cir_audio_util_power_to_db(
        cir_audio_util_power_calc(in.data(), 160, CIR_AUDIO_SAMPLE_TYPE_FLOATS16), CIR_AUDIO_SAMPLE_TYPE_FLOATS16);
    EXPECT_TRUE(f->desc.u.audio.flags & CIR_AUDIO_FLAG_INPUT_LEVEL);
    EXPECT_EQ(want, f->desc.u.audio.audio_input_level);
    // The first 50 blocks, half a second, are left out so that the suppressor has time to adapt to
    // the noise.
    if (b >= 50) {
      const auto out = Payload(f);
      // Sums of block RMS values, not of squares. The factor 0.7 in the final check is therefore a
      // ratio of levels and asks for a reduction of about 3 dB.
      in_energy += nodetest::Rms(in.data(), 160);
      out_energy += nodetest::Rms(out.data(), 160);
    }
    Release(f);
  }
  // By the second half the suppressor takes the steady noise down.
  EXPECT_LT(out_energy, 0.7 * in_energy);
}

// What a probe target receives.
struct ProbeSink {
  // Guards the vectors below, which the callback fills and the test body reads. They grow
  // together, one entry per delivered frame, so an index means the same frame in each of them. The
  // callback copies what it needs and keeps no pointer to the frame.
  std::mutex mu;
  std::vector<std::vector<float>> payloads;
  std::vector<uint32_t> sample_types;
  std::vector<uint8_t> planar, split;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<ProbeSink*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    s->payloads.push_back(Payload(f));
    s->sample_types.push_back(f->desc.u.audio.format.sample_type);
    cir_vqe_frame_info_t* info = Info(f);
    // The 9 stands for a missing record. It can never be mistaken for a flag value, so the
    // expected 0 also proves that the copy carries a record.
    s->planar.push_back(info ? info->planar : 9);
    s->split.push_back(info ? info->band_split : 9);
    return CIR_OK;
  }
};

// Interleaved FLOAT of a planar FLOATS16 block.
std::vector<float> AsProbeSees(const std::vector<float>& planar, size_t channels) {
  const size_t n = planar.size() / channels;
  std::vector<float> out(planar.size());
  for (size_t c = 0; c < channels; ++c)
    for (size_t i = 0; i < n; ++i) {
      // Channel c starts at c * n in the planar block. With two channels of 320 samples,
      // planar[320] is the first sample of the second channel and goes to out[1].
      const float v = planar[c * n + i];
      // The two divisors map the 16-bit range exactly onto -1 to 1: 32767 becomes 1.0 and -32768
      // becomes -1.0. A single divisor would miss one of the ends, and the exact comparisons would
      // fail.
      out[i * channels + c] = v > 0 ? v / 32767.f : v / 32768.f;
    }
  return out;
}

TEST_F(VqeContract, ProbeCopyIsMergedInterleavedFloat) {
  cir_module_t* gs = VqeNode("gs");
  ASSERT_TRUE(Start(gs, CIR_AUDIO_BW_TYPE_SWB, 2));
  ProbeSink got;
  cir_target_t* tap = cir_target_create("tap", &got, ProbeSink::OnMedia, nullptr);
  EXPECT_EQ(0, Ctrl(gs, CIR_MOD_CTRL_MEDIAPROBE, cir_module_get_name(gs), CIR_MPROBE_PLACE_NODE, tap,
                    "N.gs<t> N", 1, "k"));
  cir_audio_util_band_filter_t* split = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_SWB, 2, 10);
  cir_audio_util_band_filter_t* merge = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_SWB, 2, 10);
  for (int b = 0; b < 3; ++b) {
    auto in = nodetest::Tone(32000, 700, 9000, 640, static_cast<size_t>(b) * 640);
    std::vector<float> bands(640), merged(640);
    cir_audio_util_band_filter_analysis(split, in.data(), bands.data());
    cir_audio_util_band_filter_synthesis(merge, bands.data(), merged.data());
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_SWB, 2, bands.data());
    Info(f)->band_split = 1;
    EXPECT_EQ(CIR_OK, Run(gs, f));
    // The block itself stays as it was (gain 1), split and planar.
    EXPECT_EQ(bands, Payload(f));
    EXPECT_EQ(1, Info(f)->band_split);
    EXPECT_EQ(1, Info(f)->planar);
    std::lock_guard<std::mutex> g(got.mu);
    // The count is checked straight after Run, so the probe must have delivered its copy by the
    // time the block has passed the node, once per block.
    ASSERT_EQ(static_cast<size_t>(b + 1), got.payloads.size());
    EXPECT_EQ(AsProbeSees(merged, 2), got.payloads.back());
    EXPECT_EQ(CIR_AUDIO_SAMPLE_TYPE_FLOAT, got.sample_types.back());
    EXPECT_EQ(0, got.planar.back());
    EXPECT_EQ(0, got.split.back());
    Release(f);
  }
  // Detaching repeats the attach call with 0 in place of 1. It has to come before the target is
  // released and the sink goes out of scope, because the callback writes into that sink.
  EXPECT_EQ(0, Ctrl(gs, CIR_MOD_CTRL_MEDIAPROBE, cir_module_get_name(gs), CIR_MPROBE_PLACE_NODE, tap, "N.gs<t> N", 0,
                    "k"));
  cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_SWB, 2);
  EXPECT_EQ(CIR_OK, Run(gs, f));
  Release(f);
  EXPECT_EQ(3u, got.payloads.size());
  cir_audio_util_band_filter_release(split);
  cir_audio_util_band_filter_release(merge);
  cir_target_release(tap);
}

// The echo and gain nodes tap the capture ("tar") and the reference ("ref").
TEST_F(VqeContract, TwoProbesOnTheReferencePathNodes) {
  for (const char* name : {"aec", "agc"}) {
    SCOPED_TRACE(name);
    cir_module_t* m = VqeNode(name);
    ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
    ProbeSink got;
    cir_target_t* tap = cir_target_create("tap", &got, ProbeSink::OnMedia, nullptr);
    EXPECT_EQ(0, Ctrl(m, CIR_MOD_CTRL_MEDIAPROBE, cir_module_get_name(m), CIR_MPROBE_PLACE_NODE, tap, "x N", 1,
                      nullptr));
    // Two different constants with opposite signs, so that swapped taps cannot pass. The reference
    // must arrive first as 100/32767 and the capture second as -200/32768, in the order in which
    // the blocks are fed.
    const std::vector<float> ref(160, 100.f), cap(160, -200.f);
    cir_frame_t* r = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1, ref.data());
    cir_frame_t* c = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1, cap.data());
    int32_t rr = -1;
    On([&] {
      rr = std::string(name) == "aec" ? cir_node_aec_process_ref(m, r) : cir_node_agc_process_ref(m, r);
    });
    EXPECT_EQ(0, rr);
    EXPECT_EQ(CIR_OK, Run(m, c));
    {
      std::lock_guard<std::mutex> g(got.mu);
      ASSERT_EQ(2u, got.payloads.size());
      EXPECT_EQ(AsProbeSees(ref, 1), got.payloads[0]);
      EXPECT_EQ(AsProbeSees(cap, 1), got.payloads[1]);
    }
    EXPECT_EQ(0, Ctrl(m, CIR_MOD_CTRL_MEDIAPROBE, cir_module_get_name(m), CIR_MPROBE_PLACE_NODE, tap, "x N", 0,
                      nullptr));
    // Only the test's own reference may remain after detaching. A higher count would mean that the
    // node still holds the target.
    EXPECT_EQ(1, osm_obj_get_refcnt(tap));
    Release(r);
    Release(c);
    cir_target_release(tap);
  }
}

// The nine nodes in one media line in flow order, fed like the voice-quality
// flow feeds them: the record on every 10 ms planar FLOATS16 block, the
// reference block to the echo and gain nodes before each capture block.
class VqeChain : public nodetest::NodeEnv {
 protected:
  // Collects what leaves the end of the line. The vectors run in parallel, so index b is the same
  // block in all three and, as long as no block is lost, the same as input block b. The record is
  // copied by value because the frame is released after the run. A signal type of 9 means that
  // none was read from the frame.
  struct Out {
    std::mutex mu;
    std::vector<cir_vqe_frame_info_t> info;
    std::vector<std::vector<float>> payload;
    std::vector<uint32_t> signal;
    static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
      auto* o = static_cast<Out*>(user);
      std::lock_guard<std::mutex> g(o->mu);
      o->info.push_back(*Info(f));
      o->payload.push_back(Payload(f));
      uint32_t s = 9;
      cir_audio_frame_get_signal_type(f, &s);
      o->signal.push_back(s);
      return CIR_OK;
    }
  };

  // Results go out through pointers because the ASSERT macros of GoogleTest return from the
  // function and so need it to be void. The line is built, fed and torn down within one call, so
  // each case starts with fresh nodes.
  void RunChain(uint32_t bw, uint32_t channels, uint32_t aec_type, uint32_t ns_type, Out* out, size_t* blocks,
                std::vector<int32_t>* clipped) {
    cir_vqe_ns_t* ns = Ns(ns_type);
    attach_sink_ = false;
    // The positions matter beyond the build order: m[3] and m[7] are fed the reference blocks
    // further down. The entries at 2 and 4 share one suppressor, as they do in the level test
    // above.
    cir_module_t* m[9] = {
        VqeNode("cd"),
        VqeNode("hpf"),
        Node("pre_ns", Pack(ns, static_cast<int32_t>(ns_type))),
        VqeNode("aec", aec_type),
        Node("ns", Pack(ns, static_cast<int32_t>(ns_type))),
        VqeNode("vad"),
        VqeNode("gs"),
        VqeNode("agc"),
        VqeNode("cng"),
    };
    for (cir_module_t* x : m) ASSERT_NE(nullptr, x);
    cir_media_line_t* line = cir_media_line_create("vqe", q_, zone_, nullptr);
    ASSERT_NE(nullptr, line);
    const cir_media_attr_t attr = nodetest::Attr(bw, channels);
    bool ok = false;
    On([&] {
      // The && chain fixes the order and stops at the first failure: build, attach the output,
      // open the nodes, start them, start the line. The end marker closes the variable argument
      // list and must stay last.
      ok = cir_media_line_build(line, 0, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], CIR_MODULE_LIST_END) ==
               1 &&
           cir_media_line_attach_target_callback(line, out, Out::OnMedia) == 1 &&
           cir_module_list_open(line, const_cast<cir_media_attr_t*>(&attr)) && cir_module_list_start(line) &&
           cir_media_line_start(line);
    });
    ASSERT_TRUE(ok);
    // Speech at the far end; the near end hears it 40 ms later at half level,
    // and speaks itself in the second half.
    const uint32_t rate = nodetest::Rate(bw);
    const uint32_t n = Spc(bw);
    const auto& speech = vqe_test::Speech(static_cast<int>(rate), 4.0);
    ASSERT_FALSE(speech.empty());
    // 40 ms in samples: 1920 at 48000 Hz, 1280 at 32000 Hz, 640 at 16000 Hz. That is four whole
    // blocks in each case, so the first four capture blocks are entirely zero.
    const size_t delay = rate / 1000 * 40;
    *blocks = speech.size() / n;
    for (size_t b = 0; b < *blocks; ++b) {
      std::vector<float> far(n * channels), near(n * channels);
      for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < n; ++i) {
          const size_t k = b * n + i;
          far[c * n + i] = speech[k];
          // The near end's own speech is the same recording shifted by a third of its length,
          // wrapping at the end. It thus differs from both the reference and the echo at the same
          // moment, which gives stretches where both sides talk.
          near[c * n + i] = (k >= delay ? 0.5f * speech[k - delay] : 0.f) +
                            (b > *blocks / 2 ? 0.3f * speech[(k + speech.size() / 3) % speech.size()] : 0.f);
        }
      int32_t over = 0;
      // The expected clip count uses the default threshold of the cd node, 0.9f * 32767 or about
      // 29490.3, and counts strictly larger samples. Only the first n values, the first channel,
      // are looked at; the other channel holds the same samples.
      for (uint32_t i = 0; i < n; ++i) over += std::fabs(near[i]) > static_cast<double>(0.9f) * 32767.0;
      clipped->push_back(over);
      cir_frame_t* r = MakeBlock(bw, channels, far.data());
      cir_frame_t* f = MakeBlock(bw, channels, near.data());
      Info(f)->tx_resource_level = 0.5;
      // The reference goes to both nodes before the capture block enters the line, so the echo and
      // gain nodes already know the far end when they process it. Both read the same frame, and
      // the test releases it once afterwards.
      On([&] {
        EXPECT_EQ(0, cir_node_aec_process_ref(m[3], r));
        EXPECT_EQ(0, cir_node_agc_process_ref(m[7], r));
        EXPECT_EQ(CIR_OK, cir_media_line_run_z(line, f));
      });
      Release(r);
      Release(f);
    }
    // Teardown mirrors the start: the line stops before its nodes are closed, and it is released
    // last.
    On([&] {
      cir_media_line_stop(line);
      cir_module_list_close(line);
    });
    cir_media_line_release(line);
  }
};

TEST_F(VqeChain, NineNodesInFlowOrder) {
  struct Case {
    uint32_t bw, channels, aec, ns;
    uint8_t split_out;
  };
  const Case cases[] = {
      {CIR_AUDIO_BW_TYPE_FB, 1, CIR_VQE_AEC_TYPE_LEGACY, CIR_VQE_NS_TYPE_WEBRTC, 1},
      {CIR_AUDIO_BW_TYPE_WB, 2, CIR_VQE_AEC_TYPE_LEGACY, CIR_VQE_NS_TYPE_WEBRTC, 1},
      {CIR_AUDIO_BW_TYPE_SWB, 1, CIR_VQE_AEC_TYPE_AEC3, CIR_VQE_NS_TYPE_MLNS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bw) + "/" + std::to_string(c.channels));
    Out out;
    size_t blocks = 0;
    std::vector<int32_t> clipped;
    RunChain(c.bw, c.channels, c.aec, c.ns, &out, &blocks, &clipped);
    std::lock_guard<std::mutex> g(out.mu);
    // One output block for each input block: no node may drop, hold back or add one. The
    // comparison of clip counts by index below relies on this.
    ASSERT_EQ(blocks, out.info.size());
    int voiced = 0, echo = 0, metrics = 0, powered = 0;
    for (size_t b = 0; b < out.info.size(); ++b) {
      const cir_vqe_frame_info_t& i = out.info[b];
      EXPECT_EQ(1, i.planar);
      // The gain control leaves every block split (the noise goes to band 0).
      EXPECT_EQ(c.split_out, i.band_split);
      voiced += i.voice;
      echo += i.echo;
      metrics += i.aec_level6 != 0;
      // The frame's signal type and the voice flag in the record are two statements of the same
      // decision and must agree on each block.
      EXPECT_EQ(i.voice ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE, out.signal[b]);
      EXPECT_EQ(clipped[b], i.clip_cnt);
      powered += i.input_power > 0.f;
      // Never digital silence.
      EXPECT_GT(nodetest::Rms(out.payload[b].data(), out.payload[b].size()), 0.0);
    }
    // The bounds are loose on purpose of the signal: pauses in the speech and the silent start
    // make exact counts unsuitable. More than a quarter of the blocks must be voiced, and more
    // than half must show input power.
    EXPECT_GT(voiced, static_cast<int>(blocks / 4));
    // The echo flag depends on the canceller type: with LEGACY some blocks must carry it, since
    // the capture contains a delayed copy of the reference, while with AEC3 it must stay 0 on the
    // same kind of input.
    if (c.aec == CIR_VQE_AEC_TYPE_LEGACY) {
      EXPECT_GT(echo, 0);
    }
    if (c.aec == CIR_VQE_AEC_TYPE_AEC3) {
      EXPECT_EQ(0, echo);
    }
    EXPECT_GT(metrics, 0);
    EXPECT_GT(powered, static_cast<int>(blocks / 2));
  }
}

}  // namespace
