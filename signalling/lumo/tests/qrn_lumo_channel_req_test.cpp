#include "signalling/lumo/qrn_lumo_channel_req.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signalling/lumo/tests/qrn_lumo_channel_fixture.h"
#include "signalling/qrn_codes.h"
#include "signalling/testing/qrn_loopback_pair.h"

namespace {

// Two multiplex channels facing each other over one loopback session pair,
// bridged with each other's ids, as a call's channel and its server's.
class LumoRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(pair_.client(), nullptr);
    server_ = pair_.OpenServer();
    ASSERT_NE(server_, nullptr);
    zone_ = osm_zone_create("lumo-req-test");
    a_ = qrn_lumo_channel_create("chan_a", pair_.queue(), zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "call-9", nullptr,
                                 pair_.client());
    b_ = qrn_lumo_channel_create("chan_b", pair_.queue(), zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "call-9", nullptr,
                                 server_);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    ra_.Attach(a_);
    rb_.Attach(b_);
    ASSERT_TRUE(Bridge(a_, b_->hdr.src_chan_id));
    ASSERT_TRUE(Bridge(b_, a_->hdr.src_chan_id));
    ASSERT_TRUE(ra_.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
    ASSERT_TRUE(rb_.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
    ra_.Clear();
    rb_.Clear();
  }
  void TearDown() override {
    DumpLogOnFailure(log_);
    ra_.Clear();
    rb_.Clear();
    qrn_lumo_channel_release(a_);
    qrn_lumo_channel_release(b_);
    osm_obj_release_default(zone_);
  }
  static bool Bridge(qrn_lumo_channel_t* ch, uint64_t peer) {
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = peer;
    qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
    return qrn_lumo_channel_bridge(ch, &info);
  }
  // Sends a raw media-channel report from the client session with the given header.
  void RawReport(uint16_t msg_id, const qrn_lumo_msg_hdr_t& hdr, const void* body) {
    qrn_lumo_msg_t* m = qrn_lumo_msg_create(nullptr, zone_, msg_id, &hdr, body);
    ASSERT_NE(m, nullptr);
    const auto* p = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(m));
    pair_.Run([&] { EXPECT_EQ(qrn_sess_send_report(pair_.client(), msg_id, p->data, p->len), 0); });
    qrn_lumo_msg_release(m);
  }
  std::vector<ChEvent> Received(ChRecorder& r) {
    std::vector<ChEvent> out;
    for (const auto& e : r.Events())
      if (e.event == QRN_LUMO_CHANNEL_EVT_RECVED_MSG) out.push_back(e);
    return out;
  }

  LogCapture log_{5};
  qrn_loopback::SessPair pair_;
  qrn_sess_t* server_ = nullptr;
  osm_zone_t* zone_ = nullptr;
  qrn_lumo_channel_t* a_ = nullptr;
  qrn_lumo_channel_t* b_ = nullptr;
  ChRecorder ra_;
  ChRecorder rb_;
};

// A STRM REQ reaches the other side as RECVED_MSG; its answer with
// send_strm_rsp travels in that request's transaction and comes back as one
// REQ_COMPLETED event with the decoded response; a later close does not
// cancel it.
TEST_F(LumoRequests, StreamRequestAnsweredInItsTransaction) {
  qrn_lumo_strm_req_t entry{0, 1001, 3, 1, 1, {{2, 0}, {3, 2}}, 2};
  const qrn_lumo_strm_req_list_t list{&entry, 1, 17};
  qrn_lumo_msg_t* req = qrn_lumo_channel_send_strm_req(a_, &list);
  ASSERT_NE(req, nullptr);
  EXPECT_TRUE(qrn_lumo_msg_is_user_msg(req));
  EXPECT_GT(qrn_lumo_msg_get_req_id(req), 0u);

  ASSERT_TRUE(rb_.WaitCount(QRN_LUMO_CHANNEL_EVT_RECVED_MSG, 1));
  ChEvent got = rb_.First(QRN_LUMO_CHANNEL_EVT_RECVED_MSG);
  ASSERT_NE(got.msg, nullptr);
  EXPECT_EQ(qrn_lumo_msg_get_msg_id(got.msg), QRN_LUMO_MSGID_STRM_REQ);
  EXPECT_TRUE(qrn_lumo_msg_is_user_msg(got.msg));
  const auto* body = static_cast<const qrn_lumo_strm_req_list_t*>(qrn_lumo_msg_get_body(got.msg));
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->count, 1u);
  EXPECT_EQ(body->seq, 17u);
  EXPECT_EQ(body->reqs[0].srcid, 1001u);
  EXPECT_EQ(body->reqs[0].layer_count, 2u);

  qrn_lumo_strm_info_t info{1, 1001, 3, 0};
  const qrn_lumo_strm_rsp_t rsp{0, 200, "ok", &info, 1};
  ASSERT_TRUE(qrn_lumo_channel_send_strm_rsp(b_, got.msg, &rsp));
  EXPECT_TRUE(log_.HasPart("channel(chan_b) sent completed rsp msg(MSGID_MC_STRM_REQ), desc=chan_b"));

  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : ra_.Events())
      if (e.event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST && e.req_state == REQ_COMPLETED) return true;
    return false;
  }));
  size_t completed = 0;
  for (const auto& e : ra_.Events()) {
    ASSERT_EQ(e.event, QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST);
    EXPECT_EQ(e.req, req);
    if (e.req_state != REQ_COMPLETED) {
      EXPECT_TRUE(e.req_state == REQ_TRYING || e.req_state == REQ_PROCEEDING);
      EXPECT_EQ(completed, 0u);  // nothing after the final state
      continue;
    }
    completed++;
    ASSERT_NE(e.rsp, nullptr);
    EXPECT_EQ(qrn_lumo_msg_get_msg_id(e.rsp), QRN_LUMO_MSGID_STRM_FRSP);
    EXPECT_TRUE(qrn_lumo_msg_is_user_msg(e.rsp));
    const auto* r = static_cast<const qrn_lumo_strm_rsp_t*>(qrn_lumo_msg_get_body(e.rsp));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rel_code, 200u);
    ASSERT_EQ(r->count, 1u);
    EXPECT_EQ(r->infos[0].state, 1u);
    EXPECT_EQ(r->infos[0].srcid, 1001u);
  }
  EXPECT_EQ(completed, 1u);
  pair_.Run([&] { EXPECT_TRUE(a_->reqs->empty()); });

  const qrn_lumo_close_rpt_t close{};
  ASSERT_TRUE(qrn_lumo_channel_close(a_, &close));
  ASSERT_TRUE(ra_.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1));
  for (const auto& e : ra_.Events()) EXPECT_FALSE(e.event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST && e.req_state == REQ_TIMEOUT);
  qrn_lumo_msg_release(req);
}

// Closing a BRIDGED channel with two user requests in flight posts two
// REQ_TIMEOUT events, then one CLOSED; a second close posts nothing.
TEST_F(LumoRequests, CloseCancelsRequestsInFlight) {
  const qrn_lumo_join_req_t join{0, "relay-path", nullptr, nullptr, nullptr, 0, nullptr, 0};
  qrn_lumo_msg_t* r1 = qrn_lumo_channel_send_join_req(a_, &join);
  qrn_lumo_data_t data{false, true, 4, reinterpret_cast<const uint8_t*>("abc"), 3};
  qrn_lumo_msg_t* r2 = qrn_lumo_channel_send_data_req(a_, &data);
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  ASSERT_TRUE(rb_.WaitCount(QRN_LUMO_CHANNEL_EVT_RECVED_MSG, 2));  // delivered, left unanswered

  const qrn_lumo_close_rpt_t body{0, 1, "normal", "ue"};
  ASSERT_TRUE(qrn_lumo_channel_close(a_, &body));
  EXPECT_FALSE(qrn_lumo_channel_close(a_, &body));
  ASSERT_TRUE(ra_.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1));
  pair_.Run([] {});
  std::vector<ChEvent> tail;
  for (const auto& e : ra_.Events())
    if (!(e.event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST && e.req_state != REQ_TIMEOUT)) tail.push_back(e);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[0].event, QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST);
  EXPECT_EQ(tail[0].req, r1);
  EXPECT_EQ(tail[0].rsp, nullptr);
  EXPECT_EQ(tail[1].event, QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST);
  EXPECT_EQ(tail[1].req, r2);
  EXPECT_EQ(tail[2].event, QRN_LUMO_CHANNEL_EVT_CLOSED);
  EXPECT_EQ(tail[2].nok, 0u);
  // A multiplex channel sends no CLOSE report: the other side stays BRIDGED.
  EXPECT_EQ(qrn_lumo_channel_get_state(b_), QRN_LUMO_CHANNEL_BRIDGED);
  EXPECT_EQ(qrn_lumo_channel_send_strm_req(a_, nullptr), nullptr);
  EXPECT_TRUE(log_.HasPart("argument strm_req is null"));
  qrn_lumo_msg_release(r1);
  qrn_lumo_msg_release(r2);
}

// A call drives its channels from its own work queue, which is the
// channels' queue: a request sent and a close made from a task of that queue
// run in place, without the work queue's overtaken-tasks warning.
TEST_F(LumoRequests, OperationsFromTheChannelsOwnQueueRunInPlace) {
  qrn_lumo_msg_t* req = nullptr;
  bool closed = false;
  pair_.Run([&] {
    qrn_lumo_data_t data{false, true, 4, reinterpret_cast<const uint8_t*>("abc"), 3};
    req = qrn_lumo_channel_send_data_req(a_, &data);
    const qrn_lumo_close_rpt_t body{0, 1, "normal", "ue"};
    closed = qrn_lumo_channel_close(a_, &body);
  });
  ASSERT_NE(req, nullptr);
  EXPECT_TRUE(closed);
  ASSERT_TRUE(ra_.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1));
  EXPECT_FALSE(log_.HasPart("This causes in-ordered tasks"));
  qrn_lumo_msg_release(req);
}

// CHECK reports with the right ids arrive as RECVED_MSG; one with a wrong
// dst_chan_id is dropped; a CLOSE report changes nothing.
TEST_F(LumoRequests, ReportsAreCheckedByChannelId) {
  const qrn_lumo_check_rpt_t probe{4, 1, 2, 10, 111, 0, 0, 0, false};
  ASSERT_TRUE(qrn_lumo_channel_send_check_rpt(a_, &probe));
  ASSERT_TRUE(rb_.WaitCount(QRN_LUMO_CHANNEL_EVT_RECVED_MSG, 1));

  qrn_lumo_check_rpt_t wrong = probe;
  wrong.seq = 2;
  RawReport(QRN_LUMO_MSGID_CHECK_RPT, qrn_lumo_msg_hdr_t{"call-9", a_->hdr.src_chan_id, b_->hdr.src_chan_id + 1},
            &wrong);
  const qrn_lumo_close_rpt_t bye{0, 7, "bye", "peer"};
  RawReport(QRN_LUMO_MSGID_CLOSE_RPT, qrn_lumo_msg_hdr_t{"call-9", a_->hdr.src_chan_id, b_->hdr.src_chan_id}, &bye);
  qrn_lumo_check_rpt_t last = probe;
  last.seq = 3;
  RawReport(QRN_LUMO_MSGID_CHECK_RPT, qrn_lumo_msg_hdr_t{"call-9", a_->hdr.src_chan_id, b_->hdr.src_chan_id}, &last);
  ASSERT_TRUE(rb_.WaitCount(QRN_LUMO_CHANNEL_EVT_RECVED_MSG, 2));
  pair_.Run([] {});
  std::vector<uint32_t> seqs;
  for (const auto& e : Received(rb_)) {
    EXPECT_EQ(qrn_lumo_msg_get_msg_id(e.msg), QRN_LUMO_MSGID_CHECK_RPT);
    seqs.push_back(static_cast<const qrn_lumo_check_rpt_t*>(qrn_lumo_msg_get_body(e.msg))->seq);
  }
  EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(qrn_lumo_channel_get_state(b_), QRN_LUMO_CHANNEL_BRIDGED);
  EXPECT_TRUE(log_.HasPart("received an unknown message has invalid channel id"));
}

// A multiplex reopen ends the requests in flight, takes the new peer id and
// session, and posts no event of its own.
TEST_F(LumoRequests, MultiplexReopenEndsRequestsInFlight) {
  const qrn_lumo_ch_chg_req_t chg{nullptr, 0};
  qrn_lumo_msg_t* r1 = qrn_lumo_channel_send_ch_chg_req(a_, &chg);
  ASSERT_NE(r1, nullptr);
  qrn_lumo_bridge_info_t bridge{};
  bridge.chan_id = 555;
  const qrn_lumo_channel_reopen_arg_t arg{pair_.client(), &bridge};
  ASSERT_TRUE(qrn_lumo_channel_reopen(a_, &arg));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : ra_.Events())
      if (e.event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST && e.req_state == REQ_TIMEOUT) return true;
    return false;
  }));
  EXPECT_EQ(a_->hdr.dst_chan_id, 555u);
  EXPECT_EQ(qrn_lumo_channel_get_session(a_), pair_.client());
  EXPECT_EQ(qrn_lumo_channel_get_state(a_), QRN_LUMO_CHANNEL_BRIDGED);
  for (const auto& e : ra_.Events()) EXPECT_EQ(e.event, QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST);
  qrn_lumo_msg_release(r1);
}

// A shared session's work already queued when the users' last reference
// goes (a request's final state that names the channel without holding it)
// still finds the channel's memory: it goes behind that work. The task
// below stands for such a completion, queued just before the release.
TEST_F(LumoRequests, ReleaseLeavesWorkQueuedBeforeItAChannelToRead) {
  const qrn_lumo_data_t data{false, true, 4, reinterpret_cast<const uint8_t*>("abc"), 3};
  qrn_lumo_msg_t* req = qrn_lumo_channel_send_data_req(a_, &data);
  ASSERT_NE(req, nullptr);
  FinalizerProbe fin;
  fin.Attach(a_);
  struct Seen {
    qrn_lumo_channel_t* ch;
    bool released = false;
    uint32_t state = 99;
  } seen{a_};
  pair_.Run([&] {
    osm_workqueue_async(
        pair_.queue(),
        [](void* arg) {
          auto* s = static_cast<Seen*>(arg);
          s->released = s->ch->released;
          s->state = qrn_lumo_channel_get_state(s->ch);
        },
        &seen);
    qrn_lumo_channel_release(a_);
  });
  a_ = nullptr;
  ASSERT_TRUE(WaitFor([&] { return fin.calls.load() == 1; }));
  EXPECT_TRUE(seen.released);
  EXPECT_EQ(seen.state, QRN_LUMO_CHANNEL_BRIDGED);
  qrn_lumo_msg_release(req);
}

}  // namespace
