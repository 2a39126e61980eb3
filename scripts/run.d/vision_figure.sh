#!/usr/bin/env bash
# Main job for the vision library's figure segmentation: a host program in C
# builds an engine with a FigureSegmenter, processes the astronaut picture of
# python3-skimage and writes the figure mask as a PNG (once at the default
# size, once with a long side of 320) and the picture with the mask laid
# over it. The stage hands its model 0-255 pixel values, as the library
# defines; the model is the public selfie model with a multiplication by
# 1/255 in front (derived by scripts/install.d/tflite-models.sh), so the
# mask is the public model's mask of the figure.
set -euo pipefail
build="${BUILD_DIR:?BUILD_DIR is not set}"
demo="$build/vision/figure_mask_demo"
[ -x "$demo" ] || { echo "vision_figure: $demo was not built"; exit 1; }
models="${KESTOV_MODEL_CACHE:-${HOME:-/root}/.cache/kestov/models}/mediapipe"
model="$models/selfie_segmentation_0_255.tflite"
[ -f "$model" ] || { echo "vision_figure: $model is missing (scripts/install.d/tflite-models.sh)"; exit 1; }
picture=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
[ -f "$picture" ] || { echo "vision_figure: $picture is missing (python3-skimage)"; exit 1; }

out="${VISION_FIGURE_OUT:-$build/vision}"
mkdir -p "$out"
"$demo" "$model" "$picture" "$out/astronaut_figure_mask.png" --overlay "$out/astronaut_figure_overlay.png"
"$demo" "$model" "$picture" "$out/astronaut_figure_mask_320.png" 320
file "$out/astronaut_figure_mask.png" "$out/astronaut_figure_overlay.png" "$out/astronaut_figure_mask_320.png"
