// Received video packets through both defragmenters: mutated descriptors,
// extension entries and payloads, in or out of sequence, with or without the
// marker, pictures closed as decoded or failed. The buffer must stay within
// 1 MiB and hold what it says it holds; kept entries stay within their slots.
//
// Input: records of a control byte (bit 0 marker, bit 1 sequence gap, bit 2
// close a complete picture as failed, bit 3 add the tail), a tail byte (that
// many KiB of zeros behind the payload, so that a few packets reach the
// buffer bound), a length byte, then the packet (descriptor first).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "media/nodes/cir_rvk_defrag.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

namespace {

void Check(const cir_vid_defrag_core_t* c) {
  if (c->cap > CIR_RVK_DEFRAG_MAX_BUF || c->desc.len > c->cap || c->desc.ext_cnt > CIR_RVK_DEFRAG_MAX_EXTS) abort();
  for (uint32_t i = 0; i < c->desc.ext_cnt; ++i)
    if (c->desc.exts[i].length > RVK3_PD_EXT_MAX_LEN) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    osm_init();
    osm_log_level.store(0);  // assertions of refused packets would dominate the run
    return true;
  }();
  (void)ready;
  cir_rvk_defrag_t rvk{};
  cir_pt_defrag_t pt{};
  if (!cir_rvk_defrag_init(&rvk, 64) || !cir_pt_defrag_init(&pt, 64)) abort();
  int64_t xseq = 0;
  // Zeros once. A packet ends where the buffer ends, so that a read past it
  // is caught; its own bytes are written in front of its tail and wiped after.
  static std::vector<uint8_t> buf(255 * 1024 + 256, 0);
  for (size_t pos = 0; pos + 3 <= size;) {
    const uint8_t ctl = data[pos];
    const size_t tail = (ctl & 8) ? static_cast<size_t>(data[pos + 1]) * 1024 : 0;
    size_t len = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    const size_t pkt_len = len + tail;
    uint8_t* pkt = buf.data() + buf.size() - pkt_len;
    std::copy(data + pos, data + pos + len, pkt);
    pos += len;
    uint8_t* const wipe_end = pkt + len;
    xseq += (ctl & 2) ? 2 : 1;
    rvk3_pd_info_t pd;
    const uint32_t n = cir_rvk_defrag_parse_pd(pkt, static_cast<uint32_t>(pkt_len), &pd);
    if (n == 0 || n > pkt_len) {
      std::fill(pkt, wipe_end, static_cast<uint8_t>(0));
      continue;
    }
    const uint8_t* p = pkt + n;
    const auto rest = static_cast<uint32_t>(pkt_len - n);
    const bool ok = !(ctl & 4);
    if (cir_rvk_defrag_update(&rvk, p, rest, &pd, xseq, xseq * 3000, 0, xseq, (ctl & 1) != 0) ==
        CIR_RVK_DEFRAG_COMPLETE) {
      Check(&rvk.c);
      cir_rvk_defrag_complete(&rvk, rvk.c.desc.pid, ok, xseq, 16, 16, xseq);
    }
    Check(&rvk.c);
    if (cir_pt_defrag_update(&pt, p, rest, &pd, 0, xseq) == CIR_RVK_DEFRAG_COMPLETE) {
      Check(&pt.c);
      cir_pt_defrag_complete(&pt, pt.c.desc.pid, ok, xseq, 16, 16, xseq);
    }
    Check(&pt.c);
    for (uint8_t key : {RVK3_PD_EXT_PSNR, RVK3_PD_EXT_SSIM, RVK3_PD_EXT_USER_DATA, RVK3_PD_EXT_REFERENCE}) {
      const rvk3_pd_ext_t* e = cir_rvk_defrag_desc_get_pd_ext(&rvk.c.desc, key);
      if (e && (e->id != key || key == RVK3_PD_EXT_REFERENCE)) abort();
    }
    std::fill(pkt, wipe_end, static_cast<uint8_t>(0));
  }
  cir_rvk_defrag_release(&rvk);
  cir_pt_defrag_release(&pt);
  return 0;
}
