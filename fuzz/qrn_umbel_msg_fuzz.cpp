// Received participant messages through the envelope decoder: the first two
// bytes choose the message id (kind and code letter), the rest is the
// quarn_cc_msg. Every input is refused or decodes to a message whose body
// object, result and print can be read and which packs again in full.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "signalling/umbel/qrn_umbel_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t kind = 1 + data[0] % 4;
  uint32_t code = 'A' + data[1] % 24;
  uint32_t id = qrn_umbel_msg_id(kind, code);
  qrn_umbel_msg_t* m = qrn_umbel_msg_create_from_packed(id, data + 2, size - 2);
  if (m == nullptr) return 0;
  if (qrn_umbel_msg_get_msg_id(m) != id) abort();
  qrn_umbel_msg_get_result(m);
  qrn_umbel_msg_get_src_chan_id(m);
  char text[8192];
  qrn_umbel_msg_print(m, text, sizeof text);
  std::vector<uint8_t> out(quarn_cc_msg__get_packed_size(m->root) + 1);
  if (qrn_umbel_msg_pack(m, out.data(), out.size()) != out.size() - 1) abort();
  if (qrn_umbel_msg_retain(m)) qrn_umbel_msg_release(m);
  qrn_umbel_msg_release(m);
  return 0;
}
