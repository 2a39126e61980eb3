// Counting semaphores over libdispatch semaphores. Not runtime objects:
// freed by osm_semaphore_destroy.
#pragma once

typedef struct osm_semaphore osm_semaphore_t;

// Null when the record cannot be allocated or the initial value is negative.
osm_semaphore_t* osm_semaphore_create(const char* label, long value);
void osm_semaphore_signal(osm_semaphore_t* s);
void osm_semaphore_wait(osm_semaphore_t* s);  // without time limit
// Null is ignored. As with every libdispatch semaphore, the count must be back
// at its initial value or above.
void osm_semaphore_destroy(osm_semaphore_t* s);
