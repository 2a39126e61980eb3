# Voice-quality flow: the capture path of one 20 ms stereo 48 kHz frame over
# pass-through nodes, and the render side's analysis of one 10 ms block. The
# echo canceller's and gain control's reference calls are the benchmark's own
# no-op stand-ins, linked in place of the nodes' with --wrap.
if(TARGET cir_flows)
  kestov_add_bench(NAME media_flows_vqe_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_flows_vqe_bench.cpp
    LIBS cir_flows cir_nodes cir_util cir_core)
  target_link_options(media_flows_vqe_bench PRIVATE
    "-Wl,--wrap=cir_node_aec_process_ref"
    "-Wl,--wrap=cir_node_agc_process_ref")
endif()

# FEC sender flow: one packet through a 5 x 2 FlexFEC grid while protecting.
if(TARGET cir_flows)
  kestov_add_bench(NAME media_flows_fec_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_flows_fec_bench.cpp
    LIBS cir_flows cir_core)
endif()

# Coder and RTP flows: an RTP sender line of pass-through nodes, and the
# audio encoder's level measurement of one 20 ms stereo 48 kHz frame.
if(TARGET cir_flows)
  kestov_add_bench(NAME media_flows_coders_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_flows_coders_bench.cpp
    LIBS cir_flows cir_nodes cir_util cir_core)
endif()

# Video bridge flow: one scheduler run batching a picture from each of three
# layers.
if(TARGET cir_flows)
  kestov_add_bench(NAME media_flows_vid_bridge_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_flows_vid_bridge_bench.cpp
    LIBS cir_flows cir_core)
endif()
