#pragma once

#include <string>
#include <vector>

// Kept apart from the tests because <windows.h> defines macros (min, max, near, ...) that clash
// with JUCE and GoogleTest.
namespace win32
{
struct WindowSize
{
    int width = 0;
    int height = 0;
};

/** The direct child windows of one window, as Windows has them: what a plug-in's view really
    put into the window its host handed it. */
std::vector<void*> childWindows (void* window);

/** The sizes of the direct child windows of one window, in the same order. */
std::vector<WindowSize> childWindowSizes (void* window);

/** A user's click of the left mouse button at (x, y) in the window's own coordinates: the
    window gets the messages of the pointer moving there, pressed and released, as from a real
    mouse. Nothing is pressed, and the answer is false, when the point is not the window's
    uppermost on screen (another window covers it). */
bool clickAt (void* window, int x, int y);

/** The names that a loaded module exports, from its own export directory. */
std::vector<std::string> exportedNames (void* module);
} // namespace win32
