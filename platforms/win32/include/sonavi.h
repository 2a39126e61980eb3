// The exported interface of the Sonavi call library.
#pragma once

#include "sonavi_types.h"
#include "sonavi_classes.h"
#include "sonavi_params.h"
#include "sonavi_manager.h"
#include "sonavi_messageloop.h"
