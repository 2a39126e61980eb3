// The 1:1 call's real-time audio paths against the recording stand-in of the
// core: one DidCapture and one WillPlay per 10 ms block at 48 kHz mono float,
// in a connected call. Targets: no heap allocation (counted over the whole
// process while the pairs run) and under 20 us per pair.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platforms_win32_bench_heap.h"
#include "sonavi_core_fake.h"
#include "sonavi_session_test_util.h"
#include "sonavicallimpl.h"
#include "sonavicoreeventparam.h"

namespace {

using namespace Sonavi;

void BM_CaptureAndPlayPer10ms(benchmark::State& state) {
  if (!sonavi_test::StartBenchSessionManager()) {
    state.SkipWithError("manager not initialised");
    return;
  }
  CallInitParam* param = CallInitParam::CreateWithAPIKey("key");
  auto* call = new SonaviCallImpl(param);
  if (!call->MakeCall().bSuccess) {
    state.SkipWithError("call not made");
    call->Release();
    param->Release();
    return;
  }
  sonavi_event_t connected{};
  connected.type = SONAVI_EVENT_TYPE_CALL_CONNECTED;
  CoreEventParam* event = CoreEventParam::Create(&connected);
  call->HandleCallEvent(event);
  event->Release();
  sonavi_fake::SetAudioSendLevel(-30);
  sonavi_fake::SetAudioReceive(true, 0.1f, -40);

  std::vector<float> captured(480, 0.01f);
  std::vector<float> played(480);
  uint64_t pairs = 0;
  const uint64_t before = bench_heap::Allocations();
  for (auto _ : state) {
    SAudioFrame in{48000, 480, 0, captured.data(), 480 * sizeof(float)};
    SAudioFrame out{48000, 480, 0, played.data(), 480 * sizeof(float)};
    benchmark::DoNotOptimize(call->DidCapture(&in));
    benchmark::DoNotOptimize(call->WillPlay(&out));
    benchmark::ClobberMemory();
    ++pairs;
  }
  const uint64_t allocations = bench_heap::Allocations() - before;
  state.counters["allocations_per_pair"] =
      benchmark::Counter(pairs ? static_cast<double>(allocations) / static_cast<double>(pairs) : 0.0);
  if (allocations != 0) state.SkipWithError("the audio paths allocated");
  call->EndCall(NORMAL);
  call->Release();
  param->Release();
}
BENCHMARK(BM_CaptureAndPlayPer10ms);

}  // namespace
