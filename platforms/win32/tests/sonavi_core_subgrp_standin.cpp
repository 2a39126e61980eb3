// Stand-ins of the portable core's sub-group objects for programs that link
// the Windows layer with the real core before the core's sub-groups exist:
// the Windows layer's event copy names them for conference sub-group
// events, which a 1:1 call never carries. No object exists, so every retain
// fails, no peers are listed and a release has nothing to drop. Never
// linked into a product library.
#include "sdk/core/sonavicore.h"

bool sonavi_subgrp_info_retain(sonavi_subgrp_info_t*) { return false; }
void sonavi_subgrp_info_release(sonavi_subgrp_info_t*) {}
sonavi_peers_array_t* sonavi_subgrp_info_get_peers(sonavi_subgrp_info_t*) { return nullptr; }
bool sonavi_subgrp_peer_retain(sonavi_subgrp_peer_t*) { return false; }
void sonavi_subgrp_peer_release(sonavi_subgrp_peer_t*) {}
void sonavi_peers_array_release(sonavi_peers_array_t*) {}
