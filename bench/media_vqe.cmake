# Voice-quality benchmarks: the wrapper classes against their raw cores, and
# the band filter.
if(TARGET cir_vqe)
  kestov_add_bench(NAME media_vqe_wrapper_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_vqe_wrapper_bench.cpp
                   LIBS cir_vqe ${WEBRTC_AP_LINK_LIBRARIES})
endif()
