# Voice-quality nodes: the nine-node chain on one 10 ms block.
if(TARGET cir_nodes)
  kestov_add_bench(NAME media_nodes_vqe_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_nodes_vqe_bench.cpp
    LIBS cir_nodes cir_util cir_core)
  # The video encoder node: fragmenting, and a VGA picture through the node
  # against the codec front end alone.
  kestov_add_bench(NAME media_nodes_rvk_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_nodes_rvk_bench.cpp
    LIBS cir_nodes cir_util cir_core rvk_codecs)
  # The video decoder node against the codec front end on one VGA picture,
  # and one expiry of the video frame-sync buffer over 100 slots.
  kestov_add_bench(NAME media_nodes_vid_rx_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_nodes_vid_rx_bench.cpp
    LIBS cir_nodes cir_util cir_core rvk_codecs)
  # The retransmission request node's tick over 500 buffered frames, and the
  # raw-image node's MJPEG-to-VGA path against libyuv called directly.
  kestov_add_bench(NAME media_nodes_retx_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_nodes_retx_bench.cpp
    LIBS cir_nodes cir_util cir_core ${YUV_LIBRARY})
  target_include_directories(media_nodes_retx_bench SYSTEM PRIVATE ${YUV_INCLUDE_DIR})
  # The Opus codec nodes against libopus called directly, and the RTP nodes.
  kestov_add_bench(NAME media_nodes_audio_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_nodes_audio_bench.cpp
    LIBS cir_nodes cir_util cir_core)
  # The resampler, mixer and volume nodes against speexdsp and the audio
  # utilities called directly.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
  kestov_add_bench(NAME media_nodes_audio_mix_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_nodes_audio_mix_bench.cpp
    LIBS cir_nodes cir_util cir_core PkgConfig::BENCH_SPEEXDSP)
endif()
