# Runtime benchmarks: pool take+free and hash-map lookup.
if(TARGET osm_runtime)
  kestov_add_bench(NAME runtime_mempool_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_mempool_bench.cpp LIBS osm_runtime)
  kestov_add_bench(NAME runtime_hashmap_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_hashmap_bench.cpp LIBS osm_runtime)
endif()
