#include "media/transport/cir_opus_rdec.h"

#include <cassert>

namespace {

constexpr uint32_t kBottom = 1u << 23;

uint32_t next_byte(cir_opus_rdec_t* d) { return d->pos < d->len ? d->buf[d->pos++] : 0u; }

// RFC 6716 4.1.2.1: keeps rng above 2^23, reading one byte per step; sym
// joins the leftover bit of the previous byte with the top seven of the new.
void normalize(cir_opus_rdec_t* d) {
  while (d->rng <= kBottom) {
    d->rng <<= 8;
    const uint32_t b = next_byte(d);
    const uint32_t sym = ((d->rem << 8) | b) >> 1;
    d->rem = b;
    d->val = ((d->val << 8) + (255u - (sym & 255u))) & 0x7FFFFFFFu;
  }
}

}  // namespace

void cir_opus_rdec_init(cir_opus_rdec_t* d, const uint8_t* buf, size_t len) {
  d->buf = buf;
  d->len = buf ? len : 0;
  d->pos = 0;
  d->rem = next_byte(d);
  d->rng = 128;
  d->val = 127u - (d->rem >> 1);
  normalize(d);
}

uint32_t cir_opus_rdec_decode(cir_opus_rdec_t* d, uint32_t ft) {
  assert(ft > 0);
  const uint32_t r = d->rng / ft;
  const uint32_t q = d->val / r + 1;
  return ft - (q < ft ? q : ft);
}

void cir_opus_rdec_update(cir_opus_rdec_t* d, uint32_t fl, uint32_t fh, uint32_t ft) {
  assert(fl < fh && fh <= ft);
  const uint32_t r = d->rng / ft;
  d->val -= r * (ft - fh);
  d->rng = fl > 0 ? r * (fh - fl) : d->rng - r * (ft - fh);
  normalize(d);
}

int cir_opus_rdec_icdf(cir_opus_rdec_t* d, const uint8_t* icdf, uint32_t ftb) {
  const uint32_t r = d->rng >> ftb;
  uint32_t s = d->rng;
  uint32_t t;
  int k = -1;
  do {
    t = s;
    s = r * icdf[++k];
  } while (d->val < s);
  d->val -= s;
  d->rng = t - s;
  normalize(d);
  return k;
}

int cir_opus_rdec_bit_logp(cir_opus_rdec_t* d, uint32_t logp) {
  const uint32_t s = d->rng >> logp;
  const int bit = d->val < s;
  if (bit)
    d->rng = s;
  else {
    d->val -= s;
    d->rng -= s;
  }
  normalize(d);
  return bit;
}
