// PerThread: an object of each thread's own, made on first use and deleted
// when its thread ends, without the risk of a thread_local with a
// destructor. Registering such a destructor allocates, and when memory has
// run out glibc ends the whole process ("failed to register TLS
// destructor"); a pthread key's destructor is registered once, and the
// first keys of a thread take no memory of their own.
#ifndef DNC_BASE_PER_THREAD_H_
#define DNC_BASE_PER_THREAD_H_

#include <pthread.h>

#include <new>

namespace dnc {

// Meant as a function's static, never destroyed: it has no destructor, so
// that nothing is registered for the process's exit either. A caller on a
// hot path keeps get() in a thread_local pointer, which has no destructor
// to register.
template <class T>
class PerThread {
 public:
  PerThread() {
    created_ = ::pthread_key_create(&key_, [](void* object) {
                 delete static_cast<T*>(object);
               }) == 0;
  }

  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // The calling thread's object, made with new (std::nothrow) T() on first
  // use; null when memory ran out (and tried again on the next call).
  T* get() {
    if (!created_) return nullptr;
    if (void* object = ::pthread_getspecific(key_)) {
      return static_cast<T*>(object);
    }
    T* object = new (std::nothrow) T();
    if (object != nullptr && ::pthread_setspecific(key_, object) != 0) {
      delete object;
      object = nullptr;
    }
    return object;
  }

 private:
  pthread_key_t key_;
  bool created_ = false;
};

}  // namespace dnc

#endif  // DNC_BASE_PER_THREAD_H_
