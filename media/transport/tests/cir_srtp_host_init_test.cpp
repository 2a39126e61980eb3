// SRTP contexts in a host that initialised libsrtp itself before the media
// engine: a program of its own, so that libsrtp's process-wide state is the
// host's alone when the first context is made. The project's contexts work
// with the host's libsrtp, and the host's own libsrtp session still works
// beside them (nothing shut libsrtp down under it).
#include <srtp2/srtp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/transport/cir_srtp.h"
#include "runtime/osm_mem.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kKey[CIR_SRTP_MASTER_KEY_LEN] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                                               0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xa1, 0xb2, 0xc3, 0xd4,
                                               0xe5, 0xf6, 0x07, 0x18, 0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e};

Bytes RtpPacket(uint16_t seq) {
  Bytes p(172);
  p[0] = 0x80;
  p[1] = 111;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  p[8] = 0x51;
  p[9] = 0xC0;
  p[10] = 0xFF;
  p[11] = 0xEE;
  for (size_t i = 12; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 13 + seq);
  return p;
}

// Runs one of the project's contexts over a packet in a frame with room for
// the tag; the packet as it comes out, or empty when the context refused it.
Bytes Through(cir_frame_zone_t* zone, cir_srtp_t* ctx, const Bytes& in, bool protect) {
  Bytes buf(in.size() + CIR_SRTP_TAG_LEN);
  memcpy(buf.data(), in.data(), in.size());
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 0, "host");
  if (!f) return {};
  Bytes out;
  if (cir_frame_set_buf_with_offset(f, buf.data(), static_cast<uint32_t>(buf.size()))) {
    cir_frame_set_pkt_layout(f, 12, static_cast<uint32_t>(in.size() - 12));
    if ((protect ? cir_srtp_protect(ctx, f) : cir_srtp_unprotect(ctx, f)) == 0)
      out.assign(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
  }
  cir_frame_release(f, nullptr, "test");
  return out;
}

// The host's own libsrtp session for one direction, with the same key.
srtp_t HostSession(srtp_ssrc_type_t direction, uint8_t* key) {
  srtp_policy_t p{};
  p.ssrc.type = direction;
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
  p.key = key;
  p.window_size = 128;
  srtp_t s = nullptr;
  return srtp_create(&s, &p) == srtp_err_status_ok ? s : nullptr;
}

TEST(SrtpHostInit, ContextsWorkWhenTheHostInitialisedLibsrtpFirst) {
  ASSERT_EQ(srtp_init(), srtp_err_status_ok) << "the host's own start-up, before the engine";
  LogCapture log(5);
  cirtest::InitEngine();
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "host_zone", 3, 0, 4);
  ASSERT_NE(zone, nullptr);
  auto* key = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, sizeof(kKey)));
  memcpy(key, kKey, sizeof(kKey));
  cir_srtp_t* tx = cir_srtp_create(nullptr, "srtp_tx", CIR_SRTP_DIR_SEND, 1, key, 0);
  cir_srtp_t* rx = cir_srtp_create(nullptr, "srtp_rx", CIR_SRTP_DIR_RECV, 1, key, 0);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(rx, nullptr);
  EXPECT_FALSE(log.HasPart("srtp init failed"));

  uint8_t host_key[sizeof(kKey)];
  memcpy(host_key, kKey, sizeof(kKey));
  srtp_t host_tx = HostSession(ssrc_any_outbound, host_key);
  srtp_t host_rx = HostSession(ssrc_any_inbound, host_key);
  ASSERT_NE(host_tx, nullptr);
  ASSERT_NE(host_rx, nullptr);

  for (uint16_t seq = 100; seq < 104; ++seq) {
    SCOPED_TRACE(seq);
    const Bytes plain = RtpPacket(seq);
    // Ours out, ours back in.
    const Bytes sealed = Through(zone, tx, plain, true);
    ASSERT_EQ(sealed.size(), plain.size() + CIR_SRTP_TAG_LEN);
    EXPECT_NE(Bytes(sealed.begin() + 12, sealed.begin() + 40), Bytes(plain.begin() + 12, plain.begin() + 40));
    EXPECT_EQ(Through(zone, rx, sealed, false), plain);

    // Ours out, the host's libsrtp in: the same packet on the wire.
    Bytes wire = sealed;
    int len = static_cast<int>(wire.size());
    ASSERT_EQ(srtp_unprotect(host_rx, wire.data(), &len), srtp_err_status_ok);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + len), plain);
  }
  // The host's libsrtp out, ours in, after ours have run beside it.
  const Bytes plain = RtpPacket(200);
  Bytes wire(plain.size() + SRTP_MAX_TRAILER_LEN);
  memcpy(wire.data(), plain.data(), plain.size());
  int len = static_cast<int>(plain.size());
  ASSERT_EQ(srtp_protect(host_tx, wire.data(), &len), srtp_err_status_ok);
  wire.resize(static_cast<size_t>(len));
  EXPECT_EQ(Through(zone, rx, wire, false), plain);

  cir_srtp_release(tx);
  cir_srtp_release(rx);
  osm_mem_release(key);
  osm_obj_release_default(zone);
  // With the project's contexts gone, libsrtp is still up for the host: a
  // shut-down library could make no new session.
  srtp_t later = HostSession(ssrc_any_outbound, host_key);
  EXPECT_NE(later, nullptr);
  if (later) srtp_dealloc(later);
  srtp_dealloc(host_tx);
  srtp_dealloc(host_rx);
  EXPECT_EQ(srtp_shutdown(), srtp_err_status_ok);
}

}  // namespace
