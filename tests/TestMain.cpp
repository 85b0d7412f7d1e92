#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's components, timers and MidiMessage helpers expect an initialised JUCE and a message
// manager on the thread that runs the tests.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
