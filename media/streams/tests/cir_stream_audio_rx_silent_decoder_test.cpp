// The device pull of the audio receive stream when the decoder produces
// nothing: a pass-through double registered under the decoder flow's real
// name before the engine registers its own (a lookup by name and class
// takes the first registered, so every stream of this program gets the
// double) swallows every frame. The on-demand playout must give up
// after its bounded number of steps, and the pull must hand over what the
// sample buffer held followed by silence, never the frame's old bytes.
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/core/cir_mod_factory.h"
#include "media/streams/tests/cir_stream_audio_rx_harness.h"
#include "runtime/tests/osm_test_log.h"

namespace {

int32_t Swallow(cir_module_t*, const cir_origin_t*, cir_frame_t*) { return CIR_OK_NO_OUTPUT; }
bool Yes(cir_module_t*) { return true; }
bool YesArg(cir_module_t*, void*) { return true; }

bool RegisterSilentDecoder() {
  static const cir_module_def_t kDef = {
      "audio_decoder",
      "bmod",
      50,
      CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO,
      0,
      2,
      {nullptr, YesArg, Yes, Yes, Yes, nullptr, nullptr, nullptr, nullptr, nullptr, Swallow},
      nullptr,
      0,
  };
  osm_init();
  cir_mod_factory_init();
  const bool ok = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "audio_decoder", "bmod",
                                                  static_cast<int32_t>(sizeof(cir_module_t)), &kDef);
  rxtest::Engine();  // the engine's own registrations come after
  return ok;
}

float At(const std::vector<uint8_t>& pcm, size_t i) {
  float f = 0;
  memcpy(&f, pcm.data() + i * sizeof f, sizeof f);
  return f;
}

TEST(RxSilentDecoder, PullEndsAfterTheBoundedStepsWithSilenceWhereTheBufferFellShort) {
  ASSERT_TRUE(RegisterSilentDecoder());
  ASSERT_EQ(0, kdispatch_testclock_enable());  // the play timer stays still
  {
    rxtest::Rx rx;
    ASSERT_NE(nullptr, rx.s_);
    ASSERT_TRUE(rx.Open());
    ASSERT_TRUE(rx.Start());
    // Frames to play, so that the steps play real frames as well.
    for (uint32_t i = 0; i < 8; ++i) {
      rxtest::SrcFrame f{};
      f.ts = rxtest::kTs0 + i * rxtest::kFrameTs;
      f.seq = static_cast<uint16_t>(1000 + i);
      f.sent = true;
      f.talk = true;
      f.marker = i == 0;
      f.sig = CIR_AUDIO_SIGNAL_TYPE_VOICED;
      f.chunk = 1;
      ASSERT_EQ(0, rx.Put(rxtest::Packet(f, rxtest::Pool().Frame(0), cir_stream_get_frame_zone(rx.s_)),
                          static_cast<int64_t>(kdispatch_now_ns())));
    }
    rx.Sync();
    // The buffer holds 100 samples of 0.25.
    rx.On([&] {
      std::vector<float> q(100, 0.25f);
      cir_audio_sample_buff_write(rx.rec()->asb, 100, q.data());
    });
    LogCapture cap(3);
    struct Case {
      uint32_t samples;  // per pull, 48 kHz mono FLOAT
      int64_t steps;     // the bound: whole frames of the pull, plus two
      size_t held;       // samples the buffer had
    } cases[] = {{480, 2, 100}, {1920, 4, 0}, {960, 3, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.samples);
      const int64_t before = rx.Snap(false).ondemand;
      std::vector<uint8_t> pcm;
      // The harness fills the frame with 0x5c bytes before the pull.
      EXPECT_EQ(0, rx.Pull(c.samples, &pcm));
      ASSERT_EQ(c.samples * sizeof(float), pcm.size());
      EXPECT_EQ(c.steps, rx.Snap(false).ondemand - before);
      for (size_t i = 0; i < c.held; ++i) ASSERT_EQ(0.25f, At(pcm, i)) << i;
      for (size_t b = c.held * sizeof(float); b < pcm.size(); ++b) ASSERT_EQ(0, pcm[b]) << "byte " << b;
    }
    // Logged once: the clock stands still, so the next second never came.
    int logged = 0;
    for (const auto& l : cap.Lines()) logged += l.text.rfind("Un-expected case. read_sample=", 0) == 0;
    EXPECT_EQ(1, logged);
    EXPECT_TRUE(cap.Has("S.A.RX", "Un-expected case. read_sample=100 samples_to_read=480"));
    const rxtest::Snapshot n = rx.Snap(false);
    EXPECT_EQ(0u, n.asb);
    EXPECT_GT(n.played + n.gplc + n.pplc, 0) << "the steps played";
  }
  kdispatch_testclock_disable();
}

}  // namespace
