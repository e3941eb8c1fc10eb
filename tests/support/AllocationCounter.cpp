/*
 * Replaces the global operator new and delete family, and on glibc builds without a sanitizer also
 * malloc, calloc, realloc, aligned_alloc and posix_memalign, so that every heap request feeds one
 * thread-local tally. The tally grows only while at least one AllocationCounter is alive on the
 * same thread, and each counter reports the growth since it was constructed. In the
 * malloc-counting build the counting happens in the malloc replacements, and operator new reaches
 * them through std::malloc. Other builds count in allocate and allocateAligned instead, so each
 * request is counted once either way.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// Outside the sanitizer builds (whose runtimes own malloc), malloc and its relatives are replaced
// too, so allocations that bypass operator new (JUCE's HeapBlock, for one) are counted as well.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || ! defined(__GLIBC__)
 #define ZEMBRIK_COUNT_MALLOC 0
#else
 #define ZEMBRIK_COUNT_MALLOC 1
#endif

namespace
{
// Grows only while activeCounters is positive, and is never reset, so counters work on
// differences.
thread_local long allocationsOnThisThread = 0;
// Nesting depth of live counters on this thread; nested counters share one tally.
thread_local int activeCounters = 0;

inline void noteAllocation() noexcept
{
    if (activeCounters > 0)
        ++allocationsOnThisThread;
}

void* allocate (std::size_t size)
{
#if ! ZEMBRIK_COUNT_MALLOC
    // Only here when malloc itself is not replaced, since otherwise the std::malloc call below
    // would count the same request a second time.
    noteAllocation();
#endif
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
#if ! ZEMBRIK_COUNT_MALLOC
    noteAllocation();
#endif
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants the size to be a multiple of the alignment: size 40 at alignment 32
    // becomes (40 + 31) / 32 * 32 = 64, and size 0 becomes 32.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (void* p = std::aligned_alloc (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

#if ZEMBRIK_COUNT_MALLOC
extern "C"
{
    // glibc's own entry points, so the replacements below forward to the real allocator instead of
    // calling themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Every realloc call counts, including one that only shrinks a block.
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        // posix_memalign reports failure as an error code rather than through errno.
        return *result != nullptr ? 0 : ENOMEM;
    }
}
#endif

AllocationCounter::AllocationCounter() noexcept : startCount (allocationsOnThisThread) { ++activeCounters; }
AllocationCounter::~AllocationCounter() { --activeCounters; }
// Difference from the snapshot taken at construction; allocations by other threads never show.
long AllocationCounter::count() const noexcept { return allocationsOnThisThread - startCount; }

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Turns the bad_alloc from allocate into the null result the nothrow forms promise.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

// Both allocation paths use malloc or aligned_alloc, and free releases either, so every delete
// form ends here.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
