// The platform switches of the code, each defined once.
#ifndef DNC_BASE_PLATFORM_H_
#define DNC_BASE_PLATFORM_H_

// Whether the processor stores the least significant byte first. The word
// tricks of the token writer and reader depend on it; other processors take
// the byte-by-byte paths.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define DNC_LITTLE_ENDIAN 1
#else
#define DNC_LITTLE_ENDIAN 0
#endif

// Whether the AVX2 kernels are compiled in. They are built with function
// attributes, never with -march, and chosen at run time only where the
// processor has AVX2, so that the program runs on any processor of the
// architecture.
#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define DNC_HAVE_AVX2_KERNEL 1
#define DNC_AVX2 __attribute__((target("avx2")))
#define DNC_AVX2_FMA __attribute__((target("avx2,fma")))
#else
#define DNC_HAVE_AVX2_KERNEL 0
#endif

// Whether the process can start threads. WebAssembly built without its
// threads (no SharedArrayBuffer) runs every stream and key search on the
// calling thread: it counts one processor.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define DNC_HAVE_THREADS 0
#else
#define DNC_HAVE_THREADS 1
#endif

// Whether address space can be reserved without memory, pages costing
// memory only once touched (mmap with MAP_NORESERVE). Not in WebAssembly,
// whose mmap allocates and clears every byte from the module's memory.
#if defined(__EMSCRIPTEN__)
#define DNC_HAVE_SPARSE_MEMORY 0
#else
#define DNC_HAVE_SPARSE_MEMORY 1
#endif

#endif  // DNC_BASE_PLATFORM_H_
