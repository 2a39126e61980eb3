// Permanent configuration of a call: a common configuration value read from
// the call's configuration DB when the call has one, else from the
// configuration. Callable from any thread that may read both.
#pragma once

#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_db.h"

// A value of common key `index`: from the configuration DB only when one is
// given (a key missing there is not found), else from the configuration.
// True when a value was found; *out is untouched otherwise.
bool mrl_call_load_perm_config_bool(mrl_config_t* config, mrl_config_db_t* cdb, int32_t index, uint8_t* out);
bool mrl_call_load_perm_config_int(mrl_config_t* config, mrl_config_db_t* cdb, int32_t index, int64_t* out);
