// The conference server against real call engines: members are calls of
// the test's own process made by the engine manager, joining the server's
// room on 127.0.0.1 with mrl_call_participate_conference. What a member
// learns is read through the engine's own readers (its conference's room
// info, its negotiated entity, its channel and feature-share callbacks);
// what the server did is read from its records and its room.
#include "platforms/win32/tests/loopback_call/server/lc_conf_server.h"

#include <srtp2/srtp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_halden.h"
#include "callengine/call/mrl_halden_int.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "callengine/call/mrl_call_mchan.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_conf_chan_info.h"
#include "callengine/mediaset/mrl_conf_int.h"
#include "callengine/mediaset/mrl_conf_room_info.h"
#include "callengine/mediaset/mrl_conf_util.h"
#include "callengine/mediaset/mrl_feat_share.h"
#include "callengine/testing/mrl_test_call_param.h"
#include "media/transport/cir_rtp.h"
#include "platforms/win32/tests/loopback_call/server/lc_conf_relay.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/halden/hld_entity.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/lumo/qrn_lumo_msg.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_send.h"

namespace {

using lcall::ConfRecord;
using lcall::ConfServer;
using lcall::RoomType;

// What the calls' callbacks reported, by call.
struct Seen {
  std::mutex mu;
  std::map<mrl_call_t*, std::vector<int32_t>> states;
  std::map<mrl_call_t*, std::vector<std::string>> left;  // "uid:reason" of members that left
};
Seen g_seen;

void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  g_seen.states[cst->call].push_back(cst->state);
}
void on_evt(mrl_call_evt_data_t* e) {
  if (e->evt != MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE || !e->data) return;
  const auto* u = static_cast<const mrl_conf_participants_update_t*>(e->data);
  std::lock_guard<std::mutex> g(g_seen.mu);
  mrl_conf_each_obj(u->disconnected, [&](void* o) {
    auto* d = static_cast<mrl_call_conf_parti_disconn_param_t*>(o);
    g_seen.left[e->call].push_back(std::string(osm_ostr_get_str(d->userid)) + ":" +
                                   (d->reason ? osm_ostr_get_str(d->reason) : ""));
  });
}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

void OnQueue(mrl_call_t* call, std::function<void()> fn) {
  osm_workqueue_sync(_mrl_call_get_wq(call), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
}

bool HasState(mrl_call_t* call, int32_t state) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  const auto& st = g_seen.states[call];
  return std::find(st.begin(), st.end(), state) != st.end();
}

// A member as its engine's room info shows it.
struct Peer {
  bool connected = false;
  uint32_t audio = 0;
  bool operator==(const Peer&) const = default;
};
std::map<std::string, Peer> RoomOf(mrl_call_t* call) {
  std::map<std::string, Peer> out;
  OnQueue(call, [&] {
    mrl_conf_t* conf = _mrl_call_get_conf(call);
    if (!conf || !conf->room) return;
    mrl_conf_each_obj(mrl_conf_room_info_get_members(conf->room), [&](void* o) {
      auto* m = static_cast<mrl_conf_member_t*>(o);
      out[m->id->display] = Peer{m->connected != 0, mrl_conf_member_get_srcid(m, "A")};
    });
  });
  return out;
}

// The audio source id the member's engine sends under, from its negotiated
// entity (the offerer's view: the answer's remote source).
uint32_t OwnAudioSrcid(mrl_call_t* call) {
  uint32_t id = 0;
  OnQueue(call, [&] {
    hld_entity_t* nego = mrl_halden_get_nego_entity(call->halden);
    const int idx = nego ? hld_entity_get_named_session_idx(nego, "A", HLD_SEND) : -1;
    if (idx >= 0) id = hld_entity_rtp_get_rsrcid(nego, idx);
  });
  return id;
}

// Records of `kind` (a prefix) from `member`.
std::vector<ConfRecord> RecordsOf(const std::vector<ConfRecord>& all, const std::string& dir, const std::string& kind,
                                  const std::string& member) {
  std::vector<ConfRecord> out;
  for (const ConfRecord& r : all)
    if (r.dir == dir && r.kind.rfind(kind, 0) == 0 && r.member == member) out.push_back(r);
  return out;
}

// A channel's subscribers as one member's engine reports them.
struct ChanView {
  std::mutex mu;
  std::set<std::string> peers;
  int32_t result = -1;
};
void on_chan_update(mrl_call_t*, const mrl_call_chan_participants_t* u, void* user) {
  auto* v = static_cast<ChanView*>(user);
  std::lock_guard<std::mutex> g(v->mu);
  for (uint32_t i = 0; i < u->subscribed_cnt; ++i) v->peers.insert(u->subscribed[i].userid);
  for (uint32_t i = 0; i < u->unsubscribed_cnt; ++i) v->peers.erase(u->unsubscribed[i].userid);
}
void on_subscribed(mrl_call_t*, int32_t result, int32_t, void* user) {
  auto* v = static_cast<ChanView*>(user);
  std::lock_guard<std::mutex> g(v->mu);
  v->result = result;
}

// A stream request's outcome.
struct StrmResult {
  std::mutex mu;
  bool done = false;
  int32_t result = -1;
};
void on_strm(mrl_call_t*, int32_t result, osm_array_t*, const char*, void* user) {
  auto* s = static_cast<StrmResult*>(user);
  std::lock_guard<std::mutex> g(s->mu);
  s->done = true;
  s->result = result;
}

// Feature values one member's share received: "SET a" / "UNSET a".
struct FeatRx {
  std::mutex mu;
  std::vector<std::string> got;
};
void on_feat(mrl_feat_share_recv_type_t type, mrl_feat_share_data_t* data, void* user) {
  auto* rx = static_cast<FeatRx*>(user);
  const char* src = data ? mrl_feat_share_data_get_src_userid(data) : nullptr;
  std::lock_guard<std::mutex> g(rx->mu);
  rx->got.push_back(std::string(type == MRL_FEAT_SHARE_RECV_SET ? "SET " : "UNSET ") + (src ? src : "?"));
}

class ConfServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new crypto_test::ScratchDir();
    ASSERT_TRUE(mrl_call_test_man_init(*dir_));
  }
  static void TearDownTestSuite() {
    mrl_man_release();
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { osm_sockaddr_set_local_lookup(mrl_call_test_loopback_host); }
  void TearDown() override {
    for (mrl_feat_share_t* fs : shares_) mrl_feat_share_release(fs);
    for (mrl_call_t* c : calls_) {
      OnQueue(c, [&] {
        if (c->state != MRL_CALL_STATE_RELEASED) mrc_priv_instant_disconnect(c);
      });
      // Callbacks already queued run while their records still stand.
      for (int i = 0; i < 3; ++i) {
        OnQueue(c, [] {});
        osm_workqueue_sync(_mrl_call_get_cbq(c), [](void*) {}, nullptr);
      }
      osm_error_t err{};
      mrl_man_release_call(c, &err);
    }
    if (srv_) srv_->Stop();
    srv_.reset();
    std::lock_guard<std::mutex> g(g_seen.mu);
    g_seen.states.clear();
    g_seen.left.clear();
    osm_sockaddr_set_local_lookup(nullptr);
  }

  void StartServer(RoomType type) {
    srv_ = std::make_unique<ConfServer>(type);
    ASSERT_TRUE(srv_->Start());
  }

  static mrl_user_t* UserWith(const std::string& uid, mrl_user_proxy_t* proxy) {
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "%s", uid.c_str());
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    osm_array_obj_add(up.proxies, proxy);
    mrl_user_proxy_release(proxy);
    mrl_user_t* u = mrl_user_create(&up, nullptr);
    osm_array_release(up.proxies);
    return u;
  }

  // A member `uid` that joined the room and reached COMM; null otherwise.
  mrl_call_t* Join(const std::string& uid) {
    mrl_call_t* call = nullptr;
    osm_error_t err{};
    if (!mrl_man_create_call(&call, &err)) return nullptr;
    calls_.push_back(call);
    mrl_user_t* user = UserWith(uid, srv_->NewProxy());
    mrl_call_param_t p;
    mrl_testing::InitTestCallParam(&p, user, srv_->PubKeyBase64(), {on_cst, on_mevt, on_evt, on_data}, MRL_MEDIA_AUDIO);
    mrl_conf_param_t conf;
    mrl_testing::InitTestConfParam(&conf, "room-1", srv_->room_type() == RoomType::kSubGroup ? 1 : 0);
    const bool started = mrl_call_participate_conference(call, &p, &conf, &err);
    mrl_user_release(user);
    if (!started) return nullptr;
    if (!WaitFor([&] { return HasState(call, MRL_CALL_STATE_COMM) || HasState(call, MRL_CALL_STATE_RELEASED); }) ||
        !HasState(call, MRL_CALL_STATE_COMM))
      return nullptr;
    return call;
  }

  // Joins every uid; each waits until its engine's room shows all the
  // members before it, connected.
  std::vector<mrl_call_t*> JoinAll(const std::vector<std::string>& uids) {
    std::vector<mrl_call_t*> out;
    for (const std::string& uid : uids) {
      mrl_call_t* c = Join(uid);
      EXPECT_NE(c, nullptr) << uid << " did not reach COMM";
      if (!c) return {};
      out.push_back(c);
    }
    for (size_t i = 0; i < out.size(); ++i) {
      const bool all = WaitFor([&] {
        const auto room = RoomOf(out[i]);
        size_t n = 0;
        for (const auto& [uid, peer] : room) n += peer.connected && uid != uids[i];
        return n == uids.size() - 1;
      });
      EXPECT_TRUE(all) << uids[i] << " does not see the others";
    }
    return out;
  }

  ConfServer::MemberInfo ServerMember(const std::string& uid) {
    for (const auto& m : srv_->Members())
      if (m.uid == uid) return m;
    return {};
  }

  mrl_feat_share_t* Share(mrl_call_t* call, uint32_t fid, FeatRx* rx) {
    mrl_feat_share_param_t fp{fid, MRL_FEAT_SHARE_MODE_INDIVIDUAL, on_feat, rx};
    mrl_feat_share_t* fs = mrl_feat_share_create_generic(call, &fp);
    if (fs) shares_.push_back(fs);
    return fs;
  }

  // An audio stream request of `call` for `uid`'s source (in `chan` when
  // given); the completion's result, -1 when none came.
  int32_t RequestAudio(mrl_call_t* call, const std::string& uid, const char* chan, int32_t type = REQ_START) {
    StrmResult& res = strms_.emplace_back();
    osm_array_t* items = osm_array_create(nullptr);
    mrl_call_vid_strm_req_t* item = mrl_call_vid_strm_req_create(nullptr, uid.c_str(), nullptr, chan, 0);
    mrl_call_vid_strm_req_set_media(item, MRL_MEDIA_AUDIO);
    mrl_call_vid_strm_req_set_type(item, type);
    mrl_call_vid_strm_req_array_add(items, item);
    mrl_call_vid_strm_req_release(item);
    const bool sent = mrl_call_request_participants_streams(call, items, on_strm, &res);
    osm_array_release(items);
    if (!sent) return -1;
    WaitFor([&] {
      std::lock_guard<std::mutex> g(res.mu);
      return res.done;
    });
    std::lock_guard<std::mutex> g(res.mu);
    return res.done ? res.result : -1;
  }

  // A stream request on the member's own media channel, past its engine's
  // checks: a START of `srcid` (in channel `chan_id`).
  static void RawStreamStart(mrl_call_t* call, uint32_t srcid, uint32_t chan_id) {
    OnQueue(call, [&] {
      qrn_lumo_strm_req_t e{};
      e.type = 0;
      e.start_type = 1;
      e.srcid = srcid;
      e.chan_id = chan_id;
      qrn_lumo_strm_req_list_t list{&e, 1, 0};
      qrn_lumo_msg_t* sent = qrn_lumo_channel_send_strm_req(mrl_call_mchan_get_primary(call->mchan), &list);
      qrn_lumo_msg_release(sent);
    });
  }

  static crypto_test::ScratchDir* dir_;
  std::unique_ptr<ConfServer> srv_;
  std::vector<mrl_call_t*> calls_;
  std::vector<mrl_feat_share_t*> shares_;
  // What the calls' callbacks write to lives until the calls are gone.
  std::deque<ChanView> views_;
  std::deque<FeatRx> feats_;
  std::deque<StrmResult> strms_;
};
crypto_test::ScratchDir* ConfServerTest::dir_ = nullptr;

// Three members: each reaches COMM with the two others in its room, each
// sends under the room-unique source id its answer gave it, and the others
// know it under that id. A leave reaches the two others as a member that
// left with its phrase; the last leaves end the room.
TEST_F(ConfServerTest, ThreeMembersJoinWithUniqueSourcesAndALeaveReachesTheOthers) {
  StartServer(RoomType::kDefault);
  const std::vector<std::string> uids = {"alice", "bob", "carol"};
  const std::vector<mrl_call_t*> calls = JoinAll(uids);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(srv_->RoomName(), "room-1");

  std::set<uint32_t> sent_under;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(uids[i]);
    const uint32_t own = OwnAudioSrcid(calls[i]);
    EXPECT_EQ(own, ServerMember(uids[i]).audio_srcid);
    EXPECT_EQ(own, lcall::kMemberAudioBase + i);
    sent_under.insert(own);
    // Everyone else's engine knows the member under the id it sends under.
    for (size_t j = 0; j < calls.size(); ++j)
      if (j != i) { EXPECT_EQ(RoomOf(calls[j])[uids[i]], (Peer{true, own})) << "as " << uids[j] << " sees it"; }
  }
  EXPECT_EQ(sent_under.size(), 3u);

  osm_error_t err{};
  ASSERT_TRUE(mrl_call_disconnect_with_phrase(calls[0], QUARN_REL_CODE_NORMAL, "gone for lunch", nullptr, &err));
  for (size_t j = 1; j < calls.size(); ++j) {
    SCOPED_TRACE(uids[j]);
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(g_seen.mu);
      return !g_seen.left[calls[j]].empty();
    }));
    std::lock_guard<std::mutex> g(g_seen.mu);
    EXPECT_EQ(g_seen.left[calls[j]], (std::vector<std::string>{"alice:gone for lunch"}));
  }
  EXPECT_TRUE(WaitFor([&] { return srv_->Members().size() == 2; }));
  const uint32_t before = srv_->RoomVersion();
  for (size_t j = 1; j < calls.size(); ++j)
    ASSERT_TRUE(mrl_call_disconnect_with_phrase(calls[j], QUARN_REL_CODE_NORMAL, nullptr, nullptr, &err));
  EXPECT_TRUE(WaitFor([&] { return srv_->Members().empty(); }));
  EXPECT_GT(before, 0u);
  EXPECT_EQ(srv_->RoomVersion(), 0u) << "the last leave ends the room";
  EXPECT_EQ(srv_->RoomName(), "");
}

// A member whose session sends nothing for longer than the limit leaves as
// if it had released with the phrase "timeout": the others hear of it and
// the server records it. One that made a request within the limit stays.
TEST_F(ConfServerTest, AMemberSilentPastTheLimitLeavesWithTimeout) {
  StartServer(RoomType::kDefault);
  const std::vector<mrl_call_t*> calls = JoinAll({"alice", "bob"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(srv_->DropSilent(std::chrono::hours(1)).empty());

  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  feats_.resize(1);
  mrl_feat_share_t* fs = Share(calls[1], lcall::kFidMic, &feats_[0]);
  ASSERT_NE(fs, nullptr);
  ASSERT_TRUE(mrl_feat_share_set(fs, "muted", 5, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return !RecordsOf(srv_->Records(), "in", "FEAT_SET fid 0 set", "bob").empty(); }));
  // Silent since before t0: alice; bob's request came 200 ms after it.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0) -
                     std::chrono::milliseconds(100);
  EXPECT_EQ(srv_->DropSilent(limit), (std::vector<std::string>{"alice"}));

  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(g_seen.mu);
    return !g_seen.left[calls[1]].empty();
  }));
  {
    std::lock_guard<std::mutex> g(g_seen.mu);
    EXPECT_EQ(g_seen.left[calls[1]], (std::vector<std::string>{"alice:timeout"}));
  }
  const auto members = srv_->Members();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].uid, "bob");
  EXPECT_EQ(RecordsOf(srv_->Records(), "in", "TIMEOUT", "alice").size(), 1u);
}

// The first Normal_SRTP key block of an entity, as the engine's builder
// takes it (a master key and salt).
mrl_halden_t* call_halden(mrl_call_t* call) { return call->halden; }

std::string SrtpBlock(hld_entity_t* e) {
  const size_t n = e ? hld_entity_get_crypto_count(e, -1) : 0;
  for (size_t i = 0; i < n; ++i) {
    hld_crypto_data_t d{};
    if (!hld_entity_get_crypto_data(e, -1, static_cast<int>(i), &d) || !d.suite || !d.key ||
        std::strcmp(d.suite, HLD_CRYPTO_SUITE_SRTP) != 0)
      continue;
    return std::string(reinterpret_cast<const char*>(d.key), std::min<size_t>(osm_mem_get_size(d.key), 30));
  }
  return {};
}

// What a media relay gets of each member matches what the member's engine
// negotiated: the key block it encrypts with (its own offer's), the one it
// decrypts with (the answer's), and the room's own audio id as the source
// it receives under.
TEST_F(ConfServerTest, MediaViewCarriesEachMembersNegotiatedKeysAndIds) {
  StartServer(RoomType::kDefault);
  const std::vector<std::string> uids = {"alice", "bob"};
  const std::vector<mrl_call_t*> calls = JoinAll(uids);
  ASSERT_EQ(calls.size(), 2u);
  const ConfServer::MediaView v = srv_->View();
  ASSERT_EQ(v.members.size(), 2u);
  std::set<std::string> blocks;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(uids[i]);
    const ConfServer::MemberInfo m = ServerMember(uids[i]);
    std::string local, remote;
    uint32_t rx_audio = 0;
    OnQueue(calls[i], [&] {
      local = SrtpBlock(call_halden(calls[i])->local);
      remote = SrtpBlock(call_halden(calls[i])->remote);
      rx_audio = mrl_halden_get_negoed_rx_srcid(call_halden(calls[i]), MRL_MEDIA_AUDIO);
    });
    ASSERT_EQ(local.size(), 30u);
    ASSERT_EQ(remote.size(), 30u);
    EXPECT_EQ(m.key_from_member, local);
    EXPECT_EQ(m.key_to_member, remote);
    EXPECT_NE(m.key_from_member, m.key_to_member);
    blocks.insert(m.key_from_member);
    blocks.insert(m.key_to_member);
    EXPECT_EQ(m.audio_rx_srcid, lcall::kRoomAudioSrcid);
    EXPECT_EQ(rx_audio, lcall::kRoomAudioSrcid);
    EXPECT_NE(m.audio_pt, 0u);
    // Each hears the other, in the main room.
    const auto heard = v.hears.at(uids[i]);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].srcid, ServerMember(uids[1 - i]).audio_srcid);
    EXPECT_EQ(heard[0].chan_id, 0u);
  }
  EXPECT_EQ(blocks.size(), 4u) << "every leg has blocks of its own";
}

// The relay on the server's own seam, on its own clock: a packet alice
// protects with her stream key goes in through the relay's input, the relay
// reads the room through the server, and the mix for bob goes out on bob's
// session; a packet under a wrong key is counted and mixed for no one.
TEST_F(ConfServerTest, RelayOnTheServersSeamSendsTheMixOnTheOthersSession) {
  StartServer(RoomType::kDefault);
  const std::vector<mrl_call_t*> calls = JoinAll({"alice", "bob"});
  ASSERT_EQ(calls.size(), 2u);
  lcall::ConfRelay::Options o;
  o.mix = true;
  lcall::ConfRelay relay(lcall::ConfRelay::HostOf(srv_.get()), o);
  ASSERT_TRUE(relay.Start());
  relay.Attach(srv_.get());
  const ConfServer::MemberInfo alice = ServerMember("alice");
  const std::string key = lcall::DeriveStreamKey(alice.key_from_member, "AUDIO");
  ASSERT_EQ(key.size(), 30u);
  srtp_t tx = lcall::NewSrtpSession(key, false, 128);
  ASSERT_NE(tx, nullptr);
  // Opus's smallest frame: 20 ms of silence (CELT, full band, mono).
  const uint8_t silent[] = {0xF8, 0xFF, 0xFE};
  const std::vector<uint8_t> payload = lcall::Tqa2FromOpus(silent, sizeof(silent), false);
  auto send = [&](uint16_t seq, bool wrong) {
    std::vector<uint8_t> pkt(12 + payload.size() + SRTP_MAX_TRAILER_LEN);
    ASSERT_EQ(cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), alice.audio_pt, 0, seq,
                                      seq * 960u, alice.audio_srcid, 0, nullptr, 0, nullptr, 0),
              12);
    std::copy(payload.begin(), payload.end(), pkt.begin() + 12);
    int len = static_cast<int>(12 + payload.size());
    ASSERT_EQ(srtp_protect(tx, pkt.data(), &len), srtp_err_status_ok);
    if (wrong) pkt[len - 1] ^= 0x55;
    relay.Input("alice", pkt.data(), static_cast<size_t>(len));
  };
  send(1, true);
  EXPECT_TRUE(WaitFor([&] { return relay.Counters().auth_failures == 1; }));
  for (uint16_t seq = 2; seq < 6; ++seq) send(seq, false);
  EXPECT_TRUE(WaitFor([&] { return relay.Counters().mixed_out >= 4; }));
  const lcall::RelayCounters c = relay.Counters();
  EXPECT_EQ(c.in_packets, 5u);
  EXPECT_EQ(c.auth_failures, 1u);
  EXPECT_EQ(c.send_failures, 0u);
  EXPECT_EQ(c.undecodable, 0u);
  srtp_dealloc(tx);
  relay.Stop();
}

// A member's microphone share (set, then unset) reaches the others with the
// member as its source; a member that joins later learns the kept value
// from its query, and the unset then reaches it too.
TEST_F(ConfServerTest, MicrophoneShareOfOneReachesTheOthers) {
  StartServer(RoomType::kDefault);
  std::vector<mrl_call_t*> calls = JoinAll({"alice", "bob", "carol"});
  ASSERT_EQ(calls.size(), 3u);
  feats_.resize(4);
  std::deque<FeatRx>& rx = feats_;
  mrl_feat_share_t* fs[4];
  for (int i = 0; i < 3; ++i) ASSERT_NE(fs[i] = Share(calls[i], lcall::kFidMic, &rx[i]), nullptr);
  auto got = [&](int i) {
    std::lock_guard<std::mutex> g(rx[i].mu);
    return rx[i].got;
  };

  ASSERT_TRUE(mrl_feat_share_set(fs[0], "muted", 5, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return !got(1).empty() && !got(2).empty(); }));

  mrl_call_t* dave = Join("dave");
  ASSERT_NE(dave, nullptr);
  ASSERT_NE(fs[3] = Share(dave, lcall::kFidMic, &rx[3]), nullptr);
  ASSERT_TRUE(mrl_feat_share_query(fs[3], 0, nullptr, nullptr));
  EXPECT_TRUE(WaitFor([&] { return !got(3).empty(); })) << "the query brought no value";

  ASSERT_TRUE(mrl_feat_share_unset(fs[0], nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return got(1).size() == 2 && got(2).size() == 2 && got(3).size() == 2; }));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(got(i), (std::vector<std::string>{"SET alice", "UNSET alice"})) << i;
  EXPECT_TRUE(got(0).empty()) << "the sender does not get its own value back";
  const auto recs = srv_->Records();
  EXPECT_EQ(RecordsOf(recs, "in", "FEAT_SET fid 0 set", "alice").size(), 1u);
  EXPECT_EQ(RecordsOf(recs, "in", "FEAT_SET fid 0 unset", "alice").size(), 1u);
  EXPECT_EQ(RecordsOf(recs, "in", "PULL FEAT_QUERY", "dave").size(), 1u);
}

// In a sub-group room, two members subscribing one channel see each other
// in it and never the third; a stream of a channel member is taken in the
// channel, one of the non-member refused, and a pause of the taken source
// reaches its receiver. Leaving the channel reaches the other subscriber and
// ends the leaver's streams of it.
TEST_F(ConfServerTest, SubGroupSubscribersSeeEachOtherAndStreamsFollowTheChannel) {
  StartServer(RoomType::kSubGroup);
  const std::vector<std::string> uids = {"alice", "bob", "carol"};
  const std::vector<mrl_call_t*> calls = JoinAll(uids);
  ASSERT_EQ(calls.size(), 3u);
  views_.resize(2);
  std::deque<ChanView>& view = views_;
  for (int i = 0; i < 2; ++i) {
    mrl_call_chan_subs_param_t sp{};
    snprintf(sp.chan_name, sizeof(sp.chan_name), "g1");
    sp.on_participants_update = on_chan_update;
    sp.user_data = &view[i];
    ASSERT_TRUE(mrl_call_subscribe_channel(calls[i], &sp, on_subscribed, &view[i]));
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(view[i].mu);
      return view[i].result >= 0;
    }));
    EXPECT_EQ(view[i].result, MRL_RESULT_OK);
  }
  for (int i = 0; i < 2; ++i) {
    const std::string other = uids[1 - i];
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(view[i].mu);
      return view[i].peers.count(other) != 0;
    })) << uids[i] << " does not see " << other << " in g1";
    std::lock_guard<std::mutex> g(view[i].mu);
    EXPECT_EQ(view[i].peers.count("carol"), 0u);
  }

  const uint32_t bob_audio = ServerMember("bob").audio_srcid;
  EXPECT_EQ(RequestAudio(calls[0], "bob", "g1"), MRL_RESULT_OK);
  EXPECT_EQ(RequestAudio(calls[0], "carol", "g1"), MRL_RESULT_NOK) << "carol is not in g1";
  EXPECT_EQ(RequestAudio(calls[0], "carol", nullptr), MRL_RESULT_NOK) << "room-level stream in a sub-group room";
  bool bob_forwarded = false;
  for (const lcall::Forward& f : srv_->Forwards()) {
    EXPECT_NE(f.srcid, ServerMember("carol").audio_srcid) << "a refused request changed the room";
    bob_forwarded |= f.to == "alice" && f.srcid == bob_audio && f.chan_id != 0;
  }
  EXPECT_TRUE(bob_forwarded);

  EXPECT_EQ(srv_->Pause(bob_audio), 1u);
  EXPECT_TRUE(srv_->WaitRecords([](const std::vector<ConfRecord>& all) {
    return !RecordsOf(all, "answer", "NOTIFY_STRM", "alice").empty();
  })) << "alice's media channel did not answer the pause";
  EXPECT_EQ(srv_->Resume(bob_audio), 1u);
  EXPECT_EQ(srv_->Resume(bob_audio), 0u) << "a resumed source is not resumed again";

  // Alice leaves the channel: bob's channel loses her, her streams of the
  // channel end.
  {
    std::lock_guard<std::mutex> g(view[0].mu);
    view[0].result = -1;
  }
  ASSERT_TRUE(mrl_call_unsubscribe_channel(calls[0], "g1", on_subscribed, &view[0]));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(view[1].mu);
    return view[1].peers.count("alice") == 0;
  })) << "bob still sees alice in g1";
  // Bob's update and alice's answer travel on two members' connections, so
  // either may come first.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(view[0].mu);
    return view[0].result >= 0;
  })) << "alice's unsubscribe was not answered";
  {
    std::lock_guard<std::mutex> g(view[0].mu);
    EXPECT_EQ(view[0].result, MRL_RESULT_OK);
  }
  for (const lcall::Forward& f : srv_->Forwards()) EXPECT_NE(f.to, "alice") << f.srcid;
}

// Members move their audio into a channel in their packets, not by a
// request. Two engines subscribe g1 and learn its id from the answer (what
// their send streams put into their packets as destination); alice's
// packets saying g1 take her audio there: bob hears her in g1, carol no
// longer. Carol's packets saying g1, unsubscribed, are refused. Alice's
// engine unsubscribing g1 brings her audio back to the main room.
TEST_F(ConfServerTest, AudioDestinationFollowsTheTalkersPacketsAndTheSubscriptions) {
  StartServer(RoomType::kSubGroup);
  const std::vector<mrl_call_t*> calls = JoinAll({"alice", "bob", "carol"});
  ASSERT_EQ(calls.size(), 3u);
  views_.resize(2);
  for (int i = 0; i < 2; ++i) {
    mrl_call_chan_subs_param_t sp{};
    snprintf(sp.chan_name, sizeof(sp.chan_name), "g1");
    ASSERT_TRUE(mrl_call_subscribe_channel(calls[i], &sp, on_subscribed, &views_[i]));
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(views_[i].mu);
      return views_[i].result >= 0;
    }));
    ASSERT_EQ(views_[i].result, MRL_RESULT_OK);
  }
  // The id alice's send stream resolves "g1" to.
  int64_t g1 = -1;
  OnQueue(calls[0], [&] {
    mrl_conf_t* conf = _mrl_call_get_conf(calls[0]);
    if (!conf) return;
    osm::MutexLock g(*conf->chan_lock);
    g1 = mrl_conf_chan_info_get_chan_id(_mrl_conf_find_chan(conf, "g1"));
  });
  ASSERT_EQ(g1, lcall::kFirstChanId);

  lcall::ConfRelay relay(lcall::ConfRelay::HostOf(srv_.get()), lcall::ConfRelay::Options{});
  ASSERT_TRUE(relay.Start());
  std::map<std::string, srtp_t> tx;
  std::map<std::string, uint16_t> seq;
  for (const std::string uid : {"alice", "carol"}) {
    const std::string key = lcall::DeriveStreamKey(ServerMember(uid).key_from_member, "AUDIO");
    ASSERT_EQ(key.size(), 30u);
    ASSERT_NE(tx[uid] = lcall::NewSrtpSession(key, false, 128), nullptr);
  }
  // One audio packet of `uid` whose transport method sends it into `chan`
  // (0: the main room, method 2).
  auto send = [&](const std::string& uid, uint32_t chan) {
    const ConfServer::MemberInfo m = ServerMember(uid);
    cir_rtp_extension_t ext;
    ASSERT_TRUE(cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN));
    cir_rtp_trans_method_t tm{};
    tm.tm = chan ? 1 : 2;
    tm.has_src_channel_id = tm.has_dst_channel_id = chan != 0;
    tm.src_channel_id = tm.dst_channel_id = chan;
    ASSERT_TRUE(cir_rtp_extension_set_trans_method(&ext, &tm));
    const uint32_t ext_len = 4u + 4u * ((ext.buf[2] << 8) | ext.buf[3]);
    const uint8_t payload[] = {0x10, 0xF8, 0xFF, 0xFE};
    std::vector<uint8_t> pkt(12 + ext_len + sizeof(payload) + SRTP_MAX_TRAILER_LEN);
    const uint16_t n = ++seq[uid];
    const int hdr = cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), m.audio_pt, 0, n,
                                            n * 960u, m.audio_srcid, 0, nullptr, 1, ext.buf, ext_len);
    ASSERT_GT(hdr, 12);
    std::memcpy(pkt.data() + hdr, payload, sizeof(payload));
    int len = hdr + static_cast<int>(sizeof(payload));
    ASSERT_EQ(srtp_protect(tx[uid], pkt.data(), &len), srtp_err_status_ok);
    relay.Input(uid, pkt.data(), static_cast<size_t>(len));
    ASSERT_TRUE(relay.Flush());
  };
  // Where `to` hears `from`'s audio: its channel, or -1 when not at all.
  auto heard_in = [&](const std::string& to, const std::string& from) -> int64_t {
    ConfServer::MediaView v = srv_->View();
    const uint32_t id = ServerMember(from).audio_srcid;
    for (const ConfServer::Heard& h : v.hears[to])
      if (h.srcid == id) return h.chan_id;
    return -1;
  };
  const auto dest_records = [&](const std::string& uid) { return RecordsOf(srv_->Records(), "in", "AUDIO_DEST", uid); };

  send("alice", 0);
  EXPECT_TRUE(dest_records("alice").empty()) << "no change, no record";
  EXPECT_EQ(heard_in("bob", "alice"), 0) << "a main-room talker is main-room audio to a fellow subscriber";
  send("alice", static_cast<uint32_t>(g1));
  send("alice", static_cast<uint32_t>(g1));
  auto recs = dest_records("alice");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, "AUDIO_DEST " + std::to_string(g1));
  EXPECT_EQ(recs[0].result, "ok");
  EXPECT_EQ(heard_in("bob", "alice"), g1);
  EXPECT_EQ(heard_in("carol", "alice"), -1);

  const uint64_t before = relay.Counters().not_relayed;
  send("carol", static_cast<uint32_t>(g1));
  recs = dest_records("carol");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].result, "nok: user carol has not subscribed channel g1");
  EXPECT_EQ(relay.Counters().not_relayed, before + 1);
  EXPECT_EQ(heard_in("alice", "carol"), 0) << "a refused change leaves carol in the main room";

  {
    std::lock_guard<std::mutex> g(views_[0].mu);
    views_[0].result = -1;
  }
  ASSERT_TRUE(mrl_call_unsubscribe_channel(calls[0], "g1", on_subscribed, &views_[0]));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(views_[0].mu);
    return views_[0].result >= 0;
  }));
  EXPECT_EQ(views_[0].result, MRL_RESULT_OK);
  EXPECT_EQ(srv_->View().audio_dest["alice"], 0u);
  EXPECT_EQ(heard_in("carol", "alice"), 0);
  EXPECT_EQ(heard_in("bob", "alice"), 0);
  relay.Stop();
  for (auto& [uid, s] : tx) srtp_dealloc(s);
}

// Requests the room refuses, and requests that do not read, are answered
// NOK and leave the room as it was: its version, its members and its
// forwarded streams. A refused join ends the joining call.
TEST_F(ConfServerTest, RefusedAndBadRequestsAreAnsweredNokWithoutChangingTheRoom) {
  StartServer(RoomType::kDefault);
  const std::vector<mrl_call_t*> calls = JoinAll({"alice", "bob"});
  ASSERT_EQ(calls.size(), 2u);
  mrl_call_t* alice = calls[0];
  const uint32_t alice_audio = ServerMember("alice").audio_srcid;
  const uint32_t version = srv_->RoomVersion();
  const size_t members = srv_->Members().size();
  const size_t forwards = srv_->Forwards().size();

  auto pull = [alice](uint32_t type, const std::string& contents) {
    OnQueue(alice, [&] {
      const qrn_bytes_view_t v{reinterpret_cast<const uint8_t*>(contents.data()), contents.size()};
      qrn_umbel_send_pull(alice->umbel, mrl_psess_get_active(alice->psess), type, &v, 0);
    });
  };
  struct Case {
    const char* name;
    std::function<void()> send;
    std::string kind;  // the server's record
  };
  const Case cases[] = {
      {"member information that does not read", [&] { pull(QRN_CONTENT_TYPE_MEMBER_INFO_REQ, "\xff\xff"); },
       "PULL CONFMM_INFO_REQ"},
      {"a pull the server does not serve", [&] { pull(QRN_CONTENT_TYPE_MEMBER_LIST_REQ, "x"); }, "PULL"},
      {"a stream of a source not in the room", [&] { RawStreamStart(alice, 4242, 0); }, "STRM START 4242"},
      {"a member's own stream", [&] { RawStreamStart(alice, alice_audio, 0); },
       "STRM START " + std::to_string(alice_audio)},
      {"a channel in a group room (the engine itself asks only in a sub-group room)",
       [&] {
         OnQueue(alice, [&] {
           qrn_umbel_send_subscribe_req(alice->umbel, mrl_psess_get_active(alice->psess), "g1", 0, false, 0);
         });
       },
       "SUBSCRIBE g1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = RecordsOf(srv_->Records(), "in", c.kind, "alice").size();
    c.send();
    ASSERT_TRUE(srv_->WaitRecords([&](const std::vector<ConfRecord>& all) {
      return RecordsOf(all, "in", c.kind, "alice").size() > before;
    }));
    const ConfRecord r = RecordsOf(srv_->Records(), "in", c.kind, "alice").back();
    EXPECT_EQ(r.result.rfind("nok: ", 0), 0u) << r.result;
    EXPECT_EQ(srv_->RoomVersion(), version);
    EXPECT_EQ(srv_->Members().size(), members);
    EXPECT_EQ(srv_->Forwards().size(), forwards);
  }
  // A second membership of a user id already in: refused, that call ends.
  EXPECT_EQ(Join("alice"), nullptr);
  EXPECT_TRUE(HasState(calls_.back(), MRL_CALL_STATE_RELEASED));
  const auto joins = RecordsOf(srv_->Records(), "in", "PARTICIPATE", "alice");
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins.back().result, "nok: user alice is already in the room");
  EXPECT_EQ(srv_->RoomVersion(), version);
  EXPECT_EQ(srv_->Members().size(), members);
  // The refusals reached no other member: bob still sees alice as she was.
  EXPECT_EQ(RoomOf(calls[1])["alice"], (Peer{true, alice_audio}));
}

// The records as JSON lines: text escaped, an absent version as null.
TEST(ConfRecordJson, EscapesTextAndWritesAbsentVersionAsNull) {
  ConfRecord r;
  r.t_ms = 1.5;
  r.dir = "in";
  r.kind = "SUBSCRIBE \"g1\"";
  r.member = "a\\b";
  r.result = "nok: line\nbreak";
  EXPECT_EQ(lcall::ConfRecordJson(r),
            "{\"t_ms\":1.500,\"dir\":\"in\",\"kind\":\"SUBSCRIBE \\\"g1\\\"\",\"member\":\"a\\\\b\",\"version\":null,"
            "\"result\":\"nok: line\\u000abreak\"}");
  r.version = 7;
  EXPECT_NE(lcall::ConfRecordJson(r).find("\"version\":7,"), std::string::npos);
}

}  // namespace
