// A recording stand-in of the portable core's sonavi_* functions for the
// tests of the Windows interface: it records log entries and calls, keeps
// per-object retain and release counters, answers from a script, and fires
// the result callbacks of accepted asynchronous requests on its own worker
// thread. Later tests extend it with further functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/sonavicore.h"

namespace sonavi_fake {

struct LogRecord {
  int32_t level = 0;
  std::string file;
  std::string func;
  int32_t line = 0;
  std::string text;
};

struct ObjectCounters {
  int retains = 0;    // successful retains after creation
  int releases = 0;   // releases, the last one included
  int references = 0; // references held now
  bool alive = false;
};

struct FlushRecord {
  const void* storage = nullptr;
  bool compress = false;
  void* buffer = nullptr;
  uint64_t size = 0;
};

// Clears every record, script and counter; waits for pending completions.
void Reset();

// ---- Records.
std::vector<LogRecord> Logs();
void ClearLogs();
// Whether sonavi_log keeps its entries (default true; Reset turns it back
// on). Long runs turn it off and count the entries only.
void SetLogRecording(bool record);
uint64_t LogCount();
// Names of the sonavi_* functions called, in order.
std::vector<std::string> Calls();
ObjectCounters Counters(const void* object);
std::vector<FlushRecord> Flushes();
// The last start-up record given to sonavi_init, texts copied.
struct InitRecord {
  std::string base_path, os_name, os_ver, dev_name, manufacturer, app_version, db_path, ca_path;
  std::string db_encryption_key;
  int32_t log_flags = 0;
  int32_t network_type = 0;
  int32_t audio_codec_complexity_level = 0;
  int32_t audio_bw_type = 0;
  uint8_t engine_option = 0;
  uint8_t roaming = 0;
  // log_pathname and the seven mobile texts were all null.
  bool unset_texts_null = false;
  bool called = false;
};
InitRecord LastInit();
int32_t LastNetworkType();

// ---- Script.
// Whether the named function accepts its request (default true) and the
// outcome its callbacks report (default true). For the synchronous
// sonavi_unsupport_recv_data_sess and sonavi_call_get_data_sess_capability
// the acceptance is the answer; sonavi_data_sess_send also needs an open
// sending session of the id.
void SetAccept(const std::string& function, bool accept);
void SetOutcome(const std::string& function, bool outcome);
// Makes the named create function (or sonavi_log_storage_retain) fail.
void SetFail(const std::string& function, bool fail);
// The text a storage hands out on its next flush (oldest entries first).
void SetStorageContent(const void* storage, const std::string& content);
void SetSupportVideoHwCodec(bool support);

// ---- Peer and sub-group objects, made as the core makes them: one
// reference for the caller (released with their sonavi_*_release), counted
// like every other object.
sonavi_peer_info_t* NewPeerInfo(const std::vector<std::string>& subgroup_names = {});
// A sub-group info; with a peer table its sonavi_subgrp_info_get_peers
// hands out a new peers array, else null.
sonavi_subgrp_info_t* NewSubGroupInfo(bool has_peer_table);
sonavi_subgrp_peer_t* NewSubGroupPeer();
// The peers arrays handed out by sonavi_subgrp_info_get_peers, in order.
std::vector<const void*> PeersArrays();

// ---- Shared contents and data sessions.
// One shared-contents request as the core received it.
struct SharedContentsRequest {
  std::string function;
  const void* object = nullptr;
  const void* data = nullptr;  // null for the unset requests
  int32_t size = 0;
};
std::vector<SharedContentsRequest> SharedContentsRequests();

// A session made by an accepted make request. It is open from the request
// (when its outcome is true) until CloseDataSessions or the object's last
// release; a session that did not open has its contexts finalised right
// after its result.
struct DataSessionRecord {
  const void* object = nullptr;
  uint32_t stream_id = 0;
  bool receiving = false;
  int32_t type = 0;  // sending sessions
  void* exception_ctx = nullptr;
  void* recv_ctx = nullptr;  // receiving sessions
  bool open = false;
};
std::vector<DataSessionRecord> DataSessions();

struct DataSendRecord {
  const void* object = nullptr;
  int32_t stream_id = 0;
  const void* data = nullptr;
  uint32_t size = 0;
  uint64_t timestamp = 0;
  bool accepted = false;
};
std::vector<DataSendRecord> DataSends();

struct ChangeDestRecord {
  const void* object = nullptr;
  uint32_t stream_id = 0;
  std::string user_id, service_id;
  bool user_id_null = false, service_id_null = false;
};
std::vector<ChangeDestRecord> ChangeDests();

// From the worker: one frame to each open receiving session of the object
// with that stream id, or one exception to each open session (either
// direction) with that id.
void FireReceive(const void* object, uint32_t stream_id, const std::string& data, uint64_t timestamp,
                 uint64_t offset, const std::string& user_id, const std::string& service_id);
void FireException(const void* object, uint32_t stream_id, int32_t code, bool flag);
// Keeps firing from the worker, round after round until StopFiring: each
// round hands a 64-byte frame to every open receiving session of the
// object and an exception of code 0 (the flag alternating) to every open
// session of it. Rounds counts the rounds run so far.
void StartFiring(const void* object);
void StopFiring();
uint64_t Rounds();
// Ends the object's open sessions: the finaliser the object registered
// runs on the worker for each of their contexts, after every callback
// queued before. The last release of a call or conference does the same.
void CloseDataSessions(const void* object);
// The contexts handed to a finaliser, in order.
std::vector<void*> FinalizedContexts();

// ---- Worker.
// Waits until every queued completion has run.
void WaitIdle();
std::thread::id WorkerThreadId();
// Queues a task on the worker thread (completions use it).
void Post(std::function<void()> task);

}  // namespace sonavi_fake

// ---- Conference sub-groups. Each conference has a main sub-group (made by
// the first sonavi_conference_subgrp_get_main: PUBLIC, video update on, no
// name) and a table of the sub-groups subscribed successfully. Requests are
// refused as the core refuses them (conference gone, not a sub-group room,
// a name over 15 characters, a focus count outside 1 to 100, a volume over
// 110, no video for the video change) and, by SetAccept under the
// function's name, as the engine refuses them. Accepted ones complete on the
// worker thread, failed by SetOutcome with the reason of SetFailReason
// (default 1000); a subscribe of a name already in the table fails with 4.
namespace sonavi_fake {

// One request as the core received it.
struct SubGroupRequest {
  std::string function;
  std::string name;        // the sub-group name ("" for null)
  bool name_null = false;  // the name was null
  int32_t peer_update_type = 0;
  bool flag = false;  // video update, silence, or apply to all sub-groups
  std::vector<std::string> names;  // the focus names ("" for null), when the count was valid
  uint32_t count = 0;
  std::string user_id;
  std::string service_id;
  uint32_t volume = 0;
};
std::vector<SubGroupRequest> SubGroupRequests();

void SetSubGroupRoom(sonavi_conference_t* conference, bool subgroup_room);  // default true
void SetConferenceVideo(sonavi_conference_t* conference, bool has_video);   // default true
void SetConferenceGone(sonavi_conference_t* conference, bool gone);
void SetFailReason(const std::string& function, int32_t fail_reason);
// The peers a successful subscribe of the name puts into its new info
// (each retained until used or Reset).
void SetSubscribePeers(const std::string& name, const std::vector<sonavi_peer_info_t*>& peers);

// A subscribed sub-group of the conference's table, no reference added.
sonavi_subgrp_info_t* FindSubGroup(sonavi_conference_t* conference, const std::string& name);
// A peer with its ids (null ids read as null) and sub-group names; one
// reference for the caller.
sonavi_peer_info_t* NewPeer(const char* user_id, const char* service_id,
                            const std::vector<std::string>& subgroup_names = {});
// A sub-group info as subscribe makes it (null name: a main sub-group);
// one reference for the caller.
sonavi_subgrp_info_t* NewSubGroup(const char* name, int32_t peer_update_type, int32_t video_update);
// Adds the peer to the sub-group: the new entry (sending-video 0, volume
// 100) is held by the info, no reference for the caller.
sonavi_subgrp_peer_t* AddSubGroupPeer(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer);
// Removes the entry from the sub-group (its flag reset, the info's
// reference dropped); false when the info does not hold it.
bool RemoveSubGroupPeer(sonavi_subgrp_info_t* subgrp, sonavi_subgrp_peer_t* entry);
void SetSendingVideo(sonavi_subgrp_peer_t* entry, bool sending);
void SetVolumeSetting(sonavi_subgrp_peer_t* entry, uint32_t volume);
void SetSubGroupFlags(sonavi_subgrp_info_t* subgrp, bool silenced, bool auto_volume_focused);

// Every counted object that still holds a reference.
std::vector<const void*> LiveObjects();

}  // namespace sonavi_fake

// ---- 1:1 calls and the media of a call. The asynchronous requests follow
// SetAccept and SetOutcome under their function's name (SetAcceptAll sets
// the default of every name); the media functions record nothing that
// allocates, so a real-time path can be measured against them.
namespace sonavi_fake {

// Every request accepts (or refuses) unless SetAccept names it.
void SetAcceptAll(bool accept);

// A make or verify request as the core received it (texts copied). Its
// handler is the fake's own relay to the one given, which notes the
// DISCONNECTED that passes; an accepted sonavi_call_end of a call that has
// seen none answers, as the core does, with DISCONNECTED (not by remote,
// the end reason given) on the caller's thread before it returns.
struct CallStartRecord {
  std::string function;
  const void* call = nullptr;
  std::string key;  // access token or API key; empty for verify
  std::string my_id, my_service_id, peer_id, peer_service_id, user_call_data, b64_call_param;
  bool peer_country_code_null = false;
  uint32_t start_with_video = 0;
  sonavi_video_cap_t vid_tx_cap{}, vid_rx_cap{}, scr_rx_cap{};
  sonavi_video_rx_cb vid_rx_handler = nullptr;
  void* vid_rx_user_ptr = nullptr;
  sonavi_video_rx_cb scr_rx_handler = nullptr;
  void* scr_rx_user_ptr = nullptr;
  sonavi_comm_param_t comm{};
  std::string init_data;  // the 201-byte init block, empty when null
  bool fs_list_null = false;
  void* arg = nullptr;
  sonavi_event_cb handler = nullptr;
};
std::vector<CallStartRecord> CallStarts();
// The code sonavi_call_make, sonavi_call_make_with_api_key or
// sonavi_call_verify answers (default 0).
void SetStartCode(const std::string& function, int32_t code);

// A control request with its arguments, in order.
struct CallRequest {
  std::string function;
  const void* object = nullptr;
  int32_t value = 0;  // media, reason, route, type
  bool flag = false;
  float level1 = 0, level2 = 0;
  std::string text;
  bool text_null = false;
  // Peer-addressed conference requests: the service id and the sub-group
  // name, and the resolution of a video request (value holds its flag).
  std::string text2, text3;
  bool text2_null = false, text3_null = false;
  int32_t value2 = 0;
};
std::vector<CallRequest> CallRequests();
// The reason text an accepted sonavi_conference_req_video_data answers
// with (empty: null); its result follows SetOutcome.
void SetVideoRequestReason(const std::string& reason);

// The peer's pause state sonavi_call_get_peer_video_pause_state writes;
// unknown (nothing written) by default.
void SetPeerVideoPauseState(bool known, bool paused, int32_t reason);
void SetDuration(int32_t duration_ms);
void SetVideoSendPaused(bool paused);

// Media: the send level sonavi_put_audio_data reports (dB), whether a
// playout block can be pulled, its sample value and its overall level.
void SetAudioSendLevel(int8_t level);
void SetAudioReceive(bool available, float sample, int8_t level);
struct VideoPut {
  uint64_t count = 0;
  uint64_t tick = 0;
  uint32_t width = 0, height = 0, rotation = 0;
  const uint8_t* image = nullptr;
};
struct MediaCounters {
  uint64_t audio_puts = 0;
  uint64_t audio_gets = 0;
  uint64_t aec_puts = 0;
  VideoPut video, screen;
};
MediaCounters Media();

// Calls the level handler of the last accepted sonavi_iagc_start on the
// calling thread; false when there is none.
bool FireIagcRecommend(sonavi_audio_hw_type_e type, float level);

}  // namespace sonavi_fake

// ---- Conferences: joins, controls, short data, peer facts and playout
// levels. Control requests are recorded as CallRequests and follow
// SetAccept and SetOutcome under their function's name; a join answers the
// code of SetStartCode under its function's name (default 0).
namespace sonavi_fake {

// A join as the core received it (texts copied).
struct ConferenceJoinRecord {
  std::string function;
  const void* conference = nullptr;
  std::string key;  // access token or API key
  std::string my_id, my_service_id, my_country_code, room_id, room_service_id, user_conf_data;
  int32_t magic = 0;
  int32_t type = 0, start_with_video = 0, disable_auto_disconn_on_bad_net = 0;
  sonavi_conference_video_param_t vid_param{};
  sonavi_conference_scrn_shr_param_t scrn_shr_param{};
  sonavi_comm_param_t comm_param{};
  bool fs_list_null = false;
  void* arg = nullptr;
  sonavi_event_cb handler = nullptr;
};
std::vector<ConferenceJoinRecord> ConferenceJoins();

// A short-data request (texts copied).
struct ShortDataRecord {
  const void* conference = nullptr;
  bool targets_null = false;
  int32_t count = 0;
  std::vector<std::pair<std::string, std::string>> targets;  // when the array was given
  std::string type;
  bool type_null = false;
  const void* data = nullptr;
  int32_t size = 0;
};
std::vector<ShortDataRecord> ShortDataRequests();

// What the peer-info getters answer for one peer (an empty hold reason
// reads as null).
struct PeerFacts {
  int32_t media_type = 0;
  bool data_sess_support = false;
  bool mic_muted = false;
  bool presentation = false;
  bool on_hold = false;
  std::string hold_reason;
  bool video_paused = false;
  int32_t pause_reason = 0;
};
void SetPeerFacts(sonavi_peer_info_t* peer, const PeerFacts& facts);

// The entries a successful sonavi_get_audio_data writes into the level
// record (at most 499), with the overall level of SetAudioReceive.
struct LevelEntry {
  std::string user_id;
  std::string service_id;
  int8_t level = 0;
};
void SetAudioLevelEntries(const std::vector<LevelEntry>& entries);

}  // namespace sonavi_fake
