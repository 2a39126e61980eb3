// Fixture: a stream stands on the core and the nodes (allowed).
#pragma once

#include "media/core/cir_fix_frame.h"
#include "media/nodes/cir_fix_node.h"
