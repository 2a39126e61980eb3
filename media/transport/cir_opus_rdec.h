// The Opus range decoder (RFC 6716, section 4.1): initialisation on a
// frame's bytes, symbol decoding with a frequency total or an inverse
// cumulative table, and bit decoding with a log-probability. Bytes past the
// end of the buffer read as zero, as the RFC asks, so no call reads beyond
// the given length.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct cir_opus_rdec {
  const uint8_t* buf;
  size_t len;
  size_t pos;   // next byte to read
  uint32_t rng;
  uint32_t val;
  uint32_t rem;  // the last byte read
} cir_opus_rdec_t;

// Starts decoding the `len` bytes at `buf` (len may be 0).
void cir_opus_rdec_init(cir_opus_rdec_t* d, const uint8_t* buf, size_t len);
// First half of a symbol decode with frequency total ft (RFC 6716 4.1.3.1):
// the cumulative frequency the next symbol falls in, 0..ft-1. Finish with
// cir_opus_rdec_update.
uint32_t cir_opus_rdec_decode(cir_opus_rdec_t* d, uint32_t ft);
// Second half: the symbol's range [fl, fh) of ft.
void cir_opus_rdec_update(cir_opus_rdec_t* d, uint32_t fl, uint32_t fh, uint32_t ft);
// A symbol from an inverse cumulative table of total 1 << ftb (RFC 6716
// 4.1.3.3); the table's last entry must be 0.
int cir_opus_rdec_icdf(cir_opus_rdec_t* d, const uint8_t* icdf, uint32_t ftb);
// One bit whose probability of being 1 is 1 / 2^logp (RFC 6716 4.1.3.2).
int cir_opus_rdec_bit_logp(cir_opus_rdec_t* d, uint32_t logp);
