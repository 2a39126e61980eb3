// Fixture: the call object stands on the manager, its media channel and the
// media sets (allowed).
#pragma once

#include "callengine/call/mrl_call_mchan.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_media.h"
