// The component state restored from and saved into host streams that behave as hosts' streams
// do, well and badly. A stream that misbehaves is a HostStream (DirectHost.h) with the call it
// changes overridden; a row names the stream and what the plug-in must answer.

#include "DirectHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace direct;

namespace
{
/** Delivers at most that many bytes a read, as a stream over a file or a socket may. */
class ChunkedStream : public HostStream
{
public:
    ChunkedStream (const juce::MemoryBlock& bytes, int32 maxBytesPerRead) : HostStream (bytes), chunk (maxBytesPerRead) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        return HostStream::read (buffer, juce::jmin (numBytes, chunk), numBytesRead);
    }

private:
    const int32 chunk;
};

/** Has no end and can't tell its size: every read delivers all it is asked for. So that a test of
    a reader that never stops ends all the same, it gives up after 128 MiB: more than the 100 MiB
    the wrapper takes as the most a stream that tells its size can hold. */
class EndlessStream : public UnsizedStream<>
{
public:
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = delivered < giveUpAfter && numBytes > 0 ? numBytes : 0;

        if (count > 0)
            std::memset (buffer, 'x', (size_t) count);

        delivered += count;

        if (numBytesRead != nullptr)
            *numBytesRead = count;

        return kResultOk;
    }

private:
    static constexpr int64 giveUpAfter = int64 (128) << 20;
    int64 delivered = 0;
};

/** Stores at most 16 bytes of a write, and says so. */
class ShortWriteStream : public HostStream
{
public:
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        return HostStream::write (buffer, juce::jmin (numBytes, 16), numBytesWritten);
    }
};

/** Stores nothing, says it wrote nothing, and answers kResultOk. */
class NothingStoredStream : public HostStream
{
public:
    tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;

        return kResultOk;
    }
};

juce::MemoryBlock savedState (PluginInstance& plugin)
{
    auto stream = make<HostStream>();
    EXPECT_EQ (plugin.component->getState (stream), kResultOk);
    return stream->bytes();
}

// Settings other than the defaults, in the plug-in's own block.
const auto settings = stateBlock (stateXml (3, 12, 40));

// The component state with those settings, as the plug-in saves it: their block, then the
// wrapper's trailer, some two hundred bytes in all.
juce::MemoryBlock componentStateWithSettings()
{
    auto plugin = PluginInstance::create();

    if (plugin == nullptr || plugin->component->setState (make<HostStream> (settings)) != kResultTrue)
        return {};

    return savedState (*plugin);
}

bool startsWith (const juce::MemoryBlock& block, const juce::MemoryBlock& start)
{
    return block.getSize() >= start.getSize() && std::memcmp (block.getData(), start.getData(), start.getSize()) == 0;
}
} // namespace

//==============================================================================
// setState from streams that deliver a component state in parts, all at once or without end. A
// stream that delivers it all, however many reads that takes, restores it as one that delivers it
// at once does: the plug-in then saves it back byte for byte. One that never ends is refused and
// restores nothing.
namespace
{
struct RestoreRow : Row
{
    std::function<IPtr<IBStream> (const juce::MemoryBlock&)> stream;
    tresult expected;
};

class DirectHostRestores : public testing::TestWithParam<RestoreRow>
{
};

template <typename Stream>
IPtr<IBStream> chunked (const juce::MemoryBlock& bytes, int32 maxBytesPerRead)
{
    return make<Stream> (bytes, maxBytesPerRead);
}

const RestoreRow restoreRows[] = {
    {{"all at once"}, [] (auto& bytes) { return IPtr<IBStream> (make<HostStream> (bytes)); }, kResultTrue},
    {{"at most 7 bytes a read"}, [] (auto& bytes) { return chunked<ChunkedStream> (bytes, 7); }, kResultTrue},
    {{"at most 64 bytes a read"}, [] (auto& bytes) { return chunked<ChunkedStream> (bytes, 64); }, kResultTrue},
    {{"at most 150 bytes a read"}, [] (auto& bytes) { return chunked<ChunkedStream> (bytes, 150); }, kResultTrue},
    {{"at most 7 bytes a read without a size"}, [] (auto& bytes) { return chunked<UnsizedStream<ChunkedStream>> (bytes, 7); }, kResultTrue},
    {{"without end or size"}, [] (auto&) { return IPtr<IBStream> (make<EndlessStream>()); }, kResultFalse},
};
} // namespace

TEST_P (DirectHostRestores, RestoreWhatTheStreamHolds)
{
    const auto& row = GetParam();

    const auto state = componentStateWithSettings();
    ASSERT_TRUE (startsWith (state, settings));
    ASSERT_GT (state.getSize(), 150u);

    auto plugin = PluginInstance::create();
    ASSERT_NE (plugin, nullptr);
    const auto defaults = savedState (*plugin);

    EXPECT_EQ (plugin->component->setState (row.stream (state)), row.expected);
    EXPECT_EQ (savedState (*plugin), row.expected == kResultTrue ? state : defaults);
}

INSTANTIATE_TEST_SUITE_P (Streams, DirectHostRestores, testing::ValuesIn (restoreRows), rowName<RestoreRow>);

//==============================================================================
// getState into streams that store all they are given or less. Only a stream that took all of the
// state may be told it was saved.
namespace
{
struct SaveRow : Row
{
    std::function<IPtr<HostStream>()> stream;
    bool saved;
};

class DirectHostSaves : public testing::TestWithParam<SaveRow>
{
};

const SaveRow saveRows[] = {
    {{"storing all"}, [] { return make<HostStream>(); }, true},
    {{"storing 16 bytes a write and saying so"}, [] { return IPtr<HostStream> (make<ShortWriteStream>()); }, false},
    {{"storing nothing and saying 0"}, [] { return IPtr<HostStream> (make<NothingStoredStream>()); }, false},
};
} // namespace

TEST_P (DirectHostSaves, SucceedOnlyWhenTheStreamTookAll)
{
    const auto& row = GetParam();

    auto plugin = PluginInstance::create();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->component->setState (make<HostStream> (settings)), kResultTrue);

    auto stream = row.stream();
    const auto result = plugin->component->getState (stream);

    if (row.saved)
    {
        EXPECT_EQ (result, kResultOk);
        EXPECT_TRUE (startsWith (stream->bytes(), settings));
        EXPECT_EQ (stream->bytes(), savedState (*plugin));
    }
    else
    {
        EXPECT_NE (result, kResultOk);
    }
}

INSTANTIATE_TEST_SUITE_P (Streams, DirectHostSaves, testing::ValuesIn (saveRows), rowName<SaveRow>);
