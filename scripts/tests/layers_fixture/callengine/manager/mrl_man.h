// Fixture: the engine manager reaches up to the call object it makes
// (refused).
#pragma once

#include "callengine/call/mrl_call.h"
