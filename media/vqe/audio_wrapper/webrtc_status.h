// Status codes of the audio wrapper's classes and the visibility they are
// built with. The class names are also class names inside the packaged
// webrtc-audio-processing library (with other layouts), so every wrapper class
// is hidden: our symbols never interpose the library's, in any unit that
// includes these headers.
#pragma once

#define VQE_HIDDEN __attribute__((visibility("hidden")))

namespace webrtc {

enum AudioWrapperStatus : int {
  kNoError = 0,
  kUnspecifiedError = -1,           // a core failed, or an unmapped core error
  kUnsupportedFunctionError = -4,   // core error 12001
  kNullPointerError = -5,
  kBadParameterError = -6,          // argument out of range; core error 12004
  kStreamParameterNotSetError = -11,  // analog level or drift not set for this block
  kNotEnabledError = -12,
  kBadStreamParameterWarning = -13,  // core warning 12050
};

}  // namespace webrtc
