#include "callengine/call/mrl_call_enum.h"

#include <gtest/gtest.h>

#include <string>

TEST(MrlCallEnum, NameFunctions) {
  const struct {
    const char* (*fn)(int32_t);
    int32_t value;
    const char* name;
  } cases[] = {
      {mrl_call_state_str, 0, "IDLE"},
      {mrl_call_state_str, 5, "R_TRY_COMM"},
      {mrl_call_state_str, 9, "RELEASED"},
      {mrl_call_state_str, 10, "undef"},
      {mrl_call_state_str, -1, "undef"},
      {mrl_call_role_str, 3, "PARTICIPANT"},
      {mrl_call_role_str, 4, "undef"},
      {mrl_call_comm_type_str, 2, "CONF"},
      {mrl_call_comm_type_str, 3, "undef"},
      {mrl_media_type_str, 0, "UNDEF"},
      {mrl_media_type_str, 3, "AUDIOVIDEO"},
      {mrl_media_type_str, 4, "DATA"},
      {mrl_media_type_str, 7, "AUDIOVIDEODATA"},
      {mrl_media_type_str, 12, "DATA"},
      {mrl_media_type_str, 13, "AUDIODATA"},
      {mrl_media_type_str, 8, "undef"},
      {mrl_dir_str, 3, "DUPLEX"},
      {mrl_dir_str, 4, "undef"},
      {mrl_net_type_str, 6, "5G"},
      {mrl_net_type_str, 7, "COUNT"},
      {mrl_net_type_str, 8, "undef-net-type"},
      {mrl_result_str, 1, "NOK"},
      {mrl_result_str, 2, "undefined-result"},
      {mrl_call_rel_code_str, 3, "NOT_SUPPORT"},
      {mrl_call_rel_code_str, 4, "undefined-rel-code"},
      {mrl_call_rel_code_str, 50, "undefined-rel-code"},
      {mrl_call_rel_code_str, 51, "USER_CODE"},
      {mrl_call_rel_code_str, 90, "USER_CODE"},
      {mrl_call_rel_code_str, 91, "undefined-rel-code"},
      {mrl_call_rel_code_str, 100, "COMM_REL"},
      {mrl_call_rel_code_str, 204, "NO_MEDIA_SRC"},
      {mrl_call_rel_code_str, 205, "undefined-rel-code"},
      {mrl_call_evt_str, 2, "CONF_PARTICIPANTS_UPDATE"},
      {mrl_call_evt_str, 3, "undef"},
      {mrl_call_evt_str, 4, "ACCESS_NET_UNAVAIL"},
      {mrl_call_evt_str, 8, "BAD_NETWORK_RESOLVED"},
      {mrl_call_evt_str, 9, "undef"},
      {mrl_call_mevt_str, 10, "QDRAIN_MODE_CHANGED"},
      {mrl_call_mevt_str, 11, "undef"},
      {mrl_video_res_str, 4, "HD_FHD"},
      {mrl_video_res_str, 6, "undef"},
      {mrl_video_spec_res_str, 5, "FHD"},
      {mrl_video_spec_res_str, 8, "undef"},
      {mrl_video_rotation_str, 3, "270"},
      {mrl_video_rotation_str, 4, "undef"},
      {mrl_video_src_type_str, 2, "SCREEN_SHARING"},
      {mrl_audio_hw_type_str, 2, "SPK"},
      {mrl_audio_hw_type_str, 4, "undefined-audio-hw-type"},
      {mrl_audio_hw_loudness_str, 3, "RESERVED"},
      {mrl_audio_aec_itst_type_str, 3, "AUTO"},
      {mrl_audio_aec_itst_type_str, 4, "undefined-audio-aec-itst-type"},
      {mrl_data_svc_type_str, 1, "PRESENTATION"},
      {mrl_call_chan_participant_noti_type_str, 2, "PRIVATE"},
      {mrl_call_chan_participant_noti_type_str, 3, "undefined-chan-participant-noti-type"},
      {mrl_call_conf_strm_req_type_str, 1, "REQ_STOP"},
      {mrl_call_conf_strm_req_type_str, 2, "unknown-conf-strm-req-type"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(c.fn(c.value)), c.name) << c.value;
}

TEST(MrlCallEnum, ResolutionMappings) {
  const int32_t to_spec[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 6}, {6, 0}, {-1, 0}};
  for (const auto& c : to_spec) EXPECT_EQ(mrl_video_res_to_spec_res(c[0]), c[1]) << c[0];
  const int32_t to_res[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 5}, {7, 0}};
  for (const auto& c : to_res) EXPECT_EQ(mrl_video_spec_res_to_res(c[0]), c[1]) << c[0];
}
