#include "sonavilogstorage.h"

#include "sonavidefine.h"

namespace Sonavi {

LogStorage::LogStorage(sonavi_log_storage_t* pCoreStorage, ELogStorageType eType, uint64_t nSize)
    : m_pCoreStorage(pCoreStorage), m_eType(eType), m_nSize(nSize) {
  SNV_LOG_ENTER("Sonavi::LogStorage::LogStorage");
}

LogStorage::~LogStorage() {
  SNV_LOG_ENTER("Sonavi::LogStorage::~LogStorage");
  sonavi_log_storage_release(m_pCoreStorage);
}

uint32_t LogStorage::AddRef() { return static_cast<uint32_t>(m_nRefCount.fetch_add(1) + 1); }

LogStorageInterface* LogStorage::Create(ELogStorageType eType, uint64_t nSize) {
  SNV_LOG_ENTER("Sonavi::LogStorage::Create");
  sonavi_log_storage_t* core = sonavi_log_storage_create(eType, nSize);
  if (core == nullptr) {
    SNV_LOG_ERROR("Sonavi::LogStorage::Create", "log storage create failed");
    return nullptr;
  }
  // The object keeps a reference of its own; the creation reference is
  // dropped here so the core storage ends with the object's last Release.
  if (!sonavi_log_storage_retain(core)) {
    sonavi_log_storage_release(core);
    SNV_LOG_ERROR("Sonavi::LogStorage::Create", "log storage create failed");
    return nullptr;
  }
  LogStorage* storage = new LogStorage(core, eType, nSize);
  sonavi_log_storage_release(core);
  return storage;
}

uint64_t LogStorage::Flush(bool bCompressWithZlib, void* pBuffer, size_t nBufferSize) {
  SNV_LOG_ENTER("Sonavi::LogStorage::Flush");
  if (m_pCoreStorage == nullptr) {
    SNV_LOG_ERROR("Sonavi::LogStorage::Flush", "Core instance is null");
    return 0;
  }
  SNV_LOG_INFO("Sonavi::LogStorage::Flush", "bCompressWithZlib : " << bCompressWithZlib << "pBuffer : " << pBuffer
                                                                    << " buffer size: " << nBufferSize);
  // A missing buffer would have the core write through null and drop the
  // entries; refuse it and keep them.
  if (pBuffer == nullptr && nBufferSize != 0) {
    SNV_LOG_ERROR("Sonavi::LogStorage::Flush", "pBuffer is null");
    return 0;
  }
  return sonavi_log_storage_flush(m_pCoreStorage, bCompressWithZlib, pBuffer, nBufferSize);
}

ELogStorageType LogStorage::GetType() { return m_eType; }

uint32_t LogStorage::Release() {
  const int32_t count = m_nRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

}  // namespace Sonavi
