# Runtime benchmarks: pool take+free and hash-map lookup.
if(TARGET osm_runtime)
  kestov_add_bench(NAME runtime_mempool_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_mempool_bench.cpp LIBS osm_runtime)
  kestov_add_bench(NAME runtime_hashmap_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_hashmap_bench.cpp LIBS osm_runtime)
  kestov_add_bench(NAME runtime_log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_log_bench.cpp LIBS osm_runtime)
  kestov_add_bench(NAME runtime_workqueue_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_workqueue_bench.cpp LIBS osm_runtime)
  kestov_add_bench(NAME runtime_taskqueue_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_taskqueue_bench.cpp LIBS osm_runtime)
  # Datagrams received per second through the completion port (one socket).
  kestov_add_bench(NAME runtime_socket_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_socket_bench.cpp LIBS osm_runtime)
endif()
# The THREAD task queue and the UDP round trip through the completion port,
# each against its outside peers in the same process (prints ratios).
if(TARGET osm_runtime)
  include(${CMAKE_CURRENT_LIST_DIR}/peers.cmake)
  kestov_add_bench(NAME runtime_queue_peers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_queue_peers_bench.cpp
                   LIBS osm_runtime kestov_bench_peers)
  kestov_add_bench(NAME runtime_socket_peers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_socket_peers_bench.cpp
                   LIBS osm_runtime kestov_bench_peers)
endif()
