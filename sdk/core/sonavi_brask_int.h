// Internals of the REST client, shared with its tests and benchmark.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

#include "runtime/osm_json.h"
#include "runtime/osm_ova.h"
#include "sdk/core/sonavi_brask.h"

// The write callback's target: a runtime memory block holding the response
// text, NUL-terminated after every chunk; `too_large` is set when an answer
// went past SONAVI_BRASK_RESPONSE_MAX and was refused.
typedef struct sonavi_brask_resp_buf {
  char* data;
  size_t capacity;
  size_t length;
  bool too_large;
} sonavi_brask_resp_buf_t;

enum : long { SONAVI_BRASK_TIMEOUT_SEC = 7 };
// How much of an answer's body a log line shows, in bytes of the body (each
// shown escaped, up to four characters a byte).
enum : int { SONAVI_BRASK_LOGGED_BODY_MAX = 512 };
// The largest answer taken. The client reads acquire and join answers (a call
// id, tokens and a zone list: a few kilobytes) and error texts; its own
// requests are 1 to 2 KiB. A mebibyte is hundreds of times any of them, and
// still small enough that a hostile server cannot make the client hold much.
enum : size_t { SONAVI_BRASK_RESPONSE_MAX = 1024 * 1024 };

// Appends a chunk to the buffer, doubling the capacity when the chunk and its
// NUL do not fit, so that an answer costs a handful of copies rather than one
// per chunk. Returns the bytes taken; 0 when the buffer cannot grow or the
// answer would pass SONAVI_BRASK_RESPONSE_MAX (the block is then released and
// `too_large` set), which makes libcurl end the transfer with a write error
// rather than hand over a response with a hole in it.
size_t _write_body(char* chunk, size_t size, size_t count, void* buffer);
// Response headers are consumed and dropped.
size_t _write_header(char* chunk, size_t size, size_t count, void* buffer);

// One transfer: POST of `body` (GET without one) to `url` with the header
// list, over HTTPS only: a URL of any other scheme (or none) is refused with
// SONAVI_BRASK_RES_URL before anything is sent, and libcurl is told to take
// no other protocol, for the request or a redirection. The status is written
// after every performed transfer (0 for a refused one); `response`, when
// given, receives the parsed document only for result 0 with status 200 and
// a non-empty JSON text. Returns the result code.
int32_t _send_request(const char* url, curl_slist* headers, const char* body, int32_t* http_status,
                      osm_json_t** response);

// libcurl's code to the client's result code.
int32_t _sonavi_brask_result_of(CURLcode code);

// The "X-QRN-INFO" header line from the core environment.
void _make_sonavi_info(char* out, size_t size);

// The argument packs of the two request kinds, built on the caller's thread:
// URL, body, context, token (or an empty slot), callback. Null on an argument
// fault or an allocation failure; the caller owns the pack.
osm_ova_t* _sonavi_brask_prepare_acquire(void* ctx, const char* server_url, const char* my_id,
                                         const char* my_service_id, const char* my_country_code,
                                         const char* peer_id, const char* peer_service_id,
                                         const char* peer_country_code, const char* api_key,
                                         const char* access_token, uint8_t start_with_video,
                                         const char* user_call_data, sonavi_brask_response_cb callback);
osm_ova_t* _sonavi_brask_prepare_join(void* ctx, const char* server_url, const char* my_id,
                                      const char* my_service_id, const char* my_country_code, const char* room_id,
                                      const char* room_service_id, uint8_t start_with_video, const char* api_key,
                                      const char* access_token, int32_t join_type,
                                      sonavi_brask_response_cb callback);
