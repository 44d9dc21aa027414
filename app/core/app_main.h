#pragma once

namespace app {
// Entry point of the app logic, run by the engine on the GUI thread: routes the ways out of the program
// through AppExit, shows MyApp in the engine's view and asks the window manager to show and focus the
// window once it is ready. Nothing else happens here: no settings, folders or network before the splash
// screen.
void main();
}  // namespace app
