// RVK2 decoder: splits an RVK2 frame into its layer chunks and decodes them.
//
// Until the codec itself is built here, the table carries its name and
// capabilities, and its init answers 4 (incapable): no context of it opens.
#pragma once

#include "codecs/rvk_codec.h"

// "Quarn-Cirra Project RVK2 Decoder v1.6.1"
extern const rvk_codec_iface_t rvk2_dx_iface;
