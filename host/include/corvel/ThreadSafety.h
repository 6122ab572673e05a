// Clang's thread-safety annotations (-Wthread-safety), for the locks of the object model
// and the functions that expect one held. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define CORVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVEL_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CORVEL_CAPABILITY(name) CORVEL_THREAD_ANNOTATION(capability(name))
// A class that holds a lock for its lifetime.
#define CORVEL_SCOPED_CAPABILITY CORVEL_THREAD_ANNOTATION(scoped_lockable)
// The function takes the lock (or the lock it is given) and returns holding it.
#define CORVEL_ACQUIRE(...) CORVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function returns the lock that its caller held.
#define CORVEL_RELEASE(...) CORVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller must hold the lock.
#define CORVEL_REQUIRES(...) CORVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The member is read and written only with the lock held.
#define CORVEL_GUARDED_BY(lock) CORVEL_THREAD_ANNOTATION(guarded_by(lock))
// The function is not checked: it runs where no other thread can reach the object yet.
#define CORVEL_NO_THREAD_SAFETY_ANALYSIS CORVEL_THREAD_ANNOTATION(no_thread_safety_analysis)
