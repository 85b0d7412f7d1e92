#include "NativeWindows.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace native
{
namespace
{
// A connection of our own sees the same server state as JUCE's, once both are in sync.
Display* display()
{
    static Display* const connection = XOpenDisplay (nullptr);
    return connection;
}

// Whether the window, or one inside it, is what the pointer meets first at that point of the
// screen: walks down from the root through the uppermost mapped window at each level.
bool isUppermostAt (Display* d, Window root, Window target, int rootX, int rootY)
{
    for (Window current = root;;)
    {
        if (current == target)
            return true;

        int x = 0, y = 0;
        Window child = 0;

        if (XTranslateCoordinates (d, root, current, rootX, rootY, &x, &y, &child) == 0 || child == 0)
            return false;

        current = child;
    }
}
} // namespace

void prepareHostProcess()
{
    XInitThreads();

    // Xlib's default handler exits on the first error. JUCE only replaces it in its own
    // applications, not in this test host nor inside a plug-in, and without a window manager
    // JUCE's windows provoke harmless errors (properties of atoms that no window manager made).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

std::vector<WindowHandle> childWindows (WindowHandle window)
{
    std::vector<WindowHandle> windows;
    auto* d = display();

    if (d == nullptr || window == 0)
        return windows;

    XSync (d, False);

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;

    if (XQueryTree (d, window, &root, &parent, &children, &numChildren) == 0)
        return windows;

    windows.assign (children, children + numChildren);

    if (children != nullptr)
        XFree (children);

    return windows;
}

std::vector<WindowSize> childWindowSizes (WindowHandle window)
{
    std::vector<WindowSize> sizes;

    for (auto child : childWindows (window))
    {
        XWindowAttributes attributes{};

        if (XGetWindowAttributes (display(), child, &attributes) != 0)
            sizes.push_back ({attributes.width, attributes.height});
    }

    return sizes;
}

bool clickAt (WindowHandle window, int x, int y)
{
    auto* d = display();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;

    if (d == nullptr || window == 0 || !XTestQueryExtension (d, &eventBase, &errorBase, &major, &minor))
        return false;

    XSync (d, False);

    XWindowAttributes attributes{};

    if (XGetWindowAttributes (d, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;

    // Other tests share the display and its one pointer. While the server is grabbed, no other
    // client can move a window over the point or move the pointer between these requests.
    XGrabServer (d);

    int rootX = 0, rootY = 0;
    Window child = 0;
    const auto onWindow = XTranslateCoordinates (d, window, attributes.root, x, y, &rootX, &rootY, &child) != 0 &&
                          isUppermostAt (d, attributes.root, window, rootX, rootY);

    if (onWindow)
    {
        XTestFakeMotionEvent (d, XScreenNumberOfScreen (attributes.screen), rootX, rootY, CurrentTime);
        XTestFakeButtonEvent (d, Button1, True, CurrentTime);
        XTestFakeButtonEvent (d, Button1, False, CurrentTime);
    }

    XUngrabServer (d);
    XSync (d, False);
    return onWindow;
}
} // namespace native
