/*
 * Tests a TessalineProcessor that turns note-ons and note-offs on one input channel into on/off
 * controller messages, one controller per pitch class, all wired to an InMemoryMidiService that
 * records what each output device receives and counts its open handles. Each incoming message is
 * fed in through handleIncomingMidiMessage. The tests then check two things: what the device got
 * at once (newlySent), and what the next processBlock adds to the host's MidiBuffer (runBlock),
 * where queued controllers land at sample 0. Hex-string helpers let expectations read as wire
 * bytes. Other tests cover clamping, out-of-range restored state, buffer byte layout, bypass,
 * lifecycle, fixed host answers and bus layouts.
 */
#include "InMemoryMidiService.h"
#include "TessalineProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Events = std::vector<std::string>;

// Extreme arguments for the clamping and range tests, paired with intMax below.
constexpr auto intMin = std::numeric_limits<int>::min();
constexpr auto intMax = std::numeric_limits<int>::max();

// Messages are written and compared as upper-case hex bytes ("B7 14 7F"), the way a MIDI monitor
// shows them, so a failing expectation reads like the bytes on the wire.
std::string bytesOf (const void* data, int size)
{
    // juce::String::toHexString puts a space between bytes in lower case, so it is upper-cased to
    // match literals such as "B7 14 7F".
    return juce::String::toHexString (data, size).toUpperCase().toStdString();
}

std::string bytesOf (const juce::MidiMessage& message)
{
    // Covers a whole message, however many bytes it holds, including system exclusive.
    return bytesOf (message.getRawData(), message.getRawDataSize());
}

juce::MidiMessage messageOf (const std::string& hexBytes)
{
    juce::MemoryBlock bytes;
    // loadFromHexString skips the spaces, so "96 3C 64" becomes the three bytes 0x96, 0x3C, 0x64.
    bytes.loadFromHexString (hexBytes);
    return juce::MidiMessage (bytes.getData(), (int) bytes.getSize());
}

// A block's MIDI as "@sample bytes", in the buffer's order.
Events eventsOf (const juce::MidiBuffer& buffer)
{
    Events events;

    // A MidiBuffer yields its events in stored order, sorted by sample position; events that share
    // a position keep the order they were added in.
    for (const auto metadata : buffer)
        events.push_back ("@" + std::to_string (metadata.samplePosition) + " " +
                          bytesOf (metadata.data, metadata.numBytes));

    return events;
}

// hostMidi is taken by value, so the caller's buffer stays as the reference. The block is 256
// cleared stereo samples, and its MIDI is returned as it stands after processing.
Events runBlock (TessalineProcessor& processor, juce::MidiBuffer hostMidi = {})
{
    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    processor.processBlock (audio, hostMidi);
    return eventsOf (hostMidi);
}

void play (TessalineProcessor& processor, const std::string& hexBytes)
{
    // No input object is passed, because the processor is driven as if a message had arrived from
    // its MIDI input.
    processor.handleIncomingMidiMessage (nullptr, messageOf (hexBytes));
}

// A state block as the host would hand it back, holding only the given attributes.
void restore (TessalineProcessor& processor, const std::string& attributes)
{
    const auto xml = juce::parseXML ("<TessalineState " + attributes + "/>");
    // ASSERT_NE returns from this void helper on a parse failure, so setStateInformation never
    // sees a null document.
    ASSERT_NE (xml, nullptr);

    juce::MemoryBlock block;
    // Only the named attributes are in the block, so each other setting is whatever the processor
    // does when that attribute is absent.
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

std::vector<bool> flagsOf (const TessalineProcessor& processor)
{
    std::vector<bool> flags;

    // Pitch classes run 0 (C) to 11 (B), in the same order as getPitchClassNames.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        flags.push_back (processor.isPitchClassActive (pitchClass));

    return flags;
}

const std::vector<bool> allOff (12, false);

//==============================================================================
// With input channel 7, output channel 8 and base controller 20: each incoming message and the
// controller message it must produce, if any.
struct SequenceStep
{
    // controller is empty when the incoming message must produce nothing.
    std::string incoming, controller, meaning;
};

// 0x96 and 0x86 are note-on and note-off on channel 7, and 0xB7 is a controller on channel 8. The
// controller number is 20 plus the pitch class, so C (0) gives 0x14 and G (7) gives 0x1B. Value 7F
// means on and 00 means off. The flag belongs to the pitch class, not the note, so any release of
// a class turns it off even while another octave is held.
const std::vector<SequenceStep> workedSequence{
    {"96 3C 64", "B7 14 7F", "note-on 60: C goes on"},
    {"96 48 50", "", "note-on 72: C is already on"},
    {"86 3C 40", "B7 14 00", "note-off 60 with a velocity: C goes off"},
    {"86 48 40", "", "note-off 72: C is already off"},
    {"96 43 00", "", "note-on 67 with velocity 0 counts as off, and G is off"},
    {"96 43 7F", "B7 1B 7F", "note-on 67: G goes on"},
    {"96 37 40", "", "note-on 55: G is already on"},
    {"86 37 00", "B7 1B 00", "note-off 55: G goes off though 67 is still held"},
    {"86 43 40", "", "note-off 67: G is already off"},
    {"95 3C 64", "", "note-on on channel 6"},
    {"B6 07 64", "", "control change on channel 7"},
    {"F8", "", "timing clock"},
};

//==============================================================================
class ProcessorTest : public ::testing::Test
{
protected:
    // Every fixture test starts with the "Synth Out" device already open.
    void SetUp() override { processor.selectMidiOutput ("Synth Out"); }

    // What reached the output device since the previous call.
    Events newlySent()
    {
        // sentTo returns the whole history, and sentSoFar counts what earlier calls already
        // reported.
        const auto sent = service.sentTo (outputId);
        Events events;

        for (auto i = sentSoFar; i < sent.size(); ++i)
            events.push_back (bytesOf (sent[i]));

        sentSoFar = sent.size();
        return events;
    }

    // Members initialise in declaration order. The service must exist before the output is added,
    // and both before the processor is built on them. Destruction runs in reverse, so the
    // processor goes before the service.
    InMemoryMidiService service;
    const juce::String outputId = service.addOutput ("Synth Out");
    TessalineProcessor processor{service};
    size_t sentSoFar = 0;
};

//==============================================================================
TEST_F (ProcessorTest, WorkedSequenceSendsEachFlagChangeToTheDeviceAtOnceAndToTheNextBlock)
{
    // Confirms SetUp found and selected the device by name.
    ASSERT_EQ (processor.getMidiOutputName(), "Synth Out");

    for (const auto& step : workedSequence)
    {
        SCOPED_TRACE (step.incoming + ": " + step.meaning);
        play (processor, step.incoming);

        // Each step expects at most one controller on the device.
        const auto expected = step.controller.empty() ? Events{} : Events{step.controller};
        EXPECT_EQ (newlySent(), expected);

        const auto expectedInBlock = step.controller.empty() ? Events{} : Events{"@0 " + step.controller};
        // A block is run after every step, so each block holds only that step's controller, at
        // sample 0.
        EXPECT_EQ (runBlock (processor), expectedInBlock);
    }

    // The sequence ends with every pitch class released, so all twelve flags are off.
    EXPECT_EQ (flagsOf (processor), allOff);
}

TEST_F (ProcessorTest, WithoutAnOutputDeviceTheMessagesAreOnlyQueued)
{
    // An empty name deselects the output, and zero open handles shows the device was closed.
    processor.selectMidiOutput ({});
    ASSERT_EQ (service.openHandles (outputId), 0);

    for (const auto& step : workedSequence)
        play (processor, step.incoming);

    // Messages pile up between blocks and come out together, in the order they were made.
    EXPECT_EQ (runBlock (processor), (Events{"@0 B7 14 7F", "@0 B7 14 00", "@0 B7 1B 7F", "@0 B7 1B 00"}));
    // The previous block drained the queue, so the next one gets nothing.
    EXPECT_EQ (runBlock (processor), Events{});
    // With no output open, nothing reached the device.
    EXPECT_EQ (newlySent(), Events{});
}

TEST_F (ProcessorTest, PitchClassIsTheNoteNumberModuloTwelve)
{
    const struct
    {
        // A note-on and note-off for one note, and the controller messages each must produce.
        std::string noteOn, noteOff, controllerOn, controllerOff;
    } cases[]{
        {"96 00 40", "86 00 40", "B7 14 7F", "B7 14 00"}, // note 0 is C
        {"96 0B 40", "86 0B 40", "B7 1F 7F", "B7 1F 00"}, // note 11 is B
        {"96 0C 40", "86 0C 40", "B7 14 7F", "B7 14 00"}, // note 12 is C again
        {"96 7F 40", "86 7F 40", "B7 1B 7F", "B7 1B 00"}, // note 127 is G
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.noteOn);
        play (processor, c.noteOn);
        play (processor, c.noteOff);
        // The on and the off are both sent at once, in that order. For note 127, 127 mod 12 = 7,
        // which is G, giving 20 + 7 = 0x1B.
        EXPECT_EQ (newlySent(), (Events{c.controllerOn, c.controllerOff}));
    }
}

TEST_F (ProcessorTest, OtherMessagesOnTheInputChannelChangeNoFlagAndSendNothing)
{
    // Only C is held when each message under test arrives.
    std::vector<bool> onlyC (12, false);
    onlyC[0] = true;

    // Each message carries 0x3C (C) or 0x3E (D) in the byte after its status, so a misread would
    // change a flag.
    const std::pair<std::string, std::string> messages[]{
        {"A6 3C 00", "key pressure 0 on the held C"},
        {"A6 3E 40", "key pressure on D"},
        {"C6 3C", "program change 60"},
        {"D6 3C", "channel pressure 60"},
        {"E6 3C 00", "pitch bend whose bytes are C and 0"},
        {"E6 3E 40", "pitch bend whose bytes are D and 64"},
        {"F0 7E 7F 06 01 F7", "system exclusive"},
        {"95 3E 64", "note-on D on channel 6"},
        {"85 3C 40", "note-off C on channel 6"},
    };

    for (const auto& [bytes, meaning] : messages)
    {
        SCOPED_TRACE (bytes + ": " + meaning);

        // With C held and D off, a message taken for a note-off would turn C off, one taken for
        // a note-on would turn D on.
        TessalineProcessor fresh (service);
        fresh.selectMidiOutput ("Synth Out");
        play (fresh, "96 3C 64");
        // Clears the C-on message from both the device log and the queue, so only the message
        // under test can show up below.
        newlySent();
        runBlock (fresh);

        play (fresh, bytes);
        EXPECT_EQ (flagsOf (fresh), onlyC);
        EXPECT_EQ (newlySent(), Events{});
        EXPECT_EQ (runBlock (fresh), Events{});
    }
}

TEST_F (ProcessorTest, ChangingTheInputChannelWhileANoteIsHeldLeavesItsPitchClassOn)
{
    play (processor, "96 3C 64");
    // Channel 5 uses status 0x94 for note-on and 0x84 for note-off.
    processor.setInputChannel (5);

    play (processor, "86 3C 40"); // its note-off, still on channel 7
    EXPECT_TRUE (processor.isPitchClassActive (0));
    // Only the earlier note-on was sent, because the note-off on the old channel was ignored.
    EXPECT_EQ (newlySent(), Events{"B7 14 7F"});

    play (processor, "84 30 40"); // any C released on the new channel ends it
    EXPECT_FALSE (processor.isPitchClassActive (0));
    // Note 0x30 is 48, and 48 mod 12 = 0, so it is C.
    EXPECT_EQ (newlySent(), Events{"B7 14 00"});
}

TEST_F (ProcessorTest, SettersClampAndChangeNothingElse)
{
    using Setter = void (TessalineProcessor::*) (int);
    using Getter = int (TessalineProcessor::*)() const;

    // Each row gives a setter, its getter, the argument, and the value the getter must return.
    // Channels clamp to 1..16 and the base controller to 0..119.
    const struct
    {
        Setter set;
        Getter get;
        int argument, stored;
    } cases[]{
        {&TessalineProcessor::setInputChannel, &TessalineProcessor::getInputChannel, 0, 1},
        {&TessalineProcessor::setInputChannel, &TessalineProcessor::getInputChannel, -3, 1},
        {&TessalineProcessor::setInputChannel, &TessalineProcessor::getInputChannel, 1, 1},
        {&TessalineProcessor::setInputChannel, &TessalineProcessor::getInputChannel, 16, 16},
        {&TessalineProcessor::setInputChannel, &TessalineProcessor::getInputChannel, 17, 16},
        {&TessalineProcessor::setInputChannel, &TessalineProcessor::getInputChannel, intMin, 1},
        {&TessalineProcessor::setInputChannel, &TessalineProcessor::getInputChannel, intMax, 16},
        {&TessalineProcessor::setOutputChannel, &TessalineProcessor::getOutputChannel, 0, 1},
        {&TessalineProcessor::setOutputChannel, &TessalineProcessor::getOutputChannel, -3, 1},
        {&TessalineProcessor::setOutputChannel, &TessalineProcessor::getOutputChannel, 1, 1},
        {&TessalineProcessor::setOutputChannel, &TessalineProcessor::getOutputChannel, 16, 16},
        {&TessalineProcessor::setOutputChannel, &TessalineProcessor::getOutputChannel, 17, 16},
        {&TessalineProcessor::setBaseCC, &TessalineProcessor::getBaseCC, -1, 0},
        {&TessalineProcessor::setBaseCC, &TessalineProcessor::getBaseCC, 0, 0},
        {&TessalineProcessor::setBaseCC, &TessalineProcessor::getBaseCC, 116, 116},
        {&TessalineProcessor::setBaseCC, &TessalineProcessor::getBaseCC, 119, 119},
        {&TessalineProcessor::setBaseCC, &TessalineProcessor::getBaseCC, 120, 119},
        {&TessalineProcessor::setBaseCC, &TessalineProcessor::getBaseCC, 200, 119},
    };

    // Holds C and clears the log and the queue, so any later output could only come from a setter.
    play (processor, "96 3C 64");
    newlySent();
    runBlock (processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.argument);
        (processor.*c.set) (c.argument);
        // Called through member pointers, so one loop covers all three settings.
        EXPECT_EQ ((processor.*c.get)(), c.stored);
    }

    // No setting change resets a flag or sends anything for it.
    EXPECT_TRUE (processor.isPitchClassActive (0));
    EXPECT_EQ (newlySent(), Events{});
    EXPECT_EQ (runBlock (processor), Events{});
}

TEST_F (ProcessorTest, ControllerBytesStayInRangeWhateverTheSettingsHold)
{
    // Each case carries its own configure step: either a clamping setter or a restored state.
    const auto setBaseCC = [] (int value) { return [value] (TessalineProcessor& p) { p.setBaseCC (value); }; };
    const auto restoring = [] (std::string attributes)
    { return [attributes] (TessalineProcessor& p) { restore (p, attributes); }; };

    // The expected controller number is (base + pitch class) mod 128, kept non-negative. For
    // example, 119 + 9 for A is 128, which wraps to 0. INT_MAX is 127 mod 128, and 127 + 11 for B
    // is 138, which gives 0x0A. Restored bases over 119 wrap like this: 200 with C gives 72 =
    // 0x48. Restored output channels instead clamp to 1..16, giving status B0 or BF.
    const struct
    {
        std::function<void (TessalineProcessor&)> configure;
        std::string noteOn, controller, meaning;
    } cases[]{
        {setBaseCC (116), "96 47 40", "B7 7F 7F", "base 116: B reaches controller 127"},
        {setBaseCC (119), "96 45 40", "B7 00 7F", "base 119: A wraps to 0"},
        {setBaseCC (119), "96 46 40", "B7 01 7F", "base 119: A#/Bb wraps to 1"},
        {setBaseCC (119), "96 47 40", "B7 02 7F", "base 119: B wraps to 2"},
        {restoring (R"(baseCC="200")"), "96 3C 40", "B7 48 7F", "restored base 200"},
        {restoring (R"(baseCC="-1")"), "96 3C 40", "B7 7F 7F", "restored base -1"},
        {restoring (R"(baseCC="2147483647")"), "96 47 40", "B7 0A 7F", "restored base INT_MAX, B"},
        {restoring (R"(baseCC="-2147483648")"), "96 3C 40", "B7 00 7F", "restored base INT_MIN, C"},
        {restoring (R"(baseCC="-2147483648")"), "96 47 40", "B7 0B 7F", "restored base INT_MIN, B"},
        {restoring (R"(outputChannel="0")"), "96 3C 40", "B0 14 7F", "restored output channel 0"},
        {restoring (R"(outputChannel="20")"), "96 3C 40", "BF 14 7F", "restored output channel 20"},
        {restoring (R"(outputChannel="-2147483648")"), "96 3C 40", "B0 14 7F", "restored output channel INT_MIN"},
        {restoring (R"(outputChannel="2147483647")"), "96 3C 40", "BF 14 7F", "restored output channel INT_MAX"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meaning);
        // A fresh processor has no output device, so the controller can only show up in the block.
        TessalineProcessor fresh (service);
        c.configure (fresh);
        play (fresh, c.noteOn);
        EXPECT_EQ (runBlock (fresh), Events{"@0 " + c.controller});
    }
}

TEST_F (ProcessorTest, RestoredInputChannelOutsideOneToSixteenTracksNothing)
{
    // Out-of-range input channels restored from state.
    for (const auto* inputChannel : {"0", "17", "-2147483648", "2147483647"})
    {
        SCOPED_TRACE (inputChannel);
        TessalineProcessor fresh (service);
        restore (fresh, std::string ("inputChannel=\"") + inputChannel + "\"");

        // Note 60 arrives on all sixteen channels, 0x90 to 0x9F. No flag turns on, so an
        // out-of-range channel is not clamped to any real one.
        for (int status = 0x90; status <= 0x9f; ++status)
            fresh.handleIncomingMidiMessage (nullptr, juce::MidiMessage (status, 60, 100));

        EXPECT_EQ (flagsOf (fresh), allOff);
        EXPECT_EQ (runBlock (fresh), Events{});
    }
}

TEST_F (ProcessorTest, MappingSendRepeatsValue127AndLeavesTheFlagsAlone)
{
    // Class 3 (D#/Eb) maps to 20 + 3 = 0x17. A mapping send always carries 127, and repeats are
    // not merged the way note flags are.
    processor.sendMappingCC (3);
    processor.sendMappingCC (3);
    EXPECT_EQ (newlySent(), (Events{"B7 17 7F", "B7 17 7F"}));
    EXPECT_EQ (runBlock (processor), (Events{"@0 B7 17 7F", "@0 B7 17 7F"}));
    EXPECT_EQ (flagsOf (processor), allOff);

    // The flag of D#/Eb was left off, so the note still turns it on; a mapping send while it is
    // on neither sends 0 nor turns it off, so the release still turns it off.
    play (processor, "96 3F 64");
    processor.sendMappingCC (3);
    play (processor, "86 3F 40");
    // The two 7F messages come from the note-on and the mapping send, and the 00 comes from the
    // release.
    EXPECT_EQ (newlySent(), (Events{"B7 17 7F", "B7 17 7F", "B7 17 00"}));
    runBlock (processor);

    // Pitch classes outside 0..11 make a mapping send do nothing.
    for (const auto pitchClass : {12, -1, intMin, intMax})
        processor.sendMappingCC (pitchClass);

    EXPECT_EQ (newlySent(), Events{});
    EXPECT_EQ (runBlock (processor), Events{});
}

TEST_F (ProcessorTest, PitchClassQueriesOutsideZeroToElevenAnswerFalse)
{
    // juce::MidiMessage::noteOn numbers channels from 1, so channel 7 is status 0x96. Notes 60 to
    // 71 cover every pitch class once.
    for (int note = 60; note < 72; ++note)
        processor.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (7, note, (juce::uint8) 100));

    EXPECT_EQ (flagsOf (processor), std::vector<bool> (12, true));

    // 24 and -12 are multiples of 12, yet they answer false, so queries are not reduced mod 12.
    for (const auto pitchClass : {12, -1, 24, -12, intMin, intMax})
        EXPECT_FALSE (processor.isPitchClassActive (pitchClass)) << pitchClass;
}

TEST (Processor, PitchClassNamesAreOneSharedList)
{
    const auto& names = TessalineProcessor::getPitchClassNames();

    EXPECT_EQ (names,
               juce::StringArray ({"C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B"}));
    EXPECT_EQ (names[1], "C#/Db");
    // juce::StringArray's operator[] returns an empty string for an index out of range.
    EXPECT_EQ (names[12], "");
    EXPECT_EQ (names[-1], "");
    // The same object is returned on every call.
    EXPECT_EQ (&names, &TessalineProcessor::getPitchClassNames());
}

//==============================================================================
TEST_F (ProcessorTest, QueuedControllersFollowHostEventsAtSampleZeroAndPrecedeLaterOnes)
{
    // C (0x14) and D (0x16) are queued before the block.
    play (processor, "96 3C 64");
    play (processor, "96 3E 64");

    juce::MidiBuffer hostMidi;
    hostMidi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 100);
    // Added after the sample-100 event, but the buffer sorts them, so it comes first.
    hostMidi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 0);

    // The queued controllers go after the host's sample-0 event, as addEvent would place them, and
    // before the later event. 0x5A is velocity 90.
    EXPECT_EQ (runBlock (processor, hostMidi), (Events{"@0 90 3E 5A", "@0 B7 14 7F", "@0 B7 16 7F", "@100 90 40 5A"}));
}

// The queue is written into the block's storage in one pass: the result must be the very bytes
// that MidiBuffer::addEvent makes of the same events, whatever the host's block holds.
TEST_F (ProcessorTest, DrainedBlockHoldsTheBytesThatAddEventWouldHaveWritten)
{
    // Longer than 255 bytes, so that both bytes of its size count.
    const auto longSysEx = "F0 " + juce::String::repeatedString ("11 ", 300).toStdString() + "F7";

    // The host blocks cover: empty, several events at sample 0, none at 0, a negative position, a
    // one-byte message, and a long system exclusive.
    const std::vector<std::vector<std::pair<int, std::string>>> hostBlocks{
        {},
        {{0, "90 3C 64"}, {0, "F0 01 02 03 F7"}},
        {{5, "90 3C 64"}, {255, "80 3C 40"}},
        {{-3, "B0 01 02"}, {0, "C0 05"}, {0, "90 3E 64"}, {1, "80 3E 00"}, {200, "F8"}},
        {{0, longSysEx}, {0, "90 3C 64"}, {7, "80 3C 40"}},
    };

    for (const auto& hostEvents : hostBlocks)
    {
        // expected is built with addEvent from the same events and then given the queued
        // controllers at sample 0. It serves as the reference layout.
        juce::MidiBuffer block, expected;

        for (const auto& [sample, bytes] : hostEvents)
        {
            block.addEvent (messageOf (bytes), sample);
            expected.addEvent (messageOf (bytes), sample);
        }

        processor.sendMappingCC (3);
        // Classes 3 and 11 give controllers 0x17 and 0x1F.
        processor.sendMappingCC (11);
        expected.addEvent (messageOf ("B7 17 7F"), 0);
        expected.addEvent (messageOf ("B7 1F 7F"), 0);

        juce::AudioBuffer<float> audio (2, 64);
        processor.processBlock (audio, block);

        // Prints the expected events, since a raw byte mismatch is hard to read on its own.
        SCOPED_TRACE (testing::PrintToString (eventsOf (expected)));
        // Compares the buffer's packed storage rather than its events, so size fields and ordering
        // must match byte for byte.
        EXPECT_EQ (bytesOf (block.data.begin(), block.data.size()),
                   bytesOf (expected.data.begin(), expected.data.size()));
    }
}

TEST_F (ProcessorTest, EmptyQueueLeavesTheBlockAsItCame)
{
    juce::MidiBuffer hostMidi;
    hostMidi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 0);
    hostMidi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 31);
    hostMidi.addEvent (juce::MidiMessage::noteOff (2, 60), 255);

    // This one has no output open, so both processors are checked with an empty queue.
    TessalineProcessor withoutDevices (service);

    for (auto* p : {&processor, &withoutDevices})
    {
        juce::AudioBuffer<float> audio (2, 256);

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (channel, i, 0.001f * (float) (i - 128) * (float) (channel + 1));

        juce::AudioBuffer<float> audioBefore (audio);
        // A copy, so hostMidi stays the reference.
        auto midi = hostMidi;

        p->processBlock (audio, midi);

        EXPECT_EQ (eventsOf (midi), eventsOf (hostMidi));

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ (audio.getSample (channel, i), audioBefore.getSample (channel, i));
    }
}

TEST_F (ProcessorTest, ReleaseAndPrepareKeepSettingsDevicesFlagsAndQueuedMessages)
{
    // Settings, a flag and a queued message are all set up before the release.
    processor.prepareToPlay (48000.0, 512);
    processor.setOutputChannel (3);
    processor.setBaseCC (40);
    play (processor, "96 3C 64");
    processor.sendMappingCC (11);

    processor.releaseResources();
    // Prepared again with a different rate and block size.
    processor.prepareToPlay (44100.0, 128);

    EXPECT_EQ (processor.getOutputChannel(), 3);
    EXPECT_EQ (processor.getBaseCC(), 40);
    EXPECT_EQ (processor.getMidiOutputName(), "Synth Out");
    EXPECT_TRUE (processor.isPitchClassActive (0));
    // Output channel 3 gives status B2. Base 40 with C gives 0x28, and with class 11 gives 51 =
    // 0x33.
    EXPECT_EQ (runBlock (processor), (Events{"@0 B2 28 7F", "@0 B2 33 7F"}));

    play (processor, "86 3C 40");
    // The device log still holds both earlier sends, followed by the new off.
    EXPECT_EQ (newlySent(), (Events{"B2 28 7F", "B2 33 7F", "B2 28 00"}));
}

TEST_F (ProcessorTest, BypassedBlocksLeaveEveryQueuedControllerForTheFirstBlockAfter)
{
    // While the host's bypass is on, JUCE's wrapper runs the default bypassed processing instead.
    const auto runBypassedBlock = [this] (juce::MidiBuffer midi)
    {
        juce::AudioBuffer<float> audio (2, 256);
        audio.clear();
        processor.processBlockBypassed (audio, midi);
        return eventsOf (midi);
    };

    juce::MidiBuffer hostMidi;
    hostMidi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 0);
    hostMidi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 100);
    const auto hostEvents = eventsOf (hostMidi);

    play (processor, "96 3C 64");
    // A bypassed block returns the host events untouched and leaves the queue alone.
    EXPECT_EQ (runBypassedBlock (hostMidi), hostEvents);

    play (processor, "86 3C 40");
    processor.sendMappingCC (11);
    play (processor, "96 43 64");
    EXPECT_EQ (runBypassedBlock (hostMidi), hostEvents);

    // The device hears each one at once, bypass or not.
    EXPECT_EQ (newlySent(), (Events{"B7 14 7F", "B7 14 00", "B7 1F 7F", "B7 1B 7F"}));

    EXPECT_EQ (runBlock (processor, hostMidi),
               (Events{"@0 90 3E 5A", "@0 B7 14 7F", "@0 B7 14 00", "@0 B7 1F 7F", "@0 B7 1B 7F", "@100 90 40 5A"}));
    // The backlog was delivered once and is gone.
    EXPECT_EQ (runBlock (processor), Events{});
}

TEST_F (ProcessorTest, QueueDeliversEveryMessageOnceAcrossSmallAndLargeBacklogs)
{
    // A drain must empty the queue for good yet leave it ready for more, whether the previous
    // block carried one message or hundreds.
    for (const auto count : {1, 300, 0, 5, 1000, 2, 300})
    {
        SCOPED_TRACE (count);
        Events sent, delivered;

        for (int i = 0; i < count; ++i)
        {
            processor.sendMappingCC (i % 12);
            // Matches the defaults: output channel 8 and base 20, so class i % 12 becomes
            // controller 20 + i % 12.
            sent.push_back (bytesOf (juce::MidiMessage::controllerEvent (8, 20 + i % 12, 127)));
            delivered.push_back ("@0 " + sent.back());
        }

        // Every message arrives exactly once, in order.
        EXPECT_EQ (runBlock (processor), delivered);
        EXPECT_EQ (newlySent(), sent);
    }
}

TEST_F (ProcessorTest, DestructionSendsNothingAndClosesTheOutput)
{
    {
        // The destructor runs at the closing brace below, with C and E still held.
        TessalineProcessor doomed (service);
        doomed.selectMidiOutput ("Synth Out");
        play (doomed, "96 3C 64");
        play (doomed, "96 40 64");
    }

    // Only the two note-on sends reached the device; destruction added nothing, not even offs for
    // the held notes.
    EXPECT_EQ (newlySent(), (Events{"B7 14 7F", "B7 18 7F"}));
    EXPECT_EQ (service.openHandles (outputId), 1); // the fixture's own processor still holds one
    // Counts sends made to a handle after it was closed.
    EXPECT_EQ (service.sendsAfterClose(), 0);
}

//==============================================================================
TEST (Processor, StartsWithDefaultsAndOpensNothing)
{
    // Its own service, so no fixture processor holds any device.
    InMemoryMidiService service;
    const auto inputId = service.addInput ("Keys");
    const auto outputId = service.addOutput ("Synth Out");

    {
        TessalineProcessor processor (service);

        // The defaults: input channel 7, output channel 8, base controller 20.
        EXPECT_EQ (processor.getInputChannel(), 7);
        EXPECT_EQ (processor.getOutputChannel(), 8);
        EXPECT_EQ (processor.getBaseCC(), 20);
        EXPECT_EQ (processor.getMidiInputName(), "");
        EXPECT_EQ (processor.getMidiOutputName(), "");
        EXPECT_EQ (flagsOf (processor), allOff);
        EXPECT_EQ (runBlock (processor), Events{});
    }

    // Both devices exist, yet constructing and destroying the processor opened neither.
    EXPECT_EQ (service.timesOpened (inputId), 0);
    EXPECT_EQ (service.timesOpened (outputId), 0);
}

TEST (Processor, GivesTheHostItsFixedAnswers)
{
    // Built without passing a service.
    TessalineProcessor processor;

    EXPECT_EQ (processor.getName(), "Tessaline");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_TRUE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsMPE());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_TRUE (processor.getParameters().isEmpty());

    EXPECT_EQ (processor.getNumPrograms(), 1);
    // There is one program. Selecting or renaming changes nothing, and every program name is
    // empty.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (7), "");

    for (const auto isInput : {true, false})
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        // Exactly one bus each way, and neither side can add or remove one.
        ASSERT_EQ (processor.getBusCount (isInput), 1);
        const auto* bus = processor.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_FALSE (processor.canAddBus (isInput));
        EXPECT_FALSE (processor.canRemoveBus (isInput));
    }
}

TEST (Processor, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    // Builds a two-channel set from the given channel types, to check two-channel sets that are
    // not stereo.
    const auto pair = [] (Set::ChannelType a, Set::ChannelType b) { return Set::channelSetWithChannels ({a, b}); };

    const struct
    {
        Set input, output;
        bool accepted;
        const char* meaning;
    } cases[]{
        {Set::stereo(), Set::stereo(), true, "stereo in, stereo out"},
        {Set::mono(), Set::mono(), true, "mono in, mono out"},
        {Set::mono(), Set::stereo(), false, "mono in, stereo out"},
        {Set::stereo(), Set::mono(), false, "stereo in, mono out"},
        {Set::disabled(), Set::stereo(), false, "disabled in, stereo out"},
        {Set::stereo(), Set::disabled(), false, "stereo in, disabled out"},
        {Set::disabled(), Set::disabled(), false, "both disabled"},
        {Set::create5point1(), Set::create5point1(), false, "5.1"},
        {Set::discreteChannels (2), Set::discreteChannels (2), false, "two discrete channels"},
        {Set::discreteChannels (2), Set::stereo(), false, "two discrete channels in, stereo out"},
        {pair (Set::leftSurround, Set::rightSurround), pair (Set::leftSurround, Set::rightSurround), false, "Ls/Rs"},
        {pair (Set::leftSurroundRear, Set::rightSurroundRear),
         pair (Set::leftSurroundRear, Set::rightSurroundRear),
         false,
         "Lrs/Rrs"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meaning);
        TessalineProcessor processor;

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        // Only stereo-to-stereo and mono-to-mono are accepted; disabled, surround and discrete
        // pairs are refused.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);

        // What the host gets when it asks for the layout: a refused one leaves stereo in place.
        const auto before = processor.getBusesLayout();
        EXPECT_EQ (processor.setBusesLayout (layout), c.accepted);
        // An accepted layout is applied, and a refused one leaves the previous layout.
        EXPECT_TRUE (processor.getBusesLayout() == (c.accepted ? layout : before));
    }
}
} // namespace
