// The log front end of the Windows interface and the logging reference
// routines. An entry is "[INFO] ", "[WARN] " or "[ERROR] ", the origin
// ("Sonavi::Class::Method"), "(): ", then the message and streamed values
// (numbers in decimal, booleans as 0 or 1); it goes to the core's sonavi_log
// with the level 4, 3 or 2. Entries are composed whatever the core's level.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace Sonavi {

// The registered window messages of the event window.
inline constexpr const char kMsgAudioDevice[] = "SNVK_EVENT_AUDIO_DEVICE";
inline constexpr const char kMsgAudioDeviceVolumeChange[] = "SNVK_EVENT_AUDIO_DEVICE_VOLUME_CHANGE";
inline constexpr const char kMsgResultHandler[] = "SNVK_EVENT_RESULT_HANDLER";
inline constexpr const char kMsgDataSessionException[] = "SNVK_EVENT_DATA_SESSION_EXCEPTION";
inline constexpr const char kMsgCall[] = "SNVK_EVENT_CALL";
inline constexpr const char kMsgConf[] = "SNVK_EVENT_CONF";
inline constexpr const char kMsgSubGroupSubscribeResult[] = "SNVK_EVENT_SUBGROUP_SUBSCRIBE_RESULT";
inline constexpr const char kMsgPresentationRequestResult[] = "SNVK_EVENT_PRESENTATION_REQUEST_RESULT";
inline constexpr const char* const kEventMessageNames[8] = {
    kMsgAudioDevice, kMsgAudioDeviceVolumeChange, kMsgResultHandler, kMsgDataSessionException,
    kMsgCall,        kMsgConf,                    kMsgSubGroupSubscribeResult, kMsgPresentationRequestResult,
};

enum LogLevel : int32_t { kLogError = 2, kLogWarn = 3, kLogInfo = 4 };

// Hands one composed entry to the core's logger.
void LogEntry(int32_t level, const char* file, const char* origin, int32_t line, const std::string& text);

// The stream one entry is composed in: the calling thread's own stream,
// emptied and set back to the default format for each entry (making a
// stream costs more than composing most entries), or a stream of its own
// when the thread is composing already (a streamed value that logs itself).
class LogStream {
 public:
  LogStream();
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  std::ostream& Stream() { return *m_pStream; }
  // Hands the composed entry to the core's logger.
  void Emit(int32_t level, const char* file, const char* origin, int32_t line);

 private:
  std::ostringstream* m_pStream;
  bool m_bThreadStream;
};

// A text for streaming: null prints as nothing instead of breaking the stream.
inline const char* LogText(const char* text) { return text ? text : ""; }

}  // namespace Sonavi

#define SONAVI_LOG_(level, word, origin, values)                                    \
  do {                                                                             \
    ::Sonavi::LogStream sonavi_log_os_;                                            \
    sonavi_log_os_.Stream() << word << origin << "(): " << values;                 \
    sonavi_log_os_.Emit(level, __FILE__, origin, __LINE__);                        \
  } while (0)

#define SNV_LOG_INFO(origin, values) SONAVI_LOG_(::Sonavi::kLogInfo, "[INFO] ", origin, values)
#define SNV_LOG_WARN(origin, values) SONAVI_LOG_(::Sonavi::kLogWarn, "[WARN] ", origin, values)
#define SNV_LOG_ERROR(origin, values) SONAVI_LOG_(::Sonavi::kLogError, "[ERROR] ", origin, values)
// The entry text every operation logs first: the origin, "(): " and " in ".
#define SNV_LOG_ENTER(origin) SNV_LOG_INFO(origin, " in ")

namespace Sonavi {

// Takes one reference on a held pointer and logs the new count; nothing for
// null. `name` is the text of the pointer expression.
template <typename T>
void SAFE_ADDREF(T* p, const char* name) {
  if (p == nullptr) return;
  const uint32_t count = p->AddRef();
  SNV_LOG_INFO("Sonavi::SAFE_ADDREF", "AddRef : " << LogText(name) << " refCount: " << count);
}

// Drops one reference, leaves the pointer null and logs the count Release
// returned; nothing for null.
template <typename T>
void SAFE_RELEASE(T*& p, const char* name) {
  if (p == nullptr) return;
  const uint32_t count = p->Release();
  p = nullptr;
  SNV_LOG_INFO("Sonavi::SAFE_RELEASE", "Release : " << LogText(name) << " refCount: " << count);
}

}  // namespace Sonavi

// ---- Argument entries: "name : value", or "name: 0" when the value is
// null, zero or false (booleans print as 1 or 0, pointers in hexadecimal).
namespace Sonavi {
template <typename T>
bool IsZeroLogArg(const T& value) {
  if constexpr (std::is_array_v<T>) {
    return false;  // an array (a text literal) is never a null pointer
  } else {
    using Value = std::decay_t<const T>;
    return static_cast<Value>(value) == Value{};
  }
}
}  // namespace Sonavi

#define SNV_LOG_ARG(origin, name, value)                   \
  do {                                                     \
    const auto& sonavi_log_arg_ = (value);                 \
    if (::Sonavi::IsZeroLogArg(sonavi_log_arg_)) {         \
      SNV_LOG_INFO(origin, name << ": 0");                 \
    } else {                                               \
      SNV_LOG_INFO(origin, name << " : " << sonavi_log_arg_); \
    }                                                      \
  } while (0)
