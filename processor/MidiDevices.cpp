/*
 * Backs the MidiDeviceService interface with JUCE's MIDI classes: device lists come straight from
 * juce::MidiInput and juce::MidiOutput, and an open wraps the JUCE device in an adapter that owns
 * it and forwards start, stop and sends. A failed open yields an empty pointer rather than an
 * adapter holding null, so every adapter's calls reach a real device.
 */
#include "MidiDevices.h"

namespace
{
class PlatformMidiInput final : public MidiInputDevice
{
public:
    explicit PlatformMidiInput (std::unique_ptr<juce::MidiInput> inputToUse) : input (std::move (inputToUse)) {}

    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    std::unique_ptr<juce::MidiInput> input;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlatformMidiInput)
};

class PlatformMidiOutput final : public MidiOutputDevice
{
public:
    explicit PlatformMidiOutput (std::unique_ptr<juce::MidiOutput> outputToUse) : output (std::move (outputToUse)) {}

    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlatformMidiOutput)
};

class PlatformMidiService final : public MidiDeviceService
{
public:
    juce::Array<juce::MidiDeviceInfo> getInputDevices() override { return juce::MidiInput::getAvailableDevices(); }
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override { return juce::MidiOutput::getAvailableDevices(); }

    std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier,
                                                juce::MidiInputCallback& callback) override
    {
        // The callback is handed over by address, so it must outlive the returned device.
        if (auto input = juce::MidiInput::openDevice (identifier, &callback))
            return std::make_unique<PlatformMidiInput> (std::move (input));

        return {};
    }

    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier) override
    {
        if (auto output = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<PlatformMidiOutput> (std::move (output));

        return {};
    }
};
} // namespace

MidiDeviceService& MidiDeviceService::platform()
{
    // A function-local static, built on first call and shared by every later caller.
    static PlatformMidiService service;
    return service;
}
