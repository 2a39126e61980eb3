// The XNNPACK path of an interpreter. At AllocateTensors every run of
// consecutive operators that XNNPACK's subgraph interface can take becomes
// one partition: one XNNPACK subgraph, made into one runtime (its weights
// packed there, once) on a pthreadpool of the interpreter's thread count.
// Operators XNNPACK does not have run on this layer's kernels between the
// partitions. An interpreter that measures its ways also gets, per
// partition, a runtime without pool for runs on the calling thread alone. Tensors that only the operators of one partition touch live in
// that runtime's own memory; model inputs and outputs and the tensors that
// cross a partition's edge stay in the arena, and their addresses are handed
// to the runtimes once, after the arena is planned.
#pragma once

#include <cstdint>

#include "graph.h"

namespace tflite {
namespace impl {

// Chooses the partitions and creates their runtimes: sets Node::partition
// and Graph::xnnpack. An operator or a partition that XNNPACK refuses stays
// on our kernels. Reports and fails only when memory runs out.
TfLiteStatus DelegateToXnnpack(Graph& g);

// After DelegateToXnnpack: whether tensor t lives inside a runtime (and so
// needs no arena space), and the first and last operator of partition p.
bool XnnpackInternal(const Graph& g, int t);
// Whether tensor t is produced and read only inside one partition, whether
// or not our kernels may also run that partition's operators.
bool XnnpackInsidePartition(const Graph& g, int t);
void XnnpackSpan(const Graph& g, int p, int* first, int* last);
int XnnpackPartitionCount(const Graph& g);

// Hands every runtime the arena addresses of its model inputs, outputs and
// edge tensors. Reports and fails when XNNPACK refuses them.
TfLiteStatus SetUpXnnpack(Graph& g);

// Runs partition p, on the interpreter's threads or (wide false, when the
// interpreter has such runtimes) on the calling thread alone; reports and
// fails when XNNPACK does.
TfLiteStatus RunXnnpackPartition(Graph& g, int p, bool wide);

// Allocations XNNPACK has made in this process so far, through the
// allocator this layer gives it (tests show that Invoke makes none).
uint64_t XnnpackAllocationCount();

}  // namespace impl
}  // namespace tflite
