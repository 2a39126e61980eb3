// The documents' wire check with an outside tool, the helper half:
//   lc_conf_docs_tool write DIR        one sample of each document, <message>.bin
//   lc_conf_docs_tool read TYPE FILE   a request decoded, one field a line
// (TYPE confmm_info_req, feature_set or feature_query); a refused request
// prints "refused: <why>" and exits 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_conf_docs.h"

namespace {

using namespace lcall;

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through the write, so this one test reports both.
  return static_cast<bool>(f);
}

int WriteSamples(const std::string& dir) {
  ConfMember a;
  a.uid = "alice";
  a.svc_id = "svc1";
  a.comm_type_flags = 3;
  a.fids = {0, 2};
  a.sources = {{"A", 1000}, {"V", 2000}};
  a.chan_names = {"g1"};
  ConfMember b;
  b.uid = "bob";
  // Bob is the member who left: he goes into the partial document, which is written without a
  // total, so the samples cover that form too.
  b.connect = false;
  b.dis_phrase = "network";
  ChanMember c1{"alice", "svc1", ChanMemberState::kSubs, {{"A", 1000}}};
  ChanMember c2{"bob", "", ChanMemberState::kUnsubs, {}};
  // The version and the age are left as empty optionals, so the feature set sample carries neither
  // field.
  FeatureSetDoc fs;
  fs.fid = 2;
  fs.seqno = 7;
  fs.entry.set = true;
  fs.entry.source = "alice";
  fs.entry.source_svc_id = "svc1";
  fs.entry.data = {'{', '}'};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } samples[] = {
      {"conference_info_full", EncodeConferenceInfo(ConfDocType::kFull, 3, 2, {a})},
      {"conference_info_partial", EncodeConferenceInfo(ConfDocType::kPartial, 4, std::nullopt, {b})},
      {"confmm_info", EncodeConfmmInfo({a})},
      {"channel_info", EncodeChannelInfo(0, {c1, c2})},
      {"feature_set", EncodeFeatureSet(fs)},
  };
  // The first failure ends the run and leaves the files already written in place. The directory
  // must exist beforehand, as opening a file does not create it.
  for (const auto& s : samples)
    if (!Write(dir + "/" + s.name + ".bin", s.bytes)) {
      std::fprintf(stderr, "cannot write %s/%s.bin\n", dir.c_str(), s.name);
      return 2;
    }
  return 0;
}

int Read(const std::string& type, const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string why;
  if (type == "confmm_info_req") {
    const auto ids = DecodeConfmmInfoReq(bytes, &why);
    if (ids)
      for (uint32_t id : *ids) std::printf("srcid %u\n", id);
  } else if (type == "feature_set") {
    const auto d = DecodeFeatureSet(bytes, &why);
    if (d) {
      // The cast makes the argument match %llu whatever type the 64-bit number is on the platform.
      std::printf("fid %u\nseqno %llu\n", d->fid, static_cast<unsigned long long>(d->seqno));
      if (d->ver) std::printf("ver %u\n", *d->ver);
      std::printf("op %s\nsource %s\nsource_svc_id %s\n", d->entry.set ? "SET" : "UNSET", d->entry.source.c_str(),
                  d->entry.source_svc_id.c_str());
      if (d->entry.elapse_ms) std::printf("elapse %llu\n", static_cast<unsigned long long>(*d->entry.elapse_ms));
      // The value is not zero-terminated, so its length is passed as the precision, which printf
      // takes as an int.
      std::printf("data %.*s\nzlib %d\n", static_cast<int>(d->entry.data.size()),
                  reinterpret_cast<const char*>(d->entry.data.data()), d->entry.zlib ? 1 : 0);
    }
  } else if (type == "feature_query") {
    const auto q = DecodeFeatureQuery(bytes, &why);
    if (q) std::printf("fid %u\nwith_age %d\n", q->fid, q->with_age ? 1 : 0);
  } else {
    std::fprintf(stderr, "unknown type %s\n", type.c_str());
    return 2;
  }
  // The decoders leave the reason empty when they take a request, so it alone selects the exit
  // code. Nothing has been printed before it on a refusal, because each branch prints only a
  // decoded result.
  if (!why.empty()) {
    std::printf("refused: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) return WriteSamples(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "read") == 0) return Read(argv[2], argv[3]);
  // Exit code 2 covers wrong usage, an unknown type and a failed write, which keeps 1 free to mean
  // a refused request.
  std::fprintf(stderr, "usage: %s write DIR | read TYPE FILE\n", argv[0]);
  return 2;
}
