"""Independent NumPy evaluation of TensorFlow Lite models.

Reads a model through `flatc --json` with our schema (compat/tflite/schema)
and evaluates its graph in float64, each operator written from its
definition. Used by the tests to check the C++ interpreter.

No sum here goes through a BLAS call: the convolutions add their products one
input channel and one tap at a time, in an order the caller fixes, with
NumPy's element-wise operations (each one IEEE rounding, the same on every
CPU). So the results do not depend on which BLAS library NumPy loads, on its
thread count or on the CPU's vector width.
"""
import json
import os
import subprocess
import tempfile

import numpy as np

_TYPES = {"FLOAT32": np.float32, "FLOAT16": np.float16, "INT32": np.int32,
          "UINT8": np.uint8, "INT64": np.int64, "INT8": np.int8, "INT16": np.int16,
          "BOOL": np.bool_, "FLOAT64": np.float64}
_CODE_NAMES = {0: "ADD", 1: "AVERAGE_POOL_2D", 2: "CONCATENATION", 3: "CONV_2D",
               4: "DEPTHWISE_CONV_2D", 6: "DEQUANTIZE", 14: "LOGISTIC", 17: "MAX_POOL_2D",
               18: "MUL", 19: "RELU", 22: "RESHAPE", 23: "RESIZE_BILINEAR", 32: "CUSTOM",
               34: "PAD", 40: "MEAN", 117: "HARD_SWISH", 124: "DENSIFY"}


def flatc_json(flatc, schema, model_path):
    """The model as flatc prints it with our schema, parsed."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([flatc, "--json", "--strict-json", "--raw-binary", "--defaults-json",
                        "-o", tmp, schema, "--", model_path], check=True,
                       stdout=subprocess.DEVNULL)
        name = os.path.splitext(os.path.basename(model_path))[0] + ".json"
        with open(os.path.join(tmp, name)) as f:
            return json.load(f)


def flatc_json_many(flatc, schema, model_paths):
    """Several models through one flatc run, parsed, in order."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([flatc, "--json", "--strict-json", "--raw-binary", "--defaults-json",
                        "-o", tmp, schema, "--"] + list(model_paths), check=True,
                       stdout=subprocess.DEVNULL)
        out = []
        for p in model_paths:
            name = os.path.splitext(os.path.basename(p))[0] + ".json"
            with open(os.path.join(tmp, name)) as f:
                out.append(json.load(f))
        return out


def op_name(code):
    if code.get("custom_code"):
        return code["custom_code"]
    b = code.get("builtin_code", "ADD")
    d = code.get("deprecated_builtin_code", 0)
    if isinstance(b, str) and b != "ADD":
        return b
    if isinstance(b, int) and b > d:
        return _CODE_NAMES.get(b, "code %d" % b)
    return _CODE_NAMES.get(d, "code %d" % d)


class Model:
    def __init__(self, j):
        self.json = j
        sg = j["subgraphs"][0]
        self.tensors = sg["tensors"]
        self.inputs = sg.get("inputs", [])
        self.outputs = sg.get("outputs", [])
        self.operators = sg.get("operators", [])
        self.codes = j.get("operator_codes", [])
        self.buffers = j.get("buffers", [])

    def op_names(self):
        return [op_name(self.codes[op.get("opcode_index", 0)]) for op in self.operators]

    def tensor_type(self, i):
        return self.tensors[i].get("type", "FLOAT32")

    def shape(self, i):
        return list(self.tensors[i].get("shape", []))

    def constant(self, i):
        t = self.tensors[i]
        data = self.buffers[t.get("buffer", 0)].get("data") if self.buffers else None
        if not data:
            return None
        arr = np.frombuffer(bytes(data), dtype=_TYPES[self.tensor_type(i)])
        return arr.reshape(self.shape(i))


def _act(x, name):
    if name in (None, "NONE"):
        return x
    if name == "RELU":
        return np.maximum(x, 0)
    if name == "RELU6":
        return np.clip(x, 0, 6)
    if name == "RELU_N1_TO_1":
        return np.clip(x, -1, 1)
    if name == "TANH":
        return np.tanh(x)
    raise ValueError("activation %s" % name)


def _window(padding, size, k, stride, dil):
    eff = (k - 1) * dil + 1
    if padding == "VALID":
        out = (size - eff + stride) // stride
    else:
        out = (size + stride - 1) // stride
    total = max(0, (out - 1) * stride + eff - size)
    return out, total // 2, total - total // 2


def _patches(x, kh, kw, opts, fill):
    """Yields (ky, kx, patch[B,OH,OW,C]) of the padded input."""
    dh, dw = opts.get("dilation_h_factor", 1), opts.get("dilation_w_factor", 1)
    sh, sw = opts["stride_h"], opts["stride_w"]
    pad = opts.get("padding", "SAME")
    oh, pt, pb = _window(pad, x.shape[1], kh, sh, dh)
    ow, pl, pr = _window(pad, x.shape[2], kw, sw, dw)
    xp = np.pad(x, ((0, 0), (pt, pb + sh), (pl, pr + sw), (0, 0)), constant_values=fill)
    for ky in range(kh):
        for kx in range(kw):
            y0, x0 = ky * dh, kx * dw
            yield ky, kx, xp[:, y0:y0 + (oh - 1) * sh + 1:sh, x0:x0 + (ow - 1) * sw + 1:sw, :]


def _ordered(items, reverse):
    return list(reversed(items)) if reverse else list(items)


def _contract(p, wk, reverse):
    """p[..., C] against wk[O, C]: the sum over C as [..., O], one channel
    at a time in ascending (or with reverse, descending) channel order."""
    out = None
    for c in _ordered(range(p.shape[-1]), reverse):
        term = p[..., c, None] * wk[:, c]
        out = term if out is None else out + term
    return out


def _conv(x, w, b, o, reverse=False):
    out = None
    taps = list(_patches(x, w.shape[1], w.shape[2], o, 0.0))
    for ky, kx, p in _ordered(taps, reverse):
        term = _contract(p, w[:, ky, kx, :], reverse)
        out = term if out is None else out + term
    if b is not None:
        out = out + b
    return _act(out, o.get("fused_activation_function"))


def _depthwise(x, w, b, o, reverse=False):
    m = w.shape[3] // x.shape[3]
    out = None
    taps = list(_patches(x, w.shape[1], w.shape[2], o, 0.0))
    for ky, kx, p in _ordered(taps, reverse):
        term = np.repeat(p, m, axis=3) * w[0, ky, kx, :]
        out = term if out is None else out + term
    if b is not None:
        out = out + b
    return _act(out, o.get("fused_activation_function"))


def _pool(x, o, kind):
    kh, kw = o["filter_height"], o["filter_width"]
    vals = [p for _, _, p in _patches(x, kh, kw, o, np.nan)]
    stack = np.stack(vals)
    out = np.nanmax(stack, axis=0) if kind == "max" else np.nanmean(stack, axis=0)
    return _act(out, o.get("fused_activation_function"))


def _transpose_conv(x, w, b, custom, reverse=False):
    padding, sw, sh = np.frombuffer(bytes(custom), dtype="<i4")
    bsz, h, wd, _ = x.shape
    co, kh, kw, _ = w.shape
    if padding == 1:
        oh, ow = h * sh, wd * sw
    else:
        oh, ow = (h - 1) * sh + kh, (wd - 1) * sw + kw
    fh, fw = (h - 1) * sh + kh, (wd - 1) * sw + kw
    full = np.zeros((bsz, max(fh, oh), max(fw, ow), co), dtype=x.dtype)
    taps = [(ky, kx) for ky in range(kh) for kx in range(kw)]
    for ky, kx in _ordered(taps, reverse):
        full[:, ky:ky + (h - 1) * sh + 1:sh, kx:kx + (wd - 1) * sw + 1:sw, :] += \
            _contract(x, w[:, ky, kx, :], reverse)
    pt = max(0, fh - oh) // 2
    pl = max(0, fw - ow) // 2
    return full[:, pt:pt + oh, pl:pl + ow, :] + b


def _resize(x, size, o):
    align = o.get("align_corners", False)
    half = o.get("half_pixel_centers", False)

    def taps(n_in, n_out):
        scale = (n_in - 1) / (n_out - 1) if align and n_out > 1 else n_in / n_out
        pos = np.arange(n_out, dtype=np.float64)
        pos = (pos + 0.5) * scale - 0.5 if half else pos * scale
        lo = np.clip(np.floor(pos), 0, n_in - 1).astype(int)
        hi = np.clip(np.ceil(pos), 0, n_in - 1).astype(int)
        return lo, hi, pos - lo

    y0, y1, fy = taps(x.shape[1], int(size[0]))
    x0, x1, fx = taps(x.shape[2], int(size[1]))
    fy = fy[None, :, None, None]
    fx = fx[None, None, :, None]
    top = x[:, y0][:, :, x0] * (1 - fx) + x[:, y0][:, :, x1] * fx
    bot = x[:, y1][:, :, x0] * (1 - fx) + x[:, y1][:, :, x1] * fx
    return top * (1 - fy) + bot * fy


def evaluate(model, feeds, dtype=np.float64, storage=None, reverse=False):
    """Runs the graph; feeds maps input position to an array. Returns the
    outputs as arrays of dtype, in order.

    With float32 every operator's result is rounded to float32 and the
    products and sums inside the operators are float32 arithmetic, one
    product at a time: input channels ascending within each tap, taps in
    row order (with reverse=True, both backwards), except the averages over
    windows and axes, which are summed exactly (float64) and then rounded,
    and the logistic function, computed in float64 and rounded. That is a
    float32 evaluation as good as float32 operators with accurate averages
    can be, against which a float32 interpreter's rounding is judged; the
    two orders give two such evaluations whose errors show what float32
    rounding alone does to the model. With storage=np.float32 the
    arithmetic stays float64 and only each operator's result is rounded to
    float32."""
    vals = {}
    for i in range(len(model.tensors)):
        c = model.constant(i)
        if c is not None:
            vals[i] = c.astype(dtype) if c.dtype.kind == "f" else c
    for k, t in enumerate(model.inputs):
        vals[t] = np.asarray(feeds[k], dtype=np.float64).astype(dtype).reshape(model.shape(t))
    for op in model.operators:
        name = op_name(model.codes[op.get("opcode_index", 0)])
        ins = [vals[i] if i >= 0 else None for i in op.get("inputs", [])]
        o = op.get("builtin_options") or {}
        act = o.get("fused_activation_function")
        if name == "ADD":
            r = _act(ins[0] + ins[1], act)
        elif name == "MUL":
            r = _act(ins[0] * ins[1], act)
        elif name == "CONV_2D":
            r = _conv(ins[0], ins[1], ins[2] if len(ins) > 2 else None, o, reverse)
        elif name == "DEPTHWISE_CONV_2D":
            r = _depthwise(ins[0], ins[1], ins[2] if len(ins) > 2 else None, o, reverse)
        elif name == "AVERAGE_POOL_2D":
            r = _pool(ins[0].astype(np.float64), o, "avg")
        elif name == "MAX_POOL_2D":
            r = _pool(ins[0], o, "max")
        elif name == "CONCATENATION":
            r = _act(np.concatenate(ins, axis=o.get("axis", 0)), act)
        elif name == "DEQUANTIZE":
            r = ins[0].astype(dtype)
        elif name == "HARD_SWISH":
            r = ins[0] * np.clip(ins[0] + 3, 0, 6) / 6
        elif name == "LOGISTIC":
            with np.errstate(over="ignore"):
                r = 1 / (1 + np.exp(-ins[0].astype(np.float64)))
        elif name == "RELU":
            r = np.maximum(ins[0], 0)
        elif name == "MEAN":
            axes = tuple(int(a) for a in np.ravel(ins[1]))
            r = np.mean(ins[0].astype(np.float64), axis=axes, keepdims=o.get("keep_dims", False))
        elif name == "PAD":
            r = np.pad(ins[0], [tuple(p) for p in np.asarray(ins[1]).reshape(-1, 2)])
        elif name == "RESHAPE":
            if len(ins) > 1 and ins[1] is not None:
                shape = [int(v) for v in np.ravel(ins[1])]
            elif o.get("new_shape") is not None:
                shape = o["new_shape"]
            else:
                shape = model.shape(op["outputs"][0])
            r = ins[0].reshape(shape)
        elif name == "RESIZE_BILINEAR":
            r = _resize(ins[0], np.ravel(ins[1]), o)
        elif name == "Convolution2DTransposeBias":
            r = _transpose_conv(ins[0], ins[1], ins[2], op["custom_options"], reverse)
        else:
            raise NotImplementedError(name)
        r = np.asarray(r)
        if storage is not None:
            r = r.astype(storage)
        vals[op["outputs"][0]] = r.astype(dtype, copy=False)
    return [vals[t] for t in model.outputs]
