// The conference server's documents on the wire: the room's member list
// (conference_info, FULL or PARTIAL, versioned), the answers to
// member-information queries (confmm_info), a channel's member list
// (channel_info), and the feature shares the server relays (feature_set).
// It reads the requests members send about them: member-information
// queries (confmm_info_req), feature sets and feature queries.
//
// Plain functions over bytes, usable from any thread. Encoders take the
// values as given and fill only the fields a value carries; decoders refuse
// bytes that do not unpack, and requests that lack what the server needs,
// with a text naming the fault, and then leave their output untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lcall {

// One stream of a member: its name ("A", "V" or "D") and source id.
struct ConfSource {
  std::string name;
  uint32_t srcid = 0;
};

// A member as the room documents list it. An empty svc_id or dis_phrase is
// left out of the document; dis_phrase only goes with connect false.
struct ConfMember {
  std::string uid;
  std::string svc_id;
  bool connect = true;
  std::string dis_phrase;
  uint32_t comm_type_flags = 0;  // media bits: 1 audio, 2 video, 4 data
  std::vector<uint32_t> fids;
  std::vector<ConfSource> sources;
  std::vector<std::string> chan_names;
};

enum class ConfDocType : uint32_t { kPartial = 0, kFull = 1 };

// conference_info. `total` (member_count.whole) is left out when absent.
std::vector<uint8_t> EncodeConferenceInfo(ConfDocType type, uint32_t ver, std::optional<uint32_t> total,
                                          const std::vector<ConfMember>& members);
// confmm_info: the members that answer a member-information query.
std::vector<uint8_t> EncodeConfmmInfo(const std::vector<ConfMember>& members);

enum class ChanMemberState : uint32_t { kUnsubs = 0, kSubs = 1, kMediaChange = 2 };

// A member of a channel with its media in that channel.
struct ChanMember {
  std::string uid;
  std::string svc_id;
  ChanMemberState state = ChanMemberState::kSubs;
  std::vector<ConfSource> sources;
};

// channel_info.
std::vector<uint8_t> EncodeChannelInfo(uint32_t ver, const std::vector<ChanMember>& members);

// The source ids of a member-information query, in the order sent. A query
// without ids is refused: members send one only for ids they lack.
std::optional<std::vector<uint32_t>> DecodeConfmmInfoReq(std::span<const uint8_t> bytes, std::string* why);

// One entry of a feature set: a value set (with its bytes) or unset.
struct FeatureEntry {
  bool set = false;
  std::string source;
  std::string source_svc_id;  // empty: none
  std::optional<uint64_t> elapse_ms;
  std::vector<uint8_t> data;
  bool zlib = false;  // data is zlib-compressed
};

struct FeatureSetDoc {
  uint32_t fid = 0;
  uint64_t seqno = 0;
  std::optional<uint32_t> ver;  // multi-setter shares only
  FeatureEntry entry;
};

// Feature ids are below this.
inline constexpr uint32_t kFeatureIdLimit = 32;

// A feature set as members send it: fid below kFeatureIdLimit, seqno, and
// exactly one entry with an op of UNSET or SET. The entry's source is
// returned as sent; the server stamps its own idea of the sender when it
// relays (EncodeFeatureSet).
std::optional<FeatureSetDoc> DecodeFeatureSet(std::span<const uint8_t> bytes, std::string* why);
std::vector<uint8_t> EncodeFeatureSet(const FeatureSetDoc& doc);

struct FeatureQueryReq {
  uint32_t fid = 0;
  bool with_age = false;  // tdlt: holders report the age of their value
};

// A feature query needs its fid (below kFeatureIdLimit).
std::optional<FeatureQueryReq> DecodeFeatureQuery(std::span<const uint8_t> bytes, std::string* why);

}  // namespace lcall
