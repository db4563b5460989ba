// Clang's thread-safety analysis (-Wthread-safety): which mutex guards a
// member, which a function needs held or must not hold. Other compilers see
// nothing. See platform/mutex.h for the mutex these name.
#pragma once

#if defined(__clang__)
#define NEXIL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NEXIL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) NEXIL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY NEXIL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) NEXIL_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) NEXIL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) NEXIL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) NEXIL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NEXIL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
