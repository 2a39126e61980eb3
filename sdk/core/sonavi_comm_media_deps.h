// What the SDK core calls of the call's video and presentation streams: the
// frame records of the send and receive paths, the pacing and send
// operations, the debug-monitor figures and the maximum resolution, all
// declared by the two stream kinds' own headers.
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_video.h"
#include "callengine/stream/mrl_stream_presn.h"
