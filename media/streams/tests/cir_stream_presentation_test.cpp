// The presentation streams with recording doubles of the encoder flow and
// the frame-sync buffer node: set and apply, the attribute defaults at
// creation and close, the make-attribute functions (FEC, key sizes), a
// receive open whose module fails, set-parameter and make-attribute from
// several threads while the queue applies, and the creation of the normal
// streams by direction.
#include "media/streams/cir_stream_presentation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_resolution.h"
#include "media/streams/cir_stream_create_by_dir.h"
#include "media/streams/cir_stream_presentation_int.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cirtest::RunOn;

// The doubles write here from the stream's queue while the test thread reads, so modify is touched
// only under mu. The open switch is atomic instead, because tests flip it directly between calls.
struct Calls {
  std::mutex mu;
  std::vector<std::vector<int64_t>> modify;  // key, values
  std::atomic<bool> fsb_open_fails{false};
};

// The record is allocated once and never deleted, so a module that is still closing at process
// exit can reach it. It outlives each test, which is why SetUp has to reset it.
Calls& C() {
  static Calls* c = new Calls();
  return *c;
}

// The argument list carries no types, so the reads must match in width and order what the stream
// pushes: an int key, then two 64-bit values for 0x1001, or one 32-bit value for other keys. An
// apply with 1200 kbps and 4000 ms is recorded as {0x1001, 1200, 4000}.
int32_t EncModify(cir_module_t*, uint32_t, va_list* args) {
  std::lock_guard<std::mutex> g(C().mu);
  const int key = va_arg(*args, int);
  if (key == 0x1001) {
    const int64_t kbps = va_arg(*args, int64_t);
    const int64_t intv = va_arg(*args, int64_t);
    C().modify.push_back({key, kbps, intv});
  } else {
    C().modify.push_back({key, va_arg(*args, int32_t)});
  }
  return CIR_OK;
}

// The switch is read at each open, so a test can make one open fail and let the next one on the
// same stream succeed.
bool FsbOpen(cir_module_t*, void*) { return !C().fsb_open_fails; }
bool Ok(cir_module_t*) { return true; }
int32_t PassOn(cir_module_t* m, const cir_origin_t*, cir_frame_t* f) { return cir_unit_send_frame(&m->unit, f); }

// Only the encoder double gets a control map. The buffer double has none, so a control that the
// receive stream hands to it ends in an error.
const cir_ctrl_map_entry_t kEncCtrl[] = {{CIR_MOD_CTRL_MODIFY, EncModify, nullptr}};

// The static initialiser registers the doubles once per process, however many tests call this. The
// definitions are static as well, so the addresses given to the factory stay valid after the
// lambda returns. A failed registration is remembered and fails the setup check of each later test
// too.
void RegisterDoubles() {
  static bool done = [] {
    static cir_module_def_t enc{};
    enc.name = "presentation_encoder";
    enc.class_word = "bmod";
    enc.priority = 60;
    enc.flags = CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_VIDEO | CIR_MOD_FLAG_TEST;
    enc.ops.on_media = PassOn;
    enc.ctrl_map = kEncCtrl;
    enc.ctrl_count = 1;
    static cir_module_def_t fsb{};
    fsb.name = "nd_pt_fsb";
    fsb.class_word = "bmod";
    fsb.priority = 60;
    fsb.flags = CIR_MOD_FLAG_VIDEO | CIR_MOD_FLAG_TEST;
    fsb.ops.open = FsbOpen;
    fsb.ops.close = Ok;
    fsb.ops.on_media = PassOn;
    const auto size = static_cast<int32_t>(sizeof(cir_module_t));
    return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "presentation_encoder", "bmod", size, &enc) &&
           cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "nd_pt_fsb", "bmod", size, &fsb);
  }();
  ASSERT_TRUE(done);
}

class PresentationStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    RegisterDoubles();
    q_ = cirtest::MakeQueue("pts_q");
    std::lock_guard<std::mutex> g(C().mu);
    C().modify.clear();
    C().fsb_open_fails = false;
  }
  // Streams are stopped, closed and released before the queue, because closing them still needs it
  // to run their work. The captured log is printed only for a failed test, limited to levels up to
  // 3.
  void TearDown() override {
    if (HasFailure())
      for (auto& l : log_.Lines())
        if (l.level <= 3) printf("log %s %s\n", l.tag.c_str(), l.text.c_str());
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_close_with_completion(s);
      cir_stream_release(s);
    }
    osm_taskqueue_release(q_);
  }
  // A null stream is passed through but not stored, so a failed creation reaches the test's own
  // check and TearDown need not look for nulls.
  cir_stream_t* Keep(cir_stream_t* s) {
    if (s) streams_.push_back(s);
    return s;
  }
  cir_stream_t* Tx() { return Keep(cir_stream_presentation_tx_create(nullptr, "pts", nullptr, q_, nullptr)); }
  cir_stream_t* Rx() { return Keep(cir_stream_presentation_rx_create(nullptr, "pts", nullptr, q_, nullptr)); }
  // Sends one control and returns the result its completion reports. The values go in as 64-bit
  // items in the order given, so for a set-parameter call the key comes first and its value
  // second.
  int32_t Ctrl(cir_stream_t* s, uint32_t id, std::initializer_list<uint64_t> values) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : values) osm_ova_put(p, v);
    struct Done {
      // The result starts at -1000, so a completion that never ran can be told from an ordinary
      // answer.
      std::atomic<int32_t> r{-1000};
      static void On(void* u, uint32_t result, osm_ova_t*) { static_cast<Done*>(u)->r = static_cast<int32_t>(result); }
    } d;
    cir_stream_ctrl_with_completion(s, id, p, &d, Done::On);
    // The completion writes into d on this stack frame. Running an empty block on the queue waits
    // for the control queued before it, so d is filled before it is read and is not written after
    // the function returns.
    RunOn(q_, [] {});
    osm_ova_release(p);
    return d.r;
  }
  std::vector<std::vector<int64_t>> Modify() {
    std::lock_guard<std::mutex> g(C().mu);
    return C().modify;
  }

  LogCapture log_;
  osm_taskqueue_t* q_ = nullptr;
  std::vector<cir_stream_t*> streams_;
};

// The cast relies on the common stream record standing at the start of the send record. Use it
// only on a stream made by Tx(), and read the pending values through it on the queue.
cir_stream_presentation_tx_t* TxOf(cir_stream_t* s) { return reinterpret_cast<cir_stream_presentation_tx_t*>(s); }

TEST_F(PresentationStreamTest, SetAndApply) {
  cir_stream_t* s = Tx();
  ASSERT_NE(nullptr, s);
  // An unknown key stores nothing.
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_SET_PARAM, {0x100004, 5}));
  EXPECT_TRUE(log_.Has("S.PT", "Invalid key [1048580]"));
  // The mask starts at 99 so that the 0 expected below can only come from the read on the queue.
  uint32_t mask = 99;
  RunOn(q_, [&] { mask = TxOf(s)->pending_mask; });
  EXPECT_EQ(0u, mask);
  // Apply with nothing pending still pushes the creation values.
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_APPLY, {}));
  // Only the bit rate and key-frame interval go out, as one call with the creation values 800 and
  // 2000. No 0x1002 call follows, since no QA tools value was pending.
  EXPECT_EQ((std::vector<std::vector<int64_t>>{{0x1001, 800, 2000}}), Modify());
  // Pending values: the QA tools go out as a second call.
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_SET_PARAM, {CIR_STREAM_PT_TX_KEY_TARGET_BITRATE, 1200}));
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_SET_PARAM, {CIR_STREAM_PT_TX_KEY_QA_TOOLS, 3}));
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_SET_PARAM, {CIR_STREAM_PT_TX_KEY_KFRAME_INTV_MS, 4000}));
  RunOn(q_, [&] { mask = TxOf(s)->pending_mask; });
  // 0xE is binary 1110: three bits, one for each key set above. Setting a key only marks it, and
  // the encoder hears of it at the next apply.
  EXPECT_EQ(0xEu, mask);
  log_.Clear();
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_APPLY, {}));
  // The record still holds the earlier apply as its first entry. The new apply joins bit rate and
  // interval in one 0x1001 call and sends the tools after it, although the tools were set before
  // the interval.
  EXPECT_EQ((std::vector<std::vector<int64_t>>{{0x1001, 800, 2000}, {0x1001, 1200, 4000}, {0x1002, 3}}), Modify());
  for (const char* line : {"Apply set values [0000000e]", "Changed TARGET_BITRATE from 800 to 1200",
                           "Changed QA_TOOLS from 0 to 3", "Changed KFRAME_INTV_MS from 2000 to 4000"})
    EXPECT_TRUE(log_.Has("S.PT", line)) << line;
  RunOn(q_, [&] { mask = TxOf(s)->pending_mask; });
  EXPECT_EQ(0u, mask);
}

TEST_F(PresentationStreamTest, DefaultsAtCreationAndClose) {
  const auto vga = static_cast<uint32_t>(cir_get_resolution_class_from_wxh(640, 480));
  // Expected defaults by direction. Width and resolution hold for both the source and the target
  // side, while codec and RTP differ between them: the send stream has RTP on its target, the
  // receive stream on neither side.
  struct Case {
    bool tx;
    uint32_t src_codec, tgt_codec, width, res, tgt_rtp;
  };
  const Case cases[] = {{true, CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_CODEC_TYPE_RVK3, 0, CIR_RESOLUTION_TYPE_HD, 1},
                        {false, CIR_VIDEO_CODEC_TYPE_COMPRESSED, CIR_VIDEO_CODEC_TYPE_RAW_I420, 640, vga, 0}};
  for (const Case& c : cases) {
    cir_stream_t* s = c.tx ? Tx() : Rx();
    ASSERT_NE(nullptr, s);
    // The first round checks the creation defaults, then opens and closes with other values. The
    // second round checks that close put the defaults back, and opens once more to show that the
    // stream is still usable.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(c.tx ? "tx" : "rx") + (round ? " after close" : " at creation"));
      const cir_stream_attr_t* a = cir_stream_get_attr(s);
      EXPECT_EQ(c.tx ? CIR_DIRECTION_TX : CIR_DIRECTION_RX, a->direction);
      for (const cir_media_attr_t* m : {&a->src_attr, &a->tgt_attr}) {
        EXPECT_EQ(CIR_MEDIA_TYPE_VIDEO, m->media_type);
        EXPECT_EQ(800u, m->u.video.target_kbps);
        EXPECT_EQ(1, m->u.video.exist_detail);
        EXPECT_EQ(c.width, m->u.video.width);
        EXPECT_EQ(c.res, m->u.video.resolution_type);
        EXPECT_EQ(15u, m->u.video.target_frm_rate);
      }
      EXPECT_EQ(c.src_codec, a->src_attr.u.video.codec_type);
      EXPECT_EQ(c.tgt_codec, a->tgt_attr.u.video.codec_type);
      EXPECT_EQ(0, a->src_attr.rtp.enabled);
      EXPECT_EQ(c.tgt_rtp, a->tgt_attr.rtp.enabled);
      if (c.tgt_rtp) {
        EXPECT_EQ(108u, a->tgt_attr.rtp.pt);
        EXPECT_EQ(90000u, a->tgt_attr.rtp.clock_rate);
      }
      // These values differ from the defaults in bit rate and size, 300 kbps and 320x240 against
      // 800 kbps, so anything open stored and close failed to reset shows up in the next round.
      cir_media_attr_t other{};
      other.media_type = CIR_MEDIA_TYPE_VIDEO;
      other.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
      other.u.video.target_kbps = 300;
      other.u.video.exist_detail = 1;
      other.u.video.width = 320;
      other.u.video.height = 240;
      ASSERT_TRUE(cir_stream_open(s, &other, &other));
      // No resolution type was given in the attribute, so the one found after open must have been
      // worked out from its width and height.
      EXPECT_EQ(static_cast<uint32_t>(cir_get_resolution_class_from_wxh(320, 240)),
                cir_stream_get_attr(s)->src_attr.u.video.resolution_type);
      ASSERT_TRUE(cir_stream_close_with_completion(s));
    }
  }
}

TEST_F(PresentationStreamTest, MakeAttributes) {
  cir_stream_t* s = Tx();
  cir_stream_t* r = Rx();
  ASSERT_NE(nullptr, s);
  ASSERT_NE(nullptr, r);
  cir_media_attr_t src{}, tgt{};
  // fec_pt is the argument and the rest is the expected outcome. A FEC payload type of 0 leaves
  // FEC off with zero sizes; 96 turns it on with a 3 by 3 matrix.
  struct FecCase {
    uint8_t fec_pt;
    uint8_t enabled;
    uint32_t pt, size;
  };
  for (const FecCase& c : {FecCase{0, 0, 0, 0}, FecCase{96, 1, 96, 3}}) {
    ASSERT_TRUE(cir_stream_presentation_tx_make_attr(s, 0xABC, CIR_VIDEO_CODEC_TYPE_RAW_I420,
                                                     CIR_VIDEO_CODEC_TYPE_RVK3, 1200, 15, CIR_RESOLUTION_TYPE_HD, 108,
                                                     c.fec_pt, 0, nullptr, 0, &src, &tgt));
    EXPECT_EQ(c.enabled, tgt.fec.enabled);
    EXPECT_EQ(c.pt, tgt.fec.pt);
    EXPECT_EQ(c.size, tgt.fec.width);
    EXPECT_EQ(c.size, tgt.fec.height);
    EXPECT_EQ(0xABCu, tgt.ssrc);
    EXPECT_EQ(1, tgt.rtp.enabled);
    EXPECT_EQ(90000u, tgt.rtp.clock_rate);
    EXPECT_EQ(static_cast<uint32_t>(cir_find_optimal_resolution_type(1200, 15, CIR_RESOLUTION_TYPE_HD)),
              tgt.u.video.resolution_type);
    EXPECT_EQ(0, src.rtp.enabled);
    EXPECT_EQ(0, src.u.video.exist_detail);
  }
  // Making attributes also changes the stream: the bit rate passed in becomes the one it holds,
  // and a later apply pushes that.
  EXPECT_EQ(1200, TxOf(s)->bitrate_kbps);
  // Keys: 31 bytes are taken, 32 refused with nothing written.
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i + 1);
  cir_media_attr_t rsrc{}, rtgt{};
  ASSERT_TRUE(cir_stream_presentation_tx_make_attr(s, 1, 0, 10, 900, 15, 3, 108, 0, 1, key, 31, &src, &tgt));
  EXPECT_EQ(31u, tgt.rtp.key_len);
  EXPECT_EQ(0, memcmp(key, tgt.rtp.key, 31));
  // On the receive side the packets arrive at the source, so the key, RTP and FEC settings land in
  // rsrc, while rtgt describes the raw output without RTP.
  ASSERT_TRUE(cir_stream_presentation_rx_make_attr(r, 2, 10, 108, 96, 1, key, 31, &rsrc, &rtgt));
  EXPECT_EQ(31u, rsrc.rtp.key_len);
  EXPECT_EQ(1, rsrc.rtp.enabled);
  EXPECT_EQ(96u, rsrc.fec.pt);
  EXPECT_EQ(0, rsrc.fec.enabled);  // the FEC flag stays the stream's
  EXPECT_EQ(CIR_VIDEO_CODEC_TYPE_RAW_I420, rtgt.u.video.codec_type);
  EXPECT_EQ(0, rtgt.rtp.enabled);
  // Both refused calls get their own pair of attributes filled with 0x5A. Comparing whole records
  // against a copy catches any write, even one that only clears a field.
  cir_media_attr_t marks[4];
  memset(marks, 0x5A, sizeof marks);
  cir_media_attr_t untouched[4];
  memcpy(untouched, marks, sizeof marks);
  log_.Clear();
  EXPECT_FALSE(cir_stream_presentation_tx_make_attr(s, 1, 0, 10, 2000, 15, 3, 108, 96, 1, key, 32, &marks[0],
                                                    &marks[1]));
  EXPECT_FALSE(cir_stream_presentation_rx_make_attr(r, 2, 10, 108, 96, 1, key, 32, &marks[2], &marks[3]));
  EXPECT_EQ(0, memcmp(untouched, marks, sizeof marks));
  // The refused call asked for 2000 kbps, yet the stream keeps the 900 of the last accepted one:
  // the key size is checked before the bit rate is stored.
  EXPECT_EQ(900, TxOf(s)->bitrate_kbps);
  EXPECT_TRUE(HasAssert(log_, "key_fits", "Invalid key size"));
  EXPECT_FALSE(cir_stream_presentation_tx_make_attr(nullptr, 1, 0, 10, 900, 15, 3, 108, 0, 0, nullptr, 0, &src,
                                                    &tgt));
  EXPECT_TRUE(HasAssert(log_, "cir_stream_presentation_tx_make_attr", "Invalid stream"));
}

// Set-parameter and both make-attribute functions from several threads
// while the stream's queue applies: each call's answer is whole, and the
// last apply pushes the bit rate the stream holds (run it under
// ThreadSanitizer too: the pending values and the applied bit rate are
// touched only on the queue).
TEST_F(PresentationStreamTest, SetParameterAndMakeAttributesFromThreadsWhileApplying) {
  cir_stream_t* s = Tx();
  cir_stream_t* r = Rx();
  ASSERT_NE(nullptr, s);
  ASSERT_NE(nullptr, r);
  constexpr uint32_t kCalls = 150;
  std::atomic<int> wrong{0};
  std::atomic<bool> applying{true};
  std::vector<std::thread> threads;
  // Each of these threads sets a single key with the values 1000 to 1149. The keys compete with
  // each other and with the apply thread, but each call must still return its own success.
  for (uint32_t k = 0; k < 3; ++k)
    threads.emplace_back([&, k] {
      static const uint32_t kKeys[] = {CIR_STREAM_PT_TX_KEY_TARGET_BITRATE, CIR_STREAM_PT_TX_KEY_QA_TOOLS,
                                       CIR_STREAM_PT_TX_KEY_KFRAME_INTV_MS};
      for (uint32_t i = 0; i < kCalls; ++i) {
        osm_ova_t* p = osm_ova_create(nullptr, 1, "set");
        osm_ova_put<uint64_t>(p, kKeys[k]);
        osm_ova_put<uint64_t>(p, 1000 + i);
        if (cir_stream_ctrl(s, CIR_STREAM_CTRL_SET_PARAM, p) != CIR_OK) ++wrong;
        osm_ova_release(p);
      }
    });
  for (uint32_t k = 0; k < 2; ++k)
    threads.emplace_back([&, k] {
      for (uint32_t i = 0; i < kCalls; ++i) {
        // Both numbers are distinct for each call, so an answer mixed from two threads is noticed.
        // With k = 1 and i = 5 the SSRC is 0x20005 and the bit rate 351.
        const uint32_t ssrc = (k + 1) << 16 | i, kbps = 300 + 10 * i + k;
        cir_media_attr_t src{}, tgt{};
        if (!cir_stream_presentation_tx_make_attr(s, ssrc, CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_CODEC_TYPE_RVK3,
                                                  kbps, 15, CIR_RESOLUTION_TYPE_HD, 108, 96, 0, nullptr, 0, &src,
                                                  &tgt) ||
            src.ssrc != ssrc || tgt.ssrc != ssrc || tgt.u.video.target_kbps != kbps || tgt.fec.pt != 96)
          ++wrong;
      }
    });
  threads.emplace_back([&] {
    for (uint32_t i = 0; i < kCalls; ++i) {
      cir_media_attr_t src{}, tgt{};
      if (!cir_stream_presentation_rx_make_attr(r, i, CIR_VIDEO_CODEC_TYPE_RVK3, 108, 97, 0, nullptr, 0, &src, &tgt) ||
          src.ssrc != i || tgt.ssrc != i || src.fec.pt != 97)
        ++wrong;
    }
  });
  // This thread is kept out of the list because it runs until told to stop. It therefore goes on
  // applying for as long as any of the other threads is still making calls.
  std::thread apply([&] {
    while (applying) {
      osm_ova_t* p = osm_ova_create(nullptr, 1, "apply");
      cir_stream_ctrl(s, CIR_STREAM_CTRL_APPLY, p);
      osm_ova_release(p);
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // a bounded backlog
    }
  });
  // The order matters: the callers are joined first so that applies overlap all their work, then
  // the flag is cleared. Joining the apply thread before that would wait forever.
  for (std::thread& t : threads) t.join();
  applying = false;
  apply.join();
  EXPECT_EQ(0, wrong.load());
  // All threads are done, so this apply comes after everything they queued. It leaves no pending
  // value and pushes the final bit rate.
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_APPLY, {}));
  int32_t kbps = 0;
  uint32_t mask = 99;
  RunOn(q_, [&] {
    kbps = TxOf(s)->bitrate_kbps;
    mask = TxOf(s)->pending_mask;
  });
  EXPECT_EQ(0u, mask);
  const auto calls = Modify();
  ASSERT_FALSE(calls.empty());
  // Searching from the end skips a 0x1002 entry, which follows the bit rate call when QA tools
  // were pending. Which thread's bit rate came last is not fixed, so it is compared with the one
  // the stream holds.
  auto last = calls.rbegin();
  while (last != calls.rend() && (*last)[0] != 0x1001) ++last;
  ASSERT_NE(calls.rend(), last);
  EXPECT_EQ(kbps, (*last)[1]);
}

TEST_F(PresentationStreamTest, ReceiveOpenWithFailingModuleStaysIdle) {
  cir_stream_t* r = Rx();
  ASSERT_NE(nullptr, r);
  // The attributes are copies of the stream's own defaults with only the source codec changed, so
  // the module's refusal is the sole reason for the first open to fail.
  cir_media_attr_t src = cir_stream_get_attr(r)->src_attr;
  src.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
  const cir_media_attr_t tgt = cir_stream_get_attr(r)->tgt_attr;
  C().fsb_open_fails = true;
  EXPECT_FALSE(cir_stream_open(r, &src, &tgt));
  EXPECT_EQ(CIR_STREAM_STATUS_IDLE, cir_stream_get_status(r));
  EXPECT_TRUE(log_.Has("S.PT", "Failed to open module"));
  // The second open uses the same stream and attributes. It succeeds only if the failed one left
  // nothing half open behind it.
  C().fsb_open_fails = false;
  EXPECT_TRUE(cir_stream_open(r, &src, &tgt));
  EXPECT_EQ(CIR_STREAM_STATUS_STOPPED, cir_stream_get_status(r));
  log_.Clear();
  EXPECT_EQ(CIR_ERROR, Ctrl(r, CIR_STREAM_PT_RX_CTRL_CHANGE_BUFF_TIME, {300}));  // the double has no 0x1101
}

TEST_F(PresentationStreamTest, CreationByDirection) {
  using Make = cir_stream_t* (*)(osm_taskqueue_t*, uint32_t);
  // One table drives the three creation functions. Their parameter lists differ, so each is
  // wrapped in a lambda without captures, which converts to the plain function pointer Make.
  struct Case {
    const char* what;
    Make make;
    uint32_t type;
    const char* tag;  // of the refusal
    const char* refusal;
  };
  const Case cases[] = {
      {"audio",
       [](osm_taskqueue_t* q, uint32_t d) {
         return cir_stream_audio_create(nullptr, "by_dir", nullptr, q, d, nullptr, nullptr);
       },
       CIR_STREAM_TYPE_NORMAL_AUDIO, "S.A", "failed to create normal audio stream [invalid direction:3]"},
      {"video",
       [](osm_taskqueue_t* q, uint32_t d) {
         return cir_stream_video_create(nullptr, "by_dir", nullptr, q, d, nullptr);
       },
       CIR_STREAM_TYPE_NORMAL_VIDEO, "by_dir", "failed to create normal video stream [invalid direction:3]"},
      {"presentation",
       [](osm_taskqueue_t* q, uint32_t d) {
         return cir_stream_presentation_create(nullptr, "by_dir", nullptr, q, d, nullptr);
       },
       CIR_STREAM_TYPE_PRESENTATION_VIDEO, "by_dir",
       "failed to create normal presentation stream [invalid direction:3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    EXPECT_EQ(nullptr, c.make(q_, 3));
    EXPECT_TRUE(log_.Has(c.tag, c.refusal));
    for (uint32_t d : {CIR_DIRECTION_TX, CIR_DIRECTION_RX}) {
      cir_stream_t* s = c.make(q_, d);
      ASSERT_NE(nullptr, s);
      EXPECT_EQ(c.type, cir_stream_get_attr(s)->type);
      EXPECT_EQ(d, cir_stream_get_attr(s)->direction);
      // These streams are never opened and are not handed to Keep, so this release is the only one
      // they get. TearDown must not see them again.
      cir_stream_release(s);
    }
  }
}

}  // namespace
