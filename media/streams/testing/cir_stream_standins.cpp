// Stand-in for the streams' frame-zone getter, for test programs that link
// the module interfaces before the stream module is in the tree: every
// stream keeps frames in the default frame zone. A test that needs a real
// zone per stream defines its own getter, which the linker then takes.
#include "media/core/cir_iface.h"

cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* /*stream*/) { return cir_frame_pool_get_default_zone(); }
