/*
 * Answers the test host's questions about a plug-in's view through Win32 calls: which child
 * windows it created and their sizes, and a click delivered as mouse messages. Both queries share
 * childWindows, so their orders match. exportedNames walks a loaded module's export table in
 * memory.
 */
#include "NativeWindows.h"

#include <windows.h>

namespace native
{
// Windows needs nothing of a host before it loads a plug-in.
void prepareHostProcess() {}

std::vector<WindowHandle> childWindows (WindowHandle window)
{
    std::vector<WindowHandle> children;

    if (window == nullptr)
        return children;

    // GW_CHILD gives the topmost child, and GW_HWNDNEXT the next sibling below it, so children
    // come in Z order from top to bottom.
    for (auto child = GetWindow (static_cast<HWND> (window), GW_CHILD); child != nullptr;
         child = GetWindow (child, GW_HWNDNEXT))
        children.push_back (child);

    return children;
}

std::vector<WindowSize> childWindowSizes (WindowHandle window)
{
    std::vector<WindowSize> sizes;

    for (auto* child : childWindows (window))
    {
        RECT r{};

        // GetWindowRect gives screen coordinates, and only the difference is used: left 10 and
        // right 310 give a width of 300. A child whose rectangle cannot be read is skipped.
        if (GetWindowRect (static_cast<HWND> (child), &r))
            sizes.push_back ({static_cast<int> (r.right - r.left), static_cast<int> (r.bottom - r.top)});
    }

    return sizes;
}

bool clickAt (WindowHandle window, int x, int y)
{
    const auto target = static_cast<HWND> (window);
    POINT point{x, y};

    // WindowFromPoint must name the target itself, so a point covered by one of the target's own
    // children also fails.
    if (target == nullptr || !ClientToScreen (target, &point) || WindowFromPoint (point) != target)
        return false;

    // The messages Windows turns a click into, posted to the window's queue. Input sent as the
    // system's own (SendInput) does not reach the window under Wine without a window manager.
    const auto position = MAKELPARAM (x, y);
    // && stops at the first failed post.
    return PostMessage (target, WM_MOUSEMOVE, 0, position) &&
           PostMessage (target, WM_LBUTTONDOWN, MK_LBUTTON, position) &&
           PostMessage (target, WM_LBUTTONUP, 0, position);
}

std::vector<std::string> exportedNames (void* module)
{
    std::vector<std::string> names;

    if (module == nullptr)
        return names;

    // A module handle is its image base, and each offset read below is added to it.
    const auto* base = static_cast<const unsigned char*> (module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];

    // An export directory offset of zero means the module exports nothing.
    if (directory.VirtualAddress == 0)
        return names;

    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*> (base + directory.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*> (base + exports->AddressOfNames);

    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back (reinterpret_cast<const char*> (base + nameOffsets[i]));

    return names;
}
} // namespace native
