/*
 * Checks the message codec by encoding plain C records to protobuf bytes and decoding them back,
 * with a Check overload per record type to compare the results. Samples supplies filled records,
 * and AllCases ties each message identifier to its record and its comparison, which both the
 * round-trip test and the Python exchange run through. Cases that the encoder would not produce
 * are packed by hand with protobuf-c or given as hex, then decoded. In the other direction, Wire
 * unpacks encoded bytes with protobuf-c, so that field presence and enum mappings can be seen
 * apart from the decoder. Records and messages are released by the test that made them, within a
 * zone that lasts for one test.
 */
#include "signalling/lumo/qrn_lumo_msg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/lumo/qrn_lumo_msg_int.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/lumo/tests/qrn_lumo_test_util.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

// Valid only for encoded messages, whose payload is the packed buffer; a decoded message keeps a
// record there. The copy goes by length, so zero bytes inside are kept.
std::string Bytes(const qrn_lumo_msg_t* m) {
  const auto* p = static_cast<const qrn_lumo_packed_t*>(m->payload);
  return std::string(reinterpret_cast<const char*>(p->data), p->len);
}

// Takes two digits per byte, so "0a0c" gives the bytes 10 and 12. An odd last digit is ignored,
// and text that is not hex makes stoi throw.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// ---- record comparison -------------------------------------------------------

void ExpectStr(const char* want, const char* got, const char* what) {
  // A null text and an empty one count as different, because absent texts are left off the wire
  // and must come back as null.
  if (want == nullptr) {
    EXPECT_EQ(got, nullptr) << what;
  } else {
    ASSERT_NE(got, nullptr) << what;
    EXPECT_STREQ(want, got) << what;
  }
}

// Compares the type and transport flag as well as the socket address. The length is checked
// separately, which makes an address left at zero show up plainly.
void ExpectAddr(const qrn_lumo_addr_t& w, const qrn_lumo_addr_t& g, const std::string& what) {
  EXPECT_EQ(w.type, g.type) << what;
  EXPECT_EQ(w.is_tcp, g.is_tcp) << what;
  EXPECT_EQ(w.addr.len, g.addr.len) << what;
  EXPECT_TRUE(osm_sockaddr_is_same(&w.addr, &g.addr)) << what;
}

// Both sides must be present: the decoder supplies a bridge record even when the wire has none,
// and this comparison relies on that.
void ExpectBridge(const qrn_lumo_bridge_info_t* w, const qrn_lumo_bridge_info_t* g) {
  ASSERT_NE(g, nullptr);
  ASSERT_NE(w, nullptr);
  ExpectAddr(w->addr, g->addr, "bridge");
  EXPECT_EQ(w->chan_id, g->chan_id);
}

// Works for any record with the three result fields. nok is compared as a truth value, so any
// non-zero number counts as the same failure.
template <class R>
void ExpectResult(const R& w, const R& g) {
  EXPECT_EQ(w.nok != 0, g.nok != 0);
  EXPECT_EQ(w.rel_code, g.rel_code);
  ExpectStr(w.rel_phrase, g.rel_phrase, "rel_phrase");
}

// Different counts end this helper at once, so the loop can't index past the shorter list.
template <class N>
void ExpectCands(qrn_lumo_addr_t* const* w, N wn, qrn_lumo_addr_t* const* g, N gn) {
  ASSERT_EQ(wn, gn);
  for (N i = 0; i < wn; ++i) ExpectAddr(*w[i], *g[i], "cand " + std::to_string(i));
}

// An empty key may have a null pointer, so memcmp is called only when there are bytes to compare.
void ExpectKey(const uint8_t* w, size_t wn, const uint8_t* g, size_t gn) {
  ASSERT_EQ(wn, gn);
  if (wn > 0) {
    EXPECT_EQ(memcmp(w, g, wn), 0);
  }
}

// Check is a set of overloads, one per record type, and Entry picks among them by the type of its
// sample. A new record type needs its own overload here before it can go into the table.
void Check(const qrn_lumo_open_req_t& w, const qrn_lumo_open_req_t& g) {
  ExpectStr(w.os_name, g.os_name, "os_name");
  ExpectStr(w.os_ver, g.os_ver, "os_ver");
  ExpectStr(w.dev_name, g.dev_name, "dev_name");
  ExpectStr(w.mcc_mnc, g.mcc_mnc, "mcc_mnc");
  ExpectStr(w.app_ver, g.app_ver, "app_ver");
  ExpectStr(w.engine_ver, g.engine_ver, "engine_ver");
  ExpectStr(w.app_release_info, g.app_release_info, "app_release_info");
  ExpectStr(w.manufacturer, g.manufacturer, "manufacturer");
  EXPECT_EQ(w.svc_param, g.svc_param);
  EXPECT_EQ(w.crt, g.crt);
  // desc is not sent in an open request, so it must be null after decoding whatever the sender's
  // record held.
  EXPECT_EQ(g.desc, nullptr);
}
void Check(const qrn_lumo_open_rsp_t& w, const qrn_lumo_open_rsp_t& g) {
  ExpectResult(w, g);
  ExpectBridge(w.bridge, g.bridge);
  ExpectStr(w.releaser, g.releaser, "releaser");
}
void Check(const qrn_lumo_close_rpt_t& w, const qrn_lumo_close_rpt_t& g) {
  ExpectResult(w, g);
  ExpectStr(w.releaser, g.releaser, "releaser");
}
void Check(const qrn_lumo_bridge_req_t& w, const qrn_lumo_bridge_req_t& g) { ExpectBridge(w.bridge, g.bridge); }
void Check(const qrn_lumo_join_req_t& w, const qrn_lumo_join_req_t& g) {
  EXPECT_EQ(w.p2p, g.p2p);
  ExpectStr(w.desc, g.desc, "desc");
  // Asserted before it is dereferenced, because the decoder leaves mq_addr null when the wire has
  // none. This overload therefore fits only samples that set it.
  ASSERT_NE(g.mq_addr, nullptr);
  ExpectAddr(*w.mq_addr, *g.mq_addr, "mq_addr");
  ExpectBridge(w.bridge, g.bridge);
  ExpectCands(w.cands, w.n_cands, g.cands, g.n_cands);
  ExpectKey(w.public_key, w.public_key_len, g.public_key, g.public_key_len);
}
void Check(const qrn_lumo_join_rsp_t& w, const qrn_lumo_join_rsp_t& g) {
  ExpectResult(w, g);
  EXPECT_EQ(w.cmmd_spec, g.cmmd_spec);
  ExpectBridge(w.bridge, g.bridge);
  ExpectCands(w.cands, w.n_cands, g.cands, g.n_cands);
  ExpectKey(w.public_key, w.public_key_len, g.public_key, g.public_key_len);
}
void Check(const qrn_lumo_check_rpt_t& w, const qrn_lumo_check_rpt_t& g) {
  EXPECT_EQ(w.cmmd, g.cmmd);
  EXPECT_EQ(w.seq, g.seq);
  EXPECT_EQ(w.pair, g.pair);
  EXPECT_EQ(w.dummy_len, g.dummy_len);
  EXPECT_EQ(w.loc_send_ts, g.loc_send_ts);
  EXPECT_EQ(w.loc_recv_ts, g.loc_recv_ts);
  EXPECT_EQ(w.rem_send_ts, g.rem_send_ts);
  EXPECT_EQ(w.rem_recv_ts, g.rem_recv_ts);
  EXPECT_EQ(w.to_server, g.to_server);
}
void Check(const qrn_lumo_p2p_req_t& w, const qrn_lumo_p2p_req_t& g) {
  // Request ids are 16 raw bytes, not text, and are compared over their full length.
  EXPECT_EQ(memcmp(w.req_id, g.req_id, 16), 0);
  ExpectAddr(w.dst, g.dst, "dst");
}
void Check(const qrn_lumo_p2p_rsp_t& w, const qrn_lumo_p2p_rsp_t& g) {
  ExpectResult(w, g);
  EXPECT_EQ(w.accepted, g.accepted);
  ExpectAddr(w.dst, g.dst, "dst");
  ExpectAddr(w.peer, g.peer, "peer");
}
void Check(const qrn_lumo_data_t& w, const qrn_lumo_data_t& g) {
  EXPECT_EQ(w.src_is_server, g.src_is_server);
  EXPECT_EQ(w.dst_is_server, g.dst_is_server);
  EXPECT_EQ(w.dispatch_id, g.dispatch_id);
  ExpectKey(w.data, w.len, g.data, g.len);
}
void Check(const qrn_lumo_data_rsp_t& w, const qrn_lumo_data_rsp_t& g) {
  ExpectResult(w, g);
  EXPECT_EQ(w.dispatch_id, g.dispatch_id);
  ExpectKey(w.data, w.len, g.data, g.len);
}
void Check(const qrn_lumo_strm_req_list_t& w, const qrn_lumo_strm_req_list_t& g) {
  EXPECT_EQ(w.seq, g.seq);
  // The count is asserted before the loop indexes both arrays, and so is the layer count inside
  // it.
  ASSERT_EQ(w.count, g.count);
  for (uint32_t i = 0; i < w.count; ++i) {
    const auto& a = w.reqs[i];
    const auto& b = g.reqs[i];
    EXPECT_EQ(a.type, b.type) << i;
    EXPECT_EQ(a.srcid, b.srcid) << i;
    EXPECT_EQ(a.chan_id, b.chan_id) << i;
    EXPECT_EQ(a.start_type, b.start_type) << i;
    EXPECT_EQ(a.video_encode, b.video_encode) << i;
    ASSERT_EQ(a.layer_count, b.layer_count) << i;
    for (uint32_t l = 0; l < a.layer_count; ++l) {
      EXPECT_EQ(a.layers[l].resolution, b.layers[l].resolution) << i << "/" << l;
      EXPECT_EQ(a.layers[l].codec, b.layers[l].codec) << i << "/" << l;
    }
  }
}
// Shared by the stream response and the stream notification, which carry the same list of infos.
void CheckInfos(const qrn_lumo_strm_info_t* w, uint32_t wn, const qrn_lumo_strm_info_t* g, uint32_t gn) {
  ASSERT_EQ(wn, gn);
  for (uint32_t i = 0; i < wn; ++i) {
    EXPECT_EQ(w[i].state, g[i].state) << i;
    EXPECT_EQ(w[i].srcid, g[i].srcid) << i;
    EXPECT_EQ(w[i].chan_id, g[i].chan_id) << i;
    EXPECT_EQ(w[i].reason, g[i].reason) << i;
  }
}
void Check(const qrn_lumo_strm_rsp_t& w, const qrn_lumo_strm_rsp_t& g) {
  ExpectResult(w, g);
  CheckInfos(w.infos, w.count, g.infos, g.count);
}
void Check(const qrn_lumo_strm_info_list_t& w, const qrn_lumo_strm_info_list_t& g) {
  CheckInfos(w.infos, w.count, g.infos, g.count);
}
void Check(const qrn_lumo_reset_req_t& w, const qrn_lumo_reset_req_t& g) {
  // reset_all and the list are independent fields, so a record may have both, as the sample does.
  EXPECT_EQ(w.reset_all, g.reset_all);
  ASSERT_EQ(w.count, g.count);
  for (uint32_t i = 0; i < w.count; ++i) {
    EXPECT_EQ(w.srcs[i].srcid, g.srcs[i].srcid);
    EXPECT_EQ(w.srcs[i].chan_id, g.srcs[i].chan_id);
  }
}
void Check(const qrn_lumo_ch_chg_req_t& w, const qrn_lumo_ch_chg_req_t& g) {
  ASSERT_EQ(w.count, g.count);
  for (uint32_t i = 0; i < w.count; ++i) {
    EXPECT_EQ(w.states[i].srcid, g.states[i].srcid);
    EXPECT_EQ(w.states[i].chan_id, g.states[i].chan_id);
    EXPECT_EQ(w.states[i].state, g.states[i].state);
  }
}
void Check(const qrn_lumo_result_t& w, const qrn_lumo_result_t& g) { ExpectResult(w, g); }

// ---- a record for every handled identifier, every field set ----------------

struct Samples {
  // The records below point into this same object, to its addresses, arrays and keys. A copy would
  // keep pointing into the original, so it is passed by reference and must outlive the cases built
  // from it.
  qrn_lumo_bridge_info_t bridge_v4{Addr(0, "203.0.113.9", 5004, 1), 0x1122334455ull};
  qrn_lumo_bridge_info_t bridge_v6{Addr(0, "2001:db8::5", 6000), 77};
  qrn_lumo_bridge_info_t bridge_frsp{Addr(0, "203.0.113.10", 5004), 8};
  qrn_lumo_addr_t mq{Addr(0, "198.51.100.7", 7000)};
  qrn_lumo_addr_t cand_local{Addr(QRN_LUMO_ADDR_LOCAL, "10.0.0.5", 4000)};
  qrn_lumo_addr_t cand_peer{Addr(QRN_LUMO_ADDR_PEER, "2001:db8::9", 4002, 1)};
  qrn_lumo_addr_t cand_public{Addr(QRN_LUMO_ADDR_PUBLIC, "192.0.2.1", 3478)};
  qrn_lumo_addr_t cand_server{Addr(QRN_LUMO_ADDR_SERVER, "192.0.2.2", 3479)};
  // Candidate lists are arrays of pointers. Between them the two lists use all four address types,
  // and cand_peer adds an IPv6 address with the last argument set.
  qrn_lumo_addr_t* join_cands[2]{&cand_local, &cand_peer};
  qrn_lumo_addr_t* rsp_cands[2]{&cand_public, &cand_server};
  uint8_t key[5]{4, 1, 2, 3, 250};
  uint8_t rsp_key[3]{9, 8, 7};
  uint8_t hello[5]{'h', 'e', 'l', 'l', 'o'};
  // Starts with a zero byte, so the data would come back empty if it were handled as text.
  uint8_t bin[3]{0, 1, 2};

  qrn_lumo_open_req_t open_req{nullptr, {}, "linux", "6.1", "box", "450-05", "1.2", "9.9", "rel", "acme", 3, true};
  qrn_lumo_open_rsp_t open_rsp{1, 486, "busy", &bridge_v4, "relay"};
  qrn_lumo_close_rpt_t close_rpt{0, 603, "bye", "server"};
  qrn_lumo_bridge_req_t bridge_req{&bridge_v6};
  qrn_lumo_result_t result_ok{0, 200, "ok"};
  qrn_lumo_result_t result_nok{1, 488, "not here"};
  qrn_lumo_join_req_t join_req{1, "galaxy", &mq, &bridge_v6, join_cands, 2, key, sizeof key};
  qrn_lumo_join_rsp_t join_rsp{0, 0, "fine", 5, &bridge_frsp, rsp_cands, 1, rsp_key, sizeof rsp_key};
  // Two timestamps lie above 32 bits and differ by 1, so a cut to 32 bits or a swap of the two
  // would show.
  qrn_lumo_check_rpt_t check_rpt{1, 2, 3, 5, 1ull << 40, (1ull << 40) + 1, 5, 6, true};
  qrn_lumo_p2p_req_t p2p_req{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                             Addr(QRN_LUMO_ADDR_PEER, "192.0.2.44", 9000)};
  qrn_lumo_p2p_rsp_t p2p_rsp{0, 200, "ok", true, Addr(QRN_LUMO_ADDR_LOCAL, "10.1.1.1", 1000),
                             Addr(QRN_LUMO_ADDR_PUBLIC, "2001:db8::7", 2000, 1)};
  qrn_lumo_data_t data_req{false, true, 9, hello, sizeof hello};
  qrn_lumo_data_t data_rpt{true, false, 10, bin, sizeof bin};
  qrn_lumo_data_rsp_t data_rsp{1, 500, "no", 11, hello, sizeof hello};
  // The two requests differ in every field, and they have two layers and one, so values from one
  // can't pass for the other's.
  qrn_lumo_strm_req_t reqs[2]{{0, 100, 1, 1, 1, {{2, 0}, {5, 2}}, 2}, {1, 200, 2, 2, 2, {{1, 1}}, 1}};
  qrn_lumo_strm_req_list_t strm_req{reqs, 2, 42};
  qrn_lumo_strm_info_t infos[3]{{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 7, 8, 9}};
  qrn_lumo_strm_rsp_t strm_rsp{1, 409, "conflict", infos, 3};
  qrn_lumo_strm_info_list_t notify{infos, 3};
  qrn_lumo_strm_src_t srcs[2]{{5, 6}, {7, 8}};
  qrn_lumo_reset_req_t reset_req{true, srcs, 2};
  // Covers channel states 1, 2 and 0, each with its own source and channel.
  qrn_lumo_chan_state_t states[3]{{10, 1, 1}, {20, 2, 2}, {30, 3, 0}};
  qrn_lumo_ch_chg_req_t ch_chg{states, 3};
  // Raises the candidate count from the 1 given in the initializer to 2, so that both entries of
  // rsp_cands are encoded.
  Samples() { join_rsp.n_cands = 2; }
};

// The record is held as an untyped pointer so that all types fit in one table; check knows the
// type again.
struct Case {
  const char* name;
  uint16_t id;
  const void* body;  // null: the empty body, decoded to no record
  std::function<void(const void*)> check;
};

// Keeps the record's type inside the lambda, which casts the decoded body back to it and calls the
// matching Check. It stores the pointer and not a copy, so the record must stay alive as long as
// the case.
template <class R>
Case Entry(const char* name, uint16_t id, const R* rec) {
  return {name, id, rec, [rec](const void* got) {
            ASSERT_NE(got, nullptr);
            Check(*rec, *static_cast<const R*>(got));
          }};
}

// One row for each identifier that has both an encoder and a decoder. The cases without a record
// expect a null body, and the plain responses share the two result samples, one success and one
// failure. The names are also the keys of the lines exchanged with the Python script.
std::vector<Case> AllCases(const Samples& s) {
  return {
      Entry("OPEN_REQ", QRN_LUMO_MSGID_OPEN_REQ, &s.open_req),
      Entry("OPEN_FRSP", QRN_LUMO_MSGID_OPEN_FRSP, &s.open_rsp),
      Entry("CLOSE_RPT", QRN_LUMO_MSGID_CLOSE_RPT, &s.close_rpt),
      Entry("BRIDGE_REQ", QRN_LUMO_MSGID_BRIDGE_REQ, &s.bridge_req),
      Entry("BRIDGE_FRSP", QRN_LUMO_MSGID_BRIDGE_FRSP, &s.result_nok),
      {"REOPEN_REQ", QRN_LUMO_MSGID_REOPEN_REQ, nullptr, [](const void* got) { EXPECT_EQ(got, nullptr); }},
      Entry("REOPEN_FRSP", QRN_LUMO_MSGID_REOPEN_FRSP, &s.result_ok),
      Entry("JOIN_REQ", QRN_LUMO_MSGID_JOIN_REQ, &s.join_req),
      Entry("JOIN_FRSP", QRN_LUMO_MSGID_JOIN_FRSP, &s.join_rsp),
      {"CHANGE_REQ", QRN_LUMO_MSGID_CHANGE_REQ, nullptr, [](const void* got) { EXPECT_EQ(got, nullptr); }},
      Entry("CHANGE_FRSP", QRN_LUMO_MSGID_CHANGE_FRSP, &s.result_nok),
      Entry("CHECK_RPT", QRN_LUMO_MSGID_CHECK_RPT, &s.check_rpt),
      Entry("P2P_REQ", QRN_LUMO_MSGID_P2P_REQ, &s.p2p_req),
      Entry("P2P_FRSP", QRN_LUMO_MSGID_P2P_FRSP, &s.p2p_rsp),
      Entry("DATA_REQ", QRN_LUMO_MSGID_DATA_REQ, &s.data_req),
      Entry("DATA_FRSP", QRN_LUMO_MSGID_DATA_FRSP, &s.data_rsp),
      Entry("DATA_RPT", QRN_LUMO_MSGID_DATA_RPT, &s.data_rpt),
      Entry("STRM_REQ", QRN_LUMO_MSGID_STRM_REQ, &s.strm_req),
      Entry("STRM_FRSP", QRN_LUMO_MSGID_STRM_FRSP, &s.strm_rsp),
      Entry("RESET_REQ", QRN_LUMO_MSGID_RESET_REQ, &s.reset_req),
      Entry("RESET_FRSP", QRN_LUMO_MSGID_RESET_FRSP, &s.result_ok),
      Entry("NOTIFY_STRM_REQ", QRN_LUMO_MSGID_NOTIFY_STRM_REQ, &s.notify),
      Entry("NOTIFY_STRM_FRSP", QRN_LUMO_MSGID_NOTIFY_STRM_FRSP, &s.result_nok),
      Entry("CH_CHG_REQ", QRN_LUMO_MSGID_CH_CHG_REQ, &s.ch_chg),
      Entry("CH_CHG_FRSP", QRN_LUMO_MSGID_CH_CHG_FRSP, &s.result_ok),
  };
}

// A hand-built quarn_mc_msg for the decoder's edge cases.
std::string PackBody(McMsg* body, QuarnMcHdr* hdr = nullptr) {
  // A null hdr leaves the header off the wire. The messages only need to live until this returns,
  // since packing copies them into the string, which is why callers can build them from locals.
  QuarnMcMsg m;
  quarn_mc_msg__init(&m);
  m.hdr = hdr;
  m.body = body;
  std::string out(quarn_mc_msg__get_packed_size(&m), '\0');
  quarn_mc_msg__pack(&m, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

class LumoMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("lumo-msg-test");
    ASSERT_NE(zone_, nullptr);
  }
  void TearDown() override { osm_obj_release_default(zone_); }

  // Uses the shared header unless a test gives its own or null. The returned message is the
  // caller's to release.
  qrn_lumo_msg_t* Encode(uint16_t id, const void* body, const qrn_lumo_msg_hdr_t* hdr = &hdr_) {
    return qrn_lumo_msg_create(nullptr, zone_, id, hdr, body);
  }
  // The packed struct points straight into bytes without copying. Many tests pass a temporary
  // string and read the record after it is gone, so a decoded record must not point back into its
  // input.
  qrn_lumo_msg_t* Decode(uint16_t id, const std::string& bytes) {
    qrn_lumo_packed_t p{reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())), bytes.size()};
    return qrn_lumo_msg_create_with_packed(nullptr, zone_, id, &p);
  }
  // Encodes, unpacks with protobuf-c and hands the wire message to `look`.
  void Wire(uint16_t id, const void* body, const std::function<void(const QuarnMcMsg*)>& look) {
    qrn_lumo_msg_t* m = Encode(id, body);
    ASSERT_NE(m, nullptr);
    const std::string bytes = Bytes(m);
    // Unpacking and freeing must use the same allocator, as the memory goes back to where it came
    // from.
    QuarnMcMsg* pb =
        quarn_mc_msg__unpack(&qrn_pb_allocator, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    ASSERT_NE(pb, nullptr);
    ASSERT_NE(pb->body, nullptr);
    // The message is freed right after look returns, so look must not keep pointers into it. A
    // fatal assertion inside look leaves only that lambda, and the clean-up below still runs.
    look(pb);
    quarn_mc_msg__free_unpacked(pb, &qrn_pb_allocator);
    qrn_lumo_msg_release(m);
  }

  // Static because it is the default argument of Encode, and a default argument can't name a
  // non-static member. The fields are the call id, the source channel and the destination channel.
  static inline qrn_lumo_msg_hdr_t hdr_{"call-7", 11, 0};
  LogCapture log_;
  osm_zone_t* zone_ = nullptr;
};

TEST_F(LumoMsg, EveryIdentifierRoundTripsWithEveryField) {
  Samples s;
  // Each record goes out through the encoder and back through the decoder under the same
  // identifier.
  for (const Case& c : AllCases(s)) {
    SCOPED_TRACE(c.name);
    qrn_lumo_msg_t* tx = Encode(c.id, c.body);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(qrn_lumo_msg_get_msg_id(tx), c.id);
    EXPECT_EQ(qrn_lumo_msg_get_hdr(tx)->cid, nullptr);  // only received messages fill it
    qrn_lumo_msg_t* rx = Decode(c.id, Bytes(tx));
    ASSERT_NE(rx, nullptr);
    ExpectStr("call-7", qrn_lumo_msg_get_hdr(rx)->cid, "cid");
    EXPECT_EQ(qrn_lumo_msg_get_hdr(rx)->src_chan_id, 11u);
    // The destination is 0 in the header used here, so the source id of 11 shows that the two are
    // not swapped.
    EXPECT_EQ(qrn_lumo_msg_get_hdr(rx)->dst_chan_id, 0u);
    c.check(qrn_lumo_msg_get_body(rx));
    qrn_lumo_msg_release(rx);
    qrn_lumo_msg_release(tx);
  }
  // Checked once over the whole run: no identifier may have fallen through to the unsupported
  // handlers or found another member in its body.
  EXPECT_FALSE(log_.HasPart("does not match"));
  EXPECT_FALSE(log_.HasPart("unsupported"));
}

TEST_F(LumoMsg, ObjectLabelsAndLifecycleLogs) {
  Samples s;
  qrn_lumo_msg_t* tx =
      qrn_lumo_msg_create("a-label-longer-than-fifteen", zone_, QRN_LUMO_MSGID_DATA_REQ, &hdr_, &s.data_req);
  ASSERT_NE(tx, nullptr);
  // Object labels keep 15 characters.
  EXPECT_STREQ(tx->obj.label, "a-label-longer-");
  // The encoder logs "create completed" and the decoder "Create Completed"; the difference in case
  // tells the two apart in the checks here.
  const std::string created = "create completed, type=MSGID_MC_DATA_REQ, comm_id=call-7, src_cid=11, dst_cid=0";
  EXPECT_TRUE(log_.HasPart(created));
  qrn_lumo_msg_t* rx = Decode(QRN_LUMO_MSGID_DATA_REQ, Bytes(tx));
  ASSERT_NE(rx, nullptr);
  // Without a label the type's name is used, cut to 15 characters in the same way.
  EXPECT_STREQ(rx->obj.label, "MSGID_MC_DATA_R");
  EXPECT_TRUE(log_.HasPart("Create Completed, type=MSGID_MC_DATA_REQ, comm_id=call-7, src_cid=11, dst_cid=0"));
  qrn_lumo_msg_release(rx);
  EXPECT_TRUE(log_.HasPart("will be released, type=MSGID_MC_DATA_REQ"));
  // A second reference keeps the message and its bytes.
  EXPECT_TRUE(qrn_lumo_msg_retain(tx));
  qrn_lumo_msg_release(tx);
  // One reference is left after the release, so the packed payload can still be read; the next
  // release drops the last one.
  EXPECT_EQ(static_cast<qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(tx))->len, Bytes(tx).size());
  qrn_lumo_msg_release(tx);
}

TEST_F(LumoMsg, HandlersAndConstructorsTraceUnderTheirNames) {
  // The switch is global, so it is on only around the calls whose trace lines are wanted.
  osm_log_trace_switch.store(true);
  Samples s;
  qrn_lumo_msg_t* tx = Encode(QRN_LUMO_MSGID_NOTIFY_STRM_REQ, &s.notify);
  ASSERT_NE(tx, nullptr);
  qrn_lumo_msg_t* rx = Decode(QRN_LUMO_MSGID_NOTIFY_STRM_REQ, Bytes(tx));
  ASSERT_NE(rx, nullptr);
  // No decoder is registered for this identifier, which brings in the handler for unknown ones.
  qrn_lumo_msg_t* odd = Decode(0x3391, Bytes(tx));
  osm_log_trace_switch.store(false);
  for (const char* fn : {"qrn_lumo_msg_create", "_lumo_msg_set_NOTIFY_STRM_REQ_handler",
                         "qrn_lumo_msg_create_with_packed", "_lumo_msg_get_NOTIFY_STRM_REQ_handler",
                         "_lumo_msg_get_UNKNOWN_handler"}) {
    // Both lines are required for each function, so a return path that skips the END line would be
    // noticed.
    bool begin = false, end = false;
    for (const auto& l : log_.Lines()) {
      // Lines with other tags are passed over, as an ordinary log line could hold the same
      // function name.
      if (l.tag != "TRACF") continue;
      begin |= l.text.find(std::string(fn) + "() BEGIN") != std::string::npos;
      end |= l.text.find(std::string(fn) + "() END") != std::string::npos;
    }
    EXPECT_TRUE(begin && end) << fn;
  }
  qrn_lumo_msg_release(odd);
  qrn_lumo_msg_release(rx);
  qrn_lumo_msg_release(tx);
}

TEST(LumoAddr, TypeNames) {
  // The index is the numeric address type; 4 is the first value past the last type and gives the
  // fallback text.
  const char* names[] = {"SERVER", "LOCAL", "PUBLIC", "PEER", "undefined-addr-type"};
  for (uint32_t t = 0; t < 5; ++t) EXPECT_STREQ(qrn_lumo_addr_type_get_name(t), names[t]) << t;
}

TEST_F(LumoMsg, AccessorsTolerateNullAndBareMessages) {
  EXPECT_EQ(qrn_lumo_msg_get_hdr(nullptr), nullptr);
  EXPECT_EQ(qrn_lumo_msg_get_body(nullptr), nullptr);
  EXPECT_EQ(qrn_lumo_msg_get_msg_id(nullptr), 0);
  EXPECT_EQ(qrn_lumo_msg_get_req_id(nullptr), 0u);
  EXPECT_FALSE(qrn_lumo_msg_is_user_msg(nullptr));
  // The setters have nothing to return; passing null only has to do nothing.
  qrn_lumo_msg_set_req_id(nullptr, 3);
  qrn_lumo_msg_set_user_msg(nullptr, true);
  EXPECT_FALSE(qrn_lumo_msg_retain(nullptr));
  qrn_lumo_msg_release(nullptr);

  // Such a message has an identifier and a label but no payload, and its request id and user flag
  // start at 0 and false.
  qrn_lumo_msg_t* bare = qrn_lumo_msg_create_with_null("dummy_tap", zone_, 0x1103);
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare->obj.label, "dummy_tap");
  EXPECT_EQ(qrn_lumo_msg_get_body(bare), nullptr);
  EXPECT_EQ(qrn_lumo_msg_get_req_id(bare), 0u);
  EXPECT_FALSE(qrn_lumo_msg_is_user_msg(bare));
  qrn_lumo_msg_set_req_id(bare, 77);
  qrn_lumo_msg_set_user_msg(bare, true);
  EXPECT_EQ(qrn_lumo_msg_get_req_id(bare), 77u);
  EXPECT_TRUE(qrn_lumo_msg_is_user_msg(bare));
  qrn_lumo_msg_release(bare);

  // Without a zone the default allocator serves.
  Samples s;
  qrn_lumo_msg_t* nz = qrn_lumo_msg_create(nullptr, nullptr, QRN_LUMO_MSGID_JOIN_REQ, &hdr_, &s.join_req);
  ASSERT_NE(nz, nullptr);
  qrn_lumo_msg_release(nz);
}

// The decoder cases of the edge-case list, each from hand-built bytes.
TEST_F(LumoMsg, DecoderEdgeCases) {
  // The bytes come from a function and not from a ready string, so each builder's protobuf structs
  // live on its own stack just until they are packed.
  struct Edge {
    const char* name;
    uint16_t id;
    std::function<std::string()> bytes;
    std::function<void(qrn_lumo_msg_t*)> check;
  };
  const Edge edges[] = {
      {"open frsp without bridge_info gives a zero bridge", QRN_LUMO_MSGID_OPEN_FRSP,
       [] {
         McOpenRsp rsp;
         mc_open_rsp__init(&rsp);
         McMsg b;
         mc_msg__init(&b);
         // protobuf-c packs the body member named by body_case, so the case and the pointer have
         // to be set together in each builder.
         b.body_case = MC_MSG__BODY_OPEN_RSP;
         b.open_rsp = &rsp;
         return PackBody(&b);
       },
       [](qrn_lumo_msg_t* m) {
         auto* r = static_cast<qrn_lumo_open_rsp_t*>(qrn_lumo_msg_get_body(m));
         ASSERT_NE(r, nullptr);
         // A missing bridge becomes a zeroed record and not a null pointer, so readers may
         // dereference it but have to look at the address length to see whether one was sent.
         ASSERT_NE(r->bridge, nullptr);
         EXPECT_EQ(r->bridge->chan_id, 0u);
         EXPECT_EQ(r->bridge->addr.addr.len, 0u);
         EXPECT_EQ(r->nok, 0u);
       }},
      {"join req without mq_addr gives a null mq_addr", QRN_LUMO_MSGID_JOIN_REQ,
       [] {
         McJoinReq req;
         mc_join_req__init(&req);
         McMsg b;
         mc_msg__init(&b);
         b.body_case = MC_MSG__BODY_JOIN_REQ;
         b.join_req = &req;
         return PackBody(&b);
       },
       [](qrn_lumo_msg_t* m) {
         auto* r = static_cast<qrn_lumo_join_req_t*>(qrn_lumo_msg_get_body(m));
         ASSERT_NE(r, nullptr);
         // Here absence shows as null, unlike the bridge checked next, which is present and zeroed
         // although neither was on the wire.
         EXPECT_EQ(r->mq_addr, nullptr);
         ASSERT_NE(r->bridge, nullptr);
         EXPECT_EQ(r->n_cands, 0u);
         EXPECT_EQ(r->p2p, 0u);
         EXPECT_EQ(r->public_key_len, 0u);
       }},
      {"strm req: eight layers keep six, a missing req_type is STOP", QRN_LUMO_MSGID_STRM_REQ,
       [] {
         StrmLayerInfo layers[8];
         // protobuf-c takes repeated messages as an array of pointers, hence the second array
         // beside the structs.
         StrmLayerInfo* lp[8];
         for (int i = 0; i < 8; ++i) {
           strm_layer_info__init(&layers[i]);
           layers[i].has_layerid = 1;
           // The layer id repeats after five entries and the codec after three, so each of the
           // eight layers has its own pair and a wrong order would show.
           layers[i].layerid = static_cast<ResolutionType>(i % 5);
           layers[i].has_codecid = 1;
           layers[i].codecid = static_cast<VideoCodecType>(i % 3);
           lp[i] = &layers[i];
         }
         MediaStrmReq e;
         media_strm_req__init(&e);
         e.n_layer_info = 8;
         e.layer_info = lp;
         MediaStrmReq* ep = &e;
         McStrmReq req;
         mc_strm_req__init(&req);
         req.n_strm_req = 1;
         req.strm_req = &ep;
         McMsg b;
         mc_msg__init(&b);
         b.body_case = MC_MSG__BODY_STRM_REQ;
         b.strm_req = &req;
         return PackBody(&b);
       },
       [this](qrn_lumo_msg_t* m) {
         auto* r = static_cast<qrn_lumo_strm_req_list_t*>(qrn_lumo_msg_get_body(m));
         ASSERT_NE(r, nullptr);
         ASSERT_EQ(r->count, 1u);
         const qrn_lumo_strm_req_t& q = r->reqs[0];
         // The message sets no req_type, and a request without one is read as STOP, value 1.
         EXPECT_EQ(q.type, 1u);
         EXPECT_EQ(q.start_type, 0u);
         EXPECT_EQ(q.video_encode, 0u);
         // The record has room for six layers, so entries 6 and 7 are dropped and logged, not
         // written past the array.
         ASSERT_EQ(q.layer_count, 6u);
         // The record's resolution is the wire value plus 1. Layer 5 has wire value 5 % 5 = 0 and
         // so becomes 1 again.
         const uint32_t res[6] = {1, 2, 3, 4, 5, 1};  // THUM, QVGA..UHD, THUM
         const uint32_t codec[6] = {0, 1, 2, 0, 1, 2};
         for (int i = 0; i < 6; ++i) {
           EXPECT_EQ(q.layers[i].resolution, res[i]) << i;
           EXPECT_EQ(q.layers[i].codec, codec[i]) << i;
         }
         // The log shows wire values, not the record's: index 6 gives 6 % 5 = 1 for the layer and
         // 6 % 3 = 0 for the codec.
         EXPECT_TRUE(log_.Has("QLMO_MSGS", "Ignored layer info, idx:6, video_codec_id:0, res_layer_id:1"));
         EXPECT_TRUE(log_.Has("QLMO_MSGS", "Ignored layer info, idx:7, video_codec_id:1, res_layer_id:2"));
       }},
      {"ch_chg entry without chan_state is OFF, UNDEFINED is 0", QRN_LUMO_MSGID_CH_CHG_REQ,
       [] {
         MediaChanState e[2];
         media_chan_state__init(&e[0]);
         // Optional scalars are packed only with their has_ flag set; a value without it would be
         // left off the wire.
         e[0].has_srcid = 1;
         e[0].srcid = 4;
         media_chan_state__init(&e[1]);
         e[1].has_chan_state = 1;
         e[1].chan_state = QUARN_MEDIA_STATE__MEDIA_STATE_UNDEFINED;
         MediaChanState* ep[2] = {&e[0], &e[1]};
         McChChgReq req;
         mc_ch_chg_req__init(&req);
         req.n_chan_info = 2;
         req.chan_info = ep;
         McMsg b;
         mc_msg__init(&b);
         b.body_case = MC_MSG__BODY_CH_CHG_REQ;
         b.ch_chg_req = &req;
         return PackBody(&b);
       },
       [](qrn_lumo_msg_t* m) {
         auto* r = static_cast<qrn_lumo_ch_chg_req_t*>(qrn_lumo_msg_get_body(m));
         ASSERT_NE(r, nullptr);
         ASSERT_EQ(r->count, 2u);
         EXPECT_EQ(r->states[0].srcid, 4u);
         // A missing state and an explicit UNDEFINED are kept apart: the first reads as 1, the
         // second as 0.
         EXPECT_EQ(r->states[0].state, 1u);
         EXPECT_EQ(r->states[1].state, 0u);
       }},
      {"candidates of wire type SERVER or UNKNOWN are SERVER; ports text gives its first port",
       QRN_LUMO_MSGID_JOIN_FRSP,
       [] {
         QuarnAddr a[2];
         quarn_addr__init(&a[0]);
         a[0].ip = const_cast<char*>("192.0.2.5");
         // Only the ports text is set, no port number. Both forms give the first number:
         // "5000-5010" becomes 5000 and "6000,7000" becomes 6000.
         a[0].ports = const_cast<char*>("5000-5010");
         quarn_addr__init(&a[1]);
         a[1].has_ver = 1;
         a[1].ver = QUARN_ADDR__IP_VER__V6;
         a[1].ip = const_cast<char*>("2001:db8::3");
         a[1].ports = const_cast<char*>("6000,7000");
         MediaCandAddr c[2];
         media_cand_addr__init(&c[0]);
         c[0].has_type = 1;
         c[0].type = MEDIA_CAND_ADDR__MCA_TYPE__SERVER;
         c[0].addr = &a[0];
         media_cand_addr__init(&c[1]);
         c[1].has_type = 1;
         c[1].type = MEDIA_CAND_ADDR__MCA_TYPE__MCA_TYPE_UNKNOWN;
         c[1].addr = &a[1];
         MediaCandAddr* cp[2] = {&c[0], &c[1]};
         McJoinRsp rsp;
         mc_join_rsp__init(&rsp);
         rsp.n_cand_addrs = 2;
         rsp.cand_addrs = cp;
         McMsg b;
         mc_msg__init(&b);
         b.body_case = MC_MSG__BODY_JOIN_RSP;
         b.join_rsp = &rsp;
         return PackBody(&b);
       },
       [](qrn_lumo_msg_t* m) {
         auto* r = static_cast<qrn_lumo_join_rsp_t*>(qrn_lumo_msg_get_body(m));
         ASSERT_NE(r, nullptr);
         ASSERT_EQ(r->n_cands, 2u);
         ExpectAddr(Addr(QRN_LUMO_ADDR_SERVER, "192.0.2.5", 5000), *r->cands[0], "server");
         ExpectAddr(Addr(QRN_LUMO_ADDR_SERVER, "2001:db8::3", 6000), *r->cands[1], "unknown");
       }},
      {"a header without channel ids decodes to 0; a REOPEN REQ body has no record", QRN_LUMO_MSGID_REOPEN_REQ,
       [] {
         QuarnMcHdr h;
         quarn_mc_hdr__init(&h);
         // The two channel ids stay unset, because neither of their has_ flags is raised.
         h.cid = const_cast<char*>("c");
         McReopenReq req;
         mc_reopen_req__init(&req);
         McMsg b;
         mc_msg__init(&b);
         b.body_case = MC_MSG__BODY_REOPEN_REQ;
         b.reopen_req = &req;
         return PackBody(&b, &h);
       },
       [](qrn_lumo_msg_t* m) {
         EXPECT_EQ(qrn_lumo_msg_get_body(m), nullptr);
         ExpectStr("c", qrn_lumo_msg_get_hdr(m)->cid, "cid");
         EXPECT_EQ(qrn_lumo_msg_get_hdr(m)->src_chan_id, 0u);
         EXPECT_EQ(qrn_lumo_msg_get_hdr(m)->dst_chan_id, 0u);
       }},
      {"an ip text that is not an address leaves the address zero", QRN_LUMO_MSGID_BRIDGE_REQ,
       [] {
         QuarnAddr a;
         quarn_addr__init(&a);
         a.ip = const_cast<char*>("not-an-ip");
         a.has_port = 1;
         // The port is valid, but it doesn't survive on its own: when the ip can't be parsed the
         // whole address stays zero, while the channel id beside it is kept.
         a.port = 99;
         QuarnBridgeInfo bi;
         quarn_bridge_info__init(&bi);
         bi.addr = &a;
         bi.has_chan_id = 1;
         bi.chan_id = 3;
         McBridgeReq req;
         mc_bridge_req__init(&req);
         req.bridge_info = &bi;
         McMsg b;
         mc_msg__init(&b);
         b.body_case = MC_MSG__BODY_BRIDGE_REQ;
         b.bridge_req = &req;
         return PackBody(&b);
       },
       [](qrn_lumo_msg_t* m) {
         auto* r = static_cast<qrn_lumo_bridge_req_t*>(qrn_lumo_msg_get_body(m));
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->bridge->chan_id, 3u);
         EXPECT_EQ(r->bridge->addr.addr.len, 0u);
         EXPECT_EQ(r->bridge->addr.addr.addr.sa.sa_family, 0);
       }},
      // protobuf-c keeps enum values outside the enumeration; they map like
      // any other unknown value.
      {"stream request with an out-of-range video encode", QRN_LUMO_MSGID_STRM_REQ,
       [] {
         return FromHex("0a0c0a0663616c6c2d37100b18001230ba032d0a16080118642801300138014204080110004204080410020a110800"
                        "18c801280230fec7fdbdfbf7fff931102a");
       },
       [](qrn_lumo_msg_t* m) {
         auto* r = static_cast<qrn_lumo_strm_req_list_t*>(qrn_lumo_msg_get_body(m));
         ASSERT_NE(r, nullptr);
         ASSERT_EQ(r->count, 2u);
         EXPECT_EQ(r->reqs[0].video_encode, 1u);
         // The unknown value affects only its own field: it reads as 0, while the other request
         // and the sequence number after it decode as usual.
         EXPECT_EQ(r->reqs[1].video_encode, 0u);
         EXPECT_EQ(r->seq, 42u);
       }},
      {"channel state 0xFFFFFFFF is undefined", QRN_LUMO_MSGID_CH_CHG_REQ,
       [] { return FromHex("120dea030a0a08080118ffffffff0f"); },
       [](qrn_lumo_msg_t* m) {
         auto* r = static_cast<qrn_lumo_ch_chg_req_t*>(qrn_lumo_msg_get_body(m));
         ASSERT_NE(r, nullptr);
         ASSERT_EQ(r->count, 1u);
         EXPECT_EQ(r->states[0].srcid, 1u);
         // The source id of the same entry is still read, so an unknown state doesn't discard the
         // entry.
         EXPECT_EQ(r->states[0].state, 0u);
       }},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    // Cleared for each case, so a log line checked there can't stem from an earlier one.
    log_.Clear();
    qrn_lumo_msg_t* m = Decode(e.id, e.bytes());
    ASSERT_NE(m, nullptr);
    e.check(m);
    qrn_lumo_msg_release(m);
  }
}

TEST_F(LumoMsg, EncoderPresenceAndMappings) {
  // A null REOPEN REQ packs to the header and an empty reopen_req member.
  qrn_lumo_msg_t* reopen = Encode(QRN_LUMO_MSGID_REOPEN_REQ, nullptr, nullptr);
  // A null header is accepted as well; the packed message then still has a header with both
  // channel ids at 0.
  ASSERT_NE(reopen, nullptr);
  EXPECT_EQ(HexOf(Bytes(reopen).data(), Bytes(reopen).size()), "0a0410001800" "12023a00");
  qrn_lumo_msg_release(reopen);

  // STOP encodes DO_STOP (present); state 7 encodes MEDIA_STATE_UNDEFINED (present).
  qrn_lumo_strm_req_t stop{1, 5, 6, 0, 0, {}, 0};
  qrn_lumo_strm_req_list_t list{&stop, 1, 0};
  // The stop request has zero for seq, start type and encode, which shows that zero values are
  // still sent with their presence flags.
  Wire(QRN_LUMO_MSGID_STRM_REQ, &list, [](const QuarnMcMsg* pb) {
    const MediaStrmReq* e = pb->body->strm_req->strm_req[0];
    // Presence is checked besides the value, because a missing type would decode to STOP too and
    // hide an encoder that left it out.
    EXPECT_TRUE(e->has_req_type);
    EXPECT_EQ(e->req_type, STRM_REQ_TYPE__DO_STOP);
    EXPECT_TRUE(e->has_start_op);
    EXPECT_EQ(e->start_op, START_TYPE__UPDATE_RESOLUTION);
    EXPECT_EQ(e->n_layer_info, 0u);
    EXPECT_EQ(e->uid, nullptr);
    // Layers are sent only in the repeated list; the single layer field of the entry stays unset.
    EXPECT_FALSE(e->has_layerid);
    EXPECT_TRUE(pb->body->strm_req->has_seq);
  });
  // 7 is outside the known states and is sent as an explicit UNDEFINED.
  qrn_lumo_chan_state_t odd{1, 2, 7};
  qrn_lumo_ch_chg_req_t ch{&odd, 1};
  Wire(QRN_LUMO_MSGID_CH_CHG_REQ, &ch, [](const QuarnMcMsg* pb) {
    const MediaChanState* e = pb->body->ch_chg_req->chan_info[0];
    EXPECT_TRUE(e->has_chan_state);
    EXPECT_EQ(e->chan_state, QUARN_MEDIA_STATE__MEDIA_STATE_UNDEFINED);
  });

  // Candidate types +1, anything else UNKNOWN; ports never, the four address fields always.
  qrn_lumo_addr_t c0 = Addr(QRN_LUMO_ADDR_PEER, "192.0.2.9", 1);
  // Type 9 does not exist, so it is sent as UNKNOWN, which the decoder reads back as SERVER.
  qrn_lumo_addr_t c1 = Addr(9, "192.0.2.10", 2);
  qrn_lumo_addr_t c2{};  // no family: empty text, port 0, V6
  qrn_lumo_addr_t* cands[] = {&c0, &c1, &c2};
  qrn_lumo_join_req_t join{0, nullptr, nullptr, nullptr, cands, 3, nullptr, 0};
  // All optional pointers are null in this request, so their members must be missing from the wire
  // and not sent empty, while the p2p value 0 is sent explicitly as RELAY.
  Wire(QRN_LUMO_MSGID_JOIN_REQ, &join, [](const QuarnMcMsg* pb) {
    const McJoinReq* j = pb->body->join_req;
    EXPECT_TRUE(j->has_type);
    EXPECT_EQ(j->type, QUARN_LUMO_CAND_TYPE__RELAY);
    EXPECT_EQ(j->desc, nullptr);
    EXPECT_EQ(j->mq_addr, nullptr);
    EXPECT_EQ(j->bridge_info, nullptr);
    EXPECT_FALSE(j->has_public_key);
    ASSERT_EQ(j->n_cand_addrs, 3u);
    EXPECT_EQ(j->cand_addrs[0]->type, MEDIA_CAND_ADDR__MCA_TYPE__PEER);
    EXPECT_EQ(j->cand_addrs[1]->type, MEDIA_CAND_ADDR__MCA_TYPE__MCA_TYPE_UNKNOWN);
    const QuarnAddr* a = j->cand_addrs[2]->addr;
    EXPECT_TRUE(a->has_ver && a->has_trpt && a->has_port);
    // An address without a family is sent as V6, because only the IPv4 family gives the other
    // value.
    EXPECT_EQ(a->ver, QUARN_ADDR__IP_VER__V6);
    EXPECT_STREQ(a->ip, "");
    EXPECT_EQ(a->port, 0u);
    EXPECT_EQ(a->ports, nullptr);
  });

  // OPEN REQ: desc and server stay off the wire; absent texts are omitted.
  qrn_lumo_open_req_t open{"user-1", Addr(0, "192.0.2.1", 1), "os", nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, 0, false};
  Wire(QRN_LUMO_MSGID_OPEN_REQ, &open, [](const QuarnMcMsg* pb) {
    const McOpenReq* o = pb->body->open_req;
    EXPECT_TRUE(o->has_svc_param && o->has_crt);
    // The device texts travel in a nested message, which is there although just one of them is
    // set.
    ASSERT_NE(o->ua, nullptr);
    EXPECT_STREQ(o->ua->os_name, "os");
    EXPECT_EQ(o->ua->os_ver, nullptr);
    // No unknown fields means that desc and server were not sent under numbers the schema doesn't
    // have.
    EXPECT_EQ(o->base.n_unknown_fields, 0u);
  });
}

// The mends: a body that carries another member, request ids of other
// lengths, P2P requests without candidates, layer counts above six.
TEST_F(LumoMsg, BodyWithAnotherMemberGivesNoPayload) {
  // An open request is decoded under identifiers that expect other bodies. In protobuf-c the
  // members of a oneof share a union, so reading one without checking the case would treat a
  // pointer as another message type.
  Samples s;
  qrn_lumo_msg_t* tx = Encode(QRN_LUMO_MSGID_OPEN_REQ, &s.open_req);
  ASSERT_NE(tx, nullptr);
  const uint16_t others[] = {QRN_LUMO_MSGID_JOIN_REQ, QRN_LUMO_MSGID_OPEN_FRSP, QRN_LUMO_MSGID_REOPEN_REQ,
                             QRN_LUMO_MSGID_CH_CHG_FRSP};
  for (uint16_t id : others) {
    log_.Clear();
    qrn_lumo_msg_t* rx = Decode(id, Bytes(tx));
    // A mismatch doesn't fail the call: the message exists with its identifier, but without a
    // body, so callers have to check the body.
    ASSERT_NE(rx, nullptr) << id;
    EXPECT_EQ(qrn_lumo_msg_get_body(rx), nullptr) << id;
    EXPECT_TRUE(log_.HasPart("body member does not match msgid")) << id;
    qrn_lumo_msg_release(rx);
  }
  qrn_lumo_msg_release(tx);
  // No body at all.
  qrn_lumo_msg_t* rx = Decode(QRN_LUMO_MSGID_JOIN_REQ, FromHex("0a00"));
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(qrn_lumo_msg_get_body(rx), nullptr);
  qrn_lumo_msg_release(rx);
}

TEST_F(LumoMsg, RequestIdsOfOtherLengthsAndMissingCandidates) {
  // len is the number of bytes sent and kept the number that must arrive in the 16-byte field.
  struct IdCase {
    size_t len;
    size_t kept;
  };
  for (const IdCase c : {IdCase{4, 4}, IdCase{20, 16}, IdCase{0, 0}}) {
    uint8_t id[20];
    // The bytes start at 0xA0, so none of them is 0 and copied bytes can be told from the zero
    // fill.
    for (size_t i = 0; i < sizeof id; ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
    McP2pReq req;
    mc_p2p_req__init(&req);
    req.has_req_id = 1;
    req.req_id.data = id;
    req.req_id.len = c.len;
    McMsg b;
    mc_msg__init(&b);
    b.body_case = MC_MSG__BODY_P2P_REQ;
    b.p2p_req = &req;
    log_.Clear();
    qrn_lumo_msg_t* rx = Decode(QRN_LUMO_MSGID_P2P_REQ, PackBody(&b));
    ASSERT_NE(rx, nullptr);
    auto* r = static_cast<qrn_lumo_p2p_req_t*>(qrn_lumo_msg_get_body(rx));
    ASSERT_NE(r, nullptr);
    // Short ids are filled up with zeros and long ones cut: 4 bytes give A0 to A3 and twelve
    // zeros, 20 bytes give the first 16.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(r->req_id[i], i < c.kept ? id[i] : 0) << c.len << "/" << i;
    // No dst_cand_addr: logged, the record stays zero.
    EXPECT_EQ(r->dst.addr.len, 0u);
    EXPECT_TRUE(log_.Has("QLMO_MSGS", "Invalid media candidate address"));
    qrn_lumo_msg_release(rx);
  }
  // A P2P FRSP whose peer candidate has no address.
  MediaCandAddr no_addr;
  media_cand_addr__init(&no_addr);
  // The type is set but the address is missing. The candidate is rejected as a whole, so the type
  // must not reach the record either.
  no_addr.has_type = 1;
  no_addr.type = MEDIA_CAND_ADDR__MCA_TYPE__PEER;
  McP2pRsp rsp;
  mc_p2p_rsp__init(&rsp);
  rsp.peer_cand_addr = &no_addr;
  McMsg b;
  mc_msg__init(&b);
  b.body_case = MC_MSG__BODY_P2P_RSP;
  b.p2p_rsp = &rsp;
  log_.Clear();
  qrn_lumo_msg_t* rx = Decode(QRN_LUMO_MSGID_P2P_FRSP, PackBody(&b));
  ASSERT_NE(rx, nullptr);
  auto* r = static_cast<qrn_lumo_p2p_rsp_t*>(qrn_lumo_msg_get_body(rx));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->peer.type, 0u);
  EXPECT_EQ(r->peer.addr.len, 0u);
  int invalid = 0;
  // Counts the exact text, so a third rejection or a missing one would fail as well.
  for (const auto& l : log_.Lines()) invalid += l.text == "Invalid media candidate address";
  EXPECT_EQ(invalid, 2);  // dst absent, peer without address
  qrn_lumo_msg_release(rx);
}

TEST_F(LumoMsg, LayerCountAboveSixEncodesSix) {
  // layer_count says 9 while the array holds six entries. The encoder has to stop at six, or it
  // would read past the array.
  qrn_lumo_strm_req_t q{0, 1, 2, 1, 1, {{1, 0}, {2, 1}, {3, 2}, {4, 0}, {5, 1}, {2, 2}}, 9};
  qrn_lumo_strm_req_list_t list{&q, 1, 3};
  Wire(QRN_LUMO_MSGID_STRM_REQ, &list, [](const QuarnMcMsg* pb) {
    EXPECT_EQ(pb->body->strm_req->strm_req[0]->n_layer_info, 6u);
  });
  EXPECT_TRUE(log_.HasPart("layer_count(9) above 6"));
  qrn_lumo_msg_t* tx = Encode(QRN_LUMO_MSGID_STRM_REQ, &list);
  ASSERT_NE(tx, nullptr);
  qrn_lumo_msg_t* rx = Decode(QRN_LUMO_MSGID_STRM_REQ, Bytes(tx));
  ASSERT_NE(rx, nullptr);
  auto* r = static_cast<qrn_lumo_strm_req_list_t*>(qrn_lumo_msg_get_body(rx));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->reqs[0].layer_count, 6u);
  // The sixth layer, resolution 2 and codec 2, is the last one kept, so the cut falls after it and
  // not before.
  EXPECT_EQ(r->reqs[0].layers[5].resolution, 2u);
  EXPECT_EQ(r->reqs[0].layers[5].codec, 2u);
  qrn_lumo_msg_release(rx);
  qrn_lumo_msg_release(tx);
}

TEST_F(LumoMsg, FailuresAndUnsupportedIdentifiers) {
  // Bytes that do not unpack: null, and a hex dump in the log.
  EXPECT_EQ(Decode(QRN_LUMO_MSGID_JOIN_REQ, FromHex("0aff")), nullptr);
  // The dump is framed by two rules of 73 dashes.
  const std::string rule(73, '-');
  bool dumped = false;
  for (const auto& l : log_.Lines()) {
    // Looks for the one entry that starts with the failure text and the first rule; other log
    // lines are skipped.
    if (l.text.rfind("fail to unpack\n" + rule + "\n", 0) != 0) continue;
    // The entry must contain the rejected bytes, end with the closing rule and have level 4.
    dumped = l.text.find("0a ff") != std::string::npos && l.text.size() >= rule.size() &&
             l.text.compare(l.text.size() - rule.size(), rule.size(), rule) == 0 && l.level == 4;
  }
  EXPECT_TRUE(dumped);

  // An identifier without an encoder: the header alone with an empty body.
  Samples s;
  // Encoding does not fail here: it logs, ignores the record and still gives a message that can be
  // sent.
  qrn_lumo_msg_t* tx = Encode(0x318A /* SOPEN REQ */, &s.open_req);
  ASSERT_NE(tx, nullptr);
  EXPECT_TRUE(log_.Has("QLMO_MSGS", "tried to pack unsupported msgid"));
  EXPECT_EQ(HexOf(Bytes(tx).data(), Bytes(tx).size()), "0a0c0a0663616c6c2d37100b18001200");
  // ... and without a decoder: a message without payload.
  qrn_lumo_msg_t* rx = Decode(0x338A /* SOPEN PRSP */, Bytes(tx));
  ASSERT_NE(rx, nullptr);
  // The decoder does the same: a message with a header but no body, not a null pointer.
  EXPECT_EQ(qrn_lumo_msg_get_body(rx), nullptr);
  EXPECT_TRUE(log_.Has("QLMO_MSGS", "tried to unpack unsupported msgid"));
  qrn_lumo_msg_release(rx);
  qrn_lumo_msg_release(tx);

  // A handled identifier without its record, and missing packed bytes.
  EXPECT_EQ(Encode(QRN_LUMO_MSGID_JOIN_REQ, nullptr), nullptr);
  // The REOPEN and CHANGE requests take a null record, but an identifier that needs one is refused
  // with an assertion in the log.
  EXPECT_TRUE(HasAssert(log_, "encode_body", "argument body is null"));
  EXPECT_EQ(qrn_lumo_msg_create_with_packed(nullptr, zone_, QRN_LUMO_MSGID_JOIN_REQ, nullptr), nullptr);
}

// protoc reads the JOIN REQ as the field tables say.
TEST_F(LumoMsg, JoinReqUnderProtocDecodeRaw) {
  qrn_lumo_addr_t local = Addr(QRN_LUMO_ADDR_LOCAL, "10.0.0.5", 4000);
  qrn_lumo_addr_t peer = Addr(QRN_LUMO_ADDR_PEER, "2001:db8::9", 4002, 1);
  // Two candidates, so that the repeated field shows up twice and in order.
  qrn_lumo_addr_t* cands[] = {&local, &peer};
  const uint8_t key[] = {4, 1, 2, 3, 250};
  // The queue address and the bridge are null, so their field numbers must not appear in the
  // output.
  qrn_lumo_join_req_t join{1, "galaxy", nullptr, nullptr, cands, 2, key, sizeof key};
  qrn_lumo_msg_hdr_t hdr{"call-7", 0, 0};
  qrn_lumo_msg_t* tx = Encode(QRN_LUMO_MSGID_JOIN_REQ, &join, &hdr);
  ASSERT_NE(tx, nullptr);
  // Raw decoding knows no schema and prints field numbers, so this pins the numbers and wire types
  // themselves. A renumbering made in both encoder and decoder would pass the round trip but fail
  // here.
  ToolResult r = RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw", Bytes(tx));
  ASSERT_EQ(r.status, 0);
  // Candidate types are sent plus 1: LOCAL, 1, appears as 2 and PEER, 3, as 4. The key's last byte
  // 250 is printed in octal as 372.
  EXPECT_EQ(r.output,
            "1 {\n"
            "  1: \"call-7\"\n"
            "  2: 0\n"
            "  3: 0\n"
            "}\n"
            "2 {\n"
            "  9 {\n"
            "    1: 1\n"
            "    2: \"galaxy\"\n"
            "    5: \"\\004\\001\\002\\003\\372\"\n"
            "    6 {\n"
            "      1: 2\n"
            "      2 {\n"
            "        1: 0\n"
            "        2: 0\n"
            "        3: \"10.0.0.5\"\n"
            "        5: 4000\n"
            "      }\n"
            "    }\n"
            "    6 {\n"
            "      1: 4\n"
            "      2 {\n"
            "        1: 1\n"
            "        2: 1\n"
            "        3: \"2001:db8::9\"\n"
            "        5: 4002\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  qrn_lumo_msg_release(tx);
}

// Python's protobuf module over an independently written schema: its bytes
// decode to our records, and our bytes parse to its messages.
class LumoInterop : public LumoMsg {
 protected:
  // The script gets the path of protoc and a mode, "build" to print encoded messages or "check" to
  // read ours.
  std::string Script(const char* mode) {
    return std::string(QRN_LUMO_PYTHON) + " " + QRN_LUMO_TEST_DIR + "/lumo_interop.py " + QRN_TEST_PROTOC + " " + mode;
  }
  // Limits the table to the messages whose names are listed here. A message added to the exchange
  // has to be named here as well as known to the script.
  std::vector<Case> InteropCases(const Samples& s) {
    static const std::set<std::string> kNames = {"OPEN_REQ", "OPEN_FRSP", "JOIN_REQ", "JOIN_FRSP",
                                                 "CHECK_RPT", "P2P_REQ", "P2P_FRSP", "DATA_REQ",
                                                 "DATA_RPT", "STRM_REQ", "CH_CHG_REQ"};
    std::vector<Case> out;
    for (Case& c : AllCases(s))
      if (kNames.count(c.name)) out.push_back(std::move(c));
    return out;
  }
};

TEST_F(LumoInterop, PythonBytesDecodeToOurRecords) {
  Samples s;
  // Looked up by name, so the script may print its messages in any order.
  std::map<std::string, Case> by_name;
  for (Case& c : InteropCases(s)) by_name.emplace(c.name, std::move(c));
  ToolResult r = RunTool(Script("build"), "");
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  std::string name, hex;
  size_t seen = 0;
  // Each line has a name and the message in hex. An empty hex field would shift the pairs, so
  // every message needs at least one byte.
  while (in >> name >> hex) {
    SCOPED_TRACE(name);
    auto it = by_name.find(name);
    // A name that is not in the list stops the test, because there is no record to compare with.
    ASSERT_NE(it, by_name.end());
    qrn_lumo_msg_t* rx = Decode(it->second.id, FromHex(hex));
    ASSERT_NE(rx, nullptr);
    ExpectStr("call-7", qrn_lumo_msg_get_hdr(rx)->cid, "cid");
    EXPECT_EQ(qrn_lumo_msg_get_hdr(rx)->src_chan_id, 11u);
    // Uses the same comparison as the round trip, so the script has to fill its messages with the
    // values in Samples.
    it->second.check(qrn_lumo_msg_get_body(rx));
    qrn_lumo_msg_release(rx);
    ++seen;
  }
  // Lines are counted because the loop would otherwise pass when the script leaves a message out
  // or prints nothing.
  EXPECT_EQ(seen, by_name.size());
}

TEST_F(LumoInterop, OurBytesParseInPython) {
  Samples s;
  std::string lines;
  for (const Case& c : InteropCases(s)) {
    qrn_lumo_msg_t* tx = Encode(c.id, c.body);
    ASSERT_NE(tx, nullptr) << c.name;
    const std::string b = Bytes(tx);
    // The same line format as in the other direction, a name and the bytes in hex.
    lines += std::string(c.name) + " " + HexOf(b.data(), b.size()) + "\n";
    qrn_lumo_msg_release(tx);
  }
  ToolResult r = RunTool(Script("check"), lines);
  // The script's exit status is the verdict, and its output is shown on failure.
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
