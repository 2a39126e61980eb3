// The exported log storage: an in-memory store of the SDK's recent log
// output kept by the core, which the application drains into its own buffer
// (optionally zlib-compressed). Made through SonaviManager::CreateLogStorage.
#pragma once

#include <atomic>

#include "sonavi_classes.h"
#include "sdk/core/sonavicore.h"

namespace Sonavi {

class LogStorage final : public LogStorageInterface {
 public:
  // A new storage with one reference, or null when the core refuses one.
  static LogStorageInterface* Create(ELogStorageType eType, uint64_t nSize);

  uint32_t AddRef() override;
  uint32_t Release() override;
  // Bytes written into the buffer; 0 on failure.
  uint64_t Flush(bool bCompressWithZlib, void* pBuffer, size_t nBufferSize) override;
  ELogStorageType GetType() override;

 private:
  LogStorage(sonavi_log_storage_t* pCoreStorage, ELogStorageType eType, uint64_t nSize);
  ~LogStorage();

  sonavi_log_storage_t* m_pCoreStorage;  // one reference of this object
  ELogStorageType m_eType;
  [[maybe_unused]] uint64_t m_nSize;  // capacity in bytes given at creation
  std::atomic<int32_t> m_nRefCount{1};
};

}  // namespace Sonavi
