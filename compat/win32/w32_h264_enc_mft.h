// An asynchronous H.264 encoder transform over openh264.
//
// Set the output type first (H.264 with frame size, frame rate, profile 66,
// 77 or 100, level and average bit rate), then an input type (I420 or NV12
// of the same size); unlock it with MF_TRANSFORM_ASYNC_UNLOCK. After
// MFT_MESSAGE_NOTIFY_START_OF_STREAM it asks for one input
// (METransformNeedInput); every ProcessInput encodes that frame at once,
// announces its coded sample with METransformHaveOutput and asks for the
// next input. ProcessOutput hands out the coded samples in order: Annex-B
// byte streams with the sequence and picture parameter sets in front of each
// IDR slice, marked with MFSampleExtension_CleanPoint.
//
// ICodecAPI properties honoured: low latency, B-picture count (0 only), one
// reference frame, rate control mode (peak-constrained VBR and the other bit
// rate modes, or quality), quality, mean and maximum bit rate (also while
// streaming), and a forced key frame for each input while set.
#pragma once

#include "compat/win32/w32_mf.h"

namespace w32 {

HRESULT CreateH264EncoderTransform(REFIID riid, void** object);

}  // namespace w32
