#include "AllocationCounter.h"
#include "InMemoryMidiService.h"
#include "TessalineProcessor.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <new>
#include <string>

// The counts are only worth something if they see allocations at all, on this platform too; so
// is a failing operator new.
TEST (AllocationCounting, SeesOperatorNewAndJucesMallocBasedContainers)
{
    if (!countsAllocations())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";

    startCounting();
    auto text = std::make_unique<std::string> (100, 'x');
    stopCounting();
    EXPECT_GE (allocationsCounted(), 2) << "operator new: the string and its characters";

    juce::MidiBuffer buffer;
    startCounting();
    buffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    stopCounting();
    EXPECT_EQ (allocationsCounted() > 0, countsMalloc()) << "malloc, under a MidiBuffer";

    auto threw = false;

    try
    {
        const ScopedFailingOperatorNew noMemory;
        text = std::make_unique<std::string> (100, 'x');
    }
    catch (const std::bad_alloc&)
    {
        threw = true;
    }

    EXPECT_TRUE (threw) << "operator new, made to fail";
}

// Once the queue has grown to its usual size, a note's road from the input thread to the host's
// block allocates nothing: the controller message is built in place, and draining the queue
// keeps its storage for the next appends.
TEST (QueueStorage, IsReusedSoTheNoteRoadAllocatesNothingOnceGrown)
{
    if (!countsAllocations())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";

    if (!countsMalloc())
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

    EXPECT_EQ (allocationsCounted(), 0);
    EXPECT_EQ (hostMidi.getNumEvents(), 150);
}
