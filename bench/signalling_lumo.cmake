# Media-channel messages: encode plus decode of a JOIN REQ with two
# candidates and of a STRM REQ with four entries.
if(TARGET qrn_lumo)
  kestov_add_bench(NAME signalling_lumo_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_lumo_bench.cpp
    LIBS qrn_lumo)
endif()
