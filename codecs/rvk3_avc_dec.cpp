#include "codecs/rvk3_avc_dec.h"

#include <libyuv.h>

#include <cstring>

#include "codecs/rvk3_avc_dec_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

using namespace w32;

static const char kTag[] = "RVK3AVCDX";

// Numbers of the failing steps in the error location ("RVK3AVCDX:%u").
enum {
  kStepEnum = 1,
  kStepActivate,
  kStepStreamIds,
  kStepCodecApi,
  kStepOutputTypes,
  kStepInInterlace,
  kStepInLowLatency,
  kStepSetInType,
  kStepOutMajor,
  kStepOutSubtype,
  kStepOutInterlace,
  kStepSetOutType,
  kStepAttributes,
  kStepMinCountProgressive,
  kStepMinCount,
  kStepAttrLowLatency,
  kStepAcceleration,
  kStepStartup,
  kStepCreateSample,
  kStepCreateBuffer,
  kStepLock,
  kStepUnlock,
  kStepLength,
  kStepAddBuffer,
  kStepStartStream,
  kStepBeginStreaming,
  kStepProcessInput,
  kStepOutputSample,
  kStepOutputSampleAgain,
  kStepCurrentType,
  kStepOutBuffer,
  kStepOutLock,
  kStepOutTime,
  kStepRepresentation,
  kStepFrameSize,
};

#define FAIL(priv, step, text, hr) RVK3_MF_FAIL(&(priv)->err, kTag, (step), (text), (hr))

static constexpr uint32_t kInputMargin = 64;
static const uint8_t kStartCode[4] = {0, 0, 0, 1};

static rvk3d_avc_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk3d_avc_priv_t*>(p); }

template <class I>
static void release(I*& p) {
  if (p) p->Release();
  p = nullptr;
}

size_t _rvk3d_avc_fill_input(const uint8_t* src, size_t size, uint8_t* dst) {
  if (size >= 4 && std::memcmp(src, kStartCode, 4) == 0) {
    std::memcpy(dst, src, size);
    return size;
  }
  size_t pos = 0;
  while (size - pos >= 4) {
    const uint32_t len = static_cast<uint32_t>(src[pos]) << 24 | static_cast<uint32_t>(src[pos + 1]) << 16 |
                         static_cast<uint32_t>(src[pos + 2]) << 8 | src[pos + 3];
    const size_t remain = size - pos - 4;
    if (len > remain) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid NAL unit length. remain_sz [%u] NAL unit len [%u]",
              static_cast<unsigned>(remain), len);
      break;
    }
    std::memcpy(dst + pos, kStartCode, 4);
    std::memcpy(dst + pos + 4, src + pos + 4, len);
    pos += 4 + static_cast<size_t>(len);
  }
  return pos;
}

// ---- clear, media types ----

// Gives back the buffer the handed-out I420 picture lives in.
static void drop_shown(rvk3d_avc_priv_t* priv) {
  if (!priv->shown_buf) return;
  priv->shown_buf->Unlock();
  release(priv->shown_buf);
}

static void _rvk3d_avc_clear(rvk3d_avc_priv_t* priv) {
  drop_shown(priv);
  release(priv->codec_api);
  release(priv->transform);
  release(priv->input_buf);
  priv->input_cap = 0;
  osm_mem_release(priv->crop_nv12_img);
  priv->crop_nv12_img = nullptr;
  priv->crop_w = priv->crop_h = 0;
  if (priv->img) vpx_img_free(priv->img);
  priv->img = nullptr;
  if (priv->module) FreeLibrary(priv->module);
  priv->module = nullptr;
  priv->proc_addr = {};
}

static bool _rvk3d_avc_set_media_type(rvk3d_avc_priv_t* priv, IMFMediaType* type) {
  void* rep = nullptr;
  HRESULT hr = type->GetRepresentation(FORMAT_MFVideoFormat, &rep);
  if (FAILED(hr)) {
    FAIL(priv, kStepRepresentation, "Failed to get resolution.", hr);
    return false;
  }
  const MFVIDEOFORMAT* fmt = static_cast<const MFVIDEOFORMAT*>(rep);
  int32_t w = fmt->videoInfo.GeometricAperture.Area.cx;
  int32_t h = fmt->videoInfo.GeometricAperture.Area.cy;
  int32_t left = fmt->videoInfo.GeometricAperture.OffsetX.value;
  int32_t top = fmt->videoInfo.GeometricAperture.OffsetY.value;
  const int32_t frame_w = static_cast<int32_t>(fmt->videoInfo.dwWidth);
  const int32_t frame_h = static_cast<int32_t>(fmt->videoInfo.dwHeight);
  type->FreeRepresentation(FORMAT_MFVideoFormat, rep);
  if (w == 0 || h == 0) {
    UINT64 size = 0;
    hr = type->GetUINT64(MF_MT_FRAME_SIZE, &size);
    if (FAILED(hr)) {
      FAIL(priv, kStepFrameSize, "Failed to get resolution.", hr);
      return false;
    }
    w = static_cast<int32_t>(HighHalf(size));
    h = static_cast<int32_t>(LowHalf(size));
    left = top = 0;
  }
  if (w <= 0 || h <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid frame size. %d x %d (rep: %d x %d)", w, h, frame_w, frame_h);
    return false;
  }
  priv->crop_bottom = frame_h - h;
  priv->crop_right = frame_w - w;
  if (priv->crop_bottom < 0 || priv->crop_right < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid frame size. %d x %d (rep: %d x %d)", w, h, frame_w, frame_h);
    if (priv->crop_bottom < 0) priv->crop_bottom = 0;
    if (priv->crop_right < 0) priv->crop_right = 0;
  }
  // The displayed area starts inside the stored picture, on a chroma sample.
  priv->crop_left = left < 0 ? 0 : left > priv->crop_right ? priv->crop_right & ~1 : left & ~1;
  priv->crop_top = top < 0 ? 0 : top > priv->crop_bottom ? priv->crop_bottom & ~1 : top & ~1;
  if (priv->img && priv->img->d_w == static_cast<unsigned>(w) && priv->img->d_h == static_cast<unsigned>(h))
    return true;
  OSM_LOG(OSM_LOG_INFO, kTag, "Resolution change. [%dx%d] >> [%dx%d]", priv->img ? priv->img->d_w : 0,
          priv->img ? priv->img->d_h : 0, w, h);
  OSM_LOG(OSM_LOG_INFO, kTag, "Crop area. bottom: %d, right: %d", priv->crop_bottom, priv->crop_right);
  vpx_image_t* img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, static_cast<unsigned>(w), static_cast<unsigned>(h), 32);
  if (!img) {
    OSM_LOG_ASSERT("Failed to allocate vpx_img.");
    return false;
  }
  if (priv->img) vpx_img_free(priv->img);
  priv->img = img;
  osm_mem_release(priv->crop_nv12_img);
  priv->crop_nv12_img = nullptr;
  priv->crop_w = priv->crop_h = 0;
  if (priv->output_format == MFVideoFormat_NV12 && (priv->crop_bottom || priv->crop_right)) {
    priv->crop_nv12_img =
        static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, static_cast<size_t>(w) * static_cast<size_t>(h) * 12 / 8));
    if (!priv->crop_nv12_img) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Memory allocation failed.");
      return false;
    }
    priv->crop_w = static_cast<uint64_t>(w);
    priv->crop_h = static_cast<uint64_t>(h);
  }
  return true;
}

#define STEP(call, step, text)         \
  do {                                 \
    HRESULT hr_ = (call);              \
    if (FAILED(hr_)) {                 \
      FAIL(priv, (step), (text), hr_); \
      return false;                    \
    }                                  \
  } while (0)

static bool set_input_type(rvk3d_avc_priv_t* priv, IMFMediaType* type) {
  STEP(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive), kStepInInterlace,
       "Failed to set interlace mode.");
  STEP(rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVLowLatencyMode, 0xFFFFFFFFu), kStepInLowLatency,
       "Failed to set low latency mode.");
  STEP(priv->transform->SetInputType(priv->input_stream_id, type, 0), kStepSetInType, "Failed to set input type.");
  return true;
}

static bool set_output_type(rvk3d_avc_priv_t* priv, IMFMediaType* type) {
  STEP(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), kStepOutMajor, "Failed to set GUID for output.");
  STEP(type->SetGUID(MF_MT_SUBTYPE, priv->output_format), kStepOutSubtype, "Failed to set GUID for raw output.");
  STEP(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive), kStepOutInterlace,
       "Failed to set interlace mode.");
  STEP(priv->transform->SetOutputType(priv->output_stream_id, type, 0), kStepSetOutType,
       "Failed to set output type.");
  return true;
}

static bool set_attributes(rvk3d_avc_priv_t* priv, IMFAttributes* a) {
  STEP(a->SetUINT32(MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT_PROGRESSIVE, 1), kStepMinCountProgressive,
       "Failed to set MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT_PROGRESSIVE.");
  STEP(a->SetUINT32(MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT, 1), kStepMinCount,
       "Failed to set MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT.");
  STEP(a->SetUINT32(CODECAPI_AVLowLatencyMode, 1), kStepAttrLowLatency, "Failed to set low latency mode.");
  STEP(a->SetUINT32(CODECAPI_AVDecVideoAcceleration_H264, 1), kStepAcceleration,
       "Failed to set video acceleration.");
  return true;
}

// Walks the available types of a stream to the first with `subtype`; null
// (after the given log line) when the walk ends first.
static IMFMediaType* find_type(rvk3d_avc_priv_t* priv, bool input, const GUID& subtype, const char* text) {
  for (DWORD i = 0;; ++i) {
    IMFMediaType* type = nullptr;
    GUID st;
    HRESULT hr = input ? priv->transform->GetInputAvailableType(priv->input_stream_id, i, &type)
                       : priv->transform->GetOutputAvailableType(priv->output_stream_id, i, &type);
    if (FAILED(hr) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &st))) {
      release(type);
      OSM_LOG(OSM_LOG_MIN, kTag, "%s", text);
      return nullptr;
    }
    if (st == subtype) return type;
    type->Release();
  }
}

static bool _rvk3d_avc_set_format(rvk3d_avc_priv_t* priv) {
  IMFMediaType* type = find_type(priv, true, MFVideoFormat_H264, "Failed to get available input type.");
  if (!type) return false;
  bool ok = set_input_type(priv, type);
  type->Release();
  if (!ok) return false;
  type = find_type(priv, false, priv->output_format, "Failed to get available output type.");
  if (!type) return false;
  ok = set_output_type(priv, type);
  type->Release();
  if (!ok) return false;
  IMFAttributes* attributes = nullptr;
  HRESULT hr = priv->transform->GetAttributes(&attributes);
  if (FAILED(hr)) {
    FAIL(priv, kStepAttributes, "Failed to get IMFAttributes.", hr);
    return false;
  }
  ok = set_attributes(priv, attributes);
  attributes->Release();
  return ok;
}

// ---- init, destroy ----

static const MFT_REGISTER_TYPE_INFO kH264Input = {MFMediaType_Video, MFVideoFormat_H264};
static constexpr UINT32 kEnumFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER_APPROVED_ONLY;

static void release_activates(IMFActivate** activates, UINT32 count) {
  for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
  CoTaskMemFree(activates);
}

static vpx_codec_err_t rvk3d_avc_destroy(rvk_codec_priv_t* p) {
  if (!p) {
    OSM_LOG_ASSERT("Invalid parameter: priv");
    return VPX_CODEC_ERROR;
  }
  rvk3d_avc_priv_t* priv = as_priv(p);
  _rvk3d_avc_clear(priv);
  osm_mem_release(priv);
  return VPX_CODEC_OK;
}

static bool init_transform(rvk3d_avc_priv_t* priv) {
  rvk3_mf_com_scope com(kTag, "rvk3d_avc_init");
  priv->module = LoadLibraryA("mfplat.dll");
  if (!priv->module) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to load mfplat.dll");
    return false;
  }
  auto enum_ex = ProcAs<PFN_MFTEnumEx>(GetProcAddress(priv->module, "MFTEnumEx"));
  if (!enum_ex) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get MFTEnumEx proc address.");
    return false;
  }
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  HRESULT hr = enum_ex(MFT_CATEGORY_VIDEO_DECODER, kEnumFlags, &kH264Input, nullptr, &activates, &count);
  if (FAILED(hr)) {
    FAIL(priv, kStepEnum, "Failed to get H.264 decoder.", hr);
    return false;
  }
  if (count == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to get H.264 decoder.");
    CoTaskMemFree(activates);
    return false;
  }
  bool ok = false;
  UINT8* blob = nullptr;
  UINT32 blob_size = 0;
  do {
    hr = activates[0]->ActivateObject(IMFTransform::kIid, reinterpret_cast<void**>(&priv->transform));
    if (FAILED(hr)) {
      FAIL(priv, kStepActivate, "Failed to open MFTransform.", hr);
      break;
    }
    hr = priv->transform->GetStreamIDs(1, &priv->input_stream_id, 1, &priv->output_stream_id);
    if (hr == E_NOTIMPL) {
      priv->input_stream_id = priv->output_stream_id = 0;
    } else if (FAILED(hr)) {
      FAIL(priv, kStepStreamIds, "Failed to get stream IDs.", hr);
      break;
    }
    hr = priv->transform->QueryInterface(ICodecAPI::kIid, reinterpret_cast<void**>(&priv->codec_api));
    if (FAILED(hr)) {
      FAIL(priv, kStepCodecApi, "Failed to open CodecAPI.", hr);
      break;
    }
    hr = activates[0]->GetAllocatedBlob(MFT_OUTPUT_TYPES_Attributes, &blob, &blob_size);
    if (FAILED(hr)) {
      FAIL(priv, kStepOutputTypes, "Failed to get Output type attributes.", hr);
      break;
    }
    // Our pictures are I420: a transform that offers I420 anywhere in its
    // list is asked for it, so that nothing converts; NV12 otherwise.
    bool found = false;
    for (size_t i = 0; i < blob_size / sizeof(MFT_REGISTER_TYPE_INFO); ++i) {
      MFT_REGISTER_TYPE_INFO t;
      std::memcpy(&t, blob + i * sizeof(t), sizeof(t));
      if (t.guidSubtype == MFVideoFormat_I420) {
        priv->output_format = t.guidSubtype;
        found = true;
        break;
      }
      if (t.guidSubtype == MFVideoFormat_NV12 && !found) {
        priv->output_format = t.guidSubtype;
        found = true;
      }
    }
    if (!found) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Unsupported input image type.");
      break;
    }
    if (!_rvk3d_avc_set_format(priv)) break;
    const int32_t res = rvk3_mf_startup(priv->module, &priv->proc_addr);
    if (res < 0) {
      FAIL(priv, kStepStartup, "Failed to initialize Microsoft Media Foundation.", res);
      break;
    }
    ok = true;
  } while (false);
  CoTaskMemFree(blob);
  release_activates(activates, count);
  return ok;
}

static vpx_codec_err_t rvk3d_avc_init(rvk_vpx_ctx_t* ctx) {
  if (!ctx) {
    OSM_LOG_ASSERT("Invalid parameter: ctx");
    return VPX_CODEC_ERROR;
  }
  auto* priv = static_cast<rvk3d_avc_priv_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk3d_avc_priv_t)));
  if (!priv) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Memory allocation failed.");
    return VPX_CODEC_ERROR;
  }
  ctx->priv = &priv->base;
  priv->img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 640, 480, 32);
  if (priv->img && init_transform(priv)) return VPX_CODEC_OK;
  rvk3d_avc_destroy(&priv->base);
  ctx->priv = nullptr;
  return VPX_CODEC_ERROR;
}

// ---- decode ----

static bool copy_nv12_crop(rvk3d_avc_priv_t* priv, const BYTE* src, uint32_t w, uint32_t h) {
  if (priv->crop_w != priv->img->d_w || priv->crop_h != priv->img->d_h) {
    OSM_LOG_ASSERT("Invalid size of crop_nv12_img. crop [%ux%u] img [%ux%u]", static_cast<unsigned>(priv->crop_w),
                   static_cast<unsigned>(priv->crop_h), priv->img->d_w, priv->img->d_h);
    return false;
  }
  const size_t stride = w + static_cast<size_t>(priv->crop_right);
  const size_t rows = h + static_cast<size_t>(priv->crop_bottom);
  const size_t left = static_cast<size_t>(priv->crop_left), top = static_cast<size_t>(priv->crop_top);
  uint8_t* dst = priv->crop_nv12_img;
  const BYTE* y = src + top * stride + left;
  for (uint32_t r = 0; r < h; ++r) std::memcpy(dst + static_cast<size_t>(r) * w, y + r * stride, w);
  const BYTE* uv = src + stride * rows + top / 2 * stride + left;
  dst += static_cast<size_t>(w) * h;
  for (uint32_t r = 0; r < h / 2; ++r) std::memcpy(dst + static_cast<size_t>(r) * w, uv + r * stride, w);
  return true;
}

// Chroma plane size of an I420 picture of w x h, rounded up as the
// transform writes it and as vpx images count it.
static size_t chroma_w(const vpx_image_t* img, uint32_t w) { return (w + img->x_chroma_shift) >> img->x_chroma_shift; }
static size_t chroma_h(const vpx_image_t* img, uint32_t h) { return (h + img->y_chroma_shift) >> img->y_chroma_shift; }

// Bytes the transform's picture must hold for the output image.
static size_t needed_bytes(const rvk3d_avc_priv_t* priv, uint32_t w, uint32_t h) {
  const size_t stride = w + static_cast<size_t>(priv->crop_right);
  const size_t rows = h + static_cast<size_t>(priv->crop_bottom);
  if (priv->output_format == MFVideoFormat_I420)
    return stride * rows + 2 * chroma_w(priv->img, static_cast<uint32_t>(stride)) *
                               chroma_h(priv->img, static_cast<uint32_t>(rows));
  return stride * rows + stride * (h / 2);
}

// Fills the output image from the transform's picture. An I420 picture is
// not copied: *view gets an image whose planes lie in `data` (at the
// displayed area of the stored picture), which the caller keeps (locked) for
// as long as the image is handed out.
static bool fill_image(rvk3d_avc_priv_t* priv, BYTE* data, DWORD len, vpx_image_t* view) {
  vpx_image_t* img = priv->img;
  const uint32_t w = img->d_w, h = img->d_h;
  if (!(priv->output_format == MFVideoFormat_I420) && !(priv->output_format == MFVideoFormat_NV12)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not supported RAW image type.");
    return false;
  }
  if (len < needed_bytes(priv, w, h)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Output buffer too short. len [%u] need [%zu]", static_cast<unsigned>(len),
            needed_bytes(priv, w, h));
    return false;
  }
  if (priv->output_format == MFVideoFormat_I420) {
    const uint32_t stride = w + static_cast<uint32_t>(priv->crop_right);
    const uint32_t rows = h + static_cast<uint32_t>(priv->crop_bottom);
    const size_t cw = chroma_w(img, stride), ch = chroma_h(img, rows);
    const size_t left = static_cast<size_t>(priv->crop_left), top = static_cast<size_t>(priv->crop_top);
    BYTE* u = data + static_cast<size_t>(stride) * rows;
    *view = *img;
    view->img_data = data;
    view->img_data_owner = 0;
    view->self_allocd = 0;
    view->planes[VPX_PLANE_Y] = data + top * stride + left;
    view->planes[VPX_PLANE_U] = u + top / 2 * cw + left / 2;
    view->planes[VPX_PLANE_V] = u + cw * ch + top / 2 * cw + left / 2;
    view->planes[VPX_PLANE_ALPHA] = nullptr;
    view->stride[VPX_PLANE_Y] = static_cast<int>(stride);
    view->stride[VPX_PLANE_U] = view->stride[VPX_PLANE_V] = static_cast<int>(cw);
    view->stride[VPX_PLANE_ALPHA] = 0;
    return true;
  }
  const BYTE* src = data;
  if (priv->crop_right || priv->crop_bottom) {
    if (!copy_nv12_crop(priv, data, w, h)) return false;
    src = priv->crop_nv12_img;
  }
  return libyuv::NV12ToI420(src, static_cast<int>(w), src + static_cast<size_t>(w) * h, static_cast<int>(w),
                            img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                            img->stride[2], static_cast<int>(w), static_cast<int>(h)) == 0;
}

static bool _rvk3d_avc_fill_decoded_img(rvk3d_avc_priv_t* priv) {
  IMFSample* sample = nullptr;
  int32_t res = rvk3_mf_transform_get_output_sample(&priv->proc_addr, priv->transform, priv->output_stream_id,
                                                    &sample, nullptr);
  if (res == MF_E_TRANSFORM_STREAM_CHANGE) {
    res = rvk3_mf_transform_get_output_sample(&priv->proc_addr, priv->transform, priv->output_stream_id, &sample,
                                              nullptr);
    if (FAILED(res)) {
      FAIL(priv, kStepOutputSampleAgain, "Failed to get output sample.", res);
      return false;
    }
    IMFMediaType* type = nullptr;
    HRESULT hr = priv->transform->GetOutputCurrentType(priv->output_stream_id, &type);
    if (FAILED(hr)) {
      FAIL(priv, kStepCurrentType, "Failed to get output sample.", hr);
      release(sample);
      return false;
    }
    const bool ok = _rvk3d_avc_set_media_type(priv, type);
    type->Release();
    if (!ok) {
      release(sample);
      return false;
    }
  }
  if (FAILED(res)) {
    FAIL(priv, kStepOutputSample, "Failed to get output sample.", res);
    return false;
  }
  if (!sample) return false;
  IMFMediaBuffer* buffer = nullptr;
  bool delivered = false;
  do {
    HRESULT hr = sample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr)) {
      FAIL(priv, kStepOutBuffer, "Failed to get MFMediaBuffer.", hr);
      break;
    }
    BYTE* data = nullptr;
    DWORD len = 0;
    hr = buffer->Lock(&data, nullptr, &len);
    if (FAILED(hr)) {
      FAIL(priv, kStepOutLock, "Failed to lock MFMediaBuffer.", hr);
      break;
    }
    vpx_image_t view{};
    const bool filled = fill_image(priv, data, len, &view);
    LONGLONG time = 0;
    hr = filled ? sample->GetSampleTime(&time) : S_OK;
    if (!filled || FAILED(hr) || !(priv->output_format == MFVideoFormat_I420)) buffer->Unlock();
    if (!filled) break;
    if (FAILED(hr)) {
      FAIL(priv, kStepOutTime, "Failed to get SampleTime.", hr);
      break;
    }
    if (priv->output_format == MFVideoFormat_I420) {
      // The new picture replaces the one handed out before; its buffer
      // stays locked and held.
      drop_shown(priv);
      priv->shown = view;
      priv->shown_buf = buffer;
      buffer = nullptr;
    }
    delivered = true;
  } while (false);
  release(buffer);
  sample->Release();
  return delivered;
}

static vpx_codec_err_t rvk3d_avc_decode(rvk_codec_priv_t* p, const uint8_t* data, unsigned int size, void*, long) {
  rvk3d_avc_priv_t* priv = as_priv(p);
  priv->frame_ready = 0;
  if (!priv->codec_api || !priv->transform) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Decoder context is not valid. [codec_api:%p] [transform:%p]",
            static_cast<void*>(priv->codec_api), static_cast<void*>(priv->transform));
    return VPX_CODEC_ERROR;
  }
  if (!data || size < 4) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Input too short to hold a NAL unit. size [%u]", size);
    return VPX_CODEC_ERROR;
  }
  if (!priv->proc_addr.mf_create_sample) {
    OSM_LOG(OSM_LOG_MIN, kTag, "priv->proc_addr.mf_create_sample is NULL.");
    return VPX_CODEC_ERROR;
  }
  IMFSample* sample = nullptr;
  HRESULT hr = priv->proc_addr.mf_create_sample(&sample);
  if (FAILED(hr)) {
    FAIL(priv, kStepCreateSample, "Failed to create MFSample.", hr);
    return VPX_CODEC_ERROR;
  }
  vpx_codec_err_t res = VPX_CODEC_ERROR;
  do {
    const uint64_t need = static_cast<uint64_t>(size) + kInputMargin;
    if (!priv->input_buf || priv->input_cap < need) {
      release(priv->input_buf);
      OSM_LOG(OSM_LOG_INFO, kTag, "Reallocate MediaBuffer from %zu to %u.", static_cast<size_t>(priv->input_cap),
              static_cast<unsigned>(need));
      priv->input_cap = need;
      if (!priv->proc_addr.mf_create_memory_buffer) {
        OSM_LOG(OSM_LOG_MIN, kTag, "priv->proc_addr.mf_create_memory_buffer is NULL.");
        priv->input_cap = 0;
        break;
      }
      hr = priv->proc_addr.mf_create_memory_buffer(static_cast<DWORD>(need), &priv->input_buf);
      if (FAILED(hr)) {
        FAIL(priv, kStepCreateBuffer, "Failed to create MFMediaBuffer", hr);
        priv->input_cap = 0;
        break;
      }
    }
    BYTE* dst = nullptr;
    DWORD max = 0;
    hr = priv->input_buf->Lock(&dst, &max, nullptr);
    if (FAILED(hr)) {
      FAIL(priv, kStepLock, "Failed to lock MFSample.", hr);
      break;
    }
    const size_t converted = max >= size ? _rvk3d_avc_fill_input(data, size, dst) : 0;
    hr = priv->input_buf->Unlock();
    if (FAILED(hr)) {
      FAIL(priv, kStepUnlock, "Failed to unlock MFSample.", hr);
      break;
    }
    hr = priv->input_buf->SetCurrentLength(static_cast<DWORD>(converted));
    if (FAILED(hr)) {
      FAIL(priv, kStepLength, "Failed to set data length of MFSample.", hr);
      break;
    }
    hr = sample->AddBuffer(priv->input_buf);
    if (FAILED(hr)) {
      FAIL(priv, kStepAddBuffer, "Failed to add MFMediaBuffer.", hr);
      break;
    }
    if (!priv->started) {
      hr = priv->transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
      if (FAILED(hr)) {
        FAIL(priv, kStepStartStream, "Failed to start transform.", hr);
        break;
      }
      hr = priv->transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
      if (FAILED(hr)) {
        FAIL(priv, kStepBeginStreaming, "Failed to begin streaming through transform.", hr);
        break;
      }
      OSM_LOG(OSM_LOG_INFO, kTag, "Success to start MFTransform...");
      priv->started = 1;
    }
    hr = priv->transform->ProcessInput(priv->input_stream_id, sample, 0);
    if (FAILED(hr)) {
      FAIL(priv, kStepProcessInput, "Failed to process input", hr);
      break;
    }
    if (_rvk3d_avc_fill_decoded_img(priv)) {
      priv->frame_ready = 1;
      res = VPX_CODEC_OK;
    }
  } while (false);
  sample->Release();
  return res;
}

static vpx_image_t* rvk3d_avc_get_frame(rvk_codec_priv_t* p, vpx_codec_iter_t* iter) {
  rvk3d_avc_priv_t* priv = as_priv(p);
  if (*iter || !priv->frame_ready || !priv->img) return nullptr;
  vpx_image_t* img = priv->shown_buf ? &priv->shown : priv->img;
  *iter = img;
  return img;
}

// ---- controls ----

static vpx_codec_err_t rvk3d_avc_get_resolution(rvk_codec_priv_t* p, va_list args) {
  rvk3d_avc_priv_t* priv = as_priv(p);
  int* w = va_arg(args, int*);
  int* h = va_arg(args, int*);
  if (!w || !h) {
    OSM_LOG_ASSERT("The pointer variables for the resolution is NULL.");
    return VPX_CODEC_ERROR;
  }
  *w = priv->img ? static_cast<int>(priv->img->d_w) : 0;
  *h = priv->img ? static_cast<int>(priv->img->d_h) : 0;
  return VPX_CODEC_OK;
}

static vpx_codec_err_t rvk3d_avc_get_last_error(rvk_codec_priv_t* p, va_list args) {
  char* buf = va_arg(args, char*);
  const size_t size = va_arg(args, size_t);
  int64_t* code = va_arg(args, int64_t*);
  rvk3_mf_get_last_error(&as_priv(p)->err, buf, size, code);
  return VPX_CODEC_OK;
}

static vpx_codec_err_t rvk3d_avc_flush(rvk_codec_priv_t* p, va_list) {
  rvk3d_avc_priv_t* priv = as_priv(p);
  if (priv->started && priv->transform) {
    HRESULT hr = priv->transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    if (hr != S_OK) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to flush decoder. [hr:0x%X]", static_cast<unsigned>(hr));
  }
  return VPX_CODEC_OK;
}

// ---- probe ----

bool avc_codec_rvk3_dx_support(void) {
  rvk3_mf_com_scope com(kTag, __func__);
  HMODULE module = LoadLibraryA("mfplat.dll");
  if (!module) return false;
  bool answer = false;
  auto enum_ex = ProcAs<PFN_MFTEnumEx>(GetProcAddress(module, "MFTEnumEx"));
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  if (enum_ex && SUCCEEDED(enum_ex(MFT_CATEGORY_VIDEO_DECODER, kEnumFlags, &kH264Input, nullptr, &activates,
                                   &count))) {
    OSM_LOG(OSM_LOG_INFO, kTag, "The number of S/W decoder: %u", count);
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = nullptr;
      UINT32 len = 0;
      if (FAILED(activates[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &len))) continue;
      OSM_LOG(OSM_LOG_INFO, kTag, "Decoder-%u: %ls", i, name);
      CoTaskMemFree(name);
    }
    // The enumeration itself is the answer, also when it found no decoder.
    answer = true;
    release_activates(activates, count);
  }
  FreeLibrary(module);
  return answer;
}

// ---- interface table ----

namespace {

constexpr rvk_codec_ctrl_fn_map_t kCtrls[] = {
    {RVKD_GET_RESOLUTION, &rvk3d_avc_get_resolution},
    {RVK_GET_LAST_ERROR, &rvk3d_avc_get_last_error},
    {RVK_FLUSH, &rvk3d_avc_flush},
    {-1, nullptr},
};

}  // namespace

const rvk_codec_iface_t rvk3_avc_dx_iface = {
    "OdunaCorp RVK3 AVC Decoder",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_DECODER,
    &rvk3d_avc_init,
    &rvk3d_avc_destroy,
    kCtrls,
    {nullptr, nullptr, &rvk3d_avc_decode, &rvk3d_avc_get_frame, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
