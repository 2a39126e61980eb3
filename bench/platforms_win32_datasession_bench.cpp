// Data sessions: how long one received frame takes from the core's receive
// callback to the application's receiver (target: under 1 µs, the receiver
// itself excluded: it only counts). The frame path composes its log entries
// as in the product; this program's sonavi_log stands for the core dropping
// them. Several streams are registered so the receiver lookup is not
// trivially a single entry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sdk/core/sonavicore.h"
#include "sonavidatasessioncall.h"

namespace {

// What the core was handed for each receiving session.
struct Session {
  void* ctx;
  sonavi_data_sess_recv_cb cb;
};
std::vector<Session> g_sessions;
std::vector<void*> g_contexts;  // every context, for the finaliser at the end
sonavi_data_sess_ctx_finalizer_cb g_finalizer = nullptr;

}  // namespace

struct sonavi_call_s {
  int references = 1;
};

// ---- The core functions the measured units reach.
bool sonavi_call_retain(sonavi_call_t* call) {
  ++call->references;
  return true;
}
void sonavi_call_release(sonavi_call_t* call) {
  if (--call->references == 0) {
    for (void* ctx : g_contexts) g_finalizer(ctx);
    g_contexts.clear();
    delete call;
  }
}
bool sonavi_data_sess_set_ctx_finalizer(void*, sonavi_data_sess_ctx_finalizer_cb finalizer) {
  g_finalizer = finalizer;
  return true;
}
bool sonavi_make_recv_data_sess(void*, uint32_t, void* exception_ctx, sonavi_data_sess_exception_cb, void* recv_ctx,
                                sonavi_data_sess_recv_cb recv_cb, void* ctx, sonavi_result_cb) {
  g_sessions.push_back(Session{recv_ctx, recv_cb});
  g_contexts.push_back(exception_ctx);
  g_contexts.push_back(recv_ctx);
  delete static_cast<Sonavi::SResultHandlerParam*>(ctx);  // never answered here
  return true;
}
bool sonavi_make_send_data_sess(void*, uint32_t, int32_t, void*, sonavi_data_sess_exception_cb, void*,
                                sonavi_result_cb) {
  return false;
}
bool sonavi_data_sess_send(void*, int32_t, const void*, uint32_t, uint64_t) { return false; }
bool sonavi_unsupport_recv_data_sess(void*, uint32_t) { return false; }
bool sonavi_call_get_data_sess_capability(sonavi_call_t*) { return false; }

namespace {

class CountingReceiver : public Sonavi::IDataSessionReceiver {
 public:
  void OnDataSessionReceived(Sonavi::DataSessionInterface*, uint32_t,
                             const Sonavi::SDataSessionFrame* pFrame) override {
    bytes += pFrame->unSize;
  }
  uint64_t bytes = 0;
};

void BM_ReceivedFrameToReceiver(benchmark::State& state) {
  sonavi_call_t* call = new sonavi_call_s();
  Sonavi::DataSessionCall* sessions = Sonavi::DataSessionCall::Create(call);
  CountingReceiver receiver;
  constexpr int kStreams = 16;
  g_sessions.clear();
  for (int i = 0; i < kStreams; ++i) {
    sessions->MakeReceiveDataSession(100 + i, &receiver, nullptr, nullptr, nullptr, nullptr);
  }
  static const uint8_t frame[1200] = {};
  uint64_t timestamp = 0;
  size_t next = 0;
  for (auto _ : state) {
    const Session& s = g_sessions[next];
    next = (next + 1) % g_sessions.size();
    ++timestamp;
    s.cb(s.ctx, frame, sizeof(frame), timestamp, timestamp * sizeof(frame), "peer-user", "peer-service");
  }
  benchmark::DoNotOptimize(receiver.bytes);
  state.SetItemsProcessed(state.iterations());
  sessions->Release();
  sonavi_call_release(call);  // the core ends its sessions: the contexts go
}
BENCHMARK(BM_ReceivedFrameToReceiver)->Unit(benchmark::kNanosecond);

}  // namespace
