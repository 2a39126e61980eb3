// A camera that plays a raw I420 file: a test facility of the kit, offered
// in place of the system's cameras when its setting names a file. Each
// frame it delivers carries its number (0, 1, 2, ... in delivery order)
// stamped into the picture, so that a receiver can tell which frame it got.
//
// Settings, read once when the kit first looks for its provider:
//   CK_FILE_CAMERA           the file: packed I420 frames, played in a loop;
//   CK_FILE_CAMERA_FORMAT    "WIDTHxHEIGHT@FPS", the frames' size and the
//                            rate they are played at (default 640x480@30,
//                            1 to 60 frames a second);
//   CK_FILE_CAMERA_SENT_LOG  a file with one line per delivered frame:
//                            "<number> <t_ms> <cpu_us>": t_ms the kit's
//                            monotonic clock in milliseconds at the frame's
//                            capture, cpu_us the camera's own CPU so far
//                            (file reads, stamps and these lines, not the
//                            delivery) in microseconds.
// A setting that cannot be used (no such file, a file shorter than a frame,
// a format that does not parse, a log that cannot be written) is logged and
// no file camera is offered.
//
// The camera plays on a thread of its own, named "ck-file-camera", from
// Start to Stop.
#pragma once

#include <cstdint>
#include <memory>

#include "compat/capturekit/ck_camera.h"

namespace ckit {

inline constexpr char kFileCameraId[] = "ck-file-camera";
inline constexpr char kFileCameraName[] = "File camera";

// A provider of the one file camera as the settings say now; null when
// CK_FILE_CAMERA is unset or a setting cannot be used.
std::unique_ptr<CameraProvider> MakeFileCameraProvider();

// The frame number in the top-left luma blocks of a packed I420 picture:
// 16 blocks of 16 x 16 pixels in a row (x = 16 i, y = 0..15), block i 235
// when bit i of `number` is 1 and 16 when it is 0, the chroma under the
// blocks 128. Pictures narrower than 256 or lower than 16 pixels are left as
// they are (false).
bool StampFrameNumber(uint8_t* i420, int width, int height, uint32_t number);
// The number read back: each block's mean luma against the midpoint; -1
// when the picture is too small.
int64_t ReadFrameNumber(const uint8_t* i420, int width, int height);

}  // namespace ckit
