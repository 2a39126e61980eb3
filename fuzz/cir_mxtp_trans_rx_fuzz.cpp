// Peer packets through an MXTP transport's receive path: each input is a
// two-byte RTP sequence number followed by an MXTP payload (the cir_mxtp
// seeds), received as an RTP packet of the peer's SSRC by one transport that
// lives across inputs. Its elements reach a send and a receive session of
// stream 1 "ab", park on streams nobody accepted, or are dropped at the
// receive path's bounds, which must hold after every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/core/cir_inst.h"
#include "media/core/cir_task.h"
#include "media/transport/cir_mxtp_trans.h"
#include "media/transport/cir_mxtp_trans_int.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr uint32_t kPeerSsrc = 0x5152;

struct State {
  State() {
    osm_init();
    inst = cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    q = cir_taskqueue_create(nullptr, "fuzz_trans", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    fzone = cir_frame_zone_create(nullptr, "fuzz_trans", 5, 0, 8);
    t = cir_mxtp_trans_create(inst, "fuzz", nullptr, nullptr, q, [](void*, const cir_event_src_t*, cir_frame_t*) {},
                              nullptr);
    cir_media_attr_t tx{}, rx{};
    cir_mxtp_trans_make_attr(t, 0x4142, 120, 1000, 0, nullptr, 0, &tx);
    cir_mxtp_trans_make_attr(t, kPeerSsrc, 120, 1000, 0, nullptr, 0, &rx);
    if (!inst || !q || !fzone || !t || cir_mxtp_trans_open(t, &tx, &rx, nullptr) != CIR_OK) abort();
    tx_sess = cir_mxtp_sess_tx_create(t, 1, "ab", CIR_MXTP_SESS_RELIABLE_BYTE);
    rx_sess = cir_mxtp_sess_rx_create(t, 1, "ab", [](void*, const cir_event_src_t*, cir_frame_t*) {}, nullptr);
    if (!tx_sess || !rx_sess || cir_mxtp_sess_open(tx_sess, nullptr) != CIR_OK ||
        cir_mxtp_sess_open(rx_sess, nullptr) != CIR_OK)
      abort();
  }
  cir_inst_t* inst = nullptr;
  osm_taskqueue_t* q = nullptr;
  cir_frame_zone_t* fzone = nullptr;
  cir_mxtp_trans_t* t = nullptr;
  cir_mxtp_sess_t* tx_sess = nullptr;
  cir_mxtp_sess_t* rx_sess = nullptr;
};

struct Input {
  State* st;
  std::vector<uint8_t> rtp;
};

// On the transport's queue: the frame runs through the receive path at once.
void Put(void* arg) {
  auto* in = static_cast<Input*>(arg);
  cir_frame_t* f = cir_rtp_frame_create(in->st->fzone, in->rtp.data(), static_cast<uint32_t>(in->rtp.size()), 0);
  if (!f) return;
  f->desc.media_time = osm_time_get_mono_ns();
  cir_mxtp_trans_put_rcvd_rtp(in->st->t, f);
  cir_frame_release(f, nullptr, "fuzz");
  cir_mxtp_trans_t* t = in->st->t;
  if (t->unaccepted_streams > CIR_MXTP_TRANS_MAX_UNACCEPTED || t->parked_bytes > CIR_MXTP_TRANS_MAX_PARKED_BYTES)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State* st = new State();
  if (size < 2) return 0;
  Input in{st, std::vector<uint8_t>(12 + size - 2)};
  cir_rtp_helper_make_hdr(in.rtp.data(), static_cast<uint32_t>(in.rtp.size()), 120, 0,
                          static_cast<uint16_t>(data[0] << 8 | data[1]), 0, kPeerSsrc, 0, nullptr, 0, nullptr, 0);
  memcpy(in.rtp.data() + 12, data + 2, size - 2);
  osm_taskqueue_sync(st->q, Put, &in);
  return 0;
}
