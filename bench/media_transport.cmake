# Media transport benchmarks: parsing RTP packets and working the
# header-extension block object; the RTP session's decode and encode of frames;
# MXTP packet build and parse, and ACK processing.
if(TARGET cir_transport)
  kestov_add_bench(NAME media_transport_rtp_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_transport_rtp_bench.cpp
    LIBS cir_transport)
endif()
if(TARGET cir_transport_frame)
  kestov_add_bench(NAME media_transport_session_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_transport_session_bench.cpp
    LIBS cir_transport_frame)
endif()
# The CCFS controller's cycle and the sender agent's packet entry.
if(TARGET cir_transport_frame)
  kestov_add_bench(NAME media_transport_ccfs_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_transport_ccfs_bench.cpp
    LIBS cir_transport_frame)
endif()
# SRTP protect and unprotect (and a direct libsrtp call for comparison) and
# the FlexFEC encoder.
if(TARGET cir_transport_frame)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_LIBSRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
  kestov_add_bench(NAME media_transport_protect_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_transport_protect_bench.cpp
    LIBS cir_transport_frame PkgConfig::BENCH_LIBSRTP2)
endif()
if(TARGET cir_transport_frame)
  kestov_add_bench(NAME media_transport_mxtp_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_transport_mxtp_bench.cpp
    LIBS cir_transport_frame)
endif()
# MXTP sessions: filling packets from queued frames and delivering in-order
# reliable pieces.
if(TARGET cir_transport_frame)
  kestov_add_bench(NAME media_transport_mxtp_sess_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_transport_mxtp_sess_bench.cpp
    LIBS cir_transport_frame)
endif()
# The receive statistics', the network analyzer's and the retransmitter's
# per-packet work.
if(TARGET cir_transport_frame)
  kestov_add_bench(NAME media_transport_recv_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_transport_recv_bench.cpp
    LIBS cir_transport_frame)
endif()
# The MXTP transport end to end in real time: a 10 MB reliable transfer
# without loss and over 5 % loss (the engine's RTP flows; stand-ins for the
# module types not in the tree yet).
if(TARGET cir_transport_mxtp AND TARGET cir_link_sim AND TARGET cir_mod_standins)
  kestov_add_bench(NAME media_transport_mxtp_trans_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_transport_mxtp_trans_bench.cpp
    LIBS cir_transport_mxtp cir_link_sim cir_mod_standins)
endif()
