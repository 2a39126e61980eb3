// The exported log storage over the core's storage.
#include "sonavilogstorage.h"

#include <gtest/gtest.h>

#include <string>

#include "sonavi_core_fake.h"

namespace Sonavi {
namespace {

// Each test starts with an empty record in the fake core, drives the exported object, then checks
// what the fake saw: calls, flushes, log entries and reference counts.
class LogStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { sonavi_fake::Reset(); }

  // The core storage the last create handed out.
  static const void* CoreStorage() {
    // The handle is known only from a recorded flush, so a test must call Flush once before
    // asking; without one the result is null. The first record wins, which is enough while a test
    // makes a single storage.
    for (const auto& flush : sonavi_fake::Flushes()) return flush.storage;
    return nullptr;
  }
};

TEST_F(LogStorageTest, CreateRefusedGivesNullAndOneError) {
  sonavi_fake::SetFail("sonavi_log_storage_create", true);
  EXPECT_EQ(LogStorage::Create(LOG_STORAGE_TYPE_DEFAULT, 4096), nullptr);
  const auto logs = sonavi_fake::Logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().level, 2);
  EXPECT_EQ(logs.back().text, "[ERROR] Sonavi::LogStorage::Create(): log storage create failed");
}

// The core storage exists by the time the retain fails, so Create must give it back: the release
// has to be the last call the core sees.
TEST_F(LogStorageTest, RetainRefusedGivesNullAndFreesTheCoreStorage) {
  sonavi_fake::SetFail("sonavi_log_storage_retain", true);
  EXPECT_EQ(LogStorage::Create(LOG_STORAGE_TYPE_DEFAULT, 4096), nullptr);
  const auto calls = sonavi_fake::Calls();
  EXPECT_EQ(calls.back(), "sonavi_log_storage_release");
}

TEST_F(LogStorageTest, CountsAndTheCoreStorageEndsWithTheObject) {
  LogStorageInterface* storage = LogStorage::Create(LOG_STORAGE_TYPE_DEFAULT, 4096);
  ASSERT_NE(storage, nullptr);
  char buffer[8];
  storage->Flush(false, buffer, sizeof(buffer));
  const void* core = CoreStorage();
  ASSERT_NE(core, nullptr);
  // The creation reference is not kept: the object holds exactly one.
  EXPECT_EQ(sonavi_fake::Counters(core).references, 1);

  EXPECT_EQ(storage->AddRef(), 2u);
  EXPECT_EQ(storage->Release(), 1u);
  EXPECT_TRUE(sonavi_fake::Counters(core).alive);
  // At 0 the object is gone; from here on only the core handle is used, as a key into the fake's
  // counters.
  EXPECT_EQ(storage->Release(), 0u);
  EXPECT_FALSE(sonavi_fake::Counters(core).alive);
  const auto logs = sonavi_fake::Logs();
  EXPECT_EQ(logs.back().text, "[INFO] Sonavi::LogStorage::~LogStorage():  in ");
}

TEST_F(LogStorageTest, GetTypeReturnsTheCreationType) {
  for (int32_t type : {0, 1, 2, 77}) {
    LogStorageInterface* storage = LogStorage::Create(static_cast<ELogStorageType>(type), 1024);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->GetType(), type);
    storage->Release();
  }
}

TEST_F(LogStorageTest, FlushHandsArgumentsThroughAndDrains) {
  LogStorageInterface* storage = LogStorage::Create(LOG_STORAGE_TYPE_DEFAULT, 4096);
  ASSERT_NE(storage, nullptr);
  char probe[1];
  // Size 0 takes nothing out but still reaches the core, which makes the handle known before
  // content is set.
  storage->Flush(false, probe, 0);
  const void* core = CoreStorage();
  sonavi_fake::SetStorageContent(core, "first line\nsecond line\n");

  char buffer[64] = {};
  sonavi_fake::ClearLogs();
  // 11 bytes for the first line and 12 for the second, newlines included, make 23; no terminator
  // is counted.
  EXPECT_EQ(storage->Flush(true, buffer, sizeof(buffer)), 23u);
  EXPECT_EQ(std::string(buffer, 23), "first line\nsecond line\n");
  const auto flushes = sonavi_fake::Flushes();
  EXPECT_TRUE(flushes.back().compress);
  EXPECT_EQ(flushes.back().buffer, buffer);
  EXPECT_EQ(flushes.back().size, sizeof(buffer));
  const auto logs = sonavi_fake::Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].text, "[INFO] Sonavi::LogStorage::Flush():  in ");
  // rfind limited to position 0 is a prefix test. The pointer printed next differs between runs,
  // so only the text around it is compared.
  EXPECT_EQ(logs[1].text.rfind("[INFO] Sonavi::LogStorage::Flush(): bCompressWithZlib : 1pBuffer : ", 0), 0u)
      << logs[1].text;
  EXPECT_NE(logs[1].text.find(" buffer size: 64"), std::string::npos);

  // Nothing new in between: the second flush writes nothing.
  EXPECT_EQ(storage->Flush(false, buffer, sizeof(buffer)), 0u);
  storage->Release();
}

TEST_F(LogStorageTest, FlushWithoutBufferKeepsTheEntries) {
  LogStorageInterface* storage = LogStorage::Create(LOG_STORAGE_TYPE_DEFAULT, 4096);
  ASSERT_NE(storage, nullptr);
  // The null check comes before the core call: no flush is recorded, so nothing can have been
  // drained.
  EXPECT_EQ(storage->Flush(false, nullptr, 100), 0u);
  EXPECT_TRUE(sonavi_fake::Flushes().empty());
  EXPECT_EQ(sonavi_fake::Logs().back().text, "[ERROR] Sonavi::LogStorage::Flush(): pBuffer is null");
  storage->Release();
}

}  // namespace
}  // namespace Sonavi
