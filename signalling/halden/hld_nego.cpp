/*
 * Builds a third entity from two existing ones by pairing their sessions by name. Both entry
 * points loop over all session pairs: the answering side sends them through nego_pair, which works
 * out profile, direction, RTP and FEC before it adds anything, and the offering side through
 * modify_pair, which takes most values from the answer as they stand. Results collect in the new
 * entity, and nego_pair reads it back through taken_directions, so the order of the local sessions
 * matters.
 */
#include "signalling/halden/hld_nego.h"

#include <algorithm>
#include <cstring>

#include "runtime/osm_log.h"
#include "signalling/halden/hld_pmap.h"

namespace {

constexpr const char* kTag = "HLDETT";
constexpr uint32_t kFecPayloadMin = 96;
constexpr uint32_t kFecPayloadMax = 127;

template <typename T>
T* array_obj_at(osm_list_t* n) {
  return static_cast<T*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
}

template <typename T>
T* darray_at(osm_darray_t* da, uint64_t i) {
  return static_cast<T*>(osm_darray_obj_get(da, static_cast<int64_t>(i)));
}

// A remote direction seen from this side: send and receive swap; 0 (unstated) means both.
uint32_t mirror_direction(uint32_t d) { return d == HLD_SEND_RECV ? HLD_SEND_RECV : (~d & HLD_SEND_RECV); }

bool sess_lists_pmap(const hld_sess_t* s, const char* name) {
  // The list is a ring around its head, so an empty one ends the walk at once. `pmaps` itself is
  // not tested: a session must have the list even when it holds nothing.
  for (osm_list_t* n = s->pmaps->head.next; n != &s->pmaps->head; n = n->next) {
    if (strcmp(array_obj_at<hld_pmap_entry_t>(n)->name, name) == 0) return true;
  }
  return false;
}

// The first of `order`'s profiles, in its order, that `other` also lists; null when none.
const char* first_common_pmap(const hld_sess_t* order, const hld_sess_t* other) {
  for (osm_list_t* n = order->pmaps->head.next; n != &order->pmaps->head; n = n->next) {
    const char* name = array_obj_at<hld_pmap_entry_t>(n)->name;
    if (sess_lists_pmap(other, name)) return name;
  }
  return nullptr;
}

// Direction bits of the result's sessions that already carry this name.
uint32_t taken_directions(hld_entity_t* res, const char* name) {
  uint32_t bits = 0;
  const uint64_t count = osm_darray_get_count(res->sessions);
  for (uint64_t i = 0; i < count; ++i) {
    auto* s = darray_at<hld_sess_t>(res->sessions, i);
    // Sessions may share a name if their directions differ, so the bits are united: one that sends
    // (1) and one that receives (2) give 3.
    if (s != nullptr && strcmp(s->name, name) == 0) bits |= s->direction;
  }
  return bits;
}

// Picks between a local value `a` and a remote value `b` by policy.
bool pick(int policy, uint32_t a, uint32_t b, uint32_t* out) {
  // With a = 0 and b = 7, only HLD_NEGO_LOCAL gives 0; the other three policies give 7. An unknown
  // policy gives 0 and false, and nego_rtp then refuses the pair because its payload stays 0.
  switch (policy) {
    case HLD_NEGO_REMOTE:
      *out = b;
      return true;
    case HLD_NEGO_LOCAL:
      *out = a;
      return true;
    case HLD_NEGO_LOCAL_FIRST:
      *out = a != 0 ? a : b;
      return true;
    case HLD_NEGO_REMOTE_FIRST:
      *out = b != 0 ? b : a;
      return true;
    default:
      *out = 0;
      return false;
  }
}

// Entries of A and B with the same feature letter, one merged entry per pair; null when none.
osm_array_t* merge_xsrcs(osm_zone_t* zone, osm_array_t* a, osm_array_t* b, int policy) {
  if (a == nullptr || b == nullptr) return nullptr;
  osm_array_t* out = nullptr;
  for (osm_list_t* na = a->head.next; na != &a->head; na = na->next) {
    auto* xa = array_obj_at<hld_xsrc_t>(na);
    for (osm_list_t* nb = b->head.next; nb != &b->head; nb = nb->next) {
      auto* xb = array_obj_at<hld_xsrc_t>(nb);
      uint32_t id = 0;
      // Letters need not be unique: two 'a' entries on one side and one on the other give two
      // merged entries.
      if (xa->feature != xb->feature || !pick(policy, xa->srcid, xb->srcid, &id)) continue;
      // Created at the first match, so that no match comes back as null and not as an empty array.
      if (out == nullptr && (out = osm_array_create(zone)) == nullptr) return nullptr;
      hld_xsrc_t* x = hld_xsrc_create(zone, xa->feature, id);
      if (x == nullptr) continue;
      osm_array_obj_add(out, x);
      osm_obj_release_default(x);
    }
  }
  return out;
}

// Carries the outcome of nego_rtp to nego_pair. The destructor releases both arrays on every way
// out, also after they were passed to hld_entity_add_xsrc_array. Do not copy it: the implicit copy
// would hold the same pointers and release them again.
struct rtp_result {
  uint32_t payload = 0;
  uint32_t local_srcid = 0;
  uint32_t remote_srcid = 0;
  osm_array_t* local_xsrcs = nullptr;   // owned until handed to the session
  osm_array_t* remote_xsrcs = nullptr;
  ~rtp_result() {
    osm_array_release(local_xsrcs);
    osm_array_release(remote_xsrcs);
  }
};

bool nego_rtp(hld_entity_t* res, const hld_sess_t* l, const hld_sess_t* r, int policy, rtp_result* out) {
  // A pair where either side lacks RTP is dropped without a log line, so the answering side makes
  // sessions over RTP only.
  if (l->transport != HLD_TRANSPORT_RTP || r->transport != HLD_TRANSPORT_RTP) return false;
  if (l->rtp.payload == 0 || r->rtp.payload == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s has same named session but cannot nego because payload value is not set(local=%d, remote=%d)",
            l->name, static_cast<int>(l->rtp.payload), static_cast<int>(r->rtp.payload));
    return false;
  }
  // The remote's ids are mirrored: its remote source is our local one and the other way round.
  pick(policy, l->rtp.payload, r->rtp.payload, &out->payload);
  // Under HLD_NEGO_REMOTE, a remote with local 10 and remote 20 gives us local 20 and remote 10.
  pick(policy, l->rtp.local_srcid, r->rtp.remote_srcid, &out->local_srcid);
  pick(policy, l->rtp.remote_srcid, r->rtp.local_srcid, &out->remote_srcid);
  if (out->payload == 0 || (out->local_srcid == 0 && out->remote_srcid == 0)) {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            "%s has same named session but cannot nego because rtp parameters are not set(local=%d/%d/%d, remote=%d/%d/%d)",
            l->name, static_cast<int>(l->rtp.payload), static_cast<int>(l->rtp.remote_srcid),
            static_cast<int>(l->rtp.local_srcid), static_cast<int>(r->rtp.payload),
            static_cast<int>(r->rtp.remote_srcid), static_cast<int>(r->rtp.local_srcid));
    return false;
  }
  // Merged after the last refusal and crossed like the plain ids: our local letters meet the
  // remote's remote ones. A null result does not refuse the pair.
  out->local_xsrcs = merge_xsrcs(res->zone, l->rtp.local_xsrcs, r->rtp.remote_xsrcs, policy);
  out->remote_xsrcs = merge_xsrcs(res->zone, l->rtp.remote_xsrcs, r->rtp.local_xsrcs, policy);
  return true;
}

bool fec_payload_ok(uint32_t payload) { return payload >= kFecPayloadMin && payload <= kFecPayloadMax; }

// False means no FEC, not a failed pair. Both sides need a transport and a payload from 96 to 127,
// ends included, before the values of either are used.
bool nego_fec(const hld_sess_t* l, const hld_sess_t* r, int policy, hld_fec_t* out) {
  if (l->fec.transport == HLD_TRANSPORT_NONE || r->fec.transport == HLD_TRANSPORT_NONE ||
      !fec_payload_ok(l->fec.payload) || !fec_payload_ok(r->fec.payload)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s(remote) or %s(local) does not have FEC", r->name, l->name);
    return false;
  }
  *out = hld_fec_t{};
  // Transport and payload of both sides passed the check above, so there is no 0 to fill in and
  // the _FIRST policies act like the plain ones.
  if (policy == HLD_NEGO_REMOTE || policy == HLD_NEGO_REMOTE_FIRST) {
    out->transport = r->fec.transport;
    out->payload = r->fec.payload;
    // Ids come mirrored from the remote, but only where our own counterpart is set: ours 11/0
    // (local/remote) against 21/22 gives 22/0. The local branch works the same way round, so an id
    // is nonzero only if both sides set it.
    out->local_srcid = l->fec.local_srcid != 0 ? r->fec.remote_srcid : 0;
    out->remote_srcid = l->fec.remote_srcid != 0 ? r->fec.local_srcid : 0;
  } else if (policy == HLD_NEGO_LOCAL || policy == HLD_NEGO_LOCAL_FIRST) {
    out->transport = l->fec.transport;
    out->payload = l->fec.payload;
    out->local_srcid = r->fec.remote_srcid != 0 ? l->fec.local_srcid : 0;
    out->remote_srcid = r->fec.local_srcid != 0 ? l->fec.remote_srcid : 0;
  }
  // Values chosen under a known policy have already passed; an unknown policy leaves the cleared
  // struct and ends here.
  if (!fec_payload_ok(out->payload) || out->transport == HLD_TRANSPORT_NONE) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s(remote) and %s(local) have fec spec but nego failed", r->name, l->name);
    return false;
  }
  return true;
}

// The send limit for one kind: the remote's receive wish (or the profile's
// default) capped by our own limit; left unset when neither side asks for more.
int32_t tx_limit(int32_t local_tx, int32_t remote_rx, int32_t dflt) {
  // With a default of 1500: our 500 and remote 0 give 500; our 1000 and remote 800 give 800; no
  // limit of ours and remote 800 give 800; no limit of ours and remote 0 or 1500 give 0, which is
  // unset.
  const int32_t want = remote_rx != 0 ? remote_rx : dflt;
  if (local_tx != 0) return std::min(local_tx, want);
  return want == dflt ? 0 : want;
}

void apply_profile(hld_entity_t* res, int id, uint32_t d, const char* profile, const hld_sess_t* l,
                   const hld_sess_t* r, bool initial_state) {
  hld_entity_sess_set_initial_state(res, id, initial_state);
  hld_entity_sess_add_pmap(res, id, profile);
  // What we send is bounded by what the other side wants to receive, so our tx value meets its rx
  // value. The receive part below takes our own wishes unchanged.
  if (d & HLD_SEND) {
    hld_pmap_table_t* table = hld_pmap_get_table();
    hld_entity_sess_set_directional_br(
        res, id, HLD_SEND, tx_limit(l->tx_kbps, r->rx_kbps, hld_pmap_get_default_rx_kbps(table, profile)));
    hld_entity_sess_set_directional_fps(
        res, id, HLD_SEND, tx_limit(l->tx_fps, r->rx_fps, hld_pmap_get_default_rx_fps(table, profile)));
    hld_entity_sess_set_directional_vres(
        res, id, HLD_SEND, tx_limit(l->tx_vres, r->rx_vres, hld_pmap_get_default_rx_vres(table, profile)));
  }
  if (d & HLD_RECV) {
    hld_entity_sess_set_directional_br(res, id, HLD_RECV, l->rx_kbps);
    hld_entity_sess_set_directional_fps(res, id, HLD_RECV, l->rx_fps);
    hld_entity_sess_set_directional_vres(res, id, HLD_RECV, l->rx_vres);
  }
}

void add_crypto_copy(hld_entity_t* res, int id, const hld_crypto_t* c) {
  hld_crypto_data_t data{c->suite, c->kdf_iter, c->nonce, c->key};
  hld_entity_add_crypto(res, id, &data);
}

// The first remote suite that the local side also has, with the local entry's parameters.
void nego_crypto(hld_entity_t* res, int id, osm_darray_t* local, osm_darray_t* remote) {
  if (local == nullptr || remote == nullptr) return;
  const uint64_t nl = osm_darray_get_count(local), nr = osm_darray_get_count(remote);
  // The outer loop runs over the remote list, so its order decides: remote [X, Y] against local
  // [Y, X] settles on X.
  for (uint64_t j = 0; j < nr; ++j) {
    auto* b = darray_at<hld_crypto_t>(remote, j);
    if (b == nullptr) continue;
    for (uint64_t i = 0; i < nl; ++i) {
      auto* a = darray_at<hld_crypto_t>(local, i);
      if (a != nullptr && strcmp(a->suite, b->suite) == 0) {
        add_crypto_copy(res, id, a);
        // Stopping at one suite matters to the offerer, whose copy_crypto ignores a list with more
        // than one.
        return;
      }
    }
  }
}

// Keeps the features both sides list, at the lower version: id 2 at version 3 here and version 1
// there gives id 2 at version 1.
void nego_xfeat(hld_entity_t* res, int id, osm_darray_t* local, osm_darray_t* remote) {
  if (local == nullptr || remote == nullptr) return;
  const uint64_t nl = osm_darray_get_count(local), nr = osm_darray_get_count(remote);
  for (uint64_t j = 0; j < nr; ++j) {
    auto* b = darray_at<hld_xfeat_t>(remote, j);
    if (b == nullptr) continue;
    for (uint64_t i = 0; i < nl; ++i) {
      auto* a = darray_at<hld_xfeat_t>(local, i);
      if (a == nullptr || a->id != b->id) continue;
      hld_xfeat_data_t data{b->id, std::min(a->version, b->version)};
      hld_entity_add_xfeat(res, id, &data);
    }
  }
}

// An answer's crypto is taken only when it settled on exactly one suite.
void copy_crypto(hld_entity_t* res, int id, osm_darray_t* src) {
  const uint64_t n = osm_darray_get_count(src);
  if (n == 1) {
    if (auto* c = darray_at<hld_crypto_t>(src, 0)) add_crypto_copy(res, id, c);
  } else if (n > 1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "negotiated scrypto count is not ONE(%zu) Skip adding session crypto",
            static_cast<size_t>(n));
  }
}

void copy_xfeat(hld_entity_t* res, int id, osm_darray_t* src) {
  const uint64_t n = osm_darray_get_count(src);
  for (uint64_t i = 0; i < n; ++i) {
    auto* f = darray_at<hld_xfeat_t>(src, i);
    if (f == nullptr) continue;
    hld_xfeat_data_t data{f->id, f->version};
    hld_entity_add_xfeat(res, id, &data);
  }
}

// The checks that can refuse a pair all come before hld_entity_add_named_session, so a refused
// pair leaves nothing in `res`.
void nego_pair(hld_entity_t* res, const hld_sess_t* l, const hld_sess_t* r, int policy) {
  // The remote's list comes first, so among the common profiles its preference wins.
  const char* profile = first_common_pmap(r, l);
  if (profile == nullptr) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s has same named session but cannot nego because pmap-list is not matched", l->name);
    return;
  }
  // Remote send (1) mirrors to receive (2), so a local side that does both gets 3 & 2 = 2. Remote
  // 0 mirrors to 3 and leaves our direction as it is.
  uint32_t d = l->direction & mirror_direction(r->direction);
  if (d == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s has same named session but cannot nego because each direction is not matched",
            l->name);
    return;
  }
  // Earlier pairs win: if a session of this name already sends, a later pair with d = 3 keeps 3 &
  // ~1 = 2, receive only.
  d &= ~taken_directions(res, l->name);
  if (d == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s/%s already has sessions with directions that supersede current one", l->name,
            profile);
    return;
  }
  rtp_result rtp;
  if (!nego_rtp(res, l, r, policy, &rtp)) return;
  hld_fec_t fec{};
  // The return value is not needed: without agreement fec.payload stays 0, and the test on it
  // below then skips the FEC step.
  nego_fec(l, r, policy, &fec);

  const int id = hld_entity_add_named_session(res, l->name, d);
  if (id < 0) return;
  apply_profile(res, id, d, profile, l, r, l->initial_state ? r->initial_state : false);
  hld_entity_set_rtp(res, id, rtp.payload, rtp.local_srcid, rtp.remote_srcid);
  hld_entity_add_xsrc_array(res, id, rtp.local_xsrcs, rtp.remote_xsrcs);
  if (fec.payload != 0) hld_entity_set_fec(res, id, fec.payload, fec.transport, fec.local_srcid, fec.remote_srcid);
  nego_crypto(res, id, l->scrypto, r->scrypto);
  nego_xfeat(res, id, l->sfeat, r->sfeat);
}

// Takes one answered session into the offerer's entity. Unlike nego_pair it does not subtract
// directions already taken, and an answer without RTP still gives a session, just without RTP
// parameters.
void modify_pair(hld_entity_t* res, const hld_sess_t* l, const hld_sess_t* a, const char* profile) {
  const uint32_t d = l->direction & mirror_direction(a->direction);
  if (d == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s has same named session but cannot nego because each direction is not matched",
            l->name);
    return;
  }
  const int id = hld_entity_add_named_session(res, l->name, d);
  if (id < 0) return;
  apply_profile(res, id, d, profile, l, a, a->initial_state);
  // The answer already speaks from the answerer's point of view: its ids are taken as they are.
  if (a->transport == HLD_TRANSPORT_RTP) {
    hld_entity_set_rtp(res, id, a->rtp.payload, a->rtp.local_srcid, a->rtp.remote_srcid);
    hld_entity_add_xsrc_array(res, id, a->rtp.local_xsrcs, a->rtp.remote_xsrcs);
  }
  // Called without a condition, so an answer that has no FEC hands over its zero values as they
  // are.
  hld_entity_set_fec(res, id, a->fec.payload, a->fec.transport, a->fec.local_srcid, a->fec.remote_srcid);
  // The parameters come from the answer's entry, not from the local one of the same suite.
  copy_crypto(res, id, a->scrypto);
  copy_xfeat(res, id, a->sfeat);
}

}  // namespace

hld_entity_t* hld_entity_modify_negotiated_for_offerer(hld_entity_t* local, hld_entity_t* answer, const char* name) {
  if (local == nullptr) {
    OSM_LOG_ASSERT("local halden instance need");
    return nullptr;
  }
  if (answer == nullptr) {
    OSM_LOG_ASSERT("remote halden instance need");
    return nullptr;
  }
  hld_entity_t* res = hld_entity_create(local->zone, name);
  if (res == nullptr) return nullptr;
  res->role = 1;
  answer->role = 2;
  const uint64_t na = osm_darray_get_count(answer->sessions), nl = osm_darray_get_count(local->sessions);
  // With the answer in the outer loop, the new sessions follow the answer's order.
  for (uint64_t j = 0; j < na; ++j) {
    auto* a = darray_at<hld_sess_t>(answer->sessions, j);
    if (a == nullptr) continue;
    for (uint64_t i = 0; i < nl; ++i) {
      auto* l = darray_at<hld_sess_t>(local->sessions, i);
      if (l == nullptr || strcmp(l->name, a->name) != 0) continue;
      if (const char* profile = first_common_pmap(a, l)) modify_pair(res, l, a, profile);
    }
  }
  // An id of -1 addresses the entity's own lists instead of those of a session.
  copy_crypto(res, -1, answer->dcrypto);
  copy_xfeat(res, -1, answer->dfeat);
  return res;
}

hld_entity_t* hld_entity_negotiate(hld_entity_t* local, const char* name, hld_entity_t* remote, int policy) {
  if (local == nullptr) {
    OSM_LOG_ASSERT("local halden instance need");
    return nullptr;
  }
  if (remote == nullptr) {
    OSM_LOG_ASSERT("remote halden instance need");
    return nullptr;
  }
  hld_entity_t* res = hld_entity_create(local->zone, name);
  if (res == nullptr) return nullptr;
  res->role = 2;
  const uint64_t nl = osm_darray_get_count(local->sessions), nr = osm_darray_get_count(remote->sessions);
  // Local sessions claim directions in their order: two of one name, first send and then both,
  // against a remote that does both, give one send session and one receive session.
  for (uint64_t i = 0; i < nl; ++i) {
    auto* l = darray_at<hld_sess_t>(local->sessions, i);
    if (l == nullptr) continue;
    for (uint64_t j = 0; j < nr; ++j) {
      auto* r = darray_at<hld_sess_t>(remote->sessions, j);
      if (r != nullptr && strcmp(l->name, r->name) == 0) nego_pair(res, l, r, policy);
    }
  }
  // Runs whatever became of the pairs, so an entity without sessions can still carry these lists.
  nego_crypto(res, -1, local->dcrypto, remote->dcrypto);
  nego_xfeat(res, -1, local->dfeat, remote->dfeat);
  return res;
}
