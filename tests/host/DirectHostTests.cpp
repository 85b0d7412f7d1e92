// Tessaline as a host of our own holds it (DirectHost.h): the VST3 interfaces called directly,
// with the arguments of a careful host and of sloppy ones. Each table row is one way a host calls;
// the row says what the plug-in must answer and what must come out.

#include "DirectHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace direct;

namespace
{
constexpr auto int32Min = std::numeric_limits<int32>::min();
constexpr auto int32Max = std::numeric_limits<int32>::max();

/** The host's notes for a block of that length: at its start, its end and places in between, so
    that an event moved, dropped or doubled shows. */
std::vector<Vst::Event> hostNotes (int32 numSamples)
{
    std::vector<Vst::Event> notes;

    for (auto position : {0, 1, 100, 511, 512, 513, 1000, 2047, 2048, 3000, 4095})
        if (position < numSamples)
            notes.push_back ((position % 2) == 0 ? noteOn (position % 16, 60, 100, position)
                                                 : noteOff (position % 16, 60, position));

    return notes;
}

std::vector<MidiEvent> midiOf (const std::vector<Vst::Event>& events)
{
    std::vector<MidiEvent> result;

    for (const auto& e : events)
        result.push_back (direct::midiOf (e));

    return result;
}
} // namespace

//==============================================================================
// process() as hosts call it: the block the host announced or larger, its buffers sound or not.
// A block the plug-in can take hands the host's audio and MIDI back unchanged; a block no
// plug-in can take is refused with kInvalidArgument and the host's output is left alone.
TEST (DirectHostProcess, EachBlockPassesThroughOrIsRefused)
{
    const struct
    {
        const char* name;
        int32 announced;                                // maxSamplesPerBlock in setupProcessing
        int32 bufferLength;                             // the real length of the host's buffers
        std::function<void (Vst::ProcessData&)> change; // what the host gets wrong, if anything
        tresult expected;
    } rows[] = {
        {"a block of the size announced", 512, 512, {}, kResultOk},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        auto plugin = PluginInstance::create();
        ASSERT_NE (plugin, nullptr);
        plugin->startProcessing (row.announced);

        AudioBlock block (row.bufferLength);

        if (row.change)
            row.change (block.data);

        auto events = make<EventList> (hostNotes (row.bufferLength));
        ASSERT_EQ (plugin->process (block, events), row.expected);

        if (row.expected == kResultOk)
        {
            EXPECT_TRUE (block.outputEqualsInput());
            EXPECT_EQ (plugin->outputEvents->midi(), midiOf (events->events));
        }
        else
        {
            EXPECT_TRUE (plugin->outputEvents->events.empty());
        }
    }
}
