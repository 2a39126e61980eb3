// Compiled with -DNDEBUG and no sanitizer (ctest osm_queue_assert_release_check,
// -fsyntax-only): in such a build the assertion must vanish, argument and all.
// If it expanded to anything that runs, the constant evaluation below could
// not call the non-constant function and the static_assert would not compile.
#include "runtime/osm_queue_assert.h"

static_assert(OSM_QUEUE_ASSERTS == 0, "release builds leave queue assertions out");

osm_taskqueue_t* not_constant();

constexpr bool entry() {
  OSM_ASSERT_ON_QUEUE(not_constant());
  return true;
}
static_assert(entry(), "the argument is not evaluated");
