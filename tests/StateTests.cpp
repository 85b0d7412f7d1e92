/*
 * Tests the processor's saved-state format: a header block around an XML text, written by
 * getStateInformation and read back by setStateInformation and SavedState. Helpers build raw
 * blocks byte by byte, save into strings and restore from them, so each test can compare exact
 * bytes and the five settings that Settings gathers. Devices come from an InMemoryMidiService,
 * whose open counts and handle counts show whether a restore touched a device. The tests cover the
 * exact default bytes, escaping and round trips of names, atoi-like number reading, rejection of
 * broken data without any change, tolerated extras, device replacement, the order of opens, and
 * hostile input.
 */
#include "InMemoryMidiService.h"
#include "SavedState.h"
#include "TessalineProcessor.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
constexpr auto intMin = std::numeric_limits<int>::min();
constexpr auto intMax = std::numeric_limits<int>::max();

// The trailing space is part of the saved format, so exact comparisons of saved text depend on it.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

// A state block around a text: the magic number, the length field (the text's length unless
// given), the text and, unless left off, the terminating zero byte.
std::string blockOf (const std::string& text, juce::int64 length = -1, bool terminated = true)
{
    // A negative length means the text's own size; any other value is truncated to 32 bits, so
    // 0xffffffff and 0x80000000 pass through as written.
    const auto field = static_cast<juce::uint32> (length < 0 ? (juce::int64) text.size() : length);
    std::string block ("VC2!");

    // The length is written low byte first: a length of 130 gives the bytes 0x82 0 0 0.
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back (static_cast<char> ((field >> shift) & 0xff));

    // The terminating zero is never counted in the length field, so a default block is 8 + text +
    // 1 bytes.
    return block + text + (terminated ? std::string (1, '\0') : std::string());
}

std::string stateText (const std::string& attributes)
{
    return declaration + "<TessalineState " + attributes + "/>";
}

// Copies the whole MemoryBlock, including any trailing zero, so comparisons see every byte the
// processor wrote.
std::string saved (TessalineProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The size is passed as int, as setStateInformation takes it; test data stays far below that
// limit.
void restore (TessalineProcessor& processor, const std::string& block)
{
    processor.setStateInformation (block.data(), (int) block.size());
}

//==============================================================================
struct Settings
{
    juce::String input, output;
    int inputChannel, outputChannel, baseCC;

    bool operator== (const Settings& other) const
    {
        return input == other.input && output == other.output && inputChannel == other.inputChannel &&
               outputChannel == other.outputChannel && baseCC == other.baseCC;
    }

    // Lets gtest print both sides of a failed comparison readably.
    friend std::ostream& operator<< (std::ostream& out, const Settings& s)
    {
        return out << "{in \"" << s.input << "\", out \"" << s.output << "\", " << s.inputChannel << ", "
                   << s.outputChannel << ", " << s.baseCC << "}";
    }
};

Settings settingsOf (const TessalineProcessor& processor)
{
    return {processor.getMidiInputName(),
            processor.getMidiOutputName(),
            processor.getInputChannel(),
            processor.getOutputChannel(),
            processor.getBaseCC()};
}

//==============================================================================
class StateTest : public ::testing::Test
{
protected:
    // Devices open and settings away from the defaults, so that a restore that wrongly
    // changes anything shows.
    void openDevicesAndMoveSettings()
    {
        // Every value differs from the defaults (empty names, channels 7 and 8, base CC 20), so a
        // restore that falls back to a default is caught.
        processor.selectMidiInput ("Keys");
        processor.selectMidiOutput ("Synth Out");
        processor.setInputChannel (2);
        processor.setOutputChannel (3);
        processor.setBaseCC (50);
    }

    // Must match what openDevicesAndMoveSettings sets; tests compare against it after a restore
    // that should change nothing.
    const Settings moved{"Keys", "Synth Out", 2, 3, 50};

    // Members initialise in declaration order, so both devices exist in the service before the
    // processor is built on it.
    InMemoryMidiService service;
    const juce::String keysId = service.addInput ("Keys");
    const juce::String synthId = service.addOutput ("Synth Out");
    TessalineProcessor processor{service};
};

//==============================================================================
TEST_F (StateTest, DefaultsSaveTheExactBlockEveryTimeAndIntoAnyMemoryBlock)
{
    // A fresh processor saves empty names, channels 7 and 8 and base CC 20.
    const std::string text = declaration + R"(<TessalineState midiInput="" midiOutput="" inputChannel="7" )"
                                           R"(outputChannel="8" baseCC="20"/>)";
    // The length byte 0x82 below is 130, so this check keeps the hand-written header in step with
    // the text.
    ASSERT_EQ (text.size(), 130u);
    const auto expected = std::string ("\x56\x43\x32\x21\x82\x00\x00\x00", 8) + text + std::string (1, '\0');

    EXPECT_EQ (saved (processor), expected);
    EXPECT_EQ (saved (processor), expected);

    // A block that already holds 1000 bytes of 0xaa must come back as exactly the expected bytes,
    // so the save replaces the contents and the size instead of appending to them or leaving old
    // bytes behind.
    juce::MemoryBlock used (1000);
    used.fillWith (0xaa);
    processor.getStateInformation (used);
    EXPECT_EQ (std::string ((const char*) used.getData(), used.getSize()), expected);
}

TEST_F (StateTest, NamesAreEscapedInPureAsciiAndRestoredExactly)
{
    const struct
    {
        const char* name; // UTF-8
        const char* written;
    } cases[]{
        {"Keys & Pads", "Keys &amp; Pads"},
        {"Say \"hi\"", "Say &quot;hi&quot;"},
        {"<in>", "&lt;in&gt;"},
        {"a^b`c", "a&#94;b&#96;c"},
        {"Caf\xc3\xa9", "Caf&#233;"},
        {"a\tb\nc\rd\x7f", "a&#9;b&#10;c&#13;d&#127;"},
        {"\xf0\x9f\x8e\xb9 Piano", "&#127929; Piano"},
        {" .,;:-()_+=?!$#@[]/|*%~{}'\\", " .,;:-()_+=?!$#@[]/|*%~{}'\\"},
        // Characters XML forbids even as references, which JUCE writes all the same.
        {"a\x01"
         "b",
         "a&#1;b"},
        {"Esc\x1b", "Esc&#27;"},
        {"\x1f\x0b\x0c\x08", "&#31;&#11;&#12;&#8;"},
        {"\xef\xbf\xbe \xef\xbf\xbf", "&#65534; &#65535;"},
        {"\xed\xa0\x80 \xed\xbf\xbf", "&#55296; &#57343;"},          // lone surrogates
        {"\xed\xa0\xbc\xed\xbe\xb9", "&#55356;&#57273;"},            // a surrogate pair held as two characters
        {"\xf3\xb0\x80\x80", "&#983040;"},                           // the character the restore escapes with
        {"\xf3\xb0\x80\x80\xf4\x80\x80\x81", "&#983040;&#1048577;"}, // and what it escapes U+0001 to
        {"\xf4\x8f\xbf\xbf", "&#1114111;"},
        {"&#1; &#x1b;", "&amp;#1; &amp;#x1b;"},
    };

    // Each case gets its own service and processors, so the devices named by one case never exist
    // in another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String::fromUTF8 (c.name);
        InMemoryMidiService devices;
        devices.addInput (name);
        devices.addOutput (name);

        TessalineProcessor original (devices);
        original.selectMidiInput (name);
        original.selectMidiOutput (name);
        // Stops the case if selection failed, since the saved bytes would then not contain the
        // name under test.
        ASSERT_EQ (original.getMidiInputName(), name);

        const std::string written (c.written);
        const auto block = saved (original);
        // Both names get the same escaping, and the numbers stay at their defaults.
        EXPECT_EQ (block,
                   blockOf (stateText ("midiInput=\"" + written + "\" midiOutput=\"" + written +
                                       R"(" inputChannel="7" outputChannel="8" baseCC="20")")));

        TessalineProcessor restored (devices);
        restore (restored, block);
        EXPECT_EQ (settingsOf (restored), settingsOf (original));
        // Saving the restored processor must reproduce the block byte for byte, not just equal
        // settings.
        EXPECT_EQ (saved (restored), block);
    }
}

// A name of 1 to 12 characters from everything JUCE can hold and write (U+0001 to U+10FFFF,
// surrogates included), drawn mostly from the characters that need care: controls, markup,
// surrogates, noncharacters and the private-use characters the restore escapes with.
juce::String randomName (juce::Random& random)
{
    // A range is picked uniformly and then a character within it, so each narrow range gets about
    // a tenth of the draws; the last two wide ranges cover the rest of the code space.
    const std::pair<juce::juce_wchar, juce::juce_wchar> ranges[]{
        {0x1, 0x1f},
        {0x20, 0x7f},
        {0xd800, 0xdfff},
        {0xfffe, 0xffff},
        {0xf0000, 0xf0001},
        {0x100001, 0x10001f},
        {0x10d800, 0x10dfff},
        {0x10fffe, 0x10ffff},
        {0x80, 0xffff},
        {0x1, 0x10ffff},
    };

    // nextInt (12) yields 0 to 11, so names have 1 to 12 characters.
    std::vector<juce::juce_wchar> characters ((size_t) (1 + random.nextInt (12)));

    for (auto& c : characters)
    {
        const auto& range = ranges[random.nextInt ((int) std::size (ranges))];
        // The + 1 makes both ends of a range reachable: for {0xfffe, 0xffff}, nextInt (2) gives
        // either character.
        c = range.first + (juce::juce_wchar) random.nextInt ((int) (range.second - range.first + 1));
    }

    // CharPointer_UTF32 reads up to a zero, so the terminator is appended after the random
    // characters.
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

// Lists each character as "U+hex " so a failing name can be reported without printing raw control
// characters.
std::string codePointsOf (const juce::String& name)
{
    std::string result;

    for (auto p = name.getCharPointer(); !p.isEmpty();)
        result += "U+" + juce::String::toHexString ((int) p.getAndAdvance()).toUpperCase().toStdString() + " ";

    return result;
}

TEST (StateRoundTrip, AnyNamesJuceCanWriteComeBackExactlyWithTheNumbers)
{
    // Names byte for byte: one that came back differently encoded would not name the same device.
    const auto exactly = [] (const Settings& s) {
        return std::make_tuple (s.input.toStdString(),
                                s.output.toStdString(),
                                s.inputChannel,
                                s.outputChannel,
                                s.baseCC);
    };

    InMemoryMidiService service;
    // A fixed seed makes the 3000 names the same on every run, so a mismatch can be reproduced.
    juce::Random random (20240611);
    int rounds = 0, mismatches = 0;
    std::string firstMismatch;

    for (; rounds < 3000; ++rounds)
    {
        const auto inputName = randomName (random), outputName = randomName (random);
        // The service is local to this test; the two devices are removed at the end of each round
        // so the lists do not grow with every round.
        const auto input = service.addInput (inputName), output = service.addOutput (outputName);

        TessalineProcessor original (service);
        original.selectMidiInput (inputName);
        original.selectMidiOutput (outputName);
        // Channels are drawn from 1 to 16 and the base CC from 0 to 119.
        original.setInputChannel (1 + random.nextInt (16));
        original.setOutputChannel (1 + random.nextInt (16));
        original.setBaseCC (random.nextInt (120));
        // ASSERT ends the test if a random name could not be selected, since the round trip would
        // then test nothing.
        ASSERT_EQ (original.getMidiInputName().toStdString(), inputName.toStdString());
        ASSERT_EQ (original.getMidiOutputName().toStdString(), outputName.toStdString());

        const auto block = saved (original);
        TessalineProcessor restored (service);
        restore (restored, block);

        // Mismatches are counted instead of failing each round, and only the first is described,
        // so one failure message sums up all rounds.
        if (exactly (settingsOf (restored)) != exactly (settingsOf (original)) || saved (restored) != block)
            if (mismatches++ == 0)
                firstMismatch = "input " + codePointsOf (inputName) + "output " + codePointsOf (outputName);

        service.removeInput (input);
        service.removeOutput (output);
    }

    EXPECT_EQ (mismatches, 0) << "of " << rounds << " round trips; the first: " << firstMismatch;
}

// Texts written by other hands: references to the characters XML forbids, in either form, and the
// restore's own escape character, raw or as a reference, read as exactly the characters they name.
TEST (StateRoundTrip, ReferencesToCharactersXmlForbidsReadAsThoseCharacters)
{
    const auto escape = std::string ("\xf3\xb0\x80\x80"); // U+F0000

    const struct
    {
        std::string written, name; // UTF-8
    } cases[]{
        {"&#x1;&#x1B;&#x1b;&#0000027;", "\x01\x1b\x1b\x1b"},
        {"&#xd800;&#xDC00;&#xFFFE;&#65535;", "\xed\xa0\x80\xed\xb0\x80\xef\xbf\xbe\xef\xbf\xbf"},
        {"&#9;&#10;&#13;\t\n", "\t\n\r  "},
        {escape, escape},
        {escape + "\xf4\x80\x80\x81", escape + "\xf4\x80\x80\x81"}, // not read as U+0001
        {"&#xf0000;&#x100001;", escape + "\xf4\x80\x80\x81"},
        {escape + "&#1;" + escape + escape + "&#983040;", escape + "\x01" + escape + escape + escape},
        {"&amp;#1;", "&#1;"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.written);
        // inputChannel starts with a reference to ESC, which checks that references are expanded
        // in number texts as well as in names.
        const auto block = blockOf (stateText ("midiInput=\"" + c.written + "\" inputChannel=\"&#x1B;3\""));
        // readAttributes returns no value for data it refuses; here every case must parse.
        const auto attributes = SavedState::readAttributes (block.data(), (int) block.size());
        ASSERT_TRUE (attributes.has_value());
        EXPECT_EQ (attributes->at ("midiInput"), c.name);
        EXPECT_EQ (attributes->at ("inputChannel"), std::string ("\x1b") + "3");
        // Like atoi, reading stops at the leading ESC character and yields 0; the default 7 is
        // unused because the attribute is present.
        EXPECT_EQ (SavedState::number (*attributes, "inputChannel", 7), 0);
    }
}

TEST_F (StateTest, NumberTextsReadAsAtoiWouldWithoutClampAndSaveAsRead)
{
    const struct
    {
        const char* text;
        int value;
    } cases[]{
        {"3", 3},
        {"99", 99},
        {"0", 0},
        {"-5", -5},
        {"200", 200},
        {"12abc", 12},
        {"+5", 5},
        {"   42", 42},
        {"\t\n\r&#9;&#10;&#13; 6", 6}, // literal white space reads as spaces, references as themselves
        {"7.9", 7},
        {"007", 7},
        {"abc", 0},
        {"0x10", 0},
        {"", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"\xc2\xa0"
         "5",
         0}, // a no-break space is not white space to atoi
        {"2147483647", intMax},
        {"-2147483648", intMin},
        {"2147483648", intMax},
        {"-2147483649", intMin},
        {"99999999999999999999999999", intMax},
        {"-99999999999999999999999999", intMin},
    };

    // Each attribute is tried alone with every text, so the other two keep their defaults in the
    // expected settings.
    for (const auto* attribute : {"inputChannel", "outputChannel", "baseCC"})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (attribute) + "=\"" + c.text + "\"");
            // A fresh processor per case keeps one case's value from carrying into the next.
            TessalineProcessor fresh (service);
            restore (fresh, blockOf (stateText (std::string (attribute) + "=\"" + c.text + "\"")));

            const auto expected = Settings{"",
                                           "",
                                           attribute == std::string ("inputChannel") ? c.value : 7,
                                           attribute == std::string ("outputChannel") ? c.value : 8,
                                           attribute == std::string ("baseCC") ? c.value : 20};
            EXPECT_EQ (settingsOf (fresh), expected);

            // The save writes the value as read, in decimal and unclamped: "12abc" is saved as 12,
            // "200" as 200, and "99999999999999999999999999" as 2147483647.
            const auto number = std::to_string (c.value);
            EXPECT_NE (saved (fresh).find (std::string (attribute) + "=\"" + number + "\""), std::string::npos);
        }
    }
}

TEST_F (StateTest, DataThatIsNotACompleteStateChangesNothing)
{
    // References to characters XML forbids are in it, so that cuts through them are tried too.
    const auto valid = blockOf (stateText (R"(midiInput="Keys&#1;&#xfffe;" midiOutput="Synth Out" inputChannel="1" )"
                                           R"(outputChannel="1" baseCC="1")"));
    // The text between the 8-byte header and the terminating zero.
    const auto text = valid.substr (8, valid.size() - 9);

    const struct
    {
        std::string data, meaning;
    } cases[]{
        {"", "no data"},
        {valid.substr (0, 8), "the header alone"},
        {"VC2\"" + valid.substr (4), "another magic number"},
        {blockOf (text, 0), "length field 0"},
        {blockOf (text, 0x80000000), "length field with its top bit set"},
        {blockOf (text, 0xffffffff), "length field -1"},
        {blockOf (""), "empty text"},
        {blockOf (std::string (1, '\0') + text, (juce::int64) text.size() + 1), "zero byte at offset 8"},
        {blockOf ("   "), "white space only"},
        {blockOf (R"(<?xml version="1.0"?>)"), "declaration only"},
        {blockOf (R"(<TessalineState inputChannel="1">)"), "start tag never closed"},
        {blockOf (R"(<TessalineState inputChannel="1"><child></TessalineState>)"), "child left open"},
        {blockOf (R"(<TessalineState inputChannel="1"><!-- open /></TessalineState>)"), "comment left open"},
        {blockOf (R"(<TessalineState inputChannel="1"><![CDATA[ </TessalineState>)"), "CDATA left open"},
        {blockOf (R"(<TessalineState inputChannel="1"><x></y></TessalineState>)"), "end tag of another name"},
        {blockOf (R"(<TessalineState inputChannel=1/>)"), "unquoted value"},
        {blockOf (R"(<TessalineState inputChannel/>)"), "attribute without value"},
        {blockOf (R"(<TessalineState inputChannel="1'/>)"), "mismatched quotes"},
        {blockOf (R"(<TessalineState midiInput="a<b" inputChannel="1"/>)"), "'<' in a value"},
        {blockOf (R"(<TessalineState midiInput="a&b" inputChannel="1"/>)"), "bare ampersand"},
        {blockOf (R"(<TessalineState midiInput="&nbsp;" inputChannel="1"/>)"), "unknown entity"},
        {blockOf (R"(<TessalineState midiInput="&#x;" inputChannel="1"/>)"), "reference without digits"},
        {blockOf (R"(<TessalineState midiInput="&#0;" inputChannel="1"/>)"), "reference to zero"},
        {blockOf (R"(<TessalineState midiInput="&#1114112;" inputChannel="1"/>)"), "reference beyond Unicode"},
        {blockOf (R"(<TessalineState midiInput="&#12a;" inputChannel="1"/>)"), "letter in a decimal reference"},
        {blockOf (R"(<TessalineState midiInput="&#x1g;" inputChannel="1"/>)"), "non-hex letter in a hex reference"},
        {blockOf (R"(<TessalineState midiInput="&#x41" inputChannel="1"/>)"), "reference without ';'"},
        {blockOf (R"(<TessalineState midiInput="&#1" inputChannel="1"/>)"), "control reference without ';'"},
        {blockOf (R"(<TessalineState midiInput="&#X1;" inputChannel="1"/>)"), "capital X in a reference"},
        {blockOf (R"(<TessalineState midiInput="&#x110000;" inputChannel="1"/>)"), "hex reference beyond Unicode"},
        {blockOf (R"(<TessalineState midiInput="&#4294967297;" inputChannel="1"/>)"), "reference beyond 32 bits"},
        {blockOf (R"(<Tessaline&#1;State inputChannel="1"/>)"), "control reference in a tag name"},
        {blockOf ("<Tessaline\xf3\xb0\x80\x80State inputChannel=\"1\"/>"), "U+F0000 in a tag name"},
        {blockOf (R"(<TessalineState &#1;inputChannel="1"/>)"), "control reference before an attribute"},
        {blockOf (R"(&#1;<TessalineState inputChannel="1"/>)"), "control reference before the element"},
        {blockOf (R"(<TessalineState midiInput="&#1;" inputChannel="1" inputChannel="2"/>)"),
         "attribute repeated beside a control reference"},
        {blockOf (R"(<!DOCTYPE s [<!ENTITY e "&#1;">]><TessalineState inputChannel="1"/>)"),
         "a DTD with a control reference"},
        {blockOf (R"(<TessalineState inputChannel="1" midiInput="Keys" inputChannel="2"/>)"), "attribute repeated"},
        {blockOf (R"(<!DOCTYPE s [<!ENTITY e "1">]><TessalineState inputChannel="&e;"/>)"), "a DTD"},
        {blockOf ("<TessalineState midiInput=\"\xff\" inputChannel=\"1\"/>"), "byte that is never UTF-8"},
        {blockOf ("<TessalineState midiInput=\"\xc3\" inputChannel=\"1\"/>"), "UTF-8 sequence cut short"},
        {blockOf ("<TessalineState midiInput=\"\xc0\xaf\" inputChannel=\"1\"/>"), "overlong UTF-8"},
        {blockOf ("<TessalineState midiInput=\"\xed\xa0\x80\" inputChannel=\"1\"/>"), "UTF-8 surrogate"},
        {blockOf ("<TessalineState midiInput=\"\xf4\x90\x80\x80\" inputChannel=\"1\"/>"), "UTF-8 beyond Unicode"},
        {blockOf ("<TessalineState midiInput=\"\xfc\x80\x80\x80\" inputChannel=\"1\"/>"), "five-byte UTF-8 lead"},
        {blockOf ("<TessalineState inputChannel=\"\t\n\v\f\r 6\"/>"), "control characters in a value"},
        {blockOf ("x" + text), "text before the element"},
    };

    // Each case starts from open devices and moved settings, and must leave them as they were.
    const auto expectNoChange = [this] (const std::string& data)
    {
        // Devices are reselected before every case, and the open counts are read after that, so
        // only opens made by the restore itself would change them.
        openDevicesAndMoveSettings();
        const auto keysOpened = service.timesOpened (keysId), synthOpened = service.timesOpened (synthId);

        restore (processor, data);

        EXPECT_EQ (settingsOf (processor), moved);
        EXPECT_EQ (service.timesOpened (keysId), keysOpened);
        EXPECT_EQ (service.timesOpened (synthId), synthOpened);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meaning);
        expectNoChange (c.data);
    }

    // Every length field that cuts the text short, whether or not the rest of the data is there.
    for (size_t length = 1; length < text.size(); ++length)
    {
        SCOPED_TRACE ("cut after " + text.substr (0, length));
        // Data that stops early while its length field still claims the whole text.
        expectNoChange (valid.substr (0, 8 + length));
        // The whole text present, but a length field that ends it early.
        expectNoChange (blockOf (text, (juce::int64) length));
    }
}

TEST_F (StateTest, TheTextEndsAtTheDataOrTheFirstZeroByteAndTheElementDecides)
{
    // A fresh processor already has empty names, so only the three numbers show whether the
    // restore succeeded.
    const auto text = stateText (R"(midiInput="" midiOutput="" inputChannel="3" outputChannel="4" baseCC="5")");
    const Settings restored{"", "", 3, 4, 5};

    const struct
    {
        std::string data, meaning;
    } cases[]{
        {blockOf (text, 4000, false), "length field beyond the data, no zero byte"},
        {blockOf (text, 4000) + "junk", "length field beyond the data, zero byte then junk"},
        {blockOf (text) + "\x01\x02 data a wrapper appended", "data after the block"},
        {blockOf (text, (juce::int64) text.size() + 3) + "<x", "length field taking in bytes after the zero"},
        {blockOf (text + "<unclosed", 4000, false), "junk after the root element"},
        {blockOf (text + "\xff\xfe", 4000, false), "bytes that are not UTF-8 after the root element"},
        {blockOf (R"(<?xml version="1.0" encoding="UTF-16"?>)" + text.substr (declaration.size())),
         "a declaration naming another encoding"},
        {blockOf ("<Other inputChannel='3' baseCC = \"5\"\toutputChannel='4'></Other>"),
         "another tag, any order, quotes"},
        {blockOf ("<\xc3\x89tat inputChannel=\"3\" outputChannel=\"4\" baseCC=\"5\"/>"), "a tag beyond ASCII"},
        {blockOf ("\n<!-- saved --><?tool x?>\n<State inputChannel=\"3\" outputChannel=\"4\" baseCC=\"5\">"
                  "<a x=\"&#x3C;\">text &amp; &#233;<![CDATA[ <b> ]]><b/><!-- </State> --></a></State>"),
         "comments, instructions, children, text and CDATA"},
        {blockOf ("<State inputChannel=\"3\" outputChannel=\"4\" baseCC=\"5\">&#1;<a x=\"&#xFFFF;\"/>"
                  "<!-- &#1; --><![CDATA[&#1;]]></State>"),
         "references XML forbids in text, children, comments and CDATA"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meaning);
        TessalineProcessor fresh (service);
        restore (fresh, c.data);
        EXPECT_EQ (settingsOf (fresh), restored);
    }
}

TEST_F (StateTest, AbsentAttributesTakeTheirDefaultsAndOthersAreIgnored)
{
    const struct
    {
        // Attribute names are matched exactly and case-sensitively; XML allows white space before
        // "=", so baseCC ="6" still counts.
        std::string attributes;
        Settings expected;
    } cases[]{
        {R"(inputChannel="3")", {"Keys", "Synth Out", 3, 8, 20}},
        {R"(outputChannel="4" baseCC="5")", {"Keys", "Synth Out", 7, 4, 5}},
        {R"(BaseCC="5" inputchannel="3" midiinput="Other" baseCC ="6")", {"Keys", "Synth Out", 7, 8, 6}},
        {"base64:baseCC=\"" + juce::MemoryBlock ("5", 1).toBase64Encoding().toStdString() + "\"",
         {"Keys", "Synth Out", 7, 8, 20}},
        {"", {"Keys", "Synth Out", 7, 8, 20}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        // The devices are reselected and the settings moved again before each case, because every
        // case restores into the same processor.
        openDevicesAndMoveSettings();
        restore (processor, blockOf (stateText (c.attributes)));
        EXPECT_EQ (settingsOf (processor), c.expected);
    }

    // The tag is never compared, and without names the devices stay as they are.
    openDevicesAndMoveSettings();
    const auto keysOpened = service.timesOpened (keysId), synthOpened = service.timesOpened (synthId);
    restore (processor, blockOf (R"(<Other inputChannel="3"/>)"));
    EXPECT_EQ (settingsOf (processor), (Settings{"Keys", "Synth Out", 3, 8, 20}));
    EXPECT_EQ (service.timesOpened (keysId), keysOpened);
    EXPECT_EQ (service.timesOpened (synthId), synthOpened);
}

TEST_F (StateTest, SavedNamesReplaceTheOpenDevicesAndEmptyOnesLeaveThemAlone)
{
    // The false argument makes these devices refuse to open, as the last case shows.
    const auto refusingIn = service.addInput ("Busy In", false);
    const auto refusingOut = service.addOutput ("Busy Out", false);
    const auto otherIn = service.addInput ("Pads");

    const struct
    {
        std::string attributes;
        Settings expected;
        int keysReopened, synthReopened;
        const char* meaning;
    } cases[]{
        {R"(midiInput="" midiOutput="")", {"Keys", "Synth Out", 7, 8, 20}, 0, 0, "empty names"},
        {R"(midiInput="Keys" midiOutput="Synth Out")", {"Keys", "Synth Out", 7, 8, 20}, 1, 1, "the open names again"},
        {R"(midiInput="Pads")", {"Pads", "Synth Out", 7, 8, 20}, 0, 0, "another input"},
        {R"(midiInput="Nobody" midiOutput="Nothing")", {"", "", 7, 8, 20}, 0, 0, "names no device bears"},
        {R"(midiInput="keys" midiOutput="Synth Out ")", {"", "", 7, 8, 20}, 0, 0, "names differing in case or space"},
        {R"(midiInput="Busy In" midiOutput="Busy Out")", {"", "", 7, 8, 20}, 0, 0, "devices that refuse to open"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meaning);
        TessalineProcessor fresh (service);
        fresh.selectMidiInput ("Keys");
        fresh.selectMidiOutput ("Synth Out");
        const auto keysBefore = service.timesOpened (keysId), synthBefore = service.timesOpened (synthId);

        // Missing numbers take their defaults; empty or missing names keep the open devices; a
        // name that matches no device, or whose device refuses to open, closes the current device
        // and leaves the name empty.
        restore (fresh, blockOf (stateText (c.attributes)));

        EXPECT_EQ (settingsOf (fresh), c.expected);
        // Restoring the names already open still reopens each device once.
        EXPECT_EQ (service.timesOpened (keysId) - keysBefore, c.keysReopened);
        EXPECT_EQ (service.timesOpened (synthId) - synthBefore, c.synthReopened);
        // The handle counts show the old device was closed when another replaced it or when the
        // lookup failed.
        EXPECT_EQ (service.openHandles (keysId), c.expected.input == "Keys" ? 1 : 0);
        EXPECT_EQ (service.openHandles (synthId), c.expected.output == "Synth Out" ? 1 : 0);
        EXPECT_EQ (service.openHandles (otherIn), c.expected.input == "Pads" ? 1 : 0);

        // What the next save writes is what is open now.
        TessalineProcessor again (service);
        // The restored state is saved and restored again to check that it carries the new devices.
        restore (again, saved (fresh));
        EXPECT_EQ (settingsOf (again), c.expected);
    }

    // A device that refused to open leaves no handle behind.
    EXPECT_EQ (service.openHandles (refusingIn), 0);
    EXPECT_EQ (service.openHandles (refusingOut), 0);
}

//==============================================================================
// Forwards to another service and notes each open and start together with the processor's
// settings at that moment.
class WatchingService final : public MidiDeviceService
{
public:
    // Wraps the fixture's service; processor must be set before anything opens a device, since
    // note reads its settings through that pointer.
    explicit WatchingService (MidiDeviceService& s) : inner (s) {}

    juce::Array<juce::MidiDeviceInfo> getInputDevices() override { return inner.getInputDevices(); }
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override { return inner.getOutputDevices(); }

    std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier,
                                                juce::MidiInputCallback& callback) override
    {
        note ("open input");
        auto device = inner.openInput (identifier, callback);
        // Only a successful open is wrapped, so a failed open still returns null to the processor.
        return device != nullptr ? std::make_unique<WatchedInput> (std::move (device), *this) : nullptr;
    }

    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier) override
    {
        note ("open output");
        // Outputs are not wrapped; only the open is noted.
        return inner.openOutput (identifier);
    }

    // Records the event with the processor's input channel, output channel and base CC at that
    // moment, as "open input 3/4/5".
    void note (const std::string& what)
    {
        events.push_back (what + " " + std::to_string (processor->getInputChannel()) + "/" +
                          std::to_string (processor->getOutputChannel()) + "/" +
                          std::to_string (processor->getBaseCC()));
    }

    const TessalineProcessor* processor = nullptr;
    std::vector<std::string> events;

private:
    struct WatchedInput final : public MidiInputDevice
    {
        WatchedInput (std::unique_ptr<MidiInputDevice> d, WatchingService& w) : device (std::move (d)), watcher (w) {}

        void start() override
        {
            watcher.note ("start input");
            device->start();
        }

        // Stop is forwarded without a note, so only opens and starts appear in events.
        void stop() override { device->stop(); }

        std::unique_ptr<MidiInputDevice> device;
        WatchingService& watcher;
    };

    MidiDeviceService& inner;
};

TEST_F (StateTest, NumbersAreInPlaceBeforeTheInputOpensAndTheInputComesBeforeTheOutput)
{
    WatchingService watching (service);
    TessalineProcessor watched (watching);
    watching.processor = &watched;

    // midiOutput comes first in the text, yet the input must open first, so the order comes from
    // the restore and not from the attributes.
    restore (watched,
             blockOf (stateText (R"(midiOutput="Synth Out" midiInput="Keys" inputChannel="3" outputChannel="4" )"
                                 R"(baseCC="5")")));

    // Every event shows 3/4/5, so the numbers were set before the first open, and the input was
    // started before the output opened.
    EXPECT_EQ (watching.events,
               (std::vector<std::string>{"open input 3/4/5", "start input 3/4/5", "open output 3/4/5"}));
    EXPECT_EQ (settingsOf (watched), (Settings{"Keys", "Synth Out", 3, 4, 5}));
}

TEST_F (StateTest, RestoreLeavesTheFlagsAndTheQueueAlone)
{
    openDevicesAndMoveSettings();

    // Notes on channel 2, the input channel openDevicesAndMoveSettings set, so they are accepted;
    // 60, 64 and 67 fall in pitch classes 0, 4 and 7.
    for (const auto note : {60, 64, 67})
        processor.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (2, note, (juce::uint8) 100));

    restore (processor,
             blockOf (stateText (R"(midiInput="Keys" midiOutput="Synth Out" inputChannel="9" outputChannel="9" )"
                                 R"(baseCC="90")")));

    // The pitch-class flags set before the restore must survive it.
    for (const auto pitchClass : {0, 4, 7})
        EXPECT_TRUE (processor.isPitchClassActive (pitchClass)) << pitchClass;

    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    juce::MidiBuffer midi;
    // processBlock moves the queued messages into the MidiBuffer.
    processor.processBlock (audio, midi);

    std::vector<std::string> drained;

    for (const auto metadata : midi)
        drained.push_back (juce::String::toHexString (metadata.data, metadata.numBytes).toStdString());

    // The queued messages keep the settings of the moment they were made: status 0xb2 is a control
    // change on output channel 3, and controllers 0x32, 0x36 and 0x39 are base CC 50 plus 0, 4 and
    // 7, not the restored channel 9 and base 90.
    EXPECT_EQ (drained, (std::vector<std::string>{"b2 32 7f", "b2 36 7f", "b2 39 7f"}));
}

//==============================================================================
// Data that once broke the restore or that stresses its limits: each must restore or be
// refused quickly, without reading outside the data or running out of stack.
TEST_F (StateTest, HostileDataIsReadSafely)
{
    std::string deep;

    // 200000 nested elements would exhaust the stack for a parser that recurses once per level.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    for (int i = 0; i < 200000; ++i)
        deep += "</a>";

    std::string manyReferences;

    // Gives a name of 200000 ampersands once the references are expanded.
    for (int i = 0; i < 200000; ++i)
        manyReferences += "&amp;";

    juce::MemoryOutputStream crash;
    // A recorded block, decoded at run time, for the "bytes 0xff in a tag" case below.
    juce::Base64::convertFromBase64 (
        crash,
        "VkMyIZoAAAA8P3htbCB2ZXJzaW9uPUYtOCIgVD48ZT9zc2FsaW5l//////////////////////8gYW10aXRTYmRpSW5w////////"
        "////////////////dXS9IktleXMgJmFtcDsgUGFkcyIgbWlkaU91dHB1dD0iU3ludGggT3V0IiBpbnBuZz0iVVRGLTgiPz4gPFRl"
        "c3B1dENoYW5uZWw9IjE2IiBiYXNfQ0M9IjAiLz4A");

    const struct
    {
        std::string data, meaning;
        bool restores;
    } cases[]{
        {std::string ((const char*) crash.getData(), crash.getDataSize()), "bytes 0xff in a tag", false},
        {blockOf (R"(<!DOCTYPE r [<!ENTITY a "&ba;">]><r inputChannel="&a;"/>)"), "self-referring entity", false},
        {blockOf ("<r inputChannel=\"1\" midiInput=\"&#x"), "reference cut at the end", false},
        {blockOf ("<r inputChannel=\"1\" midiInput=\"\xf0"), "UTF-8 lead byte at the end", false},
        {blockOf ("<State inputChannel=\"1\">" + deep + "</State>"), "200000 nested elements", true},
        {blockOf ("<State inputChannel=\"1\">" + deep), "200000 nested elements, never closed", false},
        {blockOf ("<State inputChannel=\"1\" midiOutput=\"" + manyReferences + "\"/>"), "a long name", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meaning);
        TessalineProcessor fresh (service);
        restore (fresh, c.data);
        // A restore that succeeds sets input channel 1; a refused one leaves the default 7.
        EXPECT_EQ (fresh.getInputChannel(), c.restores ? 1 : 7);
    }
}
} // namespace
