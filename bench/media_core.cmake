# Media engine core benchmarks: frame create/release from a warm zone, posted
# engine tasks, frame stream buffer insert + pop, a frame through a media line
# of three pass-through nodes, module control dispatch.
if(TARGET cir_core AND TARGET cir_util)
  kestov_add_bench(NAME media_core_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_core_bench.cpp
    LIBS cir_util cir_core)
endif()
# Engine tasks against a Boost.Asio strand and libuv, and frame create +
# release against malloc/free, in the same process (prints ratios).
if(TARGET cir_core)
  include(${CMAKE_CURRENT_LIST_DIR}/peers.cmake)
  kestov_add_bench(NAME media_core_peers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_core_peers_bench.cpp
                   LIBS cir_core kestov_bench_peers)
endif()
