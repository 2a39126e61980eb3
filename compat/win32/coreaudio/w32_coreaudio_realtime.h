// The layer's own devices on a machine without a sound server: a virtual
// microphone and a virtual speaker (mono, 32-bit float, 48 kHz, 10 ms
// periods) whose period clock the layer itself moves in real time, so that
// an application sees a working pair of endpoints, defaults for every role,
// as it would on a desktop. The microphone gives silence and the speaker
// takes what is rendered, unless the settings below give them files.
//
// Settings, read when the devices are declared (test facilities, off unless
// given):
//   W32_VIRTUAL_MIC_WAV      a mono 16-bit PCM WAV file at 48 kHz that the
//                            microphone plays once, from the first period in
//                            which one of its capture streams runs, then
//                            silence;
//   W32_VIRTUAL_SPEAKER_WAV  a mono 16-bit PCM WAV file the speaker's
//                            rendered samples are written to, from the first
//                            rendered period, finished at RemoveDevices or at
//                            the process's exit; a time after that in which
//                            the speaker got nothing beyond its buffer (its
//                            streams stopped or starved) is written as the
//                            silence a device plays, so the file keeps time.
// A file that cannot be read (or written) is said on stderr and leaves its
// device out; the other device stays.
//
// The clock runs on a thread of its own, named kClockThreadName, only while
// a stream of either device is started; it takes the backend's lock for
// each step and never calls out of the layer.
#pragma once

namespace w32::realtime_audio {

inline constexpr char16_t kMicrophoneId[] = u"virtual-microphone";
inline constexpr char16_t kSpeakerId[] = u"virtual-speaker";
inline constexpr char kClockThreadName[] = "w32-audio-clock";

// Declares both devices (replacing earlier ones of theirs) as the settings
// say now, makes them the defaults of every role and readies their clock.
// The backend calls it when it chooses the virtual backend on its own (no
// sound server answers, or W32_AUDIO_BACKEND says "virtual").
void DeclareDevices();

// Stops the clock, finishes the speaker's file and removes both devices.
void RemoveDevices();

}  // namespace w32::realtime_audio
