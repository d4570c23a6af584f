// Scratch storage of one thread's own (a function's reusable buffers):
// thread_local, except in the browser build, which has one thread and whose
// WebAssembly (bulk memory without atomics) cannot hold thread-local
// storage; there a function's static is the same thing.
#pragma once

#if defined(KAM_BROWSER)
#define KAM_PER_THREAD static
#else
#define KAM_PER_THREAD thread_local
#endif
