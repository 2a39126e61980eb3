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
// Whether the named asynchronous function accepts its request (default
// true) and the outcome its callbacks report (default true).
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

// ---- Worker.
// Waits until every queued completion has run.
void WaitIdle();
std::thread::id WorkerThreadId();
// Queues a task on the worker thread (completions use it).
void Post(std::function<void()> task);

}  // namespace sonavi_fake
