#include "callengine/call/mrl_call_media.h"

#include "callengine/call/tests/mrl_call_media_fixture.h"
#include "callengine/mediaset/mrl_rate_control_int.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CallMedia, StartCreatesSetsAndStreamsAndEntersComm) {
  Start("{}");
  EXPECT_EQ(_mrl_call_get_state(call_), MRL_CALL_STATE_COMM);
  OnQueue([&] {
    EXPECT_NE(Stream(MRL_MEDIA_KIND_AUDIO, 1), nullptr);
    EXPECT_NE(Stream(MRL_MEDIA_KIND_AUDIO, 2), nullptr);
    EXPECT_NE(Stream(MRL_MEDIA_KIND_VIDEO, 1), nullptr);
    EXPECT_NE(Stream(MRL_MEDIA_KIND_VIDEO, 2), nullptr);
    EXPECT_EQ(call_->negoed_media & 3u, 3u);
  });
}

// ---- the local spec as sent ----------------------------------------------------

TEST_F(CallMedia, NegotiatedReceiveIdWithoutReceiveStreamKeepsAnEntry) {
  Start("{}");
  OnQueue([&] {
    mrl_media_t* v = mrl_media_arr_find(call_->media_arr, MRL_MEDIA_KIND_VIDEO, 0);
    // An ASSERT inside a lambda returns from the lambda only, so the test body goes on after a
    // failure here.
    ASSERT_TRUE(mrl_media_remove_stream(v, Stream(MRL_MEDIA_KIND_VIDEO, 2)));
  });
  // The negotiated id has to outlive the removed stream. With an id of 0 the search below would
  // look for "ssrc: 0" and prove nothing about the entry.
  ASSERT_NE(RxSrcid(MRL_MEDIA_VIDEO), 0u);
  const std::string spec = SendSpec();
  EXPECT_TRUE(Has(spec, "ssrc: " + std::to_string(RxSrcid(MRL_MEDIA_VIDEO)))) << spec;
  EXPECT_TRUE(Has(spec, "ssrc: " + std::to_string(RxSrcid(MRL_MEDIA_AUDIO)))) << spec;
}

TEST_F(CallMedia, AudioEntriesCarryThePacketTimeAndAtMostEightThresholds) {
  Start(R"({"arp": 30, "aprre": true, "aprri": 60, "aprrl": "1;2;3;4;5;6;7;8;9;10"})");
  const std::string spec = SendSpec();
  const std::string audio = "ssrc: " + std::to_string(RxSrcid(MRL_MEDIA_AUDIO));
  const size_t at = spec.find(audio);
  ASSERT_NE(at, std::string::npos) << spec;
  // Cuts out one entry, from its ssrc line up to the first closing brace at the start of a line,
  // so that fields of other entries cannot satisfy or spoil the checks. Without such a brace the
  // length is huge and substr stops at the end of the text.
  const std::string entry = spec.substr(at, spec.find("\n}\n", at) - at);
  EXPECT_TRUE(Has(entry, "ptime: 30")) << entry;
  EXPECT_TRUE(Has(entry, "peri_intv_ms: 60")) << entry;
  EXPECT_TRUE(Has(entry, "peri_loss_thre: 8")) << entry;
  EXPECT_FALSE(Has(entry, "peri_loss_thre: 9")) << "a ninth threshold has no room: " << entry;
  // Video entries have no packet time.
  const std::string video = "ssrc: " + std::to_string(RxSrcid(MRL_MEDIA_VIDEO));
  const size_t vat = spec.find(video);
  ASSERT_NE(vat, std::string::npos);
  EXPECT_FALSE(Has(spec.substr(vat, spec.find("\n}\n", vat) - vat), "ptime")) << spec;
}

// The maximum is the smaller of the parameter and lrbmx: 500 and 700 give 500, 900 and 700 give
// 700. A parameter of 0 sets no limit, and without lrbmx the parameter stands alone. The initial
// value is capped by that maximum, so lrbi 900 under a maximum of 700 is sent as 700, while 300
// stays.
TEST_F(CallMedia, ReceiveLinkLimitFromParameterAndConfiguration) {
  struct Case {
    uint32_t param_max;
    const char* json;
    const char* want;
  };
  static const Case kCases[] = {
      {0, R"({"lrbmx": 700, "lrbi": 900})", "bw_init_kbps: 700\n  bw_max_kbps: 700"},  // parameter 0: the key alone
      {500, R"({"lrbmx": 700, "lrbi": 300})", "bw_init_kbps: 300\n  bw_max_kbps: 500"},
      {900, R"({"lrbmx": 700})", "bw_max_kbps: 700"},
      {900, R"({"lrbi": 300})", "bw_init_kbps: 300\n  bw_max_kbps: 900"},
  };
  for (const Case& c : kCases) {
    Start(c.json);
    // Set after Start, yet expected in the spec: the limit is read when the spec is built, not
    // when the call starts.
    OnQueue([&] { call_->param.max_link_bw_rx = c.param_max; });
    const std::string spec = SendSpec();
    EXPECT_TRUE(Has(spec, c.want)) << c.json << " / " << c.param_max << "\n" << spec;
    Restart();
  }
}

TEST_F(CallMedia, SpecTheChannelCannotSendCountsAsFailure) {
  LogCapture cap(2);
  Start("{}");
  loop_->Run([&] { mrl_call_mchan_disable_current(loop_->mchan(), "test"); });
  OnQueue([&] {
    // The send step takes no spec argument, so the local one has to be built on the call first.
    mrc_priv_build_strm_spec_local(call_);
    mrc_priv_send_strm_spec_req(call_);
  });
  Drain();
  OnQueue([&] { EXPECT_EQ(call_->pkt_cnt[MRL_CALL_PKT_TX_FAIL_UNKNOWN], 1); });
  EXPECT_TRUE(cap.HasPart("cannot send stream spec. err=")) << "the failure is logged";
}

TEST_F(CallMedia, PathEstablishedWithAndWithoutTheSpec) {
  struct Case {
    bool with_spec;
    size_t specs;
  };
  static const Case kCases[] = {{true, 1}, {false, 0}};
  for (const Case& c : kCases) {
    Start("{}");
    // Drops what the channel recorded during Start, so that the count below covers this step
    // alone.
    loop_->Forget();
    OnQueue([&] {
      // Cleared first, so that the value 1 below can only come from the function under test. The
      // flag is checked within the same queue block, the sent spec only after Drain.
      call_->path_established = 0;
      if (c.with_spec)
        mrc_priv_on_path_established(call_, __LINE__);
      else
        mrc_priv_set_path_established(call_, __LINE__);
      EXPECT_EQ(call_->path_established, 1);
    });
    Drain();
    EXPECT_EQ(SentSpecs().size(), c.specs) << c.with_spec;
    Restart();
  }
}

// ---- the peer's spec --------------------------------------------------------------

class CallMediaRemote : public CallMedia {
 protected:
  // Hands the call the peer's spec as the response to an own STRM_SPEC.
  void Apply(mrl_strm_spec_t* rem) {
    mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(nullptr, rem);
    ASSERT_NE(cmd, nullptr);
    uint32_t len = 0;
    const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
    ASSERT_NE(pkt, nullptr);
    // The packet goes in the response slot, with the request slot empty. 7 is the request id, the
    // same argument that the time-out log prints for request 44 further down.
    OnQueue([&] { mrc_priv_proc_mcmmd(call_, MRL_CALL_MCHAN_DATA_REQ_FINISHED, 7, nullptr, 0, pkt, len); });
    Drain();
    // Released only after Drain, so the packet bytes obtained from the command stay valid for any
    // work the call has queued.
    mrl_call_mcmmd_release(cmd);
    // Apply uses up the caller's reference. A spec must not be touched after it was applied, and a
    // second round needs a new one from Spec.
    mrl_strm_spec_release(rem);
  }
  mrl_strm_spec_t* Spec(bool fb_on) {
    mrl_strm_spec_t* rem = mrl_strm_spec_create(nullptr);
    mrl_strm_spec_set_fb_on(rem, fb_on ? 1 : 0);
    return rem;
  }
  // Adds an entry for something the peer receives. It is keyed by the source id of this call's own
  // send stream, because what this side sends is what the peer receives.
  void AddRx(mrl_strm_spec_t* rem, mrl_stream_t* s, uint32_t min, uint32_t max, uint32_t target, bool paused = false,
             uint32_t code = 0) {
    mrl_strm_spec_attr_t a{};
    a.ssrc = mrl_stream_get_srcid(s);
    a.min = min;
    a.max = max;
    a.target = target;
    a.paused = paused ? 1 : 0;
    a.code = code;
    ASSERT_TRUE(mrl_strm_spec_add_strm(rem, &a));
  }
};

TEST_F(CallMediaRemote, SpecWithoutSendEntriesPausesAndResumesTheReceiveStreams) {
  Start("{}");
  mrl_stream_t* atx = nullptr;
  mrl_stream_t* arx = nullptr;
  OnQueue([&] {
    atx = Stream(MRL_MEDIA_KIND_AUDIO, 1);
    arx = Stream(MRL_MEDIA_KIND_AUDIO, 2);
  });
  ASSERT_TRUE(atx && arx);
  mrl_strm_spec_t* rem = Spec(true);
  // The only entry describes the call's send stream, but its pause flag and code are expected on
  // the receive stream: with no send entries in the spec, the pause state is taken from here.
  AddRx(rem, atx, 0, 0, 24, true, 5);
  Apply(rem);
  OnQueue([&] {
    EXPECT_EQ(mrl_stream_get_paused(arx), 1);
    EXPECT_EQ(mrl_stream_get_pause_reason(arx), 5u);
    EXPECT_EQ(mrl_standin_stream_record(atx).bitrate[0], 24u) << "the send stream takes the asked target";
  });
  rem = Spec(true);
  AddRx(rem, atx, 0, 0, 24, false, 6);
  Apply(rem);
  OnQueue([&] { EXPECT_EQ(mrl_stream_get_paused(arx), 0); });
}

TEST_F(CallMediaRemote, HighQualityVideoWithoutConfiguredMinimumTakesTheNegotiatedOne) {
  LogCapture cap(2);
  // With the peer's 250, 1000 and 600 below, the minimum is min(300, 250) = 250, the maximum
  // min(1500, 1000) = 1000 and the target min(400, 600) = 400.
  Start(R"({"vmtk": 300, "vlxtk": 1500, "vltk": 400})");
  mrl_stream_t* vtx = nullptr;
  OnQueue([&] {
    vtx = Stream(MRL_MEDIA_KIND_VIDEO, 1);
    // The mode has to be on before the spec is applied, as the bitrates are set, and the missing
    // minimum is logged, while the spec is processed.
    mrl_standin_stream_set_hq_mode(vtx, 1);
  });
  ASSERT_NE(vtx, nullptr);
  mrl_strm_spec_t* rem = Spec(true);
  AddRx(rem, vtx, 250, 1000, 600);  // each side's smaller value wins
  Apply(rem);
  OnQueue([&] {
    const MrlStreamRecord r = mrl_standin_stream_record(vtx);
    // The record holds target, minimum and maximum in this order; non_hq_bitrate has no target and
    // starts with the minimum.
    EXPECT_EQ(r.bitrate[0], 400u);
    EXPECT_EQ(r.bitrate[1], 250u) << "high-quality minimum = negotiated minimum";
    EXPECT_EQ(r.bitrate[2], 1000u);
    EXPECT_EQ(r.non_hq_bitrate[0], 250u);
    EXPECT_EQ(r.non_hq_bitrate[1], 1000u);
  });
  EXPECT_TRUE(cap.HasPart("cannot obtain min bitrate for high quality video TX. setting dflt(250kbps)"));
}

TEST_F(CallMediaRemote, RequestsRebuildTheLocalSpecAndUnknownCommandsAreRefused) {
  LogCapture cap(4);
  Start(R"({"arp": 20})");
  mrl_strm_spec_t* before = nullptr;
  OnQueue([&] {
    mrc_priv_build_strm_spec_local(call_);
    before = call_->strm_spec;
    // The extra reference keeps the old spec allocated. If it were freed, the new spec could get
    // the same address and the comparison of pointers would fail although a new spec was built.
    mrl_strm_spec_retain(before);
    // Changed after the first build, so only a spec built for the request can carry 321.
    call_->param.max_link_bw_rx = 321;
  });
  // A command without a spec serves as the peer's request; Apply passes one to make a response.
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(nullptr, nullptr);
  uint32_t len = 0;
  const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
  ASSERT_NE(pkt, nullptr);
  const std::vector<uint8_t> junk{0, 9, 0, 1, 0, 0, 0, 0};
  OnQueue([&] {
    mrc_priv_proc_mcmmd(call_, MRL_CALL_MCHAN_DATA_REQ_RECEIVED, 41, pkt, len, nullptr, 0);
    EXPECT_NE(call_->strm_spec, before) << "answered from a freshly built spec";
    EXPECT_EQ(mrl_strm_spec_get_link(call_->strm_spec)->bw_max_kbps, 321u);
    mrc_priv_proc_mcmmd(call_, MRL_CALL_MCHAN_DATA_REQ_RECEIVED, 42, junk.data(), junk.size(), nullptr, 0);
    mrc_priv_proc_mcmmd(call_, 3, 43, pkt, len, nullptr, 0);
    // A finished request without response bytes is how a time-out arrives; it is logged and
    // nothing is applied.
    mrc_priv_proc_mcmmd(call_, MRL_CALL_MCHAN_DATA_REQ_FINISHED, 44, nullptr, 0, nullptr, 0);
  });
  EXPECT_TRUE(cap.HasPart("Received unknown mcmmd, type=0"));
  EXPECT_TRUE(cap.HasPart("cannot put mcmmd, invalid msg type(3)"));
  EXPECT_TRUE(cap.HasPart("mcmmd request(44) timeout, skipping process"));
  mrl_strm_spec_release(before);
  mrl_call_mcmmd_release(cmd);
}

TEST_F(CallMediaRemote, FeedbackOffOnEitherSideStopsTheRateControl) {
  struct Case {
    const char* json;
    bool rem_on;
    const char* want;
  };
  static const Case kCases[] = {
      {R"({"rcfon": true})", false, "CCFS is turn-off by strm spec (loc=1 rem=0)"},
      {R"({"rcfon": false})", true, "CCFS is turn-off by strm spec (loc=0 rem=1)"},
  };
  for (const Case& c : kCases) {
    LogCapture cap(4);
    Start(c.json);
    // The local spec must exist before the peer's is applied, since the decision compares both
    // sides and logs them as loc and rem.
    OnQueue([&] { mrc_priv_build_strm_spec_local(call_); });
    Apply(Spec(c.rem_on));
    EXPECT_TRUE(cap.HasPart(c.want)) << c.json;
    Restart();
  }
}

// ---- media open and close ----------------------------------------------------------

TEST_F(CallMedia, OpenOutsideCommOnlyLogs) {
  LogCapture cap(1);
  // The last argument keeps Start from opening the media, so a null rctrl below shows that the
  // refused open created nothing.
  Start("{}", 3, 3, false);
  OnQueue([&] {
    call_->state = MRL_CALL_STATE_I_CONNECTED;
    mrl_call_media_open(call_);
    EXPECT_EQ(call_->rctrl, nullptr);
    // Back to the state in which Start left the call, before the fixture takes it down.
    call_->state = MRL_CALL_STATE_COMM;
  });
  EXPECT_TRUE(cap.HasPart("Must be comm status"));
}

TEST_F(CallMedia, OfferedMediumNotNegotiatedIsReportedOnceAndNotOpened) {
  // Both media are offered but only audio is negotiated. The video stream still exists; it just
  // stays closed.
  Start("{}", 3, 3, false, MRL_MEDIA_AUDIO);
  OnQueue([&] {
    EXPECT_EQ(call_->negoed_media & 3u, uint32_t{MRL_MEDIA_AUDIO});
    mrl_call_media_open(call_);
    EXPECT_NE(mrl_stream_get_state(Stream(MRL_MEDIA_KIND_AUDIO, 1)), uint32_t{MRL_STREAM_STATE_CLOSE});
    EXPECT_EQ(mrl_stream_get_state(Stream(MRL_MEDIA_KIND_VIDEO, 1)), uint32_t{MRL_STREAM_STATE_CLOSE});
  });
  // Comparing the whole list also catches a second report or one for audio.
  EXPECT_EQ(Mevts(MRL_CALL_MEVT_PEER_MEDIA_UNSUPPORTED), (std::vector<uint32_t>{MRL_MEDIA_VIDEO}));
  OnQueue([&] {
    mrl_call_media_close_with_line(call_, __LINE__);
    EXPECT_EQ(call_->rctrl, nullptr);
    EXPECT_EQ(mrl_stream_get_state(Stream(MRL_MEDIA_KIND_AUDIO, 1)), uint32_t{MRL_STREAM_STATE_CLOSE});
  });
}

TEST_F(CallMedia, MonitorOffWithoutInterval) {
  Start("{}", 3, 3, false);
  OnQueue([&] { mrc_priv_start_dbg_mon(call_); });
  EXPECT_FALSE(mrl_call_is_dbg_mon_enabled(call_));
  OnQueue([&] { EXPECT_EQ(call_->dbg_mon_timer, nullptr); });
}

// The rate-control text goes into the block only when it fits its field
// with the terminator: 127 characters do, 128 or more leave the last value.
TEST_F(CallMedia, MonitorKeepsTheRateControlFieldForTooLongTexts) {
  struct Case {
    size_t len;
    bool copied;
  };
  static const Case kCases[] = {{127, true}, {128, false}, {300, false}};
  Start("{}", 3, 3, false);
  OnQueue([&] { mrl_call_media_open(call_); });
  OnQueue([&] {
    ASSERT_NE(call_->rctrl, nullptr);
    for (const Case& c : kCases) {
      // Each round first puts a known short text into the block. Otherwise the 128-character case
      // would find the 127 characters of the round before instead of "before".
      osm_ostr_set(call_->rctrl->stat_text, "before");
      mrc_priv_dbg_mon_tick(call_);
      const std::string text(c.len, 'r');
      osm_ostr_set(call_->rctrl->stat_text, text.c_str());
      mrc_priv_dbg_mon_tick(call_);
      mrl_call_dbg_mon_info_t b{};
      mrl_call_get_dbg_mon_info(call_, &b);
      EXPECT_EQ(std::string(b.rctrl), c.copied ? text : std::string("before")) << c.len;
    }
    mrl_call_media_close_with_line(call_, __LINE__);
  });
}

TEST_F(CallMedia, MonitorBlockIsAlwaysWholeForAReaderDuringTicks) {
  // The interval has no server alias: it comes from the configuration file.
  const std::string cfg = dir_.file("mrl.cfg");
  WriteFile(cfg, std::string("--dbg-mon-intv-ms=100\n"));
  ASSERT_TRUE(mrl_config_load_shared_file(cfg.c_str()));
  // The manual clock is switched on before Start, so the monitor timer is created under it and
  // fires only when the test advances the time.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  Start("{}", 3, 3, true);
  EXPECT_TRUE(mrl_call_is_dbg_mon_enabled(call_));
  OnQueue([&] { mrc_priv_start_dbg_mon(call_); });
  OnQueue([&] { ASSERT_NE(call_->dbg_mon_timer, nullptr); });
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> copies{0};
  // The reader copies the block from its own thread, outside the call's queue, while ticks rewrite
  // it there.
  std::thread reader([&] {
    while (!stop.load()) {
      mrl_call_dbg_mon_info_t b;
      // Filled with a non-zero byte, so a text field that was left unwritten or copied without its
      // terminator has no zero byte and counts as torn.
      memset(&b, 0x5a, sizeof(b));
      mrl_call_get_dbg_mon_info(call_, &b);
      // The search is bounded by the field size; strlen would run on into the next field when the
      // terminator is missing.
      auto whole = [](const char* t, size_t n) { return memchr(t, '\0', n) != nullptr; };
      if (!whole(b.net_type, sizeof(b.net_type)) || !whole(b.conf_mix, sizeof(b.conf_mix)) ||
          !whole(b.sess_remote, sizeof(b.sess_remote)) || !whole(b.sess_transport, sizeof(b.sess_transport)) ||
          !whole(b.mchan, sizeof(b.mchan)) || !whole(b.mchan_desc, sizeof(b.mchan_desc)) ||
          !whole(b.rctrl, sizeof(b.rctrl)))
        torn.fetch_add(1);
      copies.fetch_add(1);
    }
  });
  for (int i = 0; i < 50; ++i) {
    // 100000000 ns are the 100 ms of the configured interval, so each of the 50 rounds makes one
    // more tick due, and Drain lets it run before the next.
    kdispatch_testclock_advance(100000000ull);
    Drain();
  }
  while (copies.load() < 100) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  mrl_call_dbg_mon_info_t b{};
  mrl_call_get_dbg_mon_info(call_, &b);
  EXPECT_STREQ(b.sess_transport, "UDP") << "the tick ran and filled the session's transport";
  OnQueue([&] {
    mrl_call_media_close_with_line(call_, __LINE__);
    EXPECT_EQ(call_->dbg_mon_timer, nullptr);
  });
  // Called by hand so that the call is gone before the clock and the configuration change back.
  // The framework calls TearDown once more after the test, so it has to cope with a second run.
  TearDown();
  kdispatch_testclock_disable();
  // Loaded again without the interval line, because other tests in this process, such as
  // MonitorOffWithoutInterval, expect the monitor to be off.
  WriteFile(cfg, std::string("\n"));
  mrl_config_load_shared_file(cfg.c_str());
}

}  // namespace
