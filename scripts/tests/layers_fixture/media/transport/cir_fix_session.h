// Fixture: a frame-level transport header over the wire code (allowed).
#pragma once

#include "media/transport/cir_rtp.h"
