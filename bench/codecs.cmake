# In-house video codecs: the SVC picture operations, RVK1 (VP8), RVK2
# (multi-resolution VP8), RVK3 (temporal-layer VP8) and RVK3 H.264 through the
# codec front end, each measured against the library calls it stands on, and
# the spatial SVC codec against its frame-rate targets.
if(TARGET rvk_codecs)
  kestov_add_bench(NAME codecs_img_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_img_bench.cpp
    LIBS rvk_codecs)
  kestov_add_bench(NAME codecs_rvk1_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_rvk1_bench.cpp
    LIBS rvk_codecs)
  kestov_add_bench(NAME codecs_rvk2_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_rvk2_bench.cpp
    LIBS rvk_codecs)
  kestov_add_bench(NAME codecs_rvk3_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_rvk3_bench.cpp
    LIBS rvk_codecs)
  kestov_add_bench(NAME codecs_svc_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_svc_bench.cpp
    LIBS rvk_codecs)
  # RVK3 H.264 against openh264 and libavcodec called directly.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_H264 REQUIRED IMPORTED_TARGET openh264 libavcodec libavutil)
  kestov_add_bench(NAME codecs_avc_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_avc_bench.cpp
    LIBS rvk_codecs PkgConfig::BENCH_H264)
endif()
# H.264 decoding through the front end against libavcodec alone, interleaved
# in one process at 640x480 and 1280x720 (prints ratios).
if(TARGET rvk_codecs)
  include(${CMAKE_CURRENT_LIST_DIR}/peers.cmake)
  kestov_add_bench(NAME codecs_avc_peers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_avc_peers_bench.cpp
                   LIBS rvk_codecs PkgConfig::BENCH_H264 kestov_bench_peers)
endif()
