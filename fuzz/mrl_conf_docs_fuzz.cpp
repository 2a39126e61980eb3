// Server documents of a conference through the room and channel infos:
// CONFERENCE_INFO and CONFMM_INFO contents applied to a room, CHANNEL_INFO
// contents (plain or zlib) set on a subscribed channel. The first input
// byte picks the target: bit 0 the channel, bit 1 member answers instead of
// conference information, bit 2 compressed contents; bit 3 drops the
// room's disconnected members afterwards. Room and channel live for the
// whole run, so versions and members carry over between inputs.
#include <cstddef>
#include <cstdint>

#include "callengine/mediaset/mrl_conf_chan_info.h"
#include "callengine/mediaset/mrl_conf_room_info.h"
#include "callengine/mediaset/tests/mrl_conf_call_fixture.h"
#include "runtime/osm_log.h"
#include "signalling/qrn_codes.h"

namespace {

struct Harness {
  ConfCallFixture fx;
  mrl_conf_room_info_t* room = nullptr;
  mrl_conf_chan_info_t* chan = nullptr;

  static void OnStrmDeleted(mrl_conf_room_info_t*, uint32_t, void*) {}
  static void OnDataSvcDeleted(mrl_conf_room_info_t*, mrl_conf_member_t*, uint32_t, void*) {}
  static void OnChanUpdate(mrl_conf_room_info_t*, const char*, osm_array_t* joined, osm_array_t* left, void* ctx) {
    auto* h = static_cast<Harness*>(ctx);
    mrl_conf_chan_info_update_members(h->chan, joined, left);
  }
  static void OnRemoved(mrl_conf_chan_info_t*, mrl_peer_id_t*, uint32_t, void*) {}
  static void* OnLookup(mrl_conf_chan_info_t*, mrl_peer_id_t* id, void* ctx) {
    auto* h = static_cast<Harness*>(ctx);
    return mrl_conf_room_info_find_member(h->room, osm_ostr_get_str(id->userid),
                                          id->svc_id ? osm_ostr_get_str(id->svc_id) : nullptr);
  }

  Harness() {
    fx.OnCallQueue([&] {
      room = mrl_conf_room_info_create(nullptr, "fuzz", _mrl_call_get_wq(fx.call()), OnStrmDeleted, OnDataSvcDeleted,
                                       OnChanUpdate, this);
      chan = mrl_conf_chan_info_create(fx.call(), "g1", ConfCallFixture::OnParticipants, ConfCallFixture::OnMedia,
                                       &fx, OnRemoved, OnLookup, this);
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = [] {
    osm_log_param_t p{4096, 1, 0};
    osm_log_init(&p);
    return new Harness();
  }();
  if (size == 0 || !h->room || !h->chan) return 0;
  const uint8_t ctl = data[0];
  h->fx.OnCallQueue([&] {
    if (ctl & 1) {
      mrl_conf_chan_info_set_contents(h->chan, QRN_CONTENT_TYPE_CHANNEL_INFO,
                                      (ctl & 4) ? QRN_COMP_TYPE_ZLIB : QRN_COMP_TYPE_NONE, data + 1, size - 1);
    } else {
      mrl_conf_room_info_update(h->room, (ctl & 2) ? QRN_CONTENT_TYPE_MEMBER_INFO : QRN_CONTENT_TYPE_CONFERENCE_INFO,
                                data + 1, size - 1);
      if (ctl & 8) {
        mrl_conf_room_info_remove_disconnected(h->room);
        mrl_conf_chan_info_notify_room_member_update(h->chan);
      }
    }
  });
  h->fx.Forget();
  return 0;
}
