// One-way-delay tracker: estimates, for each arriving packet that carries its
// sender's clock in milliseconds, how much later it arrived than the fastest
// transit seen recently (the extra one-way delay, xod, in ms). It needs no
// clock synchronisation: it keeps a short list of reference points (arrival
// time, send time), one every `increase` ms of send time, at most `max` + 1 of
// them, and measures each packet against them from the oldest on.
// Used on its owner's queue only. Log tag "XOD".
#pragma once

#include <cstdint>

typedef struct cir_xod cir_xod_t;

// Null after the assertion "xod malloc fail".
cir_xod_t* cir_xod_create(int32_t increase_ms, int32_t max_count);
// Appends a reference point (offset and xod 0).
void cir_xod_add_ref_point(cir_xod_t* xod, int64_t rx_ns, uint32_t tx_ms);
// Updates the tracker with one packet (arrival time in monotonic ns, send time
// in ms) and returns the oldest reference point's xod in ms (0 for the first
// packet). Send times are compared modulo 2^32.
uint32_t cir_xod_incoming_pkt(cir_xod_t* xod, int64_t rx_ns, uint32_t tx_ms);
// The answer cir_xod_incoming_pkt would give for the packet, leaving the
// tracker as it is: for a packet that is to be taken only once it is known
// to be genuine.
uint32_t cir_xod_peek_pkt(cir_xod_t* xod, int64_t rx_ns, uint32_t tx_ms);
// The number of reference points held (0 for null).
uint32_t cir_xod_get_ref_count(cir_xod_t* xod);
// The send time of reference point `index` (0 = oldest); false when there is none.
bool cir_xod_get_ref_point(cir_xod_t* xod, uint32_t index, uint32_t* tx_ms, uint32_t* offset_ms, uint32_t* xod_ms);
bool cir_xod_retain(cir_xod_t* xod);
void cir_xod_release(cir_xod_t* xod);  // null is ignored
