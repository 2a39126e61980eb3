# Vision segmentation: the figure mask's post-processing for a 640 × 480
# output (stack blur included) and the stack blur alone.
if(TARGET nimbo_core)
  kestov_add_bench(NAME vision_segment_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vision_segment_bench.cpp
    LIBS nimbo_core)
endif()
