// The conference's playout path against the recording stand-in of the core:
// one connected WillPlay per 10 ms block at 48 kHz mono float, with a level
// record of 499 entries naming 100 peers. Targets: no heap allocation
// (counted over the whole process while the blocks run) and under 50 us per
// block. And one peer video frame handed to four renders and four
// peers-video receivers that do nothing (target under 5 us per frame).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platforms_win32_bench_heap.h"
#include "sonavi_core_fake.h"
#include "sonavi_session_test_util.h"
#include "sonaviconferenceimpl.h"
#include "sonavicoreeventparam.h"

namespace {

using namespace Sonavi;

// A conference joined on the recording core with its join record, or null
// when it cannot be (the benchmark is then skipped with the reason).
SonaviConferenceImpl* JoinedConference(benchmark::State& state, ConferenceJoinParam** ppParam) {
  if (!sonavi_test::StartBenchSessionManager()) {
    state.SkipWithError("manager not initialised");
    return nullptr;
  }
  ConferenceJoinParam* param = ConferenceJoinParam::CreateWithAPIKey("key");
  param->SetUserId("me");
  param->SetRoomId("room");
  auto* conf = new SonaviConferenceImpl(param);
  if (!conf->Join().bSuccess) {
    state.SkipWithError("conference not joined");
    conf->Release();
    param->Release();
    return nullptr;
  }
  *ppParam = param;
  return conf;
}

void BM_ConnectedWillPlay499Levels(benchmark::State& state) {
  ConferenceJoinParam* param = nullptr;
  SonaviConferenceImpl* conf = JoinedConference(state, &param);
  if (conf == nullptr) return;
  sonavi_event_t connected{};
  connected.type = SONAVI_EVENT_TYPE_CONF_CONNECTED;
  CoreEventParam* event = CoreEventParam::Create(&connected);
  conf->HandleConfEvent(event);
  event->Release();

  // 100 peers with ids longer than a short string's inline room, and a
  // level record of 499 entries naming them in turn.
  std::vector<sonavi_peer_info_t*> peers;
  std::vector<sonavi_fake::LevelEntry> levels;
  for (int i = 0; i < 100; ++i) {
    const std::string user = "participant-user-" + std::to_string(i);
    const std::string service = "service.example.com/" + std::to_string(i);
    peers.push_back(sonavi_fake::NewPeer(user.c_str(), service.c_str()));
  }
  for (int i = 0; i < 499; ++i) {
    levels.push_back({"participant-user-" + std::to_string(i % 100), "service.example.com/" + std::to_string(i % 100),
                      static_cast<int8_t>(-20 - i % 40)});
  }
  sonavi_event_t update{};
  update.type = SONAVI_EVENT_TYPE_CONF_UPDATED;
  update.conf_updated.connected_cnt = static_cast<int32_t>(peers.size());
  update.conf_updated.connected = peers.data();
  event = CoreEventParam::Create(&update);
  conf->HandleConfEvent(event);
  event->Release();
  sonavi_fake::SetAudioLevelEntries(levels);
  sonavi_fake::SetAudioReceive(true, 0.1f, -40);

  std::vector<float> played(480);
  SAudioFrame warm{48000, 480, 0, played.data(), 480 * sizeof(float)};
  conf->WillPlay(&warm);  // the participants' list and key buffer grow once
  uint64_t blocks = 0;
  const uint64_t before = bench_heap::Allocations();
  for (auto _ : state) {
    SAudioFrame out{48000, 480, 0, played.data(), 480 * sizeof(float)};
    benchmark::DoNotOptimize(conf->WillPlay(&out));
    benchmark::ClobberMemory();
    ++blocks;
  }
  const uint64_t allocations = bench_heap::Allocations() - before;
  state.counters["allocations_per_block"] =
      benchmark::Counter(blocks ? static_cast<double>(allocations) / static_cast<double>(blocks) : 0.0);
  if (allocations != 0) state.SkipWithError("the playout path allocated");
  size_t heard = 0;
  conf->CopyPeerList(nullptr, 0, &heard);
  conf->Release();
  param->Release();
  for (sonavi_peer_info_t* peer : peers) sonavi_peer_info_release(peer);
}
BENCHMARK(BM_ConnectedWillPlay499Levels);

// A render and a receiver that do nothing, so the figure is the
// conference's own hand-over.
class IdleRender final : public VideoRender {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  bool RenderVideoFrame(SVideoFrame* f) override {
    benchmark::DoNotOptimize(f);
    return true;
  }
  bool RegisterRenderEvent(IVideoRenderEvent*) override { return true; }
  bool DeregisterRenderEvent() override { return true; }
  void ResetFirstFrameEvent() override {}
  bool SetVideoAspectRatioMode(EVideoAspectRatioMode) override { return true; }
  EVideoAspectRatioMode GetVideoAspectRatioMode() override { return EVideoAspectRatioMode{}; }
  void SetMirror(bool) override {}
  bool IsMirror() override { return false; }
  void SetBackgroundColor(COLORREF) override {}
};

class IdleReceiver final : public IConferenceVideoReceiver {
 public:
  void OnVideo(SVideoFrame* f, const char*, const char*) override { benchmark::DoNotOptimize(f); }
};

void BM_PeerFrameToFourRendersAndFourReceivers(benchmark::State& state) {
  ConferenceJoinParam* param = nullptr;
  SonaviConferenceImpl* conf = JoinedConference(state, &param);
  if (conf == nullptr) return;
  const char* user = "participant-user-7";
  const char* service = "service.example.com/7";
  sonavi_peer_info_t* peer = sonavi_fake::NewPeer(user, service);
  sonavi_event_t update{};
  update.type = SONAVI_EVENT_TYPE_CONF_UPDATED;
  update.conf_updated.connected_cnt = 1;
  update.conf_updated.connected = &peer;
  CoreEventParam* event = CoreEventParam::Create(&update);
  conf->HandleConfEvent(event);
  event->Release();
  IdleRender renders[4];
  IdleReceiver receivers[4];
  for (int i = 0; i < 4; ++i) {
    conf->AddPeerRender(user, service, &renders[i]);
    conf->RegisterPeersVideoReceiver(&receivers[i]);
  }
  std::vector<uint8_t> image(640 * 360 * 3 / 2);
  sonavi_video_param_t frame{640, 360, user, service, "red", nullptr, 0, image.data(), 1234, 1000000};
  for (auto _ : state) {
    conf->HandleVideoFrame(&frame);
    benchmark::ClobberMemory();
  }
  conf->Release();
  param->Release();
  sonavi_peer_info_release(peer);
}
BENCHMARK(BM_PeerFrameToFourRendersAndFourReceivers);

}  // namespace
