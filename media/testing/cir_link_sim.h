// Test-only media link simulator: packets in two directions, each through a
// bottleneck of its own (a rate in bit/s and a queue of given bytes) and a
// base delay, with seeded random loss, jitter, reordering and duplication.
// Time is whatever the caller passes (the runtime's test clock for
// virtual-time tests). The caller puts packets with their direction and
// collects the due ones through a callback; link parameters may change at a
// given time. Not thread-safe: one caller thread.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct cir_link_sim cir_link_sim_t;

enum : int32_t {
  CIR_LINK_SIM_FWD = 0,
  CIR_LINK_SIM_BWD = 1,
};

typedef struct cir_link_sim_params {
  uint64_t rate_bps;      // bottleneck rate; 0 = no bottleneck
  uint32_t queue_bytes;   // a packet that would queue beyond this is dropped; 0 = unbounded
  uint32_t base_delay_ms; // one-way delay behind the bottleneck
  double loss;            // probability of a random loss, 0..1
  uint32_t jitter_ms;     // extra delay, uniform in [0, jitter]
  double reorder;         // probability that a packet is held an extra 2 x jitter + 5 ms
  double dup;             // probability that a packet is delivered twice
} cir_link_sim_params_t;

typedef void (*cir_link_sim_deliver_fn)(void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t arrival_ns);

cir_link_sim_t* cir_link_sim_create(const cir_link_sim_params_t* fwd, const cir_link_sim_params_t* bwd, uint64_t seed);
// Puts a packet into the link at now; false when the queue or a random loss drops it.
bool cir_link_sim_put(cir_link_sim_t* sim, int32_t dir, const uint8_t* pkt, size_t len, int64_t now_ns);
// Hands every packet due at or before now to fn, earliest first; their count.
size_t cir_link_sim_deliver(cir_link_sim_t* sim, int64_t now_ns, cir_link_sim_deliver_fn fn, void* user);
// Whether the direction's jitter keeps the order (default off): on, the
// extra delay wanders (a new value uniform in [0, jitter] every 50 ms of
// input time, straight lines between them) and a packet never arrives
// before the packet before it, so only `reorder` reorders; off, each
// packet's jitter is drawn on its own and packets overtake each other.
void cir_link_sim_keep_order(cir_link_sim_t* sim, int32_t dir, bool on);
// From at_ns on, packets entering the direction see the new parameters.
void cir_link_sim_change_at(cir_link_sim_t* sim, int32_t dir, int64_t at_ns, const cir_link_sim_params_t* params);
// The arrival time of the next packet, or -1 when none is in flight.
int64_t cir_link_sim_next_due(cir_link_sim_t* sim);
// Real time over loopback UDP: from now on, due packets leave through a
// socket bound to 127.0.0.1 (one per direction) towards a peer socket, and
// deliver hands over what the peer sockets have received (arrival = the time
// passed to deliver). False when the sockets cannot be made.
bool cir_link_sim_use_udp(cir_link_sim_t* sim);
// Packets dropped so far in the direction (queue and random loss).
uint64_t cir_link_sim_dropped(cir_link_sim_t* sim, int32_t dir);
void cir_link_sim_release(cir_link_sim_t* sim);
