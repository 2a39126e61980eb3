// The voice-quality flow over doubles of its nodes (cir_flow_vqe_test_util.h)
// and the real resampler of its render line: the capture path, the attribute keys, the
// render side and the automatic adjustment's event. The echo canceller's
// and gain control's direct calls are the stand-ins of
// cir_flow_vqe_test_wraps.h, which record the reference blocks.
#include "media/flows/cir_flow_vqe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line_int.h"
#include "media/flows/cir_flow_vqe_int.h"
#include "media/flows/tests/cir_flow_vqe_test_wraps.h"
#include "media/util/cir_audio_util_level.h"
#include "media/util/tests/cir_audio_test_ref.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using flowtest::FloatFrame;
using flowtest::Ramp;
using flowtest::Rate;
using flowtest::S;
using flowtest::ToS16;

// Media times are counted in nanoseconds, so every offset in milliseconds is multiplied by kMs.
// Successive capture frames are usually k * 20 * kMs apart because the flow takes 20 ms frames.
constexpr int64_t kMs = OSM_NS_PER_MS;
// The start time must stay well above zero. The render side logs a far-end frame whose time is 0
// as having no time, and some tests capture at kT0 - 200 ms, which still leaves 800 ms.
constexpr int64_t kT0 = 1000 * kMs;

class FlowTest : public flowtest::FlowEnv {};

// ---- life cycle and the capture path ---------------------------------------------

TEST_F(FlowTest, InitBuildsTheCaptureAndRenderLines) {
  ASSERT_NE(nullptr, Make(CIR_AUDIO_NS_TYPE_WEBRTC, CIR_AUDIO_AEC_TYPE_AEC3));
  EXPECT_EQ(CIR_MOD_STATUS_INITED, flow_->status);
  cir_bfw_vqe_t* f = F();
  const char* names[] = {"N.cd", "N.hpf", "N.pre_ns", "N.aec", "N.ns", "N.vad", "N.gs", "N.agc", "N.cng"};
  // names and nodes run in parallel: index i ties the expected name, the flow's own pointer to the
  // node and its place in the line together, so a change of order has to be made in both arrays.
  cir_module_t* nodes[] = {f->cd, f->hpf, f->pre_ns, f->aec, f->ns, f->vad, f->gs, f->agc, f->cng};
  // The line holds them in the capture order.
  std::vector<std::string> order;
  // The stops form a circular list whose head is a member of the line, so the walk ends on meeting
  // the head's own address. A stop without a module is passed over and does not count towards the
  // nine.
  On([&] {
    for (osm_list_t* p = flow_->line->stops.next; p != &flow_->line->stops; p = p->next)
      if (cir_module_t* m = cir_media_line_stop_of(p)->module) order.push_back(cir_module_get_name(m));
  });
  // This has to be an ASSERT: the loop below indexes order from 0 to 8 and would read past the end
  // of a shorter vector.
  ASSERT_EQ(9u, order.size());
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(names[i], order[static_cast<size_t>(i)]);
    EXPECT_STREQ(names[i], cir_module_get_name(nodes[i]));
  }
  // The resampler belongs to the separate render line, which is why its name is not among the nine
  // collected from the capture line.
  EXPECT_NE(nullptr, f->render_line);
  EXPECT_STREQ("N.resampler", cir_module_get_name(f->resampler));
  EXPECT_NE(nullptr, f->hpf_state);
  EXPECT_NE(nullptr, f->ns_inst);
  EXPECT_NE(nullptr, f->vad_inst);
  EXPECT_NE(nullptr, f->agc_inst);
  EXPECT_NE(nullptr, f->stat);
  // The adjustment works on the flow's own canceller node and not on another one; it holds the
  // pointer from the start but stays off until its key is switched on.
  EXPECT_EQ(f->aec, f->adj.aec);
  EXPECT_EQ(0, f->adj.enabled);
  EXPECT_STREQ("--------------------", f->attr_label);
  EXPECT_STREQ("--------------------", f->staged_end_label);
  // The settings exist twice: attr is the current set that GET reports, staged is the one SET
  // writes to and APPLY takes over. Both start from the same kind of defaults, here checked on one
  // side each.
  EXPECT_EQ(1, f->attr.hpf_enabled);
  EXPECT_EQ(0, f->staged.auto_aec_enabled);
  EXPECT_EQ(1.0, f->staged.tx_res_level);
  EXPECT_EQ(nullptr, f->render_frames);  // made at open
}

// The ML suppressors have no trained models: the instance is null and the
// flow opens and runs all the same.
TEST_F(FlowTest, SuppressorTypeWithoutInstanceStillRuns) {
  ASSERT_NE(nullptr, Make(CIR_AUDIO_NS_TYPE_MLNS, CIR_AUDIO_AEC_TYPE_LEGACY));
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0));
  EXPECT_EQ(1u, out_.size());
  // One 20 ms frame passes a node as two 10 ms blocks, hence 2. Both suppressor nodes still get
  // their blocks, so a missing instance does not take the node out of the line.
  EXPECT_EQ(2, S().seen["pre_ns"]);
  EXPECT_EQ(2, S().seen["ns"]);
}

// All rows run against one flow, in order. A refused open has to leave it INITED so that the next
// row can try again, and the one valid row stands last because the flow stays OPENED after it.
TEST_F(FlowTest, OpenChecksItsAttributes) {
  ASSERT_NE(nullptr, Make());
  LogCapture log(4);
  struct Case {
    const char* name;
    cir_media_attr_t attr;
    bool ok;
  } cases[] = {
      {"video",
       [] {
         auto a = FlowEnv::Attr(CIR_AUDIO_BW_TYPE_FB, 1);
         a.media_type = CIR_MEDIA_TYPE_VIDEO;
         return a;
       }(),
       false},
      {"no bandwidth", FlowEnv::Attr(CIR_AUDIO_BW_TYPE_NONE, 1), false},
      {"FLOATS16", FlowEnv::Attr(CIR_AUDIO_BW_TYPE_FB, 1, CIR_AUDIO_SAMPLE_TYPE_FLOATS16), false},
      {"three channels", FlowEnv::Attr(CIR_AUDIO_BW_TYPE_FB, 3), false},
      {"no channel", FlowEnv::Attr(CIR_AUDIO_BW_TYPE_WB, 0), false},
      {"SWB stereo", FlowEnv::Attr(CIR_AUDIO_BW_TYPE_SWB, 2), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    On([&] { ok = cir_module_open(flow_, &c.attr); });
    EXPECT_EQ(c.ok, ok);
    // The expected status follows from the same flag: success moves the flow to OPENED, and a
    // refusal leaves it where it was, with nothing half opened.
    EXPECT_EQ(c.ok ? CIR_MOD_STATUS_OPENED : CIR_MOD_STATUS_INITED, flow_->status);
  }
  EXPECT_TRUE(log.HasPart("Invalid media type(2)"));
  EXPECT_TRUE(log.HasPart("Invalid bw type(0)"));
  EXPECT_TRUE(log.HasPart("Sample_type(FLOATS16) is not supported"));
  EXPECT_TRUE(log.HasPart("Channels(3) is not supported"));
  EXPECT_TRUE(log.HasPart("Channels(0) is not supported"));
  EXPECT_NE(nullptr, F()->band_filter);
  EXPECT_NE(nullptr, F()->capture_asb);
  EXPECT_NE(nullptr, F()->render_asb);
  // FLOATS16 is refused as the sample type of the attributes, yet it is the type the flow works
  // in. Frames are converted on the way in and back on the way out.
  EXPECT_EQ(CIR_AUDIO_SAMPLE_TYPE_FLOATS16, F()->proc_sample_type);
  EXPECT_EQ(2u, F()->channels);
}

// Two kinds of refusal are told apart: the wrong state gives INVALID_STATUS, while a frame that
// does not match the opened format gives INCORRECT_TYPE even though the flow is running.
TEST_F(FlowTest, CaptureRefusesFramesOfAnotherFormatOrState) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(Open(CIR_AUDIO_BW_TYPE_FB, 1));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, CaptureAt(kT0));  // OPENED
  ASSERT_TRUE(Start());
  LogCapture log(4);
  // The flow is open for 48 kHz mono, so it expects 960 FLOAT samples. Each row departs from that
  // in its own way. The SHORT row carries 480 floats because 960 shorts take 1920 bytes, the same
  // as 480 floats: its size is right and only the type is wrong.
  struct Case {
    const char* name;
    uint32_t rate, channels, spc, type;
    uint32_t payload_floats;
  } cases[] = {
      {"10 ms", 48000, 1, 480, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 480},
      {"20 ms at 32 kHz", 32000, 1, 640, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 640},
      {"stereo", 48000, 2, 960, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1920},
      {"SHORT", 48000, 1, 960, CIR_AUDIO_SAMPLE_TYPE_SHORT, 480},
      {"payload shorter than described", 48000, 1, 960, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cir_frame_t* f = FloatFrame(zone_, c.rate, c.channels, std::vector<float>(c.payload_floats, 0.1f), kT0);
    // The description is overwritten after the frame is built, so it can disagree with the
    // payload. The last row describes 960 samples but holds 900, which the flow must notice before
    // it reads the payload.
    f->desc.u.audio.format.samples_per_ch = c.spc;
    f->desc.u.audio.format.sample_type = c.type;
    EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, Capture(f));
  }
  EXPECT_TRUE(log.HasPart("incorrect audio type, sampling_rate:32000, ch:1 frame_size:640"));
  EXPECT_TRUE(out_.empty());
  // A refused frame leaves no trace: the first node of the line saw nothing, and the frame does
  // not count as the first capture frame, which would change how much far-end audio is kept.
  EXPECT_EQ(0, S().seen["cd"]);
  EXPECT_EQ(0, F()->first_target_received);
}

// One frame: two planar FLOATS16 blocks through the line, joined again;
// signal type and processed level set; the level against numpy.
TEST_F(FlowTest, CaptureFrameIsProcessedInTwoBlocksAndJoined) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 2));
  std::vector<std::vector<float>> seen_blocks;
  // The hook is called for every node, and only cd is looked at. It comes first in the line, so it
  // sees the block as the flow made it, before another node could touch it.
  S().on_block = [&](const std::string& node, cir_frame_t* frame, cir_vqe_frame_info_t* info) {
    if (node != "cd") return;
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(1, info->planar);
    EXPECT_EQ(0, info->band_split);
    EXPECT_EQ(480u, frame->desc.u.audio.format.samples_per_ch);
    EXPECT_EQ(CIR_AUDIO_SAMPLE_TYPE_FLOATS16, frame->desc.u.audio.format.sample_type);
    // This is checked for both blocks, so the second one also carries the frame's time and not kT0
    // + 10 ms.
    EXPECT_EQ(kT0, frame->desc.media_time);
    // 480 samples for each of two channels make 960 floats of 4 bytes.
    ASSERT_EQ(960u * 4, cir_frame_get_payload_len(frame));
    const auto* p = reinterpret_cast<const float*>(cir_frame_get_payload(frame));
    seen_blocks.emplace_back(p, p + 960);
  };
  // The channels get different signals, a sine on the left and a ramp on the right, so swapped or
  // mixed channels show up. The sine takes both signs and the ramp stays negative, which exercises
  // the two scale factors, 32767 for positive and 32768 for negative samples.
  std::vector<float> in(1920);
  for (size_t i = 0; i < 960; ++i) {
    in[2 * i] = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(i)));
    in[2 * i + 1] = -0.25f + static_cast<float>(i) * 1e-4f;
  }
  EXPECT_EQ(CIR_OK, CaptureAt(kT0, in));
  ASSERT_EQ(2u, seen_blocks.size());
  for (int b = 0; b < 2; ++b)
    for (size_t i = 0; i < 480; ++i) {
      // The input is interleaved and the block planar. For b = 1 and i = 0 the left sample in[960]
      // must be at position 0 of the second block and the right sample in[961] at position 480.
      EXPECT_EQ(ToS16(in[2 * (b * 480 + i)]), seen_blocks[static_cast<size_t>(b)][i]);
      EXPECT_EQ(ToS16(in[2 * (b * 480 + i) + 1]), seen_blocks[static_cast<size_t>(b)][480 + i]);
    }
  ASSERT_EQ(1u, out_.size());
  cir_frame_t* out = out_[0];
  EXPECT_EQ(960u, out->desc.u.audio.format.samples_per_ch);
  EXPECT_EQ(2u, out->desc.u.audio.format.channels);
  EXPECT_EQ(CIR_AUDIO_SAMPLE_TYPE_FLOAT, out->desc.u.audio.format.sample_type);
  ASSERT_EQ(1920u * 4, cir_frame_get_payload_len(out));
  const auto* o = reinterpret_cast<const float*>(cir_frame_get_payload(out));
  // With doubles that leave the samples alone, the output is the input again. The small tolerance
  // covers the rounding of scaling to the 16-bit range and back.
  for (size_t i = 0; i < 1920; ++i) EXPECT_NEAR(in[i], o[i], 1e-7) << i;
  // 99 is a starting value that neither expected signal type should match, so the check only
  // passes if the call really wrote its result.
  uint32_t signal = 99;
  EXPECT_EQ(CIR_OK, cir_audio_frame_get_signal_type(out, &signal));
  EXPECT_EQ(CIR_AUDIO_SIGNAL_TYPE_SILENCE, signal);
  float level = 0;
  ASSERT_EQ(CIR_OK, cir_audio_frame_get_audio_processed_level(out, &level));

  // numpy: each block's first 160 planar FLOATS16 values, squared in single
  // precision and averaged in double, summed and halved in single precision.
  const std::string script = R"PY(
x = f32(lines[0])
s16 = np.where(x > 0, x * np.float32(32767), x * np.float32(32768)).astype(np.float32)
left = s16[0::2]
p = [np.float32(np.sum((left[b * 480:b * 480 + 160] * left[b * 480:b * 480 + 160]).astype(np.float64)) / 160) for b in (0, 1)]
m = np.float32(np.float32(p[0] + p[1]) / np.float32(2))
v = float(m) * 2.0 ** -30
print(repr(-127.0 if v < float(np.float32(2e-13)) else 10 * np.log10(v)))
)PY";
  // The blocks are planar, so their first 160 values all belong to the left channel, and the
  // script needs only every second input sample. Its factor 2^-30 is 1 / 32768², which turns a
  // power in the 16-bit range into one relative to full scale; powers under 2e-13 become -127.
  const auto lines = cir_test::RunPy("vqe_level", script, cir_test::BitsLine(in.data(), in.size()) + "\n");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NEAR(std::stod(lines[0]), level, 1e-4);
  EXPECT_EQ(1, F()->first_target_received);
  // The sum over the two blocks is back at zero once the frame is out. Left standing, it would
  // raise the level of the next frame.
  EXPECT_EQ(0.f, F()->out_power_sum);
}

// The completion step on its own: OK_NO_OUTPUT for the first block of a
// frame, the frame with the second; VOICED when either block had voice.
TEST_F(FlowTest, CompletionJoinsTwoBlocksAndTakesTheVoiceFlag) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  // voice holds one flag for each block of the frame, and signal is what the joined frame must
  // then report.
  struct Case {
    uint8_t voice[2];
    uint32_t signal;
  } cases[] = {{{0, 0}, CIR_AUDIO_SIGNAL_TYPE_SILENCE},
               {{1, 0}, CIR_AUDIO_SIGNAL_TYPE_VOICED},
               {{0, 1}, CIR_AUDIO_SIGNAL_TYPE_VOICED},
               {{1, 1}, CIR_AUDIO_SIGNAL_TYPE_VOICED}};
  for (const Case& c : cases) {
    for (int b = 0; b < 2; ++b) {
      // Constant blocks make the numbers easy to follow: the first holds 1000 and the second 2000,
      // so their powers are 1e6 and 4e6.
      std::vector<float> s(160, 1000.f * static_cast<float>(b + 1));
      cir_frame_t* blk =
          cir_audio_frame_create(zone_, 320 * 4, 16000, 1, 160, CIR_AUDIO_SAMPLE_TYPE_FLOATS16, "--", __LINE__);
      memcpy(cir_frame_get_payload(blk), s.data(), 160 * 4);
      cir_frame_set_payload_len(blk, 160 * 4);
      // The completion step takes its facts from this extension: the planar flag and the voice
      // flag go in, and the block's output power is written back to it.
      auto* info = static_cast<cir_vqe_frame_info_t*>(
          cir_frame_make_extension(blk, CIR_FRAME_EXT_ID_VQE, sizeof(cir_vqe_frame_info_t), false));
      info->planar = 1;
      info->voice = c.voice[b];
      int32_t r = 0;
      On([&] { r = _bfw_vqe_on_media_completed(F(), nullptr, blk); });
      // The blocks must come in pairs. Each pass of the outer loop hands in both, so no half frame
      // is left waiting for the next case.
      EXPECT_EQ(b == 0 ? CIR_OK_NO_OUTPUT : CIR_OK, r);
      EXPECT_FLOAT_EQ(1e6f * static_cast<float>((b + 1) * (b + 1)), info->output_power);
      // The block still belongs to the test after the completion call. info is the block's
      // extension, so its power is read before the release and not after it.
      cir_frame_release(blk, nullptr, "test");
    }
    ASSERT_FALSE(out_.empty());
    cir_frame_t* out = out_.back();
    uint32_t signal = 99;
    cir_audio_frame_get_signal_type(out, &signal);
    EXPECT_EQ(c.signal, signal);
    float level = 0;
    cir_audio_frame_get_audio_processed_level(out, &level);
    // The level is the mean of the two block powers over full scale: (1e6 + 4e6) / 2 = 2.5e6,
    // divided by 2^30, which is about -26.3 dB.
    EXPECT_NEAR(10 * std::log10((1e6 + 4e6) / 2 / 1073741824.0), level, 1e-4);
    EXPECT_EQ(320u, out->desc.u.audio.format.samples_per_ch);
    const auto* o = reinterpret_cast<const float*>(cir_frame_get_payload(out));
    // The first sample comes from block one and the last from block two, so the pair also proves
    // the order in which the halves were joined.
    EXPECT_NEAR(1000.f / 32767.f, o[0], 1e-7);
    EXPECT_NEAR(2000.f / 32767.f, o[319], 1e-7);
  }
  EXPECT_EQ(4u, out_.size());
}

// A block a node left split into bands is merged before it joins the frame.
TEST_F(FlowTest, BandSplitBlocksAreMergedBack) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_SWB, 1));
  // Two splitting filters see the same blocks: split works inside the flow through the hook,
  // split2 on the replay below. That way neither filter meets a block twice, and both get the
  // blocks in the same order.
  cir_audio_util_band_filter_t* split = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_SWB, 1, 10);
  cir_audio_util_band_filter_t* merge = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_SWB, 1, 10);
  S().on_block = [&](const std::string& node, cir_frame_t* frame, cir_vqe_frame_info_t* info) {
    if (node != "ns") return;
    auto* p = reinterpret_cast<float*>(cir_frame_get_payload(frame));
    // The split is done in place and the flag is raised with it. The flag is how the flow learns
    // that the payload now holds bands; the nodes behind ns get the block in that state, and the
    // merge follows only at the end.
    cir_audio_util_band_filter_analysis(split, p, p);
    info->band_split = 1;
  };
  // The same split (the node double's) and merge (the flow's) outside the flow.
  cir_audio_util_band_filter_t* split2 = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_SWB, 1, 10);
  std::vector<float> expect;
  for (int k = 0; k < 5; ++k) {
    std::vector<float> in(640);
    // The sine's phase runs on over k * 640 + i, so the five frames form one continuous signal of
    // ten blocks with no jumps between them.
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(k * 640 + static_cast<int>(i))));
    EXPECT_EQ(CIR_OK, CaptureAt(kT0 + k * 20 * kMs, in));
    for (int b = 0; b < 2; ++b) {
      std::vector<float> blk(320);
      // The replay repeats the flow's steps one by one: scale to the 16-bit range, split, merge,
      // and scale back with 32767 or 32768 depending on the sign.
      for (size_t i = 0; i < 320; ++i) blk[i] = ToS16(in[static_cast<size_t>(b) * 320 + i]);
      cir_audio_util_band_filter_analysis(split2, blk.data(), blk.data());
      cir_audio_util_band_filter_synthesis(merge, blk.data(), blk.data());
      for (float v : blk) expect.push_back(v > 0 ? v / 32767.f : v / 32768.f);
    }
  }
  ASSERT_EQ(5u, out_.size());
  size_t at = 0;
  // at runs on over all 5 * 640 = 3200 expected samples, while i starts again with each output
  // frame.
  for (cir_frame_t* out : out_) {
    auto* info = static_cast<cir_vqe_frame_info_t*>(cir_frame_get_extension(out, CIR_FRAME_EXT_ID_VQE));
    ASSERT_NE(nullptr, info);
    // Both flags must be cleared on the way out: the payload is merged and interleaved again, and
    // a flag left at 1 would describe a layout it no longer has.
    EXPECT_EQ(0, info->band_split);
    EXPECT_EQ(0, info->planar);
    const auto* o = reinterpret_cast<const float*>(cir_frame_get_payload(out));
    for (size_t i = 0; i < 640; ++i, ++at) ASSERT_NEAR(expect[at], o[i], 1e-6) << at;
  }
  cir_audio_util_band_filter_release(split2);
  cir_audio_util_band_filter_release(split);
  cir_audio_util_band_filter_release(merge);
}

// Normally the high-pass node reports the input power. When it is switched off nobody fills the
// field, so the flow has to compute the value itself for the nodes that come later.
TEST_F(FlowTest, InputPowerComesFromTheFlowWhenTheHighPassIsOff) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  std::vector<float> powers;
  S().on_block = [&](const std::string& node, cir_frame_t*, cir_vqe_frame_info_t* info) {
    // 7 cannot result from the constant input, so finding it at cng shows that the node's value
    // got through and was not overwritten by the flow. cng is the last node of the line and
    // therefore sees the final state.
    if (node == "hpf") info->input_power = 7.f;
    if (node == "cng") powers.push_back(info->input_power);
  };
  EXPECT_EQ(CIR_OK, CaptureAt(kT0, std::vector<float>(320, 0.5f)));
  ASSERT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_HPF), 0));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 20 * kMs, std::vector<float>(320, 0.5f)));
  ASSERT_EQ(4u, powers.size());
  EXPECT_EQ(7.f, powers[0]);
  EXPECT_EQ(7.f, powers[1]);
  // The second frame's blocks are constant at 0.5 * 32767 = 16383.5 in the flow's working range,
  // so their power is that value squared.
  const float s = 0.5f * 32767.f;
  EXPECT_FLOAT_EQ(s * s, powers[2]);
  EXPECT_FLOAT_EQ(s * s, powers[3]);
  EXPECT_EQ(2, S().seen["hpf"]);
}

// Reset is called straight through the operations table, first on a flow that is only INITED, then
// on a running one with blocks counted and far-end audio buffered.
TEST_F(FlowTest, ResetNeedsAnOpenFlowAndEmptiesItsState) {
  ASSERT_NE(nullptr, Make());
  LogCapture log(4);
  // ok starts out as the opposite of the expected result, so the check fails if the call never
  // sets it.
  bool ok = true;
  On([&] { ok = flow_->def.ops.reset(flow_, false); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.Has("F.VQE", "Invalid status INITED"));
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(CIR_OK, CaptureAt(kT0 + k * 20 * kMs));
  EXPECT_EQ(CIR_OK, FarAt(kT0, Ramp(960, 0.f, 1e-4f)));
  // These two asserts make sure there is something to clear. Three frames are six blocks, and as
  // no far-end audio had arrived by then, their reference was filled up with zeros.
  ASSERT_EQ(6u, cir_vqe_stat_get_frame_count(F()->stat));
  ASSERT_GT(F()->render_zero_filled, 0);
  log.Clear();
  On([&] { ok = flow_->def.ops.reset(flow_, false); });
  EXPECT_TRUE(ok);
  cir_bfw_vqe_t* f = F();
  EXPECT_EQ(0u, cir_vqe_stat_get_frame_count(f->stat));
  // With this flag down, the next capture frame counts as the first one again, and until it comes
  // the render side keeps just 20 ms.
  EXPECT_EQ(0, f->first_target_received);
  EXPECT_EQ(0, f->render_zero_filled);
  EXPECT_EQ(0, f->render_discarded);
  EXPECT_EQ(0, f->render_buffed_samples);
  EXPECT_EQ(0u, f->render_frame_count);
  EXPECT_EQ(0u, osm_array_get_count(f->render_frames));
  EXPECT_EQ(0u, f->delay_total.count);
  EXPECT_EQ(0u, f->delay_win.count);
  EXPECT_TRUE(log.HasPart("completed for all sub-modules and sample buffers"));
  EXPECT_TRUE(log.HasPart("VQE Render describe state"));
}

TEST_F(FlowTest, GetstatFillsKindFiveAndTheRecord) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  for (int k = 0; k < 60; ++k) EXPECT_EQ(CIR_OK, CaptureAt(kT0 + k * 20 * kMs));
  cir_vqe_stat_rec_t rec;
  // The record is filled with a pattern first, so a field that getstat leaves alone cannot pass
  // for a zero or a valid count.
  memset(&rec, 0x5a, sizeof(rec));
  bool ok = false;
  On([&] { ok = flow_->def.ops.getstat(flow_, &rec); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(CIR_VQE_STAT_KIND, rec.kind);
  // The statistics count blocks, not frames: 60 frames of 20 ms give 120.
  EXPECT_EQ(120u, rec.stat.frame_count);
  EXPECT_EQ(20u, rec.stat.noise_in_level.count);
}

// ---- attributes and keys -----------------------------------------------------------

TEST_F(FlowTest, LineKeysSwitchNodesAtOnce) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  // The pointers to members let one loop reach both the node and its flag for each key. A new line
  // key with this behaviour needs just another row.
  struct Case {
    int32_t key;
    cir_module_t* cir_bfw_vqe_t::*node;
    int32_t cir_bfw_vqe_attr_t::*flag;
  } cases[] = {{CIR_FLOW_VQE_KEY_HPF, &cir_bfw_vqe_t::hpf, &cir_bfw_vqe_attr_t::hpf_enabled},
               {CIR_FLOW_VQE_KEY_CD, &cir_bfw_vqe_t::cd, &cir_bfw_vqe_attr_t::cd_enabled},
               {CIR_FLOW_VQE_KEY_GS, &cir_bfw_vqe_t::gs, &cir_bfw_vqe_attr_t::gs_enabled},
               {CIR_FLOW_VQE_KEY_AGC, &cir_bfw_vqe_t::agc, &cir_bfw_vqe_attr_t::agc_enabled},
               {CIR_FLOW_VQE_KEY_VAD, &cir_bfw_vqe_t::vad, &cir_bfw_vqe_attr_t::vad_enabled},
               {CIR_FLOW_VQE_KEY_CNG, &cir_bfw_vqe_t::cng, &cir_bfw_vqe_attr_t::cng_enabled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    cir_module_t* node = F()->*c.node;
    // MODIFY works without an APPLY: the node is off and GET reports 0 as soon as the call
    // returns.
    EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(c.key), 0));
    EXPECT_FALSE(Enabled(node));
    EXPECT_EQ(0, GetInt(c.key));
    // Any value goes; non-zero switches on and get reports the value itself.
    EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(c.key), 5));
    EXPECT_TRUE(Enabled(node));
    EXPECT_EQ(5, GetInt(c.key));
    EXPECT_EQ(5, F()->staged.*c.flag);
    // Set takes only 0 and 1.
    EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(CIR_MOD_CTRL_SET, static_cast<int>(c.key), 5));
  }
  // A switched-off node gets no block.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_GS), 0));
  // The counts start afresh here. agc stands behind gs in the line and still gets its two blocks,
  // so a switched-off node is skipped without holding up the rest.
  S().seen.clear();
  EXPECT_EQ(CIR_OK, CaptureAt(kT0));
  EXPECT_EQ(0, S().seen["gs"]);
  EXPECT_EQ(2, S().seen["agc"]);
}

// The key 0x2200 is 8704 in the log's decimal form. SET, GET and MODIFY each refuse it with their
// own message, already on a flow that has not been opened.
TEST_F(FlowTest, UnknownKeyIsRefusedByEveryParameterHandler) {
  ASSERT_NE(nullptr, Make());
  LogCapture log(4);
  int32_t out = 0;
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(CIR_MOD_CTRL_SET, 0x2200, 1));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(CIR_MOD_CTRL_GET, 0x2200, &out));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(CIR_MOD_CTRL_MODIFY, 0x2200, 1));
  EXPECT_TRUE(log.Has("F.VQE", "Failed to set param. Not registered vqe_ctrl_id:8704"));
  EXPECT_TRUE(log.Has("F.VQE", "Failed to get param. Not registered vqe_ctrl_id:8704"));
  EXPECT_TRUE(log.Has("F.VQE", "Failed to modify param. Not registered vqe_ctrl_id:8704"));
  // An id outside the control map.
  EXPECT_EQ(CIR_ERROR, Ctrl(0x107u, 0));
}

TEST_F(FlowTest, ValueRangesOfSetAndModify) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  LogCapture log(4);
  // value is a double for every row, and is_double decides whether it is passed on as such or cast
  // to int. The key must be given the type it expects, as the variadic-looking calls differ only
  // in that.
  struct Case {
    uint32_t id;
    int32_t key;
    bool is_double;
    double value;
    int32_t result;
  } cases[] = {
      {CIR_MOD_CTRL_SET, CIR_FLOW_VQE_KEY_TX_RES_LEVEL, true, 1.5, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_SET, CIR_FLOW_VQE_KEY_RX_RES_LEVEL, true, -0.1, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_MODIFY, CIR_FLOW_VQE_KEY_TX_RES_LEVEL, true, 2.0, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_MODIFY, CIR_FLOW_VQE_KEY_RX_RES_LEVEL, true, 0.25, CIR_OK},
      {CIR_MOD_CTRL_SET, CIR_FLOW_VQE_KEY_STAT, false, 2, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_SET, CIR_FLOW_VQE_KEY_CNG, false, -1, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_MODIFY, CIR_FLOW_VQE_KEY_AUTO_AEC, false, 3, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_MODIFY, CIR_FLOW_VQE_KEY_STAT, false, 2, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_MODIFY, CIR_FLOW_VQE_KEY_AEC, false, 2, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_MODIFY, CIR_FLOW_VQE_KEY_NS, false, -1, CIR_ERROR_INVALID_VALUE},
      {CIR_MOD_CTRL_SET, CIR_FLOW_VQE_KEY_AEC, false, 0, CIR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const int32_t r = c.is_double ? Ctrl(c.id, static_cast<int>(c.key), c.value)
                                  : Ctrl(c.id, static_cast<int>(c.key), static_cast<int>(c.value));
    EXPECT_EQ(c.result, r);
  }
  // The message prints the value both as an integer and as a double, so 1.5 appears as
  // 1(1.500000). The integer part alone would look like an allowed value.
  EXPECT_TRUE(log.Has("F.VQE", "Invalid value, ctrl_key=8192, value=1(1.500000), should be 0(0.000000) ~ 1(1.000000)"));
  EXPECT_TRUE(log.Has("F.VQE", "Invalid value, ctrl_key=8195, value=2(2.000000), should be 0(0.000000) ~ 1(1.000000)"));
  // A refused value changes nothing: the receive level holds the accepted 0.25, while the transmit
  // level is still at its initial 1.0 after two refusals.
  EXPECT_EQ(0.25, GetDouble(CIR_FLOW_VQE_KEY_RX_RES_LEVEL));
  EXPECT_EQ(1.0, GetDouble(CIR_FLOW_VQE_KEY_TX_RES_LEVEL));
  EXPECT_EQ(1, GetInt(CIR_FLOW_VQE_KEY_STAT));
  // The last row was a SET, so the new 0 stands in the staged set and GET goes on reporting 1.
  EXPECT_EQ(0, F()->staged.aec_enabled);
  EXPECT_EQ(1, GetInt(CIR_FLOW_VQE_KEY_AEC));
}

// The staged transmit level reaches the next block at once; get keeps
// reporting the current one until apply all.
TEST_F(FlowTest, StagedTransmitLevelReachesTheNextBlock) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_TX_RES_LEVEL), 0.5));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 20 * kMs));
  // There is one entry for each block: two at the initial level, then two at the staged 0.5, with
  // no APPLY in between.
  EXPECT_EQ((std::vector<double>{1.0, 1.0, 0.5, 0.5}), S().tx_levels);
  EXPECT_EQ(1.0, GetDouble(CIR_FLOW_VQE_KEY_TX_RES_LEVEL));
  LogCapture log(4);
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_APPLY));
  EXPECT_EQ(0.5, GetDouble(CIR_FLOW_VQE_KEY_TX_RES_LEVEL));
  // The four counted blocks are the two frames captured so far.
  EXPECT_TRUE(log.HasPart("[iagc] Modify resource capture_level(0.500000), frame_count:4"));
  // Modify changes both sets.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_TX_RES_LEVEL), 0.75));
  EXPECT_EQ(0.75, F()->staged.tx_res_level);
  EXPECT_EQ(0.75, GetDouble(CIR_FLOW_VQE_KEY_TX_RES_LEVEL));
}

// Unlike the transmit level, a staged canceller switch has no effect on the blocks until APPLY.
// Going from off to on then also resets the whole flow, while switching off leaves the collected
// state alone.
TEST_F(FlowTest, StagedAecTakesEffectOnApplyAllAndResetsWhenSwitchedOn) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_AEC), 0));
  EXPECT_TRUE(Enabled(F()->aec));
  EXPECT_EQ(1, GetInt(CIR_FLOW_VQE_KEY_AEC));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0));
  EXPECT_EQ(2, S().seen["aec"]);
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_APPLY));
  EXPECT_FALSE(Enabled(F()->aec));
  EXPECT_EQ(0, GetInt(CIR_FLOW_VQE_KEY_AEC));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 20 * kMs));
  // The count stays at the 2 of the frame before the APPLY, so the canceller got neither block of
  // this frame.
  EXPECT_EQ(2, S().seen["aec"]);
  // Four blocks are still counted, so switching off did not reset anything. The same values must
  // be zero after switching on again, and these asserts keep that later check from passing on an
  // empty flow.
  ASSERT_EQ(4u, cir_vqe_stat_get_frame_count(F()->stat));
  ASSERT_EQ(1, F()->first_target_received);
  // Every node got the apply.
  int applies = 0;
  for (const auto& c : S().calls) applies += c.id == CIR_MOD_CTRL_APPLY;
  // One APPLY has been sent so far and the line has nine nodes, so the canceller gets it too
  // although the same call switches it off.
  EXPECT_EQ(9, applies);
  LogCapture log(4);
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_AEC), 1));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_APPLY));
  EXPECT_TRUE(Enabled(F()->aec));
  EXPECT_EQ(1, GetInt(CIR_FLOW_VQE_KEY_AEC));
  EXPECT_TRUE(log.HasPart("completed for all sub-modules and sample buffers"));
  EXPECT_EQ(0u, cir_vqe_stat_get_frame_count(F()->stat));
  EXPECT_EQ(0, F()->first_target_received);
}

// OPENED is enough for an APPLY; the flow need not have been started.
TEST_F(FlowTest, ApplyAllNeedsAnOpenFlow) {
  ASSERT_NE(nullptr, Make());
  LogCapture log(4);
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Ctrl(CIR_MOD_CTRL_APPLY));
  EXPECT_TRUE(log.Has("F.VQE", "Invalid status INITED"));
  ASSERT_TRUE(Open(CIR_AUDIO_BW_TYPE_WB, 1));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_APPLY));
  EXPECT_TRUE(log.HasPart("On apply all"));
}

// One key stands for two nodes, the one before the canceller and the one behind it. They must
// change together, or half of the suppression would go on running.
TEST_F(FlowTest, NoiseSuppressorKeySwitchesBothNodes) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_NS), 0));
  EXPECT_FALSE(Enabled(F()->pre_ns));
  EXPECT_FALSE(Enabled(F()->ns));
  EXPECT_EQ(0, F()->staged.ns_enabled);
  EXPECT_EQ(CIR_OK, CaptureAt(kT0));
  EXPECT_EQ(0, S().seen["ns"] + S().seen["pre_ns"]);
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_NS), 1));
  EXPECT_TRUE(Enabled(F()->pre_ns));
  EXPECT_TRUE(Enabled(F()->ns));
}

// Node keys go to the node with the same control id and the node's key.
TEST_F(FlowTest, NodeKeysAreForwarded) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(Open(CIR_AUDIO_BW_TYPE_WB, 1));
  // What the node refuses comes back as it is: the double knows no value yet.
  int32_t v = 0;
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(CIR_MOD_CTRL_GET, static_cast<int>(CIR_FLOW_VQE_KEY_VAD_INTENSITY), &v));
  // key is the flow's own number and node_key the one the node must receive. The two are
  // translated and not passed through, so a mistake in the mapping would set another parameter of
  // the node.
  struct Case {
    int32_t key;
    const char* node;
    int32_t node_key;
    bool is_double;
    double value;
  } cases[] = {
      {CIR_FLOW_VQE_KEY_AGC_PAUSE_ANALOG, "agc", CIR_VQE_KEY_AGC_PAUSE_ANALOG, false, 1},
      {CIR_FLOW_VQE_KEY_NS_BYPASS, "ns", CIR_VQE_KEY_NS_BYPASS, false, 1},
      {CIR_FLOW_VQE_KEY_CD_THRESHOLD, "cd", CIR_VQE_KEY_CD_THRESHOLD, true, 0.5},
      {CIR_FLOW_VQE_KEY_AEC_INTENSITY, "aec", CIR_VQE_KEY_AEC_INTENSITY, false, 3},
      {CIR_FLOW_VQE_KEY_AEC_EXTEND_FILTER, "aec", CIR_VQE_KEY_AEC_EXTEND_FILTER, false, 1},
      {CIR_FLOW_VQE_KEY_NS_INTENSITY, "ns", CIR_VQE_KEY_NS_INTENSITY, false, 2},
      {CIR_FLOW_VQE_KEY_GS_GAIN, "gs", CIR_VQE_KEY_GS_GAIN, true, 2.5},
      {CIR_FLOW_VQE_KEY_AGC_TARGET_DB, "agc", CIR_VQE_KEY_AGC_TARGET_DB, false, 3},
      {CIR_FLOW_VQE_KEY_AGC_GAIN_DB, "agc", CIR_VQE_KEY_AGC_GAIN_DB, false, 9},
      {CIR_FLOW_VQE_KEY_AGC_MODE, "agc", CIR_VQE_KEY_AGC_MODE, false, 1},
      {CIR_FLOW_VQE_KEY_VAD_INTENSITY, "vad", CIR_VQE_KEY_VAD_INTENSITY, false, 3},
      {CIR_FLOW_VQE_KEY_CNG_LEVEL, "cng", CIR_VQE_KEY_CNG_NOISE_DB, false, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Both ids must arrive unchanged, since it is the node that holds the staged and the current
    // value of its own parameters, not the flow.
    for (uint32_t id : {CIR_MOD_CTRL_SET, CIR_MOD_CTRL_MODIFY}) {
      S().calls.clear();
      const int32_t r = c.is_double ? Ctrl(id, static_cast<int>(c.key), c.value)
                                    : Ctrl(id, static_cast<int>(c.key), static_cast<int>(c.value));
      EXPECT_EQ(CIR_OK, r);
      // Exactly one call is allowed, which also proves that no other node was given the value.
      ASSERT_EQ(1u, S().calls.size());
      EXPECT_EQ(c.node, S().calls[0].node);
      EXPECT_EQ(id, S().calls[0].id);
      EXPECT_EQ(c.node_key, S().calls[0].key);
      EXPECT_EQ(c.value, S().calls[0].value);
    }
    if (c.is_double)
      EXPECT_EQ(c.value, GetDouble(c.key));
    else
      EXPECT_EQ(static_cast<int32_t>(c.value), GetInt(c.key));
  }
}

// The key controls two things at once: the flow's own statistics and the metrics of the canceller.
// The canceller is asked first, and only its consent lets the flow change its own state.
TEST_F(FlowTest, StatisticsKeySwitchesTheCancellerMetrics) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(CIR_OK, CaptureAt(kT0 + k * 20 * kMs));
  LogCapture log(4);
  S().calls.clear();
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_STAT), 0));
  ASSERT_EQ(1u, S().calls.size());
  EXPECT_EQ("aec", S().calls[0].node);
  EXPECT_EQ(CIR_MOD_CTRL_MODIFY, S().calls[0].id);
  EXPECT_EQ(CIR_VQE_KEY_AEC_METRICS, S().calls[0].key);
  EXPECT_EQ(0.0, S().calls[0].value);
  EXPECT_TRUE(log.Has("F.VQE", "Disable VQE stat"));
  EXPECT_EQ(0, GetInt(CIR_FLOW_VQE_KEY_STAT));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 80 * kMs));
  // The six blocks counted before the switch are gone, and the two of this frame were not added.
  EXPECT_EQ(0u, cir_vqe_stat_get_frame_count(F()->stat));
  // The canceller refusing its metrics leaves everything as it was.
  S().aec_refuses_metrics = true;
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_STAT), 1));
  EXPECT_EQ(0, GetInt(CIR_FLOW_VQE_KEY_STAT));
  S().aec_refuses_metrics = false;
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_STAT), 1));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 100 * kMs));
  // Only the frame captured after switching on again is counted; the earlier ones do not come
  // back.
  EXPECT_EQ(2u, cir_vqe_stat_get_frame_count(F()->stat));
}

// Four conditions are checked on enabling: the flow's flags for statistics, voice detection and
// the canceller, and then the metrics as the canceller itself reports them.
TEST_F(FlowTest, AutomaticAdjustmentNeedsStatisticsVadAecAndMetrics) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  LogCapture log(4);
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_VAD), 0));
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AUTO_AEC), 1));
  EXPECT_TRUE(log.Has("F.VQE", "Failed to enable auto aec. One or more status are disabled, stat(1), vad(0), aec(1)"));
  EXPECT_EQ(0, GetInt(CIR_FLOW_VQE_KEY_AUTO_AEC));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_VAD), 1));
  // The canceller's metrics read as off.
  S().current["aec"][CIR_VQE_KEY_AEC_METRICS] = 0;
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AUTO_AEC), 1));
  EXPECT_TRUE(log.Has("F.VQE", "Failed to enable auto aec. node_aec statistics is disabled"));
  S().current["aec"][CIR_VQE_KEY_AEC_METRICS] = 1;
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AUTO_AEC), 1));
  EXPECT_TRUE(log.Has("F.VQE", "Enable auto aec adjustment"));
  EXPECT_EQ(1, GetInt(CIR_FLOW_VQE_KEY_AUTO_AEC));
  // The key's value and the adjuster's own switch are separate fields, so both are checked.
  EXPECT_EQ(1, F()->adj.enabled);
  // A staged request that fails still stands in the current set afterwards.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AUTO_AEC), 0));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_VAD), 0));
  // SET accepts the 1 although voice detection is off; the conditions are looked at only when
  // APPLY tries to switch the adjustment on.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_AUTO_AEC), 1));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_APPLY));
  EXPECT_EQ(1, GetInt(CIR_FLOW_VQE_KEY_AUTO_AEC));
  EXPECT_EQ(0, F()->adj.enabled);
}

// The receive side's configuration: only the gain shifter and the gain
// control run, and nothing is gathered.
TEST_F(FlowTest, ReceiveSideConfigurationRunsGainShifterAndGainControlOnly) {
  ASSERT_NE(nullptr, Make());
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_AGC_TARGET_DB), 3));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_SET, static_cast<int>(CIR_FLOW_VQE_KEY_AGC_GAIN_DB), 0));
  // These are staged on a flow that is not yet open, and no APPLY follows. The nodes get no block
  // after the start below, so opening takes over what was staged before it.
  for (int32_t key : {CIR_FLOW_VQE_KEY_VAD, CIR_FLOW_VQE_KEY_CNG, CIR_FLOW_VQE_KEY_STAT, CIR_FLOW_VQE_KEY_CD,
                      CIR_FLOW_VQE_KEY_HPF, CIR_FLOW_VQE_KEY_AEC, CIR_FLOW_VQE_KEY_NS})
    EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_SET, static_cast<int>(key), 0));
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 2));
  for (int k = 0; k < 80; ++k) EXPECT_EQ(CIR_OK, CaptureAt(kT0 + k * 20 * kMs));
  // 80 frames of two blocks each make 160 for each node that is still on.
  EXPECT_EQ(160, S().seen["gs"]);
  EXPECT_EQ(160, S().seen["agc"]);
  for (const char* n : {"cd", "hpf", "pre_ns", "aec", "ns", "vad", "cng"}) EXPECT_EQ(0, S().seen[n]) << n;
  EXPECT_EQ(80u, out_.size());
  cir_vqe_stat_rec_t rec;
  memset(&rec, 0x5a, sizeof(rec));
  On([&] { flow_->def.ops.getstat(flow_, &rec); });
  const cir_vqe_stat_t zero{};
  // The whole structure is compared with a zeroed one. As the record was filled with a pattern,
  // getstat must write all of it even when nothing was gathered.
  EXPECT_EQ(0, memcmp(&zero, &rec.stat, sizeof(zero)));
  EXPECT_EQ(0.0, S().pending["agc"][CIR_VQE_KEY_AGC_GAIN_DB]);
  EXPECT_EQ(3.0, S().pending["agc"][CIR_VQE_KEY_AGC_TARGET_DB]);
  // The gain control still gets its reference.
  EXPECT_EQ(160u, S().agc_refs.size());
  EXPECT_TRUE(S().aec_refs.empty());
}

// ---- render side --------------------------------------------------------------------

TEST_F(FlowTest, RenderLineIsHandedOutAndResamplesToTheFlowRate) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  cir_media_line_t* line = nullptr;
  EXPECT_EQ(CIR_OK, Ctrl(CIR_FLOW_VQE_CTRL_GET_RENDER_LINE, &line));
  // The caller gets the flow's own line and not a copy, so it must not outlast the flow.
  EXPECT_EQ(F()->render_line, line);
  // The line's address must equal that of its unit's interface, so that the one pointer can be
  // used as either. This holds only while the interface stays at the very beginning of the
  // structure.
  EXPECT_EQ(static_cast<void*>(line), static_cast<void*>(&line->unit.iface));
  // 20 ms at 32 kHz become 960 samples at 48 kHz.
  EXPECT_EQ(CIR_OK, Far(FloatFrame(zone_, 32000, 1, Ramp(640, 0.f, 1e-4f), kT0)));
  EXPECT_EQ(960, F()->render_buffed_samples);
  ASSERT_EQ(1u, osm_array_get_count(F()->render_frames));
  auto* kept = static_cast<cir_frame_t*>(osm_array_obj_get(F()->render_frames, 0));
  EXPECT_EQ(48000u, kept->desc.u.audio.format.sample_rate);
  // Resampling must keep the frame's time, because the render delay is computed from it.
  EXPECT_EQ(kT0, kept->desc.media_time);
}

// The render line's resampler brings the far end to the flow's channel
// count; what it passes unconverted but does not fit is dropped.
TEST_F(FlowTest, FarEndFramesOfAnotherFormatAreConvertedOrDropped) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 2));
  LogCapture log(4);
  // 960 interleaved values are only 480 samples for each of two channels. Rate and channel count
  // already match the flow, so the resampler has nothing to convert and the false description gets
  // as far as the flow's own check.
  cir_frame_t* shorty = FloatFrame(zone_, 48000, 2, Ramp(960, 0.f, 1e-4f), kT0);
  shorty->desc.u.audio.format.samples_per_ch = 960;  // promises twice what it holds
  // A dropped frame still returns OK, so the caller is not told; the log line is the only sign of
  // it.
  EXPECT_EQ(CIR_OK, Far(shorty));
  EXPECT_EQ(0, F()->render_buffed_samples);
  EXPECT_EQ(0u, osm_array_get_count(F()->render_frames));
  EXPECT_TRUE(log.HasPart("Rendered frame is not in the flow's format"));
  // A frame without a time is kept, with its line.
  EXPECT_EQ(CIR_OK, Far(FloatFrame(zone_, 48000, 2, Ramp(960, 0.f, 1e-4f), 0)));
  EXPECT_EQ(480, F()->render_buffed_samples);
  EXPECT_TRUE(log.Has("F.VQE", "Rendered frame created time is 0. frame created time must be set"));
  // A mono far end becomes stereo on its way in.
  EXPECT_EQ(CIR_OK, Far(FloatFrame(zone_, 48000, 1, Ramp(960, 0.f, 1e-4f), kT0)));
  const uint64_t kept = osm_array_get_count(F()->render_frames);
  ASSERT_GT(kept, 0u);
  // The newest entry is looked up by count and not by a fixed index, since before the first
  // capture frame older audio may already have been dropped to keep within 20 ms.
  auto* last = static_cast<cir_frame_t*>(osm_array_obj_get(F()->render_frames, static_cast<int32_t>(kept - 1)));
  EXPECT_EQ(2u, last->desc.u.audio.format.channels);
  EXPECT_EQ(960u, last->desc.u.audio.format.samples_per_ch);
}

// Until capture begins nobody consumes the far end, so it would pile up and start out with a long
// delay. Keeping just the newest 20 ms avoids that.
TEST_F(FlowTest, BeforeTheFirstCaptureOnlyTwentyMillisecondsStay) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  for (int k = 0; k < 5; ++k) EXPECT_EQ(CIR_OK, FarAt(kT0 + k * 20 * kMs, Ramp(960, static_cast<float>(k), 0.f)));
  EXPECT_EQ(960, F()->render_buffed_samples);
  // Five frames of 960 went in and one stayed, so four were discarded; the time checked below
  // shows that the last one survived.
  EXPECT_EQ(4 * 960, F()->render_discarded);
  ASSERT_EQ(1u, osm_array_get_count(F()->render_frames));
  auto* kept = static_cast<cir_frame_t*>(osm_array_obj_get(F()->render_frames, 0));
  EXPECT_EQ(kT0 + 80 * kMs, kept->desc.media_time);
  // After the first capture frame up to 400 ms stay.
  LogCapture log(4);
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 80 * kMs));
  EXPECT_TRUE(
      log.HasPart("Receive the first target audio frame. discarded render sample:3840(80.0 ms), zero filled "
                  "render sample:0(0.0 ms), remain render sample:960(20.0 ms)"));
  for (int k = 0; k < 25; ++k) EXPECT_EQ(CIR_OK, FarAt(kT0 + 100 * kMs + k * 20 * kMs, Ramp(960, 0.f, 0.f)));
  // The first capture frame used up the 960 samples that were left. The 25 new frames then bring
  // 24000, of which 19200 (400 ms at 48 kHz) stay; the other 4800 are five more frames, which
  // gives nine discarded in total.
  EXPECT_EQ(19200, F()->render_buffed_samples);
  EXPECT_EQ(9 * 960, F()->render_discarded);
}

TEST_F(FlowTest, OldFarEndAudioIsDroppedInTenMillisecondSteps) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  // This frame gets the special handling of a first capture out of the way. Its references are
  // then cleared, so the lists below hold just the blocks of the frame under test.
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 - 200 * kMs));  // the first capture frame: dry, zero filled
  ASSERT_EQ(960, F()->render_zero_filled);
  S().aec_refs.clear();
  S().agc_refs.clear();
  const int64_t t = kT0;
  const std::vector<float> a = Ramp(960, 0.1f, 1e-5f);
  const std::vector<float> b = Ramp(960, -0.1f, -1e-5f);
  EXPECT_EQ(CIR_OK, FarAt(t - 60 * kMs, a));
  EXPECT_EQ(CIR_OK, FarAt(t - 40 * kMs, b));
  LogCapture log(4);
  EXPECT_EQ(CIR_OK, CaptureAt(t));
  // The first block drops 10 ms of the 60 ms old frame; the rest of it and
  // then the 40 ms old frame are the references.
  EXPECT_EQ(480, F()->render_discarded);
  ASSERT_EQ(2u, S().aec_refs.size());
  for (size_t i = 0; i < 480; ++i) {
    EXPECT_EQ(ToS16(a[480 + i]), S().aec_refs[0].samples[i]);
    EXPECT_EQ(ToS16(b[i]), S().aec_refs[1].samples[i]);
  }
  EXPECT_EQ(1, S().aec_refs[0].planar);
  // Before the drop the delay is 60 ms, which is too long. Dropping 10 ms leaves the other half of
  // that frame in the sample buffer (10 ms), and the next frame is 40 ms old, so the delay becomes
  // 40 + 10 = 50 and no second step is taken.
  EXPECT_TRUE(
      log.HasPart("Render delay is too long. Discard 480 rendered samples.(10.0 msec). Render delay "
                  "time:50(frame_diff_ms:40 + asb_ms:10)"));
  // 1920 samples came in, 480 were dropped and the two blocks used 960, so the second half of the
  // newer frame remains.
  EXPECT_EQ(480, F()->render_buffed_samples);
  EXPECT_EQ(960, F()->render_zero_filled);
  EXPECT_EQ(2u, S().agc_refs.size());
  EXPECT_EQ(S().aec_refs[1].samples, S().agc_refs[1].samples);
  // The window statistics got both blocks' delays.
  EXPECT_EQ(4u, F()->delay_win.count);
  EXPECT_EQ(50, F()->delay_win.max);
}

// Far-end audio with a time far ahead of the capture is delayed by adding zeros in front of it,
// but just 10 ms are added in one call, even if that does not bring the delay into the window.
TEST_F(FlowTest, NewFarEndAudioGetsOneStepOfZeros) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 - 200 * kMs));
  const int64_t zero_before = F()->render_zero_filled;
  EXPECT_EQ(CIR_OK, FarAt(kT0 + 150 * kMs, Ramp(960, 0.2f, 0.f)));
  LogCapture log(4);
  // The synchronising step is called on its own, so no block is read afterwards and the counters
  // show its effect alone.
  On([&] { _bfw_vqe_render_sync_audio(F(), kT0); });
  EXPECT_EQ(zero_before + 480, F()->render_zero_filled);
  EXPECT_EQ(480u, cir_audio_sample_buff_get_sample_count(F()->render_asb));
  EXPECT_EQ(960 + 480, F()->render_buffed_samples);
  // The frame is 150 ms ahead, a difference of -150. The 10 ms of zeros now in the sample buffer
  // bring it to -140, which is still outside the window, yet nothing more is added.
  EXPECT_TRUE(
      log.HasPart("Render delay is too short. Zerofill 480 rendered samples.(10.0 msec). Render delay "
                  "time:-140(frame_diff_ms:-150 + asb_ms:10)"));
  EXPECT_EQ(-140, F()->delay_win.last);
  // 110 ms: inside the window, nothing added.
  On([&] { _bfw_vqe_render_sync_audio(F(), kT0 + 50 * kMs); });
  EXPECT_EQ(zero_before + 480, F()->render_zero_filled);
}

// When the far end has too little audio, the canceller still gets a full block for each capture
// block, with zeros in the place of what is missing.
TEST_F(FlowTest, DryReferenceIsCompletedWithZeros) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_SWB, 2));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0));
  EXPECT_EQ(CIR_OK, FarAt(kT0 + 20 * kMs, Ramp(640, 0.3f, 0.f)));  // 10 ms of stereo at 32 kHz
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 20 * kMs));
  ASSERT_EQ(4u, S().aec_refs.size());
  // Blocks 0 and 1 belong to the first frame, before any far-end audio had come. Block 3 is the
  // second half of the next frame, after the 10 ms that did arrive were used up in block 2.
  for (size_t b : {0u, 1u, 3u})
    for (float v : S().aec_refs[b].samples) ASSERT_EQ(0.f, v) << b;
  ASSERT_EQ(640u, S().aec_refs[2].samples.size());
  EXPECT_EQ(ToS16(0.3f), S().aec_refs[2].samples[0]);
  EXPECT_EQ(ToS16(0.3f), S().aec_refs[2].samples[639]);
  // A block is 320 samples for each channel at 32 kHz, and three of the four were dry.
  EXPECT_EQ(3 * 320, F()->render_zero_filled);
  EXPECT_EQ(0, F()->render_buffed_samples);
  EXPECT_EQ(4u, F()->render_frame_count);
}

// The reference is only prepared when the canceller or the gain control will use it. With both
// off, the capture path leaves the render buffers and their statistics alone.
TEST_F(FlowTest, NoReferenceWithoutCancellerAndGainControl) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AEC), 0));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AGC), 0));
  EXPECT_EQ(CIR_OK, FarAt(kT0, Ramp(320, 0.1f, 0.f)));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 20 * kMs));
  EXPECT_TRUE(S().aec_refs.empty());
  EXPECT_TRUE(S().agc_refs.empty());
  EXPECT_EQ(0u, F()->render_frame_count);
  EXPECT_EQ(0u, F()->delay_win.count);
  EXPECT_EQ(0u, F()->buffed_total.count);
  EXPECT_EQ(0, F()->render_zero_filled);
  // The 320 samples received are all still there after two capture frames, so nothing was read in
  // the meantime.
  EXPECT_EQ(320, F()->render_buffed_samples);
  // The gain control alone still takes its reference.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AGC), 1));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 40 * kMs));
  EXPECT_EQ(2u, S().agc_refs.size());
  EXPECT_TRUE(S().aec_refs.empty());
}

// After a change of the echo path the buffered far-end audio no longer fits, so the canceller is
// told and the reference buffers and their counters start from nothing.
TEST_F(FlowTest, EchoPathChangeEmptiesTheReference) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(CIR_OK, FarAt(kT0 + k * 20 * kMs, Ramp(960, 0.1f, 0.f)));
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 100 * kMs));
  EXPECT_EQ(CIR_OK, FarAt(kT0 + 120 * kMs, Ramp(960, 0.1f, 0.f)));
  // Six far-end frames before the first capture force discards, and the seventh leaves audio
  // waiting. Without these asserts the zeros checked afterwards would prove nothing.
  ASSERT_GT(F()->render_discarded, 0);
  ASSERT_GT(F()->render_buffed_samples, 0);
  LogCapture log(4);
  EXPECT_EQ(CIR_OK, Ctrl(CIR_FLOW_VQE_CTRL_ECHO_PATH_CHANGE));
  EXPECT_EQ(1, S().echo_path_changes);
  EXPECT_EQ(0, F()->render_buffed_samples);
  EXPECT_EQ(0, F()->render_discarded);
  EXPECT_EQ(0, F()->render_zero_filled);
  EXPECT_EQ(0u, osm_array_get_count(F()->render_frames));
  EXPECT_EQ(0u, cir_audio_sample_buff_get_sample_count(F()->render_asb));
  EXPECT_TRUE(log.Has("F.VQE", "echo path changed. aec filter and reference buffer are initialized."));
  S().aec_refs.clear();
  EXPECT_EQ(CIR_OK, CaptureAt(kT0 + 140 * kMs));
  ASSERT_EQ(2u, S().aec_refs.size());
  // No far-end audio arrived after the change, so the next reference must be silent. An old sample
  // left in either buffer would show up here.
  for (float v : S().aec_refs[0].samples) ASSERT_EQ(0.f, v);
}

// With two channels a discard that meets a short sample buffer drops what
// the buffer holds and goes on with the next frame: the counters fall by
// what really went.
TEST_F(FlowTest, DiscardFromAShortSampleBufferCountsWhatWasDropped) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 2));
  // Capturing a frame first lifts the limit from 20 ms to 400 ms. Otherwise the 1260 samples built
  // up below would be cut to 960 on arrival.
  EXPECT_EQ(CIR_OK, CaptureAt(kT0));
  const int64_t zero_filled = F()->render_zero_filled;
  cir_bfw_vqe_t* f = F();
  const std::vector<float> head = Ramp(300 * 2, 1.f, 1.f);
  const std::vector<float> frame = Ramp(960 * 2, 1000.f, 1.f);
  std::vector<float> rest(260 * 2);
  bool ok = false;
  On([&] {
    cir_audio_sample_buff_write(f->render_asb, 300, head.data());
    // The counter covers the sample buffer and the waiting frames together. As the test writes
    // past the flow's own path, it has to add the 300 by hand to keep the two in step.
    f->render_buffed_samples += 300;
  });
  EXPECT_EQ(CIR_OK, FarAt(kT0, frame));
  ASSERT_EQ(1260, f->render_buffed_samples);
  // Of the 1000 samples to drop, 300 come from the sample buffer and the other 700 from the frame,
  // which leaves 960 - 700 = 260. All counts are for one channel.
  On([&] { ok = _bfw_vqe_render_discard_oldest_samples(f, 1000); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(1000, f->render_discarded);
  EXPECT_EQ(260, f->render_buffed_samples);
  EXPECT_EQ(zero_filled, f->render_zero_filled);
  uint32_t held = 0;
  On([&] {
    held = cir_audio_sample_buff_get_sample_count(f->render_asb);
    cir_audio_sample_buff_read(f->render_asb, 260, static_cast<uint32_t>(rest.size() * 4), rest.data());
  });
  EXPECT_EQ(260u, held);
  // What stays is the frame's last 260 sample instants.
  EXPECT_EQ(frame[700 * 2], rest[0]);
  EXPECT_EQ(frame.back(), rest.back());
  // More than is buffered: nothing is dropped.
  On([&] {
    f->render_buffed_samples = 0;
    ok = _bfw_vqe_render_discard_oldest_samples(f, 1);
  });
  EXPECT_FALSE(ok);
}

// The report is due by blocks and not by frames: 100 frames make 200 blocks, so exactly one must
// appear.
TEST_F(FlowTest, RenderStatePrintEveryTwoHundredBlocks) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  LogCapture log(4);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(CIR_OK, FarAt(kT0 + k * 20 * kMs, Ramp(320, 0.f, 0.f)));
    EXPECT_EQ(CIR_OK, CaptureAt(kT0 + k * 20 * kMs));
  }
  int prints = 0;
  std::string text;
  for (const auto& l : log.Lines())
    if (l.text.find("VQE Render describe state") != std::string::npos) {
      ++prints;
      text = l.line;
    }
  EXPECT_EQ(1, prints);
  EXPECT_NE(std::string::npos, text.find("[200] VQE Render describe state"));
  EXPECT_NE(std::string::npos, text.find("      Time diff(ms)(tar's ts - ref's ts) "));
  EXPECT_NE(std::string::npos, text.find("cnt=200)/"));
  EXPECT_NE(std::string::npos, text.find("Total discarded sample count:0, Total zero filled sample count:"));
  // The window statistics start again after each report, while the totals keep running.
  EXPECT_EQ(0u, F()->delay_win.count);
  EXPECT_EQ(200u, F()->delay_total.count);
}

// ---- automatic adjustment through the flow ------------------------------------------

TEST_F(FlowTest, LoudEchoDeliversRenderLevelEvents) {
  ASSERT_NE(nullptr, Make());
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_WB, 1));
  ASSERT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AUTO_AEC), 1));
  // The handler may run on another thread than the test, so both take the mutex before they touch
  // the vectors.
  struct Got {
    std::mutex mu;
    std::vector<float> volumes;
    std::vector<void*> sources;
  } got;
  // The handler is a plain function pointer, so the lambda cannot capture anything and gets its
  // Got through the event's user data.
  osm_evtq_handler_t handler = [](osm_evtq_event_t* ev) {
    auto* g = static_cast<Got*>(ev->user_data);
    cir_event_t* e = cir_event_from_evtq(ev);
    std::lock_guard<std::mutex> l(g->mu);
    g->volumes.push_back(e->param.f);
    // An event that does not come from a module is stored as null, which makes the comparison with
    // the flow below fail.
    g->sources.push_back(e->src.kind == CIR_EVENT_SRC_MODULE ? e->src.obj : nullptr);
  };
  osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_VQE_RENDER_LEVEL_ADJ, handler, &got, nullptr);
  const float loud = static_cast<float>(cir_audio_util_db_to_power(-10.f, CIR_AUDIO_SAMPLE_TYPE_FLOATS16));
  S().on_block = [&](const std::string& node, cir_frame_t*, cir_vqe_frame_info_t* info) {
    // The doubles play the echo: hpf reports a loud input at -10 dB and aec flags the block as
    // echo. The real samples stay quiet, since only the reported numbers matter for the
    // adjustment.
    if (node == "hpf") info->input_power = loud;
    if (node == "aec") {
      info->echo = 1;
      info->aec_metric_word1 = 1;
    }
  };
  // The echo output is the block's own level: keep it quiet (-60 dB).
  const float q = std::sqrt(static_cast<float>(cir_audio_util_db_to_power(-60.f, CIR_AUDIO_SAMPLE_TYPE_FLOAT)));
  // 350 frames are 7 seconds of audio or 700 blocks: 50 frames to begin with and then twelve
  // stretches of 25.
  for (int k = 0; k < 50 + 25 * 12; ++k) ASSERT_EQ(CIR_OK, CaptureAt(kT0 + k * 20 * kMs, std::vector<float>(320, q)));
  // The handler is taken off before the results are read, and before got, which lives on this
  // stack frame, goes away.
  osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_VQE_RENDER_LEVEL_ADJ, handler);
  std::lock_guard<std::mutex> l(got.mu);
  ASSERT_GE(got.volumes.size(), 6u);
  EXPECT_NEAR(0.9336, got.volumes.back(), 1e-4);
  for (void* s : got.sources) EXPECT_EQ(static_cast<void*>(flow_), s);
  // The echo canceller went to the floor of a -10 dB echo.
  EXPECT_EQ(6, S().intensity);
}

}  // namespace
