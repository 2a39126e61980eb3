// Received CCFS feedback through the CCFS sender base: the first byte picks
// the format (CCFS_FB or CCFS_FB2), the rest is the message. Packets are sent
// on three registered streams before every input; whatever the message says,
// the controller's rates stay finite and inside their bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/transport/cir_ccfs.h"
#include "media/transport/cir_ccfs_int.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rc_sender_base.h"

namespace {

constexpr uint32_t kSsrcs[3] = {1, 2, 0x5151};

struct State {
  State() : zone(cir_frame_zone_create(nullptr, "fuzz_rc", 3, 0, 4)) {
    sb = cir_rc_sender_base_create(nullptr, CIR_RC_SENDER_BASE_TYPE_CCFS, "ccfs");
    for (uint32_t s : kSsrcs) cir_rc_sender_base_register_stream(sb, s, 96);
    cir_rc_sender_base_start(sb, 1, 0, nullptr);
  }
  cir_frame_zone_t* zone;
  cir_rc_sender_base_t* sb;  // lives across inputs: sequences of messages
  int64_t xseq = 1;
  int64_t now_ms = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size < 1 || size > 2048) return 0;
  for (int i = 0; i < 8; ++i) {
    for (uint32_t s : kSsrcs) {
      cir_frame_t* f = cir_frame_create(st.zone, CIR_MEDIA_TYPE_AUDIO, 256, "fuzz");
      if (!f) continue;
      cir_frame_set_pkt_layout(f, 12, 100);
      cir_frame_desc_t* d = cir_frame_get_desc(f);
      d->rtp_desc.ssrc = s;
      d->rtp_desc.pt = 96;
      d->rtp_desc.xseq = st.xseq;
      cir_rc_sender_base_on_tx_frame(st.sb, f, st.now_ms * 1000000);
      cir_frame_release(f, nullptr, "fuzz");
    }
    ++st.xseq;
    st.now_ms += 5;
  }
  const uint32_t fmt = (data[0] & 1) ? CIR_RTPFB_FMT_CCFS_FB2 : CIR_RTPFB_FMT_CCFS_FB;
  std::vector<uint8_t> msg(data + 1, data + size);
  cir_ccfs_fb_result_t res{};
  cir_rc_sender_base_on_feedback(st.sb, msg.data(), msg.size(), fmt, st.now_ms * 1000000, &res);
  cir_rc_sender_base_purge(st.sb, 5000, st.now_ms * 1000000);
  auto* c = reinterpret_cast<cir_ccfs_t*>(st.sb);
  for (float r : {c->est_fwd_bw, c->target_rate})
    if (std::isnan(r) || r < 6250.0f || r > 1250000.0f) abort();
  return 0;
}
