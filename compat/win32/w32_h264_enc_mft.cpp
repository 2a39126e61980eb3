/*
 * Wraps the OpenH264 encoder as an asynchronous Media Foundation transform that turns I420 or NV12
 * samples into H.264 samples. The caller sets the unlock attribute, then the output type, then the
 * input type, and starts the stream, which queues the first request for input. ProcessInput
 * encodes within the call, places the coded sample in a queue, announces it with an event and asks
 * for the next input; ProcessOutput takes samples from that queue. Property and type changes that
 * the running encoder cannot take mark it stale, and the next input opens a new one. One mutex
 * guards the stream state, while the event queue has its own lock.
 */
#include "compat/win32/w32_h264_enc_mft.h"

#include <wels/codec_api.h>

#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

namespace {

// Bit rate when neither the properties nor the output type name one.
constexpr UINT32 kDefaultBitrate = 1000000;

// Fixed quantizer of the quality mode for a quality of 0..100.
int QualityToQp(UINT32 quality) {
  // Maps 100 to 16, the default 50 to 33 (50 * 35 / 100 is 17 after truncation) and 0 to 51, the
  // highest H.264 quantizer. The clamp matters because the subtraction is unsigned and would wrap
  // for a quality above 100.
  if (quality > 100) quality = 100;
  return 16 + static_cast<int>((100 - quality) * 35 / 100);
}

// Input is accepted by credit: need_input_ counts the METransformNeedInput events not yet
// answered, and ProcessInput refuses a sample when the count is zero. Private methods marked
// KESTOV_REQUIRES expect the caller to hold mu_ already.
class H264EncoderMft final
    : public ComObject<IMFTransform, IMFMediaEventGenerator, IMFShutdown, ICodecAPI> {
 public:
  // Must succeed before any other method runs, since CheckUsable reads attributes_ without a null
  // check. The transform starts locked: the caller has to set MF_TRANSFORM_ASYNC_UNLOCK to a
  // non-zero value on these attributes.
  HRESULT Init() {
    HRESULT hr = MFCreateAttributes(attributes_.Put(), 4);
    if (FAILED(hr)) return hr;
    attributes_->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    attributes_->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 0);
    return S_OK;
  }

  // ---- IMFTransform ----

  HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
  }
  HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!info) return E_POINTER;
    std::memset(info, 0, sizeof(*info));
    kestov::MutexLock g(mu_);
    // Bytes of one 4:2:0 picture without row padding: 1280 x 720 gives 1382400. The result is zero
    // until an output type has set the size.
    info->cbSize = width_ * height_ * 3 / 2;
    return S_OK;
  }
  HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!info) return E_POINTER;
    // PROVIDES_SAMPLES is the counterpart of ProcessOutput, which rejects a buffer that already
    // holds a sample. The caller allocates nothing, so size and alignment are zero.
    info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                    MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    info->cbSize = 0;
    info->cbAlignment = 0;
    return S_OK;
  }
  // Hands out the transform's own attribute store with an added reference, not a copy, so the
  // unlock value a caller writes there is the one CheckUsable reads. It works while the transform
  // is still locked, as it must for unlocking to be possible.
  HRESULT GetAttributes(IMFAttributes** attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = ComPtr<IMFAttributes>::Share(attributes_.Get()).Detach();
    return S_OK;
  }
  HRESULT GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
    // The input types are built from the size and frame rate of the output type, so the output
    // type has to be set first.
    if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    static const GUID kInputs[] = {MFVideoFormat_I420, MFVideoFormat_NV12};
    if (index >= sizeof(kInputs) / sizeof(kInputs[0])) return MF_E_NO_MORE_TYPES;
    return MfCreateVideoType(kInputs[index], width_, height_, fps_num_, fps_den_, type);
  }
  HRESULT GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
    if (index > 0) return MF_E_NO_MORE_TYPES;
    return MfCreateVideoType(MFVideoFormat_H264, width_, height_, fps_num_, fps_den_, type);
  }
  HRESULT SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
    // A null type clears the current one; with the test flag it changes nothing.
    if (!type) {
      if (!(flags & MFT_SET_TYPE_TEST_ONLY)) input_type_.Reset();
      return S_OK;
    }
    if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    GUID major, subtype;
    UINT64 size = 0;
    // The frame size must equal that of the output type, because the encoder is opened with one
    // size and does no scaling here.
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !(major == MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        !(subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_NV12) ||
        FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) || HighHalf(size) != width_ || LowHalf(size) != height_)
      return MF_E_INVALIDMEDIATYPE;
    // All checks come before this point and all changes after it, so a test call leaves the state
    // as it was.
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    input_type_ = ComPtr<IMFMediaType>::Share(type);
    input_nv12_ = subtype == MFVideoFormat_NV12;
    return S_OK;
  }
  HRESULT SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
    if (!type) {
      if (!(flags & MFT_SET_TYPE_TEST_ONLY)) output_type_.Reset();
      return S_OK;
    }
    GUID major, subtype;
    UINT64 size = 0;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !(major == MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || !(subtype == MFVideoFormat_H264) ||
        FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
      return MF_E_INVALIDMEDIATYPE;
    const UINT32 w = HighHalf(size), h = LowHalf(size);
    // Even sides are needed because 4:2:0 chroma has half the width and half the height. The upper
    // limit also keeps width * height * 3 well within 32 bits in GetInputStreamInfo.
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || (w & 1) || (h & 1)) return MF_E_INVALIDMEDIATYPE;
    // Baseline is the starting value, for a type that names no profile; a profile that is named
    // must be one of the three listed.
    UINT32 profile = eAVEncH264VProfile_Base;
    if (SUCCEEDED(type->GetUINT32(MF_MT_MPEG2_PROFILE, &profile)) && profile != eAVEncH264VProfile_Base &&
        profile != eAVEncH264VProfile_Main && profile != eAVEncH264VProfile_High)
      return MF_E_INVALIDMEDIATYPE;
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    UINT32 level = 0;
    type->GetUINT32(MF_MT_MPEG2_LEVEL, &level);
    UINT64 rate = 0;
    fps_num_ = 30;
    fps_den_ = 1;
    // The rate packs numerator and denominator in the two halves, for example 30000 and 1001 for
    // 29.97 frames per second. A missing rate or a zero half falls back to 30/1, which keeps the
    // division in OpenEncoder away from a zero denominator.
    if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate)) && HighHalf(rate) && LowHalf(rate)) {
      fps_num_ = HighHalf(rate);
      fps_den_ = LowHalf(rate);
    }
    UINT32 avg = 0;
    type->GetUINT32(MF_MT_AVG_BITRATE, &avg);
    // An input type of another size no longer fits, so it is dropped and the caller must set it
    // again before streaming. With the size unchanged the input type stays.
    if (input_type_ && (w != width_ || h != height_)) input_type_.Reset();
    width_ = w;
    height_ = h;
    profile_ = profile;
    level_ = level;
    avg_bitrate_ = avg;
    output_type_ = ComPtr<IMFMediaType>::Share(type);
    // The running encoder is left alone here; EncodeSample replaces it when the next input
    // arrives.
    dirty_ = true;
    return S_OK;
  }
  HRESULT GetInputCurrentType(DWORD id, IMFMediaType** type) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!input_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = ComPtr<IMFMediaType>::Share(input_type_.Get()).Detach();
    return S_OK;
  }
  HRESULT GetOutputCurrentType(DWORD id, IMFMediaType** type) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = ComPtr<IMFMediaType>::Share(output_type_.Get()).Detach();
    return S_OK;
  }
  HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
    kestov::MutexLock g(mu_);
    if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
    switch (message) {
      case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        return input_type_ && output_type_ ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET;
      case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        if (!input_type_ || !output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
        // Asks for input when no request is open. A repeated start message therefore does not add
        // a second credit.
        if (need_input_ == 0) RequestInput();
        return S_OK;
      // Drops the coded samples not yet fetched and withdraws the input credit. ProcessInput then
      // answers MF_E_NOTACCEPTING until a new start-of-stream message calls RequestInput. The
      // encoder itself stays open.
      case MFT_MESSAGE_COMMAND_FLUSH:
        ReleaseOutputs();
        need_input_ = 0;
        return S_OK;
      case MFT_MESSAGE_COMMAND_DRAIN:
        // Completion can be reported at once: ProcessInput has finished encoding each accepted
        // sample before it returns, and the output events of those samples were queued ahead of
        // this one.
        events_.QueueEvent(METransformDrainComplete, S_OK);
        return S_OK;
      case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
      case MFT_MESSAGE_NOTIFY_END_STREAMING:
      case MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES:
        return S_OK;
    }
    return S_OK;
  }
  HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!sample) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
    if (!input_type_ || !output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (need_input_ == 0) return MF_E_NOTACCEPTING;
    HRESULT hr = EncodeSample(sample);
    // On failure the credit is kept, so the caller may offer another sample without waiting for a
    // new request event.
    if (FAILED(hr)) return hr;
    // One credit is spent and one is granted, so the count is unchanged after a successful call.
    // The output event from EncodeSample comes before the new input request in the queue.
    --need_input_;
    RequestInput();
    return S_OK;
  }
  HRESULT GetInputStatus(DWORD id, DWORD* flags) override {
    if (!flags) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    if (!input_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }
  HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    if (!buffers || !status || count != 1) return E_INVALIDARG;
    kestov::MutexLock g(mu_);
    if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
    *status = 0;
    buffers[0].dwStatus = 0;
    if (buffers[0].dwStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (buffers[0].pSample) return E_INVALIDARG;  // this transform provides the samples
    // Checked before the queue is touched; taking the front of an empty deque would be undefined.
    if (outputs_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    // The reference held by the queue passes to the caller, who releases the sample. That is why
    // no AddRef or Release appears here.
    buffers[0].pSample = outputs_.front();
    outputs_.pop_front();
    return S_OK;
  }

  // ---- IMFMediaEventGenerator ----

  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override { return events_.GetEvent(flags, event); }
  HRESULT QueueEvent(MediaEventType type, HRESULT status) override { return events_.QueueEvent(type, status); }
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    return events_.BeginGetEvent(callback, state);
  }
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return MfEventQueue::EndGetEvent(result, event);
  }

  // ---- IMFShutdown ----

  HRESULT Shutdown() override {
    kestov::MutexLock g(mu_);
    // From here on CheckUsable and SetValue answer MF_E_SHUTDOWN, so no later call can reopen the
    // encoder closed below. A second Shutdown finds an empty queue and a null encoder.
    shut_ = true;
    events_.Shutdown();
    ReleaseOutputs();
    CloseEncoder();
    return S_OK;
  }
  HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS* status) override {
    if (!status) return E_POINTER;
    kestov::MutexLock g(mu_);
    // Shutdown does its work before returning, so the status is either not requested yet or
    // completed; there is no state in between.
    if (!shut_) return MF_E_INVALIDREQUEST;
    *status = MFSHUTDOWN_COMPLETED;
    return S_OK;
  }

  // ---- ICodecAPI ----

  HRESULT IsSupported(const GUID* api) override {
    if (!api) return E_POINTER;
    // Needs no lock: it tests whether the property has a field and does not read the value.
    return Property(*api) ? S_OK : E_NOTIMPL;
  }
  HRESULT GetValue(const GUID* api, VARIANT* value) override {
    if (!api || !value) return E_POINTER;
    kestov::MutexLock g(mu_);
    UINT32* p = Property(*api);
    if (!p) return E_NOTIMPL;
    VariantInit(value);
    value->vt = VT_UI4;
    value->ulVal = *p;
    return S_OK;
  }
  HRESULT SetValue(const GUID* api, VARIANT* value) override {
    if (!api || !value) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (shut_) return MF_E_SHUTDOWN;
    UINT32* p = Property(*api);
    if (!p) return E_NOTIMPL;
    UINT32 v;
    // Accepts a 32-bit unsigned value, a boolean turned into 0 or 1 (VARIANT_TRUE is stored as
    // -1), or a 64-bit value that fits in 32 bits. Other variant types are refused before the
    // field changes.
    if (value->vt == VT_UI4)
      v = value->ulVal;
    else if (value->vt == VT_BOOL)
      v = value->boolVal ? 1 : 0;
    else if (value->vt == VT_UI8 && value->ullVal <= UINT32_MAX)
      v = static_cast<UINT32>(value->ullVal);
    else
      return DISP_E_TYPEMISMATCH;
    // The range checks run before the store, so a rejected value leaves the old one in force.
    if (*api == CODECAPI_AVEncMPVDefaultBPictureCount && v != 0) return E_INVALIDARG;  // no B pictures here
    if (*api == CODECAPI_AVEncVideoMaxNumRefFrame && (v < 1 || v > 16)) return E_INVALIDARG;
    if (*api == CODECAPI_AVEncCommonRateControlMode && v > eAVEncCommonRateControlMode_Quality) return E_INVALIDARG;
    if (*api == CODECAPI_AVEncCommonQuality && v > 100) return E_INVALIDARG;
    *p = v;
    // Bit rates can be changed on a running encoder. The reference count, rate control mode and
    // quality are fixed when it is opened, so they mark it for replacement at the next input.
    if (*api == CODECAPI_AVEncCommonMeanBitRate || *api == CODECAPI_AVEncCommonMaxBitRate) {
      ApplyBitrate();
    } else if (*api == CODECAPI_AVEncVideoMaxNumRefFrame || *api == CODECAPI_AVEncCommonRateControlMode ||
               *api == CODECAPI_AVEncCommonQuality) {
      dirty_ = true;
    }
    return S_OK;
  }

 private:
  // Samples still queued hold references that nothing else would drop, because the deque stores
  // plain pointers.
  ~H264EncoderMft() override {
    ReleaseOutputs();
    CloseEncoder();
  }

  // Gate for the type, message and data calls. Shutdown is tested first, so it takes precedence
  // over the locked answer. The attribute is read afresh at each call, so unlocking takes effect
  // at once.
  HRESULT CheckUsable() KESTOV_REQUIRES(mu_) {
    if (shut_) return MF_E_SHUTDOWN;
    UINT32 unlocked = 0;
    attributes_->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlocked);
    return unlocked ? S_OK : MF_E_TRANSFORM_ASYNC_LOCKED;
  }

  // Single table of the supported properties: a null result means not supported. IsSupported,
  // GetValue and SetValue share it, so a new property needs a field and a line here, plus any
  // range check in SetValue.
  UINT32* Property(REFGUID api) {
    if (api == CODECAPI_AVLowLatencyMode) return &low_latency_;
    if (api == CODECAPI_AVEncMPVDefaultBPictureCount) return &b_pictures_;
    if (api == CODECAPI_AVEncVideoMaxNumRefFrame) return &max_ref_;
    if (api == CODECAPI_AVEncCommonRateControlMode) return &rc_mode_;
    if (api == CODECAPI_AVEncCommonQuality) return &quality_;
    if (api == CODECAPI_AVEncCommonMeanBitRate) return &mean_bitrate_;
    if (api == CODECAPI_AVEncCommonMaxBitRate) return &max_bitrate_;
    if (api == CODECAPI_AVEncVideoForceKeyFrame) return &force_key_;
    return nullptr;
  }

  // Counter and event change together; raising one without the other would leave the caller
  // waiting or its sample refused.
  void RequestInput() KESTOV_REQUIRES(mu_) {
    ++need_input_;
    events_.QueueEvent(METransformNeedInput, S_OK);
  }

  void ReleaseOutputs() KESTOV_REQUIRES(mu_) {
    for (IMFSample* s : outputs_) s->Release();
    outputs_.clear();
  }

  // Does nothing when no encoder is open, so it can be called repeatedly. Uninitialize comes
  // before the destroy call, and the pointer is cleared so that EncodeSample opens a new encoder.
  void CloseEncoder() KESTOV_REQUIRES(mu_) {
    if (!encoder_) return;
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
  }

  bool QualityMode() const KESTOV_REQUIRES(mu_) { return rc_mode_ == eAVEncCommonRateControlMode_Quality; }

  // The property set through ICodecAPI wins over the rate in the output type, and zero in either
  // means not given.
  UINT32 TargetBitrate() const KESTOV_REQUIRES(mu_) {
    if (mean_bitrate_) return mean_bitrate_;
    if (avg_bitrate_) return avg_bitrate_;
    return kDefaultBitrate;
  }
  // A peak below the target is raised to it: with a target of 3000000 and a maximum of 2000000 or
  // 0 the peak is 3000000.
  UINT32 PeakBitrate() const KESTOV_REQUIRES(mu_) {
    UINT32 target = TargetBitrate();
    return max_bitrate_ > target ? max_bitrate_ : target;
  }

  // Passes the bit rates to a running encoder in the order that keeps the
  // target at or below the peak at every step.
  void ApplyBitrate() KESTOV_REQUIRES(mu_) {
    // Without an encoder the stored values suffice, since OpenEncoder reads them. In quality mode
    // the quantizer is fixed and the rates are not passed on.
    if (!encoder_ || QualityMode()) return;
    const UINT32 target = TargetBitrate(), peak = PeakBitrate();
    SBitrateInfo peak_info{SPATIAL_LAYER_0, static_cast<int>(peak)};
    SBitrateInfo target_info{SPATIAL_LAYER_ALL, static_cast<int>(target)};
    // With 1000000 applied, a new target and peak of 3000000 raise the peak first. Going down to a
    // target of 500000 and a peak of 600000, the peak is below the applied target, so the target
    // is lowered first.
    if (peak >= applied_target_) {
      encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &peak_info);
      encoder_->SetOption(ENCODER_OPTION_BITRATE, &target_info);
    } else {
      encoder_->SetOption(ENCODER_OPTION_BITRATE, &target_info);
      encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &peak_info);
    }
    applied_target_ = target;
  }

  // Starts from a closed state and reads all settings afresh. A new encoder begins a new coded
  // sequence, so the first picture after a settings change is an IDR frame.
  HRESULT OpenEncoder() KESTOV_REQUIRES(mu_) {
    CloseEncoder();
    if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) {
      encoder_ = nullptr;
      return E_OUTOFMEMORY;
    }
    int trace = WELS_LOG_ERROR;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    SEncParamExt p;
    encoder_->GetDefaultParams(&p);
    const float fps = static_cast<float>(fps_num_) / static_cast<float>(fps_den_);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = static_cast<int>(width_);
    p.iPicHeight = static_cast<int>(height_);
    p.fMaxFrameRate = fps;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.uiIntraPeriod = 0;  // IDR frames on the first frame and on request
    p.iNumRefFrame = static_cast<int>(max_ref_);
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bPrefixNalAddingCtrl = false;
    p.bEnableFrameSkip = false;  // every input gives a coded frame
    p.bEnableSceneChangeDetect = false;  // IDR frames only where asked for
    p.iMultipleThreadIdc = 1;
    // Baseline has no CABAC, so it uses CAVLC (0); Main and High use CABAC (1).
    p.iEntropyCodingModeFlag = profile_ == eAVEncH264VProfile_Base ? 0 : 1;
    if (QualityMode()) {
      p.iRCMode = RC_QUALITY_MODE;
      // Equal limits pin the quantizer, so picture content changes the size of a frame and not its
      // quantizer.
      p.iMinQp = p.iMaxQp = QualityToQp(quality_);
      p.iTargetBitrate = 20000000;
      p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    } else {
      p.iRCMode = RC_BITRATE_MODE;
      p.iTargetBitrate = static_cast<int>(TargetBitrate());
      p.iMaxBitrate = static_cast<int>(PeakBitrate());
    }
    // With a single spatial layer, the layer repeats the size, rate and bit rates of the whole
    // stream.
    SSpatialLayerConfig& l = p.sSpatialLayers[0];
    l.iVideoWidth = p.iPicWidth;
    l.iVideoHeight = p.iPicHeight;
    l.fFrameRate = fps;
    l.iSpatialBitrate = p.iTargetBitrate;
    l.iMaxSpatialBitrate = p.iMaxBitrate;
    // The cast works because both enumerations use the profile_idc numbers of H.264: 66, 77 and
    // 100. A level of zero leaves the choice to the encoder.
    l.uiProfileIdc = static_cast<EProfileIdc>(profile_);
    l.uiLevelIdc = level_ ? static_cast<ELevelIdc>(level_) : LEVEL_UNKNOWN;
    l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (encoder_->InitializeExt(&p) != 0) {
      CloseEncoder();
      return E_FAIL;
    }
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    applied_target_ = static_cast<UINT32>(p.iTargetBitrate);
    // Cleared after the encoder has been initialized; if opening fails, the next input tries
    // again.
    dirty_ = false;
    return S_OK;
  }

  // Encodes one sample and, if a coded frame results, queues it with its event. The caller must
  // have checked that both types are set, since the sizes and the plane layout come from them.
  HRESULT EncodeSample(IMFSample* sample) KESTOV_REQUIRES(mu_) {
    if (!encoder_ || dirty_) {
      HRESULT hr = OpenEncoder();
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = MfSampleBytes(sample, &frame_);
    if (FAILED(hr)) return hr;
    const size_t luma = static_cast<size_t>(width_) * height_;
    const size_t chroma = luma / 4;
    // The planes are expected to be packed with no row padding. For 640 x 480 that is 307200 luma
    // bytes and twice 76800 chroma bytes, 460800 in all. Bytes beyond that are ignored.
    if (frame_.size() < luma + 2 * chroma) return E_INVALIDARG;
    uint8_t* y = frame_.data();
    uint8_t* u = y + luma;
    uint8_t* v = u + chroma;
    if (input_nv12_) {
      // Split the interleaved chroma plane into U and V.
      planes_.resize(2 * chroma);
      const uint8_t* uv = y + luma;
      // The encoder is fed I420, so the pairs U0 V0 U1 V1 become U0 U1 in the first half of
      // planes_ and V0 V1 in the second. The luma plane is used in place from frame_.
      for (size_t i = 0; i < chroma; ++i) {
        planes_[i] = uv[2 * i];
        planes_[chroma + i] = uv[2 * i + 1];
      }
      u = planes_.data();
      v = u + chroma;
    }
    LONGLONG time = 0, duration = 0;
    sample->GetSampleTime(&time);
    sample->GetSampleDuration(&duration);
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = static_cast<int>(width_);
    pic.iPicHeight = static_cast<int>(height_);
    pic.iStride[0] = static_cast<int>(width_);
    pic.iStride[1] = pic.iStride[2] = static_cast<int>(width_ / 2);
    pic.pData[0] = y;
    pic.pData[1] = u;
    pic.pData[2] = v;
    // Sample times are in units of 100 ns, so 333333 becomes 33. The coded sample later gets the
    // unrounded time.
    pic.uiTimeStamp = time / 10000;  // milliseconds
    // In quality mode every picture is forced to be intra coded, so none depends on an earlier
    // one.
    if (force_key_ || QualityMode()) encoder_->ForceIntraFrame(true);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    if (encoder_->EncodeFrame(&pic, &info) != 0) return E_FAIL;
    // A skipped or empty frame counts as success: no sample or output event is queued, and
    // ProcessInput still requests the next input.
    if (info.eFrameType == videoFrameTypeSkip || info.iFrameSizeInBytes <= 0) return S_OK;

    ComPtr<IMFMediaBuffer> buffer;
    hr = MFCreateMemoryBuffer(static_cast<DWORD>(info.iFrameSizeInBytes), buffer.Put());
    if (FAILED(hr)) return hr;
    BYTE* out = nullptr;
    buffer->Lock(&out, nullptr, nullptr);
    size_t written = 0;
    // Each layer holds its NAL units back to back, so their summed lengths give the size of one
    // copy. If the first layer has units of 15 and 4 bytes, the second is written at offset 19.
    // Copying also frees the sample from the encoder's own buffers.
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t bytes = 0;
      for (int n = 0; n < layer.iNalCount; ++n) bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
      std::memcpy(out + written, layer.pBsBuf, bytes);
      written += bytes;
    }
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(written));
    ComPtr<IMFSample> coded;
    hr = MFCreateSample(coded.Put());
    if (FAILED(hr)) return hr;
    coded->AddBuffer(buffer.Get());
    coded->SetSampleTime(time);
    if (duration) coded->SetSampleDuration(duration);
    // Marks IDR frames as points where decoding can start.
    coded->SetUINT32(MFSampleExtension_CleanPoint, info.eFrameType == videoFrameTypeIDR ? 1 : 0);
    // Detach hands the reference to the deque; ProcessOutput passes it on or ReleaseOutputs drops
    // it.
    outputs_.push_back(coded.Detach());
    events_.QueueEvent(METransformHaveOutput, S_OK);
    return S_OK;
  }

  kestov::Mutex mu_;  // guards every field annotated with it
  // Made by Init before the transform is handed out, then only used: read
  // without the lock.
  ComPtr<IMFAttributes> attributes_;
  MfEventQueue events_;  // locks itself
  ComPtr<IMFMediaType> input_type_ KESTOV_GUARDED_BY(mu_);
  ComPtr<IMFMediaType> output_type_ KESTOV_GUARDED_BY(mu_);
  bool input_nv12_ KESTOV_GUARDED_BY(mu_) = false;
  bool shut_ KESTOV_GUARDED_BY(mu_) = false;
  // True when the settings differ from those the encoder was opened with; EncodeSample then
  // reopens it.
  bool dirty_ KESTOV_GUARDED_BY(mu_) = true;
  UINT32 width_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 height_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 fps_num_ KESTOV_GUARDED_BY(mu_) = 30;
  UINT32 fps_den_ KESTOV_GUARDED_BY(mu_) = 1;
  UINT32 profile_ KESTOV_GUARDED_BY(mu_) = eAVEncH264VProfile_Base;
  UINT32 level_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 avg_bitrate_ KESTOV_GUARDED_BY(mu_) = 0;
  // ICodecAPI properties (Property hands out their addresses; reads and
  // writes through them happen under the lock).
  UINT32 low_latency_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 b_pictures_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 max_ref_ KESTOV_GUARDED_BY(mu_) = 1;
  UINT32 rc_mode_ KESTOV_GUARDED_BY(mu_) = eAVEncCommonRateControlMode_CBR;
  UINT32 quality_ KESTOV_GUARDED_BY(mu_) = 50;
  UINT32 mean_bitrate_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 max_bitrate_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 force_key_ KESTOV_GUARDED_BY(mu_) = 0;
  UINT32 applied_target_ KESTOV_GUARDED_BY(mu_) = 0;  // the target the running encoder has
  // Input requests announced and not yet answered by a successful ProcessInput.
  uint32_t need_input_ KESTOV_GUARDED_BY(mu_) = 0;
  // Coded samples in encoding order, each owning one reference.
  std::deque<IMFSample*> outputs_ KESTOV_GUARDED_BY(mu_);
  ISVCEncoder* encoder_ KESTOV_GUARDED_BY(mu_) = nullptr;
  // This buffer and planes_ are members so that their memory can be reused from one picture to the
  // next.
  std::vector<uint8_t> frame_ KESTOV_GUARDED_BY(mu_);
  std::vector<uint8_t> planes_ KESTOV_GUARDED_BY(mu_);
};

}  // namespace

// Release drops the reference held since creation. After a successful QueryInterface the caller's
// reference keeps the object alive; after a failure the object is destroyed here and the caller
// gets the error code.
HRESULT CreateH264EncoderTransform(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* t = new (std::nothrow) H264EncoderMft();
  if (!t) return E_OUTOFMEMORY;
  HRESULT hr = t->Init();
  if (SUCCEEDED(hr)) hr = t->QueryInterface(riid, object);
  t->Release();
  return hr;
}

}  // namespace w32
