#include "X11Windows.h"

#include <X11/Xlib.h>

namespace x11
{
void prepareHostProcess()
{
    XInitThreads();

    // Xlib's default handler exits on the first error. JUCE only replaces it in its own
    // applications, not in this test host nor inside a plug-in, and without a window manager
    // JUCE's windows provoke harmless errors (properties of atoms that no window manager made).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

std::vector<WindowSize> childWindowSizes (unsigned long window)
{
    // A connection of our own sees the same server state as JUCE's, once both are in sync.
    static Display* const display = XOpenDisplay (nullptr);

    std::vector<WindowSize> sizes;

    if (display == nullptr || window == 0)
        return sizes;

    XSync (display, False);

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
        return sizes;

    for (unsigned int i = 0; i < numChildren; ++i)
    {
        XWindowAttributes attributes{};

        if (XGetWindowAttributes (display, children[i], &attributes) != 0)
            sizes.push_back ({attributes.width, attributes.height});
    }

    if (children != nullptr)
        XFree (children);

    return sizes;
}
} // namespace x11
