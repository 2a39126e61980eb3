#!/usr/bin/env python3
"""Checks the C++ interpreter against the NumPy evaluation of tflite_reference.

  models  --model NAME: a real model on zeros, a random input and the
          photograph astronaut.png (python3-skimage) on both paths (our
          kernels, XNNPACK), plus what the photograph must show, and the
          segmentation models on raw 0-255 pixels.
  kernels: every case of the kernel table (tflite_make_cases) on random inputs.
  reductions: the table's whole-map averages on values with a large offset.
  flatc:  flatc's reading of generated models against what the builder wrote,
          and our reader's names and shapes against both.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tflite_reference as ref  # noqa: E402

INSTALL_HINT = "run scripts/install-deps.sh (its hook scripts/install.d/tflite-models.sh fetches the models)"

# Per model: input scaling of 0-255 pixels, how the photograph is cut to
# the model's aspect before resizing (rows of the 512x512 picture), and
# whether the model is also judged on raw 0-255 pixels, outside its range.
# selfie_segmentation_0_255 is the copy of the selfie model with a
# multiplication by 1/255 in front that the model install hook derives.
MODELS = {
    "face_detection_short_range": {"scale": "pm1", "rows": (0, 512)},
    "face_detection_full_range": {"scale": "pm1", "rows": (0, 512)},
    "selfie_segmentation": {"scale": "unit", "rows": (0, 512), "raw": True},
    "selfie_segmentation_landscape": {"scale": "unit", "rows": (0, 288), "raw": True},
    "selfie_segmentation_0_255": {"scale": "pixels", "rows": (0, 512)},
}


class Runner:
    def __init__(self, exe, workdir, xnnpack=True):
        self.exe = exe
        self.workdir = workdir
        self.xnnpack = xnnpack
        self.count = 0

    def run(self, model_path, inputs, threads=1, xnnpack=None):
        """Our interpreter's outputs for float32 input arrays."""
        self.count += 1
        files = []
        for k, x in enumerate(inputs):
            path = os.path.join(self.workdir, "in%d_%d.bin" % (self.count, k))
            np.asarray(x, dtype=np.float32).tofile(path)
            files.append(path)
        prefix = os.path.join(self.workdir, "out%d" % self.count)
        use = self.xnnpack if xnnpack is None else xnnpack
        proc = subprocess.run([self.exe, "--threads", str(threads), "--xnnpack", str(int(use)),
                               model_path] + files + ["--out", prefix], capture_output=True, text=True)
        if proc.returncode != 0:
            raise AssertionError("%s failed on %s: %s" % (self.exe, model_path, proc.stderr))
        outs = []
        for line in proc.stdout.splitlines():
            parts = line.split()
            if parts[0] != "output":
                continue
            shape = [int(v) for v in parts[3].split(",")] if parts[3] != "-" else []
            outs.append(np.fromfile("%s.%s.bin" % (prefix, parts[1]), dtype=np.float32).reshape(shape))
        return outs

    def run_many(self, jobs):
        """Runs [(model_path, [input arrays])] in one process; returns the
        outputs of each job in order."""
        lines = []
        prefixes = []
        for n, (model_path, inputs) in enumerate(jobs):
            files = []
            for k, x in enumerate(inputs):
                path = os.path.join(self.workdir, "job%d_in%d.bin" % (n, k))
                np.asarray(x, dtype=np.float32).tofile(path)
                files.append(path)
            prefix = os.path.join(self.workdir, "job%d_out" % n)
            prefixes.append(prefix)
            lines.append(" ".join([model_path, prefix] + files))
        list_path = os.path.join(self.workdir, "jobs.txt")
        with open(list_path, "w") as f:
            f.write("\n".join(lines) + "\n")
        proc = subprocess.run([self.exe, "--xnnpack", str(int(self.xnnpack)), "--list", list_path],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            raise AssertionError("%s failed: %s%s" % (self.exe, proc.stdout[-2000:], proc.stderr))
        results = []
        for line in proc.stdout.splitlines():
            parts = line.split()
            if parts[0] == "model":
                results.append([])
                continue
            shape = [int(v) for v in parts[3].split(",")] if parts[3] != "-" else []
            prefix = prefixes[len(results) - 1]
            results[-1].append(np.fromfile("%s.%s.bin" % (prefix, parts[1]), dtype=np.float32).reshape(shape))
        assert len(results) == len(jobs), "%d of %d models ran" % (len(results), len(jobs))
        return results

    def describe(self, model_paths):
        """Per model: {tensor index: (name, type, declared shape)} as our reader reports."""
        proc = subprocess.run([self.exe, "--describe"] + list(model_paths), capture_output=True,
                              text=True, check=True)
        models = []
        for line in proc.stdout.splitlines():
            parts = line.split()
            if parts[0] == "model":
                models.append({})
            elif parts[0] == "tensor":
                dims = [] if parts[4] == "-" else [int(v) for v in parts[4].split(",")]
                models[-1][int(parts[1])] = (parts[2], parts[3], dims)
        return models


def compare(name, ours, theirs, tol=1e-4):
    """Fails unless every output is within tol of the reference's range."""
    assert len(ours) == len(theirs), "%s: %d outputs, reference has %d" % (name, len(ours), len(theirs))
    worst = 0.0
    for k, (a, b) in enumerate(zip(ours, theirs)):
        assert a.shape == b.shape, "%s output %d: shape %s, reference %s" % (name, k, a.shape, b.shape)
        span = float(b.max() - b.min()) if b.size else 0.0
        limit = tol * max(span, 1e-3)
        err = float(np.abs(a.astype(np.float64) - b).max()) if b.size else 0.0
        assert err <= limit, "%s output %d: max difference %.3g over limit %.3g (range %.3g)" % (
            name, k, err, limit, span)
        worst = max(worst, err / limit if limit else 0.0)
    return worst


def astronaut_input(shape, spec):
    """The photograph cut to the model's aspect and resized to its input."""
    from skimage import data, transform
    pic = data.astronaut().astype(np.float64)
    r0, r1 = spec["rows"]
    pic = pic[r0:r1]
    h, w = shape[1], shape[2]
    small = transform.resize(pic, (h, w), order=1, preserve_range=True, anti_aliasing=True)
    return scale_pixels(small, spec)[None]


def scale_pixels(pixels, spec):
    if spec["scale"] == "pixels":
        return pixels
    return pixels / 127.5 - 1.0 if spec["scale"] == "pm1" else pixels / 255.0


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


# Paths of the interpreter: 0 runs every operator on its own kernels, 1
# hands the operators XNNPACK supports to XNNPACK.
PATHS = ((0, "our kernels"), (1, "XNNPACK"))

# The real models are judged by what float32 rounding alone does to them:
# the floor is the larger distance from the float64 evaluation of two
# float32 evaluations that sum in two fixed orders
# (tflite_reference.evaluate with float32, forwards and backwards). Neither
# calls a BLAS, so the floor is the same on every machine. Each path of the
# interpreter may be off the float64 evaluation, and off the other path, by
# this many floors. The largest error over a model's outputs is a
# heavy-tailed figure: the two orders themselves differ in it by up to 4.5
# times (selfie_segmentation on random 0-255 pixels), and on raw 0-255
# pixels the segmentation models' activations reach 10^3-10^4 and amplify
# every rounding; a factor of 8 covers another honest summation order and
# still fails a kernel that loses three bits more than float32 must.
SPREAD_FACTOR = 8.0


def max_error(ours, exact):
    return max(float(np.abs(a.astype(np.float64) - b.astype(np.float64)).max()) for a, b in zip(ours, exact))


def yardstick(model, x):
    """The float64 evaluation of the model on x and the float32 floor."""
    exact = ref.evaluate(model, [x])
    floor = max(max_error(ref.evaluate(model, [x], np.float32, reverse=r), exact) for r in (False, True))
    return exact, floor


def run_models(args):
    runner = Runner(args.runner, args.workdir)
    spec = MODELS[args.model]
    path = os.path.join(args.model_dir, args.model + ".tflite")
    if not os.path.exists(path):
        raise AssertionError("model %s is missing; %s" % (path, INSTALL_HINT))
    model = ref.Model(ref.flatc_json(args.flatc, args.schema, path))
    shape = model.shape(model.inputs[0])
    rng = np.random.default_rng(17)
    # Random pixels, scaled as the model expects.
    random_pixels = rng.uniform(0.0, 255.0, size=shape)
    random_in = scale_pixels(random_pixels, spec).astype(np.float32)
    photo_pixels = astronaut_input(shape, {"scale": "unit", "rows": spec["rows"]}) * 255.0
    photo_in = scale_pixels(photo_pixels, spec).astype(np.float32)
    zeros_in = np.zeros(shape, dtype=np.float32)
    inputs = [("zeros", zeros_in), ("random", random_in), ("astronaut", photo_in)]
    if spec.get("raw"):
        # Raw 0-255 pixels, outside the model's range.
        inputs += [("photograph pixels", photo_pixels.astype(np.float32)),
                   ("random pixels", random_pixels.astype(np.float32))]

    # Both paths against the float64 evaluation, and against each other.
    results = {}
    for label, x in inputs:
        exact, floor = yardstick(model, x)
        limit = SPREAD_FACTOR * floor
        outs = {}
        for use, name in PATHS:
            outs[use] = runner.run(path, [x], xnnpack=use)
            assert len(outs[use]) == len(exact), "%s: %d outputs, reference has %d" % (
                args.model, len(outs[use]), len(exact))
            for k, (a, b) in enumerate(zip(outs[use], exact)):
                assert a.shape == b.shape, "%s output %d: shape %s, reference %s" % (args.model, k, a.shape, b.shape)
            err = max_error(outs[use], exact)
            print("%s on %s, %s: off by %.3g, %.2f times a float32 evaluation's %.3g" % (
                args.model, label, name, err, err / floor if floor else 0.0, floor))
            assert err <= limit, "%s on %s, %s: off by %.3g, more than %g times %.3g" % (
                args.model, label, name, err, SPREAD_FACTOR, floor)
        apart = max_error(outs[1], outs[0])
        print("%s on %s: the paths are %.3g apart" % (args.model, label, apart))
        assert apart <= limit, "%s on %s: XNNPACK and our kernels %.3g apart, more than %g times %.3g" % (
            args.model, label, apart, SPREAD_FACTOR, floor)
        results[label] = outs[0]

    if args.model == "face_detection_short_range":
        grey = np.full(shape, scale_pixels(128.0, spec), dtype=np.float32)
        grey_out = runner.run(path, [grey])
        best_photo = float(sigmoid(results["astronaut"][1]).max())
        best_grey = float(sigmoid(grey_out[1]).max())
        print("best face score: photograph %.3f, grey %.3f" % (best_photo, best_grey))
        assert best_photo > 0.5, "no face found in the photograph (best score %.3f)" % best_photo
        assert best_photo > best_grey, "grey picture scores higher than the photograph"
    if args.model.startswith("selfie_segmentation"):
        mask = results["astronaut"][0][0, :, :, 0]
        h, w = mask.shape
        # The astronaut's face: rows 50-200, columns 170-320 of the 512x512
        # picture, mapped through the same cut and resize.
        r0, r1 = spec["rows"]
        sy, sx = h / (r1 - r0), w / 512.0
        box = mask[int((50 - r0) * sy):int((200 - r0) * sy), int(170 * sx):int(320 * sx)]
        print("selfie mask over the face: %.3f" % box.mean())
        assert box.mean() > 0.5, "mask over the face averages %.3f" % box.mean()


def make_cases(args):
    os.makedirs(args.workdir, exist_ok=True)
    subprocess.run([args.cases_tool, args.workdir], check=True)
    cases = []
    with open(os.path.join(args.workdir, "cases.txt")) as f:
        for line in f:
            parts = line.split()
            ops_at = parts.index("ops:")
            tensors = [(p.rsplit(":", 1)[0], [int(v) for v in p.rsplit(":", 1)[1].split(",") if v])
                       for p in parts[1:ops_at]]
            cases.append((parts[0], tensors, parts[ops_at + 1:]))
    return cases


def run_kernels(args):
    cases = make_cases(args)
    paths = [os.path.join(args.workdir, name + ".tflite") for name, _, _ in cases]
    models = [ref.Model(j) for j in ref.flatc_json_many(args.flatc, args.schema, paths)]
    rng = np.random.default_rng(5)
    feeds = [[rng.uniform(-4.0, 4.0, size=m.shape(t)).astype(np.float32) for t in m.inputs]
             for m in models]
    exact = [ref.evaluate(model, feed) for model, feed in zip(models, feeds)]
    covered = set()
    for use, path_name in PATHS:
        runner = Runner(args.runner, args.workdir, xnnpack=use)
        ours = runner.run_many(list(zip(paths, feeds)))
        for (name, _, ops), out, theirs in zip(cases, ours, exact):
            compare("%s (%s)" % (name, path_name), out, theirs)
            covered.update(ops)
    supported = {"ADD", "AVERAGE_POOL_2D", "CONCATENATION", "CONV_2D", "DEPTHWISE_CONV_2D",
                 "DEQUANTIZE", "HARD_SWISH", "LOGISTIC", "MAX_POOL_2D", "MEAN", "MUL", "PAD",
                 "RELU", "RESHAPE", "RESIZE_BILINEAR", "Convolution2DTransposeBias"}
    assert supported <= covered, "kernel table misses %s" % sorted(supported - covered)
    print("%d kernel cases agree with the NumPy reference on both paths" % len(cases))


# The whole-map averages of the kernel table, on values with a large common
# offset: within this many float32 epsilons of the sum of the magnitudes
# (relative to the count, for an average).
REDUCTION_EPSILONS = 4.0


def run_reductions(args):
    cases = [c for c in make_cases(args) if c[0] in ("mean_map_128x128x16", "average_pool_map_128x128x16")]
    assert len(cases) == 2, "the kernel table lacks the whole-map averages"
    paths = [os.path.join(args.workdir, name + ".tflite") for name, _, _ in cases]
    rng = np.random.default_rng(9)
    # 1000 plus noise: every float sum of 16384 of them runs far above the
    # noise, which is what a float accumulator loses.
    x = (1000.0 + rng.uniform(0.0, 1.0, size=(1, 128, 128, 16))).astype(np.float32)
    exact = x.astype(np.float64).mean(axis=(1, 2), keepdims=True)
    limit = REDUCTION_EPSILONS * np.finfo(np.float32).eps * np.abs(x.astype(np.float64)).mean(axis=(1, 2), keepdims=True)
    for use, path_name in PATHS:
        runner = Runner(args.runner, args.workdir, xnnpack=use)
        for (name, _, _), path in zip(cases, paths):
            out = runner.run(path, [x])[0].astype(np.float64)
            err = np.abs(out - exact)
            print("%s (%s): off by %.3g at most, %.2f of the limit" % (
                name, path_name, err.max(), float((err / limit).max())))
            assert (err <= limit).all(), "%s (%s): off by %.3g, limit %.3g" % (
                name, path_name, err.max(), limit.min())


def run_flatc(args):
    runner = Runner(args.runner, args.workdir)
    cases = make_cases(args)
    checked = 0
    paths = [os.path.join(args.workdir, name + ".tflite") for name, _, _ in cases]
    described = runner.describe(paths)
    for (name, tensors, ops), ours, j in zip(cases, described,
                                              ref.flatc_json_many(args.flatc, args.schema, paths)):
        model = ref.Model(j)
        flatc_tensors = [(t.get("name", ""), list(t.get("shape", []))) for t in model.tensors]
        assert flatc_tensors == tensors, "%s: flatc shows %s, the builder wrote %s" % (
            name, flatc_tensors, tensors)
        assert model.op_names() == ops, "%s: flatc shows operators %s, the builder wrote %s" % (
            name, model.op_names(), ops)
        # Our reader reports the declared shapes, except for tensors that
        # operators write: those it computes, and they must be the shapes the
        # NumPy evaluation produces.
        expected = list(tensors)
        feeds = [np.zeros(model.shape(t)) for t in model.inputs]
        for t, value in zip(model.outputs, ref.evaluate(model, feeds)):
            expected[t] = (tensors[t][0], list(value.shape))
        assert [(ours[i][0], ours[i][2]) for i in sorted(ours)] == expected, \
            "%s: our reader reports %s, expected %s" % (name, ours, expected)
        checked += 1
    print("%d generated models read alike by flatc and by our reader" % checked)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["models", "kernels", "reductions", "flatc"])
    p.add_argument("--runner", required=True)
    p.add_argument("--flatc", required=True)
    p.add_argument("--schema", required=True)
    p.add_argument("--model-dir")
    p.add_argument("--model", choices=sorted(MODELS))
    p.add_argument("--cases-tool")
    p.add_argument("--workdir")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if args.workdir is None:
            args.workdir = tmp
        {"models": run_models, "kernels": run_kernels, "reductions": run_reductions,
         "flatc": run_flatc}[args.mode](args)


if __name__ == "__main__":
    main()
