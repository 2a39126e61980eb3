// SRTP context: one libsrtp 2 session for one direction (send or receive),
// protecting or unprotecting whole RTP packets held in media frames in place.
// Suite NULL makes a pass-through context. The key block (master key then
// master salt) is retained by the context and never logged. Runtime object;
// log tag "SRTP".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"

typedef struct cir_srtp cir_srtp_t;

enum : int32_t {
  CIR_SRTP_DIR_SEND = 1,
  CIR_SRTP_DIR_RECV = 2,
  CIR_SRTP_TAG_LEN = 10,         // authentication tag of AES_CM_128_HMAC_SHA1_80
  CIR_SRTP_MASTER_KEY_LEN = 30,  // 16-byte master key + 14-byte master salt
};

// A new context (count 1) for direction 1 (send) or 2 (receive), or null.
// `parent` (may be null) is retained. `key` is a runtime memory block
// (osm_mem) of at least 30 bytes for suite 1; it is retained. `wnd_size` is
// handed to libsrtp as the replay window (0: libsrtp's default); a size
// libsrtp refuses fails the creation with libsrtp's error number logged.
cir_srtp_t* cir_srtp_create(void* parent, const char* name, int32_t direction, uint32_t suite, uint8_t* key,
                            uint32_t wnd_size);
// Protects the frame's whole packet (head and payload); the payload grows by
// the tag. 0, or -100 on a libsrtp error or when the buffer has no room for
// the tag behind the packet.
int32_t cir_srtp_protect(cir_srtp_t* ctx, cir_frame_t* frame);
// Unprotects (authentication, replay check, decryption); the payload shrinks
// by the tag. 0, or -100.
int32_t cir_srtp_unprotect(cir_srtp_t* ctx, cir_frame_t* frame);
// Releases one reference; null is ignored.
void cir_srtp_release(cir_srtp_t* ctx);
