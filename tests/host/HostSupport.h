#pragma once

// What both of the test hosts need to know of Tessaline and of running a host's message loop:
// JUCE's own host (HostTests.cpp) and the one that calls the VST3 interfaces directly
// (DirectHost.h).

#include "Polling.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <ostream>
#include <vector>

/** The built Tessaline.vst3 bundle that the tests load, from --bundle= (set by main). */
extern juce::File pluginBundle;

//==============================================================================
/** A MIDI message as bytes at a sample position within a block. */
struct MidiEvent
{
    std::vector<juce::uint8> bytes;
    int samplePosition = 0;

    bool operator== (const MidiEvent& other) const
    {
        return bytes == other.bytes && samplePosition == other.samplePosition;
    }
};

inline void PrintTo (const MidiEvent& event, std::ostream* os)
{
    *os << "{ @" << event.samplePosition << ":";

    for (auto b : event.bytes)
        *os << " " << juce::String::toHexString (b);

    *os << " }";
}

namespace juce
{
/** A block of bytes, such as a saved state, shown in a failure as text with the bytes that aren't
    printable in hexadecimal. Every test source sees it, so that all agree on how a comparison of
    blocks prints. */
inline void PrintTo (const MemoryBlock& block, std::ostream* os)
{
    *os << block.getSize() << " bytes \"";

    for (const auto c : block)
    {
        if (c >= 32 && c < 127)
            *os << c;
        else
            *os << "\\x" << String::toHexString ((uint8) c).paddedLeft ('0', 2);
    }

    *os << "\"";
}
} // namespace juce

//==============================================================================
inline void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the host's message loop until the condition holds. */
template <typename Condition>
bool runMessageLoopUntil (Condition condition)
{
    return pollUntil (condition, [] { runMessageLoopFor (10); });
}

/** Where the editor lays out a mapping button at its size of 500 by 400: two rows of six buttons
    of 70 by 35, 75 apart, the first at (27, 225), the second row 53 lower. */
inline juce::Point<int> mappingButtonCentre (int pitchClass)
{
    return {27 + 75 * (pitchClass % 6) + 35, 225 + 53 * (pitchClass / 6) + 17};
}

//==============================================================================
/** The plug-in's own state block: magic number, length N, N bytes of XML text, a zero byte. */
inline juce::MemoryBlock stateBlock (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

inline juce::String stateXml (int inputChannel, int outputChannel, int baseCC)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TessalineState midiInput=\"\" midiOutput=\"\""
           " inputChannel=\"" +
           juce::String (inputChannel) + "\" outputChannel=\"" + juce::String (outputChannel) + "\" baseCC=\"" +
           juce::String (baseCC) + "\"/>";
}

/** A state block as text, compared in its place so that a mismatch shows what the plug-in wrote:
    its header in hex, its XML text, its last byte in hex. */
inline juce::String describe (const juce::MemoryBlock& block)
{
    if (block.getSize() < 9)
        return "<" + juce::String (block.getSize()) + " bytes>";

    return juce::String::toHexString (block.getData(), 8) + " | " +
           juce::String::fromUTF8 (block.begin() + 8, (int) block.getSize() - 9) + " | " +
           juce::String::toHexString (block.begin() + block.getSize() - 1, 1);
}

/** The private data JUCE's VST3 wrapper writes: a ValueTree holding the bypass state. */
inline juce::MemoryBlock writtenPrivateData (bool bypassed)
{
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", bypassed, nullptr);

    juce::MemoryOutputStream out;
    privateData.writeToStream (out);
    return out.getMemoryBlock();
}

/** The plug-in's block followed by the wrapper's trailer: a zero (64 bits), the private data,
    its size (64 bits, little-endian) and the text "JUCEPrivateData". sizeField, if given, gets the
    number of bytes in front of the size field and the private data's size and answers the size field to write. */
inline juce::MemoryBlock withTrailerHolding (const juce::MemoryBlock& block,
                                             const juce::MemoryBlock& privateData,
                                             std::function<juce::uint64 (juce::uint64, juce::uint64)> sizeField = {})
{
    juce::MemoryOutputStream out;
    out.write (block.getData(), block.getSize());
    out.writeInt64 (0);
    out.write (privateData.getData(), privateData.getSize());
    const auto privateSize = (juce::uint64) privateData.getSize();
    const auto inFront = (juce::uint64) out.getDataSize();
    out.writeInt64 ((juce::int64) (sizeField ? sizeField (inFront, privateSize) : privateSize));
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

inline juce::MemoryBlock withWrapperTrailer (const juce::MemoryBlock& block,
                                             bool bypassed,
                                             std::function<juce::uint64 (juce::uint64, juce::uint64)> sizeField = {})
{
    return withTrailerHolding (block, writtenPrivateData (bypassed), std::move (sizeField));
}
