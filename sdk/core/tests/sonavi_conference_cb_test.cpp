// The conference's engine callbacks over a joined conference of the
// operations fixture: the connected state, the bad-network reports and the
// releases they shape, application-server data, participants updates with
// the peers and the main sub-group they keep, and received frames and
// short data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/call/mrl_call_util.h"
#include "sdk/core/testing/sonavi_call_ctrl_double.h"
#include "callengine/testing/mrl_dsess_far_end.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_mem.h"
#include "sdk/core/sonavi_comm_helper.h"
#include "sdk/core/sonavi_data_sess.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/tests/sonavi_conf_ops_fixture.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_msg.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/tests/qrn_test_tools.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(_mrl_call_get_sess) __wrap__mrl_call_get_sess, __real__mrl_call_get_sess;
extern "C" decltype(mrl_psess_get_active) __wrap_mrl_psess_get_active, __real_mrl_psess_get_active;
extern "C" decltype(qrn_umbel_send_pull) __wrap_qrn_umbel_send_pull, __real_qrn_umbel_send_pull;

// The participant client's side of the feature-share queries: while a
// test gives the call a session, the queries find an active medium and
// their packed contents are kept here instead of going out.
namespace {
// Guards the kept queries and the id counter. The queries come in on the engine's queue while the
// test's own thread clears and copies the list.
std::mutex g_pull_mu;
std::vector<std::string> g_pulls;  // FEAT_QUERY contents, in sending order
int32_t g_pull_id = 0;
int g_fake_psess;
int g_fake_sess;
// Atomic because the test thread switches it while the call's queue may be asking for the session.
std::atomic<bool> g_give_sess{false};
}  // namespace

extern "C" {
// With the linker's --wrap option, calls to the function from other objects land here, and the
// __real_ name reaches the engine's own. The flag is read at each call, so a test can switch the
// session on for just one stretch.
mrl_psess_t* __wrap__mrl_call_get_sess(mrl_call_t* call) {
  if (g_give_sess.load()) return reinterpret_cast<mrl_psess_t*>(&g_fake_psess);
  return __real__mrl_call_get_sess(call);
}
// Goes by the pointer and not by g_give_sess: a caller that got the fake session just before the
// flag was cleared still ends at the fake medium instead of passing the fake to the real function.
qrn_sess_t* __wrap_mrl_psess_get_active(mrl_psess_t* psess) {
  if (psess == reinterpret_cast<mrl_psess_t*>(&g_fake_psess)) return reinterpret_cast<qrn_sess_t*>(&g_fake_sess);
  return __real_mrl_psess_get_active(psess);
}
// Takes over sends on the fake medium and passes the others through untouched, so tests that do
// not raise the flag see the engine's normal path.
int32_t __wrap_qrn_umbel_send_pull(qrn_umbel_t* umbel, qrn_sess_t* sess, uint32_t type, const qrn_bytes_view_t* view,
                                   uint32_t flags) {
  if (sess != reinterpret_cast<qrn_sess_t*>(&g_fake_sess))
    return __real_qrn_umbel_send_pull(umbel, sess, type, view, flags);
  std::lock_guard<std::mutex> g(g_pull_mu);
  // The view is copied by length, since packed contents may hold zero bytes. Pulls of another type
  // still get an id below but are not kept, so they cannot disturb a test's count of queries.
  if (type == QRN_CONTENT_TYPE_FEAT_QUERY && view)
    g_pulls.emplace_back(reinterpret_cast<const char*>(view->data), view->length);
  return ++g_pull_id;
}
}

namespace {

// A missing service id reads as "user@". The user id must be there, because std::string cannot be
// built from null.
std::string Who(sonavi_peer_info_t* p) {
  const char* sid = sonavi_peer_info_get_service_id(p);
  return std::string(sonavi_peer_info_get_user_id(p)) + "@" + (sid ? sid : "");
}

// Walks exactly n entries, so a gap in an event's list would be met here as a null peer and not
// quietly skipped. Two peers read "[a@svc,c@svc]", none "[]".
std::string List(sonavi_peer_info_t** peers, int32_t n) {
  std::string s = "[";
  for (int32_t i = 0; i < n; ++i) s += (i ? "," : "") + Who(peers[i]);
  return s + "]";
}

// A connected member of a participants update.
struct Member {
  // Null asks for a record that has lost its user id, and a null sid for one made without a
  // service id. Both are the invalid members the conference has to leave out.
  const char* uid;
  const char* sid;
  uint32_t media = 3;
  // Left empty, the update carries no feature ids, which the conference takes as no news and not
  // as an order to clear the peer's list.
  std::vector<uint32_t> feats = {};
  std::vector<std::string> chans = {};
  bool reconnected = false;
};

// Null stays null, so an absent id reaches the engine as absent and not as empty text. The caller
// owns the string and releases it.
osm_ostr_t* Text(const char* s) { return s ? osm_ostr_create_with_str(nullptr, s) : nullptr; }

// The participants update's payload as the conference engine hands it on.
class Update {
 public:
  // Builds both lists through the engine's own record constructors, so the records are counted and
  // freed as real ones. Each pair in disc is a user id and a service id, and either may be null.
  // The total is taken as given, not worked out from the lists, so a test can pick a number that
  // shows where the event's count came from.
  Update(const std::vector<Member>& conn, const std::vector<std::pair<const char*, const char*>>& disc,
         uint32_t total) {
    u_.connected = osm_array_create(nullptr);
    u_.disconnected = osm_array_create(nullptr);
    u_.total = total;
    for (const Member& m : conn) {
      // The engine makes no record without a user id: one loses it after.
      osm_ostr_t* uid = Text(m.uid ? m.uid : "lost");
      osm_ostr_t* sid = Text(m.sid);
      mrl_call_conf_parti_info_t* i = _mrl_call_conf_parti_info_create(nullptr, uid, sid);
      osm_ostr_release(uid);
      if (sid) osm_ostr_release(sid);
      // The record still points at the string after the release, so the field has to become null.
      // Otherwise the record's own release would let go of the same string again.
      if (!m.uid) {
        osm_ostr_release(i->userid);
        i->userid = nullptr;
      }
      i->avail_media = m.media;
      i->feat_cnt = static_cast<uint32_t>(m.feats.size());
      for (size_t k = 0; k < m.feats.size(); ++k) i->feat_ids[k] = m.feats[k];
      i->chan_cnt = static_cast<uint32_t>(m.chans.size());
      // The 16 bytes include the terminator, so a channel name is cut after 15 characters.
      for (size_t k = 0; k < m.chans.size(); ++k) snprintf(i->chan_names[k], 16, "%s", m.chans[k].c_str());
      i->reconnected = m.reconnected ? 1 : 0;
      // The array keeps its own hold on the record, so the creation reference goes right after.
      // Without that release the record would outlive the array.
      osm_array_obj_add(u_.connected, i);
      _mrl_call_conf_parti_info_release(i);
    }
    for (const auto& d : disc) {
      osm_ostr_t* uid = Text(d.first ? d.first : "lost");
      osm_ostr_t* sid = Text(d.second);
      osm_ostr_t* reason = Text("normal");
      mrl_call_conf_parti_disconn_param_t* p = _mrl_call_conf_parti_disconn_param_create(nullptr, uid, sid, reason);
      osm_ostr_release(uid);
      if (sid) osm_ostr_release(sid);
      osm_ostr_release(reason);
      if (!d.first) {
        osm_ostr_release(p->userid);
        p->userid = nullptr;
      }
      osm_array_obj_add(u_.disconnected, p);
      _mrl_call_conf_parti_disconn_param_release(p);
    }
  }
  // Releasing the arrays lets go of the records in them, so an Update has to stay in scope until
  // Parti has returned.
  ~Update() {
    osm_array_release(u_.connected);
    osm_array_release(u_.disconnected);
  }
  mrl_conf_participants_update_t* get() { return &u_; }

 private:
  mrl_conf_participants_update_t u_{};
};

// Calls the conference's callbacks directly, with the event data an engine would pass, and records
// what the application is told as one line of text per event. The tests then compare whole lines,
// which checks order, number and contents at once.
class ConfCb : public ConfOpsFixture {
 protected:
  void SetUp() override {
    ConfOpsFixture::SetUp();
    // Has to follow the base SetUp, which registers its own recorder. This one takes its place, so
    // the events land in evts_ and the base's list of ConfEvt stays empty in these tests.
    sonavi_comm_set_event_handler(comm_, this, OnEvt);
  }

  // Each line starts with the event's type number, then the fields the tests care about. The text
  // is built while the callback runs, because the event's pointers are not relied on afterwards.
  // The lock covers just the final push.
  static void OnEvt(void* user, sonavi_event_t* e) {
    auto* self = static_cast<ConfCb*>(user);
    std::string s = std::to_string(e->type);
    switch (e->type) {
      case SONAVI_EVENT_TYPE_CONF_CONNECTED:
        s += " hw=" + std::to_string(e->conf_connected.video_hw_codec) +
             " cfg=" + (e->conf_connected.user_config ? e->conf_connected.user_config : "none");
        break;
      case SONAVI_EVENT_TYPE_CONF_UPDATED: {
        const auto& u = e->conf_updated;
        s += " total=" + std::to_string(u.member_cnt) + " conn=" + List(u.connected, u.connected_cnt) +
             " disc=" + List(u.disconnected, u.disconnected_cnt);
        break;
      }
      case SONAVI_EVENT_TYPE_CONF_RECV_APP_CTRL_MSG:
        s += " len=" + std::to_string(e->conf_recv_app_ctrl_msg.len);
        break;
      case SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_DETECTED:
        s += " secs=" + std::to_string(e->conf_bad_network_detected.disconnect_after_sec);
        break;
      case SONAVI_EVENT_TYPE_DISCONNECTED:
        s += " reason=" + std::to_string(e->disconnected.reason) +
             " remote=" + std::to_string(e->disconnected.by_remote);
        break;
      case SONAVI_EVENT_TYPE_RECV_SHORT_DATA:
        // A missing type reads "-". The data is taken by its length because it need not end in a
        // zero: type "t" with three bytes "hey" gives " a@svc t hey".
        s += std::string(" ") + e->recv_short_data.user_id + "@" + e->recv_short_data.service_id + " " +
             (e->recv_short_data.type ? e->recv_short_data.type : "-") + " " +
             std::string(static_cast<const char*>(e->recv_short_data.data), e->recv_short_data.len);
        break;
      case SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING:
        s += std::string(" ") + e->peer_stopped_screen_sharing.user_id + "@" +
             e->peer_stopped_screen_sharing.service_id;
        break;
      case SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED: {
        const auto& u = e->subgrp_peer_updated;
        const char* n = sonavi_subgrp_info_get_name(u.subgrp);
        // The main sub-group has no name, so null is written as "main". Just the counts follow:
        // two subscribed and none gone reads " main +2 -0".
        s += std::string(" ") + (n ? n : "main") + " +" + std::to_string(u.subscribed_cnt) + " -" +
             std::to_string(u.unsubscribed_cnt);
        break;
      }
      // Events without a case leave their bare type number, which is how the bad-network resolved
      // event is recognised.
      default:
        break;
    }
    std::lock_guard<std::mutex> g(self->evt_mu_);
    self->evts_.push_back(s);
  }

  // The callback runs on the engine callback queue, where the engine would call it, and the caller
  // waits. That is why payloads may live on the test's stack. The drain afterwards lets work the
  // callback queued finish, so a following TakeEvents sees its events too.
  void Event(int32_t kind, void* data) {
    OnCbq([&] {
      mrl_call_evt_data_t e{call_, kind, data, conf_};
      sonavi_conf::_cb_event(&e);
    });
    DrainAll();
  }
  // After this the conference has no engine call. A test that goes on using the conference must
  // give call_ back itself, as the release test does between its cases.
  void Released(int32_t rel_code, const char* releaser) {
    // The disconnection would hand the engine call to the manager: the
    // fixture keeps it.
    OnCbq([&] {
      sonavi_comm_exchange_call(comm_, nullptr);
      mrl_call_cst_t cst{};
      cst.call = call_;
      cst.state = MRL_CALL_STATE_RELEASED;
      cst.user_data = conf_;
      cst.u.released.rel_code = rel_code;
      snprintf(cst.u.released.releaser, sizeof(cst.u.released.releaser), "%s", releaser);
      sonavi_conf::_cb_call_state(&cst);
    });
    DrainAll();
  }
  void Parti(Update& u) { Event(MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE, u.get()); }
  // Keeps the order of the lines it picks. The match is on plain text at the start of a line, so a
  // type number also picks longer numbers that begin with it; callers compare the full lines
  // afterwards.
  std::vector<std::string> Of(const std::vector<std::string>& all, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& s : all)
      if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
  }
};

// ---- bad network and application-server data ------------------------------------------

struct NetStep {
  int32_t evt;
  // Just the two access-network events carry a side in their payload. For the bad-network events
  // the value goes nowhere.
  bool local;
  uint32_t secs;
  const char* fires;  // the event it fires, or "" for none
};

// The steps share one conference, so their order matters. Step 3 sets the bad state, 4 and 5 find
// it set and stay silent, and 6 clears it. Step 7 can then fire again with 25 seconds, and 8 shows
// that the reconnect event ends the state just as the resolved event does.
TEST_F(ConfCb, BadNetworkReportsFireOnceAndResolveOnlyWhenDetected) {
  const int32_t kDet = SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_DETECTED;
  const std::string det = std::to_string(kDet);
  const std::string res = std::to_string(SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_RESOLVED);
  const NetStep steps[] = {
      {MRL_CALL_EVT_BAD_NETWORK_RESOLVED, true, 0, ""},          // nothing to resolve
      {MRL_CALL_EVT_ACCESS_NET_RECONNECTED, true, 0, ""},        // nor here
      {MRL_CALL_EVT_ACCESS_NET_UNAVAIL, false, 20, ""},          // the remote side: nothing
      {MRL_CALL_EVT_BAD_NETWORK_DETECTED, true, 30, "secs=30"},  // detected
      {MRL_CALL_EVT_BAD_NETWORK_DETECTED, true, 31, ""},         // twice: once
      {MRL_CALL_EVT_ACCESS_NET_UNAVAIL, true, 32, ""},           // already bad
      {MRL_CALL_EVT_BAD_NETWORK_RESOLVED, true, 0, "resolved"},
      {MRL_CALL_EVT_ACCESS_NET_UNAVAIL, true, 25, "secs=25"},  // local side
      {MRL_CALL_EVT_ACCESS_NET_RECONNECTED, true, 0, "resolved"},
  };
  int n = 0;
  for (const NetStep& s : steps) {
    SCOPED_TRACE(std::to_string(n++));
    TakeEvents();
    mrl_call_acc_net_unavail_t unavail{s.local, s.secs, nullptr};
    mrl_call_acc_net_reconn_t reconn{s.local, nullptr, 0};
    uint32_t secs = s.secs;
    // Each event kind has its own payload type, and a wrong one would be read as something else: a
    // struct for the access-network events, a plain count of seconds for detected, and nothing for
    // resolved.
    void* data = s.evt == MRL_CALL_EVT_ACCESS_NET_UNAVAIL      ? static_cast<void*>(&unavail)
                 : s.evt == MRL_CALL_EVT_ACCESS_NET_RECONNECTED ? static_cast<void*>(&reconn)
                 : s.evt == MRL_CALL_EVT_BAD_NETWORK_DETECTED   ? static_cast<void*>(&secs)
                                                                : nullptr;
    Event(s.evt, data);
    const std::vector<std::string> got = TakeEvents();
    std::vector<std::string> want;
    // "resolved" stands for a line with nothing but the type number. Any other text follows the
    // detected type, so "secs=30" checks that the seconds of the payload come through.
    if (std::string(s.fires) == "resolved") want.push_back(res);
    else if (s.fires[0]) want.push_back(det + " " + s.fires);
    EXPECT_EQ(want, got);
  }
}

struct ReleaseCase {
  bool bad_network;
  int32_t rel_code;
  const char* releaser;
  int32_t reason;
  int by_remote;
};

// Both cases release with the same code and releaser, so the bad-network state is the one thing
// that can change the reason.
TEST_F(ConfCb, ReleaseDuringBadNetworkEndsAsBadNetwork) {
  // The ordinary reason is asked of the helper and not written down here, so a change to its
  // mapping does not break this test. The check after it matters: were the two reasons equal, the
  // first case would pass without proving anything.
  const int32_t mapped =
      sonavi_comm_helper_get_end_reason_from_rel_code(QUARN_REL_CODE_SESSION_FAIL, "", true);
  ASSERT_NE(SONAVI_END_REASON_BAD_NETWORK_IN_CONFERENCE, mapped);
  const ReleaseCase cases[] = {
      {true, QUARN_REL_CODE_SESSION_FAIL, "server", SONAVI_END_REASON_BAD_NETWORK_IN_CONFERENCE, 1},
      {false, QUARN_REL_CODE_SESSION_FAIL, "server", mapped, 1},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.bad_network ? "bad network" : "good network");
    if (c.bad_network) {
      uint32_t secs = 10;
      Event(MRL_CALL_EVT_BAD_NETWORK_DETECTED, &secs);
    }
    TakeEvents();
    Released(c.rel_code, c.releaser);
    // The release may raise other events as well; the picked list must hold exactly one
    // disconnected event, so a second one fails the case.
    const auto got = Of(TakeEvents(), std::to_string(SONAVI_EVENT_TYPE_DISCONNECTED));
    EXPECT_EQ(std::vector<std::string>{std::to_string(SONAVI_EVENT_TYPE_DISCONNECTED) +
                                       " reason=" + std::to_string(c.reason) +
                                       " remote=" + std::to_string(c.by_remote)},
              got);
    // The next case starts from a conference that is not yet disconnected.
    OnCbq([&] {
      // Undoes what a release leaves behind. The disconnected mark and the bad-network flag would
      // otherwise shape the next case, and the engine call and handler are needed by that case and
      // by the teardown.
      comm_->disconnected = 0;
      conf_->bad_network = 0;
      sonavi_comm_exchange_call(comm_, call_);
      sonavi_comm_set_event_handler(comm_, this, OnEvt);
    });
  }
}

// The event passes a bare pointer with no length, so the 37 has to come from the memory block
// itself. The data must therefore be allocated with osm_mem_malloc; a stack buffer has no size to
// ask for. An uneven number would also show a size that had been rounded up.
TEST_F(ConfCb, AppServerDataGoesOnWithItsBlockSize) {
  void* block = osm_mem_malloc(nullptr, 8, 37);
  ASSERT_NE(nullptr, block);
  memset(block, 'x', 37);
  Event(MRL_CALL_EVT_RECV_APP_SERVER_DATA, block);
  osm_mem_release(block);
  EXPECT_EQ(std::vector<std::string>{std::to_string(SONAVI_EVENT_TYPE_CONF_RECV_APP_CTRL_MSG) + " len=37"},
            TakeEvents());
}

// The pass without a handler comes first, and the second pass puts the handler back, so the
// fixture ends as it began.
TEST_F(ConfCb, ConnectedFiresWithTheCodecFlagAndUserConfigOnlyWithAHandler) {
  for (const bool with_handler : {false, true}) {
    if (!with_handler) OnCbq([&] { sonavi_comm_reset_event_handler(comm_); });
    if (with_handler) {
      OnCbq([&] { sonavi_comm_set_event_handler(comm_, this, OnEvt); });
      // The call configuration's USER_CONFIG entry, as the server set it.
      const std::string server = R"({"usrcf":"cfg-1"})";
      ASSERT_TRUE(mrl_config_apply_server_config(comm_->config, server.data(), server.size()));
    }
    OnCbq([&] {
      mrl_call_cst_t cst{};
      cst.call = call_;
      cst.state = MRL_CALL_STATE_COMM;
      cst.user_data = conf_;
      // This flag is what the event reports as hw=1. The next test leaves it at zero and expects
      // hw=0.
      cst.u.comm.avc_negoed = 1;
      sonavi_conf::_cb_call_state(&cst);
    });
    DrainAll();
    const auto got = TakeEvents();
    if (with_handler) {
      EXPECT_EQ(std::vector<std::string>{std::to_string(SONAVI_EVENT_TYPE_CONF_CONNECTED) + " hw=1 cfg=cfg-1"}, got);
      EXPECT_NE(std::string::npos, LogPos("Conference is connected : vid_hw_codec=1"));
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(ConfCb, ConnectedAsksTheSixSharesWithTheirRequestAges) {
  MakeShares();
  // The call as a participant: its own client sends the queries, over the
  // session the test gives the call.
  osm_workqueue_sync(
      _mrl_call_get_wq(call_),
      [](void* c) { mrl_call_set_role(static_cast<mrl_call_t*>(c), MRL_CALL_ROLE_PARTICIPANT); }, call_);
  // Raised after the role is set, so the whole exchange runs as a participant, and lowered before
  // the results are read, so the teardown meets the real session functions again.
  g_give_sess.store(true);
  {
    std::lock_guard<std::mutex> g(g_pull_mu);
    // The list is global and outlives a single test, so leftovers would be counted among the six.
    g_pulls.clear();
  }
  OnCbq([&] {
    mrl_call_cst_t cst{};
    cst.call = call_;
    cst.state = MRL_CALL_STATE_COMM;
    cst.user_data = conf_;
    sonavi_conf::_cb_call_state(&cst);
  });
  // Connecting passes work between the callback queue and the call's queue. Flushing both in turn,
  // three times over, gives work that one posts to the other the chance to run.
  for (int i = 0; i < 3; ++i) {
    osm_workqueue_sync(_mrl_call_get_wq(call_), [](void*) {}, nullptr);
    DrainAll();
  }
  g_give_sess.store(false);
  EXPECT_EQ(std::vector<std::string>{std::to_string(SONAVI_EVENT_TYPE_CONF_CONNECTED) + " hw=0 cfg=none"},
            TakeEvents());
  std::vector<std::string> pulls;
  {
    std::lock_guard<std::mutex> g(g_pull_mu);
    // Copied under the lock so that running protoc for each entry does not hold it.
    pulls = g_pulls;
  }
  // Each contents is a feature query: the share's id (1) and whether the
  // age of the value is asked for (2), read by protoc itself.
  ASSERT_EQ(6u, pulls.size());
  // A query with neither value would be counted in neither total, so 3 and 3 out of 6 also prove
  // that every query states its choice. Raw decoding prints just the fields present in the bytes,
  // so "2: 0" means the zero was really written.
  int with_age = 0;
  int without_age = 0;
  for (const std::string& p : pulls) {
    const ToolResult r = RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw", p);
    ASSERT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.output.find("1: ")) << r.output;
    if (r.output.find("2: 1\n") != std::string::npos) ++with_age;
    if (r.output.find("2: 0\n") != std::string::npos) ++without_age;
  }
  EXPECT_EQ(3, with_age);
  EXPECT_EQ(3, without_age);
}

// ---- participants update ----------------------------------------------------------------

TEST_F(ConfCb, UpdateWithoutHandlerChangesNothing) {
  // With no handler the update is dropped before any peer is made, so a member it names cannot be
  // found afterwards.
  OnCbq([&] { sonavi_comm_reset_event_handler(comm_); });
  Update u({{"a", "svc"}}, {}, 2);
  Parti(u);
  sonavi_peer_info_t* p = nullptr;
  OnCbq([&] { p = sonavi_comm_get_peer(comm_, "a", "svc"); });
  EXPECT_EQ(nullptr, p);
}

// Mixes good and bad entries to show that a skipped one leaves no hole. Of the five connected
// members the second lacks a user id and the fourth a service id, giving [a,old,c]. Of the three
// departed, one has no ids and "ghost" is unknown, leaving [gone].
TEST_F(ConfCb, UpdateListsHaveNoGapsAndKeepPeersInStep) {
  sonavi_peer_info_t* old = Peer("old");
  ASSERT_NE(nullptr, old);
  OnCbq([&] {
    // The call makes room for two values and returns it for filling. The update names this peer
    // without feature ids, so 7 and 8 must still be there at the end.
    int32_t* v = sonavi_peer_info_set_value_list(old, 2);
    v[0] = 7;
    v[1] = 8;
  });
  TakeEvents();
  Update u({{"a", "svc", 7, {11, 12, 13}, {"g1", "g2"}},
            {nullptr, "svc"},
            {"old", "svc", 1},
            {"b", nullptr},
            {"c", "svc", 2}},
           {{"gone", "svc"}, {nullptr, nullptr}, {"ghost", "svc"}}, 6);
  // Can be added after the update is built, because the update holds ids and not peers. It has to
  // exist before Parti, or it would be reported like "ghost".
  sonavi_peer_info_t* gone = Peer("gone");
  ASSERT_NE(nullptr, gone);
  TakeEvents();
  Parti(u);
  const auto got = TakeEvents();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::to_string(SONAVI_EVENT_TYPE_CONF_UPDATED) + " total=6 conn=[a@svc,old@svc,c@svc] disc=[gone@svc]",
            got[0]);
  // The main sub-group's events come after the room's.
  ASSERT_GE(got.size(), 2u);
  for (size_t i = 1; i < got.size(); ++i) {
    const bool subgrp = got[i].rfind(std::to_string(SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED) + " main", 0) == 0 ||
                        got[i].rfind(std::to_string(SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED), 0) == 0;
    EXPECT_TRUE(subgrp) << got[i];
  }
  EXPECT_NE(std::string::npos, LogPos("connected-member[userid=(null),svc-id=svc] info invalid"));
  EXPECT_NE(std::string::npos, LogPos("connected-member[userid=b,svc-id=(null)] info invalid"));
  EXPECT_NE(std::string::npos, LogPos("disconnected-member[userid=(null),svc-id=(null)] info invalid"));
  EXPECT_NE(std::string::npos, LogPos("cannot find disconnected participant ghost@svc"));
  OnCbq([&] {
    sonavi_peer_info_t* a = sonavi_comm_get_peer(comm_, "a", "svc");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(7u, sonavi_peer_info_get_media_flags(a));
    // Media 7 gives the peer data-session support, while "old", updated with 1, must come out
    // without it.
    EXPECT_EQ(1, sonavi_peer_info_get_data_sess_support(a));
    uint32_t n = 0;
    int32_t* v = sonavi_peer_info_get_value_list(a, &n);
    ASSERT_EQ(3u, n);
    EXPECT_EQ(13, v[2]);
    // A member without feature ids keeps the peer's list.
    v = sonavi_peer_info_get_value_list(old, &n);
    ASSERT_EQ(2u, n);
    EXPECT_EQ(8, v[1]);
    EXPECT_EQ(0, sonavi_peer_info_get_data_sess_support(old));
    EXPECT_EQ(nullptr, sonavi_comm_get_peer(comm_, "gone", "svc"));
    EXPECT_EQ(nullptr, sonavi_comm_get_peer(comm_, "b", nullptr));
  });
  // The update removed this peer from the conference. The teardown walks peers_ and would
  // otherwise use a pointer to a peer that is gone.
  peers_.erase(std::remove(peers_.begin(), peers_.end(), gone), peers_.end());
}

// The room's update is expected first and the end of sharing second. The stop event still names
// the user, which is why it has to come before the peer is dropped.
TEST_F(ConfCb, DepartedScreenSharerStopsSharingBeforeRemoval) {
  sonavi_peer_info_t* p = Peer("s");
  ASSERT_NE(nullptr, p);
  mrl_stream_t* scr = From(MRL_MEDIA_DATA, "s");
  ASSERT_NE(nullptr, scr);
  OnCbq([&] {
    // A peer's stream links change under the record's lock, because engine threads look at them
    // when frames arrive.
    osm_mutex_lock(comm_->lock);
    sonavi_peer_info_set_presentation_stream(p, scr);
    osm_mutex_unlock(comm_->lock);
  });
  peers_.erase(std::remove(peers_.begin(), peers_.end(), p), peers_.end());
  TakeEvents();
  Update u({}, {{"s", "svc"}}, 1);
  Parti(u);
  const auto got = TakeEvents();
  const std::string upd = std::to_string(SONAVI_EVENT_TYPE_CONF_UPDATED) + " total=1 conn=[] disc=[s@svc]";
  const std::string stop = std::to_string(SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING) + " s@svc";
  // Gives the index of a line, or the size of the list when it is missing. The two checks against
  // the size are needed: with a missing stop event in a list of one, the order check would compare
  // 0 with 1 and pass.
  auto at = [&](const std::string& s) { return std::find(got.begin(), got.end(), s) - got.begin(); };
  ASSERT_LT(at(upd), static_cast<long>(got.size()));
  ASSERT_LT(at(stop), static_cast<long>(got.size()));
  EXPECT_LT(at(upd), at(stop));
  OnCbq([&] { EXPECT_EQ(nullptr, sonavi_comm_get_peer(comm_, "s", "svc")); });
}

// Both members come back reconnected, but just "r" had a video request, of resolution 3 in the
// main room. One request with one item is expected, so "q" must add nothing and "r" must not be
// asked for twice.
TEST_F(ConfCb, ReconnectedMemberWithRequestedVideoIsRequestedOnce) {
  sonavi_peer_info_t* p = Peer("r");
  sonavi_peer_info_t* q = Peer("q");
  ASSERT_NE(nullptr, p);
  OnCbq([&] { sonavi_peer_info_set_video_req(p, 3, nullptr); });
  Update u({{"r", "svc", 3, {}, {}, true}, {"q", "svc", 3, {}, {}, true}}, {}, 3);
  (void)q;
  Parti(u);
  const auto reqs = StrmReqs();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ((std::vector<std::string>{"start video r@svc - 3"}), Items(reqs[0]));
}

// ---- frames and short data ------------------------------------------------------------

struct Frames {
  // Atomic so that the same counters serve the later test, where two threads deliver frames at
  // once.
  std::atomic<int> video{0};
  std::atomic<int> screen{0};
  static void V(void* u, sonavi_video_param_t*) { ++static_cast<Frames*>(u)->video; }
  static void P(void* u, sonavi_video_param_t*) { ++static_cast<Frames*>(u)->screen; }
};

// A frame passes when its sender is a known peer and its stream is the one linked to that peer.
// PeerVideo links "cur"; "other" is a real video stream that is not linked to "v".
TEST_F(ConfCb, FramesPassOnlyFromThePeersCurrentStream) {
  Frames f;
  sonavi_comm_set_vfrm_handler(comm_, &f, Frames::V);
  sonavi_comm_set_pfrm_handler(comm_, &f, Frames::P);
  sonavi_peer_info_t* p = Peer("v");
  ASSERT_NE(nullptr, p);
  mrl_stream_t* cur = PeerVideo(p, nullptr, 3);
  mrl_stream_t* other = From(MRL_MEDIA_VIDEO, "w");
  ASSERT_NE(nullptr, cur);
  ASSERT_NE(nullptr, other);
  uint8_t px[16] = {};
  struct Case {
    const char* uid;
    const char* sid;
    mrl_stream_t* stream;
    int passes;
  };
  const Case cases[] = {{"v", "svc", cur, 1}, {"v", "svc", other, 0}, {nullptr, "svc", cur, 0},
                        {"v", nullptr, cur, 0}, {"nobody", "svc", cur, 0}};
  for (const Case& c : cases) {
    mrl_recv_vidfrm_t fr{};
    fr.data = px;
    fr.size = sizeof(px);
    fr.width = 4;
    fr.height = 2;
    fr.src_userid = c.uid;
    fr.src_svcid = c.sid;
    fr.stream = c.stream;
    // Counts the difference over one call, so a case does not depend on how many frames passed
    // before it.
    const int before = f.video.load();
    sonavi_conf::_cb_recv_vfrm(reinterpret_cast<mrl_vfrm*>(&fr), conf_);
    EXPECT_EQ(c.passes, f.video.load() - before) << (c.uid ? c.uid : "-") << " " << (c.sid ? c.sid : "-");
  }
  EXPECT_NE(std::string::npos, LogPos("Received video frame but there is no matching stream. (v@svc)"));
  EXPECT_NE(std::string::npos, LogPos("Received video frame but userinfo is invalid ((null)@svc)"));
  // A screen-share frame needs the peer's presentation stream, which it has not.
  mrl_recv_presn_frm_t pf{};
  // The sender is known and the stream is really his, but it is linked as video. The frame must
  // still be refused, as the two kinds of link are kept apart.
  pf.src_userid = "v";
  pf.src_svcid = "svc";
  pf.stream = cur;
  sonavi_conf::_cb_recv_pfrm(reinterpret_cast<mrl_pfrm*>(&pf), conf_);
  EXPECT_EQ(0, f.screen.load());
  // The handlers point at the local counters, so they must go before the test returns.
  sonavi_comm_reset_vfrm_handler(comm_);
  sonavi_comm_reset_pfrm_handler(comm_);
}

// What a receiving data session's handler was given, as
// "<data> ts=<timestamp> off=<offset> from=<user>@<service>".
struct DsFrames {
  // Frames are delivered from other threads than the one that reads the list.
  std::mutex mu;
  std::vector<std::string> seen;
  static void On(void* ctx, const void* data, uint32_t size, uint64_t ts, uint64_t offset, const char* uid,
                 const char* sid) {
    auto* self = static_cast<DsFrames*>(ctx);
    std::lock_guard<std::mutex> g(self->mu);
    self->seen.push_back(std::string(static_cast<const char*>(data), size) + " ts=" + std::to_string(ts) +
                         " off=" + std::to_string(offset) + " from=" + uid + "@" + sid);
  }
};

// Drives the callback with a real receiving session, so that the lookup by session succeeds and
// the sender's ids alone decide. The last part uses a session the conference does not know and
// expects a refusal in the log.
TEST_F(ConfCb, DataSessFramesCarryTheSendersIdsAndSourceOffset) {
  DsFrames got;
  // The callback's user is the communication record, not the conference, as in the direct calls
  // further down.
  comm_->ds_rx_handler = sonavi_conf::_cb_data_sess_recv;
  comm_->ds_rx_user = comm_;
  // A real receiving session on the engine call's data transport, on the
  // stream its far end opened.
  MrlDsessFarEnd far;
  ASSERT_TRUE(far.Attach(call_));
  ASSERT_TRUE(far.Offer(300));
  ASSERT_TRUE(sonavi_make_recv_data_sess(conf_, 300, nullptr, nullptr, &got, DsFrames::On, const_cast<char*>("ds"),
                                         CommAnswers::On));
  // The engine session is made on the engine call's queue.
  std::vector<std::string> answers;
  // The session comes up later, on another queue, so the answer is polled for: at most 500 rounds
  // with 5 ms of sleep, about 2.5 seconds besides the draining.
  for (int i = 0; i < 500 && answers.empty(); ++i) {
    DrainAll();
    answers = CommAnswers::Take();
    if (answers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(std::vector<std::string>{"ds=1"}, answers);
  mrl_data_sess_t* rx = nullptr;
  // Returns the list entry and, through the last argument, the session, both held. They are given
  // back together once the direct calls are done.
  sonavi_data_sess_head_t* rx_head = sonavi_comm_retain_data_sess(comm_, false, 300, &rx);
  ASSERT_NE(nullptr, rx);
  {
    std::lock_guard<std::mutex> g(got.mu);
    got.seen.clear();  // what the far end's opening frame carried
  }
  struct Case {
    const char* uid;
    const char* sid;
    bool passes;
  };
  const Case cases[] = {{"a", "svc", true}, {nullptr, "svc", false}, {"a", nullptr, false}};
  for (const Case& c : cases) {
    // The numbers 5, 7 and 9 differ so that a mix-up shows: the handler must get 5 as the
    // timestamp and 9 as the offset, and the 7 must not appear.
    mrl_data_sess_rcvd_data_t d{reinterpret_cast<const uint8_t*>("abc"), 3, 5, 7, 9, 0, c.uid, c.sid};
    // From an engine thread, as frames arrive.
    std::thread([&] { sonavi_conf::_cb_data_sess_recv(rx, &d, comm_); }).join();
  }
  EXPECT_EQ(std::vector<std::string>{"abc ts=5 off=9 from=a@svc"}, got.seen);
  EXPECT_NE(std::string::npos, LogPos("cannot process received data frame. invalid src info"));
  // A session the conference does not receive on.
  mrl_data_sess_t* other = mrl_call_data_sess_tx_create(call_, "svc", 100, MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE);
  ASSERT_NE(nullptr, other);
  mrl_data_sess_rcvd_data_t d{reinterpret_cast<const uint8_t*>("x"), 1, 0, 0, 0, 0, "a", "svc"};
  sonavi_conf::_cb_data_sess_recv(other, &d, comm_);
  EXPECT_NE(std::string::npos,
            LogPos("cannot process data sess recv in conference, stream-id(100) not found from TX100svc"));
  mrl_data_sess_release(other);
  sonavi_comm_release_data_sess(rx_head, rx);
  // Drops the conference's own hold on the session while "got", which its handler writes to, still
  // exists.
  OnCbq([&] { sonavi_comm_release_data_sesses(comm_); });
  DrainAll();
}

// A message with either id missing must raise no event, since the event names its sender by both.
// The payload can live on the stack because OnCbq returns after the callback has run.
TEST_F(ConfCb, ShortDataNeedsBothSenderIds) {
  struct Case {
    const char* uid;
    const char* sid;
    bool fires;
  };
  const Case cases[] = {{"a", "svc", true}, {nullptr, "svc", false}, {"a", nullptr, false}};
  for (const Case& c : cases) {
    mrl_call_rx_app_data_t r{"t", reinterpret_cast<const uint8_t*>("hey"), 3, c.uid, c.sid};
    OnCbq([&] { sonavi_conf::_cb_recv_appdata(call_, &r, nullptr, conf_); });
    const auto got = TakeEvents();
    if (c.fires) {
      EXPECT_EQ(std::vector<std::string>{std::to_string(SONAVI_EVENT_TYPE_RECV_SHORT_DATA) + " a@svc t hey"}, got);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
  EXPECT_NE(std::string::npos, LogPos("Received short data, but invalid sender. userid=(null),svcid=svc"));
}

}  // namespace

namespace {

// Engine threads deliver video frames and data-session frames while the
// engine callback queue adds and removes the same peers, links and unlinks
// their streams and registers and drops the receiving session: every frame
// is looked up and retained under the record's lock, so none reads a freed
// peer, stream or session.
TEST_F(ConfCb, FramesWhilePeersComeAndGo) {
  Frames f;
  DsFrames ds;
  sonavi_comm_set_vfrm_handler(comm_, &f, Frames::V);
  comm_->ds_rx_handler = sonavi_conf::_cb_data_sess_recv;
  comm_->ds_rx_user = comm_;
  mrl_stream_t* s = From(MRL_MEDIA_VIDEO, "p0");
  ASSERT_NE(nullptr, s);
  MrlDsessFarEnd far;
  ASSERT_TRUE(far.Attach(call_));
  ASSERT_TRUE(far.Offer(300));
  ASSERT_TRUE(sonavi_make_recv_data_sess(conf_, 300, nullptr, nullptr, &ds, DsFrames::On, nullptr, nullptr));
  mrl_data_sess_t* rx = nullptr;
  sonavi_data_sess_head_t* rx_head = nullptr;
  // The engine session is made on the engine call's queue.
  for (int i = 0; i < 500 && !rx; ++i) {
    DrainAll();
    // The entry can exist before its engine session does. Such an entry is held all the same, so
    // it must be released before the next try, or each round would leave one more hold behind.
    rx_head = sonavi_comm_retain_data_sess(comm_, false, 300, &rx);
    if (!rx) {
      if (rx_head) sonavi_comm_release_data_sess(rx_head, nullptr);
      rx_head = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_NE(nullptr, rx);
  std::atomic<bool> stop{false};
  uint8_t px[16] = {};
  std::vector<std::thread> senders;
  // Two video senders make the callback run against itself as well as against the queue that
  // changes the peers.
  for (int t = 0; t < 2; ++t) {
    senders.emplace_back([&] {
      while (!stop.load()) {
        mrl_recv_vidfrm_t fr{};
        fr.data = px;
        fr.size = sizeof(px);
        fr.width = 4;
        fr.height = 2;
        fr.src_userid = "p0";
        fr.src_svcid = "svc";
        fr.stream = s;
        sonavi_conf::_cb_recv_vfrm(reinterpret_cast<mrl_vfrm*>(&fr), conf_);
      }
    });
  }
  senders.emplace_back([&] {
    while (!stop.load()) {
      // Uses the session held above, so it stays valid even after the conference has let go of its
      // own hold on it.
      mrl_data_sess_rcvd_data_t d{px, 4, 1, 2, 3, 0, "p0", "svc"};
      sonavi_conf::_cb_data_sess_recv(rx, &d, comm_);
    }
  });
  // Frames reach the application while the peer is in the room.
  Update first({{"p0", "svc"}}, {}, 2);
  Parti(first);
  // Waits up to about a second (500 times 2 ms) for the first data frame. Without this the closing
  // check would depend on how the threads happened to be scheduled during the rounds.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> g(ds.mu);
      if (!ds.seen.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Each round adds the peer, links the stream and removes the peer again. Odd rounds unlink the
  // stream first; even rounds remove the peer with the stream still linked, so both ways of
  // parting run against arriving frames.
  for (int round = 0; round < 200; ++round) {
    Update join({{"p0", "svc"}}, {}, 2);
    Parti(join);
    OnCbq([&] {
      sonavi_peer_info_t* p = sonavi_comm_get_peer(comm_, "p0", "svc");
      ASSERT_NE(nullptr, p);
      osm_mutex_lock(comm_->lock);
      sonavi_peer_info_set_video_stream(p, s);
      osm_mutex_unlock(comm_->lock);
    });
    if (round % 2) {
      OnCbq([&] {
        sonavi_peer_info_t* p = sonavi_comm_get_peer(comm_, "p0", "svc");
        osm_mutex_lock(comm_->lock);
        sonavi_peer_info_set_video_stream(p, nullptr);
        osm_mutex_unlock(comm_->lock);
      });
    }
    Update leave({}, {{"p0", "svc"}}, 1);
    Parti(leave);
    // True for rounds 0, 10 and so on to 190, 20 times in all. The sender goes on with the first
    // session, so the lookup for stream 300 may find a different session or none.
    if (round % 10 == 0) {
      // The receiving session goes and a new one takes its stream id.
      OnCbq([&] { sonavi_comm_release_data_sesses(comm_); });
      ASSERT_TRUE(sonavi_make_recv_data_sess(conf_, 300, nullptr, nullptr, &ds, DsFrames::On, nullptr, nullptr));
      DrainAll();
    }
  }
  // The senders use this test's locals by reference, so they must be joined before the session is
  // released and before the handlers' objects go out of scope.
  stop.store(true);
  for (auto& t : senders) t.join();
  sonavi_comm_release_data_sess(rx_head, rx);
  sonavi_comm_reset_vfrm_handler(comm_);
  OnCbq([&] { sonavi_comm_release_data_sesses(comm_); });
  DrainAll();
  OnCbq([&] { EXPECT_EQ(nullptr, sonavi_comm_get_peer(comm_, "p0", "svc")); });
  std::lock_guard<std::mutex> g(ds.mu);
  EXPECT_FALSE(ds.seen.empty());
}

}  // namespace
