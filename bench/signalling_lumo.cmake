# Media-channel messages: encode plus decode of a JOIN REQ with two
# candidates and of a STRM REQ with four entries.
if(TARGET qrn_lumo)
  kestov_add_bench(NAME signalling_lumo_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_lumo_bench.cpp
    LIBS qrn_lumo)
endif()
# The media channel over a loopback session pair: a user request's round
# trip and channels created, bridged and closed per second. Needs the test
# harness (built with the tests).
if(TARGET qrn_lumo AND TARGET qrn_loopback)
  kestov_add_bench(NAME signalling_lumo_channel_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_lumo_channel_bench.cpp
    LIBS qrn_loopback)
endif()
# The path selector over a loopback session pair: one full DEFAULT
# estimation from BRIDGED on both ends to the change. Needs the test harness.
if(TARGET qrn_lumo AND TARGET qrn_loopback)
  kestov_add_bench(NAME signalling_lumo_selector_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_lumo_selector_bench.cpp
    LIBS qrn_loopback)
endif()
