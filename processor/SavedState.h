#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>

/** Reading the processor's saved state: the block that juce::AudioProcessor::copyXmlToBinary
    writes (magic number, text length, XML text, zero byte) holding one element whose
    attributes are the settings.
*/
namespace SavedState
{
using Attributes = std::map<std::string, std::string>;

/** The root element's attributes, references resolved; nothing when the data is not a state
    block holding one complete, well-formed element (a document type declaration or a repeated
    attribute included). The text is taken as long as the length field says or the data
    reaches, up to its first zero byte, and read as UTF-8 whatever its declaration says;
    whatever follows the root element is ignored. References to characters XML forbids, which
    JUCE writes for names holding them (U+0001 to U+001F but tab, line feed and carriage return,
    surrogates, U+FFFE and U+FFFF), read as those characters.
*/
std::optional<Attributes> readAttributes (const void* data, int sizeInBytes);

/** The attribute's text; empty when it is absent. */
juce::String text (const Attributes& attributes, const char* name);

/** The attribute's text read as atoi reads a number, saturating at the ends of the int range
    instead of overflowing; the fallback when the attribute is absent.
*/
int number (const Attributes& attributes, const char* name, int fallback);
} // namespace SavedState
