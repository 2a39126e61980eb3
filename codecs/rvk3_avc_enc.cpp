/*
 * Encodes I420 pictures to H.264 through an asynchronous hardware transform of Media Foundation
 * and delivers them as length-prefixed units. Init loads mfplat.dll, activates a transform, sets
 * its output type and then its input type, and fills the proc addresses that encoding needs. An
 * encode call wraps the picture in a new sample, waits for the transform's events, collects output
 * that is ready and then hands the picture in, so a packet belongs to an earlier picture than the
 * one passed in the same call. Between calls the private record keeps the cached parameter sets,
 * the output buffer that packets point into and the window for the frame rate estimate. That
 * estimate and the bit rate control meet in one function, which rescales the transform's bit
 * rates.
 */
#include "codecs/rvk3_avc_enc.h"

#include <libyuv.h>

#include <cstring>
#include <cwchar>

#include "codecs/rvk3_avc_enc_int.h"
#include "codecs/rvk3_svc_img.h"
#include "compat/win32/w32_d3d9.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

using namespace w32;

static const char kTag[] = "RVK3AVCCX";

// Numbers of the failing steps in the error location ("RVK3AVCCX:%u").
enum {
  // The values show up in reported error locations, so new steps go at the end to keep the
  // existing numbers; kStepWaitAgain (49) stands there although it belongs to the output path.
  kStepEnum = 1,
  kStepActivate,
  kStepAttributes,
  kStepAsyncUnlock,
  kStepEventGen,
  kStepShutdownIf,
  kStepStreamIds,
  kStepCodecApi,
  kStepInputTypes,
  kStepCreateOutType,
  kStepMajorType,
  kStepFrameRate,
  kStepFrameSize,
  kStepInterlace,
  kStepSubtype,
  kStepProfile,
  kStepLevel,
  kStepBFrames,
  kStepLowLatency,
  kStepMaxRef,
  kStepRateControl,
  kStepQuality,
  kStepAvgBitrate,
  kStepSetOutType,
  kStepInSize,
  kStepInInterlace,
  kStepInFrameRate,
  kStepInStride,
  kStepSetInType,
  kStepStartup,
  kStepMaxBitrate,
  kStepMeanBitrate,
  kStepCreateSample,
  kStepCreateBuffer,
  kStepLock,
  kStepUnlock,
  kStepLength,
  kStepAddBuffer,
  kStepSampleTime,
  kStepForceKey,
  kStepStartStream,
  kStepBeginStreaming,
  kStepWait,
  kStepProcessInput,
  kStepOutputSample,
  kStepOutBuffer,
  kStepOutLock,
  kStepOutTime,
  kStepWaitAgain,
};

// Needs the failing HRESULT and records it in priv->err, which RVK_GET_LAST_ERROR reads. Paths
// that use OSM_LOG alone, such as a proc address not found or an invalid profile, leave priv->err
// as it was.
#define FAIL(priv, step, text, hr) RVK3_MF_FAIL(&(priv)->err, kTag, (step), (text), (hr))

// The cast relies on `base` standing at offset 0 of the record, since init hands out &priv->base
// as the codec's private pointer.
static rvk3e_avc_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk3e_avc_priv_t*>(p); }

// Takes the pointer by reference and nulls it, so releasing twice does nothing and the clear step
// can run on a half-filled record.
template <class I>
static void release(I*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Length fields are big-endian whatever the host order is: 0x00000123 is written as 00 00 01 23.
static void write_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// ---- Annex-B to length-prefixed units ----

// Index just after the next start code (two or more zero bytes and a 1) at
// or after `from`, or `size` when there is none; `zeros_at` gets the index of
// the first zero byte of that start code (`size` when none).
static size_t next_start_code(const uint8_t* data, size_t size, size_t from, size_t* zeros_at) {
  // Counts the run of zeros directly before the current byte. For 00 00 00 01 67 the run is 3 at
  // index 3, so zeros_at is 0 and the result is 4. Zero bytes that trail the previous unit join
  // the run and so stay out of that unit's length.
  size_t zeros = 0;
  for (size_t i = from; i < size; ++i) {
    if (data[i] == 0) {
      ++zeros;
    } else if (data[i] == 1 && zeros >= 2) {
      *zeros_at = i - zeros;
      // When the start code ends the data this equals `size`, and the caller's loop stops without
      // handling an empty unit.
      return i + 1;
    } else {
      // A 1 after fewer than two zeros also lands here, so 00 01 inside a payload is not taken for
      // a start code.
      zeros = 0;
    }
  }
  *zeros_at = size;
  return size;
}

// Worst case for one sample: three 4-byte length fields (SPS, PPS, slice), both parameter sets at
// their full cache size, and the input itself. It must grow together with what the conversion
// below writes in front of a slice.
size_t _rvk3e_avc_cx_size_bound(const rvk3e_avc_priv_t*, size_t size) {
  return size + 3 * 4 + 2 * RVK3E_AVC_PS_CACHE_SIZE;
}

rvk3e_avc_conv_result_t _rvk3e_avc_convert_annexb(rvk3e_avc_priv_t* priv, const uint8_t* data, size_t size,
                                                  uint8_t* out, size_t cap, size_t* written) {
  *written = 0;
  // Walks the units up to the first slice. Parameter sets on the way go into the caches in `priv`,
  // which outlive this call, and are written out again in front of IDR slices.
  size_t zeros_at;
  size_t pos = next_start_code(data, size, 0, &zeros_at);
  while (pos < size) {
    const uint8_t header = data[pos];
    // The low five bits of the header byte are the unit type: 0x65 gives 5 (IDR slice), 0x67 gives
    // 7 (SPS), 0x68 gives 8 (PPS).
    const int type = header & 0x1F;
    if (type == 5 || type == 1) {
      // The slice reaches from its header byte to the end of the data, as no further start code is
      // searched for; units that should be cached have to come before it.
      const size_t slice = size - pos;
      // A 1000-byte IDR slice with a 20-byte SPS and a 4-byte PPS needs 4 + 1000 + 8 + 24 = 1036
      // bytes; a non-IDR slice of that size needs 1004.
      size_t need = 4 + slice + (type == 5 ? 8 + priv->sps_len + priv->pps_len : 0);
      // Checked before the first write, so on this exit `out` is untouched and *written is still
      // 0.
      if (need > cap || slice > UINT32_MAX) return RVK3E_AVC_CONV_NONE;
      uint8_t* p = out;
      // Repeating both sets with an IDR slice lets a receiver start decoding at this packet, even
      // when the transform sent them in an earlier sample.
      if (type == 5) {
        write_be32(p, priv->sps_len);
        std::memcpy(p + 4, priv->sps, priv->sps_len);
        p += 4 + priv->sps_len;
        write_be32(p, priv->pps_len);
        std::memcpy(p + 4, priv->pps, priv->pps_len);
        p += 4 + priv->pps_len;
      }
      write_be32(p, static_cast<uint32_t>(slice));
      std::memcpy(p + 4, data + pos, slice);
      *written = need;
      return type == 5 ? RVK3E_AVC_CONV_KEY : RVK3E_AVC_CONV_FRAME;
    }
    // Starts after the header byte; `next` is the following unit's header, while zeros_at marks
    // where the current unit ends.
    size_t next = next_start_code(data, size, pos + 1, &zeros_at);
    if (type == 7 || type == 8) {
      // In 00 00 00 01 67 AA 00 00 00 01 68 the SPS starts at 4 and zeros_at is 6, so two bytes
      // are cached and the walk goes on at 10.
      const size_t len = zeros_at - pos;
      // The size bound counts on a set fitting its cache. A longer one ends the whole conversion,
      // and the set cached before it stays in place.
      if (len > RVK3E_AVC_PS_CACHE_SIZE) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Parameter set too long for its cache. type: %d len: %zu max: %d", type, len,
                RVK3E_AVC_PS_CACHE_SIZE);
        return RVK3E_AVC_CONV_REFUSED;
      }
      uint8_t* cache = type == 7 ? priv->sps : priv->pps;
      std::memcpy(cache, data + pos, len);
      (type == 7 ? priv->sps_len : priv->pps_len) = static_cast<uint32_t>(len);
    } else {
      OSM_LOG(OSM_LOG_DBG, kTag, "Unhandled NAL type: %d", header);
    }
    pos = next;
  }
  // A sample with parameter sets but no slice ends here: the sets are cached for a later IDR
  // slice, and the caller makes no packet.
  return RVK3E_AVC_CONV_NONE;
}

// ---- bit rate and frame rate ----

vpx_codec_err_t _rvk3e_avc_set_targetbr_with_framerate(rvk3e_avc_priv_t* priv, uint32_t kbps, uint32_t framerate) {
  // Keeps the division below defined for a rate of 0.
  if (framerate == 0) framerate = 1;
  // The mean grows as the frame rate falls, because the media types stay at the nominal rate and
  // cannot tell the transform about the change. 1000 kbps gives 1,024,000 at 20 fps and 2,048,000
  // at 10 fps. The product is formed in 32 bits, which holds for kbps up to 209715.
  uint32_t mean = kbps * 20480u / framerate;
  if (mean > 10485760u) mean = 10485760u;
  // The peak lies 5 percent above the mean: 1,024,000 gives 1,075,200, and the capped mean of
  // 10,485,760 gives 11,010,048.
  HRESULT hr = rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncCommonMaxBitRate, mean + mean / 20);
  if (FAILED(hr)) {
    FAIL(priv, kStepMaxBitrate, "Failed to set bitrate.", hr);
    return VPX_CODEC_ERROR;
  }
  hr = rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncCommonMeanBitRate, mean);
  if (FAILED(hr)) {
    FAIL(priv, kStepMeanBitrate, "Failed to set bitrate.", hr);
    return VPX_CODEC_ERROR;
  }
  return VPX_CODEC_OK;
}

// Stores the new rate first, so a later bit rate control scales with it. The result of the
// rescaling is dropped: a refused bit rate does not stop the picture being encoded.
static void _rvk3e_avc_set_framerate(rvk3e_avc_priv_t* priv, uint32_t framerate) {
  OSM_LOG(OSM_LOG_INFO, kTag, "Change framerate: %u >> %u", priv->framerate, framerate);
  priv->framerate = framerate;
  _rvk3e_avc_set_targetbr_with_framerate(priv, priv->target_kbps, framerate);
}

// ---- clear, init ----

static void _rvk3e_avc_clear(rvk3e_avc_priv_t* priv) {
  // The stream messages are due when streaming was begun, and `started` also implies that a
  // transform exists. The record is zeroed at allocation, so the steps below skip whatever init
  // did not reach.
  if (priv->started) {
    priv->started = 0;
    priv->transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    priv->transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  }
  release(priv->event_gen);
  release(priv->codec_api);
  if (priv->shutdown) {
    // The transform is shut down while its last references are still held; a shutdown that has not
    // completed is logged and the release goes on.
    priv->shutdown->Shutdown();
    MFSHUTDOWN_STATUS status = MFSHUTDOWN_INITIATED;
    HRESULT hr = priv->shutdown->GetShutdownStatus(&status);
    if (FAILED(hr) || status != MFSHUTDOWN_COMPLETED) OSM_LOG(OSM_LOG_MIN, kTag, "MFTransform shutdown faild.");
    release(priv->shutdown);
  }
  release(priv->transform);
  release(priv->input_buf);
  osm_mem_release(priv->cx_buf);
  priv->cx_buf = nullptr;
  priv->cx_cap = 0;
  priv->cx_len = 0;
  // The library goes after the interfaces above, since their Release may run code inside it. The
  // proc addresses point into it as well and are zeroed with it.
  if (priv->module) FreeLibrary(priv->module);
  priv->module = nullptr;
  priv->proc_addr = {};
}

// Frees what MFTEnumEx hands out: the caller owns one reference per entry and the array itself,
// which comes from the COM task allocator.
static void release_activates(IMFActivate** activates, UINT32 count) {
  for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
  CoTaskMemFree(activates);
}

static const MFT_REGISTER_TYPE_INFO kH264Output = {MFMediaType_Video, MFVideoFormat_H264};
static constexpr UINT32 kEnumFlags =
    MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER_APPROVED_ONLY;

static bool _rvk3e_avc_init_media_foundation(rvk3e_avc_priv_t* priv) {
  // Fills the transform, its side interfaces, the stream ids and the input format. On failure
  // whatever was already obtained stays in `priv`, and init's destroy call releases it.
  rvk3_mf_com_scope com(kTag, __func__);
  auto enum_ex = ProcAs<PFN_MFTEnumEx>(GetProcAddress(priv->module, "MFTEnumEx"));
  if (!enum_ex) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get MFTEnumEx proc address.");
    return false;
  }
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  // No input type is asked for here; the input format is picked below from the types that the
  // chosen transform registered.
  HRESULT hr = enum_ex(MFT_CATEGORY_VIDEO_ENCODER, kEnumFlags, nullptr, &kH264Output, &activates, &count);
  if (FAILED(hr)) {
    FAIL(priv, kStepEnum, "Failed to get H.264 encoder.", hr);
    return false;
  }
  // The enumeration itself succeeded, so no HRESULT is recorded for an empty result.
  if (count == 0) {
    CoTaskMemFree(activates);
    return false;
  }
  // The enumeration flags ask for asynchronous transforms, so the low latency setting in
  // set_output_type applies.
  priv->async = 1;
  bool ok = false;
  IMFActivate* taken = nullptr;
  // Stops at the first friendly name that matches. `taken` borrows the array's reference, so the
  // array has to live until the input type blob has been read below. An entry whose name cannot be
  // read is passed over.
  for (UINT32 i = 0; i < count && !taken; ++i) {
    LPWSTR name = nullptr;
    UINT32 len = 0;
    if (FAILED(activates[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &len))) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "Encoder-%u: %ls", i, name);
    if (std::wcsstr(name, L"Intel")) taken = activates[i];
    CoTaskMemFree(name);
  }
  IMFAttributes* attributes = nullptr;
  UINT8* blob = nullptr;
  UINT32 blob_size = 0;
  do {
    if (!taken) break;
    hr = taken->ActivateObject(IMFTransform::kIid, reinterpret_cast<void**>(&priv->transform));
    if (FAILED(hr)) {
      FAIL(priv, kStepActivate, "Failed to open MFTransform.", hr);
      break;
    }
    hr = priv->transform->GetAttributes(&attributes);
    if (FAILED(hr)) {
      FAIL(priv, kStepAttributes, "Failed to get MFAttribute.", hr);
      break;
    }
    // An asynchronous transform answers most calls with MF_E_TRANSFORM_ASYNC_LOCKED until the
    // client sets this attribute, so it comes before the stream ids and media types.
    hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
    if (FAILED(hr)) {
      FAIL(priv, kStepAsyncUnlock, "Failed to set MF_TRANSFORM_ASYNC_UNLOCK.", hr);
      break;
    }
    hr = priv->transform->QueryInterface(IMFMediaEventGenerator::kIid, reinterpret_cast<void**>(&priv->event_gen));
    if (FAILED(hr)) {
      FAIL(priv, kStepEventGen, "Failed to get IMFMediaEventGenerator.", hr);
      break;
    }
    hr = priv->transform->QueryInterface(IMFShutdown::kIid, reinterpret_cast<void**>(&priv->shutdown));
    if (FAILED(hr)) {
      FAIL(priv, kStepShutdownIf, "Failed to get IMFShutdown.", hr);
      break;
    }
    hr = priv->transform->GetStreamIDs(1, &priv->input_stream_id, 1, &priv->output_stream_id);
    // By the IMFTransform contract E_NOTIMPL means that the streams are numbered from 0, so the
    // single input and the single output both have id 0.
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
    hr = taken->GetAllocatedBlob(MFT_INPUT_TYPES_Attributes, &blob, &blob_size);
    if (FAILED(hr)) {
      FAIL(priv, kStepInputTypes, "Failed to get Input type attributes.", hr);
      break;
    }
    const auto* types = reinterpret_cast<const MFT_REGISTER_TYPE_INFO*>(blob);
    // The blob is a plain array of type records and a partial record at its end is ignored. The
    // loop ends at the first usable format, in the transform's own order, and relies on
    // input_format being zero until then.
    for (size_t i = 0; i < blob_size / sizeof(MFT_REGISTER_TYPE_INFO) && !priv->input_format; ++i) {
      MFT_REGISTER_TYPE_INFO t;
      // Copied out, so the fields are read from an aligned record however the blob is aligned.
      std::memcpy(&t, types + i, sizeof(t));
      if (t.guidSubtype == MFVideoFormat_I420)
        priv->input_format = RVK3E_AVC_INPUT_I420;
      else if (t.guidSubtype == MFVideoFormat_NV12)
        priv->input_format = RVK3E_AVC_INPUT_NV12;
    }
    if (!priv->input_format) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Unsupported input image type.");
      break;
    }
    ok = true;
  } while (false);
  // Reached on success and on failure alike. Freeing a null blob does nothing, so leaving the
  // block early needs no extra handling.
  CoTaskMemFree(blob);
  release(attributes);
  release_activates(activates, count);
  return ok;
}

// Returns false from the enclosing function, so it fits where nothing is left to release. The two
// functions below borrow `type`, and their caller releases it. It also needs a variable named
// `priv` in scope.
#define STEP(call, step, text)           \
  do {                                   \
    HRESULT hr_ = (call);                \
    if (FAILED(hr_)) {                   \
      FAIL(priv, (step), (text), hr_);   \
      return false;                      \
    }                                    \
  } while (0)

// Completes a type taken from the transform's own list, which already carries the major type and
// subtype, and makes it current.
static bool set_input_type(rvk3e_avc_priv_t* priv, IMFMediaType* type) {
  STEP(type->SetUINT64(MF_MT_FRAME_SIZE, PackUint32Pair(priv->width, priv->height)), kStepInSize,
       "Failed to set input resolution");
  STEP(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive), kStepInInterlace,
       "Failed to set interlace mode.");
  // Same rate as in the output type. It stays at the nominal value for the life of the encoder; a
  // measured rate acts through the bit rates instead.
  STEP(type->SetUINT64(MF_MT_FRAME_RATE, PackUint32Pair(RVK3E_AVC_NOMINAL_FPS, 1)), kStepInFrameRate,
       "Failed to set framerate.");
  // One byte per luma sample and no padding, which is how fill_input packs its rows. The two agree
  // when the picture has the configured width.
  STEP(type->SetUINT32(MF_MT_DEFAULT_STRIDE, priv->width), kStepInStride, "Failed to set stride.");
  STEP(priv->transform->SetInputType(priv->input_stream_id, type, 0), kStepSetInType, "Failed to set input type.");
  return true;
}

// Builds the H.264 type from nothing and sets the codec properties along the way, before
// SetOutputType makes the type current.
static bool set_output_type(rvk3e_avc_priv_t* priv, IMFMediaType* type) {
  STEP(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), kStepMajorType, "Failed to set GUID for output.");
  STEP(type->SetUINT64(MF_MT_FRAME_RATE, PackUint32Pair(RVK3E_AVC_NOMINAL_FPS, 1)), kStepFrameRate,
       "Failed to set framerate.");
  STEP(type->SetUINT64(MF_MT_FRAME_SIZE, PackUint32Pair(priv->width, priv->height)), kStepFrameSize,
       "Failed to set resolution.");
  STEP(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive), kStepInterlace,
       "Failed to set interlace mode.");
  UINT32 profile;
  // The profile comes from the configuration's g_profile: 0 is Baseline, 1 is Main, 2 is High, and
  // other values make init fail.
  switch (priv->avc_profile) {
    case 0: profile = eAVEncH264VProfile_Base; break;
    case 1: profile = eAVEncH264VProfile_Main; break;
    case 2: profile = eAVEncH264VProfile_High; break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid AVC profile: %d", static_cast<int>(priv->avc_profile));
      return false;
  }
  STEP(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264), kStepSubtype, "Failed to set GUID for h264 output.");
  STEP(type->SetUINT32(MF_MT_MPEG2_PROFILE, profile), kStepProfile, "Failed to set profile.");
  STEP(type->SetUINT32(MF_MT_MPEG2_LEVEL, eAVEncH264VLevel4), kStepLevel, "Failed to set level.");
  // Without B pictures the output keeps the input order. Baseline has none by definition, so the
  // property is left alone there.
  if (profile != eAVEncH264VProfile_Base)
    STEP(rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncMPVDefaultBPictureCount, 0), kStepBFrames,
         "Failed to set B frame.");
  if (priv->async)
    STEP(rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVLowLatencyMode, 0xFFFFFFFFu), kStepLowLatency,
         "Failed to set low latency mode.");
  // One reference picture, which agrees with the packet flags that name the last picture as both
  // the reference and the one updated.
  STEP(rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncVideoMaxNumRefFrame, 1), kStepMaxRef,
       "Failed to set MAX number of reference frame.");
  // Quality mode has no bit rate target. For the same reason the encode call skips the frame rate
  // estimate and the bit rate control changes nothing in that mode.
  if (priv->quality_mode) {
    STEP(rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncCommonRateControlMode,
                                   eAVEncCommonRateControlMode_Quality),
         kStepRateControl, "Failed to set rate control mode.");
    STEP(rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncCommonQuality, 100), kStepQuality,
         "Failed to set rate control mode.");
  } else {
    STEP(rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncCommonRateControlMode,
                                   eAVEncCommonRateControlMode_PeakConstrainedVBR),
         kStepRateControl, "Failed to set rate control mode.");
    // Converts with 1024 bits per kbit, as the later rescaling does: 1000 kbps is set as
    // 1,024,000.
    STEP(type->SetUINT32(MF_MT_AVG_BITRATE, priv->target_kbps * 1024u), kStepAvgBitrate,
         "Failed to set average bitrate.");
  }
  STEP(priv->transform->SetOutputType(priv->output_stream_id, type, 0), kStepSetOutType,
       "Failed to set output type.");
  return true;
}

// The output type is set before the input types are listed, because an encoder may refuse to list
// them with MF_E_TRANSFORM_TYPE_NOT_SET until its output type is known.
static bool _rvk3e_avc_set_format(rvk3e_avc_priv_t* priv) {
  auto create_type = ProcAs<PFN_MFCreateMediaType>(GetProcAddress(priv->module, "MFCreateMediaType"));
  if (!create_type) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get MFCreateMediaType proc address.");
    return false;
  }
  IMFMediaType* out_type = nullptr;
  HRESULT hr = create_type(&out_type);
  if (FAILED(hr)) {
    FAIL(priv, kStepCreateOutType, "Failed to create MFMediaType for output.", hr);
    return false;
  }
  bool ok = set_output_type(priv, out_type);
  out_type->Release();
  if (!ok) return false;

  const GUID want = priv->input_format == RVK3E_AVC_INPUT_NV12 ? MFVideoFormat_NV12 : MFVideoFormat_I420;
  // Has no upper bound of its own: past the last entry GetInputAvailableType fails, which ends the
  // search as a failure.
  for (DWORD i = 0;; ++i) {
    IMFMediaType* type = nullptr;
    GUID subtype;
    if (FAILED(priv->transform->GetInputAvailableType(priv->input_stream_id, i, &type)) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) {
      // `type` is null when the listing failed and set when reading its subtype failed; release
      // handles both.
      release(type);
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get available input type.");
      return false;
    }
    if (subtype == want) {
      ok = set_input_type(priv, type);
      type->Release();
      return ok;
    }
    type->Release();
  }
}

// Accepts null and records at any stage of init, since init uses it for its own cleanup. Packets
// handed out earlier lose their data here.
static vpx_codec_err_t rvk3e_avc_destroy(rvk_codec_priv_t* p) {
  if (!p) return VPX_CODEC_OK;
  rvk3e_avc_priv_t* priv = as_priv(p);
  _rvk3e_avc_clear(priv);
  osm_mem_release(priv);
  return VPX_CODEC_OK;
}

static vpx_codec_err_t rvk3e_avc_init(rvk_vpx_ctx_t* ctx) {
  if (!ctx) {
    OSM_LOG_ASSERT("Invalid parameter: ctx");
    return VPX_CODEC_ERROR;
  }
  // Zeroed memory is a precondition of the cleanup path, which tells by null pointers and zero
  // flags what has been set up.
  auto* priv = static_cast<rvk3e_avc_priv_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk3e_avc_priv_t)));
  if (!priv) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Memory allocation failed.");
    return VPX_CODEC_ERROR;
  }
  ctx->priv = &priv->base;
  const rvk_codec_enc_cfg_t* cfg = ctx->config.enc;
  bool ok = false;
  do {
    if (!cfg) {
      OSM_LOG_ASSERT("Invalid parameter: cfg");
      break;
    }
    priv->width = cfg->g_w;
    priv->height = cfg->g_h;
    priv->res_class = static_cast<uint32_t>(
        rvk3_get_resolution_class_from_wxh(static_cast<int32_t>(cfg->g_w), static_cast<int32_t>(cfg->g_h)));
    priv->quality_mode = cfg->rc_end_usage == VPX_Q ? 1 : 0;
    priv->target_kbps = cfg->rc_target_bitrate;
    priv->framerate = RVK3E_AVC_NOMINAL_FPS;
    priv->avc_profile = cfg->g_profile;
    priv->pkt_list.max = RVK3E_AVC_PKT_LIST_SIZE;
    // `timescale` is the number of pts ticks per second, which is the plain denominator for a
    // timebase of 1/den.
    const int num = cfg->g_timebase.num, den = cfg->g_timebase.den;
    if (num == 1) {
      priv->timescale = den;
    } else if (num == 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid timebase numerator zero.");
      break;
    } else {
      // Integer division drops the fraction: 2/60 gives exactly 30, while 1001/30000 gives 29
      // instead of 29.97.
      priv->timescale = den / num;
      OSM_LOG(OSM_LOG_MIN, kTag, "Dividing error can cause accumulated frame rate error (%d / %d) = %lld", den, num,
              static_cast<long long>(priv->timescale));
    }
    // Length of one tick in the 100 ns units of Media Foundation sample times: a timescale of 1000
    // gives 10000, and 90000 gives 111 after truncation.
    priv->units_per_tick = 10000000ull / static_cast<uint64_t>(priv->timescale > 0 ? priv->timescale : 1);
    priv->module = LoadLibraryA("mfplat.dll");
    if (!priv->module) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to load mfplat.dll");
      break;
    }
    if (!_rvk3e_avc_init_media_foundation(priv)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to reset media foundation.");
      break;
    }
    if (!_rvk3e_avc_set_format(priv)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to set encoding format.");
      break;
    }
    // Also fills proc_addr, from which the encode call takes the functions that create samples and
    // buffers.
    const int32_t res = rvk3_mf_startup(priv->module, &priv->proc_addr);
    if (res < 0) {
      FAIL(priv, kStepStartup, "Failed to initialize Microsoft Media Foundation.", res);
      break;
    }
    ok = true;
  } while (false);
  if (ok) return VPX_CODEC_OK;
  // Undoes whatever was set up. The pointer is then nulled so that the context does not keep the
  // freed record.
  rvk3e_avc_destroy(&priv->base);
  ctx->priv = nullptr;
  return VPX_CODEC_ERROR;
}

// ---- controls ----

static vpx_codec_err_t rvk3e_avc_set_targetbr(rvk_codec_priv_t* p, va_list args) {
  // The argument is read as unsigned int and has to be passed as that type.
  rvk3e_avc_priv_t* priv = as_priv(p);
  const unsigned int kbps = va_arg(args, unsigned int);
  if (!priv->codec_api || !priv->transform) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Encoder context is not valid. [codec_api:%p] [transform:%p]",
            static_cast<void*>(priv->codec_api), static_cast<void*>(priv->transform));
    return VPX_CODEC_ERROR;
  }
  // Reports success so that a caller may send a bit rate without knowing the mode; the value is
  // not stored.
  if (priv->quality_mode) return VPX_CODEC_OK;
  // Kept so that the next frame rate change rescales from this target and not from the configured
  // one.
  priv->target_kbps = kbps;
  return _rvk3e_avc_set_targetbr_with_framerate(priv, kbps, priv->framerate);
}

// The arguments are read in the order char*, size_t, int64_t*. A caller has to pass exactly these
// types, as variadic arguments are not converted.
static vpx_codec_err_t rvk3e_avc_get_last_error(rvk_codec_priv_t* p, va_list args) {
  char* buf = va_arg(args, char*);
  const size_t size = va_arg(args, size_t);
  int64_t* code = va_arg(args, int64_t*);
  rvk3_mf_get_last_error(&as_priv(p)->err, buf, size, code);
  return VPX_CODEC_OK;
}

// ---- encode ----

static bool _rvk3e_avc_realloc_cx_data(rvk3e_avc_priv_t* priv, size_t need) {
  // The old content is dropped, not copied, as a new sample overwrites it anyway. With the
  // capacity zeroed first, a failed allocation makes the next call try again.
  osm_mem_release(priv->cx_buf);
  priv->cx_cap = 0;
  priv->cx_len = 0;
  // Rounds up to a multiple of 8: 1001 becomes 1008.
  const size_t cap = (need + 7) / 8 * 8;
  priv->cx_buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, cap));
  if (!priv->cx_buf) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Memory allocation failed.");
    return false;
  }
  priv->cx_cap = cap;
  return true;
}

// Takes one finished sample from the transform, converts it into cx_buf and queues a packet. It
// returns nothing: on failure the packet list stays empty, and failing Media Foundation calls are
// recorded in priv->err.
static void _rvk3e_avc_fill_cx_data(rvk3e_avc_priv_t* priv) {
  IMFSample* sample = nullptr;
  int32_t res = rvk3_mf_transform_get_output_sample(&priv->proc_addr, priv->transform, priv->output_stream_id,
                                                    &sample, nullptr);
  // The transform reports a changed output format instead of a picture. Output is asked for once
  // more, after a new wait has announced some.
  if (res == MF_E_TRANSFORM_STREAM_CHANGE) {
    uint32_t need_input = 0, have_output = 0;
    HRESULT hr = rvk3_mf_transform_is_available(priv->event_gen, &need_input, &have_output);
    if (FAILED(hr)) {
      FAIL(priv, kStepWaitAgain, "Failed to wait transform.", hr);
      return;
    }
    if (have_output == 0) return;
    res = rvk3_mf_transform_get_output_sample(&priv->proc_addr, priv->transform, priv->output_stream_id, &sample,
                                              nullptr);
  }
  if (FAILED(res)) {
    FAIL(priv, kStepOutputSample, "Failed to get output sample.", res);
    return;
  }
  if (!sample) return;
  IMFMediaBuffer* buffer = nullptr;
  BYTE* data = nullptr;
  DWORD len = 0;
  LONGLONG time = 0;
  rvk3e_avc_conv_result_t conv = RVK3E_AVC_CONV_NONE;
  size_t written = 0;
  do {
    HRESULT hr = sample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr)) {
      FAIL(priv, kStepOutBuffer, "Failed to get MFMediaBuffer.", hr);
      break;
    }
    hr = buffer->Lock(&data, nullptr, &len);
    if (FAILED(hr)) {
      FAIL(priv, kStepOutLock, "Failed to lock MFMediaBuffer.", hr);
      break;
    }
    // Sized for the worst case before converting, so the capacity check inside the conversion does
    // not fail for lack of room. The buffer grows when needed and is otherwise reused.
    const size_t need = _rvk3e_avc_cx_size_bound(priv, len);
    if (need > priv->cx_cap && !_rvk3e_avc_realloc_cx_data(priv, need)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to allocate memory. %d", static_cast<int>(len));
      buffer->Unlock();
      break;
    }
    // Has to run while the buffer is locked, as `data` points into it; after Unlock the bytes in
    // cx_buf are used.
    conv = _rvk3e_avc_convert_annexb(priv, data, len, priv->cx_buf, priv->cx_cap, &written);
    priv->cx_len = written;
    buffer->Unlock();
    hr = sample->GetSampleTime(&time);
    if (FAILED(hr)) {
      FAIL(priv, kStepOutTime, "Failed to get SampleTime.", hr);
      // Without a time the packet could not be matched to its picture, so the converted data is
      // discarded.
      conv = RVK3E_AVC_CONV_NONE;
      break;
    }
  } while (false);
  release(buffer);
  sample->Release();
  if (conv != RVK3E_AVC_CONV_FRAME && conv != RVK3E_AVC_CONV_KEY) return;
  if (priv->pkt_list.cnt >= priv->pkt_list.max) return;
  rvk_codec_cx_pkt_t* pkt = &priv->pkt_list.pkts[priv->pkt_list.cnt++];
  std::memset(pkt, 0, sizeof(*pkt));
  pkt->kind = VPX_CODEC_CUSTOM_PKT;
  rvk_codec_frame_pkt_t* f = &pkt->data.rvk;
  f->layer_cnt = 1;
  f->layers[0].size = written;
  f->layers[0].independent = 1;
  f->res_class = priv->res_class;
  // Points at the encoder's own buffer. The next encode call may overwrite or reallocate it, so a
  // caller has to use or copy the data before then.
  f->buf = priv->cx_buf;
  f->sz = written;
  // Turns the sample's time back into ticks with the same factor that encode multiplied by, so the
  // truncated factor cancels out: pts 3000 at 111 units is 333000 and comes back as 3000. The
  // divisor is guarded because a timescale above 10,000,000 makes the factor 0.
  f->pts = time / static_cast<int64_t>(priv->units_per_tick ? priv->units_per_tick : 1);
  f->flags = RVK_FRAME_PKT_MARK | RVK_FRAME_UPD_LAST | RVK_FRAME_REF_LAST |
             (conv == RVK3E_AVC_CONV_KEY ? RVK_FRAME_KEY : 0);
  f->partition_id = -1;
}

// Estimates the frame rate from a weighted mean of the durations, where the n-th picture of a
// window has weight n and recent pictures count more. Durations 3000, 3000 and 6000 give (3000 +
// 6000 + 18000) / 6 = 4500, which is 20 fps at a timescale of 90000.
static void update_framerate(rvk3e_avc_priv_t* priv, vpx_codec_pts_t pts, unsigned long duration) {
  // A zero sum marks a new window; the reset at the end of this function relies on it.
  if (priv->wdur_sum == 0) priv->window_start = pts;
  priv->frame_cnt++;
  priv->wdur_sum += static_cast<uint32_t>(static_cast<uint32_t>(duration) * priv->frame_cnt);
  priv->weight_sum += priv->frame_cnt;
  // The window runs until the timestamps have advanced by five seconds, however many pictures that
  // takes.
  if (pts - priv->window_start < 5 * priv->timescale) return;
  const uint64_t wavg = priv->weight_sum ? priv->wdur_sum / priv->weight_sum : 0;
  uint64_t estimate = wavg ? static_cast<uint64_t>(priv->timescale) / wavg : 0;
  // Covers durations of 0 and mean durations longer than one second, where the division yields 0;
  // both count as 1 fps.
  if (wavg == 0 || estimate == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Estimated framerate is too small. [timescale: %d] [wavg_duration: %d]",
            static_cast<int>(priv->timescale), static_cast<int>(wavg));
    estimate = 1;
  }
  // The transform is touched when the whole-number rate differs from the one in use, so a steady
  // stream causes no property calls.
  if (estimate != priv->framerate) _rvk3e_avc_set_framerate(priv, static_cast<uint32_t>(estimate));
  priv->frame_cnt = 0;
  priv->wdur_sum = 0;
  priv->weight_sum = 0;
}

// Writes the displayed area without row padding: luma first, then the U and V planes for I420 or
// one interleaved plane for NV12. `dst` needs room for width * height * 3 / 2 bytes, which the
// caller checks.
static bool fill_input(rvk3e_avc_priv_t* priv, const vpx_image_t* img, BYTE* dst) {
  const uint32_t w = img->d_w, h = img->d_h;
  if (priv->input_format == RVK3E_AVC_INPUT_I420) {
    for (uint32_t r = 0; r < h; ++r) std::memcpy(dst + static_cast<size_t>(r) * w, img->planes[0] + r * img->stride[0], w);
    BYTE* p = dst + static_cast<size_t>(w) * h;
    // Chroma size follows the image's own shifts: 640 x 480 with shifts of 1 gives two planes of
    // 320 x 240.
    const uint32_t cw = w >> img->x_chroma_shift, ch = h >> img->y_chroma_shift;
    for (int plane = 1; plane <= 2; ++plane) {
      for (uint32_t r = 0; r < ch; ++r)
        std::memcpy(p + static_cast<size_t>(r) * cw, img->planes[plane] + r * img->stride[plane], cw);
      p += static_cast<size_t>(cw) * ch;
    }
    return true;
  }
  if (priv->input_format == RVK3E_AVC_INPUT_NV12) {
    if (libyuv::I420ToNV12(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                           img->stride[2], dst, static_cast<int>(w), dst + static_cast<size_t>(w) * h,
                           static_cast<int>(w), static_cast<int>(w), static_cast<int>(h)) != 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Fail to convert I420 to NV12");
      return false;
    }
    return true;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Not supported RAW image type: %d.", static_cast<int>(priv->input_format));
  return false;
}

static vpx_codec_err_t rvk3e_avc_encode(rvk_codec_priv_t* p, const vpx_image_t* img, vpx_codec_pts_t pts,
                                        unsigned long duration, vpx_enc_frame_flags_t flags, unsigned long) {
  rvk3e_avc_priv_t* priv = as_priv(p);
  if (!priv->codec_api || !priv->transform) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Encoder context is not valid. [codec_api:%p] [transform:%p]",
            static_cast<void*>(priv->codec_api), static_cast<void*>(priv->transform));
    return VPX_CODEC_ERROR;
  }
  // Empties the list before anything else can fail, so a failed call does not offer the previous
  // packet again.
  priv->pkt_list.cnt = 0;
  priv->pkt_list.max = RVK3E_AVC_PKT_LIST_SIZE;
  // No draining call exists: a call without a picture leaves the transform alone.
  if (!img) return RVK_CODEC_NO_OUTPUT;
  if (!priv->quality_mode) update_framerate(priv, pts, duration);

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
  bool forced = false;
  do {
    // A new buffer is made for each picture, since the asynchronous transform may still be reading
    // the last one through its own reference.
    release(priv->input_buf);
    if (!priv->proc_addr.mf_create_memory_buffer) {
      OSM_LOG(OSM_LOG_MIN, kTag, "priv->proc_addr.mf_create_memory_buffer is NULL.");
      break;
    }
    // 4:2:0 takes 12 bits per pixel: 640 x 480 needs 460800 bytes, of which 307200 are luma.
    const uint32_t size = img->d_w * img->d_h * 12 / 8;
    hr = priv->proc_addr.mf_create_memory_buffer(size, &priv->input_buf);
    if (FAILED(hr)) {
      FAIL(priv, kStepCreateBuffer, "Failed to create MFMediaBuffer", hr);
      break;
    }
    BYTE* dst = nullptr;
    DWORD max = 0;
    hr = priv->input_buf->Lock(&dst, &max, nullptr);
    if (FAILED(hr)) {
      FAIL(priv, kStepLock, "Failed to lock MFSample.", hr);
      break;
    }
    // The outcome is kept and tested after Unlock, so that the buffer does not stay locked when
    // filling fails.
    const bool filled = max >= size && fill_input(priv, img, dst);
    hr = priv->input_buf->Unlock();
    if (FAILED(hr)) {
      FAIL(priv, kStepUnlock, "Failed to unlock MFSample.", hr);
      break;
    }
    if (!filled) break;
    // A new memory buffer has a current length of 0, and the transform would see no data without
    // this.
    hr = priv->input_buf->SetCurrentLength(size);
    if (FAILED(hr)) {
      FAIL(priv, kStepLength, "Failed to set data length of MFSample.", hr);
      break;
    }
    hr = sample->AddBuffer(priv->input_buf);
    if (FAILED(hr)) {
      FAIL(priv, kStepAddBuffer, "Failed to add MFMediaBuffer.", hr);
      break;
    }
    hr = sample->SetSampleTime(pts * static_cast<LONGLONG>(priv->units_per_tick));
    if (FAILED(hr)) {
      FAIL(priv, kStepSampleTime, "Failed to set sample time.", hr);
      break;
    }
    // In quality mode a key picture is requested for each picture, not just when the caller's flag
    // asks for one.
    if ((flags & VPX_EFLAG_FORCE_KF) || priv->quality_mode) {
      hr = rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncVideoForceKeyFrame, 1);
      if (FAILED(hr)) {
        FAIL(priv, kStepForceKey, "Failed to set key frame.", hr);
        break;
      }
      forced = true;
    }
    // Done once, with the first picture. An asynchronous transform sends no need-input event
    // before the start-of-stream message, so this has to precede the wait below.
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
      // Set after both messages succeeded; if one fails, the next call sends the pair again.
      priv->started = 1;
    }
    uint32_t need_input = 0, have_output = 0;
    hr = rvk3_mf_transform_is_available(priv->event_gen, &need_input, &have_output);
    if (FAILED(hr)) {
      FAIL(priv, kStepWait, "Failed to wait transform.", hr);
      break;
    }
    // Output is taken before the new picture goes in, and its result is not checked here, so the
    // input step runs even if no packet came out.
    if (have_output > 0) _rvk3e_avc_fill_cx_data(priv);
    // An asynchronous transform accepts input against a need-input event and refuses it otherwise,
    // so without one the picture is not handed over.
    if (need_input > 0) {
      hr = priv->transform->ProcessInput(priv->input_stream_id, sample, 0);
      if (FAILED(hr)) {
        FAIL(priv, kStepProcessInput, "Failed to process input", hr);
        break;
      }
    }
    // OK says that the transform announced output. The packet list can still be empty if fetching
    // or converting it failed, so callers go by what get_cxdata returns.
    res = have_output > 0 ? VPX_CODEC_OK : RVK_CODEC_NO_OUTPUT;
  } while (false);
  // Runs on failure as well, so that the request does not carry over to later pictures.
  if (forced) {
    hr = rvk3_mf_set_codec_api_u32(priv->codec_api, &CODECAPI_AVEncVideoForceKeyFrame, 0);
    if (FAILED(hr)) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to unset key frame.");
  }
  sample->Release();
  return res;
}

static const rvk_codec_cx_pkt_t* rvk3e_avc_get_cxdata(rvk_codec_priv_t* p, vpx_codec_iter_t* iter) {
  rvk3e_avc_priv_t* priv = as_priv(p);
  // The iterator holds a plain index instead of an address: null is 0 and yields the first packet,
  // and the end is reached when the index equals the count.
  uintptr_t next = reinterpret_cast<uintptr_t>(*iter);
  if (next >= priv->pkt_list.cnt) return nullptr;
  *iter = reinterpret_cast<vpx_codec_iter_t>(next + 1);
  return &priv->pkt_list.pkts[next];
}

// Refuses any new configuration. Size, profile and rate control mode are fixed at init, and the
// bit rate changes through RVKE_SET_TARGET_BITRATE.
static vpx_codec_err_t rvk3e_avc_enc_config_set(rvk_codec_priv_t*, const rvk_codec_enc_cfg_t*) {
  return VPX_CODEC_ERROR;
}

// ---- probe ----

static bool _rvk3e_avc_is_supported_intel(IMFActivate* activate) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return false;
  bool usable = false;
  D3DADAPTER_IDENTIFIER9 id;
  HRESULT hr = d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id);
  if (FAILED(hr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get D3D adapter id. [hr:0x%X] %s", static_cast<unsigned>(hr),
            ComErrorMessage(hr).c_str());
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "D3D Adapter [Driver: %s] [Description: %s] [DeviceName: %s]", id.Driver,
            id.Description, id.DeviceName);
    // Default adapters with this text in their description are turned down without a trial; a
    // description that reads "UHD" there does not match and goes on to the trial.
    if (!std::strstr(id.Description, "Intel(R) HD")) {
      IMFTransform* transform = nullptr;
      // Being listed does not prove that the encoder can run, so it is activated once and released
      // again.
      if (SUCCEEDED(activate->ActivateObject(IMFTransform::kIid, reinterpret_cast<void**>(&transform)))) {
        transform->Release();
        usable = true;
      } else {
        OSM_LOG(OSM_LOG_INFO, kTag, "Failed to activate H/W video codec.");
      }
    }
  }
  d3d->Release();
  return usable;
}

// Answers whether at least one listed hardware encoder passes the name, adapter and activation
// tests. Init repeats the name match but not the adapter test, so callers should ask here before
// creating an encoder.
bool avc_codec_rvk3_cx_support(void) {
  rvk3_mf_com_scope com(kTag, __func__);
  HMODULE module = LoadLibraryA("mfplat.dll");
  if (!module) return false;
  bool answer = false;
  auto enum_ex = ProcAs<PFN_MFTEnumEx>(GetProcAddress(module, "MFTEnumEx"));
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  if (enum_ex && SUCCEEDED(enum_ex(MFT_CATEGORY_VIDEO_ENCODER, kEnumFlags, nullptr, &kH264Output, &activates,
                                   &count))) {
    OSM_LOG(OSM_LOG_INFO, kTag, "The number of H/W encoder: %u", count);
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = nullptr;
      UINT32 len = 0;
      if (FAILED(activates[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &len))) continue;
      OSM_LOG(OSM_LOG_INFO, kTag, "Encoder-%u: %ls", i, name);
      if (std::wcsstr(name, L"Intel") && _rvk3e_avc_is_supported_intel(activates[i])) answer = true;
      CoTaskMemFree(name);
    }
    // Has to happen before FreeLibrary, as the listed objects may depend on the loaded library.
    release_activates(activates, count);
  }
  FreeLibrary(module);
  return answer;
}

// ---- interface table ----

namespace {

// The entry with id -1 closes the table, so new controls go before it.
constexpr rvk_codec_ctrl_fn_map_t kCtrls[] = {
    {RVK_GET_LAST_ERROR, &rvk3e_avc_get_last_error},
    {RVKE_SET_TARGET_BITRATE, &rvk3e_avc_set_targetbr},
    {-1, nullptr},
};

// The default uses VPX_CBR, so quality mode stays off unless the caller sets rc_end_usage to
// VPX_Q.
constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(320, 240, 1, VPX_CBR)},
};

}  // namespace

// Filled by position, so the entries have to follow the field order of rvk_codec_iface_t; the 1 in
// the last group goes with the single entry in kEncCfgMaps.
const rvk_codec_iface_t rvk3_avc_cx_iface = {
    "OdunaCorp RVK3 AVC Encoder",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_ENCODER,
    &rvk3e_avc_init,
    &rvk3e_avc_destroy,
    kCtrls,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, &rvk3e_avc_encode, &rvk3e_avc_get_cxdata, &rvk3e_avc_enc_config_set, nullptr, nullptr, nullptr},
};
