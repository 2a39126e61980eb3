// Media-channel messages: the message object that a media channel and the
// path selector build, send, receive and release, and the body records
// through which callers write and read message contents without touching
// protobuf structures.
//
// A message is built from a header and a body record (the packed bytes are
// made at once), from received bytes (the header and body record are decoded
// at once; the identifier from the signalling envelope alone selects the
// decoding), or bare. It is immutable afterwards except for req_id and
// user_msg, and lives while references are held. The object, its buffers and
// its records come from the zone given at creation; the message keeps the
// zone alive. Texts and key bytes of a decoded record point into the message
// and live exactly as long as it; lists, addresses and copied data bytes sit
// in the record's own block. Not locked; reference counting is atomic.
#pragma once

#include <protobuf-c/protobuf-c.h>

#include <cstddef>
#include <cstdint>

#include "quarn_mc_msg.pb.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_sockaddr.h"

// The handled identifiers (class 3): class << 12 | kind << 8 | code.
enum : uint16_t {
  QRN_LUMO_MSGID_OPEN_REQ = 0x3181,
  QRN_LUMO_MSGID_OPEN_FRSP = 0x3281,
  QRN_LUMO_MSGID_CLOSE_RPT = 0x3482,
  QRN_LUMO_MSGID_BRIDGE_REQ = 0x3183,
  QRN_LUMO_MSGID_BRIDGE_FRSP = 0x3283,
  QRN_LUMO_MSGID_REOPEN_REQ = 0x3184,
  QRN_LUMO_MSGID_REOPEN_FRSP = 0x3284,
  QRN_LUMO_MSGID_JOIN_REQ = 0x3185,
  QRN_LUMO_MSGID_JOIN_FRSP = 0x3285,
  QRN_LUMO_MSGID_CHANGE_REQ = 0x3186,
  QRN_LUMO_MSGID_CHANGE_FRSP = 0x3286,
  QRN_LUMO_MSGID_CHECK_RPT = 0x3487,
  QRN_LUMO_MSGID_P2P_REQ = 0x3188,
  QRN_LUMO_MSGID_P2P_FRSP = 0x3288,
  QRN_LUMO_MSGID_DATA_REQ = 0x3189,
  QRN_LUMO_MSGID_DATA_FRSP = 0x3289,
  QRN_LUMO_MSGID_DATA_RPT = 0x3489,
  QRN_LUMO_MSGID_STRM_REQ = 0x318D,
  QRN_LUMO_MSGID_STRM_FRSP = 0x328D,
  QRN_LUMO_MSGID_RESET_REQ = 0x318E,
  QRN_LUMO_MSGID_RESET_FRSP = 0x328E,
  QRN_LUMO_MSGID_NOTIFY_STRM_REQ = 0x318F,
  QRN_LUMO_MSGID_NOTIFY_STRM_FRSP = 0x328F,
  QRN_LUMO_MSGID_CH_CHG_REQ = 0x3190,
  QRN_LUMO_MSGID_CH_CHG_FRSP = 0x3290,
};

typedef struct qrn_lumo_packed {
  uint8_t* data;
  size_t len;
} qrn_lumo_packed_t;

typedef struct qrn_lumo_msg_hdr {
  const char* cid;  // communication id of the call; may be null
  uint64_t src_chan_id;
  uint64_t dst_chan_id;
} qrn_lumo_msg_hdr_t;

enum qrn_lumo_addr_type_e : uint32_t {
  QRN_LUMO_ADDR_SERVER = 0,
  QRN_LUMO_ADDR_LOCAL = 1,
  QRN_LUMO_ADDR_PUBLIC = 2,
  QRN_LUMO_ADDR_PEER = 3,
};

// An address candidate; embedded by value in other records.
typedef struct qrn_lumo_addr {
  uint32_t type;    // qrn_lumo_addr_type_e
  uint32_t is_tcp;  // 0 UDP, 1 TCP
  osm_sockaddr_t addr;
} qrn_lumo_addr_t;

typedef struct qrn_lumo_bridge_info {
  qrn_lumo_addr_t addr;
  uint64_t chan_id;
} qrn_lumo_bridge_info_t;

// Result-only final responses (BRIDGE, REOPEN, CHANGE, RESET, NOTIFY_STRM, CH_CHG).
typedef struct qrn_lumo_result {
  uint32_t nok;  // 0 OK, anything else NOK
  uint32_t rel_code;
  const char* rel_phrase;
} qrn_lumo_result_t;

typedef struct qrn_lumo_open_req {
  const char* desc;        // used by the channel only, never on the wire
  qrn_lumo_addr_t server;  // used by the channel only, never on the wire
  const char* os_name;
  const char* os_ver;
  const char* dev_name;
  const char* mcc_mnc;
  const char* app_ver;
  const char* engine_ver;
  const char* app_release_info;
  const char* manufacturer;
  uint32_t svc_param;
  bool crt;
} qrn_lumo_open_req_t;

typedef struct qrn_lumo_open_rsp {
  uint32_t nok;
  uint32_t rel_code;
  const char* rel_phrase;
  qrn_lumo_bridge_info_t* bridge;  // decoded: never null
  const char* releaser;
} qrn_lumo_open_rsp_t;

typedef struct qrn_lumo_close_rpt {
  uint32_t nok;  // not carried, always 0
  uint32_t rel_code;
  const char* rel_phrase;
  const char* releaser;
} qrn_lumo_close_rpt_t;

typedef struct qrn_lumo_bridge_req {
  qrn_lumo_bridge_info_t* bridge;  // decoded: never null
} qrn_lumo_bridge_req_t;

typedef struct qrn_lumo_join_req {
  uint32_t p2p;  // 1 P2P, else RELAY
  const char* desc;
  qrn_lumo_addr_t* mq_addr;        // may be null
  qrn_lumo_bridge_info_t* bridge;  // decoded: never null
  qrn_lumo_addr_t** cands;
  uint32_t n_cands;
  const uint8_t* public_key;
  size_t public_key_len;
} qrn_lumo_join_req_t;

typedef struct qrn_lumo_join_rsp {
  uint32_t nok;
  uint32_t rel_code;
  const char* rel_phrase;
  uint32_t cmmd_spec;
  qrn_lumo_bridge_info_t* bridge;  // decoded: never null
  qrn_lumo_addr_t** cands;
  size_t n_cands;
  const uint8_t* public_key;
  size_t public_key_len;
} qrn_lumo_join_rsp_t;

typedef struct qrn_lumo_check_rpt {
  uint32_t cmmd;
  uint32_t seq;
  uint32_t pair;
  uint32_t dummy_len;  // padding bytes sent (all zero) or received (dropped)
  uint64_t loc_send_ts;
  uint64_t loc_recv_ts;
  uint64_t rem_send_ts;
  uint64_t rem_recv_ts;
  bool to_server;  // the destination entity is the server side (FALDO)
} qrn_lumo_check_rpt_t;

typedef struct qrn_lumo_p2p_req {
  uint8_t req_id[16];
  qrn_lumo_addr_t dst;  // the candidate the request is aimed at
} qrn_lumo_p2p_req_t;

typedef struct qrn_lumo_p2p_rsp {
  uint32_t nok;
  uint32_t rel_code;
  const char* rel_phrase;
  bool accepted;
  qrn_lumo_addr_t dst;
  qrn_lumo_addr_t peer;
} qrn_lumo_p2p_rsp_t;

// DATA REQ and DATA RPT.
typedef struct qrn_lumo_data {
  bool src_is_server;
  bool dst_is_server;
  uint32_t dispatch_id;
  const uint8_t* data;
  size_t len;
} qrn_lumo_data_t;

typedef struct qrn_lumo_data_rsp {
  uint32_t nok;
  uint32_t rel_code;
  const char* rel_phrase;
  uint32_t dispatch_id;
  const uint8_t* data;
  size_t len;
} qrn_lumo_data_rsp_t;

enum : uint32_t { QRN_LUMO_STRM_LAYER_MAX = 6 };

typedef struct qrn_lumo_strm_layer {
  uint32_t resolution;  // 0 UNDEFINED, 1 THUMBNAIL, 2 QVGA, 3 VGA, 4 HD_FHD, 5 UHD
  uint32_t codec;       // 0 VP8, 1 VP8A, 2 AVC
} qrn_lumo_strm_layer_t;

typedef struct qrn_lumo_strm_req {
  uint32_t type;          // 0 START, 1 STOP
  uint32_t srcid;
  uint32_t chan_id;
  uint32_t start_type;    // 0 UPDATE_RESOLUTION, 1 NEW_STRM, 2 NO_RESOLUTION
  uint32_t video_encode;  // 0 UNDEFINED, 1 SVC, 2 SIMULCAST
  qrn_lumo_strm_layer_t layers[QRN_LUMO_STRM_LAYER_MAX];
  uint32_t layer_count;   // 0 to 6
} qrn_lumo_strm_req_t;

typedef struct qrn_lumo_strm_req_list {
  qrn_lumo_strm_req_t* reqs;
  uint32_t count;
  uint32_t seq;
} qrn_lumo_strm_req_list_t;

typedef struct qrn_lumo_strm_info {
  uint32_t state;  // 0 STOP, 1 PAUSE, 2 RESUME
  uint32_t srcid;
  uint32_t chan_id;
  uint32_t reason;
} qrn_lumo_strm_info_t;

typedef struct qrn_lumo_strm_rsp {
  uint32_t nok;
  uint32_t rel_code;
  const char* rel_phrase;
  qrn_lumo_strm_info_t* infos;
  uint32_t count;
} qrn_lumo_strm_rsp_t;

// NOTIFY_STRM REQ.
typedef struct qrn_lumo_strm_info_list {
  qrn_lumo_strm_info_t* infos;
  uint32_t count;
} qrn_lumo_strm_info_list_t;

typedef struct qrn_lumo_strm_src {
  uint32_t srcid;
  uint32_t chan_id;
} qrn_lumo_strm_src_t;

typedef struct qrn_lumo_reset_req {
  bool reset_all;
  qrn_lumo_strm_src_t* srcs;
  uint32_t count;
} qrn_lumo_reset_req_t;

typedef struct qrn_lumo_chan_state {
  uint32_t srcid;
  uint32_t chan_id;
  uint32_t state;  // 0 undefined, 1 OFF, 2 ON
} qrn_lumo_chan_state_t;

typedef struct qrn_lumo_ch_chg_req {
  qrn_lumo_chan_state_t* states;
  uint32_t count;
} qrn_lumo_ch_chg_req_t;

typedef struct qrn_lumo_msg qrn_lumo_msg_t;

// Encodes `body` (the record of msg_id, only read during the call; null only
// for REOPEN REQ and CHANGE REQ) under `hdr` (null: no cid, channel ids 0).
// The body is a qrn_lumo_packed_t over the packed quarn_mc_msg. An identifier
// without an encoder gives a message whose body has no member. Null on
// allocation or packing failure.
qrn_lumo_msg_t* qrn_lumo_msg_create(const char* label, osm_zone_t* zone, uint16_t msg_id,
                                    const qrn_lumo_msg_hdr_t* hdr, const void* body);
// Decodes received quarn_mc_msg bytes (only read during the call) as msg_id.
// The body is the decoded record, or null for an empty body, an identifier
// without a decoder, or a body that does not carry the identifier's member.
// Null when the bytes do not unpack (they are logged as a hex dump) or on
// allocation failure.
qrn_lumo_msg_t* qrn_lumo_msg_create_with_packed(const char* label, osm_zone_t* zone, uint16_t msg_id,
                                                const qrn_lumo_packed_t* packed);
// A bare message: no packed bytes, no body.
qrn_lumo_msg_t* qrn_lumo_msg_create_with_null(const char* label, osm_zone_t* zone, uint16_t msg_id);

// Every accessor accepts a null message (null, 0 or false; setters do nothing).
qrn_lumo_msg_hdr_t* qrn_lumo_msg_get_hdr(qrn_lumo_msg_t* msg);
void* qrn_lumo_msg_get_body(qrn_lumo_msg_t* msg);
uint16_t qrn_lumo_msg_get_msg_id(qrn_lumo_msg_t* msg);
uint32_t qrn_lumo_msg_get_req_id(qrn_lumo_msg_t* msg);
void qrn_lumo_msg_set_req_id(qrn_lumo_msg_t* msg, uint32_t req_id);
bool qrn_lumo_msg_is_user_msg(qrn_lumo_msg_t* msg);
void qrn_lumo_msg_set_user_msg(qrn_lumo_msg_t* msg, bool user_msg);

// Owner "dflt-user".
bool qrn_lumo_msg_retain(qrn_lumo_msg_t* msg);
void qrn_lumo_msg_release(qrn_lumo_msg_t* msg);

// "SERVER", "LOCAL", "PUBLIC", "PEER", else "undefined-addr-type".
const char* qrn_lumo_addr_type_get_name(uint32_t type);
