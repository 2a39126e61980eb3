// Connection info of a media-path channel (its relay bridge and the address
// candidates at which it can be reached, each socket address once), the
// private-address policy filter that decides which local addresses and
// local/peer pairs a peer-to-peer path may use, and the text printers of the
// stream-control lists.
//
// Connection info is used on its owner's work queue only and is not locked;
// its copies come from the zone the caller passes and are freed by clear.
// The filter and the printers keep no state.
#pragma once

#include <cstdint>

#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_sockaddr.h"
#include "signalling/lumo/qrn_lumo_msg.h"

typedef struct qrn_lumo_conn_info {
  qrn_lumo_bridge_info_t* bridge;  // private copy; null until set
  qrn_lumo_addr_t** cands;         // private copies, in the order added
  uint32_t count;
} qrn_lumo_conn_info_t;

// Private-address policy bits (0 turns filtering off; exactly 0xFF refuses all).
enum : uint32_t {
  QRN_LUMO_PRIV_REFUSE_10 = 0x01,         // IPv4 10.0.0.0/8
  QRN_LUMO_PRIV_REFUSE_172_16 = 0x02,     // IPv4 172.16.0.0/12
  QRN_LUMO_PRIV_REFUSE_192_168 = 0x04,    // IPv4 192.168.0.0/16
  QRN_LUMO_PRIV_REFUSE_V6_FC = 0x08,      // IPv6 whose first byte is 0xFC to 0xFF
  QRN_LUMO_PRIV_REFUSE_OTHER_NET = 0x10,  // peer outside the local subnet
  QRN_LUMO_PRIV_REFUSE_SAME_NET = 0x20,   // peer inside the local subnet
  QRN_LUMO_PRIV_REFUSE_ALL = 0xFF,
};

void qrn_lumo_conn_info_init(qrn_lumo_conn_info_t* info);
// Releases the bridge copy, every candidate copy and the array; the record is
// then as after init.
void qrn_lumo_conn_info_clear(qrn_lumo_conn_info_t* info);
// Appends a copy of `cand` unless its socket address is already listed (type
// and TCP flag do not count); a duplicate is logged and skipped. When no
// memory can be had the candidate is not added and the list stays intact.
void qrn_lumo_conn_info_add_cand(qrn_lumo_conn_info_t* info, const qrn_lumo_addr_t* cand, osm_zone_t* zone);
// Empties dst, copies src's bridge when it has one, then adds src's
// candidates in order (duplicates in src are dropped).
void qrn_lumo_conn_info_copy(const qrn_lumo_conn_info_t* src, qrn_lumo_conn_info_t* dst, osm_zone_t* zone);
// Allocates the bridge block on first use; copies `bridge` into it when given.
void qrn_lumo_conn_info_set_bridge(qrn_lumo_conn_info_t* info, const qrn_lumo_bridge_info_t* bridge,
                                   osm_zone_t* zone);

// True when the local address `addr` (required), and with `peer` the pair,
// may be used under `policy`. `netmask` is the local interface's netmask in
// the same family; `netmask` and `peer` are optional.
bool qrn_lumo_private_ip_filter(const osm_sockaddr_t* addr, uint32_t policy, const osm_sockaddr_t* netmask,
                                const osm_sockaddr_t* peer);

// Printers; each appends to the end of `text`.
void qrn_lumo_msg_print_chan_state(osm_ostr_t* text, const qrn_lumo_ch_chg_req_t* req);
void qrn_lumo_msg_print_strm_info(osm_ostr_t* text, const qrn_lumo_strm_info_t* infos, uint32_t count);
void qrn_lumo_msg_print_strm_req(osm_ostr_t* text, const qrn_lumo_strm_req_list_t* list);
// "STRM_REQ_START", "STRM_REQ_STOP", else "unknown-strm-req-type".
const char* qrn_lumo_strm_req_type_get_name(uint32_t type);
