// Inside the log facility: the file writer's common form. Only the log
// module includes this header.
#pragma once

#include "runtime/osm_log.h"

osm_log_writer_t* _osm_log_add_writer_ftype(const char* path, bool truncate, const osm_log_writer_cfg_t* cfg,
                                            osm_log_output_fn output);
