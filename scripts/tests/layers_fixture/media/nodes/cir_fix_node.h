// Fixture: a node.
#pragma once

#include "media/core/cir_fix_frame.h"
