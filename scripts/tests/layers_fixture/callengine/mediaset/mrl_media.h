// Fixture: the media sets use the media channel, whose file sits in the
// call folder (allowed).
#pragma once

#include "callengine/call/mrl_call_mchan.h"
