#pragma once

#include <juce_graphics/juce_graphics.h>

// JUCE 8 describes a font with juce::FontOptions, JUCE 7 only with juce::Font. On JUCE 7 this
// small stand-in lets the editor read as JUCE 8 code: it becomes the juce::Font of the same
// height and style wherever a font is expected.
#if JUCE_MAJOR_VERSION < 8
namespace juce
{
struct FontOptions
{
    FontOptions (float fontHeight, int fontStyleFlags) : height (fontHeight), styleFlags (fontStyleFlags) {}

    operator Font() const { return Font (height, styleFlags); }

    float height;
    int styleFlags;
};
} // namespace juce
#endif
