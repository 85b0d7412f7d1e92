// The component state through streams as hosts really hand them over (DirectHost.h): streams that
// deliver in pieces, never end, or store fewer bytes than asked; and a host that saves on one
// thread while it restores on another.

#include "DirectHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace direct;

namespace
{
/** Delivers at most so many bytes a call, and says so, as a stream over a file or a socket may. */
template <typename Stream = HostStream>
class ChunkedStream : public Stream
{
public:
    ChunkedStream (const juce::MemoryBlock& bytes, int32 bytesPerCall) : Stream (bytes), chunk (bytesPerCall) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        return Stream::read (buffer, juce::jmin (numBytes, chunk), numBytesRead);
    }

private:
    const int32 chunk;
};

/** Delivers its bytes, then zeros, whatever is asked, forever; it claims a size no state has. */
class EndlessStream : public HostStream
{
public:
    using HostStream::HostStream;

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        std::memset (buffer, 0, (size_t) numBytes);
        int32 delivered = 0;
        HostStream::read (buffer, numBytes, &delivered);

        if (numBytesRead != nullptr)
            *numBytesRead = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) 1 << 40;
        return kResultOk;
    }
};

/** Stores at most so many bytes a call, and no more than its capacity in all; says how many. */
class ShortWriteStream : public HostStream
{
public:
    ShortWriteStream (int32 bytesPerCall, size_t totalCapacity) : chunk (bytesPerCall), capacity (totalCapacity) {}

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto room = (int32) juce::jmin ((size_t) chunk, capacity - juce::jmin (capacity, data.getSize()));
        return HostStream::write (buffer, juce::jmin (numBytes, room), numBytesWritten);
    }

private:
    const int32 chunk;
    const size_t capacity;
};

juce::MemoryBlock savedState (Vst::IComponent& component)
{
    auto stream = make<HostStream>();
    EXPECT_EQ (component.getState (stream), kResultOk);
    return stream->bytes();
}

// What a new instance saves is the defaults with the bypass off; this is neither.
const auto otherSettings = withWrapperTrailer (stateBlock (stateXml (3, 5, 40)), true);
} // namespace

//==============================================================================
TEST (DirectHostState, AStreamThatDeliversInPiecesRestoresAsOneThatDeliversAtOnce)
{
    const struct
    {
        const char* name;
        std::function<IPtr<IBStream>()> stream;
    } rows[] = {
        {"all at once", [] { return IPtr<IBStream> (make<HostStream> (otherSettings)); }},
        {"7 bytes a call", [] { return IPtr<IBStream> (make<ChunkedStream<>> (otherSettings, 7)); }},
        {"64 bytes a call", [] { return IPtr<IBStream> (make<ChunkedStream<>> (otherSettings, 64)); }},
        {"150 bytes a call", [] { return IPtr<IBStream> (make<ChunkedStream<>> (otherSettings, 150)); }},
        {"7 bytes a call, size unknown",
         [] { return IPtr<IBStream> (make<ChunkedStream<UnsizedStream<>>> (otherSettings, 7)); }},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        auto plugin = PluginInstance::create();
        ASSERT_NE (plugin, nullptr);

        EXPECT_EQ (plugin->component->setState (row.stream()), kResultTrue);
        EXPECT_EQ (savedState (*plugin->component), otherSettings);
    }
}

// The wrapper reads a stream whose size it cannot trust to its end, up to the 100 MB it takes any
// state to be at most: a stream that never ends is refused there, and nothing is restored.
TEST (DirectHostState, AStreamThatNeverEndsIsRefused)
{
    for (const auto sized : {true, false})
    {
        SCOPED_TRACE (sized ? "claiming 2^40 bytes" : "size unknown");

        auto plugin = PluginInstance::create();
        ASSERT_NE (plugin, nullptr);
        const auto before = savedState (*plugin->component);

        IPtr<IBStream> stream = sized ? IPtr<IBStream> (make<EndlessStream> (otherSettings))
                                      : IPtr<IBStream> (make<UnsizedStream<EndlessStream>> (otherSettings));

        EXPECT_EQ (plugin->component->setState (stream), kResultFalse);
        EXPECT_EQ (savedState (*plugin->component), before);
    }
}

// A save either holds every byte of the state or is reported as failed.
TEST (DirectHostState, ASaveIsWholeOrReportedAsFailed)
{
    const struct
    {
        const char* name;
        int32 bytesPerCall;
        size_t capacity;
    } rows[] = {
        {"16 bytes a call", 16, 1000},
        {"1 byte a call", 1, 1000},
        {"room for 16 bytes, then 0 a call", 16, 16},
        {"room for nothing, 0 a call", 16, 0},
    };

    auto plugin = PluginInstance::create();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->component->setState (make<HostStream> (otherSettings)), kResultTrue);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        auto stream = make<ShortWriteStream> (row.bytesPerCall, row.capacity);
        const auto result = plugin->component->getState (stream);

        if (row.capacity >= otherSettings.getSize())
        {
            EXPECT_EQ (result, kResultOk);
            EXPECT_EQ (stream->bytes(), otherSettings);
        }
        else
        {
            EXPECT_NE (result, kResultOk)
                << stream->bytes().getSize() << " of " << otherSettings.getSize() << " bytes saved";
        }
    }
}

// A host's autosave on one thread while the project is loaded on another: each save holds the
// settings and the Bypass from before a restore or from after it, never some of each. The wrapper
// restores the Bypass apart from the plug-in's own state, so the two states differ in it too.
TEST (DirectHostState, ASaveDuringARestoreHoldsOneWholeState)
{
    auto plugin = PluginInstance::create();
    ASSERT_NE (plugin, nullptr);

    const juce::MemoryBlock states[] = {withWrapperTrailer (stateBlock (stateXml (3, 5, 40)), true),
                                        withWrapperTrailer (stateBlock (stateXml (12, 14, 100)), false)};
    constexpr int restores = 4000;
    std::atomic<bool> restoring{true};

    std::thread loading (
        [&]
        {
            for (int i = 0; i < restores; ++i)
                plugin->component->setState (make<HostStream> (states[i % 2]));

            restoring = false;
        });

    const auto defaults = withWrapperTrailer (stateBlock (stateXml (7, 8, 20)), false);
    int saves = 0, mixed = 0;

    for (; restoring; ++saves)
    {
        const auto saved = savedState (*plugin->component);

        if (saved != states[0] && saved != states[1] && saved != defaults)
            ++mixed;
    }

    loading.join();
    EXPECT_EQ (mixed, 0) << "of " << saves << " saves";
}
