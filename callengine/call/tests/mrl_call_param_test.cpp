#include "callengine/call/mrl_call_param.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "runtime/tests/osm_test_log.h"

namespace {

void on_cst(mrl_call_cst_t*) {}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_evt(mrl_call_evt_data_t*) {}
void on_vfrm(mrl_vfrm*, void*) {}
void on_pfrm(mrl_pfrm*, void*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

const char kSvcKey[] = "SK-7f3a9c0e51d2";

// A record that passes: audio and data both ways, every required value set.
mrl_call_param_t Valid() {
  mrl_call_param_t p;
  mrl_call_param_init(&p);
  snprintf(p.comm_param, sizeof(p.comm_param), "%s", "CONN_KEEPALIVE_INTV_MS=5000");
  p.user = reinterpret_cast<mrl_user_t*>(&p);  // only its presence is checked
  snprintf(p.svc_key, sizeof(p.svc_key), "%s", kSvcKey);
  snprintf(p.svc_ticket, sizeof(p.svc_ticket), "%s", "TICKET-5511");
  p.cb.cst = on_cst;
  p.cb.mevt = on_mevt;
  p.cb.evt = on_evt;
  p.media_capa_tx = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;
  p.media_capa_rx = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;
  p.media_init = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;
  p.audio.tx.max_bw = 3;
  p.audio.rx.max_bw = 1;
  p.audio.tx.codec_complexity = 10;
  p.audio.tx.ns_type = 2;
  p.data.cb_event = on_data;
  return p;
}

struct Case {
  const char* name;
  std::function<void(mrl_call_param_t*)> edit;
  const char* failure;  // level-1 text, null when the record passes
};

}  // namespace

TEST(MrlCallParam, InitDefaults) {
  mrl_call_param_t p;
  memset(&p, 0xab, sizeof(p));
  mrl_call_param_init(&p);
  EXPECT_EQ(p.media_capa_tx, static_cast<uint32_t>(MRL_MEDIA_DATA));
  EXPECT_EQ(p.media_init, static_cast<uint32_t>(MRL_MEDIA_DATA));
  EXPECT_EQ(p.media_capa_rx, 0u);
  EXPECT_EQ(p.video.br_mode, static_cast<uint32_t>(MRL_VIDEO_BITRATE_MODE_DEFAULT));
  EXPECT_EQ(p.user, nullptr);
  EXPECT_EQ(p.comm_param[0], 0);
}

TEST(MrlCallParam, CheckStopsAtFirstFailure) {
  const Case cases[] = {
      {"fresh record", [](mrl_call_param_t* p) { mrl_call_param_init(p); }, "evt call back is null"},
      {"valid", [](mrl_call_param_t*) {}, nullptr},
      {"init masks fail at the data-bit rule",
       [](mrl_call_param_t* p) {
         mrl_call_param_t fresh;
         mrl_call_param_init(&fresh);
         p->media_capa_tx = fresh.media_capa_tx;
         p->media_capa_rx = fresh.media_capa_rx;
         p->media_init = fresh.media_init;
       },
       "cparam->media_capa_tx(4) cparam->media_capa_rx(0) is not valid, (cparam->media_capa_tx & MRL_MEDIA_DATA) "
       "== (cparam->media_capa_rx & MRL_MEDIA_DATA)"},
      {"no comm param", [](mrl_call_param_t* p) { p->comm_param[0] = 0; }, "(cparam->comm_param[0]) is NULL"},
      {"no user", [](mrl_call_param_t* p) { p->user = nullptr; }, "cparam->user is NULL"},
      {"no svc key", [](mrl_call_param_t* p) { p->svc_key[0] = 0; }, "(cparam->svc_key[0]) is NULL"},
      {"network 6", [](mrl_call_param_t* p) { p->network_type = 6; }, nullptr},
      {"network 7", [](mrl_call_param_t* p) { p->network_type = 7; },
       "cparam->network_type(7) is out of range min=0, max=6"},
      {"no cst", [](mrl_call_param_t* p) { p->cb.cst = nullptr; }, "cparam->cb.cst is NULL"},
      {"no mevt", [](mrl_call_param_t* p) { p->cb.mevt = nullptr; }, "cparam->cb.mevt is NULL"},
      {"audio rx band", [](mrl_call_param_t* p) { p->audio.rx.max_bw = 0; },
       "cparam->audio.rx.max_bw(0) is out of range min=1, max=3"},
      {"audio tx complexity", [](mrl_call_param_t* p) { p->audio.tx.codec_complexity = 11; },
       "cparam->audio.tx.codec_complexity(11) is out of range min=0, max=10"},
      {"audio tx ns", [](mrl_call_param_t* p) { p->audio.tx.ns_type = 3; },
       "cparam->audio.tx.ns_type(3) is out of range min=0, max=2"},
      {"audio unchecked without audio",
       [](mrl_call_param_t* p) {
         p->media_capa_tx = p->media_capa_rx = p->media_init = MRL_MEDIA_DATA;
         p->audio.tx.max_bw = 9;
         p->audio.rx.max_bw = 0;
         p->audio.tx.codec_complexity = 99;
         p->audio.tx.ns_type = 7;
       },
       nullptr},
      {"video rx without frame callback", [](mrl_call_param_t* p) { p->media_capa_rx |= MRL_MEDIA_VIDEO; },
       "cparam->video.rx.cb_vfrm is NULL"},
      {"video rx fps",
       [](mrl_call_param_t* p) {
         p->media_capa_rx |= MRL_MEDIA_VIDEO;
         p->video.rx.cb_vfrm = on_vfrm;
         p->video.rx.max_res = 5;
         p->video.rx.max_fps = 101;
       },
       "cparam->video.rx.max_fps(101) is out of range min=5, max=100"},
      {"video tx clock", [](mrl_call_param_t* p) { p->media_capa_tx |= MRL_MEDIA_VIDEO; },
       "cparam->video.tx.clock_rate is NULL"},
      {"video tx res",
       [](mrl_call_param_t* p) {
         p->media_capa_tx |= MRL_MEDIA_VIDEO;
         p->video.tx.clock_rate = 1000000;
         p->video.tx.max_res = 6;
       },
       "cparam->video.tx.max_res(6) is out of range min=1, max=5"},
      {"br mode 3 with video",
       [](mrl_call_param_t* p) {
         p->media_capa_tx |= MRL_MEDIA_VIDEO;
         p->video.tx.clock_rate = 1000000;
         p->video.tx.max_res = 1;
         p->video.tx.max_fps = 5;
         p->video.br_mode = 3;
       },
       "cparam->video.br_mode(3) is not valid, cparam->video.br_mode == MRL_VIDEO_BITRATE_MODE_DEFAULT || "
       "cparam->video.br_mode == MRL_VIDEO_BITRATE_MODE_NORMAL || cparam->video.br_mode == "
       "MRL_VIDEO_BITRATE_MODE_HIGH"},
      {"br mode 3 without video", [](mrl_call_param_t* p) { p->video.br_mode = 3; }, nullptr},
      {"no data callback", [](mrl_call_param_t* p) { p->data.cb_event = nullptr; }, "cparam->data.cb_event is NULL"},
      {"media init without data", [](mrl_call_param_t* p) { p->media_init = MRL_MEDIA_AUDIO; },
       "cparam->media_init(1) is not valid, cparam->media_init & MRL_MEDIA_DATA"},
      {"no media", [](mrl_call_param_t* p) { p->media_capa_tx = p->media_capa_rx = 0; },
       "cparam->media_capa_tx(0) cparam->media_capa_rx(0) is not valid, cparam->media_capa_tx || "
       "cparam->media_capa_rx"},
      {"media init 0 alone fails",
       [](mrl_call_param_t* p) {
         p->media_capa_tx = p->media_capa_rx = MRL_MEDIA_AUDIO;
         p->media_init = 0;
       },
       "cparam->media_init is NULL"},
      {"presentation res 2", [](mrl_call_param_t* p) {
         p->data.data_svc = MRL_DATA_SVC_PRESENTATION_BIT;
         p->presn.tx.clock_rate = 1000000;
         p->presn.tx.max_res = 2;
       },
       "cparam->presn.tx.max_res(2) is out of range min=3, max=5"},
      {"presentation res unchecked when off", [](mrl_call_param_t* p) { p->presn.tx.max_res = 2; }, nullptr},
      {"presentation complete",
       [](mrl_call_param_t* p) {
         p->data.data_svc = MRL_DATA_SVC_PRESENTATION_BIT;
         p->presn.tx.clock_rate = 1000000;
         p->presn.tx.max_res = 5;
         p->presn.tx.max_fps = 20;
         p->presn.rx.cb_pfrm = on_pfrm;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    LogCapture cap(5);
    mrl_call_param_t p = Valid();
    c.edit(&p);
    const mrl_call_param_t before = p;
    const bool ok = mrl_call_param_check(&p);
    EXPECT_EQ(memcmp(&before, &p, sizeof(p)), 0) << c.name << ": the check changed the record";
    if (!c.failure) {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_FALSE(cap.HasPart("Fail return")) << c.name;
      continue;
    }
    EXPECT_FALSE(ok) << c.name;
    int crits = 0;
    for (const auto& l : cap.Lines()) crits += l.level == OSM_LOG_CRIT && l.tag == "mCPARAM";
    EXPECT_EQ(crits, 1) << c.name << ": one failure line";
    EXPECT_TRUE(cap.Has("mCPARAM", c.failure)) << c.name;
  }
}

TEST(MrlCallParam, DumpNeverShowsKeyOrTicket) {
  LogCapture cap(7);
  mrl_call_param_t p = Valid();
  ASSERT_TRUE(mrl_call_param_check(&p));
  p.network_type = 9;  // a failing run dumps too
  ASSERT_FALSE(mrl_call_param_check(&p));
  bool dumped = false;
  for (const auto& l : cap.Lines()) {
    EXPECT_EQ(l.line.find(kSvcKey), std::string::npos) << l.line;
    EXPECT_EQ(l.line.find("TICKET-5511"), std::string::npos) << l.line;
    if (l.line.find("cparam->svc_key") != std::string::npos) {
      dumped = true;
      EXPECT_NE(l.line.find("len=15"), std::string::npos) << l.line;
    }
  }
  EXPECT_TRUE(dumped);
}
