# Voice-quality benchmarks: the wrapper classes against their raw cores, the
# band filter, the AEC3 driver against the legacy canceller it runs, the ML
# noise suppressor with stand-in networks, and the gain control against its
# core interleaved in one run (prints ratios).
if(TARGET cir_vqe)
  include(${CMAKE_CURRENT_LIST_DIR}/peers.cmake)
  kestov_add_bench(NAME media_vqe_gain_control_peers_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_vqe_gain_control_peers_bench.cpp
                   LIBS cir_vqe kestov_bench_peers ${WEBRTC_AP_LINK_LIBRARIES})
  kestov_add_bench(NAME media_vqe_wrapper_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_vqe_wrapper_bench.cpp
                   LIBS cir_vqe ${WEBRTC_AP_LINK_LIBRARIES})
  kestov_add_bench(NAME media_vqe_aec3_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_vqe_aec3_bench.cpp
                   LIBS cir_vqe ${WEBRTC_AP_LINK_LIBRARIES})
  kestov_add_bench(NAME media_vqe_mlns_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_vqe_mlns_bench.cpp
                   LIBS cir_vqe_mlns_testing ${WEBRTC_AP_LINK_LIBRARIES})
endif()
