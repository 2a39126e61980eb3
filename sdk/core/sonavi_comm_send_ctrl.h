// The controls of the local media of a call or conference: mute of the
// audio sent, pause of the audio and of the video sent, noise suppression,
// silencing all peers' playout, asking a peer to mute its microphone, and
// switching the call's video media on or off.
//
// Most controls need a running engine stream: they are media-control
// requests (sonavi_mctrl.h) that run at once on the engine callback queue
// when their stream runs, and otherwise wait in one of the record's pended
// maps until the stream starts (or fail at the disconnection). Mute and
// video pause may also be shared with the peers; that outcome goes to a
// second result pair.
//
// Threads: the entries run on the caller's thread, except the audio pause
// and resume (engine callback queue); the processing steps and the
// completions run on the engine callback queue.
#pragma once

#include <cstdint>

#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_mctrl.h"

// Each returns 1 when the request was accepted (its result pair then hears
// once), else 0.
uint8_t sonavi_comm_mute_audio_send(sonavi_comm_t* comm, uint8_t mute, uint8_t share_mute, void* result_user,
                                    sonavi_result_cb result_handler, void* share_result_user,
                                    sonavi_result_cb share_result_handler);
uint8_t sonavi_comm_pause_video_send(sonavi_comm_t* comm, int32_t reason, uint8_t share_pause, void* result_user,
                                     sonavi_result_cb result_handler, void* share_result_user,
                                     sonavi_result_cb share_result_handler);
uint8_t sonavi_comm_resume_video_send(sonavi_comm_t* comm, uint8_t share_resume, void* result_user,
                                      sonavi_result_cb result_handler, void* share_result_user,
                                      sonavi_result_cb share_result_handler);
uint8_t sonavi_comm_set_send_ns(sonavi_comm_t* comm, uint8_t enable, void* result_user,
                                sonavi_result_cb result_handler);
uint8_t sonavi_comm_silence_all_peers_audio_playout(sonavi_comm_t* comm, uint8_t silence, void* result_user,
                                                    sonavi_result_cb result_handler);

// Engine callback queue. Pauses the audio send stream with the reason, or
// keeps the reason for its start when it does not run yet (1); 0 when the
// stream refused the control.
uint8_t sonavi_comm_pause_audio_send(sonavi_comm_t* comm, int32_t reason);
// Resumes the audio send stream, or forgets a kept pause reason (1).
uint8_t sonavi_comm_resume_audio_send(sonavi_comm_t* comm);

// Asks one peer (or every peer, with a null user id) through the mic
// feature share to mute or unmute; 1 when the request was sent.
uint8_t sonavi_comm_req_mute_peer_audio_send(sonavi_comm_t* comm, uint8_t mute, const char* peer_userid,
                                             const char* peer_svc_id, void* result_user,
                                             sonavi_result_cb result_handler);

// Starts (enable 1) or stops the engine call's video media. Without a
// handler the engine is only asked; with one, media_type follows the
// engine's successful answer and the handler hears the outcome. 1 when the
// engine accepted the request.
uint8_t sonavi_comm_video_change(sonavi_comm_t* comm, uint8_t enable, int32_t disable_reason, mrl_call_t* call,
                                 void* result_user, sonavi_result_cb result_handler);

// The processing steps of the media-control requests.
void _proc_mute_audio_send(sonavi_mctrl_t* mctrl);
void _proc_pause_resume_video_send(sonavi_mctrl_t* mctrl);
void _proc_set_send_ns(sonavi_mctrl_t* mctrl);
void _proc_silence_all_peers_audio_playout(sonavi_mctrl_t* mctrl);

// Completion of the audio stream's voice-quality requests whose user data
// is a result context: logs its description and completes it.
void _cb_vqe_completion(uint8_t failed, void* ctx);
