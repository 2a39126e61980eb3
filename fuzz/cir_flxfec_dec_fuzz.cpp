// Source and repair packets through the FlexFEC decoder: the input is a
// sequence of records (kind byte, 16-bit length, bytes); every restored
// packet fits its slot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/transport/cir_flxfec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static osm_zone_t* zone = osm_zone_create("fuzz_flxfec");
  static cir_flxfec_dec_t* dec = cir_flxfec_dec_create(zone, "fuzz", 0x11223344);
  static auto* res = new cir_flxfec_result_t;
  cir_flxfec_dec_reset(dec);
  size_t pos = 0;
  while (pos + 3 <= size) {
    const int kind = data[pos] & 3;
    const size_t len = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
    pos += 3;
    const size_t n = len < size - pos ? len : size - pos;
    std::vector<uint8_t> pkt(data + pos, data + pos + n);  // exact size, for ASan
    pos += n;
    if (pkt.empty()) continue;
    const cir_flxfec_pkt_t p{pkt.data(), pkt.size()};
    if (cir_flxfec_dec_incoming_pkt(dec, kind, &p, (data[pos - n - 3] & 4) != 0, res) == 0)
      for (size_t i = 0; i < res->count; ++i)
        if (res->pkts[i].len < 12 || res->pkts[i].len > CIR_FLXFEC_MAX_PKT) abort();
  }
  return 0;
}
