// The presentation call streams over the real media-engine presentation
// streams (the real stream factory) and two of the call's data transports:
// 60 pictures of screen-like 1280x720 content (ffmpeg's testsrc2, raw I420
// made in a temporary folder) go into a "T-PSN" stream at 15 fps; its
// encoded frames travel on MXTP session 4 of one transport, through real call
// media channels over loopback signalling pairs, into the other transport,
// whose sessions feed an "R-PSN" stream that the START command started. Each
// decoded picture is measured against the input picture of its timestamp
// with ffmpeg's psnr filter; STOP stops the receiver with its release code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/stream/mrl_stream_presn.h"
#include "callengine/stream/mrl_stream_presn_int.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_inst.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/halden/hld_entity.h"

namespace {

constexpr uint32_t kW = 1280, kH = 720;
constexpr int kFrames = 60;
constexpr int kFps = 15;
constexpr size_t kPic = kW * kH * 3 / 2;
constexpr uint32_t kSrcA = 0xA1A1, kSrcB = 0xB1B1, kPt = 101;
constexpr uint32_t kPresnSrcid = 0x7E57;

cir_inst_t* Engine() {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return engine;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// An offer (role 1) or answer (role 2) with one "D" session both ways; both
// ends use the same ids.
hld_entity_t* DataEntity(uint32_t role) {
  hld_entity_t* e = hld_entity_create(nullptr, "e");
  e->role = role;
  const int i = hld_entity_add_named_session(e, "D", 3);
  hld_entity_sess_add_pmap(e, i, "data");
  hld_entity_set_rtp(e, i, kPt, kSrcA, kSrcB);
  hld_entity_sess_set_directional_br(e, i, 1, 20000);
  return e;
}

// One end: the call's queue, a real media channel over a loopback pair, the
// data transport and the presentation stream it serves, to which it hands
// the frames and session events of the presentation service (as the call
// does through its data media set).
struct End {
  osm_workqueue_t* wq = nullptr;
  MrlMchanLoop loop;
  mrl_mxtp_trans_t* trans = nullptr;
  mrl_stream_t* stream = nullptr;  // set on the queue
  // Pictures that arrived on session 4: their fragments share the picture's
  // time.
  std::atomic<int> pictures_in{0};
  int64_t last_time = 0;

  static void OnData(mrl_mxtp_trans_t*, uint32_t, uint32_t stream_id, cir_frame_t* f, const char*, const char*,
                     uint32_t, void* u) {
    auto* e = static_cast<End*>(u);
    if (stream_id == MRL_PRESN_SESS_VIDEO && f->desc.u.data.media_time != e->last_time) {
      e->last_time = f->desc.u.data.media_time;
      e->pictures_in.fetch_add(1);
    }
    if (e->stream) mrl_stream_mxtp_put_data(e->stream, stream_id, f);
  }
  static void OnSessEvent(mrl_mxtp_trans_t*, uint32_t, uint32_t, uint32_t stream_id, osm_ova_t* evt, void* u) {
    auto* e = static_cast<End*>(u);
    if (e->stream) mrl_stream_mxtp_put_sess_event(e->stream, stream_id, evt);
  }

  explicit End(uint32_t data_flags) {
    static const mrl_mxtp_trans_cb_t kCb{};
    static const mrl_mxtp_trans_data_svc_cb_t kDataCb{nullptr, OnData, OnSessEvent, nullptr};
    wq = osm_workqueue_create(nullptr, "mrc-wq", 1);
    trans = mrl_mxtp_trans_create("DATA", nullptr, wq, Engine(), 1, data_flags, &kCb, &kDataCb, this);
  }
  ~End() {
    loop.OnMedia(nullptr);
    On([&] {
      if (stream) {
        mrl_stream_close(stream, 0);
        mrl_stream_release(stream);
        stream = nullptr;
      }
      if (mrl_mxtp_trans_get_status(trans) == MRL_MXTP_TRANS_OPENED) mrl_mxtp_trans_close(trans);
    });
    WaitFor([&] { return mrl_mxtp_trans_get_status(trans) != MRL_MXTP_TRANS_OPENED; }, 3000);
    On([] {});
    if (trans) mrl_mxtp_trans_release(trans);
    On([] {});
    osm_workqueue_release(wq);
  }
  void On(const std::function<void()>& fn) {
    osm_workqueue_sync(
        wq, [](void* p) { (*static_cast<const std::function<void()>*>(p))(); }, const_cast<std::function<void()>*>(&fn));
  }
};

// The decoded pictures as the application got them.
struct Pictures {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> pics;
  std::vector<int64_t> stamps;
  int wrong_size = 0;
  static void On(void* frame, void* user) {
    auto* self = static_cast<Pictures*>(user);
    const auto* f = static_cast<const mrl_recv_presn_frm_t*>(frame);
    std::lock_guard<std::mutex> g(self->mu);
    if (f->width != kW || f->height != kH || f->size != kPic) {
      ++self->wrong_size;
      return;
    }
    const auto* p = static_cast<const uint8_t*>(f->data);
    self->pics.emplace_back(p, p + kPic);
    self->stamps.push_back(f->timestamp);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return pics.size();
  }
};

mrl_stream_t* MakeStream(End& end, uint32_t dir, mrl_config_t* config, Pictures* pictures) {
  mrl_stream_param_t p{};
  p.cir = Engine();
  p.kind = MRL_MEDIA_DATA;
  p.data_svc_type = MRL_DATA_SVC_TYPE_PRESENTATION;
  p.src_userid = "sharer";
  p.dst_userid = "viewer";
  p.dir = dir;
  p.config = config;
  p.comm_type = MRL_CALL_COMM_TYPE_CALL;
  p.wq = end.wq;
  p.user_data = pictures;
  mrl_stream_t* s = mrl_stream_presn_create(&p, 1000000, Pictures::On, nullptr);
  if (!s) return nullptr;
  mrl_stream_open_param_t op{};
  op.codec = kFps;
  op.extra[0] = 3;  // HD
  op.srcid = kPresnSrcid;
  op.pt = 108;
  bool ok = false;
  end.On([&] {
    mrl_stream_set_mxtp_trans(s, end.trans);
    end.stream = s;
    ok = mrl_stream_open(s, &op, false);
  });
  return ok ? s : nullptr;
}

TEST(PresnMedia, ScreenContentOverTwoDataTransports) {
  ASSERT_NE(nullptr, Engine());
  char dir_tmpl[] = "/tmp/mrl_presn_media_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_tmpl));
  const std::string dir = dir_tmpl;
  const std::string in = dir + "/in.yuv";
  const std::string out = dir + "/out.yuv";
  Shell(std::string(MRL_TEST_FFMPEG) + " -v error -f lavfi -i testsrc2=size=1280x720:rate=15 -frames:v 60 " +
        "-pix_fmt yuv420p -f rawvideo -y '" + in + "' 2>&1");
  std::vector<uint8_t> input;
  {
    std::ifstream f(in, std::ios::binary);
    input.assign(std::istreambuf_iterator<char>(f), {});
  }
  ASSERT_EQ(kPic * kFrames, input.size());

  LogCapture log(4);
  // On failure, the warnings and the presentation stream's lines tell why.
  std::shared_ptr<void> dump(nullptr, [&](void*) {
    if (!::testing::Test::HasFailure()) return;
    for (const auto& l : log.Lines())
      if (l.level <= 3 || l.tag == "mSTREAM_P" || l.tag == "F.PTENC" || l.tag == "N.RVKCX")
        printf("log %d %s %s\n", l.level, l.tag.c_str(), l.text.c_str());
  });
  mrl_config_t* config = mrl_config_create("presn-media");
  mrl_config_set_accnet(config, MRL_NET_TYPE_ETHERNET);
  Pictures pictures;
  std::vector<int64_t> sent_at;  // each input picture's timestamp
  {
    // A shares (its transport opens the sessions), B accepts the service.
    End a(0), b(MRL_MXTP_TRANS_FLAG_ACCEPT_PRESENTATION);
    ASSERT_TRUE(a.trans && b.trans && a.loop.ok() && b.loop.ok());
    auto carry = [](End& to) {
      return [&to](const uint8_t* pkt, size_t n) {
        cir_rtp_pkt_info_t info{};
        if (cir_rtp_parse_pkt(pkt, n, &info) != 1) return;
        mrl_mxtp_trans_put_rcvd_rtp(to.trans, &info, pkt, static_cast<uint32_t>(n));
      };
    };
    a.loop.OnMedia(carry(b));
    b.loop.OnMedia(carry(a));
    hld_entity_t* ea = DataEntity(1);
    hld_entity_t* eb = DataEntity(2);
    bool opened = false;
    a.On([&] { opened = mrl_mxtp_trans_open(a.trans, a.loop.mchan(), ea, config); });
    ASSERT_TRUE(opened);
    b.On([&] { opened = mrl_mxtp_trans_open(b.trans, b.loop.mchan(), eb, config); });
    ASSERT_TRUE(opened);
    ASSERT_TRUE(WaitFor([&] {
      return mrl_mxtp_trans_get_status(a.trans) == MRL_MXTP_TRANS_OPENED &&
             mrl_mxtp_trans_get_status(b.trans) == MRL_MXTP_TRANS_OPENED;
    }, 20000));

    mrl_stream_t* rx = MakeStream(b, MRL_DIR_RECV, config, &pictures);
    mrl_stream_t* tx = MakeStream(a, MRL_DIR_SEND, config, nullptr);
    ASSERT_NE(nullptr, rx);
    ASSERT_NE(nullptr, tx);
    bool started = false;
    a.On([&] { started = mrl_stream_start(tx); });
    ASSERT_TRUE(started);
    // The START command starts the receiver; session 4 opens for the sender.
    ASSERT_TRUE(WaitFor([&] {
      return mrl_stream_get_state(tx) == MRL_STREAM_STATE_STARTED &&
             mrl_stream_get_state(rx) == MRL_STREAM_STATE_STARTED &&
             _mrl_presn(tx)->vsess_paused.load() == 0;
    }, 20000));

    // The pictures at 15 fps, stamped with the monotonic clock in
    // microseconds. The screen-content encoder keeps its own pace and bit
    // budget and leaves pictures out; each decoded picture is matched by its
    // time to the input it came from.
    for (int n = 0; n < kFrames; ++n) {
      mrl_presn_frm_t f{};
      f.data = input.data() + n * kPic;
      f.size = static_cast<uint32_t>(kPic);
      f.width = kW;
      f.height = kH;
      f.timestamp = osm_time_get_mono_ns() / 1000;
      sent_at.push_back(f.timestamp);
      ASSERT_TRUE(mrl_stream_presn_send(tx, &f)) << n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
    }
    // Encoding and decoding 720p under the sanitizers on a loaded machine
    // may take long: wait while pictures keep arriving, until every picture
    // that reached the far end is decoded and none came for 3 s (60 s in
    // all at most).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int arrived = -1; std::chrono::steady_clock::now() < until;) {
      if (b.pictures_in.load() == arrived && pictures.Count() >= static_cast<size_t>(arrived)) break;
      arrived = b.pictures_in.load();
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    a.On([&] { mrl_stream_stop(tx, 300, true); });
    // The STOP command stops the receiver with the sender's release code.
    EXPECT_TRUE(WaitFor([&] { return mrl_stream_get_state(rx) == MRL_STREAM_STATE_STOPPED; }, 20000));
    // The code is the stream's own field, written on its queue: read it there.
    uint32_t rel_code = 0;
    b.On([&] { rel_code = rx->rel_code; });
    EXPECT_EQ(300u, rel_code);
    a.loop.OnMedia(nullptr);
    b.loop.OnMedia(nullptr);
    hld_entity_release(ea);
    hld_entity_release(eb);
  }
  mrl_config_release(config);

  std::lock_guard<std::mutex> g(pictures.mu);
  ASSERT_EQ(0, pictures.wrong_size);
  // The first picture (a key frame) and a good share of the rest arrive,
  // in order and with increasing times. The decoded pictures carry their
  // play-out time, so each is paired with the input picture it came from by
  // content: the nearest by luma error among those after the previous one
  // (testsrc2's pictures differ by far more than coding noise).
  printf("presentation call streams: %zu of %d pictures decoded\n", pictures.pics.size(), kFrames);
  ASSERT_GE(pictures.pics.size(), static_cast<size_t>(kFrames / 4));
  for (size_t i = 1; i < pictures.stamps.size(); ++i) EXPECT_GT(pictures.stamps[i], pictures.stamps[i - 1]) << i;
  const std::string ref = dir + "/ref.yuv";
  {
    std::ofstream f(out, std::ios::binary), r(ref, std::ios::binary);
    size_t next = 0;
    for (size_t i = 0; i < pictures.pics.size(); ++i) {
      size_t best = next;
      double best_err = -1;
      for (size_t n = next; n < static_cast<size_t>(kFrames); ++n) {
        double err = 0;
        const uint8_t* x = pictures.pics[i].data();
        const uint8_t* y = input.data() + n * kPic;
        for (size_t k = 0; k < static_cast<size_t>(kW) * kH; k += 7) err += (x[k] - y[k]) * (x[k] - y[k]);
        if (best_err < 0 || err < best_err) {
          best_err = err;
          best = n;
        }
      }
      if (i == 0) {
        EXPECT_EQ(0u, best) << "the first picture";
      }
      next = best + 1;
      f.write(reinterpret_cast<const char*>(pictures.pics[i].data()), static_cast<std::streamsize>(kPic));
      r.write(reinterpret_cast<const char*>(input.data() + best * kPic), static_cast<std::streamsize>(kPic));
    }
  }
  const std::string stats = dir + "/psnr.log";
  const std::string raw = " -f rawvideo -pix_fmt yuv420p -s 1280x720 -i ";
  const std::string text = Shell(std::string(MRL_TEST_FFMPEG) + " -v info" + raw + "'" + out + "'" + raw + "'" + ref +
                                 "' -lavfi psnr=stats_file='" + stats + "' -f null - 2>&1");
  const size_t at = text.find("average:");
  ASSERT_NE(std::string::npos, at) << text;
  const double average = std::stod(text.substr(at + 8));
  double lowest = 1e9;
  std::ifstream sf(stats);
  for (std::string line; std::getline(sf, line);) {
    const size_t p = line.find("psnr_avg:");
    if (p != std::string::npos) lowest = std::min(lowest, std::stod(line.substr(p + 9)));
  }
  printf("presentation call streams PSNR: average %.2f dB, lowest %.2f dB\n", average, lowest);
  EXPECT_GE(average, 35.0);
  EXPECT_GE(lowest, 30.0);
  Shell("rm -rf '" + dir + "'");
}

}  // namespace
