// Fixture: the media channel is a module of its own in the call folder,
// below the media sets, and reaches into them (refused).
#pragma once

#include "callengine/mediaset/mrl_media.h"
