/*
 * Turns media commands of two kinds into packets and back, behind one reference-counted object.
 * Creation installs a cleanup and a packet callback on the command, and the destructor and
 * mrl_call_mcmmd_get_pkt go through these, so they need not know the kind. A packet callback works
 * out its payload length, lets _mrl_call_mcmmd_init_msg allocate the packet and write the header,
 * then fills in the payload. Parsing checks the header, picks a reader by type and builds the
 * command with the same create functions. Packet, ids, sender and spec belong to the command and
 * go with it.
 */
#include "callengine/call/mrl_call_mcmmd.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "callengine/call/mrl_call_mcmmd_int.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "signalling/proto/qrn_pb_allocator.h"
#include "strm_spec.pb.h"

namespace {

constexpr char kTag[] = "mCALL_MCMMD";
constexpr char kOwner[] = "mcmmd";

// Every length field of the packet is 16 bits wide.
constexpr size_t kMaxField = 0xffff;
// Fixed part of the STRM_CTRL payload: control, count, media type, reason.
constexpr size_t kStrmCtrlFixed = 12;

// One source id of a STRM_CTRL, kept as a runtime object in the id list.
struct strm_ctrl_id_node {
  // Must stay the first member: the list hands back an object pointer, and the code casts it
  // straight to the node, which works while both have the same address.
  osm_obj_t obj;  // "stnf(%u)"
  uint32_t srcid;
};

void node_destroy(void* arg) { osm_mem_release(arg); }

// Object labels, written by hand: a command and its ids are made for every
// media command sent or received, and a formatted print per label costs
// more than the rest of a small command. Both are cut to the 15 characters
// a label keeps.
constexpr size_t kLabelLen = sizeof(osm_obj_t::label);  // with the NUL

// "<prefix>:0x<hex>", as "%s:%p" writes it.
void label_with_ptr(char (&out)[kLabelLen], const char* prefix, const void* p) {
  // n counts the characters written and stops at kLabelLen - 1 to leave room for the NUL. With the
  // prefix "m_sctrl" (7) and ":0x" (3), 5 hex digits still fit, so 0x7f12345678 gives
  // "m_sctrl:0x7f123": the leading digits are kept, and two commands can share a label.
  size_t n = 0;
  for (; prefix[n] && n < kLabelLen - 1; ++n) out[n] = prefix[n];
  char hex[2 * sizeof(uintptr_t)];
  size_t digits = 0;
  // Digits come out lowest first and are copied back in reverse below. The digits == 0 test makes
  // one pass for a zero value, so it prints as "0" and not as nothing.
  for (uintptr_t v = reinterpret_cast<uintptr_t>(p); v || digits == 0; v >>= 4)
    hex[digits++] = "0123456789abcdef"[v & 0xf];
  const char* lead = ":0x";
  for (size_t i = 0; lead[i] && n < kLabelLen - 1; ++i) out[n++] = lead[i];
  while (digits > 0 && n < kLabelLen - 1) out[n++] = hex[--digits];
  out[n] = '\0';
}

// "stnf(<srcid>)", as "stnf(%u)" writes it.
void label_with_srcid(char (&out)[kLabelLen], uint32_t srcid) {
  // Ten places hold the largest 32-bit value, 4294967295.
  char dec[10];
  size_t digits = 0;
  for (uint32_t v = srcid; v || digits == 0; v /= 10) dec[digits++] = static_cast<char>('0' + v % 10);
  size_t n = 0;
  for (const char* lead = "stnf("; *lead; ++lead) out[n++] = *lead;
  while (digits > 0 && n < kLabelLen - 1) out[n++] = dec[--digits];
  // "stnf(" and ten digits already fill the 15 characters, so 4294967295 is labelled without the
  // closing bracket, while an id of nine digits or fewer keeps it.
  if (n < kLabelLen - 1) out[n++] = ')';
  out[n] = '\0';
}

// ---- the protobuf allocator: blocks from the command's zone ----------------------

void* pb_zone_alloc(void* zone, size_t size) { return osm_mem_malloc(static_cast<osm_zone_t*>(zone), 8, size); }

// ---- common object ----------------------------------------------------------------

void release_pkt(mrl_call_mcmmd_t* cmd) {
  // Pointer and length are cleared together, so a later build or the destructor does not release
  // the same packet twice. It also runs before a first build, when pkt is still null.
  osm_mem_release(cmd->pkt);
  cmd->pkt = nullptr;
  cmd->pkt_len = 0;
}

void mcmmd_destroy(void* arg) {
  auto* cmd = static_cast<mrl_call_mcmmd_t*>(arg);
  // The kind's own members are reached through the command, so they have to go before its memory
  // does.
  if (cmd->kind_cleanup) cmd->kind_cleanup(cmd);
  release_pkt(cmd);
  osm_mem_release(cmd);  // the zone, the header's parent, is released after this
}

// A zero-filled command of `type` labelled "<prefix>:%p", retaining `zone`.
mrl_call_mcmmd_t* mcmmd_alloc(osm_zone_t* zone, uint32_t type, const char* prefix) {
  // The zero fill is relied on: it gives a null packet, sequence 0, unset callbacks, no sender and
  // no remembered list position for mrl_call_mcmmd_strm_ctrl_get_id.
  auto* cmd = static_cast<mrl_call_mcmmd_t*>(osm_mem_calloc(zone, 8, 1, sizeof(mrl_call_mcmmd_t)));
  if (!cmd) return nullptr;
  char label[kLabelLen];
  label_with_ptr(label, prefix, cmd);
  if (zone) {
    if (!osm_obj_init_with_zone(cmd, zone, label, mcmmd_destroy, cmd)) {
      // The object header was not set up, so the block is returned as plain memory and not through
      // an object release, which would depend on that header.
      osm_mem_release(cmd);
      return nullptr;
    }
  } else {
    osm_obj_init(cmd, label, mcmmd_destroy, cmd);
  }
  cmd->zone = zone;
  cmd->type = type;
  return cmd;
}

// ---- STRM_CTRL --------------------------------------------------------------------

void strm_ctrl_cleanup(mrl_call_mcmmd_t* cmd) {
  // Also runs for a half-made command: when the id list cannot be created, ids is still null here,
  // and a command without a sender has a null sender.
  osm_ostr_release(cmd->strm_ctrl.sender);
  cmd->strm_ctrl.sender = nullptr;
  osm_array_release(cmd->strm_ctrl.ids);
  cmd->strm_ctrl.ids = nullptr;
}

// Writes header and payload. The payload bound of the header (checked when
// the packet is allocated) also keeps the id count and the sender length
// inside their 16-bit fields.
bool strm_ctrl_gen_pkt(mrl_call_mcmmd_t* cmd) {
  const uint64_t cnt = osm_array_get_count(cmd->strm_ctrl.ids);
  osm_ostr_t* sender = cmd->strm_ctrl.sender;
  const char* text = sender ? osm_ostr_get_str(sender) : nullptr;
  const size_t text_len = text ? osm_ostr_get_len(sender) : 0;
  // Four bytes per id; the 3 is the sender's 16-bit length plus its closing NUL. Three ids and the
  // sender "abc" give 12 + 12 + 3 + 3 = 30 bytes. A change to the fields written below has to be
  // made in this sum as well.
  const size_t payload_len = kStrmCtrlFixed + 4 * static_cast<size_t>(cnt) + (text ? 3 + text_len : 0);
  uint8_t* payload = _mrl_call_mcmmd_init_msg(cmd, payload_len);
  if (!payload) return false;

  osm_byte_writer_t w;
  osm_byte_writer_init(&w, payload, payload_len);
  osm_byte_writer_write_u16(&w, static_cast<uint16_t>(cmd->strm_ctrl.ctrl));
  // Reached after the payload was accepted as at most 65535 bytes, so cnt is at most (65535 - 12)
  // / 4 = 16380 and the cast cuts nothing off.
  osm_byte_writer_write_u16(&w, static_cast<uint16_t>(cnt));
  osm_byte_writer_write_u32(&w, cmd->strm_ctrl.media_type);
  osm_byte_writer_write_u32(&w, cmd->strm_ctrl.reason);
  osm_array_for_each(cmd->strm_ctrl.ids, [&](osm_array_elem_t* e) {
    osm_byte_writer_write_u32(&w, static_cast<strm_ctrl_id_node*>(e->u.obj)->srcid);
  });
  if (text) {
    // The length on the wire counts the NUL: "abc" is sent as 4. The parser looks for the NUL to
    // get back to 3.
    osm_byte_writer_write_u16(&w, static_cast<uint16_t>(text_len + 1));
    osm_byte_writer_write_bytes(&w, text, text_len);
    osm_byte_writer_write_u8(&w, 0);
  }
  // The length was computed from the same count and text.
  assert(!w.overflow && w.pos == payload_len);
  // With NDEBUG the assert is gone, and this flag alone reports a payload that did not fit the
  // buffer.
  return !w.overflow;
}

// True for a STRM_CTRL command; a null command is ignored quietly, one of
// the other kind with an assertion line.
bool is_strm_ctrl(mrl_call_mcmmd_t* cmd, const char* func) {
  // Used by the setters. The getters test the type themselves and give 0 or null for the other
  // kind without a log line.
  if (!cmd) return false;
  if (cmd->type == MRL_CALL_MCMMD_TYPE_STRM_CTRL) return true;
  OSM_LOG_ASSERT("mcmmd[%p] is %s, not STRM_CTRL (%s)", static_cast<void*>(cmd), mrl_call_mcmmd_type_str(cmd->type),
                 func);
  return false;
}

// ---- STRM_SPEC --------------------------------------------------------------------

void strm_spec_cleanup(mrl_call_mcmmd_t* cmd) {
  // Gives up the single reference taken in mrl_call_mcmmd_strm_spec_create, whether that came from
  // a retain or from creating the spec.
  mrl_strm_spec_release(cmd->strm_spec.spec);
  cmd->strm_spec.spec = nullptr;
}

// The message to pack lives in one block from the command's allocator: the
// message, every sub-message and array, carved out in order and freed as one.
struct pb_arena {
  uint8_t* at;
  size_t left;
};

// Rounds up to a multiple of 8: 12 becomes 16, 16 stays 16. Every piece taken from the block has
// such a size, which keeps the next one aligned to 8 bytes.
constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

// Bytes of the block for a spec of `n_strms` stream and `n_tx` send-stream entries.
size_t arena_size(size_t n_strms, size_t n_tx) {
  // This sum has to cover everything strm_spec_msg and its helpers take, each piece rounded on its
  // own. A new sub-message or array there needs its term here, or arena_take runs past the block.
  // Thresholds are counted at their maximum for each stream, so part of the block may stay unused.
  const size_t per_strm = round8(sizeof(StrmAttr)) + round8(sizeof(MinMaxAttr)) + round8(sizeof(StrmState)) +
                          round8(sizeof(RetxRxAttr)) + round8(MRL_STRM_SPEC_MAX_LOSS_THRE * sizeof(uint32_t));
  const size_t per_tx = round8(sizeof(TxStrmAttr)) + round8(sizeof(StrmState)) + round8(sizeof(RetxTxAttr));
  return round8(sizeof(StrmSpec)) + round8(n_strms * sizeof(StrmAttr*)) + n_strms * per_strm +
         round8(n_tx * sizeof(TxStrmAttr*)) + n_tx * per_tx + round8(sizeof(LinkAttr));
}

// The memory comes back unfilled. Messages get their start values through arena_msg; an array has
// to be filled by the caller before the message is packed.
template <typename T>
T* arena_take(pb_arena* a, size_t n = 1) {
  const size_t bytes = round8(n * sizeof(T));
  assert(bytes <= a->left);  // the block was sized for the stream-spec message
  T* out = reinterpret_cast<T*>(a->at);
  a->at += bytes;
  a->left -= bytes;
  return out;
}

// A message from the block with its initial image.
template <typename T>
T* arena_msg(pb_arena* a, void (*init)(T*)) {
  // The generated init function sets the descriptor that protobuf-c needs for packing, along with
  // cleared has_ flags and null pointers. The builders therefore set just what is present.
  T* m = arena_take<T>(a);
  init(m);
  return m;
}

// The probe rate narrowed to the wire's float: a value beyond float's range
// becomes an infinity of its sign (the narrowing itself would be undefined).
float wire_float(double v) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // NaN and infinities skip this branch, since the plain cast carries them over. Float ends near
  // 3.4e38, so 1e39 goes out as infinity and -1e39 as minus infinity.
  if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
    return v > 0 ? kInf : -kInf;
  return static_cast<float>(v);
}

// One strms element from a stream entry.
StrmAttr* strm_attr_msg(pb_arena* a, mrl_strm_spec_t* spec, const mrl_strm_spec_attr_t* e) {
  StrmAttr* out = arena_msg(a, strm_attr__init);
  if (e->ssrc) {
    out->has_ssrc = 1;
    out->ssrc = e->ssrc;
  }
  // The has_ flag, not the value, decides whether a rate is packed. With min 0, max 500 and target
  // 300, two fields are sent, and attr_from_msg turns the absent min back into 0.
  MinMaxAttr* br = out->bitrate = arena_msg(a, min_max_attr__init);
  br->has_min = e->min != 0;
  br->min = e->min;
  br->has_max = e->max != 0;
  br->max = e->max;
  br->has_target = e->target != 0;
  br->target = e->target;
  StrmState* st = out->state = arena_msg(a, strm_state__init);
  // Paused and code are flagged even at 0, so the receiver gets an explicit "not paused" for a
  // running stream.
  st->has_paused = 1;
  st->paused = e->paused != 0;
  st->has_code = 1;
  st->code = e->code;
  if (e->disable_dtx) {
    out->has_disable_dtx = 1;
    out->disable_dtx = 1;
  }
  RetxRxAttr* rx = out->retx = arena_msg(a, retx_rx_attr__init);
  rx->has_peri_on = 1;
  rx->peri_on = e->peri_on != 0;
  if (e->peri_on) {
    rx->has_peri_intv_ms = 1;
    rx->peri_intv_ms = e->peri_intv_ms;
    // The block has room for MRL_STRM_SPEC_MAX_LOSS_THRE thresholds per stream, so a larger count
    // must be cut before arena_take and the copy.
    const size_t n = std::min<size_t>(e->peri_loss_thre_cnt, MRL_STRM_SPEC_MAX_LOSS_THRE);
    if (n > 0) {
      rx->peri_loss_thre = arena_take<uint32_t>(a, n);
      memcpy(rx->peri_loss_thre, e->peri_loss_thre, n * sizeof(uint32_t));
      rx->n_peri_loss_thre = n;
    }
  }
  // The packet time is kept in the spec by ssrc and not in the stream entry, hence the separate
  // lookup. spec_from_msg stores it again through the matching setter.
  const uint32_t ptime = mrl_strm_spec_src_get_audio_ptime(spec, e->ssrc);
  if (ptime) {
    out->has_ptime = 1;
    out->ptime = ptime;
  }
  return out;
}

// One tx_strms element from a send-stream entry.
TxStrmAttr* tx_strm_attr_msg(pb_arena* a, const mrl_strm_spec_tx_attr_t* e) {
  TxStrmAttr* out = arena_msg(a, tx_strm_attr__init);
  if (e->ssrc) {
    out->has_ssrc = 1;
    out->ssrc = e->ssrc;
  }
  StrmState* st = out->state = arena_msg(a, strm_state__init);
  st->has_paused = 1;
  st->paused = e->paused != 0;
  st->has_code = 1;
  st->code = e->code;
  RetxTxAttr* retx = out->retx = arena_msg(a, retx_tx_attr__init);
  retx->has_reqd_on = 1;
  retx->reqd_on = e->reqd_on != 0;
  // The round-trip threshold is sent just when requested retransmission is on; otherwise the
  // receiver reads it as 0.
  if (e->reqd_on) {
    retx->has_reqd_rtt_thre = 1;
    retx->reqd_rtt_thre = e->reqd_rtt_thre;
  }
  return out;
}

// The strm_spec message of `spec` inside the arena, under the presence rules:
// stream ssrc, bit rates, DTX, packet time, fb_intv, tp, fec_bypass and fb_on
// only when set; bitrate, state, retx and link always.
StrmSpec* strm_spec_msg(pb_arena* a, mrl_strm_spec_t* spec, size_t n_strms, size_t n_tx) {
  StrmSpec* msg = arena_msg(a, strm_spec__init);
  if (n_strms > 0) {
    // The pointer array is taken first and its elements follow it in the block. With no streams,
    // the init state of null pointer and zero count stays.
    msg->strms = arena_take<StrmAttr*>(a, n_strms);
    for (size_t i = 0; i < n_strms; ++i)
      msg->strms[i] = strm_attr_msg(a, spec, mrl_strm_spec_get_strm(spec, static_cast<int32_t>(i)));
    msg->n_strms = n_strms;
  }
  if (n_tx > 0) {
    msg->tx_strms = arena_take<TxStrmAttr*>(a, n_tx);
    for (size_t i = 0; i < n_tx; ++i)
      msg->tx_strms[i] = tx_strm_attr_msg(a, mrl_strm_spec_get_tx_strm(spec, static_cast<int32_t>(i)));
    msg->n_tx_strms = n_tx;
  }
  const uint32_t fb_intv = mrl_strm_spec_get_fb_intv(spec);
  if (fb_intv) {
    msg->has_fb_intv = 1;
    msg->fb_intv = fb_intv;
  }
  const uint32_t tp = mrl_strm_spec_get_tp(spec);
  // Any other value is left out, and the receiver's spec then keeps the transport it had. The cast
  // needs the two MRL constants to have the same numbers as the protobuf enumeration.
  if (tp == MRL_STRM_SPEC_TP_UDP || tp == MRL_STRM_SPEC_TP_TCP) {
    msg->has_tp = 1;
    msg->tp = static_cast<StrmSpec__TpType>(tp);
  }
  // A cleared flag sends nothing. To the receiver this looks the same as an absent field, and
  // spec_from_msg then leaves its own value alone; the same holds for fb_on.
  if (mrl_strm_spec_get_fec_bypass(spec)) {
    msg->has_fec_bypass = 1;
    msg->fec_bypass = 1;
  }
  if (mrl_strm_spec_get_fb_on(spec)) {
    msg->has_fb_on = 1;
    msg->fb_on = 1;
  }
  const mrl_strm_spec_link_t* l = mrl_strm_spec_get_link(spec);
  LinkAttr* link = msg->link = arena_msg(a, link_attr__init);
  // Without its has_ flag a field is skipped by the packer whatever its value, so each link number
  // is flagged, zero included.
  link->has_bw_init_kbps = 1;
  link->bw_init_kbps = l->bw_init_kbps;
  link->has_bw_max_kbps = 1;
  link->bw_max_kbps = l->bw_max_kbps;
  link->has_probe_rate = 1;
  link->probe_rate = wire_float(l->probe_rate);
  link->has_probe_br_max_kbps = 1;
  link->probe_br_max_kbps = l->probe_br_max_kbps;
  return msg;
}

bool strm_spec_gen_pkt(mrl_call_mcmmd_t* cmd) {
  mrl_strm_spec_t* spec = cmd->strm_spec.spec;
  if (!spec) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "strm spec does not have spec");
    return false;
  }
  ProtobufCAllocator* alloc = &cmd->strm_spec.allocator;
  // The counts are signed. A negative one would turn into a huge size_t and so into a huge block,
  // so it is raised to 0.
  const size_t n_strms = static_cast<size_t>(std::max(mrl_strm_spec_get_strm_cnt(spec), 0));
  const size_t n_tx = static_cast<size_t>(std::max(mrl_strm_spec_get_tx_strm_cnt(spec), 0));
  const size_t block_len = arena_size(n_strms, n_tx);
  void* block = alloc->alloc(alloc->allocator_data, block_len);
  if (!block) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "strm_spec[%p] cannot build message, allocation of %zu bytes failed",
            static_cast<void*>(cmd), block_len);
    return false;
  }
  pb_arena arena{static_cast<uint8_t*>(block), block_len};
  const StrmSpec* msg = strm_spec_msg(&arena, spec, n_strms, n_tx);
  bool ok = false;
  // The size has to be known before the packet exists, because the header carries it and the
  // buffer is allocated from it. Packing then writes straight into the packet without a bound of
  // its own, so msg must not change between the two calls.
  const size_t size = strm_spec__get_packed_size(msg);
  uint8_t* payload = _mrl_call_mcmmd_init_msg(cmd, size);
  if (payload) {
    const size_t packed = strm_spec__pack(msg, payload);
    // A mismatch would leave a header whose length does not describe the payload. The false result
    // makes mrl_call_mcmmd_get_pkt drop the packet.
    if (packed != size) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "strm group pack err. size mismatch");
    } else {
      ok = true;
    }
  }
  // Freed on success and failure alike, and not before packing is done, since msg and all it
  // points to lie inside this block.
  alloc->free(alloc->allocator_data, block);
  return ok;
}

bool is_strm_spec(mrl_call_mcmmd_t* cmd) { return cmd && cmd->type == MRL_CALL_MCMMD_TYPE_STRM_SPEC; }

// A STRM_SPEC command without spec yet; the caller sets one.
mrl_call_mcmmd_t* strm_spec_alloc(osm_zone_t* zone) {
  mrl_call_mcmmd_t* cmd = mcmmd_alloc(zone, MRL_CALL_MCMMD_TYPE_STRM_SPEC, "m_strspec");
  if (!cmd) return nullptr;
  cmd->kind_cleanup = strm_spec_cleanup;
  cmd->kind_gen_pkt = strm_spec_gen_pkt;
  cmd->strm_spec.allocator.alloc = pb_zone_alloc;
  cmd->strm_spec.allocator.free = qrn_pb_allocator_free;
  // pb_zone_alloc casts this value back to a zone, so it has to be the zone itself, or null for a
  // command made without one.
  cmd->strm_spec.allocator.allocator_data = zone;
  return cmd;
}

// Unpacking makes one small block per sub-message and array, each freed as
// soon as the stream-spec object is filled: they come from a scratch area in
// the parser's frame first, and from the command's allocator once that is
// used up.
struct unpack_scratch {
  // Points at the allocator inside the command, so the command has to outlive each block that
  // spilled over to it.
  ProtobufCAllocator* backing;
  uint8_t* at;
  size_t left;
  alignas(8) uint8_t buf[8192];
};

void* scratch_alloc(void* data, size_t size) {
  auto* s = static_cast<unpack_scratch*>(data);
  const size_t bytes = round8(size);
  // Pieces are handed out front to back. A request that does not fit goes to the backing allocator
  // without closing the area: with 192 bytes left, 300 bytes go to the backing, and a later 100
  // still take 104 from here.
  if (size > 0 && bytes <= s->left) {
    void* p = s->at;
    s->at += bytes;
    s->left -= bytes;
    return p;
  }
  return s->backing->alloc(s->backing->allocator_data, size);
}

void scratch_free(void* data, void* block) {
  auto* s = static_cast<unpack_scratch*>(data);
  // Tells the two sources apart by address. The comparison is made on integers because ordering
  // pointers into unrelated blocks has no defined result. A scratch piece is not reused after
  // being freed.
  const auto at = reinterpret_cast<uintptr_t>(block);
  const auto begin = reinterpret_cast<uintptr_t>(s->buf);
  if (at >= begin && at < begin + sizeof(s->buf)) return;  // goes with the frame
  s->backing->free(s->backing->allocator_data, block);
}

// A stream entry from a received strms element: absent values 0; flags true
// only when present and non-zero; interval and thresholds only with periodic
// retransmission on, at most the first 8 thresholds.
mrl_strm_spec_attr_t attr_from_msg(const StrmAttr* m) {
  mrl_strm_spec_attr_t e{};
  e.ssrc = m->has_ssrc ? m->ssrc : 0;
  if (m->bitrate) {
    e.min = m->bitrate->has_min ? m->bitrate->min : 0;
    e.max = m->bitrate->has_max ? m->bitrate->max : 0;
    e.target = m->bitrate->has_target ? m->bitrate->target : 0;
  }
  e.disable_dtx = m->has_disable_dtx && m->disable_dtx;
  if (m->state) {
    e.paused = m->state->has_paused && m->state->paused;
    e.code = m->state->has_code ? m->state->code : 0;
  }
  if (m->retx && m->retx->has_peri_on && m->retx->peri_on) {
    e.peri_on = 1;
    e.peri_intv_ms = m->retx->has_peri_intv_ms ? m->retx->peri_intv_ms : 0;
    // The entry has a fixed array while a received list can have any length, so the copy is
    // bounded here.
    const size_t n = std::min<size_t>(m->retx->n_peri_loss_thre, MRL_STRM_SPEC_MAX_LOSS_THRE);
    for (size_t i = 0; i < n; ++i) e.peri_loss_thre[i] = m->retx->peri_loss_thre[i];
    e.peri_loss_thre_cnt = static_cast<uint32_t>(n);
  }
  return e;
}

mrl_strm_spec_tx_attr_t tx_attr_from_msg(const TxStrmAttr* m) {
  mrl_strm_spec_tx_attr_t e{};
  e.ssrc = m->has_ssrc ? m->ssrc : 0;
  if (m->state) {
    e.paused = m->state->has_paused && m->state->paused;
    e.code = m->state->has_code ? m->state->code : 0;
  }
  if (m->retx) {
    e.reqd_on = m->retx->has_reqd_on && m->retx->reqd_on;
    // Unlike the periodic settings of a received stream, this threshold is taken over even when
    // reqd_on is off.
    e.reqd_rtt_thre = m->retx->has_reqd_rtt_thre ? m->retx->reqd_rtt_thre : 0;
  }
  return e;
}

// Fills `spec` from a received message; false when an entry cannot be stored.
bool spec_from_msg(mrl_strm_spec_t* spec, const StrmSpec* msg) {
  for (size_t i = 0; i < msg->n_strms; ++i) {
    const StrmAttr* m = msg->strms[i];
    const mrl_strm_spec_attr_t e = attr_from_msg(m);
    // A failure here leaves the spec partly filled; the caller then releases the whole command, so
    // nobody gets to see it.
    if (!mrl_strm_spec_add_strm(spec, &e)) return false;
    if (m->has_ptime && m->ptime && !mrl_strm_spec_src_set_audio_ptime(spec, e.ssrc, m->ptime)) return false;
  }
  for (size_t i = 0; i < msg->n_tx_strms; ++i) {
    const mrl_strm_spec_tx_attr_t e = tx_attr_from_msg(msg->tx_strms[i]);
    if (!mrl_strm_spec_add_tx_strm(spec, &e)) return false;
  }
  // An absent interval is written as 0, whereas an absent transport, flag or link leaves the
  // spec's own value untouched.
  mrl_strm_spec_set_fb_intv(spec, msg->has_fb_intv ? msg->fb_intv : 0);
  if (msg->has_tp) {
    // Read as the integer it carries: the field may hold a value outside the enumeration.
    const uint32_t tp = qrn_pb_enum_value(msg->tp);
    // An unknown transport number is passed over and does not fail the whole message.
    if (tp == MRL_STRM_SPEC_TP_UDP || tp == MRL_STRM_SPEC_TP_TCP) mrl_strm_spec_set_tp(spec, tp);
  }
  if (msg->has_fec_bypass) mrl_strm_spec_set_fec_bypass(spec, msg->fec_bypass ? 1 : 0);
  if (msg->has_fb_on) mrl_strm_spec_set_fb_on(spec, msg->fb_on ? 1 : 0);
  if (msg->link) {
    const LinkAttr* l = msg->link;
    mrl_strm_spec_link_t link{};
    link.bw_init_kbps = l->has_bw_init_kbps ? l->bw_init_kbps : 0;
    link.bw_max_kbps = l->has_bw_max_kbps ? l->bw_max_kbps : 0;
    // The rate travelled as a float, so it may not come back exactly: 0.1 returns as about
    // 0.1000000015.
    link.probe_rate = l->has_probe_rate ? static_cast<double>(l->probe_rate) : 0.0;
    link.probe_br_max_kbps = l->has_probe_br_max_kbps ? l->probe_br_max_kbps : 0;
    mrl_strm_spec_set_link(spec, &link);
  }
  return true;
}

}  // namespace

// ---- names ----------------------------------------------------------------------

const char* mrl_call_mcmmd_type_str(uint32_t type) {
  // The parser logs the type before it has checked it, so any 16-bit number can arrive here and
  // needs a printable answer.
  switch (type) {
    case MRL_CALL_MCMMD_TYPE_STRM_CTRL:
      return "STRM_CTRL";
    case MRL_CALL_MCMMD_TYPE_STRM_SPEC:
      return "STRM_SPEC";
    default:
      return "undefined-mcmmd-type";
  }
}

const char* mrl_call_mcmmd_strm_ctrl_type_str(uint32_t ctrl) {
  switch (ctrl) {
    case MRL_CALL_MCMMD_STRM_CTRL_START:
      return "START";
    case MRL_CALL_MCMMD_STRM_CTRL_STOP:
      return "STOP";
    case MRL_CALL_MCMMD_STRM_CTRL_PAUSE:
      return "PAUSE";
    case MRL_CALL_MCMMD_STRM_CTRL_RESUME:
      return "RESUME";
    default:
      return "undefined-strm-ctrl-type";
  }
}

// ---- STRM_CTRL --------------------------------------------------------------------

mrl_call_mcmmd_t* mrl_call_mcmmd_strm_ctrl_create(osm_zone_t* zone) {
  mrl_call_mcmmd_t* cmd = mcmmd_alloc(zone, MRL_CALL_MCMMD_TYPE_STRM_CTRL, "m_sctrl");
  if (!cmd) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate mcmmd_strm_ctrl");
    return nullptr;
  }
  // Installed before the id list is made, so that the release on the failure path below already
  // runs the right cleanup.
  cmd->kind_cleanup = strm_ctrl_cleanup;
  cmd->kind_gen_pkt = strm_ctrl_gen_pkt;
  cmd->strm_ctrl.ids = osm_array_create(zone);
  if (!cmd->strm_ctrl.ids) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate mcmmd_strm_ctrl id list");
    mrl_call_mcmmd_release(cmd);
    return nullptr;
  }
  return cmd;
}

void mrl_call_mcmmd_strm_ctrl_set_ctrl(mrl_call_mcmmd_t* cmd, uint32_t ctrl) {
  if (is_strm_ctrl(cmd, __func__)) cmd->strm_ctrl.ctrl = ctrl;
}

void mrl_call_mcmmd_strm_ctrl_set_media_type(mrl_call_mcmmd_t* cmd, uint32_t media_type) {
  if (is_strm_ctrl(cmd, __func__)) cmd->strm_ctrl.media_type = media_type;
}

void mrl_call_mcmmd_strm_ctrl_set_reason(mrl_call_mcmmd_t* cmd, uint32_t reason) {
  if (is_strm_ctrl(cmd, __func__)) cmd->strm_ctrl.reason = reason;
}

void mrl_call_mcmmd_strm_ctrl_set_sender(mrl_call_mcmmd_t* cmd, osm_ostr_t* sender) {
  if (!is_strm_ctrl(cmd, __func__)) return;
  // The new sender is retained before the old one is released. In the other order, setting the
  // sender already held could free it first.
  if (!osm_ostr_retain(sender)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "strm_ctrl[%p] sender set failed, retain fail", static_cast<void*>(cmd));
    return;
  }
  osm_ostr_release(cmd->strm_ctrl.sender);
  cmd->strm_ctrl.sender = sender;
}

void mrl_call_mcmmd_strm_ctrl_add_id(mrl_call_mcmmd_t* cmd, uint32_t srcid) {
  if (!is_strm_ctrl(cmd, __func__)) return;
  auto* node = static_cast<strm_ctrl_id_node*>(osm_mem_calloc(cmd->zone, 8, 1, sizeof(strm_ctrl_id_node)));
  // The caller is not told about a failure except through an unchanged id count, which the packet
  // parser compares for this reason.
  if (!node) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "strm_ctrl[%p] cannot add srcid(%u), allocation failed", static_cast<void*>(cmd),
            srcid);
    return;
  }
  char label[sizeof(osm_obj_t::label)];
  label_with_srcid(label, srcid);
  osm_obj_init(node, label, node_destroy, node);
  node->srcid = srcid;
  osm_array_obj_add(cmd->strm_ctrl.ids, node);
  osm_obj_release(node, kOwner, __FILE__, __LINE__);  // the list holds it now
}

uint32_t mrl_call_mcmmd_strm_ctrl_get_ctrl(mrl_call_mcmmd_t* cmd) {
  return cmd && cmd->type == MRL_CALL_MCMMD_TYPE_STRM_CTRL ? cmd->strm_ctrl.ctrl : 0;
}

uint32_t mrl_call_mcmmd_strm_ctrl_get_media_type(mrl_call_mcmmd_t* cmd) {
  return cmd && cmd->type == MRL_CALL_MCMMD_TYPE_STRM_CTRL ? cmd->strm_ctrl.media_type : 0;
}

uint32_t mrl_call_mcmmd_strm_ctrl_get_reason(mrl_call_mcmmd_t* cmd) {
  return cmd && cmd->type == MRL_CALL_MCMMD_TYPE_STRM_CTRL ? cmd->strm_ctrl.reason : 0;
}

osm_ostr_t* mrl_call_mcmmd_strm_ctrl_get_sender(mrl_call_mcmmd_t* cmd) {
  return cmd && cmd->type == MRL_CALL_MCMMD_TYPE_STRM_CTRL ? cmd->strm_ctrl.sender : nullptr;
}

uint32_t mrl_call_mcmmd_strm_ctrl_get_id_cnt(mrl_call_mcmmd_t* cmd) {
  if (!cmd || cmd->type != MRL_CALL_MCMMD_TYPE_STRM_CTRL) return 0;
  return static_cast<uint32_t>(osm_array_get_count(cmd->strm_ctrl.ids));
}

// Callers walk the ids by position; from the last position read, the same
// or the next one is one step away instead of a walk through the list.
uint32_t mrl_call_mcmmd_strm_ctrl_get_id(mrl_call_mcmmd_t* cmd, uint32_t index) {
  if (!cmd || cmd->type != MRL_CALL_MCMMD_TYPE_STRM_CTRL) return 0;
  auto& c = cmd->strm_ctrl;
  // osm_array_get_elem takes a signed 32-bit position, so larger indexes are refused. This also
  // keeps cur_idx + 1 below from wrapping.
  if (index >= osm_array_get_count(c.ids) || index > INT32_MAX) return 0;
  osm_array_elem_t* e = nullptr;
  // Reading 0, 1, 2 in turn does one lookup and then two single steps; going from 5 back to 3
  // needs a lookup again. Appending ids leaves the remembered element where it is.
  if (c.cur && index == c.cur_idx) {
    e = c.cur;
  } else if (c.cur && index == c.cur_idx + 1) {
    e = static_cast<osm_array_elem_t*>(c.cur->link.next->owner);  // index < count: not the head
  } else {
    e = osm_array_get_elem(c.ids, static_cast<int32_t>(index));
  }
  if (!e) return 0;
  // This getter writes to the command, so even two readers must not use it at the same time.
  c.cur = e;
  c.cur_idx = index;
  return static_cast<strm_ctrl_id_node*>(e->u.obj)->srcid;
}

// ---- STRM_SPEC --------------------------------------------------------------------

mrl_call_mcmmd_t* mrl_call_mcmmd_strm_spec_create(osm_zone_t* zone, mrl_strm_spec_t* spec) {
  mrl_strm_spec_t* held = nullptr;
  if (spec) {
    if (!mrl_strm_spec_retain(spec)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create mcmmd_strm_spec, strm_spec(%p) retain failed",
              static_cast<void*>(spec));
      return nullptr;
    }
    // On both paths held now carries one reference. It passes to the command below, or is released
    // if the command cannot be allocated.
    held = spec;
  } else {
    held = mrl_strm_spec_create(zone);
    if (!held) return nullptr;
  }
  mrl_call_mcmmd_t* cmd = strm_spec_alloc(zone);
  if (!cmd) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate mcmmd_strm_spec");
    mrl_strm_spec_release(held);
    return nullptr;
  }
  cmd->strm_spec.spec = held;
  return cmd;
}

mrl_strm_spec_t* mrl_call_mcmmd_strm_spec_get_spec(mrl_call_mcmmd_t* cmd) {
  return is_strm_spec(cmd) ? cmd->strm_spec.spec : nullptr;
}

// ---- every kind -------------------------------------------------------------------

uint32_t mrl_call_mcmmd_get_type(mrl_call_mcmmd_t* cmd) { return cmd ? cmd->type : 0; }

uint16_t mrl_call_mcmmd_get_seq(mrl_call_mcmmd_t* cmd) { return cmd ? cmd->seq : 0; }

uint8_t* _mrl_call_mcmmd_init_msg(mrl_call_mcmmd_t* cmd, size_t payload_len) {
  // The old packet goes first, so a pointer from an earlier mrl_call_mcmmd_get_pkt is dead as soon
  // as a new build gets here, even if that build fails.
  release_pkt(cmd);
  if (payload_len > kMaxField) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "mcmmd[%p] %s payload(%zu bytes) does not fit the header, not built",
            static_cast<void*>(cmd), mrl_call_mcmmd_type_str(cmd->type), payload_len);
    return nullptr;
  }
  // The payload is padded to a multiple of 4, and the zero fill supplies the padding: 30 bytes
  // give 8 + 32 = 40. The header keeps the unpadded 30, while pkt_len holds all 40.
  const size_t len = MRL_CALL_MCMMD_HDR_LEN + ((payload_len + 3) & ~size_t{3});
  auto* pkt = static_cast<uint8_t*>(osm_mem_calloc(cmd->zone, 8, 1, len));
  if (!pkt) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "mcmmd[%p] cannot allocate pkt of %zu bytes", static_cast<void*>(cmd), len);
    return nullptr;
  }
  osm_be_write16(pkt, 0, static_cast<uint16_t>(cmd->type));
  osm_be_write16(pkt, 2, cmd->seq);
  osm_be_write16(pkt, 4, static_cast<uint16_t>(payload_len));
  osm_be_write16(pkt, 6, 0);
  cmd->pkt = pkt;
  cmd->pkt_len = len;
  OSM_LOG(OSM_LOG_INFO, kTag, "mcmmd payload_len=%zu  len=%u", payload_len, static_cast<unsigned>(len));
  return pkt + MRL_CALL_MCMMD_HDR_LEN;
}

const uint8_t* mrl_call_mcmmd_get_pkt(mrl_call_mcmmd_t* cmd, uint32_t* len) {
  // Cleared up front so that each failing return below leaves 0 in it.
  if (len) *len = 0;
  if (!cmd) {
    OSM_LOG_ASSERT("invalid param, mcmmd is null");
    return nullptr;
  }
  assert(cmd->kind_gen_pkt);
  // The packet is built anew on each call, so changes made to the command since the last build are
  // included.
  if (!cmd->kind_gen_pkt(cmd)) {
    // No stale packet stays behind a failed build.
    release_pkt(cmd);
    return nullptr;
  }
  if (len) *len = static_cast<uint32_t>(cmd->pkt_len);
  return cmd->pkt;
}

mrl_call_mcmmd_t* mrl_call_mcmmd_pkt_parse(osm_zone_t* zone, const uint8_t* data, size_t size) {
  // Tested before anything is read; it also keeps the subtraction in the length check below from
  // wrapping.
  if (size < MRL_CALL_MCMMD_HDR_LEN) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "can't parse, data size is too small, size=%zu", size);
    return nullptr;
  }
  if (!data) {
    OSM_LOG_ASSERT("invalid param, data is null (size=%zu)", size);
    return nullptr;
  }
  const uint16_t type = osm_be_read16(data, 0);
  const uint16_t seq = osm_be_read16(data, 2);
  const uint16_t plen = osm_be_read16(data, 4);
  // Bytes beyond the described length are allowed, because padding ends up there: a 40-byte packet
  // with length 30 has 32 bytes after the header, and the last 2 are ignored.
  if (plen > size - MRL_CALL_MCMMD_HDR_LEN) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "described length(%u) is bigger than pkt len(%zu)", static_cast<unsigned>(plen),
            size);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Received mcmmd msg, seq=%u, cmmd=%s, plen=%u", static_cast<unsigned>(seq),
          mrl_call_mcmmd_type_str(type), static_cast<unsigned>(plen));
  const uint8_t* payload = data + MRL_CALL_MCMMD_HDR_LEN;
  mrl_call_mcmmd_t* cmd = nullptr;
  switch (type) {
    case MRL_CALL_MCMMD_TYPE_STRM_CTRL:
      cmd = _mrl_call_mcmmd_strm_ctrl_create_from_pkt(zone, payload, plen);
      break;
    case MRL_CALL_MCMMD_TYPE_STRM_SPEC:
      cmd = _mrl_call_mcmmd_strm_spec_create_from_pkt(zone, payload, plen);
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "received unknown mcmmd=%u", static_cast<unsigned>(type));
      return nullptr;
  }
  if (cmd) {
    cmd->type = type;
    cmd->seq = seq;
  }
  return cmd;
}

mrl_call_mcmmd_t* _mrl_call_mcmmd_strm_ctrl_create_from_pkt(osm_zone_t* zone, const uint8_t* payload, size_t size) {
  osm_byte_reader_t r;
  osm_byte_reader_init(&r, size ? payload : nullptr, size);
  uint16_t ctrl = 0;
  uint16_t cnt = 0;
  uint32_t media_type = 0;
  uint32_t reason = 0;
  if (!osm_byte_reader_read_u16(&r, &ctrl)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "read strm-ctrl-type failed. payload is too small(%zu bytes)", size);
    return nullptr;
  }
  if (!osm_byte_reader_read_u16(&r, &cnt)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "read cnt-strm-desc failed. payload is too small(%zu bytes)", size);
    return nullptr;
  }
  if (!osm_byte_reader_read_u32(&r, &media_type)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "read strm-kind failed. payload is too small(%zu bytes)", size);
    return nullptr;
  }
  if (!osm_byte_reader_read_u32(&r, &reason)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "read ctrl-code failed. payload is too small(%zu bytes)", size);
    return nullptr;
  }
  // The fixed fields are read before this point, so a payload too short for them fails without a
  // command having been allocated.
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_ctrl_create(zone);
  if (!cmd) return nullptr;
  cmd->strm_ctrl.ctrl = ctrl;
  cmd->strm_ctrl.media_type = media_type;
  cmd->strm_ctrl.reason = reason;
  for (uint32_t i = 0; i < cnt; ++i) {
    uint32_t srcid = 0;
    // The count comes from the sender, but each read is checked against the payload. A count of 5
    // with room for two ids fails at the third, and the command is dropped with the ids it already
    // had.
    if (!osm_byte_reader_read_u32(&r, &srcid)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "read ssrc failed. payload is too small(%zu bytes) offset=%zu strm-cnt=%u", size,
              r.pos, static_cast<unsigned>(cnt));
      mrl_call_mcmmd_release(cmd);
      return nullptr;
    }
    const uint32_t before = mrl_call_mcmmd_strm_ctrl_get_id_cnt(cmd);
    mrl_call_mcmmd_strm_ctrl_add_id(cmd, srcid);
    if (mrl_call_mcmmd_strm_ctrl_get_id_cnt(cmd) == before) {  // allocation failed: no partial command
      mrl_call_mcmmd_release(cmd);
      return nullptr;
    }
  }
  // The optional sender: read only when more than the length field remains,
  // its length is not 0 and that many bytes follow; the text ends at the
  // first NUL inside them. A missing or short sender field is no error.
  uint16_t slen = 0;
  const uint8_t* text = nullptr;
  if (osm_byte_reader_remaining(&r) > 2 && osm_byte_reader_read_u16(&r, &slen) && slen != 0 &&
      osm_byte_reader_read_bytes(&r, slen, &text)) {
    const void* nul = memchr(text, 0, slen);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : slen;
    osm_ostr_t* sender = osm_ostr_create(zone);
    // The precision bounds the read, because the text may have no NUL within its slen bytes. n is
    // at most 65535 and fits the int.
    if (!sender || !osm_ostr_format(sender, "%.*s", static_cast<int>(n), reinterpret_cast<const char*>(text))) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "strm_ctrl[%p] cannot store sender of %zu bytes", static_cast<void*>(cmd), n);
      osm_ostr_release(sender);
      mrl_call_mcmmd_release(cmd);
      return nullptr;
    }
    // Assigned directly: the setter would retain the string once more, and the creation reference
    // would be left over.
    cmd->strm_ctrl.sender = sender;  // the command takes the creation reference
  }
  return cmd;
}

mrl_call_mcmmd_t* _mrl_call_mcmmd_strm_spec_create_from_pkt(osm_zone_t* zone, const uint8_t* payload, size_t size) {
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(zone, nullptr);
  if (!cmd) return nullptr;
  unpack_scratch scratch;
  scratch.backing = &cmd->strm_spec.allocator;
  scratch.at = scratch.buf;
  scratch.left = sizeof(scratch.buf);
  ProtobufCAllocator scratch_alloc_rec{scratch_alloc, scratch_free, &scratch};
  ProtobufCAllocator* a = &scratch_alloc_rec;
  StrmSpec* msg = strm_spec__unpack(a, size, size ? payload : nullptr);
  if (!msg) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "strm-spec unpack failed. payload_size=%zu", size);
    mrl_call_mcmmd_release(cmd);
    return nullptr;
  }
  const bool ok = spec_from_msg(cmd->strm_spec.spec, msg);
  // Comes before the result check so that both outcomes free the message, and before any release
  // of the command, whose allocator may own some of its blocks.
  strm_spec__free_unpacked(msg, a);
  if (!ok) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "strm-spec[%p] cannot store the received spec", static_cast<void*>(cmd));
    mrl_call_mcmmd_release(cmd);
    return nullptr;
  }
  return cmd;
}

// The owner name, file and line given to the object layer are the ones of this wrapper, not those
// of the caller.
bool mrl_call_mcmmd_retain(mrl_call_mcmmd_t* cmd) { return osm_obj_retain(cmd, kOwner, __FILE__, __LINE__); }

// The last release runs mcmmd_destroy, which ends the life of the packet bytes and of the
// command's hold on its sender and spec; borrowed pointers need their own retain to outlast it.
void mrl_call_mcmmd_release(mrl_call_mcmmd_t* cmd) { osm_obj_release(cmd, kOwner, __FILE__, __LINE__); }
