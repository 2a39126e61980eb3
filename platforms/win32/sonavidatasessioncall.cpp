#include "sonavidatasessioncall.h"

#include "sonavidefine.h"

namespace Sonavi {

namespace {

const char* const kOrigins[] = SONAVI_DATA_SESSION_ORIGINS("DataSessionCall");
static_assert(sizeof(kOrigins) / sizeof(kOrigins[0]) == 11, "one origin per operation");

}  // namespace

DataSessionCall* DataSessionCall::Create(sonavi_call_t* pCoreCall) {
  SNV_LOG_ENTER("Sonavi::DataSessionCall::Create");
  return new DataSessionCall(pCoreCall);
}

DataSessionCall::DataSessionCall(sonavi_call_t* pCoreCall) : DataSessionBase(kOrigins, true) {
  SNV_LOG_ENTER("Sonavi::DataSessionCall::DataSessionCall");
  if (pCoreCall == nullptr) return;
  if (!sonavi_call_retain(pCoreCall)) {
    SNV_LOG_ERROR("Sonavi::DataSessionCall::DataSessionCall", "Core instance retain failed");
    return;
  }
  _Attach(pCoreCall, "Sonavi::DataSessionCall::DataSessionCall");
}

DataSessionCall::~DataSessionCall() {
  SNV_LOG_ENTER("Sonavi::DataSessionCall::~DataSessionCall");
  _Detach();
  if (m_pCoreInstance != nullptr) sonavi_call_release(static_cast<sonavi_call_t*>(m_pCoreInstance));
  m_pCoreInstance = nullptr;
}

bool DataSessionCall::GetDataSessionCapability() {
  osm::RecursiveMutexLock lock(_Lock());
  SNV_LOG_ENTER(_Origin(kOpGetDataSessionCapability));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpGetDataSessionCapability), "Core instance is null");
    return false;
  }
  if (!sonavi_call_get_data_sess_capability(static_cast<sonavi_call_t*>(m_pCoreInstance))) {
    SNV_LOG_ERROR(_Origin(kOpGetDataSessionCapability), "Core api returned false");
    return false;
  }
  return true;
}

bool DataSessionCall::GetDataSessionChangeDestination(int32_t, const char*, const char*, void*, IResultHandler*) {
  SNV_LOG_ENTER(_Origin(kOpGetDataSessionChangeDestination));
  SNV_LOG_ERROR(_Origin(kOpGetDataSessionChangeDestination), "No implementation");
  return false;
}

}  // namespace Sonavi
