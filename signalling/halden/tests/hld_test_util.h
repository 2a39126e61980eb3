// Test helpers for the offer/answer modules: byte blocks, packing an entity,
// and the outside readers and writers of the binary form (protoc and the
// Python peer over its own schema).
#pragma once

#include <cstring>
#include <string>

#include "runtime/osm_mem.h"
#include "signalling/halden/hld_binary.h"
#include "signalling/halden/hld_entity.h"
#include "signalling/tests/qrn_test_tools.h"

namespace hldtest {

// A runtime byte block (count 1) holding `bytes`.
inline osm_bytes_t* Block(const std::string& bytes) {
  auto* b = static_cast<osm_bytes_t*>(osm_mem_malloc(nullptr, 1, bytes.size()));
  if (b != nullptr && !bytes.empty()) memcpy(b, bytes.data(), bytes.size());
  return b;
}

inline std::string BytesOf(const osm_bytes_t* b) {
  return b != nullptr ? std::string(reinterpret_cast<const char*>(b), osm_mem_get_size(b)) : std::string();
}

// The entity's binary form; empty with ok = false when encoding fails.
inline std::string Encode(hld_entity_t* e, bool* ok = nullptr) {
  std::string out(1 << 16, '\0');
  int n = hld_entity_encode_binary(e, reinterpret_cast<uint8_t*>(out.data()), out.size());
  if (ok != nullptr) *ok = n >= 0;
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

inline hld_entity_t* Decode(const std::string& bytes, const char* name = "decoded") {
  return hld_entity_create_by_bin(nullptr, name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string Protoc(const std::string& args) {
  return std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES + " " + args;
}

// protoc --decode_raw of the bytes.
inline ToolResult DecodeRaw(const std::string& bytes) { return RunTool(Protoc("--decode_raw"), bytes); }

// Bytes of a halden_message written in protobuf text format, encoded by protoc.
inline ToolResult EncodeText(const std::string& text) {
  return RunTool(Protoc("--encode=halden_message " + std::string(QRN_TEST_PROTO_DIR) + "/halden_message.proto"), text);
}

// The Python peer (tests/halden_peer.py): "make" gives its sample offer,
// "read" prints received bytes as sorted JSON.
inline ToolResult PeerPy(const std::string& mode, const std::string& input = "") {
  return RunTool(std::string(HLD_TEST_PYTHON3) + " " + HLD_TEST_DIR + "/halden_peer.py " + QRN_TEST_PROTOC + " " + mode,
                 input);
}

}  // namespace hldtest
