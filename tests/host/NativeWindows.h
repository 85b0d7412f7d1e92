#pragma once

#include <string>
#include <vector>

// The platform's own window system, asked what the plug-in's view really did and used to click
// it as a user does: X11Windows.cpp on Linux, Win32Windows.cpp on Windows. Kept apart from the
// tests because the platforms' headers define macros (None, Bool and Status in Xlib; min, max and
// near in <windows.h>) that clash with JUCE and GoogleTest.
namespace native
{
#if defined(_WIN32)
using WindowHandle = void*; // an HWND
#else
using WindowHandle = unsigned long; // an X window
#endif

struct WindowSize
{
    int width = 0;
    int height = 0;
};

/** What a host does before it loads any plug-in. On X11: makes Xlib safe for the plug-in's own
    threads and keeps X errors from ending the process. */
void prepareHostProcess();

/** The direct child windows of one window, as the window system has them: what a plug-in's
    view really put into the window its host handed it. Empty without a display. */
std::vector<WindowHandle> childWindows (WindowHandle window);

/** The sizes of the direct child windows of one window, in the same order. */
std::vector<WindowSize> childWindowSizes (WindowHandle window);

/** A user's click of the left (first) pointer button at (x, y) in the window's own coordinates:
    the window's owner gets the pointer moving there, pressed and released, as from a real
    mouse. Nothing is pressed, and the answer is false, when the point is not the window's
    uppermost on screen (another window covers it) or the click cannot be made. */
bool clickAt (WindowHandle window, int x, int y);

#if defined(_WIN32)
/** The names that a loaded module exports, from its own export directory. */
std::vector<std::string> exportedNames (void* module);
#endif
} // namespace native
