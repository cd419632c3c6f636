// A program whose first thread ends while a second one runs on and ignores Ctrl+C: as a process
// looks when one of its threads cannot be ended at exit. It prints "ready" once the first thread
// is about to end, and the second one ends by itself after the given seconds (default 60).
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
void* RunOn(void* seconds) {
    sleep(static_cast<unsigned>(reinterpret_cast<long>(seconds)));
    return nullptr;
}
}  // namespace

int main(int argc, char** argv) {
    signal(SIGINT, SIG_IGN);
    const long seconds = argc > 1 ? atol(argv[1]) : 60;
    pthread_t second;
    if (pthread_create(&second, nullptr, &RunOn, reinterpret_cast<void*>(seconds)) != 0) {
        perror("first_thread_ends: pthread_create");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    pthread_exit(nullptr);
}
