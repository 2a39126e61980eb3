// Fixture: the conference is part of the call sub-layer though its file
// sits in the media sets' folder (allowed).
#pragma once

#include "callengine/call/mrl_call.h"
