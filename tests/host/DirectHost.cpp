/*
 * Gives the tests a small VST3 host built from plain parts: an in-memory IBStream, a prepared
 * stereo audio block, a loaded plug-in instance and an open editor window. PluginInstance::create
 * loads the bundle's module once, takes the first audio-effect class from its factory, creates the
 * controller that component names, queries the other interfaces, initialises both with no host
 * context and connects them; the destructor undoes these steps in reverse. startProcessing must
 * follow setupProcessing before process is called. OpenEditor::open attaches the controller's view
 * to a desktop window through a Frame and waits until the plug-in's child window appears.
 */
#include "DirectHost.h"

#include <cctype>
#include <cstring>

namespace direct
{
//==============================================================================
HostStream::HostStream (const juce::MemoryBlock& initialBytes) : data (initialBytes) {}

tresult PLUGIN_API HostStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // A null buffer is allowed only with a count of zero, which reads nothing; a negative count is
    // refused.
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
        return kInvalidArgument;

    // Clamped at zero because seek may leave the position past the end; for example, size 10 and
    // position 14 give 0 available, and the read succeeds with 0 bytes.
    const auto available = juce::jmax ((int64) 0, (int64) data.getSize() - position);
    // For example, size 10, position 6 and a request for 8 bytes deliver 4.
    const auto count = (int32) juce::jmin ((int64) numBytes, available);

    if (count > 0)
        std::memcpy (buffer, data.begin() + position, (size_t) count);

    // The position moves by what was delivered, so reading never carries it past the end.
    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = count;

    return kResultOk;
}

tresult PLUGIN_API HostStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
        return kInvalidArgument;

    // Grows the data with zero fill, so a gap left by seeking past the end reads as zeros; for
    // example, size 4, position 10 and a 2-byte write give size 12, with bytes 4 to 9 zero.
    if ((int64) data.getSize() < position + numBytes)
        data.setSize ((size_t) (position + numBytes), true);

    if (numBytes > 0)
        std::memcpy (data.begin() + position, buffer, (size_t) numBytes);

    // Every byte asked for is stored, so numBytesWritten always equals numBytes.
    position += numBytes;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultOk;
}

tresult PLUGIN_API HostStream::seek (int64 pos, int32 mode, int64* result)
{
    // An unknown mode gets -1 as its origin, so the check below refuses it.
    const auto origin = mode == kIBSeekSet   ? 0
                        : mode == kIBSeekCur ? position
                        : mode == kIBSeekEnd ? (int64) data.getSize()
                                             : -1;

    // Only a negative resulting position is refused; a position beyond the data is kept for a
    // later read or write.
    if (origin < 0 || origin + pos < 0)
        return kInvalidArgument;

    position = origin + pos;

    if (result != nullptr)
        *result = position;

    return kResultOk;
}

tresult PLUGIN_API HostStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;

    *pos = position;
    return kResultOk;
}

tresult PLUGIN_API HostStream::getStreamSize (int64& size)
{
    size = (int64) data.getSize();
    return kResultOk;
}

tresult PLUGIN_API HostStream::setStreamSize (int64 size)
{
    if (size < 0)
        return kInvalidArgument;

    // Truncates or zero-extends the data and leaves the position alone, so the position may then
    // lie past the end.
    data.setSize ((size_t) size, true);
    return kResultOk;
}

//==============================================================================
MidiEvent midiOf (const Vst::Event& e)
{
    return {midiBytesOf (e), e.sampleOffset};
}

std::vector<MidiEvent> midiOf (const std::vector<Vst::Event>& events)
{
    std::vector<MidiEvent> result;

    for (const auto& e : events)
        result.push_back (midiOf (e));

    return result;
}

//==============================================================================
AudioBlock::AudioBlock (int32 numSamples)
{
    // Direction 0 is the input bus and direction 1 the output bus, matching the index order of
    // samples, channelPointers and buses.
    for (int direction = 0; direction < 2; ++direction)
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& channelSamples = samples[direction][channel];
            channelSamples.resize ((size_t) numSamples);

            // A value that differs with the channel and along the block, so that a sample out of
            // place shows; the output starts as the input's negative, less one.
            for (int32 i = 0; i < numSamples; ++i)
            {
                // For example, channel 1 and sample 5 give (5 + 1000) / 4096 ≈ 0.2454; the ramp
                // repeats every 1000 samples. Since in is never negative, the output value -in - 1
                // is at most -1 and can never equal the input by chance.
                const auto in = (float) ((i % 1000) + 1000 * channel) / 4096.0f;
                channelSamples[(size_t) i] = direction == 0 ? in : -in - 1.0f;
            }

            // These pointers point into the vectors, which is why AudioBlock can be neither copied
            // nor moved.
            channelPointers[direction][channel] = channelSamples.data();
        }

        buses[direction].numChannels = numChannels;
        buses[direction].channelBuffers32 = channelPointers[direction];
    }

    // The event and parameter-change fields keep their defaults here; PluginInstance::process
    // fills them in for each call.
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &buses[0];
    data.outputs = &buses[1];
}

bool AudioBlock::outputEqualsInput() const
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto& in = samples[0][channel];
        const auto& out = samples[1][channel];
        // Pairs each input sample with the output sample at the same index; both vectors have the
        // length given to the constructor.
        const auto mismatch = std::mismatch (in.begin(), in.end(), out.begin());

        if (mismatch.first != in.end())
        {
            ADD_FAILURE() << "output channel " << channel << " differs from the input from sample "
                          << (mismatch.first - in.begin()) << " on (" << *mismatch.second << " for " << *mismatch.first
                          << ")";
            return false;
        }
    }

    return true;
}

//==============================================================================
namespace
{
// The module binary inside the bundle and its entry point, called once before GetPluginFactory.
#if JUCE_WINDOWS
juce::File moduleBinary()
{
    // The Windows module binary sits under Contents/x86_64-win and carries the bundle's full file
    // name.
    return pluginBundle.getChildFile ("Contents/x86_64-win").getChildFile (pluginBundle.getFileName());
}

bool enterModule (juce::DynamicLibrary& library)
{
    using InitDll = bool (PLUGIN_API*)();
    auto* init = reinterpret_cast<InitDll> (library.getFunction ("InitDll"));
    return init != nullptr && init();
}
#else
juce::File moduleBinary()
{
    // On Linux the binary is a .so named after the bundle without its extension.
    return pluginBundle.getChildFile ("Contents/x86_64-linux")
        .getChildFile (pluginBundle.getFileNameWithoutExtension() + ".so");
}

bool enterModule (juce::DynamicLibrary& library)
{
    using ModuleEntry = bool (PLUGIN_API*) (void*);
    auto* entry = reinterpret_cast<ModuleEntry> (library.getFunction ("ModuleEntry"));
    // ModuleEntry receives the library's native handle and has to answer true before the factory
    // is used.
    return entry != nullptr && entry (library.getNativeHandle());
}
#endif

struct LoadedModule
{
    // Each failure leaves a message in error and factory null; create checks only factory and
    // reports error.
    LoadedModule()
    {
        const auto binary = moduleBinary();

        if (!library.open (binary.getFullPathName()))
        {
            error = "cannot load " + binary.getFullPathName();
            return;
        }

        if (!enterModule (library))
        {
            error = "the module's entry point failed";
            return;
        }

        using GetPluginFactory = IPluginFactory*(PLUGIN_API*) ();

        if (auto* getFactory = reinterpret_cast<GetPluginFactory> (library.getFunction ("GetPluginFactory")))
            factory = owned (getFactory());

        if (factory == nullptr)
            error = "the module has no factory";
    }

    juce::DynamicLibrary library;
    IPtr<IPluginFactory> factory;
    juce::String error;
};

// Loaded once and kept until the process ends, as a host keeps a module while it runs.
LoadedModule& tessalineModule()
{
    // Created once, so a module that failed to load stays failed: later create calls report the
    // same error without trying again.
    static auto* module = new LoadedModule();
    return *module;
}
} // namespace

std::unique_ptr<PluginInstance> PluginInstance::create()
{
    auto& module = tessalineModule();

    if (module.factory == nullptr)
    {
        ADD_FAILURE() << "The plug-in's module did not load: " << module.error;
        return {};
    }

    std::unique_ptr<PluginInstance> instance (new PluginInstance());

    // Stops at the first audio-effect class whose component could be created; other classes are
    // skipped.
    for (int32 i = 0; i < module.factory->countClasses() && instance->component == nullptr; ++i)
    {
        PClassInfo info;

        if (module.factory->getClassInfo (i, &info) == kResultOk &&
            std::strcmp (info.category, kVstAudioEffectClass) == 0)
            instance->component = created<Vst::IComponent> (*module.factory, info.cid);
    }

    TUID controllerClass{};

    if (instance->component == nullptr || instance->component->getControllerClassId (controllerClass) != kResultOk)
    {
        ADD_FAILURE() << "The factory made no component that names its controller";
        return {};
    }

    // The controller comes from the class ID the component names; the remaining interfaces are
    // queried from the two objects, and any that are missing fail the test below.
    instance->controller = created<Vst::IEditController> (*module.factory, controllerClass);
    instance->processor = queried<Vst::IAudioProcessor> (instance->component);
    instance->midiMapping = queried<Vst::IMidiMapping> (instance->controller);
    instance->componentPoint = queried<Vst::IConnectionPoint> (instance->component);
    instance->controllerPoint = queried<Vst::IConnectionPoint> (instance->controller);

    if (instance->controller == nullptr || instance->processor == nullptr || instance->midiMapping == nullptr ||
        instance->componentPoint == nullptr || instance->controllerPoint == nullptr)
    {
        ADD_FAILURE() << "The plug-in lacks an interface a host needs";
        return {};
    }

    // No host context: a host need not offer one, and the plug-in must do without.
    if (instance->component->initialize (nullptr) != kResultOk ||
        instance->controller->initialize (nullptr) != kResultOk)
    {
        ADD_FAILURE() << "The plug-in did not initialise";
        return {};
    }

    // Each point is connected to the other, in both directions, as a host wires component and
    // controller together.
    instance->componentPoint->connect (instance->controllerPoint);
    instance->controllerPoint->connect (instance->componentPoint);
    return instance;
}

PluginInstance::~PluginInstance()
{
    // active is set only by startProcessing; processing is switched off before the component is
    // deactivated.
    if (active)
    {
        processor->setProcessing (false);
        component->setActive (false);
    }

    // Disconnects before terminating, and terminates the controller before the component, the
    // reverse of the order in create.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    if (controller != nullptr)
        controller->terminate();

    if (component != nullptr)
        component->terminate();
}

tresult PluginInstance::setupProcessing (int32 maxSamplesPerBlock)
{
    // 32-bit float samples at a fixed 48000 Hz sample rate.
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, 48000.0};
    return processor->setupProcessing (setup);
}

void PluginInstance::startProcessing()
{
    // Every audio and event bus, in both directions, is activated before setActive is called.
    for (auto type : {Vst::kAudio, Vst::kEvent})
        for (auto direction : {Vst::kInput, Vst::kOutput})
            for (int32 bus = 0; bus < component->getBusCount (type, direction); ++bus)
                component->activateBus (type, direction, bus, true);

    // EXPECT records a failure but goes on, so active is still set and the destructor still stops
    // the plug-in.
    EXPECT_EQ (component->setActive (true), kResultOk);
    processor->setProcessing (true);
    active = true;
}

tresult PluginInstance::process (AudioBlock& block, EventList* inputEvents, ParameterChanges* changes)
{
    // Cleared on each call, so after process outputEvents holds only this block's events.
    outputEvents->events.clear();
    block.data.inputEvents = inputEvents;
    block.data.outputEvents = outputEvents;
    block.data.inputParameterChanges = changes;
    return processor->process (block.data);
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
using FrameInterfaces = HostObject<IPlugFrame, Linux::IRunLoop>;
#else
using FrameInterfaces = HostObject<IPlugFrame>;
#endif

/** The host's side of the view: it takes the view's size, and on Linux it is the run loop that
    the view's window events come through (on the host's message loop, through JUCE's). */
class OpenEditor::Frame : public FrameInterfaces
{
public:
    explicit Frame (juce::Component& windowToResize) : window (windowToResize) {}

    // Resizes the host window first and then returns whatever the view's onSize answers.
    tresult PLUGIN_API resizeView (IPlugView* resizedView, ViewRect* newSize) override
    {
        if (resizedView == nullptr || newSize == nullptr)
            return kInvalidArgument;

        window.setSize (newSize->getWidth(), newSize->getHeight());
        return resizedView->onSize (newSize);
    }

#if JUCE_LINUX || JUCE_BSD
    ~Frame() override
    {
        // Removes every fd callback, because the callbacks capture this and must not outlive the
        // frame.
        for (const auto& [fd, handler] : handlers)
            juce::LinuxEventLoop::unregisterFdCallback (fd);
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        // Only one handler per file descriptor is allowed; a second registration for the same fd
        // is refused.
        if (handler == nullptr || handlers.count (fd) != 0)
            return kInvalidArgument;

        handlers[fd] = handler;
        // The callback looks the handler up by the ready fd when it fires, so it follows the map
        // as it changes.
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int ready) { handlers.at (ready)->onFDIsSet (ready); });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        // Removes every file descriptor this handler registered, not just the first one, and
        // answers kResultTrue even when none matched.
        for (auto it = handlers.begin(); it != handlers.end();)
        {
            if (it->second == handler)
            {
                juce::LinuxEventLoop::unregisterFdCallback (it->first);
                it = handlers.erase (it);
            }
            else
            {
                ++it;
            }
        }

        return kResultTrue;
    }

    // JUCE's views need no timers of the host.
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override
    {
        return kNotImplemented;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override
    {
        return kNotImplemented;
    }

private:
    std::map<int, Linux::IEventHandler*> handlers;
#endif

private:
    juce::Component& window;
};

/** The host's desktop window that the view is attached to. */
class OpenEditor::Window : public juce::Component
{
public:
    Window (int x, int y)
    {
        setOpaque (true);
        // Starts at 500 by 400 pixels; open resizes the window to the view's own size when the
        // view reports one.
        setBounds (x, y, 500, 400);
        addToDesktop (0);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

OpenEditor::OpenEditor() = default;

void OpenEditor::open (Vst::IEditController& controller, int x, int y)
{
#if JUCE_WINDOWS
    const auto platformType = kPlatformTypeHWND;
#else
    // In a void function a failed ASSERT returns at once, so nothing after it runs without a
    // display.
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "The editor needs an X display; run the tests under xvfb-run.";
    const auto platformType = kPlatformTypeX11EmbedWindowID;
#endif

    // createView hands over a reference, which owned takes without adding another.
    view = owned (controller.createView (Vst::ViewType::kEditor));
    ASSERT_NE (view, nullptr) << "the controller made no editor view";

    window = std::make_unique<Window> (x, y);
    frame = make<Frame> (*window);
    view->setFrame (frame);

    ViewRect size;

    // If getSize fails, the window keeps its initial 500 by 400 size.
    if (view->getSize (&size) == kResultOk)
        window->setSize (size.getWidth(), size.getHeight());

    auto* parent = window->getWindowHandle();
    ASSERT_EQ (view->attached (parent, platformType), kResultTrue) << "the view did not attach";

#if JUCE_WINDOWS
    const auto parentWindow = parent;
#else
    // X11 gives a window ID as the native handle, so it is converted through a pointer-sized
    // integer.
    const auto parentWindow = (native::WindowHandle) (juce::pointer_sized_uint) parent;
#endif

    std::vector<native::WindowHandle> views;
    // Pumps the message loop until the host window has exactly one child, which is taken to be the
    // plug-in's window.
    runMessageLoopUntil (
        [&]
        {
            views = native::childWindows (parentWindow);
            return views.size() == 1;
        });

    ASSERT_EQ (views.size(), 1u) << "the plug-in's view did not put its window into the host's";
    pluginWindow = views.front();
}

OpenEditor::~OpenEditor()
{
    // The view is told it was removed and loses its frame before it is released; the host window
    // is destroyed only after that.
    if (view != nullptr)
    {
        view->removed();
        view->setFrame (nullptr);
        view = nullptr;
    }

    window.reset();
}

bool OpenEditor::clickMappingButton (int pitchClass)
{
    // The window shows on screen in the window system's own time after it is put in the host's.
    const auto centre = mappingButtonCentre (pitchClass);
    // Checks isOpen first, then keeps pumping the message loop until clickAt reports that the
    // click was made.
    return isOpen() && runMessageLoopUntil ([&] { return native::clickAt (pluginWindow, centre.x, centre.y); });
}

//==============================================================================
std::string testNameOf (const Row& row)
{
    std::string name;

    // Every character that is not a letter or digit becomes an underscore, because test names must
    // be identifiers; for example "seek past end" becomes "seek_past_end".
    for (const auto c : std::string (row.name))
        name += std::isalnum ((unsigned char) c) != 0 ? c : '_';

    return name;
}
} // namespace direct
