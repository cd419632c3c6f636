/*
 * Hands a callback to pthread_create and reports only whether creation succeeded.
 */
#include "library_thread.h"

#include <pthread.h>

bool StartLibraryThread(void* (*run)(void*), void* argument) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run, argument) != 0) {
        return false;
    }
    // Never joined, so its resources must be released when it ends.
    pthread_detach(thread);
    return true;
}
