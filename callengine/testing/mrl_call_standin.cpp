// Stand-in of the call's network-change entry point for test programs (see
// mrl_call_standin.h). Never linked into a product library.
#include "callengine/testing/mrl_call_standin.h"

#include <map>
#include <mutex>
#include <string>

#include "runtime/osm_error.h"

namespace {

struct Record {
  int32_t changes = 0;
  int32_t last_reason = -1;
  int32_t refuse_subcode = 0;
  std::string refuse_text;
};

std::mutex g_lock;
std::map<const mrl_call_t*, Record> g_records;  // by call; a call's entry is dropped with it

}  // namespace

bool _mrl_call_set_network_changed(mrl_call_t* call, int32_t reason, osm_error_t* err) {
  if (!call) {
    if (err) osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  std::lock_guard<std::mutex> g(g_lock);
  Record& r = g_records[call];
  ++r.changes;
  r.last_reason = reason;
  if (r.refuse_subcode != 0) {
    if (err) osm_error_set(err, 500, r.refuse_subcode, "%s", r.refuse_text.c_str());
    return false;
  }
  return true;
}

void mrl_call_standin_refuse_network_change(mrl_call_t* call, int32_t subcode, const char* text) {
  std::lock_guard<std::mutex> g(g_lock);
  Record& r = g_records[call];
  r.refuse_subcode = subcode;
  r.refuse_text = text ? text : "";
}

int32_t mrl_call_standin_network_changes(mrl_call_t* call) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_records.find(call);
  return it == g_records.end() ? 0 : it->second.changes;
}

int32_t mrl_call_standin_last_reason(mrl_call_t* call) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_records.find(call);
  return it == g_records.end() ? -1 : it->second.last_reason;
}

void mrl_call_standin_forget(mrl_call_t* call) {
  std::lock_guard<std::mutex> g(g_lock);
  g_records.erase(call);
}
