/*
 * Renders video in software behind Media Foundation interfaces: a clock, an I420 to RGB32
 * converter, a sample allocator and a renderer that draws into X11 windows. A frame can go through
 * the converter's ProcessInput and ProcessOutput into an allocator sample, then to the stream
 * sink's ProcessSample, which draws it at once and asks for the next by event. The sink, its
 * stream and its presenter share one Presentation under that struct's own mutex. Types must be set
 * before samples flow, and a Direct3D manager before the allocator's pool is built.
 */
#include "compat/win32/w32_evr.h"

#include "compat/win32/w32_x11window.h"

#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

namespace {

// The object arrives with the one reference its creation gave it. QueryInterface adds the caller's
// and Release drops the first, so when QueryInterface fails the object is destroyed here and not
// leaked.
template <class I>
HRESULT Hand(I* object, REFIID riid, void** out) {
  HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

// Returns from the enclosing function when ComInjectedFailure yields a failure code for this name.
// What stands above it has already happened, which is why the MFCreate functions below clear their
// out pointer first.
#define W32_INJECTED(name)                      \
  do {                                          \
    HRESULT injected_ = ComInjectedFailure(name); \
    if (FAILED(injected_)) return injected_;    \
  } while (0)

// Steady time in units of 100 ns: 1.5 s is 1,500,000,000 ns / 100 = 15,000,000. Setting the wall
// clock does not move it, so differences between readings hold.
LONGLONG MonotonicHns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

// ---- clock ----

class SystemTimeSource final : public ComObject<IMFPresentationTimeSource> {
 public:
  HRESULT GetCorrelatedTime(DWORD, LONGLONG* clock_time, LONGLONG* system_time) override {
    if (!clock_time || !system_time) return E_POINTER;
    *clock_time = *system_time = MonotonicHns();
    return S_OK;
  }
};

// Keeps no running count: Start notes the source's reading and the wanted offset, and GetTime
// derives the present time from them. Without a time source, Start, Stop and GetTime return
// MF_E_CLOCK_NO_TIME_SOURCE.
class PresentationClock final : public ComObject<IMFPresentationClock> {
 public:
  HRESULT SetTimeSource(IMFPresentationTimeSource* source) override {
    W32_INJECTED("IMFPresentationClock::SetTimeSource");
    if (!source) return E_POINTER;
    kestov::MutexLock g(mu_);
    source_ = ComPtr<IMFPresentationTimeSource>::Share(source);
    return S_OK;
  }
  HRESULT GetTimeSource(IMFPresentationTimeSource** source) override {
    if (!source) return E_POINTER;
    kestov::MutexLock g(mu_);
    // Share and Detach below hand out a counted reference that the caller must release. It is
    // taken under the lock, so a concurrent SetTimeSource cannot free the object first.
    if (!source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    *source = ComPtr<IMFPresentationTimeSource>::Share(source_.Get()).Detach();
    return S_OK;
  }
  HRESULT GetTime(LONGLONG* time) override {
    if (!time) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    *time = 0;
    // A clock that is not running reads 0, before the first Start and after Stop alike, and not
    // the time at which it stopped.
    if (state_ != MFCLOCK_STATE_RUNNING) return S_OK;
    LONGLONG now = 0;
    LONGLONG system = 0;
    // After Start(5,000,000) at reading 100,000,000, a reading of 100,250,000 gives 5,000,000 +
    // 250,000 = 5,250,000.
    source_->GetCorrelatedTime(0, &now, &system);
    *time = offset_ + (now - started_);
    return S_OK;
  }
  HRESULT Start(LONGLONG start_offset) override {
    W32_INJECTED("IMFPresentationClock::Start");
    kestov::MutexLock g(mu_);
    if (!source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    LONGLONG system = 0;
    // Start on a running clock is a restart: base reading and offset are both replaced, so time
    // continues from start_offset.
    source_->GetCorrelatedTime(0, &started_, &system);
    offset_ = start_offset;
    state_ = MFCLOCK_STATE_RUNNING;
    return S_OK;
  }
  HRESULT Stop() override {
    W32_INJECTED("IMFPresentationClock::Stop");
    kestov::MutexLock g(mu_);
    if (!source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    state_ = MFCLOCK_STATE_STOPPED;
    return S_OK;
  }
  HRESULT GetState(DWORD, MFCLOCK_STATE* state) override {
    if (!state) return E_POINTER;
    kestov::MutexLock g(mu_);
    *state = state_;
    return S_OK;
  }

 private:
  kestov::Mutex mu_;
  ComPtr<IMFPresentationTimeSource> source_ KESTOV_GUARDED_BY(mu_);
  MFCLOCK_STATE state_ KESTOV_GUARDED_BY(mu_) = MFCLOCK_STATE_INVALID;
  LONGLONG started_ KESTOV_GUARDED_BY(mu_) = 0;
  LONGLONG offset_ KESTOV_GUARDED_BY(mu_) = 0;
};

// ---- colour converter ----

HRESULT FrameSizeOf(IMFMediaType* type, UINT32* width, UINT32* height) {
  // Width sits in the high 32 bits and height in the low ones: 1920 x 1080 is stored as 1920 *
  // 2^32 + 1080.
  UINT64 size = 0;
  HRESULT hr = type->GetUINT64(MF_MT_FRAME_SIZE, &size);
  if (FAILED(hr)) return MF_E_INVALIDMEDIATYPE;
  *width = HighHalf(size);
  *height = LowHalf(size);
  // The upper limit keeps later 32-bit arithmetic in range: 16384 * 16384 * 4 is 1,073,741,824,
  // which fits a DWORD and a signed int. The outputs are written even when the size is refused.
  return *width > 0 && *height > 0 && *width <= 16384 && *height <= 16384 ? S_OK : MF_E_INVALIDMEDIATYPE;
}

// A type that lacks either GUID counts as no match, not as an error of its own.
bool IsVideoOf(IMFMediaType* type, REFGUID subtype) {
  GUID major{};
  GUID sub{};
  return SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) && major == MFMediaType_Video &&
         SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &sub)) && sub == subtype;
}

// I420 of the system's one convention: chroma planes of ceil(w/2) x ceil(h/2).
size_t I420Size(UINT32 w, UINT32 h) {
  // Odd sizes round the chroma up: 5 x 3 needs 15 + 2 * (3 * 2) = 27 bytes. Before a type is set
  // the size is 0 x 0 and the result 0.
  return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
}

// Converts one frame at a time without scaling, so one size serves both sides. ProcessInput parks
// a sample in pending_ and ProcessOutput takes it out. While the slot is full a further
// ProcessInput gets MF_E_NOTACCEPTING; while it is empty ProcessOutput gets
// MF_E_TRANSFORM_NEED_MORE_INPUT.
class ColorConverter final : public ComObject<IMFTransform> {
 public:
  HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
  }
  // By Media Foundation convention E_NOTIMPL says that streams are numbered from 0, which is why
  // the other methods refuse an id other than 0.
  HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
    if (!info) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    *info = MFT_INPUT_STREAM_INFO{0, MFT_OUTPUT_STREAM_WHOLE_SAMPLES, static_cast<DWORD>(I420Size(width_, height_)),
                                  0, 0};
    return S_OK;
  }
  HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
    W32_INJECTED("IMFTransform::GetOutputStreamInfo");
    if (!info) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    // The size reported below needs the frame size: 640 x 480 gives 1,228,800 bytes.
    if (!output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *info = MFT_OUTPUT_STREAM_INFO{MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                                       MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE,
                                   width_ * height_ * 4, 0};
    return S_OK;
  }
  HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    return AvailableType(id, index, MFVideoFormat_I420, type);
  }
  HRESULT GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    return AvailableType(id, index, MFVideoFormat_RGB32, type);
  }
  HRESULT SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    W32_INJECTED("IMFTransform::SetInputType");
    return SetType(id, type, flags, MFVideoFormat_I420, true);
  }
  HRESULT SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    W32_INJECTED("IMFTransform::SetOutputType");
    return SetType(id, type, flags, MFVideoFormat_RGB32, false);
  }
  HRESULT GetInputCurrentType(DWORD id, IMFMediaType** type) override { return CurrentType(id, true, type); }
  HRESULT GetOutputCurrentType(DWORD id, IMFMediaType** type) override { return CurrentType(id, false, type); }
  HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
    W32_INJECTED("IMFTransform::ProcessMessage");
    kestov::MutexLock g(mu_);
    // Drops a frame not yet converted, so that it cannot come out after the flush. Other messages
    // are accepted without effect.
    if (message == MFT_MESSAGE_COMMAND_FLUSH || message == MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES) pending_.Reset();
    return S_OK;
  }
  HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD) override {
    W32_INJECTED("IMFTransform::ProcessInput");
    if (!sample) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    if (!input_ || !output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (pending_) return MF_E_NOTACCEPTING;
    // This is a reference and not a copy of the pixels, so the caller must leave the sample's
    // contents alone until ProcessOutput has converted it.
    pending_ = ComPtr<IMFSample>::Share(sample);
    return S_OK;
  }
  HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    W32_INJECTED("IMFTransform::ProcessOutput");
    if (!buffers || !status || count != 1) return E_INVALIDARG;
    *status = 0;
    // The converter allocates no output; the caller brings the sample to be filled.
    if (!buffers[0].pSample) return E_INVALIDARG;
    kestov::MutexLock g(mu_);
    if (!input_ || !output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (!pending_) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    // The slot is emptied before the frame is examined. A bad frame or a short output buffer
    // therefore costs that frame, which must be fed again, but it cannot block the input.
    ComPtr<IMFSample> in = pending_;
    pending_.Reset();
    ComPtr<IMFMediaBuffer> src;
    ComPtr<IMFMediaBuffer> dst;
    DWORD src_count = 0;
    in->GetBufferCount(&src_count);
    if (src_count != 1 || FAILED(in->GetBufferByIndex(0, src.Put()))) return E_INVALIDARG;
    if (FAILED(buffers[0].pSample->GetBufferByIndex(0, dst.Put()))) return E_INVALIDARG;
    BYTE* s = nullptr;
    BYTE* d = nullptr;
    DWORD s_len = 0;
    DWORD d_max = 0;
    HRESULT hr = src->Lock(&s, nullptr, &s_len);
    if (FAILED(hr)) return hr;
    hr = dst->Lock(&d, &d_max, nullptr);
    // The source is already locked here, so this exit has to unlock it.
    if (FAILED(hr)) {
      src->Unlock();
      return hr;
    }
    const size_t need = I420Size(width_, height_);
    const size_t out = static_cast<size_t>(width_) * height_ * 4;
    // Both lengths are tested before a pixel is touched, the input by its filled length and the
    // output by its capacity. At 640 x 480 that is 460,800 bytes in and 1,228,800 out.
    if (s_len < need) {
      hr = E_INVALIDARG;
    } else if (d_max < out) {
      hr = MF_E_BUFFERTOOSMALL;
    } else {
      const int w = static_cast<int>(width_);
      const int h = static_cast<int>(height_);
      const int cw = (w + 1) / 2;
      const int ch = (h + 1) / 2;
      // The planes lie back to back without row padding, so each stride is the plane's width. At
      // 640 x 480 U starts at byte 307,200 and V at 384,000.
      const uint8_t* y = s;
      const uint8_t* u = y + static_cast<size_t>(w) * h;
      const uint8_t* v = u + static_cast<size_t>(cw) * ch;
      libyuv::I420ToARGB(y, w, u, cw, v, cw, d, w * 4, w, h);
    }
    dst->Unlock();
    src->Unlock();
    if (FAILED(hr)) return hr;
    // DrawLocked goes by the current length, so a buffer left at length 0 would not be drawn.
    dst->SetCurrentLength(static_cast<DWORD>(out));
    LONGLONG t = 0;
    // Stamps are copied where the input has them. Otherwise the output keeps what it had, which
    // matters for samples that are used again.
    if (SUCCEEDED(in->GetSampleTime(&t))) buffers[0].pSample->SetSampleTime(t);
    if (SUCCEEDED(in->GetSampleDuration(&t))) buffers[0].pSample->SetSampleDuration(t);
    return S_OK;
  }
  HRESULT GetInputStatus(DWORD id, DWORD* flags) override {
    W32_INJECTED("IMFTransform::GetInputStatus");
    if (!flags) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    if (!input_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = pending_ ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }

 private:
  HRESULT AvailableType(DWORD id, DWORD index, REFGUID subtype, IMFMediaType** type) {
    if (!type) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    // Each side offers one type, built from the size now held, which is 0 x 0 until a type has
    // been set.
    if (index > 0) return MF_E_NO_MORE_TYPES;
    kestov::MutexLock g(mu_);
    return MfCreateVideoType(subtype, width_, height_, 0, 0, type);
  }
  // `input` picks the input's type, otherwise the output's; both are read
  // under the lock.
  HRESULT CurrentType(DWORD id, bool input, IMFMediaType** type) {
    if (!type) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    const ComPtr<IMFMediaType>& held = input ? input_ : output_;
    if (!held) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = ComPtr<IMFMediaType>::Share(held.Get()).Detach();
    return S_OK;
  }
  // Serves both sides. All checks come before the first write, so a refused type leaves the
  // converter as it was.
  HRESULT SetType(DWORD id, IMFMediaType* type, DWORD flags, REFGUID subtype, bool input) {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    ComPtr<IMFMediaType>* slot = input ? &input_ : &output_;
    const ComPtr<IMFMediaType>& other = input ? output_ : input_;
    if (!type) {
      // Null clears this side. The size stays, and it still binds the next type as long as the
      // other side is set.
      if (!(flags & MFT_SET_TYPE_TEST_ONLY)) slot->Reset();
      return S_OK;
    }
    UINT32 w = 0;
    UINT32 h = 0;
    if (!IsVideoOf(type, subtype) || FAILED(FrameSizeOf(type, &w, &h))) return MF_E_INVALIDMEDIATYPE;
    // With 640 x 480 on the other side, 1280 x 720 is refused here until that side is cleared with
    // null.
    if (other && (w != width_ || h != height_)) return MF_E_INVALIDMEDIATYPE;
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    *slot = ComPtr<IMFMediaType>::Share(type);
    width_ = w;
    height_ = h;
    // A waiting frame was accepted under the former type, and its planes would otherwise be
    // located with the new size.
    pending_.Reset();
    return S_OK;
  }

  kestov::Mutex mu_;
  ComPtr<IMFMediaType> input_ KESTOV_GUARDED_BY(mu_);
  ComPtr<IMFMediaType> output_ KESTOV_GUARDED_BY(mu_);
  ComPtr<IMFSample> pending_ KESTOV_GUARDED_BY(mu_);
  UINT32 width_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 height_ KESTOV_GUARDED_BY(mu_) = 0;
};

HRESULT CreateColorConverter(REFIID riid, void** object) {
  auto* c = new (std::nothrow) ColorConverter();
  if (!c) return E_OUTOFMEMORY;
  return Hand(c, riid, object);
}

// The platform's transforms that a process may register locally.
struct PlatformClass {
  CLSID clsid;
  ClassMaker create;
};
// MFTRegisterLocalByCLSID accepts what is listed here. A new transform needs an entry whose
// factory returns the object through riid, as CreateColorConverter does.
constexpr PlatformClass kPlatformClasses[] = {{CLSID_CColorConvertDMO, &CreateColorConverter}};

// ---- Direct3D samples ----

class SurfaceBuffer final : public ComObject<IMFMediaBuffer, IMF2DBuffer> {
 public:
  // Rows are packed, so the linear and the 2D view show the same bytes. The allocator passes sizes
  // that FrameSizeOf has limited, which keeps length_ within a DWORD.
  SurfaceBuffer(UINT32 width, UINT32 height)
      : pitch_(static_cast<LONG>(width) * 4), length_(static_cast<DWORD>(width) * height * 4), pixels_(length_) {}
  // Hands out the pointer and excludes nobody, so users of one buffer must agree among themselves
  // who writes when.
  HRESULT Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override {
    if (!data) return E_POINTER;
    *data = pixels_.data();
    if (max_length) *max_length = length_;
    if (current_length) *current_length = current_;
    return S_OK;
  }
  HRESULT Unlock() override { return S_OK; }
  HRESULT GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = current_;
    return S_OK;
  }
  HRESULT SetCurrentLength(DWORD length) override {
    if (length > length_) return E_INVALIDARG;
    current_ = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = length_;
    return S_OK;
  }
  HRESULT Lock2D(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    *scanline0 = pixels_.data();
    *pitch = pitch_;
    return S_OK;
  }
  HRESULT Unlock2D() override { return S_OK; }
  HRESULT GetContiguousLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = length_;
    return S_OK;
  }
  HRESULT ContiguousCopyFrom(const BYTE* source, DWORD length) override {
    W32_INJECTED("IMF2DBuffer::ContiguousCopyFrom");
    if (!source) return E_POINTER;
    // A longer source is accepted and its tail ignored. A shorter one is refused, because the copy
    // reads length_ bytes whatever was passed.
    if (length < length_) return E_INVALIDARG;
    std::memcpy(pixels_.data(), source, length_);
    current_ = length_;
    return S_OK;
  }

 private:
  const LONG pitch_;
  // Must stay declared before pixels_: members are built in declaration order, and pixels_ takes
  // its size from this one.
  const DWORD length_;
  DWORD current_ = 0;
  std::vector<BYTE> pixels_;
};

// Lends out a fixed pool of RGB32 samples. The order of calls is SetDirectXManager,
// InitializeSampleAllocator, AllocateSample. There is no call to return a sample: it is free again
// once its borrowers have released it and the pool's own reference is left.
class SampleAllocator final : public ComObject<IMFVideoSampleAllocator> {
 public:
  HRESULT SetDirectXManager(IUnknown* manager) override {
    W32_INJECTED("IMFVideoSampleAllocator::SetDirectXManager");
    kestov::MutexLock g(mu_);
    // Null takes the manager away. A new pool then cannot be built, but an existing one goes on
    // lending.
    manager_.Reset();
    if (!manager) return S_OK;
    return manager->QueryInterface(IDirect3DDeviceManager9::kIid, reinterpret_cast<void**>(manager_.Put()));
  }
  HRESULT UninitializeSampleAllocator() override {
    W32_INJECTED("IMFVideoSampleAllocator::UninitializeSampleAllocator");
    kestov::MutexLock g(mu_);
    // Samples still on loan live on through their borrowers' references.
    pool_.clear();
    return S_OK;
  }
  HRESULT InitializeSampleAllocator(DWORD count, IMFMediaType* type) override {
    W32_INJECTED("IMFVideoSampleAllocator::InitializeSampleAllocator");
    if (!type) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    UINT32 w = 0;
    UINT32 h = 0;
    if (!IsVideoOf(type, MFVideoFormat_RGB32) || FAILED(FrameSizeOf(type, &w, &h))) return MF_E_INVALIDMEDIATYPE;
    kestov::MutexLock g(mu_);
    // The manager has to be present, but the pixels live in ordinary memory and no device is
    // opened for them.
    if (!manager_) return MF_E_NOT_INITIALIZED;
    // Built aside and swapped in when complete, so a failure half-way frees the new samples and
    // keeps the former pool in use.
    std::vector<ComPtr<IMFSample>> pool;
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IMFSample> s;
      HRESULT hr = MFCreateSample(s.Put());
      if (FAILED(hr)) return hr;
      auto* b = new (std::nothrow) SurfaceBuffer(w, h);
      if (!b) return E_OUTOFMEMORY;
      hr = s->AddBuffer(b);
      // The sample has its own reference after AddBuffer, so the creation reference goes now.
      // Dropping it before hr is examined frees the buffer when AddBuffer failed.
      b->Release();
      if (FAILED(hr)) return hr;
      pool.push_back(std::move(s));
    }
    pool_.swap(pool);
    return S_OK;
  }
  // Does not wait: with 3 samples all on loan the result is MF_E_SAMPLEALLOCATOR_EMPTY. The frame
  // held in Presentation::last counts as on loan until another replaces it, so a pool of 1 cannot
  // supply a second frame meanwhile. A reused sample still has its former time, length and pixels.
  HRESULT AllocateSample(IMFSample** sample) override {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    W32_INJECTED("IMFVideoSampleAllocator::AllocateSample");
    kestov::MutexLock g(mu_);
    if (pool_.empty()) return MF_E_NOT_INITIALIZED;
    for (ComPtr<IMFSample>& s : pool_) {
      // Free when the pool's reference is the only one.
      s->AddRef();
      // Release returns the count that remains, so the pair reads the count and leaves it
      // unchanged. The lock keeps two callers from finding the same sample free.
      if (s->Release() == 1) {
        *sample = ComPtr<IMFSample>::Share(s.Get()).Detach();
        return S_OK;
      }
    }
    return MF_E_SAMPLEALLOCATOR_EMPTY;
  }

 private:
  kestov::Mutex mu_;
  ComPtr<IDirect3DDeviceManager9> manager_ KESTOV_GUARDED_BY(mu_);
  std::vector<ComPtr<IMFSample>> pool_ KESTOV_GUARDED_BY(mu_);
};

// ---- the renderer ----

uint32_t ArgbOf(COLORREF c) {
  // COLORREF has red in the lowest byte and the canvas has blue there, so the two change places
  // and alpha becomes opaque: 0x00112233 gives 0xFF332211.
  return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// What the sink shares between its objects: the window, the picture's
// placement and colour, and the last frame (kept for repaints).
struct Presentation {
  kestov::Mutex mu;  // guards everything below
  HWND hwnd KESTOV_GUARDED_BY(mu) = nullptr;
  DWORD mode KESTOV_GUARDED_BY(mu) = MFVideoARMode_PreservePicture;
  MFVideoNormalizedRect source KESTOV_GUARDED_BY(mu){0, 0, 1, 1};
  // Until SetVideoPosition supplies a destination this is empty, and a draw shows the background
  // alone.
  RECT destination KESTOV_GUARDED_BY(mu){0, 0, 0, 0};
  COLORREF background KESTOV_GUARDED_BY(mu) = 0;
  ComPtr<IMFSample> last KESTOV_GUARDED_BY(mu);  // the last sample shown, RGB32
  UINT32 last_width KESTOV_GUARDED_BY(mu) = 0;
  UINT32 last_height KESTOV_GUARDED_BY(mu) = 0;
  UINT32 last_rotation KESTOV_GUARDED_BY(mu) = 0;
  // The three vectors are working memory for DrawLocked, kept between calls so that a steady
  // window size needs no new allocation.
  std::vector<uint32_t> canvas KESTOV_GUARDED_BY(mu);
  std::vector<uint8_t> turned KESTOV_GUARDED_BY(mu);
  std::vector<uint32_t> scaled KESTOV_GUARDED_BY(mu);

  // Draws the last frame.
  void DrawLocked() KESTOV_REQUIRES(mu);
};

// Cuts the source rectangle out of the last frame, turns it, scales it onto a background as large
// as the client area and sends the result to the window. Without a frame, a window or a client
// area it returns quietly, and RepaintVideo succeeds all the same. The caller's lock keeps
// settings and working memory from changing during the draw.
void Presentation::DrawLocked() {
  if (!last || hwnd == nullptr) return;
  RECT client{};
  if (!GetClientRect(hwnd, &client)) return;
  const int cw = client.right - client.left;
  const int ch = client.bottom - client.top;
  if (cw <= 0 || ch <= 0) return;
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(last->GetBufferByIndex(0, buffer.Put()))) return;
  BYTE* pixels = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&pixels, nullptr, &length))) return;
  const size_t stride = static_cast<size_t>(last_width) * 4;
  if (length < stride * last_height) {
    buffer->Unlock();
    return;
  }
  const EvrPlacement place = EvrPlace(last_width, last_height, last_rotation, source, destination, mode);
  // The whole frame at its own size over the whole client area: drawn
  // straight from the sample, without composing.
  const bool whole = place.crop.left == 0 && place.crop.top == 0 && place.crop.right == static_cast<LONG>(last_width) &&
                     place.crop.bottom == static_cast<LONG>(last_height);
  // All of it must match: no crop, no turn, and frame, picture and client area of one size. A
  // client area one pixel wider than the frame already goes through the canvas.
  if (whole && last_rotation == 0 && place.picture.left == 0 && place.picture.top == 0 &&
      place.picture.right == cw && place.picture.bottom == ch && cw == static_cast<int>(last_width) &&
      ch == static_cast<int>(last_height)) {
    const auto* src = reinterpret_cast<const uint32_t*>(pixels);
    // The pixels are still the sample's own, so the buffer stays locked until they are drawn.
    // X11DrawPixels is tried when DrawClientPixels returns false.
    if (!DrawClientPixels(hwnd, 0, 0, cw, ch, src, stride)) X11DrawPixels(hwnd, src, cw, ch);
    buffer->Unlock();
    return;
  }
  canvas.resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
  auto* dst = reinterpret_cast<uint8_t*>(canvas.data());
  const int dst_stride = cw * 4;
  // The canvas may still hold the previous picture, so it is filled completely first. What the new
  // picture leaves uncovered forms the bars.
  libyuv::ARGBRect(dst, dst_stride, 0, 0, cw, ch, ArgbOf(background));

  // The cut-out, turned when the type asks for it.
  const uint8_t* cut = pixels + static_cast<size_t>(place.crop.top) * stride + static_cast<size_t>(place.crop.left) * 4;
  int cut_w = place.crop.right - place.crop.left;
  int cut_h = place.crop.bottom - place.crop.top;
  // The cut-out is a view into the full frame, so it steps by the full frame's stride. The turned
  // copy below is packed and brings its own.
  int cut_stride = static_cast<int>(stride);
  // The crop is taken in the frame's own orientation and turned afterwards. A quarter turn
  // exchanges the sides, so 640 x 480 becomes 480 x 640; a half turn keeps them. Other rotation
  // values leave the picture unturned.
  if (last_rotation == 90 || last_rotation == 180 || last_rotation == 270) {
    const bool swap = last_rotation != 180;
    const int tw = swap ? cut_h : cut_w;
    const int th = swap ? cut_w : cut_h;
    turned.resize(static_cast<size_t>(tw) * th * 4);
    const libyuv::RotationMode rm = last_rotation == 90    ? libyuv::kRotate90
                                    : last_rotation == 180 ? libyuv::kRotate180
                                                           : libyuv::kRotate270;
    libyuv::ARGBRotate(cut, cut_stride, turned.data(), tw * 4, cut_w, cut_h, rm);
    cut = turned.data();
    cut_w = tw;
    cut_h = th;
    cut_stride = tw * 4;
  }

  // Nearest-pixel scaling: it keeps the converter's colours exact, where
  // libyuv's filtered scalers shift uniform areas by a step or two.
  const int pw = place.picture.right - place.picture.left;
  const int ph = place.picture.bottom - place.picture.top;
  // Also false when rounding has flattened the picture: 16384 x 1 fitted into 100 x 100 gets
  // height 0, and the background alone appears.
  if (pw > 0 && ph > 0) {
    const bool inside = place.picture.left >= 0 && place.picture.top >= 0 && place.picture.right <= cw &&
                        place.picture.bottom <= ch;
    if (inside) {
      libyuv::ARGBScale(cut, cut_stride, cut_w, cut_h,
                        dst + static_cast<size_t>(place.picture.top) * dst_stride +
                            static_cast<size_t>(place.picture.left) * 4,
                        dst_stride, pw, ph, libyuv::kFilterNone);
    } else {
      // Scaling a picture that crosses an edge straight into the canvas would write outside it, so
      // it is scaled in full here and the visible part copied. With left -50, right 350 and a
      // client width of 300, canvas columns 0 to 299 take picture columns 50 to 349.
      scaled.resize(static_cast<size_t>(pw) * ph);
      libyuv::ARGBScale(cut, cut_stride, cut_w, cut_h, reinterpret_cast<uint8_t*>(scaled.data()), pw * 4, pw, ph,
                        libyuv::kFilterNone);
      const int y0 = std::max(0, static_cast<int>(place.picture.top));
      const int y1 = std::min(ch, static_cast<int>(place.picture.bottom));
      for (int y = y0; y < y1; ++y) {
        const int x0 = std::max(0, static_cast<int>(place.picture.left));
        const int x1 = std::min(cw, static_cast<int>(place.picture.right));
        // The column range is the same for each row, so if nothing is visible in this one, nothing
        // is in the rest.
        if (x1 <= x0) break;
        std::memcpy(canvas.data() + static_cast<size_t>(y) * cw + x0,
                    scaled.data() + static_cast<size_t>(y - place.picture.top) * pw + (x0 - place.picture.left),
                    static_cast<size_t>(x1 - x0) * 4);
      }
    }
  }
  // The canvas has its own copy of the picture by now, so the sample can be unlocked before the
  // window is drawn.
  buffer->Unlock();
  if (!DrawClientPixels(hwnd, 0, 0, cw, ch, canvas.data(), static_cast<size_t>(dst_stride))) {
    X11DrawPixels(hwnd, canvas.data(), cw, ch);
  }
}

class MediaSink;

// The client's controls, with no state besides the shared Presentation. Setters store without
// drawing; a change shows at the next ProcessSample or RepaintVideo. The Presentation is jointly
// owned, so this object can outlive the sink.
class Presenter final : public ComObject<IMFVideoDisplayControl, IMFVideoProcessor> {
 public:
  explicit Presenter(std::shared_ptr<Presentation> p) : p_(std::move(p)) {}
  HRESULT SetVideoWindow(HWND hwnd) override {
    W32_INJECTED("IMFVideoDisplayControl::SetVideoWindow");
    if (!IsWindow(hwnd)) return E_INVALIDARG;
    kestov::MutexLock g(p_->mu);
    p_->hwnd = hwnd;
    return S_OK;
  }
  HRESULT GetVideoWindow(HWND* hwnd) override {
    if (!hwnd) return E_POINTER;
    kestov::MutexLock g(p_->mu);
    *hwnd = p_->hwnd;
    return S_OK;
  }
  HRESULT SetAspectRatioMode(DWORD mode) override {
    W32_INJECTED("IMFVideoDisplayControl::SetAspectRatioMode");
    if (mode & ~MFVideoARMode_Mask) return E_INVALIDARG;
    kestov::MutexLock g(p_->mu);
    p_->mode = mode;
    return S_OK;
  }
  HRESULT GetAspectRatioMode(DWORD* mode) override {
    if (!mode) return E_POINTER;
    kestov::MutexLock g(p_->mu);
    *mode = p_->mode;
    return S_OK;
  }
  HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) override {
    W32_INJECTED("IMFVideoDisplayControl::SetVideoPosition");
    if (!source && !destination) return E_POINTER;
    // Written as a negated conjunction so that NaN, for which these comparisons are false, is
    // refused as well. The rectangle is in fractions of the frame and must have some area.
    if (source && !(source->left >= 0 && source->top >= 0 && source->right <= 1 && source->bottom <= 1 &&
                    source->left < source->right && source->top < source->bottom))
      return E_INVALIDARG;
    // Reversed edges are refused, while an empty destination passes and hides the picture.
    if (destination && (destination->right < destination->left || destination->bottom < destination->top))
      return E_INVALIDARG;
    kestov::MutexLock g(p_->mu);
    // Both arguments have been checked by now, so a bad one changes neither setting. A null
    // argument keeps the setting it stands for.
    if (source) p_->source = *source;
    if (destination) p_->destination = *destination;
    return S_OK;
  }
  HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) override {
    if (!source || !destination) return E_POINTER;
    kestov::MutexLock g(p_->mu);
    *source = p_->source;
    *destination = p_->destination;
    return S_OK;
  }
  HRESULT RepaintVideo() override {
    W32_INJECTED("IMFVideoDisplayControl::RepaintVideo");
    kestov::MutexLock g(p_->mu);
    p_->DrawLocked();
    return S_OK;
  }
  HRESULT SetBackgroundColor(COLORREF color) override {
    W32_INJECTED("IMFVideoProcessor::SetBackgroundColor");
    kestov::MutexLock g(p_->mu);
    p_->background = color & 0x00FFFFFF;
    return S_OK;
  }
  HRESULT GetBackgroundColor(COLORREF* color) override {
    if (!color) return E_POINTER;
    kestov::MutexLock g(p_->mu);
    *color = p_->background;
    return S_OK;
  }

 private:
  std::shared_ptr<Presentation> p_;
};

// The sink's single stream, which is also its own media type handler. SetCurrentMediaType must
// come before ProcessSample. mu_ guards the stream and p_->mu the picture; no method here holds
// both at once, and keeping it so rules out a deadlock between them.
class StreamSink final : public ComObject<IMFStreamSink, IMFMediaTypeHandler, IMFGetService> {
 public:
  StreamSink(IMFMediaSink* owner, std::shared_ptr<Presentation> p) : owner_(owner), p_(std::move(p)) {}
  // The owner's last reference goes before the stream's; it unhooks itself.
  void Detach() {
    kestov::MutexLock g(mu_);
    owner_ = nullptr;
  }
  // Final, as shut_ is not cleared again. The event queue is shut down after mu_ is released, so
  // its work does not run under the stream's lock.
  void ShutdownStream() {
    {
      kestov::MutexLock g(mu_);
      shut_ = true;
      type_.Reset();
      allocator_.Reset();
    }
    events_.Shutdown();
  }
  // IMFMediaEventGenerator
  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override { return events_.GetEvent(flags, event); }
  HRESULT QueueEvent(MediaEventType type, HRESULT status) override { return events_.QueueEvent(type, status); }
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    W32_INJECTED("IMFStreamSink::BeginGetEvent");
    return events_.BeginGetEvent(callback, state);
  }
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return MfEventQueue::EndGetEvent(result, event);
  }
  // IMFStreamSink
  HRESULT GetMediaSink(IMFMediaSink** sink) override {
    if (!sink) return E_POINTER;
    kestov::MutexLock g(mu_);
    // A stream that outlives its sink answers MF_E_SHUTDOWN here once Detach has run.
    if (shut_ || !owner_) return MF_E_SHUTDOWN;
    *sink = ComPtr<IMFMediaSink>::Share(owner_).Detach();
    return S_OK;
  }
  HRESULT GetIdentifier(DWORD* id) override {
    if (!id) return E_POINTER;
    *id = 0;
    return S_OK;
  }
  HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) override {
    W32_INJECTED("IMFStreamSink::GetMediaTypeHandler");
    if (!handler) return E_POINTER;
    if (IsShut()) return MF_E_SHUTDOWN;
    // The handler is this very object, so the caller needs a reference of its own to it.
    AddRef();
    *handler = this;
    return S_OK;
  }
  HRESULT ProcessSample(IMFSample* sample) override {
    W32_INJECTED("IMFStreamSink::ProcessSample");
    if (!sample) return E_POINTER;
    UINT32 w = 0;
    UINT32 h = 0;
    UINT32 rotation = 0;
    {
      // What the type says is copied to locals and mu_ released, so the slower drawing does not
      // hold up the stream's other methods.
      kestov::MutexLock g(mu_);
      if (shut_) return MF_E_SHUTDOWN;
      if (!type_) return MF_E_NOT_INITIALIZED;
      FrameSizeOf(type_.Get(), &w, &h);
      type_->GetUINT32(MF_MT_VIDEO_ROTATION, &rotation);
    }
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->GetBufferByIndex(0, buffer.Put());
    if (FAILED(hr)) return hr;
    DWORD length = 0;
    buffer->GetMaxLength(&length);
    if (length < static_cast<DWORD>(w) * h * 4) return MF_E_BUFFERTOOSMALL;
    {
      kestov::MutexLock g(p_->mu);
      // Keeping the sample also keeps it out of the allocator's free samples. Its size and
      // rotation are stored with it, so a repaint after a type change still reads the old frame
      // correctly.
      p_->last = ComPtr<IMFSample>::Share(sample);
      p_->last_width = w;
      p_->last_height = h;
      p_->last_rotation = rotation;
      // Drawn on arrival: neither the sample's time nor the presentation clock is consulted, so
      // pacing is left to the caller.
      p_->DrawLocked();
    }
    // The request goes out even when DrawLocked had nothing to draw on, so frames keep flowing
    // while the client area is empty.
    events_.QueueEvent(MEStreamSinkRequestSample, S_OK);
    return S_OK;
  }
  HRESULT Flush() override {
    W32_INJECTED("IMFStreamSink::Flush");
    // No samples wait in the stream, so there is nothing to discard, and the last frame stays for
    // repaints.
    return IsShut() ? MF_E_SHUTDOWN : S_OK;
  }
  // IMFMediaTypeHandler
  HRESULT IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override {
    if (closest) *closest = nullptr;
    if (!type) return E_POINTER;
    UINT32 w = 0;
    UINT32 h = 0;
    return IsVideoOf(type, MFVideoFormat_RGB32) && SUCCEEDED(FrameSizeOf(type, &w, &h)) ? S_OK
                                                                                         : MF_E_INVALIDMEDIATYPE;
  }
  HRESULT SetCurrentMediaType(IMFMediaType* type) override {
    W32_INJECTED("IMFMediaTypeHandler::SetCurrentMediaType");
    // Checks format and size. The rotation is not examined, as DrawLocked draws values it does not
    // know unturned.
    HRESULT hr = IsMediaTypeSupported(type, nullptr);
    if (FAILED(hr)) return hr;
    kestov::MutexLock g(mu_);
    if (shut_) return MF_E_SHUTDOWN;
    type_ = ComPtr<IMFMediaType>::Share(type);
    return S_OK;
  }
  HRESULT GetCurrentMediaType(IMFMediaType** type) override {
    if (!type) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!type_) return MF_E_NOT_INITIALIZED;
    *type = ComPtr<IMFMediaType>::Share(type_.Get()).Detach();
    return S_OK;
  }
  HRESULT GetMajorType(GUID* major) override {
    if (!major) return E_POINTER;
    *major = MFMediaType_Video;
    return S_OK;
  }
  // IMFGetService: the sample allocator of this stream.
  HRESULT GetService(REFGUID service, REFIID riid, void** object) override {
    W32_INJECTED("IMFStreamSink::GetService");
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(service == MR_VIDEO_ACCELERATION_SERVICE) || !(riid == IMFVideoSampleAllocator::kIid))
      return MF_E_UNSUPPORTED_SERVICE;
    kestov::MutexLock g(mu_);
    if (shut_) return MF_E_SHUTDOWN;
    // Made on first request and kept until shutdown, so repeated requests reach the same pool.
    if (!allocator_) allocator_ = ComPtr<IMFVideoSampleAllocator>::Adopt(new (std::nothrow) SampleAllocator());
    if (!allocator_) return E_OUTOFMEMORY;
    return allocator_->QueryInterface(riid, object);
  }

 private:
  bool IsShut() {
    kestov::MutexLock g(mu_);
    return shut_;
  }
  kestov::Mutex mu_;
  IMFMediaSink* owner_ KESTOV_GUARDED_BY(mu_);  // not held: the sink holds the stream
  std::shared_ptr<Presentation> p_;
  ComPtr<IMFMediaType> type_ KESTOV_GUARDED_BY(mu_);
  ComPtr<IMFVideoSampleAllocator> allocator_ KESTOV_GUARDED_BY(mu_);
  bool shut_ KESTOV_GUARDED_BY(mu_) = false;
  MfEventQueue events_;
};

// Owns the stream and the presenter. The stream merely borrows the sink in return, since a counted
// reference back would form a cycle and keep both alive for good.
class MediaSink final : public ComObject<IMFMediaSink, IMFVideoRenderer, IMFGetService, IMFMediaEventGenerator> {
 public:
  explicit MediaSink(HWND hwnd) : p_(std::make_shared<Presentation>()) {
    p_->hwnd = hwnd;
    stream_ = ComPtr<StreamSink>::Adopt(new StreamSink(this, p_));
    presenter_ = ComPtr<Presenter>::Adopt(new Presenter(p_));
  }
  // IMFMediaSink
  HRESULT GetStreamSinkCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetStreamSinkByIndex(DWORD index, IMFStreamSink** stream) override {
    W32_INJECTED("IMFMediaSink::GetStreamSinkByIndex");
    if (!stream) return E_POINTER;
    *stream = nullptr;
    if (IsShut()) return MF_E_SHUTDOWN;
    if (index != 0) return MF_E_INVALIDINDEX;
    *stream = ComPtr<IMFStreamSink>::Share(stream_.Get()).Detach();
    return S_OK;
  }
  HRESULT SetPresentationClock(IMFPresentationClock* clock) override {
    W32_INJECTED("IMFMediaSink::SetPresentationClock");
    kestov::MutexLock g(mu_);
    if (shut_) return MF_E_SHUTDOWN;
    clock_ = ComPtr<IMFPresentationClock>::Share(clock);
    return S_OK;
  }
  HRESULT GetPresentationClock(IMFPresentationClock** clock) override {
    if (!clock) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (shut_) return MF_E_SHUTDOWN;
    if (!clock_) return MF_E_NO_CLOCK;
    *clock = ComPtr<IMFPresentationClock>::Share(clock_.Get()).Detach();
    return S_OK;
  }
  HRESULT Shutdown() override {
    W32_INJECTED("IMFMediaSink::Shutdown");
    {
      // Setting shut_ under the lock lets one caller through; later ones get MF_E_SHUTDOWN. mu_ is
      // released before the stream and the picture are cleared, as these have mutexes of their
      // own.
      kestov::MutexLock g(mu_);
      if (shut_) return MF_E_SHUTDOWN;
      shut_ = true;
      clock_.Reset();
    }
    stream_->ShutdownStream();
    events_.Shutdown();
    kestov::MutexLock g(p_->mu);
    // A presenter that a client still holds finds nothing to repaint after this, and the frame can
    // go back to its pool.
    p_->last.Reset();
    return S_OK;
  }
  // IMFVideoRenderer
  HRESULT InitializeRenderer(IUnknown* mixer, IUnknown* presenter) override {
    W32_INJECTED("IMFVideoRenderer::InitializeRenderer");
    if (IsShut()) return MF_E_SHUTDOWN;
    // Null for both asks for the built-in mixer and presenter; custom ones are not supported.
    return mixer == nullptr && presenter == nullptr ? S_OK : E_INVALIDARG;
  }
  // IMFGetService
  HRESULT GetService(REFGUID service, REFIID riid, void** object) override {
    W32_INJECTED("IMFGetService::GetService");
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsShut()) return MF_E_SHUTDOWN;
    // One Presenter stands behind both services, but each service gives out just its own
    // interface.
    if (service == MR_VIDEO_RENDER_SERVICE || service == MR_VIDEO_MIXER_SERVICE) {
      if (service == MR_VIDEO_RENDER_SERVICE ? !(riid == IMFVideoDisplayControl::kIid)
                                             : !(riid == IMFVideoProcessor::kIid))
        return E_NOINTERFACE;
      return presenter_->QueryInterface(riid, object);
    }
    if (service == MR_VIDEO_ACCELERATION_SERVICE) {
      if (riid == IMFVideoSampleAllocator::kIid) return stream_->GetService(service, riid, object);
      if (!(riid == IDirect3DDeviceManager9::kIid)) return E_NOINTERFACE;
      kestov::MutexLock g(mu_);
      // Made on first demand under mu_, so concurrent requests share one manager. If ResetDevice
      // fails, the manager is dropped and the next request starts afresh instead of finding one
      // that was not set up.
      if (!manager_) {
        UINT token = 0;
        HRESULT hr = DXVA2CreateDirect3DDeviceManager9(&token, manager_.Put());
        if (FAILED(hr)) return hr;
        hr = manager_->ResetDevice(nullptr, token);
        if (FAILED(hr)) {
          manager_.Reset();
          return hr;
        }
      }
      return manager_->QueryInterface(riid, object);
    }
    return MF_E_UNSUPPORTED_SERVICE;
  }
  // IMFMediaEventGenerator
  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override { return events_.GetEvent(flags, event); }
  HRESULT QueueEvent(MediaEventType type, HRESULT status) override { return events_.QueueEvent(type, status); }
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    W32_INJECTED("IMFMediaSink::BeginGetEvent");
    return events_.BeginGetEvent(callback, state);
  }
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return MfEventQueue::EndGetEvent(result, event);
  }

 private:
  // The last reference can go without a Shutdown, for instance after DetachObject. A client may
  // still hold the stream, so its pointer back is cleared first; otherwise GetMediaSink would hand
  // out a destroyed object.
  ~MediaSink() override {
    stream_->Detach();
    if (!IsShut()) {
      stream_->ShutdownStream();
      events_.Shutdown();
    }
  }
  // Takes mu_ itself, so it is called where mu_ is not already held.
  bool IsShut() {
    kestov::MutexLock g(mu_);
    return shut_;
  }
  kestov::Mutex mu_;  // guards clock_, manager_ and shut_; the rest is set by the constructor
  std::shared_ptr<Presentation> p_;
  ComPtr<StreamSink> stream_;
  ComPtr<Presenter> presenter_;
  ComPtr<IMFPresentationClock> clock_ KESTOV_GUARDED_BY(mu_);
  ComPtr<IDirect3DDeviceManager9> manager_ KESTOV_GUARDED_BY(mu_);
  bool shut_ KESTOV_GUARDED_BY(mu_) = false;
  MfEventQueue events_;
};

// The activation object: attributes kept in a store of the core, the sink
// made on first activation.
class RendererActivate final : public ComObject<IMFActivate> {
 public:
  RendererActivate(HWND hwnd, ComPtr<IMFAttributes> store) : hwnd_(hwnd), store_(std::move(store)) {}
  // The attribute methods forward to the store without taking mu_, which guards the sink alone.
  // Activation does not read the attributes.
  HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return store_->GetItemType(k, t); }
  HRESULT GetUINT32(REFGUID k, UINT32* v) override { return store_->GetUINT32(k, v); }
  HRESULT GetUINT64(REFGUID k, UINT64* v) override { return store_->GetUINT64(k, v); }
  HRESULT GetGUID(REFGUID k, GUID* v) override { return store_->GetGUID(k, v); }
  HRESULT GetStringLength(REFGUID k, UINT32* n) override { return store_->GetStringLength(k, n); }
  HRESULT GetString(REFGUID k, LPWSTR v, UINT32 s, UINT32* n) override { return store_->GetString(k, v, s, n); }
  HRESULT GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* n) override {
    return store_->GetAllocatedString(k, v, n);
  }
  HRESULT GetBlobSize(REFGUID k, UINT32* n) override { return store_->GetBlobSize(k, n); }
  HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* n) override { return store_->GetBlob(k, b, s, n); }
  HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) override { return store_->GetAllocatedBlob(k, b, n); }
  HRESULT SetUINT32(REFGUID k, UINT32 v) override { return store_->SetUINT32(k, v); }
  HRESULT SetUINT64(REFGUID k, UINT64 v) override { return store_->SetUINT64(k, v); }
  HRESULT SetGUID(REFGUID k, REFGUID v) override { return store_->SetGUID(k, v); }
  HRESULT SetString(REFGUID k, LPCWSTR v) override { return store_->SetString(k, v); }
  HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 n) override { return store_->SetBlob(k, b, n); }
  HRESULT DeleteItem(REFGUID k) override { return store_->DeleteItem(k); }
  HRESULT DeleteAllItems() override { return store_->DeleteAllItems(); }
  HRESULT GetCount(UINT32* n) override { return store_->GetCount(n); }
  HRESULT CopyAllItems(IMFAttributes* d) override { return store_->CopyAllItems(d); }

  HRESULT ActivateObject(REFIID riid, void** object) override {
    W32_INJECTED("IMFActivate::ActivateObject");
    if (!object) return E_POINTER;
    *object = nullptr;
    kestov::MutexLock g(mu_);
    if (!sink_) {
      // Tested again because the window may have been destroyed since this object was made.
      if (!IsWindow(hwnd_)) return E_INVALIDARG;
      sink_ = ComPtr<IMFMediaSink>::Adopt(new (std::nothrow) MediaSink(hwnd_));
      if (!sink_) return E_OUTOFMEMORY;
    }
    // Later activations return the same sink, even one that a client has shut down directly. A new
    // one is made after ShutdownObject or DetachObject.
    return sink_->QueryInterface(riid, object);
  }
  HRESULT ShutdownObject() override {
    kestov::MutexLock g(mu_);
    // The result is dropped, because a sink that its client has already shut down answers
    // MF_E_SHUTDOWN and that is no failure here.
    if (sink_) sink_->Shutdown();
    sink_.Reset();
    return S_OK;
  }
  HRESULT DetachObject() override {
    kestov::MutexLock g(mu_);
    // Lets go without shutting down: the sink lives on with the clients that hold it, and shuts
    // itself down in its destructor if there are none.
    sink_.Reset();
    return S_OK;
  }

 private:
  HWND hwnd_;
  ComPtr<IMFAttributes> store_;
  kestov::Mutex mu_;  // guards sink_; a first activation makes the sink once
  ComPtr<IMFMediaSink> sink_ KESTOV_GUARDED_BY(mu_);
};

}  // namespace

// ---- functions ----

HRESULT MFTRegisterLocalByCLSID(REFCLSID clsid, REFGUID category, LPCWSTR name, UINT32 flags, UINT32 input_count,
                                const MFT_REGISTER_TYPE_INFO* input_types, UINT32 output_count,
                                const MFT_REGISTER_TYPE_INFO* output_types) {
  W32_INJECTED("MFTRegisterLocalByCLSID");
  // A null list is accepted with a count of 0 and gives an empty list.
  if ((input_count && !input_types) || (output_count && !output_types)) return E_POINTER;
  for (const PlatformClass& c : kPlatformClasses) {
    if (!(c.clsid == clsid)) continue;
    MftRegistration r;
    r.clsid = clsid;
    r.category = category;
    r.flags = flags;
    r.friendly_name = name ? name : L"";
    r.input_types.assign(input_types, input_types + input_count);
    r.output_types.assign(output_types, output_types + output_count);
    r.create = c.create;
    // Two entries are made, one describing the transform and one that makes the CLSID creatable.
    // MFTUnregisterLocalByCLSID has to undo both.
    MftRegistryAdd(r);
    CoRegisterClassMaker(clsid, c.create);
    return S_OK;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT MFTUnregisterLocalByCLSID(CLSID clsid) {
  W32_INJECTED("MFTUnregisterLocalByCLSID");
  // Both removals run before their results are joined. Inside the || expression, success of the
  // first would skip the second and leave the class creatable.
  const bool registered = MftRegistryRemove(clsid);
  const bool creatable = CoUnregisterClassMaker(clsid);
  return registered || creatable ? S_OK : MF_E_NOT_FOUND;
}

HRESULT MFCreateSystemTimeSource(IMFPresentationTimeSource** source) {
  if (!source) return E_POINTER;
  *source = nullptr;
  W32_INJECTED("MFCreateSystemTimeSource");
  *source = new (std::nothrow) SystemTimeSource();
  // The creation reference passes to the caller, so nothing is released here, unlike in Hand.
  return *source ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreatePresentationClock(IMFPresentationClock** clock) {
  if (!clock) return E_POINTER;
  *clock = nullptr;
  W32_INJECTED("MFCreatePresentationClock");
  *clock = new (std::nothrow) PresentationClock();
  return *clock ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFGetService(IUnknown* object, REFGUID service, REFIID riid, void** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!object) return E_POINTER;
  W32_INJECTED("MFGetService");
  ComPtr<IMFGetService> gs;
  // The IMFGetService reference serves this one call and gs drops it on return. The caller keeps
  // just what GetService put in result.
  HRESULT hr = object->QueryInterface(IMFGetService::kIid, reinterpret_cast<void**>(gs.Put()));
  if (FAILED(hr)) return hr;
  return gs->GetService(service, riid, result);
}

HRESULT MFCreateVideoRendererActivate(HWND hwnd, IMFActivate** activate) {
  if (!activate) return E_POINTER;
  *activate = nullptr;
  W32_INJECTED("MFCreateVideoRendererActivate");
  X11WindowsEnable();
  if (!IsWindow(hwnd)) return E_INVALIDARG;
  ComPtr<IMFAttributes> store;
  HRESULT hr = MFCreateAttributes(store.Put(), 0);
  if (FAILED(hr)) return hr;
  *activate = new (std::nothrow) RendererActivate(hwnd, std::move(store));
  return *activate ? S_OK : E_OUTOFMEMORY;
}

// The crop is in frame pixels before rotation, the picture in the destination's coordinates, so a
// caller has to cut, turn and then scale. The drawing code passes frame sizes of at least 1.
EvrPlacement EvrPlace(UINT32 frame_width, UINT32 frame_height, UINT32 rotation, const MFVideoNormalizedRect& source,
                      const RECT& destination, DWORD mode) {
  EvrPlacement out{};
  // Turns a fraction into a pixel edge, rounded to the nearest and held within 0 to n: 0.25 and
  // 0.75 of 1920 give 480 and 1440.
  const auto at = [](float f, UINT32 n) {
    const long v = std::lround(static_cast<double>(f) * n);
    return static_cast<LONG>(std::clamp<long>(v, 0, static_cast<long>(n)));
  };
  out.crop = RECT{at(source.left, frame_width), at(source.top, frame_height), at(source.right, frame_width),
                  at(source.bottom, frame_height)};
  // Rounding can empty a thin crop, and these steps keep one pixel. At width 100, edges 50 and 50
  // become 50 and 51. At the far side 100 and 100 cannot grow to the right, so the left edge moves
  // to 99.
  if (out.crop.right <= out.crop.left) out.crop.right = std::min<LONG>(out.crop.left + 1, frame_width);
  if (out.crop.right <= out.crop.left) out.crop.left = out.crop.right - 1;
  if (out.crop.bottom <= out.crop.top) out.crop.bottom = std::min<LONG>(out.crop.top + 1, frame_height);
  if (out.crop.bottom <= out.crop.top) out.crop.top = out.crop.bottom - 1;
  int64_t pw = out.crop.right - out.crop.left;
  int64_t ph = out.crop.bottom - out.crop.top;
  // The crop itself stays as it is and just the shape to be fitted is turned: 1920 x 1080 at 90
  // degrees is fitted as 1080 x 1920.
  if (rotation == 90 || rotation == 270) std::swap(pw, ph);
  out.picture = destination;
  const int64_t dw = destination.right - destination.left;
  const int64_t dh = destination.bottom - destination.top;
  // Modes other than exactly MFVideoARMode_PreservePicture fill the whole destination, stretching
  // the picture if need be. Leaving here on empty sides also keeps the divisions below from
  // dividing by zero.
  if (mode != MFVideoARMode_PreservePicture || pw <= 0 || ph <= 0 || dw <= 0 || dh <= 0) return out;
  // Compares pw / ph with dw / dh by cross-multiplying, in 64 bits and without rounding. When the
  // picture is the wider shape it takes the full width and leaves bars above and below.
  if (pw * dh > ph * dw) {
    // Rounds dw * ph / pw to the nearest: 1920 x 1080 in 800 x 600 gives 1,729,920 / 3840 = 450,
    // so the picture runs from 75 to 525.
    const int64_t h = (dw * ph * 2 + pw) / (2 * pw);
    out.picture.top = static_cast<LONG>(destination.top + (dh - h) / 2);
    out.picture.bottom = static_cast<LONG>(out.picture.top + h);
  } else {
    // The same for bars at the sides: 640 x 480 in 800 x 450 gives 576,480 / 960 = 600, from 100
    // to 700. Equal shapes come here too and fill the destination exactly.
    const int64_t w = (dh * pw * 2 + ph) / (2 * ph);
    out.picture.left = static_cast<LONG>(destination.left + (dw - w) / 2);
    out.picture.right = static_cast<LONG>(out.picture.left + w);
  }
  return out;
}

}  // namespace w32
