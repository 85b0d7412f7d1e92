// What a host hands over with each block, through JUCE's VST3 wrapper (as the build patches it)
// and back: the plug-in passes the host's MIDI through, so the events the wrapper hands back to the
// host are the block the plug-in was given.

#include "AllocationCounter.h"
#include "InProcessVST3.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace InProcessVST3;
using namespace Vst3Host;
using Events = std::vector<std::string>;

constexpr int32 blockSize = 512;

// An event as "@sample bytes", its bytes in upper-case hex the way a MIDI monitor shows them.
std::string eventText (int sample, const void* data, int size)
{
    return "@" + std::to_string (sample) + " " + juce::String::toHexString (data, size).toUpperCase().toStdString();
}

// A block's MIDI, in the buffer's order.
Events eventsOf (const juce::MidiBuffer& buffer)
{
    Events events;

    for (const auto metadata : buffer)
        events.push_back (eventText (metadata.samplePosition, metadata.data, metadata.numBytes));

    return events;
}

// The events the wrapper hands the host, in the order it hands them over.
Events eventsOf (const EventList& list)
{
    Events events;

    for (const auto& e : list.events)
    {
        const auto bytes = midiBytesOf (e);
        events.push_back (eventText (e.sampleOffset, bytes.data(), (int) bytes.size()));
    }

    return events;
}

Vst::Event note (int32 sample, int16 pitch)
{
    return noteOn (0, pitch, 100, sample);
}

juce::MidiMessage noteMessage (int16 pitch)
{
    return juce::MidiMessage::noteOn (1, pitch, (juce::uint8) 100);
}

// Points on the parameter that stands for one MIDI controller of channel 1.
struct ControllerPoints
{
    int number;
    std::vector<std::pair<int32, int>> samplesAndValues;
};

class WrapperTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        plugin = new Plugin();
        plugin->startProcessing (blockSize, 48000.0);
    }

    // What the plug-in was handed, as the wrapper gives it back.
    static Events runBlock (const std::vector<Vst::Event>& events,
                            const std::vector<ControllerPoints>& controllers = {})
    {
        EventList in, out;
        in.events = events;

        ParameterChanges changes;

        for (const auto& c : controllers)
        {
            int32 index = 0;
            auto* queue = changes.addParameterData (plugin->midiControllerParameter (1, c.number), index);

            for (const auto& [sample, value] : c.samplesAndValues)
                queue->addPoint (sample, value / 127.0, index);
        }

        EXPECT_EQ (plugin->process (blockSize, &in, &changes, &out), kResultTrue);
        return eventsOf (out);
    }

    // Never torn down: a host does not unload the module while a project is open either.
    static inline Plugin* plugin = nullptr;
};

//==============================================================================
// The wrapper adds the controllers' points first, queue by queue, then the host's events in the
// order the host lists them; each lands where MidiBuffer::addEvent puts it, after every event at
// or before its sample, whatever order they come in.
TEST_F (WrapperTest, HostEventsAndControllerPointsLandWhereAddEventPutsThem)
{
    std::vector<juce::uint8> longSysEx (300);

    for (size_t i = 0; i < longSysEx.size(); ++i)
        longSysEx[i] = (juce::uint8) (i % 0x70);

    const juce::uint8 endsEarly[] = {0x41, 0x10, 0xf7, 0x42, 0x43}; // addEvent keeps it up to its first F7

    const struct
    {
        const char* meaning;
        std::vector<Vst::Event> events;
        std::vector<ControllerPoints> controllers;
    } rows[]{
        {"in time order, some at one sample",
         {note (0, 60), note (0, 61), note (1, 62), note (5, 63), note (511, 64)},
         {}},
        {"backwards", {note (511, 60), note (300, 61), note (5, 62), note (0, 63)}, {}},
        {"equal samples out of order",
         {note (7, 60), note (3, 61), note (7, 62), note (3, 63), note (0, 64), note (7, 65)},
         {}},
        {"two runs in time order, one after the other",
         {note (0, 60),
          note (10, 61),
          note (20, 62),
          note (30, 63),
          note (5, 64),
          note (15, 65),
          note (25, 66),
          note (35, 67)},
         {}},
        {"before the block and beyond it", {note (600, 60), note (-5, 61), note (0, 62), note (-5, 63)}, {}},
        {"SysEx among notes",
         {note (5, 60), sysEx (longSysEx.data(), (uint32) longSysEx.size(), 5), note (2, 61), sysEx (endsEarly, 5, 0)},
         {}},
        {"controller points of two controllers, then notes",
         {note (0, 60), note (100, 61), note (300, 62)},
         {{1, {{0, 10}, {100, 20}, {200, 30}}}, {7, {{50, 40}, {100, 50}, {511, 60}}}}},
        {"controller points out of order", {}, {{1, {{200, 1}, {0, 2}, {200, 3}, {100, 4}}}}},
        {"controller points of three controllers at equal samples",
         {},
         {{1, {{100, 1}, {100, 2}, {300, 3}}}, {7, {{100, 4}, {300, 5}}}, {9, {{0, 6}, {100, 7}, {300, 8}}}}},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.meaning);
        juce::MidiBuffer expected;

        for (const auto& c : row.controllers)
            for (const auto& [sample, value] : c.samplesAndValues)
                expected.addEvent (juce::MidiMessage::controllerEvent (1, c.number, value), sample);

        for (const auto& e : row.events)
            if (e.type == Vst::Event::kNoteOnEvent)
                expected.addEvent (noteMessage (e.noteOn.pitch), e.sampleOffset);
            else
                expected.addEvent (juce::MidiMessage::createSysExMessage (e.data.bytes, (int) e.data.size),
                                   e.sampleOffset);

        EXPECT_EQ (runBlock (row.events, row.controllers), eventsOf (expected));
    }
}

// A data event is a pointer and a byte count, and nothing else says whether they agree. One whose
// bytes are missing, or that claims more bytes than one event of a MidiBuffer holds, is dropped;
// everything else in the block goes on.
TEST_F (WrapperTest, SysExThatCannotBeABlocksEventIsDroppedAndTheRestOfTheBlockGoesOn)
{
    const std::vector<juce::uint8> sixteen (16, 0x11);
    const std::vector<juce::uint8> largest (65527, 0x22); // with F0, F7 and its header: 65,535 bytes

    const struct
    {
        const juce::uint8* bytes;
        uint32 size;
        bool kept;
        const char* meaning;
    } rows[]{
        {nullptr, 16, false, "no bytes behind a count of 16"},
        {sixteen.data(), 0x7fffffff, false, "a count that fills an int"},
        {sixteen.data(), 0x80000000, false, "a count beyond an int"},
        {sixteen.data(), 0xffffffff, false, "the largest count"},
        {largest.data(), 65528, false, "one byte more than an event holds"},
        {largest.data(), 65527, true, "the most an event holds"},
        {sixteen.data(), 16, true, "sixteen bytes"},
        {sixteen.data(), 0, true, "an empty SysEx"},
        {nullptr, 0, true, "an empty SysEx without bytes"},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.meaning);
        Events expected{"@0 90 3C 64"};

        if (row.kept)
        {
            std::vector<juce::uint8> message (row.size + 2, 0xf7);
            message[0] = 0xf0;
            std::copy_n (row.bytes, row.size, message.begin() + 1);
            expected.push_back (eventText (10, message.data(), (int) message.size()));
        }

        expected.insert (expected.end(), {"@20 90 3D 64", "@20 90 3E 64"});

        EXPECT_EQ (runBlock ({note (0, 60), sysEx (row.bytes, row.size, 10), note (20, 61), note (20, 62)}), expected);
    }
}

// A host sends at most one queue a parameter, and the wrapper has room for one of each MIDI
// controller parameter: the 16 channels' 128 controllers, channel pressure and pitch bend. A host
// that sends parameters twice over, against the SDK's rules, has the queues beyond that room
// dropped instead of the room grown on the audio thread. Every point of a well-formed host comes
// out, and neither block allocates (the host's audio copied in and out included).
TEST_F (WrapperTest, ControllerQueuesBeyondOneAParameterAreDroppedWithoutAllocating)
{
    struct Controller
    {
        Vst::ParamID id;
        juce::MidiMessage atZero; // what a point at 0.0 comes out as
    };

    const auto messageAtZero = [] (int channel, int number)
    {
        if (number == Vst::kAfterTouch)
            return juce::MidiMessage::channelPressureChange (channel, 0);

        if (number == Vst::kPitchBend)
            return juce::MidiMessage::pitchWheel (channel, 0);

        return juce::MidiMessage::controllerEvent (channel, number, 0);
    };

    std::vector<Controller> controllers;

    for (int channel = 1; channel <= 16; ++channel)
        for (int number = 0; number < Vst::kCountCtrlNumber; ++number)
            controllers.push_back (
                {plugin->midiControllerParameter (channel, number), messageAtZero (channel, number)});

    // A queue of each controller's parameter, `times` over: the first of each parameter with a
    // point at 0.0 spread over the block, any after it with one at 1.0 at sample 0, where it would
    // show first if it were not dropped.
    const auto changesOf = [&] (int times)
    {
        auto changes = make<ParameterChanges>();

        for (int time = 0; time < times; ++time)
            for (size_t i = 0; i < controllers.size(); ++i)
            {
                changes->queues.push_back (make<ParameterQueue> (controllers[i].id));
                int32 index = 0;
                changes->queues.back()->addPoint (time == 0 ? (int32) (i % blockSize) : 0,
                                                  time == 0 ? 0.0 : 1.0,
                                                  index);
            }

        return changes;
    };

    // JUCE hands the host at most 2,048 events a block (the most Steinberg's host checker allows):
    // the latest of these 2,080 don't reach it.
    juce::MidiBuffer everyPoint;

    for (size_t i = 0; i < controllers.size(); ++i)
        everyPoint.addEvent (controllers[i].atZero, (int) (i % blockSize));

    auto expected = eventsOf (everyPoint);
    expected.resize (2048);

    // The first block with this many points grows the wrapper's MIDI buffer; one as large goes first.
    {
        auto warmUp = changesOf (1);

        for (auto& queue : warmUp->queues)
        {
            int32 index = 0;
            queue->addPoint (blockSize - 1, 0.0, index);
        }

        EventList in, out;
        ASSERT_EQ (plugin->process (blockSize, &in, warmUp, &out), kResultTrue);
    }

    for (const auto times : {1, 2})
    {
        SCOPED_TRACE (times == 1 ? "each parameter's queue once" : "each parameter's queue twice");
        auto changes = changesOf (times);
        EventList in, out;
        out.events.reserve (2 * controllers.size());

        startCounting();
        const auto result = plugin->process (blockSize, &in, changes, &out);
        stopCounting();

        EXPECT_EQ (result, kResultTrue);
        EXPECT_EQ (eventsOf (out), expected);

        if (countsAllocations()) // not under a sanitizer
        {
            EXPECT_EQ (allocationsCounted(), 0);
        }
    }
}

// What the wrapper answers a block carrying two notes through the plug-in, and the events it hands
// back: the notes when the block is processed, nothing when it is refused.
using Outcome = std::pair<tresult, Events>;

Outcome twoNotesThrough (Plugin& plugin)
{
    EventList in ({note (0, 60), note (blockSize - 1, 61)}), out;
    const auto result = plugin.process (blockSize, &in, nullptr, &out);
    return {result, eventsOf (out)};
}

const Outcome processed{kResultTrue, {"@0 90 3C 64", "@511 90 3D 64"}};
const Outcome refused{kInvalidArgument, {}};

// Where memory has run out, a setup or an activation whose preparation can't be had answers
// kOutOfMemory and throws nothing into the host. Nothing half-prepared is used: with not even the
// last setup's preparation to be had again, every block with samples is refused until a setup
// succeeds, and then blocks pass as before.
TEST (WrapperOutOfMemory, SetupAndActivationAnswerOutOfMemoryAndRefuseBlocksUntilASetupSucceeds)
{
    if (!countsAllocations())
        GTEST_SKIP() << "operator new cannot be made to fail under a sanitizer";

    Plugin plugin;
    plugin.startProcessing (blockSize, 48000.0);

    // Answers the call's result; an exception that crosses into the host is a failure of the test.
    const auto withoutMemory = [] (auto&& call) -> tresult
    {
        try
        {
            const ScopedFailingOperatorNew noMemory;
            return call();
        }
        catch (const std::bad_alloc&)
        {
            ADD_FAILURE() << "std::bad_alloc crossed into the host";
            return kInternalError;
        }
    };

    ASSERT_EQ (twoNotesThrough (plugin), processed);

    EXPECT_EQ (withoutMemory ([&] { return plugin.setupProcessing (2 * blockSize); }), kOutOfMemory);
    EXPECT_EQ (twoNotesThrough (plugin), refused);

    EXPECT_EQ (plugin.setupProcessing (blockSize), kResultOk);
    EXPECT_EQ (twoNotesThrough (plugin), processed);

    EXPECT_EQ (plugin.component->setActive (false), kResultOk);
    EXPECT_EQ (withoutMemory ([&] { return plugin.component->setActive (true); }), kOutOfMemory);
    EXPECT_EQ (twoNotesThrough (plugin), refused);

    EXPECT_EQ (plugin.component->setActive (true), kResultOk);
    EXPECT_EQ (twoNotesThrough (plugin), processed);
}

// A setup whose buffers can't be had (INT_MAX samples: tens of GiB) answers kOutOfMemory and
// leaves the last setup and its buffers whole, and blocks of that size pass. scripts/asan-and-fuzz
// runs this where no allocation of more than 1 GiB is granted; a machine that can give tens of GiB
// may grant the setup instead.
TEST (WrapperOutOfMemory, ASetupWhoseBuffersCantBeHadLeavesTheLastOnesWhole)
{
    Plugin plugin;
    plugin.startProcessing (blockSize, 48000.0);

    const auto result = plugin.setupProcessing (std::numeric_limits<int32>::max());
    EXPECT_TRUE (result == kOutOfMemory || result == kResultTrue) << result;

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (twoNotesThrough (plugin), processed);
}
} // namespace
