// Big-data transfer between two instances over loopback sessions: cutting
// and pacing, reassembly in any order, the receiver's refusals, the single
// outcome report and both time-outs.
#include "signalling/umbel/qrn_umbel_bd.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_bd_int.h"
#include "signalling/umbel/qrn_umbel_big_data.h"
#include "signalling/umbel/tests/qrn_umbel_sess_pair.h"
#include "signalling/umbel/tests/qrn_umbel_test_params.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

constexpr uint64_t kMs = static_cast<uint64_t>(OSM_NS_PER_MS);

struct RxBigData {
  uint32_t msg_id;
  uint32_t content_type;
  std::string data;
};

struct TxResult {
  uint32_t msg_id;
  uint32_t content_type;
  uint32_t result;
  int32_t code;
  std::string phrase;
};

// A sender's failure report.
void ExpectNok(const TxResult& r, int32_t code, const std::string& phrase) {
  EXPECT_EQ(r.result, uint32_t{QRN_RESULT_NOK});
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(r.phrase, phrase);
}

// What one instance's owner saw; filled on the queue, read by the test.
struct BdEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<RxBigData> rx;
  std::vector<TxResult> results;
  int refuse_code = 0;  // non-zero: the owner refuses received messages with it

  // Generous: a megabyte under the sanitizers on a busy machine.
  template <class P>
  bool Wait(P pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(30), pred);
  }
  bool WaitResults(size_t n) {
    return Wait([&] { return results.size() >= n; });
  }
  bool WaitRx(size_t n) {
    return Wait([&] { return rx.size() >= n; });
  }
  std::vector<TxResult> Results() {
    std::lock_guard<std::mutex> g(mu);
    return results;
  }
  std::vector<RxBigData> Rx() {
    std::lock_guard<std::mutex> g(mu);
    return rx;
  }
};

void OnRxBigData(qrn_umbel_t*, uint32_t msg_id, uint32_t content_type, const qrn_bytes_view_t* data, int* failed,
                 int* rel_code, void* user) {
  auto* ev = static_cast<BdEvents*>(user);
  std::lock_guard<std::mutex> g(ev->mu);
  ev->rx.push_back({msg_id, content_type, std::string(reinterpret_cast<const char*>(data->data), data->length)});
  if (ev->refuse_code != 0) {
    *failed = 1;
    *rel_code = ev->refuse_code;
  }
  ev->cv.notify_all();
}

void OnBigDataResult(qrn_umbel_t*, uint32_t msg_id, uint32_t content_type, qrn_result_t* result, void* user) {
  auto* ev = static_cast<BdEvents*>(user);
  std::lock_guard<std::mutex> g(ev->mu);
  const char* phrase = qrn_result_get_phrase(result);
  ev->results.push_back({msg_id, content_type, qrn_result_get_result(result), qrn_result_get_code(result),
                         phrase != nullptr ? phrase : ""});
  ev->cv.notify_all();
}

// Content with a pattern that shows misplaced fragments.
std::string Pattern(size_t n, uint32_t seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 1024 * 7 + seed) & 0xff);
  return s;
}

// A fragment as a peer would send it; a negative number leaves that field out.
struct Frag {
  int64_t msg_id = -1;
  int64_t frg_no = -1;
  int64_t frg_cnt = -1;
  int64_t req_intv = -1;
  int64_t content_type = -1;
  std::string contents;
  bool has_contents = true;
};

std::string PackFrag(uint64_t dst, const Frag& f) {
  qrn_umbel_big_data_req_t* r = qrn_umbel_big_data_req_create();
  if (f.msg_id >= 0) qrn_umbel_big_data_req_set_msg_id(r, static_cast<uint32_t>(f.msg_id));
  if (f.frg_no >= 0) qrn_umbel_big_data_req_set_frg_no(r, static_cast<uint32_t>(f.frg_no));
  if (f.frg_cnt >= 0) qrn_umbel_big_data_req_set_frg_cnt(r, static_cast<uint32_t>(f.frg_cnt));
  if (f.req_intv >= 0) qrn_umbel_big_data_req_set_req_intv(r, static_cast<uint32_t>(f.req_intv));
  if (f.content_type >= 0) qrn_umbel_big_data_req_set_contents_type(r, static_cast<uint32_t>(f.content_type));
  if (f.has_contents) {
    // Set directly: the setter drops an empty view, and a peer may send one.
    CcBigDataReq* pb = qrn_umbel_ops::pb(r);
    pb->has_contents = 1;
    pb->contents.data = f.contents.empty() ? nullptr : qrn_pb_memdup(f.contents.data(), f.contents.size());
    pb->contents.len = f.contents.size();
  }
  qrn_umbel_msg_t* m = qrn_umbel_big_data_req_get_container(r);
  qrn_umbel_msg_set_cid(m, "abc");
  qrn_umbel_msg_set_src_chan_id(m, 4242);
  qrn_umbel_msg_set_dst_chan_id(m, dst);
  std::string out = UmbelPack(m);
  qrn_umbel_big_data_req_release(r);
  return out;
}

struct SentFrag {
  uint32_t msg_id = 0, frg_no = 0, frg_cnt = 0, req_intv = 0, content_type = 0;
  std::string contents;
};

SentFrag Decode(const UmbelCaptured& c) {
  SentFrag f;
  qrn_umbel_msg_t* m = UmbelUnpack(c.msg_id, c.body);
  EXPECT_NE(m, nullptr);
  if (m == nullptr) return f;
  auto* o = static_cast<qrn_umbel_big_data_req_t*>(qrn_umbel_msg_get_submsg(m));
  EXPECT_TRUE(qrn_umbel_big_data_req_get_msg_id(o, &f.msg_id));
  EXPECT_TRUE(qrn_umbel_big_data_req_get_frg_no(o, &f.frg_no));
  EXPECT_TRUE(qrn_umbel_big_data_req_get_frg_cnt(o, &f.frg_cnt));
  EXPECT_TRUE(qrn_umbel_big_data_req_get_req_intv(o, &f.req_intv));
  EXPECT_TRUE(qrn_umbel_big_data_req_get_contents_type(o, &f.content_type));
  f.contents = Str(qrn_umbel_big_data_req_get_contents(o));
  qrn_umbel_msg_release(m);
  return f;
}

// A final big-data answer packed for the raw tap.
std::string PackAnswer(uint32_t result, uint32_t code, const char* phrase) {
  qrn_umbel_big_data_rsp_t* s = qrn_umbel_big_data_rsp_create(true);
  qrn_umbel_big_data_rsp_set_result(s, result);
  if (result != QRN_RESULT_OK) {
    qrn_umbel_big_data_rsp_set_rel_code(s, code);
    qrn_umbel_big_data_rsp_set_rel_phrase(s, phrase);
  }
  qrn_umbel_msg_t* m = qrn_umbel_big_data_rsp_get_container(s);
  qrn_umbel_msg_set_cid(m, "abc");
  std::string out = UmbelPack(m);
  qrn_umbel_big_data_rsp_release(s);
  return out;
}

void Answer(qrn_sess_t* s, int32_t req_id, const std::string& body) {
  qrn_sess_send_rsp(s, req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

class UmbelBdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osm_init();
    pair_ = std::make_unique<UmbelSessPair>();
    ASSERT_NE(pair_->client(), nullptr);
    SetTestComm(&comm_);
    SetTestUe(&ue_);
  }
  void TearDown() override {
    for (qrn_umbel_t* u : made_) {
      std::string label = u->obj.label;
      pair_->Run([&] { qrn_umbel_unregister_events(u); });
      qrn_umbel_release(u);
      // Every transfer has ended, so the instance goes at once.
      EXPECT_TRUE(UmbelSessPair::Eventually([&] { return cap_.HasPart("umbel[" + label + "] is released"); }))
          << label;
    }
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    pair_.reset();
  }

  qrn_umbel_t* Make(BdEvents* ev, bool with_rx = true) {
    qrn_umbel_handler_t h{};
    if (with_rx) h.on_rx_big_data = OnRxBigData;
    h.on_big_data_result = OnBigDataResult;
    h.user_data = ev;
    qrn_umbel_t* u = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm_, &ue_, &h, pair_->queue());
    EXPECT_NE(u, nullptr);
    if (u != nullptr) made_.push_back(u);
    return u;
  }

  // A on the client session, B on the server session, channels up.
  void MakePair(bool b_with_rx = true) {
    a_ = Make(&ev_a_);
    b_ = Make(&ev_b_, b_with_rx);
    ASSERT_TRUE(a_ && b_);
    ASSERT_NE(pair_->OpenServer(), nullptr);
    pair_->Establish(a_, b_);
  }

  // A alone, its channel established towards a peer no instance has: the
  // tap sees its fragments and answers them as the test says.
  void MakeSenderToTap() {
    a_ = Make(&ev_a_);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(pair_->OpenServer(), nullptr);
    pair_->Run([&] {
      a_->peer_chan_id = 999999;
      a_->chan_state = QRN_UMBEL_CHAN_ESTABLISHED;
    });
  }

  int32_t Send(qrn_umbel_t* u, qrn_sess_t* s, const std::string& data, uint32_t intv_ms,
               uint32_t ct = QRN_CONTENT_TYPE_USER_DATA) {
    int32_t id = 0;
    pair_->Run([&] {
      qrn_bytes_view_t v = View(data);
      id = qrn_umbel_send_big_data(u, s, ct, &v, intv_ms);
    });
    return id;
  }

  // A raw fragment from the server session to instance `dst`; the answer's
  // result (none when no final answer came within 5 s).
  struct RawAnswer {
    bool answered = false;
    uint32_t result = 99;
    int32_t code = 0;
    std::string phrase;
  };
  RawAnswer SendFrag(uint64_t dst, const Frag& f) {
    RawAnswer out;
    int32_t id = pair_->SendRaw(pair_->OpenServer(), 0x2155, PackFrag(dst, f));
    EXPECT_GT(id, 0);
    if (!pair_->WaitRawState(id, REQ_COMPLETED)) return out;
    for (const auto& st : pair_->RawStates(id)) {
      if (st.first != REQ_COMPLETED) continue;
      qrn_umbel_msg_t* m = UmbelUnpack(0x2255, st.second);
      EXPECT_NE(m, nullptr);
      if (m == nullptr) return out;
      qrn_result_t* r = qrn_umbel_msg_get_result(m);
      out.answered = true;
      out.result = qrn_result_get_result(r);
      out.code = qrn_result_get_code(r);
      out.phrase = qrn_result_get_phrase(r) != nullptr ? qrn_result_get_phrase(r) : "";
      qrn_umbel_msg_release(m);
    }
    return out;
  }

  size_t RxCount(qrn_umbel_t* u) {
    size_t n = 0;
    pair_->Run([&] { n = osm_array_get_count(u->bd_rx); });
    return n;
  }
  size_t TxCount(qrn_umbel_t* u) {
    size_t n = 0;
    pair_->Run([&] { n = osm_array_get_count(u->bd_tx); });
    return n;
  }

  // Big-data requests the tap saw, decoded.
  std::vector<SentFrag> Sent() {
    std::vector<SentFrag> out;
    for (const auto& c : pair_->ServerRequests())
      if (c.msg_id == 0x2155) out.push_back(Decode(c));
    return out;
  }

  LogCapture cap_{5};
  std::unique_ptr<UmbelSessPair> pair_;
  qrn_umbel_comm_param_t comm_{};
  qrn_umbel_ue_param_t ue_{};
  std::vector<qrn_umbel_t*> made_;
  BdEvents ev_a_, ev_b_;
  qrn_umbel_t* a_ = nullptr;
  qrn_umbel_t* b_ = nullptr;
};

// Sizes around the fragment limits: the cut (count and sizes), the fields of
// every fragment on the wire, the joined content at the receiver and one OK
// report at the sender.
TEST_F(UmbelBdTest, ContentIsCutPacedAndJoined) {
  MakePair();
  const struct {
    size_t size;
    std::vector<size_t> sizes;  // empty: all fragments 1024
    uint32_t frg_cnt;
  } cases[] = {
      {1, {1}, 1}, {1024, {1024}, 1}, {1025, {513, 512}, 2}, {2049, {684, 684, 681}, 3}, {5000, {}, 5},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data = Pattern(c.size, static_cast<uint32_t>(c.size));
    int32_t id = Send(a_, pair_->client(), data, 1, QRN_CONTENT_TYPE_FEAT_SET);
    ASSERT_GT(id, 0);
    // The logged cut size is size / count + 1, at most 1024.
    size_t frg_sz = std::min<size_t>(c.size / c.frg_cnt + 1, 1024);
    EXPECT_TRUE(cap_.HasPart("umbel[" + std::string(a_->obj.label) + "] sending big data (sz=" +
                             std::to_string(c.size) + " frg_cnt=" + std::to_string(c.frg_cnt) +
                             " frg_sz=" + std::to_string(frg_sz) + ")"));
    ASSERT_TRUE(ev_a_.WaitResults(seen + 1));
    ASSERT_TRUE(ev_b_.WaitRx(seen + 1));
    TxResult res = ev_a_.Results()[seen];
    EXPECT_EQ(res.msg_id, static_cast<uint32_t>(id));
    EXPECT_EQ(res.content_type, uint32_t{QRN_CONTENT_TYPE_FEAT_SET});
    EXPECT_EQ(res.result, uint32_t{QRN_RESULT_OK});
    RxBigData rx = ev_b_.Rx()[seen];
    EXPECT_EQ(rx.msg_id, static_cast<uint32_t>(id));
    EXPECT_EQ(rx.content_type, uint32_t{QRN_CONTENT_TYPE_FEAT_SET});
    EXPECT_TRUE(rx.data == data);
    ++seen;

    std::vector<SentFrag> sent = Sent();
    std::vector<SentFrag> mine;
    for (const auto& f : sent)
      if (f.msg_id == static_cast<uint32_t>(id)) mine.push_back(f);
    ASSERT_EQ(mine.size(), c.frg_cnt);
    std::string joined;
    for (uint32_t i = 0; i < mine.size(); ++i) {
      EXPECT_EQ(mine[i].frg_no, i);
      EXPECT_EQ(mine[i].frg_cnt, c.frg_cnt);
      EXPECT_EQ(mine[i].req_intv, 1u);
      EXPECT_EQ(mine[i].content_type, uint32_t{QRN_CONTENT_TYPE_FEAT_SET});
      EXPECT_EQ(mine[i].contents.size(), c.sizes.empty() ? (i + 1 < c.frg_cnt ? 1001 : 996) : c.sizes[i]);
      joined += mine[i].contents;
    }
    EXPECT_TRUE(joined == data);
  }
  EXPECT_EQ(ev_a_.Results().size(), seen);  // one report per message
  EXPECT_EQ(TxCount(a_), 0u);
  EXPECT_EQ(RxCount(b_), 0u);
  EXPECT_TRUE(cap_.HasPart("big-data req is completely responded [msgid="));
  EXPECT_TRUE(cap_.HasPart("] is notified"));
}

// The largest content: one megabyte is cut into 1024 fragments of 1024
// bytes, in order, before anything goes out (the whole paced transfer is
// measured by the benchmark). The sender's channel is still establishing, so
// the first tick fails the message and nothing is sent.
TEST_F(UmbelBdTest, MegabyteIsCutIntoFullFragments) {
  a_ = Make(&ev_a_);
  ASSERT_NE(a_, nullptr);
  std::string data = Pattern(1048576, 7);
  std::vector<std::pair<uint32_t, std::string>> cut;
  uint32_t frg_cnt = 0;
  pair_->Run([&] {
    a_->chan_state = QRN_UMBEL_CHAN_ESTABLISHING;
    qrn_bytes_view_t v = View(data);
    ASSERT_GT(qrn_umbel_send_big_data(a_, pair_->client(), QRN_CONTENT_TYPE_USER_DATA, &v, 1), 0);
    ASSERT_EQ(osm_array_get_count(a_->bd_tx), 1u);
    auto* ctx = static_cast<qrn_umbel_bd_tx_ctx_t*>(osm_array_obj_get(a_->bd_tx, 0));
    frg_cnt = ctx->frg_cnt;
    for (int32_t i = 0; i < static_cast<int32_t>(osm_array_get_count(ctx->tx_waiting)); ++i) {
      auto* f = static_cast<qrn_umbel_bd_tx_frg_t*>(osm_array_obj_get(ctx->tx_waiting, i));
      cut.emplace_back(f->frg_no, std::string(reinterpret_cast<const char*>(f->data), f->size));
    }
  });
  EXPECT_EQ(frg_cnt, 1024u);
  ASSERT_EQ(cut.size(), 1024u);
  std::string joined;
  for (uint32_t i = 0; i < cut.size(); ++i) {
    EXPECT_EQ(cut[i].first, i);
    EXPECT_EQ(cut[i].second.size(), 1024u);
    joined += cut[i].second;
  }
  EXPECT_TRUE(joined == data);
  EXPECT_TRUE(cap_.HasPart("sending big data (sz=1048576 frg_cnt=1024 frg_sz=1024)"));
  ASSERT_TRUE(ev_a_.WaitResults(1));
  ExpectNok(ev_a_.Results()[0], 216, "bd-send-fail");
}

// Argument faults and the size limit: nothing is sent, nothing reported.
TEST_F(UmbelBdTest, RefusedArgumentsSendNothing) {
  MakePair();
  std::string big(1048577, 'x');
  EXPECT_EQ(Send(a_, pair_->client(), big, 1), QRN_ERR_BUFF_TOO_SHORT);
  EXPECT_TRUE(HasAssert(cap_, "qrn_umbel_send_big_data", "too big data size. sz=1048577 frg_cnt=1025"));
  EXPECT_EQ(Send(a_, pair_->client(), "", 1), QRN_ERR_INVALID_PARAM);
  EXPECT_EQ(Send(nullptr, pair_->client(), "x", 1), QRN_ERR_INVALID_PARAM);
  EXPECT_EQ(Send(a_, nullptr, "x", 1), QRN_ERR_INVALID_PARAM);
  int32_t rc = 0;
  pair_->Run([&] { rc = qrn_umbel_send_big_data(a_, pair_->client(), 0, nullptr, 1); });
  EXPECT_EQ(rc, QRN_ERR_INVALID_PARAM);
  EXPECT_TRUE(cap_.HasPart("cannot send big-data. invalid param. umbel="));
  EXPECT_EQ(TxCount(a_), 0u);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(ev_a_.Results().empty());
}

// Two messages back to back: consecutive ids, fragments interleaved on the
// wire, each joined apart at the receiver. An interval of 0 paces at 1 ms.
TEST_F(UmbelBdTest, BackToBackMessagesInterleaveAndStayApart) {
  MakePair();
  std::string d1 = Pattern(3000, 1), d2 = Pattern(2500, 2);
  // Both sends in one task of the session's queue: otherwise a delayed test
  // thread can let the first message's fragments all go before the second
  // message is handed over.
  int32_t id1 = 0, id2 = 0;
  pair_->Run([&] {
    qrn_bytes_view_t v1 = View(d1), v2 = View(d2);
    id1 = qrn_umbel_send_big_data(a_, pair_->client(), QRN_CONTENT_TYPE_USER_DATA, &v1, 0);
    id2 = qrn_umbel_send_big_data(a_, pair_->client(), QRN_CONTENT_TYPE_USER_DATA, &v2, 0);
  });
  ASSERT_GT(id1, 0);
  EXPECT_EQ(id2, id1 + 1);
  ASSERT_TRUE(ev_b_.WaitRx(2));
  ASSERT_TRUE(ev_a_.WaitResults(2));
  for (const auto& rx : ev_b_.Rx()) EXPECT_TRUE(rx.data == (rx.msg_id == static_cast<uint32_t>(id1) ? d1 : d2));
  std::vector<SentFrag> sent = Sent();
  ASSERT_EQ(sent.size(), 6u);
  size_t first_of_2 = 0, last_of_1 = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].req_intv, 1u);
    if (sent[i].msg_id == static_cast<uint32_t>(id2) && first_of_2 == 0) first_of_2 = i;
    if (sent[i].msg_id == static_cast<uint32_t>(id1)) last_of_1 = i;
  }
  EXPECT_LT(first_of_2, last_of_1);
  for (const auto& r : ev_a_.Results()) EXPECT_EQ(r.result, uint32_t{QRN_RESULT_OK});
}

// A one-fragment message is delivered on arrival, without a reassembly
// timer, and its answer carries the owner's verdict back to the sender.
TEST_F(UmbelBdTest, OwnerVerdictOnSingleFragmentReachesSender) {
  MakePair();
  ev_b_.refuse_code = 413;
  int32_t id = Send(a_, pair_->client(), "small", 1);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(ev_a_.WaitResults(1));
  ExpectNok(ev_a_.Results()[0], 413, "big-data-req-failed");
  ASSERT_EQ(ev_b_.Rx().size(), 1u);
  EXPECT_EQ(ev_b_.Rx()[0].data, "small");
  EXPECT_EQ(RxCount(b_), 0u);
}

// Fragments 2, 0, 1 are joined in number order; a repeated fragment is not
// counted twice and its later bytes win; the earliest transaction sequence
// is the one reported.
TEST_F(UmbelBdTest, OutOfOrderAndRepeatedFragmentsReassemble) {
  MakePair();
  uint64_t dst = a_->id;
  auto frag = [](uint32_t no, const std::string& s) {
    Frag f;
    f.msg_id = 777;
    f.frg_no = no;
    f.frg_cnt = 3;
    f.req_intv = 100;
    f.content_type = QRN_CONTENT_TYPE_CHANNEL_INFO;
    f.contents = s;
    return f;
  };
  const struct {
    uint32_t no;
    const char* bytes;
  } order[] = {{2, "-two"}, {0, "zero-old"}, {0, "zero"}, {1, "-one"}};
  for (const auto& o : order) {
    RawAnswer a = SendFrag(dst, frag(o.no, o.bytes));
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.result, uint32_t{QRN_RESULT_OK}) << o.no;
  }
  ASSERT_TRUE(ev_a_.WaitRx(1));
  RxBigData rx = ev_a_.Rx()[0];
  EXPECT_EQ(rx.msg_id, 777u);
  EXPECT_EQ(rx.content_type, uint32_t{QRN_CONTENT_TYPE_CHANNEL_INFO});
  EXPECT_EQ(rx.data, "zero-one-two");
  EXPECT_TRUE(cap_.HasPart("overwriting frg"));
  EXPECT_TRUE(cap_.HasPart("RX big-data assembling [msgid:777,ct=9("));
  EXPECT_TRUE(cap_.HasPart(",total_frg=3,assembled=2,curr_frg=0]"));  // the repeat did not count
  EXPECT_EQ(RxCount(a_), 0u);
  // Later fragments came with higher sequences: the first one's stays the
  // earliest and is the one the delivery reports.
  std::vector<std::string> updates;
  for (const auto& l : cap_.Lines())
    if (l.text.find("RX big-data update earliest seqno [msgid:777,") != std::string::npos) updates.push_back(l.text);
  ASSERT_EQ(updates.size(), 1u);
  const std::string key = "updated-earliest:";
  size_t at = updates[0].find(key);
  ASSERT_NE(at, std::string::npos);
  std::string seq = updates[0].substr(at + key.size(), updates[0].find(']', at) - at - key.size());
  EXPECT_NE(updates[0].find("curr-earliest:0,"), std::string::npos);
  EXPECT_TRUE(cap_.HasPart("RX big-data[msgid:777,seqno:" + seq + ",ct=9("));
}

// Faulty fragments are dropped and answered NOK INVALID_MSG; a fault in a
// later fragment leaves the collected ones intact.
TEST_F(UmbelBdTest, FaultyFragmentsAreRefused) {
  MakePair();
  uint64_t dst = a_->id;
  auto good = [](int64_t id, int64_t no, int64_t cnt, const std::string& s) {
    Frag f;
    f.msg_id = id;
    f.frg_no = no;
    f.frg_cnt = cnt;
    f.req_intv = 5;
    f.content_type = QRN_CONTENT_TYPE_USER_DATA;
    f.contents = s;
    return f;
  };
  struct Case {
    const char* name;
    Frag f;
    const char* log;
  };
  Frag no_id = good(-1, 0, 2, "x");
  Frag no_cnt = good(901, 0, -1, "x");
  Frag no_ct = good(902, 0, 2, "x");
  no_ct.content_type = -1;
  Frag no_no = good(903, -1, 2, "x");
  Frag empty = good(905, 0, 2, "");
  Frag absent = good(906, 0, 2, "");
  absent.has_contents = false;
  const Case cases[] = {
      {"no msg_id", no_id, "cannot process rx big-data-req, msg-id is not vaild"},
      {"no frg_cnt", no_cnt, "cannot get frg_cnt field in big-data req"},
      {"no contents_type", no_ct, "cannot get contents_type field in big-data req"},
      {"no frg_no", no_no, "cannot get frg_no field in big-data"},
      {"frg_no == frg_cnt", good(904, 3, 3, "x"), "strange big data req. frg-no invalid. no=3 cnt=3"},
      {"empty contents", empty, "cannot get data in big-data req. data-sz:0 frg-no:0 msgid:905"},
      {"no contents", absent, "cannot get data in big-data req. data-sz:0 frg-no:0 msgid:906"},
      {"long contents", good(907, 0, 2, std::string(1025, 'y')),
       "cannot get data in big-data req. data-sz:1025 frg-no:0 msgid:907"},
      {"too many fragments", good(908, 0, 1025, "x"), "cannot support big-data frg cnt more than 1024 (msg=1025)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawAnswer a = SendFrag(dst, c.f);
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.result, uint32_t{QRN_RESULT_NOK});
    EXPECT_EQ(a.code, 112);
    EXPECT_TRUE(cap_.HasPart(c.log));
    EXPECT_EQ(RxCount(a_), 0u);  // no context stays behind
  }
  // In a context being collected: the faulty one is refused, the rest kept.
  EXPECT_EQ(SendFrag(dst, good(910, 0, 2, "first")).result, uint32_t{QRN_RESULT_OK});
  RawAnswer bad = SendFrag(dst, good(910, 2, 2, "x"));
  EXPECT_EQ(bad.result, uint32_t{QRN_RESULT_NOK});
  EXPECT_EQ(bad.code, 112);
  EXPECT_EQ(RxCount(a_), 1u);
  EXPECT_EQ(SendFrag(dst, good(910, 1, 2, "+second")).result, uint32_t{QRN_RESULT_OK});
  ASSERT_TRUE(ev_a_.WaitRx(1));
  EXPECT_EQ(ev_a_.Rx()[0].data, "first+second");
  EXPECT_EQ(ev_a_.Rx().size(), 1u);
}

// Without an owner's handler the message is still joined, logged as not
// notified, and every fragment answered OK.
TEST_F(UmbelBdTest, NoReceiveHandlerStillAnswersOk) {
  MakePair(/*b_with_rx=*/false);
  int32_t id = Send(a_, pair_->client(), Pattern(1500), 1);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(ev_a_.WaitResults(1));
  EXPECT_EQ(ev_a_.Results()[0].result, uint32_t{QRN_RESULT_OK});
  EXPECT_TRUE(cap_.HasPart("RX big-data[msgid:" + std::to_string(id) + ",ct=8(") &&
              cap_.HasPart(")] cannot be notified, no callback"));
  EXPECT_EQ(RxCount(b_), 0u);
}

// Fifty messages are collected at a time; the fifty-first is refused NOK,
// and the fifty complete normally afterwards.
TEST_F(UmbelBdTest, FiftyFirstConcurrentReceptionIsRefused) {
  MakePair();
  uint64_t dst = a_->id;
  auto frag = [](uint32_t id, uint32_t no) {
    Frag f;
    f.msg_id = id;
    f.frg_no = no;
    f.frg_cnt = 2;
    f.req_intv = 1;
    f.content_type = QRN_CONTENT_TYPE_USER_DATA;
    f.contents = "m" + std::to_string(id) + "/" + std::to_string(no);
    return f;
  };
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(SendFrag(dst, frag(5000 + i, 0)).result, uint32_t{QRN_RESULT_OK}) << i;
  EXPECT_EQ(RxCount(a_), 50u);
  RawAnswer r = SendFrag(dst, frag(5050, 0));
  EXPECT_EQ(r.result, uint32_t{QRN_RESULT_NOK});
  EXPECT_EQ(r.code, 112);
  EXPECT_TRUE(cap_.HasPart("umbel[" + std::string(a_->obj.label) + "] processing too many RX big-data contexts (50)"));
  EXPECT_EQ(RxCount(a_), 50u);
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(SendFrag(dst, frag(5000 + i, 1)).result, uint32_t{QRN_RESULT_OK}) << i;
  ASSERT_TRUE(ev_a_.WaitRx(50));
  EXPECT_EQ(ev_a_.Rx()[7].data, "m5007/0m5007/1");
  EXPECT_EQ(RxCount(a_), 0u);
}

// A NOK answer to fragment 0 ends the message at once: one failure report,
// no further fragments, the answer to fragment 1 only logged.
TEST_F(UmbelBdTest, NegativeAnswerToFirstFragmentEndsTheSend) {
  // No instance answers: the tap does, holding fragment 0 until 1 arrives.
  ASSERT_NO_FATAL_FAILURE(MakeSenderToTap());
  std::vector<int32_t> held;
  pair_->server_answer = [&held](qrn_sess_t* s, const UmbelCaptured& req) {
    held.push_back(req.req_id);
    if (held.size() != 2) return;
    Answer(s, held[0], PackAnswer(QRN_RESULT_NOK, 216, "busy"));
    Answer(s, held[1], PackAnswer(QRN_RESULT_OK, 0, nullptr));
  };
  // Fragment 1 goes 150 ms after 0; fragment 2 would go 150 ms after that.
  int32_t id = Send(a_, pair_->client(), Pattern(5 * 1024), 150);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(ev_a_.WaitResults(1));
  TxResult r = ev_a_.Results()[0];
  EXPECT_EQ(r.msg_id, static_cast<uint32_t>(id));
  ExpectNok(r, 216, "busy");
  ASSERT_TRUE(UmbelSessPair::Eventually([&] { return cap_.HasPart("] is not found"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past two more intervals
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(ev_a_.Results().size(), 1u);
  EXPECT_EQ(TxCount(a_), 0u);
  pair_->Run([] {});
  pair_->Run([&] { pair_->server_answer = nullptr; });
}

// A fragment that cannot be sent (channel still establishing) ends the
// message with NOK NO_RESOURCE "bd-send-fail".
TEST_F(UmbelBdTest, UnsendableFragmentFailsTheMessage) {
  a_ = Make(&ev_a_);
  ASSERT_NE(a_, nullptr);
  pair_->Run([&] { a_->chan_state = QRN_UMBEL_CHAN_ESTABLISHING; });
  int32_t id = Send(a_, pair_->client(), Pattern(3000), 1);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(ev_a_.WaitResults(1));
  ExpectNok(ev_a_.Results()[0], 216, "bd-send-fail");
  EXPECT_TRUE(cap_.HasPart("cannot send big-data req(-1/"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ev_a_.Results().size(), 1u);
  EXPECT_EQ(TxCount(a_), 0u);
}

// A fragment never answered: after the transaction time-out the sender
// reports NOK REQ_TIMEOUT "bd-request-timeout", once. Driven by the dispatch
// test clock.
TEST_F(UmbelBdTest, DroppedFragmentMakesTheSenderFail) {
  ASSERT_NO_FATAL_FAILURE(MakeSenderToTap());
  pair_->server_answer = [](qrn_sess_t* s, const UmbelCaptured& req) {
    if (Decode(req).frg_no != 1) Answer(s, req.req_id, PackAnswer(QRN_RESULT_OK, 0, nullptr));
  };
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  int32_t id = Send(a_, pair_->client(), Pattern(3000), 10);
  ASSERT_GT(id, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pair_->WaitServerRequests(static_cast<size_t>(i) + 1)) << i;
    kdispatch_testclock_advance(10 * kMs);
  }
  ASSERT_TRUE(UmbelSessPair::Eventually([&] { return cap_.HasPart("all big-data is sent. msg_id=" + std::to_string(id)); }));
  pair_->Run([] {});
  EXPECT_TRUE(ev_a_.Results().empty());
  kdispatch_testclock_advance(9000 * kMs);
  pair_->Run([] {});
  EXPECT_TRUE(ev_a_.Results().empty());
  kdispatch_testclock_advance(2000 * kMs);
  ASSERT_TRUE(ev_a_.WaitResults(1));
  ExpectNok(ev_a_.Results()[0], 115, "bd-request-timeout");
  EXPECT_EQ(TxCount(a_), 0u);
  pair_->Run([] {});
  pair_->Run([&] { pair_->server_answer = nullptr; });
  kdispatch_testclock_advance(30000 * kMs);  // let the server transactions end
  pair_->Run([] {});
  EXPECT_EQ(ev_a_.Results().size(), 1u);
}

// The reassembly time-out: frg_cnt x interval + 10 s (intervals clamped to
// 1 ms .. 60 s, in 64 bits); at 100 ms x 3 it fires 10,300 ms after the
// first fragment, drops the message silently, and a late fragment starts
// over.
TEST_F(UmbelBdTest, ReassemblyTimesOut) {
  EXPECT_EQ(_qrn_umbel_bd_rx_timeout_ms(3, true, 100), 10300u);
  EXPECT_EQ(_qrn_umbel_bd_rx_timeout_ms(3, true, 0), 10003u);
  EXPECT_EQ(_qrn_umbel_bd_rx_timeout_ms(2, true, 100000), 130000u);
  EXPECT_EQ(_qrn_umbel_bd_rx_timeout_ms(1024, true, UINT32_MAX), 1024ull * 60000 + 10000);
  EXPECT_EQ(_qrn_umbel_bd_rx_timeout_ms(5, false, 0), 10000u);

  MakePair();
  uint64_t dst = a_->id;
  Frag f;
  f.msg_id = 4321;
  f.frg_no = 0;
  f.frg_cnt = 3;
  f.req_intv = 100;
  f.content_type = QRN_CONTENT_TYPE_FEAT_SET;
  f.contents = "part";
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  EXPECT_EQ(SendFrag(dst, f).result, uint32_t{QRN_RESULT_OK});
  EXPECT_EQ(RxCount(a_), 1u);
  kdispatch_testclock_advance(10299 * kMs);
  EXPECT_EQ(RxCount(a_), 1u);
  EXPECT_FALSE(cap_.HasPart("assemble failed. timeout"));
  kdispatch_testclock_advance(1 * kMs);
  pair_->Run([] {});
  EXPECT_EQ(RxCount(a_), 0u);
  EXPECT_TRUE(cap_.HasPart("RX big-data[msgid:4321,ct=6(" ) &&
              cap_.HasPart(",total_frg=3,assembled=1] assemble failed. timeout"));
  // A late fragment of the same message starts a new context with its own timer.
  f.frg_no = 1;
  EXPECT_EQ(SendFrag(dst, f).result, uint32_t{QRN_RESULT_OK});
  EXPECT_EQ(RxCount(a_), 1u);
  kdispatch_testclock_advance(10300 * kMs);
  pair_->Run([] {});
  EXPECT_EQ(RxCount(a_), 0u);
  EXPECT_TRUE(ev_a_.Rx().empty());
  kdispatch_testclock_advance(30000 * kMs);  // let the server transactions end
  pair_->Run([] {});
}

}  // namespace
