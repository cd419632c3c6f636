#include <cstdio>
#include <unistd.h>

#include "wine_gtest.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The verdict is in; the program ends here without static destructors or Wine's process
    // shutdown. Wine ends a process by ending each of its Windows threads, and threads that Linux
    // libraries started themselves (Mesa's llvmpipe workers, once a test has used Direct3D) keep
    // the process alive after the last one; wineserver then kills it with SIGKILL about half a
    // second later, and its exit code is lost. _exit ends every thread at once.
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
