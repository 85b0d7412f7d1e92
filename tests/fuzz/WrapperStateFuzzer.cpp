// Restores the fuzz input the way a VST3 host restores a project: the component and the
// controller come from the plug-in's own factory (JUCE's VST3 wrapper, as the build patches it, is
// compiled into this target), are connected to each other, and IComponent::setState and
// IEditController::setComponentState read the input from a stream. The component's state is
// saved again afterwards, as a host does when the project is saved.
//
// The seeds (wrapper-corpus) are component states as the plug-in saves them: the defaults, one
// with bypass on, and the plug-in's own seed blocks followed by the trailer the wrapper writes.

#include "InProcessVST3.h"

#include <juce_data_structures/juce_data_structures.h>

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

// The private data the wrapper writes: a ValueTree holding the bypass state.
juce::MemoryBlock writtenPrivateData (bool bypassed)
{
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", bypassed, nullptr);

    juce::MemoryOutputStream out;
    privateData.writeToStream (out);
    return out.getMemoryBlock();
}

// The private data of a trailer that fits goes to JUCE's ValueTree reader, which trusts the
// counts it reads: a property or child count made huge makes it loop for minutes or overflow the
// size of the array it reserves. That is a fault of the reader, apart from the trailer's size
// field that this target checks, so inputs whose fitting trailer holds other private data than
// the wrapper writes are left out. Everything else is handed over, trailers whose size field does
// not fit among it.
bool holdsOtherPrivateData (const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t identifierSize = 15, tailSize = 8 + identifierSize;
    const auto* bytes = reinterpret_cast<const char*> (data);

    // Recognised as the wrapper recognises it.
    if (size < tailSize || juce::String (juce::CharPointer_UTF8 (bytes + size - identifierSize),
                                         juce::CharPointer_UTF8 (bytes + size)) != "JUCEPrivateData")
        return false;

    const auto inFront = size - tailSize;
    const auto privateSize = (std::size_t) juce::ByteOrder::littleEndianInt64 (bytes + inFront);

    if (privateSize == 0 || inFront < 8 || privateSize > inFront - 8)
        return false;

    static const juce::MemoryBlock written[] = {writtenPrivateData (false), writtenPrivateData (true)};
    const juce::MemoryBlock privateData (bytes + inFront - privateSize, privateSize);
    return privateData != written[0] && privateData != written[1];
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never torn down: a host does not unload the module while the project is open either.
    static auto* plugin = new LoadedPlugin();

    if (!holdsOtherPrivateData (data, size))
        plugin->restore (data, size);
    return 0;
}
