#include "TessalineEditor.h"

namespace
{
const juce::Colour backgroundColour{0xff1a1a1a};
const juce::Colour titleColour{0xffffffff};
const juce::Colour dimColour{0xff808080}; // the status text and the separator line
const juce::Colour indicatorOnColour{0xff008000};
const juce::Colour indicatorOffColour{0xff555555};

void addRowLabel (juce::Component& editor, juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::right);
    editor.addAndMakeVisible (label);
}

void addChannelItems (juce::ComboBox& box, int selectedChannel)
{
    for (int channel = 1; channel <= 16; ++channel)
        box.addItem (juce::String (channel), channel);

    box.setSelectedId (selectedChannel, juce::dontSendNotification);
}

void fillDeviceBox (juce::ComboBox& box, const juce::StringArray& names, const juce::String& storedName)
{
    box.clear();

    // Each entry keeps the id of its list position + 1, also after a device without a name,
    // which gets no entry. Of several devices with the stored name, the last one is selected.
    auto matchId = -1;

    for (int i = 0; i < names.size(); ++i)
    {
        if (names[i].isNotEmpty())
            box.addItem (names[i], i + 1);

        if (names[i] == storedName)
            matchId = i + 1;
    }

    if (matchId > 0)
        box.setSelectedId (matchId, juce::dontSendNotification);
}

// A pick hands the processor the name the chosen entry shows, never a position: devices may
// have come or gone since the box was filled, and nameless devices have no entry, so a position
// in a fresh list could name another device. Entries are never empty, so "" means no choice.
juce::String chosenDeviceName (const juce::ComboBox& box)
{
    const auto index = box.getSelectedItemIndex();
    return index >= 0 ? box.getItemText (index) : juce::String();
}

void layOutDeviceRow (juce::Rectangle<int> row,
                      juce::Label& deviceLabel,
                      juce::ComboBox& deviceBox,
                      juce::Label& channelLabel,
                      juce::ComboBox& channelBox)
{
    deviceLabel.setBounds (row.removeFromLeft (90));
    row.removeFromLeft (5);
    deviceBox.setBounds (row.removeFromLeft (200));
    row.removeFromLeft (10);
    channelLabel.setBounds (row.removeFromLeft (30));
    channelBox.setBounds (row.removeFromLeft (60));
}
} // namespace

//==============================================================================
TessalineEditor::TessalineEditor (TessalineProcessor& p) : AudioProcessorEditor (p), processorRef (p)
{
    // Everything set here goes without notification: opening the window must not reopen a
    // device or rewrite a setting.
    addRowLabel (*this, midiInputLabel, "MIDI Input:");
    midiInputBox.onChange = [this]
    {
        if (const auto name = chosenDeviceName (midiInputBox); name.isNotEmpty())
            processorRef.selectMidiInput (name);
    };
    addAndMakeVisible (midiInputBox);

    addRowLabel (*this, inputChannelLabel, "Ch:");
    addChannelItems (inputChannelBox, processorRef.getInputChannel());
    inputChannelBox.onChange = [this] { processorRef.setInputChannel (inputChannelBox.getSelectedId()); };
    addAndMakeVisible (inputChannelBox);

    addRowLabel (*this, midiOutputLabel, "MIDI Output:");
    midiOutputBox.onChange = [this]
    {
        if (const auto name = chosenDeviceName (midiOutputBox); name.isNotEmpty())
            processorRef.selectMidiOutput (name);
    };
    addAndMakeVisible (midiOutputBox);

    addRowLabel (*this, outputChannelLabel, "Ch:");
    addChannelItems (outputChannelBox, processorRef.getOutputChannel());
    outputChannelBox.onChange = [this] { processorRef.setOutputChannel (outputChannelBox.getSelectedId()); };
    addAndMakeVisible (outputChannelBox);

    addRowLabel (*this, baseCCLabel, "Base CC:");

    for (int n = 0; n <= 116; ++n)
        baseCCBox.addItem ("CC " + juce::String (n), n + 1);

    // A restored state may hold any int here; only 0 to 116 have an entry.
    const auto baseCC = processorRef.getBaseCC();
    baseCCBox.setSelectedId (juce::isPositiveAndBelow (baseCC, 117) ? baseCC + 1 : 0, juce::dontSendNotification);
    baseCCBox.onChange = [this] { processorRef.setBaseCC (baseCCBox.getSelectedId() - 1); };
    addAndMakeVisible (baseCCBox);

    mappingHelperLabel.setText ("Mapping Helper (click to send CC):", juce::dontSendNotification);
    mappingHelperLabel.setFont (juce::FontOptions (14.0f, juce::Font::bold));
    addAndMakeVisible (mappingHelperLabel);

    for (int i = 0; i < 12; ++i)
    {
        auto button = std::make_unique<juce::TextButton> (TessalineProcessor::getPitchClassNames()[i]);
        button->onClick = [this, i] { processorRef.sendMappingCC (i); };
        addAndMakeVisible (pitchClassButtons.add (std::move (button)));

        auto indicator = std::make_unique<juce::Label>();
        indicator->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (pitchClassIndicators.add (std::move (indicator)));
    }

    statusLabel.setFont (juce::FontOptions (12.0f, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, dimColour);
    addAndMakeVisible (statusLabel);

    refreshDeviceLists();

    setSize (500, 400);
    startTimer (100);
}

TessalineEditor::~TessalineEditor()
{
    // No tick may run on a window whose children are going.
    stopTimer();
}

void TessalineEditor::refreshDeviceLists()
{
    fillDeviceBox (midiInputBox, processorRef.getMidiInputNames(), processorRef.getMidiInputName());
    fillDeviceBox (midiOutputBox, processorRef.getMidiOutputNames(), processorRef.getMidiOutputName());
}

//==============================================================================
void TessalineEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth();

    g.fillAll (backgroundColour);

    g.setColour (titleColour);
    g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
    g.drawText (processorRef.getName(),
                juce::Rectangle<float> (0.0f, 10.0f, (float) width, 25.0f),
                juce::Justification::centred,
                true);

    g.setColour (dimColour);
    g.drawLine (20.0f, 180.0f, (float) (width - 20), 180.0f, 1.0f);
}

void TessalineEditor::resized()
{
    auto area = getLocalBounds().reduced (20);
    area.removeFromTop (35); // the title band, which paint() draws into

    layOutDeviceRow (area.removeFromTop (30), midiInputLabel, midiInputBox, inputChannelLabel, inputChannelBox);
    area.removeFromTop (10);
    layOutDeviceRow (area.removeFromTop (30), midiOutputLabel, midiOutputBox, outputChannelLabel, outputChannelBox);
    area.removeFromTop (10);

    auto baseCCRow = area.removeFromTop (30);
    baseCCLabel.setBounds (baseCCRow.removeFromLeft (90));
    baseCCRow.removeFromLeft (5);
    baseCCBox.setBounds (baseCCRow.removeFromLeft (100));
    area.removeFromTop (25);

    mappingHelperLabel.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);

    // The block of six is centred in the whole window, margins ignored. Only the top of each
    // row's slice is used, so buttons and indicators keep their size however short the window.
    const auto x0 = (getWidth() - 445) / 2;

    for (int row = 0; row < 2; ++row)
    {
        const auto y = area.removeFromTop (48).getY();

        for (int column = 0; column < 6; ++column)
        {
            const auto i = 6 * row + column;
            const auto x = x0 + 75 * column;
            pitchClassButtons[i]->setBounds (x, y, 70, 35);
            pitchClassIndicators[i]->setBounds (x, y + 37, 70, 8);
        }

        area.removeFromTop (5);
    }

    statusLabel.setBounds (area.removeFromBottom (25));
}

//==============================================================================
void TessalineEditor::timerCallback()
{
    updateStatusText();

    // Every colour is set on every tick; setColour ignores an unchanged one, so an idle window
    // repaints nothing.
    for (int i = 0; i < pitchClassIndicators.size(); ++i)
        pitchClassIndicators[i]->setColour (juce::Label::backgroundColourId,
                                            processorRef.isPitchClassActive (i) ? indicatorOnColour
                                                                                : indicatorOffColour);
}

void TessalineEditor::updateStatusText()
{
    // The names are copies taken under the processor's selection lock, so a restore on another
    // thread can never hand this line half a name.
    const auto inputName = processorRef.getMidiInputName();
    const auto outputName = processorRef.getMidiOutputName();

    juce::String text;

    if (inputName.isNotEmpty())
        text << "IN: " << inputName << " Ch" << processorRef.getInputChannel();

    if (outputName.isNotEmpty())
    {
        if (text.isNotEmpty())
            text << " | ";

        text << "OUT: " << outputName << " Ch" << processorRef.getOutputChannel();
    }

    if (text.isEmpty())
        text = "No MIDI devices selected";

    statusLabel.setText (text, juce::dontSendNotification);
}
