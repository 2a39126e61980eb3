// Test support of the nodes that report feedback through engine events
// (FBM_RRR, FBM_PEI, FBM_PRETXR): the messages copied out of the events' data
// objects with their sources, and the sequence numbers of an RRR message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/core/cir_event.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_fci.h"
#include "runtime/osm_evtq.h"

namespace nodefbm {

struct Fbm {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> msgs;
  std::vector<void*> sources;  // the event source's object, per message

  static void Listener(osm_evtq_event_t* ev) {
    auto* self = static_cast<Fbm*>(ev->user_data);
    cir_event_t* e = cir_event_from_evtq(ev);
    auto* obj = reinterpret_cast<cir_stat_t*>(e->param.data);
    const auto* p = static_cast<const uint8_t*>(obj->data);
    std::lock_guard<std::mutex> g(self->mu);
    self->msgs.emplace_back(p, p + obj->size);
    self->sources.push_back(e->src.obj);
    self->cv.notify_all();
  }
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> g(mu);
    auto out = std::move(msgs);
    msgs.clear();
    sources.clear();
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return msgs.size();
  }
  // Posted events reach the listener through the event queue: waits (at
  // most 5 s) until n messages are there.
  bool Wait(size_t n) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(5), [&] { return msgs.size() >= n; });
  }
};

inline std::vector<uint16_t> RrrSeqs(const std::vector<uint8_t>& msg) {
  uint16_t seqs[64];
  cir_fci_rrr_t rrr{0, seqs};
  if (!cir_fci_parse_rrr(msg.data(), static_cast<int>(msg.size()), &rrr, 64)) return {};
  return std::vector<uint16_t>(seqs, seqs + rrr.seq_cnt);
}

}  // namespace nodefbm
