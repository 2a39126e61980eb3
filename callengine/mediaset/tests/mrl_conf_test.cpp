// The conference over a real call in the PARTICIPANT role and COMM state:
// real media sets with the real audio, video and presentation streams over
// the media-engine doubles, the real media channel over the loopback
// pair whose far end records and answers the stream requests, and a
// participant-protocol client over a loopback session pair whose server
// side records the PULL, SUBSCRIBE and UNSUBSCRIBE requests. Everything of
// the call runs on one queue (the loopback pair's); timers run on the
// dispatch layer's test clock. Results of the participant protocol are
// handed to the conference's entry points as call control will.
#include "callengine/mediaset/mrl_conf.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_conf_int.h"
#include "callengine/mediaset/mrl_conf_util.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/tests/mrl_conf_call_fixture.h"
#include "callengine/mediaset/tests/mrl_conf_test_util.h"
#include "callengine/stream/mrl_stream_int.h"
#include "callengine/stream/mrl_stream_video.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "cc_msg.pb.h"
#include "runtime/osm_evtq.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_pull_push.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"
#include "signalling/umbel/tests/qrn_umbel_sess_pair.h"
#include "signalling/umbel/tests/qrn_umbel_test_params.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

using mrl_conf_test::Encode;

std::string Member(const char* uid, bool connect, const std::string& srcs, const std::string& extra = "") {
  return std::string("members { uid: \"") + uid + "\" connect: " + (connect ? "true" : "false") + " " + srcs + " " +
         extra + " } ";
}
std::string Src(const char* name, uint32_t id) {
  return std::string("src_list { m_name: \"") + name + "\" src_id: " + std::to_string(id) + " } ";
}
std::string Doc(uint32_t ver, const std::string& members, bool full = false) {
  return std::string("state_type: ") + (full ? "FULL" : "PARTIAL") + " ver: " + std::to_string(ver) + " " + members;
}

// A participants update as the application saw it.
struct PartiUpdate {
  std::vector<std::string> connected;  // "uid m=3 v=5 f=31 c=100 r=0 u=0"
  std::vector<std::string> left;       // "uid:phrase"
  uint32_t total = 0;
};

class ConfTest : public ::testing::Test, public ConfCallFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, kdispatch_testclock_enable());
    ASSERT_NE(call_, nullptr);
    ASSERT_NE(mrl_cir_double_engine(), nullptr);
    mrl_cir_double_reset();
    mrl_call_mchan_cb_t cb{};
    cb.on_req_finished = OnReqFinished;
    cb.on_strm_info = OnStrmInfo;
    loop_ = std::make_unique<MrlMchanLoop>(&cb, this);
    ASSERT_TRUE(loop_->ok());
    // One serial queue for the call, its media channel and its sessions.
    osm_workqueue_t* own = call_->wq;
    OnCallQueue([&] {
      ASSERT_TRUE(mrl_call_mchan_retain(loop_->mchan()));
      call_->mchan.adopt(loop_->mchan());
      ASSERT_TRUE(osm_workqueue_retain(loop_->queue()));
      call_->wq.detach();  // `own`, released below once off its queue
      call_->wq.adopt(loop_->queue());
    });
    osm_workqueue_release(own);
    mrl_call_param_t* p = _mrl_call_get_call_param(call_);
    p->cb.evt = OnEvt;
    p->cb.mevt = OnMevt;
    p->cb.user_data = this;
    p->media_capa_tx = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO;
    p->media_capa_rx = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO;
    MakeUser();
    config_ = mrl_config_create("conf-test");
    OnCallQueue([&] {
      for (uint32_t kind : {MRL_MEDIA_KIND_AUDIO, MRL_MEDIA_KIND_VIDEO, MRL_MEDIA_KIND_DATA}) {
        mrl_media_param_t mp{};
        mp.sess_name = kind == MRL_MEDIA_KIND_AUDIO ? "A" : kind == MRL_MEDIA_KIND_VIDEO ? "V" : "D";
        mp.kind = kind;
        mp.data_svc_type = kind == MRL_MEDIA_KIND_DATA ? uint32_t{MRL_MEDIA_DATA_SVC_PRESENTATION} : 0u;
        mp.config = config_;
        mp.call_value = mrl_cir_double_engine();
        mp.call_value2 = 1;
        mp.local_userid = "me";
        mp.video.param = 1000000;  // the call's clock rate: microseconds
        mp.presn.param = 1000000;
        ASSERT_TRUE(mrl_media_arr_add_new(call_->media_arr, nullptr, call_->wq, &mp));
        ASSERT_TRUE(mrl_media_open(mrl_media_arr_find(call_->media_arr, kind, mp.data_svc_type), call_->mchan));
      }
    });
    // As the participation steps leave it: a conference participant in COMM.
    OnCallQueue([&] {
      mrl_call_set_role(call_, MRL_CALL_ROLE_PARTICIPANT);
      mrl_call_set_comm_type(call_, MRL_CALL_COMM_TYPE_CONF);
      call_->state = MRL_CALL_STATE_COMM;
    });
    OnCallQueue([&] {
      conf_ = mrl_conf_create(nullptr, call_, "room", nullptr);
      call_->conf.adopt(conf_);
    });
    ASSERT_NE(conf_, nullptr);
    osm_evtq_regist_int(_mrl_call_get_evtq(call_), nullptr, 108, On108, this, call_->wq);
    MakeMedium();
  }

  void TearDown() override {
    osm_evtq_unregist_int(_mrl_call_get_evtq(call_), nullptr, 108, On108);
    Release();
    // The call keeps its own client and releases it when it goes.
    if (server_umbel_) {
      OnCallQueue([&] {
        _mrl_psess_set_active(call_->psess, nullptr);
        qrn_umbel_unregister_events(server_umbel_);
      });
      qrn_umbel_release(server_umbel_);
    }
    Drain();
    osm_obj_release(call_, "test", __FILE__, __LINE__);
    call_ = nullptr;
    pair_.reset();
    loop_.reset();
    mrl_config_release(config_);
    kdispatch_testclock_disable();
  }

  // The call reaches RELEASED (once): the conference goes.
  void Release() {
    OnCallQueue([&] {
      if (call_->state != MRL_CALL_STATE_RELEASED)
        mrl_call_event_state_change(call_, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
    });
    Drain();
  }

  void MakeUser() {
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    mrl_user_proxy_t* px = mrl_user_proxy_create("127.0.0.1", 1, 1);
    osm_array_obj_add(up.proxies, px);
    osm_obj_release(px, "test", __FILE__, __LINE__);
    mrl_user_t* user = mrl_user_create(&up, nullptr);
    osm_obj_release(up.proxies, "test", __FILE__, __LINE__);
    OnCallQueue([&] {
      call_->param.user = user;
      mrl_user_proxy_t* proxy = mrl_user_proxy_create("127.0.0.1", 7000, 7001);
      mrl_psess_param_t prm{};
      prm.label = "participate";
      prm.wq = call_->wq;
      prm.main_proxy = proxy;
      call_->psess.adopt(mrl_psess_create(&prm));
      mrl_user_proxy_release(proxy);
    });
  }

  void MakeMedium() {
    pair_ = std::make_unique<UmbelSessPair>(call_->wq);
    ASSERT_NE(pair_->client(), nullptr);
    qrn_umbel_comm_param_t comm{};
    qrn_umbel_ue_param_t ue{};
    SetTestComm(&comm);
    SetTestUe(&ue);
    qrn_umbel_handler_t h{};
    // The participant's own client, made by the call on its work queue.
    OnCallQueue([&] { umbel_ = _mrl_call_get_umbel(call_); });
    server_umbel_ = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm, &ue, &h, pair_->queue());
    ASSERT_TRUE(umbel_ && server_umbel_ && pair_->OpenServer());
    pair_->Establish(umbel_, server_umbel_);
    OnCallQueue([&] { _mrl_psess_set_active(call_->psess, pair_->client()); });
  }

  // ---- what the application saw ------------------------------------------------

  static void OnEvt(mrl_call_evt_data_t* evt) {
    if (evt->evt != MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE || !evt->data) return;
    auto* self = static_cast<ConfTest*>(evt->user_data);
    const auto* p = static_cast<const mrl_conf_participants_update_t*>(evt->data);
    PartiUpdate u;
    u.total = p->total;
    mrl_conf_each_obj(p->connected, [&](void* o) {
      auto* i = static_cast<mrl_call_conf_parti_info_t*>(o);
      char line[160];
      snprintf(line, sizeof(line), "%s m=%u v=%u f=%u c=%u r=%u u=%u", osm_ostr_get_str(i->userid), i->avail_media,
               i->video, i->feat_cnt, i->chan_cnt, i->reconnected, i->unsupported_media);
      u.connected.push_back(line);
    });
    mrl_conf_each_obj(p->disconnected, [&](void* o) {
      auto* d = static_cast<mrl_call_conf_parti_disconn_param_t*>(o);
      u.left.push_back(std::string(osm_ostr_get_str(d->userid)) + ":" + (d->reason ? osm_ostr_get_str(d->reason) : ""));
    });
    std::lock_guard<std::mutex> g(self->mu_);
    self->updates_.push_back(u);
  }
  static void OnMevt(mrl_call_mevt_data_t* m) {
    // Each stream the call adds is announced; counted apart from the rest.
    if (m->kind == MRL_CALL_MEVT_STREAM_CREATED) {
      static_cast<ConfTest*>(m->user_data)->created_.fetch_add(1);
      return;
    }
    static_cast<ConfTest*>(m->user_data)->Add("mevt " + std::to_string(m->kind) + " " + std::to_string(m->slot3));
  }
  static void On108(osm_evtq_event_t* event) {
    auto* self = static_cast<ConfTest*>(event->user_data);
    auto* ea = static_cast<mrl_call_evt_arg_t*>(event->data);
    osm_ova_t* copy = osm_ova_dup(nullptr, ea->ova);
    auto* left = copy ? osm_ova_next_as<osm_array_t*>(copy) : nullptr;
    std::string s;
    mrl_conf_each_obj(left, [&](void* o) {
      s += (s.empty() ? "" : ",") + std::string(osm_ostr_get_str(static_cast<mrl_call_conf_parti_disconn_param_t*>(o)->userid));
    });
    osm_ova_release(copy);
    std::lock_guard<std::mutex> g(self->mu_);
    self->left108_.push_back(s);
  }
  std::vector<PartiUpdate> Updates() {
    Drain();
    std::lock_guard<std::mutex> g(mu_);
    auto out = updates_;
    updates_.clear();
    return out;
  }
  std::vector<std::string> Left108() {
    Drain();
    std::lock_guard<std::mutex> g(mu_);
    auto out = left108_;
    left108_.clear();
    return out;
  }

  static void OnReqFinished(qrn_lumo_channel_t*, uint32_t req_id, qrn_lumo_msg_t* req, qrn_lumo_msg_t* rsp,
                            void* user) {
    auto* self = static_cast<ConfTest*>(user);
    mrl_conf_on_mchan_req_completed(req_id, req, rsp, self->call_);
  }
  static void OnStrmInfo(qrn_lumo_channel_t*, const qrn_lumo_strm_info_t* infos, uint32_t count, void* user) {
    mrl_conf_on_mchan_notify_strm(infos, count, static_cast<ConfTest*>(user)->call_);
  }

  bool Apply(const std::string& text) {
    const auto doc = Encode("conference_info", text);
    EXPECT_FALSE(doc.empty()) << text;
    bool ok = false;
    OnCallQueue([&] { ok = mrl_conf_set_conf_info(conf_, QRN_CONTENT_TYPE_CONFERENCE_INFO, doc.data(), doc.size(), 0); });
    return ok;
  }

  // The call's streams as "dir:kind:src>dst:srcid/ch", set by set.
  std::vector<std::string> Streams() {
    std::vector<std::string> out;
    OnCallQueue([&] {
      mrl_conf_each_obj(call_->media_arr, [&](void* m) {
        mrl_conf_each_obj(mrl_media_get_streams(static_cast<mrl_media_t*>(m)), [&](void* o) {
          auto* s = static_cast<mrl_stream_t*>(o);
          out.push_back(std::string(mrl_stream_get_dir(s) == 1 ? "tx:" : "rx:") +
                        std::to_string(mrl_stream_get_kind(s)) + ":" + mrl_stream_get_src_userid(s) + ">" +
                        mrl_stream_get_dst_userid(s) + ":" + std::to_string(mrl_stream_get_srcid(s)) + "/" +
                        std::to_string(mrl_stream_get_chan_id(s)));
        });
      });
    });
    return out;
  }

  // The receiving audio stream from the room (prepared streams).
  mrl_stream_t* RoomAudioRx() {
    mrl_stream_t* found = nullptr;
    OnCallQueue([&] {
      mrl_media_t* a = mrl_media_arr_find(call_->media_arr, MRL_MEDIA_KIND_AUDIO, 0);
      mrl_conf_each_obj(mrl_media_get_streams(a), [&](void* o) {
        auto* s = static_cast<mrl_stream_t*>(o);
        if (mrl_stream_get_dir(s) == 2 && strcmp(mrl_stream_get_src_userid(s), "room") == 0) found = s;
      });
    });
    return found;
  }

  void Advance(uint64_t ms) {
    kdispatch_testclock_advance(ms * 1000000ull);
    Drain();
  }

  // PULL requests the conference sent (the ones it waits an answer for).
  size_t PullsSent() {
    size_t n = 0;
    OnCallQueue([&] { n = static_cast<size_t>(conf_->pull_req_map->count); });
    return n;
  }
  // The PULL requests the server received, each as its queried source ids
  // in protoc --decode_raw form; waits up to 5 s for `n` of them.
  std::vector<std::string> Pulls(size_t n) {
    std::vector<std::string> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      out = DecodedPulls();
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return out;
  }
  std::vector<std::string> DecodedPulls() {
    Drain();
    std::vector<std::string> out;
    for (const auto& r : pair_->ServerRequests()) {
      if (r.msg_id != 0x214F) continue;  // PULL requests only
      qrn_umbel_msg_t* m = UmbelUnpack(r.msg_id, r.body);
      auto* pull = m ? static_cast<qrn_umbel_pull_req_t*>(qrn_umbel_msg_get_submsg(m)) : nullptr;
      if (pull) {
        const qrn_bytes_view_t c = qrn_umbel_pull_req_get_contents(pull);
        out.push_back(mrl_conf_test::DecodeRaw(std::vector<uint8_t>(c.data, c.data + c.length)));
      }
      if (m) qrn_umbel_msg_release(m);
    }
    return out;
  }

  // ---- channels ------------------------------------------------------------

  bool Subscribe(const char* chan) {
    mrl_call_chan_subs_param_t param{};
    snprintf(param.chan_name, sizeof(param.chan_name), "%s", chan);
    param.noti_type = 1;
    param.on_participants_update = OnParticipants;
    param.on_media_update = OnMedia;
    param.user_data = static_cast<ConfCallFixture*>(this);
    bool ok = false;
    OnCallQueue([&] { ok = mrl_conf_subscribe_chann(conf_, &param, OnDone, static_cast<ConfCallFixture*>(this)); });
    return ok;
  }
  int32_t Unsubscribe(const char* chan) {
    int32_t r = 0;
    OnCallQueue([&] { r = mrl_conf_unsubscribe_chann(conf_, chan, OnDone, static_cast<ConfCallFixture*>(this)); });
    return r;
  }
  // The channel's state, id and pending request ("none" when not in the map).
  std::string Chan(const char* chan) {
    std::string out = "none";
    OnCallQueue([&] {
      mrl_conf_chan_info_t* c = _mrl_conf_find_chan(conf_, chan);
      if (c)
        out = std::string(mrl_conf_chan_info_state_str(mrl_conf_chan_info_get_state(c))) + "/" +
              std::to_string(mrl_conf_chan_info_get_chan_id(c));
    });
    return out;
  }
  int32_t ReqId(const char* chan) {
    int32_t id = -1;
    OnCallQueue([&] { id = mrl_conf_chan_info_get_req_id(_mrl_conf_find_chan(conf_, chan)); });
    return id;
  }
  // Answers the channel's pending request: OK with a channel id (and
  // CHANNEL_INFO contents), NOK with a code, or none for a time-out.
  void Answer(const char* chan, int result, uint32_t code = 0, int64_t chan_id = -1, const std::string& info = "") {
    const int32_t req_id = ReqId(chan);
    qrn_umbel_msg_t* m = nullptr;
    qrn_umbel_subscribe_rsp_t* rsp = nullptr;
    if (result >= 0) {
      m = qrn_umbel_msg_create(0x2257);
      auto* b = static_cast<CcSubscribeRsp*>(qrn_pb_allocator.alloc(nullptr, sizeof(CcSubscribeRsp)));
      cc_subscribe_rsp__init(b);
      b->has_result = 1;
      b->result = static_cast<QuarnResult>(result);
      if (code) {
        b->has_rel_code = 1;
        b->rel_code = code;
      }
      if (chan_id >= 0) {
        b->has_chan_id = 1;
        b->chan_id = static_cast<uint32_t>(chan_id);
      }
      if (!info.empty()) {
        const auto bytes = Encode("channel_info", info);
        EXPECT_FALSE(bytes.empty()) << info;
        b->has_contents_type = 1;
        b->contents_type = static_cast<QuarnContentType>(21);  // CHANNEL_INFO on the wire
        b->has_contents = 1;
        b->contents.data = qrn_pb_memdup(bytes.data(), bytes.size());
        b->contents.len = bytes.size();
      }
      m->body->body_case = CC_MSG__BODY_SUBSCRIBE_RSP;
      m->body->subscribe_rsp = b;
      rsp = qrn_umbel_subscribe_rsp_create_from_cmsg(m, true);  // takes the message over
    }
    OnCallQueue([&] { mrl_conf_set_subscribe_rsp(conf_, req_id, rsp); });
    if (rsp) qrn_umbel_subscribe_rsp_release(rsp);
  }
  // The SUBSCRIBE requests the server received: "SUBS name" or "UNSUBS name/id";
  // waits up to 5 s for `n` of them.
  std::vector<std::string> SubsReqs(size_t n) {
    std::vector<std::string> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      Drain();
      out.clear();
      for (const auto& r : pair_->ServerRequests()) {
        if (r.msg_id != 0x2157) continue;
        qrn_umbel_msg_t* m = UmbelUnpack(r.msg_id, r.body);
        const CcSubscribeReq* b = m && m->body ? m->body->subscribe_req : nullptr;
        if (b) {
          const bool subs = qrn_pb_enum_value(b->subs_state) == 1;
          out.push_back(std::string(subs ? "SUBS " : "UNSUBS ") + (b->chan_name ? b->chan_name : "") +
                        (subs ? "" : "/" + std::to_string(b->chan_id)));
        }
        if (m) qrn_umbel_msg_release(m);
      }
      if (out.size() >= n || std::chrono::steady_clock::now() > until) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // A stream of the call, kept by its media set.
  void AddStream(uint32_t kind, uint32_t svc, bool send, const char* peer, uint32_t srcid, uint32_t chan_id,
                 const char* chan = nullptr) {
    OnCallQueue([&] {
      osm_ostr_t* name = chan ? osm_ostr_create_with_str(nullptr, chan) : nullptr;
      mrl_stream_t* s = send ? _mrl_call_add_stream(call_, kind, svc, "me", nullptr, peer, nullptr, name, chan_id, srcid, 0, false)
                             : _mrl_call_add_stream(call_, kind, svc, peer, nullptr, "me", nullptr, name, chan_id, srcid, 0, false);
      osm_ostr_release(name);
      ASSERT_NE(s, nullptr);
      mrl_stream_release(s);
    });
  }
  void DropStream(uint32_t srcid, uint32_t chan_id) {
    OnCallQueue([&] { _mrl_conf_remove_stream(conf_, srcid, chan_id); });
  }

  // ---- stream requests ---------------------------------------------------------

  struct Item {
    const char* user;
    const char* chan;
    int32_t media;
    int32_t type;
    uint32_t res;
  };
  osm_array_t* Items(const std::vector<Item>& items) {
    osm_array_t* a = osm_array_create(nullptr);
    for (const auto& i : items) {
      mrl_call_vid_strm_req_t* r = mrl_call_vid_strm_req_create(nullptr, i.user, nullptr, i.chan, i.res);
      mrl_call_vid_strm_req_set_type(r, i.type);
      mrl_call_vid_strm_req_set_media(r, i.media);
      mrl_call_vid_strm_req_array_add(a, r);
      mrl_call_vid_strm_req_release(r);
    }
    return a;
  }
  bool Request(const std::vector<Item>& items) {
    osm_array_t* a = Items(items);
    bool ok = false;
    OnCallQueue([&] { ok = mrl_conf_request_streams(conf_, a, OnStrmResult, this); });
    osm_array_release(a);
    return ok;
  }
  static void OnStrmResult(mrl_call_t*, int32_t result, osm_array_t* items, const char* desc, void* user) {
    auto* self = static_cast<ConfTest*>(user);
    self->Add(std::string("strm ") + (result == 0 ? "OK " : "NOK ") + (desc ? desc : "-") + " failed=" +
              std::to_string(osm_array_get_count(items)));
  }
  // What reached the application once `n` items did (up to 5 s): answers
  // of the far end travel over the loopback sessions.
  std::vector<std::string> SeenAfter(size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto seen = Seen();
      if (seen.size() >= n || std::chrono::steady_clock::now() > until) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The maximum resolution of the call's video stream of that source.
  uint32_t VideoRes(uint32_t srcid, uint32_t chan_id) {
    uint32_t res = 99;
    OnCallQueue([&] {
      mrl_stream_t* s = mrl_media_arr_find_stream_by_chan(call_->media_arr, srcid, chan_id);
      if (s) res = mrl_stream_video_get_max_resolution(s);
      mrl_stream_release(s);
    });
    return res;
  }
  // The open request ids of the conference, oldest first.
  std::vector<int32_t> OpenReqs() {
    std::vector<int32_t> out;
    OnCallQueue([&] {
      osm_hashmap_foreach_obj(
          conf_->strm_req_map,
          [](void* ctx, const void*, size_t, void* obj) {
            static_cast<std::vector<int32_t>*>(ctx)->push_back(static_cast<mrl_conf_strm_req_ctx_t*>(obj)->req_id);
          },
          &out);
    });
    std::sort(out.begin(), out.end());
    return out;
  }
  // The relay did not answer request `req_id` in time.
  void TimeOut(int32_t req_id) {
    OnCallQueue([&] {
      qrn_lumo_msg_t* req = qrn_lumo_msg_create_with_null(nullptr, nullptr, QRN_LUMO_MSGID_STRM_REQ);
      mrl_conf_on_mchan_req_completed(static_cast<uint32_t>(req_id), req, nullptr, call_);
      qrn_lumo_msg_release(req);
    });
  }
  // Entries of every stream request at the far end since the last call, as
  // "type srcid ch start [res/codec]".
  std::vector<std::string> Entries(size_t n) {
    std::vector<std::string> out;
    const auto reqs = loop_->StrmReqs(seen_strm_ + n);
    for (size_t i = seen_strm_; i < reqs.size(); ++i) {
      std::string line;
      for (const auto& e : reqs[i].entries) {
        line += (line.empty() ? "" : " | ") + std::string(e.type == 0 ? "START " : "STOP ") + std::to_string(e.srcid) +
                " " + std::to_string(e.chan_id) + " " + std::to_string(e.start_type);
        for (uint32_t k = 0; k < e.layer_count; ++k)
          line += " " + std::to_string(e.layers[k].resolution) + "/" + std::to_string(e.layers[k].codec);
      }
      out.push_back(line);
    }
    seen_strm_ = reqs.size();
    return out;
  }

  mrl_config_t* config_ = nullptr;
  mrl_conf_t* conf_ = nullptr;
  size_t seen_strm_ = 0;
  std::atomic<int> created_{0};  // STREAM_CREATED media events
  std::unique_ptr<MrlMchanLoop> loop_;
  std::unique_ptr<UmbelSessPair> pair_;
  qrn_umbel_t* umbel_ = nullptr;
  qrn_umbel_t* server_umbel_ = nullptr;
  std::vector<PartiUpdate> updates_;
  std::vector<std::string> left108_;
};

std::string ManyFids(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "fids: " + std::to_string(i) + " ";
  return s;
}
std::string ManyChans(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "chan_names: \"c" + std::to_string(i) + "\" ";
  return s + "chan_names: \"a-name-longer-than-15\" ";
}

TEST_F(ConfTest, ParticipantsUpdateReportsMembersAndLeavers) {
  ASSERT_TRUE(Apply(Doc(1, Member("a", true, Src("A", 11) + Src("V", 12), ManyFids(40) + ManyChans(120)) +
                               Member("b", true, Src("A", 21) + Src("X", 22)) + "count { whole: 9 }")));
  auto u = Updates();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].connected, (std::vector<std::string>{"a m=3 v=5 f=31 c=100 r=0 u=0", "b m=1 v=0 f=0 c=0 r=0 u=1"}));
  EXPECT_TRUE(u[0].left.empty());
  EXPECT_EQ(u[0].total, 9u);
  EXPECT_EQ(Left108(), (std::vector<std::string>{""}));
  // b leaves: once in the disconnected list, then gone from the room.
  ASSERT_TRUE(Apply(Doc(2, Member("b", false, "", "dis_phrase: \"bye\""))));
  u = Updates();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].connected.size(), 1u);
  EXPECT_EQ(u[0].left, (std::vector<std::string>{"b:bye"}));
  EXPECT_EQ(Left108(), (std::vector<std::string>{"b"}));
  OnCallQueue([&] { EXPECT_EQ(mrl_conf_room_info_find_member(conf_->room, "b", nullptr), nullptr); });
  EXPECT_EQ(osm_array_get_count(mrl_conf_get_members(conf_)), 1u);
  // The same document again changes nothing and reports nothing.
  EXPECT_TRUE(Apply(Doc(2, Member("a", true, Src("A", 11)))));
  EXPECT_TRUE(Updates().empty());
}

TEST_F(ConfTest, StreamsOfMediaAMemberNoLongerOffersAreRemoved) {
  ASSERT_TRUE(Apply(Doc(1, Member("a", true, Src("A", 11)))));
  // A video stream of a that the room never listed (its source id is 77).
  OnCallQueue([&] {
    mrl_stream_t* s = _mrl_call_add_stream(call_, MRL_MEDIA_VIDEO, 0, "a", nullptr, "me", nullptr, nullptr, 0, 77, 0, false);
    ASSERT_NE(s, nullptr);
    mrl_stream_release(s);
  });
  EXPECT_EQ(Streams(), (std::vector<std::string>{"rx:2:a>me:77/0"}));
  ASSERT_TRUE(Apply(Doc(2, Member("a", true, Src("A", 11) + Src("D", 13)))));
  EXPECT_TRUE(Streams().empty()) << "a offers no video";
  // A stream that left the document goes with it (the room's callback).
  OnCallQueue([&] {
    mrl_stream_t* s = _mrl_call_add_stream(call_, MRL_MEDIA_AUDIO, 0, "a", nullptr, "me", nullptr, nullptr, 0, 11, 0, false);
    ASSERT_NE(s, nullptr);
    mrl_stream_release(s);
  });
  ASSERT_TRUE(Apply(Doc(3, Member("a", true, Src("A", 31)))));
  EXPECT_TRUE(Streams().empty());
  Updates();
}

TEST_F(ConfTest, CompressedConferenceInformationWithinTheLimit) {
  const auto doc = Encode("conference_info", Doc(1, Member("a", true, Src("A", 11))));
  // A document over the limit: one member with many long channel names.
  std::string big;
  for (int i = 0; i < 300; ++i) big += "chan_names: \"channel-name-" + std::to_string(i) + "\" ";
  const auto large = Encode("conference_info", Doc(2, Member("z", true, Src("A", 99), big)));
  ASSERT_GT(large.size(), MRL_CONF_INFO_MAX_DECOMPRESSED);
  auto zlib = [](const std::vector<uint8_t>& in) {
    const std::string a = mrl_conf_test::TempPath("in"), b = mrl_conf_test::TempPath("z");
    mrl_conf_test::WriteFile(a, in);
    mrl_conf_test::Run(std::string(MRL_TEST_PYTHON) + " -c \"import sys,zlib; open(sys.argv[2],'wb').write("
                       "zlib.compress(open(sys.argv[1],'rb').read()))\" " + a + " " + b);
    auto out = mrl_conf_test::ReadFile(b);
    unlink(a.c_str());
    unlink(b.c_str());
    return out;
  };
  const auto z1 = zlib(doc), z2 = zlib(large);
  ASSERT_FALSE(z1.empty());
  ASSERT_LT(z2.size(), MRL_CONF_INFO_MAX_DECOMPRESSED) << "compressed it fits; plain it does not";
  bool ok1 = false, ok2 = true;
  OnCallQueue([&] {
    ok1 = mrl_conf_set_conf_info(conf_, QRN_CONTENT_TYPE_CONFERENCE_INFO, z1.data(), z1.size(), QRN_COMP_TYPE_ZLIB);
    ok2 = mrl_conf_set_conf_info(conf_, QRN_CONTENT_TYPE_CONFERENCE_INFO, z2.data(), z2.size(), QRN_COMP_TYPE_ZLIB);
  });
  EXPECT_TRUE(ok1);
  EXPECT_FALSE(ok2);
  auto u = Updates();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].connected, (std::vector<std::string>{"a m=1 v=0 f=0 c=0 r=0 u=0"}));
  OnCallQueue([&] { EXPECT_EQ(mrl_conf_room_info_find_member(conf_->room, "z", nullptr), nullptr); });
}

TEST_F(ConfTest, MemberInformationQueriesAreBatched) {
  OnCallQueue([&] { mrl_conf_prepare_streams(conf_); });
  mrl_stream_t* rx = RoomAudioRx();
  ASSERT_NE(rx, nullptr);
  ASSERT_NE(rx->userid_query_cb, nullptr);
  auto ask = [&](uint32_t srcid) {
    mrl_stream_userid_query_t q{srcid, nullptr};
    const bool answered = rx->userid_query_cb(rx, &q, rx->userid_query_ud);
    if (q.peer) mrl_peer_id_release(q.peer);
    return answered;
  };
  // Fewer than 20 wait 3 s; an id asked twice is queued once.
  for (uint32_t id = 100; id < 119; ++id) EXPECT_FALSE(ask(id));
  EXPECT_FALSE(ask(100));
  Drain();
  EXPECT_EQ(PullsSent(), 0u);
  Advance(2900);
  EXPECT_EQ(PullsSent(), 0u);
  Advance(200);
  EXPECT_EQ(PullsSent(), 1u);
  auto pulls = Pulls(1);
  ASSERT_EQ(pulls.size(), 1u);
  std::string want;
  for (uint32_t id = 100; id < 119; ++id) want += "1: " + std::to_string(id) + "\n";
  EXPECT_EQ(pulls[0], want);
  // The 20th unknown id sends at once; ids the room learned are left out.
  ASSERT_TRUE(Apply(Doc(1, Member("a", true, Src("A", 205)))));
  for (uint32_t id = 200; id < 221; ++id) ask(id);
  Drain();
  EXPECT_EQ(PullsSent(), 2u);
  pulls = Pulls(2);
  ASSERT_EQ(pulls.size(), 2u);
  want.clear();
  for (uint32_t id = 200; id < 221; ++id)
    if (id != 205) want += "1: " + std::to_string(id) + "\n";
  EXPECT_EQ(pulls[1], want);
  // Every id known by the time the timer fires: no PULL, and the queue empties.
  EXPECT_TRUE(ask(205));
  EXPECT_FALSE(ask(300));
  ASSERT_TRUE(Apply(Doc(2, Member("b", true, Src("A", 300)))));
  Advance(3100);
  EXPECT_EQ(PullsSent(), 2u);
  OnCallQueue([&] { EXPECT_EQ(osm_array_get_count(conf_->srcid_queries), 0u); });
  // The answer to a PULL joins the room.
  const auto answer = Encode("confmm_info", Member("c", true, Src("A", 101)));
  OnCallQueue([&] { mrl_conf_set_pull_rsp(conf_, 1, QRN_CONTENT_TYPE_MEMBER_INFO, answer.data(), answer.size()); });
  EXPECT_TRUE(ask(101));
  Updates();
}

TEST_F(ConfTest, SourceIdQueriesOfMembersAndOfTheRoom) {
  ASSERT_TRUE(Apply(Doc(1, Member("a", true, Src("A", 11) + Src("V", 12)))));
  OnCallQueue([&] {
    EXPECT_EQ(_mrl_conf_search_member_srcid(conf_, "a", nullptr, MRL_MEDIA_VIDEO), 12u);
    EXPECT_EQ(_mrl_conf_search_member_srcid(conf_, "a", nullptr, MRL_MEDIA_DATA), 0u);
    EXPECT_EQ(_mrl_conf_search_member_srcid(conf_, "a", nullptr, 3), 0u) << "no such kind";
    EXPECT_EQ(_mrl_conf_search_member_srcid(conf_, "nobody", nullptr, MRL_MEDIA_AUDIO), 0u);
    // The room's own identity answers with the call's negotiated receive source id.
    EXPECT_EQ(_mrl_conf_search_member_srcid(conf_, "room", nullptr, MRL_MEDIA_AUDIO),
              _mrl_call_get_negoed_rx_srcid(call_, MRL_MEDIA_AUDIO));
    EXPECT_EQ(mrl_conf_get_media_srcid(conf_, "a", nullptr, MRL_MEDIA_AUDIO), 11u);
    EXPECT_EQ(mrl_conf_get_media_srcid(conf_, "room", nullptr, MRL_MEDIA_AUDIO), 0u) << "no room fallback";
  });
  Updates();
}


// ---- channels -------------------------------------------------------------------------

TEST_F(ConfTest, SubscribeAndUnsubscribeWithTheirRefusals) {
  ASSERT_TRUE(Apply(Doc(1, Member("a", true, Src("A", 11), "chan_names: \"g1\"") + Member("b", true, Src("A", 21)))));
  Updates();
  ASSERT_TRUE(Subscribe("g1"));
  EXPECT_EQ(SubsReqs(1), (std::vector<std::string>{"SUBS g1"}));
  EXPECT_EQ(Chan("g1"), "SUBSCRIBING/-1");
  EXPECT_FALSE(Subscribe("g1")) << "already subscribing";
  EXPECT_EQ(Unsubscribe("g1"), static_cast<int32_t>(QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN)) << "still SUBSCRIBING";
  EXPECT_EQ(Unsubscribe("nope"), static_cast<int32_t>(QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN));
  Answer("g1", 0, 0, 77);
  EXPECT_EQ(Chan("g1"), "SUBSCRIBED/77");
  // The room's members that list the channel join it with audio.
  EXPECT_EQ(Seen(), (std::vector<std::string>{"done OK 1", "parti g1 +a"}));
  Forget();
  // Sending streams on the channel block the unsubscription; data does not.
  struct Block {
    uint32_t kind, svc;
    int32_t code;  // 0: proceeds
  };
  const Block kBlocks[] = {{MRL_MEDIA_KIND_AUDIO, 0, QUARN_REL_CODE_CHAN_UNSUBS_FAIL_ACTIVE_AUDIO},
                           {MRL_MEDIA_KIND_VIDEO, 0, QUARN_REL_CODE_CHAN_UNSUBS_FAIL_ACTIVE_VIDEO}};
  for (const auto& b : kBlocks) {
    AddStream(b.kind, b.svc, true, "room", 900 + b.kind, 77, "g1");
    EXPECT_EQ(Unsubscribe("g1"), b.code) << b.kind;
    DropStream(900 + b.kind, 77);
  }
  EXPECT_EQ(SubsReqs(1).size(), 1u) << "refusals send nothing";
  AddStream(MRL_MEDIA_KIND_DATA, MRL_MEDIA_DATA_SVC_PRESENTATION, true, "room", 904, 77, "g1");
  AddStream(MRL_MEDIA_KIND_AUDIO, 0, false, "a", 11, 77, "g1");  // a receiving stream on the channel
  EXPECT_EQ(Unsubscribe("g1"), 1);
  EXPECT_EQ(SubsReqs(2), (std::vector<std::string>{"SUBS g1", "UNSUBS g1/77"}));
  EXPECT_EQ(Chan("g1"), "UNSUBSCRIBING/77");
  Answer("g1", 0);
  EXPECT_EQ(Chan("g1"), "none");
  EXPECT_EQ(Seen(), (std::vector<std::string>{"done OK 1"}));
  EXPECT_EQ(Streams(), (std::vector<std::string>{"tx:4:me>room:904/77"})) << "its receiving streams went with it";
}

TEST_F(ConfTest, ChannelRequestsThatGetNoAnswer) {
  // A SUBSCRIBE time-out reports REQ_TIMEOUT and unsubscribes on the server.
  ASSERT_TRUE(Subscribe("g2"));
  Answer("g2", -1);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"done NOK 115"}));
  EXPECT_EQ(SubsReqs(2), (std::vector<std::string>{"SUBS g2", "UNSUBS g2/0"}));
  EXPECT_EQ(Chan("g2"), "UNSUBSCRIBING/-1");
  Answer("g2", -1);  // an UNSUBSCRIBE time-out sends it again
  EXPECT_EQ(SubsReqs(3).back(), "UNSUBS g2/0");
  Answer("g2", 0);
  EXPECT_EQ(Chan("g2"), "none");
  Forget();
  // A refused SUBSCRIBE leaves nothing behind.
  ASSERT_TRUE(Subscribe("g3"));
  Answer("g3", 1, 404);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"done NOK 404"}));
  EXPECT_EQ(Chan("g3"), "none");
  Forget();
  // After a hand-over a SUBSCRIBING channel is unsubscribed, and its
  // requester learns the result of that unsubscription.
  ASSERT_TRUE(Subscribe("g4"));
  mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("sess-activated");
  osm_evtq_dispatch_int_async_with_obj(_mrl_call_get_evtq(call_), 106, ea);
  mrl_call_evt_arg_release(ea);
  Drain();
  EXPECT_EQ(SubsReqs(6).back(), "UNSUBS g4/0");
  EXPECT_EQ(Chan("g4"), "UNSUBSCRIBING/-1");
  EXPECT_TRUE(Seen().empty());
  Answer("g4", 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"done OK 1"}));
  EXPECT_EQ(Chan("g4"), "none");
}

TEST_F(ConfTest, ResubscribingAnUnsubscribingChannelAndPendingMembers) {
  ASSERT_TRUE(Subscribe("g5"));
  Answer("g5", 0, 0, 55, "ver: 0 members { uid: \"c\" member_state: SUBS }");
  EXPECT_EQ(Seen(), (std::vector<std::string>{"done OK 1"})) << "c is not in the room yet";
  Forget();
  // c joins the room: the channel takes it in at that room change.
  ASSERT_TRUE(Apply(Doc(1, Member("c", true, Src("A", 31), "chan_names: \"g5\""))));
  EXPECT_EQ(Seen(), (std::vector<std::string>{"parti g5 +c"}));
  Updates();
  Forget();
  EXPECT_EQ(Unsubscribe("g5"), 1);
  EXPECT_EQ(Chan("g5"), "UNSUBSCRIBING/55");
  ASSERT_TRUE(Subscribe("g5"));
  EXPECT_EQ(Seen(), (std::vector<std::string>{"done OK 1"})) << "the old request completes as success";
  EXPECT_EQ(Chan("g5"), "SUBSCRIBING/-1");
  EXPECT_EQ(SubsReqs(3), (std::vector<std::string>{"SUBS g5", "UNSUBS g5/55", "SUBS g5"}));
}


// ---- stream requests -------------------------------------------------------------------

class StrmReqTest : public ConfTest {
 protected:
  void SetUp() override {
    ConfTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Apply(Doc(1, Member("a", true, Src("A", 11) + Src("V", 12), "chan_names: \"g1\"") +
                                 Member("b", true, Src("A", 21) + Src("V", 22)))));
    ASSERT_TRUE(Subscribe("g1"));
    // In the channel a sends video under an id of its own and no audio.
    Answer("g1", 0, 0, 77,
           "ver: 1 members { uid: \"a\" member_state: SUBS src_list { m_name: \"V\" src_id: 512 } }");
    Updates();
    Forget();
  }
};

TEST_F(StrmReqTest, EntriesStreamsAndResults) {
  // Items that all fail report "no-req" and send nothing.
  EXPECT_TRUE(Request({{"nobody", nullptr, MRL_MEDIA_AUDIO, REQ_START, 0}, {"a", "g9", MRL_MEDIA_VIDEO, REQ_START, 3}}));
  EXPECT_EQ(Seen(), (std::vector<std::string>{"strm NOK no-req failed=2"}));
  EXPECT_TRUE(OpenReqs().empty());
  Forget();
  // Both media bits make two entries, each with a new receiving stream; the
  // channel member without an audio id falls back to the room-level one.
  ASSERT_TRUE(Request({{"b", nullptr, MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO, REQ_START, MRL_VIDEO_RES_VGA},
                       {"a", "g1", MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO, REQ_START, MRL_VIDEO_RES_HD_FHD}}));
  EXPECT_EQ(Entries(1), (std::vector<std::string>{"START 21 0 1 | START 22 0 1 3/0 | START 11 77 1 | START 512 77 1 4/0"}));
  EXPECT_EQ(Streams(), (std::vector<std::string>{"rx:1:b>me:21/0", "rx:1:a>me:11/77", "rx:2:b>me:22/0",
                                                 "rx:2:a>me:512/77"}));
  Drain();
  EXPECT_EQ(created_.load(), 4) << "one STREAM_CREATED per new stream";
  ASSERT_EQ(OpenReqs().size(), 1u);
  ASSERT_TRUE(loop_->AnswerStrmReq(loop_->StrmReqs().back().req_id, true));
  EXPECT_EQ(SeenAfter(1), (std::vector<std::string>{"strm OK - failed=0"}));
  EXPECT_TRUE(OpenReqs().empty());
  Forget();
  EXPECT_EQ(VideoRes(22, 0), static_cast<uint32_t>(MRL_VIDEO_RES_VGA)) << "the stream takes the requested resolution";
  // Video of a stream that exists asks for another resolution and makes no stream.
  ASSERT_TRUE(Request({{"b", nullptr, MRL_MEDIA_VIDEO, REQ_START, MRL_VIDEO_RES_THUMBNAIL}}));
  EXPECT_EQ(Entries(1), (std::vector<std::string>{"START 22 0 0 1/0"}));
  EXPECT_EQ(Streams().size(), 4u);
  EXPECT_EQ(VideoRes(22, 0), static_cast<uint32_t>(MRL_VIDEO_RES_THUMBNAIL));
  // A refused request removes only the streams it started: none here.
  ASSERT_EQ(OpenReqs().size(), 1u);
  ASSERT_TRUE(loop_->AnswerStrmReq(loop_->StrmReqs().back().req_id, false));
  EXPECT_EQ(SeenAfter(1), (std::vector<std::string>{"strm NOK strm-req error rsp failed=0"}));
  EXPECT_EQ(Streams().size(), 4u);
}

TEST_F(StrmReqTest, TimeOutsRetryTheStops) {
  AddStream(MRL_MEDIA_KIND_AUDIO, 0, false, "a", 11, 0);
  // One request stops a's audio and starts b's; it times out.
  ASSERT_TRUE(Request({{"a", nullptr, MRL_MEDIA_AUDIO, REQ_STOP, 0}, {"b", nullptr, MRL_MEDIA_AUDIO, REQ_START, 0}}));
  EXPECT_EQ(Entries(1), (std::vector<std::string>{"STOP 11 0 0 | START 21 0 1"}));
  EXPECT_EQ(Streams(), (std::vector<std::string>{"rx:1:b>me:21/0"})) << "a STOP removes its stream at once";
  auto open = OpenReqs();
  ASSERT_EQ(open.size(), 1u);
  TimeOut(open[0]);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"strm NOK strm-req timeout failed=0"}));
  Forget();
  EXPECT_TRUE(Streams().empty()) << "the started stream went";
  EXPECT_EQ(Entries(1), (std::vector<std::string>{"STOP 11 0 0"})) << "the stop is retried alone";
  open = OpenReqs();
  ASSERT_EQ(open.size(), 1u);
  TimeOut(open[0]);
  EXPECT_EQ(Entries(1), (std::vector<std::string>{"STOP 11 0 0"})) << "and retried again";
  EXPECT_EQ(Seen(), std::vector<std::string>{}) << "a retry reports to nobody";
  // A new START for the source id drops the pending STOP: its late failure
  // leaves the new stream alone.
  open = OpenReqs();
  ASSERT_TRUE(Request({{"a", nullptr, MRL_MEDIA_AUDIO, REQ_START, 0}}));
  EXPECT_EQ(Entries(1), (std::vector<std::string>{"START 11 0 1"}));
  TimeOut(open[0]);
  EXPECT_EQ(Streams(), (std::vector<std::string>{"rx:1:a>me:11/0"}));
  EXPECT_EQ(OpenReqs().size(), 1u) << "nothing left to retry; the START is still open";
}

TEST_F(StrmReqTest, ARequestThatCannotBeSentLeavesNoStream) {
  // A media channel without its primary channel refuses to send.
  mrl_call_mchan_t* idle = mrl_call_mchan_create(nullptr, "mrl-mchan", call_->wq);
  ASSERT_NE(idle, nullptr);
  OnCallQueue([&] {
    mrl_call_mchan_t* was = call_->mchan.detach();
    call_->mchan.adopt(idle);
    idle = was;
  });
  EXPECT_FALSE(Request({{"b", nullptr, MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO, REQ_START, MRL_VIDEO_RES_VGA}}));
  EXPECT_TRUE(Streams().empty());
  EXPECT_TRUE(OpenReqs().empty());
  OnCallQueue([&] {
    mrl_call_mchan_t* was = call_->mchan.detach();
    call_->mchan.adopt(idle);
    idle = was;
  });
  mrl_call_mchan_release(idle);
  // So the next request starts the streams anew rather than updating them.
  ASSERT_TRUE(Request({{"b", nullptr, MRL_MEDIA_AUDIO, REQ_START, 0}}));
  EXPECT_EQ(Entries(1), (std::vector<std::string>{"START 21 0 1"}));
}

TEST_F(StrmReqTest, StreamStateNotices) {
  AddStream(MRL_MEDIA_KIND_AUDIO, 0, false, "a", 11, 0);
  AddStream(MRL_MEDIA_KIND_VIDEO, 0, false, "a", 512, 77, "g1");
  auto notice = [&](uint32_t state, uint32_t srcid, uint32_t chan_id, uint32_t reason) {
    const qrn_lumo_strm_info_t info{state, srcid, chan_id, reason};
    mrl_conf_on_mchan_notify_strm(&info, 1, call_);
    Drain();
  };
  notice(1, 11, 0, 7);  // PAUSE
  notice(1, 11, 0, 8);  // a paused stream stays as it is
  notice(2, 11, 0, 9);  // RESUME
  EXPECT_EQ(Seen(), (std::vector<std::string>{"mevt 2 7", "mevt 3 9"}));
  Forget();
  // A room-level STOP removes the stream, drops the id and updates the participants.
  notice(0, 11, 0, 3);
  EXPECT_EQ(Streams(), (std::vector<std::string>{"rx:2:a>me:512/77"}));
  auto u = Updates();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].connected[0], "a m=2 v=5 f=0 c=1 r=0 u=0");
  // A channel STOP takes the media from the channel member.
  notice(0, 512, 77, 3);
  EXPECT_TRUE(Streams().empty());
  EXPECT_EQ(Seen(), (std::vector<std::string>{"media g1 a 3>1"}));
}


TEST_F(StrmReqTest, RequestsStillOpenAtTheEndFailDueToCleanup) {
  ASSERT_TRUE(Request({{"b", nullptr, MRL_MEDIA_AUDIO, REQ_START, 0}}));
  EXPECT_EQ(Entries(1), (std::vector<std::string>{"START 21 0 1"}));
  Release();
  EXPECT_EQ(SeenAfter(1), (std::vector<std::string>{"strm NOK fail-due-to-cleanup failed=0"}));
}

TEST_F(ConfTest, DefaultStreamsAndDataServices) {
  OnCallQueue([&] { mrl_conf_prepare_streams(conf_); });
  EXPECT_EQ(Streams(), (std::vector<std::string>{"tx:1:me>room:0/0", "rx:1:room>me:0/0", "tx:2:me>room:0/0"}));
  // A member's presentation stream goes when its "D" stream leaves the room.
  ASSERT_TRUE(Apply(Doc(1, Member("a", true, Src("A", 11) + Src("D", 13)))));
  AddStream(MRL_MEDIA_KIND_DATA, MRL_MEDIA_DATA_SVC_PRESENTATION, false, "a", 13, 0);
  OnCallQueue([&] { mrl_conf_add_data_svc(conf_, "a", nullptr, MRL_MEDIA_DATA_SVC_PRESENTATION); });
  EXPECT_EQ(Streams().size(), 4u);
  ASSERT_TRUE(Apply(Doc(2, Member("a", true, Src("A", 11)))));
  EXPECT_EQ(Streams(), (std::vector<std::string>{"tx:1:me>room:0/0", "rx:1:room>me:0/0", "tx:2:me>room:0/0"}));
  Updates();
}

// ---- concurrency ----------------------------------------------------------------------

TEST_F(ConfTest, StreamQueriesFromMediaThreadsWhileTheRoomChanges) {
  OnCallQueue([&] { mrl_conf_prepare_streams(conf_); });
  mrl_stream_t* rx = RoomAudioRx();
  ASSERT_NE(rx, nullptr);
  std::vector<std::vector<uint8_t>> docs;
  for (uint32_t v = 1; v <= 40; ++v) {
    std::string members;
    for (uint32_t u = 0; u < 6; ++u)
      members += Member(("u" + std::to_string(u)).c_str(), (u + v) % 3 != 0,
                        Src("A", (v % 2) * 100 + u * 10 + 1) + Src("V", (v % 2) * 100 + u * 10 + 2));
    docs.push_back(Encode("conference_info", Doc(v, members, v % 2 == 0)));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t) {
    askers.emplace_back([&, t] {
      uint32_t i = static_cast<uint32_t>(t);
      osm_ostr_t* users[6];
      for (int u = 0; u < 6; ++u) users[u] = osm_ostr_create_with_str(nullptr, ("u" + std::to_string(u)).c_str());
      while (!stop.load()) {
        ++i;
        mrl_stream_userid_query_t q{(i % 2) * 100 + (i % 6) * 10 + 1, nullptr};
        if (rx->userid_query_cb(rx, &q, rx->userid_query_ud)) mrl_peer_id_release(q.peer);
        mrl_stream_srcid_query_t sq{users[i % 6], nullptr, MRL_MEDIA_VIDEO, 0};
        rx->srcid_query_cb(rx, &sq, rx->srcid_query_ud);
      }
      for (auto* u : users) osm_ostr_release(u);
    });
  }
  for (const auto& d : docs)
    OnCallQueue([&] { mrl_conf_set_conf_info(conf_, QRN_CONTENT_TYPE_CONFERENCE_INFO, d.data(), d.size(), 0); });
  stop.store(true);
  for (auto& t : askers) t.join();
  Drain();
  Updates();
}

}  // namespace
