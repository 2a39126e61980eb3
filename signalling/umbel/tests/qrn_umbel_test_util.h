// Test helpers for the participant messages: pack an envelope, decode it
// again, and read bytes with protoc (--decode_raw, or --decode against the
// schema).
#pragma once

#include <string>
#include <vector>

#include "signalling/tests/qrn_test_tools.h"
#include "signalling/umbel/qrn_umbel_msg.h"

inline std::string UmbelPack(qrn_umbel_msg_t* m) {
  std::vector<uint8_t> buf(65536);
  size_t n = qrn_umbel_msg_pack(m, buf.data(), buf.size());
  return std::string(reinterpret_cast<char*>(buf.data()), n);
}

inline qrn_umbel_msg_t* UmbelUnpack(uint32_t id, const std::string& s) {
  return qrn_umbel_msg_create_from_packed(id, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline std::string ProtocDecodeRaw(const std::string& bytes) {
  ToolResult r = RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw", bytes);
  return r.status == 0 ? r.output : "protoc failed";
}

// The text form of a quarn_cc_msg by the schema's field names.
inline std::string ProtocDecode(const std::string& bytes) {
  ToolResult r = RunTool(std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES +
                             " --decode=quarn_cc_msg " + QRN_TEST_PROTO_DIR + "/quarn_cc_msg.proto",
                         bytes);
  return r.status == 0 ? r.output : "protoc failed";
}

inline std::string Print(qrn_umbel_msg_t* m) {
  std::vector<char> text(16384);
  qrn_umbel_msg_print(m, text.data(), text.size());
  return text.data();
}

inline qrn_bytes_view_t View(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string Str(qrn_bytes_view_t v) {
  return v.data != nullptr ? std::string(reinterpret_cast<const char*>(v.data), v.length) : std::string();
}
