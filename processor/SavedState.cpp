#include "SavedState.h"

#include <expat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>

namespace
{
using SavedState::Attributes;

//==============================================================================
static_assert (std::is_same_v<XML_Char, char>, "Expat must hand over UTF-8 text");

/** One Expat parse of a state text, collecting the root element's attributes.

    Expat checks well-formedness and UTF-8, resolves references and does not recurse per nesting
    level. A document type declaration stops the parse, so no entity is ever declared or
    expanded; the end of the root element stops it too, so whatever follows is never looked at.
*/
class StateTextReader
{
public:
    /** The root element's attributes, or nothing when the text is not read to its root element's end. */
    static std::optional<Attributes> read (const char* text, int length)
    {
        const std::unique_ptr<XML_ParserStruct, ParserFree> parser (XML_ParserCreate ("UTF-8"));

        if (parser == nullptr)
            return std::nullopt;

        StateTextReader reader (parser.get());
        XML_SetUserData (parser.get(), &reader);
        XML_SetElementHandler (parser.get(), startElement, endElement);
        XML_SetStartDoctypeDeclHandler (parser.get(), startDoctype);
        XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

        // Only the stop at the root element's end counts: any other error, a text cut off or a
        // stop at a doctype included, reads as nothing.
        if (XML_Parse (parser.get(), text, length, XML_TRUE) != XML_STATUS_ERROR ||
            XML_GetErrorCode (parser.get()) != XML_ERROR_ABORTED || !reader.rootEnded)
            return std::nullopt;

        return std::move (reader.rootAttributes);
    }

private:
    struct ParserFree
    {
        void operator() (XML_Parser p) const { XML_ParserFree (p); }
    };

    explicit StateTextReader (XML_Parser p) : parser (p) {}

    static void XMLCALL startElement (void* userData, const XML_Char*, const XML_Char** attributes)
    {
        auto& reader = *static_cast<StateTextReader*> (userData);

        if (reader.depth++ == 0)
            for (auto* a = attributes; *a != nullptr; a += 2)
                reader.rootAttributes.emplace (a[0], a[1]);
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& reader = *static_cast<StateTextReader*> (userData);

        if (--reader.depth == 0)
        {
            reader.rootEnded = true;
            XML_StopParser (reader.parser, XML_FALSE);
        }
    }

    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        XML_StopParser (static_cast<StateTextReader*> (userData)->parser, XML_FALSE);
    }

    const XML_Parser parser;
    Attributes rootAttributes;
    size_t depth = 0;
    bool rootEnded = false;
};

//==============================================================================
// atoi's reading of a number text, saturating at the ends of the int range instead of
// overflowing: leading white space, an optional sign, then decimal digits up to the first
// other character; no digits give 0.
int parseNumber (const std::string& text)
{
    size_t i = 0;

    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;

    const auto negative = i < text.size() && text[i] == '-';

    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;

    constexpr auto limit = static_cast<juce::int64> (std::numeric_limits<int>::max()) + 1;
    juce::int64 magnitude = 0;

    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min (limit, magnitude * 10 + (text[i] - '0'));

    return static_cast<int> (negative ? -magnitude : std::min (magnitude, limit - 1));
}
} // namespace

namespace SavedState
{
std::optional<Attributes> readAttributes (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 stateBlockMagic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8)
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateBlockMagic || length == 0 || length > 0x7fffffffu)
        return std::nullopt;

    const auto* start = bytes + 8;
    const auto* end = start + std::min (static_cast<size_t> (length), static_cast<size_t> (sizeInBytes - 8));
    return StateTextReader::read (start, static_cast<int> (std::find (start, end, '\0') - start));
}

juce::String text (const Attributes& attributes, const char* name)
{
    const auto found = attributes.find (name);
    return found != attributes.end() ? juce::String::fromUTF8 (found->second.data(), (int) found->second.size())
                                     : juce::String();
}

int number (const Attributes& attributes, const char* name, int fallback)
{
    const auto found = attributes.find (name);
    return found != attributes.end() ? parseNumber (found->second) : fallback;
}
} // namespace SavedState
