// The call's media channel over a loopback signalling pair: its primary
// MULTIPLEX channel rides on the client session and faces a far-end channel
// on the server session. The candidate parser is checked on its own (its
// inputs written by Python's json module).
#include "callengine/call/mrl_call_mchan.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mchan_int.h"
#include "callengine/mediaset/mrl_stat_int.h"
#include "callengine/call/mrl_call_deps.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/lumo/qrn_lumo_selector_int.h"
#include "signalling/lumo/tests/qrn_lumo_channel_fixture.h"
#include "signalling/testing/qrn_loopback_pair.h"

namespace {

// Tag handed to LogCapture's Has together with the full expected text; HasPart is used below where
// a test knows just a piece of the line.
const char kTag[] = "mCALL_MCHAN";

// What the media channel's callbacks were called with.
struct Calls {
  // Each callback in Table holds this lock while it records, and a test must hold it while it
  // polls the vectors, because a WaitFor predicate can run while a callback is appending. Let go
  // of it before calling Run: a callback waiting for the lock would keep Run's function from
  // getting its turn.
  std::mutex mu;
  int mcp = 0;
  struct Data {
    uint32_t kind, id;
    std::string req, rsp;
    // Tells a missing response from one with an empty body; both leave rsp as an empty string.
    bool has_rsp;
  };
  std::vector<Data> data;
  struct Fin {
    uint32_t id;
    uint16_t msg_id;
    // False when the request ended without an answer, as it does for requests still pending when
    // the current channel is disabled.
    bool has_rsp;
  };
  std::vector<Fin> finished;
  std::vector<std::vector<uint32_t>> infos;       // srcids per call
  std::vector<std::vector<uint32_t>> strm_reqs;   // srcids per call
  std::vector<std::pair<uint8_t, uint32_t>> resets;  // flag, count
  int p2p_up = 0;
  int p2p_down = 0;
  std::vector<std::string> media;

  // The table's callbacks are captureless lambdas, since they must convert to plain C function
  // pointers, so the record reaches them through the user pointer. Whoever installs Table must
  // therefore pass a Calls* as user; a pointer to another type would be misread here.
  static Calls* Of(void* u) { return static_cast<Calls*>(u); }
  static mrl_call_mchan_cb_t Table() {
    // Value initialisation makes a callback that is not assigned below null instead of
    // indeterminate.
    mrl_call_mchan_cb_t cb{};
    cb.on_mcp_req = [](void* u) {
      std::lock_guard<std::mutex> g(Of(u)->mu);
      Of(u)->mcp++;
    };
    cb.on_data_msg = [](qrn_lumo_channel_t*, uint32_t kind, uint32_t id, const qrn_lumo_data_t* req,
                        const qrn_lumo_data_rsp_t* rsp, void* u) {
      std::lock_guard<std::mutex> g(Of(u)->mu);
      // Both bodies are copied by pointer and length, so zero bytes survive and the record no
      // longer depends on the messages once the callback has returned. A null message or null data
      // is recorded as an empty string.
      Of(u)->data.push_back({kind, id,
                             req && req->data ? std::string(reinterpret_cast<const char*>(req->data), req->len) : "",
                             rsp && rsp->data ? std::string(reinterpret_cast<const char*>(rsp->data), rsp->len) : "",
                             rsp != nullptr});
    };
    cb.on_req_finished = [](qrn_lumo_channel_t*, uint32_t id, qrn_lumo_msg_t* req, qrn_lumo_msg_t* rsp, void* u) {
      std::lock_guard<std::mutex> g(Of(u)->mu);
      // The message id is read while req is at hand; the pointers themselves are not kept, just
      // the fact that a response was there.
      Of(u)->finished.push_back({id, qrn_lumo_msg_get_msg_id(req), rsp != nullptr});
    };
    cb.on_strm_info = [](qrn_lumo_channel_t*, const qrn_lumo_strm_info_t* infos, uint32_t n, void* u) {
      // The ids are gathered before the lock is taken. One vector is pushed per callback, even for
      // n == 0, so infos.size() counts callbacks and not streams.
      std::vector<uint32_t> ids;
      for (uint32_t i = 0; i < n; ++i) ids.push_back(infos[i].srcid);
      std::lock_guard<std::mutex> g(Of(u)->mu);
      Of(u)->infos.push_back(ids);
    };
    cb.on_reset = [](qrn_lumo_channel_t*, uint8_t flag, const qrn_lumo_strm_src_t*, uint32_t n, void* u) {
      std::lock_guard<std::mutex> g(Of(u)->mu);
      Of(u)->resets.emplace_back(flag, n);
    };
    cb.on_media_recv = [](qrn_sess_t*, const uint8_t* data, size_t size, void* u) {
      std::lock_guard<std::mutex> g(Of(u)->mu);
      Of(u)->media.emplace_back(reinterpret_cast<const char*>(data), size);
    };
    cb.on_p2p_connected = [](qrn_lumo_channel_t*, void* u) {
      std::lock_guard<std::mutex> g(Of(u)->mu);
      Of(u)->p2p_up++;
    };
    cb.on_p2p_disconnected = [](qrn_lumo_channel_t*, uint32_t, const qrn_lumo_result_t*, void* u) {
      std::lock_guard<std::mutex> g(Of(u)->mu);
      Of(u)->p2p_down++;
    };
    cb.on_strm_req = [](qrn_lumo_channel_t*, const qrn_lumo_strm_req_t* reqs, uint32_t n, void* u) {
      // Same scheme as on_strm_info: strm_reqs.size() is the number of callbacks, which lets a
      // test see that a request filtered down to nothing made no call.
      std::vector<uint32_t> ids;
      for (uint32_t i = 0; i < n; ++i) ids.push_back(reqs[i].srcid);
      std::lock_guard<std::mutex> g(Of(u)->mu);
      Of(u)->strm_reqs.push_back(ids);
    };
    return cb;
  }
};

// A media channel on a loopback pair with its far end; Init makes the
// primary channel, bridges both ends and initialises the media channel.
class Rig {
 public:
  // Builds everything except the channels' connection; Primary and Init do that later. The result
  // of OpenServer is not checked here: Primary returns false for a null server_, and the test's
  // ASSERT_TRUE then stops it. server_config is the JSON text of configuration keys, or null for
  // the defaults.
  explicit Rig(const char* server_config = nullptr) {
    server_ = pair_.OpenServer();
    zone_ = osm_zone_create("mchan-test");
    config_ = mrl_config_create("mchan-test");
    // Guarded because strlen must not get a null pointer. The keys are applied here, well before
    // init makes its choices from them.
    if (server_config) mrl_config_apply_server_config(config_, server_config, strlen(server_config));
    stat_ = mrl_stat_create();
    ua_ = qrn_user_agent_create("os", "1", "dev", nullptr, "2", "3", nullptr, nullptr);
    mchan_ = mrl_call_mchan_create(zone_, "mrl-mchan", pair_.queue());
  }
  // The order matters. Both ends are closed on the queue, with the recorder detached from the peer
  // first so that it gets no event of the closing; then the references are dropped, an empty Run
  // lets work that is already queued go through, and the recorded events are cleared. The zone the
  // channels were created in goes last.
  ~Rig() {
    Run([&] {
      if (mchan_) mrl_call_mchan_close(mchan_);
      if (peer_) {
        qrn_lumo_channel_remove_event_notifier(peer_, &rec_);
        const qrn_lumo_close_rpt_t rpt{0, 0, "end", nullptr};
        qrn_lumo_channel_close(peer_, &rpt);
      }
    });
    mrl_call_mchan_release(mchan_);
    qrn_lumo_channel_release(peer_);
    Run([] {});
    rec_.Clear();
    qrn_user_agent_release(ua_);
    mrl_stat_release(stat_);
    mrl_config_release(config_);
    osm_obj_release_default(zone_);
  }
  // Runs fn on the pair's queue and returns after it has finished. The tests depend on that: they
  // capture locals by reference and read the results on the next line, and they use an empty Run
  // as a barrier behind work queued earlier.
  void Run(const std::function<void()>& fn) { pair_.Run(fn); }

  // Primary channel and far end; with `tcp` the primary channel reports TCP.
  bool Primary(bool tcp = false) {
    // Stays false on every early exit. A return inside the lambda leaves just the lambda, so the
    // outcome has to travel through this variable.
    bool ok = false;
    Run([&] {
      if (!server_ || !mrl_call_mchan_create_primary(mchan_, pair_.client(), "call-1")) return;
      primary_ = mrl_call_mchan_get_primary(mchan_);
      // Set between creation and init, because init looks at the primary channel's transport when
      // it decides about path selection and the candidate request.
      if (tcp) primary_->is_tcp = 1;
      peer_ = qrn_lumo_channel_create("peer_chan", pair_.queue(), zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "call-1",
                                      nullptr, server_);
      if (!peer_) return;
      // Attached before the bridge, so the recorder also sees events that bridging or the first
      // messages cause.
      rec_.Attach(peer_);
      qrn_lumo_bridge_info_t bridge{};
      // The far end is pointed at the primary channel's own id. The opposite direction is set in
      // InitWith, which gives the peer's id to init; after both steps each side's destination is
      // the other's source.
      bridge.chan_id = primary_->hdr.src_chan_id;
      const qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
      ok = qrn_lumo_channel_bridge(peer_, &info);
    });
    return ok;
  }
  // Usual way in: connects the channels and records callbacks in calls_. Tests that need their own
  // callbacks, or need to act from within one, go through InitWith.
  bool Init(uint32_t role, bool tcp = false) {
    const mrl_call_mchan_cb_t cb = Calls::Table();
    return InitWith(role, tcp, cb, &calls_);
  }
  // Primary must succeed first, since init needs a primary channel and refuses to run without one.
  // The path is not marked established here; a test that sends data requests or responses has to
  // call Establish itself.
  bool InitWith(uint32_t role, bool tcp, const mrl_call_mchan_cb_t& cb, void* user) {
    if (!Primary(tcp)) return false;
    Run([&] {
      // The configuration has to be in place before init, whose selector start, candidate timer
      // and estimator choice follow its keys. The key is passed in its encoded form; the selector
      // is later expected to hold the decoded bytes.
      mrl_call_mchan_set_config(mchan_, config_, stat_, "me", "call-1", "a2V5", ua_, 0, 0);
      mrl_call_mchan_init(mchan_, role, peer_->hdr.src_chan_id, &cb, user);
    });
    return true;
  }
  void Establish() {
    // Opens the way for data traffic: before it, sending a data request gives -3 and sending a
    // data response gives false. Stream requests do not wait for it.
    Run([&] { mrl_call_mchan_set_path_established(mchan_); });
  }
  // Reads the field anew on each call, because stop, reset and disable set it to null and an
  // update with restart puts a new selector there. Don't keep the pointer across those calls.
  qrn_lumo_selector_t* Selector() { return mchan_->selector; }
  bool SelectorStarted() {
    bool started = false;
    // A selector counts as started once it has a current path. The first check covers the time
    // after stop, when there is no selector to look into.
    Run([&] { started = mchan_->selector && mchan_->selector->current; });
    return started;
  }
  size_t Pending() {
    size_t n = 0;
    // Counts own requests still waiting for their final state. Requests received from the far end
    // live in rx_req_map and are not included.
    Run([&] { n = static_cast<size_t>(mchan_->req_map->count); });
    return n;
  }
  // Received messages of the far end with this identifier.
  std::vector<ChEvent> PeerGot(uint16_t msg_id) {
    // Scans the whole recording each time, so the result is cumulative: a second request with the
    // same id makes the size 2, not 1 again. Entries keep the order in which the recorder lists
    // them, and [0] is the first.
    std::vector<ChEvent> out;
    for (const auto& e : rec_.Events())
      if (e.event == QRN_LUMO_CHANNEL_EVT_RECVED_MSG && qrn_lumo_msg_get_msg_id(e.msg) == msg_id) out.push_back(e);
    return out;
  }
  // Final states of the far end's own requests.
  std::vector<ChEvent> PeerFinished() {
    // Intermediate request states are skipped, so a request adds its entry when it completes or
    // times out. The list is cumulative; a test that sends several requests has to compare with
    // the size it saw before.
    std::vector<ChEvent> out;
    for (const auto& e : rec_.Events())
      if (e.event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST &&
          (e.req_state == REQ_COMPLETED || e.req_state == REQ_TIMEOUT))
        out.push_back(e);
    return out;
  }
  // A raw media-channel request from the server session to the primary
  // channel; the final response body lands in `rsp_body`.
  void SendRaw(uint16_t msg_id, const void* body) {
    // The header is addressed from the peer to the primary channel, but the message goes out on
    // the server session directly and not through peer_. Its response therefore comes to the
    // lambda below and not to the recorder.
    const qrn_lumo_msg_hdr_t hdr{"call-1", peer_->hdr.src_chan_id, primary_->hdr.src_chan_id};
    qrn_lumo_msg_t* m = qrn_lumo_msg_create(nullptr, zone_, msg_id, &hdr, body);
    // Leaves SendRaw and not the calling test, which then stops at its wait for the responses.
    ASSERT_NE(m, nullptr);
    // A message created from a body struct holds packed bytes, which is why get_body is read as
    // qrn_lumo_packed_t here. A message created from packed bytes gives the decoded struct
    // instead.
    const auto* p = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(m));
    Run([&] {
      EXPECT_GT(qrn_sess_send_req(
                    server_, msg_id, p->data, p->len, 0,
                    [](qrn_sess_t*, int32_t, uint32_t state, qrn_bytes_view_t b, void* u) {
                      auto* self = static_cast<Rig*>(u);
                      // Other states, a timeout among them, add nothing, so a request that is
                      // never answered shows up as a missing entry in raw_rsp_.
                      if (state != REQ_COMPLETED) return;
                      std::lock_guard<std::mutex> g(self->raw_mu_);
                      self->raw_rsp_.emplace_back(reinterpret_cast<const char*>(b.data), b.length);
                    },
                    this),
                0);
    });
    // Released after Run has returned, because p points into this message's body while the request
    // is being sent.
    qrn_lumo_msg_release(m);
  }
  std::vector<std::string> RawResponses() {
    // Hands out a copy made under the lock, so callers can iterate over it without holding
    // raw_mu_.
    std::lock_guard<std::mutex> g(raw_mu_);
    return raw_rsp_;
  }

  // Declared ahead of pair_ and so built before it and destroyed after it; lines logged while the
  // sessions open or go down are still captured.
  LogCapture log_{5};
  qrn_loopback::SessPair pair_;
  qrn_sess_t* server_ = nullptr;
  osm_zone_t* zone_ = nullptr;
  mrl_config_t* config_ = nullptr;
  mrl_stat_t* stat_ = nullptr;
  qrn_user_agent_t* ua_ = nullptr;
  mrl_call_mchan_t* mchan_ = nullptr;
  // Borrowed from mchan_ and not released by the rig, unlike peer_, for which the rig holds the
  // reference it got from creation.
  qrn_lumo_channel_t* primary_ = nullptr;
  qrn_lumo_channel_t* peer_ = nullptr;
  ChRecorder rec_;
  Calls calls_;
  std::mutex raw_mu_;
  std::vector<std::string> raw_rsp_;
};

std::string PrettyAddr(const osm_sockaddr_t& a) {
  // Starts as an empty string, so a conversion that writes nothing gives "". IPv6 addresses come
  // out in brackets, as in "[fe80::1]:6000", and expected values have to be written that way.
  char buf[80] = "";
  osm_sockaddr_to_str(&a, buf, sizeof buf);
  return buf;
}

// ---- selector role, start and candidate-request timer ----------------------------------

// A responder's selector is ACTIVE and waits for candidates; an initiator's
// or participant's is PASSIVE and starts at once. The primary channel is
// bridged with the server's channel id.
TEST(MchanInit, SelectorRoleFollowsTheCallRole) {
  const struct {
    uint32_t role;
    uint32_t sel_role;
    bool started;
  } cases[] = {
      {MRL_CALL_ROLE_INITIATOR, QRN_LUMO_SELECTOR_PASSIVE, true},
      {MRL_CALL_ROLE_RESPONDER, QRN_LUMO_SELECTOR_ACTIVE, false},
      {MRL_CALL_ROLE_PARTICIPANT, QRN_LUMO_SELECTOR_PASSIVE, true},
  };
  // Every role gets a fresh rig, as the selector's role is settled when the media channel is
  // initialised.
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.Init(c.role)) << c.role;
    EXPECT_TRUE(mrl_call_mchan_get_initialized(rig.mchan_));
    ASSERT_NE(rig.Selector(), nullptr);
    EXPECT_EQ(qrn_lumo_selector_get_role(rig.Selector()), c.sel_role) << c.role;
    EXPECT_EQ(rig.SelectorStarted(), c.started) << c.role;
    EXPECT_STREQ(mrl_call_mchan_get_history(rig.mchan_), "Init by primary channel (UDP)");
    EXPECT_EQ(qrn_lumo_channel_get_state(rig.primary_), QRN_LUMO_CHANNEL_BRIDGED);
    // Init was given the peer's id, and this shows that it ended up as the primary channel's
    // destination.
    EXPECT_EQ(rig.primary_->hdr.dst_chan_id, rig.peer_->hdr.src_chan_id);
    EXPECT_EQ(mrl_call_mchan_get_current(rig.mchan_), rig.primary_);
    // The started cases are the PASSIVE ones, the side that answers joins, so the reject flag is
    // looked at for them.
    if (c.started) {
      EXPECT_EQ(rig.Selector()->rej_nok, 0u) << "joins are accepted";
    }
  }
}

// Over a TCP primary channel no candidate request is scheduled and a PASSIVE
// selector turns every join away with REJECT (3); switched off by
// configuration the same.
TEST(MchanInit, PathSelectionOffByTransportOrConfig) {
  {
    Rig rig;
    // Default configuration with a TCP primary channel, so the transport alone has to switch path
    // selection off. The selector is started nevertheless, because it is needed to answer joins
    // with the reject.
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR, true));
    ASSERT_TRUE(rig.SelectorStarted());
    EXPECT_EQ(rig.Selector()->rej_nok, 1u);
    EXPECT_EQ(rig.Selector()->rej_code, 3u);
    EXPECT_STREQ(osm_ostr_get_str(rig.Selector()->rej_phrase), "REJECT");
    EXPECT_TRUE(rig.log_.Has(kTag, "path selection will be not activated (by trans), code=3"));
  }
  {
    // A nonzero delay is configured on purpose. With 0 there would be no timer in any case, and
    // the null check on mcp_timer would prove nothing about the transport.
    Rig rig("{\"mpmcp\": 1}");
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_RESPONDER, true));
    EXPECT_TRUE(rig.log_.Has(kTag, "mcp request will be not performed (by trans)"));
    EXPECT_EQ(rig.mchan_->mcp_timer, nullptr);
    // This candidate is usable: the same addresses start an ACTIVE selector in
    // ActiveSelectorStartsOnlyWithCandidates. If the selector stays unstarted here, the stop code
    // is the reason and not an empty candidate list.
    const std::string block = "{\"path\":[{\"loc\":\"127.0.0.1:9\",\"rem\":\"127.0.0.1:9\"}]}";
    rig.Run([&] { mrl_call_mchan_start(rig.mchan_, block.data(), block.size()); });
    EXPECT_FALSE(rig.SelectorStarted()) << "an ACTIVE selector with a stop code is not started";
  }
  {
    // UDP this time, with a nonzero delay again, so mpsof is the one thing that can keep the timer
    // away.
    Rig rig("{\"mpmcp\": 1, \"mpsof\": true}");
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_RESPONDER));
    EXPECT_TRUE(rig.log_.Has(kTag, "mcp request will be not performed (by config)"));
    EXPECT_EQ(rig.mchan_->mcp_timer, nullptr);
  }
  {
    Rig rig("{\"mpsof\": true}");
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_PARTICIPANT));
    EXPECT_EQ(rig.Selector()->rej_code, 3u);
    EXPECT_TRUE(rig.log_.Has(kTag, "path selection will be not activated (by config), code=3"));
  }
}

// The candidate request fires once, MPD_PATH_REQ_MCP_SEC seconds after init
// (test clock); stop cancels a timer that has not fired.
TEST(MchanInit, CandidateRequestFiresOnceAfterTheConfiguredDelay) {
  {
    Rig rig("{\"mpmcp\": 2}");
    // The test clock has to be on before Init, because Init arms the timer and the advances below
    // must be what moves it.
    ASSERT_EQ(kdispatch_testclock_enable(), 0);
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_RESPONDER));
    EXPECT_TRUE(rig.log_.Has(kTag, "scheduled req mcp timer, after=2 sec"));
    // The clock counts nanoseconds: 1,999,000,000 is 1.999 s, one millisecond short of the
    // configured 2 s. The next advance of 1,000,000 ns lands exactly on 2 s, so the two checks pin
    // the delay from both sides.
    kdispatch_testclock_advance(1999000000ull);
    // Gives a timer handler that the advance made due its turn on the queue before the counter is
    // read.
    rig.Run([] {});
    EXPECT_EQ(rig.calls_.mcp, 0);
    kdispatch_testclock_advance(1000000ull);
    rig.Run([] {});
    EXPECT_EQ(rig.calls_.mcp, 1);
    // Three more periods of 2 s; a repeating timer would have raised the counter by now.
    kdispatch_testclock_advance(6000000000ull);
    rig.Run([] {});
    EXPECT_EQ(rig.calls_.mcp, 1) << "once";
    EXPECT_EQ(rig.mchan_->mcp_timer, nullptr);
    kdispatch_testclock_disable();
  }
  {
    Rig rig("{\"mpmcp\": 2}");
    ASSERT_EQ(kdispatch_testclock_enable(), 0);
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_RESPONDER));
    // Stops while the clock has not moved since Init, so the timer is surely still pending.
    rig.Run([&] { mrl_call_mchan_stop(rig.mchan_); });
    EXPECT_EQ(rig.Selector(), nullptr);
    // One second past the 2 s delay, so a timer that survived stop would have fired.
    kdispatch_testclock_advance(3000000000ull);
    rig.Run([] {});
    EXPECT_EQ(rig.calls_.mcp, 0);
    kdispatch_testclock_disable();
  }
  {
    // With 0 the scheduling line is still logged, but no timer object is left behind. Don't take
    // that log line as proof that a timer exists.
    Rig rig("{\"mpmcp\": 0}");
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_RESPONDER));
    EXPECT_TRUE(rig.log_.Has(kTag, "scheduled req mcp timer, after=0 sec"));
    EXPECT_EQ(rig.mchan_->mcp_timer, nullptr);
  }
}

// Configuration keys reach the selector's start: estimator types from
// MPD_ESTM_TYPE, the estimation values, P2P off and the crt flag.
TEST(MchanInit, StartConfigurationFromKeys) {
  const struct {
    const char* config;
    // Expected preference slots. From the rows: psiv is 1, dflt is 2 and 0 is an unused slot;
    // without the key dflt stands alone. Names match in any case, an unknown name is logged and
    // leaves no gap ("fast;psiv" gives {1, 0}), and with two slots a third name has no effect.
    uint32_t estm[2];
    const char* logged;
  } cases[] = {
      {"{}", {2, 0}, nullptr},
      {"{\"metyp\": \"psiv;dflt\"}", {1, 2}, nullptr},
      {"{\"metyp\": \"PSIV\"}", {1, 0}, nullptr},
      {"{\"metyp\": \"fast;psiv\"}", {1, 0}, "unknown estimator's type, name=fast"},
      {"{\"metyp\": \"dflt;psiv;dflt\"}", {2, 1}, nullptr},
  };
  for (const auto& c : cases) {
    Rig rig(c.config);
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
    ASSERT_TRUE(rig.SelectorStarted());
    EXPECT_EQ(rig.Selector()->estimator_pref[0], c.estm[0]) << c.config;
    EXPECT_EQ(rig.Selector()->estimator_pref[1], c.estm[1]) << c.config;
    if (c.logged) {
      EXPECT_TRUE(rig.log_.Has(kTag, c.logged)) << c.config;
    }
  }
  // Three different numbers, so estimation values stored in each other's fields would be noticed.
  Rig rig("{\"medur\": 7, \"meidl\": 8, \"meitr\": 9, \"mppof\": true, \"crt\": true}");
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
  ASSERT_TRUE(rig.SelectorStarted());
  // A reference into the live selector; it holds as long as nothing stops or resets the media
  // channel.
  const qrn_lumo_selector_config_t& cfg = rig.Selector()->config;
  EXPECT_EQ(cfg.est_duration, 7u);
  EXPECT_EQ(cfg.iter_wait, 8u);
  EXPECT_EQ(cfg.max_iter_count, 9u);
  EXPECT_EQ(cfg.skip_p2p, 1u);
  EXPECT_EQ(cfg.enable_crt, 1u);
  EXPECT_TRUE(rig.log_.Has(kTag, "p2p path selection is de-activated (by config)"));
}

// An ACTIVE selector starts only with candidates: an empty "path" array, a
// missing block or a block without usable candidate leaves it unstarted.
TEST(MchanInit, ActiveSelectorStartsOnlyWithCandidates) {
  const struct {
    const char* block;
    // A false row may fail for different reasons: no block, an empty array, a candidate refused
    // for its port 0, or text that is not JSON. The outcome for the selector is the same in each
    // case.
    bool started;
  } cases[] = {
      {nullptr, false},
      {"{\"path\":[]}", false},
      {"{\"path\":[{\"loc\":\"127.0.0.1:0\",\"rem\":\"127.0.0.1:9\"}]}", false},
      {"not json", false},
      {"{\"path\":[{\"rte\":\"relay-a\",\"loc\":\"127.0.0.1:9\",\"rem\":\"127.0.0.1:9\"}]}", true},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_RESPONDER));
    // A null block goes with size 0, and strlen is kept away from it.
    rig.Run([&] { mrl_call_mchan_start(rig.mchan_, c.block, c.block ? strlen(c.block) : 0); });
    EXPECT_EQ(rig.SelectorStarted(), c.started) << (c.block ? c.block : "(none)");
    // The remaining checks look into a running selector, which exists for the last row alone.
    if (!c.started) continue;
    // The selector got the primary channel as base path, the candidate, the
    // primary server's address for discovery and the decoded relay key.
    rig.Run([&] {
      qrn_lumo_selector_t* sel = rig.Selector();
      std::vector<std::string> descs;
      // The list is circular and sel->cands is its head, not an entry, so the walk ends on coming
      // back to it. Each link's owner is the path context it is embedded in.
      for (osm_list_t* l = sel->cands.next; l != &sel->cands; l = l->next)
        descs.push_back(static_cast<qrn_lumo_path_ctx_t*>(l->owner)->cand->desc);
      // The order is part of the check: the base path comes first and the block's candidate
      // follows.
      EXPECT_EQ(descs, (std::vector<std::string>{"primary_chan", "relay-a"}));
      EXPECT_EQ(PrettyAddr(sel->stun_addr.addr), PrettyAddr(rig.pair_.server().SockAddr()));
      // The key is bytes with a length, so the string is built from both and not from a
      // terminator.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(sel->secure_key), sel->secure_key_len), "key");
      EXPECT_EQ(sel->key_curve_type, 4u);
      EXPECT_EQ(std::string(osm_ostr_get_str(sel->user_id)), "me");
    });
  }
  // Not initialised: nothing starts.
  Rig rig;
  // Connects the channels but leaves out init, so there is no selector yet. Start then logs the
  // same "already released" text that fits a selector that is gone.
  ASSERT_TRUE(rig.Primary());
  rig.Run([&] { mrl_call_mchan_start(rig.mchan_, "{}", 2); });
  EXPECT_TRUE(rig.log_.HasPart("the LUMO selector is already released"));
}

// ---- the candidate parser ----------------------------------------------------------------

struct CandCase {
  std::string json;
  int count;                   // candidates added
  // Written the way PrettyAddr prints them, which may differ from the JSON input: "fe80::1:6000"
  // is expected back as "[fe80::1]:6000".
  std::string loc, rem;        // of the first one
  uint32_t type;
  float weight;
  std::string desc;
};

// JSON texts written by Python's json module, one per line.
std::vector<std::string> PythonJson(const std::string& program) {
  // A writable array and not a string constant, because mkstemp puts the name it picked in place
  // of the X characters.
  char path[] = "/tmp/mchan_cands_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  // Just the unique name is needed; the shell's redirection below opens the file again and writes
  // to it.
  close(fd);
  // The program text sits between double quotes in a shell command, so it must hold no double
  // quote, dollar sign or backquote. That is why the Python code passed in uses single quotes
  // throughout.
  const std::string cmd = std::string(MRL_TEST_PYTHON) + " -c \"import json,sys\n" + program + "\" > " + path;
  std::vector<std::string> out;
  // When the command fails, out stays empty, and the caller's comparison of sizes stops the test
  // before it indexes into it.
  if (system(cmd.c_str()) == 0) {
    std::ifstream in(path);
    // One line is one JSON text, which works because json.dumps breaks no lines by default.
    for (std::string line; std::getline(in, line);) out.push_back(line);
  }
  unlink(path);
  return out;
}

// Each text goes through the parser with a list of its own, and the result is compared with the
// row of the same index in want. Python writes the texts so that the parser meets JSON from
// another producer than the project's own code.
TEST(MchanCands, ParsesGoodAndSkipsBadCandidates) {
  // Order and number of these cases must match want. The rows test the port's limits (0 and 70000
  // refused, 65535 taken), strict digits ("5 " and "-5" refused), a missing rem, and a mixed array
  // in which a number, a string and a bad entry are passed over before the good one.
  const std::vector<std::string> texts = PythonJson(
      "def c(**k): return dict(k)\n"
      "cases = [\n"
      " {'path': [c(rte='relay-1', typ='relay', wgt=3, loc='10.0.0.1:5000', rem='10.0.0.2:5001')]},\n"
      " {'path': [c(rte='p', typ='P2P', loc='fe80::1:6000', rem='[2001:db8::2]:6001')]},\n"
      " {'path': []},\n"
      " {'path': [c(loc='10.0.0.1:0', rem='10.0.0.2:1')]},\n"
      " {'path': [c(loc='10.0.0.1:70000', rem='10.0.0.2:1')]},\n"
      " {'path': [c(loc='10.0.0.1:x', rem='10.0.0.2:1')]},\n"
      " {'path': [c(loc='10.0.0.1', rem='10.0.0.2:1')]},\n"
      " {'path': [c(loc='10.0.0.256:5', rem='10.0.0.2:1')]},\n"
      " {'path': [c(loc='10.0.0.1:5')]},\n"
      " {'path': [c(loc='10.0.0.1:5 ', rem='10.0.0.2:1')]},\n"
      " {'path': [c(loc='10.0.0.1:-5', rem='10.0.0.2:1')]},\n"
      " {'path': [c(loc=':5', rem='10.0.0.2:1')]},\n"
      " {'path': [5, 'x', c(loc='bad', rem='x'), c(rte='r'*40, loc='192.168.1.9:65535', rem='1.2.3.4:1')]},\n"
      " {'path': {'loc': '10.0.0.1:5'}},\n"
      " {'other': []},\n"
      " [1, 2],\n"
      "]\n"
      "for x in cases: print(json.dumps(x))\n");
  // Missing fields show their defaults here: without wgt the weight is 1.0, and without typ the
  // type is RELAY. "P2P" in capitals is accepted. The name of 40 letters comes back as 31, so a
  // description is cut and its candidate is still kept.
  const std::vector<CandCase> want = {
      {"", 1, "10.0.0.1:5000", "10.0.0.2:5001", QRN_LUMO_PATH_RELAY, 3.0f, "relay-1"},
      {"", 1, "[fe80::1]:6000", "[2001:db8::2]:6001", QRN_LUMO_PATH_P2P, 1.0f, "p"},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 1, "192.168.1.9:65535", "1.2.3.4:1", QRN_LUMO_PATH_RELAY, 1.0f, std::string(31, 'r')},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
  };
  ASSERT_EQ(texts.size(), want.size());
  LogCapture log(5);
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string& t = texts[i];
    osm_list_t head;
    // The head lives on the stack and is set up anew for each text, so candidates of one case
    // cannot be counted in the next.
    osm_list_init(&head, nullptr);
    const bool ok = _mrl_call_mchan_lumo_parse_path_cands(nullptr, t.data(), t.size(), &head);
    // The parser's result says whether at least one candidate was added. Bad entries next to a
    // good one do not make it false.
    EXPECT_EQ(ok, want[i].count > 0) << t;
    int n = 0;
    for (osm_list_t* l = head.next; l != &head; l = l->next) {
      const auto* c = static_cast<const qrn_lumo_path_cand_t*>(l->owner);
      // All entries are counted, but just the first is compared with the row.
      if (n++ > 0) continue;
      EXPECT_EQ(PrettyAddr(c->local_addr.addr), want[i].loc) << t;
      EXPECT_EQ(PrettyAddr(c->remote_addr.addr), want[i].rem) << t;
      EXPECT_EQ(c->cand_type, want[i].type) << t;
      EXPECT_EQ(c->weight, want[i].weight) << t;
      EXPECT_EQ(std::string(c->desc), want[i].desc) << t;
    }
    EXPECT_EQ(n, want[i].count) << t;
    // The candidates belong to the list, so they are freed before its head goes out of scope at
    // the end of the pass.
    _mrl_call_mchan_free_path_cands(&head);
  }
  // These lines are looked up over the whole table and are not tied to one row, except the last,
  // which quotes the refused address with port 70000.
  EXPECT_TRUE(log.Has(kTag, "path candidate is empty"));
  EXPECT_TRUE(log.Has(kTag, "couldn't find root node at path candidates"));
  EXPECT_TRUE(log.Has(kTag, "any path candidate wasn't inserted. candidate list is empty"));
  EXPECT_TRUE(log.HasPart("bad address loc=10.0.0.1:70000"));
  // Cut off in the middle of the array, so the JSON parser itself fails. The table above holds
  // well-formed JSON throughout, some of it with the wrong shape.
  const char garbage[] = "{\"path\": [";
  osm_list_t head;
  osm_list_init(&head, nullptr);
  EXPECT_FALSE(_mrl_call_mchan_lumo_parse_path_cands(nullptr, garbage, strlen(garbage), &head));
  EXPECT_TRUE(log.Has(kTag, "fail to parse the path candidates information"));
}

// The address texts: "ip:port", IPv4 when the address holds a '.', else IPv6.
TEST(MchanCands, AddressTexts) {
  // The port follows the last colon: "fe80::1:6000" splits into address "fe80::1" and port 6000.
  // Brackets around IPv6 are optional on input. A sign is refused although the C number functions
  // would take "+5", and the 20-digit port is larger than 64 bits can hold, so it must be refused
  // and not wrapped.
  const struct {
    const char* text;
    const char* want;  // null: refused
  } cases[] = {
      {"10.0.0.1:5000", "10.0.0.1:5000"},
      {"fe80::1:6000", "[fe80::1]:6000"},
      {"::ffff:1.2.3.4:80", "[::ffff:1.2.3.4]:80"},
      {"[::1]:1", "[::1]:1"},
      {"1.2.3.4:65536", nullptr},
      {"1.2.3.4:", nullptr},
      {"1.2.3.4:+5", nullptr},
      {"1.2.3.4:99999999999999999999", nullptr},
      {"fe80::1", nullptr},  // "1" is taken as the port of the address "fe80:"
      {"", nullptr},
      {"[]:5", nullptr},
      {"host.example:5", nullptr},
  };
  for (const auto& c : cases) {
    osm_sockaddr_t a{};
    const bool ok = _mrl_call_mchan_parse_addr(c.text, &a);
    EXPECT_EQ(ok, c.want != nullptr) << c.text;
    // EXPECT_EQ above does not stop the test, so a text that is accepted by mistake could arrive
    // here with a null want, which must not be compared as a string.
    if (ok && c.want) {
      EXPECT_EQ(PrettyAddr(a), c.want) << c.text;
    }
  }
}

// ---- requests ------------------------------------------------------------------------------

// An own data request reaches the far end; its answer is reported as a
// finished request and as data message kind 2 with both bodies.
TEST(MchanRequests, DataRequestRoundTrip) {
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
  const uint8_t pkt[] = {'c', 'm', 'd'};
  const mrl_call_mchan_data_req_t req{2, pkt, sizeof pkt};
  int32_t id = 0;
  rig.Run([&] { id = mrl_call_mchan_send_data_req(rig.mchan_, &req); });
  EXPECT_EQ(id, -3) << "not before the path is established";
  EXPECT_TRUE(rig.log_.Has(kTag, "cannot send data req, path isn't established yet"));
  rig.Establish();
  // The second call is deliberate: marking an established path again must neither log again nor
  // change anything, which the count of exactly one log line shows.
  rig.Establish();
  int established = 0;
  for (const auto& l : rig.log_.Lines()) established += l.text == "Path established";
  EXPECT_EQ(established, 1);
  rig.Run([&] { id = mrl_call_mchan_send_data_req(rig.mchan_, &req); });
  ASSERT_GT(id, 0);
  // The request stays in the map, because the far end just records it and answers when the test
  // does so below.
  EXPECT_EQ(rig.Pending(), 1u);
  ASSERT_TRUE(WaitFor([&] { return rig.PeerGot(QRN_LUMO_MSGID_DATA_REQ).size() == 1; }, 5000));
  const ChEvent got = rig.PeerGot(QRN_LUMO_MSGID_DATA_REQ)[0];
  const auto* body = static_cast<const qrn_lumo_data_t*>(qrn_lumo_msg_get_body(got.msg));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->dispatch_id, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->data), body->len), "cmd");
  const qrn_lumo_data_rsp_t rsp{0, 0, nullptr, 2, reinterpret_cast<const uint8_t*>("ok!"), 3};
  rig.Run([&] { EXPECT_TRUE(qrn_lumo_channel_send_data_rsp(rig.peer_, got.msg, &rsp)); });
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(rig.calls_.mu);
    return !rig.calls_.data.empty();
  }, 5000));
  // The wait ends with the first data record. This barrier lets the queue finish the work around
  // that callback, so that the finished record and the map's state can be checked too.
  rig.Run([] {});
  // Held until the test ends. It is declared after rig and so unlocked before rig is destroyed,
  // which leaves the callbacks free to take the lock during teardown.
  std::lock_guard<std::mutex> g(rig.calls_.mu);
  ASSERT_EQ(rig.calls_.finished.size(), 1u);
  EXPECT_EQ(rig.calls_.finished[0].id, static_cast<uint32_t>(id));
  EXPECT_EQ(rig.calls_.finished[0].msg_id, QRN_LUMO_MSGID_DATA_REQ);
  EXPECT_TRUE(rig.calls_.finished[0].has_rsp);
  ASSERT_EQ(rig.calls_.data.size(), 1u);
  EXPECT_EQ(rig.calls_.data[0].kind, MRL_CALL_MCHAN_DATA_REQ_FINISHED);
  EXPECT_EQ(rig.calls_.data[0].req, "cmd");
  EXPECT_EQ(rig.calls_.data[0].rsp, "ok!");
  // The answered request has to leave the map; otherwise a later disable would report it a second
  // time.
  EXPECT_EQ(rig.mchan_->req_map->count, 0u);
}

// A data request of the far end is given to the call (kind 1) and answered
// once through the media channel; an unknown id sends nothing.
TEST(MchanRequests, ReceivedDataRequestAnsweredOnce) {
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
  const qrn_lumo_data_t data{false, false, 2, reinterpret_cast<const uint8_t*>("hi"), 2};
  // The reference the send returns belongs to the test, which releases it in its last line.
  qrn_lumo_msg_t* sent = nullptr;
  rig.Run([&] { sent = qrn_lumo_channel_send_data_req(rig.peer_, &data); });
  ASSERT_NE(sent, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(rig.calls_.mu);
    return !rig.calls_.data.empty();
  }, 5000));
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> g(rig.calls_.mu);
    EXPECT_EQ(rig.calls_.data[0].kind, MRL_CALL_MCHAN_DATA_REQ_RECEIVED);
    EXPECT_EQ(rig.calls_.data[0].req, "hi");
    EXPECT_FALSE(rig.calls_.data[0].has_rsp);
    // The id under which the media channel knows this request. The answer is found by it, so the
    // test takes it from the callback and not from the message it sent.
    id = rig.calls_.data[0].id;
  }
  const qrn_lumo_data_rsp_t rsp{0, 0, nullptr, 2, reinterpret_cast<const uint8_t*>("yo"), 2};
  // Each starts with the opposite of what is expected, so a call that was never made cannot pass.
  bool r0 = true, r1 = false, r2 = true, r3 = true;
  rig.Run([&] { r0 = mrl_call_mchan_send_data_rsp(rig.mchan_, id, &rsp); });
  EXPECT_FALSE(r0) << "not before the path is established";
  // Responses are refused with the same text as requests, "data req" included. The refusal does
  // not use up the stored request: the same id is answered after Establish.
  EXPECT_TRUE(rig.log_.Has(kTag, "cannot send data req, path isn't established yet"));
  rig.Establish();
  rig.Run([&] {
    // The unknown id goes first, to show that a failed lookup leaves the stored request alone and
    // the real answer still goes out.
    r3 = mrl_call_mchan_send_data_rsp(rig.mchan_, id + 1000, &rsp);
    r1 = mrl_call_mchan_send_data_rsp(rig.mchan_, id, &rsp);
    r2 = mrl_call_mchan_send_data_rsp(rig.mchan_, id, &rsp);
  });
  EXPECT_FALSE(r3);
  EXPECT_TRUE(r1);
  EXPECT_FALSE(r2) << "answered already";
  EXPECT_TRUE(rig.log_.Has(kTag, "not found matched req id, req_id=" + std::to_string(id + 1000)));
  ASSERT_TRUE(WaitFor([&] { return rig.PeerFinished().size() == 1; }, 5000));
  rig.Run([] {});
  const auto fin = rig.PeerFinished();
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].req_state, static_cast<uint32_t>(REQ_COMPLETED));
  const auto* body = static_cast<const qrn_lumo_data_rsp_t*>(qrn_lumo_msg_get_body(fin[0].rsp));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->data), body->len), "yo");
  qrn_lumo_msg_release(sent);
}

// The two sides number their requests on their own: a received data request
// that carries the id of an own pending request replaces nothing.
TEST(MchanRequests, ReceivedIdsDoNotCollideWithOwnRequests) {
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
  rig.Establish();
  const mrl_call_mchan_data_req_t req{2, reinterpret_cast<const uint8_t*>("a"), 1};
  int32_t id = 0;
  rig.Run([&] { id = mrl_call_mchan_send_data_req(rig.mchan_, &req); });
  ASSERT_GT(id, 0);
  const qrn_lumo_data_t body{false, false, 2, reinterpret_cast<const uint8_t*>("b"), 1};
  qrn_lumo_msg_t* in = qrn_lumo_msg_create(nullptr, rig.zone_, QRN_LUMO_MSGID_DATA_REQ, nullptr, &body);
  ASSERT_NE(in, nullptr);
  const auto* packed = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(in));
  // Packing the body and building a second message from the bytes gives rx the form of a received
  // message, with a decoded body. The first message just serves to produce the bytes.
  qrn_lumo_msg_t* rx = qrn_lumo_msg_create_with_packed(nullptr, rig.zone_, QRN_LUMO_MSGID_DATA_REQ, packed);
  ASSERT_NE(rx, nullptr);
  // Forces the clash: the received request now carries the very number of the own request that is
  // still pending.
  qrn_lumo_msg_set_req_id(rx, static_cast<uint32_t>(id));
  rig.Run([&] {
    // The handler is called directly with the event, on the queue as the real one would be, since
    // the far end cannot be told which id to use.
    _mrl_call_mchan_on_lumo_channel_event(rig.primary_, QRN_LUMO_CHANNEL_EVT_RECVED_MSG, rx, rig.mchan_);
  });
  rig.Run([&] {
    qrn_lumo_msg_t* own = nullptr;
    const uint32_t key = static_cast<uint32_t>(id);
    // The map compares raw key bytes, so the key must be a uint32_t of exactly four bytes; passing
    // the int32_t or a wider type would rest on its layout.
    ASSERT_TRUE(osm_hashmap_get_objpt(rig.mchan_->req_map, &key, sizeof key, reinterpret_cast<void**>(&own)));
    EXPECT_NE(own, rx);
    EXPECT_EQ(rig.mchan_->rx_req_map->count, 1u);
    // Disabling empties both maps but treats them differently: own requests are reported as
    // finished, received ones are just dropped.
    mrl_call_mchan_disable_current(rig.mchan_, "test");
    EXPECT_EQ(rig.mchan_->rx_req_map->count, 0u) << "dropped, not reported";
  });
  std::lock_guard<std::mutex> g(rig.calls_.mu);
  ASSERT_EQ(rig.calls_.finished.size(), 1u) << "the own request is still reported";
  EXPECT_EQ(rig.calls_.finished[0].id, static_cast<uint32_t>(id));
  qrn_lumo_msg_release(rx);
  qrn_lumo_msg_release(in);
}

// Disabling the current channel reports every own pending request as
// finished without response and leaves no channel to send on.
TEST(MchanRequests, DisableReportsPendingRequests) {
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
  rig.Establish();
  const mrl_call_mchan_data_req_t req{2, reinterpret_cast<const uint8_t*>("x"), 1};
  qrn_lumo_strm_req_t entry{0, 11, 1, 1, 0, {}, 0};
  qrn_lumo_strm_req_list_t sreq{&entry, 1, 0};
  std::vector<int32_t> ids(3);
  rig.Run([&] {
    ids[0] = mrl_call_mchan_send_data_req(rig.mchan_, &req);
    ids[1] = mrl_call_mchan_send_data_req(rig.mchan_, &req);
    // Stream requests go into the same pending map as data requests, so a disable reports them in
    // the same way.
    ids[2] = mrl_call_mchan_send_stream_req(rig.mchan_, &sreq);
  });
  for (int32_t id : ids) EXPECT_GT(id, 0);
  EXPECT_EQ(rig.Pending(), 3u);
  rig.Run([&] { mrl_call_mchan_disable_current(rig.mchan_, "hand-over"); });
  EXPECT_EQ(rig.Pending(), 0u);
  EXPECT_EQ(mrl_call_mchan_get_current(rig.mchan_), nullptr);
  EXPECT_EQ(rig.Selector(), nullptr);
  EXPECT_STREQ(mrl_call_mchan_get_history(rig.mchan_), "Disable(hand-over): primary_chan --> null");
  EXPECT_TRUE(rig.log_.Has(kTag, "the current channel is released by hand-over"));
  {
    std::lock_guard<std::mutex> g(rig.calls_.mu);
    ASSERT_EQ(rig.calls_.finished.size(), 3u);
    std::vector<uint32_t> got;
    for (const auto& f : rig.calls_.finished) {
      EXPECT_FALSE(f.has_rsp);
      got.push_back(f.id);
    }
    // Both lists are sorted, as the order in which the map gives up its requests is no part of
    // what is promised.
    std::sort(got.begin(), got.end());
    std::vector<uint32_t> want(ids.begin(), ids.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  int32_t id = 0;
  rig.Run([&] { id = mrl_call_mchan_send_data_req(rig.mchan_, &req); });
  // The same code as for a path that is not established; the log line tells the two apart.
  EXPECT_EQ(id, -3);
  EXPECT_TRUE(rig.log_.Has(kTag, "cannot send data req, current channel is null"));
  // The primary channel still carries stream requests.
  rig.Run([&] { id = mrl_call_mchan_send_stream_req(rig.mchan_, &sreq); });
  EXPECT_GT(id, 0);
  // A reset brings the primary channel back as the current one.
  rig.Run([&] { mrl_call_mchan_reset(rig.mchan_, "back"); });
  EXPECT_EQ(mrl_call_mchan_get_current(rig.mchan_), rig.primary_);
  EXPECT_STREQ(mrl_call_mchan_get_history(rig.mchan_), "Reset(back): null --> primary_chan");
  // No new Establish is needed: disable and reset leave the established mark in place, and data
  // goes out once there is a current channel again.
  rig.Run([&] { id = mrl_call_mchan_send_data_req(rig.mchan_, &req); });
  EXPECT_GT(id, 0);
}

// A call that disables the channel from the finished-request callback gets
// each request reported once: the finished one is out of the map already.
TEST(MchanRequests, DisableFromTheFinishedCallbackReportsEachRequestOnce) {
  // Carries the media channel because the callback itself has to disable it. It is declared before
  // the rig and so outlives it, in case teardown still reports a request.
  struct Sink {
    mrl_call_mchan_t* mchan;
    std::vector<uint32_t> ids;  // on the queue only
  } sink{nullptr, {}};
  mrl_call_mchan_cb_t cb{};
  cb.on_req_finished = [](qrn_lumo_channel_t*, uint32_t id, qrn_lumo_msg_t*, qrn_lumo_msg_t*, void* u) {
    auto* k = static_cast<Sink*>(u);
    k->ids.push_back(id);
    // The size check stops the recursion. Disabling reports the remaining request through this
    // same callback while the first call is still running: ids goes from one entry to two inside
    // this line, and the inner call must not disable again.
    if (k->ids.size() == 1) mrl_call_mchan_disable_current(k->mchan, "from callback");
  };
  Rig rig;
  sink.mchan = rig.mchan_;
  ASSERT_TRUE(rig.InitWith(MRL_CALL_ROLE_INITIATOR, false, cb, &sink));
  rig.Establish();
  const mrl_call_mchan_data_req_t req{2, reinterpret_cast<const uint8_t*>("q"), 1};
  int32_t a = 0, b = 0;
  rig.Run([&] {
    a = mrl_call_mchan_send_data_req(rig.mchan_, &req);
    b = mrl_call_mchan_send_data_req(rig.mchan_, &req);
  });
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_TRUE(WaitFor([&] { return rig.PeerGot(QRN_LUMO_MSGID_DATA_REQ).size() == 2; }, 5000));
  const auto got = rig.PeerGot(QRN_LUMO_MSGID_DATA_REQ);
  const qrn_lumo_data_rsp_t rsp{0, 0, nullptr, 2, nullptr, 0};
  // Just one of the two requests is answered. The other can finish only through the disable made
  // by the callback.
  rig.Run([&] { EXPECT_TRUE(qrn_lumo_channel_send_data_rsp(rig.peer_, got[0].msg, &rsp)); });
  size_t n = 0;
  ASSERT_TRUE(WaitFor([&] {
    // ids has no lock, so it is read on the queue, where the callback writes it.
    rig.Run([&] { n = sink.ids.size(); });
    return n >= 2;
  }, 5000));
  rig.Run([&] {
    // Exactly two: had the answered request still been in the map during the disable, it would
    // have been reported again and made three.
    ASSERT_EQ(sink.ids.size(), 2u);
    EXPECT_NE(sink.ids[0], sink.ids[1]);
  });
}

// Stream requests carry an increasing sequence; an answer with stream
// information reaches the call; without primary channel -2.
TEST(MchanRequests, StreamRequestSequenceAndAnswer) {
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_PARTICIPANT));
  qrn_lumo_strm_req_t entry{0, 21, 4, 1, 0, {}, 0};
  // The list carries sequence 99, which must not reach the far end: the media channel puts in its
  // own counter, and the two requests arrive with 1 and 2.
  qrn_lumo_strm_req_list_t sreq{&entry, 1, 99};
  int32_t a = 0, b = 0;
  rig.Run([&] {
    a = mrl_call_mchan_send_stream_req(rig.mchan_, &sreq);
    b = mrl_call_mchan_send_stream_req(rig.mchan_, &sreq);
  });
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_TRUE(rig.log_.HasPart("LUMO TX STRM_REQ:"));
  ASSERT_TRUE(WaitFor([&] { return rig.PeerGot(QRN_LUMO_MSGID_STRM_REQ).size() == 2; }, 5000));
  const auto got = rig.PeerGot(QRN_LUMO_MSGID_STRM_REQ);
  std::vector<uint32_t> seqs;
  for (const auto& e : got)
    seqs.push_back(static_cast<const qrn_lumo_strm_req_list_t*>(qrn_lumo_msg_get_body(e.msg))->seq);
  // Sorted so that the check does not depend on the order of arrival.
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 2}));
  qrn_lumo_strm_info_t info{2, 21, 4, 0};
  const qrn_lumo_strm_rsp_t with_info{0, 0, nullptr, &info, 1};
  // Carries the same stream information as the good answer and differs in its result, so the
  // missing second callback can be put down to the result alone.
  const qrn_lumo_strm_rsp_t nok{1, 500, "no", &info, 1};
  rig.Run([&] {
    qrn_lumo_channel_send_strm_rsp(rig.peer_, got[0].msg, &with_info);
    qrn_lumo_channel_send_strm_rsp(rig.peer_, got[1].msg, &nok);
  });
  ASSERT_TRUE(WaitFor([&] { return rig.Pending() == 0; }, 5000));
  {
    std::lock_guard<std::mutex> g(rig.calls_.mu);
    EXPECT_EQ(rig.calls_.finished.size(), 2u);
    ASSERT_EQ(rig.calls_.infos.size(), 1u) << "only the answer with result 0";
    EXPECT_EQ(rig.calls_.infos[0], std::vector<uint32_t>{21});
  }
  // A channel-change request: the entry to drop goes OFF, the one to take ON.
  const mrl_call_mchan_ch_chg_req_t chg{{{5, 7, 2}, {5, 3, 1}}};
  int32_t c = 0;
  rig.Run([&] { c = mrl_call_mchan_send_ch_chg_req(rig.mchan_, &chg); });
  ASSERT_GT(c, 0);
  ASSERT_TRUE(WaitFor([&] { return rig.PeerGot(QRN_LUMO_MSGID_CH_CHG_REQ).size() == 1; }, 5000));
  const auto* cc = static_cast<const qrn_lumo_ch_chg_req_t*>(
      qrn_lumo_msg_get_body(rig.PeerGot(QRN_LUMO_MSGID_CH_CHG_REQ)[0].msg));
  ASSERT_NE(cc, nullptr);
  // The entries keep their order: channel 7, the one to drop, comes first with state 1, and
  // channel 3 follows with state 2.
  ASSERT_EQ(cc->count, 2u);
  EXPECT_EQ(cc->states[0].chan_id, 7u);
  EXPECT_EQ(cc->states[0].state, 1u);
  EXPECT_EQ(cc->states[1].chan_id, 3u);
  EXPECT_EQ(cc->states[1].state, 2u);
  // Its final state is reported once and the request leaves the map: a
  // later disable does not report it again.
  rig.Run([&] {
    const uint32_t key = static_cast<uint32_t>(c);
    qrn_lumo_msg_t* own = nullptr;
    ASSERT_TRUE(osm_hashmap_get_objpt(rig.mchan_->req_map, &key, sizeof key, reinterpret_cast<void**>(&own)));
    // The far end does not answer this request, so its completion is made up here, with a null
    // response, and handed to the handler on the queue.
    qrn_lumo_channel_reqst_t st{REQ_COMPLETED, own, nullptr};
    _mrl_call_mchan_on_lumo_channel_event(rig.primary_, QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST, &st, rig.mchan_);
    EXPECT_EQ(rig.mchan_->req_map->count, 0u);
    mrl_call_mchan_disable_current(rig.mchan_, "test");
  });
  {
    std::lock_guard<std::mutex> g(rig.calls_.mu);
    ASSERT_EQ(rig.calls_.finished.size(), 3u);
    EXPECT_EQ(rig.calls_.finished[2].id, static_cast<uint32_t>(c));
    EXPECT_EQ(rig.calls_.finished[2].msg_id, QRN_LUMO_MSGID_CH_CHG_REQ);
  }
  // Without primary channel (after close) and with missing arguments.
  rig.Run([&] {
    mrl_call_mchan_close(rig.mchan_);
    // The results tell the causes apart: -2 for a primary channel that is gone, -1 for a missing
    // argument. A data request without its argument differs from both and gives 0.
    EXPECT_EQ(mrl_call_mchan_send_stream_req(rig.mchan_, &sreq), -2);
    EXPECT_EQ(mrl_call_mchan_send_ch_chg_req(rig.mchan_, &chg), -2);
    EXPECT_EQ(mrl_call_mchan_send_stream_req(rig.mchan_, nullptr), -1);
    EXPECT_EQ(mrl_call_mchan_send_ch_chg_req(nullptr, &chg), -1);
    EXPECT_EQ(mrl_call_mchan_send_data_req(rig.mchan_, nullptr), 0);
  });
  EXPECT_TRUE(rig.log_.Has(kTag, "cannot send stream req, primary channel is null"));
}

// Received STRM requests pass a per-source sequence filter; every one is
// answered with result 0.
TEST(MchanRequests, StreamRequestSequenceFilter) {
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_PARTICIPANT));
  const struct {
    uint32_t seq;
    std::vector<uint32_t> srcids;
    // The rule behind these: an entry is dropped when the request's sequence is below the highest
    // one seen for its source, and kept when equal or above. After step one, sources 1 and 2 stand
    // at 5; sequence 3 is thus too old for 1 but new for 3.
    std::vector<uint32_t> kept;  // empty: no callback
  } steps[] = {
      {5, {1, 2}, {1, 2}},
      {3, {1, 3}, {3}},   // source 1 has 5 already
      {3, {1}, {}},       // nothing left: no callback
      {5, {1, 2}, {1, 2}},  // the same sequence is accepted again
      {9, {2}, {2}},
  };
  // Number of callbacks expected so far; it grows just in steps that keep a source, so a stray
  // callback shows up in the next comparison.
  size_t calls = 0;
  for (const auto& s : steps) {
    std::vector<qrn_lumo_strm_req_t> entries;
    for (uint32_t id : s.srcids) entries.push_back({0, id, 1, 1, 0, {}, 0});
    const qrn_lumo_strm_req_list_t list{entries.data(), static_cast<uint32_t>(entries.size()), s.seq};
    // PeerFinished never shrinks, so the wait has to look for one entry more than before this
    // request.
    const size_t before = rig.PeerFinished().size();
    qrn_lumo_msg_t* m = nullptr;
    rig.Run([&] { m = qrn_lumo_channel_send_strm_req(rig.peer_, &list); });
    ASSERT_NE(m, nullptr);
    // The result is stored and checked after the release below, because a failing ASSERT returns
    // from the test at once and would leave m unreleased.
    const bool answered = WaitFor([&] { return rig.PeerFinished().size() == before + 1; }, 5000);
    qrn_lumo_msg_release(m);
    ASSERT_TRUE(answered) << s.seq;
    const ChEvent fin = rig.PeerFinished().back();
    ASSERT_NE(fin.rsp, nullptr);
    const auto* rsp = static_cast<const qrn_lumo_strm_rsp_t*>(qrn_lumo_msg_get_body(fin.rsp));
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->nok, 0u) << s.seq;
    std::lock_guard<std::mutex> g(rig.calls_.mu);
    if (!s.kept.empty()) {
      ASSERT_EQ(rig.calls_.strm_reqs.size(), ++calls) << s.seq;
      EXPECT_EQ(rig.calls_.strm_reqs.back(), s.kept) << s.seq;
    } else {
      EXPECT_EQ(rig.calls_.strm_reqs.size(), calls) << s.seq;
    }
  }
  EXPECT_TRUE(rig.log_.Has(kTag, "discarding STRM_REQ for too old seq. latest_seq:5  received_seq:3"));
  EXPECT_TRUE(rig.log_.HasPart("LUMO RX STRM_REQ:"));
}

// RESET and NOTIFY_STRM requests of the far end reach the call and are
// answered with result 0.
TEST(MchanRequests, ResetAndNotifyAreAnswered) {
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
  qrn_lumo_strm_src_t srcs[2] = {{1, 2}, {3, 4}};
  const qrn_lumo_reset_req_t reset{true, srcs, 2};
  qrn_lumo_strm_info_t infos[2] = {{0, 8, 1, 0}, {1, 9, 1, 2}};
  const qrn_lumo_strm_info_list_t notify{infos, 2};
  // Both requests go out through SendRaw, so their answers arrive as raw bytes and have to be
  // decoded here by hand.
  rig.SendRaw(QRN_LUMO_MSGID_RESET_REQ, &reset);
  rig.SendRaw(QRN_LUMO_MSGID_NOTIFY_STRM_REQ, &notify);
  ASSERT_TRUE(WaitFor([&] { return rig.RawResponses().size() == 2; }, 5000));
  // A raw answer does not say which message it is, so each body is tried with both ids; one that
  // decodes gives a result whose nok must be 0.
  const uint16_t rsp_ids[] = {QRN_LUMO_MSGID_RESET_FRSP, QRN_LUMO_MSGID_NOTIFY_STRM_FRSP};
  const auto raw = rig.RawResponses();
  for (size_t i = 0; i < raw.size(); ++i) {
    // The packed struct wants a non-const pointer. It points into raw, which therefore has to stay
    // alive through the decoding.
    const qrn_lumo_packed_t p{reinterpret_cast<uint8_t*>(const_cast<char*>(raw[i].data())), raw[i].size()};
    bool decoded = false;
    for (uint16_t id : rsp_ids) {
      qrn_lumo_msg_t* m = qrn_lumo_msg_create_with_packed(nullptr, rig.zone_, id, &p);
      const auto* r = static_cast<const qrn_lumo_result_t*>(qrn_lumo_msg_get_body(m));
      if (r) {
        decoded = true;
        EXPECT_EQ(r->nok, 0u);
      }
      // After the last use of r, which points into this message's body.
      qrn_lumo_msg_release(m);
    }
    EXPECT_TRUE(decoded);
  }
  // The answers may be in before the queue has finished its work for these requests; the barrier
  // comes before the recorded callbacks are counted.
  rig.Run([] {});
  std::lock_guard<std::mutex> g(rig.calls_.mu);
  ASSERT_EQ(rig.calls_.resets.size(), 1u);
  // First the flag, recorded as 1 for true, then the number of sources.
  EXPECT_EQ(rig.calls_.resets[0], (std::pair<uint8_t, uint32_t>{1, 2}));
  ASSERT_EQ(rig.calls_.infos.size(), 1u);
  EXPECT_EQ(rig.calls_.infos[0], (std::vector<uint32_t>{8, 9}));
}

// Two calls' media channels facing each other: a media command sent as a
// data request by one end reaches the other end's call, whose answer comes
// back to the first as the finished request with both bodies.
TEST(MchanRequests, TwoEndsExchangeADataRequest) {
  // Works without a Rig, because here both ends are media channels, one on each session, and not a
  // media channel facing a bare channel.
  qrn_loopback::SessPair pair;
  qrn_sess_t* server = pair.OpenServer();
  ASSERT_NE(server, nullptr);
  osm_zone_t* zone = osm_zone_create("mchan-ends");
  mrl_config_t* config = mrl_config_create("mchan-ends");
  mrl_stat_t* stat = mrl_stat_create();
  qrn_user_agent_t* ua = qrn_user_agent_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  mrl_call_mchan_t* a = mrl_call_mchan_create(zone, "mchan-a", pair.queue());
  mrl_call_mchan_t* b = mrl_call_mchan_create(zone, "mchan-b", pair.queue());
  Calls ca, cb;
  const mrl_call_mchan_cb_t table = Calls::Table();
  pair.Run([&] {
    ASSERT_TRUE(mrl_call_mchan_create_primary(a, pair.client(), "call-2"));
    ASSERT_TRUE(mrl_call_mchan_create_primary(b, server, "call-2"));
    // Ids can be exchanged once both primary channels exist: each init takes the other side's id,
    // so creating and initialising one end before the other would not do.
    const uint64_t id_a = mrl_call_mchan_get_primary(a)->hdr.src_chan_id;
    const uint64_t id_b = mrl_call_mchan_get_primary(b)->hdr.src_chan_id;
    mrl_call_mchan_set_config(a, config, stat, "alice", "call-2", "", ua, 1, 0);
    mrl_call_mchan_set_config(b, config, stat, "bob", "call-2", "", ua, 1, 0);
    mrl_call_mchan_init(a, MRL_CALL_ROLE_INITIATOR, id_b, &table, &ca);
    mrl_call_mchan_init(b, MRL_CALL_ROLE_PARTICIPANT, id_a, &table, &cb);
    mrl_call_mchan_set_path_established(a);
    mrl_call_mchan_set_path_established(b);
  });
  const mrl_call_mchan_data_req_t req{2, reinterpret_cast<const uint8_t*>("START"), 5};
  int32_t id = 0;
  pair.Run([&] { id = mrl_call_mchan_send_data_req(a, &req); });
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(cb.mu);
    return cb.data.size() == 1;
  }, 5000));
  uint32_t rx_id = 0;
  {
    std::lock_guard<std::mutex> g(cb.mu);
    EXPECT_EQ(cb.data[0].kind, MRL_CALL_MCHAN_DATA_REQ_RECEIVED);
    EXPECT_EQ(cb.data[0].req, "START");
    // The id as side b knows the request. The answer must use it; a's own number, id, is what
    // comes back in a's finished record.
    rx_id = cb.data[0].id;
  }
  const qrn_lumo_data_rsp_t rsp{0, 0, nullptr, 2, reinterpret_cast<const uint8_t*>("STARTED"), 7};
  bool answered = false;
  pair.Run([&] { answered = mrl_call_mchan_send_data_rsp(b, rx_id, &rsp); });
  EXPECT_TRUE(answered);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(ca.mu);
    return ca.data.size() == 1;
  }, 5000));
  {
    std::lock_guard<std::mutex> g(ca.mu);
    EXPECT_EQ(ca.data[0].kind, MRL_CALL_MCHAN_DATA_REQ_FINISHED);
    EXPECT_EQ(ca.data[0].id, static_cast<uint32_t>(id));
    EXPECT_EQ(ca.data[0].req, "START");
    EXPECT_EQ(ca.data[0].rsp, "STARTED");
  }
  pair.Run([&] {
    // Both ends are closed on the queue before their references are dropped, and the empty Run
    // after the releases lets queued work finish before the objects they were configured with are
    // released.
    mrl_call_mchan_close(a);
    mrl_call_mchan_close(b);
  });
  mrl_call_mchan_release(a);
  mrl_call_mchan_release(b);
  pair.Run([] {});
  qrn_user_agent_release(ua);
  mrl_stat_release(stat);
  mrl_config_release(config);
  osm_obj_release_default(zone);
}

// ---- path changes, reset, update ----------------------------------------------------------

// A path change moves the current channel (and its history); a P2P channel
// reports connected and, when it closes, disconnected; reset goes back to
// the primary channel and closes the other one.
TEST(MchanPaths, PathChangeResetAndP2p) {
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
  // Two channels made by hand, so that the selector's path changes can be played without a real
  // selection. relay sits on the client session, where media sent by the server arrives; p2p has
  // no session at all.
  qrn_lumo_channel_t* relay = nullptr;
  qrn_lumo_channel_t* p2p = nullptr;
  rig.Run([&] {
    relay = qrn_lumo_channel_create("relay_chan", rig.pair_.queue(), rig.zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr,
                                    "call-1", nullptr, rig.pair_.client());
    p2p = qrn_lumo_channel_create("p2p_chan", rig.pair_.queue(), rig.zone_, QRN_LUMO_CHANNEL_P2P, nullptr, "call-1",
                                  nullptr, nullptr);
  });
  ASSERT_NE(relay, nullptr);
  ASSERT_NE(p2p, nullptr);
  qrn_lumo_selector_t* sel = rig.Selector();
  // A state change only writes the history line (no round open: no paths).
  rig.Run([&] { _mrl_call_mchan_on_lumo_selector_event(sel, QRN_LUMO_SELECTOR_EVT_STATE, nullptr, rig.mchan_); });
  EXPECT_STREQ(mrl_call_mchan_get_history(rig.mchan_), "IDLE: null vs null");
  EXPECT_TRUE(rig.log_.Has(kTag, "PASSIVE selector state changed, IDLE: null vs null"));
  EXPECT_EQ(mrl_call_mchan_get_current(rig.mchan_), rig.primary_);
  rig.Run([&] { _mrl_call_mchan_on_lumo_selector_event(sel, QRN_LUMO_SELECTOR_EVT_PATH_CHANGED, relay, rig.mchan_); });
  EXPECT_EQ(mrl_call_mchan_get_current(rig.mchan_), relay);
  EXPECT_STREQ(mrl_call_mchan_get_history(rig.mchan_), "Changed path: primary_chan --> relay_chan");
  // Becoming the current channel is not enough to report connected; a MULTIPLEX path leaves the
  // counter at 0.
  EXPECT_EQ(rig.calls_.p2p_up, 0);
  // The new path's session hands its media to the call.
  rig.Run([&] { EXPECT_EQ(qrn_sess_send_media(rig.server_, reinterpret_cast<const uint8_t*>("rtp!"), 4), 0); });
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(rig.calls_.mu);
    return rig.calls_.media.size() == 1;
  }, 5000));
  EXPECT_EQ(rig.calls_.media[0], "rtp!");
  rig.Run([&] { _mrl_call_mchan_on_lumo_selector_event(sel, QRN_LUMO_SELECTOR_EVT_PATH_CHANGED, p2p, rig.mchan_); });
  EXPECT_EQ(mrl_call_mchan_get_current(rig.mchan_), p2p);
  EXPECT_EQ(qrn_lumo_channel_get_state(relay), QRN_LUMO_CHANNEL_CLOSED) << "the former path is closed";
  EXPECT_EQ(rig.calls_.p2p_up, 1);
  // A reference to the live history, so the entry added by the reset below shows up through it.
  // The primary channel set at init is not in it: the first entry is the first change of path.
  const std::vector<mrl_stat_mchan_entry_t>& hist = rig.stat_->mchan;
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_STREQ(hist[0].desc, "relay_chan");
  EXPECT_STREQ(hist[1].desc, "p2p_chan");
  // The P2P channel was created without a session, so there is no remote address to note.
  EXPECT_STREQ(hist[1].remote, "");
  // Reset: back to the primary channel; the P2P channel closes and reports it.
  rig.Run([&] { mrl_call_mchan_reset(rig.mchan_, "so"); });
  EXPECT_EQ(mrl_call_mchan_get_current(rig.mchan_), rig.primary_);
  EXPECT_STREQ(mrl_call_mchan_get_history(rig.mchan_), "Reset(so): p2p_chan --> primary_chan");
  EXPECT_EQ(rig.Selector(), nullptr);
  ASSERT_EQ(hist.size(), 3u);
  EXPECT_STREQ(hist[2].desc, "primary_chan");
  rig.Run([&] {
    // A CLOSED event of a P2P channel the media channel still listens to.
    const qrn_lumo_result_t r{0, 1, "bye"};
    _mrl_call_mchan_on_lumo_channel_event(p2p, QRN_LUMO_CHANNEL_EVT_CLOSED, const_cast<qrn_lumo_result_t*>(&r),
                                          rig.mchan_);
    _mrl_call_mchan_on_lumo_channel_event(relay, QRN_LUMO_CHANNEL_EVT_CLOSED, const_cast<qrn_lumo_result_t*>(&r),
                                          rig.mchan_);
  });
  // The counter covers the whole test, including the reset above. The relay's CLOSED event goes
  // through the same handler and adds nothing.
  EXPECT_EQ(rig.calls_.p2p_down, 1) << "only a P2P channel";
  rig.Run([&] { mrl_call_mchan_reset(rig.mchan_, "again"); });
  EXPECT_TRUE(rig.log_.Has(kTag, "Already using primary channel"));
  // The test's own references from creation; the media channel closes channels it leaves, but
  // these two still have to be released here.
  rig.Run([&] {
    qrn_lumo_channel_release(relay);
    qrn_lumo_channel_release(p2p);
  });
}

// Update: a new channel id and session reopen the primary channel; with
// restart a new selector starts; before init nothing is reopened.
TEST(MchanPaths, UpdateReopensThePrimaryChannel) {
  {
    Rig rig;
    ASSERT_TRUE(rig.Primary());
    rig.Run([&] { mrl_call_mchan_update(rig.mchan_, rig.pair_.client(), 5, true); });
    EXPECT_TRUE(rig.log_.Has(kTag, "cannot reopen mchan, not initialized"));
    // Nothing is reopened, yet the new channel id is kept in the stored primary address.
    EXPECT_EQ(rig.mchan_->primary_addr.chan_id, 5u);
  }
  Rig rig;
  ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_INITIATOR));
  // Removes the selector first, so that the calls below show whether it was the update that
  // brought one back.
  rig.Run([&] { mrl_call_mchan_stop(rig.mchan_); });
  EXPECT_EQ(rig.Selector(), nullptr);
  // Without a session nothing is reopened: the primary channel keeps its own.
  rig.Run([&] { mrl_call_mchan_update(rig.mchan_, nullptr, 66, false); });
  EXPECT_TRUE(rig.log_.HasPart("sess is null"));
  EXPECT_EQ(qrn_lumo_channel_get_session(rig.primary_), rig.pair_.client());
  // The id passed along with the null session must not be taken over either.
  EXPECT_NE(rig.primary_->hdr.dst_chan_id, 66u);
  rig.Run([&] { mrl_call_mchan_update(rig.mchan_, rig.pair_.client(), 77, false); });
  EXPECT_EQ(rig.primary_->hdr.dst_chan_id, 77u);
  EXPECT_STREQ(mrl_call_mchan_get_history(rig.mchan_), "Updated primary channel (UDP)");
  EXPECT_EQ(rig.Selector(), nullptr) << "no restart, no selector";
  // Id 0 leaves the destination at 77, and restart makes a new selector. The role is still
  // INITIATOR, so this one is PASSIVE and starts without candidates.
  rig.Run([&] { mrl_call_mchan_update(rig.mchan_, rig.pair_.client(), 0, true); });
  EXPECT_EQ(rig.primary_->hdr.dst_chan_id, 77u) << "0 keeps the id";
  EXPECT_TRUE(rig.SelectorStarted());
  // The primary address is the session's remote address.
  const osm_sockaddr_t want = rig.pair_.server().SockAddr();
  EXPECT_EQ(PrettyAddr(rig.mchan_->primary_addr.addr.addr), PrettyAddr(want));
  // A responder's restart waits for candidates again, with a new candidate request.
  Rig active("{\"mpmcp\": 60}");
  // The delay of 60 s runs on the ordinary clock here and keeps the timer pending while the test
  // looks at it.
  ASSERT_TRUE(active.Init(MRL_CALL_ROLE_RESPONDER));
  active.Run([&] { mrl_call_mchan_stop(active.mchan_); });
  EXPECT_EQ(active.mchan_->mcp_timer, nullptr);
  active.Run([&] { mrl_call_mchan_update(active.mchan_, active.pair_.client(), 0, true); });
  EXPECT_NE(active.mchan_->mcp_timer, nullptr);
  EXPECT_FALSE(active.SelectorStarted());
}

// ---- arguments and lifetime ----------------------------------------------------------------

TEST(MchanLife, ArgumentFaultsAndRelease) {
  Rig rig;
  qrn_user_agent_t* ua = rig.ua_;
  const struct {
    // In each row exactly one flag is false, so the expected text can be traced to a single
    // missing argument.
    bool mchan, config, stat, user, comm, key, agent;
    const char* text;
  } cases[] = {
      {false, true, true, true, true, true, true, "call_mchan is null"},
      {true, false, true, true, true, true, true, "config is null"},
      {true, true, false, true, true, true, true, "stat is null"},
      {true, true, true, false, true, true, true, "user_id is null"},
      {true, true, true, true, false, true, true, "comm_id is null"},
      {true, true, true, true, true, false, true, "fald_key is null"},
      {true, true, true, true, true, true, false, "user_agent is null"},
  };
  for (const auto& c : cases) {
    // Clears lines of the previous rows, so the text found belongs to this call.
    rig.log_.Clear();
    mrl_call_mchan_set_config(c.mchan ? rig.mchan_ : nullptr, c.config ? rig.config_ : nullptr,
                              c.stat ? rig.stat_ : nullptr, c.user ? "u" : nullptr, c.comm ? "c" : nullptr,
                              c.key ? "k" : nullptr, c.agent ? ua : nullptr, 0, 0);
    EXPECT_TRUE(rig.log_.HasPart(c.text)) << c.text;
    // A refused call stores nothing, even if the missing argument comes after config: the last row
    // passes a valid config and the field must still be null.
    EXPECT_EQ(rig.mchan_->config, nullptr) << c.text;
  }
  EXPECT_FALSE(mrl_call_mchan_get_initialized(nullptr));
  EXPECT_TRUE(rig.log_.HasPart("cannot get initialized state of mchan, mchan is null"));
  EXPECT_FALSE(mrl_call_mchan_retain(nullptr));
  EXPECT_EQ(mrl_call_mchan_get_history(nullptr), nullptr);
  EXPECT_FALSE(mrl_call_mchan_create_primary(nullptr, nullptr, "c"));
  ASSERT_TRUE(rig.Primary());
  // The first primary channel exists, so a second creation is refused instead of replacing it.
  rig.Run([&] { EXPECT_FALSE(mrl_call_mchan_create_primary(rig.mchan_, rig.pair_.client(), "c")); });
  EXPECT_TRUE(rig.log_.HasPart("the primary LUMO channel was already created"));
  // Init without primary channel (closed) is refused.
  rig.Run([&] {
    // Close takes the primary channel away, and init right after it must give up and leave the
    // media channel uninitialised.
    mrl_call_mchan_close(rig.mchan_);
    mrl_call_mchan_init(rig.mchan_, MRL_CALL_ROLE_INITIATOR, 1, nullptr, nullptr);
  });
  EXPECT_TRUE(rig.log_.HasPart("the primary LUMO channel is already released"));
  EXPECT_FALSE(mrl_call_mchan_get_initialized(rig.mchan_));
  // A media channel without channels goes at its last release, with its notification.
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "mchan-q", OSM_WQ_PRIO_DEFAULT);
  int released = 0;
  // Zone and name may be null, but the queue may not, as the creation with a null queue further
  // down shows.
  mrl_call_mchan_t* m = mrl_call_mchan_create(nullptr, nullptr, q);
  ASSERT_NE(m, nullptr);
  mrl_call_mchan_set_release_notify(m, [](mrl_call_mchan_t*, void* u) { ++*static_cast<int*>(u); }, &released);
  // Makes two references, so the first release must not notify and the second must. The counter is
  // read right after each release, so the notification has to run within the release itself.
  ASSERT_TRUE(mrl_call_mchan_retain(m));
  mrl_call_mchan_release(m);
  EXPECT_EQ(released, 0);
  mrl_call_mchan_release(m);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(mrl_call_mchan_create(nullptr, "x", nullptr), nullptr);
  osm_workqueue_release(q);
}

// A media channel with its primary channel and selector goes after close
// and the last release, once their finalizers have run.
TEST(MchanLife, ReleasedAfterCloseOnceChannelsAreGone) {
  // Lives outside the rig's scope, because the notification is expected after the rig has been
  // destroyed.
  int released = 0;
  {
    Rig rig;
    ASSERT_TRUE(rig.Init(MRL_CALL_ROLE_RESPONDER));
    // Both fields are set directly, the data before the function that uses it.
    rig.mchan_->release_data = &released;
    rig.mchan_->release_fn = [](mrl_call_mchan_t*, void* u) { ++*static_cast<int*>(u); };
  }
  // Remembers whether the test clock was on already, so that the last line switches it off again
  // just when this test was the one to need it.
  const bool manual = kdispatch_testclock_enabled();
  // The last reference is gone, but the channels and the selector still have finalizers to run.
  // Timers are run out until the counter shows exactly one release.
  EXPECT_TRUE(RunOutTimers([&] { return released == 1; }));
  if (!manual) kdispatch_testclock_disable();
}

}  // namespace
