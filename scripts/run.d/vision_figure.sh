#!/usr/bin/env bash
# Main job for the vision library's figure segmentation: a host program in C
# builds an engine with a FigureSegmenter over the real selfie model,
# processes the astronaut picture of python3-skimage and writes the figure
# mask as a PNG, once at the default size and once with a long side of 320.
set -euo pipefail
build="${BUILD_DIR:?BUILD_DIR is not set}"
demo="$build/vision/figure_mask_demo"
[ -x "$demo" ] || { echo "vision_figure: $demo was not built"; exit 1; }
models="${KESTOV_MODEL_CACHE:-${HOME:-/root}/.cache/kestov/models}/mediapipe"
model="$models/selfie_segmentation.tflite"
[ -f "$model" ] || { echo "vision_figure: $model is missing (scripts/install.d/tflite-models.sh)"; exit 1; }
picture=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
[ -f "$picture" ] || { echo "vision_figure: $picture is missing (python3-skimage)"; exit 1; }

out="${VISION_FIGURE_OUT:-$build/vision}"
mkdir -p "$out"
"$demo" "$model" "$picture" "$out/astronaut_figure_mask.png"
"$demo" "$model" "$picture" "$out/astronaut_figure_mask_320.png" 320
file "$out/astronaut_figure_mask.png" "$out/astronaut_figure_mask_320.png"
