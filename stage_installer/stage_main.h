// The stage installer's whole run: configuration and switches, the work
// folder beside its own file, the full-installer tag, unpacking, the setup
// program's launch, clean-up and the result record.
#pragma once

#include "stage_config.h"

namespace stage {

// Runs the sequence for `module` (the program file carrying the payload,
// normally the running program). Failures before the work folder exists end
// the run at once with nothing written; every later failure is followed by
// the clean-up and the failure record.
StepResult StageMain(w32::HMODULE module);

}  // namespace stage
