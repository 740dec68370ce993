#pragma once
// Lock annotations read by clang's thread-safety analysis (-Wthread-safety):
// a field GUARDED_BY(lock) is read or written only by a holder of that lock,
// a function that REQUIRES(lock) is called only by one. Other compilers see
// nothing. Lock classes are CAPABILITY types; a scoped guard is a
// SCOPED_CAPABILITY. A function that TRY_ACQUIREs answers its success value
// when the caller now holds the lock.

#if defined(__clang__)
#define KAMSTOR_TSA(x) __attribute__((x))
#else
#define KAMSTOR_TSA(x)
#endif

#define CAPABILITY(x) KAMSTOR_TSA(capability(x))
#define SCOPED_CAPABILITY KAMSTOR_TSA(scoped_lockable)
#define GUARDED_BY(x) KAMSTOR_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) KAMSTOR_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KAMSTOR_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KAMSTOR_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KAMSTOR_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KAMSTOR_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KAMSTOR_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KAMSTOR_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KAMSTOR_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KAMSTOR_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) KAMSTOR_TSA(lock_returned(x))
// Every use carries a one-line reason beside it.
#define NO_THREAD_SAFETY_ANALYSIS KAMSTOR_TSA(no_thread_safety_analysis)
