/* hads_qelproducts.h: the records a product list library exports, and the lookups over the
 * installed products. Compiles as C and as C++. */
#ifndef HADS_QELPRODUCTS_H
#define HADS_QELPRODUCTS_H

#include "hads_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File name of every product list library, and the framework's directory. */
#define HADS_LIBLIST_NAME "libhadslist.so"
#define HADS_FRAMEWORK_DIR "/opt/QELWhadf/lib"

typedef struct HadsFramework {
    long word1;
    long word2;
    double number;
    char *version;
} HadsFramework;

typedef struct HadsProduct {
    char *name;
    long word2;
    long word3;
    long word4;
    HadsService **services;
} HadsProduct;

/* A product list library defines:
 *     int liblist_version;  HadsProduct *hadslist[];  HadsFramework *hadsframework; */

/* Ownership: every record these lookups hand out belongs to a loaded product list library or
 * to the library's cache. It is loaded once per process, stays valid until the process ends,
 * and is never freed or changed by the caller. A lookup that fails for want of memory or of
 * a library answers NULL and is tried again by the next call. Safe to call from any thread. */

/* The framework record of HADS_FRAMEWORK_DIR/HADS_LIBLIST_NAME (list version 1, version
 * "1.3", its numbers set), cached after the first success; NULL when there is none. */
HadsFramework *hads_getproductframework(void);
/* The NULL-terminated list of every product of the product list libraries found in the
 * framework's directory, the lib directory of each /opt package whose name begins with QELW,
 * and the directories of LD_HADSLIBLIST_PATH and LD_LIBRARY_PATH (ignored in a set-user-id or
 * set-group-id process), each directory once; cached after the first success. NULL without a
 * framework or when memory runs out. */
HadsProduct **hads_getproductslist(void);
/* The first product named product (NULL: any) that offers the service named service (NULL:
 * any); NULL when none, when both are NULL or without a product list. The search stops, with
 * NULL, at a product of the right name that has no service list. */
HadsProduct *hads_getproduct(const char *product, const char *service);
/* The service record named service of hads_getproduct(product, service); NULL when none or
 * when service is NULL. */
HadsService *hads_getproductservice(const char *product, const char *service);
/* 1 when an installed product offers the service, or when there is no framework (every
 * service then counts as a product's); 0 when not; -1 when memory ran out before the lookup
 * could complete. */
int hads_isqel_service(const char *service);

#ifdef __cplusplus
}
#endif

#endif /* HADS_QELPRODUCTS_H */
