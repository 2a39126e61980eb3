# Offer/answer: encode plus decode of a three-session entity with crypto, and
# negotiation of two three-session entities.
if(TARGET hld_halden)
  kestov_add_bench(NAME signalling_halden_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_halden_bench.cpp
    LIBS hld_halden)
endif()
