#!/usr/bin/env python3
"""Checks the exported records against a ctypes description of the host's
side: every field's offset and every record's size must match what the C
compiler printed (argument: the layout-printing program)."""
import ctypes as C
import subprocess
import sys

i32, f32, u8 = C.c_int32, C.c_float, C.c_uint8


def array(name, element):
    """An array field: a pointer to the first element, then an int32 count."""
    return [(name, C.POINTER(element)), (name + "_count", i32)]


class nimbo_point(C.Structure):
    _fields_ = [("x", f32), ("y", f32)]


class nimbo_segment(C.Structure):
    _fields_ = [("width", i32), ("height", i32), ("x", i32), ("y", i32),
                ("data", C.POINTER(u8)), ("size", i32)]


class nimbo_measurement(C.Structure):
    _fields_ = [("stage_name", C.c_char_p), ("milliseconds", f32)]


class nimbo_property(C.Structure):
    _fields_ = [("key", C.c_char_p), ("value", C.c_char_p)]


class nimbo_face_mesh(C.Structure):
    _fields_ = ([("x", i32), ("y", i32), ("width", i32), ("height", i32)]
                + [("camera_params", C.POINTER(f32)), ("camera_param_count", i32)]
                + [("vertices", C.POINTER(f32)), ("vertex_count", i32)]
                + [("normals", C.POINTER(f32)), ("normal_count", i32)]
                + [("indices", C.POINTER(i32)), ("index_count", i32)])


class nimbo_face(C.Structure):
    _fields_ = ([("x", i32), ("y", i32), ("width", i32), ("height", i32),
                 ("tracker_id", i32)]
                + [("points", C.POINTER(nimbo_point)), ("point_count", i32)]
                + [("point_scores", C.POINTER(f32)), ("point_score_count", i32)]
                + [("secondary_points", C.POINTER(nimbo_point)),
                   ("secondary_point_count", i32)]
                + [("secondary_scores", C.POINTER(f32)), ("secondary_score_count", i32)]
                + [("tertiary_points", C.POINTER(nimbo_point)),
                   ("tertiary_point_count", i32)]
                + [("eye_distance", f32), ("mouth_open", u8), ("eye1_open", u8),
                   ("eye2_open", u8), ("eye1_blink", u8), ("eye2_blink", u8),
                   ("mouth_ratio", f32), ("eye1_ratio", f32), ("eye2_ratio", f32),
                   ("pose", f32 * 3), ("reserved1", C.c_uint32), ("spoof_flag", u8),
                   ("spoof_score", f32), ("reserved2", C.c_void_p), ("reserved3", i32),
                   ("lip_segment", nimbo_segment),
                   ("mesh", C.POINTER(nimbo_face_mesh))])


class nimbo_seer_result(C.Structure):
    _fields_ = ([("faces", C.POINTER(nimbo_face)), ("face_count", i32)]
                + [("measurements", C.POINTER(nimbo_measurement)), ("measurement_count", i32)]
                + [("figure_segment", nimbo_segment), ("hair_segment", nimbo_segment),
                   ("skin_segment", nimbo_segment), ("occlusion_segment", nimbo_segment)]
                + [("properties", C.POINTER(nimbo_property)), ("property_count", i32)])


RECORDS = [nimbo_point, nimbo_segment, nimbo_measurement, nimbo_property, nimbo_face_mesh,
           nimbo_face, nimbo_seer_result]


def main():
    printed = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    compiler = {}
    for line in printed.splitlines():
        record, field, value = line.split()
        compiler[(record, field)] = int(value)

    expected = {}
    for record in RECORDS:
        expected[(record.__name__, "*")] = C.sizeof(record)
        for field, _ in record._fields_:
            expected[(record.__name__, field)] = getattr(record, field).offset

    failures = [f"{r}.{f}: ctypes {expected.get((r, f))}, C {compiler.get((r, f))}"
                for (r, f) in sorted(set(expected) | set(compiler))
                if expected.get((r, f)) != compiler.get((r, f))]
    for failure in failures:
        print("MISMATCH", failure)
    print(f"{len(expected) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
