#include "SavedState.h"

#include <expat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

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
    static std::optional<Attributes> read (std::string_view text)
    {
        const std::unique_ptr<XML_ParserStruct, ParserFree> parser (XML_ParserCreate ("UTF-8"));

        if (parser == nullptr || text.size() > (size_t) std::numeric_limits<int>::max())
            return std::nullopt;

        StateTextReader reader (parser.get());
        XML_SetUserData (parser.get(), &reader);
        XML_SetElementHandler (parser.get(), startElement, endElement);
        XML_SetStartDoctypeDeclHandler (parser.get(), startDoctype);
        XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

        // Only the stop at the root element's end counts: any other error, a text cut off or a
        // stop at a doctype included, reads as nothing.
        if (XML_Parse (parser.get(), text.data(), (int) text.size(), XML_TRUE) != XML_STATUS_ERROR ||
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
/*  JUCE writes every character of a name that is not printable ASCII as a numeric reference,
    those XML forbids included: controls such as U+0001, surrogates, U+FFFE and U+FFFF. Expat
    rightly refuses such references, so before it sees the text each one becomes two characters
    it takes, the escape character U+F0000 followed by U+100000 plus the forbidden code point, and
    the attribute values get the characters back after parsing. The escape character met anywhere
    else, raw or as a reference, is doubled, so no text can pass one character off as another.
    Nothing else is rewritten, and a text with neither goes to Expat as it is.
*/
namespace ForbiddenReferences
{
constexpr juce::uint32 escapeCharacter = 0xf0000;
constexpr juce::uint32 carrierBase = 0x100000;
constexpr std::string_view rawEscape ("\xf3\xb0\x80\x80");

bool isForbidden (juce::uint32 c)
{
    return (c >= 0x1 && c <= 0x8) || c == 0xb || c == 0xc || (c >= 0xe && c <= 0x1f) || (c >= 0xd800 && c <= 0xdfff) ||
           c == 0xfffe || c == 0xffff;
}

// As JUCE encodes a character, surrogates included.
void append (std::string& text, juce::uint32 c)
{
    char bytes[4];
    juce::CharPointer_UTF8 end (bytes);
    end.write ((juce::juce_wchar) c);
    text.append (bytes, end.getAddress());
}

// The code point of the character reference at the start of the text and the reference's length;
// a length of 0 when no complete reference starts there. Code points beyond Unicode read as 0x110000.
std::pair<juce::uint32, size_t> referenceAt (std::string_view text)
{
    if (text.substr (0, 2) != "&#")
        return {0, 0};

    const auto hex = text.size() > 2 && text[2] == 'x';
    const auto digits = hex ? size_t (3) : size_t (2);
    auto end = digits;
    juce::uint32 codePoint = 0;

    for (; end < text.size(); ++end)
    {
        const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[end])
                               : (text[end] >= '0' && text[end] <= '9' ? text[end] - '0' : -1);

        if (digit < 0)
            break;

        codePoint = std::min<juce::uint32> (codePoint * (hex ? 16 : 10) + (juce::uint32) digit, 0x110000);
    }

    if (end == digits || end == text.size() || text[end] != ';')
        return {0, 0};

    return {codePoint, end + 1};
}

// The text with its forbidden references escaped; nothing when it needs no escaping.
std::optional<std::string> escape (std::string_view text)
{
    std::optional<std::string> escaped;
    size_t copied = 0;

    for (size_t i = 0; i < text.size();)
    {
        const auto [codePoint, length] = text.substr (i, rawEscape.size()) == rawEscape
                                             ? std::pair (escapeCharacter, rawEscape.size())
                                             : referenceAt (text.substr (i));

        if (length == 0 || (codePoint != escapeCharacter && !isForbidden (codePoint)))
        {
            ++i;
            continue;
        }

        if (!escaped.has_value())
            escaped.emplace();

        escaped->append (text.substr (copied, i - copied));
        append (*escaped, escapeCharacter);
        append (*escaped, codePoint == escapeCharacter ? escapeCharacter : carrierBase + codePoint);
        i += length;
        copied = i;
    }

    if (escaped.has_value())
        escaped->append (text.substr (copied));

    return escaped;
}

// An attribute value as escape() wrote it, parsed, back with the characters it stood for: every
// escape character there is followed by a second, which is either another one or a carrier.
std::string unescape (const std::string& value)
{
    std::string result;

    for (size_t i = 0; i < value.size();)
    {
        if (value.compare (i, rawEscape.size(), rawEscape) != 0 || i + 2 * rawEscape.size() > value.size())
        {
            result += value[i++];
            continue;
        }

        const auto second = (juce::uint32) juce::CharPointer_UTF8 (value.data() + i + rawEscape.size()).getAndAdvance();
        append (result, second == escapeCharacter ? escapeCharacter : second - carrierBase);
        i += 2 * rawEscape.size();
    }

    return result;
}
} // namespace ForbiddenReferences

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
    const std::string_view text (start, static_cast<size_t> (std::find (start, end, '\0') - start));
    const auto escaped = ForbiddenReferences::escape (text);

    if (!escaped.has_value())
        return StateTextReader::read (text);

    auto attributes = StateTextReader::read (*escaped);

    if (attributes.has_value())
        for (auto& attribute : *attributes)
            attribute.second = ForbiddenReferences::unescape (attribute.second);

    return attributes;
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
