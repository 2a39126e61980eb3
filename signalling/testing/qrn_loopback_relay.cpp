#include "signalling/testing/qrn_loopback_relay.h"

#include "runtime/tests/osm_test_wait.h"
#include "signalling/qrn_codes.h"

namespace qrn_loopback {

namespace {

// A length-delimited field whose length runs past the end: never unpacks.
const char kUndecodable[] = {0x0a, 0x05, 0x01};

}  // namespace

Relay::Relay(osm_workqueue_t* queue) : server_(queue) {
  zone_ = osm_zone_create("loopback-relay");
  server_.SetOnRequest([this](const Request& r) { OnRequest(r); });
}

Relay::~Relay() {
  Stop();
  osm_obj_release_default(zone_);
}

bool Relay::Start(const char* ip, uint16_t port) { return server_.Start(ip, port); }

void Relay::Stop() { server_.Stop(); }

qrn_lumo_addr_t Relay::Addr() const {
  qrn_lumo_addr_t a{};
  a.type = QRN_LUMO_ADDR_SERVER;
  a.addr = server_.SockAddr();
  return a;
}

void Relay::SetScript(uint16_t req_msg_id, const Script& script) {
  std::lock_guard<std::mutex> g(mu_);
  scripts_[req_msg_id] = script;
}

std::vector<Relay::Seen> Relay::Received() {
  std::lock_guard<std::mutex> g(mu_);
  return seen_;
}

size_t Relay::Count(uint16_t msg_id) {
  size_t n = 0;
  for (const Seen& s : Received()) n += s.msg_id == msg_id;
  return n;
}

bool Relay::WaitCount(uint16_t msg_id, size_t n, int timeout_ms) {
  return WaitFor([&] { return Count(msg_id) >= n; }, timeout_ms);
}

uint64_t Relay::RelayId(uint64_t client_chan_id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = ids_.find(client_chan_id);
  return it == ids_.end() ? 0 : it->second;
}

std::string Relay::Build(uint16_t msg_id, const qrn_lumo_msg_hdr_t& hdr, const void* body) {
  qrn_lumo_msg_t* m = qrn_lumo_msg_create(nullptr, zone_, msg_id, &hdr, body);
  if (m == nullptr) return std::string();
  const auto* p = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(m));
  std::string out(reinterpret_cast<const char*>(p->data), p->len);
  qrn_lumo_msg_release(m);
  return out;
}

void Relay::OnRequest(const Request& r) {
  if ((r.msg_id >> 12) != QRN_MSG_CLS_MC) return;
  const auto id = static_cast<uint16_t>(r.msg_id);
  qrn_lumo_packed_t packed{reinterpret_cast<uint8_t*>(const_cast<char*>(r.body.data())), r.body.size()};
  qrn_lumo_msg_t* m = qrn_lumo_msg_create_with_packed(nullptr, zone_, id, &packed);
  if (m == nullptr) return;
  const qrn_lumo_msg_hdr_t* h = qrn_lumo_msg_get_hdr(m);
  const std::string cid = h->cid != nullptr ? h->cid : "";
  const uint64_t client = h->src_chan_id;
  Script script;
  uint64_t relay_id = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    seen_.push_back(Seen{r.sess, r.req_id, id, h->src_chan_id, h->dst_chan_id, r.body});
    auto sc = scripts_.find(id);
    if (sc != scripts_.end()) script = sc->second;
    if (id == QRN_LUMO_MSGID_OPEN_REQ && ids_.count(client) == 0) ids_[client] = next_id_++;
    auto it = ids_.find(client);
    if (it != ids_.end()) relay_id = it->second;
  }
  qrn_lumo_msg_release(m);
  uint16_t rsp_id = 0;
  if (id == QRN_LUMO_MSGID_OPEN_REQ)
    rsp_id = QRN_LUMO_MSGID_OPEN_FRSP;
  else if (id == QRN_LUMO_MSGID_BRIDGE_REQ)
    rsp_id = QRN_LUMO_MSGID_BRIDGE_FRSP;
  else if (id == QRN_LUMO_MSGID_REOPEN_REQ)
    rsp_id = QRN_LUMO_MSGID_REOPEN_FRSP;
  if (rsp_id == 0 || r.req_id < 0 || script.reply == Reply::kSilent) return;
  if (script.reply == Reply::kUndecodable) {
    server_.Answer(r, std::string(kUndecodable, sizeof kUndecodable));
    return;
  }
  const qrn_lumo_msg_hdr_t hdr{cid.c_str(), relay_id, script.reply == Reply::kWrongDst ? client + 1 : client};
  const uint32_t nok = script.reply == Reply::kNok ? 1 : 0;
  const char* phrase = script.phrase.empty() ? nullptr : script.phrase.c_str();
  std::string body;
  if (rsp_id == QRN_LUMO_MSGID_OPEN_FRSP) {
    qrn_lumo_bridge_info_t bridge{Addr(), relay_id};
    const qrn_lumo_open_rsp_t rsp{nok, script.rel_code, phrase, &bridge, nullptr};
    body = Build(rsp_id, hdr, &rsp);
  } else {
    const qrn_lumo_result_t rsp{nok, script.rel_code, phrase};
    body = Build(rsp_id, hdr, &rsp);
  }
  server_.Answer(r, body);
}

int32_t Relay::SendBridge(qrn_sess_t* sess, uint64_t src_chan_id, uint64_t dst_chan_id,
                          std::function<void(uint32_t, const qrn_lumo_result_t*)> done) {
  qrn_lumo_bridge_info_t bridge{Addr(), src_chan_id};
  const qrn_lumo_bridge_req_t req{&bridge};
  const qrn_lumo_msg_hdr_t hdr{"relay", src_chan_id, dst_chan_id};
  const std::string body = Build(QRN_LUMO_MSGID_BRIDGE_REQ, hdr, &req);
  osm_zone_t* zone = zone_;
  return server_.SendReq(sess, QRN_LUMO_MSGID_BRIDGE_REQ, body,
                         [zone, done](uint32_t state, const std::string& rsp) {
                           if (!done) return;
                           qrn_lumo_msg_t* m = nullptr;
                           if (state == REQ_COMPLETED && !rsp.empty()) {
                             qrn_lumo_packed_t p{reinterpret_cast<uint8_t*>(const_cast<char*>(rsp.data())),
                                                 rsp.size()};
                             m = qrn_lumo_msg_create_with_packed(nullptr, zone, QRN_LUMO_MSGID_BRIDGE_FRSP, &p);
                           }
                           done(state, static_cast<const qrn_lumo_result_t*>(qrn_lumo_msg_get_body(m)));
                           qrn_lumo_msg_release(m);
                         });
}

}  // namespace qrn_loopback
