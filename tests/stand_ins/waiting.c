/* A stand-in program (a Windows PE built with clang, no C runtime) that does nothing until it
 * is ended from outside: the tests install it under the name of a helper program the client
 * starts and ends, and watch its process. */
#include <windows.h>

void Start(void) {
    for (;;) {
        Sleep(INFINITE);
    }
}
