#include "sonavi_core_fake.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

// The objects the stand-in hands out.
struct sonavi_call_s {
  int unused = 0;
};
struct sonavi_conference_s {
  int unused = 0;
};
struct sonavi_log_storage_s {
  int32_t type = 0;
  uint64_t size = 0;
};
struct sonavi_peer_info_s {
  std::vector<std::string> subgroup_names;
  // Conferences: what the peer-info getters answer.
  sonavi_fake::PeerFacts facts;
  // Conference sub-groups: the ids (absent ones read as null).
  bool has_user_id = false;
  bool has_service_id = false;
  std::string user_id;
  std::string service_id;
};
struct sonavi_subgrp_info_s {
  bool has_peer_table = false;
  // Conference sub-groups: the name (none for the main sub-group), the
  // options, the flags and the entries, one reference held on each.
  bool has_name = false;
  std::string name;
  sonavi_subgrp_options_t options{};
  uint8_t silenced = 0;
  uint8_t auto_volume_focused = 0;
  std::vector<sonavi_subgrp_peer_t*> peers;
};
struct sonavi_subgrp_peer_s {
  // Conference sub-groups: the peer (one reference), the flag and the volume.
  sonavi_peer_info_t* peer = nullptr;
  uint8_t sending_video = 0;
  uint32_t volume_setting = 100;
};
struct sonavi_peers_array_s {
  // Conference sub-groups: the entries, one reference held on each.
  std::vector<sonavi_subgrp_peer_t*> peers;
};

namespace sonavi_fake {
namespace {
// Conference sub-groups: what the last release of these objects gives back,
// and the sub-group state of a destroyed conference (defined further down).
void DestroySubGroupInfo(sonavi_subgrp_info_t* subgrp);
void DestroySubGroupPeer(sonavi_subgrp_peer_t* peer);
void DestroyPeersArray(sonavi_peers_array_t* array);
void DropConferenceSubGroups(sonavi_conference_t* conference);
void ResetSubGroups();
void FillPeersArray(sonavi_subgrp_info_t* subgrp, sonavi_peers_array_t* array);
// 1:1 calls: their records and scripts (defined at the end).
void ResetCalls();
}  // namespace

namespace {

struct State {
  std::mutex mutex;  // guards every field below
  std::vector<LogRecord> logs;
  bool recordLogs = true;
  uint64_t logCount = 0;
  std::vector<std::string> calls;
  std::map<const void*, ObjectCounters> counters;
  std::map<std::string, bool> accept;
  std::map<std::string, bool> outcome;
  std::map<std::string, bool> fail;
  std::map<const void*, std::string> storageContent;
  std::vector<FlushRecord> flushes;
  InitRecord init;
  bool initialised = false;
  int32_t networkType = 0;
  bool supportHwCodec = false;
  std::string serverUrl = "https://localhost";
  std::map<const void*, bool> muted;
  std::vector<const void*> peersArrays;
  std::vector<SharedContentsRequest> sharedContents;
  struct Session {
    DataSessionRecord record;
    sonavi_data_sess_exception_cb exception_cb = nullptr;
    sonavi_data_sess_recv_cb recv_cb = nullptr;
  };
  std::vector<Session> sessions;
  std::map<const void*, sonavi_data_sess_ctx_finalizer_cb> finalizers;
  std::vector<DataSendRecord> dataSends;
  std::vector<ChangeDestRecord> changeDests;
  std::vector<void*> finalized;
  bool firing = false;
  uint64_t rounds = 0;
  bool acceptDefault = true;
};

State& S() {
  static State* state = new State();  // outlives the worker's last task
  return *state;
}

class Worker {
 public:
  Worker() : thread_([this] { Run(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && !running_; });
  }
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
      lock.unlock();
      task();
      lock.lock();
      running_ = false;
      if (tasks_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;  // guards tasks_, running_ and stop_
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

Worker& W() {
  static Worker worker;
  return worker;
}

void Record(const char* function) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back(function);
}

bool Lookup(const std::map<std::string, bool>& map, const std::string& key, bool fallback) {
  auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

bool Fails(const char* function) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return Lookup(S().fail, function, false);
}

// Accepts or refuses one request; an accepted one completes on the worker.
bool Async(const char* function, void* ctx, sonavi_result_cb cb) {
  bool accepted;
  bool outcome;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().calls.emplace_back(function);
    accepted = Lookup(S().accept, function, S().acceptDefault);
    outcome = Lookup(S().outcome, function, true);
  }
  if (!accepted) return false;
  if (cb != nullptr) W().Post([cb, ctx, outcome] { cb(ctx, outcome ? 1 : 0); });
  return true;
}

template <typename T>
T* Create(const char* function) {
  Record(function);
  if (Fails(function)) return nullptr;
  T* object = new T();
  std::lock_guard<std::mutex> lock(S().mutex);
  S().counters[object] = ObjectCounters{0, 0, 1, true};
  return object;
}

bool Retain(const char* function, const void* object) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back(function);
  if (object == nullptr || Lookup(S().fail, function, false)) return false;
  auto it = S().counters.find(object);
  if (it == S().counters.end() || !it->second.alive) return false;
  ++it->second.retains;
  ++it->second.references;
  return true;
}

// True when the last reference went: the caller frees the object.
bool Release(const char* function, const void* object) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back(function);
  if (object == nullptr) return false;
  auto it = S().counters.find(object);
  if (it == S().counters.end() || !it->second.alive) return false;
  ++it->second.releases;
  if (--it->second.references > 0) return false;
  it->second.alive = false;
  S().storageContent.erase(object);
  return true;
}

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// The callbacks of the open sessions of an object that match, taken under
// the lock and called outside it.
struct Target {
  sonavi_data_sess_exception_cb exception_cb;
  void* exception_ctx;
  sonavi_data_sess_recv_cb recv_cb;
  void* recv_ctx;
};

std::vector<Target> OpenTargets(const void* object, bool any_stream, uint32_t stream_id, bool receiving_only) {
  std::vector<Target> targets;
  for (const State::Session& session : S().sessions) {
    const DataSessionRecord& r = session.record;
    if (!r.open || r.object != object || (!any_stream && r.stream_id != stream_id)) continue;
    if (receiving_only && !r.receiving) continue;
    targets.push_back(Target{session.exception_cb, r.exception_ctx, session.recv_cb, r.recv_ctx});
  }
  return targets;
}

// Hands the contexts to the object's finaliser on the worker, after every
// callback queued before.
void FinalizeLater(const void* object, std::vector<void*> contexts) {
  sonavi_data_sess_ctx_finalizer_cb finalizer = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().finalizers.find(object);
    if (it != S().finalizers.end()) finalizer = it->second;
  }
  if (finalizer == nullptr || contexts.empty()) return;
  W().Post([finalizer, contexts] {
    for (void* ctx : contexts) {
      {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().finalized.push_back(ctx);
      }
      finalizer(ctx);
    }
  });
}

std::vector<void*> ContextsOf(const DataSessionRecord& r) {
  std::vector<void*> contexts;
  if (r.exception_ctx != nullptr) contexts.push_back(r.exception_ctx);
  if (r.recv_ctx != nullptr) contexts.push_back(r.recv_ctx);
  return contexts;
}

// A make request of either direction: refused for an empty object, an id
// outside 100 to 1000 or by the script; otherwise recorded and answered on
// the worker. A session whose id is taken in its direction, or whose
// scripted outcome is false, does not open: its contexts are finalised
// right after its result.
bool MakeSession(const char* function, void* obj, uint32_t stream_id, int32_t type, bool receiving,
                 void* exception_ctx, sonavi_data_sess_exception_cb exception_cb, void* recv_ctx,
                 sonavi_data_sess_recv_cb recv_cb, void* ctx, sonavi_result_cb cb) {
  State::Session session;
  bool outcome;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().calls.emplace_back(function);
    if (obj == nullptr || stream_id < 100 || stream_id > 1000 || !Lookup(S().accept, function, true)) return false;
    outcome = Lookup(S().outcome, function, true);
    for (const State::Session& other : S().sessions) {
      const DataSessionRecord& r = other.record;
      if (r.open && r.object == obj && r.stream_id == stream_id && r.receiving == receiving) outcome = false;
    }
    session.record = DataSessionRecord{obj, stream_id, receiving, type, exception_ctx, recv_ctx, outcome};
    session.exception_cb = exception_cb;
    session.recv_cb = recv_cb;
    S().sessions.push_back(session);
  }
  W().Post([cb, ctx, outcome] {
    if (cb != nullptr) cb(ctx, outcome ? 1 : 0);
  });
  if (!outcome) FinalizeLater(obj, ContextsOf(session.record));
  return true;
}

void FireRound(const void* object) {
  static const uint8_t frame[64] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<Target> targets;
  uint64_t round;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().firing) return;
    round = ++S().rounds;
    targets = OpenTargets(object, true, 0, false);
  }
  for (const Target& t : targets) {
    if (t.recv_cb != nullptr) t.recv_cb(t.recv_ctx, frame, sizeof(frame), round, round * sizeof(frame), "peer", "svc");
    if (t.exception_cb != nullptr) t.exception_cb(t.exception_ctx, 0, (round & 1) != 0);
  }
  W().Post([object] { FireRound(object); });
}

}  // namespace

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().calls;
}

void ClearLogs() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().logs.clear();
}

ObjectCounters Counters(const void* object) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().counters.find(object);
  return it == S().counters.end() ? ObjectCounters{} : it->second;
}

std::vector<FlushRecord> Flushes() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().flushes;
}

InitRecord LastInit() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().init;
}

int32_t LastNetworkType() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().networkType;
}

uint64_t LogCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().logCount;
}

std::vector<LogRecord> Logs() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().logs;
}

sonavi_peer_info_t* NewPeerInfo(const std::vector<std::string>& subgroup_names) {
  sonavi_peer_info_t* peer = Create<sonavi_peer_info_s>("NewPeerInfo");
  peer->subgroup_names = subgroup_names;
  return peer;
}

sonavi_subgrp_info_t* NewSubGroupInfo(bool has_peer_table) {
  sonavi_subgrp_info_t* subgrp = Create<sonavi_subgrp_info_s>("NewSubGroupInfo");
  subgrp->has_peer_table = has_peer_table;
  return subgrp;
}

sonavi_subgrp_peer_t* NewSubGroupPeer() { return Create<sonavi_subgrp_peer_s>("NewSubGroupPeer"); }

std::vector<const void*> PeersArrays() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().peersArrays;
}

void Post(std::function<void()> task) { W().Post(std::move(task)); }

std::vector<SharedContentsRequest> SharedContentsRequests() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().sharedContents;
}

std::vector<DataSessionRecord> DataSessions() {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::vector<DataSessionRecord> records;
  for (const State::Session& session : S().sessions) records.push_back(session.record);
  return records;
}

std::vector<DataSendRecord> DataSends() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().dataSends;
}

std::vector<ChangeDestRecord> ChangeDests() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().changeDests;
}

void FireReceive(const void* object, uint32_t stream_id, const std::string& data, uint64_t timestamp,
                 uint64_t offset, const std::string& user_id, const std::string& service_id) {
  W().Post([=] {
    std::vector<Target> targets;
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      targets = OpenTargets(object, false, stream_id, true);
    }
    for (const Target& t : targets) {
      t.recv_cb(t.recv_ctx, data.data(), static_cast<uint32_t>(data.size()), timestamp, offset, user_id.c_str(),
                service_id.c_str());
    }
  });
}

void FireException(const void* object, uint32_t stream_id, int32_t code, bool flag) {
  W().Post([=] {
    std::vector<Target> targets;
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      targets = OpenTargets(object, false, stream_id, false);
    }
    for (const Target& t : targets) t.exception_cb(t.exception_ctx, code, flag);
  });
}

void StartFiring(const void* object) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().firing = true;
  }
  W().Post([object] { FireRound(object); });
}

void StopFiring() {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().firing = false;
  }
  W().WaitIdle();
}

uint64_t Rounds() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().rounds;
}

void CloseDataSessions(const void* object) {
  std::vector<void*> contexts;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (State::Session& session : S().sessions) {
      DataSessionRecord& r = session.record;
      if (!r.open || r.object != object) continue;
      r.open = false;
      for (void* ctx : ContextsOf(r)) contexts.push_back(ctx);
    }
  }
  FinalizeLater(object, std::move(contexts));
  std::lock_guard<std::mutex> lock(S().mutex);
  S().finalizers.erase(object);
}

std::vector<void*> FinalizedContexts() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().finalized;
}

void Reset() {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().firing = false;
  }
  W().WaitIdle();
  ResetSubGroups();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logs.clear();
  s.recordLogs = true;
  s.logCount = 0;
  s.calls.clear();
  s.counters.clear();
  s.accept.clear();
  s.outcome.clear();
  s.fail.clear();
  s.storageContent.clear();
  s.flushes.clear();
  s.init = InitRecord{};
  s.initialised = false;
  s.networkType = 0;
  s.supportHwCodec = false;
  s.muted.clear();
  s.peersArrays.clear();
  s.sharedContents.clear();
  s.sessions.clear();
  s.finalizers.clear();
  s.dataSends.clear();
  s.changeDests.clear();
  s.finalized.clear();
  s.rounds = 0;
  s.acceptDefault = true;
  ResetCalls();
}

void SetAcceptAll(bool accept) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().accept.clear();
  S().acceptDefault = accept;
}

void SetAccept(const std::string& function, bool accept) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().accept[function] = accept;
}

void SetFail(const std::string& function, bool fail) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().fail[function] = fail;
}

void SetLogRecording(bool record) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().recordLogs = record;
}

void SetOutcome(const std::string& function, bool outcome) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().outcome[function] = outcome;
}

void SetStorageContent(const void* storage, const std::string& content) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().storageContent[storage] = content;
}

void SetSupportVideoHwCodec(bool support) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().supportHwCodec = support;
}

void WaitIdle() { W().WaitIdle(); }

std::thread::id WorkerThreadId() { return W().Id(); }

}  // namespace sonavi_fake

using namespace sonavi_fake;

// ---- Start-up, environment and logging.

sonavi_call_t* sonavi_call_create() { return Create<sonavi_call_s>("sonavi_call_create"); }

void sonavi_call_release(sonavi_call_t* call) {
  if (!Release("sonavi_call_release", call)) return;
  CloseDataSessions(call);
  delete call;
}

bool sonavi_call_retain(sonavi_call_t* call) { return Retain("sonavi_call_retain", call); }

sonavi_conference_t* sonavi_conference_create() { return Create<sonavi_conference_s>("sonavi_conference_create"); }

void sonavi_conference_release(sonavi_conference_t* conference) {
  if (!Release("sonavi_conference_release", conference)) return;
  CloseDataSessions(conference);
  DropConferenceSubGroups(conference);
  delete conference;
}

bool sonavi_conference_retain(sonavi_conference_t* conference) {
  return Retain("sonavi_conference_retain", conference);
}

void sonavi_deinit() {
  Record("sonavi_deinit");
  std::lock_guard<std::mutex> lock(S().mutex);
  S().initialised = false;
}

const char* sonavi_env_get_app_version() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(S().mutex);
  copy = S().init.app_version;
  return copy.c_str();
}

const char* sonavi_env_get_os_name() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(S().mutex);
  copy = S().init.os_name;
  return copy.c_str();
}

const char* sonavi_env_get_os_ver() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(S().mutex);
  copy = S().init.os_ver;
  return copy.c_str();
}

const char* sonavi_env_get_server_url() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(S().mutex);
  copy = S().serverUrl;
  return copy.c_str();
}

bool sonavi_init(const sonavi_init_param_t* param) {
  Record("sonavi_init");
  if (param == nullptr || Fails("sonavi_init")) return false;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().initialised) return false;
  S().initialised = true;
  InitRecord& r = S().init;
  r.base_path = Text(param->base_path);
  r.os_name = Text(param->os_name);
  r.os_ver = Text(param->os_ver);
  r.dev_name = Text(param->dev_name);
  r.manufacturer = Text(param->manufacturer);
  r.app_version = Text(param->app_version);
  r.db_path = Text(param->db_path);
  r.ca_path = Text(param->ca_path);
  r.db_encryption_key = Text(param->db_encryption_key);
  r.log_flags = param->log_flags;
  r.network_type = param->network_type;
  r.audio_codec_complexity_level = param->audio_codec_complexity_level;
  r.audio_bw_type = param->audio_bw_type;
  r.engine_option = param->engine_option;
  r.roaming = param->roaming;
  r.unset_texts_null = param->log_pathname == nullptr && param->mcc == nullptr && param->mnc == nullptr &&
                       param->curr_country == nullptr && param->curr_operator == nullptr &&
                       param->sim_country == nullptr && param->sim_operator == nullptr &&
                       param->dev_radio_type == nullptr;
  r.called = true;
  return true;
}

bool sonavi_is_audio_send_muted(void* obj) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_is_audio_send_muted");
  auto it = S().muted.find(obj);
  return it != S().muted.end() && it->second;
}

void sonavi_log(int32_t level, const char* file, const char* func, int32_t line, const char* text) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().logCount;
    if (!S().recordLogs) return;
  }
  LogRecord record{level, Text(file), Text(func), line, Text(text)};
  std::lock_guard<std::mutex> lock(S().mutex);
  S().logs.push_back(std::move(record));
}

sonavi_log_storage_t* sonavi_log_storage_create(int32_t type, uint64_t size) {
  sonavi_log_storage_t* storage = Create<sonavi_log_storage_s>("sonavi_log_storage_create");
  if (storage != nullptr) {
    storage->type = type;
    storage->size = size;
  }
  return storage;
}

uint64_t sonavi_log_storage_flush(sonavi_log_storage_t* storage, bool compress, void* buf, uint64_t size) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_log_storage_flush");
  S().flushes.push_back(FlushRecord{storage, compress, buf, size});
  if (storage == nullptr) return 0;
  std::string& content = S().storageContent[storage];
  const uint64_t n = content.size() < size ? content.size() : size;
  if (n != 0) memcpy(buf, content.data(), n);
  content.clear();
  return n;
}

void sonavi_log_storage_release(sonavi_log_storage_t* storage) {
  if (Release("sonavi_log_storage_release", storage)) delete storage;
}

bool sonavi_log_storage_retain(sonavi_log_storage_t* storage) {
  return Retain("sonavi_log_storage_retain", storage);
}

int32_t sonavi_make_log_flags(int32_t level, bool to_stdout, bool to_file, bool all_tags, bool debug_tag) {
  return (level & 7) | (to_stdout ? 0x10 : 0) | (to_file ? 0x20 : 0) | (all_tags ? 0x40 : 0) |
         (debug_tag ? 0x80 : 0);
}

bool sonavi_mute_audio_send(void* obj, bool mute, bool share, void* ctx, sonavi_result_cb cb, void* share_ctx,
                            sonavi_result_cb share_cb) {
  if (obj == nullptr) {
    Record("sonavi_mute_audio_send");
    return false;
  }
  if (!Async("sonavi_mute_audio_send", ctx, cb)) return false;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().muted[obj] = mute;
  }
  // The share pair is answered only when sharing was asked.
  if (share && share_cb != nullptr) {
    bool outcome;
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      outcome = Lookup(S().outcome, "sonavi_mute_audio_send.share", true);
    }
    Post([share_cb, share_ctx, outcome] { share_cb(share_ctx, outcome ? 1 : 0); });
  }
  return true;
}

void sonavi_peer_info_copy_subgrp_names(sonavi_peer_info_t* peer, sonavi_subgrp_names_t* names) {
  Record("sonavi_peer_info_copy_subgrp_names");
  if (peer == nullptr || names == nullptr) return;
  int32_t count = 0;
  for (const std::string& name : peer->subgroup_names) {
    if (count == 100) break;
    if (name.size() < sizeof(names->names[0])) memcpy(names->names[count], name.c_str(), name.size() + 1);
    ++count;
  }
  names->count = count;
}

void sonavi_peer_info_release(sonavi_peer_info_t* peer) {
  if (Release("sonavi_peer_info_release", peer)) delete peer;
}

bool sonavi_peer_info_retain(sonavi_peer_info_t* peer) { return Retain("sonavi_peer_info_retain", peer); }

void sonavi_peers_array_release(sonavi_peers_array_t* array) {
  if (Release("sonavi_peers_array_release", array)) DestroyPeersArray(array);
}

bool sonavi_set_send_ns(void* obj, bool, void* ctx, sonavi_result_cb cb) {
  if (obj == nullptr) {
    Record("sonavi_set_send_ns");
    return false;
  }
  return Async("sonavi_set_send_ns", ctx, cb);
}

sonavi_peers_array_t* sonavi_subgrp_info_get_peers(sonavi_subgrp_info_t* subgrp) {
  Record("sonavi_subgrp_info_get_peers");
  if (subgrp == nullptr || !subgrp->has_peer_table) return nullptr;
  sonavi_peers_array_t* array = Create<sonavi_peers_array_s>("sonavi_peers_array_create");
  FillPeersArray(subgrp, array);
  std::lock_guard<std::mutex> lock(S().mutex);
  S().peersArrays.push_back(array);
  return array;
}

void sonavi_subgrp_info_release(sonavi_subgrp_info_t* subgrp) {
  if (Release("sonavi_subgrp_info_release", subgrp)) DestroySubGroupInfo(subgrp);
}

bool sonavi_subgrp_info_retain(sonavi_subgrp_info_t* subgrp) { return Retain("sonavi_subgrp_info_retain", subgrp); }

void sonavi_subgrp_peer_release(sonavi_subgrp_peer_t* peer) {
  if (Release("sonavi_subgrp_peer_release", peer)) DestroySubGroupPeer(peer);
}

bool sonavi_subgrp_peer_retain(sonavi_subgrp_peer_t* peer) { return Retain("sonavi_subgrp_peer_retain", peer); }

bool sonavi_support_video_hw_codec() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_support_video_hw_codec");
  return S().supportHwCodec;
}

void sonavi_update_network_type(int32_t type) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_update_network_type");
  S().networkType = type;
}

const char* sonavi_update_server_url(const char* url) {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_update_server_url");
  if (url != nullptr && strlen(url) < 2048) S().serverUrl = url;
  copy = S().serverUrl;
  return copy.c_str();
}

// ---- Shared contents.

namespace {

bool SharedContents(const char* function, const void* object, const void* data, int32_t size, void* ctx,
                    sonavi_result_cb cb) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().sharedContents.push_back(SharedContentsRequest{function, object, data, size});
  }
  if (object == nullptr) {
    Record(function);
    return false;
  }
  return Async(function, ctx, cb);
}

}  // namespace

bool sonavi_call_set_shared_contents(sonavi_call_t* call, const void* data, int32_t size, void* ctx,
                                     sonavi_result_cb cb) {
  return SharedContents("sonavi_call_set_shared_contents", call, data, size, ctx, cb);
}

bool sonavi_call_unset_shared_contents(sonavi_call_t* call, void* ctx, sonavi_result_cb cb) {
  return SharedContents("sonavi_call_unset_shared_contents", call, nullptr, 0, ctx, cb);
}

bool sonavi_call_set_exclusively_shared_contents(sonavi_call_t* call, const void* data, int32_t size, void* ctx,
                                                 sonavi_result_cb cb) {
  return SharedContents("sonavi_call_set_exclusively_shared_contents", call, data, size, ctx, cb);
}

bool sonavi_call_unset_exclusively_shared_contents(sonavi_call_t* call, void* ctx, sonavi_result_cb cb) {
  return SharedContents("sonavi_call_unset_exclusively_shared_contents", call, nullptr, 0, ctx, cb);
}

bool sonavi_conference_set_shared_contents(sonavi_conference_t* conference, const void* data, int32_t size,
                                           void* ctx, sonavi_result_cb cb) {
  return SharedContents("sonavi_conference_set_shared_contents", conference, data, size, ctx, cb);
}

bool sonavi_conference_unset_shared_contents(sonavi_conference_t* conference, void* ctx, sonavi_result_cb cb) {
  return SharedContents("sonavi_conference_unset_shared_contents", conference, nullptr, 0, ctx, cb);
}

bool sonavi_conference_set_exclusively_shared_contents(sonavi_conference_t* conference, const void* data,
                                                       int32_t size, void* ctx, sonavi_result_cb cb) {
  return SharedContents("sonavi_conference_set_exclusively_shared_contents", conference, data, size, ctx, cb);
}

bool sonavi_conference_unset_exclusively_shared_contents(sonavi_conference_t* conference, void* ctx,
                                                         sonavi_result_cb cb) {
  return SharedContents("sonavi_conference_unset_exclusively_shared_contents", conference, nullptr, 0, ctx, cb);
}

bool sonavi_conference_set_room_shared_contents(sonavi_conference_t* conference, const void* data, int32_t size,
                                                void* ctx, sonavi_result_cb cb) {
  return SharedContents("sonavi_conference_set_room_shared_contents", conference, data, size, ctx, cb);
}

bool sonavi_conference_unset_room_shared_contents(sonavi_conference_t* conference, void* ctx,
                                                  sonavi_result_cb cb) {
  return SharedContents("sonavi_conference_unset_room_shared_contents", conference, nullptr, 0, ctx, cb);
}

// ---- Data sessions.

bool sonavi_data_sess_set_ctx_finalizer(void* obj, sonavi_data_sess_ctx_finalizer_cb finalizer) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_data_sess_set_ctx_finalizer");
  if (obj == nullptr) return false;
  S().finalizers[obj] = finalizer;
  return true;
}

bool sonavi_make_send_data_sess(void* obj, uint32_t stream_id, int32_t type, void* exception_ctx,
                                sonavi_data_sess_exception_cb exception_cb, void* ctx, sonavi_result_cb cb) {
  return MakeSession("sonavi_make_send_data_sess", obj, stream_id, type, false, exception_ctx, exception_cb,
                     nullptr, nullptr, ctx, cb);
}

bool sonavi_make_recv_data_sess(void* obj, uint32_t stream_id, void* exception_ctx,
                                sonavi_data_sess_exception_cb exception_cb, void* recv_ctx,
                                sonavi_data_sess_recv_cb recv_cb, void* ctx, sonavi_result_cb cb) {
  return MakeSession("sonavi_make_recv_data_sess", obj, stream_id, 0, true, exception_ctx, exception_cb, recv_ctx,
                     recv_cb, ctx, cb);
}

bool sonavi_data_sess_send(void* obj, int32_t stream_id, const void* data, uint32_t size, uint64_t timestamp) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_data_sess_send");
  bool accepted = obj != nullptr && Lookup(S().accept, "sonavi_data_sess_send", true);
  if (accepted) {
    accepted = false;
    for (const State::Session& session : S().sessions) {
      const DataSessionRecord& r = session.record;
      if (r.open && !r.receiving && r.object == obj && r.stream_id == static_cast<uint32_t>(stream_id)) {
        accepted = true;
      }
    }
  }
  S().dataSends.push_back(DataSendRecord{obj, stream_id, data, size, timestamp, accepted});
  return accepted;
}

bool sonavi_unsupport_recv_data_sess(void* obj, uint32_t) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_unsupport_recv_data_sess");
  return obj != nullptr && Lookup(S().accept, "sonavi_unsupport_recv_data_sess", true);
}

bool sonavi_call_get_data_sess_capability(sonavi_call_t* call) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back("sonavi_call_get_data_sess_capability");
  return call != nullptr && Lookup(S().accept, "sonavi_call_get_data_sess_capability", true);
}

bool sonavi_conference_data_sess_change_dest(sonavi_conference_t* conference, uint32_t stream_id,
                                             const char* user_id, const char* service_id, void* ctx,
                                             sonavi_result_cb cb) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().changeDests.push_back(
        ChangeDestRecord{conference, stream_id, Text(user_id), Text(service_id), user_id == nullptr,
                         service_id == nullptr});
  }
  if (conference == nullptr) {
    Record("sonavi_conference_data_sess_change_dest");
    return false;
  }
  return Async("sonavi_conference_data_sess_change_dest", ctx, cb);
}

// ---- Conference sub-groups. The sub-group model as the core keeps it (a
// main sub-group per conference, a table of subscribed sub-groups, their
// entries and flags), the core's own refusals, and completions on the
// worker thread. Scripts: SetAccept (the engine's refusal), SetOutcome and
// SetFailReason (a failed completion) under each function's name.

namespace sonavi_fake {
namespace {

struct ConferenceSubGroups {
  bool subgroupRoom = true;
  bool hasVideo = true;
  bool gone = false;
  sonavi_subgrp_info_t* main = nullptr;                  // one reference
  std::map<std::string, sonavi_subgrp_info_t*> table;  // one reference each
};

struct SubGroupState {
  // Guards every field below and the mutable fields of the sub-group
  // objects. Taken before S().mutex, never inside it.
  std::mutex mutex;
  std::map<const void*, ConferenceSubGroups> conferences;
  std::map<std::string, int32_t> failReasons;
  std::map<std::string, std::vector<sonavi_peer_info_t*>> subscribePeers;  // one reference each
  std::vector<SubGroupRequest> requests;
};

SubGroupState& SG() {
  static SubGroupState* state = new SubGroupState();
  return *state;
}

sonavi_subgrp_info_t* MakeSubGroupInfo(const char* name, int32_t peer_update_type, int32_t video_update) {
  sonavi_subgrp_info_t* subgrp = Create<sonavi_subgrp_info_s>("sonavi_subgrp_info_create");
  subgrp->has_name = name != nullptr;
  subgrp->name = Text(name);
  subgrp->options = sonavi_subgrp_options_t{peer_update_type, video_update};
  subgrp->has_peer_table = peer_update_type != 0;
  return subgrp;
}

// The conference's state, made on first use; null for a null conference.
ConferenceSubGroups* ConferenceOf(sonavi_conference_t* conference) {
  if (conference == nullptr) return nullptr;
  return &SG().conferences[conference];
}

void DestroySubGroupInfo(sonavi_subgrp_info_t* subgrp) {
  std::vector<sonavi_subgrp_peer_t*> peers;
  {
    std::lock_guard<std::mutex> lock(SG().mutex);
    peers.swap(subgrp->peers);
  }
  for (sonavi_subgrp_peer_t* peer : peers) sonavi_subgrp_peer_release(peer);
  delete subgrp;
}

void DestroySubGroupPeer(sonavi_subgrp_peer_t* peer) {
  if (peer->peer != nullptr) sonavi_peer_info_release(peer->peer);
  delete peer;
}

void DestroyPeersArray(sonavi_peers_array_t* array) {
  for (sonavi_subgrp_peer_t* peer : array->peers) sonavi_subgrp_peer_release(peer);
  delete array;
}

void FillPeersArray(sonavi_subgrp_info_t* subgrp, sonavi_peers_array_t* array) {
  if (array == nullptr) return;
  std::vector<sonavi_subgrp_peer_t*> peers;
  {
    std::lock_guard<std::mutex> lock(SG().mutex);
    peers = subgrp->peers;
  }
  for (sonavi_subgrp_peer_t* peer : peers) {
    if (sonavi_subgrp_peer_retain(peer)) array->peers.push_back(peer);
  }
}

// Gives back what a destroyed conference held of the sub-group model.
void DropConferenceSubGroups(sonavi_conference_t* conference) {
  ConferenceSubGroups state;
  {
    std::lock_guard<std::mutex> lock(SG().mutex);
    auto it = SG().conferences.find(conference);
    if (it == SG().conferences.end()) return;
    state = std::move(it->second);
    SG().conferences.erase(it);
  }
  if (state.main != nullptr) sonavi_subgrp_info_release(state.main);
  for (auto& entry : state.table) sonavi_subgrp_info_release(entry.second);
}

void ResetSubGroups() {
  std::vector<const void*> conferences;
  std::map<std::string, std::vector<sonavi_peer_info_t*>> peers;
  {
    std::lock_guard<std::mutex> lock(SG().mutex);
    for (auto& entry : SG().conferences) conferences.push_back(entry.first);
    peers.swap(SG().subscribePeers);
    SG().failReasons.clear();
    SG().requests.clear();
  }
  for (const void* conference : conferences) {
    DropConferenceSubGroups(static_cast<sonavi_conference_t*>(const_cast<void*>(conference)));
  }
  for (auto& entry : peers) {
    for (sonavi_peer_info_t* peer : entry.second) sonavi_peer_info_release(peer);
  }
}

// The checks every request makes before the engine sees it; records the
// call and the request. True when the request goes on to the engine.
bool Admit(const SubGroupRequest& request, sonavi_conference_t* conference, bool needs_subgroup_room) {
  Record(request.function.c_str());
  std::lock_guard<std::mutex> lock(SG().mutex);
  SG().requests.push_back(request);
  ConferenceSubGroups* state = ConferenceOf(conference);
  if (state == nullptr || state->gone) return false;
  if (needs_subgroup_room && !state->subgroupRoom) return false;
  return true;
}

bool Accepts(const std::string& function) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return Lookup(S().accept, function, true);
}

// The scripted verdict of a completion: success, or the fail reason.
bool Verdict(const std::string& function, int32_t* fail_reason) {
  bool outcome;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    outcome = Lookup(S().outcome, function, true);
  }
  std::lock_guard<std::mutex> lock(SG().mutex);
  auto it = SG().failReasons.find(function);
  *fail_reason = outcome ? 0 : (it == SG().failReasons.end() ? 1000 : it->second);
  return outcome;
}

// The info a request names: the subscribed sub-group, the main one for a
// null or empty name; null when there is none. Called with SG().mutex held.
sonavi_subgrp_info_t* FindLocked(ConferenceSubGroups* state, const char* name) {
  if (name == nullptr || name[0] == '\0') return state->main;
  auto it = state->table.find(name);
  return it == state->table.end() ? nullptr : it->second;
}

// A media-control request: admitted and accepted, it completes on the
// worker with the scripted verdict and applies `effect` on success.
bool MediaControl(const SubGroupRequest& request, sonavi_conference_t* conference, bool needs_subgroup_room,
                  bool refused, void* ctx, sonavi_result_cb cb, std::function<void()> effect = nullptr) {
  if (!Admit(request, conference, needs_subgroup_room) || refused || !Accepts(request.function)) return false;
  int32_t reason = 0;
  const bool outcome = Verdict(request.function, &reason);
  sonavi_conference_retain(conference);  // the request's hold, as the core's pack
  W().Post([conference, cb, ctx, outcome, effect] {
    if (outcome && effect) effect();
    if (cb != nullptr) cb(ctx, outcome ? 1 : 0);
    sonavi_conference_release(conference);
  });
  return true;
}

}  // namespace

sonavi_subgrp_peer_t* AddSubGroupPeer(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer) {
  if (subgrp == nullptr || peer == nullptr || !sonavi_peer_info_retain(peer)) return nullptr;
  sonavi_subgrp_peer_t* entry = Create<sonavi_subgrp_peer_s>("sonavi_subgrp_peer_create");
  entry->peer = peer;
  std::lock_guard<std::mutex> lock(SG().mutex);
  subgrp->peers.push_back(entry);
  return entry;
}

sonavi_subgrp_info_t* FindSubGroup(sonavi_conference_t* conference, const std::string& name) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  ConferenceSubGroups* state = ConferenceOf(conference);
  if (state == nullptr) return nullptr;
  auto it = state->table.find(name);
  return it == state->table.end() ? nullptr : it->second;
}

std::vector<const void*> LiveObjects() {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::vector<const void*> live;
  for (const auto& entry : S().counters) {
    if (entry.second.alive) live.push_back(entry.first);
  }
  return live;
}

sonavi_peer_info_t* NewPeer(const char* user_id, const char* service_id,
                            const std::vector<std::string>& subgroup_names) {
  sonavi_peer_info_t* peer = NewPeerInfo(subgroup_names);
  peer->has_user_id = user_id != nullptr;
  peer->user_id = Text(user_id);
  peer->has_service_id = service_id != nullptr;
  peer->service_id = Text(service_id);
  return peer;
}

sonavi_subgrp_info_t* NewSubGroup(const char* name, int32_t peer_update_type, int32_t video_update) {
  return MakeSubGroupInfo(name, peer_update_type, video_update);
}

bool RemoveSubGroupPeer(sonavi_subgrp_info_t* subgrp, sonavi_subgrp_peer_t* entry) {
  {
    std::lock_guard<std::mutex> lock(SG().mutex);
    auto it = std::find(subgrp->peers.begin(), subgrp->peers.end(), entry);
    if (it == subgrp->peers.end()) return false;
    subgrp->peers.erase(it);
    entry->sending_video = 0;
  }
  sonavi_subgrp_peer_release(entry);
  return true;
}

void SetConferenceGone(sonavi_conference_t* conference, bool gone) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  ConferenceOf(conference)->gone = gone;
}

void SetConferenceVideo(sonavi_conference_t* conference, bool has_video) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  ConferenceOf(conference)->hasVideo = has_video;
}

void SetFailReason(const std::string& function, int32_t fail_reason) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  SG().failReasons[function] = fail_reason;
}

void SetSendingVideo(sonavi_subgrp_peer_t* entry, bool sending) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  entry->sending_video = sending ? 1 : 0;
}

void SetSubGroupFlags(sonavi_subgrp_info_t* subgrp, bool silenced, bool auto_volume_focused) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  subgrp->silenced = silenced ? 1 : 0;
  subgrp->auto_volume_focused = auto_volume_focused ? 1 : 0;
}

void SetSubGroupRoom(sonavi_conference_t* conference, bool subgroup_room) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  ConferenceOf(conference)->subgroupRoom = subgroup_room;
}

void SetSubscribePeers(const std::string& name, const std::vector<sonavi_peer_info_t*>& peers) {
  std::vector<sonavi_peer_info_t*> held;
  for (sonavi_peer_info_t* peer : peers) {
    if (sonavi_peer_info_retain(peer)) held.push_back(peer);
  }
  std::vector<sonavi_peer_info_t*> old;
  {
    std::lock_guard<std::mutex> lock(SG().mutex);
    old.swap(SG().subscribePeers[name]);
    SG().subscribePeers[name] = held;
  }
  for (sonavi_peer_info_t* peer : old) sonavi_peer_info_release(peer);
}

void SetVolumeSetting(sonavi_subgrp_peer_t* entry, uint32_t volume) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  entry->volume_setting = volume;
}

std::vector<SubGroupRequest> SubGroupRequests() {
  std::lock_guard<std::mutex> lock(SG().mutex);
  return SG().requests;
}

}  // namespace sonavi_fake

sonavi_subgrp_info_t* sonavi_conference_subgrp_get_main(sonavi_conference_t* conference) {
  Record("sonavi_conference_subgrp_get_main");
  if (conference == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(SG().mutex);
  ConferenceSubGroups* state = ConferenceOf(conference);
  // Made on first use: PUBLIC, video update on, no name.
  if (state->main == nullptr) state->main = MakeSubGroupInfo(nullptr, 1, 1);
  return state->main;
}

bool sonavi_conference_subscribe_subgrp(sonavi_conference_t* conference, const char* name, int32_t peer_update_type,
                                        bool video_update, void* ctx, sonavi_subgrp_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_subscribe_subgrp";
  request.name = Text(name);
  request.name_null = name == nullptr;
  request.peer_update_type = peer_update_type;
  request.flag = video_update;
  if (!Admit(request, conference, true)) return false;
  if (name == nullptr || strlen(name) > 15 || !Accepts(request.function)) return false;
  sonavi_conference_retain(conference);  // the request's hold, as the core's pack
  const std::string copy = name;
  W().Post([conference, copy, peer_update_type, video_update, ctx, cb] {
    int32_t reason = 0;
    bool success = Verdict("sonavi_conference_subscribe_subgrp", &reason);
    bool already = false;
    {
      std::lock_guard<std::mutex> lock(SG().mutex);
      already = ConferenceOf(conference)->table.count(copy) != 0;
    }
    sonavi_subgrp_info_t* subgrp = nullptr;
    if (already) {
      success = false;
      reason = 4;
    } else if (success) {
      subgrp = MakeSubGroupInfo(copy.c_str(), peer_update_type, video_update ? 1 : 0);
      std::vector<sonavi_peer_info_t*> peers;
      {
        std::lock_guard<std::mutex> lock(SG().mutex);
        auto it = SG().subscribePeers.find(copy);
        if (it != SG().subscribePeers.end()) {
          peers.swap(it->second);
          SG().subscribePeers.erase(it);
        }
      }
      for (sonavi_peer_info_t* peer : peers) {
        AddSubGroupPeer(subgrp, peer);
        sonavi_peer_info_release(peer);
      }
      std::lock_guard<std::mutex> lock(SG().mutex);
      ConferenceOf(conference)->table[copy] = subgrp;  // the table holds the creating reference
    }
    if (cb != nullptr) cb(ctx, subgrp, copy.c_str(), success, reason);
    sonavi_conference_release(conference);
  });
  return true;
}

bool sonavi_conference_unsubscribe_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                          sonavi_subgrp_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_unsubscribe_subgrp";
  request.name = Text(name);
  request.name_null = name == nullptr;
  if (!Admit(request, conference, true) || !Accepts(request.function)) return false;
  sonavi_conference_retain(conference);
  const bool has_name = name != nullptr;
  const std::string copy = Text(name);
  W().Post([conference, has_name, copy, ctx, cb] {
    int32_t reason = 0;
    const bool success = Verdict("sonavi_conference_unsubscribe_subgrp", &reason);
    sonavi_subgrp_info_t* subgrp = nullptr;
    {
      std::lock_guard<std::mutex> lock(SG().mutex);
      subgrp = FindLocked(ConferenceOf(conference), has_name ? copy.c_str() : nullptr);
    }
    if (cb != nullptr) cb(ctx, subgrp, has_name ? copy.c_str() : nullptr, success, reason);
    if (success && subgrp != nullptr) {
      sonavi_subgrp_info_t* removed = nullptr;
      {
        std::lock_guard<std::mutex> lock(SG().mutex);
        auto& table = ConferenceOf(conference)->table;
        auto it = table.find(copy);
        if (has_name && it != table.end()) {
          removed = it->second;
          table.erase(it);
        }
      }
      if (removed != nullptr) sonavi_subgrp_info_release(removed);
    }
    sonavi_conference_release(conference);
  });
  return true;
}

bool sonavi_conference_subgrp_audio_send_change_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                                       sonavi_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_subgrp_audio_send_change_subgrp";
  request.name = Text(name);
  request.name_null = name == nullptr;
  return MediaControl(request, conference, true, false, ctx, cb);
}

bool sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room(sonavi_conference_t* conference, const char* name,
                                                                 void* ctx, sonavi_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room";
  request.name = Text(name);
  request.name_null = name == nullptr;
  return MediaControl(request, conference, true, false, ctx, cb);
}

bool sonavi_conference_subgrp_video_send_change_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                                       sonavi_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_subgrp_video_send_change_subgrp";
  request.name = Text(name);
  request.name_null = name == nullptr;
  bool no_video = false;
  {
    std::lock_guard<std::mutex> lock(SG().mutex);
    ConferenceSubGroups* state = ConferenceOf(conference);
    no_video = state != nullptr && !state->hasVideo;
  }
  return MediaControl(request, conference, true, no_video, ctx, cb);
}

bool sonavi_conference_subgrp_audio_recv_silence_subgrp(sonavi_conference_t* conference, const char* name,
                                                        bool silence, void* ctx, sonavi_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_subgrp_audio_recv_silence_subgrp";
  request.name = Text(name);
  request.name_null = name == nullptr;
  request.flag = silence;
  return MediaControl(request, conference, true, false, ctx, cb, [conference, request, silence] {
    std::lock_guard<std::mutex> lock(SG().mutex);
    sonavi_subgrp_info_t* subgrp =
        FindLocked(ConferenceOf(conference), request.name_null ? nullptr : request.name.c_str());
    if (subgrp != nullptr) subgrp->silenced = silence ? 1 : 0;
  });
}

bool sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(sonavi_conference_t* conference,
                                                                 const char** names, uint32_t count, void* ctx,
                                                                 sonavi_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl";
  request.count = count;
  const bool valid = count >= 1 && count <= 100 && names != nullptr;
  if (valid) {
    for (uint32_t i = 0; i < count; ++i) request.names.push_back(Text(names[i]));
  }
  return MediaControl(request, conference, true, !valid, ctx, cb, [conference, request] {
    std::lock_guard<std::mutex> lock(SG().mutex);
    ConferenceSubGroups* state = ConferenceOf(conference);
    if (state->main != nullptr) state->main->auto_volume_focused = 0;
    for (auto& entry : state->table) entry.second->auto_volume_focused = 0;
    for (const std::string& name : request.names) {
      sonavi_subgrp_info_t* subgrp = FindLocked(state, name.c_str());
      if (subgrp != nullptr) subgrp->auto_volume_focused = 1;
    }
  });
}

bool sonavi_conference_subgrp_audio_recv_disable_auto_volume_ctrl(sonavi_conference_t* conference, void* ctx,
                                                                  sonavi_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_subgrp_audio_recv_disable_auto_volume_ctrl";
  return MediaControl(request, conference, true, false, ctx, cb, [conference] {
    std::lock_guard<std::mutex> lock(SG().mutex);
    ConferenceSubGroups* state = ConferenceOf(conference);
    if (state->main != nullptr) state->main->auto_volume_focused = 0;
    for (auto& entry : state->table) entry.second->auto_volume_focused = 0;
  });
}

bool sonavi_conference_audio_recv_set_peer_volume(sonavi_conference_t* conference, const char* user_id,
                                                  const char* service_id, bool apply_to_all_subgrps,
                                                  const char* subgrp_name, uint32_t volume, void* ctx,
                                                  sonavi_result_cb cb) {
  SubGroupRequest request;
  request.function = "sonavi_conference_audio_recv_set_peer_volume";
  request.user_id = Text(user_id);
  request.service_id = Text(service_id);
  request.flag = apply_to_all_subgrps;
  request.name = Text(subgrp_name);
  request.name_null = subgrp_name == nullptr;
  request.volume = volume;
  return MediaControl(request, conference, subgrp_name != nullptr, volume > 110, ctx, cb, [conference, request] {
    std::lock_guard<std::mutex> lock(SG().mutex);
    ConferenceSubGroups* state = ConferenceOf(conference);
    std::vector<sonavi_subgrp_info_t*> targets;
    if (request.flag) {
      targets.push_back(state->main);
      for (auto& entry : state->table) targets.push_back(entry.second);
    } else {
      targets.push_back(FindLocked(state, request.name_null ? nullptr : request.name.c_str()));
    }
    for (sonavi_subgrp_info_t* subgrp : targets) {
      if (subgrp == nullptr) continue;
      for (sonavi_subgrp_peer_t* entry : subgrp->peers) {
        if (entry->peer->user_id == request.user_id && entry->peer->service_id == request.service_id) {
          entry->volume_setting = request.volume;
        }
      }
    }
  });
}

const char* sonavi_peer_info_get_service_id(sonavi_peer_info_t* peer) {
  if (peer == nullptr || !peer->has_service_id) return nullptr;
  return peer->service_id.c_str();
}

const char* sonavi_peer_info_get_user_id(sonavi_peer_info_t* peer) {
  if (peer == nullptr || !peer->has_user_id) return nullptr;
  return peer->user_id.c_str();
}

sonavi_subgrp_peer_t* sonavi_peers_array_get(sonavi_peers_array_t* array, int32_t index) {
  if (array == nullptr || index < 0 || static_cast<size_t>(index) >= array->peers.size()) return nullptr;
  return array->peers[static_cast<size_t>(index)];
}

int32_t sonavi_peers_array_get_count(sonavi_peers_array_t* array) {
  return array == nullptr ? 0 : static_cast<int32_t>(array->peers.size());
}

const char* sonavi_subgrp_info_get_name(sonavi_subgrp_info_t* subgrp) {
  if (subgrp == nullptr || !subgrp->has_name) return nullptr;
  return subgrp->name.c_str();
}

const sonavi_subgrp_options_t* sonavi_subgrp_info_get_options(sonavi_subgrp_info_t* subgrp) {
  return subgrp == nullptr ? nullptr : &subgrp->options;
}

uint8_t sonavi_subgrp_info_is_auto_volume_focused(sonavi_subgrp_info_t* subgrp) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  return subgrp == nullptr ? 0 : subgrp->auto_volume_focused;
}

uint8_t sonavi_subgrp_info_is_silenced(sonavi_subgrp_info_t* subgrp) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  return subgrp == nullptr ? 0 : subgrp->silenced;
}

sonavi_peer_info_t* sonavi_subgrp_peer_get_peer_info(sonavi_subgrp_peer_t* peer) {
  return peer == nullptr ? nullptr : peer->peer;
}

uint32_t sonavi_subgrp_peer_get_volume_setting(sonavi_subgrp_peer_t* peer) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  return peer == nullptr ? 0 : peer->volume_setting;
}

uint8_t sonavi_subgrp_peer_is_sending_video(sonavi_subgrp_peer_t* peer) {
  std::lock_guard<std::mutex> lock(SG().mutex);
  return peer == nullptr ? 0 : peer->sending_video;
}

// ---- 1:1 calls and the media of a call.

namespace sonavi_fake {
namespace {

struct CallFake {
  std::mutex mutex;  // guards every field below
  std::vector<CallStartRecord> starts;
  std::map<std::string, int32_t> startCodes;
  std::vector<CallRequest> requests;
  bool peerKnown = false;
  bool peerPaused = false;
  int32_t peerReason = 0;
  int32_t duration = 0;
  bool videoSendPaused = false;
  std::map<const void*, bool> silenced;
  int8_t sendLevel = -127;
  bool rxAvailable = true;
  float rxSample = 0.25f;
  int8_t rxLevel = -127;
  MediaCounters media;
  sonavi_iagc_level_cb iagcCb = nullptr;
  void* iagcUser = nullptr;
  std::vector<LevelEntry> levelEntries;
  std::vector<ConferenceJoinRecord> joins;
  std::vector<ShortDataRecord> shortData;
  std::string videoRequestReason;
  // The handler each started call gave, by its user pointer.
  struct Handler {
    const void* call = nullptr;
    sonavi_event_cb handler = nullptr;
    bool disconnected = false;
  };
  std::map<void*, Handler> handlers;
};

CallFake& C() {
  static CallFake* state = new CallFake();
  return *state;
}

void ResetCalls() {
  CallFake& c = C();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.starts.clear();
  c.startCodes.clear();
  c.requests.clear();
  c.peerKnown = false;
  c.peerPaused = false;
  c.peerReason = 0;
  c.duration = 0;
  c.videoSendPaused = false;
  c.silenced.clear();
  c.sendLevel = -127;
  c.rxAvailable = true;
  c.rxSample = 0.25f;
  c.rxLevel = -127;
  c.media = MediaCounters{};
  c.iagcCb = nullptr;
  c.iagcUser = nullptr;
  c.levelEntries.clear();
  c.joins.clear();
  c.shortData.clear();
  c.videoRequestReason.clear();
  c.handlers.clear();
}

// The handler recorded for every start: passes the event on to the call's
// own handler and notes its DISCONNECTED.
void RelayCallEvent(void* arg, sonavi_event_t* e) {
  sonavi_event_cb handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(C().mutex);
    auto it = C().handlers.find(arg);
    if (it == C().handlers.end()) return;
    handler = it->second.handler;
    if (e != nullptr && e->type == SONAVI_EVENT_TYPE_DISCONNECTED) it->second.disconnected = true;
  }
  if (handler != nullptr) handler(arg, e);
}

// What the core does after an accepted end: one DISCONNECTED, unless the
// call has had one (here before the end returns).
void AnswerEnd(const void* call, int32_t end_reason) {
  {
    void* arg = nullptr;
    sonavi_event_cb handler = nullptr;
    {
      std::lock_guard<std::mutex> lock(C().mutex);
      for (auto& [user, h] : C().handlers) {
        if (h.call == call && !h.disconnected) {
          h.disconnected = true;
          arg = user;
          handler = h.handler;
        }
      }
    }
    if (handler == nullptr) return;
    sonavi_event_t e{};
    e.type = SONAVI_EVENT_TYPE_DISCONNECTED;
    e.disconnected.reason = end_reason;
    handler(arg, &e);
  }
}

CallRequest Req(const char* function, const void* object, int32_t value = 0) {
  CallRequest request;
  request.function = function;
  request.object = object;
  request.value = value;
  return request;
}

void AddRequest(const CallRequest& request) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().requests.push_back(request);
}

// A control request: recorded with its arguments, then refused for a null
// object or by the script, else completed on the worker.
bool CallAsync(const char* function, const void* object, void* ctx, sonavi_result_cb cb, int32_t value = 0,
               bool flag = false, const char* text = nullptr) {
  CallRequest request;
  request.function = function;
  request.object = object;
  request.value = value;
  request.flag = flag;
  request.text = Text(text);
  request.text_null = text == nullptr;
  AddRequest(request);
  if (object == nullptr) {
    Record(function);
    return false;
  }
  return Async(function, ctx, cb);
}

bool Accepts(const char* function) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().calls.emplace_back(function);
  return Lookup(S().accept, function, S().acceptDefault);
}

int32_t StartCode(const char* function) {
  std::lock_guard<std::mutex> lock(C().mutex);
  auto it = C().startCodes.find(function);
  return it == C().startCodes.end() ? 0 : it->second;
}

void CopyCommon(CallStartRecord* r, const sonavi_video_cap_t& tx, const sonavi_video_cap_t& rx,
                sonavi_video_rx_cb vh, void* vu, const sonavi_video_cap_t& sc, sonavi_video_rx_cb sh, void* su,
                const sonavi_comm_param_t& comm, const sonavi_fs_list_t* fs, void* arg, sonavi_event_cb handler) {
  r->vid_tx_cap = tx;
  r->vid_rx_cap = rx;
  r->vid_rx_handler = vh;
  r->vid_rx_user_ptr = vu;
  r->scr_rx_cap = sc;
  r->scr_rx_handler = sh;
  r->scr_rx_user_ptr = su;
  r->comm = comm;
  r->fs_list_null = fs == nullptr;
  r->arg = arg;
  r->handler = handler != nullptr ? &RelayCallEvent : nullptr;
  if (handler != nullptr) {
    std::lock_guard<std::mutex> lock(C().mutex);
    C().handlers[arg] = CallFake::Handler{r->call, handler, false};
  }
}

int32_t MakeCall(const char* function, sonavi_call_t* call, const char* key, const sonavi_call_param_t* p) {
  Record(function);
  CallStartRecord r;
  r.function = function;
  r.call = call;
  r.key = Text(key);
  if (p != nullptr) {
    r.my_id = Text(p->my_id);
    r.my_service_id = Text(p->my_service_id);
    r.peer_id = Text(p->peer_id);
    r.peer_service_id = Text(p->peer_service_id);
    r.user_call_data = Text(p->user_call_data);
    r.peer_country_code_null = p->peer_country_code == nullptr;
    r.start_with_video = p->start_with_video;
    if (p->init_data != nullptr) r.init_data.assign(static_cast<const char*>(p->init_data), 201);
    CopyCommon(&r, p->vid_tx_cap, p->vid_rx_cap, p->vid_rx_handler, p->vid_rx_user_ptr, p->scr_rx_cap,
               p->scr_rx_handler, p->scr_rx_user_ptr, p->comm, p->fs_list, p->arg, p->handler);
  }
  std::lock_guard<std::mutex> lock(C().mutex);
  C().starts.push_back(r);
  auto it = C().startCodes.find(function);
  return it == C().startCodes.end() ? 0 : it->second;
}

void PutVideo(VideoPut* put, uint64_t tick, uint32_t width, uint32_t height, uint32_t rotation,
              const uint8_t* image) {
  ++put->count;
  put->tick = tick;
  put->width = width;
  put->height = height;
  put->rotation = rotation;
  put->image = image;
}

}  // namespace

std::vector<CallStartRecord> CallStarts() {
  std::lock_guard<std::mutex> lock(C().mutex);
  return C().starts;
}

void SetStartCode(const std::string& function, int32_t code) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().startCodes[function] = code;
}

void SetVideoRequestReason(const std::string& reason) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().videoRequestReason = reason;
}

std::vector<CallRequest> CallRequests() {
  std::lock_guard<std::mutex> lock(C().mutex);
  return C().requests;
}

void SetPeerVideoPauseState(bool known, bool paused, int32_t reason) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().peerKnown = known;
  C().peerPaused = paused;
  C().peerReason = reason;
}

void SetDuration(int32_t duration_ms) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().duration = duration_ms;
}

void SetVideoSendPaused(bool paused) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().videoSendPaused = paused;
}

void SetAudioSendLevel(int8_t level) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().sendLevel = level;
}

void SetAudioReceive(bool available, float sample, int8_t level) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().rxAvailable = available;
  C().rxSample = sample;
  C().rxLevel = level;
}

MediaCounters Media() {
  std::lock_guard<std::mutex> lock(C().mutex);
  return C().media;
}

bool FireIagcRecommend(sonavi_audio_hw_type_e type, float level) {
  sonavi_iagc_level_cb cb;
  void* user;
  {
    std::lock_guard<std::mutex> lock(C().mutex);
    cb = C().iagcCb;
    user = C().iagcUser;
  }
  if (cb == nullptr) return false;
  cb(user, type, level);
  return true;
}

}  // namespace sonavi_fake

void sonavi_comm_param_init(sonavi_comm_param_t* param) {
  if (param == nullptr) return;
  *param = sonavi_comm_param_t{};
  param->aud_tx_no_src_sec = 5;
}

void sonavi_call_param_init(sonavi_call_param_t* param) {
  if (param == nullptr) return;
  memset(param, 0, sizeof(*param));
  param->init_marker = 511;
  param->start_with_video = static_cast<uint32_t>(-1);
  param->vid_tx_cap = sonavi_video_cap_t{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 0};
  param->vid_rx_cap = param->vid_tx_cap;
  param->scr_rx_cap = param->vid_tx_cap;
  sonavi_comm_param_init(&param->comm);
}

void sonavi_call_verify_param_init(sonavi_call_verify_param_t* param) {
  if (param == nullptr) return;
  memset(param, 0, sizeof(*param));
  param->init_marker = 511;
  param->vid_tx_cap = sonavi_video_cap_t{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 0};
  param->vid_rx_cap = param->vid_tx_cap;
  param->scr_rx_cap = param->vid_tx_cap;
  sonavi_comm_param_init(&param->comm);
}

int32_t sonavi_call_make(sonavi_call_t* call, const char* access_token, const sonavi_call_param_t* param) {
  return MakeCall("sonavi_call_make", call, access_token, param);
}

int32_t sonavi_call_make_with_api_key(sonavi_call_t* call, const char* api_key, const sonavi_call_param_t* param) {
  return MakeCall("sonavi_call_make_with_api_key", call, api_key, param);
}

int32_t sonavi_call_verify(sonavi_call_t* call, const sonavi_call_verify_param_t* p) {
  Record("sonavi_call_verify");
  CallStartRecord r;
  r.function = "sonavi_call_verify";
  r.call = call;
  if (p != nullptr) {
    r.my_id = Text(p->my_id);
    r.my_service_id = Text(p->my_service_id);
    r.peer_id = Text(p->peer_id);
    r.b64_call_param = Text(p->b64_call_param);
    CopyCommon(&r, p->vid_tx_cap, p->vid_rx_cap, p->vid_rx_handler, p->vid_rx_user_ptr, p->scr_rx_cap,
               p->scr_rx_handler, p->scr_rx_user_ptr, p->comm, p->fs_list, p->arg, p->handler);
  }
  {
    std::lock_guard<std::mutex> lock(C().mutex);
    C().starts.push_back(r);
  }
  return StartCode("sonavi_call_verify");
}

bool sonavi_call_accept(sonavi_call_t* call, int32_t media, const void* init_data) {
  CallRequest request;
  request.function = "sonavi_call_accept";
  request.object = call;
  request.value = media;
  if (init_data != nullptr) request.text.assign(static_cast<const char*>(init_data), 201);
  request.text_null = init_data == nullptr;
  AddRequest(request);
  return call != nullptr && Accepts("sonavi_call_accept");
}

bool sonavi_call_finish_preparation(sonavi_call_t* call) {
  AddRequest(Req("sonavi_call_finish_preparation", call));
  return call != nullptr && Accepts("sonavi_call_finish_preparation");
}

bool sonavi_call_end(sonavi_call_t* call, int32_t end_reason) {
  CallRequest request = Req("sonavi_call_end", call);
  request.value = end_reason;
  AddRequest(request);
  const bool accepted = call != nullptr && Accepts("sonavi_call_end");
  if (accepted) AnswerEnd(call, end_reason);
  return accepted;
}

bool sonavi_call_hold(sonavi_call_t* call, const char* reason, bool pause_rx, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_call_hold", call, ctx, cb, 0, pause_rx, reason);
}

bool sonavi_call_unhold(sonavi_call_t* call, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_call_unhold", call, ctx, cb);
}

bool sonavi_call_set_audio_route(sonavi_call_t* call, int32_t route, bool flag) {
  CallRequest request = Req("sonavi_call_set_audio_route", call);
  request.value = route;
  request.flag = flag;
  AddRequest(request);
  return call != nullptr && Accepts("sonavi_call_set_audio_route");
}

bool sonavi_call_pause_video_send(sonavi_call_t* call, int32_t reason, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_call_pause_video_send", call, ctx, cb, reason);
}

bool sonavi_call_resume_video_send(sonavi_call_t* call, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_call_resume_video_send", call, ctx, cb);
}

bool sonavi_call_enable_video(void* obj, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_call_enable_video", obj, ctx, cb);
}

bool sonavi_call_disable_video(sonavi_call_t* call, int32_t reason, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_call_disable_video", call, ctx, cb, reason);
}

bool sonavi_call_req_mute_peer_audio_send(sonavi_call_t* call, bool mute, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_call_req_mute_peer_audio_send", call, ctx, cb, 0, mute);
}

bool sonavi_call_get_peer_video_pause_state(sonavi_call_t* call, bool* paused, int32_t* reason) {
  AddRequest(Req("sonavi_call_get_peer_video_pause_state", call));
  if (call == nullptr) return false;
  std::lock_guard<std::mutex> lock(C().mutex);
  if (C().peerKnown) {
    if (paused != nullptr) *paused = C().peerPaused;
    if (reason != nullptr) *reason = C().peerReason;
  }
  return true;
}

bool sonavi_call_send_short_data_to_peer(sonavi_call_t* call, const char* type, const void* data, int32_t size,
                                         void* ctx, sonavi_result_cb cb) {
  // The core refuses null data and size 0.
  if (call != nullptr && (data == nullptr || size <= 0)) {
    AddRequest(Req("sonavi_call_send_short_data_to_peer", call, size));
    Record("sonavi_call_send_short_data_to_peer");
    return false;
  }
  return CallAsync("sonavi_call_send_short_data_to_peer", call, ctx, cb, size, false, type);
}

bool sonavi_is_video_send_paused(void* obj) {
  std::lock_guard<std::mutex> lock(C().mutex);
  return obj != nullptr && C().videoSendPaused;
}

bool sonavi_silence_all_peers_audio_playout(void* obj, bool silence, void* ctx, sonavi_result_cb cb) {
  if (!CallAsync("sonavi_silence_all_peers_audio_playout", obj, ctx, cb, 0, silence)) return false;
  std::lock_guard<std::mutex> lock(C().mutex);
  C().silenced[obj] = silence;
  return true;
}

bool sonavi_is_peer_audio_silenced(void* obj) {
  std::lock_guard<std::mutex> lock(C().mutex);
  auto it = C().silenced.find(obj);
  return it != C().silenced.end() && it->second;
}

int32_t sonavi_put_audio_data(void* obj, uint32_t, bool, const void* samples, uint32_t size, int8_t* level) {
  if (level != nullptr) *level = -127;
  if (obj == nullptr || samples == nullptr) return 0;
  std::lock_guard<std::mutex> lock(C().mutex);
  ++C().media.audio_puts;
  if (level != nullptr) *level = C().sendLevel;
  return static_cast<int32_t>(size);
}

int32_t sonavi_get_audio_data(void* obj, uint32_t, bool pcm16, uint32_t count, void* buffer, uint32_t buffer_size,
                              sonavi_rx_audio_level_info_t* levels) {
  const uint32_t sampleSize = pcm16 ? 2 : 4;
  if (obj == nullptr || buffer == nullptr || buffer_size < count * sampleSize) return 0;
  if (levels != nullptr) {
    levels->level = -127;
    levels->count = 0;
  }
  std::lock_guard<std::mutex> lock(C().mutex);
  ++C().media.audio_gets;
  if (!C().rxAvailable) {
    memset(buffer, 0, static_cast<size_t>(count) * sampleSize);
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (pcm16) {
      static_cast<int16_t*>(buffer)[i] = static_cast<int16_t>(C().rxSample * 32767.0f);
    } else {
      static_cast<float*>(buffer)[i] = C().rxSample;
    }
  }
  if (levels != nullptr) {
    levels->level = C().rxLevel;
    // Pointers into the script's texts: nothing is allocated here.
    const size_t n = std::min<size_t>(C().levelEntries.size(), 499);
    for (size_t i = 0; i < n; ++i) {
      const LevelEntry& entry = C().levelEntries[i];
      levels->entries[i].user_id = entry.user_id.c_str();
      levels->entries[i].service_id = entry.service_id.c_str();
      levels->entries[i].level = entry.level;
    }
    levels->count = static_cast<int32_t>(n);
  }
  return static_cast<int32_t>(count);
}

int32_t sonavi_put_video_data(void* obj, uint64_t tick, uint32_t width, uint32_t height, uint32_t rotation,
                              const uint8_t* image) {
  if (obj == nullptr) return 0;
  std::lock_guard<std::mutex> lock(C().mutex);
  PutVideo(&C().media.video, tick, width, height, rotation, image);
  return 1;
}

int32_t sonavi_put_screen_sharing_data(void* obj, uint64_t tick, uint32_t width, uint32_t height,
                                       uint32_t rotation, const uint8_t* image) {
  if (obj == nullptr) return 0;
  std::lock_guard<std::mutex> lock(C().mutex);
  PutVideo(&C().media.screen, tick, width, height, rotation, image);
  return 1;
}

int32_t sonavi_put_aec_ref_audio_data(void* obj, uint32_t, bool, const void* samples, uint32_t size,
                                      uint8_t* status) {
  if (status != nullptr) *status = 129;
  if (obj == nullptr || samples == nullptr) return 0;
  std::lock_guard<std::mutex> lock(C().mutex);
  ++C().media.aec_puts;
  return static_cast<int32_t>(size);
}

bool sonavi_start_user_aec_ref(void* obj, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_start_user_aec_ref", obj, ctx, cb);
}

bool sonavi_stop_user_aec_ref(void* obj, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_stop_user_aec_ref", obj, ctx, cb);
}

bool sonavi_iagc_start(void* obj, float mic_level, float spk_level, void* level_user_ptr,
                       sonavi_iagc_level_cb level_cb, void* ctx, sonavi_result_cb cb) {
  CallRequest request = Req("sonavi_iagc_start", obj);
  request.level1 = mic_level;
  request.level2 = spk_level;
  AddRequest(request);
  if (obj == nullptr) return false;
  if (!Async("sonavi_iagc_start", ctx, cb)) return false;
  std::lock_guard<std::mutex> lock(C().mutex);
  C().iagcCb = level_cb;
  C().iagcUser = level_user_ptr;
  return true;
}

bool sonavi_iagc_inform_hw_level(void* obj, sonavi_audio_hw_type_e type, float level, void*, sonavi_result_cb) {
  CallRequest request = Req("sonavi_iagc_inform_hw_level", obj);
  request.value = type;
  request.level1 = level;
  AddRequest(request);
  return obj != nullptr && Accepts("sonavi_iagc_inform_hw_level");
}

bool sonavi_start_screen_sharing(void* obj, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_start_screen_sharing", obj, ctx, cb);
}

bool sonavi_stop_screen_sharing(void* obj, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_stop_screen_sharing", obj, ctx, cb);
}

bool sonavi_stop_screen_sharing_with_reason(void* obj, int32_t reason, void* ctx, sonavi_result_cb cb) {
  return CallAsync("sonavi_stop_screen_sharing_with_reason", obj, ctx, cb, reason);
}

int32_t sonavi_get_duration(void* obj) {
  if (obj == nullptr) return -1;
  std::lock_guard<std::mutex> lock(C().mutex);
  return C().duration;
}

struct sonavi_dbg_mon_info_s {
  char text[64];
};

sonavi_dbg_mon_info_t* sonavi_get_dbg_mon_info(void* obj) {
  static sonavi_dbg_mon_info_s info{"[call] net=wifi (fake)"};
  return obj != nullptr ? &info : nullptr;
}

int32_t sonavi_dbg_mon_format(char* buffer, size_t size, const sonavi_dbg_mon_info_t* info) {
  if (buffer == nullptr || size == 0 || info == nullptr) return 0;
  const size_t length = std::min(strlen(info->text), size - 1);
  memcpy(buffer, info->text, length);
  buffer[length] = '\0';
  return static_cast<int32_t>(length);
}

int32_t sonavi_audio_level_to_percent(int8_t level) {
  const int32_t x = level + 127;
  if (x >= 80) return x * 87 / 47 - 135;
  if (x > 40) return (x - 40) / 6;
  return 0;
}

// ---- Conferences.

namespace sonavi_fake {

std::vector<ConferenceJoinRecord> ConferenceJoins() {
  std::lock_guard<std::mutex> lock(C().mutex);
  return C().joins;
}

std::vector<ShortDataRecord> ShortDataRequests() {
  std::lock_guard<std::mutex> lock(C().mutex);
  return C().shortData;
}

void SetPeerFacts(sonavi_peer_info_t* peer, const PeerFacts& facts) {
  if (peer == nullptr) return;
  std::lock_guard<std::mutex> lock(C().mutex);
  peer->facts = facts;
}

void SetAudioLevelEntries(const std::vector<LevelEntry>& entries) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().levelEntries = entries;
}

namespace {

int32_t JoinConference(const char* function, sonavi_conference_t* conference, const char* key,
                       const sonavi_conference_param_t* p) {
  Record(function);
  ConferenceJoinRecord r;
  r.function = function;
  r.conference = conference;
  r.key = Text(key);
  if (p != nullptr) {
    r.magic = p->magic;
    r.my_id = Text(p->my_id);
    r.my_service_id = Text(p->my_service_id);
    r.my_country_code = Text(p->my_country_code);
    r.room_id = Text(p->room_id);
    r.room_service_id = Text(p->room_service_id);
    r.user_conf_data = Text(p->user_conf_data);
    r.type = p->type;
    r.start_with_video = p->start_with_video;
    r.disable_auto_disconn_on_bad_net = p->disable_auto_disconn_on_bad_net;
    r.vid_param = p->vid_param;
    r.scrn_shr_param = p->scrn_shr_param;
    r.comm_param = p->comm_param;
    r.fs_list_null = p->fs_list == nullptr;
    r.arg = p->arg;
    r.handler = p->handler;
  }
  std::lock_guard<std::mutex> lock(C().mutex);
  C().joins.push_back(r);
  auto it = C().startCodes.find(function);
  return it == C().startCodes.end() ? 0 : it->second;
}

// The contract of sonavi_mute_audio_send for the pause and resume of my
// video: the share pair is answered only when sharing was asked.
bool ShareAsync(const char* function, const void* object, int32_t value, bool share, void* ctx, sonavi_result_cb cb,
                void* share_ctx, sonavi_result_cb share_cb) {
  if (!CallAsync(function, object, ctx, cb, value, share)) return false;
  if (share && share_cb != nullptr) {
    bool outcome;
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      outcome = Lookup(S().outcome, std::string(function) + ".share", true);
    }
    Post([share_cb, share_ctx, outcome] { share_cb(share_ctx, outcome ? 1 : 0); });
  }
  return true;
}

}  // namespace
}  // namespace sonavi_fake

void sonavi_conference_param_init(sonavi_conference_param_t* param) {
  if (param == nullptr) return;
  memset(param, 0, sizeof(*param));
  const uint32_t unset = static_cast<uint32_t>(-1);
  void* unsetPtr = nullptr;
  memset(&unsetPtr, 0xff, sizeof(unsetPtr));
  param->magic = 511;
  param->my_country_code = static_cast<const char*>(unsetPtr);
  param->user_conf_data = static_cast<const char*>(unsetPtr);
  param->type = -1;
  param->start_with_video = -1;
  param->disable_auto_disconn_on_bad_net = -1;
  param->vid_param.tx_capa = sonavi_video_cap_t{unset, unset, unset};
  param->vid_param.rx_prefer_video_hw_codec = -1;
  param->vid_param.user_ptr = unsetPtr;
  param->scrn_shr_param.tx_capa = sonavi_video_cap_t{unset, unset, unset};
  param->scrn_shr_param.user_ptr = unsetPtr;
  param->comm_param = sonavi_comm_param_t{-1, -1, unset, unset, -1};
  param->fs_list = static_cast<sonavi_fs_list_t*>(unsetPtr);
}

int32_t sonavi_conference_join(sonavi_conference_t* conference, const char* access_token,
                               const sonavi_conference_param_t* param) {
  return sonavi_fake::JoinConference("sonavi_conference_join", conference, access_token, param);
}

int32_t sonavi_conference_join_with_api_key(sonavi_conference_t* conference, const char* api_key,
                                            const sonavi_conference_param_t* param) {
  return sonavi_fake::JoinConference("sonavi_conference_join_with_api_key", conference, api_key, param);
}

int32_t sonavi_conference_leave(sonavi_conference_t* conference, int32_t end_reason) {
  sonavi_fake::CallRequest request = sonavi_fake::Req("sonavi_conference_leave", conference, end_reason);
  sonavi_fake::AddRequest(request);
  return conference != nullptr && sonavi_fake::Accepts("sonavi_conference_leave") ? 0 : -1;
}

bool sonavi_conference_hold(sonavi_conference_t* conference, const char* reason, void* ctx, sonavi_result_cb cb) {
  return sonavi_fake::CallAsync("sonavi_conference_hold", conference, ctx, cb, 0, false, reason);
}

bool sonavi_conference_unhold(sonavi_conference_t* conference, void* ctx, sonavi_result_cb cb) {
  return sonavi_fake::CallAsync("sonavi_conference_unhold", conference, ctx, cb);
}

bool sonavi_conference_pause_video_send(sonavi_conference_t* conference, int32_t reason, bool share, void* ctx,
                                        sonavi_result_cb cb, void* share_ctx, sonavi_result_cb share_cb) {
  return sonavi_fake::ShareAsync("sonavi_conference_pause_video_send", conference, reason, share, ctx, cb, share_ctx,
                                 share_cb);
}

bool sonavi_conference_resume_video_send(sonavi_conference_t* conference, bool share, void* ctx, sonavi_result_cb cb,
                                         void* share_ctx, sonavi_result_cb share_cb) {
  return sonavi_fake::ShareAsync("sonavi_conference_resume_video_send", conference, 0, share, ctx, cb, share_ctx,
                                 share_cb);
}

namespace sonavi_fake {
namespace {

// A conference request addressed to a peer: recorded with both ids (and
// the sub-group name), then refused for a null object or by the script.
bool PeerAsync(const char* function, const void* object, const char* user_id, const char* service_id, bool flag,
               void* ctx, sonavi_result_cb cb) {
  CallRequest request;
  request.function = function;
  request.object = object;
  request.flag = flag;
  request.text = Text(user_id);
  request.text_null = user_id == nullptr;
  request.text2 = Text(service_id);
  request.text2_null = service_id == nullptr;
  AddRequest(request);
  if (object == nullptr) {
    Record(function);
    return false;
  }
  return Async(function, ctx, cb);
}

}  // namespace
}  // namespace sonavi_fake

bool sonavi_conference_req_mute_peer_audio_send(sonavi_conference_t* conference, bool mute, const char* user_id,
                                                const char* service_id, void* ctx, sonavi_result_cb cb) {
  return sonavi_fake::PeerAsync("sonavi_conference_req_mute_peer_audio_send", conference, user_id, service_id, mute,
                                ctx, cb);
}

bool sonavi_conference_pause_rx_screen_sharing(sonavi_conference_t* conference, const char* user_id,
                                               const char* service_id, void* ctx, sonavi_result_cb cb) {
  return sonavi_fake::PeerAsync("sonavi_conference_pause_rx_screen_sharing", conference, user_id, service_id, false,
                                ctx, cb);
}

bool sonavi_conference_resume_rx_screen_sharing(sonavi_conference_t* conference, const char* user_id,
                                                const char* service_id, void* ctx, sonavi_result_cb cb) {
  return sonavi_fake::PeerAsync("sonavi_conference_resume_rx_screen_sharing", conference, user_id, service_id,
                                false, ctx, cb);
}

bool sonavi_conference_req_video_data(sonavi_conference_t* conference, const char* user_id, const char* service_id,
                                      const char* subgrp_name, int32_t flag, int32_t resolution, void* ctx,
                                      sonavi_req_video_data_cb cb) {
  using namespace sonavi_fake;
  const char* function = "sonavi_conference_req_video_data";
  CallRequest request;
  request.function = function;
  request.object = conference;
  request.value = flag;
  request.value2 = resolution;
  request.text = Text(user_id);
  request.text_null = user_id == nullptr;
  request.text2 = Text(service_id);
  request.text2_null = service_id == nullptr;
  request.text3 = Text(subgrp_name);
  request.text3_null = subgrp_name == nullptr;
  AddRequest(request);
  bool accepted;
  bool outcome;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().calls.emplace_back(function);
    accepted = conference != nullptr && Lookup(S().accept, function, S().acceptDefault);
    outcome = Lookup(S().outcome, function, true);
  }
  if (!accepted) return false;
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(C().mutex);
    reason = C().videoRequestReason;
  }
  if (cb != nullptr) {
    W().Post([=] {
      cb(ctx, request.text_null ? nullptr : request.text.c_str(), request.text2_null ? nullptr : request.text2.c_str(),
         request.text3_null ? nullptr : request.text3.c_str(), outcome, reason.empty() ? nullptr : reason.c_str());
    });
  }
  return true;
}

bool sonavi_conference_enable_video(sonavi_conference_t* conference, int32_t reason, void* ctx, sonavi_result_cb cb) {
  return sonavi_fake::CallAsync("sonavi_conference_enable_video", conference, ctx, cb, reason);
}

bool sonavi_conference_send_short_data_to_peer(sonavi_conference_t* conference,
                                               const sonavi_short_data_target_t* targets, int32_t count,
                                               const char* type, const void* data, int32_t size, void* ctx,
                                               sonavi_result_cb cb) {
  sonavi_fake::ShortDataRecord r;
  r.conference = conference;
  r.targets_null = targets == nullptr;
  r.count = count;
  for (int32_t i = 0; targets != nullptr && i < count; ++i) {
    r.targets.emplace_back(Text(targets[i].user_id), Text(targets[i].service_id));
  }
  r.type = Text(type);
  r.type_null = type == nullptr;
  r.data = data;
  r.size = size;
  {
    std::lock_guard<std::mutex> lock(sonavi_fake::C().mutex);
    sonavi_fake::C().shortData.push_back(r);
  }
  // The core refuses null data and size 0.
  if (conference != nullptr && (data == nullptr || size <= 0)) {
    Record("sonavi_conference_send_short_data_to_peer");
    return false;
  }
  return sonavi_fake::CallAsync("sonavi_conference_send_short_data_to_peer", conference, ctx, cb, count, false, type);
}

bool sonavi_conference_set_audio_route(sonavi_conference_t* conference, int32_t route, bool flag) {
  sonavi_fake::CallRequest request = sonavi_fake::Req("sonavi_conference_set_audio_route", conference, route);
  request.flag = flag;
  sonavi_fake::AddRequest(request);
  return conference != nullptr && sonavi_fake::Accepts("sonavi_conference_set_audio_route");
}

bool sonavi_conference_audio_send_set_high_priority(sonavi_conference_t* conference, bool flag, void* ctx,
                                                    sonavi_result_cb cb) {
  return sonavi_fake::CallAsync("sonavi_conference_audio_send_set_high_priority", conference, ctx, cb, 0, flag);
}

int32_t sonavi_peer_info_get_media_type(sonavi_peer_info_t* peer) {
  std::lock_guard<std::mutex> lock(sonavi_fake::C().mutex);
  return peer == nullptr ? 0 : (peer->facts.media_type & 3);
}

uint8_t sonavi_peer_info_get_data_sess_support(sonavi_peer_info_t* peer) {
  std::lock_guard<std::mutex> lock(sonavi_fake::C().mutex);
  return peer != nullptr && peer->facts.data_sess_support ? 1 : 0;
}

uint8_t sonavi_peer_info_get_mic_muted(sonavi_peer_info_t* peer) {
  std::lock_guard<std::mutex> lock(sonavi_fake::C().mutex);
  return peer != nullptr && peer->facts.mic_muted ? 1 : 0;
}

bool sonavi_peer_info_has_presentation_stream(sonavi_peer_info_t* peer) {
  std::lock_guard<std::mutex> lock(sonavi_fake::C().mutex);
  return peer != nullptr && peer->facts.presentation;
}

bool sonavi_peer_info_get_hold_status(sonavi_peer_info_t* peer, uint8_t* on_hold, const char** reason) {
  std::lock_guard<std::mutex> lock(sonavi_fake::C().mutex);
  if (peer == nullptr || on_hold == nullptr) return false;
  *on_hold = peer->facts.on_hold ? 1 : 0;
  if (reason != nullptr) *reason = peer->facts.hold_reason.empty() ? nullptr : peer->facts.hold_reason.c_str();
  return true;
}

bool sonavi_peer_info_get_video_pause_status(sonavi_peer_info_t* peer, uint8_t* paused, int32_t* reason) {
  std::lock_guard<std::mutex> lock(sonavi_fake::C().mutex);
  if (peer == nullptr || paused == nullptr) return false;
  *paused = peer->facts.video_paused ? 1 : 0;
  if (reason != nullptr) *reason = peer->facts.pause_reason;
  return true;
}
