# Media engine audio utilities: the mixer with 16 sub-tracks, the volume, a
# payload conversion, and the band filter against the audio wrapper's own
# filter on the same blocks.
if(TARGET cir_util AND TARGET cir_vqe)
  kestov_add_bench(NAME media_util_audio_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_util_audio_bench.cpp
    LIBS cir_util cir_core cir_vqe)
endif()
