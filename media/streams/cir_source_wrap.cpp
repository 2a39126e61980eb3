/*
 * Raw images and received RTP packets are turned into frames here and passed to the source's
 * ordinary send path. An image is validated, then copied if it fits the HD class or scaled into a
 * new frame if it does not, and only then described and sent. The size calculation is a separate
 * function so that callers can learn the output size without sending; the video path uses the same
 * one, which keeps the two in agreement. Each frame built here is released here, on failure as
 * well as after sending.
 */
#include "media/streams/cir_source_wrap.h"

#include <libyuv/scale.h>

#include <cstring>

#include "media/streams/cir_resolution.h"
#include "media/streams/cir_source_int.h"
#include "media/transport/cir_rtp_frame.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

// The source's own tag: these are its operations.
const char kTag[] = "SRC";

// Fit mode 1 looks for a picture of at most 1920 x 1080 pixels.
const int64_t kFitPixelLimit = 2073601;

// Bytes of an I420 picture: the luma plane and two chroma planes of
// ceil(width / 2) x ceil(height / 2).
uint64_t i420_size(int32_t width, int32_t height) {
  // The sum is made in 64 bits because the largest accepted picture, 65535 x 65535, needs
  // 6442319873 bytes. Odd sides round the chroma up: 5 x 3 takes 15 + 2 * 3 * 2 = 27 bytes.
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

int64_t media_time_or_now(int64_t media_time) { return media_time != 0 ? media_time : osm_time_get_mono_ns(); }

// Sends a frame built here and gives up the builder's reference.
int32_t send_and_release(cir_source_t* source, cir_frame_t* frame) {
  const int32_t result = cir_source_send_frame(source, frame);
  cir_frame_release(frame, nullptr, "frame");
  return result;
}

// A VIDEO frame holding the picture reduced to out_w x out_h with the box
// filter; null (logged) when no frame can be made or the scaler refuses.
cir_frame_t* scaled_frame(cir_source_t* source, const uint8_t* image, int32_t w, int32_t h, int32_t out_w,
                          int32_t out_h) {
  // The size is compared with UINT32_MAX before it is narrowed, so an oversized picture fails
  // instead of getting a frame that is too small.
  const uint64_t out_len = i420_size(out_w, out_h);
  cir_frame_t* frame = out_len <= UINT32_MAX ? cir_frame_create(source->frame_zone, CIR_MEDIA_TYPE_VIDEO,
                                                                static_cast<uint32_t>(out_len), "frame")
                                             : nullptr;
  if (!frame) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    return nullptr;
  }
  // Chroma sides round up just as in i420_size; the plane offsets below and the allocated length
  // agree only while both use the same rounding.
  const int src_cw = (w + 1) / 2;
  const int src_ch = (h + 1) / 2;
  const int dst_cw = (out_w + 1) / 2;
  const int dst_ch = (out_h + 1) / 2;
  // The planes lie back to back without row padding, so each stride equals its plane's width. For
  // 3840 x 2160, U starts at byte 8294400 and V at 8294400 + 1920 * 1080 = 10368000.
  const uint8_t* src_u = image + static_cast<size_t>(w) * h;
  const uint8_t* src_v = src_u + static_cast<size_t>(src_cw) * src_ch;
  uint8_t* dst_y = cir_frame_get_payload(frame);
  uint8_t* dst_u = dst_y + static_cast<size_t>(out_w) * out_h;
  uint8_t* dst_v = dst_u + static_cast<size_t>(dst_cw) * dst_ch;
  if (libyuv::I420Scale(image, w, src_u, src_cw, src_v, src_cw, w, h, dst_y, out_w, dst_u, dst_cw, dst_v, dst_cw, out_w,
                        out_h, libyuv::kFilterBox) != 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to scale image from %dx%d to %dx%d", w, h, out_w, out_h);
    // The half-built frame is dropped here, so a null result leaves the caller nothing to release.
    cir_frame_release(frame, nullptr, "frame");
    return nullptr;
  }
  cir_frame_set_payload_len(frame, static_cast<uint32_t>(out_len));
  OSM_LOG(OSM_LOG_DBG, kTag, "Downscaling image from %dx%d to %dx%d", w, h, out_w, out_h);
  return frame;
}

}  // namespace

int32_t cir_source_send_rtp_data(cir_source_t* source, uint8_t* pkt, uint32_t length, int64_t media_time) {
  return cir_source_send_rtp_data_with_ecn(source, pkt, length, media_time, 0);
}

int32_t cir_source_send_rtp_data_with_ecn(cir_source_t* source, uint8_t* pkt, uint32_t length, int64_t media_time,
                                          uint32_t ecn) {
  if (!source) {
    OSM_LOG_ASSERT("Invalid parameter(source is null)");
    return CIR_ERROR_INVALID_VALUE;
  }
  cir_frame_t* frame = cir_rtp_frame_create(source->frame_zone, pkt, length, ecn);
  if (!frame) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create rtp frame[len:%u] on source[%s]", length, source->obj.label);
    return CIR_ERROR;
  }
  // Only the media time is written. The source's SSRC is not applied, unlike in the video path.
  cir_frame_get_desc(frame)->media_time = media_time_or_now(media_time);
  return send_and_release(source, frame);
}

int32_t cir_source_send_video_data(cir_source_t* source, const uint8_t* image, uint32_t length, int32_t width,
                                   int32_t height, uint32_t codec, uint32_t rotation, uint32_t fit_mode,
                                   const void* user_data, int32_t user_data_len, int64_t media_time) {
  // The upper limit matters to the class lookup, which cuts sides to 16 bits: a width of 65537
  // would count as 1 and pass for a tiny picture.
  if (!source || !image || width < 1 || height < 1 || width > UINT16_MAX || height > UINT16_MAX) {
    OSM_LOG_ASSERT("Invalid parameter (image:%p, %dx%d)", static_cast<const void*>(image), width, height);
    return CIR_ERROR_INVALID_VALUE;
  }
  // The planes are read (copied or scaled) as I420: a shorter buffer would be read past its end.
  if (length < i420_size(width, height)) {
    OSM_LOG_ASSERT("Invalid image length(%u), %dx%d needs %llu", length, width, height,
                   static_cast<unsigned long long>(i420_size(width, height)));
    return CIR_ERROR_INVALID_VALUE;
  }
  cir_frame_t* frame = nullptr;
  int32_t out_w = width;
  int32_t out_h = height;
  // A difference of 0 or more means the picture is HD or smaller. It is copied at its full given
  // length, including bytes beyond the I420 size, and the fit mode does not change its size.
  if (cir_get_resolution_class_diff(CIR_RESOLUTION_TYPE_HD, width, height) >= 0) {
    frame = cir_frame_create(source->frame_zone, CIR_MEDIA_TYPE_VIDEO, length, "frame");
    if (!frame) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
      return CIR_ERROR;
    }
    memcpy(cir_frame_get_payload(frame), image, length);
    cir_frame_set_payload_len(frame, length);
  } else {
    cir_source_video_output_size(width, height, fit_mode, &out_w, &out_h);
    frame = scaled_frame(source, image, width, height, out_w, out_h);
    if (!frame) return CIR_ERROR;
  }
  cir_frame_desc_t* desc = cir_frame_get_desc(frame);
  desc->ssrc = source->ssrc;
  desc->media_time = media_time_or_now(media_time);
  // The frame already exists at this point, so this exit has to release it.
  if (source->media_type != CIR_MEDIA_TYPE_VIDEO) {
    OSM_LOG_ASSERT("Invalid mediatype");
    cir_frame_release(frame, nullptr, "frame");
    return CIR_ERROR;
  }
  // The description carries the output size, not the input's, because the payload may have been
  // scaled. If it is refused, that is logged and the frame is still sent.
  if (cir_frame_desc_set_video(desc, static_cast<int16_t>(out_w), static_cast<int16_t>(out_h), codec, rotation,
                               fit_mode, user_data, user_data_len) != CIR_OK)
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to make video desc using %dx%d, %s, user_data=%p:%d", width, height,
            cir_video_rotation_type_to_str(rotation), user_data, user_data_len);
  return send_and_release(source, frame);
}

void cir_source_video_output_size(int32_t width, int32_t height, uint32_t fit_mode, int32_t* out_width,
                                  int32_t* out_height) {
  int32_t w = width;
  int32_t h = height;
  const int32_t d = cir_get_resolution_class_diff(CIR_RESOLUTION_TYPE_HD, width, height);
  if (d < 0) {
    const int32_t n = -d;
    // Each class above HD costs one halving of both sides: 3840 x 2160 is class 4, so n is 1 and
    // the result 1920 x 1080. A halved side can be odd, which the chroma rounding in scaled_frame
    // allows for.
    w = width >> n;
    h = height >> n;
    if (fit_mode == 1) {
      // From the picture halved once less, shrink both sides in proportion by
      // even steps of the shorter one until the area is at most 1920 x 1080.
      const int32_t w1 = width >> (n - 1);
      const int32_t h1 = height >> (n - 1);
      const int32_t m = w1 < h1 ? w1 : h1;
      // The search goes from large to small, so the first hit is the largest size on this grid.
      // For 2560 x 1600, s = 460 gives 1824 x 1140, still too large, and s = 462 gives 1820 x
      // 1138, which is taken; plain halving would give 1280 x 800.
      for (int32_t s = 0; s < m; s += 2) {
        const auto cw = static_cast<int32_t>(static_cast<double>(w1) - static_cast<double>(s) * w1 / m);
        const auto ch = static_cast<int32_t>(static_cast<double>(h1) - static_cast<double>(s) * h1 / m);
        // The limit is one above 1920 * 1080 = 2073600, so exactly that area passes the strict
        // comparison.
        if (static_cast<int64_t>(cw) * ch < kFitPixelLimit) {
          w = cw;
          h = ch;
          break;
        }
      }
      // Clearing the lowest bit can only shrink a side, so the area stays within the limit.
      w -= w & 1;
      h -= h & 1;
    }
  }
  // Either output pointer may be null when the caller wants just one side.
  if (out_width) *out_width = w;
  if (out_height) *out_height = h;
}
