// The offer/answer entity: what one side of a call offers, answers or has
// agreed on. Named sessions (each with a direction, initial state, payload-map
// profiles, directional limits, RTP and FEC parameters, crypto suites and
// extended features) plus crypto suites and features of the whole entity.
//
// Every record is a reference-counted runtime object living in the entity's
// zone (which each of them retains). A session's index in `sessions` is its
// id; sessions are never removed, so ids stay valid for the entity's life.
// Not locked: the owner uses an entity from one queue at a time.
//
// Session ids are ints. Unless noted, a negative id is refused with the
// assert "Negative session id" and an id at or beyond the count with
// "Invalid sess id(%d), sess is not found"; the call then returns its error
// value and changes nothing. For crypto and features a negative id addresses
// the entity's own lists.
//
// Key and nonce blocks are runtime byte blocks (osm_bytes_t, length from
// osm_mem_get_size) shared by reference; they are never logged or printed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_darray.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

// Direction bits: bit 0 send, bit 1 receive.
enum : uint32_t { HLD_SEND = 1, HLD_RECV = 2, HLD_SEND_RECV = 3 };

// Session and FEC transports.
enum : uint32_t { HLD_TRANSPORT_NONE = 0, HLD_TRANSPORT_RTP = 1 };

// The two crypto suites with checked parameters.
#define HLD_CRYPTO_SUITE_SRTP "Normal_SRTP"
#define HLD_CRYPTO_SUITE_E2EE "E2EE_basic_crypto"

// Crypto entry, label "hld-crypto".
typedef struct hld_crypto {
  osm_obj_t obj;
  char* suite;         // copy, inside the entry's block
  int64_t kdf_iter;
  osm_bytes_t* nonce;  // shared (retained), may be null
  osm_bytes_t* key;    // shared (retained), may be null
} hld_crypto_t;

// Extended-feature entry, label "hld-xfeat".
typedef struct hld_xfeat {
  osm_obj_t obj;
  uint32_t id;
  uint32_t version;  // never 0
} hld_xfeat_t;

// Extra RTP source, label "xsrc(<letter>,<id>)".
typedef struct hld_xsrc {
  osm_obj_t obj;
  char feature;
  uint32_t srcid;
} hld_xsrc_t;

// Payload-map entry, label "pmap-name".
typedef struct hld_pmap_entry {
  osm_obj_t obj;
  char* name;      // copy, inside the entry's block
  int32_t number;  // profile number of the name, 0 for a name outside the table
} hld_pmap_entry_t;

typedef struct hld_rtp {
  uint32_t payload;
  uint32_t local_srcid;
  uint32_t remote_srcid;
  osm_array_t* local_xsrcs;   // of hld_xsrc_t, may be null
  osm_array_t* remote_xsrcs;  // of hld_xsrc_t, may be null
} hld_rtp_t;

typedef struct hld_fec {
  uint32_t payload;
  uint32_t transport;  // HLD_TRANSPORT_NONE: no FEC
  uint32_t local_srcid;
  uint32_t remote_srcid;
} hld_fec_t;

// Named session, label "hld-sess".
typedef struct hld_sess {
  osm_obj_t obj;
  osm_zone_t* zone;
  char* name;  // copy, inside the session's block
  uint32_t direction;
  bool initial_state;
  int32_t tx_kbps, tx_fps, tx_vres;  // send-side limits, 0 = not set
  int32_t rx_kbps, rx_fps, rx_vres;  // receive-side wishes, 0 = not set
  uint32_t transport;                // HLD_TRANSPORT_*
  hld_rtp_t rtp;
  hld_fec_t fec;
  osm_array_t* pmaps;     // of hld_pmap_entry_t, names unique, in order of preference
  osm_darray_t* scrypto;  // of hld_crypto_t, label "SCrypto"
  osm_darray_t* sfeat;    // of hld_xfeat_t, label "SxFeat"
} hld_sess_t;

// The entity, label = its name cut to 15 characters.
typedef struct hld_entity {
  osm_obj_t obj;
  // 0 built by the caller; 1 decoded, or the offerer's negotiated entity;
  // 2 the answerer's negotiated entity, or an answer the offerer applied.
  uint32_t role;
  osm_zone_t* zone;        // may be null
  osm_darray_t* sessions;  // of hld_sess_t
  osm_darray_t* dcrypto;   // of hld_crypto_t
  osm_darray_t* dfeat;     // of hld_xfeat_t
} hld_entity_t;

// Records exchanged with callers. Getters fill them with borrowed pointers.
typedef struct hld_crypto_data {
  const char* suite;
  int64_t kdf_iter;
  osm_bytes_t* nonce;  // or null
  osm_bytes_t* key;    // or null
} hld_crypto_data_t;

typedef struct hld_xfeat_data {
  uint32_t id;
  uint32_t version;
} hld_xfeat_data_t;

// ---- life ------------------------------------------------------------------

// A new empty entity (role 0, count 1) retaining `zone` (may be null); null on failure.
hld_entity_t* hld_entity_create(osm_zone_t* zone, const char* name);
// Drops one reference; the last releases the sessions, lists and zone.
void hld_entity_release(hld_entity_t* entity);
// A new session (count 1) in `zone`; initial state true, everything else 0 or empty.
hld_sess_t* hld_sess_create(osm_zone_t* zone, const char* name, uint32_t direction);
// A new extra-source entry (count 1) in `zone`; null on failure.
hld_xsrc_t* hld_xsrc_create(osm_zone_t* zone, char feature, uint32_t srcid);

// ---- sessions --------------------------------------------------------------

// Appends a session and returns its id; -1 when the name with exactly this
// direction already exists or creation fails.
int hld_entity_add_named_session(hld_entity_t* entity, const char* name, uint32_t direction);
int hld_entity_get_named_session_count(hld_entity_t* entity);
// Id of the first session with `name` whose direction holds every bit of
// `dirbits` (0 matches any); -1 when none.
int hld_entity_get_named_session_idx(hld_entity_t* entity, const char* name, uint32_t dirbits);
// The session record (borrowed), for the encodings and the negotiation; null on error.
hld_sess_t* hld_entity_get_sess(hld_entity_t* entity, int id);
const char* hld_entity_sess_get_name(hld_entity_t* entity, int id);       // borrowed; null on error
uint32_t hld_entity_sess_get_direction(hld_entity_t* entity, int id);     // 0 on error
bool hld_entity_sess_get_initial_state(hld_entity_t* entity, int id);     // false on error
bool hld_entity_sess_set_initial_state(hld_entity_t* entity, int id, bool state);

// Directional limits. Get: HLD_SEND gives the tx value, HLD_SEND_RECV is
// ambiguous (-1), any other direction gives the rx value; -1 on error.
// Set: bit 0 of `dirbits` sets the tx value, bit 1 the rx value.
int32_t hld_entity_sess_get_directional_br(hld_entity_t* entity, int id, uint32_t direction);
int32_t hld_entity_sess_get_directional_fps(hld_entity_t* entity, int id, uint32_t direction);
int32_t hld_entity_sess_get_directional_vres(hld_entity_t* entity, int id, uint32_t direction);
bool hld_entity_sess_set_directional_br(hld_entity_t* entity, int id, uint32_t dirbits, int32_t value);
bool hld_entity_sess_set_directional_fps(hld_entity_t* entity, int id, uint32_t dirbits, int32_t value);
bool hld_entity_sess_set_directional_vres(hld_entity_t* entity, int id, uint32_t dirbits, int32_t value);

// ---- payload maps ----------------------------------------------------------

// Appends a profile name (once; a repeat is still true); false on error.
bool hld_entity_sess_add_pmap(hld_entity_t* entity, int id, const char* name);
// Empties `list` and appends the profile names as string objects (osm_ostr_t,
// retained by the list) in list order; true, also for a session without profiles.
bool hld_entity_sess_get_pmap_list(hld_entity_t* entity, int id, osm_array_t* list);

// ---- RTP and FEC -----------------------------------------------------------

// Sets the transport to RTP with these values and drops both extra-source lists.
bool hld_entity_set_rtp(hld_entity_t* entity, int id, uint32_t payload, uint32_t local_srcid,
                        uint32_t remote_srcid);
// Appends (feature, id) to the local / remote list for each id that is not 0;
// refused when the session's transport is not RTP.
bool hld_entity_add_rtp_xsrcid(hld_entity_t* entity, int id, char feature, uint32_t local_srcid,
                               uint32_t remote_srcid);
// Each given list (of hld_xsrc_t) replaces the session's list and is retained; a null list keeps the old one.
bool hld_entity_add_xsrc_array(hld_entity_t* entity, int id, osm_array_t* local, osm_array_t* remote);
int32_t hld_entity_rtp_get_payload(hld_entity_t* entity, int id);  // -1 on error
uint32_t hld_entity_rtp_get_lsrcid(hld_entity_t* entity, int id);  // 0 on error
uint32_t hld_entity_rtp_get_rsrcid(hld_entity_t* entity, int id);  // 0 on error
// Source id of the first extra source with this letter; 0 when the list is
// absent, when no entry has the letter, or when the transport is not RTP.
uint32_t hld_entity_rtp_get_xlsrcid(hld_entity_t* entity, int id, char feature);
uint32_t hld_entity_rtp_get_xrsrcid(hld_entity_t* entity, int id, char feature);
bool hld_entity_set_fec(hld_entity_t* entity, int id, uint32_t payload, uint32_t transport, uint32_t local_srcid,
                        uint32_t remote_srcid);
uint32_t hld_entity_fec_get_payload(hld_entity_t* entity, int id);  // 0 on error
uint32_t hld_entity_fec_get_lsrcid(hld_entity_t* entity, int id);   // 0 on error
uint32_t hld_entity_fec_get_rsrcid(hld_entity_t* entity, int id);   // 0 on error

// ---- crypto and features (id < 0: the entity's own lists) ------------------

// Checks the record, appends an entry sharing its key and nonce, and returns
// the entry's index; -1 when refused.
int hld_entity_add_crypto(hld_entity_t* entity, int id, const hld_crypto_data_t* data);
size_t hld_entity_get_crypto_count(hld_entity_t* entity, int id);
// True and `out` filled with borrowed pointers; false for an index at or beyond the count.
bool hld_entity_get_crypto_data(hld_entity_t* entity, int id, int index, hld_crypto_data_t* out);
int hld_entity_add_xfeat(hld_entity_t* entity, int id, const hld_xfeat_data_t* data);
size_t hld_entity_get_xfeat_count(hld_entity_t* entity, int id);
bool hld_entity_get_xfeat_data(hld_entity_t* entity, int id, int index, hld_xfeat_data_t* out);

// Runtime identifiers for deriving end-to-end keys: E2EE_basic_crypto gives
// ecc 4, hash 2, kdf 1; any other suite 0.
int32_t hld_crypto_get_ecc_type(const char* suite);
int32_t hld_crypto_get_hash_type(const char* suite);
int32_t hld_crypto_get_kdf_type(const char* suite);
