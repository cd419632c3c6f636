#include <cstdio>
#include <unistd.h>

#include "wine_gtest.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The verdict is in; the program ends here without static destructors or Wine's process
    // shutdown, which can stall on threads and devices a test left behind (wineserver then kills
    // the process and its exit code is lost).
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
