// Video pack node "vid_pack" (log tag "N.VPACK"): turns the video bridge's
// fragments (each with a filled video part, no packet header yet) into RTP
// payloads for the RTP encoder, in one of two modes fixed at creation:
//
// - standard mode (a standard RTP peer): VP8 fragments get the RFC 7741
//   payload descriptor (X, S on the first fragment of a picture, a 15-bit
//   picture id); H.264 fragments follow RFC 6184 non-interleaved mode: a
//   fragment of whole length-prefixed NAL units becomes one STAP-A packet (a
//   last unit that runs on into later fragments ends the STAP-A and opens an
//   FU-A, one packet more, so the sequence numbers of every later fragment
//   move up by one), a whole NAL unit goes alone, any other piece as FU-A;
// - own-flavour mode: the RVK3 payload descriptor (with, on a picture's
//   first fragment, the layer byte, references of a non-key picture and the
//   rotation and key-frame byte), then for RVK3 the three length bytes (not
//   over MXTP, where the fragment leaves as an MXTP frame) and, for layered
//   senders, the VFD element and layer header; for H.264 the NAL unit length.
//
// The orientation (CVO) element goes into a one-byte header extension (a
// two-byte one for ids above 14, which the one-byte form cannot carry) of
// each packet that ends a picture. Refused fragments (-98, -100) are not
// passed on.
//
// Init: an argument pack whose first value (int32) is non-zero for the own
// flavour (no pack: own flavour). Control CIR_NODE_VID_CTRL_ENABLE_CVO takes
// the element id as one uint32 value (1..255). Runs on its stream's task
// queue. Registered by cir_node_vid_pack_register
// (media/core/cir_mod_defaults.h).
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"

// Controls of the video pack and depack nodes; each takes uint32 values.
enum : uint32_t {
  CIR_NODE_VID_CTRL_ENABLE_CVO = 0x31001,        // element id
  CIR_NODE_VID_CTRL_ENABLE_SIMULCAST = 0x31002,  // depack: layer id, an unread word, resolution class
  CIR_NODE_VID_CTRL_MXTP_IN = 0x31003,           // depack: none
  CIR_NODE_VID_CTRL_RTP_BPS = 0x31004,           // depack: rate hint in bits per second
};
