#include "InMemoryMidiService.h"
#include "TessalineEditor.h"

#include <iostream>

// Renders the plug-in's window to a PNG file as a user sees it: both devices open, a chord held
// on the input channel, the first timer tick done. Runs without a host and without MIDI
// hardware, but needs an X display (xvfb-run -a on a headless machine).
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: TessalineRenderEditor <picture.png>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    InMemoryMidiService devices;
    devices.addInput ("USB MIDI Keyboard");
    devices.addInput ("Virtual Port 1");
    devices.addOutput ("Microsoft GS Wavetable Synth");
    devices.addOutput ("Virtual Port 2");

    TessalineProcessor processor (devices);
    processor.selectMidiInput ("USB MIDI Keyboard");
    processor.selectMidiOutput ("Virtual Port 2");

    // C minor seventh: C, D#/Eb, G and A#/Bb light up.
    for (const auto note : {48, 63, 67, 70})
        processor.handleIncomingMidiMessage (
            nullptr,
            juce::MidiMessage::noteOn (processor.getInputChannel(), note, (juce::uint8) 100));

    TessalineEditor editor (processor);
    editor.timerCallback();
    const auto picture = editor.createComponentSnapshot (editor.getLocalBounds());

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    file.deleteFile();
    juce::FileOutputStream stream (file);

    if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream (picture, stream))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "wrote " << file.getFullPathName() << "\n";
    return 0;
}
