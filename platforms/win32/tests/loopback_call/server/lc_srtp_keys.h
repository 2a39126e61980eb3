// The SRTP key blocks of the offers and answers the signalling server
// relays, written one per line to a file only its owner may read, so that
// the call's logs can be searched for them afterwards.
#pragma once

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lcall {

// The key blocks of the Normal_SRTP entries of a packed offer/answer entity
// (the entity's own list and every session's), each as Base64, in order and
// without repeats. End-to-end entries carry public keys, not secrets, and
// are left out; bytes that do not unpack give none.
std::vector<std::string> SrtpKeyBlocks(const std::string& entity);

// The key file: created (or emptied) with mode 0600, one Base64 key block a
// line, each block once, flushed line by line. Thread-safe.
class KeyBlockFile {
 public:
  KeyBlockFile() = default;
  KeyBlockFile(const KeyBlockFile&) = delete;
  KeyBlockFile& operator=(const KeyBlockFile&) = delete;
  ~KeyBlockFile() { Close(); }

  bool Open(const std::string& path);
  // The number of blocks that were new.
  size_t Add(const std::vector<std::string>& blocks);
  void Close();

 private:
  std::mutex mu_;  // guards the members
  std::FILE* f_ = nullptr;
  std::set<std::string> seen_;
};

}  // namespace lcall
