/*
 * Host program over the public C interface: builds an engine with one
 * FigureSegmenter over a model file, processes a PNG picture and writes the
 * figure mask as an 8-bit grey PNG, and on request the picture with the
 * mask laid over it: the figure as it is, the rest replaced by a grey
 * checkerboard, blended by the mask's value.
 *
 *   figure_mask_demo MODEL.tflite INPUT.png OUTPUT.png [LONG_SIDE] [--overlay OVERLAY.png]
 *
 * LONG_SIDE sets runtime key 4 (the mask's long side); without it the mask
 * is 640 pixels on its longer side. The overlay has the picture's size.
 * Exit status 0 on success, 1 on failure.
 */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nimbo_seer.h"

static int read_rgb(const char* path, png_image* image, png_bytep* pixels) {
  memset(image, 0, sizeof(*image));
  image->version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(image, path)) {
    fprintf(stderr, "figure_mask_demo: cannot read %s: %s\n", path, image->message);
    return 0;
  }
  image->format = PNG_FORMAT_RGB;
  *pixels = malloc(PNG_IMAGE_SIZE(*image));
  if (*pixels == NULL) {
    png_image_free(image);
    fprintf(stderr, "figure_mask_demo: out of memory\n");
    return 0;
  }
  if (!png_image_finish_read(image, NULL, *pixels, 0, NULL)) {
    fprintf(stderr, "figure_mask_demo: cannot decode %s: %s\n", path, image->message);
    free(*pixels);
    *pixels = NULL;
    return 0;
  }
  return 1;
}

static int write_mask(const char* path, const nimbo_segment* mask) {
  const int64_t area = (int64_t)mask->width * mask->height;
  if (area <= 0 || mask->data == NULL || mask->size < area || mask->size % area != 0) {
    fprintf(stderr, "figure_mask_demo: the engine gave no figure mask\n");
    return 0;
  }
  /* A model with several output channels gives interleaved channels: the
   * first one is written. */
  const int channels = (int)(mask->size / area);
  png_bytep grey = malloc((size_t)area);
  if (grey == NULL) return 0;
  for (int64_t i = 0; i < area; ++i) grey[i] = mask->data[i * channels];
  png_image out;
  memset(&out, 0, sizeof(out));
  out.version = PNG_IMAGE_VERSION;
  out.width = (png_uint_32)mask->width;
  out.height = (png_uint_32)mask->height;
  out.format = PNG_FORMAT_GRAY;
  const int ok = png_image_write_to_file(&out, path, 0, grey, 0, NULL);
  if (!ok) fprintf(stderr, "figure_mask_demo: cannot write %s: %s\n", path, out.message);
  free(grey);
  return ok;
}

/* The mask's value at picture pixel (x, y): bilinear between the mask
 * pixels whose centres surround the pixel's centre. */
static double mask_at(const nimbo_segment* mask, int channels, double x, double y) {
  const double last_x = mask->width - 1, last_y = mask->height - 1;
  if (x < 0.0) x = 0.0;
  if (y < 0.0) y = 0.0;
  if (x > last_x) x = last_x;
  if (y > last_y) y = last_y;
  const int x0 = (int)x, y0 = (int)y;
  const int x1 = x0 < mask->width - 1 ? x0 + 1 : x0;
  const int y1 = y0 < mask->height - 1 ? y0 + 1 : y0;
  const double fx = x - x0, fy = y - y0;
#define MASK_PIXEL(px, py) ((double)mask->data[((int64_t)(py) * mask->width + (px)) * channels])
  const double top = MASK_PIXEL(x0, y0) * (1.0 - fx) + MASK_PIXEL(x1, y0) * fx;
  const double bottom = MASK_PIXEL(x0, y1) * (1.0 - fx) + MASK_PIXEL(x1, y1) * fx;
#undef MASK_PIXEL
  return (top * (1.0 - fy) + bottom * fy) / 255.0;
}

static int write_overlay(const char* path, const png_image* image, png_const_bytep pixels,
                         const nimbo_segment* mask) {
  const int width = (int)image->width, height = (int)image->height;
  const int channels = (int)(mask->size / ((int64_t)mask->width * mask->height));
  png_bytep rgb = malloc((size_t)width * height * 3);
  if (rgb == NULL) return 0;
  const double sx = (double)mask->width / width, sy = (double)mask->height / height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double a = mask_at(mask, channels, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5);
      const double board = ((x / 16 + y / 16) % 2) ? 150.0 : 200.0;
      for (int c = 0; c < 3; ++c) {
        const size_t i = ((size_t)y * width + x) * 3 + c;
        rgb[i] = (png_byte)(pixels[i] * a + board * (1.0 - a) + 0.5);
      }
    }
  }
  png_image out;
  memset(&out, 0, sizeof(out));
  out.version = PNG_IMAGE_VERSION;
  out.width = image->width;
  out.height = image->height;
  out.format = PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&out, path, 0, rgb, 0, NULL);
  if (!ok) fprintf(stderr, "figure_mask_demo: cannot write %s: %s\n", path, out.message);
  free(rgb);
  return ok;
}

int main(int argc, char** argv) {
  const char* positional[4] = {NULL, NULL, NULL, NULL};
  const char* overlay = NULL;
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--overlay") == 0 && i + 1 < argc) {
      overlay = argv[++i];
    } else if (count < 4) {
      positional[count++] = argv[i];
    } else {
      count = 5;
    }
  }
  if (count < 3 || count > 4) {
    fprintf(stderr, "usage: %s MODEL.tflite INPUT.png OUTPUT.png [LONG_SIDE] [--overlay OVERLAY.png]\n",
            argv[0]);
    return 1;
  }
  const char* model_path = positional[0];
  const char* mask_path = positional[2];
  png_image image;
  png_bytep pixels = NULL;
  if (!read_rgb(positional[1], &image, &pixels)) return 1;

  int status = 1;
  nimbo_seer_builder builder = NULL;
  nimbo_seer seer = NULL;
  nimbo_frame frame = NULL;
  if (nimbo_seer_builder_create(&builder) != NIMBO_OK) goto done;
  nimbo_seer_builder_add_model_path(builder, "FigureSegmenter", model_path);
  nimbo_seer_builder_add_pipeline_graph_json(builder, "[{\"pipeline\":[{\"name\":\"FigureSegmenter\"}]}]");
  if (nimbo_seer_builder_build(builder, &seer) != NIMBO_OK) {
    fprintf(stderr, "figure_mask_demo: the engine cannot be built over %s\n", model_path);
    goto done;
  }
  if (positional[3] != NULL) {
    nimbo_seer_set_runtime_option(seer, NIMBO_OPTION_FIGURE_OUTPUT_SIZE, (float)atof(positional[3]));
  }

  const uint8_t* planes[1] = {pixels};
  if (nimbo_frame_create(planes, 1, (int32_t)image.width, (int32_t)image.height, NULL,
                         NIMBO_FRAME_RGB, 0, &frame) != NIMBO_OK) {
    fprintf(stderr, "figure_mask_demo: the picture is not a valid frame\n");
    goto done;
  }
  nimbo_seer_result result;
  memset(&result, 0, sizeof(result));
  if (nimbo_seer_process(seer, frame, &result) != NIMBO_OK) {
    fprintf(stderr, "figure_mask_demo: processing failed\n");
    goto done;
  }
  if (!write_mask(mask_path, &result.figure_segment)) goto done;
  printf("figure mask %dx%d written to %s\n", result.figure_segment.width,
         result.figure_segment.height, mask_path);
  if (overlay != NULL) {
    if (!write_overlay(overlay, &image, pixels, &result.figure_segment)) goto done;
    printf("picture with the mask laid over it written to %s\n", overlay);
  }
  status = 0;

done:
  nimbo_frame_delete(frame);
  nimbo_seer_delete(seer);
  nimbo_seer_builder_delete(builder);
  png_image_free(&image);
  free(pixels);
  return status;
}
