// The conference server's signalling (see lc_conf_server.h for what it
// serves and decides).
//
// Messages the server sends are packed from protobuf-c trees built on the
// stack: the participant message objects build only what a client sends,
// and a tree of our own leaves nothing to free. Received requests are read
// through the message objects' decoding.
#include "platforms/win32/tests/loopback_call/server/lc_conf_server.h"

#include <protobuf-c/protobuf-c.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/call/mrl_halden.h"
#include "callengine/manager/mrl_config.h"
#include "quarn_cc_msg.pb.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/halden/hld_entity.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/lumo/qrn_lumo_msg.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_msg_type.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel_msg.h"

namespace lcall {
namespace {

constexpr char kTag[] = "LCCONF";

// Participant requests (0x21 | code letter) and their final answers (0x22).
constexpr uint32_t kInfo = 0x2147, kRel = 0x2145, kParticipate = 0x214E, kPull = 0x214F, kPush = 0x2150, kBigData = 0x2155,
                   kSubscribe = 0x2157, kSubpush = 0x2158;
// Most contents bytes one big-data fragment carries: longer incoming fragments are refused, and
// SendBigData cuts outgoing documents to this size. The refusal text in OnBigData spells out 1024,
// so both must change together.
constexpr uint32_t kFragMax = 1024;
// Bounds frg_cnt before OnBigData sizes a transfer's fragment list from it. It also limits what
// SendBigData sends, to 1024 * 1024 = 1048576 bytes a document.
constexpr uint32_t kMaxFrags = 1024;

// Contents types on the wire (quarn_content_type) from the internal ones.
QuarnContentType WireType(uint32_t internal) {
  // Two types are mapped by name; the others are cast as they stand, which holds only while their
  // internal and wire numbers agree. A type whose numbers differ needs its own case here.
  switch (internal) {
    case QRN_CONTENT_TYPE_USER_DATA:
      return QUARN_CONTENT_TYPE__USER_DATA;
    case QRN_CONTENT_TYPE_CHANNEL_INFO:
      return QUARN_CONTENT_TYPE__CHANNEL_INFO;
    default:
      return static_cast<QuarnContentType>(internal);
  }
}


std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof(b), "0x%04x", v);
  return b;
}

// What Pack puts in a message header. A zero channel id or an empty cid means the field is left
// out. The cid is an owned copy, because handlers release the request they read it from before
// they pack the answer.
struct Hdr {
  std::string cid;
  uint64_t src = 0;
  uint64_t dst = 0;
};

// A packed participant message of the body `fill` sets.
std::string Pack(const Hdr& h, const std::function<void(CcMsg*)>& fill) {
  // The tree only borrows: hdr points into h, and body into whatever fill sets. Packing copies it
  // all into the returned string, so the borrowed data has to live until Pack returns and no
  // longer. A struct that fill hooks into the body must therefore be declared outside the lambda.
  QuarnCcHdr hdr = QUARN_CC_HDR__INIT;
  if (!h.cid.empty()) hdr.cid = const_cast<char*>(h.cid.c_str());
  if (h.src) {
    hdr.has_src_chan_id = 1;
    hdr.src_chan_id = h.src;
  }
  if (h.dst) {
    hdr.has_dst_chan_id = 1;
    hdr.dst_chan_id = h.dst;
  }
  CcMsg body = CC_MSG__INIT;
  fill(&body);
  QuarnCcMsg msg = QUARN_CC_MSG__INIT;
  msg.hdr = &hdr;
  msg.body = &body;
  std::string out(protobuf_c_message_get_packed_size(&msg.base), '\0');
  protobuf_c_message_pack(&msg.base, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Result fields every answer body starts with.
template <class R>
void SetResult(R* r, bool ok, uint32_t code, const std::string& phrase) {
  r->has_result = 1;
  r->result = ok ? QUARN_RESULT__OK : QUARN_RESULT__NOK;
  if (ok) return;
  r->has_rel_code = 1;
  r->rel_code = code;
  // The phrase is borrowed, so the caller's string must live until the answer is packed. Accepting
  // answers return above, which is why callers may pass a temporary "" along with ok.
  r->rel_phrase = const_cast<char*>(phrase.c_str());
}

// Points at the caller's bytes without copying. The const is cast away only because protobuf-c
// declares the field mutable; packing just reads it.
ProtobufCBinaryData Bin(const void* data, size_t len) {
  return ProtobufCBinaryData{len, static_cast<uint8_t*>(const_cast<void*>(data))};
}

std::string Nok(const std::string& why) { return "nok: " + why; }

void JsonString(std::string* out, const std::string& s) {
  out->push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof(b), "\\u%04x", c);
      *out += b;
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

// The packed bytes of a media-channel message made from `body` under the
// channel's header; empty when it cannot be made.
std::string PackLumo(osm_zone_t* zone, uint16_t msg_id, const qrn_lumo_msg_hdr_t* hdr, const void* body) {
  qrn_lumo_msg_t* m = qrn_lumo_msg_create("lc-conf", zone, msg_id, hdr, body);
  std::string out;
  if (const auto* p = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(m)))
    out.assign(reinterpret_cast<const char*>(p->data), p->len);
  // The bytes have been copied into out by now, so the result does not depend on the message's
  // lifetime.
  qrn_lumo_msg_release(m);
  return out;
}

// The answer to a member's offer: the product's builder in the answering
// role over the member's offer, with the conference's video profiles (a
// member offers only those). Null when the offer does not negotiate.
mrl_halden_t* Negotiate(const std::string& uid, const uint8_t* offer, size_t len) {
  mrl_config_t* cfg = mrl_config_create("lc-conf");
  mrl_call_param_t ip;
  mrl_call_param_init(&ip);
  // Each member is answered with all three media in both directions. Which of them the member
  // really sends is read back from the negotiated entity by SentMedia.
  ip.media_capa_tx = ip.media_capa_rx = ip.media_init = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO | MRL_MEDIA_DATA;
  mrl_halden_t* h = mrl_halden_create(nullptr, ("conf-" + uid).c_str());
  bool ok = h != nullptr && cfg != nullptr;
  if (ok) {
    mrl_halden_build_local(h, cfg, nullptr, &ip, MRL_CALL_COMM_TYPE_CONF, false, &ip, MRL_CALL_ROLE_RESPONDER);
    // The local side has to be built before the offer is set against it. Success also needs a
    // negotiated entity with at least one named session, so an offer with nothing in common counts
    // as a failure.
    const mrl_str_view_t view{offer, len};
    ok = mrl_halden_set_by_offer(h, &view) && mrl_halden_get_nego_entity(h) &&
         hld_entity_get_named_session_count(mrl_halden_get_nego_entity(h)) > 0;
  }
  mrl_config_release(cfg);
  if (!ok) {
    mrl_halden_release(h);
    return nullptr;
  }
  // The caller owns the result. OnParticipate releases it on each of its exits, and must keep it
  // while it uses the negotiated entity taken from it.
  return h;
}

// Ties a media bit of the room to the name its session has in the negotiated entity, so that the
// helpers below can walk all three media in one loop.
struct MediaSess {
  uint32_t bit;
  const char* name;
};
constexpr MediaSess kMediaSessions[] = {{kMediaAudio, "A"}, {kMediaVideo, "V"}, {kMediaData, "D"}};

// The media the member sends on in the negotiated entity (the answerer's
// view: sessions it receives on, with the member's source id set).
uint32_t SentMedia(hld_entity_t* nego) {
  // Builds the media mask that ConfRoom::Join takes, and so decides which source ids the member
  // gets. Audio and video sessions that both name a remote source give 1 | 2 = 3; a session whose
  // source id is 0 adds nothing.
  uint32_t media = 0;
  for (const MediaSess& s : kMediaSessions) {
    const int idx = hld_entity_get_named_session_idx(nego, s.name, HLD_RECV);
    hld_sess_t* sess = idx >= 0 ? hld_entity_get_sess(nego, idx) : nullptr;
    if (sess && sess->transport == HLD_TRANSPORT_RTP && sess->rtp.remote_srcid != 0) media |= s.bit;
  }
  return media;
}

// Puts the member's room source ids in as the ids it sends under: the
// remote source of each session it sends on (and of that session's FEC).
void SetMemberSrcids(hld_entity_t* nego, const RoomMember& m) {
  // Needs the member already joined, since its ids come from the join's ordinal: the third join (k
  // = 2) gives 1002, 2002 and 3002. It has to run before the answer is encoded, because that is
  // how the member learns its ids.
  for (const MediaSess& s : kMediaSessions) {
    const uint32_t id = m.srcid(s.bit);
    const int idx = hld_entity_get_named_session_idx(nego, s.name, HLD_RECV);
    hld_sess_t* sess = idx >= 0 ? hld_entity_get_sess(nego, idx) : nullptr;
    if (!sess || id == 0 || sess->transport != HLD_TRANSPORT_RTP) continue;
    sess->rtp.remote_srcid = id;
    // FEC goes under the same id as the media it protects. A zero id means the session has no FEC
    // source, and it stays zero.
    if (sess->fec.remote_srcid != 0) sess->fec.remote_srcid = id;
  }
  // What the server sends the member comes under the room's own ids.
  for (const MediaSess& s : kMediaSessions) {
    // Audio gets 100 and video 200. Data has no stream of the room's own, so its 0 makes the loop
    // skip it and keep the negotiated id.
    const uint32_t id = s.bit == kMediaAudio ? kRoomAudioSrcid : s.bit == kMediaVideo ? kRoomVideoSrcid : 0;
    const int idx = hld_entity_get_named_session_idx(nego, s.name, HLD_SEND);
    hld_sess_t* sess = idx >= 0 ? hld_entity_get_sess(nego, idx) : nullptr;
    if (!sess || id == 0 || sess->transport != HLD_TRANSPORT_RTP || sess->rtp.local_srcid == 0) continue;
    sess->rtp.local_srcid = id;
    if (sess->fec.local_srcid != 0) sess->fec.local_srcid = id;
  }
}

// The ids the server sends under and the member's audio payload type, as
// the negotiated entity holds them.
void SetMemberMediaIds(hld_entity_t* nego, ConfServer::MemberInfo* info) {
  // Runs after SetMemberSrcids, as it reads the local ids written there; called earlier it would
  // store the builder's own ids instead of the room's.
  for (const MediaSess& s : kMediaSessions) {
    const int idx = hld_entity_get_named_session_idx(nego, s.name, HLD_SEND);
    hld_sess_t* sess = idx >= 0 ? hld_entity_get_sess(nego, idx) : nullptr;
    if (!sess || sess->transport != HLD_TRANSPORT_RTP) continue;
    if (s.bit == kMediaAudio) info->audio_rx_srcid = sess->rtp.local_srcid;
    if (s.bit == kMediaVideo) info->video_rx_srcid = sess->rtp.local_srcid;
  }
  const int a = hld_entity_get_named_session_idx(nego, "A", HLD_RECV);
  // Without an audio session the payload type is -1, and info->audio_pt keeps the value it had.
  const int32_t pt = a >= 0 ? hld_entity_rtp_get_payload(nego, a) : -1;
  if (pt >= 0) info->audio_pt = static_cast<uint32_t>(pt);
}

// The negotiated Normal_SRTP key blocks: what the member encrypts with (the
// builder's decryption key) and what it decrypts with (the builder's own).
void SetMemberKeys(mrl_halden_t* h, ConfServer::MemberInfo* info) {
  int32_t suite = 0;
  osm_bytes_t* enc = nullptr;
  osm_bytes_t* dec = nullptr;
  // Any failure, another suite or a missing block leaves both keys in info untouched, so one is
  // not filled without the other.
  if (!mrl_halden_calc_crypto_key(h, &suite, &enc, &dec) || suite != 1 || !enc || !dec) return;
  info->key_to_member.assign(reinterpret_cast<const char*>(enc), osm_mem_get_size(enc));
  info->key_from_member.assign(reinterpret_cast<const char*>(dec), osm_mem_get_size(dec));
}

}  // namespace

// Gives one JSON object without a line end; Record adds the newline that makes the file one object
// a line. A negative version means the event has none and is written as null, so -1 does not show
// up as a number.
std::string ConfRecordJson(const ConfRecord& r) {
  char t[32];
  snprintf(t, sizeof(t), "%.3f", r.t_ms);
  std::string out = "{\"t_ms\":";
  out += t;
  out += ",\"dir\":";
  JsonString(&out, r.dir);
  out += ",\"kind\":";
  JsonString(&out, r.kind);
  out += ",\"member\":";
  JsonString(&out, r.member);
  out += ",\"version\":";
  out += r.version < 0 ? std::string("null") : std::to_string(r.version);
  out += ",\"result\":";
  JsonString(&out, r.result);
  out += "}";
  return out;
}

// Wires the two ways in from the sessions: requests go to OnRequest, which picks the handler, and
// keepalives only refresh the member's last_seen. Both callbacks capture this, so srv_ must be
// stopped before the object goes, as the destructor does.
ConfServer::ConfServer(RoomType type, osm_workqueue_t* queue) : srv_(queue), type_(type) {
  zone_ = osm_zone_create("lc-conf-server");
  srv_.base().SetOnRequest([this](const qrn_loopback::Request& r) { OnRequest(r); });
  srv_.SetOnKeepaliveFrom([this](qrn_sess_t* sess) { Touch(sess); });
}

// Stop has to come first: it closes the members' channels, which were made in zone_, and may still
// lead to records. Only then can the record file and the zone go.
ConfServer::~ConfServer() {
  Stop();
  CloseRecords();
  if (zone_) osm_obj_release_default(zone_);
}

bool ConfServer::Start() { return srv_.Start(); }

void ConfServer::Stop() {
  if (srv_.base().queue()) {
    srv_.base().Run([this] {
      // The members are moved out under mu_ but closed without it. The mutex is not recursive and
      // OnMediaIn takes it too, so it should not be held across calls into the session and channel
      // libraries.
      std::vector<std::unique_ptr<Member>> gone;
      {
        std::lock_guard<std::mutex> g(mu_);
        gone.swap(members_);
      }
      for (auto& m : gone) {
        if (m->sess) qrn_sess_set_media_recv_handler(m->sess, 0, nullptr, nullptr);
        CloseFar(m.get());
      }
      // The room is replaced rather than left member by member, so no leave documents go out.
      // Versions, source ids and channel ids start over with the next join.
      room_ = ConfRoom();
      room_name_.clear();
    });
    // Tasks the closes queued run before the server goes.
    srv_.base().Run([] {});
  }
  srv_.Stop();
}

// Takes raw JSON members without the outer braces, and pastes them into the configuration
// unchecked: "a":1 gives {"mppof":true,"a":1}. Each join builds the text anew, so a change reaches
// later joiners only.
void ConfServer::SetConfigMembers(const std::string& members) {
  std::lock_guard<std::mutex> g(mu_);
  config_members_ = members;
}

std::string ConfServer::Config() {
  std::lock_guard<std::mutex> g(mu_);
  std::string c = "\"mppof\":true";
  if (!config_members_.empty()) c += "," + config_members_;
  return "{" + c + "}";
}

// The new file is opened before the old one is closed, so a failed open leaves the current file in
// use. Records made earlier are not copied into the new file; Records still returns those kept in
// memory.
bool ConfServer::OpenRecords(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::lock_guard<std::mutex> g(mu_);
  if (records_file_) std::fclose(records_file_);
  records_file_ = f;
  return true;
}

void ConfServer::CloseRecords() {
  std::lock_guard<std::mutex> g(mu_);
  if (records_file_) std::fclose(records_file_);
  records_file_ = nullptr;
}

std::vector<ConfRecord> ConfServer::Records() {
  std::lock_guard<std::mutex> g(mu_);
  return records_;
}

// The predicate gets a fresh copy of the records at each evaluation and runs without mu_ held, so
// it may call other methods of the server.
bool ConfServer::WaitRecords(const std::function<bool(const std::vector<ConfRecord>&)>& pred, int timeout_ms) {
  return WaitFor([&] { return pred(Records()); }, timeout_ms);
}

// Takes mu_ itself, so no caller may hold it: the mutex is not recursive and the call would block
// on itself.
void ConfServer::Record(const std::string& dir, const std::string& kind, const std::string& member, int64_t version,
                        const std::string& result) {
  ConfRecord r;
  // Counting in microseconds and dividing by 1000.0 keeps three decimals: 1234567 microseconds
  // become 1234.567 ms.
  r.t_ms = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count() /
           1000.0;
  r.dir = dir;
  r.kind = kind;
  r.member = member;
  r.version = version;
  r.result = result;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s %s member=%s version=%lld %s", dir.c_str(), kind.c_str(), member.c_str(),
          static_cast<long long>(version), result.c_str());
  std::lock_guard<std::mutex> g(mu_);
  if (records_file_) {
    std::fputs(ConfRecordJson(r).c_str(), records_file_);
    std::fputc('\n', records_file_);
    // Flushing each line lets another process read the file while the server runs, and keeps the
    // lines already written if the process dies.
    std::fflush(records_file_);
  }
  // The list in memory stops growing at kMaxRecords and so keeps the earliest records; the file
  // above goes on receiving new ones.
  if (records_.size() < kMaxRecords) records_.push_back(std::move(r));
}

size_t ConfServer::Pause(uint32_t srcid) {
  size_t n = 0;
  // The room is only touched on the server's queue. Run has to finish the task before it returns,
  // since n is captured by reference and read right after. The result counts notices, and is 0
  // when the pause changes nothing.
  srv_.base().Run([&] {
    const std::vector<StreamNotice> notices = room_.Pause(srcid);
    n = notices.size();
    SendNotices(notices);
  });
  return n;
}

size_t ConfServer::Resume(uint32_t srcid) {
  size_t n = 0;
  srv_.base().Run([&] {
    const std::vector<StreamNotice> notices = room_.Resume(srcid);
    n = notices.size();
    SendNotices(notices);
  });
  return n;
}

// Copies the infos under mu_ and does not go through the queue, so View can call it from inside
// its own queued task.
std::vector<ConfServer::MemberInfo> ConfServer::Members() {
  std::vector<MemberInfo> out;
  std::lock_guard<std::mutex> g(mu_);
  for (auto& m : members_) out.push_back(m->info);
  return out;
}

std::string ConfServer::RoomName() {
  std::string name;
  // room_name_ changes on the queue, and not always under mu_, so it is read there too; room_ is
  // read the same way by the next two methods.
  srv_.base().Run([&] { name = room_name_; });
  return name;
}

uint32_t ConfServer::RoomVersion() {
  uint32_t v = 0;
  srv_.base().Run([&] { v = room_.version(); });
  return v;
}

std::vector<Forward> ConfServer::Forwards() {
  std::vector<Forward> out;
  srv_.base().Run([&] { out = room_.forwards(); });
  return out;
}

ConfServer::MediaView ConfServer::ViewOf(const ConfRoom& room, std::vector<MemberInfo> members) {
  MediaView v;
  v.members = std::move(members);
  for (const RoomMember& r : room.members()) {
    v.audio_dest[r.uid] = static_cast<uint32_t>(r.audio_chan);
    std::vector<Heard>& heard = v.hears[r.uid];
    for (uint32_t id : room.MixFor(r.uid)) {
      Heard h{id, 0};
      // Tells the listener in which channel a source is heard: a talker sending into channel 11
      // gives 11, one in the main room 0. A synthetic talker has no owning member and stays at 0.
      if (const RoomMember* owner = room.OwnerOf(id)) h.chan_id = static_cast<uint32_t>(owner->audio_chan);
      heard.push_back(h);
    }
  }
  // The room keeps paused streams in its list so that a resume brings them back without a new
  // request. The view leaves them out, as they are not to be forwarded now.
  for (const Forward& f : room.forwards())
    if (!room.Paused(f.srcid)) v.forwards.push_back(f);
  return v;
}

ConfServer::MediaView ConfServer::View() {
  MediaView v;
  // Room and member list are read in one queued task. Joins and leaves change both within a single
  // task, so the view cannot show a member in one and not in the other.
  srv_.base().Run([&] { v = ViewOf(room_, Members()); });
  return v;
}

bool ConfServer::SetAudioDest(const std::string& uid, uint32_t chan_id) {
  bool ok = false;
  srv_.base().Run([&] {
    const std::string why = room_.SetAudioDest(uid, chan_id);
    // The room answers with a reason, and an empty one means taken. Refusals are recorded too,
    // without a version, as a change of destination does not make a new room version.
    ok = why.empty();
    Record("in", "AUDIO_DEST " + std::to_string(chan_id), uid, -1, ok ? "ok" : Nok(why));
  });
  return ok;
}

uint32_t ConfServer::AddSynthTalker() {
  uint32_t id = 0;
  srv_.base().Run([&] { id = room_.AddSynthTalker(); });
  return id;
}

void ConfServer::SetEntityTap(EntityTap fn) {
  std::lock_guard<std::mutex> g(mu_);
  entity_tap_ = std::move(fn);
}

// The hook is swapped under mu_, and OnMediaIn copies it under mu_ and calls it after unlocking.
// The hook may therefore call methods that lock, but a replaced hook can still be finishing a last
// packet. The entity tap is handled the same way.
void ConfServer::SetMediaIn(MediaIn fn) {
  std::lock_guard<std::mutex> g(mu_);
  media_in_ = std::move(fn);
}

bool ConfServer::SendMedia(const std::string& uid, const uint8_t* data, size_t size) {
  bool sent = false;
  srv_.base().Run([&] {
    // The user id is looked up for each packet on the queue, so a member that has left gives false
    // instead of a stale session.
    Member* m = ByUid(uid);
    sent = m && m->sess && qrn_sess_send_media(m->sess, data, size) >= 0;
  });
  return sent;
}

void ConfServer::OnMediaIn(qrn_sess_t* sess, const uint8_t* data, size_t size, void* user) {
  auto* self = static_cast<ConfServer*>(user);
  MediaIn hook;
  std::string uid;
  {
    // Both the user id and the hook are copied while the lock is held; once it is released,
    // nothing here touches a Member, which could be dropped meanwhile.
    std::lock_guard<std::mutex> g(self->mu_);
    for (auto& m : self->members_)
      if (m->sess == sess) uid = m->info.uid;
    hook = self->media_in_;
  }
  // Counts packets that have nowhere to go: those of a session that holds no member, and all
  // packets while no hook is set.
  if (uid.empty() || !hook) {
    self->media_dropped_++;
    return;
  }
  hook(uid, data, size);
}

// The lock covers the search, not the member returned. The pointer holds until Drop or Stop
// removes that member, so it is for use within one task on the queue. The same goes for ByUid.
ConfServer::Member* ConfServer::BySess(qrn_sess_t* sess) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& m : members_)
    if (m->sess == sess) return m.get();
  return nullptr;
}

ConfServer::Member* ConfServer::ByUid(const std::string& uid) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& m : members_)
    if (m->info.uid == uid) return m.get();
  return nullptr;
}

// Destroys the Member, so m is dead on return and callers copy the user id and session first.
// Media is switched off and the channel closed before the erase, while the object their callbacks
// refer to still exists.
void ConfServer::Drop(Member* m) {
  if (m->sess) qrn_sess_set_media_recv_handler(m->sess, 0, nullptr, nullptr);
  CloseFar(m);
  std::lock_guard<std::mutex> g(mu_);
  members_.erase(std::remove_if(members_.begin(), members_.end(), [m](const auto& p) { return p.get() == m; }),
                 members_.end());
  // With the last member gone the server is free again: the next participation may name another
  // room.
  if (members_.empty()) room_name_.clear();
}

// Can be called again or on a member without a channel, as far is null then. The notifier goes
// first, so that closing does not call OnFarEvent with a member that is about to be destroyed.
void ConfServer::CloseFar(Member* m) {
  if (!m->far) return;
  qrn_lumo_channel_remove_event_notifier(m->far, m);
  const qrn_lumo_close_rpt_t rpt{0, 0, "conference end", nullptr};
  qrn_lumo_channel_close(m->far, &rpt);
  qrn_lumo_channel_release(m->far);
  m->far = nullptr;
}

// A session that holds no member is ignored, as with the first participation request, which
// arrives before its member exists.
void ConfServer::Touch(qrn_sess_t* sess) {
  if (Member* m = BySess(sess)) m->last_seen = std::chrono::steady_clock::now();
}

std::vector<std::string> ConfServer::DropSilent(std::chrono::milliseconds limit) {
  std::vector<std::string> gone;
  srv_.base().Run([&] {
    const auto now = std::chrono::steady_clock::now();
    // The silent members are collected first and dropped afterwards, because Drop takes mu_ and
    // erases from the list being walked. The comparison is strict: with a limit of 5000 ms, a
    // member last heard exactly 5000 ms ago stays.
    std::vector<Member*> silent;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& m : members_)
        if (now - m->last_seen > limit) silent.push_back(m.get());
    }
    for (Member* m : silent) {
      // Both are copied because Drop frees m. The leave documents go out only after the drop. When
      // several members are silent, the later ones are still listed and are sent the leaves of the
      // earlier ones.
      const std::string uid = m->info.uid;
      qrn_sess_t* sess = m->sess;
      RoomResult lr = room_.Leave(uid, "timeout");
      Drop(m);
      // Whatever the session sends later goes unanswered: the member is gone.
      if (sess) srv_.base().DropSession(sess);
      Record("in", "TIMEOUT", uid, room_.version(), lr.ok() ? "ok: left" : Nok(lr.error));
      Deliver(lr.docs);
      gone.push_back(uid);
    }
  });
  return gone;
}

void ConfServer::OnRequest(const qrn_loopback::Request& r) {
  Touch(r.sess);
  // A message without a request id has no transaction to answer. It has already counted as a sign
  // of life above.
  if (r.req_id < 0) return;
  switch (r.msg_id) {
    case kParticipate:
      OnParticipate(r);
      return;
    case kRel:
      OnRelease(r);
      return;
    case kPull:
      OnPull(r);
      return;
    case kInfo:
      OnInfo(r);
      return;
    case kSubscribe:
      OnSubscribe(r);
      return;
    case kBigData:
      OnBigData(r);
      return;
    default: {
      // Media-channel requests reach the far-end channels; the rest stays
      // unanswered.
      if ((r.msg_id >> 12) != (kParticipate >> 12)) return;
      // 0x214E >> 12 is 2, so an unhandled id from 0x2000 to 0x2FFF is recorded as unserved but
      // not answered. Ids outside that range have returned without a record.
      Member* m = BySess(r.sess);
      Record("in", Hex(r.msg_id), m ? m->info.uid : std::string(), -1, "unserved");
      return;
    }
  }
}

// Admits a member in steps that are each undone on failure: check the request, negotiate the
// offer, bridge a media channel, join the room, encode the answer. Only then is the member listed
// and answered, and the others told. Before the join a refusal has only local objects to free;
// after it, the room must be left again.
void ConfServer::OnParticipate(const qrn_loopback::Request& r) {
  qrn_umbel_msg_t* env = qrn_umbel_msg_create_from_packed(
      r.msg_id, reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
  const CcParticipateReq* q =
      env && env->body && env->body->body_case == CC_MSG__BODY_PARTICIPATE_REQ ? env->body->participate_req : nullptr;
  Hdr hdr;
  if (env && env->hdr && env->hdr->cid) hdr.cid = env->hdr->cid;
  // The channel id the member sends from is the one answers go to. hdr.src stays 0 until the
  // member is accepted, so refusals carry no server channel id.
  hdr.dst = env ? qrn_umbel_msg_get_src_chan_id(env) : 0;
  const std::string uid = q && q->participant ? q->participant : "";
  const std::string room = q && q->room_id ? q->room_id : "";
  const std::string svc_id = q && q->svc_id ? q->svc_id : "";

  auto refuse = [&](uint32_t code, const std::string& why) {
    Record("in", "PARTICIPATE", uid, room_.version(), Nok(why));
    CcParticipateRsp rsp = CC_PARTICIPATE_RSP__INIT;
    SetResult(&rsp, false, code, why);
    srv_.base().Answer(r, Pack(hdr, [&](CcMsg* b) {
      b->body_case = CC_MSG__BODY_PARTICIPATE_RSP;
      b->participate_rsp = &rsp;
    }));
  };
  std::string why;
  // The code for the incomplete requests checked first; the last two cases, which are about state,
  // replace it.
  uint32_t code = QUARN_REL_CODE_MANDATORY_INFO_MISSING;
  if (!q) {
    why = "not a participation request";
  } else if (uid.empty()) {
    why = "participation without a participant";
  } else if (!q->has_offer || q->offer.len == 0) {
    why = "participation without an offer";
  } else if (!q->has_m_chan_id || q->m_chan_id == 0) {
    why = "participation without a media channel";
  } else if (BySess(r.sess)) {
    // One session holds one member, which is what lets BySess identify the sender of later
    // requests. A second session for a connected user id gets past this point and is refused by
    // room_.Join.
    why = "the session already holds a member";
    code = QUARN_REL_CODE_INVALID_STATE;
  } else if (!room_name_.empty() && room != room_name_) {
    // An empty room_name_ accepts any room, and the first join that succeeds fixes the name until
    // the last member is dropped.
    why = "this server serves room " + room_name_;
    code = QUARN_REL_CODE_NOT_JOINED;
  }
  if (!why.empty()) {
    qrn_umbel_msg_release(env);
    refuse(code, why);
    return;
  }

  // Copied because the entity tap gets the offer near the end, long after env is released.
  const std::string offer(reinterpret_cast<const char*>(q->offer.data), q->offer.len);
  mrl_halden_t* h = Negotiate(uid, q->offer.data, q->offer.len);
  hld_entity_t* nego = h ? mrl_halden_get_nego_entity(h) : nullptr;
  const uint32_t media = nego ? SentMedia(nego) : 0;
  // Each member of the room has audio, so an offer that sends only video or data is refused even
  // though it negotiates.
  if (!nego || !(media & kMediaAudio)) {
    mrl_halden_release(h);
    qrn_umbel_msg_release(env);
    refuse(QUARN_REL_CODE_HLD_NEGO_FAIL, nego ? "the offer sends no audio" : "the offer does not negotiate");
    return;
  }
  std::vector<uint32_t> fids;
  for (size_t i = 0; i < q->n_features; ++i)
    if (q->features[i] && q->features[i]->has_fid) fids.push_back(q->features[i]->fid);

  // Held by pointer so that its address stays the same when it moves into members_ and when that
  // vector grows: the far channel's notifier keeps the raw pointer.
  auto m = std::make_unique<Member>();
  m->self = this;
  m->sess = r.sess;
  m->last_seen = std::chrono::steady_clock::now();
  m->info.uid = uid;
  m->info.svc_id = svc_id;
  m->info.cid = hdr.cid;
  m->info.client_chan = hdr.dst;
  m->info.client_mchan = q->m_chan_id;
  {
    std::lock_guard<std::mutex> g(mu_);
    m->info.server_chan = next_chan_++;
  }
  qrn_umbel_msg_release(env);
  env = nullptr;
  // q pointed into the message just released. Clearing it makes a later use fail at once instead
  // of reading freed memory.
  q = nullptr;

  // The server's end of the member's media channel, on the member's session.
  m->far = qrn_lumo_channel_create(("conf-far-" + uid).c_str(), srv_.base().queue(), zone_,
                                   QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, hdr.cid.c_str(), nullptr, r.sess);
  bool bridged = false;
  if (m->far) {
    // The notifier is in place before the bridge is made, so a message arriving as soon as the
    // channel is bridged is not missed.
    qrn_lumo_channel_add_event_notifier(m->far, OnFarEvent, m.get());
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = m->info.client_mchan;
    const qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
    bridged = qrn_lumo_channel_bridge(m->far, &info);
  }
  if (!bridged) {
    CloseFar(m.get());
    mrl_halden_release(h);
    refuse(QUARN_REL_CODE_MEDIA_BRIDGING_ERROR, "no media channel could be made");
    return;
  }
  m->info.server_mchan = m->far->hdr.src_chan_id;

  // From here on the room has changed: the version has moved and documents for the others are
  // waiting in jr. Any later failure has to call room_.Leave, as the encoding failure below does.
  RoomResult jr = room_.Join(uid, svc_id, media, fids);
  if (!jr.ok()) {
    CloseFar(m.get());
    mrl_halden_release(h);
    refuse(QUARN_REL_CODE_INVALID_STATE, jr.error);
    return;
  }
  const RoomMember* rm = room_.Find(uid);
  // The order matters: the room's ids go into the entity, the info is read from the entity, and
  // then the entity is encoded, so that the member, the info and the room agree on the ids.
  SetMemberSrcids(nego, *rm);
  m->info.audio_srcid = rm->srcid(kMediaAudio);
  m->info.video_srcid = rm->srcid(kMediaVideo);
  m->info.data_srcid = rm->srcid(kMediaData);
  SetMemberMediaIds(nego, &m->info);
  SetMemberKeys(h, &m->info);
  std::string answer(16384, '\0');
  // Cuts the buffer to the length the encoder reports, so a length of 0 leaves the string empty,
  // which is the failure tested below.
  answer.resize(mrl_halden_encode_nego(h, reinterpret_cast<uint8_t*>(answer.data()), answer.size()));
  mrl_halden_release(h);
  if (answer.empty()) {
    // The others heard of the join: they hear of the leave too.
    Deliver(room_.Leave(uid, "answer failed").docs);
    CloseFar(m.get());
    refuse(QUARN_REL_CODE_HLD_NEGO_FAIL, "the answer could not be encoded");
    return;
  }
  EntityTap tap;
  {
    std::lock_guard<std::mutex> g(mu_);
    tap = entity_tap_;
  }
  if (tap) {
    tap(uid, true, offer);
    tap(uid, false, answer);
  }
  // Points into jr.docs, which lives to the end of the function. This document travels inside the
  // answer, and Deliver skips it later.
  const std::vector<uint8_t>* full = nullptr;
  for (const RoomDoc& d : jr.docs)
    if (d.via == DocVia::kReply) full = &d.bytes;

  // m is empty after the move below; the object itself stays where it is, so this pointer goes on
  // working.
  Member* mp = m.get();
  {
    std::lock_guard<std::mutex> g(mu_);
    if (room_name_.empty()) room_name_ = room;
    members_.push_back(std::move(m));
  }
  // Set after the member is listed, since OnMediaIn drops packets of unlisted sessions, and before
  // the answer goes out, so that media sent right upon the answer is taken.
  qrn_sess_set_media_recv_handler(r.sess, 0, OnMediaIn, this);
  const std::string cfg = Config();
  hdr.src = mp->info.server_chan;
  CcParticipateRsp rsp = CC_PARTICIPATE_RSP__INIT;
  SetResult(&rsp, true, 0, "");
  rsp.cfgs = const_cast<char*>(cfg.c_str());
  rsp.has_answer = 1;
  rsp.answer = Bin(answer.data(), answer.size());
  rsp.has_m_chan_id = 1;
  rsp.m_chan_id = mp->info.server_mchan;
  if (full) {
    rsp.has_contents_type = 1;
    rsp.contents_type = QUARN_CONTENT_TYPE__CONFERENCE_INFO;
    rsp.has_contents = 1;
    rsp.contents = Bin(full->data(), full->size());
  }
  srv_.base().Answer(r, Pack(hdr, [&](CcMsg* b) {
    b->body_case = CC_MSG__BODY_PARTICIPATE_RSP;
    b->participate_rsp = &rsp;
  }));
  Record("in", "PARTICIPATE", uid, room_.version(), "ok");
  Record("out", "CONFERENCE_INFO FULL", uid, room_.version(), "in the answer");
  // Comes after the answer, so the joiner is served first and the others then get the PARTIAL.
  Deliver(jr.docs);
}

// Answers OK whatever it finds, even without a member on the session or with an unreadable body.
// The phrase is passed on to the room, which puts its own default in place of an empty one.
void ConfServer::OnRelease(const qrn_loopback::Request& r) {
  qrn_umbel_msg_t* env = qrn_umbel_msg_create_from_packed(
      r.msg_id, reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
  const CcRelReq* q = env && env->body && env->body->body_case == CC_MSG__BODY_REL_REQ ? env->body->rel_req : nullptr;
  const std::string phrase = q && q->rel_phrase ? q->rel_phrase : "";
  Hdr hdr;
  if (env && env->hdr && env->hdr->cid) hdr.cid = env->hdr->cid;
  hdr.dst = env ? qrn_umbel_msg_get_src_chan_id(env) : 0;
  qrn_umbel_msg_release(env);
  Member* m = BySess(r.sess);
  if (m) hdr.src = m->info.server_chan;
  CcRelRsp rsp = CC_REL_RSP__INIT;
  SetResult(&rsp, true, 0, "");
  // Sent before the member is dropped.
  srv_.base().Answer(r, Pack(hdr, [&](CcMsg* b) {
    b->body_case = CC_MSG__BODY_REL_RSP;
    b->rel_rsp = &rsp;
  }));
  if (!m) {
    Record("in", "RELEASE", "", room_.version(), "ok: no member on the session");
    return;
  }
  const std::string uid = m->info.uid;
  // Leave makes the documents, Drop removes the member, and Deliver then reaches those who remain.
  // The user id was copied because Drop frees m.
  RoomResult lr = room_.Leave(uid, phrase);
  Drop(m);
  Record("in", "RELEASE", uid, room_.version(), lr.ok() ? "ok" : Nok(lr.error));
  Deliver(lr.docs);
}

void ConfServer::OnPull(const qrn_loopback::Request& r) {
  Member* m = BySess(r.sess);
  qrn_umbel_msg_t* env = qrn_umbel_msg_create_from_packed(
      r.msg_id, reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
  const CcPullReq* q =
      env && env->body && env->body->body_case == CC_MSG__BODY_PULL_REQ ? env->body->pull_req : nullptr;
  const uint32_t type = q && q->has_contents_type ? static_cast<uint32_t>(q->contents_type) : 0;
  // The contents are copied so that the message can be released here, ahead of the many ways this
  // function can go on.
  const std::vector<uint8_t> contents =
      q && q->has_contents && q->contents.data ? std::vector<uint8_t>(q->contents.data, q->contents.data + q->contents.len)
                                              : std::vector<uint8_t>{};
  qrn_umbel_msg_release(env);
  const std::string uid = m ? m->info.uid : "";
  // Unlike in OnParticipate, the header comes from the stored member and not from the request.
  // Without a member the fields are empty or 0, and Pack leaves them out.
  Hdr hdr{m ? m->info.cid : "", m ? m->info.server_chan : 0, m ? m->info.client_chan : 0};

  std::string why;
  uint32_t code = QUARN_REL_CODE_INVALID_MSG;
  std::vector<uint8_t> reply;
  uint32_t reply_type = 0;
  std::vector<std::vector<uint8_t>> values;
  const char* kind = "PULL";
  if (!m) {
    why = "no member on the session";
    code = QUARN_REL_CODE_NOT_JOINED;
  } else if (type == QUARN_CONTENT_TYPE__CONFMM_INFO_REQ) {
    kind = "PULL CONFMM_INFO_REQ";
    const auto ids = DecodeConfmmInfoReq(contents, &why);
    if (ids) {
      RoomResult mr = room_.MemberInfo(uid, *ids);
      if (!mr.ok()) why = mr.error;
      for (const RoomDoc& d : mr.docs)
        if (d.via == DocVia::kReply) {
          reply = d.bytes;
          reply_type = QUARN_CONTENT_TYPE__CONFMM_INFO;
        }
    }
  } else if (type == QUARN_CONTENT_TYPE__FEAT_QUERY) {
    kind = "PULL FEAT_QUERY";
    code = QUARN_REL_CODE_INVALID_FEATURE_QUERY;
    const auto fq = DecodeFeatureQuery(contents, &why);
    if (fq) values = room_.QueryFeature(uid, fq->fid, &why);
    // The answer to a feature query carries this type but no contents. The kept values follow it
    // as separate big-data feature sets, one for each value.
    reply_type = QUARN_CONTENT_TYPE__FEAT_QUERY;
  } else {
    why = "pull of contents type " + std::to_string(type) + " is not served";
  }
  const bool ok = why.empty();
  CcPullRsp rsp = CC_PULL_RSP__INIT;
  SetResult(&rsp, ok, code, why);
  if (ok && reply_type) {
    rsp.has_contents_type = 1;
    rsp.contents_type = static_cast<QuarnContentType>(reply_type);
  }
  if (ok && !reply.empty()) {
    rsp.has_contents = 1;
    rsp.contents = Bin(reply.data(), reply.size());
  }
  srv_.base().Answer(r, Pack(hdr, [&](CcMsg* b) {
    b->body_case = CC_MSG__BODY_PULL_RSP;
    b->pull_rsp = &rsp;
  }));
  Record("in", kind, uid, room_.version(), ok ? "ok" : Nok(why));
  // The values go out only after the answer, so the member knows its query was taken before the
  // first one arrives. ok also implies that m is set.
  if (ok)
    for (const auto& v : values) SendBigData(m, QRN_CONTENT_TYPE_FEAT_SET, v);
}

void ConfServer::OnInfo(const qrn_loopback::Request& r) {
  Member* m = BySess(r.sess);
  qrn_umbel_msg_t* env = qrn_umbel_msg_create_from_packed(
      r.msg_id, reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
  const CcInfoReq* q =
      env && env->body && env->body->body_case == CC_MSG__BODY_INFO_REQ ? env->body->info_req : nullptr;
  const std::string body_type = q && q->body_type ? q->body_type : "";
  const std::vector<uint8_t> data =
      q && q->has_body && q->body.data ? std::vector<uint8_t>(q->body.data, q->body.data + q->body.len)
                                       : std::vector<uint8_t>{};
  std::vector<std::string> named;
  for (size_t i = 0; q && i < q->n_targets; ++i)
    if (q->targets[i]) named.emplace_back(q->targets[i]);
  qrn_umbel_msg_release(env);
  const std::string uid = m ? m->info.uid : "";
  Hdr hdr{m ? m->info.cid : "", m ? m->info.server_chan : 0, m ? m->info.client_chan : 0};
  std::string why;
  std::vector<std::string> to;
  if (!m) {
    why = "no member on the session";
  } else if (!q || (body_type.empty() && data.empty())) {
    why = "INFO without a body";
  } else if (named.empty()) {
    to = room_.MicControlTargets(uid, "", &why);
  } else {
    for (const std::string& t : named) {
      std::vector<std::string> one = room_.MicControlTargets(uid, t, &why);
      // All or nothing: the first refused target ends the loop, and the targets collected before
      // it are cleared below, so a refused INFO reaches nobody.
      if (!why.empty()) break;
      to.insert(to.end(), one.begin(), one.end());
    }
    if (!why.empty()) to.clear();
  }
  const bool ok = why.empty();
  CcInfoRsp rsp = CC_INFO_RSP__INIT;
  SetResult(&rsp, ok, QUARN_REL_CODE_INVALID_MSG, why);
  srv_.base().Answer(r, Pack(hdr, [&](CcMsg* b) {
    b->body_case = CC_MSG__BODY_INFO_RSP;
    b->info_rsp = &rsp;
  }));
  Record("in", "INFO " + body_type, uid, room_.version(), ok ? "ok" : Nok(why));
  if (!ok) return;
  for (const std::string& t : to) {
    Member* target = ByUid(t);
    if (!target) continue;
    // Built anew for each receiver, and only the header differs. The source is the member on the
    // session and not anything the request says, so receivers can rely on who is named.
    CcInfoReq req = CC_INFO_REQ__INIT;
    req.body_type = const_cast<char*>(body_type.c_str());
    if (!data.empty()) {
      req.has_body = 1;
      req.body = Bin(data.data(), data.size());
    }
    req.source = const_cast<char*>(m->info.uid.c_str());
    if (!m->info.svc_id.empty()) req.source_svc_id = const_cast<char*>(m->info.svc_id.c_str());
    const std::string body = Pack({target->info.cid, target->info.server_chan, target->info.client_chan},
                                  [&](CcMsg* b) {
                                    b->body_case = CC_MSG__BODY_INFO_REQ;
                                    b->info_req = &req;
                                  });
    SendToMember(target, kInfo, body, "INFO " + body_type, -1);
  }
}

void ConfServer::OnSubscribe(const qrn_loopback::Request& r) {
  Member* m = BySess(r.sess);
  qrn_umbel_msg_t* env = qrn_umbel_msg_create_from_packed(
      r.msg_id, reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
  const CcSubscribeReq* q =
      env && env->body && env->body->body_case == CC_MSG__BODY_SUBSCRIBE_REQ ? env->body->subscribe_req : nullptr;
  // Anything but an explicit SUBS counts as an unsubscription, including a request without a
  // state.
  const bool subs = q && q->has_subs_state && q->subs_state == CC_SUBSCRIBE_REQ__STATE__SUBS;
  std::string chan = q && q->chan_name ? q->chan_name : "";
  const uint32_t asked_id = q && q->has_chan_id ? q->chan_id : 0;
  qrn_umbel_msg_release(env);
  const std::string uid = m ? m->info.uid : "";
  Hdr hdr{m ? m->info.cid : "", m ? m->info.server_chan : 0, m ? m->info.client_chan : 0};

  // An unsubscription may name the channel by its id alone.
  if (!subs && chan.empty() && asked_id != 0 && m) {
    // Only the member's own channels are searched. An id it has not subscribed leaves the name
    // empty, and it is then up to room_.Unsubscribe to answer.
    if (const RoomMember* rm = room_.Find(uid))
      for (const std::string& c : rm->chans)
        if (room_.ChanId(c) == asked_id) chan = c;
  }
  std::string why;
  uint32_t code = QUARN_REL_CODE_ROOM_CHAN_ATTRS_ERROR;
  RoomResult res;
  if (!q) {
    why = "not a subscription request";
    code = QUARN_REL_CODE_INVALID_MSG;
  } else if (!m) {
    why = "no member on the session";
    code = QUARN_REL_CODE_NOT_JOINED;
  } else if (type_ != RoomType::kSubGroup) {
    why = "a group room has no channels";
    code = QUARN_REL_CODE_ROOM_CHAN_CREATE_FAIL;
  } else {
    if (!subs) code = QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN;
    res = subs ? room_.Subscribe(uid, chan) : room_.Unsubscribe(uid, chan);
    why = res.error;
  }
  const bool ok = why.empty();
  // -1 stands for a refusal or an unknown channel, and the test below then leaves the id out. Real
  // ids start at kFirstChanId (11), so they pass it.
  const int64_t chan_id = ok ? room_.ChanId(chan) : -1;
  const std::vector<uint8_t>* reply = nullptr;
  for (const RoomDoc& d : res.docs)
    if (d.via == DocVia::kReply) reply = &d.bytes;
  CcSubscribeRsp rsp = CC_SUBSCRIBE_RSP__INIT;
  SetResult(&rsp, ok, code, why);
  if (chan_id > 0) {
    rsp.has_chan_id = 1;
    rsp.chan_id = static_cast<uint32_t>(chan_id);
  }
  if (reply) {
    rsp.has_contents_type = 1;
    rsp.contents_type = QUARN_CONTENT_TYPE__CHANNEL_INFO;
    rsp.has_contents = 1;
    rsp.contents = Bin(reply->data(), reply->size());
  }
  srv_.base().Answer(r, Pack(hdr, [&](CcMsg* b) {
    b->body_case = CC_MSG__BODY_SUBSCRIBE_RSP;
    b->subscribe_rsp = &rsp;
  }));
  Record("in", subs ? "SUBSCRIBE " + chan : "UNSUBSCRIBE " + chan, uid, room_.version(), ok ? "ok" : Nok(why));
  // After the answer come the room PARTIAL and then the channel delta, in the order the room
  // returned them. A refusal has no documents, so nothing is sent.
  Deliver(res.docs);
}

// Collects the fragments of a transfer, in whatever order they come, and answers each one. Open
// transfers are kept per member under the sender's msg_id, so two members may use the same id at
// once.
void ConfServer::OnBigData(const qrn_loopback::Request& r) {
  Member* m = BySess(r.sess);
  qrn_umbel_msg_t* env = qrn_umbel_msg_create_from_packed(
      r.msg_id, reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
  const CcBigDataReq* q =
      env && env->body && env->body->body_case == CC_MSG__BODY_BIG_DATA_REQ ? env->body->big_data_req : nullptr;
  const std::string uid = m ? m->info.uid : "";
  Hdr hdr{m ? m->info.cid : "", m ? m->info.server_chan : 0, m ? m->info.client_chan : 0};
  auto answer = [&](bool ok, uint32_t code, const std::string& why) {
    CcBigDataRsp rsp = CC_BIG_DATA_RSP__INIT;
    SetResult(&rsp, ok, code, why);
    srv_.base().Answer(r, Pack(hdr, [&](CcMsg* b) {
      b->body_case = CC_MSG__BODY_BIG_DATA_RSP;
      b->big_data_rsp = &rsp;
    }));
  };

  std::string why;
  // Each test relies on those before it: the member must exist before its transfers are touched,
  // and fields must be present before they are compared. The last two also guard the code below,
  // where frg_no is used as an index. Fragments count from 0, so number 3 of 3 is refused.
  if (!m)
    why = "no member on the session";
  else if (!q || !q->has_msg_id || !q->has_frg_no || !q->has_frg_cnt || !q->has_contents_type)
    why = "big data without transfer id, fragment or contents type";
  else if (q->frg_cnt == 0 || q->frg_cnt > kMaxFrags || q->frg_no >= q->frg_cnt)
    why = "fragment " + std::to_string(q->frg_no) + " of " + std::to_string(q->frg_cnt);
  else if (!q->has_contents || q->contents.len == 0 || q->contents.len > kFragMax)
    why = "fragment without contents or beyond 1024 bytes";
  Transfer* t = nullptr;
  if (why.empty()) {
    auto it = m->transfers.find(q->msg_id);
    if (it == m->transfers.end()) {
      // Only a new transfer can meet this limit; fragments of transfers already open go on being
      // taken.
      if (m->transfers.size() >= kMaxOpenTransfers) {
        why = "too many open transfers";
      } else {
        Transfer fresh;
        fresh.frg_cnt = q->frg_cnt;
        fresh.content_type = static_cast<uint32_t>(q->contents_type);
        fresh.frags.resize(q->frg_cnt);
        it = m->transfers.emplace(q->msg_id, std::move(fresh)).first;
      }
    }
    if (why.empty()) {
      t = &it->second;
      if (t->frg_cnt != q->frg_cnt || t->content_type != static_cast<uint32_t>(q->contents_type)) {
        why = "fragment does not match its transfer";
        // A fragment that disagrees on count or type discards the whole transfer, including what
        // had arrived. The member has to send all of it again.
        m->transfers.erase(it);
        t = nullptr;
      }
    }
  }
  if (!why.empty()) {
    qrn_umbel_msg_release(env);
    Record("in", "BIG_DATA", uid, -1, Nok(why));
    answer(false, QUARN_REL_CODE_INVALID_MSG, why);
    return;
  }
  std::string& slot = t->frags[q->frg_no];
  // An empty slot means not yet received, which works because empty fragments are refused above. A
  // repeated fragment replaces its slot without counting again: with two expected, number 0
  // arriving twice leaves filled at 1.
  if (slot.empty()) t->filled++;
  slot.assign(reinterpret_cast<const char*>(q->contents.data), q->contents.len);
  // Kept because q goes with env on the next line, and the id is still needed to erase the
  // transfer.
  const uint32_t transfer_id = q->msg_id;
  qrn_umbel_msg_release(env);
  if (t->filled < t->frg_cnt) {
    answer(true, 0, "");
    return;
  }
  std::string whole;
  // Joins by fragment number, so the order of arrival does not matter.
  for (const std::string& f : t->frags) whole += f;
  // Read before the erase, which frees t. The type is judged only now, so the earlier fragments of
  // an unserved type have already been answered OK.
  const uint32_t type = t->content_type;
  m->transfers.erase(transfer_id);
  if (type != QUARN_CONTENT_TYPE__FEAT_SET) {
    const std::string e = "big data of contents type " + std::to_string(type) + " is not served";
    Record("in", "BIG_DATA", uid, -1, Nok(e));
    answer(false, QUARN_REL_CODE_INVALID_MSG, e);
    return;
  }
  // The request of the last fragment is still unanswered: OnFeatureSet answers it, so the member
  // gets the outcome of the whole set there.
  OnFeatureSet(m, whole, r);
}

void ConfServer::OnFeatureSet(Member* m, const std::string& bytes, const qrn_loopback::Request& r) {
  Hdr hdr{m->info.cid, m->info.server_chan, m->info.client_chan};
  std::string why;
  auto doc = DecodeFeatureSet(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), &why);
  FeatureRelay relay;
  std::string kind = "FEAT_SET";
  if (doc) {
    kind += " fid " + std::to_string(doc->fid) + (doc->entry.set ? " set" : " unset");
    // The room checks the set, keeps it and returns the bytes to relay. If decoding failed, why
    // already holds the reason and the record's kind stays without a fid.
    relay = room_.SetFeature(m->info.uid, *doc);
    why = relay.error;
  }
  const bool ok = why.empty();
  CcBigDataRsp rsp = CC_BIG_DATA_RSP__INIT;
  SetResult(&rsp, ok, QUARN_REL_CODE_INVALID_FEATURE_SET, why);
  srv_.base().Answer(r, Pack(hdr, [&](CcMsg* b) {
    b->body_case = CC_MSG__BODY_BIG_DATA_RSP;
    b->big_data_rsp = &rsp;
  }));
  Record("in", kind, m->info.uid, room_.version(), ok ? "ok" : Nok(why));
  if (!ok) return;
  // Relayed after the sender's answer, with the bytes the room stamped and not those received.
  for (const std::string& to : relay.to)
    if (Member* o = ByUid(to)) SendBigData(o, QRN_CONTENT_TYPE_FEAT_SET, relay.bytes);
}

// Sends the documents in the order the room gave them. Replies are skipped, as the handler has put
// them in its answer, and so are receivers no longer listed, such as a member that has just left.
void ConfServer::Deliver(const std::vector<RoomDoc>& docs) {
  for (const RoomDoc& d : docs) {
    if (d.via == DocVia::kReply) continue;
    Member* to = ByUid(d.to);
    if (!to) continue;
    if (d.via == DocVia::kPush)
      SendPush(to, d.content_type, d.bytes);
    else
      SendSubpush(to, d.chan_id, d.content_type, d.bytes);
  }
}

void ConfServer::SendToMember(Member* to, uint32_t msg_id, const std::string& body, const std::string& kind,
                              int64_t version) {
  const std::string uid = to->info.uid;
  // Captures copies and not the Member pointer: the answer or the time-out may come after the
  // member has been dropped.
  auto done = [this, uid, kind, version, msg_id](uint32_t state, const std::string& rsp) {
    // Other states are passes on the way to an outcome and would give several answer records for
    // one request.
    if (state != REQ_COMPLETED && state != REQ_TIMEOUT) return;
    std::string result = "timeout";
    if (state == REQ_COMPLETED) {
      result = "answered";
      // A participant answer tells its result; a media-channel one is taken
      // as it came.
      if ((msg_id >> 12) == (kParticipate >> 12)) {
        // The answer's id is made from the request's by replacing the third hex digit from the
        // right: 0x2150 & 0xf0ff is 0x2050, and | 0x0200 gives 0x2250.
        qrn_umbel_msg_t* env = qrn_umbel_msg_create_from_packed(
            (msg_id & 0xf0ffu) | 0x0200u, reinterpret_cast<const uint8_t*>(rsp.data()), rsp.size());
        qrn_result_t* res = qrn_umbel_msg_get_result(env);
        result = !res ? "answered without result" : qrn_result_get_result(res) == QRN_RESULT_OK ? "ok" : "nok";
        qrn_umbel_msg_release(env);
      }
    }
    Record("answer", kind, uid, version, result);
  };
  // The request's id when sent, else an error code of at most 0.
  const int32_t id = srv_.base().SendReq(to->sess, msg_id, body, done);
  Record("out", kind, uid, version, id > 0 ? "sent" : Nok("send error " + std::to_string(id)));
}

void ConfServer::SendPush(Member* to, uint32_t content_type, const std::vector<uint8_t>& bytes) {
  CcPushReq req = CC_PUSH_REQ__INIT;
  req.has_contents_type = 1;
  req.contents_type = WireType(content_type);
  req.has_contents = 1;
  req.contents = Bin(bytes.data(), bytes.size());
  const std::string body = Pack({to->info.cid, to->info.server_chan, to->info.client_chan}, [&](CcMsg* b) {
    b->body_case = CC_MSG__BODY_PUSH_REQ;
    b->push_req = &req;
  });
  SendToMember(to, kPush, body, content_type == QRN_CONTENT_TYPE_CONFERENCE_INFO ? "PUSH CONFERENCE_INFO" : "PUSH",
               room_.version());
}

void ConfServer::SendSubpush(Member* to, int64_t chan_id, uint32_t content_type, const std::vector<uint8_t>& bytes) {
  CcSubpushReq req = CC_SUBPUSH_REQ__INIT;
  req.has_chan_id = 1;
  req.chan_id = static_cast<uint32_t>(chan_id);
  req.has_contents_type = 1;
  req.contents_type = WireType(content_type);
  req.has_contents = 1;
  req.contents = Bin(bytes.data(), bytes.size());
  const std::string body = Pack({to->info.cid, to->info.server_chan, to->info.client_chan}, [&](CcMsg* b) {
    b->body_case = CC_MSG__BODY_SUBPUSH_REQ;
    b->subpush_req = &req;
  });
  // The version recorded is the room's at the time of sending, not the channel's own count, which
  // is inside the document.
  SendToMember(to, kSubpush, body, "SUBPUSH CHANNEL_INFO chan " + std::to_string(chan_id), room_.version());
}

void ConfServer::SendBigData(Member* to, uint32_t content_type, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  // Rounds up: 2500 bytes give 3523 / 1024 = 3 fragments, of 1024, 1024 and 452 bytes, while
  // exactly 1024 bytes give 2047 / 1024 = 1.
  const uint32_t cnt = static_cast<uint32_t>((bytes.size() + kFragMax - 1) / kFragMax);
  if (cnt > kMaxFrags) return;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    // One id for all fragments of this document, from a counter shared by all receivers. A feature
    // set relayed to three members therefore goes as three transfers with different ids.
    id = next_transfer_++;
  }
  for (uint32_t i = 0; i < cnt; ++i) {
    const size_t at = static_cast<size_t>(i) * kFragMax;
    const size_t len = std::min<size_t>(kFragMax, bytes.size() - at);
    CcBigDataReq req = CC_BIG_DATA_REQ__INIT;
    req.has_msg_id = 1;
    req.msg_id = id;
    req.has_frg_no = 1;
    req.frg_no = i;
    req.has_frg_cnt = 1;
    req.frg_cnt = cnt;
    req.has_req_intv = 1;
    req.req_intv = 1;
    req.has_contents_type = 1;
    req.contents_type = WireType(content_type);
    req.has_contents = 1;
    req.contents = Bin(bytes.data() + at, len);
    const std::string body = Pack({to->info.cid, to->info.server_chan, to->info.client_chan}, [&](CcMsg* b) {
      b->body_case = CC_MSG__BODY_BIG_DATA_REQ;
      b->big_data_req = &req;
    });
    SendToMember(to, kBigData, body, "BIG_DATA FEAT_SET", -1);
  }
}

void ConfServer::SendNotices(const std::vector<StreamNotice>& notices) {
  // One NOTIFY_STRM per member, its notices in order.
  std::map<std::string, std::vector<qrn_lumo_strm_info_t>> by_member;
  // The map sorts by user id, so this list keeps the order in which members first appear in the
  // notices, and the requests go out in that order.
  std::vector<std::string> order;
  for (const StreamNotice& n : notices) {
    if (!by_member.count(n.to)) order.push_back(n.to);
    by_member[n.to].push_back({static_cast<uint32_t>(n.state), n.srcid, n.chan_id, 0});
  }
  for (const std::string& uid : order) {
    Member* m = ByUid(uid);
    if (!m || !m->far) continue;
    auto& infos = by_member[uid];
    const qrn_lumo_strm_info_list_t list{infos.data(), static_cast<uint32_t>(infos.size())};
    // Packed under the header of the member's own far channel, which is why members without one
    // are passed over above.
    const std::string body = PackLumo(zone_, QRN_LUMO_MSGID_NOTIFY_STRM_REQ, &m->far->hdr, &list);
    if (body.empty()) continue;
    SendToMember(m, QRN_LUMO_MSGID_NOTIFY_STRM_REQ, body, "NOTIFY_STRM", -1);
  }
}

// The user pointer is the Member registered in OnParticipate. It holds because CloseFar removes
// this notifier before the member is destroyed.
void ConfServer::OnFarEvent(qrn_lumo_channel_t*, uint32_t event, void* data, void* user) {
  auto* m = static_cast<Member*>(user);
  if (event == QRN_LUMO_CHANNEL_EVT_RECVED_MSG && data) m->self->FarRecv(m, static_cast<qrn_lumo_msg_t*>(data));
}

void ConfServer::FarRecv(Member* m, qrn_lumo_msg_t* msg) {
  const uint16_t id = qrn_lumo_msg_get_msg_id(msg);
  switch (id) {
    case QRN_LUMO_MSGID_STRM_REQ:
      OnStreamRequest(m, msg);
      return;
    case QRN_LUMO_MSGID_DATA_REQ: {
      const auto* d = static_cast<const qrn_lumo_data_t*>(qrn_lumo_msg_get_body(msg));
      // The dispatch id is echoed so that the member can match the answer to its data; a message
      // without a body is answered with 0.
      const qrn_lumo_data_rsp_t rsp{0, 0, nullptr, d ? d->dispatch_id : 0, nullptr, 0};
      const bool sent = qrn_lumo_channel_send_data_rsp(m->far, msg, &rsp);
      Record("in", "DATA", m->info.uid, -1, sent ? "ok" : "ok (answer not sent)");
      return;
    }
    case QRN_LUMO_MSGID_CH_CHG_REQ:
    case QRN_LUMO_MSGID_RESET_REQ: {
      const bool chg = id == QRN_LUMO_MSGID_CH_CHG_REQ;
      bool sent = false;
      if (chg) {
        // The channel has no answer of its own for CH_CHG: the result goes
        // in the request's transaction on the member's session.
        const qrn_lumo_result_t ok{0, 0, nullptr};
        const std::string body = PackLumo(zone_, QRN_LUMO_MSGID_CH_CHG_FRSP, &m->far->hdr, &ok);
        sent = !body.empty() &&
               qrn_sess_send_rsp(m->sess, static_cast<int32_t>(qrn_lumo_msg_get_req_id(msg)), QRN_MSG_TYPE_FRSP,
                                 reinterpret_cast<const uint8_t*>(body.data()), body.size()) >= 0;
      } else {
        const qrn_lumo_result_t ok{0, 0, nullptr};
        sent = qrn_lumo_channel_send_reset_rsp(m->far, msg, &ok);
      }
      Record("in", chg ? "CH_CHG" : "RESET", m->info.uid, -1, sent ? "ok" : "ok (answer not sent)");
      return;
    }
    default:
      return;
  }
}

// Turns a stream request into room entries, adds the one rule that depends on the room type, and
// leaves the rest to room_.RequestStreams. The request is accepted or refused as a whole, with one
// answer for all its entries.
void ConfServer::OnStreamRequest(Member* m, qrn_lumo_msg_t* msg) {
  const auto* list = static_cast<const qrn_lumo_strm_req_list_t*>(qrn_lumo_msg_get_body(msg));
  std::vector<StreamReqEntry> entries;
  std::string why;
  std::string kinds;
  if (!list || !list->reqs) {
    why = "stream request without entries";
  } else {
    for (uint32_t i = 0; i < list->count; ++i) {
      const qrn_lumo_strm_req_t& e = list->reqs[i];
      StreamReqEntry s;
      s.type = static_cast<StreamReqType>(e.type);
      s.srcid = e.srcid;
      s.chan_id = e.chan_id;
      // Only the first layer's resolution is passed on; an entry without layers, as a STOP may be,
      // gives 0.
      s.resolution = e.layer_count > 0 ? e.layers[0].resolution : 0;
      entries.push_back(s);
      // This label serves the record only; the room decides by type. A START of source 2001 in
      // channel 11 followed by a STOP of 2000 reads "START 2001@11,STOP 2000".
      const char* k = e.type == 1 ? "STOP" : e.start_type == 0 ? "UPDATE_RESOLUTION" : "START";
      kinds += std::string(kinds.empty() ? "" : ",") + k + " " + std::to_string(e.srcid);
      if (e.chan_id) kinds += "@" + std::to_string(e.chan_id);
      // In a sub-group room a member's stream is received in a channel.
      if (why.empty() && type_ == RoomType::kSubGroup && e.type == 0 && e.chan_id == 0 &&
          e.srcid != kRoomAudioSrcid && e.srcid != kRoomVideoSrcid)
        why = "a sub-group room forwards source " + std::to_string(e.srcid) + " only in a channel";
    }
  }
  // Asked only when no entry failed the test above, so a refused request leaves the room's
  // forwards unchanged.
  if (why.empty()) why = room_.RequestStreams(m->info.uid, entries);
  const bool ok = why.empty();
  // The phrase points into why, which must stay unchanged until the answer below has been sent.
  const qrn_lumo_strm_rsp_t rsp{ok ? 0u : 1u, ok ? 0u : static_cast<uint32_t>(QUARN_REL_CODE_NO_MEDIA_SRC),
                                ok ? nullptr : why.c_str(), nullptr, 0};
  const bool sent = qrn_lumo_channel_send_strm_rsp(m->far, msg, &rsp);
  Record("in", "STRM " + kinds, m->info.uid, -1,
         (ok ? std::string("ok") : Nok(why)) + (sent ? "" : " (answer not sent)"));
}

}  // namespace lcall
