// Noise-suppressor adapter. Log tag "NS_IMPL".
#pragma once

// Loads the ML noise suppressor's models once per process. A failure is
// logged ("Failed to load mnn") and the engine goes on without them.
void cir_vqe_ns_mnn_load(void);
