#include "SavedState.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
using SavedState::Attributes;

//==============================================================================
/** Reads the attributes of the root element of a state block's XML text.

    A text is read only when it is valid UTF-8 and, up to the end of its root element, one
    complete element of plain XML: comments and processing instructions (the declaration among
    them) before it, quoted attributes, and inside it child elements, text, comments, CDATA
    sections and the five named and the numeric character references. A DTD is refused. Any
    other text, one cut off before its root element ends included, reads as nothing; whatever
    follows the root element is ignored.

    Hosts hand back whatever their project files hold, so this is one forward pass that counts
    nesting instead of recursing and never looks past the text's end: no text, however large,
    deep or hostile, can overflow the stack, read outside it or take more than linear time.
    JUCE's own parser does not promise that: it steps past the terminating zero after a broken
    UTF-8 sequence, recurses once per nesting level, expands DTD entities without limit, grows
    attribute values in quadratic time and accepts a start tag cut off after a whole attribute.
*/
class StateTextReader
{
public:
    /** The root element's attributes with their references resolved, the first of each name. */
    static std::optional<Attributes> read (std::string text)
    {
        StateTextReader reader (std::move (text));

        if (!isValidUtf8 (reader.text) || !reader.readDocument())
            return std::nullopt;

        return std::move (reader.rootAttributes);
    }

private:
    explicit StateTextReader (std::string t) : text (std::move (t)) {}

    // Strict UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing above
    // U+10FFFF, and every sequence complete.
    static bool isValidUtf8 (const std::string& s)
    {
        static constexpr juce::uint32 leadMasks[] = {0x7f, 0x1f, 0x0f, 0x07};
        static constexpr juce::uint32 smallest[] = {0, 0x80, 0x800, 0x10000};

        for (size_t i = 0; i < s.size();)
        {
            const auto lead = static_cast<unsigned char> (s[i]);
            const size_t extra = lead < 0x80   ? 0
                                 : lead < 0xc0 ? 4
                                 : lead < 0xe0 ? 1
                                 : lead < 0xf0 ? 2
                                 : lead < 0xf5 ? 3
                                               : 4;

            if (extra > 3 || extra >= s.size() - i)
                return false;

            auto c = lead & leadMasks[extra];

            for (size_t k = 1; k <= extra; ++k)
            {
                const auto next = static_cast<unsigned char> (s[i + k]);

                if ((next & 0xc0) != 0x80)
                    return false;

                c = (c << 6) | (next & 0x3fu);
            }

            if (c < smallest[extra] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    bool readDocument()
    {
        for (;;)
        {
            skipSpace();

            if (!lookingAt ("<!--") && !lookingAt ("<?"))
                break;

            if (!skipCommentOrInstruction())
                return false;
        }

        auto isEmptyTag = false;

        if (!skip ("<") || !readTag (&rootAttributes, isEmptyTag))
            return false;

        for (size_t depth = isEmptyTag ? 0 : 1; depth > 0;)
        {
            auto ok = true;

            if (atEnd())
                return false;

            if (lookingAt ("<!--") || lookingAt ("<?"))
            {
                ok = skipCommentOrInstruction();
            }
            else if (skip ("<![CDATA["))
            {
                ok = skipPast ("]]>");
            }
            else if (skip ("</"))
            {
                ok = skipName();
                skipSpace();
                ok = ok && skip (">");
                --depth;
            }
            else if (skip ("<"))
            {
                ok = readTag (nullptr, isEmptyTag);

                if (!isEmptyTag)
                    ++depth;
            }
            else if (lookingAt ("&"))
            {
                ok = readReference (nullptr);
            }
            else
            {
                ++pos;
            }

            if (!ok)
                return false;
        }

        return true;
    }

    // After the '<': the name, the attributes, and "/>" or ">".
    bool readTag (Attributes* attributes, bool& isEmptyTag)
    {
        if (!skipName())
            return false;

        for (;;)
        {
            skipSpace();

            if (skip ("/>"))
            {
                isEmptyTag = true;
                return true;
            }

            if (skip (">"))
            {
                isEmptyTag = false;
                return true;
            }

            const auto nameStart = pos;

            if (!skipName())
                return false;

            auto name = text.substr (nameStart, pos - nameStart);
            skipSpace();

            if (!skip ("="))
                return false;

            skipSpace();
            std::string value;

            if (!readQuotedValue (attributes != nullptr ? &value : nullptr))
                return false;

            if (attributes != nullptr)
                attributes->emplace (std::move (name), std::move (value));
        }
    }

    bool readQuotedValue (std::string* value)
    {
        if (!lookingAt ("\"") && !lookingAt ("'"))
            return false;

        const auto quote = text[pos++];

        for (;;)
        {
            if (atEnd() || text[pos] == '<')
                return false;

            if (text[pos] == quote)
            {
                ++pos;
                return true;
            }

            if (text[pos] == '&')
            {
                if (!readReference (value))
                    return false;
            }
            else
            {
                if (value != nullptr)
                    value->push_back (text[pos]);

                ++pos;
            }
        }
    }

    bool readReference (std::string* value)
    {
        static constexpr std::pair<const char*, char> named[] = {{"&amp;", '&'},
                                                                 {"&lt;", '<'},
                                                                 {"&gt;", '>'},
                                                                 {"&quot;", '"'},
                                                                 {"&apos;", '\''}};

        for (const auto& [reference, character] : named)
        {
            if (skip (reference))
            {
                if (value != nullptr)
                    value->push_back (character);

                return true;
            }
        }

        const auto isHex = skip ("&#x");

        if (!isHex && !skip ("&#"))
            return false;

        // Saturates just above the last code point, so any number of leading zeros reads well
        // and nothing overflows.
        constexpr juce::uint32 tooLarge = 0x110000;
        juce::uint32 code = 0;
        auto digits = 0;

        for (; !atEnd() && text[pos] != ';'; ++pos, ++digits)
        {
            const auto c = static_cast<juce::juce_wchar> (static_cast<unsigned char> (text[pos]));
            const auto digit =
                isHex ? juce::CharacterFunctions::getHexDigitValue (c) : (c >= '0' && c <= '9' ? c - '0' : -1);

            if (digit < 0)
                return false;

            code = std::min (tooLarge, code * (isHex ? 16u : 10u) + static_cast<juce::uint32> (digit));
        }

        if (digits == 0 || !skip (";") || code == 0 || code == tooLarge)
            return false;

        if (value != nullptr)
        {
            char bytes[8] = {};
            juce::CharPointer_UTF8 (bytes).write (static_cast<juce::juce_wchar> (code));
            value->append (bytes);
        }

        return true;
    }

    // Letters, digits, '_', '-', ':', '.' and every character beyond ASCII: decided byte by
    // byte, the same whatever locale the host has set.
    bool skipName()
    {
        const auto start = pos;

        while (!atEnd() && isNameByte (static_cast<unsigned char> (text[pos])))
            ++pos;

        return pos > start;
    }

    static bool isNameByte (unsigned char b)
    {
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-' ||
               b == ':' || b == '.' || b >= 0x80;
    }

    bool skipCommentOrInstruction()
    {
        if (skip ("<!--"))
            return skipPast ("-->");

        return skip ("<?") && skipPast ("?>");
    }

    bool skipPast (const char* end)
    {
        const auto found = text.find (end, pos);

        if (found == std::string::npos)
            return false;

        pos = found + std::strlen (end);
        return true;
    }

    void skipSpace()
    {
        while (!atEnd() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    bool lookingAt (const char* s) const { return text.compare (pos, std::strlen (s), s) == 0; }

    bool skip (const char* s)
    {
        if (!lookingAt (s))
            return false;

        pos += std::strlen (s);
        return true;
    }

    bool atEnd() const { return pos == text.size(); }

    const std::string text;
    size_t pos = 0;
    Attributes rootAttributes;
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
    return StateTextReader::read (std::string (start, std::find (start, end, '\0')));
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
