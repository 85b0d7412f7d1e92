/*
 * An in-memory MIDI device service for tests. Each device is a shared record kept in a list that
 * only grows, and every handle opened on a device holds that record, so unplugging a device only
 * clears a flag. Input messages go into a queue, and a thread of the service's own hands each one
 * to the callbacks of the device's handles while holding the device's lock. Output sends are
 * recorded under the same lock, and a hold can block them on a condition variable. The counters
 * tests read are taken under that lock through readDevice.
 */
#include "InMemoryMidiService.h"

#include <algorithm>
#include <atomic>
#include <chrono>

struct InMemoryMidiService::Device
{
    juce::String identifier, name;
    bool isInput = false, opens = true;
    // Atomic because remove() writes it and openInput, openOutput, listed and the delivery thread
    // read it without taking the device's lock.
    std::atomic<bool> plugged{true};

    // Held while a message is delivered and while a handle starts, stops or closes, as the
    // platform's input service does; for outputs it guards the record of sent messages.
    mutable std::mutex lock;
    std::condition_variable sendsReleased;
    std::vector<InputHandle*> inputHandles;
    std::vector<juce::MidiMessage> sent;
    // timesOpened only ever rises; openHandles falls again as handles close; sendsWaiting counts
    // senders blocked while holdingSends is set.
    int openHandles = 0, timesOpened = 0, sendsAfterClose = 0, sendsWaiting = 0;
    bool holdingSends = false;
};

//==============================================================================
class InMemoryMidiService::InputHandle final : public MidiInputDevice
{
public:
    // The handle registers under the device's lock, so the delivery thread, which walks
    // inputHandles under that same lock, never sees the list change in the middle of a delivery.
    InputHandle (std::shared_ptr<Device> d, juce::MidiInputCallback& c, InMemoryMidiService& s)
        : device (std::move (d)), callback (c), service (s)
    {
        const std::lock_guard<std::mutex> sl (device->lock);
        device->inputHandles.push_back (this);
        ++device->openHandles;
        ++device->timesOpened;
    }

    ~InputHandle() override
    {
        const std::lock_guard<std::mutex> sl (device->lock);
        auto& handles = device->inputHandles;
        // The constructor added this handle, so find always reaches it here and erase never gets
        // end().
        handles.erase (std::find (handles.begin(), handles.end(), this));
        --device->openHandles;
    }

    void start() override
    {
        {
            const std::lock_guard<std::mutex> sl (device->lock);
            started = true;
        }

        // The hook runs after the lock is released: a hook that reads counters through readDevice
        // takes device->lock, and std::mutex would deadlock if it were still held.
        if (service.onInputStarted)
            service.onInputStarted (device->identifier);
    }

    void stop() override
    {
        // The handle stays in inputHandles, so while another handle of the same device is started,
        // this one still receives messages.
        const std::lock_guard<std::mutex> sl (device->lock);
        started = false;
    }

    std::shared_ptr<Device> device;
    juce::MidiInputCallback& callback;
    InMemoryMidiService& service;
    bool started = false; // guarded by device->lock
};

class InMemoryMidiService::OutputHandle final : public MidiOutputDevice
{
public:
    explicit OutputHandle (std::shared_ptr<Device> d) : device (std::move (d))
    {
        const std::lock_guard<std::mutex> sl (device->lock);
        ++device->openHandles;
        ++device->timesOpened;
    }

    ~OutputHandle() override
    {
        {
            // The flag and the count change under the lock, so any send that takes the lock after
            // this sees the handle closed.
            const std::lock_guard<std::mutex> sl (device->lock);
            open = false;
            --device->openHandles;
        }

        // A sender that still holds a pointer to this handle gets a moment to show itself.
        std::this_thread::sleep_for (std::chrono::microseconds (20));
    }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        std::unique_lock<std::mutex> sl (device->lock);

        ++device->sendsWaiting;
        // The wait releases the lock while it blocks, which lets holdSends clear the flag and wake
        // this sender.
        device->sendsReleased.wait (sl, [this] { return !device->holdingSends; });
        --device->sendsWaiting;

        // A closed handle counts the send as one after close; on an unplugged device the message
        // is dropped without a record.
        if (!open)
            ++device->sendsAfterClose;
        else if (device->plugged)
            device->sent.push_back (message);
    }

private:
    std::shared_ptr<Device> device;
    bool open = true; // guarded by device->lock
};

//==============================================================================
InMemoryMidiService::InMemoryMidiService() : deliveryThread ([this] { runDeliveries(); }) {}

InMemoryMidiService::~InMemoryMidiService()
{
    {
        const std::lock_guard<std::mutex> sl (queueLock);
        // Set under queueLock so the delivery thread's wait predicate sees it. Messages still
        // queued are never delivered, because runDeliveries returns before it pops.
        quitting = true;
    }
    queueChanged.notify_all();
    deliveryThread.join();
}

juce::String InMemoryMidiService::add (const juce::String& name, bool opens, bool isInput)
{
    auto device = std::make_shared<Device>();
    device->name = name;
    device->opens = opens;
    device->isInput = isInput;

    const std::lock_guard<std::mutex> sl (devicesLock);
    // Inputs and outputs share one counter: adding an input and then an output gives "in-1" and
    // then "out-2".
    device->identifier = (isInput ? "in-" : "out-") + juce::String (nextIdentifier++);
    allDevices.push_back (device);
    return device->identifier;
}

juce::String InMemoryMidiService::addInput (const juce::String& name, bool opens)
{
    return add (name, opens, true);
}
juce::String InMemoryMidiService::addOutput (const juce::String& name, bool opens)
{
    return add (name, opens, false);
}

void InMemoryMidiService::remove (const juce::String& identifier)
{
    // The device stays in allDevices, so its counters and sent messages can still be read. An
    // unknown identifier does nothing, and the kind is not checked.
    if (auto device = find (identifier))
        device->plugged = false;
}

void InMemoryMidiService::removeInput (const juce::String& identifier)
{
    remove (identifier);
}
void InMemoryMidiService::removeOutput (const juce::String& identifier)
{
    remove (identifier);
}

std::shared_ptr<InMemoryMidiService::Device> InMemoryMidiService::find (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (devicesLock);

    for (const auto& device : allDevices)
        if (device->identifier == identifier)
            return device;

    return {};
}

juce::Array<juce::MidiDeviceInfo> InMemoryMidiService::listed (bool inputs) const
{
    juce::Array<juce::MidiDeviceInfo> list;
    const std::lock_guard<std::mutex> sl (devicesLock);

    // Devices come back in the order they were added, with unplugged ones skipped.
    for (const auto& device : allDevices)
        if (device->isInput == inputs && device->plugged)
            list.add ({device->name, device->identifier});

    return list;
}

juce::Array<juce::MidiDeviceInfo> InMemoryMidiService::getInputDevices()
{
    return listed (true);
}
juce::Array<juce::MidiDeviceInfo> InMemoryMidiService::getOutputDevices()
{
    return listed (false);
}

std::unique_ptr<MidiInputDevice> InMemoryMidiService::openInput (const juce::String& identifier,
                                                                 juce::MidiInputCallback& callback)
{
    auto device = find (identifier);

    // Null for an unknown identifier, a device of the other kind, an unplugged device, or one made
    // with opens set to false.
    if (device == nullptr || !device->isInput || !device->plugged || !device->opens)
        return {};

    return std::make_unique<InputHandle> (device, callback, *this);
}

std::unique_ptr<MidiOutputDevice> InMemoryMidiService::openOutput (const juce::String& identifier)
{
    auto device = find (identifier);

    if (device == nullptr || device->isInput || !device->plugged || !device->opens)
        return {};

    return std::make_unique<OutputHandle> (device);
}

//==============================================================================
void InMemoryMidiService::deliver (const juce::String& inputIdentifier, const juce::MidiMessage& message)
{
    {
        const std::lock_guard<std::mutex> sl (queueLock);
        queue.emplace_back (inputIdentifier, message);
    }
    queueChanged.notify_all();
}

void InMemoryMidiService::waitUntilDelivered()
{
    std::unique_lock<std::mutex> sl (queueLock);
    // Both conditions are needed: a popped message has already left the queue while its callbacks
    // are still running.
    queueChanged.wait (sl, [this] { return queue.empty() && !delivering; });
}

void InMemoryMidiService::runDeliveries()
{
    std::unique_lock<std::mutex> sl (queueLock);

    for (;;)
    {
        queueChanged.wait (sl, [this] { return quitting || !queue.empty(); });

        if (quitting)
            return;

        auto [identifier, message] = queue.front();
        queue.pop_front();
        // Set before the unlock so waitUntilDelivered cannot return while this message is being
        // handed on.
        delivering = true;
        // With queueLock released, deliver() can queue more messages while callbacks run; the
        // device's lock is taken next, never both at once.
        sl.unlock();

        if (auto device = find (identifier); device != nullptr && device->plugged)
        {
            const std::lock_guard<std::mutex> deviceLock (device->lock);
            const auto anyStarted = std::any_of (device->inputHandles.begin(),
                                                 device->inputHandles.end(),
                                                 [] (const InputHandle* h) { return h->started; });
            // Either every open handle receives the message or none does: stopped handles get it
            // too, as long as one handle is started. The source passed is null.
            if (anyStarted)
                for (auto* handle : device->inputHandles)
                    handle->callback.handleIncomingMidiMessage (nullptr, message);
        }

        sl.lock();
        delivering = false;
        queueChanged.notify_all();
    }
}

//==============================================================================
template <typename Result, typename Read>
Result InMemoryMidiService::readDevice (const juce::String& identifier, Read read) const
{
    if (auto device = find (identifier))
    {
        // On an unknown identifier, Result is value-initialised: an empty vector or 0.
        const std::lock_guard<std::mutex> sl (device->lock);
        return read (*device);
    }

    return {};
}

std::vector<juce::MidiMessage> InMemoryMidiService::sentTo (const juce::String& outputIdentifier) const
{
    return readDevice<std::vector<juce::MidiMessage>> (outputIdentifier, [] (const Device& d) { return d.sent; });
}

int InMemoryMidiService::openHandles (const juce::String& identifier) const
{
    return readDevice<int> (identifier, [] (const Device& d) { return d.openHandles; });
}

int InMemoryMidiService::timesOpened (const juce::String& identifier) const
{
    return readDevice<int> (identifier, [] (const Device& d) { return d.timesOpened; });
}

int InMemoryMidiService::sendsWaiting (const juce::String& outputIdentifier) const
{
    return readDevice<int> (outputIdentifier, [] (const Device& d) { return d.sendsWaiting; });
}

void InMemoryMidiService::holdSends (const juce::String& outputIdentifier, bool shouldHold)
{
    if (auto device = find (outputIdentifier))
    {
        {
            const std::lock_guard<std::mutex> sl (device->lock);
            device->holdingSends = shouldHold;
        }
        // Notified after the lock is dropped, which wakes every sender blocked on this device. An
        // unknown identifier is ignored.
        device->sendsReleased.notify_all();
    }
}

int InMemoryMidiService::sendsAfterClose() const
{
    const std::lock_guard<std::mutex> sl (devicesLock);
    int total = 0;

    for (const auto& device : allDevices)
    {
        // The lock order is devicesLock, then each device's lock. The sum covers every device ever
        // added, unplugged ones included.
        const std::lock_guard<std::mutex> deviceLock (device->lock);
        total += device->sendsAfterClose;
    }

    return total;
}
