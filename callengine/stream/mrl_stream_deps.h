// What the call streams call of neighbours that land in their own modules:
// the media engine's stream factory, the audio send, receive and receive
// mixer streams' functions and the call's data transport, each from its
// own header.
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_audio_tx.h"
#include "media/streams/cir_stream_factory.h"
#include "runtime/osm_ova.h"
