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

HadsFramework *hads_getproductframework(void);
HadsProduct **hads_getproductslist(void);
HadsProduct *hads_getproduct(const char *product, const char *service);
HadsService *hads_getproductservice(const char *product, const char *service);
int hads_isqel_service(const char *service);

#ifdef __cplusplus
}
#endif

#endif /* HADS_QELPRODUCTS_H */
