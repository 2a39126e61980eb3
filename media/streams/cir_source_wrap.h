// The source's wrapping operations over the frame-level transport and the
// video utilities: a received RTP packet, or a raw I420 image (reduced to the
// HD class first when larger), becomes a frame that is sent through the
// source and released. They sit apart from the source itself (cir_source.h):
// the module framework is built of sources and lies below the frame-level
// transport and the utilities. Log tag "SRC", the source's.
#pragma once

#include <cstdint>

#include "media/streams/cir_source.h"

// A frame over the received packet (no copy: the bytes must stay valid for
// the call; a target that keeps the frame duplicates it), with the ECN mark
// and the media time (0: now), sent and released. It keeps the SSRC of its
// packet. ERROR when the packet gives no frame.
int32_t cir_source_send_rtp_data(cir_source_t* source, uint8_t* pkt, uint32_t length, int64_t media_time);
int32_t cir_source_send_rtp_data_with_ecn(cir_source_t* source, uint8_t* pkt, uint32_t length, int64_t media_time,
                                          uint32_t ecn);
// A VIDEO frame "frame" from the image (I420, planes packed: Y, then U, then
// V of ceil(width / 2) x ceil(height / 2)): a copy when the picture is within
// the HD class, else scaled down with the box filter to width >> n by
// height >> n (n halvings to reach HD), or in fit mode 1 to the largest size
// of the same aspect ratio at most 1920 x 1080 pixels found by the search of
// even steps, with even sides. The frame gets the source's SSRC, the media
// time (0: now) and the video description (reduced size, codec, rotation,
// fit mode, user data of at most 64 bytes), is sent and released; the send
// result. ERROR_INVALID_VALUE for an image shorter than its I420 size or a
// side outside 1..65535; ERROR when the source is not VIDEO or no frame can
// be made.
int32_t cir_source_send_video_data(cir_source_t* source, const uint8_t* image, uint32_t length, int32_t width,
                                   int32_t height, uint32_t codec, uint32_t rotation, uint32_t fit_mode,
                                   const void* user_data, int32_t user_data_len, int64_t media_time);
// The output size the video wrapping gives an image of width x height.
void cir_source_video_output_size(int32_t width, int32_t height, uint32_t fit_mode, int32_t* out_width,
                                  int32_t* out_height);
