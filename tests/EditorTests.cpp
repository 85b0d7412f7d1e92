/*
 * Tests the TessalineEditor window built over a TessalineProcessor and an InMemoryMidiService. It
 * covers the order, text, fonts and bounds of the window's thirty-six children, and what its
 * selectors show for default, restored and out-of-range settings. It also covers how picks reach
 * the processor, and what the timer writes into the status line and the indicators. Children are
 * reached by their index in the window through ChildIndex, button and indicator, and child throws
 * when an index holds nothing or another type. Most tests call timerCallback directly; two run
 * JUCE's message loop one turn at a time until the window's own timer has updated it.
 */
#include "InMemoryMidiService.h"
#include "Polling.h"
#include "TessalineEditor.h"
#include "TessalineProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace juce
{
// Lets a failed bounds check print "x y w h" instead of raw bytes.
void PrintTo (const Rectangle<int>& r, std::ostream* os);

void PrintTo (const Rectangle<int>& r, std::ostream* os)
{
    *os << r.toString();
}

// One turn of JUCE's own message loop, the step its runDispatchLoopUntil repeats. The plug-in's
// JUCE is built without modal loops, so a test that must get back from a running loop takes the
// steps itself.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The window's children, in the order it adds them; button i and indicator i follow the
// mapping-helper label in pairs.
enum ChildIndex
{
    midiInputLabel,
    midiInputBox,
    inputChannelLabel,
    inputChannelBox,
    midiOutputLabel,
    midiOutputBox,
    outputChannelLabel,
    outputChannelBox,
    baseCCLabel,
    baseCCBox,
    mappingHelperLabel,
    // mappingHelperLabel is child 10. Twelve button and indicator pairs follow at 11 to 34, so the
    // status label is child 35 and the window has 36 children.
    statusLabel = 35
};

int button (int pitchClass)
{
    // Pitch class 0 gives child 11 and pitch class 11 gives child 33; each indicator is the child
    // right after its button.
    return 11 + 2 * pitchClass;
}

int indicator (int pitchClass)
{
    return 12 + 2 * pitchClass;
}

template <typename ComponentType>
ComponentType& child (juce::Component& window, int index)
{
    // A missing or mistyped child throws instead of returning null, so the test fails with the
    // index rather than crashing. EXPECT_NO_THROW relies on this to check a child's type.
    if (auto* c = dynamic_cast<ComponentType*> (window.getChildComponent (index)))
        return *c;

    throw std::runtime_error ("child " + std::to_string (index) + " is missing or of another type");
}

/** "id text" of every entry, joined by "|": what a device box offers. */
std::string entriesOf (const juce::ComboBox& box)
{
    juce::StringArray entries;

    // Item ids are listed beside the text because ids and positions part ways when a device gets
    // no entry.
    for (int i = 0; i < box.getNumItems(); ++i)
        entries.add (juce::String (box.getItemId (i)) + " " + box.getItemText (i));

    return entries.joinIntoString ("|").toStdString();
}

std::vector<int> bytesOf (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    return {data, data + message.getRawDataSize()};
}

struct SavedSettings
{
    juce::String midiInput, midiOutput;
    // These defaults match the processor's own 7, 8 and 20, so a case that sets only names keeps
    // the default channels and base.
    int inputChannel = 7, outputChannel = 8, baseCC = 20;
};

/** Restores the settings the way a host does, through a state block. */
void restore (TessalineProcessor& processor, const SavedSettings& settings)
{
    // The tag and attribute names match what setStateInformation takes, as every restore in these
    // tests changes the processor. copyXmlToBinary wraps the XML in JUCE's binary state form.
    juce::XmlElement state ("TessalineState");
    state.setAttribute ("midiInput", settings.midiInput);
    state.setAttribute ("midiOutput", settings.midiOutput);
    state.setAttribute ("inputChannel", settings.inputChannel);
    state.setAttribute ("outputChannel", settings.outputChannel);
    state.setAttribute ("baseCC", settings.baseCC);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

std::unique_ptr<TessalineEditor> openWindow (TessalineProcessor& processor)
{
    // The dynamic_cast gives null if createEditor builds some other editor; the first test asserts
    // against that.
    return std::unique_ptr<TessalineEditor> (dynamic_cast<TessalineEditor*> (processor.createEditor()));
}

// The two backgrounds an indicator is expected to take: green when its pitch class is active, dark
// grey when it is not.
const juce::Colour green{0xff008000}, darkGrey{0xff555555};

// Returns twelve characters, pitch class 0 first. '1' means green, '0' dark grey, and '?' any
// other colour, including the default of an indicator no tick has coloured.
std::string litIndicators (TessalineEditor& window)
{
    std::string lit;

    for (int i = 0; i < 12; ++i)
    {
        const auto colour = child<juce::Label> (window, indicator (i)).findColour (juce::Label::backgroundColourId);
        lit += colour == green ? '1' : (colour == darkGrey ? '0' : '?');
    }

    return lit;
}

// Runs the message loop until the condition holds.
template <typename Condition>
bool runMessageLoopUntil (Condition condition)
{
    // Each step dispatches one pending message, or sleeps 1 ms when none is waiting, so the
    // window's timer gets to fire between checks.
    return pollUntil (condition,
                      []
                      {
                          if (!juce::dispatchNextMessageOnSystemQueue (true))
                              juce::Thread::sleep (1);
                      });
}

//==============================================================================
class EditorTest : public ::testing::Test
{
protected:
    // Children are looked up afresh on each call because some tests replace window.
    juce::ComboBox& box (int index) { return child<juce::ComboBox> (*window, index); }
    juce::String statusText() { return child<juce::Label> (*window, statusLabel).getText(); }

    void pick (int boxIndex, int itemIndex)
    {
        // sendNotificationSync runs the box's change handler before returning, so the processor
        // can be checked on the next line.
        box (boxIndex).setSelectedItemIndex (itemIndex, juce::sendNotificationSync);
    }

    // Declaration order matters here. devices is built before processor, which refers to it, and
    // window is destroyed first, before the processor it shows.
    InMemoryMidiService devices;
    TessalineProcessor processor{devices};
    std::unique_ptr<TessalineEditor> window;
};
} // namespace

//==============================================================================
TEST_F (EditorTest, BuildsItsThirtySixChildrenInOrder)
{
    window = openWindow (processor);
    ASSERT_NE (window, nullptr);
    // Eleven row and helper children, twelve button-indicator pairs and the status label make 36.
    ASSERT_EQ (window->getNumChildComponents(), 36);

    for (auto* c : window->getChildren())
        EXPECT_TRUE (c->isVisible());

    const std::pair<int, const char*> rowLabels[] = {{midiInputLabel, "MIDI Input:"},
                                                     {inputChannelLabel, "Ch:"},
                                                     {midiOutputLabel, "MIDI Output:"},
                                                     {outputChannelLabel, "Ch:"},
                                                     {baseCCLabel, "Base CC:"}};

    for (const auto& [index, text] : rowLabels)
    {
        auto& label = child<juce::Label> (*window, index);
        EXPECT_EQ (label.getText(), text);
        // Each row label is right-justified toward the selector that follows it.
        EXPECT_EQ (label.getJustificationType().getFlags(), juce::Justification::right) << text;
        EXPECT_NO_THROW (box (index + 1)) << "a selector follows " << text;
    }

    auto& helper = child<juce::Label> (*window, mappingHelperLabel);
    EXPECT_EQ (helper.getText(), "Mapping Helper (click to send CC):");
    EXPECT_EQ (helper.getFont(), juce::Font (14.0f, juce::Font::bold));
    EXPECT_EQ (helper.getJustificationType(), juce::Label().getJustificationType());

    for (int i = 0; i < 12; ++i)
    {
        auto& b = child<juce::TextButton> (*window, button (i));
        EXPECT_EQ (b.getButtonText(), TessalineProcessor::getPitchClassNames()[i]);
        EXPECT_EQ (b.getName(), b.getButtonText());

        auto& bar = child<juce::Label> (*window, indicator (i));
        EXPECT_TRUE (bar.getText().isEmpty() && bar.getName().isEmpty());
        EXPECT_EQ (bar.getJustificationType(), juce::Justification::centred);
        // Only the timer colours the indicators, so a freshly built one has no background colour
        // of its own.
        EXPECT_FALSE (bar.isColourSpecified (juce::Label::backgroundColourId)) << "coloured before the first tick";
    }

    EXPECT_EQ (child<juce::TextButton> (*window, button (0)).getButtonText(), "C");
    EXPECT_EQ (child<juce::TextButton> (*window, button (11)).getButtonText(), "B");

    auto& status = child<juce::Label> (*window, statusLabel);
    EXPECT_EQ (status.getText(), "") << "the status line waits for the first tick";
    EXPECT_EQ (status.getFont(), juce::Font (12.0f, juce::Font::plain));
    EXPECT_EQ (status.findColour (juce::Label::textColourId), juce::Colour (0xff808080));
}

TEST_F (EditorTest, SelectorsOfAFreshProcessorShowItsDefaults)
{
    window = openWindow (processor);

    for (const auto index : {inputChannelBox, outputChannelBox})
    {
        // Channel items carry the channel as id, 1 to 16.
        ASSERT_EQ (box (index).getNumItems(), 16);

        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ (box (index).getItemId (i), i + 1);
            EXPECT_EQ (box (index).getItemText (i), juce::String (i + 1));
        }
    }

    // Base items carry the value plus one as id, from CC 0 at id 1 to CC 116 at id 117. At base
    // 116, pitch class 11 lands on controller 127.
    ASSERT_EQ (box (baseCCBox).getNumItems(), 117);
    EXPECT_EQ (box (baseCCBox).getItemText (0), "CC 0");
    EXPECT_EQ (box (baseCCBox).getItemId (0), 1);
    EXPECT_EQ (box (baseCCBox).getItemText (116), "CC 116");
    EXPECT_EQ (box (baseCCBox).getItemId (116), 117);

    EXPECT_EQ (box (inputChannelBox).getSelectedId(), 7);
    EXPECT_EQ (box (outputChannelBox).getSelectedId(), 8);
    // The default base 20 therefore shows as id 21.
    EXPECT_EQ (box (baseCCBox).getSelectedId(), 21);
    EXPECT_EQ (box (baseCCBox).getText(), "CC 20");

    // No devices at all: both device boxes empty, the rest of the window complete.
    for (const auto index : {midiInputBox, midiOutputBox})
    {
        EXPECT_EQ (box (index).getNumItems(), 0);
        EXPECT_EQ (box (index).getSelectedItemIndex(), -1);
    }
}

TEST_F (EditorTest, RestoredSettingsWithoutAnEntryLeaveTheirBoxBlank)
{
    struct Case
    {
        int inputChannel, outputChannel, baseCC;
        int inputId, outputId, baseCCId;
    };

    // Values with an entry select it: the channel for channel boxes, the value + 1 for the base
    // box. Channels outside 1..16 and bases outside 0..116 select id 0, a blank box, as the
    // extremes INT_MIN and INT_MAX show too.
    const Case cases[] = {
        {1, 16, 0, 1, 16, 1},
        {16, 1, 116, 16, 1, 117},
        {0, 17, 117, 0, 0, 0},
        {-3, 300, 119, 0, 0, 0},
        {7, 8, -1, 7, 8, 0},
        {INT_MIN, INT_MAX, INT_MAX, 0, 0, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.inputChannel) + "/" + juce::String (c.outputChannel) + "/" +
                      juce::String (c.baseCC));
        // The window is opened after each restore, so it reads the restored values as it builds
        // its boxes.
        restore (processor, {"", "", c.inputChannel, c.outputChannel, c.baseCC});
        window = openWindow (processor);

        EXPECT_EQ (box (inputChannelBox).getSelectedId(), c.inputId);
        EXPECT_EQ (box (outputChannelBox).getSelectedId(), c.outputId);
        EXPECT_EQ (box (baseCCBox).getSelectedId(), c.baseCCId);

        // A blank box writes nothing back: the restored values stay in force.
        EXPECT_EQ (processor.getInputChannel(), c.inputChannel);
        EXPECT_EQ (processor.getOutputChannel(), c.outputChannel);
        EXPECT_EQ (processor.getBaseCC(), c.baseCC);
        // Closing the window before the next restore makes each case open a fresh one.
        window.reset();
    }
}

TEST_F (EditorTest, DeviceBoxesListNamedDevicesAndSelectTheStoredName)
{
    // The entry ids follow list positions from 1, so the nameless device's position 2 is skipped
    // and Pads gets id 3.
    const auto keys = devices.addInput ("Keys");
    devices.addInput ("");
    devices.addInput ("Pads");
    devices.addInput ("Keys");
    devices.addOutput ("Synth");
    const auto port2 = devices.addOutput ("Port 2");

    processor.selectMidiInput ("Keys");
    processor.selectMidiOutput ("Port 2");
    devices.removeOutput (port2); // unplugged while open: its name stays stored

    window = openWindow (processor);

    // The nameless device gets no entry but keeps its id; of two "Keys" the last is selected.
    EXPECT_EQ (entriesOf (box (midiInputBox)), "1 Keys|3 Pads|4 Keys");
    EXPECT_EQ (box (midiInputBox).getSelectedId(), 4);

    // Port 2 was unplugged, so it has no entry and nothing is selected. The processor still
    // reports it by name and holds its handle.
    EXPECT_EQ (entriesOf (box (midiOutputBox)), "1 Synth");
    EXPECT_EQ (box (midiOutputBox).getSelectedItemIndex(), -1);

    EXPECT_EQ (processor.getMidiInputName(), "Keys");
    EXPECT_EQ (processor.getMidiOutputName(), "Port 2");
    EXPECT_EQ (devices.openHandles (keys), 1);
    EXPECT_EQ (devices.openHandles (port2), 1);
}

TEST_F (EditorTest, AnEmptyStoredNameSelectsNothingEvenBesideANamelessDevice)
{
    devices.addInput ("Keys");
    devices.addInput ("");
    window = openWindow (processor);

    // The nameless device has no entry, and the empty stored name matches none of the others.
    EXPECT_EQ (entriesOf (box (midiInputBox)), "1 Keys");
    EXPECT_EQ (box (midiInputBox).getSelectedItemIndex(), -1);
    EXPECT_EQ (box (midiInputBox).getText(), "");
}

//==============================================================================
TEST_F (EditorTest, LaysOutEveryChildAt500By400)
{
    window = openWindow (processor);
    // openWindow alone gives the window this size.
    ASSERT_EQ (window->getBounds(), juce::Rectangle<int> (0, 0, 500, 400));

    // The rows start at y 55, 95 and 135, 40 apart and 30 high each. Each has a 90-wide label at x
    // 20, a selector at x 115, then a channel label and box. The helper and status strips run from
    // x 20 to 480.
    const std::pair<int, juce::Rectangle<int>> expected[] = {
        {midiInputLabel, {20, 55, 90, 30}},
        {midiInputBox, {115, 55, 200, 30}},
        {inputChannelLabel, {325, 55, 30, 30}},
        {inputChannelBox, {355, 55, 60, 30}},
        {midiOutputLabel, {20, 95, 90, 30}},
        {midiOutputBox, {115, 95, 200, 30}},
        {outputChannelLabel, {325, 95, 30, 30}},
        {outputChannelBox, {355, 95, 60, 30}},
        {baseCCLabel, {20, 135, 90, 30}},
        {baseCCBox, {115, 135, 100, 30}},
        {mappingHelperLabel, {20, 190, 460, 25}},
        {statusLabel, {20, 355, 460, 25}},
    };

    for (const auto& [index, bounds] : expected)
        EXPECT_EQ (window->getChildComponent (index)->getBounds(), bounds) << "child " << index;

    // Six 70-wide buttons 75 apart make a block 445 wide, centred in 500: (500 - 445) / 2 = 27.5,
    // truncated to 27. The rows are 53 apart, and each indicator is 8 high and sits 37 below its
    // button's top.
    const int columnX[] = {27, 102, 177, 252, 327, 402};
    const int rowY[] = {225, 278};

    for (int i = 0; i < 12; ++i)
    {
        const auto x = columnX[i % 6], y = rowY[i / 6];
        EXPECT_EQ (window->getChildComponent (button (i))->getBounds(), juce::Rectangle<int> (x, y, 70, 35)) << i;
        EXPECT_EQ (window->getChildComponent (indicator (i))->getBounds(), juce::Rectangle<int> (x, y + 37, 70, 8))
            << i;
    }
}

TEST_F (EditorTest, LayoutFollowsOtherSizes)
{
    struct Case
    {
        int width, height, child;
        juce::Rectangle<int> bounds;
    };

    // Worked offsets for the centred block: at 444 it is -0.5, truncated to 0; at 443 it is -1; at
    // 400 it is -22. Indicator 11 sits in column 5 of row 1, so at width 400 it lands at -22 + 375
    // = 353 and 278 + 37 = 315.
    const Case cases[] = {
        // The button block is centred in the whole window, x0 truncating toward zero.
        {501, 400, button (0), {28, 225, 70, 35}},
        {600, 400, button (0), {77, 225, 70, 35}},
        {445, 400, button (0), {0, 225, 70, 35}},
        {444, 400, button (0), {0, 225, 70, 35}},
        {443, 400, button (0), {-1, 225, 70, 35}},
        {400, 400, button (0), {-22, 225, 70, 35}},
        {400, 400, indicator (11), {353, 315, 70, 8}},
        // Narrow windows squeeze the selector rows from the right.
        {434, 400, inputChannelBox, {355, 55, 59, 30}},
        {434, 400, outputChannelLabel, {325, 95, 30, 30}},
        {434, 400, outputChannelBox, {355, 95, 59, 30}},
        {300, 400, midiOutputBox, {115, 95, 165, 30}},
        {300, 400, inputChannelLabel, {280, 55, 0, 30}},
        {300, 400, outputChannelBox, {280, 95, 0, 30}},
        {234, 400, baseCCBox, {115, 135, 99, 30}},
        {234, 400, midiInputBox, {115, 55, 99, 30}},
        {40, 400, midiInputLabel, {20, 55, 0, 30}},
        {40, 400, baseCCBox, {20, 135, 0, 30}},
        {40, 400, mappingHelperLabel, {20, 190, 0, 25}},
        {40, 400, statusLabel, {20, 355, 0, 25}},
        {0, 400, statusLabel, {20, 355, 0, 25}},
        // Only the status line follows the height; the strips run out from the bottom up.
        {500, 376, statusLabel, {20, 331, 460, 25}},
        {500, 375, statusLabel, {20, 331, 460, 24}},
        {500, 351, statusLabel, {20, 331, 460, 0}},
        {500, 298, button (6), {27, 278, 70, 35}},
        {500, 297, button (6), {27, 277, 70, 35}},
        {500, 245, button (0), {27, 225, 70, 35}},
        {500, 40, midiInputLabel, {20, 20, 90, 0}},
        {500, 40, statusLabel, {20, 20, 460, 0}},
        {500, 40, button (6), {27, 20, 70, 35}},
        {500, 40, indicator (6), {27, 57, 70, 8}},
    };

    // Widthwise, the selector rows end 20 from the right. At 434 that edge is 414, so the channel
    // boxes shrink from 60 to 59. At 300 the rows end at 280, where the channel label and box get
    // width 0. At 40 even the left labels and strips collapse to width 0 at x 20.
    window = openWindow (processor);

    for (const auto& c : cases)
    {
        // Heightwise, the status strip ends 20 above the bottom, spanning 331 to 356 at height
        // 376. Below that its top stays at 331 and it shrinks, to 24 at 375 and 0 at 351. At 297
        // the second button row moves up to 277, and at 40 every strip starts at y 20.
        window->setSize (c.width, c.height);
        EXPECT_EQ (window->getChildComponent (c.child)->getBounds(), c.bounds)
            << c.width << "x" << c.height << ", child " << c.child;
    }
}

TEST_F (EditorTest, PaintsBackgroundTitleAndSeparatorAcrossTheWidth)
{
    window = openWindow (processor);

    for (const auto width : {500, 300})
    {
        SCOPED_TRACE (width);
        window->setSize (width, 400);

        // Only paint is called, so the image holds the window's own drawing without its children.
        juce::Image image (juce::Image::ARGB, width, 400, true);
        juce::Graphics g (image);
        window->paint (g);

        const juce::Colour background{0xff1a1a1a};
        EXPECT_EQ (image.getPixelAt (5, 5), background);

        // The one-pixel line at y 180 falls half on each of rows 179 and 180.
        const auto onLine = [&] (int x)
        { return image.getPixelAt (x, 179) != background || image.getPixelAt (x, 180) != background; };

        // The separator reaches x 21 and width - 21 but not x 18 or width - 18, at both widths.
        EXPECT_TRUE (onLine (21) && onLine (width / 2) && onLine (width - 21));
        EXPECT_FALSE (onLine (18) || onLine (width - 18));

        // The title: white text centred on the width, between y 10 and 35.
        auto whitest = 0.0f;
        auto leftmost = width, rightmost = 0;

        // Scans the title band for pixels brighter than 0.5, keeping the brightest value and the
        // outermost columns. Their midpoint must lie within 3 pixels of the centre.
        for (int y = 10; y < 35; ++y)
            for (int x = 0; x < width; ++x)
                if (const auto b = image.getPixelAt (x, y).getBrightness(); b > 0.5f)
                {
                    whitest = std::max (whitest, b);
                    leftmost = std::min (leftmost, x);
                    rightmost = std::max (rightmost, x);
                }

        EXPECT_GT (whitest, 0.9f);
        EXPECT_NEAR ((leftmost + rightmost) / 2, width / 2, 3);
        // Rows 8 and 37 are plain background, bounding the title above and below.
        EXPECT_EQ (image.getPixelAt (width / 2, 8), background);
        EXPECT_EQ (image.getPixelAt (width / 2, 37), background);
    }
}

//==============================================================================
TEST_F (EditorTest, SettingPicksReachTheProcessor)
{
    window = openWindow (processor);

    struct Case
    {
        int box, itemId;
        int (TessalineProcessor::*getter)() const;
        int expected;
    };

    // Channel ids map straight to channels, and base ids map to id - 1, so id 61 gives base 60.
    const Case cases[] = {
        {inputChannelBox, 1, &TessalineProcessor::getInputChannel, 1},
        {inputChannelBox, 16, &TessalineProcessor::getInputChannel, 16},
        {outputChannelBox, 1, &TessalineProcessor::getOutputChannel, 1},
        {outputChannelBox, 16, &TessalineProcessor::getOutputChannel, 16},
        {baseCCBox, 1, &TessalineProcessor::getBaseCC, 0},
        {baseCCBox, 117, &TessalineProcessor::getBaseCC, 116},
        {baseCCBox, 61, &TessalineProcessor::getBaseCC, 60},
    };

    for (const auto& c : cases)
    {
        box (c.box).setSelectedId (c.itemId, juce::sendNotificationSync);
        EXPECT_EQ ((processor.*c.getter)(), c.expected) << "box " << c.box << ", id " << c.itemId;
    }
}

TEST_F (EditorTest, ADevicePickOpensTheDeviceItsEntryShows)
{
    const auto keys = devices.addInput ("Keys");
    devices.addInput ("");
    const auto pads = devices.addInput ("Pads");
    const auto secondKeys = devices.addInput ("Keys");
    const auto broken = devices.addInput ("Broken", false);
    window = openWindow (processor);
    // The refusing Broken device still gets an entry, id 5; the nameless one gets none.
    ASSERT_EQ (entriesOf (box (midiInputBox)), "1 Keys|3 Pads|4 Keys|5 Broken");

    // Behind the nameless device, entry positions and list positions part ways.
    pick (midiInputBox, 1);
    // Entry position 1 holds id 3, Pads, though list position 1 is the nameless device.
    EXPECT_EQ (processor.getMidiInputName(), "Pads");
    EXPECT_EQ (devices.openHandles (pads), 1);

    // Of two devices with the same name, the first one opens whichever entry is picked.
    pick (midiInputBox, 2);
    EXPECT_EQ (processor.getMidiInputName(), "Keys");
    EXPECT_EQ (devices.openHandles (keys), 1);
    // secondKeys is never opened even though its entry was picked, because the first device of
    // that name is the one selected.
    EXPECT_EQ (devices.timesOpened (secondKeys), 0);
    EXPECT_EQ (devices.openHandles (pads), 0);

    // A device that will not open leaves that direction closed, and the status line says so.
    pick (midiInputBox, 3);
    EXPECT_EQ (processor.getMidiInputName(), "");
    EXPECT_EQ (devices.openHandles (keys) + devices.openHandles (broken), 0);
    // The status line changes only on a tick, so the timer is run by hand.
    window->timerCallback();
    EXPECT_EQ (statusText(), "No MIDI devices selected");
    EXPECT_EQ (box (midiInputBox).getText(), "Broken") << "the box keeps showing the pick";
}

TEST_F (EditorTest, APickOfADeviceUnpluggedSinceTheWindowOpenedNeverOpensAnother)
{
    const auto a = devices.addOutput ("A");
    const auto b = devices.addOutput ("B");
    const auto c = devices.addOutput ("C");
    processor.selectMidiOutput ("A");
    window = openWindow (processor);
    // B is removed after the window filled its list, so the box still offers B at position 1.
    devices.removeOutput (b);

    // Picking B closes A and opens nothing: not B, which is gone, and not C, which now holds B's
    // list position.
    pick (midiOutputBox, 1);
    EXPECT_EQ (processor.getMidiOutputName(), "");
    EXPECT_EQ (devices.openHandles (a), 0);
    EXPECT_EQ (devices.timesOpened (b) + devices.timesOpened (c), 0);

    pick (midiOutputBox, 2);
    EXPECT_EQ (processor.getMidiOutputName(), "C");
    EXPECT_EQ (devices.openHandles (c), 1);
}

TEST_F (EditorTest, MappingButtonsSendTheControllerOfTheirPitchClass)
{
    const auto synth = devices.addOutput ("Synth");
    processor.selectMidiOutput ("Synth");
    window = openWindow (processor);

    // Every button once, then button 11 twice more. A repeated click sends again, so there are 14
    // sends, the last three for pitch class 11.
    for (int i = 0; i < 12; ++i)
        child<juce::TextButton> (*window, button (i)).onClick();

    for (int n = 0; n < 2; ++n)
        child<juce::TextButton> (*window, button (11)).onClick();

    const auto sent = devices.sentTo (synth);
    ASSERT_EQ (sent.size(), 14u);

    for (size_t i = 0; i < sent.size(); ++i)
    {
        const auto pitchClass = std::min<int> ((int) i, 11);
        // With channel 8 and base 20 in force, each send is 0xb7, controller 20 plus pitch class,
        // value 127.
        EXPECT_EQ (bytesOf (sent[i]), (std::vector<int>{0xb7, 20 + pitchClass, 127})) << i;
    }

    window->timerCallback();
    EXPECT_EQ (litIndicators (*window), "000000000000") << "a mapping send is no note";
}

//==============================================================================
TEST_F (EditorTest, StatusLineNamesTheOpenDevicesWithTheirChannels)
{
    struct Case
    {
        SavedSettings settings;
        const char* expected;
    };

    // A side whose device did not open is left out. Channels are printed as stored, even outside
    // 1..16.
    const Case cases[] = {
        {{"", "", 7, 8}, "No MIDI devices selected"},
        {{"Keys", "", 7, 8}, "IN: Keys Ch7"},
        {{"", "Port 2", 7, 8}, "OUT: Port 2 Ch8"},
        {{"Keys", "Port 2", 7, 8}, "IN: Keys Ch7 | OUT: Port 2 Ch8"},
        {{"USB MIDI Keys", "Synth In A", 16, 1}, "IN: USB MIDI Keys Ch16 | OUT: Synth In A Ch1"},
        {{"Keys", "", 0, 8}, "IN: Keys Ch0"},
        {{"Keys", "", -3, 8}, "IN: Keys Ch-3"},
        {{"", "Port 2", 7, 300}, "OUT: Port 2 Ch300"},
        {{"Not plugged in", "", 7, 8}, "No MIDI devices selected"},
    };

    for (const auto& c : cases)
    {
        // A fresh service and instance per case, so a device opened in one case cannot carry into
        // the next.
        InMemoryMidiService service;
        service.addInput ("Keys");
        service.addInput ("USB MIDI Keys");
        service.addOutput ("Port 2");
        service.addOutput ("Synth In A");

        TessalineProcessor instance (service);
        restore (instance, c.settings);

        auto editor = openWindow (instance);
        editor->timerCallback();
        EXPECT_EQ (child<juce::Label> (*editor, statusLabel).getText(), c.expected);
    }
}

TEST_F (EditorTest, IndicatorsFollowThePitchClassFlags)
{
    window = openWindow (processor);

    // Flags are per pitch class, note % 12. Note 76 sets class 4 and 71 sets class 11, even at
    // velocity 1. The channel-6 note is ignored. The note-off of 48 clears class 0 though note 60
    // set it, and a note-on at velocity 0 clears class 4 like a note-off.
    const std::pair<juce::MidiMessage, const char*> steps[] = {
        {juce::MidiMessage::noteOn (7, 60, (juce::uint8) 100), "100000000000"},
        {juce::MidiMessage::noteOn (7, 76, (juce::uint8) 100), "100010000000"},
        {juce::MidiMessage::noteOn (7, 71, (juce::uint8) 1), "100010000001"},
        {juce::MidiMessage::noteOn (6, 62, (juce::uint8) 100), "100010000001"},
        {juce::MidiMessage::noteOff (7, 48), "000010000001"},
        {juce::MidiMessage::noteOn (7, 64, (juce::uint8) 0), "000000000001"},
    };

    for (const auto& [message, lit] : steps)
    {
        processor.handleIncomingMidiMessage (nullptr, message);
        // The tick is run directly so each step sees the indicators recoloured from the flags at
        // once.
        window->timerCallback();
        EXPECT_EQ (litIndicators (*window), lit) << message.getDescription();
    }
}

TEST_F (EditorTest, FollowsASelectionAndANoteByItsOwnTimerOnARunningMessageLoop)
{
    const auto keys = devices.addInput ("Keys");
    window = openWindow (processor);

    // The device is selected after the window opened, so only the window's own timer can bring it
    // to the status line.
    processor.selectMidiInput ("Keys");
    EXPECT_TRUE (runMessageLoopUntil ([this] { return statusText() == "IN: Keys Ch7"; })) << statusText();

    // The note reaches the processor through the service's delivery; the indicator can show it
    // only on a later tick.
    devices.deliver (keys, juce::MidiMessage::noteOn (7, 64, (juce::uint8) 100));
    EXPECT_TRUE (runMessageLoopUntil ([this] { return litIndicators (*window) == "000010000000"; }))
        << litIndicators (*window);
}

TEST_F (EditorTest, ARestoreWhileOpenShowsOnlyInTheStatusLine)
{
    devices.addInput ("Keys");
    devices.addOutput ("Port 2");
    window = openWindow (processor);
    window->timerCallback();
    EXPECT_EQ (statusText(), "No MIDI devices selected");

    // The restore changes the processor but not the boxes, which keep what they showed when the
    // window opened; only the timer-driven status line follows.
    restore (processor, {"Keys", "Port 2", 3, 4, 50});
    window->timerCallback();
    EXPECT_EQ (statusText(), "IN: Keys Ch3 | OUT: Port 2 Ch4");

    EXPECT_EQ (box (midiInputBox).getSelectedItemIndex(), -1);
    EXPECT_EQ (box (midiOutputBox).getSelectedItemIndex(), -1);
    EXPECT_EQ (box (inputChannelBox).getSelectedId(), 7);
    EXPECT_EQ (box (outputChannelBox).getSelectedId(), 8);
    EXPECT_EQ (box (baseCCBox).getSelectedId(), 21);
}

TEST_F (EditorTest, OpeningAndClosingTheWindowLeavesTheProcessorAlone)
{
    const auto keys = devices.addInput ("Keys");
    const auto synth = devices.addOutput ("Synth");
    // Base 119 has no entry in the base box, and the note on input channel 3 sets pitch class 61 %
    // 12 = 1.
    restore (processor, {"Keys", "Synth", 3, 12, 119});
    processor.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (3, 61, (juce::uint8) 90));

    const auto stateOf = [this]
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    };

    // The state, the send count and the device counts are taken after the restore, so any later
    // change would come from the window.
    const auto before = stateOf();
    const auto sentBefore = devices.sentTo (synth).size();

    // Open on a running message loop, until the window's own timer has shown the devices: anything
    // the window set off while opening has run by then.
    for (int opening = 0; opening < 2; ++opening)
    {
        window = openWindow (processor);
        EXPECT_TRUE (runMessageLoopUntil ([this] { return statusText() == "IN: Keys Ch3 | OUT: Synth Ch12"; }))
            << statusText();
        window.reset();
    }

    // After two openings and closings, the state is as saved, each device was opened only once by
    // the restore, and the flag is still set.
    EXPECT_EQ (stateOf(), before);
    EXPECT_EQ (devices.timesOpened (keys), 1);
    EXPECT_EQ (devices.timesOpened (synth), 1);
    EXPECT_EQ (devices.openHandles (keys), 1);
    EXPECT_EQ (devices.openHandles (synth), 1);
    EXPECT_EQ (devices.sentTo (synth).size(), sentBefore);
    EXPECT_TRUE (processor.isPitchClassActive (1));

    // Only the note's controller waits for the host: the window queued nothing.
    juce::AudioBuffer<float> audio (2, 16);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);
}
