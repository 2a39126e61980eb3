#include "signalling/proto/qrn_pb_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "quarn_types.pb.h"
#include "runtime/osm_mem.h"

TEST(QrnPbAllocator, RuntimeBlocksAlignedInNoZone) {
  for (size_t size : {1u, 3u, 8u, 100u, 4096u}) {
    void* p = qrn_pb_allocator_alloc(nullptr, size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
    EXPECT_EQ(osm_mem_get_size(p), size);
    EXPECT_EQ(osm_mem_get_zone(p), nullptr);
    memset(p, 0xa5, size);
    qrn_pb_allocator_free(nullptr, p);
  }
  qrn_pb_allocator_free(nullptr, nullptr);  // ignored
}

// The record unpacks a message whose every part is a runtime block, and
// frees it whole (ASan reports any leak or foreign free).
TEST(QrnPbAllocator, RecordUnpacksAndFrees) {
  EXPECT_EQ(qrn_pb_allocator.alloc, qrn_pb_allocator_alloc);
  EXPECT_EQ(qrn_pb_allocator.free, qrn_pb_allocator_free);
  EXPECT_EQ(qrn_pb_allocator.allocator_data, nullptr);
  const uint8_t bytes[] = {0x08, 0x01, 0x1a, 0x03, '1', '.', '2', 0x22, 0x02, '1', '0'};
  QuarnAddr* a = quarn_addr__unpack(&qrn_pb_allocator, sizeof bytes, bytes);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ver, QUARN_ADDR__IP_VER__V6);
  EXPECT_STREQ(a->ip, "1.2");
  EXPECT_STREQ(a->ports, "10");
  EXPECT_EQ(osm_mem_get_size(a), sizeof(QuarnAddr));
  EXPECT_EQ(osm_mem_get_size(a->ip), 4u);
  quarn_addr__free_unpacked(a, &qrn_pb_allocator);
}
