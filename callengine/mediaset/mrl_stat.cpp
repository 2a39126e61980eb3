// The call statistics object, its recording operations and the encoder of
// the call-level part of the document. Everything runs on the caller's
// thread: the call records from its work queue and the rate control's
// reports, and encodes once after the call was released, so the object
// needs no lock. The report blocks are in mrl_stat_report.cpp.
#include "callengine/mediaset/mrl_stat.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/mediaset/mrl_stat_int.h"
#include "media/transport/cir_agent_ccfs.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"
#include "signalling/halden/hld_entity.h"
#include "signalling/qrn_common.h"

namespace {

constexpr char kTag[] = "mSTAT";
constexpr char kOwner[] = "dflt-user";
// Shape of the pool that mute periods are taken from. If mrl_stat_mute_t outgrows a block, the
// assertion below stops the build, so raise kMuteBlockSize together with the record.
constexpr uint64_t kMutePerChunk = 10;
constexpr uint64_t kMuteBlockSize = 48;
static_assert(sizeof(mrl_stat_mute_t) <= kMuteBlockSize, "a mute period fits one pool block");
// "sz" settles in the first round when its predicted length holds; the
// bound only keeps a printer that disagrees with itself from looping.
constexpr int kSizeRounds = 8;

// Indexed by the MRL_STAT_CALL_EVT_* value, so the order must follow the enum. The bounds check in
// mrl_stat_call_evt_str uses MRL_STAT_CALL_EVT_COUNT and not this array's length: a new event
// needs an entry here and one in kEvtKeys.
const char* const kEvtNames[] = {"WILL_SETUP",  "DID_SETUP",        "WILL_VERIFY",         "DID_VERIFY",
                                 "WILL_CONNECT", "DID_RECEIVE_CONNECT_REQUEST", "DID_CONNECT", "WILL_PARTICIPATE",
                                 "DID_PARTICIPATE", "WILL_RELEASE", "WILL_SEND_STATISTIC", "DID_MAN_INIT"};
// The document's member name for each event, at the same index as in kEvtNames; "wt" for example
// belongs to WILL_SEND_STATISTIC.
const char* const kEvtKeys[] = {"ws", "ds", "wv", "dv", "wc", "do", "dc", "wp", "dp", "wr", "wt", "dm"};

// Upper bounds of the histograms; the last bucket takes everything from its
// lower bound on.
constexpr int32_t kOpenEnd = INT32_MAX;
// Queuing delay in milliseconds, bounds inclusive: steps of 50 up to 499, of 100 up to 999, then
// of 1000. A delay of 599 still falls in 500~599 and 600 opens the next bucket.
constexpr int32_t kQdUpper[MRL_STAT_QD_BUCKETS] = {49,  99,  149, 199,  249,  299,  349,  399,  449,  499,
                                                   599, 699, 799, 899,  999,  1999, 2999, 3999, 4999, kOpenEnd};
// Target rate in units of 1024 bit/s, bounds inclusive. The steps match the delay table up to 999
// and are 200 wide from there to 1999.
constexpr int32_t kBdUpper[MRL_STAT_BD_BUCKETS] = {49,  99,  149, 199,  249,  299,  349,  399,  449,  499,   599,
                                                   699, 799, 899, 999, 1199, 1399, 1599, 1799, 1999, kOpenEnd};

// Clock for measuring intervals (hardnet periods, time between CCFS reports). Times shown in the
// document come from _mrl_stat_now instead, which counts from the manager's initialisation; the
// two must not be mixed in one subtraction.
int64_t now_mono_ns() { return osm_time_get_mono_ns(); }

// Registered with osm_obj_init in mrl_stat_create and run when the last reference goes.
void destroy(void* arg) {
  auto* stat = static_cast<mrl_stat_t*>(arg);
  // The mute lists hold bare pointers into the pool, so the blocks go back one by one before the
  // pool itself is released; deleting the object frees only the vectors.
  for (auto& list : stat->mutes)
    for (mrl_stat_mute_t* m : list) osm_mempool_free(m);
  osm_mempool_release(stat->mute_pool);
  delete stat;
}

// Guards the arrays that have one element per network type against a value the manager may answer
// outside their range.
bool net_index_ok(int32_t net) { return net >= 0 && net < MRL_STAT_NET_TYPES; }

// The bucket of `v`: the first whose upper bound holds it (negative values
// land in the first).
void book(mrl_stat_bucket_t* buckets, int32_t count, int32_t v, uint64_t ms) {
  // The histogram is weighted by time, not by number of samples. With the delay bounds, v = 120
  // passes 49 and 99, stops at 149 and adds ms to the third bucket. The test for the last index
  // makes sure the time lands somewhere whatever bound that bucket has.
  for (int32_t i = 0; i < count; ++i) {
    if (v <= buckets[i].upper || i == count - 1) {
      buckets[i].ms += ms;
      return;
    }
  }
}

// A null source gives an empty text; a long one is cut to the destination's size.
void copy_text(char* dst, size_t size, const char* src) { osm_snprintf(dst, size, "%s", src ? src : ""); }

// Both arrays must have the same size N, which the compiler checks. At most N - 1 bytes are read,
// so a source of 8 bytes without a terminator yields 7 characters and the terminator.
template <size_t N>
void copy_field(char (&dst)[N], const char (&src)[N]) {
  const size_t len = strnlen(src, N - 1);
  memcpy(dst, src, len);
  dst[len] = '\0';
}

// For optional members: a null or empty text leaves the key out of the document altogether.
void add_str_if(osm_json_t* json, const char* key, const char* text) {
  if (text && text[0]) osm_json_add_key_value_str(json, key, text);
}

// Gives one member per bucket that gathered time, keyed by its range, such as "100~149":200. The
// caller receives the reference and normally passes it straight to _mrl_stat_json_add_obj, which
// accepts the null returned on failed allocation.
osm_json_t* histogram_json(const mrl_stat_bucket_t* buckets, int32_t count) {
  osm_json_t* obj = osm_json_create(nullptr);
  if (!obj) return nullptr;
  char key[32];
  for (int32_t i = 0; i < count; ++i) {
    if (buckets[i].ms == 0) continue;
    // The lower bound is not stored but follows from the previous bucket's upper one, 99 + 1 =
    // 100. The first bucket is labelled from 0 although book also puts negative values there.
    const int32_t lower = i == 0 ? 0 : buckets[i - 1].upper + 1;
    // The last bucket has no real upper bound and prints open-ended: "5000~" for delays, "2000~"
    // for rates.
    if (i == count - 1)
      osm_snprintf(key, sizeof(key), "%d~", lower);
    else
      osm_snprintf(key, sizeof(key), "%d~%d", lower, buckets[i].upper);
    osm_json_add_key_value_int(obj, key, static_cast<int64_t>(buckets[i].ms));
  }
  return obj;
}

// Reads the copy of the manager's environment that mrl_stat_encode_stat took just before. As with
// the other blocks here, a failed allocation loses this block only and the rest of the document is
// still built.
void encode_env(const mrl_stat_t* stat, osm_json_t* json) {
  osm_json_t* en = osm_json_create(nullptr);
  if (!en) return;
  const mrl_man_env_t& e = stat->env.man;
  add_str_if(en, "os", e.os_name);
  add_str_if(en, "ov", e.os_ver);
  add_str_if(en, "dn", e.dev_name);
  add_str_if(en, "mnf", e.manufacturer);
  add_str_if(en, "jv", mrl_man_get_version());
  add_str_if(en, "av", e.kit_ver);
  add_str_if(en, "mcc", e.mcc);
  add_str_if(en, "mnc", e.mnc);
  add_str_if(en, "cc", e.curr_country);
  add_str_if(en, "co", e.curr_operator);
  add_str_if(en, "sc", e.sim_country);
  add_str_if(en, "so", e.sim_operator);
  add_str_if(en, "drt", e.dev_radio_type);
  // Written in both cases, unlike the texts around it, so a reader can tell "not roaming" from
  // "unknown".
  osm_json_add_key_value_bool(en, "rm", e.roaming ? 1 : 0);
  add_str_if(en, "wsi", stat->env.extra);
  _mrl_stat_json_add_obj(json, "en", en);
}

// Counters are written even when zero; they are the last snapshot given to mrl_stat_set_call_stat.
void encode_counters(const mrl_stat_t* stat, osm_json_t* json) {
  osm_json_t* ca = osm_json_create(nullptr);
  if (!ca) return;
  const mrl_stat_call_stat_t& c = stat->counters;
  osm_json_add_key_value_int(ca, "rmp", c.rx_media_pkts);
  osm_json_add_key_value_int(ca, "rsp", c.rx_scp_pkts);
  osm_json_add_key_value_int(ca, "dsp", c.discard_state_pkts);
  osm_json_add_key_value_int(ca, "dpp", c.discard_parse_pkts);
  osm_json_add_key_value_int(ca, "smf", c.tx_fail_sess_pkts);
  osm_json_add_key_value_int(ca, "ssf", c.tx_fail_state_pkts);
  osm_json_add_key_value_int(ca, "sfp", c.tx_fail_unknown_pkts);
  _mrl_stat_json_add_obj(json, "ca", ca);
}

// These members go directly into the top-level object, not into a nested one, so their keys share
// one name space with the blocks' keys and must not collide with them.
void encode_identity(const mrl_stat_t* stat, osm_json_t* json) {
  const mrl_stat_call_info_t& i = stat->info;
  osm_json_add_key_value_str(json, "eg", stat->engine);
  osm_json_add_key_value_str(json, "ui", i.user_id);
  add_str_if(json, "si", i.svc_id);
  osm_json_add_key_value_str(json, "ci", i.call_id);
  osm_json_add_key_value_int(json, "cr", i.role);
  osm_json_add_key_value_int(json, "cot", i.comm_type);
  _mrl_stat_json_add_time(json, "cs", stat->call_dur);
  osm_json_add_key_value_int(json, "rc", stat->rel_code);
  osm_json_add_key_value_str(json, "rlr", stat->releaser);
  osm_json_add_key_value_int(json, "cm", i.media_types);
  osm_json_add_key_value_bool(json, "fk", i.flag ? 1 : 0);
  osm_json_add_key_value_str(json, "apv", i.version);
  // The communication type decides which far end is described: the peer for a call, the room for a
  // conference. With another type neither pair of keys appears.
  if (i.comm_type == MRL_CALL_COMM_TYPE_CALL) {
    osm_json_add_key_value_str(json, "pi", i.peer_id);
    add_str_if(json, "psi", i.peer_svc_id);
  } else if (i.comm_type == MRL_CALL_COMM_TYPE_CONF) {
    osm_json_add_key_value_str(json, "ri", i.room_id);
    add_str_if(json, "rsi", i.room_svc_id);
  }
}

void encode_nego(const mrl_stat_t* stat, osm_json_t* json) {
  const mrl_stat_nego_t& n = stat->nego;
  // Set only by a recording that ran to its end, so an aborted negotiation record leaves no "hu"
  // at all.
  if (!n.set) return;
  osm_json_t* hu = osm_json_create(nullptr);
  if (!hu) return;
  if (!n.sessions.empty()) {
    osm_json_array_t* se = osm_json_array_create(nullptr);
    for (const mrl_stat_nego_sess_t& s : n.sessions) {
      osm_json_t* o = osm_json_create(nullptr);
      if (!o) continue;
      osm_json_add_key_value_str(o, "nm", s.name);
      osm_json_add_key_value_int(o, "dr", s.dir);
      osm_json_add_key_value_bool(o, "is", s.initial_state ? 1 : 0);
      osm_json_add_key_value_str(o, "pm", s.pmap);
      osm_json_add_key_value_int(o, "tb", s.tx_br);
      osm_json_add_key_value_int(o, "rb", s.rx_br);
      osm_json_add_key_value_int(o, "tf", s.tx_fps);
      osm_json_add_key_value_int(o, "rf", s.rx_fps);
      osm_json_add_key_value_int(o, "tv", s.tx_vres);
      osm_json_add_key_value_int(o, "rv", s.rx_vres);
      _mrl_stat_json_arr_add_obj(se, o);
    }
    _mrl_stat_json_add_arr(hu, "se", se);
  }
  // A crypto block without a suite name asserts in the adder and leaves "ct" out.
  if (n.has_suite) osm_json_add_key_value_str(hu, "ct", n.suite[0] ? n.suite : nullptr);
  _mrl_stat_json_add_time(hu, "tm", n.tm);
  _mrl_stat_json_add_obj(json, "hu", hu);
}

// One nested object per network type, named by the type, holding the two time histograms and three
// summaries that the mrl_stat_update_ccfs_* operations collect.
void encode_ccfs(const mrl_stat_t* stat, osm_json_t* json) {
  osm_json_t* cf = osm_json_create(nullptr);
  if (!cf) return;
  for (int32_t net = 0; net < MRL_STAT_NET_TYPES; ++net) {
    const mrl_stat_ccfs_block_t& b = stat->ccfs[net];
    // Only a booked status sample sets has_data. A network that received nothing but round-trip
    // times is therefore left out, its "rtt" summary included.
    if (!b.has_data) continue;
    osm_json_t* o = osm_json_create(nullptr);
    if (!o) continue;
    _mrl_stat_json_add_obj(o, "qd", histogram_json(b.qd, MRL_STAT_QD_BUCKETS));
    _mrl_stat_json_add_obj(o, "bd", histogram_json(b.bd, MRL_STAT_BD_BUCKETS));
    _mrl_stat_json_add_summary_of(o, "tsk", b.tsk, false);
    _mrl_stat_json_add_summary_of(o, "lr", b.lr, true);
    _mrl_stat_json_add_summary_of(o, "rtt", b.rtt, false);
    _mrl_stat_json_add_obj(cf, mrl_net_type_str(net), o);
  }
  _mrl_stat_json_add_obj(json, "cf", cf);
}

// A period still running is added to the emitted total only: the stored
// total stays as it is, so encoding twice does not count the running time
// twice.
void encode_hardnet(const mrl_stat_t* stat, osm_json_t* json) {
  osm_json_t* hdn = osm_json_create(nullptr);
  if (!hdn) return;
  const int64_t now = now_mono_ns();
  for (int32_t net = 0; net < MRL_STAT_NET_TYPES; ++net) {
    const mrl_stat_hardnet_t& h = stat->hardnet[net];
    uint64_t total = h.acc_ms;
    // With 3000 ms stored and a period begun 2500 ms ago, the emitted total is 5500 while acc_ms
    // stays at 3000.
    if (h.running && now > h.start_ns) total += static_cast<uint64_t>(now - h.start_ns) / 1000000u;
    // Judged by whole milliseconds: a network whose periods were all shorter than that is skipped
    // even though its count is not zero.
    if (total == 0) continue;
    osm_json_t* o = osm_json_create(nullptr);
    if (!o) continue;
    osm_json_add_key_value_int(o, "hdr", static_cast<int64_t>(total));
    osm_json_add_key_value_int(o, "hdc", h.count);
    _mrl_stat_json_add_obj(hdn, mrl_net_type_str(net), o);
  }
  _mrl_stat_json_add_obj(json, "hdn", hdn);
}

void encode_mutes(const mrl_stat_t* stat, osm_json_t* json) {
  // In the order of stat->mutes, which mrl_stat_add_audio_mute indexes with the direction minus
  // one.
  static const char* const kKeys[MRL_STAT_MUTE_DIRS] = {"tam", "ram"};
  for (int32_t d = 0; d < MRL_STAT_MUTE_DIRS; ++d) {
    if (stat->mutes[d].empty()) continue;
    osm_json_array_t* arr = osm_json_array_create(nullptr);
    // A failed array allocation needs no check here: _mrl_stat_json_arr_add_obj still releases
    // each object and _mrl_stat_json_add_arr ignores a null array.
    for (const mrl_stat_mute_t* m : stat->mutes[d]) {
      osm_json_t* o = osm_json_create(nullptr);
      if (!o) continue;
      _mrl_stat_json_add_time(o, "st", m->st);
      // A mute that was still on when the call ended carries a start and no end.
      if (m->ended) _mrl_stat_json_add_time(o, "ed", m->ed);
      _mrl_stat_json_arr_add_obj(arr, o);
    }
    _mrl_stat_json_add_arr(json, kKeys[d], arr);
  }
}

void encode_mchan(const mrl_stat_t* stat, osm_json_t* json) {
  if (stat->mchan.empty()) return;
  osm_json_array_t* arr = osm_json_array_create(nullptr);
  for (const mrl_stat_mchan_entry_t& m : stat->mchan) {
    osm_json_t* o = osm_json_create(nullptr);
    if (!o) continue;
    osm_json_add_key_value_str(o, "mcd", m.desc);
    osm_json_add_key_value_str(o, "mcr", m.remote);
    _mrl_stat_json_add_time(o, "tm", m.tm);
    _mrl_stat_json_arr_add_obj(arr, o);
  }
  _mrl_stat_json_add_arr(json, "mch", arr);
}

// Shared by both path session lists. The flag does not filter entries; it selects the time fields
// and decides whether packet counts are written, so it must agree with the list passed in.
void encode_psess_list(const std::vector<mrl_stat_psess_entry_t>& list, const char* key, bool failed,
                       osm_json_t* json) {
  if (list.empty()) return;
  osm_json_array_t* arr = osm_json_array_create(nullptr);
  for (const mrl_stat_psess_entry_t& p : list) {
    osm_json_t* o = osm_json_create(nullptr);
    if (!o) continue;
    osm_json_add_key_value_str(o, "la", p.local_addr);
    osm_json_add_key_value_int(o, "lp", p.local_port);
    osm_json_add_key_value_int(o, "lf", p.local_af);
    osm_json_add_key_value_str(o, "sva", p.server_addr);
    osm_json_add_key_value_int(o, "svp", p.server_port);
    osm_json_add_key_value_str(o, "tk", qrn_transport_kind_get_name(static_cast<uint32_t>(p.tp_kind)));
    osm_json_add_key_value_str(o, "pcr", p.name);
    osm_json_add_key_value_str(o, "ant", p.has_net_type ? p.net_type : nullptr);
    // "ftm" carries the value add_psess took from connected_ns, and only failed sessions show it.
    // The recording time and the sent packet counts appear only for the others.
    if (failed) {
      _mrl_stat_json_add_time(o, "ftm", p.ftm);
      _mrl_stat_json_add_time(o, "ctm", p.ctm);
    } else {
      _mrl_stat_json_add_time(o, "ctm", p.ctm);
      _mrl_stat_json_add_time(o, "atm", p.atm);
      osm_json_add_key_value_int(o, "ptc", static_cast<int64_t>(p.sent_sig_pkts));
      osm_json_add_key_value_int(o, "mtc", static_cast<int64_t>(p.sent_media_pkts));
    }
    _mrl_stat_json_arr_add_obj(arr, o);
  }
  _mrl_stat_json_add_arr(json, key, arr);
}

void encode_media_durs(const mrl_stat_t* stat, osm_json_t* json) {
  if (stat->media_durs.empty()) return;
  osm_json_array_t* arr = osm_json_array_create(nullptr);
  for (const mrl_stat_media_dur_t& m : stat->media_durs) {
    osm_json_t* o = osm_json_create(nullptr);
    if (!o) continue;
    osm_json_add_key_value_int(o, "tp", m.kind);
    osm_json_add_key_value_int(o, "dr", m.dir);
    _mrl_stat_json_add_time(o, "du", mrl_stat_time_from_ms(m.ms));
    _mrl_stat_json_arr_add_obj(arr, o);
  }
  _mrl_stat_json_add_arr(json, "md", arr);
}

// Number of decimal digits, 1 for zero; digits(999) is 3 and digits(1000) is 4.
size_t digits(size_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Sets "sz" to the length of the final text plus one, its own digits
// counted, and prints the text into *buf (of *cap bytes, grown as needed).
// The first value is the length the member will give (`,"sz":` and its
// digits); each round prints the object, which measures it, and sets "sz"
// again until it equals the printed length plus one. False when the object
// cannot be printed or does not settle.
bool add_size_and_print(osm_json_t* json, char** buf, size_t* cap) {
  // Length of the text without the "sz" member, the base for predicting the final length.
  const size_t bare = osm_json_get_stringfy_sz(json, 0);
  if (bare == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to encode stat, stat size is 0");
    return false;
  }
  // The loop handles the case where the number's own digits lengthen the text. With bare = 992 it
  // starts at 999; the value would be 1000, four digits, so want becomes 992 + 6 + 4 = 1002. The
  // value 1003 also has four digits, the prediction holds and "sz" is set to 1003.
  size_t want = bare + 7;  // ,"sz": and one digit
  while (bare + 6 + digits(want + 1) != want) want = bare + 6 + digits(want + 1);
  if (!osm_json_add_key_value_int(json, "sz", static_cast<int64_t>(want) + 1)) return false;
  for (int round = 0; round < kSizeRounds; ++round) {
    // Room for the text and its terminator. The first round gets here with a capacity of zero and
    // allocates; later rounds do so only if the text grew. The old contents can be dropped because
    // each round prints from the start.
    if (*cap < want + 1) {
      osm_mem_release(*buf);
      *cap = want + 1;
      *buf = static_cast<char*>(osm_mem_calloc(nullptr, 8, 1, *cap));
      if (!*buf) return false;
    }
    const size_t s = osm_json_stringfy(json, *buf, *cap - 1);
    if (s == 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Fail to encode stat, stat size is 0");
      return false;
    }
    const osm_json_value_t* sz = osm_json_get_value(json, "sz");
    // Accepts the text only if the number printed in it matches the length just measured, and only
    // if a byte is left for the terminator.
    if (sz && sz->type == OSM_JSON_INTEGER && sz->u.i == static_cast<int64_t>(s) + 1 && s < *cap) {
      (*buf)[s] = '\0';
      return true;
    }
    // The member is taken out and added with the measured length plus one. Its digit count may
    // differ from before, which changes the length again, so the next round has to print and
    // compare once more.
    osm_json_remove_key_value(json, "sz");
    if (!osm_json_add_key_value_int(json, "sz", static_cast<int64_t>(s) + 1)) return false;
    want = s;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Fail to encode stat, stat size does not settle");
  return false;
}

// The one encoder of the table (index 0, JSON).
osm_ostr_t* _mrl_stat_encode_stat_to_json_and_stringfy(mrl_stat_t* stat) {
  // Read once and kept, because writing "dm" and clearing the flag after success must rest on the
  // same answer.
  const bool with_dm = mrl_man_get_init_stat_flag();
  osm_json_t* json = _mrl_stat_build_json(stat, with_dm);
  if (!json) {
    OSM_LOG_ASSERT("cannot stringfy stat into json, json alloc failed");
    return nullptr;
  }
  char* buf = nullptr;
  size_t cap = 0;
  // Failure to print or to create the string ends in a null result, and the buffer and the object
  // are released on both paths. The manager's flag is then still set, so a later document can
  // carry "dm".
  osm_ostr_t* out = add_size_and_print(json, &buf, &cap) ? osm_ostr_create_with_str(nullptr, buf) : nullptr;
  osm_mem_release(buf);
  osm_json_release(json);
  if (!out) return nullptr;
  // Only a document that was made reports the manager's initialisation.
  if (with_dm) mrl_man_clear_init_stat_flag();
  OSM_LOG(OSM_LOG_INFO, kTag, "marlo stat : %s", osm_ostr_get_str(out));
  return out;
}

typedef osm_ostr_t* (*encoder_fn)(mrl_stat_t* stat);
// Indexed by the encoding type. A new encoding needs its function at the matching index and a
// wider type check in mrl_stat_encode_stat, which now admits JSON only.
const encoder_fn kEncoders[] = {_mrl_stat_encode_stat_to_json_and_stringfy};

// Copies what the document needs into an entry of its own, so nothing in the list refers to the
// info record after the call.
void add_psess(mrl_stat_t* stat, const mrl_psess_info_t* info, std::vector<mrl_stat_psess_entry_t>* list) {
  mrl_stat_psess_entry_t e{};
  mrl_stat_set_text(e.local_addr, info->local_addr, sizeof(info->local_addr) - 1);
  e.local_port = info->local_port;
  e.local_af = info->local_af;
  mrl_stat_set_text(e.server_addr, info->server_addr, sizeof(info->server_addr) - 1);
  e.server_port = info->server_port;
  e.tp_kind = info->tp_kind;
  mrl_stat_set_text(e.name, info->name, sizeof(info->name) - 1);
  // The source is a pointer that may be null, and an empty text could not be told from an absent
  // one later; the flag keeps the difference for the encoder.
  e.has_net_type = info->net_type != nullptr;
  mrl_stat_set_text(e.net_type, info->net_type);
  e.ctm = mrl_stat_time_from_ns(info->created_ns);
  e.ftm = mrl_stat_time_from_ns(info->connected_ns);
  // The moment of recording, not a time taken from the session, so callers should record a session
  // when its counters are final.
  e.atm = _mrl_stat_now();
  e.sent_sig_pkts = info->sent_sig_pkts;
  e.sent_media_pkts = info->sent_media_pkts;
  // A failed append loses this entry only; those recorded earlier stay.
  if (!mrl_stat_append(list, e)) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate psess info");
  (void)stat;
}

}  // namespace

// ---- shared helpers ------------------------------------------------------------

mrl_stat_time_t _mrl_stat_now(void) { return mrl_stat_time_from_ns(mrl_man_get_elapsed_since_init()); }

void _mrl_stat_json_add_time(osm_json_t* json, const char* key, mrl_stat_time_t t) {
  char text[32];
  // The milliseconds are padded to three digits: 12 s and 5 ms give "12.005", where an unpadded
  // form would read as half a second. The value goes out as a text, not as a number.
  osm_snprintf(text, sizeof(text), "%u.%03u", t.sec, t.msec);
  osm_json_add_key_value_str(json, key, text);
}

// JSON has no form for NaN or infinity, so such a value costs its one member and the document
// stays valid.
void _mrl_stat_json_add_real(osm_json_t* json, const char* key, double v) {
  if (!std::isfinite(v)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "skip a real that json cannot carry (key=%s)", key);
    return;
  }
  osm_json_add_key_value_double(json, key, v);
}

// Consumes the caller's reference: the child is released once it has been added and must not be
// used afterwards. Null is ignored, so a builder's result can be passed without a check.
void _mrl_stat_json_add_obj(osm_json_t* json, const char* key, osm_json_t* child) {
  if (!child) return;
  osm_json_value_t v{};
  v.type = OSM_JSON_OBJECT;
  v.u.obj = child;
  osm_json_add_key_value(json, key, &v);
  osm_json_release(child);
}

// Consumes the caller's reference in the same way as the object variant.
void _mrl_stat_json_add_arr(osm_json_t* json, const char* key, osm_json_array_t* arr) {
  if (!arr) return;
  osm_json_value_t v{};
  v.type = OSM_JSON_ARRAY;
  v.u.arr = arr;
  osm_json_add_key_value(json, key, &v);
  osm_json_array_release(arr);
}

// The child is released even when the array is null, so a loop over entries leaks nothing after a
// failed array allocation.
void _mrl_stat_json_arr_add_obj(osm_json_array_t* arr, osm_json_t* child) {
  if (!child) return;
  if (arr) {
    osm_json_value_t v{};
    v.type = OSM_JSON_OBJECT;
    v.u.obj = child;
    osm_json_array_add(arr, &v);
  }
  osm_json_release(child);
}

void _mrl_stat_json_add_summary(osm_json_t* json, const char* key, uint32_t count, float mean, double m2, double min,
                                double max, int64_t imin, int64_t imax, bool real) {
  // No samples, no member: the minimum and maximum would have no meaning.
  if (count == 0) return;
  osm_json_t* o = osm_json_create(nullptr);
  if (!o) return;
  osm_json_add_key_value_int(o, "n", count);
  // The extremes are kept twice, as integers and as reals; the flag selects the pair that fits the
  // measured value. Mean and deviation are reals in both cases.
  if (real) {
    _mrl_stat_json_add_real(o, "mn", min);
    _mrl_stat_json_add_real(o, "mx", max);
  } else {
    osm_json_add_key_value_int(o, "mn", imin);
    osm_json_add_key_value_int(o, "mx", imax);
  }
  _mrl_stat_json_add_real(o, "ag", static_cast<double>(mean));
  // Population standard deviation from the running sum of squared deviations. Samples 2, 4 and 6
  // have mean 4 and m2 = 4 + 0 + 4 = 8, giving the root of 8/3, about 1.63. The test for a
  // positive m2 keeps the root away from a negative argument.
  _mrl_stat_json_add_real(o, "sd", m2 > 0 ? std::sqrt(m2 / count) : 0.0);
  _mrl_stat_json_add_obj(json, key, o);
}

// Holds report_mu from the first block to the last, so anything else that takes this mutex waits
// until the document is built, and no function called from here may lock it again. The caller owns
// the returned object and adds "sz" last, when all other members are in place.
osm_json_t* _mrl_stat_build_json(mrl_stat_t* stat, bool with_dm) {
  osm::MutexLock g(stat->report_mu);
  osm_json_t* json = osm_json_create(nullptr);
  if (!json) return nullptr;
  encode_env(stat, json);
  encode_counters(stat, json);
  encode_identity(stat, json);
  encode_nego(stat, json);
  _mrl_stat_encode_audio_blocks(stat, json);
  encode_ccfs(stat, json);
  encode_hardnet(stat, json);
  _mrl_stat_encode_video_blocks(stat, json);
  encode_mutes(stat, json);
  encode_mchan(stat, json);
  encode_psess_list(stat->psess, "psh", false, json);
  encode_psess_list(stat->psess_failed, "psfh", true, json);
  // This count and the next are left out when zero, unlike those in "ca".
  if (stat->longest_concur_vrx != 0) osm_json_add_key_value_int(json, "vcrsc", stat->longest_concur_vrx);
  if (stat->video_rx_drops != 0) osm_json_add_key_value_int(json, "vrd", stat->video_rx_drops);
  encode_media_durs(stat, json);
  _mrl_stat_encode_data_block(stat, json);
  // Relies on WILL_SEND_STATISTIC being the last event before DID_MAN_INIT in the enum. Events
  // that were never recorded are written as well; the manager's initialisation time is added below
  // only on request.
  for (int32_t e = 0; e <= MRL_STAT_CALL_EVT_WILL_SEND_STATISTIC; ++e)
    _mrl_stat_json_add_time(json, kEvtKeys[e], stat->timestamps[e]);
  if (with_dm) _mrl_stat_json_add_time(json, kEvtKeys[MRL_STAT_CALL_EVT_DID_MAN_INIT],
                                       stat->timestamps[MRL_STAT_CALL_EVT_DID_MAN_INIT]);
  return json;
}

// ---- public operations ------------------------------------------------------------

void mrl_stat_add_audio_mute(mrl_stat_t* stat, int32_t dir, bool on) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to add audio mute, stat is null");
    return;
  }
  if (dir != MRL_DIR_SEND && dir != MRL_DIR_RECV) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to add audio mute, invalid dir(%d)", dir);
    return;
  }
  // One list per direction, oldest period first. Only the last entry can be open, which is why
  // looking at the back is enough to pair an end with its start.
  std::vector<mrl_stat_mute_t*>& list = stat->mutes[dir - 1];
  mrl_stat_mute_t* last = list.empty() ? nullptr : list.back();
  if (on) {
    // A repeated start is refused and the running period keeps its first start time.
    if (last && !last->ended) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add audio mute start, mute is not finished yet.");
      return;
    }
    // The block comes zero-filled, so the new period counts as not ended until the matching end
    // arrives.
    auto* m = static_cast<mrl_stat_mute_t*>(stat->mute_pool ? _osm_mempool_calloc(stat->mute_pool) : nullptr);
    if (!m) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate mute data");
      return;
    }
    m->st = _mrl_stat_now();
    // Once appended, the block belongs to the list and destroy frees it. If the append fails
    // nobody else knows the block, so it goes back to the pool here.
    if (!mrl_stat_append(&list, m)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate mute data");
      osm_mempool_free(m);
    }
    return;
  }
  if (!last || last->ended) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add audio mute end, mute is not started yet.");
    return;
  }
  last->ed = _mrl_stat_now();
  last->ended = true;
}

void mrl_stat_add_hardnet(mrl_stat_t* stat, bool on) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to add hardnet, stat is null");
    return;
  }
  const int64_t now = now_mono_ns();
  int32_t running = -1;
  // At most one network has a running period. Searching for it, instead of asking for the current
  // access type, closes the period on the network where it began even if the device has switched
  // since.
  for (int32_t net = 0; net < MRL_STAT_NET_TYPES && running < 0; ++net)
    if (stat->hardnet[net].running) running = net;
  if (on) {
    if (running >= 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Already hardnet is started in %s", mrl_net_type_str(running));
      return;
    }
    int32_t net = mrl_man_get_access_net_type();
    // An unknown access type is still counted, under UNDEFINED.
    if (!net_index_ok(net)) net = MRL_NET_TYPE_UNDEFINED;
    mrl_stat_hardnet_t& h = stat->hardnet[net];
    h.count++;
    h.start_ns = now;
    h.running = true;
    return;
  }
  // An end without a running period is ignored silently.
  if (running < 0) return;
  mrl_stat_hardnet_t& h = stat->hardnet[running];
  // Each period is cut to whole milliseconds before it is added, so 1999.6 ms counts as 1999. The
  // comparison keeps the unsigned conversion from turning a negative difference into a huge one.
  if (now > h.start_ns) h.acc_ms += static_cast<uint64_t>(now - h.start_ns) / 1000000u;
  h.start_ns = 0;
  h.running = false;
}

void mrl_stat_add_media_channel_histroy(mrl_stat_t* stat, const char* desc, const char* remote_addr) {
  // Only the description is required; the remote address is not checked here.
  if (!stat || !desc) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to add media channel histroy, %s is null", !stat ? "stat" : "media_channel_desc");
    return;
  }
  mrl_stat_mchan_entry_t e{};
  mrl_stat_set_text(e.desc, desc);
  mrl_stat_set_text(e.remote, remote_addr);
  e.tm = _mrl_stat_now();
  if (!mrl_stat_append(&stat->mchan, e)) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate media channel histroy");
}

void mrl_stat_add_psess_failed_info(mrl_stat_t* stat, const mrl_psess_info_t* psess_info) {
  if (!stat || !psess_info) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to add psess fail info, %s is null", !stat ? "stat" : "psess_info");
    return;
  }
  add_psess(stat, psess_info, &stat->psess_failed);
}

void mrl_stat_add_psess_info(mrl_stat_t* stat, const mrl_psess_info_t* psess_info) {
  if (!stat || !psess_info) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to add psess info, %s is null", !stat ? "stat" : "psess_info");
    return;
  }
  add_psess(stat, psess_info, &stat->psess);
}

const char* mrl_stat_call_evt_str(int32_t evt) {
  if (evt < 0 || evt >= MRL_STAT_CALL_EVT_COUNT) return "undef";
  return kEvtNames[evt];
}

mrl_stat_t* mrl_stat_create(void) {
  auto* stat = new (std::nothrow) mrl_stat_t{};
  if (!stat) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate stat");
    return nullptr;
  }
  stat->mute_pool = _osm_mempool_pool_create("mute_data_pool", nullptr, kMutePerChunk, kMuteBlockSize);
  if (!stat->mute_pool) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create mute pool");
    // The object has no reference count yet, so it is deleted directly. After osm_obj_init below
    // it may only go through mrl_stat_release.
    delete stat;
    return nullptr;
  }
  osm_obj_init(stat, "mrl_stat", destroy, stat);
  stat->engine = "qrn";
  // Every network's block gets its own copy of the bounds, because book and histogram_json read
  // them from the buckets and not from the tables.
  for (mrl_stat_ccfs_block_t& b : stat->ccfs) {
    for (int32_t i = 0; i < MRL_STAT_QD_BUCKETS; ++i) b.qd[i].upper = kQdUpper[i];
    for (int32_t i = 0; i < MRL_STAT_BD_BUCKETS; ++i) b.bd[i].upper = kBdUpper[i];
  }
  return stat;
}

osm_ostr_t* mrl_stat_encode_stat(mrl_stat_t* stat, uint32_t call_dur_ms, int32_t type) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to encode stat, stat is null");
    return nullptr;
  }
  if (type != MRL_STAT_ENCODE_JSON) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to encode stat, invalid encoding type(%d)", type);
    return nullptr;
  }
  // Taken at encoding time so that the document shows the latest environment; if the manager has
  // none, the copy already held stays.
  const mrl_man_env_t* env = mrl_man_get_env();
  if (env) stat->env.man = *env;
  stat->call_dur = mrl_stat_time_from_ms(call_dur_ms);
  // Must come before the encoder runs, since the document carries this event's time as "wt".
  mrl_stat_set_timestamp(stat, MRL_STAT_CALL_EVT_WILL_SEND_STATISTIC);
  return kEncoders[type](stat);
}

void mrl_stat_inc_video_rx_drop_cnt(mrl_stat_t* stat) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to increase video rx drop count, stat is null");
    return;
  }
  stat->video_rx_drops++;
}

void mrl_stat_release(mrl_stat_t* stat) {
  if (stat) osm_obj_release(stat, kOwner, __FILE__, __LINE__);
}

// False for a null object or when the retain itself is refused; the caller holds a reference only
// on true.
bool mrl_stat_retain(mrl_stat_t* stat) { return stat && osm_obj_retain(stat, kOwner, __FILE__, __LINE__); }

void mrl_stat_set_call_info(mrl_stat_t* stat, const mrl_stat_call_info_t* call_info) {
  if (!stat) {
    OSM_LOG_ASSERT("Fail to set call info, stat is null");
    return;
  }
  if (!call_info) {
    OSM_LOG_ASSERT("Fail to set call info, call_info is null");
    return;
  }
  mrl_stat_call_info_t& i = stat->info;
  i.role = call_info->role;
  // Copied as texts: a field that is not terminated is cut, never overrun.
  copy_field(i.user_id, call_info->user_id);
  copy_field(i.svc_id, call_info->svc_id);
  copy_field(i.peer_id, call_info->peer_id);
  copy_field(i.peer_svc_id, call_info->peer_svc_id);
  copy_field(i.room_id, call_info->room_id);
  copy_field(i.room_svc_id, call_info->room_svc_id);
  copy_field(i.call_id, call_info->call_id);
  copy_field(i.version, call_info->version);
  i.media_types = call_info->media_types;
  i.comm_type = call_info->comm_type;
  i.flag = call_info->flag;
}

void mrl_stat_set_call_stat(mrl_stat_t* stat, const mrl_stat_call_stat_t* call_stat) {
  if (!stat) {
    OSM_LOG_ASSERT("Fail to set call stat, stat is null");
    return;
  }
  if (!call_stat) {
    OSM_LOG_ASSERT("Fail to set call stat, call stat is null");
    return;
  }
  // Replaces the whole snapshot, so the caller must pass running totals and not increments.
  stat->counters = *call_stat;
}

void mrl_stat_set_longest_concur_strm_cnt(mrl_stat_t* stat, int32_t kind, int32_t dir, uint32_t count) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to set longest concurrent stream count, stat is null");
    return;
  }
  if (kind != MRL_MEDIA_VIDEO || dir != MRL_DIR_RECV) {
    OSM_LOG(OSM_LOG_INFO, kTag, "logging longest concurrent streams count is only for RX video");
    return;
  }
  // Keeps the largest count reported: 3, then 2, then 5 leaves 5. Callers may report after each
  // change.
  if (count > stat->longest_concur_vrx) stat->longest_concur_vrx = count;
}

void mrl_stat_set_media_duration(mrl_stat_t* stat, int32_t kind, int32_t dir, uint32_t ms) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to set media duration, stat is null");
    return;
  }
  // Holds one entry per pair of kind and direction. A second report for the same pair is added to
  // the first: 4000 ms and then 1500 ms give 5500.
  for (mrl_stat_media_dur_t& m : stat->media_durs) {
    if (m.kind != kind || m.dir != dir) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "found already existing media duration entry. cumulating. (kind=%s,dir=%s,dur=%u,add=%u)",
            mrl_media_type_str(kind), mrl_dir_str(dir), static_cast<uint32_t>(m.ms), ms);
    m.ms += ms;
    return;
  }
  if (!mrl_stat_append(&stat->media_durs, mrl_stat_media_dur_t{kind, dir, ms}))
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate media duration");
}

void mrl_stat_set_negoed_halden_data(mrl_stat_t* stat, hld_entity_t* entity) {
  if (!stat) {
    OSM_LOG_ASSERT("Fail to set negoed halden data, stat is null");
    return;
  }
  if (!entity) {
    OSM_LOG_ASSERT("Fail to set negoed halden data, hld_entity is null");
    return;
  }
  mrl_stat_nego_t& n = stat->nego;
  // A new negotiation replaces the previous record completely, so the old sessions and suite go
  // first.
  n.sessions.clear();
  n.suite[0] = '\0';
  n.has_suite = false;
  // A recording that stops half-way leaves no record rather than half of one.
  n.set = false;
  // One list serves all sessions in turn and has to be released on every way out of the loop.
  osm_array_t* pmaps = osm_array_create(nullptr);
  if (!pmaps) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to set negoed halden data, pmap list alloc failed");
    return;
  }
  const int count = hld_entity_get_named_session_count(entity);
  for (int i = 0; i < count; ++i) {
    const char* name = hld_entity_sess_get_name(entity, i);
    if (!name) continue;
    // Each named session must have settled on exactly one payload map. Any other count drops the
    // sessions gathered so far and leaves the record unset.
    if (!hld_entity_sess_get_pmap_list(entity, i, pmaps) || osm_array_get_count(pmaps) != 1) {
      OSM_LOG_ASSERT("Fail to set negoed halden data, invalid pmap count");
      n.sessions.clear();
      osm_array_release(pmaps);
      return;
    }
    mrl_stat_nego_sess_t s{};
    mrl_stat_set_text(s.name, name);
    s.dir = hld_entity_sess_get_direction(entity, i);
    s.initial_state = hld_entity_sess_get_initial_state(entity, i);
    auto* pm = static_cast<osm_ostr_t*>(osm_array_obj_get(pmaps, 0));
    const char* pm_text = pm ? osm_ostr_get_str(pm) : nullptr;
    mrl_stat_set_text(s.pmap, pm_text);
    s.tx_br = hld_entity_sess_get_directional_br(entity, i, HLD_SEND);
    s.rx_br = hld_entity_sess_get_directional_br(entity, i, HLD_RECV);
    s.tx_fps = hld_entity_sess_get_directional_fps(entity, i, HLD_SEND);
    s.rx_fps = hld_entity_sess_get_directional_fps(entity, i, HLD_RECV);
    s.tx_vres = hld_entity_sess_get_directional_vres(entity, i, HLD_SEND);
    s.rx_vres = hld_entity_sess_get_directional_vres(entity, i, HLD_RECV);
    if (!mrl_stat_append(&n.sessions, s)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to set negoed halden data, session alloc failed");
      n.sessions.clear();
      osm_array_release(pmaps);
      return;
    }
  }
  osm_array_release(pmaps);
  hld_crypto_data_t crypto{};
  // The presence of crypto data is remembered apart from the suite text, because encode_nego
  // treats a crypto block with an empty suite differently from no crypto at all.
  if (hld_entity_get_crypto_data(entity, -1, 0, &crypto)) {
    n.has_suite = true;
    mrl_stat_set_text(n.suite, crypto.suite);
  }
  n.tm = _mrl_stat_now();
  // Set last, after every step that can fail; encode_nego looks at nothing else in the record
  // before this flag.
  n.set = true;
}

void mrl_stat_set_rel_info(mrl_stat_t* stat, int32_t rel_code, const char* releaser) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set release code, stat is null");
    return;
  }
  stat->rel_code = rel_code;
  // Without a releaser the earlier name stays, although the code above has been overwritten.
  if (releaser) copy_text(stat->releaser, sizeof(stat->releaser), releaser);
}

void mrl_stat_set_timestamp(mrl_stat_t* stat, int32_t evt) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set tmstmp, stat is null");
    return;
  }
  if (evt < 0 || evt >= MRL_STAT_CALL_EVT_COUNT) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set tmstmp, invalid type(%d)", evt);
    return;
  }
  // The manager's initialisation is stored as the duration it took, not as the current time. For
  // every event a later call overwrites the earlier value.
  stat->timestamps[evt] = evt == MRL_STAT_CALL_EVT_DID_MAN_INIT ? mrl_stat_time_from_ns(mrl_man_get_init_duration())
                                                                : _mrl_stat_now();
  OSM_LOG(OSM_LOG_INFO, kTag, "Marlo stat timestamp is set, type:%s", mrl_stat_call_evt_str(evt));
}

void mrl_stat_update_ccfs_rtt(mrl_stat_t* stat, uint32_t rtt_ms) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to update ccfs rtt, stat is null");
    return;
  }
  // Booked to the network of the sample now held, that is the access type seen at the last status
  // report, and not to one asked for at this moment.
  mrl_stat_summary_add(&stat->ccfs[stat->held.net].rtt, rtt_ms);
}

void mrl_stat_update_ccfs_status(mrl_stat_t* stat, const cir_ccfs_status_t* ccfs_status) {
  if (!stat || !ccfs_status) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to update ccfs status, %s is null", !stat ? "stat" : "ccfs_status");
    return;
  }
  // Each report first books the sample held since the previous one and then takes its place. A
  // report with a 120 ms delay followed by the next after 200 ms adds 200 ms to the 100~149
  // bucket. The newest sample is not booked until another report follows.
  const int64_t now = now_mono_ns();
  mrl_stat_ccfs_sample_t& held = stat->held;
  // The held sample stands for the time up to this one; UNDEFINED is never
  // accounted.
  if (held.net != MRL_NET_TYPE_UNDEFINED) {
    mrl_stat_ccfs_block_t& b = stat->ccfs[held.net];
    mrl_stat_summary_add(&b.tsk, held.est_kbps);
    mrl_stat_summary_add(&b.lr, held.loss);
    // Time is booked only for a sample with a valid start time; its estimate and loss enter the
    // summaries regardless.
    if (held.timed) {
      const uint64_t ms = now > held.time_ns ? static_cast<uint64_t>(now - held.time_ns) / 1000000u : 0;
      book(b.qd, MRL_STAT_QD_BUCKETS, held.qdelay_ms, ms);
      book(b.bd, MRL_STAT_BD_BUCKETS, held.target_kbps, ms);
    }
    b.has_data = true;
  }
  // Asked after the booking above, so when the access type changes between two reports the whole
  // interval goes to the network seen at the earlier one.
  int32_t net = mrl_man_get_access_net_type();
  held.net = net_index_ok(net) ? net : MRL_NET_TYPE_UNDEFINED;
  held.time_ns = now;
  held.timed = true;
  // The shift divides by 1024, not 1000: 1000000 bit/s becomes 976, and a target of that size
  // falls in the 900~999 bucket.
  held.est_kbps = static_cast<int32_t>(ccfs_status->est_bps >> 10);
  held.target_kbps = static_cast<int32_t>(ccfs_status->target_bps >> 10);
  held.qdelay_ms = ccfs_status->qdelay_ms;
  held.loss = ccfs_status->loss_ratio;
}
