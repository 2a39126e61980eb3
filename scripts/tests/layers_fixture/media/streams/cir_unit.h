// Fixture: a core module in the streams folder.
#pragma once

#include "media/core/cir_fix_frame.h"
