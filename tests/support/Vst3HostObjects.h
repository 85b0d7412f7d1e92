#pragma once

// The host's side of what a VST3 host hands a plug-in: reference-counted objects as a host makes
// them (the event lists, the parameter changes and their queues) and the events in them, and the
// two ways a host gets the plug-in's interfaces. Both test
// hosts use them: the one that loads the built module (tests/host/DirectHost.h) and the one that
// reaches JUCE's wrapper in its own process (InProcessVST3.h). Include the SDK's interfaces
// (juce_VST3Headers.h) first.

#include <juce_core/juce_core.h>

#include <atomic>
#include <tuple>
#include <utility>
#include <vector>

namespace Vst3Host
{
using namespace Steinberg;

//==============================================================================
/** FUnknown for the host's own objects: counts references, deletes itself at zero, and answers
    queryInterface for FUnknown and each of its interfaces. */
template <typename... Interfaces>
class HostObject : public Interfaces...
{
public:
    HostObject() = default;
    virtual ~HostObject() = default;

    tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
    {
        if (object == nullptr)
            return kInvalidArgument;

        *object = nullptr;

        if (!(answer<Interfaces> (wanted, object) || ...))
        {
            if (!FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
                return kNoInterface;

            *object = static_cast<FUnknown*> (static_cast<First*> (this));
        }

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;

        if (left == 0)
            delete this;

        return left;
    }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    template <typename Interface>
    bool answer (const TUID wanted, void** object)
    {
        if (!FUnknownPrivate::iidEqual (wanted, Interface::iid))
            return false;

        *object = static_cast<Interface*> (this);
        return true;
    }

    std::atomic<uint32> references{1};

    JUCE_DECLARE_NON_COPYABLE (HostObject)
};

/** A new host object, owned by the smart pointer. */
template <typename Object, typename... Args>
IPtr<Object> make (Args&&... args)
{
    return owned (new Object (std::forward<Args> (args)...));
}

//==============================================================================
/** The plug-in object's interface of that kind, or null when it has none (or there is no object). */
template <typename Interface>
IPtr<Interface> queried (FUnknown* object)
{
    Interface* result = nullptr;

    if (object != nullptr)
        object->queryInterface (Interface::iid, reinterpret_cast<void**> (&result));

    return owned (result);
}

/** A new instance of the factory's class, asked for by that interface; null when it made none. */
template <typename Interface>
IPtr<Interface> created (IPluginFactory& factory, const TUID classId)
{
    Interface* instance = nullptr;
    factory.createInstance (classId, Interface::iid, reinterpret_cast<void**> (&instance));
    return owned (instance);
}

//==============================================================================
/** A host's list of events: what it hands the plug-in, or where it collects the plug-in's. */
class EventList : public HostObject<Vst::IEventList>
{
public:
    EventList() = default;
    explicit EventList (std::vector<Vst::Event> eventsToHold) : events (std::move (eventsToHold)) {}

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;

        e = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event& e) override
    {
        events.push_back (e);
        return kResultOk;
    }

    std::vector<Vst::Event> events;
};

//==============================================================================
/** One parameter's points within a block. */
class ParameterQueue : public HostObject<Vst::IParamValueQueue>
{
public:
    explicit ParameterQueue (Vst::ParamID idToChange) : id (idToChange) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;

        std::tie (sampleOffset, value) = points[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back (sampleOffset, value);
        return kResultOk;
    }

    const Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

/** A block's parameter changes: one queue a parameter. */
class ParameterChanges : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[(size_t) index].get() : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < getParameterCount(); ++index)
            if (queues[(size_t) index]->id == id)
                return queues[(size_t) index].get();

        queues.push_back (make<ParameterQueue> (id));
        return queues.back().get();
    }

    /** Adds one point to the parameter's queue. */
    void add (Vst::ParamID id, int32 sampleOffset, Vst::ParamValue value)
    {
        int32 index = 0;
        addParameterData (id, index)->addPoint (sampleOffset, value, index);
    }

    std::vector<IPtr<ParameterQueue>> queues;
};

//==============================================================================
inline Vst::Event noteOn (int channel, int pitch, int velocity, int32 samplePosition)
{
    Vst::Event e{};
    e.type = Vst::Event::kNoteOnEvent;
    e.sampleOffset = samplePosition;
    e.noteOn.channel = (int16) channel;
    e.noteOn.pitch = (int16) pitch;
    e.noteOn.velocity = (float) velocity / 127.0f;
    e.noteOn.noteId = -1;
    return e;
}

inline Vst::Event noteOff (int channel, int pitch, int32 samplePosition)
{
    Vst::Event e{};
    e.type = Vst::Event::kNoteOffEvent;
    e.sampleOffset = samplePosition;
    e.noteOff.channel = (int16) channel;
    e.noteOff.pitch = (int16) pitch;
    e.noteOff.noteId = -1;
    return e;
}

/** A SysEx data event: the bytes between F0 and F7, and their count as the host gives it. */
inline Vst::Event sysEx (const uint8* bytes, uint32 size, int32 samplePosition)
{
    Vst::Event e{};
    e.type = Vst::Event::kDataEvent;
    e.sampleOffset = samplePosition;
    e.data.type = Vst::DataEvent::kMidiSysEx;
    e.data.bytes = bytes;
    e.data.size = size;
    return e;
}
//==============================================================================
/** The MIDI bytes of an event as a host reads them: notes, SysEx (F0, the data, F7), and the
    controllers, channel pressure and pitch bend that a plug-in sends as legacy MIDI CC output.
    Any other event has no bytes. */
inline std::vector<juce::uint8> midiBytesOf (const Vst::Event& e)
{
    const auto byte = [] (int value) { return (juce::uint8) value; };
    const auto velocity = [] (float value) { return (juce::uint8) juce::roundToInt (value * 127.0f); };

    switch (e.type)
    {
    case Vst::Event::kNoteOnEvent:
        return {byte (0x90 | (e.noteOn.channel & 15)), byte (e.noteOn.pitch), velocity (e.noteOn.velocity)};

    case Vst::Event::kNoteOffEvent:
        return {byte (0x80 | (e.noteOff.channel & 15)), byte (e.noteOff.pitch), velocity (e.noteOff.velocity)};

    case Vst::Event::kDataEvent:
    {
        std::vector<juce::uint8> bytes{0xf0};
        bytes.insert (bytes.end(), e.data.bytes, e.data.bytes + e.data.size);
        bytes.push_back (0xf7);
        return bytes;
    }

    case Vst::Event::kLegacyMIDICCOutEvent:
    {
        const auto& cc = e.midiCCOut;
        const auto channel = cc.channel & 15;

        if (cc.controlNumber == Vst::kPitchBend)
            return {byte (0xe0 | channel), byte (cc.value), byte (cc.value2)};

        if (cc.controlNumber == Vst::kAfterTouch)
            return {byte (0xd0 | channel), byte (cc.value)};

        if (cc.controlNumber < 128)
            return {byte (0xb0 | channel), byte (cc.controlNumber), byte (cc.value)};

        return {};
    }

    default:
        return {};
    }
}
} // namespace Vst3Host
