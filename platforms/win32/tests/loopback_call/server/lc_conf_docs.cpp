// The conference server's documents on the wire (see lc_conf_docs.h).
//
// Encoders build the protobuf-c records on the stack, pointing into the
// caller's values (and into local holders for the repeated fields), and
// pack them at once, so nothing outlives the call. Decoders unpack with the
// signalling allocator and copy what they keep before freeing.
#include "platforms/win32/tests/loopback_call/server/lc_conf_docs.h"

#include <deque>

#include "conference_info.pb.h"
#include "feature_share.pb.h"
#include "signalling/proto/pb_msg.h"

namespace lcall {
namespace {

// protobuf-c's text fields are `char*` but are only read by pack.
char* Text(const std::string& s) { return const_cast<char*>(s.c_str()); }
// An empty string becomes a null pointer, which protobuf-c takes as an unset text field, so the
// packed document leaves it out instead of carrying a zero-length value.
char* TextOrNone(const std::string& s) { return s.empty() ? nullptr : Text(s); }

// Works for any generated record because each starts with a `base` whose descriptor drives both
// the size computation and the packing. Everything the record points at must still be alive here,
// since this is where it is read.
template <class Msg>
std::vector<uint8_t> Pack(const Msg& msg) {
  // One spare byte, so that an empty message still packs into real storage.
  std::vector<uint8_t> out(pb_msg__get_packed_size(&msg.base) + 1);
  // The count returned is the number of bytes written. The resize drops the spare byte again, so
  // an empty message gives an empty vector.
  const size_t n = pb_msg__pack(&msg.base, out.data());
  out.resize(n);
  return out;
}

// The repeated src_list of one message.
struct SourceList {
  // srcs owns the records and ptrs holds their addresses, because protobuf-c takes a repeated
  // message field as an array of pointers. The names still point into the caller's strings, so the
  // ConfSource list has to outlive this holder.
  std::vector<MemberSrcid> srcs;
  std::vector<MemberSrcid*> ptrs;

  explicit SourceList(const std::vector<ConfSource>& sources) {
    srcs.reserve(sources.size());
    for (const ConfSource& s : sources) {
      MemberSrcid m = MEMBER_SRCID__INIT;
      m.m_name = Text(s.name);
      m.has_src_id = 1;
      m.src_id = s.srcid;
      srcs.push_back(m);
    }
    // Addresses are taken in a second pass, after the last push_back, when srcs can no longer
    // reallocate under them.
    for (MemberSrcid& m : srcs) ptrs.push_back(&m);
  }
};

// A member_info with the holders its repeated fields point into.
struct MemberMsg {
  // info points into the two holders below it and into the ConfMember. A copy of this struct would
  // still point into the buffers of the one it was copied from, so it is built in place and not
  // copied.
  MemberInfo info = MEMBER_INFO__INIT;
  SourceList sources;
  std::vector<char*> chans;

  explicit MemberMsg(const ConfMember& m) : sources(m.sources) {
    info.uid = Text(m.uid);
    info.svc_id = TextOrNone(m.svc_id);
    info.has_connect = 1;
    info.connect = m.connect;
    // A phrase set on a connected member is dropped without notice, which keeps the rule that
    // dis_phrase only goes with connect false.
    if (!m.connect) info.dis_phrase = TextOrNone(m.dis_phrase);
    info.has_comm_type_flags = 1;
    info.comm_type_flags = m.comm_type_flags;
    info.n_fids = m.fids.size();
    // The ids are not copied: the record borrows the vector's buffer, and the cast only satisfies
    // the C type, as packing reads and does not write.
    info.fids = const_cast<uint32_t*>(m.fids.data());
    info.n_src_list = sources.ptrs.size();
    info.src_list = sources.ptrs.data();
    for (const std::string& c : m.chan_names) chans.push_back(Text(c));
    info.n_chan_names = chans.size();
    // Taken after the loop, because chans may move its buffer while it grows.
    info.chan_names = chans.data();
  }
};

// The member_info list of a document; the deque keeps every record in place.
struct MemberList {
  std::deque<MemberMsg> msgs;
  std::vector<MemberInfo*> ptrs;

  explicit MemberList(const std::vector<ConfMember>& members) {
    // Growing a deque at its end leaves references to earlier elements valid, so the address can
    // be stored at once. In a vector, a later emplace_back could relocate the records and leave
    // dangling pointers in ptrs.
    for (const ConfMember& m : members) ptrs.push_back(&msgs.emplace_back(m).info);
  }
};

// Records the reason only if the caller passed somewhere to put it. The decoders ignore the false
// result and return an empty optional themselves.
bool Refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

std::vector<uint8_t> EncodeConferenceInfo(ConfDocType type, uint32_t ver, std::optional<uint32_t> total,
                                          const std::vector<ConfMember>& members) {
  // list and count are declared beside msg because msg only points at them; they must stay in
  // scope until Pack returns.
  MemberList list(members);
  MemberCount count = MEMBER_COUNT__INIT;
  ConferenceInfo msg = CONFERENCE_INFO__INIT;
  msg.has_state_type = 1;
  msg.state_type = type == ConfDocType::kFull ? CONFERENCE_INFO__TYPE__FULL : CONFERENCE_INFO__TYPE__PARTIAL;
  msg.has_ver = 1;
  msg.ver = ver;
  // Without a total msg.count stays null and the whole submessage is left out. A total of 0 is a
  // value like any other and is written as whole = 0.
  if (total) {
    count.has_whole = 1;
    count.whole = *total;
    msg.count = &count;
  }
  msg.n_members = list.ptrs.size();
  msg.members = list.ptrs.data();
  return Pack(msg);
}

std::vector<uint8_t> EncodeConfmmInfo(const std::vector<ConfMember>& members) {
  MemberList list(members);
  ConfmmInfo msg = CONFMM_INFO__INIT;
  msg.n_members = list.ptrs.size();
  msg.members = list.ptrs.data();
  return Pack(msg);
}

std::vector<uint8_t> EncodeChannelInfo(uint32_t ver, const std::vector<ChanMember>& members) {
  // One holder for each member, kept until Pack, since every ChanmmInfo points at the pointer
  // array inside its own holder.
  std::deque<SourceList> sources;
  std::vector<ChanmmInfo> infos;
  infos.reserve(members.size());
  for (const ChanMember& m : members) {
    const SourceList& s = sources.emplace_back(m.sources);
    ChanmmInfo i = CHANMM_INFO__INIT;
    i.uid = Text(m.uid);
    i.svc_id = TextOrNone(m.svc_id);
    i.has_member_state = 1;
    // The number is carried over unchanged, so the values of ChanMemberState have to stay equal to
    // those of the schema's State enum.
    i.member_state = static_cast<ChanmmInfo__State>(m.state);
    i.n_src_list = s.ptrs.size();
    i.src_list = const_cast<MemberSrcid**>(s.ptrs.data());
    infos.push_back(i);
  }
  std::vector<ChanmmInfo*> ptrs;
  for (ChanmmInfo& i : infos) ptrs.push_back(&i);
  ChannelInfo msg = CHANNEL_INFO__INIT;
  msg.has_ver = 1;
  msg.ver = ver;
  msg.n_members = ptrs.size();
  msg.members = ptrs.data();
  return Pack(msg);
}

std::vector<uint8_t> EncodeFeatureSet(const FeatureSetDoc& doc) {
  FeatureInfo info = FEATURE_INFO__INIT;
  info.has_op = 1;
  info.op = doc.entry.set ? FEATURE_INFO__OP_TYPE__SET : FEATURE_INFO__OP_TYPE__UNSET;
  info.source = Text(doc.entry.source);
  info.source_svc_id = TextOrNone(doc.entry.source_svc_id);
  // An UNSET entry carries its op and its source only; elapse_ms, data and zlib are ignored even
  // when the caller filled them.
  if (doc.entry.set) {
    if (doc.entry.elapse_ms) {
      info.has_elapse = 1;
      info.elapse = *doc.entry.elapse_ms;
    }
    // Set even when there are no bytes, so that setting an empty value still sends a data field,
    // unlike the empty texts that TextOrNone leaves out.
    info.has_data = 1;
    info.data.len = doc.entry.data.size();
    info.data.data = const_cast<uint8_t*>(doc.entry.data.data());
    if (doc.entry.zlib) {
      info.has_comp_type = 1;
      info.comp_type = QUARN_COMP_TYPE__ZLIB;
    }
  }
  // The repeated field needs an array of pointers; this one has a single element, matching the one
  // entry that DecodeFeatureSet insists on.
  FeatureInfo* entries[] = {&info};
  FeatureSet msg = FEATURE_SET__INIT;
  msg.has_fid = 1;
  msg.fid = doc.fid;
  msg.has_seqno = 1;
  msg.seqno = doc.seqno;
  msg.n_feat_data = 1;
  msg.feat_data = entries;
  if (doc.ver) {
    msg.has_ver = 1;
    msg.ver = *doc.ver;
  }
  return Pack(msg);
}

std::optional<std::vector<uint32_t>> DecodeConfmmInfoReq(std::span<const uint8_t> bytes, std::string* why) {
  // The schema gives this message no unpack operation of its own: the
  // signalling layers only ever write it.
  auto* msg = reinterpret_cast<ConfmmInfoReq*>(
      protobuf_c_message_unpack(&confmm_info_req__descriptor, &qrn_pb_allocator, bytes.size(), bytes.data()));
  if (!msg) {
    Refuse(why, "member-info-req does not unpack");
    return std::nullopt;
  }
  // Copied before the message is freed. A count of zero gives an empty vector, which is refused
  // below.
  std::vector<uint32_t> ids(msg->srcid_list, msg->srcid_list + msg->n_srcid_list);
  confmm_info_req__free_unpacked(msg, &qrn_pb_allocator);
  if (ids.empty()) {
    Refuse(why, "member-info-req without source ids");
    return std::nullopt;
  }
  return ids;
}

std::optional<FeatureSetDoc> DecodeFeatureSet(std::span<const uint8_t> bytes, std::string* why) {
  FeatureSet* msg = feature_set__unpack(&qrn_pb_allocator, bytes.size(), bytes.data());
  if (!msg) {
    Refuse(why, "feature set does not unpack");
    return std::nullopt;
  }
  std::optional<FeatureSetDoc> out;
  // Zero entries or several leave e null. op and comp are worked out before the checks below run,
  // so both have to allow for that null.
  const FeatureInfo* e = msg->n_feat_data == 1 ? msg->feat_data[0] : nullptr;
  const uint32_t op = e ? qrn_pb_enum_value(e->op) : 0;
  // A missing comp_type counts as undefined, which is accepted and means plain bytes.
  const uint32_t comp = e && e->has_comp_type ? qrn_pb_enum_value(e->comp_type)
                                               : uint32_t{QUARN_COMP_TYPE__COMP_TYPE_UNDEFINED};
  // The first failing check decides the text in why, so a request with several faults reports just
  // one. A fid of 31 passes and 32 is refused.
  if (!msg->has_fid || msg->fid >= kFeatureIdLimit) {
    Refuse(why, "feature set without a valid fid");
  } else if (!msg->has_seqno) {
    Refuse(why, "feature set without seqno");
  } else if (!e) {
    Refuse(why, "feature set without exactly one entry");
  } else if (!e->has_op || (op != FEATURE_INFO__OP_TYPE__UNSET && op != FEATURE_INFO__OP_TYPE__SET)) {
    Refuse(why, "feature entry without a valid op");
  } else if (comp != QUARN_COMP_TYPE__COMP_TYPE_UNDEFINED && comp != QUARN_COMP_TYPE__ZLIB) {
    // Relayed as plain, the members would read compressed bytes as a value.
    Refuse(why, "feature entry with an unknown compression");
  } else {
    FeatureSetDoc d;
    d.fid = msg->fid;
    d.seqno = msg->seqno;
    // What the sender left out keeps the defaults of FeatureSetDoc: no ver, empty source texts, no
    // elapse_ms and no data.
    if (msg->has_ver) d.ver = msg->ver;
    d.entry.set = op == FEATURE_INFO__OP_TYPE__SET;
    if (e->source) d.entry.source = e->source;
    if (e->source_svc_id) d.entry.source_svc_id = e->source_svc_id;
    if (e->has_elapse) d.entry.elapse_ms = e->elapse;
    // A missing data field and an empty one look the same afterwards: both leave an empty vector.
    if (e->has_data && e->data.len) d.entry.data.assign(e->data.data, e->data.data + e->data.len);
    d.entry.zlib = comp == QUARN_COMP_TYPE__ZLIB;
    out = std::move(d);
  }
  // Accepted and refused messages both come through here, so the unpacked message is freed once on
  // either path. By now d holds its own copies of the texts and bytes.
  feature_set__free_unpacked(msg, &qrn_pb_allocator);
  return out;
}

std::optional<FeatureQueryReq> DecodeFeatureQuery(std::span<const uint8_t> bytes, std::string* why) {
  ::FeatureQuery* msg = feature_query__unpack(&qrn_pb_allocator, bytes.size(), bytes.data());
  if (!msg) {
    Refuse(why, "feature query does not unpack");
    return std::nullopt;
  }
  // with_age becomes true only when tdlt is both present and true; a query without the field
  // counts as false.
  std::optional<FeatureQueryReq> out;
  if (!msg->has_fid || msg->fid >= kFeatureIdLimit)
    Refuse(why, "feature query without a valid fid");
  else
    out = FeatureQueryReq{msg->fid, msg->has_tdlt && msg->tdlt};
  feature_query__free_unpacked(msg, &qrn_pb_allocator);
  return out;
}

}  // namespace lcall
