// Lock annotations for clang's thread-safety analysis (-Wthread-safety), and
// the mutexes, scoped locks and condition variable they are checked against,
// under the runtime's names. They are compat/sync/kestov_thread_annotations.h
// (where the rules of their use are written), which compat's own libraries
// use below the runtime.
//
// A field a mutex guards is declared `T field OSM_GUARDED_BY(mu);`; a helper
// that runs with the lock taken by its caller is declared OSM_REQUIRES(mu).
// A guarded field's mutex is an osm::Mutex (or RecursiveMutex, SharedMutex)
// and its lock sites are MutexLock (RecursiveMutexLock, WriterLock,
// ReaderLock): a std::mutex or std::lock_guard is invisible to the analysis.
#pragma once

#include "compat/sync/kestov_thread_annotations.h"

#define OSM_CAPABILITY(x) KESTOV_CAPABILITY(x)
#define OSM_SCOPED_CAPABILITY KESTOV_SCOPED_CAPABILITY
#define OSM_GUARDED_BY(x) KESTOV_GUARDED_BY(x)
#define OSM_PT_GUARDED_BY(x) KESTOV_PT_GUARDED_BY(x)
#define OSM_REQUIRES(...) KESTOV_REQUIRES(__VA_ARGS__)
#define OSM_REQUIRES_SHARED(...) KESTOV_REQUIRES_SHARED(__VA_ARGS__)
#define OSM_ACQUIRE(...) KESTOV_ACQUIRE(__VA_ARGS__)
#define OSM_ACQUIRE_SHARED(...) KESTOV_ACQUIRE_SHARED(__VA_ARGS__)
#define OSM_TRY_ACQUIRE(...) KESTOV_TRY_ACQUIRE(__VA_ARGS__)
#define OSM_RELEASE(...) KESTOV_RELEASE(__VA_ARGS__)
#define OSM_RELEASE_SHARED(...) KESTOV_RELEASE_SHARED(__VA_ARGS__)
#define OSM_EXCLUDES(...) KESTOV_EXCLUDES(__VA_ARGS__)
#define OSM_NO_THREAD_SAFETY_ANALYSIS KESTOV_NO_THREAD_SAFETY_ANALYSIS

namespace osm {

using kestov::CondVar;
using kestov::Mutex;
using kestov::MutexLock;
using kestov::ReaderLock;
using kestov::RecursiveMutex;
using kestov::RecursiveMutexLock;
using kestov::SharedMutex;
using kestov::WriterLock;

}  // namespace osm
