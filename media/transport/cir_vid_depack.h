// Video depacketizers: parse the codec's RTP payload header of one received
// packet frame, fill the video part of its descriptor (codec, start and end
// of frame, key frame, picture id, layer fields), check that a key frame
// really starts with a key-frame header, and answer how many header bytes
// the caller strips. RVK (in-house codecs, RVK2 and RVK3 layouts), VP8
// (RFC 7741) and H.264 (RFC 6184; STAP-A packets are rewritten in place
// into 32-bit length-prefixed units). Nothing is read or written beyond
// the payload. Log tags "VD.RVK3", "VD.VP8", "VD.AVC".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"

// Packet flags (frame descriptor, video part, frag_flags).
constexpr uint32_t CIR_VID_FRAG_START = 1u << 0;
constexpr uint32_t CIR_VID_FRAG_END = 1u << 1;
constexpr uint32_t CIR_VID_FRAG_LAYER = 1u << 2;
constexpr uint32_t CIR_VID_FRAG_PID = 1u << 3;
constexpr uint32_t CIR_VID_FRAG_MULTI_UNIT = 1u << 5;
constexpr uint32_t CIR_VID_FRAG_DESCRIBED = 1u << 8;  // the video depack node filled the part

// Descriptor flags word (video part, flags).
constexpr uint64_t CIR_VID_DESC_FRAG_INFO = 1u << 0;
constexpr uint64_t CIR_VID_DESC_ENTERED = 1u << 1;

// marker: 1, 0, or -1 when the frame carries no RTP header (the
// descriptor's end flag decides). layered: the node's layered-sender flag;
// over_mxtp: the packet arrived over MXTP (no layer header). Header bytes
// to strip, or -1 to refuse the packet.
int cir_vid_depack_on_rvk3(cir_frame_t* frame, uint32_t codec, int marker, bool layered, bool over_mxtp);
int cir_vid_depack_on_vp8(cir_frame_t* frame, uint32_t codec, int marker);
// 0, 1 (a first FU-A fragment: its NAL header is rebuilt at offset 1), 2
// (a later FU-A fragment), or -1. The start and end flags are those of NAL
// units (single-unit and STAP-A packets have both); the marker does not
// change them.
//
// The own H.264 flavour (RVK descriptor, codec AVC) likewise sets the end
// flag on the last piece of a NAL unit, and takes a first piece whose
// 32-bit unit length runs past the packet as the start of a unit cut into
// several packets.
int cir_vid_depack_on_avc(cir_frame_t* frame, uint32_t codec, int marker);
