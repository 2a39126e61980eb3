// Resolution classes: the one table of the engine's video classes (largest
// picture, bitrate range and weight of THUMBNAIL, QVGA, VGA, HD and 4K) and
// the operations over it: the class of a picture size, the class difference
// the send path uses to halve oversized images, the class that suits a
// target bitrate and frame rate, and sides rounded to a class's step.
// The class enumeration and its names are cir_resolution_type_e and
// cir_video_resolution_type_to_str of media/core/cir_types.h. Log tag
// "circore".
#pragma once

#include <cstdint>

#include "media/core/cir_types.h"

typedef struct cir_resolution_class {
  uint32_t max_pixels;  // largest picture of the class
  uint32_t min_kbps;
  uint32_t max_kbps;
  int32_t weight;  // decides where in the gap below the class it is chosen
} cir_resolution_class_t;

// The five rows, in class order.
extern const cir_resolution_class_t cir_resolution_class_table[CIR_RESOLUTION_TYPE_COUNT];

// The first class whose largest picture holds width x height (both taken as
// unsigned 16-bit, the product as unsigned 32-bit); COUNT (5) above 4K.
int32_t cir_get_resolution_class_from_wxh(int32_t width, int32_t height);
// reference - the class of width x height; negative: the number of halvings
// that bring the picture into the reference class.
int32_t cir_get_resolution_class_diff(int32_t reference, int32_t width, int32_t height);
// The class for a target bitrate (kbps) and frame rate, never above max_type;
// between two classes' ranges the frame rate and the weights decide. A
// negative max_type is returned as it is.
int32_t cir_find_optimal_resolution_type(uint32_t kbps, int32_t fps, int32_t max_type);
// The value (as unsigned 16-bit) rounded down to a multiple of 1, 4, 8, 16 or
// 32 for class 0..4; unchanged, with the assertion line, for another class.
uint16_t cir_get_valid_width(int32_t value, int32_t type);
uint16_t cir_get_valid_height(int32_t value, int32_t type);
