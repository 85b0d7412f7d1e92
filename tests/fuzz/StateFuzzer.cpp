#include "InMemoryMidiService.h"
#include "TessalineProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
// Devices named like the ones in the seed corpus, so restores really close and open devices,
// plus one of each direction that refuses to open.
InMemoryMidiService& service()
{
    static InMemoryMidiService devices;
    static const bool added = []
    {
        for (const auto* name : {"Keys & Pads", "Synth Out", "Caf\xc3\xa9 \"<1>\" ^`", "a\tb"})
        {
            devices.addInput (juce::CharPointer_UTF8 (name));
            devices.addOutput (juce::CharPointer_UTF8 (name));
        }

        devices.addInput ("Busy In", false);
        devices.addOutput ("Busy Out", false);
        return true;
    }();

    juce::ignoreUnused (added);
    return devices;
}

juce::MemoryBlock saved (TessalineProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

// Restores the input into a fresh processor, saves, and checks that the saved block restores
// into another fresh processor to the very same block.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    TessalineProcessor processor (service());
    processor.setStateInformation (data, (int) std::min<std::size_t> (size, 0x7fffffff));
    const auto first = saved (processor);

    TessalineProcessor again (service());
    again.setStateInformation (first.getData(), (int) first.getSize());

    if (saved (again) != first)
        std::abort();

    return 0;
}
