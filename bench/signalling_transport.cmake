# Signalling transport: protected packets per second through a loopback round
# trip, and the cost of protecting one 1200-byte packet.
if(TARGET qrn_signalling)
  kestov_add_bench(NAME signalling_transport_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_transport_bench.cpp
                   LIBS qrn_signalling)
endif()
