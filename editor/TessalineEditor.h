#pragma once

#include "FontOptions.h"
#include "TessalineProcessor.h"

//==============================================================================
/** The plug-in's fixed 500 by 400 window: device, channel and base-controller selectors, twelve
    mapping-helper buttons with a pitch-class indicator under each, and a status line.

    The selectors are filled once, when the window opens; only the status line and the
    indicators follow the processor afterwards, polled every 100 ms.
*/
class TessalineEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit TessalineEditor (TessalineProcessor& p);
    ~TessalineEditor() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    void refreshDeviceLists();
    void updateStatusText();

    TessalineProcessor& processorRef;

    juce::Label midiInputLabel;
    juce::ComboBox midiInputBox;
    juce::Label inputChannelLabel;
    juce::ComboBox inputChannelBox;

    juce::Label midiOutputLabel;
    juce::ComboBox midiOutputBox;
    juce::Label outputChannelLabel;
    juce::ComboBox outputChannelBox;

    juce::Label baseCCLabel;
    juce::ComboBox baseCCBox;

    juce::Label mappingHelperLabel;
    juce::OwnedArray<juce::TextButton> pitchClassButtons;
    juce::Label statusLabel;
    juce::OwnedArray<juce::Label> pitchClassIndicators;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalineEditor)
};
