// The participant send operations over two loopback sessions: requests are
// taken raw off the server session and read with protoc against the schema;
// responses answer raw requests the server sends to an instance, and their
// bytes are read the same way.
#include "signalling/umbel/qrn_umbel_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_array.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/qrn_ue_info.h"
#include "signalling/umbel/qrn_umbel_body.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_int.h"
#include "signalling/umbel/qrn_umbel_obj.h"
#include "signalling/umbel/qrn_umbel_participate.h"
#include "signalling/umbel/qrn_umbel_pull_push.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_so.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"
#include "signalling/umbel/qrn_umbel_unavail.h"
#include "signalling/umbel/qrn_umbel_verify.h"
#include "signalling/umbel/tests/qrn_umbel_sess_pair.h"
#include "signalling/umbel/tests/qrn_umbel_test_params.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

// ---- reading protoc's text form ----

// Field path ("ua.os_name", "features.fid") -> values in order, for one body.
using Fields = std::multimap<std::string, std::string>;

Fields Flatten(const std::string& text, const std::string& under) {
  Fields out;
  std::vector<std::string> path;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    line = line.substr(b);
    if (line == "}") {
      if (!path.empty()) path.pop_back();
      continue;
    }
    if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
      path.push_back(line.substr(0, line.size() - 2));
      continue;
    }
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string key;
    for (const auto& p : path) key += p + ".";
    key += line.substr(0, colon);
    if (key.compare(0, under.size(), under) != 0) continue;
    out.emplace(key.substr(under.size()), line.substr(colon + 2));
  }
  return out;
}

std::string Q(const std::string& s) { return "\"" + s + "\""; }

std::string Get(const Fields& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? std::string("<absent>") : it->second;
}

std::vector<std::string> All(const Fields& f, const std::string& key) {
  std::vector<std::string> v;
  auto range = f.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) v.push_back(it->second);
  return v;
}

// The bytes of a quoted, C-escaped text as protoc prints bytes fields.
std::string Unquote(const std::string& q) {
  std::string out;
  if (q.size() < 2) return out;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    char c = q[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = q[++i];
    if (e >= '0' && e <= '7') {
      int v = 0;
      for (int k = 0; k < 3 && i < q.size() - 1 && q[i] >= '0' && q[i] <= '7'; ++k, ++i) v = v * 8 + (q[i] - '0');
      --i;
      out += static_cast<char>(v);
    } else if (e == 'n') {
      out += '\n';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 't') {
      out += '\t';
    } else {
      out += e;  // \" \' \\ stand for themselves
    }
  }
  return out;
}

struct Decoded {
  std::string text;  // protoc's whole output
  Fields hdr;        // "cid", "src_chan_id", ...
  Fields body;       // the body member's fields
};

Decoded Decode(const std::string& packed, const std::string& member) {
  Decoded d;
  d.text = ProtocDecode(packed);
  d.hdr = Flatten(d.text, "hdr.");
  d.body = Flatten(d.text, "body." + member + ".");
  return d;
}

constexpr uint64_t kNoPeer = 0x7ffe0001;  // a channel id no instance has
constexpr uint32_t kFinal = REQ_COMPLETED;

// A request the server sends an instance, and the member its answer is
// printed under.
struct RspKind {
  const qrn_umbel_module_t* req;
  const char* member;
};
const RspKind kSetupRsp{&qrn_umbel_setup_req_module, "setup_rsp"};
const RspKind kVerifyRsp{&qrn_umbel_verify_req_module, "verify_rsp"};
const RspKind kConnRsp{&qrn_umbel_conn_req_module, "conn_rsp"};
const RspKind kRelRsp{&qrn_umbel_rel_req_module, "rel_rsp"};
const RspKind kUpdRsp{&qrn_umbel_upd_req_module, "upd_rsp"};
const RspKind kInfoRsp{&qrn_umbel_info_req_module, "info_rsp"};
const RspKind kSoRsp{&qrn_umbel_so_req_module, "so_rsp"};
const RspKind kHoRsp{&qrn_umbel_ho_req_module, "ho_rsp"};
const RspKind kMcpRsp{&qrn_umbel_mcp_req_module, "mcp_rsp"};
const RspKind kParticipateRsp{&qrn_umbel_participate_req_module, "participate_rsp"};
const RspKind kPullRsp{&qrn_umbel_pull_req_module, "pull_rsp"};
const RspKind kPushRsp{&qrn_umbel_push_req_module, "push_rsp"};
const RspKind kSubpushRsp{&qrn_umbel_subpush_req_module, "subpush_rsp"};
const RspKind kConrxRsp{&qrn_umbel_conrx_req_module, "conrx_rsp"};
const RspKind kUnavailRsp{&qrn_umbel_unavail_req_module, "unavail_rsp"};

struct RxReq {
  int32_t req_id;
  uint32_t msg_id;
};

struct ReqCase;

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osm_init();
    mgr_ = qrn_umbel_mgr_get();
    // Every request is answered, so no transaction outlives the test.
    pair_.server_answer = [](qrn_sess_t* s, const UmbelCaptured& c) { AnswerAsServer(s, c); };
    ASSERT_NE(pair_.client(), nullptr);
    server_ = pair_.OpenServer();
    ASSERT_NE(server_, nullptr);
    ctoken_ = "client-token";
    SetTestCommFull(&comm_, ctoken_);
    comm_.svc_id = "svc-A";
    SetTestConf(&conf_);
    conf_.room_attrs[0] = 1;
    conf_.room_attr_cnt = 1;
    conf_.ctoken = View(ctoken_);
    conf_.tgt_svc_id = "tgt-C";
    SetTestUeFull(&ue_);  // MakeCall and MakeConf set the role
    handler_.on_rx_req = &SendTest::OnRxReq;
    handler_.user_data = this;
  }

  // A final OK response of the request's kind, with src_chan_id 0 so that it
  // does not establish the sender's channel.
  static void AnswerAsServer(qrn_sess_t* s, const UmbelCaptured& c) {
    const qrn_umbel_module_t* mod = qrn_umbel_body_module(qrn_umbel_msg_id(QRN_MSG_TYPE_FRSP, c.msg_id & 0xff));
    if (mod == nullptr) return;
    qrn_umbel_body_t* b = qrn_umbel_obj_create(mod, true, __func__, __LINE__);
    qrn_umbel_msg_t* m = qrn_umbel_obj_get_container(b, __func__, __LINE__);
    qrn_umbel_msg_set_cid(m, "srv-call");
    qrn_umbel_msg_set_src_chan_id(m, 0);
    std::string packed = UmbelPack(m);
    qrn_umbel_obj_release(b, "srv-rsp", __func__, __LINE__);
    qrn_sess_send_rsp(s, c.req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
  }

  void TearDown() override {
    // Requests still open are ended (sent ones cancelled, received ones
    // answered), so every instance goes down to zero here.
    for (qrn_umbel_t* u : umbels_) {
      pair_.Run([&] {
        for (qrn_umbel_req_ctx_t* c = u->req_head; c != nullptr;) {
          qrn_umbel_req_ctx_t* next = c->next;
          if (c->rx)
            EndRx(u, c);
          else
            qrn_umbel_cancel_req(u, c->req_id);
          c = next;
        }
      });
      EXPECT_TRUE(WaitUntil([&] { return u->req_head == nullptr; })) << "contexts left";
      pair_.Run([&] { qrn_umbel_release(u); });
    }
    umbels_.clear();
  }

  // A final response of the request's own kind with an empty body, for
  // requests the test leaves unanswered.
  static void EndRx(qrn_umbel_t* u, qrn_umbel_req_ctx_t* c) {
    uint32_t rsp_id = qrn_umbel_msg_id(QRN_MSG_TYPE_FRSP, c->msg_id & 0xff);
    const qrn_umbel_module_t* mod = qrn_umbel_body_module(rsp_id);
    if (mod != nullptr) {
      qrn_umbel_body_t* b = qrn_umbel_obj_create(mod, true, __func__, __LINE__);
      _qrn_umbel_send_rsp(u, c, c->req_id, true, qrn_umbel_obj_get_container(b, __func__, __LINE__));
      qrn_umbel_obj_release(b, "end-rx", __func__, __LINE__);
    } else {
      qrn_umbel_msg_t* m = qrn_umbel_msg_create(rsp_id);
      _qrn_umbel_send_rsp(u, c, c->req_id, true, m);
      qrn_umbel_msg_release(m);
    }
  }

  qrn_umbel_t* Keep(qrn_umbel_t* u) {
    EXPECT_NE(u, nullptr);
    if (u != nullptr) umbels_.push_back(u);
    return u;
  }
  qrn_umbel_t* MakeCall(uint32_t ue_type) {
    ue_.ue_type = ue_type;
    return Keep(qrn_umbel_mgr_create_for_comm(mgr_, &comm_, &ue_, &handler_, pair_.queue()));
  }
  qrn_umbel_t* MakeConf() {
    ue_.ue_type = QRN_UMBEL_UE_CONF;
    return Keep(qrn_umbel_mgr_create_for_conf(mgr_, &conf_, &ue_, &handler_, pair_.queue()));
  }
  // The channel established towards a peer that is no instance here: the
  // server session's tap still records what is sent.
  void EstablishToNowhere(qrn_umbel_t* u) {
    pair_.Run([&] {
      u->chan_state = QRN_UMBEL_CHAN_ESTABLISHED;
      u->peer_chan_id = kNoPeer;
    });
  }

  // Runs every case on `u` and checks header, fields and credential.
  void CheckRequests(qrn_umbel_t* u, const std::vector<ReqCase>& cases, uint64_t want_dst);
  // The opening cases before the handshake (no destination channel), the
  // others once the channel is established.
  void CheckBeforeAndAfterHandshake(qrn_umbel_t* u, const std::vector<ReqCase>& opening,
                                    const std::vector<ReqCase>& established) {
    CheckRequests(u, opening, 0);
    EstablishToNowhere(u);
    CheckRequests(u, established, kNoPeer);
  }

  // Sends one request on the client session; returns the raw bytes the
  // server session received (empty when the send failed).
  std::string SendAndCapture(const std::function<int32_t(qrn_sess_t*)>& send, uint32_t want_msg_id) {
    size_t before = pair_.ServerRequests().size();
    int32_t id = -100;
    pair_.Run([&] { id = send(pair_.client()); });
    EXPECT_GT(id, 0);
    if (id <= 0) return {};
    EXPECT_TRUE(pair_.WaitServerRequests(before + 1));
    auto reqs = pair_.ServerRequests();
    if (reqs.size() <= before) return {};
    EXPECT_EQ(reqs[before].msg_id, want_msg_id);
    return reqs[before].body;
  }

  static void OnRxReq(qrn_umbel_t* u, int32_t req_id, uint32_t, qrn_sess*, qrn_umbel_msg_t* msg, void* user) {
    auto* self = static_cast<SendTest*>(user);
    if (self->answer_) self->answer_(u, req_id);
    std::lock_guard<std::mutex> g(self->mu_);
    self->rx_.push_back({req_id, qrn_umbel_msg_get_msg_id(msg)});
    self->cv_.notify_all();
  }

  // A request of `mod` sent raw by the server to instance `to`; returns the
  // server's request id and the instance's (-1 when it did not arrive).
  std::pair<int32_t, int32_t> ServerAsks(const qrn_umbel_module_t* mod, qrn_umbel_t* to) {
    qrn_umbel_body_t* b = qrn_umbel_obj_create(mod, true, __func__, __LINE__);
    qrn_umbel_msg_t* m = qrn_umbel_obj_get_container(b, __func__, __LINE__);
    qrn_umbel_msg_set_cid(m, "srv-call");
    qrn_umbel_msg_set_src_chan_id(m, 4242);
    qrn_umbel_msg_set_dst_chan_id(m, to->id);
    std::string packed = UmbelPack(m);
    qrn_umbel_obj_release(b, "raw-req", __func__, __LINE__);
    return ServerAsksRaw(qrn_umbel_msg_id(QRN_MSG_TYPE_REQ, mod->code), packed);
  }
  std::pair<int32_t, int32_t> ServerAsksRaw(uint32_t msg_id, const std::string& packed) {
    size_t before;
    {
      std::lock_guard<std::mutex> g(mu_);
      before = rx_.size();
    }
    int32_t raw = pair_.SendRaw(server_, msg_id, packed, 3000);
    EXPECT_GT(raw, 0);
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(5), [&] { return rx_.size() > before; })) return {raw, -1};
    EXPECT_EQ(rx_[before].msg_id, msg_id);
    return {raw, rx_[before].req_id};
  }

  // The server asks `to` a request of the kind, `answer` answers it (with
  // 0), and the response the server got is decoded. The final
  // answer ends the server transaction: a second one finds nothing.
  void AnswerFinal(const RspKind& kind, qrn_umbel_t* to, const std::function<int32_t(int32_t)>& answer, Decoded* out) {
    // The lambdas copy the binding (`id = id`): clang 14 cannot capture a
    // structured binding directly.
    auto [raw, id] = ServerAsks(kind.req, to);
    ASSERT_GT(id, 0);
    int32_t got = -100;
    pair_.Run([&, id = id] { got = answer(id); });
    EXPECT_EQ(got, 0);
    *out = Decode(RawRsp(raw, kFinal), kind.member);
    EXPECT_TRUE(WaitUntil([&, id = id] { return _qrn_umbel_find_req_ctx(to, id) == nullptr; }));
    pair_.Run([&, id = id] { got = answer(id); });
    EXPECT_EQ(got, QRN_ERR_RSC_NOT_FOUND);
  }

  // The response body the server received in `state` for its request `raw`.
  std::string RawRsp(int32_t raw, uint32_t state) {
    EXPECT_TRUE(pair_.WaitRawState(raw, state)) << "state " << state;
    for (const auto& s : pair_.RawStates(raw))
      if (s.first == state) return s.second;
    return {};
  }

  template <class P>
  bool WaitUntil(P pred) {
    for (int i = 0; i < 200; ++i) {
      bool ok = false;
      pair_.Run([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  UmbelSessPair pair_;
  qrn_sess_t* server_ = nullptr;
  qrn_umbel_mgr_t* mgr_ = nullptr;
  std::string ctoken_;
  qrn_umbel_comm_param_t comm_{};
  qrn_umbel_conf_param_t conf_{};
  qrn_umbel_ue_param_t ue_{};
  qrn_umbel_handler_t handler_{};
  std::vector<qrn_umbel_t*> umbels_;
  std::function<void(qrn_umbel_t*, int32_t)> answer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RxReq> rx_;
};

// Whether an assertion line holding `text` was logged.
bool Asserted(LogCapture& cap, const std::string& text) {
  for (const auto& l : cap.Lines())
    if (l.tag == "ASSERT" && l.text.find(text) != std::string::npos) return true;
  return false;
}

// Runtime arrays built for one call and released with the test.
struct Arrays {
  Arrays() {
    features = osm_array_create(nullptr);
    tgt_ue = osm_array_create(nullptr);
    data_svcs = osm_array_create(nullptr);
    for (uint32_t fid : {7u, 9u}) {
      qrn_feat_register_t* f = qrn_feat_register_create(fid, true, false);
      osm_array_obj_add(features, f);  // the array retains it
      qrn_feat_register_release(f);
    }
    qrn_ue_info_t* u1 = qrn_ue_info_create("u1", "svc1");
    qrn_ue_info_t* u2 = qrn_ue_info_create("u2", nullptr);
    osm_array_obj_add(tgt_ue, u1);
    osm_array_obj_add(tgt_ue, u2);
    qrn_ue_info_release(u1);
    qrn_ue_info_release(u2);
    osm_array_val_add(data_svcs, QRN_DATA_SVC_TYPE_PRESENTATION);
    osm_array_val_add(data_svcs, QRN_DATA_SVC_TYPE_NONE);
  }
  ~Arrays() {
    osm_array_release(features);
    osm_array_release(tgt_ue);
    osm_array_release(data_svcs);
  }
  osm_array_t* features;
  osm_array_t* tgt_ue;
  osm_array_t* data_svcs;
};

// ---- requests ----

struct Want {
  const char* key;
  std::string value;  // "<absent>" for a field that must not be there
};

// A request kind as the server session sees it.
struct ReqKind {
  uint32_t msg_id;
  const char* member;  // the body member protoc prints
  bool credential;     // the instance's credential is carried
};
const ReqKind kSetup{0x2141, "setup_req", true};
const ReqKind kVerify{0x2142, "verify_req", true};
const ReqKind kConn{0x2144, "conn_req", false};
const ReqKind kRel{0x2145, "rel_req", false};
const ReqKind kInfo{0x2147, "info_req", false};
const ReqKind kSo{0x2148, "so_req", true};
const ReqKind kHo{0x2149, "ho_req", false};
const ReqKind kMcp{0x214A, "mcp_req", false};
const ReqKind kParticipate{0x214E, "participate_req", true};
const ReqKind kPull{0x214F, "pull_req", false};
const ReqKind kUnavail{0x2154, "unavail_req", false};
const ReqKind kSubscribe{0x2157, "subscribe_req", false};

using SendFn = std::function<int32_t(qrn_umbel_t*, qrn_sess_t*)>;

struct ReqCase {
  const char* name;
  ReqKind kind;
  SendFn send;
  std::vector<Want> want;
};

const std::string kAbsent = "<absent>";

// The wants of several cases joined into one list.
std::vector<Want> Wants(std::initializer_list<std::vector<Want>> parts) {
  std::vector<Want> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The call instance's identity as the call's requests carry it.
const std::vector<Want> kCallIdentity = {{"initiator", Q("alice")}, {"responder", Q("bob")},    {"i_zone", Q("iz")},
                                         {"r_zone", Q("rz")},       {"ua.os_name", Q("linux")}, {"dev_id", Q("dev-9")}};
// What every opening request (setup, verify, participate) says of the device.
const std::vector<Want> kOpening = {{"net_type", "M_4G"}, {"capas", "UE_CAPA_COMP_CFGS_ZLIB"}, {"path_check", "false"}};
// The call instance's service texts.
const std::vector<Want> kCallSvcTexts = {{"stid", Q("st-1")}, {"svc_id", Q("svc-A")}, {"tgt_svc_id", kAbsent}};

void SendTest::CheckRequests(qrn_umbel_t* u, const std::vector<ReqCase>& cases, uint64_t want_dst) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = SendAndCapture([&](qrn_sess_t* s) { return c.send(u, s); }, c.kind.msg_id);
    ASSERT_FALSE(raw.empty());
    Decoded d = Decode(raw, c.kind.member);
    ASSERT_NE(d.text, "protoc failed");
    EXPECT_NE(d.text.find(std::string(c.kind.member) + " {"), std::string::npos) << d.text;
    EXPECT_EQ(Get(d.hdr, "cid"), Q(u->str[0]));
    EXPECT_EQ(Get(d.hdr, "src_chan_id"), std::to_string(u->id));
    EXPECT_EQ(Get(d.hdr, "dst_chan_id"), want_dst != 0 ? std::to_string(want_dst) : kAbsent);
    for (const auto& w : c.want) EXPECT_EQ(Get(d.body, w.key), w.value) << w.key << "\n" << d.text;
    if (c.kind.credential) {
      std::string cred = Get(d.body, "credential");
      ASSERT_NE(cred, kAbsent);
      EXPECT_EQ(Unquote(cred), std::string(reinterpret_cast<const char*>(u->credential), 32));
      EXPECT_EQ(u->credential_len, 32u);
    } else {
      EXPECT_EQ(Get(d.body, "credential"), kAbsent);
    }
  }
}

TEST_F(SendTest, CallRequestsCarryTheirFields) {
  qrn_umbel_t* a = MakeCall(QRN_UMBEL_UE_INITIATOR);
  ASSERT_NE(a, nullptr);
  EstablishToNowhere(a);
  Arrays arr;
  std::string offer = "OFFER", answer = "ANSWER", xchg = "XCHG", info = "hello", query = "Q?";
  qrn_bytes_view_t offer_v = View(offer), answer_v = View(answer), info_v = View(info), query_v = View(query);
  qrn_umbel_ue_data_t ue_zlib{reinterpret_cast<const uint8_t*>(xchg.data()), xchg.size(), QRN_COMP_TYPE_ZLIB};
  qrn_umbel_ue_data_t ue_empty{reinterpret_cast<const uint8_t*>(xchg.data()), 0, QRN_COMP_TYPE_ZLIB};

  std::vector<ReqCase> cases = {
      {"setup", kSetup,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_setup(u, s, QRN_COMM_AUDIO, &offer_v, true, "skey", 5, true, "ccp-1", &ue_zlib,
                                     arr.features, 0);
       },
       Wants({{{"comm_type_flags", "AUDIO"},
               {"offer", Q("OFFER")},
               {"fake_call", "true"},
               {"svc_key", Q("skey")},
               {"crt", "true"},
               {"ccp", Q("ccp-1")},
               {"ue_data", Q("XCHG")},
               {"ue_data_comp_type", "ZLIB"},
               {"features.fid", "7"}},
              kCallIdentity,
              kOpening,
              kCallSvcTexts})},
      {"setup without options",
       kSetup,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_setup(u, s, QRN_COMM_VIDEO, nullptr, false, nullptr, 5, false, nullptr, &ue_empty,
                                     nullptr, 0);
       },
       {{"comm_type_flags", "VIDEO"},
        {"offer", kAbsent},
        {"fake_call", "false"},
        {"svc_key", kAbsent},
        {"crt", kAbsent},
        {"ccp", kAbsent},
        {"ue_data", kAbsent},
        {"ue_data_comp_type", kAbsent},
        {"features.fid", kAbsent},
        {"path_check", "false"}}},
      {"verify", kVerify,
       [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_verify(u, s, QRN_COMM_AUDIO, "vkey", 5, false, 0); },
       Wants({{{"comm_type_flags", "AUDIO"}, {"svc_key", Q("vkey")}, {"crt", kAbsent}},
              kCallIdentity,
              kOpening,
              kCallSvcTexts})},
      {"conn",
       kConn,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_conn(u, s, 0x1234567890ull, &answer_v, 5, 30, &ue_zlib, arr.features, 0);
       },
       {{"m_chan_id", "78187493520"},
        {"answer", Q("ANSWER")},
        {"net_type", "M_4G"},
        {"unavail_to_sec", "30"},
        {"ue_data", Q("XCHG")},
        {"ue_data_comp_type", "ZLIB"},
        {"features.fid", "7"}}},
      {"conn with zeros",
       kConn,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_conn(u, s, 0, &answer_v, 5, 0, nullptr, nullptr, 0);
       },
       {{"m_chan_id", "0"}, {"unavail_to_sec", "0"}, {"ue_data", kAbsent}, {"features.fid", kAbsent}}},
      {"so", kSo,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_so(u, s, "sokey", QRN_COMM_STATE_CONNECTED, 99, 5, 60, true, 0);
       },
       Wants({{{"svc_key", Q("sokey")},
               {"crt", "true"},
               {"m_chan_id", "99"},
               {"user_type", "INITIATOR"},
               {"state", "CONNECTED"},
               {"net_type", "M_4G"},
               {"unavail_to_sec", "60"},
               {"participant", kAbsent},
               {"room_id", kAbsent}},
              kCallIdentity,
              kCallSvcTexts})},
      {"ho without values",
       kHo,
       [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_ho(u, s, 0, 0, 0); },
       {{"net_type", kAbsent}, {"ts", kAbsent}}},
      {"ho",
       kHo,
       [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_ho(u, s, 5, 1234567, 0); },
       {{"net_type", "M_4G"}, {"ts", "1234567"}}},
      {"ho negative ts",
       kHo,
       [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_ho(u, s, 5, -3, 0); },
       {{"ts", kAbsent}}},
      {"info",
       kInfo,
       [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_info(u, s, &info_v, "text/plain", arr.tgt_ue, 0); },
       {{"body", Q("hello")},
        {"body_type", Q("text/plain")},
        {"tgt_ue.userid", Q("u1")},
        {"tgt_ue.svc_id", Q("svc1")},
        {"source", Q("alice")},
        {"source_svc_id", Q("svc-A")}}},
      {"info without body",
       kInfo,
       [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_info(u, s, nullptr, nullptr, nullptr, 0); },
       {{"body", kAbsent}, {"body_type", kAbsent}, {"tgt_ue.userid", kAbsent}, {"source", Q("alice")}}},
      {"mcp", kMcp, [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_mcp(u, s, 0); }, {}},
      {"pull",
       kPull,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_pull(u, s, QRN_CONTENT_TYPE_FEAT_QUERY, &query_v, 0);
       },
       {{"contents", Q("Q?")}, {"contents_type", "FEAT_QUERY"}}},
      {"release on a call",
       kRel,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_release(u, s, 486, "busy", "alice", QRN_COMM_AUDIO, arr.data_svcs, "U-1", true, 0);
       },
       {{"rel_code", "486"},
        {"rel_phrase", Q("busy")},
        {"releaser", Q("alice")},
        {"comm_media_flags", "AUDIO"},
        {"user_rel_code", Q("U-1")},
        {"data_svcs", "PRESENTATION"},
        {"room_destroy", kAbsent}}},
      {"release without texts",
       kRel,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_release(u, s, 0, nullptr, nullptr, QRN_COMM_AUDIO, nullptr, nullptr, false, 0);
       },
       {{"rel_code", "0"},
        {"rel_phrase", kAbsent},
        {"releaser", kAbsent},
        {"user_rel_code", kAbsent},
        {"data_svcs", kAbsent},
        {"room_destroy", kAbsent}}},
      {"release with empty phrase",
       kRel,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_release(u, s, 1, "", nullptr, QRN_COMM_AUDIO, nullptr, nullptr, false, 0);
       },
       {{"rel_phrase", kAbsent}}},
      {"subscribe",
       kSubscribe,
       [&](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_subscribe_req(u, s, "chan-1", QRN_UMBEL_CHAN_NOTI_PUBLIC, true, 0);
       },
       {{"subs_state", "SUBS"},
        {"chan_name", Q("chan-1")},
        {"recv_member_update", "PUBLIC"},
        {"recv_media_update", "true"},
        {"chan_id", kAbsent}}},
      {"unsubscribe",
       kSubscribe,
       [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_unsubscribe_req(u, s, "chan-1", 42, 0); },
       {{"subs_state", "UNSUBS"},
        {"chan_name", Q("chan-1")},
        {"chan_id", "42"},
        {"recv_member_update", kAbsent},
        {"recv_media_update", kAbsent}}},
      {"unavail",
       kUnavail,
       [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_unavail(u, s, 1700000000000000000ll, 15, 0); },
       {{"src", Q("alice")}, {"ts", "1700000000000000000"}, {"will_release_after_sec", "15"}}},
  };
  CheckRequests(a, cases, kNoPeer);

  // Repeated fields keep every entry in order.
  struct Repeated {
    ReqKind kind;
    std::function<int32_t(qrn_sess_t*)> send;
    std::vector<std::pair<std::string, std::vector<std::string>>> want;
  };
  const Repeated repeated[] = {
      {kSetup,
       [&](qrn_sess_t* s) {
         return qrn_umbel_send_setup(a, s, QRN_COMM_AUDIO, &offer_v, false, nullptr, 5, false, nullptr, nullptr,
                                     arr.features, 0);
       },
       {{"features.fid", {"7", "9"}},
        {"capas", {"UE_CAPA_COMP_CFGS_ZLIB", "UE_CAPA_PROC_STRM_REQ", "UE_CAPA_COMP_NOTIFY_ZLIB"}}}},
      {kInfo,
       [&](qrn_sess_t* s) { return qrn_umbel_send_info(a, s, &info_v, nullptr, arr.tgt_ue, 0); },
       {{"tgt_ue.userid", {Q("u1"), Q("u2")}}, {"tgt_ue.svc_id", {Q("svc1")}}}},
      {kRel,
       [&](qrn_sess_t* s) {
         return qrn_umbel_send_release(a, s, 1, nullptr, nullptr, QRN_COMM_AUDIO, arr.data_svcs, nullptr, false, 0);
       },
       {{"data_svcs", {"PRESENTATION", "DATA_SVC_TYPE_UNDEFINED"}}}},
  };
  for (const auto& r : repeated) {
    SCOPED_TRACE(r.kind.member);
    Decoded d = Decode(SendAndCapture(r.send, r.kind.msg_id), r.kind.member);
    for (const auto& [key, values] : r.want) EXPECT_EQ(All(d.body, key), values) << key;
  }
}

TEST_F(SendTest, RoleDecidesIdentityFields) {
  // Requests both roles send, differing only in what the role puts in.
  auto so = [](uint32_t state) -> SendFn {
    return
        [state](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_so(u, s, nullptr, state, 5, 5, 0, false, 0); };
  };
  const SendFn info = [](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_info(u, s, nullptr, "t", nullptr, 0); };
  auto release = [](bool room_destroy) -> SendFn {
    return [room_destroy](qrn_umbel_t* u, qrn_sess_t* s) {
      return qrn_umbel_send_release(u, s, 1, nullptr, nullptr, QRN_COMM_AUDIO, nullptr, nullptr, room_destroy, 0);
    };
  };

  // A responder without service texts.
  comm_.stid = nullptr;
  comm_.svc_id = nullptr;
  qrn_umbel_t* r = MakeCall(QRN_UMBEL_UE_RESPONDER);
  ASSERT_NE(r, nullptr);
  CheckBeforeAndAfterHandshake(
      r,
      {
          {"setup on an instance without service texts",
           kSetup,
           [&](qrn_umbel_t* u, qrn_sess_t* s) {
             return qrn_umbel_send_setup(u, s, QRN_COMM_AUDIO, nullptr, false, nullptr, 5, false, nullptr, nullptr,
                                         nullptr, 0);
           },
           {{"stid", kAbsent}, {"svc_id", kAbsent}, {"tgt_svc_id", kAbsent}}},
      },
      {
          {"so on a responder",
           kSo,
           so(1),
           {{"user_type", "RESPONDER"},
            {"initiator", Q("alice")},
            {"responder", Q("bob")},
            {"dev_id", Q("dev-9")},
            {"svc_key", kAbsent},
            {"crt", kAbsent},
            {"stid", kAbsent},
            {"svc_id", kAbsent}}},
          {"info from a responder", kInfo, info, {{"source", Q("bob")}, {"source_svc_id", kAbsent}}},
          {"unavail from a responder",
           kUnavail,
           [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_unavail(u, s, 0, 0, 0); },
           {{"src", Q("bob")}, {"ts", "0"}, {"will_release_after_sec", "0"}}},
      });

  // A conference participation.
  qrn_umbel_t* c = MakeConf();
  ASSERT_NE(c, nullptr);
  Arrays arr;
  std::string offer = "OFFER";
  qrn_bytes_view_t offer_v = View(offer);
  const std::vector<Want> conf_identity = {{"participant", Q("carol")},
                                           {"room_id", Q("room-7")},
                                           {"p_zone", Q("pz")},
                                           {"x_zone", Q("xz")},
                                           {"dev_id", Q("dev-9")}};
  CheckBeforeAndAfterHandshake(
      c,
      {
          {"participate", kParticipate,
           [&](qrn_umbel_t* u, qrn_sess_t* s) {
             return qrn_umbel_send_participate(u, s, QRN_COMM_AUDIO, &offer_v, 77, "pkey", 5, arr.features, 1, 30, 20,
                                               true, 0);
           },
           Wants({{{"comm_type_flags", "AUDIO"},
                   {"offer", Q("OFFER")},
                   {"m_chan_id", "77"},
                   {"svc_key", Q("pkey")},
                   {"crt", "true"},
                   {"mix_ip", Q("10.0.0.2")},
                   {"mix_port", "4000"},
                   {"dorak_ip", Q("10.0.0.1")},
                   {"ua.os_name", Q("linux")},
                   {"features.fid", "7"},
                   {"room_attrs", "ONLY_VS"},
                   {"recv_rtp", "NORMAL"},
                   {"max_chan_cnt", "30"},
                   {"unavail_to_sec", "20"},
                   {"stid", kAbsent},
                   {"svc_id", kAbsent},
                   {"tgt_svc_id", Q("tgt-C")}},
                  conf_identity,
                  kOpening})},
          {"participate without options",
           kParticipate,
           [&](qrn_umbel_t* u, qrn_sess_t* s) {
             return qrn_umbel_send_participate(u, s, QRN_COMM_AUDIO, nullptr, 0, nullptr, 5, nullptr, 0, 0, 0, false,
                                               0);
           },
           {{"svc_key", kAbsent},
            {"crt", kAbsent},
            {"features.fid", kAbsent},
            {"recv_rtp", kAbsent},
            {"max_chan_cnt", kAbsent},
            {"unavail_to_sec", "0"},
            {"m_chan_id", "0"}}},
      },
      {
          {"so in a conference", kSo, so(2),
           Wants({{{"user_type", "SVC_PARTICIPANT"},
                   {"initiator", kAbsent},
                   {"responder", kAbsent},
                   {"i_zone", kAbsent},
                   {"r_zone", kAbsent},
                   {"tgt_svc_id", Q("tgt-C")}},
                  conf_identity})},
          {"release of a conference keeps room_destroy false", kRel, release(false), {{"room_destroy", "false"}}},
          {"release of a conference with room_destroy", kRel, release(true), {{"room_destroy", "true"}}},
          {"info in a conference", kInfo, info, {{"source", Q("carol")}}},
          {"unavail in a conference",
           kUnavail,
           [&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_unavail(u, s, 9, 1, 0); },
           {{"src", Q("carol")}}},
      });
}

TEST_F(SendTest, RequestRefusalsSendNothing) {
  LogCapture cap{1};  // assertions and CRIT lines
  qrn_umbel_t* a = MakeCall(QRN_UMBEL_UE_INITIATOR);
  ASSERT_NE(a, nullptr);
  std::string data = "x";
  qrn_bytes_view_t v = View(data);
  qrn_bytes_view_t empty{reinterpret_cast<const uint8_t*>(data.data()), 0};
  qrn_bytes_view_t no_data{nullptr, 3};
  // Each operation without an instance, then without a session.
  struct NullArgs {
    std::function<int32_t(qrn_umbel_t*, qrn_sess_t*)> send;
    const char* no_umbel;
    const char* no_sess;
  };
  const NullArgs null_args[] = {
      {[](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_setup(u, s, 1, nullptr, false, nullptr, 0, false, nullptr, nullptr, nullptr, 0);
       },
       "cannot send setup request, umbel is null", "cannot send setup request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_verify(u, s, 1, nullptr, 0, false, 0); },
       "cannot send verify request, umbel is null", "cannot send verify request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_conn(u, s, 0, nullptr, 0, 0, nullptr, nullptr, 0); },
       "cannot send conn requeust, umbel is null", "cannot send conn request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_participate(u, s, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, false, 0);
       },
       "cannot send participate request, umbel is null", "cannot send participate request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_so(u, s, nullptr, 0, 0, 0, 0, false, 0); },
       "cannot send so requeust, umbel is null", "cannot send so request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_ho(u, s, 0, 0, 0); },
       "cannot send ho requeust, umbel is null", "cannot send ho request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_info(u, s, nullptr, nullptr, nullptr, 0); },
       "cannot send info request, umbel is null", "cannot send info request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_mcp(u, s, 0); },
       "cannot send mcp requeust, umbel is null", "cannot send mcp request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) {
         return qrn_umbel_send_release(u, s, 0, nullptr, nullptr, 0, nullptr, nullptr, false, 0);
       },
       "cannot send release requeust, umbel is null", "cannot send release request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_subscribe_req(u, s, "c", 0, false, 0); },
       "cannot send subscribe request, umbel is null", "cannot send subscribe request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_unsubscribe_req(u, s, "c", 0, 0); },
       "cannot send unsubscribe request, umbel is null", "cannot send unsubscribe request, sess is null"},
      {[](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_unavail(u, s, 0, 0, 0); },
       "cannot send unavail req, umbel=(nil) sess=", "sess=(nil)"},
      {[&](qrn_umbel_t* u, qrn_sess_t* s) { return qrn_umbel_send_pull(u, s, 7, &v, 0); },
       "cannot send pull request. umbel=(nil) sess=", "sess=(nil) contents="},
  };
  struct Refusal {
    std::function<int32_t(qrn_sess_t*)> send;
    const char* text;
  };
  std::vector<Refusal> cases;
  for (const auto& n : null_args) {
    cases.push_back({[&](qrn_sess_t* s) { return n.send(nullptr, s); }, n.no_umbel});
    cases.push_back({[&](qrn_sess_t*) { return n.send(a, nullptr); }, n.no_sess});
  }
  // The other arguments checked before anything is made.
  std::vector<Refusal> others = {
      {[&](qrn_sess_t* s) { return qrn_umbel_send_subscribe_req(a, s, nullptr, 0, false, 0); },
       "cannot send subscribe request, channel name is null"},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_unsubscribe_req(a, s, nullptr, 0, 0); },
       "cannot send unsubscribe request, channel name is null"},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_pull(a, s, 7, nullptr, 0); }, "contents=(nil)"},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_pull(a, s, 0, &v, 0); }, "/1 type=undefined"},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_pull(a, s, 7, &empty, 0); }, "/0 type="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_pull(a, s, 7, &no_data, 0); },
       "cannot send pull request. contents=(nil)/3 type="},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cap.Clear();
    int32_t got = 0;
    pair_.Run([&] { got = c.send(pair_.client()); });
    EXPECT_EQ(got, QRN_ERR_INVALID_PARAM);
    EXPECT_TRUE(Asserted(cap, c.text));
  }
  // None of them started the handshake or left a context.
  EXPECT_EQ(a->chan_state, uint32_t{QRN_UMBEL_CHAN_NONE});
  EXPECT_EQ(a->req_head, nullptr);

  // An unknown role: the body is dropped and -3 returned.
  cap.Clear();
  a->ue_type = 7;
  int32_t got = 0;
  pair_.Run([&] { got = qrn_umbel_send_unavail(a, pair_.client(), 1, 2, 0); });
  EXPECT_EQ(got, QRN_ERR_INVALID_STATE);
  EXPECT_TRUE(cap.Has(QRN_UMBEL_TAG, "invalid umbel ue type(7), cannot send unavail req"));
  a->ue_type = QRN_UMBEL_UE_INITIATOR;
  EXPECT_TRUE(pair_.ServerRequests().empty());
}

TEST_F(SendTest, RefusedSendIsLoggedAndLeavesNothing) {
  LogCapture cap{1};  // assertions and CRIT lines
  qrn_umbel_t* a = MakeCall(QRN_UMBEL_UE_INITIATOR);
  ASSERT_NE(a, nullptr);
  // While establishing only the opening kinds may go.
  pair_.Run([&] { a->chan_state = QRN_UMBEL_CHAN_ESTABLISHING; });
  std::string ans = "A";
  qrn_bytes_view_t v = View(ans);
  struct Case {
    std::function<int32_t(qrn_sess_t*)> send;
    const char* text;
  };
  std::vector<Case> cases = {
      {[&](qrn_sess_t* s) { return qrn_umbel_send_conn(a, s, 1, &v, 5, 0, nullptr, nullptr, 0); },
       "cannot send conn req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_so(a, s, nullptr, 1, 0, 5, 0, false, 0); },
       "cannot send so req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_ho(a, s, 0, 0, 0); }, "cannot send ho req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_info(a, s, nullptr, nullptr, nullptr, 0); },
       "cannot send info req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_mcp(a, s, 0); }, "cannot send mcp req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_pull(a, s, 7, &v, 0); }, "cannot send pull req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_release(a, s, 0, nullptr, nullptr, 1, nullptr, nullptr, false, 0); },
       "cannot send release req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_subscribe_req(a, s, "c", 0, false, 0); },
       "cannot send subscribe req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_unsubscribe_req(a, s, "c", 1, 0); },
       "cannot send subscribe req. umbel="},
      {[&](qrn_sess_t* s) { return qrn_umbel_send_unavail(a, s, 0, 0, 0); },
       "cannot send unavail req(-1/QRN_ERR_INVALID_PARAM). umbel="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cap.Clear();
    int32_t got = 0;
    pair_.Run([&] { got = c.send(pair_.client()); });
    EXPECT_EQ(got, QRN_ERR_INVALID_PARAM);
    EXPECT_TRUE(cap.Has(QRN_UMBEL_TAG, std::string(c.text) + a->obj.label));
  }
  EXPECT_EQ(a->req_head, nullptr);
  EXPECT_TRUE(pair_.ServerRequests().empty());
}

// ---- responses ----

TEST_F(SendTest, ResponsesCarryTheirFields) {
  qrn_umbel_t* b = MakeCall(QRN_UMBEL_UE_RESPONDER);
  ASSERT_NE(b, nullptr);
  std::string body = "BODY", contents = "CONTENTS";
  qrn_bytes_view_t body_v = View(body), contents_v = View(contents);
  struct RspCase {
    const char* name;
    RspKind kind;
    std::function<int32_t(int32_t)> answer;
    std::vector<Want> want;
  };
  std::vector<RspCase> cases = {
      {"conn_rsp",
       kConnRsp,
       [&](int32_t id) { return qrn_umbel_send_conn_rsp(b, true, id, 0x99887766ull, 5, 0); },
       {{"result", "OK"},
        {"m_chan_id", "2575857510"},
        {"net_type", "M_4G"},
        {"unavail_to_sec", "0"},
        {"rel_code", kAbsent}}},
      {"ho_rsp",
       kHoRsp,
       [&](int32_t id) { return qrn_umbel_send_ho_rsp(b, true, id, 5); },
       {{"result", "OK"}, {"net_type", "M_4G"}}},
      {"info_rsp",
       kInfoRsp,
       [&](int32_t id) { return qrn_umbel_send_info_rsp(b, true, id, &body_v, "text/plain"); },
       {{"result", "OK"}, {"body", Q("BODY")}, {"body_type", Q("text/plain")}}},
      {"info_rsp without body",
       kInfoRsp,
       [&](int32_t id) { return qrn_umbel_send_info_rsp(b, true, id, nullptr, nullptr); },
       {{"result", "OK"}, {"body", kAbsent}, {"body_type", kAbsent}}},
      {"pull_rsp",
       kPullRsp,
       [&](int32_t id) { return qrn_umbel_send_pull_rsp(b, true, id, QRN_CONTENT_TYPE_MEMBER_LIST, &contents_v); },
       {{"result", "OK"}, {"contents_type", "CONFMM_LIST"}, {"contents", Q("CONTENTS")}}},
      {"pull_rsp without contents",
       kPullRsp,
       [&](int32_t id) { return qrn_umbel_send_pull_rsp(b, true, id, QRN_CONTENT_TYPE_MEMBER_LIST, nullptr); },
       {{"result", "OK"}, {"contents_type", "CONFMM_LIST"}, {"contents", kAbsent}}},
      {"push_rsp", kPushRsp, [&](int32_t id) { return qrn_umbel_send_push_rsp(b, true, id); }, {{"result", "OK"}}},
      {"subpush_rsp",
       kSubpushRsp,
       [&](int32_t id) { return qrn_umbel_send_subpush_rsp(b, true, id, 17); },
       {{"result", "OK"}, {"chan_id", "17"}, {"rel_code", kAbsent}}},
      {"unavail_rsp",
       kUnavailRsp,
       [&](int32_t id) { return qrn_umbel_send_unavail_rsp(b, true, id); },
       {{"result", "OK"}}},
      {"rel_rsp", kRelRsp, [&](int32_t id) { return qrn_umbel_send_release_rsp(b, id); }, {{"result", "OK"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    ASSERT_NO_FATAL_FAILURE(AnswerFinal(c.kind, b, c.answer, &d));
    EXPECT_NE(d.text.find(std::string(c.kind.member) + " {"), std::string::npos) << d.text;
    EXPECT_EQ(Get(d.hdr, "cid"), Q("abc"));
    EXPECT_EQ(Get(d.hdr, "src_chan_id"), std::to_string(b->id));
    for (const auto& w : c.want) EXPECT_EQ(Get(d.body, w.key), w.value) << w.key << "\n" << d.text;
  }
}

TEST_F(SendTest, ResponseFromInsideTheRequestHandler) {
  qrn_umbel_t* b = MakeCall(QRN_UMBEL_UE_RESPONDER);
  ASSERT_NE(b, nullptr);
  int32_t got = -100;
  answer_ = [&](qrn_umbel_t* u, int32_t id) { got = qrn_umbel_send_ho_rsp(u, true, id, 5); };
  auto [raw, id] = ServerAsks(&qrn_umbel_ho_req_module, b);
  ASSERT_GT(id, 0);
  EXPECT_EQ(got, 0);
  Decoded d = Decode(RawRsp(raw, kFinal), "ho_rsp");
  EXPECT_EQ(Get(d.body, "result"), "OK");
  EXPECT_EQ(Get(d.body, "net_type"), "M_4G");
}

TEST_F(SendTest, ProvisionalThenFinalResponse) {
  qrn_umbel_t* b = MakeCall(QRN_UMBEL_UE_INITIATOR);
  ASSERT_NE(b, nullptr);
  auto [raw, id] = ServerAsks(&qrn_umbel_conn_req_module, b);
  ASSERT_GT(id, 0);
  int32_t got = -100;
  pair_.Run([&, id = id] { got = qrn_umbel_send_conn_rsp(b, false, id, 1, 5, 10); });
  EXPECT_EQ(got, 0);
  Decoded p = Decode(RawRsp(raw, REQ_PROCEEDING), "conn_rsp");
  EXPECT_EQ(Get(p.body, "result"), "OK");
  EXPECT_EQ(Get(p.body, "m_chan_id"), "1");
  // The context stays for the final answer.
  pair_.Run([] {});
  pair_.Run([&, id = id] { EXPECT_NE(_qrn_umbel_find_req_ctx(b, id), nullptr); });
  pair_.Run([&, id = id] { got = qrn_umbel_send_conn_rsp(b, true, id, 2, 5, 10); });
  EXPECT_EQ(got, 0);
  Decoded f = Decode(RawRsp(raw, kFinal), "conn_rsp");
  EXPECT_EQ(Get(f.body, "m_chan_id"), "2");
  EXPECT_EQ(Get(f.body, "unavail_to_sec"), "10");
}

TEST_F(SendTest, ResponseRefusals) {
  LogCapture cap{1};  // assertions and CRIT lines
  qrn_umbel_t* b = MakeCall(QRN_UMBEL_UE_INITIATOR);
  ASSERT_NE(b, nullptr);
  const std::string label = b->obj.label;
  struct Case {
    std::function<int32_t(qrn_umbel_t*, int32_t)> answer;
    const char* null_text;
    std::string missing_text;
  };
  std::vector<Case> cases = {
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_conn_rsp(u, true, id, 0, 0, 0); },
       "cannot send connection response, umbel is null",
       "cannot send conn response, original request is not found. umbel=" + label + "   req=991"},
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_ho_rsp(u, true, id, 0); },
       "cannot send ho response, umbel is null",
       "cannot send ho response, original request is not found. umbel=" + label + "   req=991"},
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_info_rsp(u, true, id, nullptr, nullptr); },
       "cannot send info response, umbel is null",
       "cannot send info response, original request is not found. umbel=" + label + "   req=991"},
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_pull_rsp(u, true, id, 1, nullptr); },
       "cannot send pull response, umbel is null",
       "cannot send pull response, original request is not found. umbel=" + label + "  req=991"},
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_push_rsp(u, true, id); },
       "cannot send push response, umbel is null",
       "cannot send push response, original request is not found. umbel=" + label + "  req=991"},
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_subpush_rsp(u, true, id, 1); },
       "cannot send subpush response, umbel is null",
       "cannot send subpush response, original request is not found. umbel=" + label + "  req=991"},
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_unavail_rsp(u, true, id); },
       "cannot send unavail response, umbel is null",
       "cannot send unavail response, original request is not found. umbel=" + label + "  req=991"},
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_release_rsp(u, id); },
       "cannot send release response, umbel is null",
       "cannot send release response, origianl request is not found. umbel=" + label + "   req=991"},
      {[](qrn_umbel_t* u, int32_t id) { return qrn_umbel_send_nok_rsp(u, id, 1, "x"); },
       "cannot send nok response, umbel is null",
       "cannot send nok response, cannot find the original request. umbel=" + label + "  req=991"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.null_text);
    cap.Clear();
    int32_t got = 0;
    pair_.Run([&] { got = c.answer(nullptr, 991); });
    EXPECT_EQ(got, QRN_ERR_INVALID_PARAM);
    EXPECT_TRUE(Asserted(cap, c.null_text));
    pair_.Run([&] { got = c.answer(b, 991); });
    EXPECT_EQ(got, QRN_ERR_RSC_NOT_FOUND);
    EXPECT_TRUE(cap.Has(QRN_UMBEL_TAG, c.missing_text));
  }

  // A request the instance sent is no request to answer.
  EstablishToNowhere(b);
  int32_t sent = 0;
  pair_.Run([&] { sent = qrn_umbel_send_mcp(b, pair_.client(), 0); });
  ASSERT_GT(sent, 0);
  for (const auto& c : cases) {
    int32_t got = 0;
    pair_.Run([&] { got = c.answer(b, sent); });
    EXPECT_EQ(got, QRN_ERR_RSC_NOT_FOUND);
  }
}

// ---- negative answers ----

TEST_F(SendTest, NokResponseOfTheRequestsKind) {
  qrn_umbel_t* b = MakeCall(QRN_UMBEL_UE_INITIATOR);
  ASSERT_NE(b, nullptr);
  const RspKind kinds[] = {kSetupRsp, kVerifyRsp, kConnRsp,        kRelRsp,  kUpdRsp,   kInfoRsp,   kSoRsp,
                           kHoRsp,    kMcpRsp,    kParticipateRsp, kPushRsp, kConrxRsp, kUnavailRsp};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.member);
    Decoded d;
    ASSERT_NO_FATAL_FAILURE(AnswerFinal(
        k, b, [&](int32_t id) { return qrn_umbel_send_nok_rsp(b, id, 486, "busy here"); }, &d));
    EXPECT_EQ(Get(d.body, "result"), "NOK") << d.text;
    EXPECT_EQ(Get(d.body, "rel_code"), "486");
    EXPECT_EQ(Get(d.body, "rel_phrase"), Q("busy here"));
    EXPECT_EQ(Get(d.hdr, "src_chan_id"), std::to_string(b->id));
  }
  // Without a phrase the field stays out.
  Decoded d;
  ASSERT_NO_FATAL_FAILURE(AnswerFinal(
      kConnRsp, b, [&](int32_t id) { return qrn_umbel_send_nok_rsp(b, id, 603, nullptr); }, &d));
  EXPECT_EQ(Get(d.body, "rel_code"), "603");
  EXPECT_EQ(Get(d.body, "rel_phrase"), kAbsent);
}

TEST_F(SendTest, NokRefusedForKindsWithoutNegativeAnswer) {
  LogCapture cap{1};  // assertions and CRIT lines
  qrn_umbel_t* b = MakeCall(QRN_UMBEL_UE_INITIATOR);
  ASSERT_NE(b, nullptr);
  const qrn_umbel_module_t* mods[] = {&qrn_umbel_pull_req_module, &qrn_umbel_dtass_req_module,
                                      &qrn_umbel_subscribe_req_module, &qrn_umbel_subpush_req_module};
  std::vector<std::pair<int32_t, uint32_t>> asked;  // server request id, message id
  for (const auto* mod : mods) {
    uint32_t msg_id = qrn_umbel_msg_id(QRN_MSG_TYPE_REQ, mod->code);
    SCOPED_TRACE(qrn_msg_id_get_name(msg_id));
    auto [raw, id] = ServerAsks(mod, b);
    ASSERT_GT(id, 0);
    cap.Clear();
    int32_t got = 0;
    pair_.Run([&, id = id] { got = qrn_umbel_send_nok_rsp(b, id, 486, "busy"); });
    EXPECT_EQ(got, QRN_ERR_INVALID_MSG);
    EXPECT_TRUE(cap.Has(QRN_UMBEL_TAG, std::string("umbel[") + b->obj.label +
                                           "] cannot send nok rsp, unsupported msg(" + qrn_msg_id_get_name(msg_id) +
                                           ")"));
    asked.push_back({raw, msg_id});
  }
  // A code without a body module (0x43) is refused the same way.
  qrn_umbel_msg_t* m = qrn_umbel_msg_create(qrn_umbel_msg_id(QRN_MSG_TYPE_REQ, 'C'));
  ASSERT_NE(m, nullptr);
  m->body->body_case = CC_MSG__BODY_MCP_REQ;
  static CcMcpReq empty = CC_MCP_REQ__INIT;
  m->body->mcp_req = &empty;
  qrn_umbel_msg_set_cid(m, "srv-call");
  qrn_umbel_msg_set_dst_chan_id(m, b->id);
  std::string packed = UmbelPack(m);
  m->body->mcp_req = nullptr;
  m->body->body_case = CC_MSG__BODY__NOT_SET;
  qrn_umbel_msg_release(m);
  auto [raw_c, id_c] = ServerAsksRaw(0x2143, packed);
  ASSERT_GT(id_c, 0);
  int32_t got = 0;
  pair_.Run([&, id_c = id_c] { got = qrn_umbel_send_nok_rsp(b, id_c, 486, "busy"); });
  EXPECT_EQ(got, QRN_ERR_INVALID_MSG);
  asked.push_back({raw_c, 0x2143});

  // A received big-data fragment is answered by the transfer itself, never
  // negatively from here: its context is refused the same way.
  qrn_umbel_req_ctx_t bd{};
  bd.req_id = 777001;
  bd.msg_id = qrn_umbel_msg_id(QRN_MSG_TYPE_REQ, 'U');
  bd.sess = pair_.client();
  bd.rx = true;
  pair_.Run([&] {
    bd.next = b->req_head;
    if (b->req_head != nullptr) b->req_head->prev = &bd;
    b->req_head = &bd;
    if (b->req_tail == nullptr) b->req_tail = &bd;
    cap.Clear();
    got = qrn_umbel_send_nok_rsp(b, bd.req_id, 486, "busy");
    b->req_head = bd.next;
    if (b->req_head != nullptr) b->req_head->prev = nullptr;
    if (b->req_tail == &bd) b->req_tail = nullptr;
  });
  EXPECT_EQ(got, QRN_ERR_INVALID_MSG);
  EXPECT_TRUE(cap.HasPart(std::string("cannot send nok rsp, unsupported msg(") + qrn_msg_id_get_name(bd.msg_id) + ")"));

  // Nothing reached the server for any of them.
  pair_.Run([] {});
  for (const auto& a : asked) {
    for (const auto& st : pair_.RawStates(a.first))
      EXPECT_TRUE(st.first != REQ_PROCEEDING && st.first != REQ_COMPLETED) << std::hex << a.second << " " << st.first;
  }
}

}  // namespace
