#pragma once

// The plug-in reached through the interfaces a VST3 host calls, in this process, with what a host
// hands it made by Vst3HostObjects.h: a target that includes this compiles JUCE's VST3 wrapper, as
// the build patches it, over the plug-in's static library (it links Tessaline and
// juce::juce_audio_plugin_client_VST3), so the module's entry points and factory are its own. The
// SDK's headers are JUCE's bundled ones.

#include <juce_core/juce_core.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include "Vst3HostObjects.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// The module's entry point on Linux; every host calls it before GetPluginFactory.
extern "C" bool ModuleEntry (void* sharedLibraryHandle);

namespace InProcessVST3
{
using namespace Steinberg;
using namespace Vst3Host;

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
                component = created<Vst::IComponent> (*factory, info.cid);
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                controller = created<Vst::IEditController> (*factory, info.cid);
        }

        expect (component != nullptr && controller != nullptr);
        expect (component->initialize (nullptr) == kResultOk);
        expect (controller->initialize (nullptr) == kResultOk);

        componentPoint = queried<Vst::IConnectionPoint> (component);
        controllerPoint = queried<Vst::IConnectionPoint> (controller);
        expect (componentPoint != nullptr && controllerPoint != nullptr);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        processor = queried<Vst::IAudioProcessor> (component);
        expect (processor != nullptr);
    }

    /** Released as a host releases a plug-in: deactivated, disconnected and terminated. */
    ~Plugin()
    {
        if (processing)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }

        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        controller->terminate();
        component->terminate();
    }

    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    /** setupProcessing: real-time, 32-bit float, at that rate and maximum block size. */
    tresult setupProcessing (int32 maxSamplesPerBlock, double sampleRate = 48000.0)
    {
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, sampleRate};
        return processor->setupProcessing (setup);
    }

    /** Set up, activated and processing, in 32-bit stereo blocks of at most blockSize samples. */
    void startProcessing (int32 blockSize, double sampleRate)
    {
        expect (setupProcessing (blockSize, sampleRate) == kResultOk);
        expect (component->setActive (true) == kResultOk);
        processor->setProcessing (true);
        processing = true;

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
        auto mapping = queried<Vst::IMidiMapping> (controller);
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

    IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    IPtr<Vst::IAudioProcessor> processor;
    bool processing = false;
    Buffers inputs, outputs;
};
} // namespace InProcessVST3
