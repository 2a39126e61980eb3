// Fixture: the wire code reaches into the frame-level transport of its own
// folder, a sub-layer above it (refused).
#pragma once

#include "media/transport/cir_fix_session.h"
