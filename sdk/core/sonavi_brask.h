// The SDK core's REST client: acquiring a 1:1 call, joining a group call and
// posting a call's statistics, each a JSON request over HTTPS to the REST
// server through one libcurl easy handle of its own.
//
// A request is prepared on the caller's thread into an argument pack and sent
// by a task: acquire and join on the given engine task queue (their callback
// runs there, once, after the transfer), statistics on a work queue (no
// answer reaches the caller). The transfer blocks its queue for up to seven
// seconds. The client keeps no state between requests.
#pragma once

#include <cstdint>

#include "runtime/osm_json.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_workqueue.h"

// Outcome of a transfer, handed to the callback.
enum : int32_t {
  SONAVI_BRASK_RES_OK = 0,       // completed: the HTTP status decides (only 200 succeeds)
  SONAVI_BRASK_RES_TIMEOUT = 1,  // no answer within seven seconds
  SONAVI_BRASK_RES_CERT = 2,     // the server certificate was not accepted
  SONAVI_BRASK_RES_CONNECT = 3,  // connection refused or unreachable
  SONAVI_BRASK_RES_URL = 4,      // malformed URL or a name that does not resolve
  SONAVI_BRASK_RES_OTHER = 5,    // any other failure
};

// Called once for every acquire or join task that runs, on the task queue,
// with the caller's context object, the answer (a 200 with a JSON body, else
// null), the HTTP status (0 when none arrived) and the result code. The
// document is released when the callback returns: take a reference to keep it.
typedef void (*sonavi_brask_response_cb)(void* ctx, osm_json_t* response, int32_t http_status, int32_t result);

// Acquire a 1:1 call: POST <server>/<v1|v2>/call/acquire/<peer service id>/<peer id>.
// "v1" with an API key (sent as "slaKey"), "v2" otherwise; an access token
// goes as a bearer header. `ctx` is a runtime object kept until the task has
// run. A country code is sent only when it has exactly two characters. True
// when the task was posted: the callback then comes once. False when it could
// not be posted (no queue, a queue the engine cannot run tasks on, bad
// arguments): nothing is kept and the callback never comes.
bool sonavi_brask_request_acquire_call(osm_taskqueue_t* queue, void* ctx, const char* server_url, const char* my_id,
                                       const char* my_service_id, const char* my_country_code, const char* peer_id,
                                       const char* peer_service_id, const char* peer_country_code,
                                       const char* api_key, const char* access_token, uint8_t start_with_video,
                                       const char* user_call_data, sonavi_brask_response_cb callback);
bool sonavi_brask_request_acquire_call_with_api_key(osm_taskqueue_t* queue, void* ctx, const char* server_url,
                                                    const char* my_id, const char* my_service_id,
                                                    const char* my_country_code, const char* peer_id,
                                                    const char* peer_service_id, const char* peer_country_code,
                                                    const char* api_key, uint8_t start_with_video,
                                                    const char* user_call_data, sonavi_brask_response_cb callback);
bool sonavi_brask_request_acquire_call_with_token(osm_taskqueue_t* queue, void* ctx, const char* server_url,
                                                  const char* my_id, const char* my_service_id,
                                                  const char* my_country_code, const char* peer_id,
                                                  const char* peer_service_id, const char* peer_country_code,
                                                  const char* access_token, uint8_t start_with_video,
                                                  const char* user_call_data, sonavi_brask_response_cb callback);

// Join a group call: POST <server>/<v1|v2>/gcall/<room service id>/<room id>/join,
// "type" "S" for join type 1 (a sub-group), "G" otherwise. Otherwise as the
// acquire. The two credential forms take the join type before the credential.
bool sonavi_brask_request_join_groupcall(osm_taskqueue_t* queue, void* ctx, const char* server_url, const char* my_id,
                                         const char* my_service_id, const char* my_country_code, const char* room_id,
                                         const char* room_service_id, uint8_t start_with_video, const char* api_key,
                                         const char* access_token, int32_t join_type,
                                         sonavi_brask_response_cb callback);
bool sonavi_brask_request_join_groupcall_with_api_key(osm_taskqueue_t* queue, void* ctx, const char* server_url,
                                                      const char* my_id, const char* my_service_id,
                                                      const char* my_country_code, const char* room_id,
                                                      const char* room_service_id, uint8_t start_with_video,
                                                      int32_t join_type, const char* api_key,
                                                      sonavi_brask_response_cb callback);
bool sonavi_brask_request_join_groupcall_with_token(osm_taskqueue_t* queue, void* ctx, const char* server_url,
                                                    const char* my_id, const char* my_service_id,
                                                    const char* my_country_code, const char* room_id,
                                                    const char* room_service_id, uint8_t start_with_video,
                                                    int32_t join_type, const char* access_token,
                                                    sonavi_brask_response_cb callback);

// libcurl's process-wide set-up (and the TLS library's under it), once,
// before any request: libcurl requires it before threads use it, and the
// TLS library's exit handler, registered here, then runs after every exit
// handler registered later (the SDK's own shut-down among them).
void sonavi_brask_global_init(void);

// Posts the finished statistics document `body` to <server>/log on the work
// queue; the answer is not examined. The request keeps its own reference to
// the body. With no queue the statistics are dropped.
void sonavi_brask_post_stat(osm_workqueue_t* queue, const char* server_url, osm_ostr_t* body);
// Waits until no statistics post is queued or running, at most `timeout_ms`;
// false when some still are at the end.
bool sonavi_brask_wait_posts(int32_t timeout_ms);

// The feature-share list that call and conference parameters may carry (a
// runtime object). Retain is false when the list is already released.
typedef struct sonavi_fs_list sonavi_fs_list_t;
bool sonavi_fs_list_retain(sonavi_fs_list_t* list);
void sonavi_fs_list_release(sonavi_fs_list_t* list);
