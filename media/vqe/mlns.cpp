/*
 * Removes noise from audio handed over block by block, using three networks in a chain that works
 * on overlapping frames. MlnsProcess collects blocks in an input ring and passes each complete
 * 1080-sample hop to ProcessSegment, which either delays it unchanged or sends it through
 * ProcessActive; the result is read back from an output ring. The low band goes through the first
 * two networks at a third of the rate, while the third only sets levels for attenuating the high
 * band. Loaded networks live in one lock-guarded shared set, and every usable suppressor holds a
 * reference to that set plus its own sessions and recurrent state. Models must therefore be loaded
 * before a suppressor is created; one created earlier stays unusable and passes audio through.
 */
#include "media/vqe/mlns.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "MNN/Interpreter.hpp"
#include "MNN/Tensor.hpp"
#include "media/vqe/mlns_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_thread_annotations.h"

namespace {

constexpr char kTag[] = "MLNS";

// The networks the library carries: none until trained ones exist.
constexpr MlnsModelBlob kCarriedModels[kMlnsModels] = {
    {nullptr, 0, kMlnsStateCounts[0]},
    {nullptr, 0, kMlnsStateCounts[1]},
    {nullptr, 0, kMlnsStateCounts[2]},
};

// Host layout each network's "input" and "output" must have: channel-packed
// with one channel (element n at float 4n) or plain (element n at float n).
struct TensorContract {
  size_t elements;
  bool packed;
};
// ProcessActive indexes tensors by these layouts: it steps by 4 for both ends of the first network
// and the input of the second, and by 1 elsewhere. A layout changed here needs the same change
// there.
constexpr TensorContract kInputContract[kMlnsModels] = {{480, true}, {256, true}, {256, false}};
constexpr TensorContract kOutputContract[kMlnsModels] = {{480, true}, {256, false}, {16, false}};

}  // namespace

// Bin edges of the high bands in the full-rate spectrum, each band running from its edge up to but
// excluding the next. The first holds 34 bins (330 to 363), the others 44.
const size_t kMlnsBandEdges[kMlnsBands + 1] = {330, 364, 408, 452, 496, 540, 584, 628, 672,
                                                716, 760, 804, 848, 892, 936, 980, 1024};

// Owns the interpreters. It is shared, so unloading or replacing the global set leaves it alive
// until the last suppressor using it lets go.
struct MlnsModelSet {
  struct Model {
    MNN::Interpreter* net = nullptr;
    int state_count = 0;
  };
  Model models[kMlnsModels];
  float output_gain = 1.f;
  float high_band_factor = 1.f;

  ~MlnsModelSet() {
    // Also runs for a set whose loading stopped halfway, where the networks not reached are still
    // null.
    for (auto& m : models) MNN::Interpreter::destroy(m.net);
  }
};

namespace {

osm::Mutex g_models_lock;
std::shared_ptr<MlnsModelSet> g_models OSM_GUARDED_BY(g_models_lock);
// 0 while g_models holds a complete set, otherwise -1; both change together under the lock.
int g_load_flag OSM_GUARDED_BY(g_models_lock) = -1;

std::string StateName(int k) { return std::to_string(k); }
std::string StateOutputName(int k) { return "o_" + std::to_string(k); }

bool MatchesContract(const MNN::Tensor* t, const TensorContract& c) {
  if (t == nullptr || static_cast<size_t>(t->elementSize()) != c.elements) return false;
  if (!c.packed) return t->getDimensionType() != MNN::Tensor::CAFFE_C4;
  // ProcessActive steps through packed data with a stride of 4, which reaches successive elements
  // only when there is a single channel.
  return t->getDimensionType() == MNN::Tensor::CAFFE_C4 && t->dimensions() == 4 && t->length(1) == 1;
}

// Turns an exception during session creation into null, so callers have one failure to test for.
MNN::Session* CpuSession(MNN::Interpreter* net) {
  MNN::ScheduleConfig config;
  config.type = MNN_FORWARD_CPU;
  config.numThread = 1;
  try {
    return net->createSession(config);
  } catch (...) {
    return nullptr;
  }
}

// Checks a network's tensor interface on a trial session; empty when it fits.
std::string CheckInterface(MNN::Interpreter* net, int m, int state_count) {
  MNN::Session* s = CpuSession(net);
  if (s == nullptr) return "no session";
  std::string problem;
  if (!MatchesContract(net->getSessionInput(s, "input"), kInputContract[m])) {
    problem = "tensor \"input\" missing or of another size or layout";
  } else if (!MatchesContract(net->getSessionOutput(s, "output"), kOutputContract[m])) {
    problem = "tensor \"output\" missing or of another size or layout";
  }
  // States are numbered from 1: input "1" pairs with output "o_1". Their sizes must agree because
  // CopyState feeds each output back as the next run's input.
  for (int k = 1; problem.empty() && k <= state_count; ++k) {
    const MNN::Tensor* in = net->getSessionInput(s, StateName(k).c_str());
    const MNN::Tensor* out = net->getSessionOutput(s, StateOutputName(k).c_str());
    if (in == nullptr || out == nullptr || in->elementSize() != out->elementSize())
      problem = "state pair " + std::to_string(k) + " missing or of unequal sizes";
  }
  net->releaseSession(s);
  return problem;
}

// Copes with a half-finished BindStages: a stage not reached has no network and is skipped, and a
// missing session is passed over. Needs the model set still alive, since sessions are released
// through its interpreters.
void ReleaseStages(MlnsNoiseSuppressor* ns) {
  for (MlnsStage& st : ns->stages) {
    if (st.net == nullptr) continue;
    if (st.working != nullptr) st.net->releaseSession(st.working);
    if (st.staging != nullptr) st.net->releaseSession(st.staging);
    st = MlnsStage();
  }
}

// The suppressor's own working and staging sessions of every network.
bool BindStages(MlnsNoiseSuppressor* ns) {
  for (int m = 0; m < kMlnsModels; ++m) {
    const MlnsModelSet::Model& model = ns->models->models[m];
    MlnsStage& st = ns->stages[m];
    st.net = model.net;
    st.working = CpuSession(model.net);
    st.staging = CpuSession(model.net);
    // Leaves the sessions made so far in place; the caller must clean up with ReleaseStages.
    if (st.working == nullptr || st.staging == nullptr) return false;
    st.input = model.net->getSessionInput(st.working, "input");
    for (int k = 1; k <= model.state_count; ++k) {
      st.state_in.push_back(model.net->getSessionInput(st.working, StateName(k).c_str()));
      st.state_out.push_back(model.net->getSessionOutput(st.working, StateOutputName(k).c_str()));
      // The staging session is never run. Its output tensors only serve as the intermediate
      // buffers of CopyState.
      st.staging_out.push_back(model.net->getSessionOutput(st.staging, StateOutputName(k).c_str()));
    }
  }
  return true;
}

// Each state output into the staging session's output of the same name, and
// from there into the working session's state input of the same number.
void CopyState(MlnsStage* st) {
  for (size_t k = 0; k < st->state_in.size(); ++k) {
    st->state_out[k]->copyToHostTensor(st->staging_out[k]);
    st->state_in[k]->copyFromHostTensor(st->staging_out[k]);
  }
}

// Zeroes the state inputs, so the next run starts without memory of earlier audio. The size is in
// bytes.
void ResetState(MlnsStage* st) {
  for (MNN::Tensor* t : st->state_in) std::memset(t->host<float>(), 0, static_cast<size_t>(t->size()));
}

// Runs a network; its output tensor, or null (reported on standard error) when
// it gives none, and the stage then keeps its previous results.
const float* RunStage(MlnsStage* st) {
  const MNN::Tensor* out = nullptr;
  if (st->net->runSession(st->working) == MNN::NO_ERROR) out = st->net->getSessionOutput(st->working, "output");
  if (out == nullptr) {
    std::perror("inference result error");
    return nullptr;
  }
  return out->host<float>();
}

// Sum of absolute parts instead of the true modulus: 3 + 4i gives 7, not 5. Network inputs and
// band means both use this measure, so their levels stay comparable.
float Magnitude(const kiss_fft_cpx& c) { return std::fabs(c.r) + std::fabs(c.i); }

float Clip16(float v) { return std::min(32767.f, std::max(-32768.f, v)); }

// Forgets the recurrent state and the pending overlap, so a later return to active starts fresh.
// The history is kept but converted, because active mode stores it divided by the scale and bypass
// stores it raw: with a scale of 32768, a stored 0.5 becomes 16384.
void EnterBypass(MlnsNoiseSuppressor* ns) {
  for (MlnsStage& st : ns->stages) ResetState(&st);
  std::fill(ns->tail.begin(), ns->tail.end(), 0.f);
  for (float& h : ns->history) h *= ns->scale;
  ns->state = MLNS_STATE_BYPASS;
}

// One active segment: 1080 new samples x into 1080 output samples y.
void ProcessActive(MlnsNoiseSuppressor* ns, const float* x, float* y) {
  // 1. The frame: the history and the new samples, normalised, zero-padded.
  float* f = ns->frame_out.data();  // the frame input until step 8 overwrites it
  std::copy(ns->history.begin(), ns->history.end(), f);
  for (size_t j = 0; j < kMlnsHop; ++j) f[kMlnsOverlap + j] = x[j] / ns->scale;
  // The last 360 samples of this frame open the next one. They must be saved now, while the buffer
  // still holds input, and they stay in normalised form.
  std::copy(f + kMlnsHop, f + kMlnsFrame, ns->history.begin());
  for (size_t i = 0; i < kMlnsFft; ++i) ns->frame_in[i] = {i < kMlnsFrame ? f[i] : 0.f, 0.f};

  // 2. Spectrum; the high band saved; the low band back in time.
  kiss_fft(ns->plan_full, ns->frame_in.data(), ns->frame_spec.data());
  std::copy(ns->frame_spec.begin() + kMlnsLowCut, ns->frame_spec.end(), ns->saved_high.begin() + kMlnsLowCut);
  // With the high bins cleared, the signal can be decimated without folding them into the low
  // band. Upper mirror bins need no care, as _mlns_ifft rebuilds them from the lower half.
  for (size_t k = kMlnsLowCut; k < kMlnsFft; ++k) ns->frame_spec[k] = {0.f, 0.f};
  _mlns_ifft(ns->plan_full, kMlnsFft, ns->frame_spec.data(), ns->work_in.data(), ns->work_out.data(),
             ns->time.data());

  // 3. Model 1 on the low band decimated by 3 (channel-packed: element n at 4n).
  MlnsStage& s1 = ns->stages[0];
  float* in1 = s1.input->host<float>();
  // The last index read is 3 * 479 + 1 = 1438, still inside the 1440-sample frame.
  for (size_t n = 0; n < kMlnsWindowA; ++n) in1[4 * n] = ns->time[3 * n + 1];
  if (const float* out1 = RunStage(&s1)) {
    for (size_t n = 0; n < kMlnsWindowA; ++n) ns->model1_out[n] = out1[4 * n];
    // The state advances only after a successful run. After a failure, the next segment starts
    // from the same state and this one reuses the old output.
    CopyState(&s1);
  }

  // 4. Model 2's mask on the windowed model-1 output's spectrum.
  for (size_t n = 0; n < kMlnsLowFft; ++n)
    ns->low_in[n] = {n < kMlnsWindowA ? ns->window_a[n] * ns->model1_out[n] : 0.f, 0.f};
  kiss_fft(ns->plan_low, ns->low_in.data(), ns->low_spec.data());
  MlnsStage& s2 = ns->stages[1];
  float* in2 = s2.input->host<float>();
  for (size_t k = 0; k < kMlnsMagnitudes; ++k) in2[4 * k] = Magnitude(ns->low_spec[k]);
  const float* out2 = RunStage(&s2);
  if (out2 != nullptr) std::copy(out2, out2 + kMlnsMagnitudes, ns->model2_gain.begin());
  for (size_t k = 0; k < kMlnsMagnitudes; ++k) {
    ns->low_spec[k].r *= ns->model2_gain[k];
    ns->low_spec[k].i *= ns->model2_gain[k];
    // Taken after the mask, so the third network and the ceiling see the cleaned low band.
    ns->masked[k] = Magnitude(ns->low_spec[k]);
  }
  // The mask covers bins 0 to 255 only. The Nyquist bin has no gain of its own and would otherwise
  // reach the output unmasked.
  ns->low_spec[kMlnsMagnitudes] = {0.f, 0.f};
  _mlns_ifft(ns->plan_low, kMlnsLowFft, ns->low_spec.data(), ns->low_work_in.data(), ns->low_work_out.data(),
             ns->low_band.data());
  if (out2 != nullptr) CopyState(&s2);

  // 5. Up-sampling by 3 with zero insertion; the saved high band restored.
  std::fill(ns->frame_in.begin(), ns->frame_in.end(), kiss_fft_cpx{0.f, 0.f});
  for (size_t n = 0; n < kMlnsWindowA; ++n) ns->frame_in[3 * n].r = ns->low_band[n];
  kiss_fft(ns->plan_full, ns->frame_in.data(), ns->frame_spec.data());
  kiss_fft_cpx* U = ns->frame_spec.data();
  for (size_t k = 0; k < kMlnsLowCut; ++k) {
    // Inserting two zeros after each sample leaves the low band at a third of its level, which
    // this restores. The spectral images above the cut need no filter because the saved high band
    // overwrites them next.
    U[k].r *= 3.f;
    U[k].i *= 3.f;
  }
  std::copy(ns->saved_high.begin() + kMlnsLowCut, ns->saved_high.end(), ns->frame_spec.begin() + kMlnsLowCut);

  // 6. Model 3's band levels, under the ceiling of the masked 7-8 kHz band.
  MlnsStage& s3 = ns->stages[2];
  std::copy(ns->masked.begin(), ns->masked.end(), s3.input->host<float>());
  float ceiling = 0.f;
  for (size_t k = 224; k < kMlnsMagnitudes; ++k) ceiling += ns->masked[k];
  // Three times the mean of the 32 bins, as 48 / 512 = 3 / 32; the factor 3 matches the
  // up-sampling gain above. If each bin holds 0.2, the sum is 6.4 and the ceiling 0.6.
  ceiling = ceiling * 48.f / 512.f;
  const float* out3 = RunStage(&s3);
  if (out3 != nullptr) std::copy(out3, out3 + kMlnsBands, ns->model3_level.begin());

  // 7. Each high band brought down to its target.
  for (size_t i = 0; i < kMlnsBands; ++i) {
    const float target = std::min(std::max(ns->model3_level[i], 0.f), ceiling);
    const size_t lo = kMlnsBandEdges[i], hi = kMlnsBandEdges[i + 1];
    float sum = 1e-6f;
    for (size_t k = lo; k < hi; ++k) sum += Magnitude(U[k]);
    const float mean = sum / static_cast<float>(hi - lo);
    // Bands are only ever lowered here: a mean of 0.8 with a target of 0.2 gives a gain of 0.25,
    // while a mean of 0.1 is left alone.
    float gain = mean > target ? target / mean : 1.f;
    // The first five bands, bins 330 to 539, take an extra factor next to the low band.
    if (i < 5) gain *= ns->high_band_factor;
    for (size_t k = lo; k < hi; ++k) {
      U[k].r *= gain;
      U[k].i *= gain;
    }
  }

  // 8. Back to time under window B.
  _mlns_ifft(ns->plan_full, kMlnsFft, U, ns->work_in.data(), ns->work_out.data(), ns->time.data());
  for (size_t n = 0; n < kMlnsFrame; ++n) ns->frame_out[n] = ns->time[n] * ns->window_b[n];
  if (out3 != nullptr) CopyState(&s3);

  // 9. Overlap-add on the 16-bit scale.
  const float out_scale = ns->output_gain * ns->scale;
  // Only the first 360 samples overlap the previous frame. The next 720 lie under the flat part of
  // window B and stand alone, and the final 360 wait in the tail, unscaled, for the next segment.
  for (size_t j = 0; j < kMlnsOverlap; ++j) y[j] = Clip16((ns->tail[j] + ns->frame_out[j]) * out_scale);
  for (size_t j = kMlnsOverlap; j < kMlnsHop; ++j) y[j] = Clip16(ns->frame_out[j] * out_scale);
  std::copy(ns->frame_out.begin() + kMlnsHop, ns->frame_out.end(), ns->tail.begin());
}

// One segment of 1080 new samples into the output ring.
void ProcessSegment(MlnsNoiseSuppressor* ns, const float* x, float* y) {
  // The switch happens only at a segment boundary, so a hop is never part processed and part
  // bypassed.
  if (ns->state == MLNS_STATE_LEAVING && ns->countdown_ms <= 0) EnterBypass(ns);
  if (ns->state == MLNS_STATE_BYPASS) {
    // Bypass output lags by the same 360 samples as active output, whose frame also begins with
    // the history. Timing therefore stays continuous when the mode changes.
    std::copy(ns->history.begin(), ns->history.end(), y);
    std::copy(x, x + (kMlnsHop - kMlnsOverlap), y + kMlnsOverlap);
    std::copy(x + (kMlnsHop - kMlnsOverlap), x + kMlnsHop, ns->history.begin());
    return;
  }
  ProcessActive(ns, x, y);
}

}  // namespace

// Inverse transform to a real signal using a forward plan: a forward transform of a spectrum
// yields the time signal reversed, so sample t is read from position n - t and divided by n. Only
// bins 0 to n / 2 are read, the rest being filled in as conjugates, so n must be even. The bins
// themselves are not modified, but both work buffers are overwritten.
void _mlns_ifft(kiss_fft_cfg plan, size_t n, const kiss_fft_cpx* bins, kiss_fft_cpx* work_in,
                kiss_fft_cpx* work_out, float* out) {
  const size_t half = n / 2;
  for (size_t k = 0; k <= half; ++k) work_in[k] = bins[k];
  for (size_t k = 1; k < half; ++k) work_in[n - k] = {bins[k].r, -bins[k].i};
  kiss_fft(plan, work_in, work_out);
  const float inv = 1.f / static_cast<float>(n);
  out[0] = work_out[0].r * inv;
  for (size_t t = 1; t < n; ++t) out[t] = work_out[n - t].r * inv;
}

void _mlns_kbd_ramp(size_t length, double alpha, float* out) {
  // k[j] = I0(alpha * sqrt(1 - (2j / L - 1)^2)), j = 0..L; ramp[n] = sqrt(sum k[0..n] / sum k[0..L]).
  std::vector<double> cumulative(length + 1);
  double sum = 0;
  for (size_t j = 0; j <= length; ++j) {
    const double r = 2.0 * static_cast<double>(j) / static_cast<double>(length) - 1.0;
    sum += std::cyl_bessel_i(0.0, alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    cumulative[j] = sum;
  }
  // The terms are symmetric, so the squares of ramp[n] and ramp[length - 1 - n] add up to 1. The
  // last term counts only in the total, which keeps the ramp below 1.
  for (size_t n = 0; n < length; ++n) out[n] = static_cast<float>(std::sqrt(cumulative[n] / sum));
}

// Builds and checks the complete set without the lock, then publishes it in one step, so no one
// can pick up a partial set. Any failure also drops the set loaded before and returns false;
// suppressors already created keep theirs.
bool _mlns_load_model_set(const MlnsModelBlob blobs[kMlnsModels]) {
  auto set = std::make_shared<MlnsModelSet>();
  std::string problem;
  for (int m = 0; m < kMlnsModels && problem.empty(); ++m) {
    const MlnsModelBlob& blob = blobs[m];
    const std::string which = "model " + std::to_string(m + 1);
    if (blob.data == nullptr || blob.size == 0) {
      problem = which + ": not carried";
      break;
    }
    if (blob.state_count < 0) {
      problem = which + ": negative state count";
      break;
    }
    std::string error;
    set->models[m].net = MNN::Interpreter::createFromBuffer(blob.data, blob.size, &error);
    set->models[m].state_count = blob.state_count;
    if (set->models[m].net == nullptr) {
      problem = which + ": " + error;
      break;
    }
    const std::string mismatch = CheckInterface(set->models[m].net, m, blob.state_count);
    if (!mismatch.empty()) problem = which + ": " + mismatch;
  }
  osm::MutexLock hold(g_models_lock);
  if (!problem.empty()) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ML noise-suppressor models not loaded: %s", problem.c_str());
    g_models.reset();
    g_load_flag = -1;
    return false;
  }
  g_models = std::move(set);
  g_load_flag = 0;
  return true;
}

int _mlns_load_flag(void) {
  osm::MutexLock hold(g_models_lock);
  return g_load_flag;
}

void _mlns_unload_models(void) {
  osm::MutexLock hold(g_models_lock);
  g_models.reset();
  g_load_flag = -1;
}

// Accepts null. Sessions go first, because deleting the suppressor may drop the last reference to
// the interpreters that own them.
void MlnsDestroy(MlnsNoiseSuppressor* ns) {
  if (ns == nullptr) return;
  ReleaseStages(ns);
  if (ns->plan_low != nullptr) kiss_fft_free(ns->plan_low);
  if (ns->plan_full != nullptr) kiss_fft_free(ns->plan_full);
  delete ns;
}

int MlnsGetState(const MlnsNoiseSuppressor* ns) { return ns != nullptr ? ns->state : MLNS_STATE_UNUSABLE; }

// Returns true at once if any set is loaded, even one installed through _mlns_load_model_set. The
// lock is let go before loading, since that function takes it itself. Two simultaneous callers may
// therefore both load, and the later result stands.
bool MlnsLoadModels(void) {
  {
    osm::MutexLock hold(g_models_lock);
    if (g_load_flag == 0) return true;
  }
  return _mlns_load_model_set(kCarriedModels);
}

// Returns null for bad arguments or failed allocation, but a suppressor in the unusable state when
// models, plans or sessions are lacking. Callers must check the state to tell whether noise is
// really being reduced.
MlnsNoiseSuppressor* MlnsNoiseSuppressorCreate(int level, int hold_time_ms, int scale_selector) {
  if (hold_time_ms < 0 || scale_selector < 0 || scale_selector > 2) {
    OSM_LOG_ASSERT("invalid argument: hold_time_ms=%d, scale_selector=%d", hold_time_ms, scale_selector);
    return nullptr;
  }
  std::unique_ptr<MlnsNoiseSuppressor> ns(new (std::nothrow) MlnsNoiseSuppressor());
  if (!ns) return nullptr;
  MlnsSetLevel(ns.get(), level);
  {
    osm::MutexLock hold(g_models_lock);
    if (g_load_flag == 0) ns->models = g_models;
  }
  if (!ns->models) return ns.release();  // unusable: no models

  try {
    ns->in_ring.assign(kMlnsRing, 0.f);
    ns->out_ring.assign(kMlnsRing, 0.f);
    ns->history.assign(kMlnsOverlap, 0.f);
    ns->frame_out.assign(kMlnsFrame, 0.f);
    ns->tail.assign(kMlnsOverlap, 0.f);
    ns->window_a.assign(kMlnsWindowA, 1.f);
    ns->window_b.assign(kMlnsFrame, 1.f);
    ns->low_in.assign(kMlnsLowFft, {0.f, 0.f});
    ns->low_spec.assign(kMlnsLowFft, {0.f, 0.f});
    ns->low_work_in.assign(kMlnsLowFft, {0.f, 0.f});
    ns->low_work_out.assign(kMlnsLowFft, {0.f, 0.f});
    ns->low_band.assign(kMlnsLowFft, 0.f);
    ns->masked.assign(kMlnsMagnitudes, 0.f);
    ns->frame_in.assign(kMlnsFft, {0.f, 0.f});
    ns->frame_spec.assign(kMlnsFft, {0.f, 0.f});
    ns->saved_high.assign(kMlnsFft, {0.f, 0.f});
    ns->work_in.assign(kMlnsFft, {0.f, 0.f});
    ns->work_out.assign(kMlnsFft, {0.f, 0.f});
    ns->time.assign(kMlnsFft, 0.f);
    // The kept network results start at zero. Until a network first succeeds, its fallback is
    // therefore silence in the band it controls, not unprocessed sound.
    ns->model1_out.assign(kMlnsWindowA, 0.f);
    ns->model2_gain.assign(kMlnsMagnitudes, 0.f);
    ns->model3_level.assign(kMlnsBands, 0.f);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Window A: ramp, ones, reversed ramp (120 + 240 + 120); window B likewise (360 + 720 + 360).
  _mlns_kbd_ramp(kMlnsRampA, kMlnsKaiserAlpha, ns->window_a.data());
  std::reverse_copy(ns->window_a.begin(), ns->window_a.begin() + kMlnsRampA, ns->window_a.end() - kMlnsRampA);
  _mlns_kbd_ramp(kMlnsOverlap, kMlnsKaiserAlpha, ns->window_b.data());
  std::reverse_copy(ns->window_b.begin(), ns->window_b.begin() + kMlnsOverlap, ns->window_b.end() - kMlnsOverlap);

  // Both plans are forward ones; _mlns_ifft derives the inverse from them.
  ns->plan_low = kiss_fft_alloc(static_cast<int>(kMlnsLowFft), 0, nullptr, nullptr);
  ns->plan_full = kiss_fft_alloc(static_cast<int>(kMlnsFft), 0, nullptr, nullptr);
  if (ns->plan_low == nullptr || ns->plan_full == nullptr || !BindStages(ns.get())) {
    // Unusable like a suppressor without models: the audio passes unchanged.
    OSM_LOG(OSM_LOG_MIN, kTag, "ML noise suppressor unusable: no FFT plans or sessions");
    // Sessions must be released before the reference to the model set is dropped. Any plan already
    // made stays with the suppressor until MlnsDestroy.
    ReleaseStages(ns.get());
    ns->models.reset();
    return ns.release();
  }
  ns->output_gain = ns->models->output_gain;
  ns->high_band_factor = ns->models->high_band_factor;
  ns->hold_time_ms = hold_time_ms;
  ns->countdown_ms = hold_time_ms;
  // Selector 1 takes samples as they are; 0 and 2 divide by 32768, so 16384 enters the networks as
  // 0.5.
  ns->scale = scale_selector == 1 ? 1.f : 32768.f;
  for (MlnsStage& st : ns->stages) ResetState(&st);
  ns->state = MLNS_STATE_ACTIVE;
  return ns.release();
}

// Processes one block in place. An unusable suppressor returns 0 with the samples untouched; only
// a null argument gives -1.
int MlnsProcess(MlnsNoiseSuppressor* ns, float* samples) {
  if (ns == nullptr || samples == nullptr) {
    OSM_LOG_ASSERT("invalid argument: ns=%p, samples=%p", static_cast<void*>(ns), static_cast<void*>(samples));
    return -1;
  }
  if (ns->state == MLNS_STATE_UNUSABLE) return 0;
  if (ns->state == MLNS_STATE_LEAVING) ns->countdown_ms -= 10;
  std::copy(samples, samples + kMlnsBlockSamples, ns->in_ring.begin() + static_cast<std::ptrdiff_t>(ns->position));
  ns->position += kMlnsBlockSamples;
  // At most one segment runs per call, so a block must not be longer than a hop. With 480-sample
  // blocks the position reaches 1440 on the third call, which processes samples 0 to 1079 and
  // leaves 360 waiting for the next segment.
  if (ns->position >= (ns->segments + 1) * kMlnsHop) {
    const size_t at = ns->segments * kMlnsHop;
    ProcessSegment(ns, ns->in_ring.data() + at, ns->out_ring.data() + at);
    ++ns->segments;
  }
  // Slots not yet written hold the zeros set at creation, so the start-up delay is heard as
  // silence. The read position must leave a full block before the ring's end, because the copy
  // does not wrap.
  const size_t read = (kMlnsReadOffset + ns->position) % kMlnsRing;
  std::copy(ns->out_ring.begin() + static_cast<std::ptrdiff_t>(read),
            ns->out_ring.begin() + static_cast<std::ptrdiff_t>(read + kMlnsBlockSamples), samples);
  // The equality test needs a ring length that is a multiple of the block, or the position would
  // run past it. It must also be a multiple of the hop, so that no samples are left unprocessed
  // when both counters restart.
  if (ns->position == kMlnsRing) {
    ns->position = 0;
    ns->segments = 0;
  }
  return 0;
}

// Returns true only when the call changes the state; repeating a request returns false and does
// not restart a running countdown.
bool MlnsSetBypass(MlnsNoiseSuppressor* ns, bool bypass) {
  if (ns == nullptr) {
    OSM_LOG_ASSERT("invalid argument: ns is null");
    return false;
  }
  if (ns->state == MLNS_STATE_UNUSABLE) return false;
  if (bypass) {
    if (ns->state != MLNS_STATE_ACTIVE) return false;
    // Processing continues during the hold time. With 25 ms, three calls bring the countdown to
    // 15, 5 and -5, and the next segment processed from then on is bypassed.
    ns->countdown_ms = ns->hold_time_ms;
    if (ns->hold_time_ms > 0) {
      ns->state = MLNS_STATE_LEAVING;
    } else {
      EnterBypass(ns);
    }
    return true;
  }
  if (ns->state == MLNS_STATE_ACTIVE) return false;
  ns->countdown_ms = ns->hold_time_ms;
  // Only bypass stores raw history. When leaving is cancelled, the history is still normalised and
  // the network state intact, so dividing again would shrink the overlap by the scale.
  if (ns->state == MLNS_STATE_BYPASS)
    for (float& h : ns->history) h /= ns->scale;
  ns->state = MLNS_STATE_ACTIVE;
  return true;
}

bool MlnsSetLevel(MlnsNoiseSuppressor* ns, int level) {
  if (ns == nullptr) {
    OSM_LOG_ASSERT("invalid argument: ns is null");
    return false;
  }
  ns->level = level;
  // Level 0 maps to 0.5 so that the factor does not become zero; other values are used directly
  // without a range check, so 3 gives 3.
  ns->level_factor = level == 0 ? 0.5f : static_cast<float>(level);
  return true;
}
