// Two calls of one process joined end to end through the scripted server's
// relay mode (see mrl_call_e2e_fixture.h): both reach COMM with mirrored
// keys and release together, and stream control and audio cross the relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_int.h"
#include "callengine/call/tests/mrl_call_e2e_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

// For both crypto suites: both calls reach COMM with the path established,
// the initiator's encryption key is the responder's decryption key and the
// other way round, and a disconnect by one party releases both, the other
// with the releaser's code.
TEST_F(CallE2e, BothPartiesReachCommWithMirroredKeysAndReleaseTogether) {
  struct Case {
    bool e2ee;
    bool initiator_ends;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.e2ee ? "E2EE" : "SRTP");
    ASSERT_NO_FATAL_FAILURE(Connect(c.e2ee));
    std::vector<uint8_t> keys[2][2];  // [initiator, responder][enc, dec]
    bool e2ee[2] = {false, false};
    int i = 0;
    for (mrl_call_t* call : {init_, resp_}) {
      OnQueue(call, [&] {
        int32_t type = 0;
        osm_bytes_t *enc = nullptr, *dec = nullptr;
        ASSERT_TRUE(mrl_halden_calc_crypto_key(call->halden, &type, &enc, &dec));
        keys[i][0] = Bytes(enc);
        keys[i][1] = Bytes(dec);
        e2ee[i] = mrl_halden_is_e2ee_enabled(call->halden);
      });
      ++i;
    }
    EXPECT_EQ(e2ee[0], c.e2ee);
    EXPECT_EQ(e2ee[1], c.e2ee);
    EXPECT_EQ(keys[0][0].size(), 30u);
    EXPECT_EQ(keys[0][0], keys[1][1]);
    EXPECT_EQ(keys[0][1], keys[1][0]);
    EXPECT_NE(keys[0][0], keys[0][1]);
    ASSERT_NO_FATAL_FAILURE(Release(c.initiator_ends ? init_ : resp_));
  }
}

// A STRM_CTRL START of the initiator's audio set crosses the bridged media
// channels to the responder and is answered back; audio frames put into the
// initiator's send stream for one second arrive at the responder's receive
// stream as SRTP packets it authenticates and counts.
TEST_F(CallE2e, StreamControlAndAudioCrossTheRelay) {
  ASSERT_NO_FATAL_FAILURE(Connect(false));
  const size_t reqs = relay_.Forwarded(QRN_LUMO_MSGID_DATA_REQ).size();
  const size_t rsps = relay_.Forwarded(QRN_LUMO_MSGID_DATA_FRSP).size();
  int32_t sent = 0;
  OnQueue(init_, [&] {
    mrl_media_arr_for_each(_mrl_call_get_media_arr(init_), [&](mrl_media_t* m) {
      if (mrl_media_get_type(m) == MRL_MEDIA_AUDIO) sent = mrl_media_start(m, MRL_DIR_SEND);
    });
  });
  EXPECT_GT(sent, 0);
  // The START as the responder received it, and its answer to the initiator.
  bool start_seen = false;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<SigRelay::Item> items = relay_.Forwarded(QRN_LUMO_MSGID_DATA_REQ);
    for (size_t k = reqs; k < items.size() && !start_seen; ++k) {
      if (items[k].to != SigRelay::Side::kResponder) continue;
      mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_pkt_parse(nullptr, reinterpret_cast<const uint8_t*>(items[k].body.data()),
                                                       items[k].body.size());
      start_seen = cmd && mrl_call_mcmmd_get_type(cmd) == MRL_CALL_MCMMD_TYPE_STRM_CTRL &&
                   mrl_call_mcmmd_strm_ctrl_get_ctrl(cmd) == MRL_CALL_MCMMD_STRM_CTRL_START &&
                   mrl_call_mcmmd_strm_ctrl_get_media_type(cmd) == MRL_MEDIA_AUDIO;
      mrl_call_mcmmd_release(cmd);
    }
    return start_seen;
  }));
  // The answer is a STRM_CTRL of the audio set too.
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<SigRelay::Item> items = relay_.Forwarded(QRN_LUMO_MSGID_DATA_FRSP);
    bool answered = false;
    for (size_t k = rsps; k < items.size() && !answered; ++k) {
      if (items[k].to != SigRelay::Side::kInitiator) continue;
      mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_pkt_parse(nullptr, reinterpret_cast<const uint8_t*>(items[k].body.data()),
                                                       items[k].body.size());
      answered = cmd && mrl_call_mcmmd_get_type(cmd) == MRL_CALL_MCMMD_TYPE_STRM_CTRL &&
                 mrl_call_mcmmd_strm_ctrl_get_media_type(cmd) == MRL_MEDIA_AUDIO;
      mrl_call_mcmmd_release(cmd);
    }
    return answered;
  })) << "no answer to the START reached the initiator";

  mrl_stream_t* tx = AudioStream(init_, MRL_DIR_SEND);
  mrl_stream_t* rx = AudioStream(resp_, MRL_DIR_RECV);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(rx, nullptr);
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_state(tx) == MRL_STREAM_STATE_STARTED; }))
      << mrl_stream_state_str(mrl_stream_get_state(tx));
  LogCapture log(3);
  const size_t media_before = relay_.Forwarded(SigRelay::kMedia).size();
  // 10-ms frames of a 440 Hz tone at 48 kHz, paced in real time for 1 s.
  std::vector<float> pcm(480);
  for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = 0.3f * std::sin(2 * 3.14159265f * 440.0f * k / 48000.0f);
  const mrl_audio_frame_t frame{0, 48000, pcm.data(), pcm.size() * sizeof(float)};
  auto next = std::chrono::steady_clock::now();
  int accepted = 0;
  for (int k = 0; k < 100; ++k) {
    accepted += mrl_stream_audio_send(tx, &frame) ? 1 : 0;
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  EXPECT_GT(accepted, 90);
  // Some packets crossed the relay, and the receive stream counted them.
  EXPECT_TRUE(WaitFor([&] { return mrl_stream_get_counters(rx).packets > 0; }))
      << relay_.Forwarded(SigRelay::kMedia).size() - media_before << " media packets forwarded";
  EXPECT_GT(relay_.Forwarded(SigRelay::kMedia).size(), media_before);
  EXPECT_FALSE(log.HasPart("Failed to unprotect srtp"));
  mrl_stream_release(tx);
  mrl_stream_release(rx);
  ASSERT_NO_FATAL_FAILURE(Release(init_));
}

}  // namespace
