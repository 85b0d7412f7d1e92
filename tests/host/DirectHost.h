#pragma once

// A small VST3 host of our own: it loads the built bundle's module binary, creates the plug-in's
// component and controller through the module's factory, and calls the VST3 interfaces directly,
// with JUCE's bundled SDK headers, in whatever order and with whatever arguments a test chooses;
// a sloppy host's calls included. JUCE's own host (HostTests.cpp) only makes the calls a careful
// host makes.

#include "HostSupport.h"
#include "NativeWindows.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace direct
{
using namespace Steinberg;

//==============================================================================
/** FUnknown for the host's own objects: counts references, deletes itself at zero, and answers
    queryInterface for FUnknown and each of its interfaces. */
template <typename... Interfaces>
class HostObject : public Interfaces...
{
public:
    HostObject() = default;
    virtual ~HostObject() = default;

    tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
    {
        if (object == nullptr)
            return kInvalidArgument;

        *object = nullptr;

        if (!(answer<Interfaces> (wanted, object) || ...))
        {
            if (!FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
                return kNoInterface;

            *object = static_cast<FUnknown*> (static_cast<First*> (this));
        }

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;

        if (left == 0)
            delete this;

        return left;
    }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    template <typename Interface>
    bool answer (const TUID wanted, void** object)
    {
        if (!FUnknownPrivate::iidEqual (wanted, Interface::iid))
            return false;

        *object = static_cast<Interface*> (this);
        return true;
    }

    std::atomic<uint32> references{1};

    JUCE_DECLARE_NON_COPYABLE (HostObject)
};

/** A new host object, owned by the smart pointer. */
template <typename Object, typename... Args>
IPtr<Object> make (Args&&... args)
{
    return owned (new Object (std::forward<Args> (args)...));
}

//==============================================================================
/** A host's stream over bytes in memory, as sound as a stream can be: read() delivers what is
    asked for up to the end, write() stores all it is given at the position (growing the data),
    seek() and tell() keep the position, and it knows its size (ISizeableStream).

    A stream that misbehaves is one of these with the call it changes overridden: deliver less
    per call, never end, store fewer bytes than asked... Call the base to do the real work. */
class HostStream : public HostObject<IBStream, ISizeableStream>
{
public:
    HostStream() = default;
    explicit HostStream (const juce::MemoryBlock& initialBytes);

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell (int64* pos) override;
    tresult PLUGIN_API getStreamSize (int64& size) override;
    tresult PLUGIN_API setStreamSize (int64 size) override;

    /** Everything the stream holds, whatever its position. */
    const juce::MemoryBlock& bytes() const { return data; }

protected:
    juce::MemoryBlock data;
    int64 position = 0;
};

/** A stream that hides ISizeableStream, as a host's stream that cannot tell its size: the
    plug-in can only read it to its end. */
template <typename Stream = HostStream>
class UnsizedStream : public Stream
{
public:
    using Stream::Stream;

    tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
    {
        if (FUnknownPrivate::iidEqual (wanted, ISizeableStream::iid))
        {
            if (object != nullptr)
                *object = nullptr;

            return kNoInterface;
        }

        return Stream::queryInterface (wanted, object);
    }
};

//==============================================================================
Vst::Event noteOn (int channel, int pitch, int velocity, int32 samplePosition);
Vst::Event noteOff (int channel, int pitch, int32 samplePosition);

/** The event's MIDI bytes at its position: notes, and the controllers, channel pressure and
    pitch bend that a plug-in sends as legacy MIDI CC output. Other events come out as no bytes. */
MidiEvent midiOf (const Vst::Event& event);

/** A host's list of events: what it hands the plug-in, or where it collects the plug-in's. */
class EventList : public HostObject<Vst::IEventList>
{
public:
    EventList() = default;
    explicit EventList (std::vector<Vst::Event> eventsToHold) : events (std::move (eventsToHold)) {}

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }
    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override;
    tresult PLUGIN_API addEvent (Vst::Event& e) override;

    std::vector<MidiEvent> midi() const;

    std::vector<Vst::Event> events;
};

//==============================================================================
/** One parameter's points within a block. */
class ParameterQueue : public HostObject<Vst::IParamValueQueue>
{
public:
    explicit ParameterQueue (Vst::ParamID idToChange) : id (idToChange) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override;
    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override;

    const Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

/** A block's parameter changes. */
class ParameterChanges : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override;

    /** Adds one point to the parameter's queue. */
    void add (Vst::ParamID id, int32 sampleOffset, Vst::ParamValue value);

    std::vector<IPtr<ParameterQueue>> queues;
};

//==============================================================================
/** One block of audio as a host hands it over, in Tessaline's layout: a stereo input bus holding
    a different ramp in each channel and a stereo output bus holding noise that the plug-in must
    overwrite, each as long as asked; and the ProcessData that points at them, for a test to
    change as it likes before it calls process(). */
class AudioBlock
{
public:
    explicit AudioBlock (int32 numSamples);

    Vst::ProcessData data;

    /** Whether each output channel holds exactly what the input channel of the same number held,
        over the block's length; ADD_FAILURE tells where it does not. */
    bool outputEqualsInput() const;

private:
    static constexpr int numChannels = 2;
    std::vector<float> samples[2][numChannels]; // [input, output][channel]
    float* channelPointers[2][numChannels]{};
    Vst::AudioBusBuffers buses[2]{};

    JUCE_DECLARE_NON_COPYABLE (AudioBlock)
    JUCE_DECLARE_NON_MOVEABLE (AudioBlock)
};

//==============================================================================
/** The plug-in as a host holds it in one slot: the component and the controller from the
    module's factory, initialised and connected to each other, with the interfaces a host uses
    taken from them. Terminated when destroyed. */
class PluginInstance
{
public:
    /** Loads the module (once for the process, as a host keeps it while it runs) and creates an
        instance; a failure is reported to the running test and answers nullptr. */
    static std::unique_ptr<PluginInstance> create();

    ~PluginInstance();

    /** setupProcessing: real-time, 32-bit float, 48 kHz and that maximum block size. */
    tresult setupProcessing (int32 maxSamplesPerBlock);

    /** What a host does before it sends blocks, once set up: activateBus for every bus,
        setActive (true) and setProcessing (true). */
    void startProcessing();

    /** process() with the block, the host's events and parameter changes (either may be
        null); the plug-in's output events are collected into outputEvents. */
    tresult process (AudioBlock& block, EventList* inputEvents, ParameterChanges* changes = nullptr);

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IMidiMapping> midiMapping;
    IPtr<EventList> outputEvents = make<EventList>();

private:
    PluginInstance() = default;

    IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool active = false;
};

//==============================================================================
/** The plug-in's editor, opened in a desktop window of the host's as a host opens it: the
    controller's view attached to the window's native handle, with a frame that on Linux hands
    the view the host's run loop (so the plug-in's window events arrive on this thread, through
    JUCE's message loop). */
class OpenEditor
{
public:
    OpenEditor();
    ~OpenEditor();

    /** Opens the view with the window's top left corner at that place of the screen; a fatal
        failure of the running test if it does not attach. */
    void open (Vst::IEditController& controller, int x, int y);

    /** Clicks the mapping button of that pitch class in the plug-in's window once it shows;
        answers whether the click was made. */
    bool clickMappingButton (int pitchClass);

    bool isOpen() const { return pluginWindow != native::WindowHandle{}; }

private:
    class Frame;
    class Window;

    IPtr<IPlugView> view;
    IPtr<Frame> frame;
    std::unique_ptr<Window> window;
    native::WindowHandle pluginWindow{};
};
//==============================================================================
/** A row of a table of host calls: each row is a test of its own, named after its description
    (so that a row that brings the host down leaves the others standing). Rows derive from it and
    are instantiated with rowName:
        INSTANTIATE_TEST_SUITE_P (Group, Suite, testing::ValuesIn (rows), rowName<RowType>); */
struct Row
{
    const char* name;
};

inline std::ostream& operator<< (std::ostream& os, const Row& row)
{
    return os << row.name;
}

std::string testNameOf (const Row& row);

template <typename RowType>
std::string rowName (const testing::TestParamInfo<RowType>& info)
{
    return testNameOf (info.param);
}
} // namespace direct
