#include "sonavidatasessionconference.h"

#include "sonavidefine.h"

namespace Sonavi {

namespace {

const char* const kOrigins[] = SONAVI_DATA_SESSION_ORIGINS("DataSessionConference");
static_assert(sizeof(kOrigins) / sizeof(kOrigins[0]) == 11, "one origin per operation");

}  // namespace

DataSessionConference* DataSessionConference::Create(sonavi_conference_t* pCoreConference) {
  SNV_LOG_ENTER("Sonavi::DataSessionConference::Create");
  return new DataSessionConference(pCoreConference);
}

DataSessionConference::DataSessionConference(sonavi_conference_t* pCoreConference)
    : DataSessionBase(kOrigins, false) {
  SNV_LOG_ENTER("Sonavi::DataSessionConference::DataSessionConference");
  if (pCoreConference == nullptr) return;
  if (!sonavi_conference_retain(pCoreConference)) {
    SNV_LOG_ERROR("Sonavi::DataSessionConference::DataSessionConference", "Core instance retain failed");
    return;
  }
  _Attach(pCoreConference, "Sonavi::DataSessionConference::DataSessionConference");
}

DataSessionConference::~DataSessionConference() {
  SNV_LOG_ENTER("Sonavi::DataSessionConference::~DataSessionConference");
  _Detach();
  if (m_pCoreInstance != nullptr) sonavi_conference_release(static_cast<sonavi_conference_t*>(m_pCoreInstance));
  m_pCoreInstance = nullptr;
}

bool DataSessionConference::GetDataSessionCapability() {
  SNV_LOG_ENTER(_Origin(kOpGetDataSessionCapability));
  SNV_LOG_ERROR(_Origin(kOpGetDataSessionCapability), "No implementation");
  return false;
}

bool DataSessionConference::GetDataSessionChangeDestination(int32_t nStreamId, const char* szDestUserId,
                                                            const char* szDestServiceId, void* pUserData,
                                                            IResultHandler* pHandler) {
  osm::RecursiveMutexLock lock(_Lock());
  SNV_LOG_ENTER(_Origin(kOpGetDataSessionChangeDestination));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpGetDataSessionChangeDestination), "Core instance is null");
    return false;
  }
  SResultHandlerParam* pRecord = new SResultHandlerParam{pHandler, pUserData, false};
  if (!sonavi_conference_data_sess_change_dest(static_cast<sonavi_conference_t*>(m_pCoreInstance),
                                               static_cast<uint32_t>(nStreamId), szDestUserId, szDestServiceId,
                                               pRecord, &DataSessionResultCallback)) {
    delete pRecord;
    SNV_LOG_ERROR(_Origin(kOpGetDataSessionChangeDestination), "Core api returned false");
    return false;
  }
  return true;
}

}  // namespace Sonavi
