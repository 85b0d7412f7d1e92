#pragma once

#include "MidiDevices.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

//==============================================================================
/** A MIDI service held in memory, behaving like the platform's: named devices listed in the
    order they were added (repeated and empty names allowed), devices that refuse to open,
    devices plugged in and out at run time, input messages delivered on a thread of its own
    under a per-device lock, and for each output device a record of what was sent to it.

    Like the platform's service on some systems, an input device delivers every message to all
    of its open handles, stopped ones included, as long as any one of them is started.
*/
class InMemoryMidiService final : public MidiDeviceService
{
public:
    InMemoryMidiService();
    ~InMemoryMidiService() override;

    /** Adds a device at the end of its list and returns its identifier. */
    juce::String addInput (const juce::String& name, bool opens = true);
    juce::String addOutput (const juce::String& name, bool opens = true);

    /** Unplugs a device: it leaves its list, and its open handles receive nothing more. */
    void removeInput (const juce::String& identifier);
    void removeOutput (const juce::String& identifier);

    /** Queues a message that the delivery thread hands to the input device's handles. */
    void deliver (const juce::String& inputIdentifier, const juce::MidiMessage& message);

    /** Waits until the delivery thread has handed on everything queued so far. */
    void waitUntilDelivered();

    /** Every message sent to this output device, through any of its handles, in order. */
    std::vector<juce::MidiMessage> sentTo (const juce::String& outputIdentifier) const;

    /** How many handles of this device (input or output) are open at the moment. */
    int openHandles (const juce::String& identifier) const;

    /** How many times this device (input or output) has been opened so far. */
    int timesOpened (const juce::String& identifier) const;

    /** Sends made through an output handle while it was being closed; always 0 when sound.
        Closing an output handle lingers a moment after it has marked itself closed, so that a
        send racing with the close is caught here rather than only by a sanitizer.
    */
    int sendsAfterClose() const;

    /** While held, every send to this output device waits until the hold is released, like a
        device whose driver is stuck. */
    void holdSends (const juce::String& outputIdentifier, bool shouldHold);

    /** How many sends are waiting on a held output device at the moment. */
    int sendsWaiting (const juce::String& outputIdentifier) const;

    /** Called with the device's identifier each time a handle of an input device has started,
        on the thread that started it, before start() returns: lets a test look at its caller at
        that very moment. */
    std::function<void (const juce::String& inputIdentifier)> onInputStarted;

    //==============================================================================
    juce::Array<juce::MidiDeviceInfo> getInputDevices() override;
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override;

    std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier,
                                                juce::MidiInputCallback& callback) override;
    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier) override;

    struct Device;

private:
    class InputHandle;
    class OutputHandle;

    std::shared_ptr<Device> find (const juce::String& identifier) const;
    template <typename Result, typename Read>
    Result readDevice (const juce::String& identifier, Read read) const;
    juce::String add (const juce::String& name, bool opens, bool isInput);
    juce::Array<juce::MidiDeviceInfo> listed (bool inputs) const;
    void remove (const juce::String& identifier);
    void runDeliveries();

    mutable std::mutex devicesLock;
    std::vector<std::shared_ptr<Device>> allDevices; // every device ever added, in order
    int nextIdentifier = 1;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::pair<juce::String, juce::MidiMessage>> queue;
    bool delivering = false;
    bool quitting = false;
    std::thread deliveryThread;

    JUCE_DECLARE_NON_COPYABLE (InMemoryMidiService)
};
