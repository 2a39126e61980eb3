#include "compat/win32/w32_h264_dec_mft.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

namespace {

// The picture layout a decoded frame gives: the stored size (from the crop
// origin to the end of the padded rows and columns), the displayed size and
// origin, and the block the decoder wrote it in (pitch and luma rows).
struct Format {
  UINT32 coded_w = 0, coded_h = 0;
  UINT32 display_w = 0, display_h = 0;
  UINT32 display_x = 0, display_y = 0;
  UINT32 pitch = 0, rows = 0;
  bool operator==(const Format&) const = default;
};

// Every 4:2:0 picture is decoded into one block of its own: the Y, U and V
// planes back to back at pitches P, P/2 and P/2, with `rows` luma rows and
// rows/2 chroma rows each. The block is then a plain I420 image of P x rows
// that can leave the decoder as it is. P and the rows cover what the decoder
// asks for (its aligned size, which includes the rows it reads beyond the
// picture); a few more rows after each plane and bytes after the last one
// give the padding its vector code may read past a plane's end.
struct Block {
  size_t align = 0;  // of each plane's start and pitch
  int pitch = 0;
  int rows = 0;
  size_t size = 0;  // bytes to allocate, with room to align the start
};

bool BlockFor(AVCodecContext* ctx, int width, int height, Block* b) {
  int w = width, h = height;
  int linesize_align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(ctx, &w, &h, linesize_align);
  size_t align = 64;
  for (int i = 0; i < 3; ++i) align = std::max(align, static_cast<size_t>(linesize_align[i]));
  const size_t pitch = (static_cast<size_t>(w) + 2 * align - 1) / (2 * align) * (2 * align);
  const size_t pad = 16 + align;
  const size_t extra = (pad + pitch / 2 - 1) / (pitch / 2);  // chroma rows covering the padding
  const size_t rows = (static_cast<size_t>(h) + 1) / 2 * 2 + 2 * extra;
  const size_t size = pitch * rows / 2 * 3 + pad + align;
  if (w <= 0 || h <= 0 || size > UINT32_MAX) return false;
  b->align = align;
  b->pitch = static_cast<int>(pitch);
  b->rows = static_cast<int>(rows);
  b->size = size;
  return true;
}

// The block's luma rows when the frame lies in one as above, else 0.
int BlockRows(const AVFrame* f) {
  const int p = f->linesize[0];
  if (!f->buf[0] || f->buf[1] || p <= 0 || p % 2 || f->linesize[1] != p / 2 || f->linesize[2] != p / 2 ||
      f->data[1] <= f->data[0])
    return 0;
  const ptrdiff_t luma = f->data[1] - f->data[0];
  const int rows = static_cast<int>(luma / p);
  if (luma % p || rows % 2 || f->data[2] != f->data[1] + static_cast<ptrdiff_t>(p / 2) * (rows / 2) ||
      f->data[0] < f->buf[0]->data ||
      f->data[0] + static_cast<size_t>(p) * rows / 2 * 3 > f->buf[0]->data + f->buf[0]->size)
    return 0;
  return rows;
}

// An I420 picture as the decoder left it: the buffer holds a reference to
// the decoded frame (the decoder may still predict from it, so the bytes are
// for reading only) and gives it back when the last holder lets go, also
// after the decoder is gone.
class PictureBuffer final : public ComObject<IMFMediaBuffer> {
 public:
  PictureBuffer(AVFrame* frame, DWORD length) : frame_(frame), length_(length), current_(length) {}
  HRESULT Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override {
    if (!data) return E_POINTER;
    HRESULT hr = ComInjectedFailure("IMFMediaBuffer::Lock");
    if (FAILED(hr)) return hr;
    locks_.fetch_add(1, std::memory_order_relaxed);
    *data = frame_->data[0];
    if (max_length) *max_length = length_;
    if (current_length) *current_length = current_.load(std::memory_order_relaxed);
    return S_OK;
  }
  HRESULT Unlock() override {
    unsigned n = locks_.load(std::memory_order_relaxed);
    do {
      if (n == 0) return MF_E_INVALIDREQUEST;
    } while (!locks_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed));
    return ComInjectedFailure("IMFMediaBuffer::Unlock");
  }
  HRESULT GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = current_.load(std::memory_order_relaxed);
    return S_OK;
  }
  HRESULT SetCurrentLength(DWORD length) override {
    HRESULT hr = ComInjectedFailure("IMFMediaBuffer::SetCurrentLength");
    if (FAILED(hr)) return hr;
    if (length > length_) return E_INVALIDARG;
    current_.store(length, std::memory_order_relaxed);
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = length_;
    return S_OK;
  }

 private:
  ~PictureBuffer() override { av_frame_free(&frame_); }

  AVFrame* frame_;
  const DWORD length_;
  std::atomic<DWORD> current_;
  std::atomic<unsigned> locks_{0};
};

class H264DecoderMft final : public ComObject<IMFTransform, ICodecAPI> {
 public:
  HRESULT Init() {
    HRESULT hr = MFCreateAttributes(attributes_.Put(), 4);
    if (FAILED(hr)) return hr;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return E_FAIL;
    kestov::MutexLock g(mu_);  // nothing else sees the transform yet; the lock is for the analysis
    ctx_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    if (!ctx_ || !packet_) return E_OUTOFMEMORY;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx_->thread_count = 1;
    ctx_->apply_cropping = 0;  // keep the coded size; the aperture names the displayed area
    ctx_->thread_type = FF_THREAD_SLICE;  // one thread: the pool is used under the lock
    ctx_->opaque = this;
    ctx_->get_buffer2 = &GetBuffer;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return E_FAIL;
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
    return S_OK;
  }
  HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!info) return E_POINTER;
    kestov::MutexLock g(mu_);
    // A caller that gives no sample gets one of ours: an I420 picture then
    // leaves in the block it was decoded in, without a copy.
    info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
    info->cbSize = OutputSize();
    info->cbAlignment = 0;
    return S_OK;
  }
  HRESULT GetAttributes(IMFAttributes** attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = ComPtr<IMFAttributes>::Share(attributes_.Get()).Detach();
    return S_OK;
  }
  HRESULT GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    if (index > 0) return MF_E_NO_MORE_TYPES;
    return MfCreateVideoType(MFVideoFormat_H264, 0, 0, 0, 0, type);
  }
  HRESULT GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!input_set_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The subtype in use comes first, so that a format change keeps it.
    const GUID order[2] = {output_nv12_ ? MFVideoFormat_NV12 : MFVideoFormat_I420,
                           output_nv12_ ? MFVideoFormat_I420 : MFVideoFormat_NV12};
    if (index >= 2) return MF_E_NO_MORE_TYPES;
    return MakeOutputType(order[index], type);
  }
  HRESULT SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    if (!type) {
      if (!(flags & MFT_SET_TYPE_TEST_ONLY)) input_set_ = false;
      return S_OK;
    }
    GUID major, subtype;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !(major == MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || !(subtype == MFVideoFormat_H264))
      return MF_E_INVALIDMEDIATYPE;
    if (!(flags & MFT_SET_TYPE_TEST_ONLY)) input_set_ = true;
    return S_OK;
  }
  HRESULT SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    kestov::MutexLock g(mu_);
    if (!type) {
      if (!(flags & MFT_SET_TYPE_TEST_ONLY)) output_type_.Reset();
      return S_OK;
    }
    if (!input_set_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    GUID major, subtype;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !(major == MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        !(subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_I420))
      return MF_E_INVALIDMEDIATYPE;
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    const bool nv12 = subtype == MFVideoFormat_NV12;
    // A type that names the announced size accepts the pending picture.
    UINT64 size = 0;
    type_matches_ = announced_ && SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) &&
                    HighHalf(size) == StoredWidth(nv12) && LowHalf(size) == StoredHeight(nv12);
    output_nv12_ = nv12;
    output_type_ = ComPtr<IMFMediaType>::Share(type);
    return S_OK;
  }
  HRESULT GetInputCurrentType(DWORD id, IMFMediaType** type) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!input_set_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return MfCreateVideoType(MFVideoFormat_H264, 0, 0, 0, 0, type);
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
    switch (message) {
      case MFT_MESSAGE_COMMAND_FLUSH:
        avcodec_flush_buffers(ctx_);
        DropPictures();
        return S_OK;
      case MFT_MESSAGE_COMMAND_DRAIN:
        // Collect what the decoder still holds, then make it accept input again.
        if (avcodec_send_packet(ctx_, nullptr) == 0) ReceivePictures();
        avcodec_flush_buffers(ctx_);
        return S_OK;
      default:
        return S_OK;
    }
  }
  HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!sample) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!input_set_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The sample's buffers go straight into the packet (which carries the
    // decoder's padding).
    DWORD total = 0, count = 0;
    HRESULT hr = sample->GetTotalLength(&total);
    if (SUCCEEDED(hr)) hr = sample->GetBufferCount(&count);
    if (FAILED(hr)) return hr;
    if (total == 0) return S_OK;
    if (total > INT32_MAX || av_new_packet(packet_, static_cast<int>(total)) < 0) return E_OUTOFMEMORY;
    size_t filled = 0;
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IMFMediaBuffer> b;
      BYTE* p = nullptr;
      DWORD len = 0;
      if (FAILED(sample->GetBufferByIndex(i, b.Put())) || FAILED(b->Lock(&p, nullptr, &len))) continue;
      if (len > total - filled) len = static_cast<DWORD>(total - filled);
      std::memcpy(packet_->data + filled, p, len);
      filled += len;
      b->Unlock();
    }
    packet_->size = static_cast<int>(filled);
    LONGLONG time = 0;
    packet_->pts = SUCCEEDED(sample->GetSampleTime(&time)) ? time : next_time_;
    next_time_ = packet_->pts + 1;
    int rc = avcodec_send_packet(ctx_, packet_);
    if (rc == AVERROR(EAGAIN)) {
      // Pictures are waiting inside the decoder: take them, then send again.
      ReceivePictures();
      rc = avcodec_send_packet(ctx_, packet_);
    }
    av_packet_unref(packet_);
    // Damaged data is dropped, as a decoder transform does; the stream goes on.
    if (rc < 0 && rc != AVERROR_INVALIDDATA) return rc == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
    ReceivePictures();
    return S_OK;
  }
  HRESULT GetInputStatus(DWORD id, DWORD* flags) override {
    if (!flags) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    *flags = MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }
  HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    if (!buffers || !status || count != 1) return E_INVALIDARG;
    kestov::MutexLock g(mu_);
    *status = 0;
    buffers[0].dwStatus = 0;
    if (buffers[0].dwStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (pictures_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    AVFrame* f = pictures_.front();
    const Format fmt = FormatOf(f);
    if (!announced_ || !(fmt == format_) || !type_matches_) {
      // A new format: offer it and wait until the caller sets a type for it.
      format_ = fmt;
      announced_ = true;
      type_matches_ = false;
      if (f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0)
        par_ = PackUint32Pair(static_cast<UINT32>(f->sample_aspect_ratio.num),
                              static_cast<UINT32>(f->sample_aspect_ratio.den));
      else
        par_ = PackUint32Pair(1, 1);
      output_type_.Reset();
      buffers[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    const DWORD need = OutputSize();
    const LONGLONG time = f->pts != AV_NOPTS_VALUE ? f->pts : 0;
    if (!buffers[0].pSample) {
      HRESULT hr = ProvideSample(f, need, time, &buffers[0].pSample);
      if (FAILED(hr)) return hr;
      pictures_.pop_front();  // an I420 sample holds a reference of its own
      av_frame_free(&f);
      return S_OK;
    }
    IMFSample* sample = buffers[0].pSample;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->GetBufferByIndex(0, buffer.Put());
    if (FAILED(hr)) return hr;
    BYTE* out = nullptr;
    DWORD max = 0;
    hr = buffer->Lock(&out, &max, nullptr);
    if (FAILED(hr)) return hr;
    if (max < need) {
      buffer->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    WritePicture(f, out);
    buffer->Unlock();
    buffer->SetCurrentLength(need);
    sample->SetSampleTime(time);
    pictures_.pop_front();
    av_frame_free(&f);
    return S_OK;
  }

  // ---- ICodecAPI ----

  HRESULT IsSupported(const GUID* api) override {
    if (!api) return E_POINTER;
    return *api == CODECAPI_AVLowLatencyMode || *api == CODECAPI_AVDecVideoAcceleration_H264 ? S_OK : E_NOTIMPL;
  }
  HRESULT GetValue(const GUID* api, VARIANT* value) override {
    if (!api || !value) return E_POINTER;
    if (FAILED(IsSupported(api))) return E_NOTIMPL;
    VariantInit(value);
    value->vt = VT_UI4;
    value->ulVal = *api == CODECAPI_AVLowLatencyMode ? 1 : 0;  // always low delay, never accelerated
    return S_OK;
  }
  HRESULT SetValue(const GUID* api, VARIANT* value) override {
    if (!api || !value) return E_POINTER;
    if (FAILED(IsSupported(api))) return E_NOTIMPL;
    if (value->vt != VT_UI4 && value->vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
    return S_OK;  // the decoder always runs with low delay
  }

 private:
  ~H264DecoderMft() override {
    DropPictures();
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
    // Blocks still held by pictures handed out keep the pool until they return.
    av_buffer_pool_uninit(&pool_);
  }

  // Decodes every 4:2:0 picture into a block of the pool (see Block); other
  // layouts, which are dropped later, take libavcodec's own buffers.
  // Not checked: libavcodec calls it back from inside avcodec_send_packet
  // and avcodec_receive_frame, which run with mu_ held, so the pool it
  // touches is guarded; the analysis cannot follow the lock through the
  // callback.
  static int GetBuffer(AVCodecContext* ctx, AVFrame* f, int flags) KESTOV_NO_THREAD_SAFETY_ANALYSIS {
    auto* self = static_cast<H264DecoderMft*>(ctx->opaque);
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
      return avcodec_default_get_buffer2(ctx, f, flags);
    Block b;
    if (!BlockFor(ctx, f->width, f->height, &b)) return AVERROR(EINVAL);
    if (!self->pool_ || self->pool_size_ != b.size) {
      av_buffer_pool_uninit(&self->pool_);
      self->pool_ = av_buffer_pool_init(b.size, &av_buffer_allocz);
      self->pool_size_ = self->pool_ ? b.size : 0;
      if (!self->pool_) return AVERROR(ENOMEM);
    }
    f->buf[0] = av_buffer_pool_get(self->pool_);
    if (!f->buf[0]) return AVERROR(ENOMEM);
    const uintptr_t start = reinterpret_cast<uintptr_t>(f->buf[0]->data);
    uint8_t* y = f->buf[0]->data + ((b.align - start % b.align) % b.align);
    const size_t luma = static_cast<size_t>(b.pitch) * b.rows;
    f->data[0] = y;
    f->data[1] = y + luma;
    f->data[2] = y + luma + luma / 4;
    f->linesize[0] = b.pitch;
    f->linesize[1] = f->linesize[2] = b.pitch / 2;
    f->extended_data = f->data;
    return 0;
  }

  static Format FormatOf(const AVFrame* f) {
    Format fmt;
    const UINT32 w = static_cast<UINT32>(f->width), h = static_cast<UINT32>(f->height);
    const UINT32 left = static_cast<UINT32>(f->crop_left), top = static_cast<UINT32>(f->crop_top);
    const UINT32 right = static_cast<UINT32>(f->crop_right), bottom = static_cast<UINT32>(f->crop_bottom);
    // The stored picture starts at the crop origin, so that the displayed
    // area always begins at the top-left corner.
    fmt.coded_w = w - left;
    fmt.coded_h = h - top;
    fmt.display_w = w - left - right;
    fmt.display_h = h - top - bottom;
    fmt.display_x = left;
    fmt.display_y = top;
    fmt.rows = static_cast<UINT32>(BlockRows(f));
    fmt.pitch = static_cast<UINT32>(f->linesize[0]);
    return fmt;
  }

  // NV12 is stored from the crop origin; I420 is the whole block.
  UINT32 StoredWidth(bool nv12) const KESTOV_REQUIRES(mu_) { return nv12 ? format_.coded_w : format_.pitch; }
  UINT32 StoredHeight(bool nv12) const KESTOV_REQUIRES(mu_) { return nv12 ? format_.coded_h : format_.rows; }

  DWORD OutputSize() const KESTOV_REQUIRES(mu_) {
    if (!announced_) return 0;
    const UINT32 w = StoredWidth(output_nv12_), h = StoredHeight(output_nv12_);
    return w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
  }

  HRESULT MakeOutputType(REFGUID subtype, IMFMediaType** type) KESTOV_REQUIRES(mu_) {
    const bool nv12 = subtype == MFVideoFormat_NV12;
    ComPtr<IMFMediaType> t;
    HRESULT hr = MfCreateVideoType(subtype, 0, 0, 0, 0, t.Put());
    if (FAILED(hr)) return hr;
    if (announced_) {
      const UINT32 w = StoredWidth(nv12), h = StoredHeight(nv12);
      t->SetUINT64(MF_MT_FRAME_SIZE, PackUint32Pair(w, h));
      t->SetUINT32(MF_MT_DEFAULT_STRIDE, w);
      t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, par_);
      MFVideoArea area{};
      if (!nv12) {
        area.OffsetX.value = static_cast<int16_t>(format_.display_x);
        area.OffsetY.value = static_cast<int16_t>(format_.display_y);
      }
      area.Area.cx = static_cast<LONG>(format_.display_w);
      area.Area.cy = static_cast<LONG>(format_.display_h);
      t->SetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
      t->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
      if (ctx_->framerate.num > 0 && ctx_->framerate.den > 0)
        t->SetUINT64(MF_MT_FRAME_RATE, PackUint32Pair(static_cast<UINT32>(ctx_->framerate.num),
                                                      static_cast<UINT32>(ctx_->framerate.den)));
    }
    *type = t.Detach();
    return S_OK;
  }

  void ReceivePictures() KESTOV_REQUIRES(mu_) {
    for (;;) {
      AVFrame* f = av_frame_alloc();
      if (!f) return;
      if (avcodec_receive_frame(ctx_, f) < 0) {
        av_frame_free(&f);
        return;
      }
      // 8-bit 4:2:0 in a block of ours only; pictures of other layouts are
      // dropped, and so are crop origins an aperture cannot name.
      if ((f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) || f->width <= 0 ||
          f->height <= 0 || f->crop_left + f->crop_right >= static_cast<size_t>(f->width) ||
          f->crop_top + f->crop_bottom >= static_cast<size_t>(f->height) || f->crop_left > INT16_MAX ||
          f->crop_top > INT16_MAX || BlockRows(f) == 0) {
        av_frame_free(&f);
        continue;
      }
      pictures_.push_back(f);
    }
  }

  void DropPictures() KESTOV_REQUIRES(mu_) {
    for (AVFrame* f : pictures_) av_frame_free(&f);
    pictures_.clear();
  }

  // A sample of our own for the picture: I420 refers to the decoded frame
  // itself, NV12 is written into a new buffer.
  HRESULT ProvideSample(AVFrame* f, DWORD need, LONGLONG time, IMFSample** out) KESTOV_REQUIRES(mu_) {
    ComPtr<IMFSample> sample;
    HRESULT hr = MFCreateSample(sample.Put());
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaBuffer> buffer;
    if (output_nv12_) {
      hr = MFCreateMemoryBuffer(need, buffer.Put());
      if (FAILED(hr)) return hr;
      BYTE* p = nullptr;
      hr = buffer->Lock(&p, nullptr, nullptr);
      if (FAILED(hr)) return hr;
      WritePicture(f, p);
      buffer->Unlock();
      hr = buffer->SetCurrentLength(need);
    } else {
      // A new reference, so that the queued picture stays if a step fails.
      AVFrame* ref = av_frame_clone(f);
      if (!ref) return E_OUTOFMEMORY;
      auto* b = new (std::nothrow) PictureBuffer(ref, need);
      if (!b) {
        av_frame_free(&ref);
        return E_OUTOFMEMORY;
      }
      buffer = ComPtr<IMFMediaBuffer>::Adopt(b);
    }
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(time);
    if (FAILED(hr)) return hr;
    *out = sample.Detach();
    return S_OK;
  }

  // Writes the picture: NV12 from its crop origin with the stored size, or
  // I420 as the whole block.
  void WritePicture(const AVFrame* f, BYTE* out) const KESTOV_REQUIRES(mu_) {
    if (!output_nv12_) {
      std::memcpy(out, f->data[0], OutputSize());
      return;
    }
    const size_t left = f->crop_left, top = f->crop_top;
    const uint8_t* y = f->data[0] + top * f->linesize[0] + left;
    const uint8_t* u = f->data[1] + top / 2 * f->linesize[1] + left / 2;
    const uint8_t* v = f->data[2] + top / 2 * f->linesize[2] + left / 2;
    const UINT32 w = format_.coded_w, h = format_.coded_h;
    const UINT32 cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (UINT32 r = 0; r < h; ++r) std::memcpy(out + static_cast<size_t>(r) * w, y + r * f->linesize[0], w);
    libyuv::MergeUVPlane(u, f->linesize[1], v, f->linesize[2], out + static_cast<size_t>(w) * h,
                         static_cast<int>(cw * 2), static_cast<int>(cw), static_cast<int>(ch));
  }

  kestov::Mutex mu_;  // guards the decoder: every field below attributes_
  // Made by Init before the transform is handed out, then only used: read
  // without the lock.
  ComPtr<IMFAttributes> attributes_;
  ComPtr<IMFMediaType> output_type_ KESTOV_GUARDED_BY(mu_);
  bool input_set_ KESTOV_GUARDED_BY(mu_) = false;
  bool output_nv12_ KESTOV_GUARDED_BY(mu_) = true;
  bool announced_ KESTOV_GUARDED_BY(mu_) = false;     // a format was announced with a stream change
  bool type_matches_ KESTOV_GUARDED_BY(mu_) = false;  // the output type set since names that format
  Format format_ KESTOV_GUARDED_BY(mu_);
  UINT64 par_ KESTOV_GUARDED_BY(mu_) = PackUint32Pair(1, 1);
  // Set by Init; the context and the packet they point to are used under mu_.
  AVCodecContext* ctx_ KESTOV_PT_GUARDED_BY(mu_) = nullptr;
  AVPacket* packet_ KESTOV_PT_GUARDED_BY(mu_) = nullptr;
  std::deque<AVFrame*> pictures_ KESTOV_GUARDED_BY(mu_);
  AVBufferPool* pool_ KESTOV_GUARDED_BY(mu_) = nullptr;
  size_t pool_size_ KESTOV_GUARDED_BY(mu_) = 0;
  LONGLONG next_time_ KESTOV_GUARDED_BY(mu_) = 0;
};

}  // namespace

HRESULT CreateH264DecoderTransform(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* t = new (std::nothrow) H264DecoderMft();
  if (!t) return E_OUTOFMEMORY;
  HRESULT hr = t->Init();
  if (SUCCEEDED(hr)) hr = t->QueryInterface(riid, object);
  t->Release();
  return hr;
}

}  // namespace w32
