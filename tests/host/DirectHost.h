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

#include "Vst3HostObjects.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace direct
{
using namespace Steinberg;
using namespace Vst3Host;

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
/** The event's MIDI bytes (midiBytesOf) at its position. */
MidiEvent midiOf (const Vst::Event& event);

/** Each event's MIDI bytes at its position, in the list's order. */
std::vector<MidiEvent> midiOf (const std::vector<Vst::Event>& events);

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
