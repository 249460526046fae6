/* hads_c_client.c: a C program of the kind the library's users write, built as C and linked
 * with the shared library alone: it parses a keyword text, looks entries up and logs. */
#define _POSIX_C_SOURCE 200809L
#include "hads_config.h"
#include "hads_log.h"
#include "hads_qelproducts.h"

#include <stdio.h>
#include <string.h>

static const char text[] = "A = 1; B { C = x; } D = p q r;";

static int fail(const char *what) {
    fprintf(stderr, "hads_c_client: %s\n", what);
    return 1;
}

int main(void) {
    FILE *stream = fmemopen((void *)text, strlen(text), "r");
    KvNode *head = NULL;
    KvNode *b, *c, *d;
    int status;

    if (stream == NULL)
        return fail("fmemopen failed");
    status = hads_parseconfig(stream, &head);
    fclose(stream);
    if (status != HADS_EOF)
        return fail("the text does not parse to its end");
    b = hads_findnextkv("B", head);
    if (b == NULL || b->type != KV_BLOCK)
        return fail("no block B");
    c = hads_findnextkv("C", (KvNode *)b->value);
    if (c == NULL || c->type != KV_VALUE || strcmp((char *)c->value, "x") != 0)
        return fail("B has no value C of x");
    d = hads_findnextkv("D", head);
    if (d == NULL || d->type != KV_LIST || strcmp(((char **)d->value)[2], "r") != 0)
        return fail("no list D of three words");
    if (hads_get_cksum(head, 0) == 0)
        return fail("a checksum of 0");
    hads_freekv(head);

    hads_setlog("hads_c_client", HADS_LOG_STDOUT, 0);
    if (hads_log(HADS_LOG_NOTE, "parsed %d entries", 3) != HADS_LOG_NOTE)
        return fail("hads_log did not answer its level");
    return 0;
}
