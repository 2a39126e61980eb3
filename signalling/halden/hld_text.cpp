/*
 * Turns an entity into readable text by appending piece after piece to one std::string, which
 * replaces the caller's content in a single step at the end. Sessions go through append_session
 * first; then the entity's own lists use the same crypto and feature helpers, told apart by the
 * prefix S or D.
 */
#include "signalling/halden/hld_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "runtime/osm_log.h"

namespace {

__attribute__((format(printf, 2, 3))) void append(std::string& out, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // A formatting error adds nothing and the rest of the text goes on.
  if (n < 0) return;
  // The count leaves out the terminator, so 255 characters still fit and 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  // Longer than the stack buffer (a long name or suite): format again at full size.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again.
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  // Cuts off the extra byte that made room for the terminator.
  big.resize(static_cast<size_t>(n));
  out += big;
}

char direction_letter(uint32_t direction) {
  switch (direction) {
    case HLD_SEND:
      return 't';
    case HLD_RECV:
      return 'r';
    case HLD_SEND_RECV:
      return 'b';
    // Reached for 0 and for values with bits outside the two directions.
    default:
      return 'x';
  }
}

void append_xsrcs(std::string& out, osm_array_t* list) {
  if (list == nullptr) return;
  for (osm_list_t* n = list->head.next; n != &list->head; n = n->next) {
    auto* x = static_cast<hld_xsrc_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
    append(out, ",%c%u", x->feature, x->srcid);
  }
}

// Crypto lines: the suite, then key and nonce by length only.
void append_crypto(std::string& out, char prefix, osm_darray_t* list) {
  const uint64_t count = osm_darray_get_count(list);
  for (uint64_t i = 0; i < count; ++i) {
    auto* c = static_cast<hld_crypto_t*>(osm_darray_obj_get(list, static_cast<int64_t>(i)));
    if (c == nullptr) continue;
    append(out, "%cCrypto=%s", prefix, c->suite);
    // A key that is present but empty prints key:0, while a missing one prints nothing.
    if (c->key != nullptr) append(out, " key:%zu", osm_mem_get_size(c->key));
    if (c->kdf_iter != 0) append(out, " kdf_iter:%lld", static_cast<long long>(c->kdf_iter));
    if (c->nonce != nullptr) append(out, " nonce:%zu", osm_mem_get_size(c->nonce));
    out += '\n';
  }
}

void append_xfeat(std::string& out, char prefix, osm_darray_t* list) {
  const uint64_t count = osm_darray_get_count(list);
  // An empty list leaves out the whole line, not just the values.
  if (count == 0) return;
  append(out, "%cxFeat=", prefix);
  for (uint64_t i = 0; i < count; ++i) {
    auto* f = static_cast<hld_xfeat_t*>(osm_darray_obj_get(list, static_cast<int64_t>(i)));
    if (f != nullptr) append(out, "%u,%u ", f->id, f->version);
  }
  out += '\n';
}

void append_session(std::string& out, const hld_sess_t* s) {
  // A session A in both directions, with initial state true, a receive bitrate of 32 and two
  // profiles, reads A=b1 br32:normal-audio,data.
  append(out, "%s=%c%d", s->name, direction_letter(s->direction), s->initial_state ? 1 : 0);
  // A send-only session states its send limits; every other one its receive wishes.
  const bool tx = s->direction == HLD_SEND;
  const int32_t br = tx ? s->tx_kbps : s->rx_kbps;
  const int32_t fc = tx ? s->tx_fps : s->rx_fps;
  const int32_t rc = tx ? s->tx_vres : s->rx_vres;
  // A limit of 0 is unset and is left out, so a missing br, fc or rc means that no value was
  // given.
  if (br != 0) append(out, " br%d", br);
  if (fc != 0) append(out, " fc%d", fc);
  if (rc != 0) append(out, " rc%d", rc);
  out += ':';
  bool first = true;
  for (osm_list_t* n = s->pmaps->head.next; n != &s->pmaps->head; n = n->next) {
    if (!first) out += ',';
    out += static_cast<hld_pmap_entry_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj)->name;
    first = false;
  }
  out += '\n';
  if (s->transport == HLD_TRANSPORT_RTP) {
    // An example is RTP=pl:111;local:1000,a5 remote:2000, where a5 is an extra source with letter
    // a and id 5.
    append(out, "RTP=pl:%d;local:%u", static_cast<int32_t>(s->rtp.payload), s->rtp.local_srcid);
    append_xsrcs(out, s->rtp.local_xsrcs);
    append(out, " remote:%u", s->rtp.remote_srcid);
    append_xsrcs(out, s->rtp.remote_xsrcs);
    out += '\n';
  }
  // The transport decides, not the payload, so a payload stored without a transport does not show
  // up.
  if (s->fec.transport != HLD_TRANSPORT_NONE) {
    append(out, "FEC=pl:%d;tr=%s;local:%u remote:%u\n", static_cast<int32_t>(s->fec.payload),
           s->fec.transport == HLD_TRANSPORT_RTP ? "RTP" : "unknown-proto", s->fec.local_srcid,
           s->fec.remote_srcid);
  }
  append_crypto(out, 'S', s->scrypto);
  append_xfeat(out, 'S', s->sfeat);
}

}  // namespace

void hld_entity_encode_string(hld_entity_t* entity, osm_ostr_t* text) {
  if (text == nullptr) {
    OSM_LOG_ASSERT("ostr in null");
    return;
  }
  if (entity == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "entity");
    return;
  }
  std::string out;
  const uint64_t count = osm_darray_get_count(entity->sessions);
  for (uint64_t i = 0; i < count; ++i) {
    auto* s = static_cast<hld_sess_t*>(osm_darray_obj_get(entity->sessions, static_cast<int64_t>(i)));
    if (s != nullptr) append_session(out, s);
  }
  append_crypto(out, 'D', entity->dcrypto);
  append_xfeat(out, 'D', entity->dfeat);
  // Both null checks return before this point, so `text` keeps its old content when the entity is
  // null.
  osm_ostr_set(text, out.c_str());
}
