/* loadcount.h: how the test product list libraries report that they were loaded. */
#ifndef HADSLIST_LOADCOUNT_H
#define HADSLIST_LOADCOUNT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Counts one load of the library called `name` (its constructor calls this). */
void loadcount_note(const char *name);
/* How often the library called `name` was loaded in this process. */
int loadcount_get(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* HADSLIST_LOADCOUNT_H */
