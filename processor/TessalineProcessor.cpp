#include "TessalineProcessor.h"
#include "SavedState.h"
#include "TessalineEditor.h"

#include <cstring>

namespace
{
std::array<juce::uint8, 3> makeControllerMessage (int outputChannel, int baseCC, int pitchClass, bool isOn)
{
    // Restored settings may hold any int: clamp before subtracting, and add in unsigned
    // arithmetic, whose low seven bits are those of the int sum, so nothing can overflow.
    const auto status = 0xb0 | (juce::jlimit (1, 16, outputChannel) - 1);
    const auto controller = (static_cast<unsigned> (baseCC) + static_cast<unsigned> (pitchClass)) & 0x7fu;

    return {static_cast<juce::uint8> (status), static_cast<juce::uint8> (controller), juce::uint8 (isOn ? 127 : 0)};
}

// MidiBuffer::addEvent finds an event's place by walking every event at or before its sample
// position, so n messages at sample 0 cost n squared through it, once to queue them and once more
// to add them to the block. The queue and the block are written directly instead, through
// MidiBuffer's public `data` member, in the layout that addEvent itself writes: for each event an
// int32 sample position, a uint16 byte count and the bytes, unaligned, in time order, events of
// equal time in the order added. A test compares the bytes with those addEvent writes for the
// same events, so a JUCE whose layout differs fails it rather than the host.
constexpr auto eventHeaderSize = (int) (sizeof (juce::int32) + sizeof (juce::uint16));

// Every queued event is at sample 0, so this is where addEvent would put a new one too.
void appendAtSampleZero (juce::MidiBuffer& queue, const std::array<juce::uint8, 3>& message)
{
    std::array<juce::uint8, eventHeaderSize + 3> event;
    juce::writeUnaligned<juce::int32> (event.data(), 0);
    juce::writeUnaligned<juce::uint16> (event.data() + sizeof (juce::int32), (juce::uint16) message.size());
    std::memcpy (event.data() + eventHeaderSize, message.data(), message.size());
    queue.data.addArray (event.data(), (int) event.size());
}

// After the block's events at sample 0 (or before it) and before its later ones, in one copy.
// Kept out of line so that the common case, an empty queue, costs the lock and little more.
[[gnu::noinline]] void insertAtSampleZero (juce::MidiBuffer& block, const juce::MidiBuffer& queue)
{
    auto& bytes = block.data;
    auto offset = 0;

    while (offset < bytes.size() && juce::readUnaligned<juce::int32> (bytes.begin() + offset) <= 0)
        offset += eventHeaderSize + juce::readUnaligned<juce::uint16> (bytes.begin() + offset + sizeof (juce::int32));

    bytes.insertArray (offset, queue.data.begin(), queue.data.size());
}

const juce::MidiDeviceInfo* findFirstDeviceNamed (const juce::Array<juce::MidiDeviceInfo>& list,
                                                  const juce::String& deviceName)
{
    for (const auto& info : list)
        if (info.name == deviceName)
            return &info;

    return nullptr;
}

juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& list)
{
    juce::StringArray names;

    for (const auto& info : list)
        names.add (info.name);

    return names;
}

} // namespace

//==============================================================================
TessalineProcessor::TessalineProcessor (MidiDeviceService& deviceService)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      devices (deviceService)
{
}

TessalineProcessor::~TessalineProcessor()
{
    // Stopping is not enough: while another instance keeps the same input device open, a
    // stopped input may still be handed messages. Closing it ends every delivery, so this
    // happens before the queue, its lock and the output device are released.
    if (midiInputDevice != nullptr)
    {
        midiInputDevice->stop();
        midiInputDevice.reset();
    }
}

const juce::String TessalineProcessor::getName() const
{
    return JucePlugin_Name;
}

bool TessalineProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* TessalineProcessor::createEditor()
{
    return new TessalineEditor (*this);
}

//==============================================================================
void TessalineProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midiMessages)
{
    // Nothing here touches a float, so there are no denormals to guard against.
    const juce::ScopedLock sl (pendingMidiLock);

    // The storage's own check is inline; MidiBuffer::isEmpty would be one more call on every block.
    if (pendingMidi.data.isEmpty())
        return;

    insertAtSampleZero (midiMessages, pendingMidi);
    pendingMidi.clear();
}

//==============================================================================
void TessalineProcessor::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const auto type = data[0] & 0xf0;

    if (type != 0x90 && type != 0x80)
        return;

    if ((data[0] & 0x0f) + 1 != inputChannel.load (std::memory_order_relaxed))
        return;

    const auto pitchClass = data[1] % 12;
    const auto isOn = type == 0x90 && data[2] != 0;

    // This thread is the flags' only writer, so reading and then storing cannot lose a change.
    auto& flag = pitchClassActive[(size_t) pitchClass];

    if (flag.load (std::memory_order_relaxed) == isOn)
        return;

    flag.store (isOn, std::memory_order_relaxed);
    sendPitchClassCC (pitchClass, isOn);
}

void TessalineProcessor::sendPitchClassCC (int pitchClass, bool isOn)
{
    const auto message = makeControllerMessage (outputChannel.load (std::memory_order_relaxed),
                                                baseCC.load (std::memory_order_relaxed),
                                                pitchClass,
                                                isOn);
    {
        const juce::ScopedLock sl (outputDeviceLock);

        if (midiOutputDevice != nullptr)
            midiOutputDevice->sendMessageNow (juce::MidiMessage (message[0], message[1], message[2]));
    }

    const juce::ScopedLock sl (pendingMidiLock);
    appendAtSampleZero (pendingMidi, message);
}

void TessalineProcessor::sendMappingCC (int pitchClass)
{
    if (juce::isPositiveAndBelow (pitchClass, 12))
        sendPitchClassCC (pitchClass, true);
}

bool TessalineProcessor::isPitchClassActive (int pitchClass) const
{
    return juce::isPositiveAndBelow (pitchClass, 12) &&
           pitchClassActive[(size_t) pitchClass].load (std::memory_order_relaxed);
}

void TessalineProcessor::setInputChannel (int channel)
{
    inputChannel.store (juce::jlimit (1, 16, channel), std::memory_order_relaxed);
}

void TessalineProcessor::setOutputChannel (int channel)
{
    outputChannel.store (juce::jlimit (1, 16, channel), std::memory_order_relaxed);
}

void TessalineProcessor::setBaseCC (int controllerNumber)
{
    baseCC.store (juce::jlimit (0, 119, controllerNumber), std::memory_order_relaxed);
}

const juce::StringArray& TessalineProcessor::getPitchClassNames()
{
    static const juce::StringArray
        names{"C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B"};
    return names;
}

//==============================================================================
juce::StringArray TessalineProcessor::getMidiInputNames()
{
    return namesOf (devices.getInputDevices());
}

juce::StringArray TessalineProcessor::getMidiOutputNames()
{
    return namesOf (devices.getOutputDevices());
}

void TessalineProcessor::selectMidiInput (const juce::String& deviceName)
{
    const juce::ScopedLock selection (deviceSelectionLock);

    if (midiInputDevice != nullptr)
    {
        midiInputDevice->stop();
        midiInputDevice.reset();
    }

    midiInputName = {};

    // Only the first device of that name is tried, even if it refuses to open.
    const auto list = devices.getInputDevices();

    if (const auto* info = findFirstDeviceNamed (list, deviceName))
    {
        midiInputDevice = devices.openInput (info->identifier, *this);

        if (midiInputDevice != nullptr)
        {
            midiInputDevice->start();
            midiInputName = deviceName;
        }
    }
}

void TessalineProcessor::selectMidiOutput (const juce::String& deviceName)
{
    const juce::ScopedLock selection (deviceSelectionLock);

    // Only the pointer swap is made under the send lock. Closing and opening a device happen
    // outside it: the platform may take its MIDI input lock for them (ALSA does), and a delivery
    // that holds that lock may be waiting for the send lock.
    std::unique_ptr<MidiOutputDevice> closing;
    {
        const juce::ScopedLock sl (outputDeviceLock);
        closing = std::move (midiOutputDevice);
    }
    closing.reset();

    midiOutputName = {};

    const auto list = devices.getOutputDevices();

    if (const auto* info = findFirstDeviceNamed (list, deviceName))
    {
        if (auto opened = devices.openOutput (info->identifier))
        {
            {
                const juce::ScopedLock sl (outputDeviceLock);
                midiOutputDevice = std::move (opened);
            }
            midiOutputName = deviceName;
        }
    }
}

juce::String TessalineProcessor::getMidiInputName() const
{
    const juce::ScopedLock selection (deviceSelectionLock);
    return midiInputName;
}

juce::String TessalineProcessor::getMidiOutputName() const
{
    const juce::ScopedLock selection (deviceSelectionLock);
    return midiOutputName;
}

//==============================================================================
void TessalineProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A restore on another thread finishes before or starts after this save, never during it.
    const juce::ScopedLock selection (deviceSelectionLock);

    juce::ValueTree state ("TessalineState");
    state.setProperty ("midiInput", midiInputName, nullptr);
    state.setProperty ("midiOutput", midiOutputName, nullptr);
    state.setProperty ("inputChannel", getInputChannel(), nullptr);
    state.setProperty ("outputChannel", getOutputChannel(), nullptr);
    state.setProperty ("baseCC", getBaseCC(), nullptr);

    destData.reset();
    copyXmlToBinary (*state.createXml(), destData);
}

void TessalineProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto attributes = SavedState::readAttributes (data, sizeInBytes);

    if (!attributes.has_value())
        return;

    // A save on another thread sees the settings from before this restore or from after it.
    const juce::ScopedLock selection (deviceSelectionLock);

    const auto inputName = SavedState::text (*attributes, "midiInput");
    const auto outputName = SavedState::text (*attributes, "midiOutput");

    // The numbers are in place before the input device starts delivering.
    inputChannel.store (SavedState::number (*attributes, "inputChannel", 7), std::memory_order_relaxed);
    outputChannel.store (SavedState::number (*attributes, "outputChannel", 8), std::memory_order_relaxed);
    baseCC.store (SavedState::number (*attributes, "baseCC", 20), std::memory_order_relaxed);

    if (inputName.isNotEmpty())
        selectMidiInput (inputName);

    if (outputName.isNotEmpty())
        selectMidiOutput (outputName);
}
