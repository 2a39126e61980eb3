/*
 * Running work inline on an idle queue.
 *
 * kdispatch_async_or_run_f(queue, context, work): when the serial queue is
 * idle (nothing of it running or queued, not suspended), work(context) runs
 * at once on the calling thread as the queue's work: the queue counts as
 * running it, dispatch_get_specific and dispatch_queue_get_label see the
 * queue, and what is submitted meanwhile waits until it returns. On a
 * global (concurrent) queue the work runs at once, as that queue's work,
 * when nothing submitted to the queue before it still waits for a worker,
 * so that work starts in submission order as ever. Otherwise, and on the
 * main queue, it is dispatch_async_f.
 *
 * For a producer thread that hands completions to queues, this saves the
 * hop to a worker thread whenever the queue has nothing else to do first;
 * the caller accepts that the work may run on its own thread before the
 * call returns. With a system libdispatch it is always dispatch_async_f.
 */
#ifndef KESTOV_DISPATCH_KDISPATCH_INLINE_H
#define KESTOV_DISPATCH_KDISPATCH_INLINE_H

#include <dispatch/dispatch.h>

#ifdef __cplusplus
extern "C" {
#endif

void kdispatch_async_or_run_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

#ifdef __cplusplus
}
#endif

#endif /* KESTOV_DISPATCH_KDISPATCH_INLINE_H */
