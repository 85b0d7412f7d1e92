#pragma once

#include <vector>

// Kept apart from the tests because Xlib's headers define macros (None, Bool, Status, ...)
// that clash with JUCE and GoogleTest.
namespace x11
{
struct WindowSize
{
    int width = 0;
    int height = 0;
};

/** What a host does before it loads any plug-in: makes Xlib safe for the plug-in's own threads
    and keeps X errors from ending the process. */
void prepareHostProcess();

/** The sizes of the direct child windows of one window, as the X server has them: what a
    plug-in's view really put into the window its host handed it. Empty without a display. */
std::vector<WindowSize> childWindowSizes (unsigned long window);
} // namespace x11
