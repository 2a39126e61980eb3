// The core's object functions the event window's records reach, for the
// benchmarks of the SDK's Windows interface in which no core object occurs:
// references are granted and dropped without an object, and there are no
// sub-group names or peers.
#include "sdk/core/sonavicore.h"

bool sonavi_peer_info_retain(sonavi_peer_info_t*) { return true; }
void sonavi_peer_info_release(sonavi_peer_info_t*) {}
void sonavi_peer_info_copy_subgrp_names(sonavi_peer_info_t*, sonavi_subgrp_names_t*) {}
bool sonavi_subgrp_info_retain(sonavi_subgrp_info_t*) { return true; }
void sonavi_subgrp_info_release(sonavi_subgrp_info_t*) {}
sonavi_peers_array_t* sonavi_subgrp_info_get_peers(sonavi_subgrp_info_t*) { return nullptr; }
bool sonavi_subgrp_peer_retain(sonavi_subgrp_peer_t*) { return true; }
void sonavi_subgrp_peer_release(sonavi_subgrp_peer_t*) {}
void sonavi_peers_array_release(sonavi_peers_array_t*) {}
