// Fixture: a core header. The unit it includes is a core module whose file
// sits in streams/ (allowed); the stream is the streams sub-layer (refused).
#pragma once

#include "media/streams/cir_unit.h"
#include "media/streams/cir_fix_stream.h"
#include "media/transport/cir_rtp.h"
