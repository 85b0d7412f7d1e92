#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/** An open MIDI input device. Destroying it closes the connection, and once the destructor
    has returned no further message of the device reaches the callback it was opened with.
*/
class MidiInputDevice
{
public:
    virtual ~MidiInputDevice() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
};

//==============================================================================
/** An open MIDI output device. Destroying it closes the connection. */
class MidiOutputDevice
{
public:
    virtual ~MidiOutputDevice() = default;

    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

//==============================================================================
/** What the processor needs of the platform's MIDI service: the device lists, in the service's
    order, and opening a device by identifier. A failed open gives an empty pointer.

    The plug-in uses the platform's service; tests use one of their own.
*/
class MidiDeviceService
{
public:
    virtual ~MidiDeviceService() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getInputDevices() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getOutputDevices() = 0;

    virtual std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier,
                                                        juce::MidiInputCallback& callback) = 0;
    virtual std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier) = 0;

    /** The service that forwards to juce::MidiInput and juce::MidiOutput. */
    static MidiDeviceService& platform();
};
