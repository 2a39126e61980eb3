# Call streams: the call-layer cost of a received RTP packet into a stream
# whose source accepts at once, and a stream control from post to completion.
if(TARGET mrl_stream AND TARGET mrl_stream_doubles)
  kestov_add_bench(NAME callengine_stream_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_stream_bench.cpp
    LIBS mrl_stream mrl_stream_doubles mrl_call cir_mod_standins)
endif()
# Data sessions: received frames per second to the callback against a bare
# MXTP receive session, and the call-layer cost of a send.
if(TARGET mrl_data_sess)
  kestov_add_bench(NAME callengine_data_sess_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_data_sess_bench.cpp
    LIBS mrl_data_sess cir_transport_frame cir_flows cir_mod_standins)
  target_link_options(callengine_data_sess_bench PRIVATE
    "LINKER:--wrap=cir_mxtp_sess_send_frame")
endif()
