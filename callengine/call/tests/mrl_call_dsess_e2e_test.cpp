// A reliable data session between two calls of one process joined end to
// end through the scripted server's relay mode (see mrl_call_e2e_fixture.h),
// on the real data sessions and data transports: the initiator's send
// session and the receive session the responder opens when the stream's
// offer arrives carry seeded-random messages whole, in order and with their
// flag bytes and timestamps, also while the relay drops a seeded share of
// the media packets it forwards between the calls.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/tests/mrl_call_e2e_fixture.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/stream/mrl_data_sess.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

constexpr char kSvc[] = "app";
constexpr uint32_t kStreamId = 500;

class CallDsessE2e : public CallE2e {
 protected:
  struct Frame {
    std::string bytes;
    uint64_t ts;
    uint8_t flag;
  };

  void SetUp() override {
    CallE2e::SetUp();
    media_ = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;
    data_cb_ = OnData;
    data_user_ = this;
  }
  void TearDown() override {
    if (rx_) mrl_data_sess_release(rx_);
    CallE2e::TearDown();
  }

  // The responder opens the receive session of the offered stream from its
  // data event, as an application does.
  static void OnData(mrl_call_t* call, mrl_call_data_evt_t* e, void* user) {
    auto* self = static_cast<CallDsessE2e*>(user);
    if (e->evt != MRL_DATA_SESS_EVT_INCOMING || call != self->resp_) return;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      self->offers_.emplace_back(e->u.incoming.svc_id ? e->u.incoming.svc_id : "", e->u.incoming.stream_id);
      if (self->rx_) return;
    }
    mrl_data_sess_t* rx =
        mrl_call_data_sess_rx_create(call, e->u.incoming.svc_id, e->u.incoming.stream_id, OnFrame, self);
    if (rx && !mrl_data_sess_open(rx, nullptr, nullptr)) {
      mrl_data_sess_release(rx);
      rx = nullptr;
    }
    std::lock_guard<std::mutex> g(self->mu_);
    self->rx_ = rx;
  }
  static void OnFrame(mrl_data_sess_t*, mrl_data_sess_rcvd_data_t* d, void* user) {
    auto* self = static_cast<CallDsessE2e*>(user);
    std::lock_guard<std::mutex> g(self->mu_);
    self->frames_.push_back(Frame{std::string(reinterpret_cast<const char*>(d->data), d->len), d->timestamp, d->flag});
  }
  size_t Received() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_.size();
  }

  // Sends `msg` as message `i` (timestamp 1000 + i, flag i * 31); a send
  // the full queue refuses is tried again shortly, for up to 5 s.
  static bool Send(mrl_data_sess_t* tx, const std::string& msg, size_t i) {
    const mrl_data_sess_send_frm_t f{msg.data(), static_cast<uint32_t>(msg.size()), 1000 + i,
                                     static_cast<uint8_t>(i * 31)};
    for (int t = 0; t < 5000; ++t) {
      if (mrl_data_sess_send_frame(tx, &f)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::mutex mu_;
  std::vector<std::pair<std::string, uint32_t>> offers_;
  mrl_data_sess_t* rx_ = nullptr;
  std::vector<Frame> frames_;
};

// One set-up, two batches of 10,000 messages of 1 to 1200 bytes: without
// loss and with the relay dropping 5 % of the media packets it forwards
// (seeded). Each batch arrives complete, in order and byte-identical, with
// each message's flag and timestamp; in the lossy batch the relay's counts
// show about 5 % of the packets dropped.
TEST_F(CallDsessE2e, ReliableMessagesCrossTheRelayWholeAndInOrderAlsoWithSeededLoss) {
  ASSERT_NO_FATAL_FAILURE(Connect(false));
  // Both calls negotiated the data session and opened their data transports.
  for (mrl_call_t* call : {init_, resp_}) {
    bool negoed = false, has_bit = false;
    OnQueue(call, [&] {
      negoed = mrl_halden_is_data_sess_negoed(call->halden);
      has_bit = (call->negoed_media & MRL_MEDIA_DATA) != 0;
    });
    EXPECT_TRUE(negoed);
    EXPECT_TRUE(has_bit);
    ASSERT_TRUE(WaitFor([&] {
      int32_t st = -1;
      OnQueue(call, [&] {
        if (call->mxtp_trans) st = static_cast<int32_t>(mrl_mxtp_trans_get_status(call->mxtp_trans));
      });
      return st == MRL_MXTP_TRANS_OPENED;
    })) << Describe(call);
  }

  mrl_data_sess_t* tx = mrl_call_data_sess_tx_create(init_, kSvc, kStreamId, MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE);
  ASSERT_NE(tx, nullptr);
  ASSERT_TRUE(mrl_data_sess_open(tx, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return mrl_data_sess_get_status(tx) == MRL_DATA_SESS_STATUS_OPENED; }))
      << mrl_data_sess_get_status(tx);

  struct Batch {
    double loss;
    uint32_t seed;
  };
  constexpr size_t kCount = 10000;
  std::mt19937 rng(11);
  size_t next = 0;  // index of the next message over both batches
  for (const Batch b : {Batch{0.0, 0}, Batch{0.05, 29}}) {
    SCOPED_TRACE(b.loss);
    std::vector<std::string> sent;
    sent.reserve(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      std::string m(1 + rng() % 1200, '\0');
      for (char& c : m) c = static_cast<char>(rng());
      sent.push_back(std::move(m));
    }
    relay_.SetMediaLoss(b.loss, b.seed);
    const SigRelay::MediaCount before = relay_.MediaCounts();
    const size_t base = Received();
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kCount; ++i) {
      ASSERT_TRUE(Send(tx, sent[i], next + i)) << i;
      if (next + i == 0) {
        // The stream's first message brings the offer to the responder.
        ASSERT_TRUE(WaitFor([&] {
          std::lock_guard<std::mutex> g(mu_);
          return rx_ && mrl_data_sess_get_status(rx_) == MRL_DATA_SESS_STATUS_OPENED;
        })) << "no receive session opened";
      }
    }
    // The transfer's pace is the data transport's rate and the machine's
    // load: wait as long as messages keep arriving, and fail when none has
    // come for 15 s.
    for (size_t seen = Received(); seen < base + kCount;) {
      WaitFor([&] { return Received() != seen; }, 15000);
      const size_t now = Received();
      ASSERT_NE(now, seen) << "stalled at " << now - base << " of " << kCount;
      seen = now;
    }
    relay_.SetMediaLoss(0, 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const SigRelay::MediaCount after = relay_.MediaCounts();
    const uint64_t packets = after.received - before.received;
    const uint64_t dropped = after.dropped - before.dropped;
    printf("batch loss %.2f: %zu messages in %.1f s, %llu media packets, %llu dropped\n", b.loss, kCount, secs,
           static_cast<unsigned long long>(packets), static_cast<unsigned long long>(dropped));
    {
      std::lock_guard<std::mutex> g(mu_);
      ASSERT_EQ(frames_.size(), base + kCount);
      size_t bad = 0, first_bad = kCount;
      for (size_t i = 0; i < kCount; ++i) {
        const Frame& f = frames_[base + i];
        if (f.bytes != sent[i] || f.flag != static_cast<uint8_t>((next + i) * 31) || f.ts != 1000 + next + i) {
          if (!bad) first_bad = i;
          ++bad;
        }
      }
      EXPECT_EQ(bad, 0u) << "first at " << first_bad;
    }
    // Several thousand packets crossed; the lossy batch lost 3 to 7 % of them.
    EXPECT_GT(packets, kCount / 4);
    if (b.loss > 0) {
      EXPECT_GE(dropped * 100, packets * 3) << dropped << " of " << packets;
      EXPECT_LE(dropped * 100, packets * 7) << dropped << " of " << packets;
    } else {
      EXPECT_EQ(dropped, 0u);
    }
    next += kCount;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    EXPECT_EQ(offers_, (std::vector<std::pair<std::string, uint32_t>>{{kSvc, kStreamId}}));
  }
  mrl_data_sess_release(tx);
  ASSERT_NO_FATAL_FAILURE(Release(init_));
}

}  // namespace
