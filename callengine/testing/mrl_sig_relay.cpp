// The scripted signalling server in relay mode (see mrl_sig_relay.h). Test-only.
#include "callengine/testing/mrl_sig_relay.h"

#include <cstring>

#include "runtime/tests/osm_test_wait.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace mrl_testing {

namespace {

constexpr size_t kMaxItems = 8192;  // media packets beyond are forwarded, not recorded
constexpr uint32_t kConnRsp = 0x2244;
constexpr uint32_t kHo = 0x2149, kHoRsp = 0x2249;

int Idx(SigRelay::Side s) { return s == SigRelay::Side::kInitiator ? 0 : 1; }
SigRelay::Side Other(SigRelay::Side s) {
  return s == SigRelay::Side::kInitiator ? SigRelay::Side::kResponder : SigRelay::Side::kInitiator;
}

std::string Pack(qrn_umbel_msg_t* env) {
  std::string out;
  if (!env) return out;
  std::vector<uint8_t> buf(65536);
  const size_t n = qrn_umbel_msg_pack(env, buf.data(), buf.size());
  out.assign(reinterpret_cast<const char*>(buf.data()), n);
  return out;
}

qrn_umbel_msg_t* Decode(uint32_t msg_id, const std::string& body) {
  return qrn_umbel_msg_create_from_packed(msg_id, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

void SetHdr(qrn_umbel_msg_t* env, const std::string& cid, uint64_t src, uint64_t dst) {
  if (!cid.empty()) qrn_umbel_msg_set_cid(env, cid.c_str());
  if (src) qrn_umbel_msg_set_src_chan_id(env, src);
  if (dst) qrn_umbel_msg_set_dst_chan_id(env, dst);
}

std::string CidOf(qrn_umbel_msg_t* env) {
  return env && env->hdr && env->hdr->cid ? std::string(env->hdr->cid) : std::string();
}

// A final response of the kind `rsp_id` with result OK (or NOK with `code`),
// the header naming the call and both channel ends.
std::string Response(uint32_t rsp_id, bool ok, uint32_t code, const std::string& cid, uint64_t src, uint64_t dst,
                     const std::function<void(qrn_umbel_msg_t*)>& fill = nullptr) {
  qrn_umbel_msg_t* env = nullptr;
  const uint32_t result = ok ? QRN_RESULT_OK : QRN_RESULT_NOK;
  switch (rsp_id & 0xffu) {
    case 'A': {
      qrn_umbel_setup_rsp_t* m = qrn_umbel_setup_rsp_create(true);
      qrn_umbel_setup_rsp_set_result(m, result);
      if (!ok) qrn_umbel_setup_rsp_set_rel_code(m, code);
      env = qrn_umbel_setup_rsp_get_container(m);
      break;
    }
    case 'B': {
      qrn_umbel_verify_rsp_t* m = qrn_umbel_verify_rsp_create(true);
      qrn_umbel_verify_rsp_set_result(m, result);
      if (!ok) qrn_umbel_verify_rsp_set_rel_code(m, code);
      env = qrn_umbel_verify_rsp_get_container(m);
      break;
    }
    case 'D': {
      qrn_umbel_conn_rsp_t* m = qrn_umbel_conn_rsp_create(true);
      qrn_umbel_conn_rsp_set_result(m, result);
      if (!ok) qrn_umbel_conn_rsp_set_rel_code(m, code);
      env = qrn_umbel_conn_rsp_get_container(m);
      break;
    }
    case 'E': {
      qrn_umbel_rel_rsp_t* m = qrn_umbel_rel_rsp_create(true);
      qrn_umbel_rel_rsp_set_result(m, result);
      env = qrn_umbel_rel_rsp_get_container(m);
      break;
    }
    case 'I': {
      qrn_umbel_ho_rsp_t* m = qrn_umbel_ho_rsp_create(true);
      qrn_umbel_ho_rsp_set_result(m, result);
      if (!ok) qrn_umbel_ho_rsp_set_rel_code(m, code);
      env = qrn_umbel_ho_rsp_get_container(m);
      break;
    }
    default:
      return std::string();
  }
  if (!env) return std::string();
  SetHdr(env, cid, src, dst);
  if (fill) fill(env);
  std::string out = Pack(env);
  qrn_umbel_msg_release(env);
  return out;
}

}  // namespace

SigRelay::SigRelay(osm_workqueue_t* queue) : srv_(queue) {
  zone_ = osm_zone_create("sig-relay");
  srv_.base().SetOnRequest([this](const qrn_loopback::Request& r) { OnRequest(r); });
}

SigRelay::~SigRelay() {
  Stop();
  if (zone_) osm_obj_release_default(zone_);
}

bool SigRelay::Start() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = false;
  }
  if (!srv_.Start()) return false;
  if (!timer_.joinable()) timer_ = std::thread([this] { TimerLoop(); });
  return true;
}

void SigRelay::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (timer_.joinable()) timer_.join();
  if (srv_.base().queue()) {
    srv_.base().Run([this] {
      std::vector<qrn_lumo_channel_t*> chans;
      std::map<qrn_lumo_msg_t*, Held> held;
      {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& p : pairs_) {
          for (int i = 0; i < 2; ++i) {
            if (p->sess[i]) qrn_sess_set_media_recv_handler(p->sess[i], 0, nullptr, nullptr);
            if (p->far[i].ch) chans.push_back(p->far[i].ch);
            p->far[i].ch = nullptr;
          }
        }
        held.swap(held_);
        timers_.clear();
      }
      for (auto& h : held) {
        qrn_lumo_msg_release(h.first);
        qrn_lumo_msg_release(h.second.orig);
      }
      for (qrn_lumo_channel_t* ch : chans) {
        qrn_lumo_channel_remove_event_notifier(ch, this);
        const qrn_lumo_close_rpt_t rpt{0, 0, "relay end", nullptr};
        qrn_lumo_channel_close(ch, &rpt);
        qrn_lumo_channel_release(ch);
      }
    });
    srv_.base().Run([] {});
  }
  srv_.Stop();
  std::lock_guard<std::mutex> g(mu_);
  pairs_.clear();
}

void SigRelay::SetConfigMembers(const std::string& members) {
  std::lock_guard<std::mutex> g(mu_);
  members_ = members;
}

void SigRelay::SetP2p(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  p2p_ = on;
}

std::string SigRelay::Config() {
  std::lock_guard<std::mutex> g(mu_);
  std::string c = p2p_ ? "" : "\"mppof\":true";
  if (!members_.empty()) c += (c.empty() ? "" : ",") + members_;
  return "{" + c + "}";
}

void SigRelay::SetOnSetup(std::function<void(const std::string& cid)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_setup_ = std::move(fn);
}

void SigRelay::SetOnOther(std::function<void(const qrn_loopback::Request&)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_other_ = std::move(fn);
}

std::vector<std::string> SigRelay::Setups(size_t n, int timeout_ms) {
  WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(mu_);
        return setups_.size() >= n;
      },
      timeout_ms);
  std::lock_guard<std::mutex> g(mu_);
  return setups_;
}

bool SigRelay::WaitBridged(const std::string& cid, int timeout_ms) {
  return WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& p : pairs_)
          if (p->cid == cid) return p->bridged[0] && p->bridged[1];
        return false;
      },
      timeout_ms);
}

void SigRelay::Cue(uint32_t msg_id, Action action, int count, int delay_ms) {
  std::lock_guard<std::mutex> g(mu_);
  cues_[msg_id] = CueRec{action, count, delay_ms};
}

void SigRelay::SetMediaLoss(double rate, uint32_t seed) {
  std::lock_guard<std::mutex> g(mu_);
  loss_rate_ = rate;
  loss_rng_.seed(seed);
}

SigRelay::MediaCount SigRelay::MediaCounts() {
  std::lock_guard<std::mutex> g(mu_);
  return media_;
}

std::vector<SigRelay::Item> SigRelay::Forwarded() {
  std::lock_guard<std::mutex> g(mu_);
  return items_;
}

std::vector<SigRelay::Item> SigRelay::Forwarded(uint32_t msg_id) {
  std::vector<Item> out;
  std::lock_guard<std::mutex> g(mu_);
  for (const Item& i : items_)
    if (i.msg_id == msg_id) out.push_back(i);
  return out;
}

bool SigRelay::WaitForwarded(uint32_t msg_id, size_t n, int timeout_ms) {
  return WaitFor([&] { return Forwarded(msg_id).size() >= n; }, timeout_ms);
}

void SigRelay::Forward(uint32_t msg_id, Side to, const std::string& body, Clock::time_point at,
                       const std::function<void()>& send) {
  CueRec cue{Action::kPass, 0, 0};
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = cues_.find(msg_id);
    if (it != cues_.end() && it->second.count > 0) {
      cue = it->second;
      if (--it->second.count == 0) cues_.erase(it);
    } else if (msg_id == kMedia && loss_rate_ > 0 &&
               std::uniform_real_distribution<double>(0, 1)(loss_rng_) < loss_rate_) {
      cue.action = Action::kDrop;
    }
    if (msg_id == kMedia) {
      ++media_.received;
      if (cue.action == Action::kDrop) ++media_.dropped;
    }
    if (items_.size() < kMaxItems) items_.push_back(Item{msg_id, to, body, at, cue.action == Action::kDrop});
  }
  switch (cue.action) {
    case Action::kPass:
      send();
      break;
    case Action::kDrop:
      break;
    case Action::kDuplicate:
      send();
      send();
      break;
    case Action::kDelay: {
      std::lock_guard<std::mutex> g(mu_);
      timers_.emplace(Clock::now() + std::chrono::milliseconds(cue.delay_ms), send);
      cv_.notify_all();
      break;
    }
  }
}

// Runs delayed sends at their time, on the server's queue.
void SigRelay::TimerLoop() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    if (timers_.empty()) {
      cv_.wait(lk);
      continue;
    }
    const auto due = timers_.begin()->first;
    if (Clock::now() < due) {
      cv_.wait_until(lk, due);
      continue;
    }
    std::function<void()> fn = timers_.begin()->second;
    timers_.erase(timers_.begin());
    lk.unlock();
    srv_.base().Run(fn);
    lk.lock();
  }
}

SigRelay::Pair* SigRelay::FindBySess(qrn_sess_t* sess, Side* side) {
  for (auto& p : pairs_)
    for (int i = 0; i < 2; ++i)
      if (p->sess[i] == sess) {
        *side = i == 0 ? Side::kInitiator : Side::kResponder;
        return p.get();
      }
  return nullptr;
}

void SigRelay::OnRequest(const qrn_loopback::Request& r) {
  if (r.req_id < 0) return;
  switch (r.msg_id) {
    case SigServer::kSetup:
      OnSetup(r);
      break;
    case SigServer::kVerify:
      OnVerify(r);
      break;
    case SigServer::kConn:
      OnConn(r);
      break;
    case SigServer::kRel:
      OnRel(r);
      break;
    case kHo:
      OnHo(r);
      break;
    default: {
      // Media-channel requests reach the far-end channels.
      if ((r.msg_id >> 12) != (SigServer::kSetup >> 12)) break;
      std::function<void(const qrn_loopback::Request&)> hook;
      {
        std::lock_guard<std::mutex> g(mu_);
        hook = on_other_;
      }
      if (hook) hook(r);
      break;
    }
  }
}

void SigRelay::OnSetup(const qrn_loopback::Request& r) {
  qrn_umbel_msg_t* env = Decode(r.msg_id, r.body);
  if (!env) return;
  const std::string cid = CidOf(env);
  auto p = std::make_unique<Pair>();
  p->cid = cid;
  if (env->body && env->body->setup_req && env->body->setup_req->has_offer)
    p->offer.assign(reinterpret_cast<const char*>(env->body->setup_req->offer.data), env->body->setup_req->offer.len);
  p->sess[0] = r.sess;
  p->client_chan[0] = qrn_umbel_msg_get_src_chan_id(env);
  qrn_umbel_msg_release(env);
  const std::string cfg = Config();
  Pair* pp = p.get();
  {
    std::lock_guard<std::mutex> g(mu_);
    p->server_chan[0] = next_chan_++;
    for (int i = 0; i < 2; ++i) p->far[i] = Far{this, pp, i == 0 ? Side::kInitiator : Side::kResponder, nullptr};
    setups_.push_back(cid);
    pairs_.push_back(std::move(p));
  }
  if (!pp->offer.empty()) TapEntity(Side::kInitiator, pp->offer);
  qrn_sess_set_media_recv_handler(r.sess, 0, OnMediaIn, this);
  srv_.base().Answer(r, Response(0x2241, true, 0, cid, pp->server_chan[0], pp->client_chan[0], [&](qrn_umbel_msg_t* m) {
    m->body->setup_rsp->cfgs = qrn_pb_strdup(cfg.c_str());
  }));
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(mu_);
    hook = on_setup_;
  }
  if (hook) hook(cid);
}

void SigRelay::OnVerify(const qrn_loopback::Request& r) {
  qrn_umbel_msg_t* env = Decode(r.msg_id, r.body);
  if (!env) return;
  const std::string cid = CidOf(env);
  const uint64_t client = qrn_umbel_msg_get_src_chan_id(env);
  qrn_umbel_msg_release(env);
  Pair* p = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& c : pairs_)
      if (c->cid == cid && !c->sess[1]) p = c.get();
    if (p) {
      p->sess[1] = r.sess;
      p->client_chan[1] = client;
      p->server_chan[1] = next_chan_++;
    }
  }
  if (!p) {
    // No initiator of that call: a NOK result, without release code.
    srv_.base().Answer(r, Response(0x2242, false, 0, cid, 0, client));
    return;
  }
  qrn_sess_set_media_recv_handler(r.sess, 0, OnMediaIn, this);
  const std::string cfg = Config();
  const std::string offer = p->offer;
  srv_.base().Answer(r, Response(0x2242, true, 0, cid, p->server_chan[1], client, [&](qrn_umbel_msg_t* m) {
    m->body->verify_rsp->cfgs = qrn_pb_strdup(cfg.c_str());
    if (!offer.empty()) {
      m->body->verify_rsp->has_offer = true;
      m->body->verify_rsp->offer = {offer.size(), qrn_pb_memdup(offer.data(), offer.size())};
    }
  }));
}

bool SigRelay::MakeFar(Pair* p, Side side) {
  Far* f = &p->far[Idx(side)];
  if (f->ch) return true;
  f->ch = qrn_lumo_channel_create(side == Side::kInitiator ? "relay-far-i" : "relay-far-r", srv_.base().queue(),
                                  zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, p->cid.c_str(), nullptr,
                                  p->sess[Idx(side)]);
  if (!f->ch) return false;
  qrn_lumo_channel_add_event_notifier(f->ch, OnFarEvent, f);
  return true;
}

void SigRelay::OnConn(const qrn_loopback::Request& r) {
  Side side = Side::kInitiator;
  Pair* p = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    p = FindBySess(r.sess, &side);
  }
  qrn_umbel_msg_t* env = Decode(r.msg_id, r.body);
  if (!p || side != Side::kResponder || !env || !env->body || !env->body->conn_req || !p->sess[0]) {
    srv_.base().Answer(r, Response(kConnRsp, false, 0, p ? p->cid : std::string(), 0, 0));
    qrn_umbel_msg_release(env);
    return;
  }
  // A CONN sent again (after a hand-over) while both channels stand: the
  // initiator has answered already, the responder gets the same answer.
  bool both = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    both = p->bridged[0] && p->bridged[1];
  }
  if (both) {
    qrn_umbel_msg_release(env);
    const uint64_t far_r = p->far[1].ch->hdr.src_chan_id;
    const std::string back =
        Response(kConnRsp, true, 0, p->cid, p->server_chan[1], p->client_chan[1], [&](qrn_umbel_msg_t* m) {
          m->body->conn_rsp->has_m_chan_id = true;
          m->body->conn_rsp->m_chan_id = far_r;
        });
    const qrn_loopback::Request orig = r;
    Forward(kConnRsp, Side::kResponder, back, Clock::now(), [this, orig, back] { srv_.base().Answer(orig, back); });
    return;
  }
  // The responder's channel is known now; the initiator's comes with its answer.
  if (env->body->conn_req->has_answer && env->body->conn_req->answer.len)
    TapEntity(Side::kResponder, std::string(reinterpret_cast<const char*>(env->body->conn_req->answer.data),
                                            env->body->conn_req->answer.len));
  uint64_t r_chan = 0;
  if (env->body->conn_req->has_m_chan_id) r_chan = env->body->conn_req->m_chan_id;
  if (!MakeFar(p, Side::kResponder) || !MakeFar(p, Side::kInitiator)) {
    srv_.base().Answer(r, Response(kConnRsp, false, 0, p->cid, p->server_chan[1], p->client_chan[1]));
    qrn_umbel_msg_release(env);
    return;
  }
  if (r_chan && qrn_lumo_channel_get_state(p->far[1].ch) == QRN_LUMO_CHANNEL_IDLE) {
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = r_chan;
    const qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
    const bool ok = qrn_lumo_channel_bridge(p->far[1].ch, &info);
    std::lock_guard<std::mutex> g(mu_);
    p->bridged[1] = ok;
  }
  // The peer's CONN: the responder's request with the initiator's far-end
  // channel in place of the responder's channel, on the initiator's channel ends.
  env->body->conn_req->has_m_chan_id = true;
  env->body->conn_req->m_chan_id = p->far[0].ch->hdr.src_chan_id;
  qrn_umbel_msg_set_src_chan_id(env, p->server_chan[0]);
  qrn_umbel_msg_set_dst_chan_id(env, p->client_chan[0]);
  const std::string fwd = Pack(env);
  qrn_umbel_msg_release(env);
  const qrn_loopback::Request orig = r;
  Forward(SigServer::kConn, Side::kInitiator, fwd, Clock::now(), [this, p, orig, fwd] {
    srv_.base().SendReq(p->sess[0], SigServer::kConn, fwd, [this, p, orig](uint32_t state, const std::string& body) {
      if (state != REQ_COMPLETED && state != REQ_TIMEOUT) return;
      qrn_umbel_msg_t* rsp = state == REQ_COMPLETED ? Decode(kConnRsp, body) : nullptr;
      std::string back;
      if (!rsp || !rsp->body || !rsp->body->conn_rsp) {
        // No answer from the initiator: the session failed (504).
        back = Response(kConnRsp, false, 504, p->cid, p->server_chan[1], p->client_chan[1]);
      } else {
        const bool ok = qrn_result_get_result(qrn_umbel_msg_get_result(rsp)) == QRN_RESULT_OK;
        if (ok && rsp->body->conn_rsp->has_m_chan_id && p->far[0].ch) {
          qrn_lumo_bridge_info_t bridge{};
          bridge.chan_id = rsp->body->conn_rsp->m_chan_id;
          const qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
          const bool bridged = qrn_lumo_channel_bridge(p->far[0].ch, &info);
          std::lock_guard<std::mutex> g(mu_);
          p->bridged[0] = bridged;
        }
        // The initiator's answer with the responder's far-end channel in it.
        if (p->far[1].ch) {
          rsp->body->conn_rsp->has_m_chan_id = true;
          rsp->body->conn_rsp->m_chan_id = p->far[1].ch->hdr.src_chan_id;
        }
        qrn_umbel_msg_set_src_chan_id(rsp, p->server_chan[1]);
        qrn_umbel_msg_set_dst_chan_id(rsp, p->client_chan[1]);
        back = Pack(rsp);
      }
      qrn_umbel_msg_release(rsp);
      Forward(kConnRsp, Side::kResponder, back, Clock::now(), [this, orig, back] { srv_.base().Answer(orig, back); });
    });
  });
}

void SigRelay::OnRel(const qrn_loopback::Request& r) {
  Side side = Side::kInitiator;
  Pair* p = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    p = FindBySess(r.sess, &side);
  }
  qrn_umbel_msg_t* env = Decode(r.msg_id, r.body);
  const std::string cid = p ? p->cid : CidOf(env);
  const int me = Idx(side);
  srv_.base().Answer(r, Response(0x2245, true, 0, cid, p ? p->server_chan[me] : 0, p ? p->client_chan[me] : 0));
  const int other = Idx(Other(side));
  if (!p || !env || !p->sess[other]) {
    qrn_umbel_msg_release(env);
    return;
  }
  // The same release, on the other party's channel ends.
  PassOn(p, Other(side), SigServer::kRel, env);
}

void SigRelay::PassOn(Pair* p, Side to, uint32_t msg_id, qrn_umbel_msg_t* env) {
  const int i = Idx(to);
  qrn_umbel_msg_set_src_chan_id(env, p->server_chan[i]);
  qrn_umbel_msg_set_dst_chan_id(env, p->client_chan[i]);
  const std::string fwd = Pack(env);
  qrn_umbel_msg_release(env);
  qrn_sess_t* sess = p->sess[i];
  Forward(msg_id, to, fwd, Clock::now(), [this, sess, msg_id, fwd] { srv_.base().SendReq(sess, msg_id, fwd); });
}

void SigRelay::OnHo(const qrn_loopback::Request& r) {
  qrn_umbel_msg_t* env = Decode(r.msg_id, r.body);
  const std::string cid = CidOf(env);
  const uint64_t client = env ? qrn_umbel_msg_get_src_chan_id(env) : 0;
  // The party is known by its call and its own channel end: the request
  // comes on the session it moved to.
  Pair* p = nullptr;
  int me = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& c : pairs_)
      for (int i = 0; i < 2 && !p; ++i)
        if (c->cid == cid && c->sess[i] && c->client_chan[i] == client) {
          p = c.get();
          me = i;
        }
    if (p) p->sess[me] = r.sess;
  }
  if (!p || !env) {
    srv_.base().Answer(r, Response(kHoRsp, false, 0, cid, 0, client));
    qrn_umbel_msg_release(env);
    return;
  }
  // The party's media and its far-end channel move with it; a channel that
  // cannot move fails the hand-over.
  qrn_sess_set_media_recv_handler(r.sess, 0, OnMediaIn, this);
  bool moved = true;
  if (qrn_lumo_channel_t* far = p->far[me].ch) {
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = far->hdr.dst_chan_id;  // the party's own channel, which stays
    const qrn_lumo_channel_reopen_arg_t arg{r.sess, &bridge};
    moved = qrn_lumo_channel_reopen(far, &arg);
  }
  srv_.base().Answer(r, Response(kHoRsp, moved, 0, cid, p->server_chan[me], p->client_chan[me]));
  if (!moved) {
    qrn_umbel_msg_release(env);
    return;
  }
  // The other party hears of the hand-over with the same request, on its
  // own channel ends.
  const Side other = me == 0 ? Side::kResponder : Side::kInitiator;
  if (!p->sess[Idx(other)]) {
    qrn_umbel_msg_release(env);
    return;
  }
  PassOn(p, other, kHo, env);
}

void SigRelay::OnFarEvent(qrn_lumo_channel_t*, uint32_t event, void* data, void* user) {
  auto* f = static_cast<Far*>(user);
  if (!data) return;
  if (event == QRN_LUMO_CHANNEL_EVT_RECVED_MSG)
    f->relay->FarRecv(f, static_cast<qrn_lumo_msg_t*>(data));
  else if (event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST)
    f->relay->FarReqState(f, static_cast<const qrn_lumo_channel_reqst_t*>(data));
}

void SigRelay::FarRecv(Far* from, qrn_lumo_msg_t* msg) {
  const uint16_t id = qrn_lumo_msg_get_msg_id(msg);
  if (id != QRN_LUMO_MSGID_DATA_REQ && id != QRN_LUMO_MSGID_STRM_REQ && id != QRN_LUMO_MSGID_CH_CHG_REQ) return;
  Far* to = &from->pair->far[Idx(Other(from->side))];
  std::string body;
  if (id == QRN_LUMO_MSGID_DATA_REQ) {
    const auto* d = static_cast<const qrn_lumo_data_t*>(qrn_lumo_msg_get_body(msg));
    if (d && d->data) body.assign(reinterpret_cast<const char*>(d->data), d->len);
  }
  if (!qrn_lumo_msg_retain(msg)) return;
  // The send holds its own reference to the request until it ran.
  auto orig = std::shared_ptr<qrn_lumo_msg_t>(msg, [](qrn_lumo_msg_t* m) { qrn_lumo_msg_release(m); });
  Forward(id, to->side, body, Clock::now(), [this, from, to, orig, id] {
    if (!to->ch) return;
    qrn_lumo_msg_t* sent = nullptr;
    void* b = qrn_lumo_msg_get_body(orig.get());
    if (id == QRN_LUMO_MSGID_DATA_REQ)
      sent = qrn_lumo_channel_send_data_req(to->ch, static_cast<const qrn_lumo_data_t*>(b));
    else if (id == QRN_LUMO_MSGID_STRM_REQ)
      sent = qrn_lumo_channel_send_strm_req(to->ch, static_cast<const qrn_lumo_strm_req_list_t*>(b));
    else
      sent = qrn_lumo_channel_send_ch_chg_req(to->ch, static_cast<const qrn_lumo_ch_chg_req_t*>(b));
    if (!sent) return;
    if (!qrn_lumo_msg_retain(orig.get())) {
      qrn_lumo_msg_release(sent);
      return;
    }
    std::lock_guard<std::mutex> g(mu_);
    held_[sent] = Held{orig.get(), from};
  });
}

void SigRelay::FarReqState(Far*, const qrn_lumo_channel_reqst_t* st) {
  if (st->state != REQ_COMPLETED && st->state != REQ_TIMEOUT) return;
  Held h{nullptr, nullptr};
  qrn_lumo_msg_t* sent = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = held_.find(st->req);
    if (it == held_.end()) return;
    sent = it->first;
    h = it->second;
    held_.erase(it);
  }
  qrn_lumo_msg_release(sent);
  if (st->state != REQ_COMPLETED || !st->rsp) {
    qrn_lumo_msg_release(h.orig);
    return;
  }
  const uint16_t rsp_id = qrn_lumo_msg_get_msg_id(st->rsp);
  std::string body;
  if (rsp_id == QRN_LUMO_MSGID_DATA_FRSP) {
    const auto* d = static_cast<const qrn_lumo_data_rsp_t*>(qrn_lumo_msg_get_body(st->rsp));
    if (d && d->data) body.assign(reinterpret_cast<const char*>(d->data), d->len);
  }
  if (!qrn_lumo_msg_retain(st->rsp)) {
    qrn_lumo_msg_release(h.orig);
    return;
  }
  auto rsp = std::shared_ptr<qrn_lumo_msg_t>(st->rsp, [](qrn_lumo_msg_t* m) { qrn_lumo_msg_release(m); });
  auto orig = std::shared_ptr<qrn_lumo_msg_t>(h.orig, [](qrn_lumo_msg_t* m) { qrn_lumo_msg_release(m); });
  Far* from = h.from;
  Forward(rsp_id, from->side, body, Clock::now(), [from, rsp, orig, rsp_id] {
    if (!from->ch) return;
    void* b = qrn_lumo_msg_get_body(rsp.get());
    if (!b) return;
    if (rsp_id == QRN_LUMO_MSGID_DATA_FRSP)
      qrn_lumo_channel_send_data_rsp(from->ch, orig.get(), static_cast<const qrn_lumo_data_rsp_t*>(b));
    else if (rsp_id == QRN_LUMO_MSGID_STRM_FRSP)
      qrn_lumo_channel_send_strm_rsp(from->ch, orig.get(), static_cast<const qrn_lumo_strm_rsp_t*>(b));
  });
}

void SigRelay::OnMediaIn(qrn_sess_t* sess, const uint8_t* data, size_t size, void* user) {
  auto* self = static_cast<SigRelay*>(user);
  const Clock::time_point at = Clock::now();
  qrn_sess_t* to = nullptr;
  Side side = Side::kInitiator;
  {
    std::lock_guard<std::mutex> g(self->mu_);
    if (self->stop_) return;
    Pair* p = self->FindBySess(sess, &side);
    if (p) to = p->sess[Idx(Other(side))];
  }
  if (!to) return;
  const std::string pkt(reinterpret_cast<const char*>(data), size);
  const Side dst = Other(side);
  self->TapMedia(&SigRelay::media_in_tap_, dst, pkt);
  self->Forward(kMedia, dst, pkt, at, [self, dst, to, pkt] {
    self->TapMedia(&SigRelay::media_tap_, dst, pkt);
    qrn_sess_send_media(to, reinterpret_cast<const uint8_t*>(pkt.data()), pkt.size());
  });
}

void SigRelay::SetMediaTap(MediaTap tap) {
  std::lock_guard<std::mutex> g(mu_);
  media_tap_ = std::move(tap);
}

void SigRelay::TapMedia(MediaTap SigRelay::*which, Side to, const std::string& pkt) {
  MediaTap tap;
  {
    std::lock_guard<std::mutex> g(mu_);
    tap = this->*which;
  }
  if (tap) tap(to, reinterpret_cast<const uint8_t*>(pkt.data()), pkt.size());
}

void SigRelay::SetMediaInTap(MediaTap tap) {
  std::lock_guard<std::mutex> g(mu_);
  media_in_tap_ = std::move(tap);
}

void SigRelay::SetEntityTap(EntityTap tap) {
  std::lock_guard<std::mutex> g(mu_);
  entity_tap_ = std::move(tap);
}

void SigRelay::TapEntity(Side from, const std::string& entity) {
  EntityTap tap;
  {
    std::lock_guard<std::mutex> g(mu_);
    tap = entity_tap_;
  }
  if (tap) tap(from, entity);
}

}  // namespace mrl_testing
