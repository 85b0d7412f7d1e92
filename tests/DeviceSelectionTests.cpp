/*
 * Tests how a TessalineProcessor opens, replaces and closes its MIDI input and output devices
 * through an InMemoryMidiService, and how a note travels from an input device to the output device
 * and to the host's block. The selection rules are written once as a table of cases. That table is
 * replayed for each direction through a Side, which bundles the service and processor calls of one
 * direction. Meanwhile the other direction holds a device of the same name open, to show that it
 * is left alone. The OpenDevices fixture provides one input and one output. StuckOutput holds a
 * device send, so the tests can check what the audio thread, a reselection and a destruction do
 * while that send has not returned.
 */
#include "InMemoryMidiService.h"
#include "Polling.h"
#include "TessalineProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace
{
using namespace std::chrono_literals;

using Bytes = std::vector<juce::uint8>;
using Events = std::vector<std::pair<int, Bytes>>; // (sample position, bytes)

// Copies the raw bytes so messages can be compared with ==, and a failed comparison prints the
// bytes instead of message objects.
Bytes bytesOf (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    return {data, data + message.getRawDataSize()};
}

std::vector<Bytes> bytesOf (const std::vector<juce::MidiMessage>& messages)
{
    std::vector<Bytes> result;

    for (const auto& message : messages)
        result.push_back (bytesOf (message));

    return result;
}

// Runs one host block over a cleared buffer of two channels and 64 samples and an empty MIDI
// buffer. It returns what the processor put there as (position, bytes) pairs, so an empty result
// means nothing was queued.
Events runBlock (TessalineProcessor& processor)
{
    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);

    Events events;

    for (const auto event : midi)
        events.emplace_back (event.samplePosition, bytesOf (event.getMessage()));

    return events;
}

// Polls in 1 ms steps and returns what pollUntil reports. It is used for states reached on another
// thread, such as a send the service is holding.
template <typename Condition>
bool eventually (Condition condition)
{
    return pollUntil (condition, [] { std::this_thread::sleep_for (1ms); });
}

const auto noteOnC = juce::MidiMessage::noteOn (7, 60, (juce::uint8) 100);
// The controller expected for noteOnC under the default settings: 0xb7 is a control change on
// output channel 8, 0x14 is the default base 20 plus pitch class 0 (60 % 12 = 0), and the value is
// 0x7f.
const Bytes controllerCOn{0xb7, 0x14, 0x7f};

//==============================================================================
// How to reach one direction's half of the service and of the processor.
struct Side
{
    // add returns the id the service gives the new device. That id, not the name, is what unplug
    // and the service's counters take, since names may repeat.
    std::function<juce::String (InMemoryMidiService&, const juce::String&, bool opens)> add;
    std::function<void (InMemoryMidiService&, const juce::String&)> unplug;
    std::function<void (TessalineProcessor&, const juce::String&)> select;
    std::function<juce::String (const TessalineProcessor&)> nameOf;
};

const Side inputSide{
    [] (InMemoryMidiService& s, const juce::String& n, bool opens) { return s.addInput (n, opens); },
    [] (InMemoryMidiService& s, const juce::String& id) { s.removeInput (id); },
    [] (TessalineProcessor& p, const juce::String& n) { p.selectMidiInput (n); },
    [] (const TessalineProcessor& p) { return p.getMidiInputName(); },
};

const Side outputSide{
    [] (InMemoryMidiService& s, const juce::String& n, bool opens) { return s.addOutput (n, opens); },
    [] (InMemoryMidiService& s, const juce::String& id) { s.removeOutput (id); },
    [] (TessalineProcessor& p, const juce::String& n) { p.selectMidiOutput (n); },
    [] (const TessalineProcessor& p) { return p.getMidiOutputName(); },
};

// Both directions obey the same selection rules; each is checked with the other one open beside it.
struct Direction
{
    const char* name;
    // own is the direction under test; other is the direction that must stay open and untouched
    // throughout.
    const Side& own;
    const Side& other;
};

const Direction input{"input", inputSide, outputSide};
const Direction output{"output", outputSide, inputSide};

struct ListedDevice
{
    juce::String name;
    // opens false makes the service refuse to open the device. unpluggedBeforeTheSelection removes
    // the device after the openBefore selection and before the selection under test.
    bool opens = true;
    bool unpluggedBeforeTheSelection = false;
};

struct SelectionCase
{
    const char* what;
    std::vector<ListedDevice> devices;
    int openBefore; // index of the device selected first, or -1
    juce::String selected;
    int openAfter; // index of the device expected open afterwards, or -1
};

// Each row is one selection. openBefore = 0 means the first device is open beforehand. The
// namesake rows expect only the first device of a name to be tried. The refusing row expects the
// previously open device to stay closed rather than be reopened.
const std::vector<SelectionCase> selectionCases{
    {"exact name", {{"Keys"}, {"Pads"}}, -1, "Keys", 0},
    {"another device replaces the open one", {{"Keys"}, {"Pads"}}, 0, "Pads", 1},
    {"the open device is reopened", {{"Keys"}, {"Pads"}}, 0, "Keys", 0},
    {"unknown name closes the open one", {{"Keys"}}, 0, "Drums", -1},
    {"empty name closes the open one", {{"Keys"}}, 0, "", -1},
    {"empty name opens a device named empty", {{"Keys"}, {""}}, 0, "", 1},
    {"letter case differs", {{"Keys"}}, 0, "keys", -1},
    {"leading space", {{"Keys"}}, 0, " Keys", -1},
    {"trailing space", {{"Keys"}}, 0, "Keys ", -1},
    {"first of two namesakes", {{"Pads"}, {"Twin"}, {"Twin"}}, -1, "Twin", 1},
    {"namesake not tried when the first refuses", {{"Twin", false}, {"Twin"}}, -1, "Twin", -1},
    {"refusing device; the open one is not restored", {{"Keys"}, {"Stuck", false}}, 0, "Stuck", -1},
    {"the open device was unplugged", {{"Keys", true, true}}, 0, "Keys", -1},
    {"nothing listed", {}, -1, "Keys", -1},
};

// Each case gets a fresh service and processor, so every counter starts at zero. The expected
// counts per device are: one open handle only for openAfter, and a times-opened count of one for
// openBefore plus one for openAfter. For "the open device is reopened" both indices are 0, which
// gives two openings and a single handle, so the first handle was closed.
void checkSelection (const Direction& direction, const SelectionCase& c)
{
    SCOPED_TRACE (juce::String (direction.name) + ": " + c.what);

    InMemoryMidiService service;
    juce::StringArray ids;

    for (const auto& device : c.devices)
        ids.add (direction.own.add (service, device.name, device.opens));

    // The same text is open in the other direction, and must stay open through every case.
    const auto other = direction.other.add (service, "Keys", true);

    TessalineProcessor processor (service);
    direction.other.select (processor, "Keys");

    if (c.openBefore >= 0)
        direction.own.select (processor, c.devices[(size_t) c.openBefore].name);

    // The unplugging comes after the openBefore selection, so the processor still holds a handle
    // to a device the service no longer lists.
    for (size_t i = 0; i < c.devices.size(); ++i)
        if (c.devices[i].unpluggedBeforeTheSelection)
            direction.own.unplug (service, ids[(int) i]);

    direction.own.select (processor, c.selected);

    // An open device is reported by the name it was selected with, so the expected name is the
    // selection itself, or empty when nothing opened.
    EXPECT_EQ (direction.own.nameOf (processor), c.openAfter >= 0 ? c.selected : juce::String());

    for (int i = 0; i < ids.size(); ++i)
    {
        SCOPED_TRACE ("device " + juce::String (i));
        EXPECT_EQ (service.openHandles (ids[i]), i == c.openAfter ? 1 : 0);
        EXPECT_EQ (service.timesOpened (ids[i]), (i == c.openBefore ? 1 : 0) + (i == c.openAfter ? 1 : 0));
    }

    EXPECT_EQ (direction.other.nameOf (processor), "Keys");
    EXPECT_EQ (service.openHandles (other), 1);
    EXPECT_EQ (service.timesOpened (other), 1);
}
} // namespace

//==============================================================================
TEST (DeviceSelection, FollowsTheSameRulesInBothDirections)
{
    // Twenty-eight checks in all, one per direction and case; the trace in checkSelection names
    // the failing pair.
    for (const auto* direction : {&input, &output})
        for (const auto& c : selectionCases)
            checkSelection (*direction, c);
}

// Both instances see the same lists. Names come in the service's order, with duplicates, the empty
// name and a device that refuses to open ("Synth", false) all included.
TEST (DeviceSelection, ListsNamesInServiceOrderWithRepeatsAndEmptyNames)
{
    InMemoryMidiService service;
    TessalineProcessor first (service), second (service);

    EXPECT_TRUE (first.getMidiInputNames().isEmpty());
    EXPECT_TRUE (first.getMidiOutputNames().isEmpty());

    service.addInput ("Keys");
    service.addInput ("");
    const auto unplugged = service.addInput ("Pads");
    service.addInput ("Keys");
    service.addOutput ("Synth", false);
    service.addOutput ("Synth");

    // What an instance has open changes nothing in the lists.
    first.selectMidiInput ("Keys");
    first.selectMidiOutput ("Synth");

    EXPECT_EQ (first.getMidiInputNames(), juce::StringArray ({"Keys", "", "Pads", "Keys"}));
    EXPECT_EQ (first.getMidiOutputNames(), juce::StringArray ({"Synth", "Synth"}));
    EXPECT_EQ (second.getMidiInputNames(), first.getMidiInputNames());
    EXPECT_EQ (second.getMidiOutputNames(), first.getMidiOutputNames());

    // Removing a device drops it from the next list, even for an instance that never selected it.
    service.removeInput (unplugged);
    EXPECT_EQ (second.getMidiInputNames(), juce::StringArray ({"Keys", "", "Keys"}));
}

TEST (DeviceSelection, LeavesFlagsSettingsAndQueueAlone)
{
    InMemoryMidiService service;
    const auto keys = service.addInput ("Keys");
    const auto synth = service.addOutput ("Synth");

    TessalineProcessor processor (service);
    processor.selectMidiInput ("Keys");
    processor.handleIncomingMidiMessage (nullptr, noteOnC);
    processor.selectMidiOutput ("Synth");
    processor.setOutputChannel (3);
    processor.setBaseCC (40);

    // Each pass reselects both directions with a known name, the empty name and an unknown one,
    // and ends with the output back on Synth. None of this may touch the flag, the settings or the
    // controller queued by the earlier note.
    for (const auto& name : {"Keys", "", "Nowhere"})
    {
        processor.selectMidiInput (name);
        processor.selectMidiOutput (name);
        processor.selectMidiOutput ("Synth");
    }

    EXPECT_TRUE (processor.isPitchClassActive (0));
    EXPECT_EQ (processor.getInputChannel(), 7);
    EXPECT_EQ (processor.getOutputChannel(), 3);
    EXPECT_EQ (processor.getBaseCC(), 40);
    // Synth was opened only after the note, so its controller went to no device and waits only in
    // the queue.
    EXPECT_TRUE (service.sentTo (synth).empty());
    EXPECT_EQ (runBlock (processor), Events ({{0, controllerCOn}}));
    // The last input selection was "Nowhere", which leaves Keys closed.
    EXPECT_EQ (service.openHandles (keys), 0);
}

//==============================================================================
// One input and one output device, both to be opened by the processors of a test.
class OpenDevices : public ::testing::Test
{
protected:
    static void open (TessalineProcessor& processor)
    {
        processor.selectMidiInput ("Keys");
        processor.selectMidiOutput ("Synth");
    }

    InMemoryMidiService service;
    // The ids are kept for the service's counters; the members are built in declaration order, so
    // service exists before these devices are added.
    const juce::String keys = service.addInput ("Keys");
    const juce::String synth = service.addOutput ("Synth");
};

TEST_F (OpenDevices, NoteFromTheInputThreadReachesTheOutputAtOnceAndTheHostAtSampleZero)
{
    TessalineProcessor processor (service);
    open (processor);

    service.deliver (keys, noteOnC);
    service.waitUntilDelivered();

    // Already at the device before any block has run.
    EXPECT_EQ (bytesOf (service.sentTo (synth)), std::vector<Bytes> ({controllerCOn}));
    EXPECT_EQ (runBlock (processor), Events ({{0, controllerCOn}}));
    // The first block drained the queue, so the second one gets nothing.
    EXPECT_TRUE (runBlock (processor).empty());
}

// A note may arrive the moment the input starts, and the name must not claim a device that is
// not yet delivering: at the start the name is still the emptied one, also on a reselection.
TEST_F (OpenDevices, InputIsStartedBeforeItsNameIsStored)
{
    TessalineProcessor processor (service);
    juce::StringArray namesAtStart;
    service.onInputStarted = [&] (const juce::String&) { namesAtStart.add (processor.getMidiInputName()); };

    processor.selectMidiInput ("Keys");
    processor.selectMidiInput ("Keys");

    EXPECT_EQ (namesAtStart, juce::StringArray ({"", ""}));
    EXPECT_EQ (processor.getMidiInputName(), "Keys");
}

TEST_F (OpenDevices, AreClosedWithNothingSentWhenTheInstanceGoes)
{
    {
        TessalineProcessor processor (service);
        open (processor);
        service.deliver (keys, noteOnC);
        service.waitUntilDelivered();
    }

    // The note's controller reached Synth while the instance lived; its destruction closes both
    // handles and sends nothing more.
    EXPECT_EQ (service.openHandles (keys), 0);
    EXPECT_EQ (service.openHandles (synth), 0);
    EXPECT_EQ (bytesOf (service.sentTo (synth)), std::vector<Bytes> ({controllerCOn}));
}

TEST (DeviceSelection, ReopenedInputDeliversEachNoteOnce)
{
    InMemoryMidiService service;
    const auto keys = service.addInput ("Keys");

    TessalineProcessor processor (service);
    processor.selectMidiInput ("Keys");
    processor.selectMidiInput ("Keys");
    EXPECT_EQ (service.openHandles (keys), 1);

    // A note-on and its note-off: a second live handle would deliver each twice, and the second
    // note-on would turn the flag back on.
    service.deliver (keys, noteOnC);
    service.deliver (keys, juce::MidiMessage::noteOff (7, 60));
    service.waitUntilDelivered();

    // The note-off cleared the flag, and each of the two flag changes queued one controller.
    EXPECT_FALSE (processor.isPitchClassActive (0));
    EXPECT_EQ (runBlock (processor).size(), 2u);
}

//==============================================================================
// A device send that does not return: the audio thread must still get its block, and the output
// device must not be destroyed under the send.
class StuckOutput : public OpenDevices
{
protected:
    void SetUp() override
    {
        // Before each body runs: both devices are open, Synth's sends are held, and one send is
        // stuck. The ASSERT ends the test if that state never arrives.
        open (processor);

        service.holdSends (synth, true);
        service.deliver (keys, noteOnC);
        ASSERT_TRUE (eventually ([this] { return service.sendsWaiting (synth) == 1; }));
    }

    void TearDown() override
    {
        // Releases the held send and waits for delivery so no thread outlives the fixture;
        // sendsAfterClose confirms no send reached a closed device.
        service.holdSends (synth, false);
        service.waitUntilDelivered();
        EXPECT_EQ (service.sendsAfterClose(), 0);
    }

    const juce::String spare = service.addOutput ("Spare");
    // Declared last, so it is built after every device is added and destroyed before the service
    // it refers to.
    TessalineProcessor processor{service};
};

TEST_F (StuckOutput, DoesNotHoldUpTheAudioThread)
{
    // The block runs on its own thread so a wait on the stuck send shows up as a timeout rather
    // than a hung test.
    auto block = std::async (std::launch::async, [this] { return runBlock (processor); });
    const auto returnedWhileStuck = block.wait_for (2s) == std::future_status::ready;

    // A std::async future waits for its task when destroyed, so the send must be released before
    // the ASSERT below leaves the test.
    if (!returnedWhileStuck)
        service.holdSends (synth, false); // lets the block finish, so the failure is reported

    ASSERT_TRUE (returnedWhileStuck);

    // The message is queued only once its device send has returned.
    EXPECT_TRUE (block.get().empty());

    service.holdSends (synth, false);
    service.waitUntilDelivered();
    EXPECT_EQ (runBlock (processor), Events ({{0, controllerCOn}}));
}

TEST_F (StuckOutput, IsClosedOnlyAfterTheSendUnderWayHasReturned)
{
    // selectMidiOutput swaps the pointer under the output device lock, which the stuck send holds.
    // A 50 ms timeout and a still-open Synth handle show the selection waiting.
    auto selection = std::async (std::launch::async, [this] { processor.selectMidiOutput ("Spare"); });

    EXPECT_EQ (selection.wait_for (50ms), std::future_status::timeout);
    EXPECT_EQ (service.openHandles (synth), 1);

    service.holdSends (synth, false);
    selection.get();

    // The held controller finishes reaching Synth before Synth is closed, and only then does Spare
    // take its place.
    EXPECT_EQ (bytesOf (service.sentTo (synth)), std::vector<Bytes> ({controllerCOn}));
    EXPECT_EQ (service.openHandles (synth), 0);
    EXPECT_EQ (service.openHandles (spare), 1);
    EXPECT_EQ (processor.getMidiOutputName(), "Spare");
}

//==============================================================================
// Another instance keeps the shared input started, so the service goes on delivering to the
// stopped handle of the instance being destroyed until that handle is closed.
TEST_F (OpenDevices, AnInstanceLeavingWaitsForADeliveryUnderWayWhileAnotherSharesTheInput)
{
    // A separate output for the staying instance, so its sends can be told apart from the leaving
    // one's.
    const auto other = service.addOutput ("Other");

    auto leaving = std::make_unique<TessalineProcessor> (service);
    TessalineProcessor staying (service);
    open (*leaving);
    staying.selectMidiInput ("Keys");
    staying.selectMidiOutput ("Other");

    service.holdSends (synth, true);
    service.deliver (keys, noteOnC);
    ASSERT_TRUE (eventually ([this] { return service.sendsWaiting (synth) == 1; }));

    // The destruction runs on another thread while the send into Synth is held, and must not
    // finish within 50 ms.
    auto destruction = std::async (std::launch::async, [&] { leaving.reset(); });
    EXPECT_EQ (destruction.wait_for (50ms), std::future_status::timeout);

    service.holdSends (synth, false);
    destruction.get();

    // With the leaving instance gone, the note-off reaches only the staying one. Other gets both
    // controllers, Synth only the first, and Keys keeps the staying instance's single handle.
    service.deliver (keys, juce::MidiMessage::noteOff (7, 60));
    service.waitUntilDelivered();

    EXPECT_EQ (service.openHandles (keys), 1);
    EXPECT_EQ (service.openHandles (synth), 0);
    EXPECT_EQ (service.sendsAfterClose(), 0);
    EXPECT_EQ (bytesOf (service.sentTo (synth)), std::vector<Bytes> ({controllerCOn}));
    EXPECT_EQ (service.sentTo (other).size(), 2u);
}
