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

#include "InProcessVST3.h"

#include <cstdint>
#include <cstdlib>

namespace
{
using namespace Steinberg;

void require (bool condition)
{
    if (!condition)
        std::abort();
}

IPtr<IBStream> streamOver (const void* data, std::size_t size)
{
    // Like a host's stream over its copy of the project data; restoring only reads it.
    return owned (new MemoryStream (const_cast<void*> (data), (TSize) size));
}

// The plug-in lives for the whole run (a new controller builds its two thousand MIDI controller
// parameters); every input is restored over the state a new instance saves, so that each one
// starts from the same state.
class LoadedPlugin
{
public:
    LoadedPlugin() { require (plugin.component->getState (newInstanceState) == kResultOk); }

    void restore (const void* data, std::size_t size)
    {
        auto& component = *plugin.component;
        newInstanceState->seek (0, IBStream::kIBSeekSet, nullptr);
        require (component.setState (newInstanceState) == kResultTrue);

        auto stream = streamOver (data, size);
        component.setState (stream);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        plugin.controller->setComponentState (stream);

        auto saved = owned (new MemoryStream());
        require (component.getState (saved) == kResultOk);
    }

private:
    InProcessVST3::Plugin plugin;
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
