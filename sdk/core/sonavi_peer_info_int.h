// The peer record.
#pragma once

#include "runtime/osm_obj.h"
#include "sdk/core/sonavi_peer_info.h"

struct sonavi_peer_info_s {
  osm_obj_t obj;  // label "peer-ctx"
  osm_ostr_t* user_id;
  osm_ostr_t* service_id;
  uint32_t media_flags;
  mrl_stream_t* video_stream;         // retained
  mrl_stream_t* presentation_stream;  // retained
  uint8_t video_requested;
  int32_t video_req_max_res;
  osm_ostr_t* video_req_subgrp;  // retained
  uint8_t video_paused;
  int32_t video_pause_reason;
  uint8_t mic_muted;
  uint8_t on_hold;
  osm_ostr_t* hold_reason;  // retained
  int32_t* values;
  uint32_t value_cnt;
  uint8_t data_sess_supported;
  char subgrp_names[SONAVI_PEER_SUBGRP_MAX][SONAVI_PEER_SUBGRP_NAME_SIZE];
  uint32_t subgrp_name_cnt;
};
