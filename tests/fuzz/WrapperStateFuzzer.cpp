// Restores the fuzz input the way a VST3 host restores a project: the component and the
// controller come from the plug-in's own factory (JUCE's VST3 wrapper, as the build patches it, is
// compiled into this target), are connected to each other, and IComponent::setState and
// IEditController::setComponentState read the input from a stream. The component's state is
// saved again afterwards, as a host does when the project is saved.
//
// The seeds (wrapper-corpus) are component states as the plug-in saves them: the defaults, one
// with bypass on, and the plug-in's own seed blocks followed by the trailer the wrapper writes;
// and states whose trailer holds damaged private data (huge counts, deep nesting) that once held
// a host for minutes or crashed it. scripts/asan-and-fuzz runs it with libFuzzer's time and memory
// limits, so a restore that hangs or blows up fails the run.

#include <juce_core/juce_core.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The module's entry point on Linux; every host calls it before GetPluginFactory.
extern "C" bool ModuleEntry (void* sharedLibraryHandle);

namespace
{
using namespace Steinberg;

void require (bool condition)
{
    if (!condition)
        std::abort();
}

template <typename Interface>
IPtr<Interface> queried (FUnknown& object)
{
    Interface* result = nullptr;
    object.queryInterface (Interface::iid, reinterpret_cast<void**> (&result));
    return owned (result);
}

IPtr<IBStream> streamOver (const void* data, std::size_t size)
{
    // Like a host's stream over its copy of the project data; restoring only reads it.
    return owned (new MemoryStream (const_cast<void*> (data), (TSize) size));
}

// The plug-in as a host holds it while a project is open: the component and the controller,
// created through the module's factory, initialised and connected to each other. They live for
// the whole run, as connecting a new controller builds its two thousand MIDI controller
// parameters; every input is restored over the state a new instance saves, so that each one
// starts from the same state.
class LoadedPlugin
{
public:
    LoadedPlugin()
    {
        require (ModuleEntry (nullptr));
        auto factory = owned (GetPluginFactory());
        require (factory != nullptr);

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            require (factory->getClassInfo (i, &info) == kResultOk);

            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                component = create<Vst::IComponent> (*factory, info.cid);
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                controller = create<Vst::IEditController> (*factory, info.cid);
        }

        require (component != nullptr && controller != nullptr);
        require (component->initialize (nullptr) == kResultOk);
        require (controller->initialize (nullptr) == kResultOk);

        auto componentPoint = queried<Vst::IConnectionPoint> (*component);
        auto controllerPoint = queried<Vst::IConnectionPoint> (*controller);
        require (componentPoint != nullptr && controllerPoint != nullptr);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        require (component->getState (newInstanceState) == kResultOk);
    }

    void restore (const void* data, std::size_t size)
    {
        newInstanceState->seek (0, IBStream::kIBSeekSet, nullptr);
        require (component->setState (newInstanceState) == kResultTrue);

        auto stream = streamOver (data, size);
        component->setState (stream);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (stream);

        auto saved = owned (new MemoryStream());
        require (component->getState (saved) == kResultOk);
    }

private:
    template <typename Interface>
    static IPtr<Interface> create (IPluginFactory& factory, const TUID classId)
    {
        Interface* instance = nullptr;
        factory.createInstance (classId, Interface::iid, reinterpret_cast<void**> (&instance));
        return owned (instance);
    }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    IPtr<MemoryStream> newInstanceState = owned (new MemoryStream());
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never torn down: a host does not unload the module while the project is open either.
    static auto* plugin = new LoadedPlugin();

    plugin->restore (data, size);
    return 0;
}
