// An object of the calling thread's own, made on first use and freed when
// the thread ends. A thread_local with a destructor has the C library
// allocate when a thread first uses it, and where that fails (a process
// near its limit on address space) the library ends the process; the value
// of a pthread key needs no allocation, so this gives null instead.
#ifndef DNC_BASE_THREAD_CACHE_H_
#define DNC_BASE_THREAD_CACHE_H_

#include <pthread.h>

#include <new>

namespace dnc {

template <typename T>
class ThreadCache {
 public:
  // The calling thread's object; null when it could not be made (it is
  // tried again on the next call).
  static T* get() {
    const Key& k = key();
    if (!k.made) return nullptr;
    void* object = pthread_getspecific(k.key);
    if (object != nullptr) return static_cast<T*>(object);
    T* made = new (std::nothrow) T;
    if (made != nullptr && pthread_setspecific(k.key, made) != 0) {
      delete made;
      made = nullptr;
    }
    return made;
  }

 private:
  struct Key {
    Key() { made = pthread_key_create(&key, &destroy) == 0; }
    pthread_key_t key;
    bool made;
  };

  static void destroy(void* object) { delete static_cast<T*>(object); }

  static const Key& key() {
    static const Key k;
    return k;
  }
};

}  // namespace dnc

#endif  // DNC_BASE_THREAD_CACHE_H_
