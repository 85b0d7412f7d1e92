// Tessaline as a host of our own holds it (DirectHost.h): the VST3 interfaces called directly,
// with the arguments of a careful host and of sloppy ones. Each table row is one way a host calls
// and is a test of its own, so that a row that brings the host down leaves the others standing;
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
    that an event moved, dropped or doubled shows; then any at the later positions given. */
std::vector<Vst::Event> hostNotes (int32 numSamples, const std::vector<int32>& laterPositions = {})
{
    std::vector<int32> positions;

    for (auto position : {0, 1, 100, 511, 512, 513, 1000, 2047, 2048, 3000, 4095})
        if (position < numSamples)
            positions.push_back (position);

    positions.insert (positions.end(), laterPositions.begin(), laterPositions.end());
    std::vector<Vst::Event> notes;

    for (auto position : positions)
        notes.push_back ((position % 2) == 0 ? noteOn (position % 16, 60, 100, position)
                                             : noteOff (position % 16, 60, position));

    return notes;
}

/** The events with another put in among them: after those at its position or earlier. */
std::vector<MidiEvent> withEvent (std::vector<MidiEvent> events, const MidiEvent& event)
{
    const auto later =
        std::find_if (events.begin(), events.end(), [&] (auto& e) { return e.samplePosition > event.samplePosition; });
    events.insert (later, event);
    return events;
}

/** The call with any exception that crosses it into the host made a failure of the test. */
template <typename Call>
tresult callGuarded (Call&& call)
{
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        ADD_FAILURE() << "an exception crossed the call into the host: " << e.what();
    }
    catch (...)
    {
        ADD_FAILURE() << "an exception crossed the call into the host";
    }

    return kInternalError;
}
} // namespace

//==============================================================================
// Blocks of the size the host announced in setupProcessing and larger, with real buffers of the
// block's length. Some hosts do send larger blocks than they announce; the plug-in must hand the
// host's audio and MIDI back unchanged all the same, its own queued controller included: a click
// on the editor's C mapping button queues one, which the first block after it carries at sample
// 0, after the host's events there. A host's controller, sent as the MIDI-controller parameter
// that stands for it, comes out where it was in the block. A setup whose buffers can't be had
// (INT_MAX, where the address space is a few GB: scripts/test runs these there too) leaves the last
// setup and its buffers whole, to activate and process with.
namespace
{
struct BlockRow : Row
{
    std::vector<int32> announced; // maxSamplesPerBlock of each setupProcessing, in turn
    int32 numSamples;
    std::vector<int32> notesPastTheEnd{}; // host notes at or after numSamples, passed through as they are
};

class DirectHostBlocks : public testing::TestWithParam<BlockRow>
{
};

const BlockRow blockRows[] = {
    {{"512 samples after announcing 512"}, {512}, 512},
    {{"4096 samples after announcing 512"}, {512}, 4096},
    {{"513 samples after announcing 512"}, {512}, 513},
    {{"4096 samples after announcing 0"}, {0}, 4096},
    {{"4096 samples after announcing -1"}, {-1}, 4096},
    {{"4096 samples after announcing 512 then INT_MAX"}, {512, int32Max}, 4096},
    {{"512 samples after announcing INT_MAX"}, {int32Max}, 512},
    {{"4096 samples after announcing 512, notes at 4096 and 5000"}, {512}, 4096, {4096, 5000}},
};
} // namespace

TEST_P (DirectHostBlocks, PassAudioAndMidiThroughAndDeliverTheQueuedController)
{
    const auto& row = GetParam();

    auto plugin = PluginInstance::create();
    ASSERT_NE (plugin, nullptr);

    for (auto maxSamplesPerBlock : row.announced)
        callGuarded ([&] { return plugin->setupProcessing (maxSamplesPerBlock); });

    plugin->startProcessing();

    Vst::ParamID ccParameter{};
    ASSERT_EQ (plugin->midiMapping->getMidiControllerAssignment (0, 2, 7, ccParameter), kResultTrue);
    const auto ccPosition = row.numSamples * 3 / 4 + 1;

    const auto notes = hostNotes (row.numSamples, row.notesPastTheEnd);
    const auto hostEvents = withEvent (midiOf (notes), {{0xb2, 7, 64}, ccPosition});
    const auto withController = withEvent (hostEvents, {{0xb7, 20, 127}, 0});

    OpenEditor editor;
    ASSERT_NO_FATAL_FAILURE (editor.open (*plugin->controller, 0, 368));
    ASSERT_TRUE (editor.clickMappingButton (0)) << "the C mapping button is not on screen";

    // The click reaches the plug-in through the host's message loop in its own time; until it
    // has, blocks carry the host's events alone.
    auto delivered = false;
    runMessageLoopUntil (
        [&]
        {
            AudioBlock block (row.numSamples);
            auto events = make<EventList> (notes);
            auto changes = make<ParameterChanges>();
            changes->add (ccParameter, ccPosition, 0.5);

            EXPECT_EQ (plugin->process (block, events, changes), kResultOk);
            EXPECT_TRUE (block.outputEqualsInput());

            const auto out = midiOf (plugin->outputEvents->events);
            delivered = out == withController;

            if (!delivered)
            {
                EXPECT_EQ (out, hostEvents);
            }

            return delivered || HasFailure();
        });

    EXPECT_TRUE (delivered) << "the queued controller never came";
}

INSTANTIATE_TEST_SUITE_P (Sizes, DirectHostBlocks, testing::ValuesIn (blockRows), rowName<BlockRow>);

//==============================================================================
// Blocks whose description no plug-in can take (a negative length, buffer arrays missing for the
// buses they count) are refused with kInvalidArgument: nothing is processed and no event comes
// out. A block of nothing with no buffers (a host flushing parameters) is sound. Either way the
// next sound block passes.
namespace
{
struct BlockArgumentRow : Row
{
    std::function<void (Vst::ProcessData&)> change;
    tresult expected;
};

class DirectHostBlockArguments : public testing::TestWithParam<BlockArgumentRow>
{
};

const BlockArgumentRow blockArgumentRows[] = {
    {{"no samples and no buffers"},
     [] (auto& d)
     {
         d.numSamples = 0;
         d.numInputs = d.numOutputs = 0;
         d.inputs = d.outputs = nullptr;
     },
     kResultOk},
    {{"numSamples -1"}, [] (auto& d) { d.numSamples = -1; }, kInvalidArgument},
    {{"numSamples -512"}, [] (auto& d) { d.numSamples = -512; }, kInvalidArgument},
    {{"numSamples INT_MIN"}, [] (auto& d) { d.numSamples = int32Min; }, kInvalidArgument},
    {{"inputs null with numInputs 1"}, [] (auto& d) { d.inputs = nullptr; }, kInvalidArgument},
    {{"outputs null with numOutputs 1"}, [] (auto& d) { d.outputs = nullptr; }, kInvalidArgument},
    {{"numInputs -1"}, [] (auto& d) { d.numInputs = -1; }, kInvalidArgument},
    {{"numOutputs -1"}, [] (auto& d) { d.numOutputs = -1; }, kInvalidArgument},
    {{"an input bus of -1 channels"}, [] (auto& d) { d.inputs[0].numChannels = -1; }, kInvalidArgument},
};
} // namespace

TEST_P (DirectHostBlockArguments, AreTakenOrRefused)
{
    const auto& row = GetParam();

    auto plugin = PluginInstance::create();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->setupProcessing (512), kResultOk);
    plugin->startProcessing();

    AudioBlock block (512);
    row.change (block.data);
    auto events = make<EventList> (hostNotes (block.data.numSamples));

    EXPECT_EQ (plugin->process (block, events), row.expected);

    if (row.expected != kResultOk)
    {
        EXPECT_TRUE (plugin->outputEvents->events.empty());
    }

    AudioBlock next (512);
    auto nextEvents = make<EventList> (hostNotes (512));
    EXPECT_EQ (plugin->process (next, nextEvents), kResultOk);
    EXPECT_TRUE (next.outputEqualsInput());
    EXPECT_EQ (midiOf (plugin->outputEvents->events), midiOf (nextEvents->events));
}

INSTANTIATE_TEST_SUITE_P (Arguments,
                          DirectHostBlockArguments,
                          testing::ValuesIn (blockArgumentRows),
                          rowName<BlockArgumentRow>);

//==============================================================================
// Calls with an index out of range, a null where a string or an array belongs, or a size no
// memory can hold: each answers an error code, and no exception crosses into the host. The sound
// calls beside them answer as before.
namespace
{
struct CallRow : Row
{
    std::function<tresult (PluginInstance&)> call;
    tresult expected;
};

class DirectHostCalls : public testing::TestWithParam<CallRow>
{
};

tresult parameterInfo (PluginInstance& plugin, int32 index)
{
    Vst::ParameterInfo info{};
    return plugin.controller->getParameterInfo (index, info);
}

tresult setupProcessing (PluginInstance& plugin, int32 maxSamplesPerBlock)
{
    return plugin.setupProcessing (maxSamplesPerBlock);
}

// The first of the controller's parameters: the bypass that JUCE's wrapper adds.
Vst::ParamID firstParameter (PluginInstance& plugin)
{
    Vst::ParameterInfo info{};
    plugin.controller->getParameterInfo (0, info);
    return info.id;
}

// IUnitInfo, which both the component and the controller offer: the name of the first program of
// the first program list, which Tessaline (with no programs of its own) doesn't have.
tresult programName (FUnknown* object, Vst::TChar* name)
{
    FUnknownPtr<Vst::IUnitInfo> units (object);
    return units != nullptr ? units->getProgramName (0, 0, name) : kNoInterface;
}

Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;

const CallRow callRows[] = {
    {{"getParameterInfo 0"}, [] (auto& p) { return parameterInfo (p, 0); }, kResultTrue},
    {{"getParameterInfo getParameterCount()"},
     [] (auto& p) { return parameterInfo (p, p.controller->getParameterCount()); },
     kInvalidArgument},
    {{"getParameterInfo -1"}, [] (auto& p) { return parameterInfo (p, -1); }, kInvalidArgument},
    {{"getParameterInfo INT_MAX"}, [] (auto& p) { return parameterInfo (p, int32Max); }, kInvalidArgument},
    {{"getParameterInfo INT_MIN"}, [] (auto& p) { return parameterInfo (p, int32Min); }, kInvalidArgument},

    {{"getParamStringByValue into a string"},
     [] (auto& p)
     {
         Vst::String128 text{};
         return p.controller->getParamStringByValue (firstParameter (p), 1.0, text);
     },
     kResultTrue},
    {{"getParamStringByValue into null"},
     [] (auto& p) { return p.controller->getParamStringByValue (firstParameter (p), 1.0, nullptr); },
     kInvalidArgument},
    {{"getParamValueByString from null"},
     [] (auto& p)
     {
         Vst::ParamValue value{};
         return p.controller->getParamValueByString (firstParameter (p), nullptr, value);
     },
     kInvalidArgument},

    {{"getProgramName into a string"},
     [] (auto& p)
     {
         Vst::String128 name{};
         return programName (p.controller, name);
     },
     kResultFalse},
    {{"getProgramName into null on the controller"},
     [] (auto& p) { return programName (p.controller, nullptr); },
     kInvalidArgument},
    {{"getProgramName into null on the component"},
     [] (auto& p) { return programName (p.component, nullptr); },
     kInvalidArgument},

    {{"setBusArrangements stereo in and out"},
     [] (auto& p) { return p.processor->setBusArrangements (&stereo, 1, &stereo, 1); },
     kResultTrue},
    {{"setBusArrangements null 1 null 1"},
     [] (auto& p) { return p.processor->setBusArrangements (nullptr, 1, nullptr, 1); },
     kInvalidArgument},
    {{"setBusArrangements null inputs"},
     [] (auto& p) { return p.processor->setBusArrangements (nullptr, 1, &stereo, 1); },
     kInvalidArgument},
    {{"setBusArrangements null outputs"},
     [] (auto& p) { return p.processor->setBusArrangements (&stereo, 1, nullptr, 1); },
     kInvalidArgument},

    {{"setupProcessing 4096"}, [] (auto& p) { return setupProcessing (p, 4096); }, kResultOk},
    // Its buffers take tens of GiB: kOutOfMemory here, where they can't be had; a machine that can
    // give them may answer kResultTrue. Either way nothing may be thrown into the host.
    {{"setupProcessing INT_MAX"},
     [] (auto& p)
     {
         const auto result = setupProcessing (p, int32Max);
         return result == kResultTrue ? kOutOfMemory : result;
     },
     kOutOfMemory},
    {{"setupProcessing 0"}, [] (auto& p) { return setupProcessing (p, 0); }, kInvalidArgument},
    {{"setupProcessing -1"}, [] (auto& p) { return setupProcessing (p, -1); }, kInvalidArgument},
};
} // namespace

TEST_P (DirectHostCalls, AnswerAnErrorCodeAndThrowNothing)
{
    const auto& row = GetParam();

    auto plugin = PluginInstance::create();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (callGuarded ([&] { return row.call (*plugin); }), row.expected);
}

INSTANTIATE_TEST_SUITE_P (Calls, DirectHostCalls, testing::ValuesIn (callRows), rowName<CallRow>);

//==============================================================================
// IMidiMapping: a channel 0..15 and a controller the SDK defines (below kCountCtrlNumber: the 128
// controllers, then channel pressure and pitch bend) name the parameter that stands for that
// controller, which the wrapper turns into that MIDI message; anything else is answered
// kResultFalse.
namespace
{
struct MidiMappingRow : Row
{
    int16 channel;
    int16 controller;
    std::vector<juce::uint8> message; // what a change of the parameter to 1.0 comes out as; none: no parameter
};

class DirectHostMidiMapping : public testing::TestWithParam<MidiMappingRow>
{
};

const MidiMappingRow midiMappingRows[] = {
    {{"channel 0 controller 0"}, 0, 0, {0xb0, 0, 127}},
    {{"channel 15 controller 127"}, 15, 127, {0xbf, 127, 127}},
    {{"channel 15 pitch bend"}, 15, Vst::kPitchBend, {0xef, 0x7f, 0x7f}},
    {{"channel 16 controller 0"}, 16, 0, {}},
    {{"channel 0 controller 130"}, 0, 130, {}},
    {{"channel -1 controller 7"}, -1, 7, {}},
    {{"channel 0 controller -1"}, 0, -1, {}},
    {{"channel and controller 32767"}, 32767, 32767, {}},
    {{"channel and controller -32768"}, -32768, -32768, {}},
};
} // namespace

TEST_P (DirectHostMidiMapping, NamesTheParameterOfThatControllerOrNone)
{
    const auto& row = GetParam();

    auto plugin = PluginInstance::create();
    ASSERT_NE (plugin, nullptr);

    Vst::ParamID id{};
    const auto result = plugin->midiMapping->getMidiControllerAssignment (0, row.channel, row.controller, id);

    if (row.message.empty())
    {
        EXPECT_EQ (result, kResultFalse);
        return;
    }

    ASSERT_EQ (result, kResultTrue);
    ASSERT_EQ (plugin->setupProcessing (512), kResultOk);
    plugin->startProcessing();

    AudioBlock block (512);
    auto changes = make<ParameterChanges>();
    changes->add (id, 10, 1.0);
    ASSERT_EQ (plugin->process (block, nullptr, changes), kResultOk);
    EXPECT_EQ (midiOf (plugin->outputEvents->events), (std::vector<MidiEvent>{{row.message, 10}}));
}

INSTANTIATE_TEST_SUITE_P (Assignments,
                          DirectHostMidiMapping,
                          testing::ValuesIn (midiMappingRows),
                          rowName<MidiMappingRow>);
