// Engine log set-up: configures the runtime logger for the call engine from
// the shared configuration, once per process.
//
// The set-up loads the shared configuration file, switches work-queue call
// tracing and function tracing on, sets the global level from ELOG_LEVEL
// (default 4) and adds a console writer (ELOG_STD_ENABLE) and a file writer
// (ELOG_FILE_ENABLE) with an optional filter on module tags or work-queue
// labels. The log file "mrlMMDD_hhmmss.log" (local time) is created in the
// ELOG_FILE_PATH folder, else in the base path, else in the current folder;
// the folder text is put directly in front of the name, no separator added.
// Messages go under the tag "mLOG".
#pragma once

#include <cstdint>

struct mrl_man_init_param;

// Result flags (MRL_MAN_MLOG_*): 4 always; 2 when the console writer was
// added; 1 when the file writer was added. Only the first call of the process
// does the work; every later call returns 4 and changes nothing.
uint32_t mrl_log_init(const char* base_path, const struct mrl_man_init_param* param);
