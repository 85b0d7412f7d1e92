#include "InMemoryMidiService.h"
#include "TessalineProcessor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <memory>
#include <string>

// Counts the heap allocations that one thread makes while counting is on.
//
// On every platform a replaced global operator new counts what C++ code allocates. JUCE's own
// containers (HeapBlock, so Array and MidiBuffer) call malloc and realloc directly, so those are
// counted too where the program can stand in front of them: with glibc by defining them over
// __libc_malloc and the rest; with MinGW, whose C runtime is a DLL that a program cannot replace
// functions of, by linking the test program with --wrap (tests/CMakeLists.txt). Elsewhere only
// operator new is counted. The sanitizers replace all of these themselves, so under a sanitizer
// nothing is counted and the test is skipped.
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
// Which thread counts, kept out of thread-local storage: with MinGW that storage is itself
// allocated with malloc when a thread first touches it.
std::atomic<std::uintptr_t> countingThread{0};
std::atomic<int> allocations{0};

std::uintptr_t currentThread()
{
#if defined(_WIN32)
    return static_cast<std::uintptr_t> (GetCurrentThreadId());
#else
    return static_cast<std::uintptr_t> (pthread_self());
#endif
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
} // namespace

#if TESSALINE_COUNTS_ALLOCATIONS
static void countAllocation()
{
    const auto counter = countingThread.load (std::memory_order_relaxed);

    if (counter != 0 && counter == currentThread())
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
static void* countedNew (std::size_t size)
{
    countAllocation();
    return uncountedMalloc (size == 0 ? 1 : size);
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

// Once the queue has grown to its usual size, a note's road from the input thread to the host's
// block allocates nothing: the controller message is built in place, and draining the queue
// keeps its storage for the next appends.
// The count below is only worth something if it sees allocations at all, on this platform too.
TEST (AllocationCounting, SeesOperatorNewAndJucesMallocBasedContainers)
{
    if (!TESSALINE_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";

    startCounting();
    auto text = std::make_unique<std::string> (100, 'x');
    stopCounting();
    EXPECT_GE (allocations.load(), 2) << "operator new: the string and its characters";

    juce::MidiBuffer buffer;
    startCounting();
    buffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    stopCounting();
    EXPECT_EQ (allocations.load() > 0, TESSALINE_COUNTS_MALLOC == 1) << "malloc, under a MidiBuffer";
}

TEST (QueueStorage, IsReusedSoTheNoteRoadAllocatesNothingOnceGrown)
{
    if (!TESSALINE_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";

    if (!TESSALINE_COUNTS_MALLOC)
        std::cout << "[   NOTE   ] only operator new is counted here, not JUCE's malloc-based containers\n";

    // No output device: the in-memory one records what it is sent, which allocates.
    InMemoryMidiService devices;
    TessalineProcessor processor (devices);

    juce::AudioBuffer<float> audio (2, 64);
    juce::MidiBuffer hostMidi;
    hostMidi.ensureSize (4096);

    const auto noteOn = juce::MidiMessage::noteOn (7, 60, (juce::uint8) 100);
    const auto noteOff = juce::MidiMessage::noteOff (7, 60);

    const auto playAndDrain = [&]
    {
        for (int i = 0; i < 50; ++i)
        {
            processor.handleIncomingMidiMessage (nullptr, noteOn);
            processor.handleIncomingMidiMessage (nullptr, noteOff);
            processor.sendMappingCC (i % 12);
        }

        hostMidi.clear();
        processor.processBlock (audio, hostMidi);
    };

    playAndDrain(); // the queue grows to its size here

    startCounting();
    playAndDrain();
    playAndDrain();
    stopCounting();

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (hostMidi.getNumEvents(), 150);
}
