#pragma once

#include "MidiDevices.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

//==============================================================================
/** The plug-in instance: tracks the notes of one channel of its own MIDI input device as twelve
    pitch-class flags and turns every change of a flag into one controller message, sent at once
    to its own MIDI output device and queued for the host's MIDI stream at the next block.

    Threads: the MIDI input thread delivers notes, the audio thread drains the queue, the message
    thread (and whatever thread the host restores state on) selects devices and changes settings.
*/
class TessalineProcessor : public juce::AudioProcessor, public juce::MidiInputCallback
{
public:
    explicit TessalineProcessor (MidiDeviceService& deviceService = MidiDeviceService::platform());
    ~TessalineProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    void sendMappingCC (int pitchClass);
    bool isPitchClassActive (int pitchClass) const;

    void setInputChannel (int channel);
    void setOutputChannel (int channel);
    void setBaseCC (int controllerNumber);

    int getInputChannel() const { return inputChannel.load (std::memory_order_relaxed); }
    int getOutputChannel() const { return outputChannel.load (std::memory_order_relaxed); }
    int getBaseCC() const { return baseCC.load (std::memory_order_relaxed); }

    static const juce::StringArray& getPitchClassNames();

    //==============================================================================
    juce::StringArray getMidiInputNames();
    juce::StringArray getMidiOutputNames();

    void selectMidiInput (const juce::String& deviceName);
    void selectMidiOutput (const juce::String& deviceName);

    /** The name the open device was selected with; empty when none is open. */
    juce::String getMidiInputName() const;
    juce::String getMidiOutputName() const;

private:
    void sendPitchClassCC (int pitchClass, bool isOn);

    MidiDeviceService& devices;

    // Selections may come from the editor and from a state restore on another thread at once, and
    // a host may save on one thread while it restores on another: this lock makes selections,
    // saves and restores take turns, so a save never holds half of a restore, and keeps the two
    // names whole while they are copied. It is held around the device and queue locks,
    // never inside them, and never taken on the MIDI input thread or the audio thread.
    juce::CriticalSection deviceSelectionLock;

    // Held by a sender for the duration of one device send and by selectMidiOutput while it
    // swaps the pointer, so no send ever reaches a device that is being destroyed.
    juce::CriticalSection outputDeviceLock;

    std::unique_ptr<MidiInputDevice> midiInputDevice;
    std::unique_ptr<MidiOutputDevice> midiOutputDevice;
    juce::String midiInputName;
    juce::String midiOutputName;

    // Shared with the MIDI input thread; each value is read once at its point of use, so
    // relaxed ordering is all a message handled during a change needs.
    std::atomic<int> inputChannel{7};
    std::atomic<int> outputChannel{8};
    std::atomic<int> baseCC{20};
    std::array<std::atomic<bool>, 12> pitchClassActive{};

    // The queue's lock is always the innermost one: nothing else is taken and no device is
    // written to while it is held, so the audio thread waits at most for one append. Every queued
    // message is at sample 0 and goes on the end, so an append costs the same whatever is queued;
    // clearing keeps the storage for the next appends.
    juce::CriticalSection pendingMidiLock;
    juce::MidiBuffer pendingMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalineProcessor)
};
