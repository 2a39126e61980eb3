// The call's handlers of its media channel, its media sets and its decoded
// frames: received media routed to the streams by SSRC (or SSRC and channel
// in a conference), data messages and media commands over the channel, the
// peer's SRTP reset, P2P path events, the peer's stream requests for video
// send layers, media-set events turned into statistics, rate-control work
// and the application's media events, and decoded video and presentation
// frames handed to the application. Internal to call control.
//
// Threads: received media (mrc_on_recv_media) runs on the signalling
// transport's queue and reads the call's state atomically; the other
// media-channel and the media-set handlers run on the call's work queue; the
// decoded-frame handlers on the media engine's threads or a delivery queue
// (they only read the call parameters). Each handler holds a call reference
// while it works.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_mchan.h"
#include "callengine/mediaset/mrl_media.h"
#include "runtime/osm_ova.h"
#include "signalling/lumo/qrn_lumo_channel.h"

// Fills the media channel's handler record for the call: the 1:1 slots, and
// for a conference the request-completion and stream-information slots of
// the conference (empty for a 1:1 call). The handlers take the call as
// their user data.
void mrc_priv_fill_mchan_cb(mrl_call_t* call, mrl_call_mchan_cb_t* out);

// The channel asks for media-path candidates: an MCP request in COMM.
void mrc_on_requested_mcp(mrl_call_t* call);
// A media packet from the media path: RTP to the data transport or the
// stream of its SSRC, SCP to the rate control or the stream of its media
// source. Counted in the call's packet counters.
void mrc_on_recv_media(const uint8_t* pkt, size_t size, mrl_call_t* call);
// A data request (type 1) or the end of an own one (type 2) on the channel.
void mrc_priv_on_recv_data_msg(qrn_lumo_channel_t* chan, uint32_t type, uint32_t req_id, const qrn_lumo_data_t* req,
                               const qrn_lumo_data_rsp_t* rsp, void* call);
// The peer reset its SRTP state: all streams, or those of the list.
void mrc_on_reset(mrl_call_t* call, uint8_t reset_all, uint32_t n_srcs, const qrn_lumo_strm_src_t* srcs);
void mrc_on_p2p_connected(mrl_call_t* call);
void mrc_on_p2p_disconnected(uint32_t reason, const char* text, mrl_call_t* call);
// The peer's requests for the video send layers of its source ids.
void mrc_priv_on_recv_strm_req(const qrn_lumo_strm_req_t* reqs, uint32_t count, mrl_call_t* call);
// Writes the layer pack of one stream request into `pack`: key 0x10000d,
// the number of pairs, then {resolution index, codec} for each valid layer.
// Returns the number of pairs written.
uint32_t mrc_priv_put_strm_layers(osm_ova_t* pack, const qrn_lumo_strm_req_t* req, const char* call_name);

// The media sets' event callback (registered at media creation).
void _mrc_priv_on_media_event(mrl_media_evt_data_t* evt);
// Describe a stream to the rate control and attach (with its rate-control
// entries) or detach it.
void _mrc_priv_attach_strm_rctrl_unit(mrl_call_t* call, mrl_stream_t* stream);
void _mrc_priv_detach_strm_rctrl_unit(mrl_call_t* call, mrl_stream_t* stream);

// Decoded frames of the receive streams (the media sets' frame callbacks).
void _mrc_priv_on_rx_video_from_net(void* frame, void* call);
void _mrc_priv_on_rx_presn_from_net(void* frame, void* call);
