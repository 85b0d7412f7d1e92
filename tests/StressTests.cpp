#include "InMemoryMidiService.h"
#include "TessalineProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

// These run with real threads against each other; built with ThreadSanitizer they are also the
// race check of the device handover and the teardown.

namespace
{
using namespace std::chrono_literals;

constexpr int inputChannel = 7;
constexpr int noteMessages = 100000;

// Notes use pitch classes 0..9 only, mapping sends 10 and 11, and every base controller is a
// multiple of 12 no higher than 108: so each controller message tells, whatever the settings were
// when it was made, which pitch class it is for and therefore which thread made it.
constexpr int firstMappingPitchClass = 10;

struct PitchClassChange
{
    int pitchClass;
    bool isOn;

    bool operator== (const PitchClassChange& other) const
    {
        return pitchClass == other.pitchClass && isOn == other.isOn;
    }
};

using Changes = std::vector<PitchClassChange>;

//==============================================================================
// A deterministic stream of note messages on the input channel with some noise mixed in, and the
// flag changes the processor must turn it into.
struct NoteStream
{
    explicit NoteStream (int notes, juce::int64 seed = 1234)
    {
        juce::Random random (seed);
        std::array<bool, 12> active{};

        for (int i = 0; i < notes; ++i)
        {
            if (i % 10 == 9)
                messages.push_back (noise (random));

            const auto note = random.nextInt (firstMappingPitchClass) + 12 * random.nextInt (10);
            const auto kind = random.nextInt (100);
            const auto message =
                kind < 50   ? juce::MidiMessage::noteOn (inputChannel, note, (juce::uint8) (1 + random.nextInt (127)))
                : kind < 65 ? juce::MidiMessage::noteOn (inputChannel, note, (juce::uint8) 0)
                            : juce::MidiMessage::noteOff (inputChannel, note, (juce::uint8) random.nextInt (128));
            messages.push_back (message);

            const auto pitchClass = note % 12;
            const auto isOn = kind < 50;

            if (active[(size_t) pitchClass] != isOn)
            {
                active[(size_t) pitchClass] = isOn;
                changes.push_back ({pitchClass, isOn});
            }
        }
    }

    static juce::MidiMessage noise (juce::Random& random)
    {
        switch (random.nextInt (3))
        {
        case 0:
            return juce::MidiMessage::noteOn (inputChannel + 1, 60, (juce::uint8) 100);
        case 1:
            return juce::MidiMessage::controllerEvent (inputChannel, 7, 100);
        default:
            return juce::MidiMessage::midiClock();
        }
    }

    void deliverTo (InMemoryMidiService& service, const juce::String& input) const
    {
        for (const auto& message : messages)
            service.deliver (input, message);
    }

    std::vector<juce::MidiMessage> messages;
    Changes changes;
};

PitchClassChange changeOf (const juce::uint8* data)
{
    return {data[1] % 12, data[2] == 127};
}

// Splits controller messages by the thread that made them: note changes and mapping sends.
struct Recovered
{
    void add (const juce::uint8* data, int size)
    {
        ++total;

        if (size != 3 || (data[0] & 0xf0) != 0xb0 || (data[2] != 0 && data[2] != 127))
            ++malformed;
        else if (data[1] % 12 < firstMappingPitchClass)
            notes.push_back (changeOf (data));
        else
            mappings.push_back (changeOf (data));
    }

    Changes notes, mappings;
    int total = 0, malformed = 0;
};

Recovered recover (const std::vector<juce::MidiMessage>& messages)
{
    Recovered result;

    for (const auto& message : messages)
        result.add (message.getRawData(), message.getRawDataSize());

    return result;
}

bool isSubsequence (const Changes& part, const Changes& whole)
{
    auto position = whole.begin();

    for (const auto& change : part)
    {
        position = std::find (position, whole.end(), change);

        if (position == whole.end())
            return false;

        ++position;
    }

    return true;
}

//==============================================================================
// The host's audio thread: processBlock again and again, keeping everything it is handed.
class AudioThread
{
public:
    explicit AudioThread (TessalineProcessor& p) : processor (p), thread ([this] { run(); }) {}

    ~AudioThread() { stop(); }

    void stop()
    {
        keepRunning = false;

        if (thread.joinable())
            thread.join();
    }

    // Call after stop(): one last block picks up whatever was queued after the thread's last one.
    const Recovered& received()
    {
        processOneBlock();
        return output;
    }

    int blocks = 0, eventsAwayFromSampleZero = 0;

private:
    void run()
    {
        while (keepRunning)
            processOneBlock();
    }

    void processOneBlock()
    {
        midi.clear();
        processor.processBlock (audio, midi);
        ++blocks;

        for (const auto event : midi)
        {
            eventsAwayFromSampleZero += event.samplePosition != 0 ? 1 : 0;
            output.add (event.data, event.numBytes);
        }
    }

    TessalineProcessor& processor;
    juce::AudioBuffer<float> audio{2, 256};
    juce::MidiBuffer midi;
    Recovered output;
    std::atomic<bool> keepRunning{true};
    std::thread thread;
};
} // namespace

//==============================================================================
// The input thread delivers notes, the audio thread drains the queue, and this thread, as the
// message thread, swaps and closes the output device, changes the output settings and sends
// mapping controllers, all at once.
TEST (Stress, EveryControllerReachesTheHostOnceAndInOrderWhileTheOutputIsSwapped)
{
    const NoteStream stream (noteMessages);

    InMemoryMidiService service;
    const auto keys = service.addInput ("Keys");
    const juce::StringArray outputs{service.addOutput ("Synth A"), service.addOutput ("Synth B")};
    const juce::StringArray choices{"Synth A", "Synth B", "", "Unplugged"};

    TessalineProcessor processor (service);
    processor.setInputChannel (inputChannel);
    processor.setBaseCC (24);
    processor.selectMidiInput ("Keys");
    processor.selectMidiOutput ("Synth A");

    AudioThread audioThread (processor);
    stream.deliverTo (service, keys);
    auto delivered = std::async (std::launch::async, [&service] { service.waitUntilDelivered(); });

    juce::Random random (99);
    Changes mappingSends;
    int selections = 0;

    while (delivered.wait_for (0s) != std::future_status::ready)
    {
        switch (random.nextInt (4))
        {
        case 0:
            processor.selectMidiOutput (choices[random.nextInt (choices.size())]);
            ++selections;
            break;
        case 1:
            processor.setOutputChannel (1 + random.nextInt (16));
            break;
        case 2:
            processor.setBaseCC (12 * random.nextInt (10));
            break;
        default:
        {
            const auto pitchClass = firstMappingPitchClass + random.nextInt (12 - firstMappingPitchClass);
            processor.sendMappingCC (pitchClass);
            mappingSends.push_back ({pitchClass, true});
            break;
        }
        }
    }

    audioThread.stop();
    const auto& host = audioThread.received();

    EXPECT_EQ (host.malformed, 0);
    EXPECT_EQ (audioThread.eventsAwayFromSampleZero, 0);
    EXPECT_TRUE (host.notes == stream.changes) << host.notes.size() << " of " << stream.changes.size();
    EXPECT_TRUE (host.mappings == mappingSends) << host.mappings.size() << " of " << mappingSends.size();

    // Each device saw an ordered part of what was made; together no more than all of it.
    size_t sentToDevices = 0;

    for (const auto& output : outputs)
    {
        const auto device = recover (service.sentTo (output));
        EXPECT_EQ (device.malformed, 0);
        EXPECT_TRUE (isSubsequence (device.notes, stream.changes));
        EXPECT_TRUE (isSubsequence (device.mappings, mappingSends));
        sentToDevices += (size_t) device.total;
    }

    EXPECT_LE (sentToDevices, stream.changes.size() + mappingSends.size());
    EXPECT_EQ (service.sendsAfterClose(), 0);

    std::cout << stream.messages.size() << " messages delivered (" << noteMessages << " notes, "
              << stream.changes.size() << " controller changes), " << mappingSends.size() << " mapping sends, "
              << selections << " output selections, " << audioThread.blocks << " blocks, " << sentToDevices
              << " sends reached a device" << std::endl;
}

// Instances come and go on an input device that another instance keeps started: the service goes on
// delivering to a stopped handle until it is closed, so an instance must close its input before
// anything the handler uses is released.
TEST (Stress, InstancesLeaveWhileAnotherKeepsTheSharedInputBusy)
{
    constexpr int rounds = 200;
    const NoteStream stream (rounds * 100);

    InMemoryMidiService service;
    const auto keys = service.addInput ("Keys");
    const auto stayingOutput = service.addOutput ("Staying");
    service.addOutput ("Leaving");

    TessalineProcessor staying (service);
    staying.setInputChannel (inputChannel);
    staying.setBaseCC (24);
    staying.selectMidiInput ("Keys");
    staying.selectMidiOutput ("Staying");

    stream.deliverTo (service, keys);
    juce::Random random (7);

    for (int round = 0; round < rounds; ++round)
    {
        auto leaving = std::make_unique<TessalineProcessor> (service);
        leaving->setInputChannel (inputChannel);
        leaving->selectMidiOutput ("Leaving");
        leaving->selectMidiInput ("Keys");
        std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (200)));
        leaving.reset();
    }

    service.waitUntilDelivered();

    EXPECT_EQ (service.openHandles (keys), 1);
    EXPECT_EQ (service.sendsAfterClose(), 0);
    EXPECT_TRUE (recover (service.sentTo (stayingOutput)).notes == stream.changes);
}

// A host restoring state on a thread of its own while the editor selects devices on the message
// thread: selections of one direction take turns, so each direction ends with exactly the one
// device its name says.
TEST (Stress, SelectionsFromARestoreThreadAndTheMessageThreadTakeTurns)
{
    InMemoryMidiService service;
    const juce::StringArray names{"A", "B", "C"};
    juce::StringArray inputs, outputs;

    for (const auto& name : names)
    {
        inputs.add (service.addInput (name));
        outputs.add (service.addOutput (name));
    }

    const auto stateNaming = [&service] (const juce::String& name)
    {
        TessalineProcessor donor (service);
        donor.selectMidiInput (name);
        donor.selectMidiOutput (name);
        juce::MemoryBlock state;
        donor.getStateInformation (state);
        return state;
    };
    const std::array<juce::MemoryBlock, 2> states{stateNaming ("A"), stateNaming ("B")};

    TessalineProcessor processor (service);
    processor.setInputChannel (inputChannel);
    const NoteStream stream (20000);
    stream.deliverTo (service, inputs[0]);

    std::thread restoring (
        [&]
        {
            for (int i = 0; i < 2000; ++i)
                processor.setStateInformation (states[(size_t) i % 2].getData(),
                                               (int) states[(size_t) i % 2].getSize());
        });

    for (int i = 0; i < 2000; ++i)
    {
        processor.selectMidiInput (i % 3 == 0 ? "C" : "A");
        processor.selectMidiOutput (i % 2 == 0 ? "C" : "");
        processor.sendMappingCC (i % 12);
        const auto inputName = processor.getMidiInputName();
        EXPECT_TRUE (inputName.isEmpty() || names.contains (inputName)) << inputName;
    }

    restoring.join();
    service.waitUntilDelivered();

    const auto expectOnlyNamedOpen = [&] (const juce::StringArray& ids, const juce::String& name)
    {
        for (int i = 0; i < ids.size(); ++i)
            EXPECT_EQ (service.openHandles (ids[i]), names[i] == name ? 1 : 0) << names[i] << ", name '" << name << "'";
    };

    expectOnlyNamedOpen (inputs, processor.getMidiInputName());
    expectOnlyNamedOpen (outputs, processor.getMidiOutputName());
    EXPECT_EQ (service.sendsAfterClose(), 0);
}

// A host autosaving on one thread while it loads state on another: a save taken during a restore
// holds the whole of one of the two states, never the devices of one with the numbers of the other.
TEST (Stress, SavesDuringRestoresHoldOneWholeState)
{
    constexpr int restores = 4000;

    InMemoryMidiService service;

    for (const auto* name : {"In A", "In B"})
        service.addInput (name);

    for (const auto* name : {"Out A", "Out B"})
        service.addOutput (name);

    // The two states differ in all five settings.
    const auto stateOf = [&service] (const juce::String& letter, int number)
    {
        TessalineProcessor donor (service);
        donor.selectMidiInput ("In " + letter);
        donor.selectMidiOutput ("Out " + letter);
        donor.setInputChannel (number);
        donor.setOutputChannel (number + 1);
        donor.setBaseCC (number * 10);
        juce::MemoryBlock state;
        donor.getStateInformation (state);
        return state;
    };
    const std::array<juce::MemoryBlock, 2> states{stateOf ("A", 1), stateOf ("B", 5)};

    TessalineProcessor processor (service);
    processor.setStateInformation (states[0].getData(), (int) states[0].getSize());

    std::atomic<bool> restoring{true};
    std::thread restorer (
        [&]
        {
            for (int i = 1; i <= restores; ++i)
                processor.setStateInformation (states[(size_t) i % 2].getData(),
                                               (int) states[(size_t) i % 2].getSize());

            restoring = false;
        });

    // As many saves as fit while the restores run: bounded by their count, whatever the speed.
    int saves = 0, mixed = 0;
    juce::String firstMixed;

    while (restoring)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        ++saves;

        if (block != states[0] && block != states[1] && mixed++ == 0)
            firstMixed = juce::String::fromUTF8 ((const char*) block.getData() + 8, (int) block.getSize() - 9);
    }

    restorer.join();

    EXPECT_EQ (mixed, 0) << "of " << saves << " saves; the first: " << firstMixed;
    std::cout << saves << " saves during " << restores << " restores, " << mixed << " of them mixed" << std::endl;
}
