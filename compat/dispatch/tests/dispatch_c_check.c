/* The dispatch header used from C: generic object calls take every handle
 * type without casts. */
#include <dispatch/dispatch.h>

static void set_flag(void* ctx) { *(int*)ctx = 1; }

int dispatch_c_check(void) {
  int flag = 0;
  dispatch_queue_t q = dispatch_queue_create("c-check", DISPATCH_QUEUE_SERIAL);
  dispatch_group_t g = dispatch_group_create();
  dispatch_semaphore_t s = dispatch_semaphore_create(0);
  dispatch_retain(q);
  dispatch_release(q);
  dispatch_sync_f(q, &flag, set_flag);
  dispatch_release(s);
  dispatch_release(g);
  dispatch_release(q);
  return flag;
}
