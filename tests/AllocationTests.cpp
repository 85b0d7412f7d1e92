#include "InMemoryMidiService.h"
#include "TessalineProcessor.h"

#include <gtest/gtest.h>

#include <cstddef>

// Counts the heap allocations that the current thread makes while counting is on. JUCE's
// containers allocate with malloc and realloc directly, so those are what is counted, by
// standing in front of the C library's own. The sanitizers replace them too, so under a
// sanitizer nothing is counted and the test is skipped.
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

namespace
{
thread_local bool counting = false;
thread_local int allocations = 0;
} // namespace

#if TESSALINE_COUNTS_ALLOCATIONS
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_calloc (size_t, size_t);

    void* malloc (size_t size) noexcept
    {
        allocations += counting ? 1 : 0;
        return __libc_malloc (size);
    }

    void* realloc (void* p, size_t size) noexcept
    {
        allocations += counting ? 1 : 0;
        return __libc_realloc (p, size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        allocations += counting ? 1 : 0;
        return __libc_calloc (count, size);
    }
}
#endif

// Once the queue has grown to its usual size, a note's road from the input thread to the host's
// block allocates nothing: the controller message is built in place, and draining the queue
// keeps its storage for the next appends.
TEST (QueueStorage, IsReusedSoTheNoteRoadAllocatesNothingOnceGrown)
{
    if (!TESSALINE_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";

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

    counting = true;
    playAndDrain();
    playAndDrain();
    counting = false;

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (hostMidi.getNumEvents(), 150);
}
