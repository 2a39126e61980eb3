# Media streams benchmarks: a frame through a source into its target, and the
# video wrapping's reduction against libyuv's scaler called directly.
if(TARGET cir_streams)
  find_library(CIR_BENCH_YUV_LIBRARY yuv REQUIRED)
  kestov_add_bench(NAME media_streams_source_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_source_bench.cpp
    LIBS cir_streams ${CIR_BENCH_YUV_LIBRARY})
endif()
# The stream base: admission from a foreign thread and a waited control.
if(TARGET cir_streams)
  kestov_add_bench(NAME media_streams_stream_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_stream_bench.cpp
    LIBS cir_streams)
endif()
# The audio send stream per 20 ms frame against its modules on a bare media
# line, and one completed-media step of the video receive stream.
if(TARGET cir_streams AND TARGET cir_flows)
  kestov_add_bench(NAME media_streams_av_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_av_bench.cpp
    LIBS cir_streams cir_flows cir_nodes cir_core)
endif()
# The audio receive stream: CPU against libopus alone, a pull with one
# playout step, and (its own program: a decoder double) one play tick.
if(TARGET cir_streams AND TARGET cir_link_sim AND TARGET cir_mod_standins)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CIR_BENCH_OPUS REQUIRED IMPORTED_TARGET opus)
  kestov_add_bench(NAME media_streams_audio_rx_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_audio_rx_bench.cpp
    LIBS cir_streams cir_nodes cir_flows cir_mod_standins cir_link_sim PkgConfig::CIR_BENCH_OPUS)
  kestov_add_bench(NAME media_streams_audio_rx_tick_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_audio_rx_tick_bench.cpp
    LIBS cir_streams cir_nodes cir_flows cir_mod_standins cir_link_sim PkgConfig::CIR_BENCH_OPUS)
endif()
# The receive mixer's jitter buffer: one track's decode step against libopus
# called directly, and one region run splitting an XRTP packet.
if(TARGET cir_streams AND TARGET cir_flows)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CIR_BENCH_MIX_OPUS REQUIRED IMPORTED_TARGET opus)
  kestov_add_bench(NAME media_streams_mix_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_mix_bench.cpp
    LIBS cir_streams cir_flows cir_nodes cir_core PkgConfig::CIR_BENCH_MIX_OPUS)
endif()
# The receive mixer stream: one mixing pass of 14 tracks against libopus
# and a plain sum, a sufficient pull against a bare sample-buffer read, and
# the heap over a minute of 124 talkers.
if(TARGET cir_streams AND TARGET cir_link_sim AND TARGET cir_mod_standins)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CIR_BENCH_RX_MIX_OPUS REQUIRED IMPORTED_TARGET opus)
  kestov_add_bench(NAME media_streams_rx_mix_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_rx_mix_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_malloc_count.cpp
    LIBS cir_streams cir_nodes cir_flows cir_mod_standins PkgConfig::CIR_BENCH_RX_MIX_OPUS)
endif()
# The RTP streams per packet against the RTP sender and receiver flows
# alone, the video filter node per packet, and the presentation send stream
# per picture against its encoder flow alone.
if(TARGET cir_streams_rtp AND TARGET cir_streams_pt)
  kestov_add_bench(NAME media_streams_rtp_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_rtp_bench.cpp
    LIBS cir_streams_rtp cir_streams_pt cir_engine rvk_codecs)
endif()
# The stream factory: one stream of each type made and released through the
# factory, against its own creator on a zone and queue made by the benchmark.
if(TARGET cir_streams_factory)
  kestov_add_bench(NAME media_streams_factory_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_factory_bench.cpp
    LIBS cir_streams_factory cir_engine)
endif()
