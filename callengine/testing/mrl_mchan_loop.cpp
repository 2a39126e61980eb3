// A real call media channel over a loopback signalling pair (see
// mrl_mchan_loop.h). Test-only.
#include "callengine/testing/mrl_mchan_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mchan_int.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"

MrlMchanLoop::MrlMchanLoop(const mrl_call_mchan_cb_t* cb, void* user) {
  if (!pair_.client()) return;
  qrn_sess_t* server = pair_.OpenServer();
  if (!server) return;
  server_ = server;
  zone_ = osm_zone_create("mchan-loop");
  config_ = mrl_config_create("mchan-loop");
  stat_ = mrl_stat_create();
  ua_ = qrn_user_agent_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  mrl_call_mchan_t* m = mrl_call_mchan_create(zone_, "mrl-mchan", pair_.queue());
  if (!m) return;
  bool ready = false;
  pair_.Run([&] {
    if (!mrl_call_mchan_create_primary(m, pair_.client(), "call-loop")) return;
    peer_ = qrn_lumo_channel_create("peer_chan", pair_.queue(), zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr,
                                    "call-loop", nullptr, server);
    if (!peer_) return;
    qrn_lumo_channel_add_event_notifier(peer_, OnPeerEvent, this);
    qrn_lumo_channel_t* primary = mrl_call_mchan_get_primary(m);
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = primary->hdr.src_chan_id;
    const qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
    if (!qrn_lumo_channel_bridge(peer_, &info)) return;
    mrl_call_mchan_set_config(m, config_, stat_, "me", "call-loop", "", ua_, 1, 0);
    mrl_call_mchan_init(m, MRL_CALL_ROLE_INITIATOR, peer_->hdr.src_chan_id, cb, user);
    mrl_call_mchan_set_path_established(m);
    ready = true;
  });
  if (ready) {
    mchan_ = m;
    return;
  }
  pair_.Run([&] { mrl_call_mchan_close(m); });
  mrl_call_mchan_release(m);
}

MrlMchanLoop::~MrlMchanLoop() {
  pair_.Run([&] {
    if (server_) qrn_sess_set_media_recv_handler(server_, 0, nullptr, nullptr);
    {
      std::lock_guard<std::mutex> g(media_mu_);
      media_ = nullptr;
    }
    for (auto& h : held_) qrn_lumo_msg_release(h.second);
    held_.clear();
    if (mchan_) mrl_call_mchan_close(mchan_);
    if (peer_) {
      qrn_lumo_channel_remove_event_notifier(peer_, this);
      const qrn_lumo_close_rpt_t rpt{0, 0, "test end", nullptr};
      qrn_lumo_channel_close(peer_, &rpt);
    }
  });
  mrl_call_mchan_release(mchan_);
  qrn_lumo_channel_release(peer_);
  pair_.Run([] {});
  qrn_user_agent_release(ua_);
  mrl_stat_release(stat_);
  mrl_config_release(config_);
  if (zone_) osm_obj_release_default(zone_);
}

void MrlMchanLoop::OnMedia(std::function<void(const uint8_t*, size_t)> fn) {
  pair_.Run([&] {
    const bool on = static_cast<bool>(fn);
    {
      std::lock_guard<std::mutex> g(media_mu_);
      media_ = std::move(fn);
    }
    if (server_) qrn_sess_set_media_recv_handler(server_, 0, on ? OnServerMedia : nullptr, this);
  });
}

void MrlMchanLoop::OnServerMedia(qrn_sess_t*, const uint8_t* data, size_t size, void* user) {
  auto* self = static_cast<MrlMchanLoop*>(user);
  // Called under the lock, so that once OnMedia has swapped the handler no
  // call of the old one is still running (its owner may go right after).
  std::lock_guard<std::mutex> g(self->media_mu_);
  if (self->media_) self->media_(data, size);
}

void MrlMchanLoop::OnPeerEvent(qrn_lumo_channel_t*, uint32_t event, void* data, void* user) {
  if (event != QRN_LUMO_CHANNEL_EVT_RECVED_MSG || !data) return;
  auto* self = static_cast<MrlMchanLoop*>(user);
  auto* msg = static_cast<qrn_lumo_msg_t*>(data);
  std::lock_guard<std::mutex> g(self->mu_);
  const uint32_t id = qrn_lumo_msg_get_req_id(msg);
  if (std::find(self->seen_.begin(), self->seen_.end(), id) != self->seen_.end()) return;
  if (qrn_lumo_msg_get_msg_id(msg) == QRN_LUMO_MSGID_DATA_REQ) {
    const auto* d = static_cast<const qrn_lumo_data_t*>(qrn_lumo_msg_get_body(msg));
    self->seen_.push_back(id);
    self->data_.emplace_back(d && d->data ? std::vector<uint8_t>(d->data, d->data + d->len) : std::vector<uint8_t>{});
  } else if (qrn_lumo_msg_get_msg_id(msg) == QRN_LUMO_MSGID_CH_CHG_REQ) {
    const auto* c = static_cast<const qrn_lumo_ch_chg_req_t*>(qrn_lumo_msg_get_body(msg));
    self->seen_.push_back(id);
    std::vector<ChChg> states;
    for (uint32_t i = 0; c && i < c->count; ++i)
      states.push_back({c->states[i].srcid, c->states[i].chan_id, c->states[i].state});
    self->ch_chg_.push_back(states);
  } else if (qrn_lumo_msg_get_msg_id(msg) == QRN_LUMO_MSGID_STRM_REQ) {
    const auto* r = static_cast<const qrn_lumo_strm_req_list_t*>(qrn_lumo_msg_get_body(msg));
    self->seen_.push_back(id);
    StrmReq rec{id, r ? r->seq : 0, {}};
    for (uint32_t i = 0; r && i < r->count; ++i) rec.entries.push_back(r->reqs[i]);
    self->strm_reqs_.push_back(rec);
    if (qrn_lumo_msg_retain(msg)) self->held_.emplace_back(id, msg);
  }
}

std::vector<MrlMchanLoop::StrmReq> MrlMchanLoop::StrmReqs(size_t n) {
  Wait([&] { return strm_reqs_.size() >= n; });
  pair_.Run([] {});
  std::lock_guard<std::mutex> g(mu_);
  return strm_reqs_;
}

bool MrlMchanLoop::AnswerStrmReq(uint32_t req_id, bool ok, const std::vector<qrn_lumo_strm_info_t>& infos) {
  bool sent = false;
  pair_.Run([&] {
    qrn_lumo_msg_t* req = nullptr;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->first != req_id) continue;
        req = it->second;
        held_.erase(it);
        break;
      }
    }
    if (!req) return;
    std::vector<qrn_lumo_strm_info_t> copy = infos;
    const qrn_lumo_strm_rsp_t rsp{ok ? 0u : 1u, 0, nullptr, copy.empty() ? nullptr : copy.data(),
                                  static_cast<uint32_t>(copy.size())};
    sent = qrn_lumo_channel_send_strm_rsp(peer_, req, &rsp);
    qrn_lumo_msg_release(req);
  });
  pair_.Run([] {});
  return sent;
}

bool MrlMchanLoop::Wait(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (pred()) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

size_t MrlMchanLoop::Pending() {
  size_t n = 0;
  pair_.Run([&] { n = mchan_ ? static_cast<size_t>(mchan_->req_map->count) : 0; });
  return n;
}

std::vector<std::vector<uint8_t>> MrlMchanLoop::DataReqs() {
  const size_t pending = Pending();
  const size_t n = pending > base_ ? pending - base_ : 0;  // tests send data or channel changes, not both
  Wait([&] { return data_.size() >= n; });
  pair_.Run([] {});
  std::lock_guard<std::mutex> g(mu_);
  return data_;
}

std::vector<std::vector<MrlMchanLoop::ChChg>> MrlMchanLoop::ChChgs(size_t n) {
  Wait([&] { return ch_chg_.size() >= n; });
  pair_.Run([] {});
  std::lock_guard<std::mutex> g(mu_);
  return ch_chg_;
}

void MrlMchanLoop::Forget() {
  base_ = Pending();
  std::lock_guard<std::mutex> g(mu_);
  data_.clear();
  ch_chg_.clear();
  strm_reqs_.clear();
}
