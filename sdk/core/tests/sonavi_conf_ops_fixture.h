// Test fixture of a joined conference's operations over real engine
// objects: a real conference object in use (room "room-1"@"svc", a
// sub-group room unless a test says otherwise) with the communication
// fixture's engine call, the call-control stand-ins for channel
// subscriptions and participants' stream requests, real audio streams on
// the media engine's stream doubles and video streams of the stream-kind
// stand-ins, whose maximum resolution the video stream doubles answer.
// Events of the conference are recorded with their sub-group lists.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_subgrp.h"
#include "callengine/stream/mrl_stream_video_int.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "sdk/core/tests/sonavi_comm_fixture.h"
#include "signalling/proto/sonavi_util.h"

// One conference event as recorded: its type, the sub-group's name ("" for
// the main sub-group) and the "user@svc" of each entry of its two lists.
struct ConfEvt {
  int32_t type = 0;
  std::string subgrp;
  std::vector<std::string> first;   // subscribed, or now sending video
  std::vector<std::string> second;  // unsubscribed, or stopped sending video
};

class ConfOpsFixture : public CommFixture {
 protected:
  sonavi_comm_t* CreateOwner(const sonavi_comm_init_args_t* args) override {
    conf_ = sonavi_conference_create();
    if (!conf_) return nullptr;
    sonavi_comm_init_args_t a = *args;
    a.peer_userid = "room-1";
    sonavi_comm_init(&conf_->comm, &a);
    conf_->room_type = SONAVI_CONF_ROOM_SUBGROUP;
    return &conf_->comm;
  }
  void SetUp() override {
    CommFixture::SetUp();
    mrl_call_standin_chan_reset();
    mrl_call_standin_strm_reqs_reset();
    sonavi_comm_set_event_handler(comm_, this, OnConfEvent);
  }
  void TearDown() override {
    // The engine answers every request it took; their packs and tickets
    // go with the answers.
    mrl_call_standin_refuse_chan_req(false);
    mrl_call_standin_refuse_strm_req(false);
    mrl_call_standin_complete_chan_reqs(MRL_RESULT_NOK, QUARN_REL_CODE_REQ_TIMEOUT);
    mrl_call_standin_complete_strm_reqs(MRL_RESULT_NOK, "test-ends");
    DrainAll();
    mrl_call_standin_chan_reset();
    mrl_call_standin_strm_reqs_reset();
    // The sub-groups' entries hold peers that hold streams: let go of them
    // before the fixture closes the streams.
    OnCbq([this] {
      for (sonavi_peer_info_t* p : peers_) _remove_peer_from_all_subgroups(conf_, p);
    });
    TakeConfEvents();
    CommFixture::TearDown();
  }

  // A peer in the conference's peer map (engine callback queue).
  sonavi_peer_info_t* Peer(const std::string& uid, const char* sid = "svc", int32_t media = 3) {
    sonavi_peer_info_t* p = nullptr;
    OnCbq([&] { p = sonavi_comm_add_peer(comm_, uid.c_str(), sid, media); });
    if (p && std::find(peers_.begin(), peers_.end(), p) == peers_.end()) peers_.push_back(p);
    return p;
  }
  // A started video stream the peer sends me, through the sub-group `chan`
  // (null: the main room), linked to the peer as the media events link it,
  // with the maximum resolution `res`.
  mrl_stream_t* PeerVideo(sonavi_peer_info_t* peer, const char* chan, uint32_t res) {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_VIDEO;
    p.src_userid = sonavi_peer_info_get_user_id(peer);
    p.src_svc_id = sonavi_peer_info_get_service_id(peer);
    p.dst_userid = "me";
    p.dst_svc_id = "svc";
    p.dir = MRL_DIR_RECV;
    osm_ostr_t* name = chan ? osm_ostr_create_with_str(nullptr, chan) : nullptr;
    p.chan_name = name;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CONF;
    p.wq = wq_;
    p.evt_cb = AudioEvents::On;
    p.user_data = &events_;
    mrl_stream_t* s = mrl_stream_video_create(&p, 90000, nullptr, nullptr);
    osm_ostr_release(name);
    if (!s) return nullptr;
    streams_.push_back(s);
    if (!Open(s) || !Start(s)) return nullptr;
    // The stream's maximum class as its open record would give it (none
    // for resolution 0).
    Run([&] { _mrl_video(s)->max_res_class = static_cast<int32_t>(res) - 1; });
    OnCbq([&] {
      osm_mutex_lock(comm_->lock);
      sonavi_peer_info_set_video_stream(peer, s);
      osm_mutex_unlock(comm_->lock);
    });
    return s;
  }
  // The room's mixed audio as my receive stream, and my own send streams.
  mrl_stream_t* RoomAudio() {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_AUDIO;
    p.src_userid = "room-1";
    p.src_svc_id = "svc";
    p.dst_userid = "me";
    p.dst_svc_id = "svc";
    p.dir = MRL_DIR_RECV;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CONF;
    p.wq = wq_;
    p.evt_cb = AudioEvents::On;
    p.user_data = &events_;
    mrl_stream_t* s = mrl_stream_audio_create(&p, 3, 5, 0, 2);  // the mixing variant
    if (!s) return nullptr;
    streams_.push_back(s);
    if (!Open(s) || !Start(s)) return nullptr;
    OnCbq([&] { sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, s); });
    return s;
  }
  void SetOwn(int32_t which, mrl_stream_t* s) {
    OnCbq([&] { sonavi_comm_set_stream(comm_, which, s); });
  }

  // The stream requests of items (one string per item: "start"/"stop",
  // "audio"/"video", user@svc, the sub-group or "-", the resolution).
  static std::vector<std::string> Items(const MrlStrmReq& r) {
    std::vector<std::string> out;
    for (const MrlStrmReqItem& i : r.items) {
      out.push_back(std::string(i.type == REQ_START ? "start" : "stop") + " " +
                    (i.media == MRL_MEDIA_AUDIO ? "audio" : "video") + " " + i.userid + "@" + i.svc_id + " " +
                    (i.has_sub_grp ? i.sub_grp : "-") + " " + std::to_string(i.res));
    }
    return out;
  }
  static std::vector<MrlStrmReq> StrmReqs() { return mrl_call_standin_strm_reqs(); }

  static std::string Who(sonavi_subgrp_peer_t* e) {
    sonavi_peer_info_t* p = sonavi_subgrp_peer_get_peer_info(e);
    const char* sid = sonavi_peer_info_get_service_id(p);
    return std::string(sonavi_peer_info_get_user_id(p)) + "@" + (sid ? sid : "");
  }
  static void OnConfEvent(void* user, sonavi_event_t* e) {
    auto* self = static_cast<ConfOpsFixture*>(user);
    ConfEvt c;
    c.type = e->type;
    auto names = [](sonavi_subgrp_peer_t** list, uint32_t n, std::vector<std::string>* out) {
      for (uint32_t i = 0; i < n; ++i) out->push_back(Who(list[i]));
    };
    if (e->type == SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED) {
      const auto& u = e->subgrp_peer_updated;
      const char* n = sonavi_subgrp_info_get_name(u.subgrp);
      c.subgrp = n ? n : "";
      names(u.subscribed, u.subscribed_cnt, &c.first);
      names(u.unsubscribed, u.unsubscribed_cnt, &c.second);
    } else if (e->type == SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED) {
      const auto& u = e->subgrp_video_updated;
      const char* n = sonavi_subgrp_info_get_name(u.subgrp);
      c.subgrp = n ? n : "";
      names(u.video_activated, u.video_activated_cnt, &c.first);
      names(u.video_inactivated, u.video_inactivated_cnt, &c.second);
    }
    std::lock_guard<std::mutex> g(self->conf_evt_mu_);
    self->conf_evts_.push_back(c);
  }
  std::vector<ConfEvt> TakeConfEvents() {
    std::lock_guard<std::mutex> g(conf_evt_mu_);
    std::vector<ConfEvt> out;
    out.swap(conf_evts_);
    return out;
  }

  sonavi_conference_t* conf_ = nullptr;
  std::vector<sonavi_peer_info_t*> peers_;
  std::mutex conf_evt_mu_;
  std::vector<ConfEvt> conf_evts_;
};
