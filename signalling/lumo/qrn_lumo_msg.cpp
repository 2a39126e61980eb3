#include "signalling/lumo/qrn_lumo_msg.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "signalling/lumo/qrn_lumo_msg_int.h"
#include "signalling/proto/mrl_util.h"
#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_msg.h"

namespace {

constexpr const char* kTag = "QLMO_MSGS";
constexpr size_t kPackBufSize = 128;
constexpr size_t kAddrTextSize = 128;
constexpr size_t kDumpTextSize = 4096;
// The text, a rule, the hex dump, a rule.
#define LUMO_DUMP_RULE "-------------------------------------------------------------------------"
#define LUMO_DUMP_FORMAT "%s\n" LUMO_DUMP_RULE "\n%s" LUMO_DUMP_RULE

// Blocks of the zone that the message lives in; protobuf-c grows the pack
// buffer and builds the unpacked tree through these.
void* lumo_pb_alloc(void* zone, size_t size) { return osm_mem_malloc(static_cast<osm_zone_t*>(zone), 8, size); }
void lumo_pb_free(void* /*zone*/, void* block) { osm_mem_release(block); }

constexpr size_t align8(size_t n) { return (n + 7u) & ~static_cast<size_t>(7u); }
// Bytes that `n` objects of T take in a handler's block.
template <class T>
constexpr size_t sz(size_t n = 1) {
  return align8(sizeof(T) * n);
}

// Hands out the pieces of one zeroed block whose size the handler computed
// before filling. Running past the end would mean the size computation and
// the fill disagree, a fault of this file that no input can cause.
class Arena {
 public:
  Arena(void* base, size_t size) : p_(static_cast<uint8_t*>(base)), end_(p_ + size) {}
  template <class T>
  T* take(size_t n = 1) {
    size_t bytes = sz<T>(n);
    if (static_cast<size_t>(end_ - p_) < bytes) {
      OSM_LOG_ASSERT("lumo block too small (%zu bytes left, %zu asked)", static_cast<size_t>(end_ - p_), bytes);
      abort();
    }
    T* out = reinterpret_cast<T*>(p_);
    p_ += bytes;
    return out;
  }

 private:
  uint8_t* p_;
  uint8_t* end_;
};

// ---- record -> protobuf pieces ------------------------------------------

constexpr size_t kPbAddrSize = sz<QuarnAddr>() + kAddrTextSize;
constexpr size_t kPbBridgeSize = sz<QuarnBridgeInfo>() + kPbAddrSize;
constexpr size_t kPbCandSize = sz<MediaCandAddr>() + kPbAddrSize;

QuarnAddr* put_addr(Arena& a, const qrn_lumo_addr_t* rec) {
  auto* pb = a.take<QuarnAddr>();
  quarn_addr__init(pb);
  char* text = a.take<char>(kAddrTextSize);
  osm_sockaddr_ip_to_str(&rec->addr, text, kAddrTextSize);
  const int family = rec->addr.addr.sa.sa_family;
  uint32_t port = 0;
  if (family == AF_INET) port = ntohs(rec->addr.addr.sin.sin_port);
  if (family == AF_INET6) port = ntohs(rec->addr.addr.sin6.sin6_port);
  pb->has_ver = 1;
  pb->ver = family == AF_INET ? QUARN_ADDR__IP_VER__V4 : QUARN_ADDR__IP_VER__V6;
  pb->has_trpt = 1;
  pb->trpt = rec->is_tcp != 0 ? QUARN_ADDR__TRPT_TYPE__TCP : QUARN_ADDR__TRPT_TYPE__UDP;
  pb->ip = text;
  pb->has_port = 1;
  pb->port = port;
  return pb;
}

QuarnBridgeInfo* put_bridge(Arena& a, const qrn_lumo_bridge_info_t* rec) {
  auto* pb = a.take<QuarnBridgeInfo>();
  quarn_bridge_info__init(pb);
  pb->addr = put_addr(a, &rec->addr);
  pb->has_chan_id = 1;
  pb->chan_id = rec->chan_id;
  return pb;
}

MediaCandAddr* put_cand(Arena& a, const qrn_lumo_addr_t* rec) {
  auto* pb = a.take<MediaCandAddr>();
  media_cand_addr__init(pb);
  pb->has_type = 1;
  pb->type = rec->type <= QRN_LUMO_ADDR_PEER ? static_cast<MediaCandAddr__McaType>(rec->type + 1)
                                              : MEDIA_CAND_ADDR__MCA_TYPE__MCA_TYPE_UNKNOWN;
  pb->addr = put_addr(a, rec);
  return pb;
}

// Candidate lists: null entries of the caller's array are skipped.
size_t cands_size(qrn_lumo_addr_t* const* cands, size_t n) {
  if (cands == nullptr) return 0;
  return sz<MediaCandAddr*>(n) + n * kPbCandSize;
}
void put_cands(Arena& a, qrn_lumo_addr_t* const* cands, size_t n, size_t* n_out, MediaCandAddr*** out) {
  if (cands == nullptr || n == 0) return;
  MediaCandAddr** list = a.take<MediaCandAddr*>(n);
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    if (cands[i] == nullptr) {
      OSM_LOG_ASSERT("argument %s is null", "cand");
      continue;
    }
    list[used++] = put_cand(a, cands[i]);
  }
  *n_out = used;
  *out = list;
}

template <class Pb, class Rec>
void put_result(Pb* pb, const Rec* r) {
  pb->has_result = 1;
  pb->result = r->nok != 0 ? QUARN_RESULT__NOK : QUARN_RESULT__OK;
  pb->has_rel_code = 1;
  pb->rel_code = r->rel_code;
  pb->rel_phrase = const_cast<char*>(r->rel_phrase);
}

// Entries of the stream lists, each a pointer array followed by the entries.
template <class T>
constexpr size_t list_size(size_t n) {
  return sz<T*>(n) + n * sz<T>();
}
template <class T>
T** take_list(Arena& a, size_t n, void (*init)(T*)) {
  T** list = a.take<T*>(n);
  for (size_t i = 0; i < n; ++i) {
    list[i] = a.take<T>();
    init(list[i]);
  }
  return list;
}

size_t strm_infos_size(const qrn_lumo_strm_info_t* infos, uint32_t count) {
  return infos != nullptr ? list_size<MediaStrmInfo>(count) : 0;
}
void put_strm_infos(Arena& a, const qrn_lumo_strm_info_t* infos, uint32_t count, size_t* n_out,
                    MediaStrmInfo*** out) {
  if (infos == nullptr || count == 0) return;
  MediaStrmInfo** list = take_list(a, count, media_strm_info__init);
  for (uint32_t i = 0; i < count; ++i) {
    MediaStrmInfo* e = list[i];
    e->has_strm_state = 1;
    e->strm_state = infos[i].state == 1   ? MEDIA_STRM_INFO__STATE__PAUSE
                    : infos[i].state == 2 ? MEDIA_STRM_INFO__STATE__RESUME
                                          : MEDIA_STRM_INFO__STATE__STOP;
    e->has_srcid = 1;
    e->srcid = infos[i].srcid;
    e->has_chan_id = 1;
    e->chan_id = infos[i].chan_id;
    e->has_reason = 1;
    e->reason = infos[i].reason;
  }
  *n_out = count;
  *out = list;
}

uint32_t strm_layer_count(const qrn_lumo_strm_req_t* r) {
  return std::min<uint32_t>(r->layer_count, QRN_LUMO_STRM_LAYER_MAX);
}

// ---- protobuf -> record pieces ------------------------------------------

void get_addr(const QuarnAddr* pb, qrn_lumo_addr_t* out) {
  memset(out, 0, sizeof *out);
  out->is_tcp = pb->has_trpt && qrn_pb_enum_value(pb->trpt) == QUARN_ADDR__TRPT_TYPE__TCP ? 1 : 0;
  uint16_t port = 0;
  if (pb->has_port) {
    port = static_cast<uint16_t>(pb->port);
  } else if (pb->ports != nullptr) {
    qrn_port_list_t list{};
    qrn_parse_port(&list, pb->ports);
    if (list.count > 0) port = list.entry[0].first;
  }
  osm_sockaddr_t& sa = out->addr;
  const bool v6 = pb->has_ver && qrn_pb_enum_value(pb->ver) == QUARN_ADDR__IP_VER__V6;
  bool parsed = false;
  if (pb->ip != nullptr) {
    if (v6) {
      parsed = inet_pton(AF_INET6, pb->ip, &sa.addr.sin6.sin6_addr) == 1;
    } else {
      parsed = inet_pton(AF_INET, pb->ip, &sa.addr.sin.sin_addr) == 1;
    }
  }
  if (!parsed) {
    // No usable address: the socket address stays all zero (no family), so
    // it can never be mistaken for a real endpoint.
    memset(&sa, 0, sizeof sa);
    OSM_LOG(OSM_LOG_MIN, kTag, "invalid address text, ip=%s", pb->ip != nullptr ? pb->ip : "(null)");
    return;
  }
  if (v6) {
    sa.addr.sin6.sin6_family = AF_INET6;
    sa.addr.sin6.sin6_port = htons(port);
    sa.len = sizeof(sockaddr_in6);
  } else {
    sa.addr.sin.sin_family = AF_INET;
    sa.addr.sin.sin_port = htons(port);
    sa.len = sizeof(sockaddr_in);
  }
}

void get_cand(const MediaCandAddr* pb, qrn_lumo_addr_t* out) {
  memset(out, 0, sizeof *out);
  if (pb == nullptr || pb->addr == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid media candidate address");
    return;
  }
  get_addr(pb->addr, out);
  uint32_t type = QRN_LUMO_ADDR_SERVER;
  if (pb->has_type) {
    switch (qrn_pb_enum_value(pb->type)) {
      case MEDIA_CAND_ADDR__MCA_TYPE__LOCAL:
        type = QRN_LUMO_ADDR_LOCAL;
        break;
      case MEDIA_CAND_ADDR__MCA_TYPE__PUBLIC:
        type = QRN_LUMO_ADDR_PUBLIC;
        break;
      case MEDIA_CAND_ADDR__MCA_TYPE__PEER:
        type = QRN_LUMO_ADDR_PEER;
        break;
      default:
        break;
    }
  }
  out->type = type;
}

// The bridge record always exists behind a decoded record; zero when absent.
qrn_lumo_bridge_info_t* get_bridge(Arena& a, const QuarnBridgeInfo* pb) {
  auto* b = a.take<qrn_lumo_bridge_info_t>();
  if (pb == nullptr) return b;
  if (pb->addr != nullptr) get_addr(pb->addr, &b->addr);
  if (pb->has_chan_id) b->chan_id = pb->chan_id;
  return b;
}

size_t get_cands_size(size_t n) { return sz<qrn_lumo_addr_t*>(n) + n * sz<qrn_lumo_addr_t>(); }
qrn_lumo_addr_t** get_cands(Arena& a, MediaCandAddr* const* pb, size_t n) {
  if (n == 0) return nullptr;
  auto** list = a.take<qrn_lumo_addr_t*>(n);
  for (size_t i = 0; i < n; ++i) {
    list[i] = a.take<qrn_lumo_addr_t>();
    get_cand(pb[i], list[i]);
  }
  return list;
}

template <class Pb, class Rec>
void get_result(const Pb* pb, Rec* r) {
  r->nok = pb->has_result && qrn_pb_enum_value(pb->result) != QUARN_RESULT__OK ? 1 : 0;
  if (pb->has_rel_code) r->rel_code = pb->rel_code;
  r->rel_phrase = pb->rel_phrase;
}

size_t get_strm_infos_size(size_t n) { return sz<qrn_lumo_strm_info_t>(n); }
qrn_lumo_strm_info_t* get_strm_infos(Arena& a, MediaStrmInfo* const* pb, size_t n) {
  if (n == 0) return nullptr;
  auto* infos = a.take<qrn_lumo_strm_info_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const MediaStrmInfo* e = pb[i];
    qrn_lumo_strm_info_t& r = infos[i];
    r.state = !e->has_strm_state                                   ? 0
              : qrn_pb_enum_value(e->strm_state) == MEDIA_STRM_INFO__STATE__PAUSE    ? 1
              : qrn_pb_enum_value(e->strm_state) == MEDIA_STRM_INFO__STATE__RESUME   ? 2
                                                                  : 0;
    if (e->has_srcid) r.srcid = e->srcid;
    if (e->has_chan_id) r.chan_id = e->chan_id;
    if (e->has_reason) r.reason = e->reason;
  }
  return infos;
}

// ---- codecs, one per body ------------------------------------------------
//
// Each codec names its record, its protobuf body and oneof member, and four
// functions: the bytes an encode needs beyond the body message (enc_size),
// the fill (enc_fill), and the same pair for decoding. encode_body and
// decode_body below are the one pattern every handler runs.

#define LUMO_CODEC_HEAD(REC, PB, MEMBER, CASE, INIT)                   \
  using Rec = REC;                                                     \
  using Pb = PB;                                                       \
  static constexpr McMsg__BodyCase kCase = CASE;                       \
  static void set_member(McMsg* m, Pb* pb) { m->MEMBER = pb; }         \
  static const Pb* get_member(const McMsg* m) { return m->MEMBER; }    \
  static void init(Pb* pb) { INIT(pb); }

struct OpenReqCodec {
  LUMO_CODEC_HEAD(qrn_lumo_open_req_t, McOpenReq, open_req, MC_MSG__BODY_OPEN_REQ, mc_open_req__init)
  static size_t enc_size(const Rec*) { return sz<QuarnUserAgent>(); }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    pb->has_svc_param = 1;
    pb->svc_param = r->svc_param;
    pb->has_crt = 1;
    pb->crt = r->crt;
    auto* ua = a.take<QuarnUserAgent>();
    quarn_user_agent__init(ua);
    ua->os_name = const_cast<char*>(r->os_name);
    ua->os_ver = const_cast<char*>(r->os_ver);
    ua->dev_name = const_cast<char*>(r->dev_name);
    ua->mcc_mnc = const_cast<char*>(r->mcc_mnc);
    ua->app_ver = const_cast<char*>(r->app_ver);
    ua->engine_ver = const_cast<char*>(r->engine_ver);
    ua->app_release_info = const_cast<char*>(r->app_release_info);
    ua->manufacturer = const_cast<char*>(r->manufacturer);
    pb->ua = ua;
  }
  static size_t dec_size(const Pb*) { return 0; }
  static void dec_fill(Arena&, const Pb* pb, Rec* r) {
    if (pb->has_svc_param) r->svc_param = pb->svc_param;
    if (pb->has_crt) r->crt = pb->crt != 0;
    if (const QuarnUserAgent* ua = pb->ua) {
      r->os_name = ua->os_name;
      r->os_ver = ua->os_ver;
      r->dev_name = ua->dev_name;
      r->mcc_mnc = ua->mcc_mnc;
      r->app_ver = ua->app_ver;
      r->engine_ver = ua->engine_ver;
      r->app_release_info = ua->app_release_info;
      r->manufacturer = ua->manufacturer;
    }
  }
};

struct OpenRspCodec {
  LUMO_CODEC_HEAD(qrn_lumo_open_rsp_t, McOpenRsp, open_rsp, MC_MSG__BODY_OPEN_RSP, mc_open_rsp__init)
  static size_t enc_size(const Rec* r) { return r->bridge != nullptr ? kPbBridgeSize : 0; }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    put_result(pb, r);
    if (r->bridge != nullptr) pb->bridge_info = put_bridge(a, r->bridge);
    pb->releaser = const_cast<char*>(r->releaser);
  }
  static size_t dec_size(const Pb*) { return sz<qrn_lumo_bridge_info_t>(); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    get_result(pb, r);
    r->bridge = get_bridge(a, pb->bridge_info);
    r->releaser = pb->releaser;
  }
};

struct CloseRptCodec {
  LUMO_CODEC_HEAD(qrn_lumo_close_rpt_t, McCloseRpt, close_rpt, MC_MSG__BODY_CLOSE_RPT, mc_close_rpt__init)
  static size_t enc_size(const Rec*) { return 0; }
  static void enc_fill(Arena&, const Rec* r, Pb* pb) {
    pb->has_rel_code = 1;
    pb->rel_code = r->rel_code;
    pb->rel_phrase = const_cast<char*>(r->rel_phrase);
    pb->releaser = const_cast<char*>(r->releaser);
  }
  static size_t dec_size(const Pb*) { return 0; }
  static void dec_fill(Arena&, const Pb* pb, Rec* r) {
    if (pb->has_rel_code) r->rel_code = pb->rel_code;
    r->rel_phrase = pb->rel_phrase;
    r->releaser = pb->releaser;
  }
};

struct BridgeReqCodec {
  LUMO_CODEC_HEAD(qrn_lumo_bridge_req_t, McBridgeReq, bridge_req, MC_MSG__BODY_BRIDGE_REQ, mc_bridge_req__init)
  static size_t enc_size(const Rec* r) { return r->bridge != nullptr ? kPbBridgeSize : 0; }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    if (r->bridge != nullptr) pb->bridge_info = put_bridge(a, r->bridge);
  }
  static size_t dec_size(const Pb*) { return sz<qrn_lumo_bridge_info_t>(); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) { r->bridge = get_bridge(a, pb->bridge_info); }
};

// JOIN REQ and JOIN FRSP share the bridge, candidates and key.
template <class Rec, class Pb>
size_t join_enc_size(const Rec* r) {
  size_t n = r->bridge != nullptr ? kPbBridgeSize : 0;
  return n + cands_size(r->cands, r->n_cands);
}
template <class Rec, class Pb>
void join_enc_fill(Arena& a, const Rec* r, Pb* pb) {
  if (r->bridge != nullptr) pb->bridge_info = put_bridge(a, r->bridge);
  put_cands(a, r->cands, r->n_cands, &pb->n_cand_addrs, &pb->cand_addrs);
  if (r->public_key_len > 0 && r->public_key != nullptr) {
    pb->has_public_key = 1;
    pb->public_key.data = const_cast<uint8_t*>(r->public_key);
    pb->public_key.len = r->public_key_len;
  }
}
template <class Pb>
size_t join_dec_size(const Pb* pb) {
  return sz<qrn_lumo_bridge_info_t>() + get_cands_size(pb->n_cand_addrs);
}
template <class Pb, class Rec>
void join_dec_fill(Arena& a, const Pb* pb, Rec* r) {
  r->bridge = get_bridge(a, pb->bridge_info);
  r->cands = get_cands(a, pb->cand_addrs, pb->n_cand_addrs);
  r->n_cands = static_cast<decltype(r->n_cands)>(pb->n_cand_addrs);
  if (pb->has_public_key) {
    r->public_key = pb->public_key.data;
    r->public_key_len = pb->public_key.len;
  }
}

struct JoinReqCodec {
  LUMO_CODEC_HEAD(qrn_lumo_join_req_t, McJoinReq, join_req, MC_MSG__BODY_JOIN_REQ, mc_join_req__init)
  static size_t enc_size(const Rec* r) {
    return join_enc_size<Rec, Pb>(r) + (r->mq_addr != nullptr ? kPbAddrSize : 0);
  }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    pb->has_type = 1;
    pb->type = r->p2p == 1 ? QUARN_LUMO_CAND_TYPE__P2P : QUARN_LUMO_CAND_TYPE__RELAY;
    pb->desc = const_cast<char*>(r->desc);
    if (r->mq_addr != nullptr) pb->mq_addr = put_addr(a, r->mq_addr);
    join_enc_fill(a, r, pb);
  }
  static size_t dec_size(const Pb* pb) {
    return join_dec_size(pb) + (pb->mq_addr != nullptr ? sz<qrn_lumo_addr_t>() : 0);
  }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    r->p2p = pb->has_type && qrn_pb_enum_value(pb->type) == QUARN_LUMO_CAND_TYPE__P2P ? 1 : 0;
    r->desc = pb->desc;
    if (pb->mq_addr != nullptr) {
      r->mq_addr = a.take<qrn_lumo_addr_t>();
      get_addr(pb->mq_addr, r->mq_addr);
    }
    join_dec_fill(a, pb, r);
  }
};

struct JoinRspCodec {
  LUMO_CODEC_HEAD(qrn_lumo_join_rsp_t, McJoinRsp, join_rsp, MC_MSG__BODY_JOIN_RSP, mc_join_rsp__init)
  static size_t enc_size(const Rec* r) { return join_enc_size<Rec, Pb>(r); }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    put_result(pb, r);
    pb->has_cmmd_spec = 1;
    pb->cmmd_spec = r->cmmd_spec;
    join_enc_fill(a, r, pb);
  }
  static size_t dec_size(const Pb* pb) { return join_dec_size(pb); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    get_result(pb, r);
    if (pb->has_cmmd_spec) r->cmmd_spec = pb->cmmd_spec;
    join_dec_fill(a, pb, r);
  }
};

struct CheckRptCodec {
  LUMO_CODEC_HEAD(qrn_lumo_check_rpt_t, McCheckRpt, check_rpt, MC_MSG__BODY_CHECK_RPT, mc_check_rpt__init)
  static size_t enc_size(const Rec* r) { return align8(r->dummy_len); }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    pb->has_cmmd = 1;
    pb->cmmd = r->cmmd;
    pb->has_seq = 1;
    pb->seq = r->seq;
    pb->has_pair = 1;
    pb->pair = r->pair;
    pb->has_loc_send_ts = 1;
    pb->loc_send_ts = r->loc_send_ts;
    pb->has_loc_recv_ts = 1;
    pb->loc_recv_ts = r->loc_recv_ts;
    pb->has_rem_send_ts = 1;
    pb->rem_send_ts = r->rem_send_ts;
    pb->has_rem_recv_ts = 1;
    pb->rem_recv_ts = r->rem_recv_ts;
    pb->has_dummy = 1;
    pb->dummy.data = a.take<uint8_t>(r->dummy_len);  // zeroed padding
    pb->dummy.len = r->dummy_len;
    pb->has_dst_entity = 1;
    pb->dst_entity = r->to_server ? QUARN_LUMO_ENTITY_TYPE__FALDO : QUARN_LUMO_ENTITY_TYPE__UE;
  }
  static size_t dec_size(const Pb*) { return 0; }
  static void dec_fill(Arena&, const Pb* pb, Rec* r) {
    if (pb->has_cmmd) r->cmmd = pb->cmmd;
    if (pb->has_seq) r->seq = pb->seq;
    if (pb->has_pair) r->pair = pb->pair;
    if (pb->has_loc_send_ts) r->loc_send_ts = pb->loc_send_ts;
    if (pb->has_loc_recv_ts) r->loc_recv_ts = pb->loc_recv_ts;
    if (pb->has_rem_send_ts) r->rem_send_ts = pb->rem_send_ts;
    if (pb->has_rem_recv_ts) r->rem_recv_ts = pb->rem_recv_ts;
    r->dummy_len = pb->has_dummy ? static_cast<uint32_t>(pb->dummy.len) : 0;
    r->to_server = pb->has_dst_entity && qrn_pb_enum_value(pb->dst_entity) == QUARN_LUMO_ENTITY_TYPE__FALDO;
  }
};

struct P2pReqCodec {
  LUMO_CODEC_HEAD(qrn_lumo_p2p_req_t, McP2pReq, p2p_req, MC_MSG__BODY_P2P_REQ, mc_p2p_req__init)
  static size_t enc_size(const Rec*) { return kPbCandSize; }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    pb->has_req_id = 1;
    pb->req_id.data = const_cast<uint8_t*>(r->req_id);
    pb->req_id.len = sizeof r->req_id;
    pb->dst_cand_addr = put_cand(a, &r->dst);
  }
  static size_t dec_size(const Pb*) { return 0; }
  static void dec_fill(Arena&, const Pb* pb, Rec* r) {
    // A request id of another length than 16: at most 16 bytes, the rest zero.
    if (pb->has_req_id && pb->req_id.data != nullptr)
      memcpy(r->req_id, pb->req_id.data, std::min(pb->req_id.len, sizeof r->req_id));
    get_cand(pb->dst_cand_addr, &r->dst);
  }
};

struct P2pRspCodec {
  LUMO_CODEC_HEAD(qrn_lumo_p2p_rsp_t, McP2pRsp, p2p_rsp, MC_MSG__BODY_P2P_RSP, mc_p2p_rsp__init)
  static size_t enc_size(const Rec*) { return 2 * kPbCandSize; }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    put_result(pb, r);
    pb->has_accepted = 1;
    pb->accepted = r->accepted;
    pb->dst_cand_addr = put_cand(a, &r->dst);
    pb->peer_cand_addr = put_cand(a, &r->peer);
  }
  static size_t dec_size(const Pb*) { return 0; }
  static void dec_fill(Arena&, const Pb* pb, Rec* r) {
    get_result(pb, r);
    r->accepted = pb->has_accepted && pb->accepted != 0;
    get_cand(pb->dst_cand_addr, &r->dst);
    get_cand(pb->peer_cand_addr, &r->peer);
  }
};

// The data bytes of a record go out as they are; received ones are copied
// behind the record.
template <class Pb>
void put_data(Pb* pb, const uint8_t* data, size_t len) {
  pb->has_data = 1;
  if (data == nullptr && len > 0) {
    OSM_LOG_ASSERT("argument %s is null", "data");
    len = 0;
  }
  pb->data.data = const_cast<uint8_t*>(data);
  pb->data.len = len;
}
template <class Pb>
size_t get_data_size(const Pb* pb) {
  return pb->has_data ? align8(pb->data.len) : 0;
}
template <class Pb, class Rec>
void get_data(Arena& a, const Pb* pb, Rec* r) {
  if (!pb->has_data || pb->data.len == 0 || pb->data.data == nullptr) return;
  auto* copy = a.take<uint8_t>(pb->data.len);
  memcpy(copy, pb->data.data, pb->data.len);
  r->data = copy;
  r->len = pb->data.len;
}

// DATA REQ and DATA RPT: the same record over two bodies of the same fields.
template <class PB, McMsg__BodyCase CASE, PB* McMsg::*MEMBER, void (*INIT)(PB*)>
struct DataCodec {
  using Rec = qrn_lumo_data_t;
  using Pb = PB;
  static constexpr McMsg__BodyCase kCase = CASE;
  static void set_member(McMsg* m, Pb* pb) { m->*MEMBER = pb; }
  static const Pb* get_member(const McMsg* m) { return m->*MEMBER; }
  static void init(Pb* pb) { INIT(pb); }
  static size_t enc_size(const Rec*) { return 0; }
  static void enc_fill(Arena&, const Rec* r, Pb* pb) {
    pb->has_src_type = 1;
    pb->src_type = r->src_is_server ? QUARN_LUMO_ENTITY_TYPE__FALDO : QUARN_LUMO_ENTITY_TYPE__UE;
    pb->has_dst_type = 1;
    pb->dst_type = r->dst_is_server ? QUARN_LUMO_ENTITY_TYPE__FALDO : QUARN_LUMO_ENTITY_TYPE__UE;
    pb->has_dispatch_id = 1;
    pb->dispatch_id = r->dispatch_id;
    put_data(pb, r->data, r->len);
  }
  static size_t dec_size(const Pb* pb) { return get_data_size(pb); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    r->src_is_server = pb->has_src_type && qrn_pb_enum_value(pb->src_type) == QUARN_LUMO_ENTITY_TYPE__FALDO;
    r->dst_is_server = pb->has_dst_type && qrn_pb_enum_value(pb->dst_type) == QUARN_LUMO_ENTITY_TYPE__FALDO;
    if (pb->has_dispatch_id) r->dispatch_id = pb->dispatch_id;
    get_data(a, pb, r);
  }
};
using DataReqCodec = DataCodec<McDataReq, MC_MSG__BODY_DATA_REQ, &McMsg::data_req, mc_data_req__init>;
using DataRptCodec = DataCodec<McDataRpt, MC_MSG__BODY_DATA_RPT, &McMsg::data_rpt, mc_data_rpt__init>;

struct DataRspCodec {
  LUMO_CODEC_HEAD(qrn_lumo_data_rsp_t, McDataRsp, data_rsp, MC_MSG__BODY_DATA_RSP, mc_data_rsp__init)
  static size_t enc_size(const Rec*) { return 0; }
  static void enc_fill(Arena&, const Rec* r, Pb* pb) {
    put_result(pb, r);
    pb->has_dispatch_id = 1;
    pb->dispatch_id = r->dispatch_id;
    put_data(pb, r->data, r->len);
  }
  static size_t dec_size(const Pb* pb) { return get_data_size(pb); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    get_result(pb, r);
    if (pb->has_dispatch_id) r->dispatch_id = pb->dispatch_id;
    get_data(a, pb, r);
  }
};

struct StrmReqCodec {
  LUMO_CODEC_HEAD(qrn_lumo_strm_req_list_t, McStrmReq, strm_req, MC_MSG__BODY_STRM_REQ, mc_strm_req__init)
  static size_t enc_size(const Rec* r) {
    if (r->reqs == nullptr) return 0;
    size_t n = list_size<MediaStrmReq>(r->count);
    for (uint32_t i = 0; i < r->count; ++i) n += list_size<StrmLayerInfo>(strm_layer_count(&r->reqs[i]));
    return n;
  }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    if (r->reqs != nullptr && r->count > 0) {
      pb->strm_req = take_list(a, r->count, media_strm_req__init);
      pb->n_strm_req = r->count;
      for (uint32_t i = 0; i < r->count; ++i) put_req(a, &r->reqs[i], pb->strm_req[i]);
    }
    pb->has_seq = 1;
    pb->seq = r->seq;
  }
  static void put_req(Arena& a, const qrn_lumo_strm_req_t* q, MediaStrmReq* e) {
    e->has_req_type = 1;
    e->req_type = q->type == 0 ? STRM_REQ_TYPE__DO_START : STRM_REQ_TYPE__DO_STOP;
    e->has_srcid = 1;
    e->srcid = q->srcid;
    e->has_chan_id = 1;
    e->chan_id = q->chan_id;
    e->has_start_op = 1;
    e->start_op = q->start_type == 0   ? START_TYPE__UPDATE_RESOLUTION
                  : q->start_type == 2 ? START_TYPE__NO_RESOLUTION
                                       : START_TYPE__NEW_STREAM;
    e->has_req_video_encode = 1;
    e->req_video_encode = q->video_encode == 1   ? QUARN_VIDEO_ENCODE__VIDEO_ENCODE_SVC
                          : q->video_encode == 2 ? QUARN_VIDEO_ENCODE__VIDEO_ENCODE_SIMULCAST
                                                 : QUARN_VIDEO_ENCODE__VIDEO_ENCODE_UNDEFINED;
    const uint32_t layers = strm_layer_count(q);
    if (q->layer_count > layers) {
      OSM_LOG(OSM_LOG_MIN, kTag, "layer_count(%u) above %u, only %u layers encoded, srcid:%u", q->layer_count, layers, layers,
              q->srcid);
    }
    if (layers == 0) return;
    e->layer_info = take_list(a, layers, strm_layer_info__init);
    e->n_layer_info = layers;
    for (uint32_t l = 0; l < layers; ++l) {
      StrmLayerInfo* li = e->layer_info[l];
      const uint32_t res = q->layers[l].resolution;
      li->has_layerid = 1;
      li->layerid = res >= 2 && res <= 5 ? static_cast<ResolutionType>(res - 1) : RESOLUTION_TYPE__THUM;
      li->has_codecid = 1;
      li->codecid = q->layers[l].codec == 1   ? VIDEO_CODEC_TYPE__VP8A
                    : q->layers[l].codec == 2 ? VIDEO_CODEC_TYPE__AVC
                                              : VIDEO_CODEC_TYPE__VP8;
    }
  }
  static size_t dec_size(const Pb* pb) { return sz<qrn_lumo_strm_req_t>(pb->n_strm_req); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    if (pb->n_strm_req > 0) {
      r->reqs = a.take<qrn_lumo_strm_req_t>(pb->n_strm_req);
      r->count = static_cast<uint32_t>(pb->n_strm_req);
      for (size_t i = 0; i < pb->n_strm_req; ++i) get_req(pb->strm_req[i], &r->reqs[i]);
    }
    if (pb->has_seq) r->seq = pb->seq;
  }
  static void get_req(const MediaStrmReq* e, qrn_lumo_strm_req_t* q) {
    q->type = e->has_req_type && qrn_pb_enum_value(e->req_type) == STRM_REQ_TYPE__DO_START ? 0 : 1;
    if (e->has_srcid) q->srcid = e->srcid;
    if (e->has_chan_id) q->chan_id = e->chan_id;
    q->start_type = !e->has_start_op || qrn_pb_enum_value(e->start_op) == START_TYPE__UPDATE_RESOLUTION ? 0
                    : qrn_pb_enum_value(e->start_op) == START_TYPE__NO_RESOLUTION                       ? 2
                                                                                     : 1;
    q->video_encode = !e->has_req_video_encode                                         ? 0
                      : qrn_pb_enum_value(e->req_video_encode) == QUARN_VIDEO_ENCODE__VIDEO_ENCODE_SVC       ? 1
                      : qrn_pb_enum_value(e->req_video_encode) == QUARN_VIDEO_ENCODE__VIDEO_ENCODE_SIMULCAST ? 2
                                                                                          : 0;
    _lumo_msg_convert_strm_layer_info(e, q);
  }
  // The first six layer entries fill the slots in order; the rest are logged.
  static void _lumo_msg_convert_strm_layer_info(const MediaStrmReq* e, qrn_lumo_strm_req_t* q) {
    uint32_t kept = 0;
    for (size_t i = 0; i < e->n_layer_info; ++i) {
      const StrmLayerInfo* li = e->layer_info[i];
      if (kept >= QRN_LUMO_STRM_LAYER_MAX) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Ignored layer info, idx:%zu, video_codec_id:%u, res_layer_id:%u", i,
                qrn_pb_enum_value(li->codecid), qrn_pb_enum_value(li->layerid));
        continue;
      }
      qrn_lumo_strm_layer_t& slot = q->layers[kept++];
      const uint32_t res = li->has_layerid ? qrn_pb_enum_value(li->layerid) : 0u;  // absent: THUM
      const uint32_t codec = li->has_codecid ? qrn_pb_enum_value(li->codecid) : 0u;  // absent: VP8
      slot.resolution = res >= RESOLUTION_TYPE__QVGA && res <= RESOLUTION_TYPE__UHD ? res + 1 : 1;
      slot.codec = codec == VIDEO_CODEC_TYPE__VP8A || codec == VIDEO_CODEC_TYPE__AVC ? codec : 0;
    }
    q->layer_count = kept;
  }
};

struct StrmRspCodec {
  LUMO_CODEC_HEAD(qrn_lumo_strm_rsp_t, McStrmRsp, strm_rsp, MC_MSG__BODY_STRM_RSP, mc_strm_rsp__init)
  static size_t enc_size(const Rec* r) { return strm_infos_size(r->infos, r->count); }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    put_result(pb, r);
    put_strm_infos(a, r->infos, r->count, &pb->n_strm_info, &pb->strm_info);
  }
  static size_t dec_size(const Pb* pb) { return get_strm_infos_size(pb->n_strm_info); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    get_result(pb, r);
    r->infos = get_strm_infos(a, pb->strm_info, pb->n_strm_info);
    r->count = static_cast<uint32_t>(pb->n_strm_info);
  }
};

struct NotifyStrmReqCodec {
  LUMO_CODEC_HEAD(qrn_lumo_strm_info_list_t, McNotifyStrmReq, notify_strm_req, MC_MSG__BODY_NOTIFY_STRM_REQ,
                  mc_notify_strm_req__init)
  static size_t enc_size(const Rec* r) { return strm_infos_size(r->infos, r->count); }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    put_strm_infos(a, r->infos, r->count, &pb->n_strm_info, &pb->strm_info);
  }
  static size_t dec_size(const Pb* pb) { return get_strm_infos_size(pb->n_strm_info); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    r->infos = get_strm_infos(a, pb->strm_info, pb->n_strm_info);
    r->count = static_cast<uint32_t>(pb->n_strm_info);
  }
};

struct ResetReqCodec {
  LUMO_CODEC_HEAD(qrn_lumo_reset_req_t, McResetReq, reset_req, MC_MSG__BODY_RESET_REQ, mc_reset_req__init)
  static size_t enc_size(const Rec* r) { return r->srcs != nullptr ? list_size<StrmSrcInfo>(r->count) : 0; }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    pb->has_reset_all = 1;
    pb->reset_all = r->reset_all;
    if (r->srcs == nullptr || r->count == 0) return;
    pb->src_info = take_list(a, r->count, strm_src_info__init);
    pb->n_src_info = r->count;
    for (uint32_t i = 0; i < r->count; ++i) {
      pb->src_info[i]->has_srcid = 1;
      pb->src_info[i]->srcid = r->srcs[i].srcid;
      pb->src_info[i]->has_chan_id = 1;
      pb->src_info[i]->chan_id = r->srcs[i].chan_id;
    }
  }
  static size_t dec_size(const Pb* pb) { return sz<qrn_lumo_strm_src_t>(pb->n_src_info); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    r->reset_all = pb->has_reset_all && pb->reset_all != 0;
    if (pb->n_src_info == 0) return;
    r->srcs = a.take<qrn_lumo_strm_src_t>(pb->n_src_info);
    r->count = static_cast<uint32_t>(pb->n_src_info);
    for (size_t i = 0; i < pb->n_src_info; ++i) {
      if (pb->src_info[i]->has_srcid) r->srcs[i].srcid = pb->src_info[i]->srcid;
      if (pb->src_info[i]->has_chan_id) r->srcs[i].chan_id = pb->src_info[i]->chan_id;
    }
  }
};

struct ChChgReqCodec {
  LUMO_CODEC_HEAD(qrn_lumo_ch_chg_req_t, McChChgReq, ch_chg_req, MC_MSG__BODY_CH_CHG_REQ, mc_ch_chg_req__init)
  static size_t enc_size(const Rec* r) { return r->states != nullptr ? list_size<MediaChanState>(r->count) : 0; }
  static void enc_fill(Arena& a, const Rec* r, Pb* pb) {
    if (r->states == nullptr || r->count == 0) return;
    pb->chan_info = take_list(a, r->count, media_chan_state__init);
    pb->n_chan_info = r->count;
    for (uint32_t i = 0; i < r->count; ++i) {
      MediaChanState* e = pb->chan_info[i];
      e->has_srcid = 1;
      e->srcid = r->states[i].srcid;
      e->has_chan_id = 1;
      e->chan_id = r->states[i].chan_id;
      e->has_chan_state = 1;
      // Only the three channel states have a wire value.
      e->chan_state = r->states[i].state <= 2 ? mrl_util_chan_state_to_pb(r->states[i].state)
                                              : QUARN_MEDIA_STATE__MEDIA_STATE_UNDEFINED;
    }
  }
  static size_t dec_size(const Pb* pb) { return sz<qrn_lumo_chan_state_t>(pb->n_chan_info); }
  static void dec_fill(Arena& a, const Pb* pb, Rec* r) {
    if (pb->n_chan_info == 0) return;
    r->states = a.take<qrn_lumo_chan_state_t>(pb->n_chan_info);
    r->count = static_cast<uint32_t>(pb->n_chan_info);
    for (size_t i = 0; i < pb->n_chan_info; ++i) {
      const MediaChanState* e = pb->chan_info[i];
      qrn_lumo_chan_state_t& s = r->states[i];
      if (e->has_srcid) s.srcid = e->srcid;
      if (e->has_chan_id) s.chan_id = e->chan_id;
      s.state = !e->has_chan_state || qrn_pb_enum_value(e->chan_state) == QUARN_MEDIA_STATE__OFF ? 1
                : qrn_pb_enum_value(e->chan_state) == QUARN_MEDIA_STATE__ON                      ? 2
                                                                              : 0;
    }
  }
};

// Final responses that carry only the result fields.
template <class PB, McMsg__BodyCase CASE, PB* McMsg::*MEMBER, void (*INIT)(PB*)>
struct ResultCodec {
  using Rec = qrn_lumo_result_t;
  using Pb = PB;
  static constexpr McMsg__BodyCase kCase = CASE;
  static void set_member(McMsg* m, Pb* pb) { m->*MEMBER = pb; }
  static const Pb* get_member(const McMsg* m) { return m->*MEMBER; }
  static void init(Pb* pb) { INIT(pb); }
  static size_t enc_size(const Rec*) { return 0; }
  static void enc_fill(Arena&, const Rec* r, Pb* pb) { put_result(pb, r); }
  static size_t dec_size(const Pb*) { return 0; }
  static void dec_fill(Arena&, const Pb* pb, Rec* r) { get_result(pb, r); }
};
using BridgeRspCodec = ResultCodec<McBridgeRsp, MC_MSG__BODY_BRIDGE_RSP, &McMsg::bridge_rsp, mc_bridge_rsp__init>;
using ReopenRspCodec = ResultCodec<McReopenRsp, MC_MSG__BODY_REOPEN_RSP, &McMsg::reopen_rsp, mc_reopen_rsp__init>;
using ChangeRspCodec = ResultCodec<McChangeRsp, MC_MSG__BODY_CHANGE_RSP, &McMsg::change_rsp, mc_change_rsp__init>;
using ResetRspCodec = ResultCodec<McResetRsp, MC_MSG__BODY_RESET_RSP, &McMsg::reset_rsp, mc_reset_rsp__init>;
using NotifyStrmRspCodec =
    ResultCodec<McNotifyStrmRsp, MC_MSG__BODY_NOTIFY_STRM_RSP, &McMsg::notify_strm_rsp, mc_notify_strm_rsp__init>;
using ChChgRspCodec = ResultCodec<McChChgRsp, MC_MSG__BODY_CH_CHG_RSP, &McMsg::ch_chg_rsp, mc_ch_chg_rsp__init>;

// Requests with an empty body: no record either way.
template <class PB, McMsg__BodyCase CASE, PB* McMsg::*MEMBER, void (*INIT)(PB*)>
struct EmptyCodec {
  using Rec = void;
  using Pb = PB;
  static constexpr McMsg__BodyCase kCase = CASE;
  static void set_member(McMsg* m, Pb* pb) { m->*MEMBER = pb; }
  static void init(Pb* pb) { INIT(pb); }
};
using ReopenReqCodec = EmptyCodec<McReopenReq, MC_MSG__BODY_REOPEN_REQ, &McMsg::reopen_req, mc_reopen_req__init>;
using ChangeReqCodec = EmptyCodec<McChangeReq, MC_MSG__BODY_CHANGE_REQ, &McMsg::change_req, mc_change_req__init>;

// ---- the one pattern behind every handler --------------------------------

// One zeroed zone block holds the body message and everything it points to;
// its size is computed from the record before anything is filled. Null with
// *failed set when the record is missing or the block cannot be had.
template <class C>
void* encode_body(qrn_lumo_msg_t* m, const void* body, McMsg* mc, bool* failed) {
  using Rec = typename C::Rec;
  using Pb = typename C::Pb;
  size_t size = sz<Pb>();
  if constexpr (!std::is_void_v<Rec>) {
    if (body == nullptr) {
      OSM_LOG_ASSERT("argument %s is null", "body");
      *failed = true;
      return nullptr;
    }
    size += C::enc_size(static_cast<const Rec*>(body));
  }
  void* block = osm_mem_calloc(m->zone, 8, 1, size);
  if (block == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "body");
    *failed = true;
    return nullptr;
  }
  Arena a(block, size);
  Pb* pb = a.take<Pb>();
  C::init(pb);
  if constexpr (!std::is_void_v<Rec>) C::enc_fill(a, static_cast<const Rec*>(body), pb);
  mc->body_case = C::kCase;
  C::set_member(mc, pb);
  return block;
}

// The identifier alone selects the body member; a body that lacks it or
// carries another one is never read as it.
bool body_matches(const qrn_lumo_msg_t* m, const McMsg* mc, McMsg__BodyCase expected) {
  if (mc != nullptr && mc->body_case == expected) return true;
  OSM_LOG(OSM_LOG_CRIT, kTag, "body member does not match msgid, type=%s, expected=%d, received=%d",
          qrn_msg_id_get_name(m->msg_id), static_cast<int>(expected),
          mc != nullptr ? static_cast<int>(mc->body_case) : -1);
  return false;
}

// The record and its lists, addresses and copied bytes in one zeroed zone
// block, the record first.
template <class C>
void* decode_body(qrn_lumo_msg_t* m, const McMsg* mc, bool* failed) {
  using Rec = typename C::Rec;
  if (!body_matches(m, mc, C::kCase)) return nullptr;
  if constexpr (std::is_void_v<Rec>) {
    return nullptr;
  } else {
    const auto* pb = C::get_member(mc);
    const size_t size = sz<Rec>() + C::dec_size(pb);
    void* block = osm_mem_calloc(m->zone, 8, 1, size);
    if (block == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "record");
      *failed = true;
      return nullptr;
    }
    Arena a(block, size);
    Rec* rec = a.take<Rec>();
    C::dec_fill(a, pb, rec);
    return rec;
  }
}

typedef void* (*lumo_set_handler_fn)(qrn_lumo_msg_t* msg, const void* body, McMsg* mc, bool* failed);
typedef void* (*lumo_get_handler_fn)(qrn_lumo_msg_t* msg, const McMsg* mc, bool* failed);

// The handled identifiers and their codecs.
#define LUMO_MSG_LIST(X)                       \
  X(OPEN_REQ, OpenReqCodec)                    \
  X(OPEN_FRSP, OpenRspCodec)                   \
  X(CLOSE_RPT, CloseRptCodec)                  \
  X(BRIDGE_REQ, BridgeReqCodec)                \
  X(BRIDGE_FRSP, BridgeRspCodec)               \
  X(REOPEN_REQ, ReopenReqCodec)                \
  X(REOPEN_FRSP, ReopenRspCodec)               \
  X(JOIN_REQ, JoinReqCodec)                    \
  X(JOIN_FRSP, JoinRspCodec)                   \
  X(CHANGE_REQ, ChangeReqCodec)                \
  X(CHANGE_FRSP, ChangeRspCodec)               \
  X(CHECK_RPT, CheckRptCodec)                  \
  X(P2P_REQ, P2pReqCodec)                      \
  X(P2P_FRSP, P2pRspCodec)                     \
  X(DATA_REQ, DataReqCodec)                    \
  X(DATA_FRSP, DataRspCodec)                   \
  X(DATA_RPT, DataRptCodec)                    \
  X(STRM_REQ, StrmReqCodec)                    \
  X(STRM_FRSP, StrmRspCodec)                   \
  X(RESET_REQ, ResetReqCodec)                  \
  X(RESET_FRSP, ResetRspCodec)                 \
  X(NOTIFY_STRM_REQ, NotifyStrmReqCodec)       \
  X(NOTIFY_STRM_FRSP, NotifyStrmRspCodec)      \
  X(CH_CHG_REQ, ChChgReqCodec)                 \
  X(CH_CHG_FRSP, ChChgRspCodec)

#define LUMO_DEFINE_HANDLERS(NAME, CODEC)                                                                  \
  void* _lumo_msg_set_##NAME##_handler(qrn_lumo_msg_t* msg, const void* body, McMsg* mc, bool* failed) { \
    OSM_TRACF_BEGIN();                                                                                     \
    void* block = encode_body<CODEC>(msg, body, mc, failed);                                              \
    OSM_TRACF_END();                                                                                       \
    return block;                                                                                          \
  }                                                                                                        \
  void* _lumo_msg_get_##NAME##_handler(qrn_lumo_msg_t* msg, const McMsg* mc, bool* failed) {              \
    OSM_TRACF_BEGIN();                                                                                     \
    void* rec = decode_body<CODEC>(msg, mc, failed);                                                      \
    OSM_TRACF_END();                                                                                       \
    return rec;                                                                                            \
  }
LUMO_MSG_LIST(LUMO_DEFINE_HANDLERS)
#undef LUMO_DEFINE_HANDLERS

void* _lumo_msg_set_UNKNOWN_handler(qrn_lumo_msg_t* /*msg*/, const void* /*body*/, McMsg* /*mc*/, bool* /*failed*/) {
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_CRIT, kTag, "tried to pack unsupported msgid");
  OSM_TRACF_END();
  return nullptr;
}

void* _lumo_msg_get_UNKNOWN_handler(qrn_lumo_msg_t* /*msg*/, const McMsg* /*mc*/, bool* /*failed*/) {
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_CRIT, kTag, "tried to unpack unsupported msgid");
  OSM_TRACF_END();
  return nullptr;
}

lumo_set_handler_fn lumo_set_handler_lookup(uint16_t msg_id) {
  switch (msg_id) {
#define LUMO_SET_CASE(NAME, CODEC) \
  case QRN_LUMO_MSGID_##NAME:      \
    return _lumo_msg_set_##NAME##_handler;
    LUMO_MSG_LIST(LUMO_SET_CASE)
#undef LUMO_SET_CASE
    default:
      return _lumo_msg_set_UNKNOWN_handler;
  }
}

lumo_get_handler_fn lumo_get_handler_lookup(uint16_t msg_id) {
  switch (msg_id) {
#define LUMO_GET_CASE(NAME, CODEC) \
  case QRN_LUMO_MSGID_##NAME:      \
    return _lumo_msg_get_##NAME##_handler;
    LUMO_MSG_LIST(LUMO_GET_CASE)
#undef LUMO_GET_CASE
    default:
      return _lumo_msg_get_UNKNOWN_handler;
  }
}

// ---- the object ------------------------------------------------------------

void _lumo_msg_obj_release(void* arg) {
  auto* m = static_cast<qrn_lumo_msg_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "[%p] will be released, type=%s", static_cast<void*>(m), qrn_msg_id_get_name(m->msg_id));
  if (m->pack_buf.must_free_data) m->allocator.free(m->allocator.allocator_data, m->pack_buf.data);
  if (m->unpacked != nullptr) quarn_mc_msg__free_unpacked(m->unpacked, &m->allocator);
  osm_mem_release(m->payload);
  osm_zone_t* zone = m->zone;
  osm_mem_release(m);
  if (zone != nullptr) osm_obj_release(zone, kTag, "--", __LINE__);
}

qrn_lumo_msg_t* _lumo_msg_create(const char* label, osm_zone_t* zone, uint16_t msg_id) {
  if (zone != nullptr && !osm_obj_retain(zone, kTag, "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "msg(%u) retain failed", static_cast<unsigned>(msg_id));
    return nullptr;
  }
  auto* m = static_cast<qrn_lumo_msg_t*>(osm_mem_calloc(zone, 8, 1, sizeof(qrn_lumo_msg_t)));
  uint8_t* buf = m != nullptr ? static_cast<uint8_t*>(osm_mem_malloc(zone, 8, kPackBufSize)) : nullptr;
  if (buf == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "msg(%u) alloc failed", static_cast<unsigned>(msg_id));
    osm_mem_release(m);
    if (zone != nullptr) osm_obj_release(zone, kTag, "--", __LINE__);
    return nullptr;
  }
  osm_obj_init(m, label != nullptr ? label : qrn_msg_id_get_name(msg_id), _lumo_msg_obj_release, m);
  m->msg_id = msg_id;
  m->zone = zone;
  m->allocator = ProtobufCAllocator{lumo_pb_alloc, lumo_pb_free, zone};
  m->pack_buf.base.append = protobuf_c_buffer_simple_append;
  m->pack_buf.alloced = kPackBufSize;
  m->pack_buf.len = 0;
  m->pack_buf.data = buf;
  m->pack_buf.must_free_data = 1;
  m->pack_buf.allocator = &m->allocator;
  return m;
}

qrn_lumo_msg_t* lumo_msg_encode(const char* label, osm_zone_t* zone, uint16_t msg_id, const qrn_lumo_msg_hdr_t* hdr,
                                const void* body) {
  qrn_lumo_msg_t* m = _lumo_msg_create(label, zone, msg_id);
  if (m == nullptr) return nullptr;

  const char* cid = hdr != nullptr ? hdr->cid : nullptr;
  QuarnMcHdr pb_hdr;
  quarn_mc_hdr__init(&pb_hdr);
  pb_hdr.cid = const_cast<char*>(cid);
  pb_hdr.has_src_chan_id = 1;
  pb_hdr.src_chan_id = hdr != nullptr ? hdr->src_chan_id : 0;
  pb_hdr.has_dst_chan_id = 1;
  pb_hdr.dst_chan_id = hdr != nullptr ? hdr->dst_chan_id : 0;
  McMsg pb_body;
  mc_msg__init(&pb_body);
  QuarnMcMsg pb;
  quarn_mc_msg__init(&pb);
  pb.hdr = &pb_hdr;
  pb.body = &pb_body;

  lumo_set_handler_fn handler = lumo_set_handler_lookup(msg_id);
  bool failed = false;
  void* block = handler(m, body, &pb_body, &failed);
  if (failed) {
    qrn_lumo_msg_release(m);
    return nullptr;
  }
  const size_t packed = quarn_mc_msg__pack_to_buffer(&pb, &m->pack_buf.base);
  osm_mem_release(block);
  // The buffer drops what it cannot grow for, so its length must agree too.
  if (packed == 0 || packed != m->pack_buf.len) {
    OSM_LOG(OSM_LOG_MIN, kTag, "fail to pack, size=%d", static_cast<int>(packed));
    qrn_lumo_msg_release(m);
    return nullptr;
  }
  auto* out = static_cast<qrn_lumo_packed_t*>(osm_mem_calloc(zone, 8, 1, sizeof(qrn_lumo_packed_t)));
  if (out == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "msg(%u) alloc failed", static_cast<unsigned>(msg_id));
    qrn_lumo_msg_release(m);
    return nullptr;
  }
  out->data = m->pack_buf.data;
  out->len = m->pack_buf.len;
  m->payload = out;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%p] create completed, type=%s, comm_id=%s, src_cid=%llu, dst_cid=%llu", static_cast<void*>(m),
          qrn_msg_id_get_name(msg_id), cid != nullptr ? cid : "(null)",
          static_cast<unsigned long long>(pb_hdr.src_chan_id), static_cast<unsigned long long>(pb_hdr.dst_chan_id));
  return m;
}

qrn_lumo_msg_t* lumo_msg_decode(const char* label, osm_zone_t* zone, uint16_t msg_id,
                                const qrn_lumo_packed_t* packed) {
  if (packed == nullptr || (packed->data == nullptr && packed->len > 0)) {
    OSM_LOG_ASSERT("argument %s is null", "packed");
    return nullptr;
  }
  qrn_lumo_msg_t* m = _lumo_msg_create(label, zone, msg_id);
  if (m == nullptr) return nullptr;

  m->unpacked = quarn_mc_msg__unpack(&m->allocator, packed->len, packed->data);
  if (m->unpacked == nullptr) {
    if (osm_log_level.load(std::memory_order_relaxed) >= 4) {
      char dump[kDumpTextSize];
      dump[0] = '\0';
      osm_hexdump(dump, sizeof dump, packed->data, packed->len);
      OSM_LOG(OSM_LOG_INFO, kTag, LUMO_DUMP_FORMAT, "fail to unpack", dump);
    }
    qrn_lumo_msg_release(m);
    return nullptr;
  }
  if (const QuarnMcHdr* h = m->unpacked->hdr) {
    m->hdr.cid = h->cid;
    if (h->has_src_chan_id) m->hdr.src_chan_id = h->src_chan_id;
    if (h->has_dst_chan_id) m->hdr.dst_chan_id = h->dst_chan_id;
  }
  bool failed = false;
  m->payload = lumo_get_handler_lookup(msg_id)(m, m->unpacked->body, &failed);
  if (failed) {
    qrn_lumo_msg_release(m);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%p] Create Completed, type=%s, comm_id=%s, src_cid=%llu, dst_cid=%llu", static_cast<void*>(m),
          qrn_msg_id_get_name(msg_id), m->hdr.cid != nullptr ? m->hdr.cid : "(null)",
          static_cast<unsigned long long>(m->hdr.src_chan_id), static_cast<unsigned long long>(m->hdr.dst_chan_id));
  return m;
}

}  // namespace

const char* qrn_lumo_addr_type_get_name(uint32_t type) {
  switch (type) {
    case QRN_LUMO_ADDR_SERVER:
      return "SERVER";
    case QRN_LUMO_ADDR_LOCAL:
      return "LOCAL";
    case QRN_LUMO_ADDR_PUBLIC:
      return "PUBLIC";
    case QRN_LUMO_ADDR_PEER:
      return "PEER";
    default:
      return "undefined-addr-type";
  }
}

qrn_lumo_msg_t* qrn_lumo_msg_create(const char* label, osm_zone_t* zone, uint16_t msg_id,
                                    const qrn_lumo_msg_hdr_t* hdr, const void* body) {
  OSM_TRACF_BEGIN();
  qrn_lumo_msg_t* m = lumo_msg_encode(label, zone, msg_id, hdr, body);
  OSM_TRACF_END();
  return m;
}

qrn_lumo_msg_t* qrn_lumo_msg_create_with_null(const char* label, osm_zone_t* zone, uint16_t msg_id) {
  OSM_TRACF_BEGIN();
  qrn_lumo_msg_t* m = _lumo_msg_create(label, zone, msg_id);
  OSM_TRACF_END();
  return m;
}

qrn_lumo_msg_t* qrn_lumo_msg_create_with_packed(const char* label, osm_zone_t* zone, uint16_t msg_id,
                                                const qrn_lumo_packed_t* packed) {
  OSM_TRACF_BEGIN();
  qrn_lumo_msg_t* m = lumo_msg_decode(label, zone, msg_id, packed);
  OSM_TRACF_END();
  return m;
}

void* qrn_lumo_msg_get_body(qrn_lumo_msg_t* msg) { return msg != nullptr ? msg->payload : nullptr; }

qrn_lumo_msg_hdr_t* qrn_lumo_msg_get_hdr(qrn_lumo_msg_t* msg) { return msg != nullptr ? &msg->hdr : nullptr; }

uint16_t qrn_lumo_msg_get_msg_id(qrn_lumo_msg_t* msg) { return msg != nullptr ? msg->msg_id : 0; }

uint32_t qrn_lumo_msg_get_req_id(qrn_lumo_msg_t* msg) { return msg != nullptr ? msg->req_id : 0; }

bool qrn_lumo_msg_is_user_msg(qrn_lumo_msg_t* msg) { return msg != nullptr && msg->user_msg; }

void qrn_lumo_msg_release(qrn_lumo_msg_t* msg) { osm_obj_release(msg, "dflt-user", "--", __LINE__); }

bool qrn_lumo_msg_retain(qrn_lumo_msg_t* msg) { return osm_obj_retain(msg, "dflt-user", "--", __LINE__); }

void qrn_lumo_msg_set_req_id(qrn_lumo_msg_t* msg, uint32_t req_id) {
  if (msg != nullptr) msg->req_id = req_id;
}

void qrn_lumo_msg_set_user_msg(qrn_lumo_msg_t* msg, bool user_msg) {
  if (msg != nullptr) msg->user_msg = user_msg;
}
