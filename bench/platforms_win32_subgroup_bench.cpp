// Sub-group membership from conference updates: one update of 100 connected
// peers, each listing 10 sub-group names, processed by the sub-group object
// (target: under 1 ms). Two cases: the first report of every peer (20
// sub-groups made and filled), and a report that moves every peer from its
// 10 names to the next 10 (each peer leaves 5 and joins 5). Every entry
// point composes its log entries as in the product; the benchmarks'
// sonavi_log (platforms_win32_bench_log.cpp) stands for the core dropping
// them, and this program's peers are plain records that answer the core's
// accessors.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/sonavicore.h"
#include "sonavicoreeventparam.h"
#include "sonavisubgroupconference.h"

struct sonavi_peer_info_s {
  std::string user_id;
  std::string service_id;
  std::vector<std::string> names;
};

// The peers live for the whole program: retain and release count nothing.
bool sonavi_peer_info_retain(sonavi_peer_info_t*) { return true; }
void sonavi_peer_info_release(sonavi_peer_info_t*) {}
const char* sonavi_peer_info_get_user_id(sonavi_peer_info_t* peer) { return peer->user_id.c_str(); }
const char* sonavi_peer_info_get_service_id(sonavi_peer_info_t* peer) { return peer->service_id.c_str(); }
void sonavi_peer_info_copy_subgrp_names(sonavi_peer_info_t* peer, sonavi_subgrp_names_t* names) {
  int32_t count = 0;
  for (const std::string& name : peer->names) {
    memcpy(names->names[count++], name.c_str(), name.size() + 1);
  }
  names->count = count;
}

// No sub-group is subscribed here: the core's sub-group side answers empty.
bool sonavi_conference_retain(sonavi_conference_t*) { return true; }
void sonavi_conference_release(sonavi_conference_t*) {}
sonavi_subgrp_info_t* sonavi_conference_subgrp_get_main(sonavi_conference_t*) { return nullptr; }
bool sonavi_conference_subscribe_subgrp(sonavi_conference_t*, const char*, int32_t, bool, void*,
                                        sonavi_subgrp_result_cb) {
  return false;
}
bool sonavi_conference_unsubscribe_subgrp(sonavi_conference_t*, const char*, void*, sonavi_subgrp_result_cb) {
  return false;
}
bool sonavi_conference_subgrp_audio_send_change_subgrp(sonavi_conference_t*, const char*, void*, sonavi_result_cb) {
  return false;
}
bool sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room(sonavi_conference_t*, const char*, void*,
                                                                 sonavi_result_cb) {
  return false;
}
bool sonavi_conference_subgrp_video_send_change_subgrp(sonavi_conference_t*, const char*, void*, sonavi_result_cb) {
  return false;
}
bool sonavi_conference_subgrp_audio_recv_silence_subgrp(sonavi_conference_t*, const char*, bool, void*,
                                                        sonavi_result_cb) {
  return false;
}
bool sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(sonavi_conference_t*, const char**, uint32_t, void*,
                                                                 sonavi_result_cb) {
  return false;
}
bool sonavi_conference_subgrp_audio_recv_disable_auto_volume_ctrl(sonavi_conference_t*, void*, sonavi_result_cb) {
  return false;
}
bool sonavi_conference_audio_recv_set_peer_volume(sonavi_conference_t*, const char*, const char*, bool, const char*,
                                                  uint32_t, void*, sonavi_result_cb) {
  return false;
}
bool sonavi_subgrp_info_retain(sonavi_subgrp_info_t*) { return true; }
void sonavi_subgrp_info_release(sonavi_subgrp_info_t*) {}
const char* sonavi_subgrp_info_get_name(sonavi_subgrp_info_t*) { return nullptr; }
const sonavi_subgrp_options_t* sonavi_subgrp_info_get_options(sonavi_subgrp_info_t*) { return nullptr; }
uint8_t sonavi_subgrp_info_is_silenced(sonavi_subgrp_info_t*) { return 0; }
uint8_t sonavi_subgrp_info_is_auto_volume_focused(sonavi_subgrp_info_t*) { return 0; }
sonavi_peers_array_t* sonavi_subgrp_info_get_peers(sonavi_subgrp_info_t*) { return nullptr; }
int32_t sonavi_peers_array_get_count(sonavi_peers_array_t*) { return 0; }
sonavi_subgrp_peer_t* sonavi_peers_array_get(sonavi_peers_array_t*, int32_t) { return nullptr; }
void sonavi_peers_array_release(sonavi_peers_array_t*) {}
bool sonavi_subgrp_peer_retain(sonavi_subgrp_peer_t*) { return true; }
void sonavi_subgrp_peer_release(sonavi_subgrp_peer_t*) {}
sonavi_peer_info_t* sonavi_subgrp_peer_get_peer_info(sonavi_subgrp_peer_t*) { return nullptr; }
uint8_t sonavi_subgrp_peer_is_sending_video(sonavi_subgrp_peer_t*) { return 0; }
uint32_t sonavi_subgrp_peer_get_volume_setting(sonavi_subgrp_peer_t*) { return 0; }

namespace {

constexpr int kPeers = 100;
constexpr int kNamesPerPeer = 10;
constexpr int kSubGroups = 20;

// 100 peers; peer i lists the sub-groups i + shift ... i + shift + 9 (of 20).
std::vector<sonavi_peer_info_t> MakePeers(int shift) {
  std::vector<sonavi_peer_info_t> peers(kPeers);
  for (int i = 0; i < kPeers; ++i) {
    peers[i].user_id = "user-" + std::to_string(i);
    peers[i].service_id = "svc";
    for (int k = 0; k < kNamesPerPeer; ++k) {
      char name[16];
      snprintf(name, sizeof(name), "group-%02d", (i + shift + k) % kSubGroups);
      peers[i].names.push_back(name);
    }
  }
  return peers;
}

// The posted copy of a conference update of these peers.
Sonavi::CoreEventParam* ConfUpdated(std::vector<sonavi_peer_info_t>& peers) {
  std::vector<sonavi_peer_info_t*> connected;
  for (sonavi_peer_info_t& peer : peers) connected.push_back(&peer);
  sonavi_event_t event{};
  event.type = SONAVI_EVENT_TYPE_CONF_UPDATED;
  event.conf_updated.connected_cnt = kPeers;
  event.conf_updated.connected = connected.data();
  return Sonavi::CoreEventParam::Create(&event);
}

sonavi_conference_t* Core() { return reinterpret_cast<sonavi_conference_t*>(0x1000); }

void BM_ConfUpdatedFirstReport(benchmark::State& state) {
  std::vector<sonavi_peer_info_t> peers = MakePeers(0);
  Sonavi::CoreEventParam* pParam = ConfUpdated(peers);
  for (auto _ : state) {
    state.PauseTiming();
    Sonavi::SubGroupConference* pObject = Sonavi::SubGroupConference::Create(Core());
    state.ResumeTiming();
    pObject->ProcessSubGroupEvent(pParam);
    state.PauseTiming();
    benchmark::DoNotOptimize(pObject->GetSubGroupListLength());
    pObject->Release();
    state.ResumeTiming();
  }
  pParam->Release();
}
BENCHMARK(BM_ConfUpdatedFirstReport)->Unit(benchmark::kMicrosecond);

void BM_ConfUpdatedEveryPeerMoves(benchmark::State& state) {
  std::vector<sonavi_peer_info_t> before = MakePeers(0);
  std::vector<sonavi_peer_info_t> after = MakePeers(5);
  Sonavi::CoreEventParam* pUpdates[2] = {ConfUpdated(before), ConfUpdated(after)};
  Sonavi::SubGroupConference* pObject = Sonavi::SubGroupConference::Create(Core());
  pObject->ProcessSubGroupEvent(pUpdates[0]);
  size_t next = 1;
  for (auto _ : state) {
    pObject->ProcessSubGroupEvent(pUpdates[next]);
    next ^= 1;
  }
  benchmark::DoNotOptimize(pObject->GetSubGroupListLength());
  pObject->Release();
  pUpdates[0]->Release();
  pUpdates[1]->Release();
}
BENCHMARK(BM_ConfUpdatedEveryPeerMoves)->Unit(benchmark::kMicrosecond);

}  // namespace
