# Signalling transport: protected packets per second through a loopback round
# trip, and the cost of protecting one 1200-byte packet.
if(TARGET qrn_signalling)
  kestov_add_bench(NAME signalling_transport_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_transport_bench.cpp
                   LIBS qrn_signalling)
endif()
# One protected packet against the same AES-CTR and HMAC done with OpenSSL,
# in the same process (prints the ratio).
if(TARGET qrn_signalling)
  include(${CMAKE_CURRENT_LIST_DIR}/peers.cmake)
  find_package(OpenSSL REQUIRED)
  kestov_add_bench(NAME signalling_transport_peers_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_transport_peers_bench.cpp
                   LIBS qrn_signalling kestov_bench_peers OpenSSL::Crypto)
endif()
