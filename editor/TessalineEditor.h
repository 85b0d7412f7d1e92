#pragma once

#include "TessalineProcessor.h"

class TessalineEditor : public juce::AudioProcessorEditor
{
public:
    explicit TessalineEditor (TessalineProcessor& p) : AudioProcessorEditor (p) { setSize (500, 400); }
};
