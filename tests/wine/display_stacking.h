// What the display itself (the X server under Wine) stacks at a point of the screen, for tests
// that press with the real pointer: a click there goes to that window, whatever Windows' own
// stacking says.
#pragma once

// The top-level display window that takes a click at the screen point (x, y); 0 when the display
// cannot be reached.
unsigned long DisplayWindowAt(int x, int y);
