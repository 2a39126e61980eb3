// Presentation commands of MXTP session 3 through the decoder. A decoded
// START or STOP is written again, which must give the shortest encoding of
// the same values and decode to them; the bytes also go to a receive stream
// over the media-engine stream doubles, which starts and stops as they say.
// The log runs at its most verbose level into a writer that drops the lines,
// so every format the decoder's path uses is exercised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_presn_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "runtime/osm_log.h"
#include "runtime/osm_varint.h"
#include "runtime/osm_workqueue.h"

namespace {

void drop_line(void*, const osm_log_out_t*) {}

void setup_log() {
  osm_log_param_t p{4096, OSM_LOG_DUMP, OSM_LOG_OPT_TAG};
  osm_log_init(&p);
  osm_log_writer_cfg_t cfg{};
  cfg.lmask = 0xff;
  cfg.sync = 1;
  osm_log_add_writer_user(drop_line, nullptr, &cfg);
}

struct Receiver {
  osm_workqueue_t* wq;
  mrl_stream_t* s;
};

// One receive stream for the whole run, opened once.
Receiver* receiver() {
  static Receiver* r = [] {
    mrl_cir_double_engine();
    auto* rec = new Receiver{osm_workqueue_create(nullptr, "presn-fuzz", 1), nullptr};
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_DATA;
    p.data_svc_type = MRL_DATA_SVC_TYPE_PRESENTATION;
    p.src_userid = "sharer";
    p.dst_userid = "viewer";
    p.dir = MRL_DIR_RECV;
    p.config = mrl_config_create("presn-fuzz");
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = rec->wq;
    rec->s = mrl_stream_presn_create(&p, 90000, nullptr, nullptr);
    mrl_config_release(p.config);
    mrl_stream_open_param_t op{};
    op.srcid = 1;
    std::pair<mrl_stream_t*, mrl_stream_open_param_t*> arg{rec->s, &op};
    osm_workqueue_sync(rec->wq, [](void* a) {
      auto* x = static_cast<std::pair<mrl_stream_t*, mrl_stream_open_param_t*>*>(a);
      mrl_stream_open(x->first, x->second, false);
    }, &arg);
    return rec;
  }();
  return r;
}

struct Put {
  mrl_stream_t* s;
  cir_frame_t* f;
};

void check_round_trip(const mrl_presn_cmmd_t& c) {
  uint8_t buf[32];
  const size_t n = _mrl_presn_cmmd_write(c.cmmd, c.rel_code, buf, sizeof buf);
  if (n == 0) abort();
  const size_t want = osm_varint_get_size(c.cmmd) + 1 + (c.cmmd == MRL_PRESN_CMMD_STOP ? osm_varint_get_size(c.rel_code) : 0);
  if (n != want) abort();
  mrl_presn_cmmd_t again{};
  if (_mrl_presn_cmmd_parse(buf, n, &again) != MRL_PRESN_CMMD_OK) abort();
  if (again.cmmd != c.cmmd || again.media != MRL_PRESN_MEDIA_VIDEO) abort();
  if (c.cmmd == MRL_PRESN_CMMD_STOP && again.rel_code != c.rel_code) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setup_log(), true);
  (void)ready;
  mrl_presn_cmmd_t c{};
  if (_mrl_presn_cmmd_parse(data, size, &c) == MRL_PRESN_CMMD_OK &&
      (c.cmmd == MRL_PRESN_CMMD_START || c.cmmd == MRL_PRESN_CMMD_STOP))
    check_round_trip(c);
  Receiver* r = receiver();
  cir_frame_t* f = cir_frame_create_data(r->s->frame_zone, static_cast<uint32_t>(size), "--", __LINE__);
  if (!f) return 0;
  if (size) memcpy(cir_frame_get_pkt(f), data, size);
  cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(size));
  Put put{r->s, f};
  osm_workqueue_sync(r->wq, [](void* a) {
    auto* p = static_cast<Put*>(a);
    mrl_stream_mxtp_put_data(p->s, MRL_PRESN_SESS_CMMD, p->f);
  }, &put);
  cir_frame_release(f, nullptr, "dflt-user");
  return 0;
}
