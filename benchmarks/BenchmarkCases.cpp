#include "BenchmarkCases.h"
#include "InProcessVST3.h"
#include "TessalineProcessor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>

namespace
{
const std::array<int, 5> queueLengths{1, 16, 256, 4096, 65536};
const std::array<int, 3> backlogs{0, 4096, 65536};
const std::array<int, 6> hostEventCounts{1, 10, 100, 1000, 10000, 100000};

// An output device held in memory that only counts what it is sent, so a send costs one virtual
// call and nothing grows while a benchmark runs.
class CountingOutput final : public MidiOutputDevice
{
public:
    void sendMessageNow (const juce::MidiMessage&) override { ++sent; }

    long long sent = 0;
};

class BenchmarkDevices final : public MidiDeviceService
{
public:
    juce::Array<juce::MidiDeviceInfo> getInputDevices() override { return {}; }

    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override
    {
        return {juce::MidiDeviceInfo ("Counting Out", "counting-out")};
    }

    std::unique_ptr<MidiInputDevice> openInput (const juce::String&, juce::MidiInputCallback&) override { return {}; }

    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String&) override
    {
        return std::make_unique<CountingOutput>();
    }
};

BenchmarkDevices devices;

std::vector<std::unique_ptr<TessalineProcessor>> makeProcessors (int count, bool withOutputDevice = false)
{
    std::vector<std::unique_ptr<TessalineProcessor>> processors;

    for (int i = 0; i < count; ++i)
    {
        processors.push_back (std::make_unique<TessalineProcessor> (devices));

        if (withOutputDevice)
            processors.back()->selectMidiOutput ("Counting Out");
    }

    return processors;
}

// A host block of 8 events: three at sample 0, five later.
juce::MidiBuffer makeHostEvents()
{
    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    events.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    events.addEvent (juce::MidiMessage::controllerEvent (1, 1, 30), 0);
    events.addEvent (juce::MidiMessage::noteOff (1, 60), 17);
    events.addEvent (juce::MidiMessage::controllerEvent (1, 1, 40), 64);
    events.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 128);
    events.addEvent (juce::MidiMessage::noteOff (1, 64), 200);
    events.addEvent (juce::MidiMessage::noteOff (1, 67), 255);
    return events;
}

// Blocks have room for everything a drain adds, as a host's blocks do once it has run a while.
void refill (juce::MidiBuffer& block, const juce::MidiBuffer& hostEvents)
{
    block.clear();
    block.addEvents (hostEvents, 0, -1, 0);
}

void drain (TessalineProcessor& processor)
{
    static juce::AudioBuffer<float> audio (2, 256);
    static juce::MidiBuffer block;
    block.clear();
    processor.processBlock (audio, block);
}

// The same setUp for every case that queues: one round grows the queues and blocks to their size.
template <typename State>
void addRound (BenchmarkCase& c, std::shared_ptr<State> state)
{
    c.prepare = [state] { state->prepare(); };
    c.call = [state] (int k) { state->call (k); };
    c.setUp = [state, calls = c.callsPerRound]
    {
        state->prepare();

        for (int k = 0; k < calls; ++k)
            state->call (k);
    };
}

//==============================================================================
BenchmarkCase lockBaseline()
{
    auto lock = std::make_shared<juce::CriticalSection>();
    BenchmarkCase c{BaselineNames::lock, {}};
    c.call = [lock] (int) { const juce::ScopedLock sl (*lock); };
    return c;
}

BenchmarkCase controllerUnderLockBaseline()
{
    struct State
    {
        juce::CriticalSection lock;
        juce::MidiBuffer buffer;
    };

    auto state = std::make_shared<State>();
    state->buffer.ensureSize (64);

    BenchmarkCase c{BaselineNames::controllerUnderLock, {}};
    c.call = [state] (int k)
    {
        const auto message = juce::MidiMessage (0xb7, 20 + k % 12, 127);
        const juce::ScopedLock sl (state->lock);
        state->buffer.clear();
        state->buffer.addEvent (message, 0);
    };
    return c;
}

// The bytes a block of n queued events is made of, written in the layout of a block: a sample
// position, a byte count and the three bytes for each.
struct CopyState
{
    explicit CopyState (int n) : messages ((size_t) n), block ((size_t) n * 9)
    {
        for (size_t i = 0; i < messages.size(); ++i)
            messages[i] = {0xb7, (juce::uint8) (20 + i % 12), 127};
    }

    void copy()
    {
        auto* d = block.data();

        for (const auto& message : messages)
        {
            juce::writeUnaligned<juce::int32> (d, 0);
            juce::writeUnaligned<juce::uint16> (d + 4, 3);
            std::memcpy (d + 6, message.data(), 3);
            d += 9;
        }

        benchmark::ClobberMemory();
    }

    std::vector<std::array<juce::uint8, 3>> messages;
    std::vector<juce::uint8> block;
    juce::CriticalSection lock;
};

BenchmarkCase copyBaseline (int n, bool underLock)
{
    auto state = std::make_shared<CopyState> (n);
    BenchmarkCase c{underLock ? BaselineNames::copyUnderLock (n) : BaselineNames::copy (n), {}};
    c.callsPerRound = juce::jlimit (1, 1000, 65536 / n);

    if (underLock)
        c.call = [state] (int)
        {
            const juce::ScopedLock sl (state->lock);
            state->copy();
        };
    else
        c.call = [state] (int) { state->copy(); };

    return c;
}

//==============================================================================
// A note-on that turns a pitch class on, each time into an empty queue: call k goes to processor k.
BenchmarkCase flagChangingNote (bool withOutputDevice)
{
    struct State
    {
        State (int count, bool withOutputDevice) : processors (makeProcessors (count, withOutputDevice)) {}

        void prepare()
        {
            for (auto& p : processors)
            {
                p->handleIncomingMidiMessage (nullptr, noteOff);
                drain (*p);
            }
        }

        void call (int k) { processors[(size_t) k]->handleIncomingMidiMessage (nullptr, noteOn); }

        std::vector<std::unique_ptr<TessalineProcessor>> processors;
        const juce::MidiMessage noteOn{0x96, 0x3c, 0x64}, noteOff{0x86, 0x3c, 0x40};
    };

    BenchmarkCase c{withOutputDevice ? "note/flagChange/outputDevice" : "note/flagChange",
                    {BaselineNames::controllerUnderLock}};
    c.callsPerRound = 256;
    addRound (c, std::make_shared<State> (c.callsPerRound, withOutputDevice));
    return c;
}

// Messages that leave the flags and the queue as they are.
BenchmarkCase unchangingMessage (const std::string& name, const juce::MidiMessage& message)
{
    auto processor = std::make_shared<TessalineProcessor> (devices);
    processor->handleIncomingMidiMessage (nullptr, juce::MidiMessage (0x96, 0x3c, 0x64));
    drain (*processor);

    BenchmarkCase c{name, {}};
    c.call = [processor, message] (int) { processor->handleIncomingMidiMessage (nullptr, message); };
    return c;
}

//==============================================================================
// processBlock with `queued` messages waiting, each call of a round on a processor and block of its own.
BenchmarkCase drainCase (const std::string& blockName, const juce::MidiBuffer& hostEvents, int queued)
{
    struct State
    {
        State (int count, const juce::MidiBuffer& events, int queuedPerBlock)
            : processors (makeProcessors (count)), blocks ((size_t) count), hostEvents (events), queued (queuedPerBlock)
        {
        }

        void prepare()
        {
            for (size_t i = 0; i < processors.size(); ++i)
            {
                refill (blocks[i], hostEvents);

                for (int n = 0; n < queued; ++n)
                    processors[i]->sendMappingCC (n % 12);
            }
        }

        void call (int k) { processors[(size_t) k]->processBlock (audio, blocks[(size_t) k]); }

        std::vector<std::unique_ptr<TessalineProcessor>> processors;
        std::vector<juce::MidiBuffer> blocks;
        juce::MidiBuffer hostEvents;
        int queued;
        juce::AudioBuffer<float> audio{2, 256};
    };

    BenchmarkCase c{"processBlock/" + blockName + "/" + std::to_string (queued), {}};
    c.messagesPerCall = queued;

    if (queued == 0)
    {
        c.baselines = {BaselineNames::lock};
        c.callsPerRound = 256;
    }
    else
    {
        c.baselines = {BaselineNames::copy (queued), BaselineNames::copyUnderLock (queued)};
        c.callsPerRound = juce::jlimit (1, 256, 16384 / queued);
        c.roundsCounted = juce::jlimit (1, 4, 65536 / (queued * c.callsPerRound));
    }

    addRound (c, std::make_shared<State> (c.callsPerRound, hostEvents, queued));
    return c;
}

// An append (a mapping controller: always queued) while `backlog` messages wait; a round spreads
// 256 appends over enough processors that each backlog grows by less than one per cent.
BenchmarkCase appendCase (int backlog)
{
    struct State
    {
        State (int count, int backlogOfEach) : processors (makeProcessors (count)), backlog (backlogOfEach) {}

        void prepare()
        {
            for (auto& p : processors)
            {
                drain (*p);

                for (int n = 0; n < backlog; ++n)
                    p->sendMappingCC (n % 12);
            }
        }

        void call (int k)
        {
            const auto count = (int) processors.size();
            processors[(size_t) (k % count)]->sendMappingCC ((k / count) % 12);
        }

        std::vector<std::unique_ptr<TessalineProcessor>> processors;
        int backlog;
    };

    const auto name = [] (int b) { return "append/backlog/" + std::to_string (b); };

    BenchmarkCase c{name (backlog), {BaselineNames::controllerUnderLock}};

    if (backlog != 0)
        c.baselines.push_back (name (0));

    c.callsPerRound = 256;
    const auto count = backlog == 0 ? 256 : juce::jlimit (1, 256, 65536 / backlog);
    addRound (c, std::make_shared<State> (count, backlog));
    return c;
}

//==============================================================================
constexpr int hostBlockSize = 512;

// One plug-in serves every count: loading it builds its controller's two thousand parameters.
InProcessVST3::Plugin& loadedPlugin()
{
    static auto* plugin = []
    {
        auto* p = new InProcessVST3::Plugin();
        p->startProcessing (hostBlockSize, 48000.0);
        return p;
    }();

    return *plugin;
}

// n note-ons from the host, in time order over 512 samples.
std::vector<Steinberg::Vst::Event> hostNoteOns (int n)
{
    std::vector<Steinberg::Vst::Event> notes;

    for (int i = 0; i < n; ++i)
        notes.push_back (Vst3Host::noteOn (0, 60 + i % 12, 100, (int) ((juce::int64) i * hostBlockSize / n)));

    return notes;
}

// The least any wrapper does with the host's events: each read through the host's IEventList, as
// it must be, and its three bytes written in the layout of a block, with nothing checked.
BenchmarkCase readHostEventsBaseline (int n)
{
    struct State
    {
        explicit State (int count) : events (hostNoteOns (count)), block ((size_t) count * 9) {}

        void read()
        {
            // Through the interface, as the wrapper calls it: the compiler may not see the list's type.
            Steinberg::Vst::IEventList* list = &events;
            benchmark::DoNotOptimize (list);

            auto* d = block.data();
            const auto count = list->getEventCount();

            for (Steinberg::int32 i = 0; i < count; ++i)
            {
                Steinberg::Vst::Event e;
                list->getEvent (i, e);
                juce::writeUnaligned<juce::int32> (d, e.sampleOffset);
                juce::writeUnaligned<juce::uint16> (d + 4, 3);
                d[6] = (juce::uint8) (0x90 | e.noteOn.channel);
                d[7] = (juce::uint8) e.noteOn.pitch;
                d[8] = (juce::uint8) (e.noteOn.velocity * 127.0f);
                d += 9;
            }

            benchmark::ClobberMemory();
        }

        Vst3Host::EventList events;
        std::vector<juce::uint8> block;
    };

    auto state = std::make_shared<State> (n);
    BenchmarkCase c{BaselineNames::readHostEvents (n), {}};
    c.callsPerRound = juce::jlimit (1, 1000, 65536 / n);
    c.call = [state] (int) { state->read(); };
    return c;
}

// One call of the wrapper's process() with n messages from the host, made by State (n), sized so
// that a round moves about as much whatever n. The wrapper's block grows to its size once, in setUp.
template <typename State>
BenchmarkCase processCase (const std::string& name, int n, std::vector<std::string> baselines)
{
    auto state = std::make_shared<State> (n);
    BenchmarkCase c{name + "/" + std::to_string (n), n != 0 ? std::move (baselines) : std::vector<std::string>{}};
    c.messagesPerCall = n;
    c.callsPerRound = n == 0 ? 256 : juce::jlimit (1, 256, 16384 / n);
    c.roundsCounted = n == 0 ? 1 : juce::jlimit (1, 4, 65536 / (n * c.callsPerRound));
    c.setUp = [state] { state->call(); };
    c.call = [state] (int) { state->call(); };
    return c;
}

// A block of n note-ons from the host, in time order over 512 samples, with the plug-in's queue
// empty: what grows with n is turning the host's events into the block the plug-in gets. No
// output event list is given: the wrapper hands back at most 2,048 events, which would hide how
// the way in grows.
struct HostNoteOns
{
    explicit HostNoteOns (int count) : events (hostNoteOns (count)) {}

    void call() { loadedPlugin().process (hostBlockSize, &events); }

    Vst3Host::EventList events;
};

BenchmarkCase hostEventsCase (int n)
{
    return processCase<HostNoteOns> ("process/hostEvents",
                                     n,
                                     {BaselineNames::copy (n), BaselineNames::readHostEvents (n)});
}

// n points on the parameters that stand for 16 MIDI controllers, in time order over 512 samples,
// point i on controller i % 16: each controller's points span the block, so the controllers'
// points interleave, as when a host plays back 16 automated controllers.
struct ControllerPoints
{
    explicit ControllerPoints (int count)
    {
        std::vector<Steinberg::Vst::IParamValueQueue*> queues;
        Steinberg::int32 index = 0;

        for (int number = 20; number < 20 + juce::jmin (count, 16); ++number)
            queues.push_back (changes.addParameterData (loadedPlugin().midiControllerParameter (1, number), index));

        for (int i = 0; i < count; ++i)
            queues[(size_t) (i % 16)]->addPoint ((Steinberg::int32) ((juce::int64) i * hostBlockSize / count),
                                                 (i % 128) / 127.0,
                                                 index);
    }

    void call() { loadedPlugin().process (hostBlockSize, &events, &changes); }

    Vst3Host::EventList events;
    Vst3Host::ParameterChanges changes;
};

BenchmarkCase controllerPointsCase (int n)
{
    return processCase<ControllerPoints> ("process/controllerPoints", n, {BaselineNames::copy (n)});
}

} // namespace

//==============================================================================
std::vector<BenchmarkCase> makeBenchmarkCases()
{
    std::vector<BenchmarkCase> cases;

    BenchmarkCase harness{BaselineNames::harness, {}};
    harness.call = [] (int) {};
    cases.push_back (harness);

    cases.push_back (lockBaseline());
    cases.push_back (controllerUnderLockBaseline());

    std::set<int> copied (queueLengths.begin(), queueLengths.end());
    copied.insert (hostEventCounts.begin(), hostEventCounts.end());

    for (const auto n : copied)
        cases.push_back (copyBaseline (n, false));

    for (const auto n : queueLengths)
        cases.push_back (copyBaseline (n, true));

    for (const auto n : hostEventCounts)
        cases.push_back (readHostEventsBaseline (n));

    cases.push_back (flagChangingNote (false));
    cases.push_back (flagChangingNote (true));
    cases.push_back (unchangingMessage ("note/noChange", juce::MidiMessage (0x96, 0x48, 0x50)));
    cases.push_back (unchangingMessage ("note/notANote", juce::MidiMessage (0xb6, 0x07, 0x64)));

    const auto hostEvents = makeHostEvents();

    for (const auto& [blockName, events] :
         {std::pair{"hostEvents", hostEvents}, std::pair{"emptyBlock", juce::MidiBuffer{}}})
    {
        cases.push_back (drainCase (blockName, events, 0));

        for (const auto n : queueLengths)
            cases.push_back (drainCase (blockName, events, n));
    }

    for (const auto backlog : backlogs)
        cases.push_back (appendCase (backlog));

    cases.push_back (hostEventsCase (0));

    for (const auto n : hostEventCounts)
        cases.push_back (hostEventsCase (n));

    cases.push_back (controllerPointsCase (0));

    for (const auto n : hostEventCounts)
        cases.push_back (controllerPointsCase (n));

    return cases;
}
