#pragma once

// The plug-in reached through the interfaces a VST3 host calls, in this process: a target that
// includes this compiles JUCE's VST3 wrapper, as the build patches it, over the plug-in's static
// library (it links Tessaline and juce::juce_audio_plugin_client_VST3), so the module's entry
// points and factory are its own. The SDK's headers are JUCE's bundled ones.

#include <juce_core/juce_core.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

// The module's entry point on Linux; every host calls it before GetPluginFactory.
extern "C" bool ModuleEntry (void* sharedLibraryHandle);

namespace InProcessVST3
{
using namespace Steinberg;

template <typename Interface>
IPtr<Interface> queried (FUnknown& object)
{
    Interface* result = nullptr;
    object.queryInterface (Interface::iid, reinterpret_cast<void**> (&result));
    return owned (result);
}

//==============================================================================
/** What a host hands the plug-in for the length of one call and owns itself: never counted. */
template <typename Interface>
class HostObject : public Interface
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class EventList final : public HostObject<Vst::IEventList>
{
public:
    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || (size_t) index >= events.size())
            return kResultFalse;

        e = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event& e) override
    {
        events.push_back (e);
        return kResultOk;
    }

    std::vector<Vst::Event> events;
};

class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    class Queue final : public HostObject<Vst::IParamValueQueue>
    {
    public:
        explicit Queue (Vst::ParamID parameterId) : id (parameterId) {}

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
        {
            if (index < 0 || (size_t) index >= points.size())
                return kResultFalse;

            std::tie (sampleOffset, value) = points[(size_t) index];
            return kResultTrue;
        }

        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
        {
            index = (int32) points.size();
            points.emplace_back (sampleOffset, value);
            return kResultTrue;
        }

        Vst::ParamID id;
        std::vector<std::pair<int32, Vst::ParamValue>> points;
    };

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && (size_t) index < queues.size() ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        index = (int32) queues.size();
        return &queues.emplace_back (id);
    }

    std::deque<Queue> queues; // a deque keeps the queues where they are while more are added
};

//==============================================================================
/** The plug-in as a host holds it while a project is open: the component and the controller,
    created through the module's factory, initialised and connected to each other. Connecting a
    new controller builds its two thousand MIDI controller parameters, so a test makes one and
    keeps it.
*/
class Plugin
{
public:
    Plugin()
    {
        expect (ModuleEntry (nullptr));
        auto factory = owned (GetPluginFactory());
        expect (factory != nullptr);

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            expect (factory->getClassInfo (i, &info) == kResultOk);

            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                component = create<Vst::IComponent> (*factory, info.cid);
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                controller = create<Vst::IEditController> (*factory, info.cid);
        }

        expect (component != nullptr && controller != nullptr);
        expect (component->initialize (nullptr) == kResultOk);
        expect (controller->initialize (nullptr) == kResultOk);

        auto componentPoint = queried<Vst::IConnectionPoint> (*component);
        auto controllerPoint = queried<Vst::IConnectionPoint> (*controller);
        expect (componentPoint != nullptr && controllerPoint != nullptr);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    /** Set up, activated and processing, in 32-bit stereo blocks of at most blockSize samples. */
    void startProcessing (int32 blockSize, double sampleRate)
    {
        processor = queried<Vst::IAudioProcessor> (*component);
        expect (processor != nullptr);

        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, blockSize, sampleRate};
        expect (processor->setupProcessing (setup) == kResultOk);
        expect (component->setActive (true) == kResultOk);
        processor->setProcessing (true);

        for (auto* buffers : {&inputs, &outputs})
        {
            buffers->samples.assign (2, std::vector<float> ((size_t) blockSize));

            for (auto& channel : buffers->samples)
                buffers->channels.push_back (channel.data());

            buffers->bus.numChannels = 2;
            buffers->bus.channelBuffers32 = buffers->channels.data();
        }
    }

    /** One block of silence, with what the host hands over beside it (any of them may be null). */
    tresult process (int32 numSamples,
                     Vst::IEventList* inputEvents,
                     Vst::IParameterChanges* parameterChanges = nullptr,
                     Vst::IEventList* outputEvents = nullptr)
    {
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputs.bus;
        data.outputs = &outputs.bus;
        data.inputEvents = inputEvents;
        data.inputParameterChanges = parameterChanges;
        data.outputEvents = outputEvents;
        return processor->process (data);
    }

    /** The parameter the controller stands for MIDI controller `number` on `channel` (1 to 16) with. */
    Vst::ParamID midiControllerParameter (int channel, int number)
    {
        auto mapping = queried<Vst::IMidiMapping> (*controller);
        Vst::ParamID id = Vst::kNoParamId;
        expect (mapping != nullptr);
        expect (mapping->getMidiControllerAssignment (0, (int16) (channel - 1), (Vst::CtrlNumber) number, id) ==
                kResultTrue);
        return id;
    }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;

private:
    struct Buffers
    {
        std::vector<std::vector<float>> samples;
        std::vector<float*> channels;
        Vst::AudioBusBuffers bus;
    };

    // A plug-in that cannot even be loaded leaves nothing to test or measure.
    static void expect (bool condition)
    {
        if (!condition)
            std::abort();
    }

    template <typename Interface>
    static IPtr<Interface> create (IPluginFactory& factory, const TUID classId)
    {
        Interface* instance = nullptr;
        factory.createInstance (classId, Interface::iid, reinterpret_cast<void**> (&instance));
        return owned (instance);
    }

    IPtr<Vst::IAudioProcessor> processor;
    Buffers inputs, outputs;
};

//==============================================================================
inline Vst::Event noteOn (int32 sampleOffset, int16 channel, int16 pitch, float velocity)
{
    Vst::Event e{};
    e.sampleOffset = sampleOffset;
    e.type = Vst::Event::kNoteOnEvent;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    e.noteOn.noteId = -1;
    return e;
}

inline Vst::Event sysEx (int32 sampleOffset, const uint8* bytes, uint32 size)
{
    Vst::Event e{};
    e.sampleOffset = sampleOffset;
    e.type = Vst::Event::kDataEvent;
    e.data.type = Vst::DataEvent::kMidiSysEx;
    e.data.bytes = bytes;
    e.data.size = size;
    return e;
}
} // namespace InProcessVST3
