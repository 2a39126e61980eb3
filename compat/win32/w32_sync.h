// Synchronisation objects and threads with the Windows contracts: events
// (auto- and manual-reset), waits on one or several handles with a time-out,
// handles closed once, threads started in the manner of _beginthreadex, the
// millisecond clock timeGetTime, and the multimedia class scheduler's thread
// priority calls, which ask for real-time scheduling and fail without the
// privilege to get it.
#pragma once

#include <cstdint>

#include "compat/win32/w32_error.h"

namespace w32 {

// An event or a thread; null is no handle.
struct SyncObject;
using HANDLE = SyncObject*;

// A wait of 0xFFFFFFFF milliseconds (INFINITE, declared with the message
// loop in w32_window.h) has no limit.
inline constexpr DWORD kWaitForever = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_INVALID_TASK_NAME = 1550;

// A new event, not shared by name (a name is refused with
// ERROR_NOT_SUPPORTED). Security attributes are ignored.
HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, const char* name);
// FALSE with ERROR_INVALID_HANDLE for a closed handle or one that is no event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Closes once: a second close, or null, fails with ERROR_INVALID_HANDLE. A
// wait already running on the object is not disturbed.
BOOL CloseHandle(HANDLE handle);

// WAIT_OBJECT_0 when the object is (or becomes) signalled, consuming an
// auto-reset event; WAIT_TIMEOUT; WAIT_FAILED with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// With wait_all FALSE: WAIT_OBJECT_0 + the lowest index signalled, which
// alone is consumed. With wait_all TRUE: WAIT_OBJECT_0 once all are
// signalled at the same moment, consuming every auto-reset event.
// WAIT_FAILED with ERROR_INVALID_PARAMETER for 0 or more than 64 handles.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

// Starts `start(arg)` on a new thread; the handle is signalled when the
// thread has ended and stays valid until closed. `init_flag` must be 0 (run
// at once); the thread id goes to *thread_id when given. 0 on failure.
using ThreadStart = unsigned (*)(void* arg);
uintptr_t _beginthreadex(void* security, unsigned stack_size, ThreadStart start, void* arg, unsigned init_flag,
                         unsigned* thread_id);
// Records the thread's exit code; the start routine returns right after it
// (this layer cannot unwind a thread from inside).
void _endthreadex(unsigned code);
// The exit code once the thread has ended; STILL_ACTIVE before.
inline constexpr DWORD STILL_ACTIVE = 259;
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
DWORD GetCurrentThreadId();

// Milliseconds of a monotonic clock, wrapping after 2^32.
DWORD timeGetTime();

// The multimedia class scheduler. A known task ("Audio", "Capture",
// "Distribution", "Games", "Playback", "Pro Audio", "Window Manager") moves
// the calling thread to real-time round-robin scheduling; without the
// privilege the call fails with ERROR_PRIVILEGE_NOT_HELD, an unknown task
// with ERROR_INVALID_TASK_NAME, and the thread keeps its priority.
enum AVRT_PRIORITY { AVRT_PRIORITY_VERYLOW = -2, AVRT_PRIORITY_LOW, AVRT_PRIORITY_NORMAL, AVRT_PRIORITY_HIGH,
                     AVRT_PRIORITY_CRITICAL };
HANDLE AvSetMmThreadCharacteristicsA(const char* task_name, DWORD* task_index);
// Sets the real-time priority of a thread in a task; FALSE with
// ERROR_INVALID_HANDLE for a handle that is no task of this thread, or
// ERROR_PRIVILEGE_NOT_HELD.
BOOL AvSetMmThreadPriority(HANDLE task, AVRT_PRIORITY priority);
// Back to normal scheduling; the task handle ends.
BOOL AvRevertMmThreadCharacteristics(HANDLE task);

}  // namespace w32
