// Video gateway streams over the real flows and nodes (the retransmission
// responder of the Q2W stream is a recording double), on the dispatch
// layer's manual clock: VP8 RTP of ffmpeg through the W2Q stream into the
// own flavour, rebuilt into a stream that ffmpeg decodes to the source's
// pictures, and that own flavour through the Q2W stream back into standard
// VP8 RTP read by tshark's VP8 dissector and decoded by ffmpeg; simulcast
// receive contexts chosen by RID, the layer bound and the simulcast
// control's refusals, the default context, refused statistics and FEC keys;
// the Q2W retransmission controls with their RRR message read back by
// tshark; pictures leaving on the bridges' schedule without a packet behind
// them; picture errors turned into key-frame and feedback requests; the
// Q2W output replaced by a CIR1 file; the 2-second monitor; open, close and
// open again with one of each module.
#include "media/streams/cir_stream_gw_video.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_vid_bridge_int.h"
#include "media/format/cir_fmt.h"
#include "media/nodes/cir_node_retx_res.h"
#include "media/streams/cir_stream_gw_video_int.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_vid_depack.h"
#include "media/transport/tests/cir_ffmpeg_rtp.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kTxSsrc = 0x0A0B0C0D;
constexpr uint8_t kRidId = 3;

// The responder double: records the feedback messages and settings it gets.
struct RetxCalls {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> rrr;
  std::vector<std::pair<int32_t, uint32_t>> modify;
};
RetxCalls g_retx;

int32_t RetxFeedback(cir_module_t*, uint32_t, va_list* args) {
  va_arg(*args, const cir_rtcp_fb_hdr_t*);
  const auto* msg = va_arg(*args, const uint8_t*);
  const size_t len = va_arg(*args, size_t);
  std::lock_guard<std::mutex> g(g_retx.mu);
  g_retx.rrr.emplace_back(msg, msg + len);
  return CIR_OK;
}
int32_t RetxModify(cir_module_t*, uint32_t, va_list* args) {
  const int32_t key = va_arg(*args, int32_t);
  const uint32_t v = va_arg(*args, uint32_t);
  std::lock_guard<std::mutex> g(g_retx.mu);
  g_retx.modify.emplace_back(key, v);
  return CIR_OK;
}
std::atomic<bool> g_retx_open_fails{false};
bool Ok(cir_module_t*) { return true; }
bool RetxOpen(cir_module_t*, void*) { return !g_retx_open_fails; }
bool OkInit(cir_module_t*, const char*, void*) { return true; }
int32_t Pass(cir_module_t* m, const cir_origin_t*, cir_frame_t* f) { return cir_unit_send_frame(&m->unit, f); }

void RegisterRetxDouble() {
  static bool done = [] {
    static const cir_ctrl_map_entry_t kCtrls[] = {{CIR_MOD_CTRL_FEEDBACK, RetxFeedback, nullptr},
                                                  {CIR_MOD_CTRL_MODIFY, RetxModify, nullptr}};
    static const cir_module_def_t kDef = {
        "retx_res", "bmod", 90, CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO, 0, 0,
        {OkInit, RetxOpen, Ok, Ok, Ok, Ok, nullptr, nullptr, nullptr, nullptr, Pass}, kCtrls, 2};
    return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "retx_res", "bmod",
                                           static_cast<int32_t>(sizeof(cir_module_t)), &kDef);
  }();
  ASSERT_TRUE(done);
}

// A watch on the real FEC sender's controls: the module's control map is
// swapped for one that counts on which queue each control runs and then
// hands it to the sender's own handler.
struct FecWatch {
  static inline std::atomic<int> on_queue{0}, elsewhere{0};
  static inline const cir_ctrl_map_entry_t* real = nullptr;
  static inline int32_t real_count = 0;
  static int32_t Ctrl(cir_module_t* m, uint32_t id, va_list* args) {
    ++(osm_taskqueue_compare_current(m->taskq) ? on_queue : elsewhere);
    for (int32_t i = 0; i < real_count; ++i)
      if (real[i].id == id) return real[i].handler(m, id, args);
    return CIR_ERROR;  // as the module answers a control it has no handler for
  }
  static constexpr cir_ctrl_map_entry_t kMap[] = {
      {CIR_MOD_CTRL_SET, Ctrl, nullptr}, {CIR_MOD_CTRL_GET, Ctrl, nullptr}, {CIR_MOD_CTRL_MODIFY, Ctrl, nullptr}};
};

struct Done {
  std::mutex mu;
  std::vector<int32_t> results;
  static void On(void* user, uint32_t result, osm_ova_t*) {
    auto* d = static_cast<Done*>(user);
    std::lock_guard<std::mutex> g(d->mu);
    d->results.push_back(static_cast<int32_t>(result));
  }
};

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

// The packets leaving a stream.
struct OutPkts {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> pkts;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* o = static_cast<OutPkts*>(user);
    if ((f->desc.format & CIR_FRAME_FMT_SIGNAL) || f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
    std::lock_guard<std::mutex> g(o->mu);
    o->pkts.emplace_back(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    return CIR_OK;
  }
  std::vector<std::vector<uint8_t>> Get() {
    std::lock_guard<std::mutex> g(mu);
    return pkts;
  }
};

// The stream events of the delegate queue, with the bytes of a data
// parameter (deliveries may outlive a test: one for the program).
struct Events {
  struct Ev {
    cir_stream_t* src;
    uint32_t id;
    std::vector<uint8_t> bytes;
  };
  std::mutex mu;
  std::vector<Ev> got;
  static void On(osm_evtq_event_t* e) {
    const cir_event_t* ev = cir_event_from_evtq(e);
    Ev rec{static_cast<cir_stream_t*>(ev->src.obj), ev->id, {}};
    if (ev->param_type == CIR_EVENT_PARAM_DATA && ev->param.data) {
      const auto* st = reinterpret_cast<const cir_stat_t*>(ev->param.data);
      rec.bytes.assign(static_cast<const uint8_t*>(st->data), static_cast<const uint8_t*>(st->data) + st->size);
    }
    auto* self = static_cast<Events*>(e->user_data);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(rec);
  }
  std::vector<Ev> Of(uint32_t id) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Ev> out;
    for (const auto& e : got)
      if (e.id == id) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    got.clear();
  }
};

Events& Ev() {
  static Events* e = new Events();
  return *e;
}

void Le(std::vector<uint8_t>* v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// An IVF file of VP8 pictures.
std::vector<uint8_t> Ivf(const std::vector<std::vector<uint8_t>>& pictures, uint16_t w, uint16_t h) {
  std::vector<uint8_t> ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0'};
  Le(&ivf, w, 2), Le(&ivf, h, 2), Le(&ivf, 15, 4), Le(&ivf, 1, 4);
  Le(&ivf, static_cast<uint32_t>(pictures.size()), 4), Le(&ivf, 0, 4);
  for (size_t i = 0; i < pictures.size(); ++i) {
    Le(&ivf, static_cast<uint32_t>(pictures[i].size()), 4), Le(&ivf, static_cast<uint32_t>(i), 4), Le(&ivf, 0, 4);
    ivf.insert(ivf.end(), pictures[i].begin(), pictures[i].end());
  }
  return ivf;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t a = 0; a < text.size();) {
    size_t b = text.find('\n', a);
    if (b == std::string::npos) b = text.size();
    lines.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  return lines;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint32_t kW2qEvents[] = {CIR_EVENT_STREAM_REQUEST_KEYFRAME, CIR_EVENT_STREAM_REQUEST_SEND_SCP};

class GwVideoStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    RegisterRetxDouble();
    // Timers (the bridges' schedulers, the stream timer, file replay) fire
    // only when the test moves the clock, and the clock waits for what they
    // run: the streams work on a dispatch queue.
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cir_taskqueue_create(nullptr, "gwv_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    ASSERT_NE(nullptr, q_);
    zone_ = cir_frame_zone_create(nullptr, "gwv_in", 3, 0, 4);
    deleg_ = osm_evtq_create(nullptr, "gwv_deleg");
    for (uint32_t id : kW2qEvents) osm_evtq_regist_int(deleg_, nullptr, id, Events::On, &Ev(), nullptr);
    Ev().Clear();
    std::lock_guard<std::mutex> g(g_retx.mu);
    g_retx.rrr.clear();
    g_retx.modify.clear();
  }
  void TearDown() override {
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_close_with_completion(s);
      cir_stream_release(s);
    }
    osm_taskqueue_release(q_);
    osm_obj_release_default(zone_);
    osm_evtq_release(deleg_);
    for (const std::string& f : files_) unlink(f.c_str());
    kdispatch_testclock_disable();
  }
  cir_stream_t* Make(bool w2q, OutPkts* sink = nullptr) {
    cir_stream_t* s = w2q ? cir_stream_w2q_video_create("gwv", nullptr, nullptr, q_, nullptr)
                          : cir_stream_q2w_video_create("gwv", nullptr, nullptr, q_, nullptr);
    if (!s) return nullptr;
    streams_.push_back(s);
    cir_stream_set_delegate_evtqueue_with_completion(s, deleg_);
    if (sink) {
      cir_target_t* t = cir_target_create("sink", sink, OutPkts::OnMedia, nullptr);
      cir_stream_attach_target(s, t);
      cir_target_release(t);
    }
    return s;
  }
  static cir_media_attr_t Attr(uint32_t codec, uint32_t ssrc, bool rtp = true, bool fec = false) {
    cir_media_attr_t a{};
    a.ssrc = ssrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec;
    a.rtp.enabled = rtp ? 1 : 0;
    a.rtp.pt = 108;
    a.rtp.clock_rate = 90000;
    a.fec.enabled = fec ? 1 : 0;
    a.fec.pt = 120;
    return a;
  }
  bool Open(cir_stream_t* s, const cir_media_attr_t& src, const cir_media_attr_t& tgt) {
    return cir_stream_open(s, &src, &tgt) && cir_stream_start_with_completion(s);
  }
  void Close(cir_stream_t* s) {
    cir_stream_stop(s, nullptr);
    cir_stream_close_with_completion(s);
  }
  // A started W2Q stream (VP8 in, own flavour out) and a started Q2W stream
  // without RTP receiver.
  void StartBoth(cir_stream_t** w, cir_stream_t** q) {
    *w = Make(true);
    *q = Make(false);
    ASSERT_NE(nullptr, *w);
    ASSERT_NE(nullptr, *q);
    ASSERT_TRUE(Open(*w, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
    ASSERT_TRUE(Open(*q, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, 0, false), Attr(CIR_VIDEO_CODEC_TYPE_VP8, kTxSsrc)));
  }
  int32_t Ctrl(cir_stream_t* s, uint32_t id, osm_ova_t* p) {
    Done d;
    cir_stream_ctrl_with_completion(s, id, p, &d, Done::On);
    RunOn(q_, [] {});
    osm_ova_release(p);
    std::lock_guard<std::mutex> g(d.mu);
    return d.results.empty() ? -1000 : d.results.back();
  }
  static osm_ova_t* Pack(std::initializer_list<uint64_t> values) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : values) osm_ova_put(p, v);
    return p;
  }
  // Simulcast of the layers (resolution class, RID).
  osm_ova_t* Simulcast(uint32_t rid_id, int32_t count, const std::vector<std::pair<uint32_t, const char*>>& layers) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "simulcast");
    osm_ova_put(p, rid_id);
    osm_ova_put(p, uint32_t{7});
    osm_ova_put(p, count);
    for (const auto& l : layers) {
      osm_ova_put(p, l.first);
      osm_ova_put(p, l.second);
    }
    return p;
  }
  // One received packet, stamped with the clock's time.
  void PutBytes(cir_stream_t* s, const std::vector<uint8_t>& pkt) {
    cir_frame_t* f = cir_frame_create(zone_, 0, 1500, "rx");
    memcpy(cir_frame_get_pkt(f), pkt.data(), pkt.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(pkt.size()));
    f->desc.media_time = osm_time_get_mono_ns();
    cir_stream_put_frame(s, f);
    cir_frame_release(f, nullptr, "test");
  }
  // RTP packets into the stream, one picture (marker) every 66 ms of the
  // clock, then 300 ms more for what the bridge still holds.
  void Play(cir_stream_t* s, const std::vector<std::vector<uint8_t>>& in) {
    for (const auto& p : in) {
      PutBytes(s, p);
      if (p[1] & 0x80) {
        RunOn(q_, [] {});
        kdispatch_testclock_advance(66 * kMs);
      }
    }
    RunOn(q_, [] {});
    kdispatch_testclock_advance(300 * kMs);
    RunOn(q_, [] {});
  }
  // A VP8 RTP packet of the SSRC, with a one-byte RID element when given.
  void Put(cir_stream_t* s, uint32_t ssrc, const char* rid, uint16_t seq) {
    std::vector<uint8_t> ext;
    if (rid) {
      const size_t n = strlen(rid);
      ext = {0xBE, 0xDE, 0, 0, static_cast<uint8_t>(kRidId << 4 | (n - 1))};
      ext.insert(ext.end(), rid, rid + n);
      while (ext.size() % 4) ext.push_back(0);
      ext[3] = static_cast<uint8_t>((ext.size() - 4) / 4);
    }
    uint8_t pkt[200];
    const int h = cir_rtp_helper_make_hdr(pkt, sizeof pkt, 108, 1, seq, 3000u * seq, ssrc, 0, nullptr, rid ? 1 : 0,
                                          rid ? ext.data() : nullptr, static_cast<uint32_t>(ext.size()));
    ASSERT_GT(h, 0);
    const uint8_t vp8[] = {0x90, 0x80, 0x81, 0x02, 0x01, 0x02, 0x03};  // a P-frame piece with a 15-bit picture id
    memcpy(pkt + h, vp8, sizeof vp8);
    cir_frame_t* f = cir_frame_create(zone_, 0, 1500, "rx");
    memcpy(cir_frame_get_pkt(f), pkt, static_cast<size_t>(h) + sizeof vp8);
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(h + sizeof vp8));
    f->desc.media_time = 1000000LL * seq;
    cir_stream_put_frame(s, f);
    cir_frame_release(f, nullptr, "test");
    RunOn(q_, [] {});
  }
  std::vector<std::string> Contexts(cir_stream_t* s) {
    std::vector<std::string> names;
    RunOn(q_, [&] {
      auto* w = reinterpret_cast<cir_stream_w2q_video_t*>(s);
      if (w->dflt) names.emplace_back(w->dflt->name);
      if (w->ctx_map)
        osm_hashmap_foreach_obj(
            w->ctx_map,
            [](void* v, const void*, size_t, void* obj) {
              static_cast<std::vector<std::string>*>(v)->emplace_back(static_cast<cir_stream_gw_rstrm_ctx_t*>(obj)->name);
            },
            &names);
    });
    return names;
  }
  // The modules of the stream's line, in order.
  std::vector<cir_module_t*> LineModules(cir_stream_t* s) { return cirtest::LineModules(q_, s->line); }
  std::string Temp(const std::string& name) {
    files_.push_back(::testing::TempDir() + "/gwv_" + std::to_string(getpid()) + "_" + name);
    return files_.back();
  }
  // A VP8 file of ffmpeg's test pattern and its RTP packets as ffmpeg sends them.
  std::vector<std::vector<uint8_t>> Vp8Source(const std::string& ivf, const std::string& size, int frames,
                                              const std::string& rate) {
    const std::string ff = CIR_TEST_FFMPEG;
    if (system((ff + " -v error -y -f lavfi -i testsrc=size=" + size + ":rate=15 -frames:v " + std::to_string(frames) +
                " -c:v libvpx -b:v " + rate + " -g 5 -f ivf '" + ivf + "'")
                   .c_str()) != 0)
      return {};
    return cir_test::CaptureFfmpegRtp(ff, "-i '" + ivf + "'", "-c:v copy -payload_type 96");
  }
  // The VP8 pictures of own-flavour packets: RVK3 descriptors stripped by
  // the own depacketizer, pieces joined up to each marker.
  std::vector<std::vector<uint8_t>> OwnPictures(const std::vector<std::vector<uint8_t>>& pkts, uint32_t ssrc) {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> cur;
    for (const auto& p : pkts) {
      cir_rtp_pkt_info_t info{};
      EXPECT_GT(cir_rtp_parse_pkt(p.data(), p.size(), &info), 0);
      EXPECT_EQ(ssrc, info.hdr.rtp.ssrc);
      cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 1500, "out");
      memcpy(cir_frame_get_payload(f), info.payload, static_cast<size_t>(info.payload_len));
      cir_frame_set_payload_len(f, static_cast<uint32_t>(info.payload_len));
      f->desc.rtp_desc.ssrc = info.hdr.rtp.ssrc;
      const int n = cir_vid_depack_on_rvk3(f, CIR_VIDEO_CODEC_TYPE_RVK3, info.hdr.rtp.marker, false, false);
      cir_frame_release(f, nullptr, "out");
      EXPECT_GE(n, 0);
      if (n < 0) return {};
      cur.insert(cur.end(), info.payload + n, info.payload + info.payload_len);
      if (info.hdr.rtp.marker) {
        pictures.push_back(cur);
        cur.clear();
      }
    }
    return pictures;
  }
  // ffmpeg's frame checksums of a file, the first `frames` pictures (0: all).
  static std::string FrameMd5(const std::string& path, size_t frames = 0) {
    const std::string limit = frames ? " -frames:v " + std::to_string(frames) : "";
    return Shell(std::string(CIR_TEST_FFMPEG) + " -v error -i '" + path + "'" + limit +
                 " -f framemd5 - 2>/dev/null | grep -v '^#'");
  }

  LogCapture log_;
  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  osm_evtq_t* deleg_ = nullptr;
  std::vector<cir_stream_t*> streams_;
  std::vector<std::string> files_;
};

TEST_F(GwVideoStreamTest, SimulcastContextsByRid) {
  cir_stream_t* s = Make(true);
  ASSERT_NE(nullptr, s);
  const cir_media_attr_t src = Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0);
  ASSERT_TRUE(Open(s, src, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  // Without simulcast every SSRC goes to the one default context.
  Put(s, 0x1111, nullptr, 1);
  Put(s, 0x2222, "h", 2);
  EXPECT_EQ(std::vector<std::string>{"single"}, Contexts(s));

  // The bridge answers the simulcast control with ERROR_NOT_SUPPORTED, passed through.
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED,
            Ctrl(s, CIR_STREAM_W2QV_CTRL_SIMULCAST, Simulcast(kRidId, 2, {{1, "h"}, {2, "LOW"}})));
  auto* w = reinterpret_cast<cir_stream_w2q_video_t*>(s);
  EXPECT_EQ(2, w->layer_count);
  // Five layers: refused, the previous count stays.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(s, CIR_STREAM_W2QV_CTRL_SIMULCAST, Simulcast(kRidId, 5, {})));
  EXPECT_TRUE(log_.HasPart("Invalid layer count 5"));
  EXPECT_EQ(2, w->layer_count);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(s, CIR_STREAM_W2QV_CTRL_SIMULCAST, Simulcast(256, 1, {{1, "x"}})));

  Put(s, 0xA001, "H", 3);    // "h" registered: matched without regard to case
  Put(s, 0xA002, "nope", 4);  // no such RID: refused
  EXPECT_TRUE(log_.HasPart("Failed to find rid nope"));
  Put(s, 0xA003, nullptr, 5);  // no RID: the default context
  EXPECT_TRUE(log_.HasPart("failed to get rid for ssrc=40963"));
  Put(s, 0xA004, "low", 6);
  Put(s, 0xA005, "h", 7);  // a third new SSRC: over the layer count
  EXPECT_TRUE(log_.HasPart("The count of rstrm is over (max=2)"));
  std::vector<std::string> names = Contexts(s);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"H", "low", "single"}), names);

  // After a new open there is no default context: a packet without RID is refused.
  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  ASSERT_TRUE(Open(s, src, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  EXPECT_TRUE(Contexts(s).empty());
  Put(s, 0xB001, nullptr, 8);
  EXPECT_TRUE(Contexts(s).empty());

  // RTP disabled in the target: -97 before any other check.
  cir_stream_t* n = Make(true);
  ASSERT_TRUE(Open(n, src, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc, false)));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Ctrl(n, CIR_STREAM_W2QV_CTRL_SIMULCAST, Simulcast(256, 9, {})));
  EXPECT_TRUE(log_.HasPart("Failed to enable simulcast (not activated rtp sender)"));
}

TEST_F(GwVideoStreamTest, StatisticsAndParameterControls) {
  cir_stream_t *w = nullptr, *q = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartBoth(&w, &q));
  for (cir_stream_t* s : {w, q}) EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(s, CIR_STREAM_CTRL_REPORT_STAT, nullptr));
  EXPECT_EQ(CIR_ERROR, Ctrl(q, CIR_STREAM_CTRL_MODIFY_PARAM, Pack({CIR_STREAM_GW_FEC_LOSS_RT})));
  // Without FEC sender every key passes; a key beyond the range is refused.
  for (uint32_t key = CIR_STREAM_GW_FEC_LOSS_RT; key <= CIR_STREAM_GW_FEC_SOURCE_BPS; ++key)
    EXPECT_EQ(CIR_PASS, Ctrl(w, CIR_STREAM_CTRL_MODIFY_PARAM, Pack({key, 1}))) << key;
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(w, CIR_STREAM_CTRL_MODIFY_PARAM, Pack({0x1000B, 1})));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(w, CIR_STREAM_W2QV_CTRL_CVO, Pack({0})));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(w, CIR_STREAM_W2QV_CTRL_CVO, Pack({256})));
  EXPECT_EQ(CIR_OK, Ctrl(w, CIR_STREAM_W2QV_CTRL_CVO, Pack({4})));
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_CVO, Pack({4})));
}

// Set and get of a parameter key from a foreign thread run the FEC sender's
// control on the stream's queue, with the sender's own answers.
TEST_F(GwVideoStreamTest, ParameterControlsFromAnotherThreadRunOnTheQueue) {
  cir_stream_t* w = Make(true);
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(Open(w, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc, true, true)));
  cir_module_t* fec = reinterpret_cast<cir_stream_w2q_video_t*>(w)->fec_tx;
  ASSERT_NE(nullptr, fec);
  RunOn(q_, [&] {
    FecWatch::real = fec->def.ctrl_map;
    FecWatch::real_count = fec->def.ctrl_count;
    fec->def.ctrl_map = FecWatch::kMap;
    fec->def.ctrl_count = 3;
  });
  FecWatch::on_queue = 0;
  FecWatch::elsewhere = 0;
  int32_t set = 0, get = 0, protecting = -1;
  float rate = -1;
  std::thread t([&] {
    osm_ova_t* p = Pack({CIR_STREAM_GW_FEC_LOSS_RT, 0});
    set = cir_stream_ctrl(w, CIR_STREAM_CTRL_SET_PARAM, p);
    osm_ova_release(p);
    p = Pack({CIR_STREAM_GW_FEC_PROTECTING, reinterpret_cast<uint64_t>(&protecting), reinterpret_cast<uint64_t>(&rate)});
    get = cir_stream_ctrl(w, CIR_STREAM_CTRL_GET_PARAM, p);
    osm_ova_release(p);
  });
  t.join();
  RunOn(q_, [&] {
    fec->def.ctrl_map = FecWatch::real;
    fec->def.ctrl_count = FecWatch::real_count;
  });
  EXPECT_EQ(CIR_ERROR, set);  // the sender takes no set
  EXPECT_EQ(CIR_OK, get);
  EXPECT_NE(-1, protecting);
  EXPECT_EQ(2, FecWatch::on_queue.load());
  EXPECT_EQ(0, FecWatch::elsewhere.load());
}

// A module that fails to open fails the stream's open and leaves every
// module closed; the next open succeeds.
TEST_F(GwVideoStreamTest, OpenFailsWhenAModuleFailsToOpen) {
  cir_stream_t* s = Make(false);
  ASSERT_NE(nullptr, s);
  const cir_media_attr_t src = Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc, true, true);
  const cir_media_attr_t tgt = Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0x0E0F1011);
  g_retx_open_fails = true;
  EXPECT_FALSE(cir_stream_open(s, &src, &tgt));
  g_retx_open_fails = false;
  EXPECT_TRUE(log_.HasPart("Failed to open module"));
  EXPECT_TRUE(log_.HasPart("Failed to open stream["));
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_IDLE), cir_stream_get_status(s));
  auto* q = reinterpret_cast<cir_stream_q2w_video_t*>(s);
  for (cir_module_t* m :
       std::initializer_list<cir_module_t*>{q->fec_rx, q->rtp_rx, q->depack, q->bridge, q->enc, q->retx}) {
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status) << cir_module_get_name(m);
  }
  EXPECT_TRUE(Open(s, src, tgt));
}

TEST_F(GwVideoStreamTest, Q2wRetransmission) {
  ASSERT_TRUE(cir_test::HaveTshark());
  cir_stream_t* q = Make(false);
  ASSERT_NE(nullptr, q);
  ASSERT_TRUE(Open(q, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, 0, false), Attr(CIR_VIDEO_CODEC_TYPE_VP8, kTxSsrc)));
  auto* qq = reinterpret_cast<cir_stream_q2w_video_t*>(q);
  int32_t enabled = -1;
  RunOn(q_, [&] { enabled = cir_media_line_get_module_enable(q->line, qq->retx); });
  EXPECT_EQ(0, enabled) << "disabled by open";
  {
    std::lock_guard<std::mutex> g(g_retx.mu);
    ASSERT_FALSE(g_retx.modify.empty());
    EXPECT_EQ(std::make_pair(static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_RETRANS_DIRECT), 1u), g_retx.modify.back());
  }
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_ENABLE_RETX, Pack({500})));
  RunOn(q_, [&] { enabled = cir_media_line_get_module_enable(q->line, qq->retx); });
  EXPECT_EQ(1, enabled);
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_ENABLE_RETX, Pack({0})));
  RunOn(q_, [&] { enabled = cir_media_line_get_module_enable(q->line, qq->retx); });
  EXPECT_EQ(0, enabled);
  {
    std::lock_guard<std::mutex> g(g_retx.mu);
    EXPECT_EQ(std::make_pair(static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_KEEP_DUR_MS), 0u), g_retx.modify.back());
  }
  std::initializer_list<uint64_t> sixteen = {16, 100, 101, 102, 103, 104, 105, 106, 107,
                                             108, 109, 110, 111, 112, 113, 114, 65535};
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_REQ_RETX, Pack(sixteen)));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(q, CIR_STREAM_Q2WV_CTRL_REQ_RETX, Pack({17})));
  EXPECT_TRUE(log_.HasPart("Too many seq_no (17/max=16)"));
  EXPECT_EQ(CIR_ERROR, Ctrl(q, CIR_STREAM_Q2WV_CTRL_REQ_RETX, Pack({0})));
  EXPECT_TRUE(log_.HasPart("Failed to make rrr"));
  std::vector<uint8_t> rrr;
  {
    std::lock_guard<std::mutex> g(g_retx.mu);
    ASSERT_EQ(1u, g_retx.rrr.size());
    rrr = g_retx.rrr[0];
  }
  cir_test::PcapFile pcap;
  pcap.Add(rrr, cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.mediassrc"});
  ASSERT_EQ(1u, lines.size());
  unsigned pt = 0, fmt = 0;
  unsigned long ssrc = 0;
  ASSERT_EQ(3, sscanf(lines[0].c_str(), "%u|%u|%lx", &pt, &fmt, &ssrc)) << lines[0];
  EXPECT_EQ(205u, pt);
  EXPECT_EQ(5u, fmt);
  EXPECT_EQ(kTxSsrc, ssrc);
  // The message: count 16, then the numbers.
  ASSERT_GE(rrr.size(), 12u + 2 + 32);
  EXPECT_EQ(16, rrr[12] << 8 | rrr[13]);
  EXPECT_EQ(100, rrr[14] << 8 | rrr[15]);
  EXPECT_EQ(65535, rrr[44] << 8 | rrr[45]);
}


TEST_F(GwVideoStreamTest, W2qVp8FromFfmpegDecodesToTheSamePictures) {
  const std::string src = Temp("src.ivf"), out = Temp("out.ivf");
  const auto in = Vp8Source(src, "176x144", 10, "200k");
  ASSERT_GT(in.size(), 10u);
  OutPkts sink;
  cir_stream_t* s = Make(true, &sink);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(Open(s, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  Play(s, in);
  cir_stream_stop(s, nullptr);
  const auto got = sink.Get();
  ASSERT_FALSE(got.empty());
  const auto pictures = OwnPictures(got, kTxSsrc);
  // The bridge holds the newest picture until the next one shows it complete.
  ASSERT_GE(pictures.size(), 9u);
  ASSERT_TRUE(WriteFile(out, Ivf(pictures, 176, 144)));
  const std::string a = FrameMd5(src, pictures.size());
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, FrameMd5(out));
}

// ffmpeg's VP8 through W2Q into the own flavour, and that through Q2W back
// into standard VP8 RTP: tshark's VP8 dissector reads every descriptor, and
// the pictures decode to the source's.
TEST_F(GwVideoStreamTest, Q2wCarriesTheOwnFlavourBackToStandardVp8) {
  ASSERT_TRUE(cir_test::HaveTshark());
  constexpr uint32_t kOutSsrc = 0x0E0F1011;
  const std::string src = Temp("q_src.ivf"), out = Temp("q_out.ivf");
  const auto in = Vp8Source(src, "352x288", 10, "600k");
  ASSERT_GT(in.size(), 10u);
  OutPkts own, std_out;
  cir_stream_t* w = Make(true, &own);
  cir_stream_t* q = Make(false, &std_out);
  ASSERT_NE(nullptr, w);
  ASSERT_NE(nullptr, q);
  ASSERT_TRUE(Open(w, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  ASSERT_TRUE(Open(q, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc), Attr(CIR_VIDEO_CODEC_TYPE_VP8, kOutSsrc)));
  Play(w, in);
  const auto own_pkts = own.Get();
  ASSERT_GT(own_pkts.size(), 10u);
  Play(q, own_pkts);
  const auto got = std_out.Get();
  ASSERT_FALSE(got.empty());

  cir_test::PcapFile pcap;
  for (const auto& p : got) pcap.Add(p, cir_test::kRtpPort);
  ASSERT_TRUE(pcap.Flush());
  const std::string cmd = "tshark -n -r '" + pcap.path() +
                          "' -d udp.port==5004,rtp -d rtp.pt==108,vp8 -T fields -E separator='|' -E occurrence=f "
                          "-e rtp.ssrc -e rtp.marker -e vp8.pld.x -e vp8.pld.s -e vp8.pld.pictureid 2>/dev/null";
  const std::vector<std::string> lines = SplitLines(Shell(cmd));
  ASSERT_EQ(got.size(), lines.size());
  std::vector<std::vector<uint8_t>> pictures;
  bool first_of_picture = true;
  int pictures_started = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    unsigned long ssrc = 0;
    int marker = 0, x = 0, sbit = 0;
    unsigned pid = 0;
    ASSERT_EQ(5, sscanf(lines[k].c_str(), "%lx|%d|%d|%d|%u", &ssrc, &marker, &x, &sbit, &pid));
    EXPECT_EQ(kOutSsrc, ssrc);
    EXPECT_EQ(1, x);
    EXPECT_EQ(first_of_picture ? 1 : 0, sbit) << "S on the first fragment of each picture only";
    pictures_started += sbit;
    cir_rtp_pkt_info_t info{};
    ASSERT_GT(cir_rtp_parse_pkt(got[k].data(), got[k].size(), &info), 0);
    ASSERT_GE(info.payload_len, 4);
    EXPECT_EQ(0x80, info.payload[2] & 0x80) << "M: 15-bit picture id";
    if (first_of_picture) pictures.emplace_back();
    pictures.back().insert(pictures.back().end(), info.payload + 4, info.payload + info.payload_len);
    first_of_picture = marker == 1;
  }
  EXPECT_EQ(static_cast<int>(pictures.size()), pictures_started);
  // Each bridge holds its newest picture until the next shows it complete.
  ASSERT_GE(pictures.size(), 8u);
  ASSERT_TRUE(WriteFile(out, Ivf(pictures, 352, 288)));
  EXPECT_EQ(0, system((std::string(CIR_TEST_FFMPEG) + " -v error -i '" + out + "' -f null - 2>&1").c_str()));
  const std::string a = FrameMd5(src, pictures.size());
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, FrameMd5(out));
}

// The bridges take pictures out on their 10 ms schedule, outside a run of
// the stream's line: each picture leaves the stream then, within two
// scheduler periods of its last packet and without a further packet behind
// it, in both directions, the newest included.
TEST_F(GwVideoStreamTest, PicturesLeaveOnTheBridgeScheduleWithoutAFurtherPacket) {
  constexpr uint32_t kOutSsrc = 0x0E0F1011;
  const auto vp8 = Vp8Source(Temp("sched.ivf"), "176x144", 6, "200k");
  ASSERT_GT(vp8.size(), 6u);
  const auto markers = [](const std::vector<std::vector<uint8_t>>& pkts) {
    return std::count_if(pkts.begin(), pkts.end(), [](const std::vector<uint8_t>& p) { return (p[1] & 0x80) != 0; });
  };
  std::vector<std::vector<uint8_t>> own;  // what W2Q made of the VP8 pictures, for Q2W
  for (const bool w2q : {true, false}) {
    SCOPED_TRACE(w2q ? "W2Q" : "Q2W");
    OutPkts out;
    cir_stream_t* s = Make(w2q, &out);
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(w2q ? Open(s, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc))
                    : Open(s, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc), Attr(CIR_VIDEO_CODEC_TYPE_VP8, kOutSsrc)));
    long pictures = 0;
    for (const auto& p : w2q ? vp8 : own) {
      PutBytes(s, p);
      if (!(p[1] & 0x80)) continue;
      ++pictures;
      RunOn(q_, [] {});
      kdispatch_testclock_advance(2 * CIR_VID_BRIDGE_SCHEDULE_MS * kMs);
      RunOn(q_, [] {});
      EXPECT_EQ(pictures, markers(out.Get())) << "after picture " << pictures;
    }
    EXPECT_EQ(w2q ? 6 : markers(own), pictures);
    if (w2q) own = out.Get();
  }
}

// A picture the bridge cannot complete becomes a picture error: W2Q asks for
// a key frame, Q2W sends the PEI message toward the own-flavour sender; a
// PEI from the Q side asks W2Q for a key frame, other feedback does not.
TEST_F(GwVideoStreamTest, PictureErrorsAskForKeyFrames) {
  ASSERT_TRUE(cir_test::HaveTshark());
  const std::string src = Temp("pei_src.ivf");
  auto in = Vp8Source(src, "352x288", 12, "600k");
  ASSERT_GT(in.size(), 12u);
  // Drop the second packet of the sixth picture.
  size_t pic = 0, at = 0, drop = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (pic == 5 && at == 1) drop = i;
    ++at;
    if (in[i][1] & 0x80) ++pic, at = 0;
  }
  ASSERT_NE(0u, drop);
  ASSERT_EQ(0, in[drop][1] & 0x80) << "the sixth picture has more than two packets";

  struct Case {
    bool w2q;
    uint32_t event;
  };
  for (const Case c : {Case{true, CIR_EVENT_STREAM_REQUEST_KEYFRAME}, Case{false, CIR_EVENT_STREAM_REQUEST_SEND_SCP}}) {
    SCOPED_TRACE(c.w2q ? "W2Q" : "Q2W");
    Ev().Clear();
    std::vector<std::vector<uint8_t>> feed = in;
    cir_stream_t* s = nullptr;
    if (c.w2q) {
      feed.erase(feed.begin() + static_cast<long>(drop));
      s = Make(true);
      ASSERT_NE(nullptr, s);
      ASSERT_TRUE(Open(s, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
    } else {
      // The own flavour of the whole stream, less one packet inside a picture.
      OutPkts own;
      cir_stream_t* w = Make(true, &own);
      ASSERT_NE(nullptr, w);
      ASSERT_TRUE(Open(w, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
      Play(w, in);
      feed = own.Get();
      size_t p = 0, k = 0;
      for (size_t i = 0; i < feed.size() && p < 5; ++i)
        if (feed[i][1] & 0x80) ++p, k = i + 2;
      ASSERT_LT(k, feed.size());
      ASSERT_EQ(0, feed[k - 1][1] & 0x80);
      feed.erase(feed.begin() + static_cast<long>(k));
      Ev().Clear();
      s = Make(false);
      ASSERT_NE(nullptr, s);
      ASSERT_TRUE(Open(s, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc), Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0x0E0F1011)));
    }
    Play(s, feed);
    ASSERT_TRUE(WaitFor([&] { return !Ev().Of(c.event).empty(); }));
    const auto evs = Ev().Of(c.event);
    EXPECT_EQ(s, evs[0].src);
    EXPECT_TRUE(log_.HasPart(c.w2q ? "Will Fire Request Keyframe event (received PEI:last_pid:"
                                   : "Will Fire Send SCP event (received PEI:last_pid:"));
    if (!c.w2q) {
      // The PEI message itself, as tshark reads it.
      ASSERT_FALSE(evs[0].bytes.empty());
      cir_fci_pei_t pei{};
      EXPECT_TRUE(_fci_parse_scp_hdr(evs[0].bytes.data(), evs[0].bytes.size(), &pei));
      EXPECT_EQ(1, pei.error_count);
      cir_test::PcapFile pcap;
      pcap.Add(evs[0].bytes, cir_test::kRtcpPort);
      ASSERT_TRUE(pcap.Flush());
      const auto lines = cir_test::TsharkFields(pcap, {"rtcp.pt", "rtcp.psfb.fmt"});
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ("206|16", lines[0]);
    }
  }

  // Feedback from the Q side on W2Q: a PEI asks for a key frame, an RRR does not.
  cir_stream_t* w = Make(true);
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(Open(w, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  uint8_t rrr[64];
  const uint16_t seqs[] = {7};
  const int rrr_len = cir_fci_make_rrr(rrr, sizeof rrr, 0, kTxSsrc, seqs, 1);
  ASSERT_GT(rrr_len, 0);
  uint8_t pei[32];
  const int pei_len = cir_fci_make_scp_hdr(pei, 0, kTxSsrc, 12, 1, 0);
  ASSERT_GT(pei_len, 0);
  Ev().Clear();
  EXPECT_EQ(2, cir_stream_put_scp(w, nullptr, rrr, static_cast<uint32_t>(rrr_len)));
  RunOn(q_, [] {});
  EXPECT_TRUE(log_.HasPart("Received SCP:"));
  EXPECT_TRUE(Ev().Of(CIR_EVENT_STREAM_REQUEST_KEYFRAME).empty());
  EXPECT_EQ(2, cir_stream_put_scp(w, nullptr, pei, static_cast<uint32_t>(pei_len)));
  RunOn(q_, [] {});
  ASSERT_TRUE(WaitFor([&] { return Ev().Of(CIR_EVENT_STREAM_REQUEST_KEYFRAME).size() == 1; }));
  EXPECT_EQ(w, Ev().Of(CIR_EVENT_STREAM_REQUEST_KEYFRAME)[0].src);
}

// The Q2W output replaced by a CIR1 file: its packets leave under the
// stream's SSRC from the next start on, the line's output no longer does,
// and stop ends the replay.
TEST_F(GwVideoStreamTest, Q2wReplacesItsOutputByACir1File) {
  constexpr uint32_t kOutSsrc = 0x0E0F1011;
  constexpr int kRecords = 5;
  const std::string path = Temp("replace.cir1");
  cir_fmt_t* wr = cir_fmt_create_writer(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
  ASSERT_NE(nullptr, wr);
  std::vector<std::vector<uint8_t>> recorded;
  for (int i = 0; i < kRecords; ++i) {
    uint8_t pkt[64];
    const int h = cir_rtp_helper_make_hdr(pkt, sizeof pkt, 108, i == kRecords - 1, static_cast<uint16_t>(500 + i),
                                          6000u * static_cast<uint32_t>(i), 0x55555555, 0, nullptr, 0, nullptr, 0);
    ASSERT_GT(h, 0);
    for (int k = 0; k < 20; ++k) pkt[h + k] = static_cast<uint8_t>(i * 20 + k);
    cir_frame_t* f = cir_frame_create(zone_, 0, 1500, "rec");
    memcpy(cir_frame_get_pkt(f), pkt, static_cast<size_t>(h) + 20);
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(h + 20));
    f->desc.format |= CIR_FRAME_FMT_RTP;
    ASSERT_EQ(0, cir_fmt_write_frame_with_time(wr, f, osm_time_get_mono_ns() + (20 + 20 * i) * kMs));
    cir_frame_release(f, nullptr, "rec");
    recorded.emplace_back(pkt, pkt + h + 20);
  }
  cir_fmt_release(wr);

  // Own-flavour pictures (standard VP8 key pictures through W2Q), which a
  // Q2W stream without replacement sends on.
  OutPkts own, plain_out;
  cir_stream_t* w = Make(true, &own);
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(Open(w, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  std::vector<std::vector<uint8_t>> vp8;
  for (uint16_t i = 0; i < 6; ++i) {
    uint8_t pkt[64];
    const int h = cir_rtp_helper_make_hdr(pkt, sizeof pkt, 108, 1, static_cast<uint16_t>(10 + i), 6000u * i, 0x2222,
                                          0, nullptr, 0, nullptr, 0);
    ASSERT_GT(h, 0);
    // Descriptor (X, S, 15-bit picture id), then a key frame's tag and start code.
    const uint8_t payload[] = {0x90, 0x80, 0x80, static_cast<uint8_t>(i), 0x10, 0x02, 0x00,
                               0x9D, 0x01, 0x2A, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00};
    memcpy(pkt + h, payload, sizeof payload);
    vp8.emplace_back(pkt, pkt + h + sizeof payload);
  }
  Play(w, vp8);
  const auto own_pkts = own.Get();
  ASSERT_GE(own_pkts.size(), 4u);
  const cir_media_attr_t src = Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc);
  const cir_media_attr_t tgt = Attr(CIR_VIDEO_CODEC_TYPE_VP8, kOutSsrc);
  cir_stream_t* plain = Make(false, &plain_out);
  ASSERT_NE(nullptr, plain);
  ASSERT_TRUE(Open(plain, src, tgt));
  Play(plain, own_pkts);
  ASSERT_FALSE(plain_out.Get().empty());
  cir_stream_stop(plain, nullptr);

  OutPkts sink;
  cir_stream_t* q = Make(false, &sink);
  ASSERT_NE(nullptr, q);
  ASSERT_TRUE(cir_stream_open(q, &src, &tgt));
  osm_ova_t* bad = osm_ova_create(nullptr, 1, "ctrl");
  osm_ova_put(bad, "/nonexistent/replace.cir1");
  EXPECT_EQ(CIR_ERROR, Ctrl(q, CIR_STREAM_Q2WV_CTRL_REPLACE, bad));
  EXPECT_TRUE(log_.HasPart("Failed to replace video by /nonexistent/replace.cir1"));
  osm_ova_t* good = osm_ova_create(nullptr, 1, "ctrl");
  osm_ova_put(good, path.c_str());
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_REPLACE, good));
  EXPECT_TRUE(log_.HasPart("Replace video for ssrc 235868177/0x0e0f1011 by " + path));
  ASSERT_TRUE(cir_stream_start_with_completion(q));
  // The records at 20 ms ... 100 ms after the start, then the file again
  // from the end of the first pass; own-flavour input meanwhile: the line's
  // output no longer reaches the stream's.
  kdispatch_testclock_advance(90 * kMs);
  RunOn(q_, [] {});
  EXPECT_EQ(static_cast<size_t>(kRecords - 1), sink.Get().size());
  Play(q, own_pkts);
  const auto got = sink.Get();
  ASSERT_GT(got.size(), static_cast<size_t>(kRecords + 2));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> want = recorded[i % kRecords];
    for (int k = 0; k < 4; ++k) want[8 + k] = static_cast<uint8_t>(kOutSsrc >> (24 - 8 * k));
    EXPECT_EQ(want, got[i]);
  }
  cir_stream_stop(q, nullptr);
  const size_t n = sink.Get().size();
  kdispatch_testclock_advance(500 * kMs);
  RunOn(q_, [] {});
  EXPECT_EQ(n, sink.Get().size());
}

// Every 2 s of a started stream the monitor logs the counters and, on W2Q,
// the receive contexts; stop ends it.
TEST_F(GwVideoStreamTest, MonitorEveryTwoSeconds) {
  cir_stream_t *w = nullptr, *q = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartBoth(&w, &q));
  Put(w, 0x1111, nullptr, 1);
  const auto count = [&](const std::string& part) {
    size_t n = 0;
    for (const auto& l : log_.Lines()) n += l.text.find(part) != std::string::npos;
    return n;
  };
  kdispatch_testclock_advance(1500 * kMs);
  RunOn(q_, [] {});
  EXPECT_EQ(0u, count("[MON] rx["));
  kdispatch_testclock_advance(500 * kMs);
  RunOn(q_, [] {});
  char one[32], none[32];
  cir_util_bitrate_to_str(1, 19, one, sizeof one);  // one packet of 19 bytes in, nothing complete out
  cir_util_bitrate_to_str(0, 0, none, sizeof none);
  EXPECT_TRUE(log_.Has("S.W2QV", std::string(reinterpret_cast<cir_stream_w2q_video_t*>(w)->label) + " [MON] rx[" +
                                     one + "], tx[" + none + "] duration=2000 ms"));
  EXPECT_TRUE(log_.Has("S.Q2WV", std::string(reinterpret_cast<cir_stream_q2w_video_t*>(q)->label) + " [MON] rx[" +
                                     none + "], tx[" + none + "] duration=2000 ms"));
  // The default context is made from the source attribute (SSRC 0); one
  // packet gives no receive rate yet.
  EXPECT_TRUE(log_.HasPart("[MON] * LAYER INFO : [(ssrc:0/rid:single/br:0 kbps)]"));
  EXPECT_EQ(1u, count("[MON] * LAYER INFO"));
  kdispatch_testclock_advance(2000 * kMs);
  RunOn(q_, [] {});
  EXPECT_TRUE(log_.HasPart("duration=4000 ms"));
  EXPECT_EQ(4u, count("[MON] rx["));
  cir_stream_stop(w, nullptr);
  cir_stream_stop(q, nullptr);
  kdispatch_testclock_advance(4000 * kMs);
  RunOn(q_, [] {});
  EXPECT_EQ(4u, count("[MON] rx["));
}

// Open, close and open again: the optional modules are made once and each
// stands in the line exactly once; a W2Q receive context goes with the
// close (ASan reports what would leak).
TEST_F(GwVideoStreamTest, ReopenKeepsOneOfEachModule) {
  for (const bool w2q : {true, false}) {
    SCOPED_TRACE(w2q ? "W2Q" : "Q2W");
    cir_stream_t* s = Make(w2q);
    ASSERT_NE(nullptr, s);
    const cir_media_attr_t src = w2q ? Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0)
                                     : Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc, true, true);
    const cir_media_attr_t tgt = w2q ? Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc, true, true)
                                     : Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0x0E0F1011);
    std::vector<cir_module_t*> first;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(Open(s, src, tgt));
      std::vector<cir_module_t*> want;
      if (w2q) {
        auto* w = reinterpret_cast<cir_stream_w2q_video_t*>(s);
        want = {w->bridge, w->rtp_tx, w->fec_tx};
        Put(s, 0x1111, nullptr, static_cast<uint16_t>(round + 1));
        EXPECT_EQ(std::vector<std::string>{"single"}, Contexts(s));
      } else {
        auto* q = reinterpret_cast<cir_stream_q2w_video_t*>(s);
        want = {q->fec_rx, q->rtp_rx, q->depack, q->bridge, q->enc, q->retx};
      }
      for (cir_module_t* m : want) ASSERT_NE(nullptr, m);
      EXPECT_EQ(want, LineModules(s));
      if (round == 0) first = want;
      EXPECT_EQ(first, want) << "made once, reused";
      Close(s);
      if (w2q) {
        EXPECT_TRUE(Contexts(s).empty());
      }
      for (cir_module_t* m : want) EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status) << cir_module_get_name(m);
    }
  }
}

}  // namespace
