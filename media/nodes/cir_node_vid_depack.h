// Video depack node "vid_depack" (log tag "N.VDEPACK"): sits behind the RTP
// decoder (or, in MXTP input mode, behind the stream transport) and strips
// the payload descriptor of each received packet, filling the frame's video
// part. Standard mode reads the RFC 7741 (VP8) and RFC 6184 (H.264)
// descriptors, own-flavour mode the RVK3 descriptor (with the layer header of
// layered and simulcast senders, and without the three length bytes over
// MXTP). Each frame leaves with the node's layer ids and resolution class,
// the packet's timestamp (90 kHz; over MXTP made from the media time), the
// described flag and the rate hint as its bit rate. The orientation (CVO)
// element of a packet, when its id is set, gives the frame's rotation.
// Packets that cannot be parsed are refused (-98, -99, -100).
//
// Init: an argument pack of own flavour (int32), layer id (uint32: spatial id
// high 16 bits, temporal id low 16 bits) and resolution class (uint32); no
// pack: own flavour, layer 0, resolution 0. Controls: CIR_NODE_VID_CTRL_*
// (media/nodes/cir_node_vid_pack.h). Runs on its stream's task queue.
// Registered by cir_node_vid_depack_register (media/core/cir_mod_defaults.h).
#pragma once

#include "media/core/cir_mod_defaults.h"
#include "media/nodes/cir_node_vid_pack.h"
