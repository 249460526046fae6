/* loadcount.c: a load counter shared by the test product list libraries and the tests, so a
 * test can see how often each library's constructor ran. */
#include "loadcount.h"

#include <pthread.h>
#include <string.h>

enum { MAX_LIBRARIES = 64 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static const char *names[MAX_LIBRARIES];
static int counts[MAX_LIBRARIES];

static int slot_of(const char *name) {
    for (int i = 0; i < MAX_LIBRARIES && names[i] != NULL; ++i)
        if (strcmp(names[i], name) == 0)
            return i;
    return -1;
}

void loadcount_note(const char *name) {
    pthread_mutex_lock(&lock);
    int slot = slot_of(name);
    if (slot < 0) {
        for (slot = 0; slot < MAX_LIBRARIES && names[slot] != NULL; ++slot)
            ;
        if (slot < MAX_LIBRARIES)
            names[slot] = strdup(name);
    }
    if (slot < MAX_LIBRARIES)
        ++counts[slot];
    pthread_mutex_unlock(&lock);
}

int loadcount_get(const char *name) {
    pthread_mutex_lock(&lock);
    int slot = slot_of(name);
    int count = slot < 0 ? 0 : counts[slot];
    pthread_mutex_unlock(&lock);
    return count;
}
