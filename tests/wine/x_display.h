// The display itself (the X server under Wine), for tests that act as a user's devices do: what
// it stacks at a point of the screen (a click there goes to that window, whatever Windows' own
// stacking says), and the pointer and keys as a real device gives them, through the display's
// test extension (Wine then gets them as it gets a user's input, not as injected input).
#pragma once

// Whether the display shows the X window `window` at the screen point (x, y): it is the uppermost
// window there among its siblings, and so are the windows it lies in (with Wine's virtual desktop
// on, the top-level windows are children of the desktop's window). False when the display cannot
// be reached.
bool DisplayShowsAt(int x, int y, unsigned long window);

// Moves the display's pointer to the screen point (x, y). False when the display cannot be
// reached.
bool DisplayMovePointer(int x, int y);
// Presses (down) or releases the pointer's first button where the pointer is.
bool DisplayButton(bool down);
// Presses or releases the key that gives the X key symbol named `keysym` ("Control_R",
// "ISO_Level3_Shift", "e"). False when the display has no key for it.
bool DisplayKey(const char* keysym, bool down);
// Gives the display's keyboard to the X window `window`, as a window manager does on a click
// (without one, the keys go where the display's focus was left).
bool DisplayFocus(unsigned long window);

// Asks the display, on a connection of its own, for something that fails (to map a window that
// does not exist) and waits for the answer: an X error that Wine's X11 driver does not expect,
// handed to the process's X error handlers. False when the display cannot be reached.
bool DisplayErrorNow();
