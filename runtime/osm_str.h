// Bounded formatting, re-entrant tokenising, bounded copying and escaping of
// outside text for log lines, used by every module instead of the platform's
// own.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Formats into buf (always terminated when size > 0). Returns the length the
// full output would have, or -1 on a formatting error.
int osm_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int osm_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// Re-entrant tokeniser: with a null text it continues at *save (null: no more
// tokens). Leading delimiters are skipped; the token is terminated in place.
char* osm_strtok_r(char* text, const char* delim, char** save);

// Copies at most size bytes of src including its terminator and always
// terminates within size. Null when dst is null or size is 0. A null src makes
// dst the empty text. Returns dst.
char* osm_strlcpy(char* dst, size_t size, const char* src);

// Writes `len` bytes of outside text (a server's answer, a peer's phrase) into
// `out` so that it stays on one log line and cannot pass for a line of its
// own or drive a terminal: printable ASCII stays as it is, a backslash becomes
// "\\", a newline, carriage return and tab become "\n", "\r" and "\t", and
// every other byte "\xNN" (two lower-case hex digits). The text is cut before
// an escape that would not fit whole; `out` is terminated when size > 0.
// Returns how many input bytes were written out (len when nothing was cut).
// A null `in` counts as empty.
size_t osm_str_escape(char* out, size_t size, const char* in, size_t len);

// Flags of osm_str_escape_utf8.
enum : uint32_t {
  // Line breaks (CR, LF) and tabs stay, so that a dump keeps its lines,
  // except a run of breaks followed by what looks like the start of a log
  // entry (four digits, a blank, six digits, a blank): that run is escaped,
  // so no text can forge an entry of its own.
  OSM_STR_ESC_LINES = 1u << 0,
  // Tabs stay (line breaks are escaped): for one line of a text the engine
  // built itself, which indents with tabs.
  OSM_STR_ESC_TABS = 1u << 1,
};

// The start of a log entry: "NNNN YYMMDD " (the sequence and the date).
bool osm_str_looks_like_log_entry(const char* text, size_t len);

// Writes `len` bytes of text from anywhere (the application, a peer, a
// server) into `out` so that it stays on its log line and cannot drive a
// terminal: well-formed UTF-8 stays as it is, and every control byte (C0,
// DEL and the C1 controls U+0080..U+009F), every byte of an ill-formed
// sequence (a stray or missing continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF) becomes "\xNN" (two lower-case hex
// digits, one escape a byte). Backslashes stay. Cuts, termination, the result
// and a null `in` as for osm_str_escape; a cut never splits a character.
size_t osm_str_escape_utf8(char* out, size_t size, const char* in, size_t len, uint32_t flags);
