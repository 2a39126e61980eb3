// The interpreter's threads where a user feels them: the selfie-segmentation
// and short-range face-detection models on an interpreter of 4 threads
// against one of 1 thread, both as a caller gets them (the default path:
// measured with 4 threads, XNNPACK with 1), in one process, in turns.
//
// Each repetition runs a batch of inferences on each interpreter (the order
// rotates every time); the figure is the median of the per-repetition
// speed-ups (1-thread time / 4-thread time). Beside the default 4-thread
// interpreter, the same repetitions time one forced onto XNNPACK's path
// and one onto our kernels at 4 threads, so that a row shows how each path
// scales at the same moment and whether the measured choice keeps the
// faster. Fresh interpreters are made for each condition and warmed up
// first, so that the measuring one has timed its ways and settled on one.
// Conditions:
//   idle: as the machine is (run under `chrt -f 1`, as root, for figures as
//         on an idle machine: this program's threads then go first);
//   busy: with 8 processes that spin beside it, started here (at normal
//         priority, as is this program for that part) and ended by pid.
// Targets: idle, at least 2.5x; busy, 4 threads never slower than 1.2 times
// 1 thread (a speed-up of at least 0.83). The rows also say which way the
// measuring interpreter took in the timed runs.
//
// Needs the models of scripts/install.d/tflite-models.sh. PEER_ROUNDS sets
// the repetitions (default 15), BUSY_PROCS the spinning processes (8),
// INFERENCE_PATH the path of the two main interpreters: "measured" (the
// default, as a caller gets it), or "xnnpack" or "kernels" to see how one
// path scales on its own.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long EnvLong(const char* name, long def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : def;
}

struct Model {
  std::string name;
  std::vector<char> bytes;
  std::unique_ptr<tflite::FlatBufferModel> model;
  tflite::ops::builtin::BuiltinOpResolver resolver;
};

tflite::InferencePath g_path = tflite::InferencePath::kMeasured;

std::unique_ptr<tflite::Interpreter> Make(Model& m, int threads, tflite::InferencePath path) {
  std::unique_ptr<tflite::Interpreter> in;
  tflite::InterpreterBuilder builder(*m.model, m.resolver);
  builder.SetInferencePath(path);
  if (builder(&in, threads) != kTfLiteOk || in->AllocateTensors() != kTfLiteOk) return nullptr;
  TfLiteTensor* t = in->input_tensor(0);
  uint32_t s = 1;
  for (size_t i = 0; i < t->bytes / sizeof(float); ++i) {
    s = s * 1664525u + 1013904223u;
    t->data.f[i] = static_cast<float>(s >> 8) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
  }
  return in;
}

// What the 4-thread interpreter ran: counts of its ways.
struct Ways {
  int xnnpack_wide = 0, xnnpack_one = 0, kernels_wide = 0, kernels_one = 0;
  void Add(const tflite::Interpreter& in) {
    const bool xnn = in.path_in_use() == tflite::InferencePath::kXnnpack;
    const bool wide = in.threads_in_use() > 1;
    (xnn ? (wide ? xnnpack_wide : xnnpack_one) : (wide ? kernels_wide : kernels_one)) += 1;
  }
};

double Batch(tflite::Interpreter& in, int runs, Ways* ways) {
  const double t0 = NowMs();
  for (int i = 0; i < runs; ++i) {
    in.Invoke();
    if (ways) ways->Add(in);
  }
  return (NowMs() - t0) / runs;
}

// The machine's own 4-thread scaling at the moment, as a floor for the
// rows above: a job with no shared data and no memory traffic done by one
// thread, and split in four quarters over the caller and three threads
// that, within a batch, wait for each job by spinning (the cheapest
// hand-over there is). The job is sized to about one 1-thread inference of
// the model, so that both see the same grain. Two kinds of job:
// - kChain: one chain of dependent scalar multiply-adds, bound by the
//   latency of each step; it leaves most of a core's arithmetic units idle.
// - kVectorFma: twelve independent chains of 8-wide fused multiply-adds,
//   bound by the core's FMA throughput, as the convolutions' register tiles
//   are (6 pixels x 16 channels, twelve 8-wide accumulators). Where two
//   virtual processors share one physical core (a host's hyper-threads,
//   which a guest may not see), this kind scales far less than the chain.
// And two kinds that do nothing but move memory, as the models' large
// layers mostly do: passes of an element-wise multiply-add over a ring of
// four 1 MB tensors (the size of the models' large activations), each pass
// reading what the one before wrote, with all four threads meeting after
// each pass as the interpreter's threads meet after each operator. Each
// pass is handed out as the interpreter's pool hands out an operator: four
// chunks per quarter, each thread taking its own quarter's chunks first and
// then what the others left.
// - kStreamOwn: each thread's own quarter is the same in every tensor, as
//   our kernels' threads keep their stripe of consecutive operators;
// - kStreamCrossed: each pass, each thread's own quarter is one another
//   thread wrote in the pass before, so every byte crosses between cores; the
//   distance between the two is what moving data between cores costs on
//   this machine at that moment (our kernels move some: a convolution's
//   window reaches into the next stripe, a thread takes over chunks of a
//   late one, a tensor's bytes are reused by another tensor of another
//   shape).
class SplitJob {
 public:
  enum Kind { kChain, kVectorFma, kStreamOwn, kStreamCrossed };
  static bool VectorFmaAvailable() {
    static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return ok;
  }

  SplitJob(double one_thread_ms, Kind kind) : kind_(kind) {
    if (Streams()) {
      for (auto& t : ring_) t.assign(kStreamFloats, 1.0f);
    }
    // Calibrate the units of work to the inference's time.
    units_ = Streams() ? 1 : 1000;
    for (;;) {
      const double t0 = NowMs();
      sink_ = Work(0, false);
      const double ms = NowMs() - t0;
      if (ms >= one_thread_ms || units_ > (Streams() ? int64_t{1} << 16 : int64_t{1} << 32)) {
        units_ = static_cast<int64_t>(static_cast<double>(units_) * one_thread_ms / std::max(ms, 1e-3));
        break;
      }
      units_ *= 2;
    }
    units_ = std::max<int64_t>(units_, 1);
    for (int i = 1; i < 4; ++i) workers_.emplace_back([this, i] { Loop(i); });
  }
  ~SplitJob() {
    stop_ = true;
    Open(true);
    for (auto& w : workers_) w.join();
  }

  // Milliseconds per job over `runs` jobs, on one thread or split four ways.
  double Batch(int runs, bool split) {
    if (split) Open(true);
    const double t0 = NowMs();
    for (int r = 0; r < runs; ++r) {
      if (!split) {
        sink_ = Work(0, false);
        continue;
      }
      done_.store(0, std::memory_order_relaxed);
      seq_.fetch_add(1, std::memory_order_acq_rel);
      sink_ = Work(0, true);
      while (done_.load(std::memory_order_acquire) < 3) __builtin_ia32_pause();
    }
    const double ms = (NowMs() - t0) / runs;
    if (split) Open(false);
    return ms;
  }

 private:
  static constexpr size_t kStreamFloats = size_t{1} << 18;  // 1 MB
  static constexpr int kRing = 4;
  static constexpr int kChunksPerQuarter = 4;

  bool Streams() const { return kind_ == kStreamOwn || kind_ == kStreamCrossed; }
  // Thread `index`'s share of one job: all of it on one thread; split, a
  // quarter of the arithmetic, or of each memory pass the chunks it claims.
  double Work(int index, bool split) {
    if (Streams()) return Stream(index, split);
    const int64_t units = split ? units_ / 4 : units_;
    return kind_ == kVectorFma && VectorFmaAvailable() ? VectorFma(index, units) : Chain(index, units);
  }
  double Stream(int index, bool split) {
    const size_t quarter = kStreamFloats / 4;
    for (int64_t pass = 0; pass < units_; ++pass) {
      const float* in = ring_[pass % kRing].data();
      float* out = ring_[(pass + 1) % kRing].data();
      if (!split) {
        for (size_t i = 0; i < kStreamFloats; ++i) out[i] = in[i] * 0.5f + 0.25f;
        continue;
      }
      // As the interpreter's pool hands out work: four chunks per quarter,
      // a thread's own quarter first, then what is left of the others.
      const int64_t own = kind_ == kStreamCrossed ? (index + pass) % 4 : index;
      const size_t chunk = quarter / kChunksPerQuarter;
      for (int k = 0; k < 4; ++k) {
        const int64_t q = (own + k) % 4;
        for (int c; (c = claimed_[q].fetch_add(1, std::memory_order_relaxed)) < kChunksPerQuarter;) {
          const size_t begin = static_cast<size_t>(q) * quarter + static_cast<size_t>(c) * chunk;
          for (size_t i = begin; i < begin + chunk; ++i) out[i] = in[i] * 0.5f + 0.25f;
        }
      }
      Meet();
    }
    return ring_[units_ % kRing][static_cast<size_t>(index)];
  }
  // The four threads of a split job wait here for each other.
  void Meet() {
    const uint32_t round = round_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) == 3) {
      // Everyone is here: nobody claims until the next round opens.
      for (auto& c : claimed_) c.store(0, std::memory_order_relaxed);
      arrived_.store(0, std::memory_order_relaxed);
      round_.store(round + 1, std::memory_order_release);
      return;
    }
    while (round_.load(std::memory_order_acquire) == round) __builtin_ia32_pause();
  }
  static double Chain(int seed, int64_t units) {
    double a = 1.0 + seed, b = 0.999999;
    for (int64_t i = 0; i < units; ++i) {
      a = a * b + 1e-9;
      __asm__ volatile("" : "+x"(a));
    }
    return a;
  }
  // One unit: 12 independent 8-wide fused multiply-adds.
  __attribute__((target("avx2,fma"))) static double VectorFma(int seed, int64_t units) {
    __m256 acc[12];
    for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_ps(0.001f * static_cast<float>(i + seed));
    const __m256 m = _mm256_set1_ps(0.9999f), c = _mm256_set1_ps(1e-4f);
    for (int64_t u = 0; u < units; ++u) {
      for (int i = 0; i < 12; ++i) acc[i] = _mm256_fmadd_ps(acc[i], m, c);
    }
    float lanes[8];
    __m256 sum = acc[0];
    for (int i = 1; i < 12; ++i) sum = _mm256_add_ps(sum, acc[i]);
    _mm256_storeu_ps(lanes, sum);
    return lanes[0];
  }
  // Within a batch the workers spin for the next job; between batches they sleep.
  void Open(bool open) {
    std::lock_guard<std::mutex> lk(mu_);
    open_ = open;
    cv_.notify_all();
  }
  void Loop(int index) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return open_ || stop_; });
        if (stop_) return;
      }
      while (open_.load(std::memory_order_relaxed) && !stop_) {
        const uint64_t now = seq_.load(std::memory_order_acquire);
        if (now == seen) {
          __builtin_ia32_pause();
          continue;
        }
        seen = now;
        sink_ = Work(index, true);
        done_.fetch_add(1, std::memory_order_acq_rel);
      }
    }
  }

  Kind kind_;
  int64_t units_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> open_{false}, stop_{false};
  std::atomic<uint64_t> seq_{0};
  std::atomic<int> done_{0};
  std::atomic<double> sink_{0};
  std::vector<float> ring_[kRing];
  std::atomic<int> claimed_[4] = {};  // chunks of each quarter taken this pass
  std::atomic<int> arrived_{0};
  std::atomic<uint32_t> round_{0};
};

void Measure(Model& m, const char* condition, int rounds) {
  // The 1-thread interpreter, the main 4-thread one, then the 4-thread ones
  // forced onto each path.
  std::unique_ptr<tflite::Interpreter> in[4] = {Make(m, 1, g_path), Make(m, 4, g_path),
                                                Make(m, 4, tflite::InferencePath::kXnnpack),
                                                Make(m, 4, tflite::InferencePath::kKernels)};
  for (const auto& i : in) {
    if (!i) {
      std::printf("%s: cannot build the interpreters\n", m.name.c_str());
      return;
    }
  }
  // Warm-up: long enough for the measuring interpreter to time its ways and
  // to check them again a few times.
  const double warm_until = NowMs() + 3000;
  while (NowMs() < warm_until) {
    for (auto& i : in) Batch(*i, 10, nullptr);
  }
  constexpr int kRuns = 20;
  const double one_ms = Batch(*in[0], kRuns, nullptr);
  SplitJob chain(one_ms, SplitJob::kChain), fma(one_ms, SplitJob::kVectorFma);
  SplitJob own(one_ms, SplitJob::kStreamOwn), crossed(one_ms, SplitJob::kStreamCrossed);
  std::vector<double> t[4], speedup[4], chain_speedup, fma_speedup, own_speedup, crossed_speedup;
  Ways ways;
  for (int r = 0; r < rounds; ++r) {
    double ms[4];
    for (int k = 0; k < 4; ++k) {
      const int which = (k + r) % 4;
      ms[which] = Batch(*in[which], kRuns, which == 1 ? &ways : nullptr);
    }
    for (int k = 0; k < 4; ++k) {
      t[k].push_back(ms[k]);
      speedup[k].push_back(ms[0] / ms[k]);
    }
    const double one = chain.Batch(kRuns, false);
    chain_speedup.push_back(one / chain.Batch(kRuns, true));
    const double one_fma = fma.Batch(kRuns, false);
    fma_speedup.push_back(one_fma / fma.Batch(kRuns, true));
    const double one_own = own.Batch(kRuns, false);
    own_speedup.push_back(one_own / own.Batch(kRuns, true));
    const double one_crossed = crossed.Batch(kRuns, false);
    crossed_speedup.push_back(one_crossed / crossed.Batch(kRuns, true));
  }
  std::printf("%-28s %-5s %9.3f %9.3f %8.2fx   (min %.2fx max %.2fx)  4 threads ran: XNNPACK %d+%d, kernels %d+%d\n",
              m.name.c_str(), condition, Median(t[0]), Median(t[1]), Median(speedup[1]),
              *std::min_element(speedup[1].begin(), speedup[1].end()),
              *std::max_element(speedup[1].begin(), speedup[1].end()), ways.xnnpack_wide, ways.xnnpack_one,
              ways.kernels_wide, ways.kernels_one);
  std::printf("%-28s %-5s %9s %9.3f %8.2fx   XNNPACK's path alone at 4 threads\n", "", "", "", Median(t[2]),
              Median(speedup[2]));
  std::printf("%-28s %-5s %9s %9.3f %8.2fx   our kernels alone at 4 threads\n", "", "", "", Median(t[3]),
              Median(speedup[3]));
  auto floor_row = [](const std::vector<double>& v, const char* what) {
    std::printf("%-28s %-5s %9s %9s %8.2fx   (min %.2fx max %.2fx)  %s\n", "", "", "", "", Median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), what);
  };
  floor_row(chain_speedup, "floor: a chain of dependent multiply-adds of the same length split four ways");
  floor_row(fma_speedup, SplitJob::VectorFmaAvailable()
                             ? "floor: independent 8-wide FMAs of the same length split four ways"
                             : "floor: a chain (no AVX2/FMA here) of the same length split four ways");
  floor_row(own_speedup, "memory: passes over 1 MB tensors, each thread keeping its quarter");
  floor_row(crossed_speedup, "memory: the same passes, each reading a quarter another thread wrote");
}

// Spinning processes at normal priority; ended by pid.
std::vector<pid_t> StartBusy(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      struct sched_param p {};
      sched_setscheduler(0, SCHED_OTHER, &p);
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void StopBusy(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
}

}  // namespace

int main() {
  const int rounds = static_cast<int>(EnvLong("PEER_ROUNDS", 15));
  const int busy_procs = static_cast<int>(EnvLong("BUSY_PROCS", 8));
  const char* path_name = std::getenv("INFERENCE_PATH");
  const std::string path = path_name && *path_name ? path_name : "measured";
  if (path == "xnnpack") {
    g_path = tflite::InferencePath::kXnnpack;
  } else if (path == "kernels") {
    g_path = tflite::InferencePath::kKernels;
  } else if (path != "measured") {
    std::fprintf(stderr, "INFERENCE_PATH: measured, xnnpack or kernels\n");
    return 1;
  }
  std::vector<std::unique_ptr<Model>> models;
  for (const char* name : {"selfie_segmentation", "face_detection_short_range"}) {
    auto m = std::make_unique<Model>();
    m->name = name;
    const std::string path = std::string(KESTOV_TFLITE_MODEL_DIR) + "/" + name + ".tflite";
    std::ifstream f(path, std::ios::binary);
    m->bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    m->model = tflite::FlatBufferModel::BuildFromBuffer(m->bytes.data(), m->bytes.size());
    if (!m->model) {
      std::fprintf(stderr, "cannot load %s; run scripts/install-deps.sh\n", path.c_str());
      return 1;
    }
    models.push_back(std::move(m));
  }
  std::printf("\n== interpreter of 4 threads against 1 thread (%s path), %u cores\n",
              path == "measured" ? "default, measured" : path.c_str(), std::thread::hardware_concurrency());
  std::printf("%-28s %-5s %9s %9s %9s\n", "model", "", "1 thr ms", "4 thr ms", "speed-up");
  for (auto& m : models) Measure(*m, "idle", rounds);

  // The busy part runs at normal priority, beside the spinning processes.
  struct sched_param normal {};
  sched_setscheduler(0, SCHED_OTHER, &normal);
  const std::vector<pid_t> busy = StartBusy(busy_procs);
  for (auto& m : models) Measure(*m, "busy", rounds);
  StopBusy(busy);
  return 0;
}
