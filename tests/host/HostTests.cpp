#include "HostSupport.h"
#include "NativeWindows.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

juce::File pluginBundle;

namespace
{

// The module binary inside the bundle, and the entry points a VST3 host looks up in it.
#if JUCE_WINDOWS
const char* const moduleFolder = "x86_64-win";
const char* const moduleWildcard = "*.vst3";
const std::vector<std::string> entryPoints{"ExitDll", "GetPluginFactory", "InitDll"};
#else
const char* const moduleFolder = "x86_64-linux";
const char* const moduleWildcard = "*.so";
const std::vector<std::string> entryPoints{"GetPluginFactory", "ModuleEntry", "ModuleExit"};
#endif

// What the host is given to open: JUCE's VST3 host opens the bundle folder on Linux, but on
// Windows only the module binary inside it.
juce::File pluginFileToOpen()
{
#if JUCE_WINDOWS
    return pluginBundle.getChildFile ("Contents").getChildFile (moduleFolder).getChildFile (pluginBundle.getFileName());
#else
    return pluginBundle;
#endif
}

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::VST3PluginFormat& vst3Format()
{
    static juce::VST3PluginFormat format;
    return format;
}

// Scanning the module is what a host does once; every test then creates its own instances.
const juce::PluginDescription* tessalineDescription()
{
    static const auto descriptions = []
    {
        juce::OwnedArray<juce::PluginDescription> found;

        if (pluginBundle.isDirectory())
            vst3Format().findAllTypesForFile (found, pluginFileToOpen().getFullPathName());

        std::vector<juce::PluginDescription> result;

        for (auto* d : found)
            result.push_back (*d);

        return result;
    }();

    return descriptions.size() == 1 ? &descriptions.front() : nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> createTessaline()
{
    auto* description = tessalineDescription();

    if (description == nullptr)
    {
        ADD_FAILURE() << "The host found no single plug-in in \"" << pluginBundle.getFullPathName() << "\"";
        return {};
    }

    juce::String error;
    auto instance = vst3Format().createInstanceFromDescription (*description, sampleRate, blockSize, error);

    if (instance == nullptr)
        ADD_FAILURE() << "The host could not create Tessaline: " << error;

    return instance;
}

//==============================================================================
std::vector<MidiEvent> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<MidiEvent> events;

    for (const auto metadata : buffer)
        events.push_back ({{metadata.data, metadata.data + metadata.numBytes}, metadata.samplePosition});

    return events;
}

// The host's own MIDI for one block. JUCE's VST3 host hands controllers over as parameter
// changes, which reach the plug-in at sample 0 ahead of the block's events whatever their
// position; so the controller is sent there, and the notes show that positions within the
// block survive.
juce::MidiBuffer hostMidi()
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90), 100);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 300);
    return midi;
}

// One block of the host's own MIDI and audio through the plug-in: with no device open the
// plug-in has nothing of its own to add, so both must come back exactly as they went in.
void expectBlockPassesThroughUnchanged (juce::AudioPluginInstance& instance)
{
    auto midi = hostMidi();
    const auto sent = eventsOf (midi);

    juce::AudioBuffer<float> audio (2, blockSize);

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < blockSize; ++i)
            audio.setSample (channel, i, (float) (channel + 1) * 0.001f * (float) (i % 100));

    const juce::AudioBuffer<float> audioSent (audio);

    instance.processBlock (audio, midi);

    EXPECT_EQ (eventsOf (midi), sent);

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (audio.getSample (channel, i), audioSent.getSample (channel, i))
                << "channel " << channel << ", sample " << i;
}

//==============================================================================
// JUCE's VST3 host keeps a plug-in's state as an XML element VST3PluginState whose child
// IComponent holds the component state in base64, packed into JUCE's own binary XML block.
juce::MemoryBlock hostStateHolding (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    return hostState;
}

juce::MemoryBlock componentStateIn (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock componentState;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            componentState.fromBase64Encoding (component->getAllSubText());

    return componentState;
}

// The component state is the plug-in's block with JUCE's wrapper data after it; the block's own
// length field says where it ends.
juce::MemoryBlock leadingStateBlock (const juce::MemoryBlock& componentState)
{
    if (componentState.getSize() < 8)
        return {};

    const auto textLength = (size_t) juce::ByteOrder::littleEndianInt (componentState.begin() + 4);
    return {componentState.getData(), juce::jmin (componentState.getSize(), textLength + 9)};
}

juce::MemoryBlock savedState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

//==============================================================================
// A desktop window for the hosted editor: the VST3 view attaches to a native window only
// once the editor is showing on screen.
class EditorWindow : public juce::Component
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
        addToDesktop (0);
        setVisible (true);
    }

    ~EditorWindow() override { removeChildComponent (&editor); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    juce::AudioProcessorEditor& editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorWindow)
};

// JUCE's VST3 host gives the plug-in's view the native window of a component that it adds to
// its editor once the view is attached: an XEmbedComponent on Linux, an HWNDComponent on Windows.
native::WindowHandle viewParentOf (juce::Component& hostedEditor)
{
    for (auto* child : hostedEditor.getChildren())
    {
#if JUCE_WINDOWS
        if (auto* embedding = dynamic_cast<juce::HWNDComponent*> (child))
            return embedding->getHWND();
#else
        if (auto* embedding = dynamic_cast<juce::XEmbedComponent*> (child))
            return embedding->getHostWindowID();
#endif
    }

    return {};
}

// The host's MIDI of one block with the plug-in's controllers where they belong: after the
// host's events at sample 0, before the later ones.
std::vector<MidiEvent> hostEventsWith (const std::vector<std::vector<juce::uint8>>& controllers)
{
    auto events = eventsOf (hostMidi());
    auto position = std::find_if (events.begin(), events.end(), [] (auto& e) { return e.samplePosition > 0; });

    for (const auto& bytes : controllers)
        position = std::next (events.insert (position, {bytes, 0}));

    return events;
}

//==============================================================================
/** Tessaline's window open in the host, for tests that use it as a user does. */
class HostedWindow : public ::testing::Test
{
protected:
    /** Opens the window with its top left corner at that place of the screen. Tests that click
        run in parallel with others on one display, so each opens its window where no other does. */
    void openAt (int x, int y)
    {
#if !JUCE_WINDOWS
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr)
            << "The window test needs an X display; run the tests under xvfb-run (scripts/test does).";
#endif

        instance = createTessaline();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);

        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        window = std::make_unique<EditorWindow> (*editor);
        window->setTopLeftPosition (x, y);

        std::vector<native::WindowHandle> views;
        runMessageLoopUntil (
            [&]
            {
                views = native::childWindows (viewParentOf (*editor));
                return views.size() == 1;
            });

        ASSERT_EQ (views.size(), 1u) << "the plug-in's view did not attach to the host's window";
        pluginWindow = views.front();
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();

        if (instance != nullptr)
            instance->releaseResources();
    }

    void clickMappingButton (int pitchClass)
    {
        const auto centre = mappingButtonCentre (pitchClass);
        ASSERT_TRUE (native::clickAt (pluginWindow, centre.x, centre.y))
            << "mapping button " << pitchClass << " is not on screen at " << centre.toString();
    }

    std::vector<MidiEvent> runBlock()
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        audio.clear();
        auto midi = hostMidi();
        instance->processBlock (audio, midi);
        return eventsOf (midi);
    }

    /** Runs blocks on the host's message loop until the plug-in adds events of its own, and
        answers that block (the last one if none ever comes). */
    std::vector<MidiEvent> firstBlockWithEventsOfItsOwn()
    {
        std::vector<MidiEvent> events;
        runMessageLoopUntil (
            [&]
            {
                events = runBlock();
                return events != hostEventsWith ({});
            });
        return events;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> window;
    native::WindowHandle pluginWindow{};
};
} // namespace

//==============================================================================
TEST (HostedTessaline, ModuleExportsTheVst3EntryPoints)
{
    const auto binaries = pluginBundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*");
    ASSERT_EQ (binaries.size(), 1) << "in " << pluginBundle.getFullPathName();
    EXPECT_EQ (binaries[0].getParentDirectory().getFileName(), moduleFolder);
    EXPECT_TRUE (binaries[0].getFileName().matchesWildcard (moduleWildcard, false)) << binaries[0].getFileName();

    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (binaries[0].getFullPathName())) << binaries[0].getFullPathName();

    for (const auto& symbol : entryPoints)
        EXPECT_NE (module.getFunction (symbol), nullptr) << symbol;

#if JUCE_WINDOWS
    // A Windows module exports only what is marked for export: nothing beyond the entry points.
    auto exported = native::exportedNames (module.getNativeHandle());
    std::sort (exported.begin(), exported.end());
    EXPECT_EQ (exported, entryPoints);
#endif
}

TEST (HostedTessaline, DescribesItselfAsABrelmontEffect)
{
    const auto* description = tessalineDescription();
    ASSERT_NE (description, nullptr) << "no single plug-in found in " << pluginBundle.getFullPathName();

    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_EQ (description->name, "Tessaline");
    EXPECT_EQ (description->manufacturerName, "Brelmont");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_TRUE (description->category.contains ("Fx")) << description->category;
    EXPECT_FALSE (description->isInstrument);

    auto instance = createTessaline();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Tessaline");
}

TEST (HostedTessaline, StartsStereoAndAcceptsOnlyEqualMonoOrStereoLayouts)
{
    auto instance = createTessaline();
    ASSERT_NE (instance, nullptr);

    using Set = juce::AudioChannelSet;
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), Set::stereo());

    const struct
    {
        Set input, output;
        bool accepted;
    } layouts[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.input.getDescription() + " in, " + layout.output.getDescription() + " out");

        juce::AudioProcessor::BusesLayout requested;
        requested.inputBuses.add (layout.input);
        requested.outputBuses.add (layout.output);

        const auto before = instance->getBusesLayout();
        EXPECT_EQ (instance->checkBusesLayoutSupported (requested), layout.accepted);
        EXPECT_EQ (instance->setBusesLayout (requested), layout.accepted);
        EXPECT_EQ (instance->getBusesLayout(), layout.accepted ? requested : before);
    }
}

TEST (HostedTessaline, HandsTheHostsMidiAndAudioBackUnchanged)
{
    auto instance = createTessaline();
    ASSERT_NE (instance, nullptr);

    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());

    instance->prepareToPlay (sampleRate, blockSize);
    expectBlockPassesThroughUnchanged (*instance);
    expectBlockPassesThroughUnchanged (*instance);
    instance->releaseResources();
}

TEST (HostedTessaline, NewInstanceSavesTheDefaultSettings)
{
    auto instance = createTessaline();
    ASSERT_NE (instance, nullptr);

    const auto block = leadingStateBlock (componentStateIn (savedState (*instance)));
    EXPECT_EQ (describe (block), describe (stateBlock (stateXml (7, 8, 20))));
}

TEST (HostedTessaline, StateSurvivesSaveAndRestoreIntoAFreshInstance)
{
    const auto written = stateBlock (stateXml (3, 12, 40));

    auto first = createTessaline();
    ASSERT_NE (first, nullptr);

    // The plug-in's own block alone, without the data JUCE's wrapper would append.
    const auto handMade = hostStateHolding (written);
    first->setStateInformation (handMade.getData(), (int) handMade.getSize());

    const auto saved = savedState (*first);
    EXPECT_EQ (describe (leadingStateBlock (componentStateIn (saved))), describe (written));

    auto second = createTessaline();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto resaved = savedState (*second);
    EXPECT_EQ (describe (leadingStateBlock (componentStateIn (resaved))), describe (written));
    EXPECT_EQ (resaved, saved);
}

TEST (HostedTessaline, EditorOpensAt500By400AgainAndAgain)
{
#if !JUCE_WINDOWS
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr)
        << "The editor test needs an X display; run the tests under xvfb-run (scripts/test does).";
#endif

    auto instance = createTessaline();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);

    for (int opening = 0; opening < 20; ++opening)
    {
        SCOPED_TRACE ("opening " + juce::String (opening + 1));

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        {
            EditorWindow window (*editor);
            runMessageLoopFor (50);

            // The view attaches once the window shows on screen, which a busy machine (or Wine)
            // can take a while to get to.
            std::vector<native::WindowSize> views;
            runMessageLoopUntil (
                [&]
                {
                    views = native::childWindowSizes (viewParentOf (*editor));
                    return !views.empty();
                });

            EXPECT_EQ (editor->getWidth(), 500);
            EXPECT_EQ (editor->getHeight(), 400);
            ASSERT_EQ (views.size(), 1u) << "the plug-in's view did not attach to the host's window";
            EXPECT_EQ (views[0].width, 500);
            EXPECT_EQ (views[0].height, 400);
        }

        editor.reset();
        runMessageLoopFor (10);

        expectBlockPassesThroughUnchanged (*instance);
    }

    instance->releaseResources();
}

TEST_F (HostedWindow, AClickOnTheCButtonSendsItsControllerToTheHostOnce)
{
    ASSERT_NO_FATAL_FAILURE (openAt (512, 0));
    ASSERT_NO_FATAL_FAILURE (clickMappingButton (0));

    // The click reaches the plug-in through the host's message loop, in its own time.
    EXPECT_EQ (firstBlockWithEventsOfItsOwn(), hostEventsWith ({{0xb7, 20, 127}}));

    // A second controller would mean the click was handled twice.
    runMessageLoopFor (100);
    EXPECT_EQ (runBlock(), hostEventsWith ({}));
}

TEST_F (HostedWindow, ControllersMadeWhileBypassedWaitForTheFirstBlockAfter)
{
    ASSERT_NO_FATAL_FAILURE (openAt (512, 368));

    // Tessaline has no bypass of its own, so this is the one JUCE's VST3 wrapper adds.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");

    bypass->setValueNotifyingHost (1.0f);
    EXPECT_EQ (runBlock(), hostEventsWith ({}));

    ASSERT_NO_FATAL_FAILURE (clickMappingButton (4));
    ASSERT_NO_FATAL_FAILURE (clickMappingButton (0));

    // The clicks are handled while bypassed blocks go on; none of those blocks may carry them.
    for (int block = 0; block < 20; ++block)
    {
        runMessageLoopFor (10);
        ASSERT_EQ (runBlock(), hostEventsWith ({})) << "bypassed block " << block;
    }

    bypass->setValueNotifyingHost (0.0f);
    EXPECT_EQ (runBlock(), hostEventsWith ({{0xb7, 24, 127}, {0xb7, 20, 127}}));
    EXPECT_EQ (runBlock(), hostEventsWith ({}));
}

//==============================================================================
// Component states ending in the trailer of JUCE's VST3 wrapper, sound and damaged. After the
// plug-in's block the wrapper writes a zero (64 bits), its private data (a ValueTree holding the
// bypass state), the private data's size (64 bits, little-endian) and the text "JUCEPrivateData".
namespace
{
constexpr size_t trailerTailSize = 8 + 15; // the size field and the text

void overwriteSizeField (juce::MemoryBlock& componentState, juce::uint64 sizeField)
{
    ASSERT_GE (componentState.getSize(), trailerTailSize);
    sizeField = juce::ByteOrder::swapIfBigEndian (sizeField);
    componentState.copyFrom (&sizeField, (int) (componentState.getSize() - trailerTailSize), sizeof (sizeField));
}

bool isBypassed (juce::AudioPluginInstance& instance)
{
    auto* bypass = instance.getBypassParameter();
    return bypass != nullptr && bypass->getValue() >= 0.5f;
}

void restoreComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& componentState)
{
    const auto hostState = hostStateHolding (componentState);
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
}
} // namespace

TEST (HostedTessalineStateTrailer, TheWrapperSavesTheTrailerTheseTestsWrite)
{
    auto instance = createTessaline();
    ASSERT_NE (instance, nullptr);
    ASSERT_NE (instance->getBypassParameter(), nullptr) << "the wrapper gives the host a bypass parameter";

    const auto saved = componentStateIn (savedState (*instance));
    EXPECT_EQ (saved, withWrapperTrailer (stateBlock (stateXml (7, 8, 20)), false));
}

// A size field that doesn't fit in the data in front of it means there is no trailer: the
// plug-in gets the whole data, restores the settings of its self-delimiting block, and the bypass
// state written in the damaged trailer is not restored.
TEST (HostedTessalineStateTrailer, ASizeFieldThatDoesNotFitRestoresTheSettingsButNoPrivateData)
{
    using Size = juce::uint64;
    const auto written = stateBlock (stateXml (3, 12, 40));

    const struct
    {
        const char* name;
        std::function<Size (Size, Size)> sizeField;
        bool restoresBypass;
    } cases[] = {
        {"well-formed", [] (Size, Size privateSize) { return privateSize; }, true},
        {"zero", [] (Size, Size) { return Size (0); }, false},
        {"one more than the data in front", [] (Size inFront, Size) { return inFront + 1; }, false},
        {"0x10000000", [] (Size, Size) { return Size (0x10000000); }, false},
        {"all of the data in front", [] (Size inFront, Size) { return inFront; }, false},
        {"reaching into the zero ahead of the private data", [] (Size inFront, Size) { return inFront - 7; }, false},
        {"2^63", [] (Size, Size) { return Size (1) << 63; }, false},
        {"2^64 - 1", [] (Size, Size) { return ~Size (0); }, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto instance = createTessaline();
        ASSERT_NE (instance, nullptr);
        ASSERT_FALSE (isBypassed (*instance));

        restoreComponentState (*instance, withWrapperTrailer (written, true, c.sizeField));

        EXPECT_EQ (describe (leadingStateBlock (componentStateIn (savedState (*instance)))), describe (written));
        EXPECT_EQ (isBypassed (*instance), c.restoresBypass);
    }
}

// A saved project whose size field alone was damaged: the 199 bytes a new instance saves, with the
// size field made 0x10000000, bring the defaults back over other settings.
TEST (HostedTessalineStateTrailer, ADamagedSizeFieldInASavedStateStillRestoresItsSettings)
{
    auto fresh = createTessaline();
    ASSERT_NE (fresh, nullptr);
    auto defaults = componentStateIn (savedState (*fresh));
    ASSERT_EQ (defaults.getSize(), 199u);
    overwriteSizeField (defaults, 0x10000000);

    auto instance = createTessaline();
    ASSERT_NE (instance, nullptr);
    restoreComponentState (*instance, stateBlock (stateXml (3, 12, 40)));
    restoreComponentState (*instance, defaults);

    EXPECT_EQ (describe (leadingStateBlock (componentStateIn (savedState (*instance)))),
               describe (stateBlock (stateXml (7, 8, 20))));
    EXPECT_FALSE (isBypassed (*instance));
}

//==============================================================================
// Private data that the wrapper did not write, in a trailer that fits: a project damaged on disk,
// or made so on purpose. ValueTree's own reader trusted its counts and recursed into every child
// and array, so these held the host for minutes, asked for gigabytes or overflowed its stack. Each
// must restore the settings of the block in front of it at once. The bypass may go either way,
// except where a row says: a Bypass value whose bytes run past the data is not read, so it is off.
namespace
{
struct DamagedPrivateData
{
    const char* id;
    const char* name;
    std::function<juce::MemoryBlock()> bytes;
    std::optional<bool> bypassed{}; // how the Bypass must come back, where the bytes say
};

void PrintTo (const DamagedPrivateData& row, std::ostream* os)
{
    *os << row.id << ": " << row.name;
}

// The private data's type, as the wrapper writes it, then the given bytes.
juce::MemoryBlock privateDataOf (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryOutputStream out;
    out.writeString ("JUCEPrivateData");

    for (const auto& part : parts)
        out.write (part.getData(), part.getSize());

    return out.getMemoryBlock();
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (auto v : values)
        block.append (&v, 1); // little-endian: the low byte

    return block;
}

juce::MemoryBlock repeated (std::initializer_list<int> values, int times)
{
    const auto once = bytes (values);
    juce::MemoryBlock block;

    for (int i = 0; i < times; ++i)
        block.append (once.getData(), once.getSize());

    return block;
}

const auto bypassName = bytes ({'B', 'y', 'p', 'a', 's', 's', 0});
const auto bypassOn = bytes ({1, 1, 2});               // a var of one byte: true
const auto huge = bytes ({4, 0xff, 0xff, 0xff, 0x7f}); // a count of 2^31 - 1

// Each level of a nested tree: type "a", no properties, one child.
const auto nestedChild = std::initializer_list<int>{'a', 0, 0, 1, 1};

const DamagedPrivateData damagedPrivateData[] = {
    {"WidenedPropertyCount",
     "one byte of a saved project changed: the property count's width 1 made 4",
     []
     {
         auto written = writtenPrivateData (true);
         EXPECT_EQ (written[16], 1);
         written[16] = 4;
         return written;
     }},
    {"HugePropertyCount",
     "a property count of 2^31 - 1",
     [] {
         return privateDataOf ({huge, bypassName, bypassOn, bytes ({0})});
     }},
    {"HugeArrayCount",
     "a Bypass array counting 2^31 - 1 items, none present",
     [] {
         return privateDataOf ({bytes ({1, 1}), bypassName, bytes ({1, 6, 7}), huge, bytes ({0})});
     }},
    {"DeepChildren",
     "children nested 50,000 deep",
     [] {
         return privateDataOf ({bytes ({0, 1, 1}), repeated (nestedChild, 50000)});
     }},
    {"DeepTreeToFree",
     "children nested 30,000 deep (a tree freed in quadratic time)",
     [] {
         return privateDataOf ({bytes ({0, 1, 1}), repeated (nestedChild, 30000), repeated ({0, 0}, 30000)});
     }},
    {"DeepArrays",
     "Bypass arrays nested 100,000 deep",
     [] {
         return privateDataOf ({bytes ({1, 1}), bypassName, repeated ({1, 1, 7, 1, 1}, 100000)});
     }},
    {"HugeChildCount",
     "a child count of 0x55000000 with one child present",
     [] {
         return privateDataOf (
             {bytes ({1, 1}), bypassName, bypassOn, bytes ({4, 0, 0, 0, 0x55}), bytes ({'a', 0, 0, 0})});
     }},
    {"BypassRunsPastTheData",
     "a Bypass of true whose byte count, 100, runs past the data",
     [] {
         return privateDataOf ({bytes ({1, 1}), bypassName, bytes ({1, 100, 2})});
     },
     false},
};

class HostedTessalineDamagedPrivateData : public ::testing::TestWithParam<DamagedPrivateData>
{
};
} // namespace

TEST_P (HostedTessalineDamagedPrivateData, RestoresTheSettingsAtOnce)
{
    const auto written = stateBlock (stateXml (3, 5, 40));
    const auto componentState = withTrailerHolding (written, GetParam().bytes());

    auto instance = createTessaline();
    ASSERT_NE (instance, nullptr);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    restoreComponentState (*instance, componentState);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ (describe (leadingStateBlock (componentStateIn (savedState (*instance)))), describe (written));

    if (const auto bypassed = GetParam().bypassed)
    {
        EXPECT_EQ (isBypassed (*instance), *bypassed);
    }

    // Only a hang could come near this; the restore takes milliseconds.
    EXPECT_LT (elapsed, 5000.0) << componentState.getSize() << " bytes";
}

INSTANTIATE_TEST_SUITE_P (Rows,
                          HostedTessalineDamagedPrivateData,
                          ::testing::ValuesIn (damagedPrivateData),
                          [] (const auto& row) { return std::string (row.param.id); });

// The private data the wrapper writes restores the bypass exactly, whichever way it was saved.
TEST (HostedTessalineStateTrailer, WrittenPrivateDataRestoresTheBypassEitherWay)
{
    for (const auto bypassed : {true, false, true})
    {
        auto instance = createTessaline();
        ASSERT_NE (instance, nullptr);
        instance->getBypassParameter()->setValue (bypassed ? 0.0f : 1.0f);

        restoreComponentState (*instance, withWrapperTrailer (stateBlock (stateXml (3, 5, 40)), bypassed));
        EXPECT_EQ (isBypassed (*instance), bypassed);
    }
}

//==============================================================================
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const juce::String bundlePrefix ("--bundle=");

    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith (bundlePrefix))
            pluginBundle = juce::File (juce::String (argv[i]).substring (bundlePrefix.length()));

    native::prepareHostProcess();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
