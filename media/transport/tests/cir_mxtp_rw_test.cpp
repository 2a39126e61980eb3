// MXTP payload format: the byte vectors of the format, the reader and writer
// limits, the element codecs, and a cross-check of randomized packets of every
// element kind against an independent Python reader and writer.
#include "media/transport/cir_mxtp_rw.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "media/transport/cir_mxtp_packet_int.h"
#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "media/transport/tests/cir_mxtp_test_util.h"
#include "runtime/osm_array.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using MxtpRwTest = MxtpFixture;

// Encodes one element on its own; its bytes.
MxBytes Encoded(cir_mxtp_pkt_elem_t* e) {
  uint64_t n = cir_mxtp_pkt_elem_encode(e);
  return MxBytes(e->enc_buf, e->enc_buf + n);
}

TEST(MxtpRw, ReaderAndWriterLimits) {
  LogCapture log(1);
  uint8_t buf[4] = {0x40, 0x40, 'a', 0};
  cir_mxtp_rw_t r;
  cir_mxtp_reader_init(&r, buf, 4);
  uint64_t v = 0;
  ASSERT_TRUE(cir_mxtp_reader_varint62(&r, &v));
  EXPECT_EQ(64u, v);
  const char* t = nullptr;
  ASSERT_TRUE(cir_mxtp_reader_string(&r, &t));
  EXPECT_STREQ("a", t);
  EXPECT_EQ(4u, r.pos);
  uint8_t b = 0;
  EXPECT_FALSE(cir_mxtp_reader_uint8(&r, &b));
  EXPECT_FALSE(cir_mxtp_reader_string(&r, &t));
  // A cut varint and a text without NUL leave the position.
  uint8_t cut[3] = {0x80, 0x01, 'x'};
  cir_mxtp_reader_init(&r, cut, 3);
  EXPECT_FALSE(cir_mxtp_reader_varint62(&r, &v));
  EXPECT_EQ(0u, r.pos);
  r.pos = 2;
  EXPECT_FALSE(cir_mxtp_reader_string(&r, &t));
  EXPECT_EQ(2u, r.pos);
  // Zero-length runs and null outputs are assertions.
  const uint8_t* p = nullptr;
  EXPECT_FALSE(cir_mxtp_reader_bytes(&r, &p, 0));
  EXPECT_TRUE(log.HasPart("len > 0 is invalid"));
  EXPECT_FALSE(cir_mxtp_reader_uint16(&r, nullptr));
  EXPECT_TRUE(log.HasPart("value is invalid"));
  EXPECT_FALSE(cir_mxtp_reader_uint8(nullptr, &b));
  EXPECT_TRUE(log.HasPart("reader is invalid"));

  // Shortest forms and the limits of the writer.
  struct {
    uint64_t value;
    const char* bytes;
  } const kVarints[] = {{63, "3F"},           {64, "4040"},     {16383, "7FFF"}, {16384, "80004000"},
                        {(1u << 30) - 1, "BFFFFFFF"}, {1u << 30, "C000000040000000"}};
  for (const auto& c : kVarints) {
    uint8_t out[8];
    cir_mxtp_rw_t w;
    cir_mxtp_reader_init(&w, out, sizeof(out));
    ASSERT_TRUE(cir_mxtp_writer_varint62(&w, c.value));
    EXPECT_EQ(MxHex(c.bytes), MxBytes(out, out + w.pos)) << c.value;
  }
  uint8_t out[8];
  cir_mxtp_rw_t w;
  cir_mxtp_reader_init(&w, out, sizeof(out));
  EXPECT_FALSE(cir_mxtp_writer_varint62(&w, 1ull << 62));
  EXPECT_FALSE(cir_mxtp_writer_varint62_with_len(&w, 64, 1));
  ASSERT_TRUE(cir_mxtp_writer_varint62_with_len(&w, 5, 4));
  EXPECT_EQ(MxHex("80000005"), MxBytes(out, out + 4));
  EXPECT_FALSE(cir_mxtp_writer_string(&w, "abcd"));  // 5 bytes into 4 left
  EXPECT_EQ(4u, w.pos);
  ASSERT_TRUE(cir_mxtp_writer_uint16(&w, 0x1234));
  EXPECT_EQ(MxHex("1234"), MxBytes(out + 4, out + 6));
  EXPECT_FALSE(cir_mxtp_writer_bytes(&w, out, 3));
  EXPECT_EQ(6u, w.pos);
}

TEST(MxtpRw, Names) {
  EXPECT_STREQ("R_FREQ_MAX_RECVABLE_BYTES", cir_mxtp_pkt_elem_type_to_str(12));
  EXPECT_STREQ("undef-cir-mxtp-pkt-elem", cir_mxtp_pkt_elem_type_to_str(14));
  EXPECT_STREQ("RCVD_TX_CLOSE", cir_mxtp_pkt_ack_reason_to_str(6));
  EXPECT_STREQ("undef-cir-mxtp-pkt-ack-reason", cir_mxtp_pkt_ack_reason_to_str(7));
  EXPECT_STREQ("REQ_RESUME_USER", cir_mxtp_pkt_ctrl_to_str(9));
  EXPECT_STREQ("undef-cir-mxtp-pkt-ctrl", cir_mxtp_pkt_ctrl_to_str(10));
}

TEST_F(MxtpRwTest, PacketVectors) {
  // Packet 5 holding one N_ACK.
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 5);
  cir_mxtp_pkt_elem_t* ack = cir_mxtp_pkt_ack_create(zone_, 4, CIR_MXTP_PKT_ACK_LONG_DELAY_SCHEDULED, 0, 10);
  ASSERT_TRUE(cir_mxtp_packet_attach_element(p, ack));
  cir_mxtp_pkt_elem_release(ack);
  EXPECT_EQ(MxHex("80 00 00 40 00 04 04 01 0A 00"), Build(p));
  cir_mxtp_packet_release(p);
  p = Parse(MxHex("80 00 00 40 00 04 04 01 0A 00"), 5);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(5u, cir_mxtp_packet_get_packet_num(p));
  cir_mxtp_packet_release(p);

  // Packet 70000 holding one R_STRM_CLOSE of service "ab".
  osm_ostr_t* ab = osm_ostr_create_with_str(zone_, "ab");
  p = cir_mxtp_packet_create(zone_, 70000);
  cir_mxtp_pkt_elem_t* close = cir_mxtp_pkt_strmclose_create(zone_, 3, ab, CIR_DIRECTION_TX, nullptr);
  ASSERT_TRUE(cir_mxtp_packet_attach_element(p, close));
  cir_mxtp_pkt_elem_release(close);
  EXPECT_EQ(MxHex("80 01 61 62 00 00 02 04 01 03 01 00"), Build(p));
  cir_mxtp_packet_release(p);
  osm_ostr_release(ab);
  p = Parse(MxHex("80 01 61 62 00 00 02 04 01 03 01 00"), 0x1170);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(70000u, cir_mxtp_packet_get_packet_num(p));
  cir_mxtp_packet_release(p);

  // Hi parts: 0x12345 and 2^30 (an empty packet each).
  struct {
    uint64_t num;
    const char* hi;
    uint16_t seq;
  } const kHi[] = {{0x12345, "8001", 0x2345}, {1ull << 30, "C00000004000", 0}};
  for (const auto& c : kHi) {
    p = cir_mxtp_packet_create(zone_, c.num);
    MxBytes want = MxHex(c.hi);
    want.insert(want.end(), {0x00, 0x00, 0x00});  // empty service id, flags word 0
    EXPECT_EQ(want, Build(p));
    cir_mxtp_packet_release(p);
    p = Parse(want, c.seq);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.num, cir_mxtp_packet_get_packet_num(p));
    cir_mxtp_packet_release(p);
  }
}

TEST_F(MxtpRwTest, RefusedPayloads) {
  LogCapture log(3);
  const char* const kBad[] = {
      "3F 00 00 00",                                   // one-byte varint: not a hi part
      "7F 00 00 00",                                   // two-byte varint
      "80 00 00",                                      // shorter than the 4 bytes announced
      "80 00 00 00 00 01",                             // bytes left over
      "80 00 00 00 00 00",                             // one byte after the groups
      "80 00 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00",  // eight flags words continuing
      "80 00 00 00 01 05 01 01 80 80 80 80 80 80 80 80 00 01 01",  // eight header-flags bytes of 80
      "80 00 00 00 01 04 01 01 00 00 00",              // X_STRM_DATA with Data Size 0
      "80 00 00 00 01 04 01 01 00 00 05 AA",           // data cut off
      "80 00 00 40 00 03 04 01 0A",                    // N_ACK cut off
      "80 00 00 00 04 04 03 01",                       // announced R_STRM_CTRL group missing bytes
  };
  for (const char* hex : kBad) {
    cir_mxtp_packet_t* p = Parse(MxHex(hex), 1);
    EXPECT_EQ(nullptr, p) << hex;
    cir_mxtp_packet_release(p);
  }
  EXPECT_TRUE(log.HasPart("Failed to decode: exceeded max hdr flags"));
  EXPECT_TRUE(log.HasPart("Failed to decode: exceeded max element flags"));
  EXPECT_TRUE(log.HasPart("Invalid packet format, Packet Number Hi part must be 2 or 6, value=3f(1)"));
}

TEST_F(MxtpRwTest, ElementLayouts) {
  // X_STRM_DATA: 70 encoded bytes give Element Length 71 and Stream Count 1.
  cir_frame_t* f = DataFrame(65, 0xAB);
  cir_mxtp_pkt_elem_t* d = cir_mxtp_pkt_strmdata_create(zone_, 7, svc_, 0, 0, f, 0, 0);
  ASSERT_EQ(70u, cir_mxtp_pkt_elem_encode(d));  // 07 00 00 40 41 + 65 bytes
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 1);
  ASSERT_TRUE(cir_mxtp_packet_attach_element(p, d));
  MxBytes b = Build(p);
  ASSERT_GE(b.size(), 10u);
  EXPECT_EQ(MxHex("80 00 73 76 63 00 00 01 40 47 01"), MxBytes(b.begin(), b.begin() + 11));
  cir_mxtp_packet_release(p);
  cir_mxtp_pkt_elem_release(d);
  cir_frame_release(f, nullptr, "t");

  // Flags 0x12, then with media time 5 the byte 13 and a timestamp header.
  f = DataFrame(2, 0xEE);
  d = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 9, 0x12, f, 0, 0);
  EXPECT_EQ(MxHex("01 12 00 00 09 02 EE EE"), Encoded(d));
  cir_mxtp_pkt_elem_release(d);
  f->desc.u.data.media_time = 5;
  d = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 9, 0x12, f, 0, 0);
  EXPECT_EQ(MxHex("01 13 00 00 01 05 09 02 EE EE"), Encoded(d));
  cir_mxtp_pkt_strmdata_set_source_offset(d, 300);
  d->enc_size = 0;
  EXPECT_EQ(MxHex("01 33 02 41 2C 00 00 01 05 09 02 EE EE"), Encoded(d));
  cir_mxtp_pkt_elem_release(d);
  // A slice of the frame: one byte from offset 1.
  d = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 9, 0, f, 1, 1);
  EXPECT_EQ(MxHex("01 01 01 05 09 01 EE"), Encoded(d));
  cir_mxtp_pkt_elem_release(d);
  cir_frame_release(f, nullptr, "t");

  // A 20-character reason goes out as its first 15.
  cir_mxtp_pkt_elem_t* c = cir_mxtp_pkt_strmclose_create(zone_, 2, svc_, CIR_DIRECTION_RX, "abcdefghijklmnopqrst");
  MxBytes want = MxHex("02 02");
  for (char ch : std::string("abcdefghijklmno")) want.push_back(static_cast<uint8_t>(ch));
  want.push_back(0);
  EXPECT_EQ(want, Encoded(c));
  cir_mxtp_pkt_elem_release(c);

  // R_STRM_CTRL: control 8 carries four more fields, 9 two, 6 none; direction ALL writes 0.
  struct {
    uint32_t ctrl;
    const char* bytes;
  } const kCtrl[] = {{8, "04 01 0A 08 07 01 05 78 79 00"}, {9, "04 01 0A 09 07 05"}, {6, "04 01 0A 06"}};
  for (const auto& k : kCtrl) {
    cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmctrl_create(zone_, 4, svc_, CIR_DIRECTION_TX, 10, k.ctrl);
    if (k.ctrl == 8) cir_mxtp_pkt_strmctrl_set_req_pause(e, 7, true, 5, "xy");
    if (k.ctrl == 9) cir_mxtp_pkt_strmctrl_set_req_resume(e, 7, 5);
    EXPECT_EQ(MxHex(k.bytes), Encoded(e)) << k.ctrl;
    cir_mxtp_pkt_elem_release(e);
  }
  cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmctrl_create(zone_, 4, svc_, CIR_DIRECTION_ALL, 10, 1);
  EXPECT_EQ(MxHex("04 00 0A 01"), Encoded(e));
  cir_mxtp_pkt_elem_release(e);

  // N_ACK: the late time only with reason 5.
  cir_mxtp_pkt_elem_t* a5 = cir_mxtp_pkt_ack_create(zone_, 9, 5, 3, 2);
  cir_mxtp_pkt_ack_add_gapack_pair(a5, 1, 2);
  EXPECT_EQ(MxHex("09 05 03 02 01 01 02"), Encoded(a5));
  cir_mxtp_pkt_elem_release(a5);
  cir_mxtp_pkt_elem_t* a1 = cir_mxtp_pkt_ack_create(zone_, 9, 1, 3, 2);
  EXPECT_EQ(MxHex("09 01 02 00"), Encoded(a1));
  cir_mxtp_pkt_elem_release(a1);
}

TEST_F(MxtpRwTest, LenientFieldsAndSkippedHeaders) {
  // EnableACK 7, RemainOrNot 2, Direction 3; an undefined data header of 3
  // bytes (flag 0x40) and a further flags byte announcing one more header.
  MxBytes payload = MxHex(
      "80 00 00"                          // hi part, no service id
      "04 00"                             // R_SWITCH_ACK_ALL_STRM
      "01 07");
  cir_mxtp_packet_t* p = Parse(payload, 3);
  ASSERT_NE(nullptr, p);
  osm_list_t* l = cir_mxtp_packet_get_element_list(p, CIR_MXTP_PKT_ELEM_R_SWITCH_ACK_ALL_STRM);
  ASSERT_NE(nullptr, l);
  auto* saas = static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(l->next->owner)->u.obj);
  EXPECT_TRUE(cir_mxtp_pkt_saas_get_enable(saas));
  cir_mxtp_packet_release(p);

  payload = MxHex(
      "80 00 73 76 63 00"                 // service "svc"
      "00 05"                             // types 3 and 1
      "0F 01 04 03 0A 08 07 02 05 72 00"  // R_STRM_CTRL: dir 3, ctrl 8, remain 2, reason "r"
      "0F 01 06 C0 01 03 AA BB CC 01 DD 00 02 01 02");  // X_STRM_DATA: 0x40 + further byte 0x01
  p = Parse(payload, 3);
  ASSERT_NE(nullptr, p);
  l = cir_mxtp_packet_get_element_list(p, CIR_MXTP_PKT_ELEM_R_STRM_CTRL);
  ASSERT_NE(nullptr, l);
  auto* ctrl = static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(l->next->owner)->u.obj);
  EXPECT_EQ(0u, cir_mxtp_pkt_elem_get_originator(ctrl));
  EXPECT_TRUE(cir_mxtp_pkt_strmctrl_get_pr_remain(ctrl));
  EXPECT_STREQ("r", osm_ostr_get_str(cir_mxtp_pkt_strmctrl_get_pr_reason(ctrl)));
  l = cir_mxtp_packet_get_element_list(p, CIR_MXTP_PKT_ELEM_X_STRM_DATA);
  ASSERT_NE(nullptr, l);
  auto* data = static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(l->next->owner)->u.obj);
  EXPECT_EQ(0xC0u, cir_mxtp_pkt_strmdata_get_flags(data));
  EXPECT_EQ(2u, cir_mxtp_pkt_strmdata_get_media_data_len(data));
  EXPECT_EQ(0, memcmp("\x01\x02", cir_frame_get_pkt(cir_mxtp_pkt_strmdata_get_media_data(data)), 2));
  // Sent on again, it announces none of the headers it skipped.
  EXPECT_EQ(MxHex("06 00 00 02 01 02"), Encoded(data));
  cir_mxtp_packet_release(p);
}

// ---- cross-check against the Python reader and writer ----------------------

struct Gen {
  std::mt19937_64 rng;
  uint64_t Var() {
    switch (rng() % 4) {
      case 0: return rng() % 64;
      case 1: return rng() % 16384;
      case 2: return rng() % (1ull << 30);
      default: return rng() % (1ull << 62);
    }
  }
  uint32_t U32() { return static_cast<uint32_t>(Var()); }
  std::string Text() {
    std::string s;
    size_t n = rng() % 20;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 26);
    return s;
  }
};

std::string Json(const std::string& s) { return "\"" + s + "\""; }
std::string HexOf(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

// Directions other than TX and RX go on the wire as 0.
uint32_t Dir(uint32_t d) { return d == 1 || d == 2 ? d : 0; }

// The fields of one element in the Python reader's form.
std::string ElemJson(cir_mxtp_pkt_elem_t* e) {
  std::ostringstream o;
  o << "{\"type\":" << e->type;
  auto sid = [&] { o << ",\"stream_id\":" << e->stream_id; };
  auto reason15 = [](osm_ostr_t* s) {
    const char* t = osm_ostr_get_str(s);
    return Json(std::string(t ? t : "").substr(0, 15));
  };
  switch (e->type) {
    case 1: {
      sid();
      cir_frame_t* f = e->u.data.frame;
      o << ",\"flags\":" << e->u.data.flags << ",\"media_time\":" << f->desc.u.data.media_time
        << ",\"source_offset\":" << e->u.data.source_offset << ",\"offset\":" << e->u.data.offset << ",\"data\":"
        << Json(HexOf(cir_frame_get_pkt(f) + e->u.data.data_offset, e->u.data.media_data_len));
      break;
    }
    case 2:
      sid();
      o << ",\"dir\":" << Dir(e->originator) << ",\"reason\":" << reason15(e->u.close.reason);
      break;
    case 3:
      sid();
      o << ",\"dir\":" << Dir(e->originator) << ",\"offset\":" << e->u.ctrl.offset << ",\"ctrl\":" << e->u.ctrl.ctrl
        << ",\"ssrc\":" << (e->u.ctrl.ctrl >= 8 ? e->u.ctrl.pr_ssrc : 0)
        << ",\"remain\":" << (e->u.ctrl.ctrl == 8 && e->u.ctrl.pr_remain ? 1 : 0)
        << ",\"source_offset\":" << (e->u.ctrl.ctrl >= 8 ? e->u.ctrl.pr_source_offset : 0)
        << ",\"reason\":" << (e->u.ctrl.ctrl == 8 ? reason15(e->u.ctrl.pr_reason) : Json(""));
      break;
    case 9: o << ",\"orig\":" << e->u.incretx.original_pkt_num; break;
    case 10: o << ",\"mad\":" << e->u.smad.max_ack_delay; break;
    case 11: o << ",\"enable\":" << (e->u.saas.enable ? 1 : 0); break;
    case 12: sid(); break;
    case 13: sid(); o << ",\"max\":" << e->u.fumrb.max_receivable_bytes; break;
    case 15: {
      o << ",\"largest\":" << e->u.ack.largest_acked_pkt_num << ",\"reason\":" << e->u.ack.reason
        << ",\"late\":" << (e->u.ack.reason == 5 ? e->u.ack.retrans_late_time : 0)
        << ",\"delay\":" << e->u.ack.ack_delay << ",\"pairs\":[";
      uint32_t g, a;
      for (uint32_t i = 0; cir_mxtp_pkt_ack_get_gapack_pair(e, i, &g, &a); ++i) o << (i ? "," : "") << "[" << g << "," << a << "]";
      o << "]";
      break;
    }
  }
  o << "}";
  return o.str();
}

// The fields of a packet in the Python reader's form (elements in wire order).
std::string PacketJson(cir_mxtp_packet_t* p) {
  std::ostringstream o;
  const char* svc = p->service_id ? osm_ostr_get_str(p->service_id) : nullptr;
  o << "{\"pn\":" << p->packet_num << ",\"service\":" << Json(svc ? svc : "") << ",\"elements\":[";
  bool first = true;
  for (int t = 15; t >= 1; --t) {
    osm_list_t* l = cir_mxtp_packet_get_element_list(p, t);
    if (!l) continue;
    for (osm_list_t* n = l->next; n != l; n = n->next) {
      o << (first ? "" : ",") << ElemJson(static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj));
      first = false;
    }
  }
  o << "]}";
  return o.str();
}

cir_mxtp_packet_t* RandomPacket(Gen& g, osm_zone_t* zone, cir_frame_zone_t* fzone, osm_ostr_t* svc,
                                std::vector<cir_frame_t*>* frames) {
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone, g.rng() % 2 ? g.Var() % (1ull << 30) : g.Var());
  static const uint32_t kTypes[] = {1, 2, 3, 9, 10, 11, 12, 13, 15};
  for (uint32_t type : kTypes) {
    if (g.rng() % 3 == 0) continue;
    const bool single = type == 9 || type == 10 || type == 11 || type == 15;
    const size_t count = single ? 1 : 1 + g.rng() % 3;
    for (size_t i = 0; i < count; ++i) {
      cir_mxtp_pkt_elem_t* e = nullptr;
      switch (type) {
        case 1: {
          size_t n = 1 + g.rng() % 40;
          cir_frame_t* f = cir_frame_create_data(fzone, static_cast<uint32_t>(n), "--", __LINE__);
          for (size_t k = 0; k < n; ++k) cir_frame_get_pkt(f)[k] = static_cast<uint8_t>(g.rng());
          cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(n));
          if (g.rng() % 2) f->desc.u.data.media_time = static_cast<int64_t>(g.Var());
          frames->push_back(f);
          uint32_t off = static_cast<uint32_t>(g.rng() % n);
          e = cir_mxtp_pkt_strmdata_create(zone, g.U32(), svc, g.Var(), static_cast<uint32_t>(g.rng() % 16) << 1, f,
                                           off, static_cast<uint32_t>(1 + g.rng() % (n - off)));
          if (g.rng() % 2) cir_mxtp_pkt_strmdata_set_source_offset(e, g.Var());
          break;
        }
        case 2: e = cir_mxtp_pkt_strmclose_create(zone, g.U32(), svc, g.rng() % 4, g.Text().c_str()); break;
        case 3: {
          uint32_t ctrl = static_cast<uint32_t>(g.rng() % 11);
          e = cir_mxtp_pkt_strmctrl_create(zone, g.U32(), svc, g.rng() % 4, g.Var(), ctrl);
          if (ctrl == 8) cir_mxtp_pkt_strmctrl_set_req_pause(e, g.U32(), g.rng() % 2, g.Var(), g.Text().c_str());
          if (ctrl == 9) cir_mxtp_pkt_strmctrl_set_req_resume(e, g.U32(), g.Var());
          break;
        }
        case 9: e = cir_mxtp_pkt_incretx_create(zone, g.Var()); break;
        case 10:
          e = _cir_mxtp_pkt_elem_create(zone, 10);
          e->u.smad.max_ack_delay = g.U32();
          break;
        case 11: e = cir_mxtp_pkt_saas_create(zone, g.rng() % 2); break;
        case 12: e = cir_mxtp_pkt_frmrb_create(zone, g.U32(), svc); break;
        case 13: e = cir_mxtp_pkt_fumrb_create(zone, g.U32(), svc, g.Var()); break;
        case 15: {
          e = cir_mxtp_pkt_ack_create(zone, g.Var(), static_cast<uint32_t>(g.rng() % 8), g.Var(), g.Var());
          size_t pairs = g.rng() % 12;
          for (size_t k = 0; k < pairs; ++k) cir_mxtp_pkt_ack_add_gapack_pair(e, g.U32(), g.U32());
          break;
        }
      }
      EXPECT_TRUE(cir_mxtp_packet_attach_element(p, e));
      cir_mxtp_pkt_elem_release(e);
    }
  }
  return p;
}

TEST_F(MxtpRwTest, AgreesWithIndependentReaderAndWriter) {
  if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  Gen g{std::mt19937_64(60)};
  std::vector<cir_frame_t*> frames;
  std::vector<std::string> ours;  // our fields of each packet, after parsing our own payload
  std::ostringstream cases;
  cases << "[";
  const int kPackets = 200;
  for (int i = 0; i < kPackets; ++i) {
    cir_mxtp_packet_t* p = RandomPacket(g, zone_, fzone_, svc_, &frames);
    MxBytes b = Build(p);
    ASSERT_FALSE(b.empty());
    const uint16_t seq = static_cast<uint16_t>(p->packet_num & 0xFFFF);
    cir_mxtp_packet_t* q = Parse(b, seq);
    ASSERT_NE(nullptr, q) << i;
    // Our writer's fields, once the media time has set the timestamp flag, are what our reader gives.
    std::string fields = PacketJson(q);
    ours.push_back(fields);
    cases << (i ? "," : "") << "{\"seq\":" << seq << ",\"payload\":" << Json(HexOf(b.data(), b.size()))
          << ",\"packet\":" << PacketJson(p) << "}";
    cir_mxtp_packet_release(q);
    cir_mxtp_packet_release(p);
  }
  cases << "]";
  for (cir_frame_t* f : frames) cir_frame_release(f, nullptr, "t");
  const std::string in = ::testing::TempDir() + "mxtp_cases.json";
  const std::string out = ::testing::TempDir() + "mxtp_built.json";
  std::ofstream(in) << cases.str();
  const std::string cmd = "python3 " CIR_MXTP_REF_PY " " + in + " " + out;
  ASSERT_EQ(0, system(cmd.c_str()));
  // The Python writer's payloads parse in ours to the same fields.
  std::ifstream built(out);
  std::string text((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  for (int i = 0; i < kPackets; ++i) {
    size_t s = text.find("\"seq\": ", pos);
    ASSERT_NE(std::string::npos, s);
    uint16_t seq = static_cast<uint16_t>(std::stoul(text.substr(s + 7)));
    size_t h = text.find("\"payload\": \"", s) + 12;
    size_t e = text.find('"', h);
    pos = e;
    cir_mxtp_packet_t* q = Parse(MxHex(text.substr(h, e - h)), seq);
    ASSERT_NE(nullptr, q) << i;
    EXPECT_EQ(ours[i], PacketJson(q)) << i;
    cir_mxtp_packet_release(q);
  }
}

}  // namespace
