#pragma once
// The program's identity on the desktop: the name of its menu entry (zarvo_desktop.desktop, installed by
// packaging/) and the entry's icon, so the window, the taskbar and the window switcher show what the menu
// shows.

#include <QIcon>

namespace host {

inline constexpr char kDesktopEntryName[] = "zarvo_desktop";

// The entry's icon from the installed icon theme (hicolor), else the same image built into the program
// (a run from the build tree).
QIcon desktopEntryIcon();

}  // namespace host
