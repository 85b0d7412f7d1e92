/*
 * Gives the host each new plug-in instance; the host owns it.
 */
#include "TessalineProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TessalineProcessor();
}
