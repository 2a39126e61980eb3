# Call control: a call's creation plus release, a call event from firing to
# its callback on an idle callback queue, and event throughput through the
# callback queue.
if(TARGET mrl_call)
  kestov_add_bench(NAME callengine_call_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_call_bench.cpp
    LIBS mrl_call mrl_stream_factory_link cir_mod_standins)
endif()
# Media commands: a STRM_CTRL and a STRM_SPEC of 10 streams, each built and
# parsed back.
if(TARGET mrl_call_mcmmd)
  kestov_add_bench(NAME callengine_call_mcmmd_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_call_mcmmd_bench.cpp
    LIBS mrl_call_mcmmd)
endif()
# A received RTP packet demultiplexed by the call to its stream (recording
# streams underneath) against the bare parse and SSRC lookup.
if(TARGET mrl_call AND TARGET mrl_media_standins)
  kestov_add_bench(NAME callengine_call_recv_peers_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_call_recv_peers_bench.cpp
    LIBS mrl_call mrl_stream_factory_link mrl_media_standins mrl_media_ctrl_standins
    cir_mod_standins)
endif()
# From mrl_call_initiate_call to the SETUP datagram at the scripted server
# on loopback (UDP delay 0) against a bare qrn_umbel_send_setup over a fresh
# signalling session to the same server, per repetition.
if(TARGET mrl_call AND TARGET mrl_sig_servers AND TARGET mrl_media_standins)
  kestov_add_bench(NAME callengine_call_setup_peers_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_call_setup_peers_bench.cpp
    LIBS mrl_call mrl_stream_factory_link mrl_media_standins mrl_media_ctrl_standins mrl_sig_servers cir_mod_standins)
endif()
# Two calls of one process set up through the relaying scripted server on
# loopback (UDP delay 0), initiate to COMM on both sides, against a bare
# participant-protocol request/response round trip to the same server. The
# program names no stream function itself: the stream factory's objects are
# linked whole, so that the call's streams find it wherever they come in.
if(TARGET mrl_call AND TARGET mrl_sig_servers AND TARGET mrl_stream AND TARGET cir_streams_factory)
  kestov_add_bench(NAME callengine_call_pair_peers_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_call_pair_peers_bench.cpp $<TARGET_OBJECTS:cir_streams_factory>
    LIBS mrl_stream cir_streams_factory mrl_call mrl_media_ctrl_standins
    mrl_sig_servers cir_mod_standins)
endif()
