#pragma once
// clang's thread-safety attributes, which let the compiler check that what
// a lock guards is only touched while it is held (-Wthread-safety). Other
// compilers see nothing.

#if defined(__clang__)
#define ZQ_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZQ_THREAD_ATTRIBUTE(x)
#endif

// A lock type, and a guard type that holds one for its life.
#define ZQ_CAPABILITY(name) ZQ_THREAD_ATTRIBUTE(capability(name))
#define ZQ_SCOPED_CAPABILITY ZQ_THREAD_ATTRIBUTE(scoped_lockable)
// What a lock guards: a field, or what a pointer field points at.
#define ZQ_GUARDED_BY(lock) ZQ_THREAD_ATTRIBUTE(guarded_by(lock))
#define ZQ_PT_GUARDED_BY(lock) ZQ_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// A function that must be called with the lock held, or without it.
#define ZQ_REQUIRES(...) ZQ_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ZQ_REQUIRES_SHARED(...) ZQ_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ZQ_EXCLUDES(...) ZQ_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function that takes or gives back the lock.
#define ZQ_ACQUIRE(...) ZQ_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ZQ_ACQUIRE_SHARED(...) ZQ_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define ZQ_TRY_ACQUIRE(...) ZQ_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define ZQ_RELEASE(...) ZQ_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// A function whose locking the analysis cannot follow; each use says why.
#define ZQ_NO_THREAD_SAFETY_ANALYSIS ZQ_THREAD_ATTRIBUTE(no_thread_safety_analysis)
