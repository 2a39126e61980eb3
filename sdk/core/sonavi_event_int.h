// The result context's record.
#pragma once

#include "runtime/osm_obj.h"
#include "sdk/core/sonavi_event.h"

struct sonavi_result_ctx {
  osm_obj_t obj;      // label "short-data-req-ctx"
  const char* desc;   // borrowed, may be null
  sonavi_result_cb cb;
  void* user;
  void* owner;        // retained, may be null
};
