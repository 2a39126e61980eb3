// Conference: one FULL room document of 100 connected members (two streams,
// three feature ids and one channel each) applied to the room info, as a
// CONFERENCE_INFO of the server is, against protobuf-c's own unpack and
// free of the same bytes; target at most 10 times the unpack and under
// 2 ms. Every application replaces the whole member list: the version is
// raised in place (a fixed-width varint) so that none is refused.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_util.h"
#include "callengine/mediaset/mrl_conf_room_info.h"
#include "conference_info.pb.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_codes.h"

namespace {

constexpr int kMembers = 100;
constexpr uint32_t kVerBase = 1u << 21;  // 4-byte varints from here to 2^28

// The packed FULL document and the offset of its 4-byte version varint.
struct Doc {
  std::vector<uint8_t> bytes;
  size_t ver_at = 0;
};

Doc MakeDoc() {
  std::vector<MemberInfo> members(kMembers);
  std::vector<MemberInfo*> ptrs(kMembers);
  std::vector<MemberSrcid> srcs(2 * kMembers);
  std::vector<MemberSrcid*> src_ptrs(2 * kMembers);
  std::vector<std::string> uids(kMembers);
  std::vector<uint32_t> fids = {1, 2, 3};
  static char kA[] = "A", kV[] = "V", kChan[] = "grp";
  static char* chans[] = {kChan};
  for (int i = 0; i < kMembers; ++i) {
    uids[i] = "user-" + std::to_string(i) + "@zone";
    member_info__init(&members[i]);
    members[i].uid = uids[i].data();
    members[i].has_connect = 1;
    members[i].connect = 1;
    for (int k = 0; k < 2; ++k) {
      MemberSrcid& s = srcs[2 * i + k];
      member_srcid__init(&s);
      s.m_name = k ? kV : kA;
      s.has_src_id = 1;
      s.src_id = static_cast<uint32_t>(1000 + 2 * i + k);
      src_ptrs[2 * i + k] = &s;
    }
    members[i].n_src_list = 2;
    members[i].src_list = &src_ptrs[2 * i];
    members[i].n_fids = fids.size();
    members[i].fids = fids.data();
    members[i].n_chan_names = 1;
    members[i].chan_names = chans;
    ptrs[i] = &members[i];
  }
  ConferenceInfo doc;
  conference_info__init(&doc);
  doc.has_state_type = 1;
  doc.state_type = CONFERENCE_INFO__TYPE__FULL;
  doc.has_ver = 1;
  doc.ver = kVerBase;
  doc.n_members = kMembers;
  doc.members = ptrs.data();
  Doc out;
  out.bytes.resize(conference_info__get_packed_size(&doc));
  conference_info__pack(&doc, out.bytes.data());
  // state_type (08 01), then the version's key 0x10 and its four bytes.
  out.ver_at = 3;
  return out;
}

void SetVer(Doc& d, uint32_t ver) {
  for (int i = 0; i < 4; ++i) d.bytes[d.ver_at + i] = static_cast<uint8_t>(((ver >> (7 * i)) & 0x7f) | (i < 3 ? 0x80 : 0));
}

void BM_ApplyFullDocument(benchmark::State& state) {
  osm_init();
  osm_log_param_t lp{4096, 1, 0};
  osm_log_init(&lp);
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "mrc-wq", OSM_WQ_PRIO_DEFAULT);
  mrl_conf_room_info_t* room = mrl_conf_room_info_create(nullptr, "bench", wq, nullptr, nullptr, nullptr, nullptr);
  Doc doc = MakeDoc();
  uint32_t ver = kVerBase;
  for (auto _ : state) {
    SetVer(doc, ++ver);
    benchmark::DoNotOptimize(mrl_conf_room_info_update(room, QRN_CONTENT_TYPE_CONFERENCE_INFO, doc.bytes.data(),
                                                       doc.bytes.size()));
  }
  state.counters["members"] = static_cast<double>(osm_array_get_count(mrl_conf_room_info_get_members(room)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.bytes.size()));
  mrl_conf_room_info_release(room);
  osm_workqueue_sync(wq, [](void*) {}, nullptr);
  osm_workqueue_release(wq);
}
BENCHMARK(BM_ApplyFullDocument)->Unit(benchmark::kMicrosecond);

// The peer: protobuf-c's own unpack and free of the same document.
void BM_ProtobufCUnpack(benchmark::State& state) {
  Doc doc = MakeDoc();
  for (auto _ : state) {
    ConferenceInfo* msg = conference_info__unpack(mrl_pb_allocator(), doc.bytes.size(), doc.bytes.data());
    benchmark::DoNotOptimize(msg);
    conference_info__free_unpacked(msg, mrl_pb_allocator());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.bytes.size()));
}
BENCHMARK(BM_ProtobufCUnpack)->Unit(benchmark::kMicrosecond);

}  // namespace
