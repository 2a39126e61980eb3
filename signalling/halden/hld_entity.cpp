#include "signalling/halden/hld_entity.h"

#include <cstdio>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "signalling/halden/hld_pmap.h"

namespace {

constexpr const char* kTag = "HLDETT";
// Slots per dynamic-array block: 2^3. Lists are short and the array walks its blocks on every get.
constexpr int kListExponent = 3;

// Zone-retaining object in a zeroed block of `size` bytes; the zone is its
// parent and is released after its destroy function. Null when the zone is
// already gone or the allocation fails.
void* zobj_new(osm_zone_t* zone, size_t size, const char* label, osm_obj_destroy_fn destroy) {
  if (zone != nullptr && !osm_obj_retain(zone, kTag, "--", __LINE__)) return nullptr;
  void* p = osm_mem_calloc(zone, 8, 1, size);
  if (p == nullptr) {
    osm_obj_release(zone, kTag, "--", __LINE__);
    return nullptr;
  }
  osm_obj_init(p, label, destroy, p);
  static_cast<osm_obj_t*>(p)->parent = zone != nullptr ? &zone->obj : nullptr;
  return p;
}

void block_destroy(void* arg) { osm_mem_release(arg); }

void crypto_destroy(void* arg) {
  auto* c = static_cast<hld_crypto_t*>(arg);
  osm_mem_release(c->nonce);
  osm_mem_release(c->key);
  osm_mem_release(c);
}

void sess_destroy(void* arg) {
  auto* s = static_cast<hld_sess_t*>(arg);
  osm_array_release(s->rtp.local_xsrcs);
  osm_array_release(s->rtp.remote_xsrcs);
  osm_array_release(s->pmaps);
  osm_darray_release(s->scrypto);
  osm_darray_release(s->sfeat);
  osm_mem_release(s);
}

void entity_destroy(void* arg) {
  auto* e = static_cast<hld_entity_t*>(arg);
  osm_darray_release(e->sessions);
  osm_darray_release(e->dcrypto);
  osm_darray_release(e->dfeat);
  osm_mem_release(e);
}

// The session of an id, with the argument asserts on behalf of `func`.
hld_sess_t* sess_of(hld_entity_t* e, int id, const char* func, int line) {
  if (e == nullptr) {
    osm_log_assert(func, line, "argument %s is null", "entity");
    return nullptr;
  }
  if (id < 0) {
    osm_log_assert(func, line, "Negative session id");
    return nullptr;
  }
  if (static_cast<uint64_t>(id) >= osm_darray_get_count(e->sessions)) {
    osm_log_assert(func, line, "Invalid sess id(%d), sess is not found", id);
    return nullptr;
  }
  return static_cast<hld_sess_t*>(osm_darray_obj_get(e->sessions, id));
}
#define SESS_OF(e, id) sess_of((e), (id), __func__, __LINE__)

// The crypto or feature list addressed by an id: the entity's own for a negative id.
osm_darray_t* list_of(hld_entity_t* e, int id, bool crypto, const char* func, int line) {
  if (e == nullptr) {
    osm_log_assert(func, line, "argument %s is null", "entity");
    return nullptr;
  }
  if (id < 0) return crypto ? e->dcrypto : e->dfeat;
  hld_sess_t* s = sess_of(e, id, func, line);
  if (s == nullptr) return nullptr;
  return crypto ? s->scrypto : s->sfeat;
}

// One of the three directional limits: its tx and rx fields and the words its log lines use.
struct dir_field {
  int32_t hld_sess_t::*tx;
  int32_t hld_sess_t::*rx;
  const char* query_name;
  const char* tx_name;
  const char* rx_name;
};
constexpr dir_field kBr{&hld_sess_t::tx_kbps, &hld_sess_t::rx_kbps, "bitrate", "TX-Bitrate", "RX-Bitrate"};
constexpr dir_field kFps{&hld_sess_t::tx_fps, &hld_sess_t::rx_fps, "capfps", "TX-CapFPS", "RX-CapFPS"};
constexpr dir_field kVres{&hld_sess_t::tx_vres, &hld_sess_t::rx_vres, "capvres", "TX-CapVideoResolutionID",
                          "RX-CapVideoResolutionID"};

int32_t dir_get(hld_entity_t* e, int id, uint32_t direction, const dir_field& f, const char* func, int line) {
  hld_sess_t* s = sess_of(e, id, func, line);
  if (s == nullptr) return -1;
  if (direction == HLD_SEND) return s->*f.tx;
  if (direction == HLD_SEND_RECV) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "HLD_SEND_RECV's directional %s is ambiguous. You can query directional bitrate with SEND or RECV",
            f.query_name);
    return -1;
  }
  return s->*f.rx;
}

bool dir_set(hld_entity_t* e, int id, uint32_t dirbits, int32_t value, const dir_field& f, const char* func,
             int line) {
  hld_sess_t* s = sess_of(e, id, func, line);
  if (s == nullptr) return false;
  if (dirbits & HLD_SEND) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Modify session directional %s(%d->%d)", f.tx_name, s->*f.tx, value);
    s->*f.tx = value;
  }
  if (dirbits & HLD_RECV) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Modify session directional %s(%d->%d)", f.rx_name, s->*f.rx, value);
    s->*f.rx = value;
  }
  return true;
}

template <typename T>
T* array_obj_at(osm_list_t* n) {
  return static_cast<T*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
}

uint32_t xsrc_find(hld_sess_t* s, osm_array_t* list, char feature, const char* func, int line) {
  if (s->transport != HLD_TRANSPORT_RTP) {
    osm_log_assert(func, line, "Invalid transport, not rtp");
    return 0;
  }
  if (list == nullptr) return 0;
  for (osm_list_t* n = list->head.next; n != &list->head; n = n->next) {
    auto* x = array_obj_at<hld_xsrc_t>(n);
    if (x->feature == feature) return x->srcid;
  }
  osm_log_assert(func, line, "Finding xsrcid for feature(%c) failed", feature);
  return 0;
}

// Appends a new entry to a session's extra-source list, creating the list on first use.
bool xsrc_append(hld_sess_t* s, osm_array_t** list, char feature, uint32_t srcid) {
  if (*list == nullptr) {
    *list = osm_array_create(s->zone);
    if (*list == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "xsrc list");
      return false;
    }
  }
  hld_xsrc_t* x = hld_xsrc_create(s->zone, feature, srcid);
  if (x == nullptr) return false;
  osm_array_obj_add(*list, x);
  osm_obj_release_default(x);
  return true;
}

bool suite_is(const char* suite, const char* known) { return suite != nullptr && strcmp(suite, known) == 0; }

// Index of the first session named name whose direction equals dir (exact)
// or holds every bit of dir; -1 when none. One pass over the table: a
// received entity can carry thousands of sessions, and every add checks the
// whole table.
int find_session(hld_entity_t* entity, const char* name, uint32_t dir, bool exact) {
  struct Want {
    const char* name;
    uint32_t dir;
    bool exact;
    int64_t found;
  } want{name, dir, exact, -1};
  osm_darray_foreach(
      entity->sessions,
      [](int64_t index, void* obj, void* user) {
        auto* w = static_cast<Want*>(user);
        auto* s = static_cast<hld_sess_t*>(obj);
        const bool dir_ok = w->exact ? s->direction == w->dir : (s->direction & w->dir) == w->dir;
        if (!dir_ok || strcmp(s->name, w->name) != 0) return true;
        w->found = index;
        return false;
      },
      &want);
  return static_cast<int>(want.found);
}

}  // namespace

int32_t hld_crypto_get_ecc_type(const char* suite) { return suite_is(suite, HLD_CRYPTO_SUITE_E2EE) ? 4 : 0; }

int32_t hld_crypto_get_hash_type(const char* suite) { return suite_is(suite, HLD_CRYPTO_SUITE_E2EE) ? 2 : 0; }

int32_t hld_crypto_get_kdf_type(const char* suite) { return suite_is(suite, HLD_CRYPTO_SUITE_E2EE) ? 1 : 0; }

int hld_entity_add_crypto(hld_entity_t* entity, int id, const hld_crypto_data_t* data) {
  if (entity == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "entity");
    return -1;
  }
  if (data == nullptr) {
    OSM_LOG_ASSERT("Need crypto data");
    return -1;
  }
  if (data->suite == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "suite");
    return -1;
  }
  if (suite_is(data->suite, HLD_CRYPTO_SUITE_E2EE)) {
    if (data->kdf_iter == 0) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "If want to use %s, need kdf_iter value", data->suite);
      return -1;
    }
    if (data->nonce == nullptr) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "If want to use %s, need nonce value", data->suite);
      return -1;
    }
    if (data->key == nullptr) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "If want to use %s, need key value", data->suite);
      return -1;
    }
  } else if (suite_is(data->suite, HLD_CRYPTO_SUITE_SRTP) && data->key == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "If want to use %s, need key value", data->suite);
    return -1;
  }
  osm_darray_t* list = list_of(entity, id, true, __func__, __LINE__);
  if (list == nullptr) return -1;
  size_t len = strlen(data->suite);
  auto* c = static_cast<hld_crypto_t*>(zobj_new(entity->zone, sizeof(hld_crypto_t) + len + 1, "hld-crypto",
                                                crypto_destroy));
  if (c == nullptr) {
    OSM_LOG_ASSERT("hld crypto creation fail");
    return -1;
  }
  c->suite = reinterpret_cast<char*>(c + 1);
  memcpy(c->suite, data->suite, len + 1);
  c->kdf_iter = data->kdf_iter;
  if (data->nonce != nullptr && osm_mem_retain(data->nonce)) c->nonce = data->nonce;
  if (data->key != nullptr && osm_mem_retain(data->key)) c->key = data->key;
  int64_t idx = osm_darray_obj_add(list, c);
  osm_obj_release_default(c);
  if (idx < 0) {
    OSM_LOG_ASSERT("hld crypto creation fail");
    return -1;
  }
  return static_cast<int>(idx);
}

int hld_entity_add_named_session(hld_entity_t* entity, const char* name, uint32_t direction) {
  if (entity == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "entity");
    return -1;
  }
  if (name == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "name");
    return -1;
  }
  if (find_session(entity, name, direction, true) >= 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "The name/dir pair is already used(%s/%d)", name, static_cast<int>(direction));
    return -1;
  }
  hld_sess_t* s = hld_sess_create(entity->zone, name, direction);
  if (s == nullptr) {
    OSM_LOG_ASSERT("Named session creation fail");
    return -1;
  }
  int64_t idx = osm_darray_obj_add(entity->sessions, s);
  osm_obj_release_default(s);
  if (idx < 0) {
    OSM_LOG_ASSERT("Named session creation fail");
    return -1;
  }
  return static_cast<int>(idx);
}

bool hld_entity_add_rtp_xsrcid(hld_entity_t* entity, int id, char feature, uint32_t local_srcid,
                               uint32_t remote_srcid) {
  hld_sess_t* s = SESS_OF(entity, id);
  if (s == nullptr) return false;
  if (s->transport != HLD_TRANSPORT_RTP) {
    OSM_LOG_ASSERT("Invalid protocol type(%d)", static_cast<int>(s->transport));
    return false;
  }
  bool ok = true;
  if (local_srcid != 0) ok = xsrc_append(s, &s->rtp.local_xsrcs, feature, local_srcid);
  if (remote_srcid != 0) ok = xsrc_append(s, &s->rtp.remote_xsrcs, feature, remote_srcid) && ok;
  return ok;
}

int hld_entity_add_xfeat(hld_entity_t* entity, int id, const hld_xfeat_data_t* data) {
  if (entity == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "entity");
    return -1;
  }
  if (data == nullptr) {
    OSM_LOG_ASSERT("Need xFeature data");
    return -1;
  }
  if (data->version == 0) {
    OSM_LOG_ASSERT("xFeature version must be bigger than zero");
    return -1;
  }
  osm_darray_t* list = list_of(entity, id, false, __func__, __LINE__);
  if (list == nullptr) return -1;
  auto* f = static_cast<hld_xfeat_t*>(zobj_new(entity->zone, sizeof(hld_xfeat_t), "hld-xfeat", block_destroy));
  if (f == nullptr) {
    OSM_LOG_ASSERT("hld xfeat creation fail");
    return -1;
  }
  f->id = data->id;
  f->version = data->version;
  int64_t idx = osm_darray_obj_add(list, f);
  osm_obj_release_default(f);
  if (idx < 0) {
    OSM_LOG_ASSERT("hld xfeat creation fail");
    return -1;
  }
  return static_cast<int>(idx);
}

bool hld_entity_add_xsrc_array(hld_entity_t* entity, int id, osm_array_t* local, osm_array_t* remote) {
  hld_sess_t* s = SESS_OF(entity, id);
  if (s == nullptr) return false;
  if (local != nullptr && local != s->rtp.local_xsrcs) {
    if (!osm_array_retain(local)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "local xsrc list");
      return false;
    }
    osm_array_release(s->rtp.local_xsrcs);
    s->rtp.local_xsrcs = local;
  }
  if (remote != nullptr && remote != s->rtp.remote_xsrcs) {
    if (!osm_array_retain(remote)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "remote xsrc list");
      return false;
    }
    osm_array_release(s->rtp.remote_xsrcs);
    s->rtp.remote_xsrcs = remote;
  }
  return true;
}

hld_entity_t* hld_entity_create(osm_zone_t* zone, const char* name) {
  const char* label = name != nullptr ? name : "";
  auto* e = static_cast<hld_entity_t*>(zobj_new(zone, sizeof(hld_entity_t), label, entity_destroy));
  if (e == nullptr) {
    OSM_LOG_ASSERT("entity malloc fail");
    return nullptr;
  }
  e->zone = zone;
  e->sessions = osm_darray_create_with_zone(zone, "Sessions", kListExponent);
  e->dcrypto = osm_darray_create_with_zone(zone, "DCrypto", kListExponent);
  e->dfeat = osm_darray_create_with_zone(zone, "DxFeat", kListExponent);
  if (e->sessions == nullptr || e->dcrypto == nullptr || e->dfeat == nullptr) {
    OSM_LOG_ASSERT("entity malloc fail");
    osm_obj_release_default(e);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Halden entity created(%s:%p)", label, static_cast<void*>(e));
  return e;
}

uint32_t hld_entity_fec_get_lsrcid(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? s->fec.local_srcid : 0;
}

uint32_t hld_entity_fec_get_payload(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? s->fec.payload : 0;
}

uint32_t hld_entity_fec_get_rsrcid(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? s->fec.remote_srcid : 0;
}

size_t hld_entity_get_crypto_count(hld_entity_t* entity, int id) {
  osm_darray_t* list = list_of(entity, id, true, __func__, __LINE__);
  return list != nullptr ? osm_darray_get_count(list) : 0;
}

bool hld_entity_get_crypto_data(hld_entity_t* entity, int id, int index, hld_crypto_data_t* out) {
  if (out == nullptr) {
    OSM_LOG_ASSERT("data_buffer cannot be null");
    return false;
  }
  if (index < 0) {
    OSM_LOG_ASSERT("Invalid Crypto id");
    return false;
  }
  osm_darray_t* list = list_of(entity, id, true, __func__, __LINE__);
  if (list == nullptr || static_cast<uint64_t>(index) >= osm_darray_get_count(list)) return false;
  auto* c = static_cast<hld_crypto_t*>(osm_darray_obj_get(list, index));
  if (c == nullptr) return false;
  out->suite = c->suite;
  out->kdf_iter = c->kdf_iter;
  out->nonce = c->nonce;
  out->key = c->key;
  return true;
}

int hld_entity_get_named_session_count(hld_entity_t* entity) {
  if (entity == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "entity");
    return 0;
  }
  return static_cast<int>(osm_darray_get_count(entity->sessions));
}

int hld_entity_get_named_session_idx(hld_entity_t* entity, const char* name, uint32_t dirbits) {
  if (entity == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "entity");
    return -1;
  }
  if (name == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "name");
    return -1;
  }
  return find_session(entity, name, dirbits, false);
}

hld_sess_t* hld_entity_get_sess(hld_entity_t* entity, int id) { return SESS_OF(entity, id); }

size_t hld_entity_get_xfeat_count(hld_entity_t* entity, int id) {
  osm_darray_t* list = list_of(entity, id, false, __func__, __LINE__);
  return list != nullptr ? osm_darray_get_count(list) : 0;
}

bool hld_entity_get_xfeat_data(hld_entity_t* entity, int id, int index, hld_xfeat_data_t* out) {
  if (out == nullptr) {
    OSM_LOG_ASSERT("data_buffer cannot be null");
    return false;
  }
  if (index < 0) {
    OSM_LOG_ASSERT("Invalid xfeat idx");
    return false;
  }
  osm_darray_t* list = list_of(entity, id, false, __func__, __LINE__);
  if (list == nullptr || static_cast<uint64_t>(index) >= osm_darray_get_count(list)) return false;
  auto* f = static_cast<hld_xfeat_t*>(osm_darray_obj_get(list, index));
  if (f == nullptr) return false;
  out->id = f->id;
  out->version = f->version;
  return true;
}

void hld_entity_release(hld_entity_t* entity) {
  if (entity == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "entity");
    return;
  }
  osm_obj_release(entity, "dflt-user", "--", __LINE__);
}

uint32_t hld_entity_rtp_get_lsrcid(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? s->rtp.local_srcid : 0;
}

int32_t hld_entity_rtp_get_payload(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? static_cast<int32_t>(s->rtp.payload) : -1;
}

uint32_t hld_entity_rtp_get_rsrcid(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? s->rtp.remote_srcid : 0;
}

uint32_t hld_entity_rtp_get_xlsrcid(hld_entity_t* entity, int id, char feature) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? xsrc_find(s, s->rtp.local_xsrcs, feature, __func__, __LINE__) : 0;
}

uint32_t hld_entity_rtp_get_xrsrcid(hld_entity_t* entity, int id, char feature) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? xsrc_find(s, s->rtp.remote_xsrcs, feature, __func__, __LINE__) : 0;
}

bool hld_entity_sess_add_pmap(hld_entity_t* entity, int id, const char* name) {
  hld_sess_t* s = SESS_OF(entity, id);
  if (s == nullptr) return false;
  if (name == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "name");
    return false;
  }
  for (osm_list_t* n = s->pmaps->head.next; n != &s->pmaps->head; n = n->next) {
    if (strcmp(array_obj_at<hld_pmap_entry_t>(n)->name, name) == 0) {
      OSM_LOG(OSM_LOG_INFO, kTag, "The pmap-name(%s) is already added in the session(%s)", name, s->name);
      return true;
    }
  }
  size_t len = strlen(name);
  auto* p = static_cast<hld_pmap_entry_t*>(
      zobj_new(s->zone, sizeof(hld_pmap_entry_t) + len + 1, "pmap-name", block_destroy));
  if (p == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "pmap-name");
    return false;
  }
  p->name = reinterpret_cast<char*>(p + 1);
  memcpy(p->name, name, len + 1);
  p->number = hld_pmap_name_to_number(name);
  osm_array_obj_add(s->pmaps, p);
  osm_obj_release_default(p);
  return true;
}

uint32_t hld_entity_sess_get_direction(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? s->direction : 0;
}

int32_t hld_entity_sess_get_directional_br(hld_entity_t* entity, int id, uint32_t direction) {
  return dir_get(entity, id, direction, kBr, __func__, __LINE__);
}

int32_t hld_entity_sess_get_directional_fps(hld_entity_t* entity, int id, uint32_t direction) {
  return dir_get(entity, id, direction, kFps, __func__, __LINE__);
}

int32_t hld_entity_sess_get_directional_vres(hld_entity_t* entity, int id, uint32_t direction) {
  return dir_get(entity, id, direction, kVres, __func__, __LINE__);
}

bool hld_entity_sess_get_initial_state(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? s->initial_state : false;
}

const char* hld_entity_sess_get_name(hld_entity_t* entity, int id) {
  hld_sess_t* s = SESS_OF(entity, id);
  return s != nullptr ? s->name : nullptr;
}

bool hld_entity_sess_get_pmap_list(hld_entity_t* entity, int id, osm_array_t* list) {
  if (list == nullptr) {
    OSM_LOG(OSM_LOG_MIN, kTag, "pmaplist(osm_array_t) is null");
    return false;
  }
  hld_sess_t* s = SESS_OF(entity, id);
  if (s == nullptr) return false;
  osm_array_clear(list);
  for (osm_list_t* n = s->pmaps->head.next; n != &s->pmaps->head; n = n->next) {
    osm_ostr_t* name = osm_ostr_create_with_str(list->zone, array_obj_at<hld_pmap_entry_t>(n)->name);
    if (name == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "pmap-name string");
      return false;
    }
    osm_array_obj_add(list, name);
    osm_ostr_release(name);
  }
  return true;
}

bool hld_entity_sess_set_directional_br(hld_entity_t* entity, int id, uint32_t dirbits, int32_t value) {
  return dir_set(entity, id, dirbits, value, kBr, __func__, __LINE__);
}

bool hld_entity_sess_set_directional_fps(hld_entity_t* entity, int id, uint32_t dirbits, int32_t value) {
  return dir_set(entity, id, dirbits, value, kFps, __func__, __LINE__);
}

bool hld_entity_sess_set_directional_vres(hld_entity_t* entity, int id, uint32_t dirbits, int32_t value) {
  return dir_set(entity, id, dirbits, value, kVres, __func__, __LINE__);
}

bool hld_entity_sess_set_initial_state(hld_entity_t* entity, int id, bool state) {
  hld_sess_t* s = SESS_OF(entity, id);
  if (s == nullptr) return false;
  if (s->initial_state != state) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Modify named session(%s) initial state %d -> %d", s->name, s->initial_state ? 1 : 0,
            state ? 1 : 0);
    s->initial_state = state;
  }
  return true;
}

bool hld_entity_set_fec(hld_entity_t* entity, int id, uint32_t payload, uint32_t transport, uint32_t local_srcid,
                        uint32_t remote_srcid) {
  hld_sess_t* s = SESS_OF(entity, id);
  if (s == nullptr) return false;
  s->fec.payload = payload;
  s->fec.transport = transport;
  s->fec.local_srcid = local_srcid;
  s->fec.remote_srcid = remote_srcid;
  return true;
}

bool hld_entity_set_rtp(hld_entity_t* entity, int id, uint32_t payload, uint32_t local_srcid,
                        uint32_t remote_srcid) {
  hld_sess_t* s = SESS_OF(entity, id);
  if (s == nullptr) return false;
  s->transport = HLD_TRANSPORT_RTP;
  s->rtp.payload = payload;
  s->rtp.local_srcid = local_srcid;
  s->rtp.remote_srcid = remote_srcid;
  osm_array_release(s->rtp.local_xsrcs);
  osm_array_release(s->rtp.remote_xsrcs);
  s->rtp.local_xsrcs = nullptr;
  s->rtp.remote_xsrcs = nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "NamedSession(%s) set rtp(pyld=%d local=%u remote=%u)", s->name,
          static_cast<int>(payload), local_srcid, remote_srcid);
  return true;
}

hld_sess_t* hld_sess_create(osm_zone_t* zone, const char* name, uint32_t direction) {
  if (name == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "name");
    return nullptr;
  }
  // Retained here as well as by the session itself, so a dead zone is told apart from a failed allocation.
  if (zone != nullptr && !osm_obj_retain(zone, kTag, "--", __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot create halden named-sess. zone is already released");
    return nullptr;
  }
  size_t len = strlen(name);
  auto* s = static_cast<hld_sess_t*>(zobj_new(zone, sizeof(hld_sess_t) + len + 1, "hld-sess", sess_destroy));
  osm_obj_release(zone, kTag, "--", __LINE__);
  if (s == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "hld-sess");
    return nullptr;
  }
  s->zone = zone;
  s->name = reinterpret_cast<char*>(s + 1);
  memcpy(s->name, name, len + 1);
  s->direction = direction;
  s->initial_state = true;
  s->pmaps = osm_array_create(zone);
  s->scrypto = osm_darray_create_with_zone(zone, "SCrypto", kListExponent);
  s->sfeat = osm_darray_create_with_zone(zone, "SxFeat", kListExponent);
  if (s->pmaps == nullptr || s->scrypto == nullptr || s->sfeat == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "hld-sess lists");
    osm_obj_release_default(s);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Halden named-session created(%s:%p), dir=%d", s->name, static_cast<void*>(s),
          static_cast<int>(direction));
  return s;
}

hld_xsrc_t* hld_xsrc_create(osm_zone_t* zone, char feature, uint32_t srcid) {
  char label[32];
  snprintf(label, sizeof label, "xsrc(%c,%u)", feature, srcid);
  auto* x = static_cast<hld_xsrc_t*>(zobj_new(zone, sizeof(hld_xsrc_t), label, block_destroy));
  if (x == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "xsrc");
    return nullptr;
  }
  x->feature = feature;
  x->srcid = srcid;
  return x;
}
