#include "AllocationCounter.h"

// On every platform a replaced global operator new counts what C++ code allocates. JUCE's own
// containers (HeapBlock, so Array and MidiBuffer) call malloc and realloc directly, so those are
// counted too where the program can stand in front of them: with glibc by defining them over
// __libc_malloc and the rest; with MinGW, whose C runtime is a DLL that a program cannot replace
// functions of, by linking the test program with --wrap (tests/CMakeLists.txt). Elsewhere only
// operator new is counted. The sanitizers replace all of these themselves, so under a sanitizer
// nothing is counted or made to fail, and the tests that need it are skipped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSALINE_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSALINE_COUNTS_ALLOCATIONS 0
#endif
#endif

#ifndef TESSALINE_COUNTS_ALLOCATIONS
#define TESSALINE_COUNTS_ALLOCATIONS 1
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace
{
// Which thread counts and which one's operator new fails, kept out of thread-local storage: with
// MinGW that storage is itself allocated with malloc when a thread first touches it.
std::atomic<std::uintptr_t> countingThread{0};
std::atomic<std::uintptr_t> failingThread{0};
std::atomic<int> allocations{0};

std::uintptr_t currentThread()
{
#if defined(_WIN32)
    return static_cast<std::uintptr_t> (GetCurrentThreadId());
#else
    return static_cast<std::uintptr_t> (pthread_self());
#endif
}

} // namespace

bool countsAllocations()
{
    return TESSALINE_COUNTS_ALLOCATIONS == 1;
}

void startCounting()
{
    allocations = 0;
    countingThread = currentThread();
}

void stopCounting()
{
    countingThread = 0;
}

int allocationsCounted()
{
    return allocations.load();
}

ScopedFailingOperatorNew::ScopedFailingOperatorNew()
{
    failingThread = currentThread();
}

ScopedFailingOperatorNew::~ScopedFailingOperatorNew()
{
    failingThread = 0;
}

#if TESSALINE_COUNTS_ALLOCATIONS
static bool isThread (const std::atomic<std::uintptr_t>& thread)
{
    const auto id = thread.load (std::memory_order_relaxed);
    return id != 0 && id == currentThread();
}

static void countAllocation()
{
    if (isThread (countingThread))
        allocations.fetch_add (1, std::memory_order_relaxed);
}

#if defined(__GLIBC__)
#define TESSALINE_COUNTS_MALLOC 1
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_calloc (size_t, size_t);

    void* malloc (size_t size) noexcept
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* realloc (void* p, size_t size) noexcept
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        countAllocation();
        return __libc_calloc (count, size);
    }
}

static void* uncountedMalloc (std::size_t size)
{
    return __libc_malloc (size);
}
#elif defined(__MINGW32__)
#define TESSALINE_COUNTS_MALLOC 1
extern "C"
{
    void* __real_malloc (size_t);
    void* __real_realloc (void*, size_t);
    void* __real_calloc (size_t, size_t);

    void* __wrap_malloc (size_t size)
    {
        countAllocation();
        return __real_malloc (size);
    }

    void* __wrap_realloc (void* p, size_t size)
    {
        countAllocation();
        return __real_realloc (p, size);
    }

    void* __wrap_calloc (size_t count, size_t size)
    {
        countAllocation();
        return __real_calloc (count, size);
    }
}

static void* uncountedMalloc (std::size_t size)
{
    return __real_malloc (size);
}
#else
#define TESSALINE_COUNTS_MALLOC 0

static void* uncountedMalloc (std::size_t size)
{
    return std::malloc (size);
}
#endif

// Counted once here; the memory itself comes from malloc without counting it a second time.
// Where operator new fails, it answers null.
static void* countedNew (std::size_t size)
{
    countAllocation();
    return isThread (failingThread) ? nullptr : uncountedMalloc (size == 0 ? 1 : size);
}

void* operator new (std::size_t size)
{
    if (auto* p = countedNew (size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedNew (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedNew (size);
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
#else
#define TESSALINE_COUNTS_MALLOC 0
#endif

bool countsMalloc()
{
    return TESSALINE_COUNTS_MALLOC == 1;
}
