#pragma once

#include <juce_core/juce_core.h>

/** Takes turns (of a message loop, or short sleeps) until the condition holds; answers whether
    it did. The limit is generous, so that a busy machine still passes: only a failing test ever
    waits it out. */
template <typename Condition, typename Turn>
bool pollUntil (Condition condition, Turn takeATurn)
{
    const auto limit = juce::Time::getMillisecondCounter() + 10000;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > limit)
            return false;

        takeATurn();
    }

    return true;
}
