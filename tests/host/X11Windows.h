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

/** The direct child windows of one window, as the X server has them: what a plug-in's view
    really put into the window its host handed it. Empty without a display. */
std::vector<unsigned long> childWindows (unsigned long window);

/** The sizes of the direct child windows of one window, in the same order. */
std::vector<WindowSize> childWindowSizes (unsigned long window);

/** A user's click of the first pointer button at (x, y) in the window's own coordinates: the
    pointer moves there, is pressed and released, through the X test extension, so the window's
    owner gets the same events as from a real mouse. Nothing is pressed, and the answer is
    false, when the point is not the window's uppermost on screen (another window covers it) or
    the display has no test extension. */
bool clickAt (unsigned long window, int x, int y);
} // namespace x11
