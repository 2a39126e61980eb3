// The MXTP transport as one object: attributes, creation, opening and the
// one-opening rule, controls, the send budget and the packets of one tick,
// events and subscriptions, sessions and incoming streams, closing and its
// log, and the receive path's bounds against what a peer may send. Two
// transports on the manual clock (cir_mxtp_trans_harness.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "media/transport/cir_mxtp_rxer_rt_int.h"
#include "media/transport/cir_mxtp_sess_int.h"
#include "media/transport/cir_mxtp_stream_int.h"
#include "media/transport/cir_mxtp_txer_rt_int.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/tests/cir_mxtp_trans_harness.h"
#include "runtime/tests/osm_test_heap.h"
#include "runtime/tests/osm_test_log.h"


namespace {

using namespace mxtp_trans_test;

// Bytes are reproducible from the seed, so a receiver's data can be compared with a freshly made
// pattern instead of a kept copy. i * 7 alone repeats every 256 bytes; i >> 8 adds one per
// 256-byte block, so data shifted by 256 does not match. With seed 1, byte 0 is 31 and byte 256 is
// 31 + 1792 + 1, which is 32 modulo 256.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return v;
}

// Counts lines, not occurrences: a captured line that holds the text twice still adds one.
int CountPart(LogCapture& cap, const std::string& part) {
  int n = 0;
  for (const auto& l : cap.Lines()) n += l.text.find(part) != std::string::npos;
  return n;
}

// The bytes the process's allocator holds.
size_t AllocatedBytes() { return osm_test_heap_bytes(); }

// ---- attributes and creation ----------------------------------------------------------

TEST(MxtpTransAttr, DefaultsAreThoseOfANewTransport) {
  cir_mxtp_trans_attr_t a;
  // Filled with a non-zero byte first, so that a field the init function leaves out cannot pass as
  // a default of 0.
  memset(&a, 0xAB, sizeof(a));
  cir_mxtp_trans_attr_init(&a);
  EXPECT_EQ(0, a.enable_pkt_log);
  EXPECT_EQ(100u, a.interval_log_tick);
  EXPECT_EQ(25u, a.max_ack_delay_ms);
  EXPECT_EQ(1000u, a.send_rate_wnd_ms);
  EXPECT_EQ(50u, a.initial_rtt_ms);
  EXPECT_EQ(10u, a.max_burst_pkt_cnt);
  EXPECT_EQ(2000u, a.early_retx_wnd_ms);
  EXPECT_EQ(0, a.enable_resend_ack);
  EXPECT_STREQ("IDLE", cir_mxtp_trans_status_to_str(0));
  EXPECT_STREQ("CLOSING", cir_mxtp_trans_status_to_str(2));
  // 3 lies one past CLOSING, the last state used here, and must give the fallback text rather than
  // a read beyond the names.
  EXPECT_STREQ("undef-cir-mxtp-trans-st", cir_mxtp_trans_status_to_str(3));
}

// Walks a table in which a null refusal means the attribute must be built. The key boundary is
// tested from both sides: 31 bytes is accepted and 32 is refused, while a crypto type needs both a
// key pointer and a length above 0.
TEST(MxtpTransAttr, MakeAttrCopiesAKeyBelow32BytesAndRefusesACryptoTypeWithoutOne) {
  LogCapture cap;
  constexpr uint32_t kSrtp = CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80;
  struct Case {
    const char* name;
    uint32_t crypto;
    bool has_key;
    uint32_t key_len;
    const char* refusal;  // the assertion of a refused attribute, or null
  };
  // Kept in a named string because the table below stores only its c_str() pointer; a temporary
  // would be gone before the loop reads it.
  const std::string missing = std::string("key is missing for crypto type ") + cir_srtp_crypto_type_to_str(kSrtp);
  const Case cases[] = {
      {"no crypto", CIR_SRTP_CRYPTO_TYPE_NULL, true, 30, nullptr},
      {"no crypto, no key", CIR_SRTP_CRYPTO_TYPE_NULL, false, 0, nullptr},
      {"30-byte key", kSrtp, true, 30, nullptr},
      {"31-byte key", kSrtp, true, 31, nullptr},
      {"32-byte key", kSrtp, true, 32, "Invalid key size"},
      {"crypto without a key", kSrtp, false, 0, missing.c_str()},
      {"crypto, a length but no key", kSrtp, false, 30, missing.c_str()},
      {"crypto, an empty key", kSrtp, true, 0, missing.c_str()},
  };
  std::vector<uint8_t> key(32);
  // The key bytes run 1, 2, 3 and so on, all different and none zero, so a copy that stops early
  // or lands at the wrong place shows in the comparison.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cap.Clear();
    cir_media_attr_t a;
    // The fill makes untouched fields recognizable: after a call without crypto, key_len must
    // still read 0xEEEEEEEE. The FEC flag is then set to 1, so a successful call has to clear it
    // and cannot pass on a value that was already 0.
    memset(&a, 0xEE, sizeof(a));
    a.fec.enabled = 1;
    // Taken after the fill and the FEC flag, so the byte comparison covers the whole structure
    // exactly as the refused call received it.
    cir_media_attr_t before = a;
    const int32_t r =
        cir_mxtp_trans_make_attr(nullptr, 0x1234, 96, 90000, c.crypto, c.has_key ? key.data() : nullptr, c.key_len, &a);
    // Refused cases end the iteration here; the checks behind this block apply to accepted
    // attributes alone.
    if (c.refusal) {
      EXPECT_EQ(CIR_ERROR_INVALID_VALUE, r);
      EXPECT_TRUE(HasAssert(cap, "cir_mxtp_trans_make_attr", c.refusal));
      EXPECT_EQ(0, memcmp(&before, &a, sizeof(a))) << "a refused attribute is left as it was";
      continue;
    }
    EXPECT_EQ(CIR_OK, r);
    EXPECT_EQ(0, cap.Count("ASSERT"));
    EXPECT_EQ(0x1234u, a.ssrc);
    EXPECT_EQ(1, a.rtp.enabled);
    EXPECT_EQ(96u, a.rtp.pt);
    EXPECT_EQ(90000u, a.rtp.clock_rate);
    EXPECT_EQ(c.crypto, a.rtp.crypto_type);
    EXPECT_EQ(0, a.fec.enabled);
    if (c.crypto == CIR_SRTP_CRYPTO_TYPE_NULL) {
      // The key passed in the first case is 30 bytes long and still must not be recorded, because
      // the crypto type is null.
      EXPECT_EQ(0xEEEEEEEEu, a.rtp.key_len) << "no key without crypto";
    } else {
      EXPECT_EQ(c.key_len, a.rtp.key_len);
      EXPECT_EQ(0, memcmp(key.data(), a.rtp.key, c.key_len));
    }
  }
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_mxtp_trans_make_attr(nullptr, 1, 96, 90000, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_trans_make_attr", "attr_out is invalid"));
}

// Each of the three failing calls leaves out exactly one required argument and keeps the other
// two, so the assertion text names the one that was missing.
TEST_F(TransFixture, CreationNeedsAnEngineALabelAndASender) {
  LogCapture cap;
  auto noop = [](void*, const cir_event_src_t*, cir_frame_t*) {};
  EXPECT_EQ(nullptr, cir_mxtp_trans_create(nullptr, "t", nullptr, nullptr, nullptr, noop, nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_trans_create", "cir_inst is invalid"));
  EXPECT_EQ(nullptr, cir_mxtp_trans_create(inst_, nullptr, nullptr, nullptr, nullptr, noop, nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_trans_create", "label is invalid"));
  EXPECT_EQ(nullptr, cir_mxtp_trans_create(inst_, "t", nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_trans_create", "on_tx_frame is invalid"));
  // Without a queue of the caller's, the transport makes its own.
  cir_mxtp_trans_t* t = cir_mxtp_trans_create(inst_, "a_long_transport_label_of_40_chars", nullptr, nullptr, nullptr,
                                              noop, nullptr);
  ASSERT_NE(nullptr, t);
  // The 34-character label is cut to two lengths: the object's label keeps 15 characters and the
  // transport's name keeps 31. Log lines use the longer one, so a search for a transport's log
  // entries has to use the 31-character form.
  EXPECT_STREQ("a_long_transpor", t->obj.label);
  EXPECT_STREQ("a_long_transport_label_of_40_ch", t->name);
  EXPECT_NE(nullptr, cir_mxtp_trans_get_frame_zone(t));
  EXPECT_NE(nullptr, cir_mxtp_trans_get_ova_pool_z(t));
  EXPECT_TRUE(cap.HasPart("[a_long_transport_label_of_40_ch] created, taskqueue=null:"));
  cir_mxtp_trans_release(t);
}

// Return values differ by kind of call: operations give CIR_ERROR_INVALID_VALUE, creators and
// getters give null, and reject and subscribe give false. A new entry point taking a transport
// belongs in this list.
TEST_F(TransFixture, ANullTransportIsRefusedByEveryOperation) {
  LogCapture cap;
  // A real frame, so that the null transport is the only reason for the refusal. Since the refused
  // call does not take it, the test releases it at the end.
  cir_frame_t* f = cir_frame_create_data(fzone_, 10, "--", __LINE__);
  cir_media_attr_t attr{};
  // A frame handed to no transport is not taken: not OK.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_mxtp_trans_put_rcvd_rtp(nullptr, f));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_mxtp_trans_open(nullptr, &attr, &attr, nullptr));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_mxtp_trans_close(nullptr, 0));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_mxtp_trans_ctrl(nullptr, CIR_MXTP_TRANS_CTRL_USE_XCAST_EXT, nullptr));
  EXPECT_EQ(nullptr, cir_mxtp_sess_tx_create(nullptr, 1, "s", 0));
  EXPECT_EQ(nullptr, cir_mxtp_sess_rx_create(nullptr, 1, "s", nullptr, nullptr));
  EXPECT_FALSE(cir_mxtp_trans_reject_incoming_sess(nullptr, 1, "s", nullptr));
  EXPECT_FALSE(cir_mxtp_trans_subscribe_event(nullptr, CIR_EVENT_MXTP_CLASS, nullptr, [](osm_evtq_event_t*) {}, nullptr));
  EXPECT_EQ(nullptr, cir_mxtp_trans_get_frame_zone(nullptr));
  EXPECT_EQ(nullptr, cir_mxtp_trans_get_ova_pool_z(nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_trans_put_rcvd_rtp", "mxtp_trans is invalid"));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_trans_ctrl", "mxtp_trans is invalid"));
  cir_frame_release(f, nullptr, "t");
}

// ---- opening -----------------------------------------------------------------------------------

TEST_F(TransFixture, OpeningChecksItsArgumentsAndHappensOnce) {
  LogCapture cap;
  ASSERT_NE(nullptr, Make(A()));
  const cir_media_attr_t ok = Attr(A().trans, kSsrcA, false);
  cir_mxtp_trans_attr_t burst0, burst11, log0;
  // Each attribute starts from the defaults and then has one field changed, so a refusal can only
  // come from that field.
  for (auto* a : {&burst0, &burst11, &log0}) cir_mxtp_trans_attr_init(a);
  burst0.max_burst_pkt_cnt = 0;
  // The default burst is 10 and 11 is refused; together with the refused 0 this marks both ends of
  // the range.
  burst11.max_burst_pkt_cnt = 11;
  log0.interval_log_tick = 0;
  struct Case {
    const char* what;
    const cir_media_attr_t* tx;
    const cir_media_attr_t* rx;
    const cir_mxtp_trans_attr_t* attr;
    const char* assert_text;
  };
  // A null assert_text means that only the return value and the state are checked for that case.
  const Case refused[] = {
      {"no send attribute", nullptr, &ok, nullptr, "tx_attr is invalid"},
      {"no receive attribute", &ok, nullptr, nullptr, "rx_attr is invalid"},
      {"burst 0", &ok, &ok, &burst0, nullptr},
      {"burst 11", &ok, &ok, &burst11, nullptr},
      {"interval log 0", &ok, &ok, &log0, nullptr},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    cap.Clear();
    EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_mxtp_trans_open(A().trans, c.tx, c.rx, c.attr));
    // The state must stay IDLE after each refusal, and the successful opening further down uses
    // this same transport: a refused attempt does not use up its one opening.
    EXPECT_EQ(CIR_MXTP_TRANS_IDLE, State(A()));
    if (c.assert_text) {
      EXPECT_TRUE(HasAssert(cap, "cir_mxtp_trans_open", c.assert_text));
    }
  }
  EXPECT_TRUE(Events(CIR_EVENT_MXTP_TRANS_OPENED).empty());

  cap.Clear();
  // A null transport attribute selects the defaults, which the log has to say in words.
  ASSERT_EQ(CIR_OK, cir_mxtp_trans_open(A().trans, &ok, &ok, nullptr));
  EXPECT_EQ(CIR_MXTP_TRANS_OPENED, State(A()));
  EXPECT_EQ(1u, Events(CIR_EVENT_MXTP_TRANS_OPENED, A().trans).size());
  EXPECT_TRUE(cap.HasPart("[DESCRIPTION cir_mxtp_trans_attr_t] Default Attributes"));
  EXPECT_TRUE(cap.HasPart("[trans_a] Cirra MXTP transport open log"));
  // A second opening is refused while OPENED, with a status error and not an invalid-value error,
  // because the arguments are the same good ones.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_mxtp_trans_open(A().trans, &ok, &ok, nullptr));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] Failed to open, invalid status, curr=OPENED"));

  ASSERT_EQ(CIR_OK, cir_mxtp_trans_close(A().trans, 1000));
  // Nothing is in flight, so the check posted by the close can finish at once; flushing the queue
  // is enough and the clock need not move, although 1000 ms were allowed.
  Flush();
  EXPECT_EQ(CIR_MXTP_TRANS_IDLE, State(A()));
  EXPECT_EQ(1u, Events(CIR_EVENT_MXTP_TRANS_CLOSED, A().trans).size());
  // A transport that went back to IDLE is not opened again, and IDLE takes
  // neither controls nor a close.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_mxtp_trans_open(A().trans, &ok, &ok, nullptr));
  EXPECT_EQ(CIR_MXTP_TRANS_IDLE, State(A()));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Ctrl(A(), CIR_MXTP_TRANS_CTRL_USE_XCAST_EXT));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] Failed to ctrl, invalid status, curr=IDLE"));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_mxtp_trans_close(A().trans, 0));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] Failed to close, invalid status, curr=IDLE"));
  // Still one event after three opening attempts with good arguments: the two refused ones
  // published nothing.
  EXPECT_EQ(1u, Events(CIR_EVENT_MXTP_TRANS_OPENED, A().trans).size());
}

// ---- controls ------------------------------------------------------------------------------------

class CtrlTest : public TransFixture {
 protected:
  // Both ends opened over a clean link, each with a send session whose stream
  // the other end accepted.
  void Connect() {
    // The link has to stand before the sessions send. Stream 1 runs from A to B and stream 2 from
    // B to A, in the same service.
    OpenLinked();
    tx_a_ = TxSess(A(), 1, "svc", CIR_MXTP_SESS_RELIABLE_BYTE);
    tx_b_ = TxSess(B(), 2, "svc", CIR_MXTP_SESS_RELIABLE_MESSAGE);
    ASSERT_TRUE(tx_a_ && tx_b_);
    ASSERT_EQ(CIR_OK, Send(tx_a_, Pattern(1000, 1)));
    ASSERT_EQ(CIR_OK, Send(tx_b_, Pattern(1000, 2)));
    // The first data must have crossed before the next step: a receive session can be made only
    // for a stream the transport already knows, otherwise creation returns null.
    Run(40);
    rx_a_ = RxSess(A(), 2, "svc", &sink_a_);
    rx_b_ = RxSess(B(), 1, "svc", &sink_b_);
    ASSERT_TRUE(rx_a_ && rx_b_);
    // Gives the parked first 1000 bytes time to reach the sinks and the acknowledgements time to
    // return, so the tests start from a settled connection.
    Run(40);
  }
  cir_mxtp_sess_t* tx_a_ = nullptr;
  cir_mxtp_sess_t* tx_b_ = nullptr;
  cir_mxtp_sess_t* rx_a_ = nullptr;
  cir_mxtp_sess_t* rx_b_ = nullptr;
  // Members rather than locals of Connect, because the receive sessions keep delivering into them
  // after Connect has returned.
  Sink sink_a_, sink_b_;
};

// Worked through: 100 * 0.9 + 50 * 0.1 = 95, then 200 * 0.9 + 95 * 0.1 = 189.5, of which 189 is
// kept. The order of the cases matters, since each result is the previous value of the next one.
TEST_F(CtrlTest, RttSamplesAreSmoothedWithTheNewSampleWeighingNineTenths) {
  LogCapture cap;
  Connect();
  struct Case {
    uint32_t sample_ms;
    uint32_t smoothed_ms;
  };
  // Opened with the initial RTT of 50 ms.
  const Case cases[] = {{100, 95}, {200, 189}};
  // Counts the samples fed in so far. The statistic must match it exactly, so the initial 50 ms is
  // not itself recorded as a sample.
  uint32_t n = 0;
  for (const Case& c : cases) {
    ++n;
    EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(A(), CIR_MXTP_TRANS_CTRL_UPDATE_RTT, {c.sample_ms}));
    EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] updated rtt=" + std::to_string(c.sample_ms) +
                                      ", smoothed=" + std::to_string(c.smoothed_ms)));
    // Transport fields are read on the transport's own task queue, where they are also changed;
    // reading them straight from the test thread would race with it.
    OnQ(A(), [&] {
      cir_mxtp_trans_t* t = A().trans;
      EXPECT_EQ(c.smoothed_ms, t->srtt_ms);
      EXPECT_EQ(n, t->stat.smoothed_rtt.count);
      EXPECT_EQ(c.smoothed_ms, t->stat.smoothed_rtt.last);
      // The retransmission sender takes it in send ticks (1 ms each here).
      EXPECT_EQ(c.smoothed_ms, t->txer->srtt);
    });
  }
}

// Type 1 turns acknowledgements off, types 0 and 2 leave them on. The switch has to reach four
// holders of the setting: the sender, the receiver, the send session and the receive session.
TEST_F(CtrlTest, TransportTypeOneSwitchesAcknowledgementsOffEverywhere) {
  LogCapture cap;
  Connect();
  // Checks the four flags together in one visit to the queue, so they are seen in the same state.
  auto acks = [&](bool on) {
    OnQ(A(), [&] {
      cir_mxtp_trans_t* t = A().trans;
      EXPECT_EQ(on, t->txer->ack_enabled);
      EXPECT_EQ(on, t->rxer->ack_enabled);
      for (cir_mxtp_sess_t* s : {tx_a_, rx_a_}) EXPECT_EQ(on, s->ack) << s->name;
    });
  };
  struct Case {
    uint32_t type;
    bool acks_on;
    bool changes;
  };
  // The third case repeats type 2 and must log no change. The fourth goes from 2 to 0, which is
  // logged as a change although acknowledgements stay on.
  const Case cases[] = {{1, false, true}, {2, true, true}, {2, true, false}, {0, true, true}, {1, false, true}};
  uint32_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << before << " -> " << c.type);
    // Without clearing, the change line of an earlier case could satisfy the check or spoil the
    // one that expects no line.
    cap.Clear();
    EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(A(), CIR_MXTP_TRANS_CTRL_UPDATE_TRANS_TYPE, {c.type}));
    acks(c.acks_on);
    EXPECT_EQ(c.changes, cap.Has("MXTP.T", "[trans_a] update transport type=" + std::to_string(before) + "->" +
                                               std::to_string(c.type)));
    before = c.type;
  }
}

TEST_F(CtrlTest, ControlIdsAndTheirArguments) {
  LogCapture cap;
  Connect();
  uint32_t bitrate = 12345;
  // Builds the argument pack by hand because this control returns its result through a pointer:
  // first the kind, then the address to write to. The order of the puts is the order in which the
  // control reads them.
  auto get_bitrate = [&](uint32_t kind) {
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "test.ctrl");
    osm_ova_put(ova, kind);
    osm_ova_put(ova, &bitrate);
    const int32_t r = cir_mxtp_trans_ctrl(A().trans, CIR_MXTP_TRANS_CTRL_GET_SENT_BITRATE, ova);
    osm_ova_release(ova);
    return r;
  };
  // An unknown kind must leave the output alone, which the starting value 12345 makes visible.
  EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, get_bitrate(2));
  EXPECT_EQ(12345u, bitrate);
  // CIR_OK instead of CIR_QUEUED_TASK: the value has been written when the call returns, so a
  // pointer to a local variable is good enough.
  EXPECT_EQ(CIR_OK, get_bitrate(1));  // synchronous
  uint32_t ewma = 0;
  // The manual clock does not advance between the control and this read, so the two values can be
  // compared for equality.
  OnQ(A(), [&] { ewma = A().trans->send.ewma_bits; });
  EXPECT_EQ(ewma, bitrate);
  EXPECT_GT(bitrate, 0u);

  EXPECT_EQ(CIR_ERROR, Ctrl(A(), 4200));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] Failed to control by unknown id, ctrl_id:4200"));
  // A control that reads values refuses a pack without them.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_mxtp_trans_ctrl(A().trans, CIR_MXTP_TRANS_CTRL_UPDATE_RTT, nullptr));
  // This control takes two values, the SRTP-only flag and the direction; a pack with just the
  // first is refused as a whole.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(A(), CIR_MXTP_TRANS_CTRL_REMOTE_RESTARTED, {0}));

  // Send rate: every control is a sample, changed or not.
  for (uint32_t kbps : {300u, 300u, 500u}) EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(A(), CIR_MXTP_TRANS_CTRL_UPDATE_SEND_RATE, {kbps}));
  OnQ(A(), [&] {
    // The last value wins as the target, while the statistics hold three samples, the repeated 300
    // included, with 300 as the minimum.
    EXPECT_EQ(500u, A().trans->send.target_kbps);
    EXPECT_EQ(3u, A().trans->stat.target_send_rate.count);
    EXPECT_EQ(300u, A().trans->stat.target_send_rate.min);
  });

  // A statistics report on request.
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(A(), CIR_MXTP_TRANS_CTRL_REQ_STAT_REPORT));
  const auto reports = Events(CIR_EVENT_MXTP_TRANS_REPORT_STAT, A().trans);
  ASSERT_EQ(1u, reports.size());
  // The size is asserted before the copy, so a payload of another length stops the test instead of
  // being read out of bounds. The copy itself gives an aligned structure out of a byte buffer.
  ASSERT_EQ(sizeof(cir_mxtp_trans_stat_t), reports[0].data.size());
  cir_mxtp_trans_stat_t st;
  memcpy(&st, reports[0].data.data(), sizeof(st));
  // Stream 1, which A sends, and stream 2, which it receives; both directions count.
  EXPECT_EQ(2u, st.stream_count);
  EXPECT_GT(st.largest_sent, 0u);
  EXPECT_GT(st.largest_rcvd, 0u);
  EXPECT_GT(st.rtp_tx.packets, 0u);
  EXPECT_GT(st.rtp_rx.packets, 0u);

  // A peer restart renews the receive side (SRTP-only leaves the rest).
  uint64_t largest = 0;
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(A(), CIR_MXTP_TRANS_CTRL_REMOTE_RESTARTED, {1, CIR_DIRECTION_RX}));
  // After an SRTP-only restart the largest received number must survive; the full restart below
  // brings it back to 0.
  OnQ(A(), [&] { cir_mxtp_rxer_rt_get_largest_pkt_num(A().trans->rxer, &largest); });
  EXPECT_GT(largest, 0u);
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] remote restarted, srtp_only: TRUE, dir: RX"));
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(A(), CIR_MXTP_TRANS_CTRL_REMOTE_RESTARTED, {0, CIR_DIRECTION_ALL}));
  OnQ(A(), [&] { cir_mxtp_rxer_rt_get_largest_pkt_num(A().trans->rxer, &largest); });
  EXPECT_EQ(0u, largest);
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] remote restarted, srtp_only: FALSE, dir: ALL"));
  // The log was not cleared between the two restarts, so a total of 2 means that only the full one
  // reached the sessions.
  int sessions_restarted = 0;
  for (const auto& l : cap.Lines()) sessions_restarted += l.tag == "MXTP.S" && l.text.find("] remote restart") != std::string::npos;
  EXPECT_EQ(2, sessions_restarted);  // the receive and the send session
  // The transport goes on: data still flows after the restart signals.
  const size_t had = sink_b_.Bytes();
  ASSERT_EQ(CIR_OK, Send(tx_a_, Pattern(500, 3)));
  Run(60);
  EXPECT_EQ(had + 500, sink_b_.Bytes());
}

// ---- the send budget and the packets of a tick -------------------------------------------------

// MXTP packets as this engine's reader parses them from captured RTP packets.
std::vector<cir_mxtp_packet_t*> ParseSent(const std::vector<Sent>& sent, cir_frame_zone_t* fz) {
  // The caller owns the returned packets and hands them to ReleaseAll, also on a path that leaves
  // the test early.
  std::vector<cir_mxtp_packet_t*> out;
  for (const Sent& s : sent) {
    std::vector<uint8_t> bytes = s.bytes;
    cir_frame_t* f = cir_rtp_frame_create(fz, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    // The RTP header has to be taken off first: the MXTP parser works on the frame's payload.
    cir_rtp_frame_depacketize(f);
    out.push_back(cir_mxtp_packet_create_with_rtp_frame(nullptr, fz, f));
    cir_frame_release(f, nullptr, "t");
  }
  return out;
}
void ReleaseAll(std::vector<cir_mxtp_packet_t*>& pkts) {
  for (cir_mxtp_packet_t* p : pkts) cir_mxtp_packet_release(p);
  // Emptying the vector after the release keeps a second call from releasing the same packets
  // again.
  pkts.clear();
}
// Looks at elements of the given type alone; elements of other types in the packet do not affect
// the result. A packet without the type gives false, so a true also proves that at least one is
// there.
bool OnlyStream(cir_mxtp_packet_t* p, uint32_t type, uint32_t stream_id) {
  osm_list_t* l = cir_mxtp_packet_get_element_list(p, static_cast<int32_t>(type));
  // The list is circular and its head is not an element, so a head that points to itself means
  // empty.
  if (!l || l->next == l) return false;
  for (osm_list_t* n = l->next; n != l; n = n->next) {
    auto* e = static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
    if (cir_mxtp_pkt_elem_get_stream_id(e) != stream_id) return false;
  }
  return true;
}

// Runs one tick per case and counts the packets. The cases share the transports, so each one sets
// the target and the window itself instead of relying on what the case before left.
TEST_F(TransFixture, ATickSendsUpToItsBurstAndItsBudget) {
  // A with the default burst of 10, B with a burst of 3; neither hears the other.
  cir_mxtp_trans_attr_t burst3;
  cir_mxtp_trans_attr_init(&burst3);
  burst3.max_burst_pkt_cnt = 3;
  ASSERT_NE(nullptr, Make(A()));
  ASSERT_NE(nullptr, Make(B()));
  ASSERT_EQ(CIR_OK, Open(A()));
  ASSERT_EQ(CIR_OK, Open(B(), false, &burst3));
  for (End* e : {&A(), &B()}) {
    cir_mxtp_sess_t* s = TxSess(*e, 1, "svc", CIR_MXTP_SESS_RELIABLE_BYTE);
    ASSERT_NE(nullptr, s);
    // 240000 bytes per end, more than all the cases together can send, so a short burst comes from
    // the burst limit or the budget and never from a lack of data.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(CIR_OK, Send(s, Pattern(60000, i)));
  }
  struct Case {
    const char* what;
    End* end;
    uint32_t target_kbps;
    uint32_t bits_in_wnd;
    uint32_t want_packets;  // 0xFFFF: as many as the byte budget takes
  };
  const Case cases[] = {
      {"rate 0: the whole burst", &A(), 0, 0, 10},
      {"rate 0: a burst of 3", &B(), 0, 0, 3},
      {"room for more than the burst", &A(), 100, 0, 10},
      {"the byte budget ends the tick", &A(), 40, 0, 0xFFFF},
      {"the window is full", &A(), 100, 102400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t budget = 0;
    // The state is set on the queue the ticks run on, and before the clock moves, so the next tick
    // is the first to see it.
    OnQ(*c.end, [&] {
      cir_mxtp_trans_t* t = c.end->trans;
      t->send.target_kbps = c.target_kbps;
      osm_mvwnd_clear(t->send.wnd);
      // For the full window: 100 kbps over the default window of 1000 ms is 100 * 1024 = 102400
      // bits, exactly what is entered as already sent, so nothing is left.
      t->send.bits_in_wnd = c.bits_in_wnd;
      uint32_t rate = 0;
      budget = _cir_mxtp_trans_send_budget(t, &rate);
      EXPECT_EQ(c.target_kbps, rate);
    });
    // Drops what earlier ticks sent, so the count below belongs to this one tick.
    ClearSent();
    Run(10);  // one tick
    const std::vector<Sent> sent = SentBy(*c.end);
    if (c.want_packets != 0xFFFF) {
      EXPECT_EQ(c.want_packets, sent.size());
    } else {
      // Filling stops once the packets reach the budget: the last may pass it.
      ASSERT_GT(sent.size(), 1u);
      // Fewer than 10 packets shows that the byte budget ended the tick and not the burst limit.
      ASSERT_LT(sent.size(), 10u);
      uint32_t before_last = 0;
      // The budget counts the bytes behind the 12-byte RTP header. The sum leaves out the last
      // packet: it must still be below the budget, and adding the last one must reach it.
      for (size_t i = 0; i + 1 < sent.size(); ++i) before_last += static_cast<uint32_t>(sent[i].bytes.size() - 12);
      EXPECT_LT(before_last, budget);
      EXPECT_GE(before_last + sent.back().bytes.size() - 12, budget);
    }
    // The top bit of the second RTP byte is the marker, which only the last packet of a tick
    // carries. In a burst of 3 the packets 0 and 1 are unmarked and packet 2 is marked.
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(i + 1 == sent.size(), (sent[i].bytes[1] & 0x80) != 0) << i;
  }

  // Without budget a lost packet's retransmission is cancelled (2); with
  // budget it is sent under the next number (0); a packet with nothing to
  // resend is not resendable (1).
  OnQ(A(), [&] {
    cir_mxtp_trans_t* t = A().trans;
    cir_mxtp_stream_t* st = _cir_mxtp_trans_get_stream(t, 1, "svc", false);
    ASSERT_NE(nullptr, st);
    cir_frame_t* f = cir_frame_create_data(fzone_, 100, "--", __LINE__);
    cir_frame_set_pkt_layout(f, 0, 100);
    cir_mxtp_pkt_elem_t* data = cir_mxtp_pkt_strmdata_create(nullptr, 1, st->service_id, 0,
                                                             CIR_MXTP_STRMDATA_FLAG_RELIABLE, f, 0, 0);
    cir_frame_release(f, nullptr, "t");
    cir_mxtp_packet_t* lost = cir_mxtp_packet_create(nullptr, 3);
    cir_mxtp_packet_attach_element(lost, data);
    // The packet is resent further down, after the test has given up its own references to the
    // frame and the element; the packet keeps what it needs.
    cir_mxtp_pkt_elem_release(data);
    // The last case left 102400 bits in the window at a target of 100 kbps, so there is no budget
    // yet. Setting the window to 0 below opens it.
    EXPECT_EQ(CIR_MXTP_TXER_RETX_CANCELLED, _cir_mxtp_trans_on_retx_pkt(lost, t));
    t->send.bits_in_wnd = 0;
    const uint64_t largest = t->send.largest_pkt_num;
    const uint64_t retx = t->stat.retx_pkt_count;
    // Resent inside a tick, the packet is stamped with the tick's time: the
    // loss walk that resends it measures against that time and must not find
    // it sent in the future (it would count as lost at once, again and again).
    t->tick_now = osm_time_get_mono_ns() - 5000000;
    // tick_now was set 5 ms behind the clock so that the tick's time and the current time differ;
    // with equal values the timestamp check could not tell which of them was used.
    EXPECT_EQ(CIR_MXTP_TXER_RETX_SENT, _cir_mxtp_trans_on_retx_pkt(lost, t));
    EXPECT_EQ(_cir_mxtp_trans_ticks(t->tick_now, kRate), cir_mxtp_packet_get_timestamp(lost));
    // Zero again, because this code runs outside a tick and the following call should see no tick
    // time.
    t->tick_now = 0;
    // The packet was made with number 3 and leaves under a fresh one, so a number is not used
    // twice on the wire.
    EXPECT_EQ(largest + 1, cir_mxtp_packet_get_packet_num(lost));
    EXPECT_EQ(largest + 1, t->send.largest_pkt_num);
    EXPECT_EQ(retx + 1, t->stat.retx_pkt_count);
    cir_mxtp_packet_release(lost);
    cir_mxtp_packet_t* empty = cir_mxtp_packet_create(nullptr, 4);
    cir_mxtp_pkt_elem_t* ack = cir_mxtp_pkt_ack_create(nullptr, 1, 1, 0, 0);
    // An acknowledgement alone is nothing to resend, so the result differs from a cancelled
    // packet, which still holds data.
    cir_mxtp_packet_attach_element(empty, ack);
    cir_mxtp_pkt_elem_release(ack);
    EXPECT_EQ(CIR_MXTP_TXER_RETX_NOT_RESENDABLE, _cir_mxtp_trans_on_retx_pkt(empty, t));
    cir_mxtp_packet_release(empty);
  });
}

TEST_F(TransFixture, TheEmptyQueueStageHalvesTheRateAndHoldsDataOnlyWhileOpened) {
  LogCapture cap;
  ASSERT_NE(nullptr, Make(A()));
  ASSERT_EQ(CIR_OK, Open(A()));
  cir_mxtp_sess_t* s = TxSess(A(), 1, "svc", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_NE(nullptr, s);
  // Far more data than the first 30 ms can send, so later standstill is due to the stage and not
  // to an empty queue.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(CIR_OK, Send(s, Pattern(60000, i)));
  Run(30);
  // The retransmission sender is in the stage as a packet's third loss puts it there.
  OnQ(A(), [&] {
    cir_mxtp_trans_t* t = A().trans;
    // The average is kept in bits and the limit in kbps: 300 * 1024 bits become a limit of 300, of
    // which the stage allows half, 150. That is below the target of 1000, so the halved limit
    // decides.
    t->send.ewma_bits = 300 * 1024;
    _cir_mxtp_trans_on_qstage(CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE, t);
    EXPECT_EQ(300u, t->send.qstage_limit_kbps);
    // The callback above only informs the transport. The stage itself lives in the retransmission
    // sender and is set by hand, since the budget and the data check look there.
    t->txer->qstage = CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE;
    t->txer->over_mul_loss_cnt = 1;
    t->send.target_kbps = 1000;
    uint32_t rate = 0;
    _cir_mxtp_trans_send_budget(t, &rate);
    EXPECT_EQ(150u, rate);
    EXPECT_FALSE(_cir_mxtp_trans_may_send_data(t));
  });
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] qstage is changed to EMPTY_QUEUE, ewma_sent_kbps=300"));
  uint64_t sent_before = 0, sent_after = 0;
  // The byte counter is read on the queue, once before and once after 50 ms with data waiting;
  // equal values mean that the stage held it all back.
  OnQ(A(), [&] { sent_before = s->tx.stat.sent_bytes; });
  Run(50);
  OnQ(A(), [&] { sent_after = s->tx.stat.sent_bytes; });
  EXPECT_EQ(sent_before, sent_after) << "no new stream data in EMPTY_QUEUE";

  // Closing must get queued data out, so the stage's brake no longer applies: the rate returns to
  // the full target of 1000 and data may be sent, although the stage is still EMPTY_QUEUE.
  ASSERT_EQ(CIR_OK, cir_mxtp_trans_close(A().trans, 300));
  OnQ(A(), [&] {
    cir_mxtp_trans_t* t = A().trans;
    uint32_t rate = 0;
    _cir_mxtp_trans_send_budget(t, &rate);
    EXPECT_EQ(1000u, rate);
    EXPECT_TRUE(_cir_mxtp_trans_may_send_data(t));
  });
  // 30 ms stays well inside the 300 ms allowed for closing, so the data is seen to flow before a
  // time-out could end the transport.
  Run(30);
  OnQ(A(), [&] { sent_after = s->tx.stat.sent_bytes; });
  EXPECT_GT(sent_after, sent_before) << "data flows again while CLOSING";
  OnQ(A(), [&] {
    // Leaving the stage clears the recorded limit, so a later entry starts from a newly measured
    // rate.
    _cir_mxtp_trans_on_qstage(CIR_MXTP_TXER_QSTAGE_DEFAULT, A().trans);
    EXPECT_EQ(0u, A().trans->send.qstage_limit_kbps);
  });
}

TEST_F(TransFixture, PacketsOfOneTickAreNumberedOnInSlotOrder) {
  OpenLinked();
  // In A's service "svc": two receive sessions (streams 2 and 3 of B) and a send session.
  for (uint32_t id : {2u, 3u}) {
    cir_mxtp_sess_t* s = TxSess(B(), id, "svc", CIR_MXTP_SESS_RELIABLE_BYTE);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(CIR_OK, Send(s, Pattern(100, id)));
  }
  // B's data has to arrive before A can make receive sessions for streams 2 and 3.
  Run(30);
  Sink sinks[2];
  cir_mxtp_sess_t* rx2 = RxSess(A(), 2, "svc", &sinks[0]);
  cir_mxtp_sess_t* rx3 = RxSess(A(), 3, "svc", &sinks[1]);
  cir_mxtp_sess_t* tx1 = TxSess(A(), 1, "svc", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_TRUE(rx2 && rx3 && tx1);
  // Lets the traffic of setting up the sessions run out, so it does not mix with the tick examined
  // below.
  Run(100);
  // Each receive session has more than a packet's worth of control elements
  // (4 bytes each) to send, the send session data.
  OnQ(A(), [&] {
    // 250 elements of 4 bytes are 1000 bytes per session. They are added on the queue in a single
    // visit, so no tick can run in between and take only some of them.
    for (cir_mxtp_sess_t* rx : {rx2, rx3})
      for (int i = 0; i < 250; ++i) {
        cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmctrl_create(nullptr, cir_mxtp_sess_get_stream_id(rx),
                                                              rx->stream->service_id, CIR_DIRECTION_RX, 0,
                                                              CIR_MXTP_PKT_CTRL_KEEP_START);
        _cir_mxtp_sess_add_send_element(rx, e);
        cir_mxtp_pkt_elem_release(e);
      }
  });
  // Queued last, but its packet is expected third because the send session was also created last:
  // packets follow the sessions' slots.
  ASSERT_EQ(CIR_OK, Send(tx1, Pattern(400, 9)));
  ClearSent();
  uint64_t tick = 0;
  // The number of the coming tick, read before the clock moves; packets are picked by it
  // afterwards.
  OnQ(A(), [&] { tick = A().trans->tick_count + 1; });
  Run(10);
  std::vector<Sent> burst;
  for (const Sent& snt : SentBy(A()))
    if (snt.tick == tick) burst.push_back(snt);
  std::vector<cir_mxtp_packet_t*> pkts = ParseSent(burst, fzone_);
  // Packets sent on their own (ACKs) come first; the tick's own follow.
  size_t first = 0;
  while (first < pkts.size() && !cir_mxtp_packet_has_element(pkts[first], CIR_MXTP_PKT_ELEM_R_STRM_CTRL)) ++first;
  // Three packets are indexed from here on. FAIL leaves the test at once, so the parsed packets
  // have to be released before it.
  if (first + 3 > pkts.size()) {
    ReleaseAll(pkts);
    FAIL() << "the tick sent " << burst.size() << " packets";
  }
  EXPECT_TRUE(OnlyStream(pkts[first], CIR_MXTP_PKT_ELEM_R_STRM_CTRL, 2));
  EXPECT_FALSE(cir_mxtp_packet_has_element(pkts[first], CIR_MXTP_PKT_ELEM_X_STRM_DATA));
  EXPECT_TRUE(OnlyStream(pkts[first + 1], CIR_MXTP_PKT_ELEM_R_STRM_CTRL, 3));
  EXPECT_FALSE(cir_mxtp_packet_has_element(pkts[first + 1], CIR_MXTP_PKT_ELEM_X_STRM_DATA));
  EXPECT_TRUE(OnlyStream(pkts[first + 2], CIR_MXTP_PKT_ELEM_X_STRM_DATA, 1));
  // Covers the whole rest of the burst: numbers have no gap and no repeat between one session's
  // packet and the next one's.
  for (size_t i = first; i + 1 < pkts.size(); ++i)
    EXPECT_EQ(cir_mxtp_packet_get_packet_num(pkts[i]) + 1, cir_mxtp_packet_get_packet_num(pkts[i + 1]));
  ReleaseAll(pkts);
}

// Five ticks pass with an open session and no data. The largest number must stay 0: a packet that
// turned out empty may neither be sent nor use up a number, or the peer would see a gap.
TEST_F(TransFixture, ATickWithNothingToSendLeavesNoPacket) {
  ASSERT_NE(nullptr, Make(A()));
  ASSERT_EQ(CIR_OK, Open(A()));
  cir_mxtp_sess_t* s = TxSess(A(), 1, "svc", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_NE(nullptr, s);
  Run(50);
  EXPECT_TRUE(SentBy(A()).empty());
  OnQ(A(), [&] {
    EXPECT_EQ(0u, A().trans->send.largest_pkt_num);
    EXPECT_GE(A().trans->tick_count, 5u);
  });
}

// ---- events and subscriptions ---------------------------------------------------------------

struct Seen {
  // Events may be delivered on another thread than the one the test reads from, so the set is
  // guarded.
  std::mutex mu;
  std::set<uint32_t> ids;
  // The subscription takes a plain function, so the object comes back through the event's user
  // data.
  static void On(osm_evtq_event_t* ev) {
    auto* self = static_cast<Seen*>(ev->user_data);
    cir_event_t* ce = cir_event_from_evtq(ev);
    if (!ce) return;
    std::lock_guard<std::mutex> g(self->mu);
    self->ids.insert(ce->id);
  }
  // Is never subscribed; it serves to show that unsubscribing a callback that was not registered
  // fails.
  static void Other(osm_evtq_event_t*) {}
  // Returns a copy made under the lock, so the caller can compare it while events still arrive.
  std::set<uint32_t> Get() {
    std::lock_guard<std::mutex> g(mu);
    return ids;
  }
};

// Provokes each event of the class once from a real cause and compares the set of ids seen with
// the full range. A set is enough because the number of repetitions does not matter here.
TEST_F(TransFixture, SubscribingToTheClassDeliversEveryTransportAndSessionEvent) {
  LogCapture cap;
  Seen seen;
  osm_zone_t* subscriber = osm_zone_create("subscriber");
  // Without a delegate event queue there is nothing to subscribe to.
  auto noop = [](void*, const cir_event_src_t*, cir_frame_t*) {};
  cir_mxtp_trans_t* bare = cir_mxtp_trans_create(inst_, "bare", nullptr, nullptr, A().q, noop, nullptr);
  EXPECT_FALSE(cir_mxtp_trans_subscribe_event(bare, CIR_EVENT_MXTP_CLASS, subscriber, Seen::On, &seen));
  EXPECT_TRUE(cap.Has("MXTP.T", "[bare] Failed to subscribe event_id[MXTP_CLASS], the delegate evtq is null"));
  cir_mxtp_trans_release(bare);

  ASSERT_NE(nullptr, Make(A()));
  ASSERT_NE(nullptr, Make(B()));
  EXPECT_TRUE(cir_mxtp_trans_subscribe_event(A().trans, CIR_EVENT_MXTP_CLASS, subscriber, Seen::On, &seen));
  // The same event, subscriber and callback a second time is refused and logged, so an event is
  // not delivered twice.
  EXPECT_FALSE(cir_mxtp_trans_subscribe_event(A().trans, CIR_EVENT_MXTP_CLASS, subscriber, Seen::On, &seen));
  EXPECT_TRUE(cap.HasPart("[trans_a] already subscribed event_id[MXTP_CLASS], subscriber[subscriber], callback["));
  EXPECT_FALSE(cir_mxtp_trans_unsubscribe_event(A().trans, CIR_EVENT_MXTP_TRANS_OPENED, subscriber, Seen::Other));
  EXPECT_EQ(1, CountPart(cap, "Maybe already unsubscribed event_id[MXTP_TRANS_OPENED], subscriber[subscriber]"));

  // Every event, from both ends (they share the delegate event queue).
  for (End* e : {&A(), &B()}) ASSERT_EQ(CIR_OK, Open(*e));  // OPENED
  // A short delay without loss, so the steps below need only small advances of the clock.
  cir_link_sim_params_t p{};
  p.base_delay_ms = 5;
  Link(p, p);
  cir_mxtp_sess_t* tx_b = TxSess(B(), 1, "svc", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_EQ(CIR_OK, Send(tx_b, Pattern(100, 1)));
  Run(30);  // SESS_INCOMING
  Sink sink;
  cir_mxtp_sess_t* rx_a = RxSess(A(), 1, "svc", &sink);  // SESS_OPENED
  ASSERT_NE(nullptr, rx_a);
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(A(), CIR_MXTP_TRANS_CTRL_REQ_STAT_REPORT));  // REPORT_STAT
  EXPECT_EQ(CIR_OK, cir_mxtp_sess_pause(tx_b));                                 // SESS_PAUSED
  EXPECT_EQ(CIR_OK, cir_mxtp_sess_request_pause(rx_a, 9, true, 0, "busy"));     // SESS_REQUESTED_PAUSE
  EXPECT_EQ(CIR_OK, cir_mxtp_sess_request_resume(rx_a, 9, 0));                  // SESS_REQUESTED_RESUME
  EXPECT_EQ(CIR_OK, cir_mxtp_sess_ctrl(rx_a, CIR_MXTP_SESS_CTRL_REPORT_STAT, nullptr));  // SESS_REPORT_STAT
  cir_mxtp_sess_t* tx_a = TxSess(A(), 5, "svc", CIR_MXTP_SESS_UNRELIABLE_BYTE);
  std::vector<uint8_t> old = Pattern(100, 5);
  cir_frame_t* f = DataFrame(old.data(), old.size());
  f->desc.u.data.media_time -= 4000000000ll;  // queued long ago: SESS_EXCEPTION
  EXPECT_EQ(CIR_OK, cir_mxtp_sess_send_frame(tx_a, f));
  cir_frame_release(f, nullptr, "t");
  Run(30);
  EXPECT_EQ(CIR_OK, cir_mxtp_sess_close(tx_b, "done", 100));  // SESS_CLOSING, SESS_CLOSED
  EXPECT_EQ(CIR_OK, cir_mxtp_trans_close(A().trans, 0));      // TRANS_CLOSING, TRANS_CLOSED
  // Longer than the 100 ms the session close was given, so SESS_CLOSED arrives even if the peer,
  // already closed, no longer answers.
  Run(300);
  Flush();
  std::set<uint32_t> all;
  // Relies on the ids being consecutive from the first to the last. The count of 13 makes the test
  // fail when an event is added to the range, as a reminder to provoke it above.
  for (uint32_t id = CIR_EVENT_MXTP_TRANS_OPENED; id <= CIR_EVENT_MXTP_SESS_REPORT_STAT; ++id) all.insert(id);
  EXPECT_EQ(13u, all.size());
  EXPECT_EQ(all, seen.Get());

  EXPECT_TRUE(cir_mxtp_trans_unsubscribe_event(A().trans, CIR_EVENT_MXTP_CLASS, subscriber, Seen::On));
  {
    std::lock_guard<std::mutex> g(seen.mu);
    seen.ids.clear();
  }
  // The event is sent by B although the subscription was removed through A: both share the
  // delegate queue. It does occur, as the recorded event shows, but must not reach the removed
  // callback.
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(B(), CIR_MXTP_TRANS_CTRL_REQ_STAT_REPORT));
  EXPECT_EQ(1u, Events(CIR_EVENT_MXTP_TRANS_REPORT_STAT, B().trans).size());
  EXPECT_TRUE(seen.Get().empty());
  // Released last, because the subscription was registered under this object.
  osm_obj_release_default(subscriber);
}

// ---- sessions and incoming streams -----------------------------------------------------------

TEST_F(TransFixture, SessionsAreMadeOnceAndOnlyWhileOpened) {
  LogCapture cap;
  ASSERT_NE(nullptr, Make(A()));
  // While IDLE the three session calls fail with a logged status; the same arguments are otherwise
  // valid.
  EXPECT_EQ(nullptr, cir_mxtp_sess_tx_create(A().trans, 1, "svc", 0));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] Failed to tx_create, invalid status, curr=IDLE"));
  EXPECT_EQ(nullptr, cir_mxtp_sess_rx_create(A().trans, 1, "svc", nullptr, nullptr));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] Failed to rx_create, invalid status, curr=IDLE"));
  EXPECT_FALSE(cir_mxtp_trans_reject_incoming_sess(A().trans, 1, "svc", nullptr));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] Failed to reject, invalid status, curr=IDLE"));
  ASSERT_EQ(CIR_OK, Open(A()));

  cap.Clear();
  EXPECT_NE(nullptr, TxSess(A(), 999, "svc", CIR_MXTP_SESS_RELIABLE_BYTE, false));
  EXPECT_TRUE(cap.Has("MXTP.T", "New MXTP service is created, service_id:svc"));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] New MXTP stream is created, stream_id:999, service_id:svc"));
  // Ids end at 999, which the session made above uses, so 1000 is the first one refused, for
  // sending and receiving alike.
  EXPECT_EQ(nullptr, cir_mxtp_sess_tx_create(A().trans, 1000, "svc", 0));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_sess_tx_create", "stream_id <= kMxtpMaxStreamId is invalid"));
  EXPECT_EQ(nullptr, cir_mxtp_sess_rx_create(A().trans, 1000, "svc", nullptr, nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_sess_rx_create", "stream_id <= kMxtpMaxStreamId is invalid"));
  EXPECT_EQ(nullptr, cir_mxtp_sess_tx_create(A().trans, 1, nullptr, 0));
  EXPECT_TRUE(HasAssert(cap, "cir_mxtp_sess_tx_create", "service_id is invalid"));
  // Another session type does not make another stream: id and service alone identify it, so the
  // second send session is refused.
  EXPECT_EQ(nullptr, cir_mxtp_sess_tx_create(A().trans, 999, "svc", CIR_MXTP_SESS_RELIABLE_MESSAGE));
  EXPECT_TRUE(cap.Has("MXTP.T", "Already existing TX session, stream_id:999, service_id:svc"));
  // A receive session does not create its stream. It needs one that the peer's packets or a local
  // send session brought into being.
  EXPECT_EQ(nullptr, cir_mxtp_sess_rx_create(A().trans, 4, "none", nullptr, nullptr));
  EXPECT_TRUE(cap.Has("MXTP.T", "Failed to get stream, stream_id:4, service_id:none"));
  // Keys stay within 127 characters: "999|" and 123 more fit, 124 do not.
  const std::string svc123(123, 'x'), svc124(124, 'x');
  EXPECT_NE(nullptr, TxSess(A(), 999, svc123.c_str(), 0, false));
  EXPECT_EQ(nullptr, cir_mxtp_sess_tx_create(A().trans, 999, svc124.c_str(), 0));
  EXPECT_TRUE(cap.HasPart("Failed to create TX session, too long stream key, stream_id:999"));
  // The stream the send session made takes a receive session too.
  EXPECT_NE(nullptr, RxSess(A(), 999, "svc", nullptr, false));
  // Only two keys exist after all the attempts: those refused for the id, the length or an unknown
  // stream left no entry behind.
  OnQ(A(), [&] { EXPECT_EQ(2u, A().trans->streams->count); });  // 999|svc and 999|xxx...
}

// Covers a stream's way on the receiving side: first data, announcement, then acceptance or
// rejection. Each of the four kinds gets its own stream id, so the announcements can be told
// apart.
TEST_F(TransFixture, AnIncomingStreamIsAnnouncedOnceWithTheKindOfItsFirstData) {
  LogCapture cap;
  OpenLinked();
  struct Case {
    uint32_t stream_id;
    uint32_t sess_type;  // the flags its data carries: reliable 0x10, message 0x02
    uint32_t announced;
  };
  const Case cases[] = {
      {10, CIR_MXTP_SESS_RELIABLE_MESSAGE, 0},
      {11, CIR_MXTP_SESS_RELIABLE_BYTE, 1},
      {12, CIR_MXTP_SESS_UNRELIABLE_BYTE, 2},
      {13, CIR_MXTP_SESS_UNRELIABLE_MESSAGE, 3},
  };
  std::map<uint32_t, cir_mxtp_sess_t*> tx;
  for (const Case& c : cases) tx[c.stream_id] = TxSess(A(), c.stream_id, "svc", c.sess_type);
  // Three frames each, in ticks of their own: one announcement each.
  for (int k = 0; k < 3; ++k) {
    // The seed is stream id * 10 + k, so frames differ by stream and by turn: stream 11 sends
    // seeds 110, 111 and 112, which the expected data below is built from.
    for (const Case& c : cases) ASSERT_EQ(CIR_OK, Send(tx[c.stream_id], Pattern(300, c.stream_id * 10 + k)));
    Run(10);
  }
  Run(40);
  const auto incoming = Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING, B().trans);
  // Twelve frames arrived but only four announcements, one for each stream.
  ASSERT_EQ(4u, incoming.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stream " << c.stream_id);
    // Looked up by id, since the order of the announcements is not part of what is promised here.
    auto it = std::find_if(incoming.begin(), incoming.end(),
                           [&](const Event& e) { return e.args[0] == c.stream_id; });
    ASSERT_NE(incoming.end(), it);
    EXPECT_EQ("svc", it->text);
    EXPECT_EQ(c.announced, it->args[2]);
  }

  // Accepting takes what was parked; a key never seen has no stream.
  Sink sink;
  // Accepted after all three frames had arrived, so the sink gets the 900 bytes out of the parked
  // data, in order from offset 0.
  ASSERT_NE(nullptr, RxSess(B(), 11, "svc", &sink));
  Run(20);
  std::vector<uint8_t> want;
  for (int k = 0; k < 3; ++k) {
    const auto part = Pattern(300, 110 + k);
    want.insert(want.end(), part.begin(), part.end());
  }
  EXPECT_EQ(want, sink.Joined());
  EXPECT_EQ(nullptr, cir_mxtp_sess_rx_create(B().trans, 14, "svc", nullptr, nullptr));
  EXPECT_TRUE(cap.Has("MXTP.T", "Failed to get stream, stream_id:14, service_id:svc"));

  // A rejection reaches the peer's send session as a stream close.
  EXPECT_TRUE(cir_mxtp_trans_reject_incoming_sess(B().trans, 12, "svc", "no room"));
  EXPECT_TRUE(cap.Has("MXTP.T", "Rejected stream, stream_id:12, service_id:svc, close_reason:no room"));
  // The rejection is sent as a control element and needs a tick and the link's delay to reach A.
  Run(30);
  // Nothing of an unreliable byte stream waits for acknowledgement: it closes at once.
  EXPECT_EQ(static_cast<uint32_t>(CIR_MXTP_SESS_CLOSED), cir_mxtp_sess_get_status(tx[12]));
  const auto closing = Events(CIR_EVENT_MXTP_SESS_CLOSING, tx[12]);
  ASSERT_EQ(1u, closing.size());
  // The text given to the reject call on B comes out as the data of A's closing event, so the
  // sender learns the peer's reason.
  EXPECT_STREQ("no room", reinterpret_cast<const char*>(closing[0].data.data()));
  // A stream that already has a receive session can no longer be rejected, and neither can one
  // that was never seen.
  EXPECT_FALSE(cir_mxtp_trans_reject_incoming_sess(B().trans, 11, "svc", nullptr));
  EXPECT_TRUE(cap.Has("MXTP.T", "Already existing RX session, stream_id:11, service_id:svc"));
  EXPECT_FALSE(cir_mxtp_trans_reject_incoming_sess(B().trans, 14, "svc", nullptr));
  EXPECT_EQ(4u, Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING, B().trans).size());
}

// ---- closing ----------------------------------------------------------------------------------

TEST_F(CtrlTest, ACloseDrainsQueuedReliableDataAndReportsTheStatistics) {
  Connect();
  // Started after the connection was made, so the captured log holds the closing and none of the
  // setup.
  LogCapture cap;
  const auto data = Pattern(100000, 4);
  ASSERT_EQ(CIR_OK, Send(tx_a_, data));
  ASSERT_EQ(CIR_OK, cir_mxtp_trans_close(A().trans, 10000));
  EXPECT_EQ(CIR_MXTP_TRANS_CLOSING, State(A()));
  EXPECT_EQ(1u, Events(CIR_EVENT_MXTP_TRANS_CLOSING, A().trans).size());
  // At most 300 turns of 10 ms, or 3 seconds, against the 10 seconds the close allows. Reaching
  // IDLE within the loop therefore shows that the queue drained and not that the time ran out.
  for (int i = 0; i < 300 && Busy(A()); ++i) Run(10);
  ASSERT_EQ(CIR_MXTP_TRANS_IDLE, State(A()));
  // The extra 1000 are the bytes Connect sent on the same stream.
  EXPECT_EQ(1000 + data.size(), sink_b_.Bytes()) << "all queued data arrived before the transport closed";
  EXPECT_EQ(static_cast<uint32_t>(CIR_MXTP_SESS_CLOSED), cir_mxtp_sess_get_status(tx_a_));
  const auto closed = Events(CIR_EVENT_MXTP_TRANS_CLOSED, A().trans);
  ASSERT_EQ(1u, closed.size());
  ASSERT_EQ(sizeof(cir_mxtp_trans_stat_t), closed[0].data.size());
  cir_mxtp_trans_stat_t st;
  memcpy(&st, closed[0].data.data(), sizeof(st));
  EXPECT_EQ(2u, st.stream_count);
  EXPECT_GT(st.rtp_tx.packets, 100u);
  EXPECT_GT(st.largest_acked, 100u);
  // Numbers begin at 1 and go up by one for each packet, retransmissions included, so the largest
  // number equals the count of RTP packets.
  EXPECT_EQ(st.largest_sent, static_cast<uint64_t>(st.rtp_tx.packets));
  // The close log: the record's twenty fields in order, each with its words
  // and type name, the accumulators and RTP records as their printers give them.
  char b1[128], b2[128], b3[128];
  osm_ostr_t* tx_txt = osm_ostr_create(nullptr);
  osm_ostr_t* rx_txt = osm_ostr_create(nullptr);
  // The RTP records are printed with the log's header length, as the transport's own report does,
  // so that the continuation lines are indented alike and the texts can be compared whole.
  cir_stat_rtp_tx_print(&st.rtp_tx, "%s", tx_txt, osm_log_get_header_len());
  cir_stat_rtp_rx_print(&st.rtp_rx, "%s", rx_txt, osm_log_get_header_len());
  auto u64 = [](uint64_t v) { return std::to_string(v); };
  const std::vector<std::string> want = {
      "[DESCRIPTION cir_mxtp_trans_stat_t] trans_a",
      "Count of MXTP stream(osm_uint_t): " + u64(st.stream_count),
      "Count of retransmitted packet(osm_uint64_t): " + u64(st.retx_pkt_count),
      "Bytes of retransmitted packet(osm_uint64_t): " + u64(st.retx_pkt_bytes),
      "Duration (ms)(osm_time_t): " + u64(st.duration_ms),
      "Count of total retrans(First ctx)(osm_uint64_t): " + u64(st.first_total),
      "Count of valid retrans(First ctx)(osm_uint64_t): " + u64(st.first_valid),
      "Count of valid retrans but delivered lately(First ctx)(osm_uint64_t): " + u64(st.first_late),
      "Count of total retrans(Repeat ctx)(osm_uint64_t): " + u64(st.repeat_total),
      "Count of valid retrans(Repeat ctx)(osm_uint64_t): " + u64(st.repeat_valid),
      "Count of valid retrans but delivered lately(Repeat ctx)(osm_uint64_t): " + u64(st.repeat_late),
      std::string("Target send rate (kbps)(osm_math_stu32_t): ") + osm_math_stu32_print(&st.target_send_rate, b1, 128),
      std::string("EWMA send rate (kbps)(osm_math_stu32_t): ") + osm_math_stu32_print(&st.ewma_send_rate, b2, 128),
      std::string("Smoothed RTT (ms)(osm_math_stu32_t): ") + osm_math_stu32_print(&st.smoothed_rtt, b3, 128),
      std::string("RTP-TX(cir_stat_rtp_tx_t): ") + osm_ostr_get_str(tx_txt),
      std::string("RTP-RX(cir_stat_rtp_rx_t): ") + osm_ostr_get_str(rx_txt),
      "Count of active frame of internal frame zone(osm_uint_t): " + u64(st.active_frames),
      "Largest packet number (sent)(osm_uint64_t): " + u64(st.largest_sent),
      "Largest packet number (acked)(osm_uint64_t): " + u64(st.largest_acked),
      "Largest packet number (received)(osm_uint64_t): " + u64(st.largest_rcvd),
      "Count of over-multiple-loss packet(osm_uint_t): " + u64(st.over_mul_loss_cnt),
  };
  osm_ostr_release(tx_txt);
  osm_ostr_release(rx_txt);
  // One entry, a line per part (the parts' own lines included).
  std::string joined;
  // Newlines go between the parts only; one at the start or the end would break the exact
  // comparison.
  for (const std::string& w : want) joined += (joined.empty() ? "" : "\n") + w;
  std::string got;
  // Searches whole entries rather than lines, because the report is a single entry of many lines
  // and is recognized by its first one.
  for (const auto& l : cap.Entries())
    if (l.tag == "CIR_STAT" && l.text.rfind(want[0], 0) == 0) got = l.text;
  EXPECT_EQ(joined, got);
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] transit to CLOSED"));  // Closed means closed: nothing is taken any more.
  // A transport that has gone back to IDLE refuses received packets by status, before their
  // content matters.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, PutRtp(A(), std::vector<uint8_t>(40, 0x80)));
}

// With a time-out of 0 the deadline is the moment of the close itself. The check is strict: at the
// deadline the transport still waits, and the next check, 10 ms later, ends it with packets still
// in flight.
TEST_F(CtrlTest, ACloseWithoutTimeEndsAtTheFirstCheckPastItsDeadline) {
  Connect();
  LogCapture cap;
  // From now on nothing of A's reaches B: whatever A sends stays in flight.
  {
    // The simulator is shared with the sending side, so its settings are changed under the
    // fixture's lock.
    std::lock_guard<std::mutex> g(mu_);
    cir_link_sim_params_t gone{};
    gone.loss = 1.0;
    cir_link_sim_change_at(sim_, CIR_LINK_SIM_FWD, 0, &gone);
  }
  ASSERT_EQ(CIR_OK, Send(tx_a_, Pattern(20000, 5)));
  // Lets a few ticks send, so unacknowledged packets exist when the close begins.
  Run(30);
  ASSERT_EQ(CIR_OK, cir_mxtp_trans_close(A().trans, 0));
  // The check the close posts runs at the deadline itself, not past it.
  Flush();
  EXPECT_EQ(CIR_MXTP_TRANS_CLOSING, State(A()));
  Run(10);
  EXPECT_EQ(CIR_MXTP_TRANS_IDLE, State(A()));
  EXPECT_TRUE(cap.HasPart("[trans_a] inflight packet is remaining, cnt="));
  EXPECT_TRUE(cap.Has("MXTP.T", "[trans_a] transport closing time is over, it will shutdown"));
  EXPECT_EQ(1u, Events(CIR_EVENT_MXTP_TRANS_CLOSED, A().trans).size());
  // Its sessions were closed with the same time-out.
  EXPECT_EQ(static_cast<uint32_t>(CIR_MXTP_SESS_CLOSED), cir_mxtp_sess_get_status(tx_a_));
}

// ---- what a peer may send ------------------------------------------------------------------------

// An RTP packet from A's SSRC carrying one MXTP packet of stream-data elements
// of one service (stream id, stream offset, bytes each).
struct Piece {
  // The fields of one element; a service id is missing because RtpOf uses one for the whole
  // packet.
  uint32_t stream_id;
  uint64_t offset;
  std::vector<uint8_t> bytes;
};
// Lets a test play the peer with exact packet numbers, ids and offsets, without a sending
// transport. The pieces become elements in the given order, the packet is serialized into a frame,
// and a plain 12-byte RTP header goes in front.
std::vector<uint8_t> RtpOf(cir_frame_zone_t* fz, uint64_t pn, const char* service, const std::vector<Piece>& pieces) {
  cir_mxtp_packet_t* pkt = cir_mxtp_packet_create(nullptr, pn);
  osm_ostr_t* svc = osm_ostr_create_with_str(nullptr, service);
  for (const Piece& p : pieces) {
    cir_frame_t* f = cir_frame_create_data(fz, static_cast<uint32_t>(p.bytes.size()), "--", __LINE__);
    memcpy(cir_frame_get_pkt(f), p.bytes.data(), p.bytes.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(p.bytes.size()));
    cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmdata_create(
        nullptr, p.stream_id, svc, p.offset,
        CIR_MXTP_STRMDATA_FLAG_RELIABLE | CIR_MXTP_STRMDATA_FLAG_START | CIR_MXTP_STRMDATA_FLAG_END, f, 0, 0);
    cir_frame_release(f, nullptr, "t");
    // The packet refuses an element that does not fit, so the check catches a test that asks for
    // too much.
    EXPECT_TRUE(cir_mxtp_packet_attach_element(pkt, e));
    cir_mxtp_pkt_elem_release(e);
  }
  osm_ostr_release(svc);
  // Room for the serialized packet; two pieces of 500 bytes with their headers fit.
  cir_frame_t* f = cir_frame_create_data(fz, 1400, "--", __LINE__);
  EXPECT_TRUE(cir_mxtp_packet_build(pkt, f));
  std::vector<uint8_t> rtp(12 + cir_frame_get_payload_len(f));
  // The sequence number is the low 16 bits of the packet number, so 65537 goes out as 1.
  cir_rtp_helper_make_hdr(rtp.data(), static_cast<uint32_t>(rtp.size()), 120, 0, static_cast<uint16_t>(pn), 0,
                          TransFixture::kSsrcA, 0, nullptr, 0, nullptr, 0);
  memcpy(rtp.data() + 12, cir_frame_get_payload(f), cir_frame_get_payload_len(f));
  cir_frame_release(f, nullptr, "t");
  cir_mxtp_packet_release(pkt);
  return rtp;
}

// The keys are "1|23x" and "12|3x". If they fell together, the second stream would be taken for
// the first, with one announcement and mixed data.
TEST_F(TransFixture, StreamAndServiceIdsJoinWithASeparatorInTheKey) {
  OpenLinked();
  // Without a separator both keys would read "123x".
  cir_mxtp_sess_t* s1 = TxSess(A(), 1, "23x", CIR_MXTP_SESS_RELIABLE_BYTE);
  cir_mxtp_sess_t* s12 = TxSess(A(), 12, "3x", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_TRUE(s1 && s12);
  // Different lengths and seeds, so data delivered to the wrong session cannot match.
  ASSERT_EQ(CIR_OK, Send(s1, Pattern(2000, 1)));
  ASSERT_EQ(CIR_OK, Send(s12, Pattern(3000, 12)));
  Run(40);
  const auto incoming = Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING, B().trans);
  ASSERT_EQ(2u, incoming.size());
  std::set<std::pair<uint64_t, std::string>> announced;
  for (const Event& e : incoming) announced.insert({e.args[0], e.text});
  EXPECT_EQ((std::set<std::pair<uint64_t, std::string>>{{1, "23x"}, {12, "3x"}}), announced);
  Sink sink1, sink12;
  ASSERT_NE(nullptr, RxSess(B(), 1, "23x", &sink1));
  ASSERT_NE(nullptr, RxSess(B(), 12, "3x", &sink12));
  Run(60);
  EXPECT_EQ(Pattern(2000, 1), sink1.Joined());
  EXPECT_EQ(Pattern(3000, 12), sink12.Joined());
  OnQ(B(), [&] { EXPECT_EQ(2u, B().trans->streams->count); });
}

// Measures the allocator at three points: a0 at the start, a1 after the bound has been filled and
// a2 after the same load for streams beyond it. Comparing growth instead of absolute sizes keeps
// the test independent of what the engine itself holds.
TEST_F(TransFixture, WhatAPeerParksForStreamsNobodyAcceptedStaysBounded) {
  ASSERT_NE(nullptr, Make(B()));
  ASSERT_EQ(CIR_OK, Open(B()));
  uint64_t pn = 0;
  // A peer's packets at 20 per tick. Both phases below send as many packets
  // of the same shape at that rate, so that what the receive side keeps for
  // a while (its received-packet window, the RTP statistics' windows) and the
  // pools behind it grow alike in both.
  auto flood = [&](uint32_t count, const std::function<std::vector<Piece>(uint32_t, std::string*)>& make) {
    for (uint32_t k = 0; k < count; ++k) {
      std::string svc;
      const std::vector<Piece> pieces = make(k, &svc);
      PutRtp(B(), RtpOf(fzone_, ++pn, svc.c_str(), pieces));
      // Moves the clock after packets 19, 39 and so on, so 10000 packets spread over 500 ticks.
      if (k % 20 == 19) Run(10, 10);
    }
  };
  // Lets time-bound state go, then reads what the allocator holds.
  auto settle = [&] {
    // The packet after the long wait gives the receive side an occasion to drop what has expired.
    // It belongs to stream 0 of "p1", one of the 64 streams of the first phase, so it adds no key
    // of its own.
    Run(3500, 10);
    PutRtp(B(), RtpOf(fzone_, ++pn, "p1", {{0, 0, Pattern(10, 0)}}));
    Flush();
    ClearSent();  // what the harness kept of B's packets is the test's
    return AllocatedBytes();
  };
  const size_t a0 = settle();
  // Every packet carries two pieces of 500 bytes (an element holds at most 900).
  // Phase 1: 64 new streams fill the parked-bytes bound; more data for them
  // is dropped.
  flood(10000, [](uint32_t k, std::string* svc) {
    *svc = "p1";
    const uint32_t id = k % 64;
    // Each stream's data runs on without gaps: packets 0, 64 and 128 all belong to stream 0, at
    // offsets 0, 1000 and 2000.
    const uint64_t off = (k / 64) * 1000ull;
    return std::vector<Piece>{{id, off, Pattern(500, k)}, {id, off + 500, Pattern(500, k + 1)}};
  });
  uint64_t parked = 0;
  OnQ(B(), [&] {
    parked = B().trans->parked_bytes;
    EXPECT_EQ(64u, B().trans->streams->count);
    EXPECT_EQ(64u, B().trans->unaccepted_streams);
  });
  // Checked from both sides: the bound holds, and less than 8192 bytes below it are unused, so the
  // phase really reached it.
  EXPECT_LE(parked, CIR_MXTP_TRANS_MAX_PARKED_BYTES);
  EXPECT_GT(parked, CIR_MXTP_TRANS_MAX_PARKED_BYTES - 8192u) << "the first phase fills the bound";
  const size_t a1 = settle();
  // Phase 2: ten thousand more stream keys with 10 MB of data.
  flood(10000, [](uint32_t k, std::string* svc) {
    *svc = "s" + std::to_string(k / 1000);
    // Packet 2345 belongs to stream 345 of service "s2". Ten services with ids 0 to 999 give ten
    // thousand different keys while each id stays in the valid range.
    const uint32_t id = k % 1000;
    return std::vector<Piece>{{id, 0, Pattern(500, k)}, {id, 500, Pattern(500, k + 1)}};
  });
  // The streams and the parked bytes are the same as after the first phase, and at least the 20000
  // elements of this phase were counted as dropped.
  OnQ(B(), [&] {
    EXPECT_EQ(64u, B().trans->streams->count);
    EXPECT_EQ(parked, B().trans->parked_bytes);
    EXPECT_GE(B().trans->dropped_elems, 20000u);
  });
  const size_t a2 = settle();
  // Beyond the bound, 10 MB for unknown streams left less behind than a
  // quarter of what reaching the bound took.
  ASSERT_GT(a1, a0);
  // The sizes are unsigned, so a shrinking heap is taken as 0 instead of wrapping round to a huge
  // growth.
  EXPECT_LT(a2 > a1 ? a2 - a1 : 0, (a1 - a0) / 4) << "a0=" << a0 << " a1=" << a1 << " a2=" << a2;
  EXPECT_EQ(64u, Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING).size()) << "one announcement per stream";
  // Rejecting them frees what they parked and their places: a new stream
  // is taken and announced again.
  for (uint32_t id = 0; id < 64; ++id) EXPECT_TRUE(cir_mxtp_trans_reject_incoming_sess(B().trans, id, "p1", "no"));
  // Both counters must return to exactly 0. A remainder would take room from later streams for as
  // long as the transport lives.
  OnQ(B(), [&] {
    EXPECT_EQ(0u, B().trans->unaccepted_streams);
    EXPECT_EQ(0u, B().trans->parked_bytes);
  });
  PutRtp(B(), RtpOf(fzone_, ++pn, "p2", {{7, 0, Pattern(500, 1)}}));
  Flush();
  OnQ(B(), [&] {
    EXPECT_EQ(1u, B().trans->unaccepted_streams);
    EXPECT_GT(B().trans->parked_bytes, 0u);
  });
  EXPECT_EQ(65u, Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING).size());
}

// A stream can become known through a control element, before the kind of its data can be told.
// The announcement has to wait for the data, since it carries that kind.
TEST_F(TransFixture, AStreamFirstSeenWithoutDataIsAnnouncedByItsFirstData) {
  OpenLinked();
  cir_mxtp_sess_t* tx = TxSess(A(), 9, "late", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_NE(nullptr, tx);
  // A pause with nothing queued sends its control element alone.
  ASSERT_EQ(CIR_OK, cir_mxtp_sess_pause(tx));
  Run(40);
  // The stream already has its entry at B, in the state that waits for data, though no event was
  // published.
  OnQ(B(), [&] {
    cir_mxtp_stream_t* st = _cir_mxtp_trans_get_stream(B().trans, 9, "late", false);
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(CIR_MXTP_STREAM_AWAITING_DATA, st->announce);
  });
  EXPECT_TRUE(Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING).empty());
  ASSERT_EQ(CIR_OK, cir_mxtp_sess_resume(tx));
  Run(20);
  EXPECT_TRUE(Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING).empty()) << "controls alone announce nothing";
  ASSERT_EQ(CIR_OK, Send(tx, Pattern(1500, 9)));
  Run(20);
  // A second frame after the announcement, to show that more data does not announce the stream
  // again.
  ASSERT_EQ(CIR_OK, Send(tx, Pattern(500, 10)));
  Run(20);
  const auto incoming = Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING, B().trans);
  ASSERT_EQ(1u, incoming.size());
  EXPECT_EQ(9u, incoming[0].args[0]);
  EXPECT_EQ(static_cast<uint64_t>(CIR_MXTP_SESS_RELIABLE_BYTE), incoming[0].args[2]);
  Sink sink;
  ASSERT_NE(nullptr, RxSess(B(), 9, "late", &sink));
  Run(40);
  std::vector<uint8_t> want = Pattern(1500, 9);
  const auto more = Pattern(500, 10);
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(want, sink.Joined());
}

// The missing time is found on the transport's queue and not by the caller: from another thread
// the call reports success, and the failure appears only in the log.
TEST_F(TransFixture, AFrameWithoutArrivalTimeFailsInTheReceiveLineAlone) {
  LogCapture cap;
  OpenPair();
  const std::vector<uint8_t> rtp = RtpOf(fzone_, 1, "svc", {{4, 0, Pattern(100, 4)}});
  cir_frame_t* f = cir_rtp_frame_create(fzone_, const_cast<uint8_t*>(rtp.data()), static_cast<uint32_t>(rtp.size()), 0);
  ASSERT_NE(nullptr, f);
  // Zero stands for a time that was not set; the packet is otherwise valid.
  f->desc.media_time = 0;
  EXPECT_EQ(CIR_OK, cir_mxtp_trans_put_rcvd_rtp(B().trans, f));  // posted: the line decides on the queue
  cir_frame_release(f, nullptr, "t");
  Flush();
  EXPECT_EQ(1, CountPart(cap, "Frame creation time was not set(RTP recieved time)."));
  EXPECT_TRUE(Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING).empty());
  // The same packet with its time goes through.
  EXPECT_EQ(CIR_OK, PutRtp(B(), rtp));
  Flush();
  // The number 1 is accepted this time, so the failed frame was turned away before its number was
  // noted; otherwise this packet would have been a duplicate.
  EXPECT_EQ(1u, Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING, B().trans).size());
  // On the transport's own queue the frame runs at once.
  OnQ(B(), [&] {
    std::vector<uint8_t> bytes = rtp;
    cir_frame_t* g = cir_rtp_frame_create(fzone_, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    g->desc.media_time = 0;
    cir_mxtp_trans_put_rcvd_rtp(B().trans, g);
    cir_frame_release(g, nullptr, "t");
    // Counted without a flush in between: the second log line is already there when the call
    // returns.
    EXPECT_EQ(2, CountPart(cap, "Frame creation time was not set(RTP recieved time)."));
  });
}

// Feeds 3000 damaged copies of real packets to B, whose streams are partly accepted and partly
// parked. Afterwards B must still be OPENED, within its bounds and able to receive a new stream.
TEST_F(TransFixture, MutatedAndTruncatedPacketsAreRefusedWithoutHarm) {
  OpenLinked();
  // Valid packets of every element kind a session sends, as seeds.
  cir_mxtp_sess_t* kinds[4];
  // k is both the offset of the stream id and the session type, so streams 20 to 23 cover the four
  // types.
  for (uint32_t k = 0; k < 4; ++k) {
    kinds[k] = TxSess(A(), 20 + k, "fz", k);
    ASSERT_NE(nullptr, kinds[k]);
    ASSERT_EQ(CIR_OK, Send(kinds[k], Pattern(1200, k)));
  }
  Run(30);
  Sink sink;
  ASSERT_NE(nullptr, RxSess(B(), 21, "fz", &sink));
  // A pause and a close with a reason add control elements to the seeds, next to data and
  // acknowledgements.
  ASSERT_EQ(CIR_OK, cir_mxtp_sess_pause(kinds[0]));
  ASSERT_EQ(CIR_OK, cir_mxtp_sess_close(kinds[3], "bye", 100));
  Run(100);
  std::vector<Sent> seeds = SentBy(A());
  const std::vector<Sent> acks = SentBy(B());
  seeds.insert(seeds.end(), acks.begin(), acks.end());
  ASSERT_GT(seeds.size(), 10u);

  // A fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 rng(90);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> pkt = seeds[rng() % seeds.size()].bytes;
    // Packets of either end reach B as if A had sent them.
    pkt[8] = 0x11, pkt[9] = 0x11, pkt[10] = 0x11, pkt[11] = 0x11;
    switch (rng() % 4) {
      case 0:  // cut anywhere behind the RTP header
        // Keeps between 12 bytes and the full length: a packet of 100 bytes gives 12 + 0 to 12 +
        // 88. The bare RTP header without payload is among the results.
        pkt.resize(12 + rng() % (pkt.size() - 11));
        break;
      case 1:  // flip bits
        // One to eight flips behind the RTP header. Two may hit the same bit and cancel out, which
        // only leaves a duplicate of a valid packet.
        for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) pkt[12 + rng() % (pkt.size() - 12)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 2:  // a byte of the MXTP header or an element's first bytes set at random
        // Limited to the first 24 bytes of the payload, where types and lengths sit; a change
        // there upsets the parsing more often than one in the stream data.
        pkt[12 + rng() % std::min<size_t>(pkt.size() - 12, 24)] = static_cast<uint8_t>(rng());
        break;
      default:  // a new sequence number and random bytes
        // Bytes 2 and 3 are the RTP sequence number, so the packet may appear far ahead of or
        // behind the others.
        pkt[2] = static_cast<uint8_t>(rng()), pkt[3] = static_cast<uint8_t>(rng());
        pkt[12 + rng() % (pkt.size() - 12)] = static_cast<uint8_t>(rng());
        break;
    }
    PutRtp(B(), pkt);
    // Advances 2 ms per 100 packets, 60 ms in total, so the ticks also run between the damaged
    // packets.
    if (i % 100 == 99) Run(2);
  }
  Run(50);
  EXPECT_EQ(CIR_MXTP_TRANS_OPENED, State(B()));
  OnQ(B(), [&] {
    EXPECT_LE(B().trans->unaccepted_streams, CIR_MXTP_TRANS_MAX_UNACCEPTED);
    EXPECT_LE(B().trans->parked_bytes, CIR_MXTP_TRANS_MAX_PARKED_BYTES);
  });
  // B still takes a new stream from A.
  cir_mxtp_sess_t* after = TxSess(A(), 40, "after", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_EQ(CIR_OK, Send(after, Pattern(3000, 40)));
  Run(40);
  Sink sink40;
  ASSERT_NE(nullptr, RxSess(B(), 40, "after", &sink40));
  // Longer than the other waits, to leave time for retransmissions after the disturbed packet
  // numbers.
  Run(200);
  EXPECT_EQ(Pattern(3000, 40), sink40.Joined());
}

}  // namespace
