/*
 * Host program over the public C interface: builds an engine with one
 * FigureSegmenter over a model file, processes a PNG picture and writes the
 * figure mask as an 8-bit grey PNG.
 *
 *   figure_mask_demo MODEL.tflite INPUT.png OUTPUT.png [LONG_SIDE]
 *
 * LONG_SIDE sets runtime key 4 (the mask's long side); without it the mask
 * is 640 pixels on its longer side. Exit status 0 on success, 1 on failure.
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

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: %s MODEL.tflite INPUT.png OUTPUT.png [LONG_SIDE]\n", argv[0]);
    return 1;
  }
  png_image image;
  png_bytep pixels = NULL;
  if (!read_rgb(argv[2], &image, &pixels)) return 1;

  int status = 1;
  nimbo_seer_builder builder = NULL;
  nimbo_seer seer = NULL;
  nimbo_frame frame = NULL;
  if (nimbo_seer_builder_create(&builder) != NIMBO_OK) goto done;
  nimbo_seer_builder_add_model_path(builder, "FigureSegmenter", argv[1]);
  nimbo_seer_builder_add_pipeline_graph_json(builder, "[{\"pipeline\":[{\"name\":\"FigureSegmenter\"}]}]");
  if (nimbo_seer_builder_build(builder, &seer) != NIMBO_OK) {
    fprintf(stderr, "figure_mask_demo: the engine cannot be built over %s\n", argv[1]);
    goto done;
  }
  if (argc == 5) nimbo_seer_set_runtime_option(seer, NIMBO_OPTION_FIGURE_OUTPUT_SIZE, (float)atof(argv[4]));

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
  if (!write_mask(argv[3], &result.figure_segment)) goto done;
  printf("figure mask %dx%d written to %s\n", result.figure_segment.width,
         result.figure_segment.height, argv[3]);
  status = 0;

done:
  nimbo_frame_delete(frame);
  nimbo_seer_delete(seer);
  nimbo_seer_builder_delete(builder);
  png_image_free(&image);
  free(pixels);
  return status;
}
