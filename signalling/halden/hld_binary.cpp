#include "signalling/halden/hld_binary.h"

#include <climits>
#include <cstring>
#include <vector>

#include "halden_message.pb.h"
#include "runtime/osm_log.h"
#include "signalling/halden/hld_pmap.h"
#include "signalling/proto/pb_msg.h"

namespace {

constexpr const char* kTag = "HLDETT";
constexpr const char* kDecodeTag = "halden";
constexpr size_t kMaxFeatures = 32;
// Data of an empty bytes field: the library copies zero bytes from it, never from null.
const uint8_t kNoBytes[1] = {0};

// The messages of one session, built over the session's own values.
struct sess_msgs {
  HaldenNamedSession ns;
  HaldenSessionHead head;
  uint32_t pmaps[HLD_PMAP_PROFILE_COUNT];
  HaldenTransRtp rtp;
  HaldenStrmFec fec;
};

struct crypto_msgs {
  HaldenCrypto crypto;
  HaldenCryptoSimple simple;
  HaldenCryptoBasicE2ee e2ee;
};

// Every message of one encoding. Sized before filling, so element pointers stay put.
struct encode_arena {
  std::vector<sess_msgs> sess;
  std::vector<HaldenNamedSession*> sess_ptrs;
  std::vector<crypto_msgs> crypto;
  std::vector<HaldenCrypto*> crypto_ptrs;
  std::vector<HaldenXfeature> feat;
  std::vector<HaldenXfeature*> feat_ptrs;
  std::vector<HaldenTransRtpxsrc> xsrc;
  std::vector<HaldenTransRtpxsrc*> xsrc_ptrs;
  size_t n_crypto = 0, n_feat = 0, n_xsrc = 0;  // used so far
};

ProtobufCBinaryData bytes_of(osm_bytes_t* block) {
  if (block == nullptr || osm_mem_get_size(block) == 0) return {0, const_cast<uint8_t*>(kNoBytes)};
  return {osm_mem_get_size(block), block};
}

template <typename T>
T* array_obj_at(osm_list_t* n) {
  return static_cast<T*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
}

size_t array_count(osm_array_t* a) { return a != nullptr ? static_cast<size_t>(osm_array_get_count(a)) : 0; }

hld_sess_t* sess_at(hld_entity_t* e, uint64_t i) {
  return static_cast<hld_sess_t*>(osm_darray_obj_get(e->sessions, static_cast<int64_t>(i)));
}

bool sess_has_profile(const hld_sess_t* s) {
  for (osm_list_t* n = s->pmaps->head.next; n != &s->pmaps->head; n = n->next) {
    if (array_obj_at<hld_pmap_entry_t>(n)->number != 0) return true;
  }
  return false;
}

size_t feat_limit(osm_darray_t* list) {
  size_t n = static_cast<size_t>(osm_darray_get_count(list));
  return n < kMaxFeatures ? n : kMaxFeatures;
}

// Crypto entries of known suites into the arena; the number written.
size_t fill_crypto(encode_arena& a, osm_darray_t* list, HaldenCrypto*** out) {
  *out = a.crypto_ptrs.data() + a.n_crypto;
  size_t written = 0;
  const uint64_t count = osm_darray_get_count(list);
  for (uint64_t i = 0; i < count; ++i) {
    auto* c = static_cast<hld_crypto_t*>(osm_darray_obj_get(list, static_cast<int64_t>(i)));
    if (c == nullptr) continue;
    crypto_msgs& m = a.crypto[a.n_crypto];
    halden_crypto__init(&m.crypto);
    if (strcmp(c->suite, HLD_CRYPTO_SUITE_SRTP) == 0) {
      halden_crypto_simple__init(&m.simple);
      m.simple.has_key = 1;
      m.simple.key = bytes_of(c->key);
      m.crypto.suite_case = HALDEN_CRYPTO__SUITE_SIMPLE;
      m.crypto.simple = &m.simple;
    } else if (strcmp(c->suite, HLD_CRYPTO_SUITE_E2EE) == 0) {
      halden_crypto_basic_e2ee__init(&m.e2ee);
      m.e2ee.has_key = 1;
      m.e2ee.key = bytes_of(c->key);
      m.e2ee.has_kdf_iter = 1;
      m.e2ee.kdf_iter = static_cast<uint32_t>(c->kdf_iter);
      m.e2ee.has_nonce = 1;
      m.e2ee.nonce = bytes_of(c->nonce);
      m.crypto.suite_case = HALDEN_CRYPTO__SUITE_E2EE;
      m.crypto.e2ee = &m.e2ee;
    } else {
      continue;
    }
    a.crypto_ptrs[a.n_crypto++] = &m.crypto;
    ++written;
  }
  return written;
}

size_t fill_feat(encode_arena& a, osm_darray_t* list, HaldenXfeature*** out) {
  *out = a.feat_ptrs.data() + a.n_feat;
  const size_t total = static_cast<size_t>(osm_darray_get_count(list));
  const size_t n = feat_limit(list);
  if (n < total) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "xfeat array is insuffient to encode, copied: %zu/%zu", n, total);
  }
  size_t written = 0;
  for (size_t i = 0; i < n; ++i) {
    auto* f = static_cast<hld_xfeat_t*>(osm_darray_obj_get(list, static_cast<int64_t>(i)));
    if (f == nullptr) continue;
    HaldenXfeature& m = a.feat[a.n_feat];
    halden_xfeature__init(&m);
    m.has_id = 1;
    m.id = f->id;
    m.has_version = 1;
    m.version = f->version;
    a.feat_ptrs[a.n_feat++] = &m;
    ++written;
  }
  return written;
}

size_t fill_xsrcs(encode_arena& a, osm_array_t* list, HaldenTransRtpxsrc*** out) {
  *out = a.xsrc_ptrs.data() + a.n_xsrc;
  if (list == nullptr) return 0;
  size_t written = 0;
  for (osm_list_t* n = list->head.next; n != &list->head; n = n->next) {
    auto* x = array_obj_at<hld_xsrc_t>(n);
    HaldenTransRtpxsrc& m = a.xsrc[a.n_xsrc];
    halden_trans_rtpxsrc__init(&m);
    m.has_type = 1;
    m.type = static_cast<unsigned char>(x->feature);
    m.has_srcid = 1;
    m.srcid = x->srcid;
    a.xsrc_ptrs[a.n_xsrc++] = &m;
    ++written;
  }
  return written;
}

void fill_session(encode_arena& a, sess_msgs& m, hld_sess_t* s) {
  halden_named_session__init(&m.ns);
  halden_session_head__init(&m.head);
  m.head.name = s->name;
  m.head.has_direction = 1;
  m.head.direction = s->direction;
  m.head.has_initial_state = 1;
  m.head.initial_state = s->initial_state ? 1 : 0;
  // Only receive wishes travel; send limits stay local.
  m.head.has_rx_kbps = s->rx_kbps != 0;
  m.head.rx_kbps = static_cast<uint32_t>(s->rx_kbps);
  m.head.has_rx_fps = s->rx_fps != 0;
  m.head.rx_fps = static_cast<uint32_t>(s->rx_fps);
  m.head.has_rx_vres = s->rx_vres != 0;
  m.head.rx_vres = static_cast<uint32_t>(s->rx_vres);
  size_t np = 0;
  for (osm_list_t* n = s->pmaps->head.next; n != &s->pmaps->head && np < HLD_PMAP_PROFILE_COUNT; n = n->next) {
    int32_t number = array_obj_at<hld_pmap_entry_t>(n)->number;
    if (number != 0) m.pmaps[np++] = static_cast<uint32_t>(number);
  }
  m.head.n_pmap_list = np;
  m.head.pmap_list = m.pmaps;
  m.ns.head = &m.head;

  if (s->transport == HLD_TRANSPORT_RTP) {
    halden_trans_rtp__init(&m.rtp);
    m.rtp.has_payload = 1;
    m.rtp.payload = s->rtp.payload;
    m.rtp.has_local_srcid = 1;
    m.rtp.local_srcid = s->rtp.local_srcid;
    m.rtp.has_remote_srcid = 1;
    m.rtp.remote_srcid = s->rtp.remote_srcid;
    m.rtp.n_local_xsrcs = fill_xsrcs(a, s->rtp.local_xsrcs, &m.rtp.local_xsrcs);
    m.rtp.n_remote_xsrcs = fill_xsrcs(a, s->rtp.remote_xsrcs, &m.rtp.remote_xsrcs);
    m.ns.trans_case = HALDEN_NAMED_SESSION__TRANS_RTP;
    m.ns.rtp = &m.rtp;
  }
  if (s->fec.transport != HLD_TRANSPORT_NONE) {
    halden_strm_fec__init(&m.fec);
    m.fec.has_payload = 1;
    m.fec.payload = s->fec.payload;
    m.fec.has_local_srcid = 1;
    m.fec.local_srcid = s->fec.local_srcid;
    m.fec.has_remote_srcid = 1;
    m.fec.remote_srcid = s->fec.remote_srcid;
    if (s->fec.transport == HLD_TRANSPORT_RTP && s->transport == HLD_TRANSPORT_RTP) {
      m.fec.trans_case = HALDEN_STRM_FEC__TRANS_RTP;
      m.fec.rtp = &m.rtp;
    }
    m.ns.fec = &m.fec;
  }
  m.ns.n_scrypto = fill_crypto(a, s->scrypto, &m.ns.scrypto);
  m.ns.n_sfeat = fill_feat(a, s->sfeat, &m.ns.sfeat);
}

// A runtime block holding a copy of received bytes, in the entity's zone.
osm_bytes_t* block_of(osm_zone_t* zone, const ProtobufCBinaryData& d) {
  auto* b = static_cast<osm_bytes_t*>(osm_mem_malloc(zone, 1, d.len));
  if (b != nullptr && d.len > 0) memcpy(b, d.data, d.len);
  return b;
}

void decode_crypto(hld_entity_t* e, int id, size_t n, HaldenCrypto** list) {
  for (size_t i = 0; i < n; ++i) {
    const HaldenCrypto* c = list[i];
    if (c == nullptr) continue;
    hld_crypto_data_t data{};
    if (c->suite_case == HALDEN_CRYPTO__SUITE_SIMPLE && c->simple != nullptr) {
      data.suite = HLD_CRYPTO_SUITE_SRTP;
      if (c->simple->has_key) data.key = block_of(e->zone, c->simple->key);
    } else if (c->suite_case == HALDEN_CRYPTO__SUITE_E2EE && c->e2ee != nullptr) {
      data.suite = HLD_CRYPTO_SUITE_E2EE;
      if (c->e2ee->has_key) data.key = block_of(e->zone, c->e2ee->key);
      if (c->e2ee->has_nonce) data.nonce = block_of(e->zone, c->e2ee->nonce);
      if (c->e2ee->has_kdf_iter) data.kdf_iter = c->e2ee->kdf_iter;
    } else {
      continue;
    }
    hld_entity_add_crypto(e, id, &data);
    // The entry (if accepted) holds its own references.
    osm_mem_release(data.key);
    osm_mem_release(data.nonce);
  }
}

void decode_feat(hld_entity_t* e, int id, size_t n, HaldenXfeature** list) {
  for (size_t i = 0; i < n; ++i) {
    const HaldenXfeature* f = list[i];
    if (f == nullptr) continue;
    hld_xfeat_data_t data{f->has_id ? f->id : 0u, f->has_version ? f->version : 0u};
    hld_entity_add_xfeat(e, id, &data);
  }
}

// A new list of extra sources from received elements; null when there are none.
osm_array_t* decode_xsrcs(osm_zone_t* zone, size_t n, HaldenTransRtpxsrc** list) {
  if (n == 0) return nullptr;
  osm_array_t* a = osm_array_create(zone);
  if (a == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const HaldenTransRtpxsrc* x = list[i];
    if (x == nullptr) continue;
    hld_xsrc_t* entry = hld_xsrc_create(zone, static_cast<char>(x->type & 0xff), x->srcid);
    if (entry == nullptr) continue;
    osm_array_obj_add(a, entry);
    osm_obj_release_default(entry);
  }
  return a;
}

void decode_session(hld_entity_t* e, const HaldenNamedSession* ns, int si) {
  if (ns == nullptr || ns->head == nullptr) return;
  const HaldenSessionHead* h = ns->head;
  // Without a name the session could never be found again; skipped like one without direction or state.
  if (!h->has_direction || !h->has_initial_state || h->name == nullptr) {
    OSM_LOG(OSM_LOG_MIN, kDecodeTag, "has_direction(%d) or has_initial_state(%d) is not set(si=%d)",
            h->has_direction ? 1 : 0, h->has_initial_state ? 1 : 0, si);
    return;
  }
  int id = hld_entity_add_named_session(e, h->name, h->direction);
  if (id < 0) {
    OSM_LOG(OSM_LOG_MAJ, kDecodeTag, "cannot add session, already existing named sess (sidx=%d, name=%s)", si,
            h->name);
    return;
  }
  hld_entity_sess_set_initial_state(e, id, h->initial_state != 0);
  if (h->has_rx_kbps) hld_entity_sess_set_directional_br(e, id, HLD_RECV, static_cast<int32_t>(h->rx_kbps));
  if (h->has_rx_fps) hld_entity_sess_set_directional_fps(e, id, HLD_RECV, static_cast<int32_t>(h->rx_fps));
  if (h->has_rx_vres) hld_entity_sess_set_directional_vres(e, id, HLD_RECV, static_cast<int32_t>(h->rx_vres));
  for (size_t i = 0; i < h->n_pmap_list; ++i) {
    const uint32_t number = h->pmap_list[i];
    hld_entity_sess_add_pmap(e, id, number <= INT32_MAX ? hld_pmap_number_to_name(static_cast<int32_t>(number))
                                                          : hld_pmap_number_to_name(0));
  }
  if (ns->trans_case == HALDEN_NAMED_SESSION__TRANS_RTP && ns->rtp != nullptr) {
    const HaldenTransRtp* r = ns->rtp;
    hld_entity_set_rtp(e, id, r->payload, r->local_srcid, r->remote_srcid);
    osm_array_t* local = decode_xsrcs(e->zone, r->n_local_xsrcs, r->local_xsrcs);
    osm_array_t* remote = decode_xsrcs(e->zone, r->n_remote_xsrcs, r->remote_xsrcs);
    hld_entity_add_xsrc_array(e, id, local, remote);
    osm_array_release(local);
    osm_array_release(remote);
  }
  if (ns->fec != nullptr) {
    const HaldenStrmFec* f = ns->fec;
    const uint32_t transport =
        f->trans_case == HALDEN_STRM_FEC__TRANS_RTP && f->rtp != nullptr ? HLD_TRANSPORT_RTP : HLD_TRANSPORT_NONE;
    hld_entity_set_fec(e, id, f->payload, transport, f->local_srcid, f->remote_srcid);
  }
  decode_crypto(e, id, ns->n_scrypto, ns->scrypto);
  decode_feat(e, id, ns->n_sfeat, ns->sfeat);
}

}  // namespace

hld_entity_t* hld_entity_create_by_bin(osm_zone_t* zone, const char* name, const uint8_t* data, size_t length) {
  if (data == nullptr && length > 0) {
    OSM_LOG_ASSERT("argument %s is null", "data");
    return nullptr;
  }
  HaldenMessage* m = halden_message__unpack(&qrn_pb_allocator, length, data != nullptr ? data : kNoBytes);
  if (m == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kDecodeTag, "cannot unpack halden message(offer/answer), length=%zu", length);
    return nullptr;
  }
  hld_entity_t* e = hld_entity_create(zone, name);
  if (e == nullptr) {
    halden_message__free_unpacked(m, &qrn_pb_allocator);
    return nullptr;
  }
  e->role = 1;
  for (size_t i = 0; i < m->n_session; ++i) decode_session(e, m->session[i], static_cast<int>(i));
  decode_crypto(e, -1, m->n_dcrypto, m->dcrypto);
  decode_feat(e, -1, m->n_dfeat, m->dfeat);
  halden_message__free_unpacked(m, &qrn_pb_allocator);
  return e;
}

int hld_entity_encode_binary(hld_entity_t* entity, uint8_t* buffer, size_t size) {
  if (entity == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "entity");
    return -1;
  }
  if (buffer == nullptr && size > 0) {
    OSM_LOG_ASSERT("argument %s is null", "buffer");
    return -1;
  }
  // Size the arena first: every element pointer handed to the message must stay put.
  encode_arena a;
  size_t n_sess = 0, n_crypto = osm_darray_get_count(entity->dcrypto), n_feat = feat_limit(entity->dfeat), n_xsrc = 0;
  const uint64_t count = osm_darray_get_count(entity->sessions);
  for (uint64_t i = 0; i < count; ++i) {
    hld_sess_t* s = sess_at(entity, i);
    if (s == nullptr || !sess_has_profile(s)) continue;
    ++n_sess;
    n_crypto += osm_darray_get_count(s->scrypto);
    n_feat += feat_limit(s->sfeat);
    n_xsrc += array_count(s->rtp.local_xsrcs) + array_count(s->rtp.remote_xsrcs);
  }
  a.sess.resize(n_sess);
  a.sess_ptrs.resize(n_sess);
  a.crypto.resize(n_crypto);
  a.crypto_ptrs.resize(n_crypto);
  a.feat.resize(n_feat);
  a.feat_ptrs.resize(n_feat);
  a.xsrc.resize(n_xsrc);
  a.xsrc_ptrs.resize(n_xsrc);

  HaldenMessage msg;
  halden_message__init(&msg);
  size_t si = 0;
  for (uint64_t i = 0; i < count; ++i) {
    hld_sess_t* s = sess_at(entity, i);
    if (s == nullptr || !sess_has_profile(s)) continue;
    fill_session(a, a.sess[si], s);
    a.sess_ptrs[si] = &a.sess[si].ns;
    ++si;
  }
  msg.n_session = si;
  msg.session = a.sess_ptrs.data();
  msg.n_dcrypto = fill_crypto(a, entity->dcrypto, &msg.dcrypto);
  msg.n_dfeat = fill_feat(a, entity->dfeat, &msg.dfeat);

  const size_t need = halden_message__get_packed_size(&msg);
  if (need > size || need > static_cast<size_t>(INT_MAX)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Too short memory size to pack(need=%zu, buffer-size=%zu)", need, size);
    return -1;
  }
  return static_cast<int>(halden_message__pack(&msg, buffer));
}
