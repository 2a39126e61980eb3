// The media-control request's record.
#pragma once

#include "runtime/osm_obj.h"
#include "sdk/core/sonavi_mctrl.h"

struct sonavi_mctrl {
  osm_obj_t obj;  // label: the first 15 characters of the name
  char name[SONAVI_MCTRL_NAME_SIZE];
  uint32_t name_len;
  void* owner;  // retained
  osm_ova_t* args;  // retained
  sonavi_comm_t* comm;
  sonavi_mctrl_run_fn run;
  sonavi_mctrl_is_ready_fn is_ready;
  sonavi_result_cb result_handler;
  void* result_user;
  uint8_t share;
  sonavi_result_cb share_result_handler;
  void* share_result_user;
};
