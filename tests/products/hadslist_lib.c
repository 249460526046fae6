/* hadslist_lib.c: a product list library for the tests. What it exports is chosen when it is
 * built: LIST_VERSION, the framework record (FW_*), and the products (PRODUCTS_*, PRODUCT). */
#include "hads_qelproducts.h"
#include "loadcount.h"

#include <stddef.h>

/* Supplies the data of one test library, with build macros deciding which symbols exist and what
   they hold. Loading it runs the constructor, which reports LIB_NAME to the shared counter, so a
   library that is loaded and then refused is still counted. The loader then finds the list
   version, the framework record and the product list by their exported names. Only those are
   visible outside; the records they point to are static. */
__attribute__((constructor)) static void count_load(void) {
    loadcount_note(LIB_NAME);
}

#ifdef LIST_VERSION
/* Without LIST_VERSION the symbol does not exist at all, which is a different case from a wrong
   number. */
int liblist_version = LIST_VERSION;
#endif

#ifdef FW_VERSION
static HadsFramework framework = {FW_WORD1, FW_WORD2, FW_NUMBER, FW_VERSION};
HadsFramework *hadsframework = &framework;
#elif defined(FW_NULL_RECORD)
/* The symbol is found but holds null, unlike a library that has no such symbol. */
HadsFramework *hadsframework = NULL;
#endif

#ifdef UNDEFINED_SYMBOL
/* Defined nowhere: the library loads only when its references are bound lazily. */
extern void hadslist_nowhere(void);
/* Nobody has to call this: the reference alone makes a load with immediate binding fail. */
void hadslist_call_nowhere(void) {
    hadslist_nowhere();
}
#endif

/* Fills a method record with its path and a zero second field. */
#define METHOD(p)                                                                                  \
    { (p), 0 }

#if defined(PRODUCTS_FRAMEWORK)
static HadsService core = {.name = "hadf_core",
                           .apiversion = 1,
                           .methods = {.start = METHOD("/opt/QELWhadf/bin/core_start"),
                                       .stop = METHOD("/opt/QELWhadf/bin/core_stop")}};
/* Service arrays and product lists carry no length; the closing NULL is what ends a walk over
   them. */
static HadsService *hadf_services[] = {&core, NULL};
static HadsProduct hadf = {"hadf", 1, 2, 3, hadf_services};
HadsProduct *hadslist[] = {&hadf, NULL};

#elif defined(PRODUCTS_ALPHA)
/* The STOP path names the same program as base /opt/a/ with bin/start. */
static HadsService alpha_db = {.name = "alpha_db",
                               .apiversion = 1,
                               .methods = {.basedir = "/opt/a/",
                                           .start = METHOD("bin/db_start"),
                                           .stop = METHOD("/opt//a/bin/start/")}};
/* A service without a name sits last in alpha, so a search that goes on to later products has to
   step over it. */
static HadsService unnamed = {
    .name = NULL, .apiversion = 1, .methods = {.start = METHOD("/opt/a/unnamed_start")}};
static HadsService *alpha_services[] = {&alpha_db, &unnamed, NULL};
static HadsProduct alpha = {"alpha", 0, 0, 0, alpha_services};
static HadsService anyname_svc = {
    .name = "anyname_svc",
    .apiversion = 1,
    .methods = {.start = METHOD("/opt/a/any_start"), .stop = METHOD("/opt/a/any_stop")}};
static HadsService *anyname_services[] = {&anyname_svc, NULL};
/* The product has no name but its service has one, so it can be told apart by service. */
static HadsProduct anyname = {NULL, 0, 0, 0, anyname_services};
HadsProduct *hadslist[] = {&alpha, &anyname, NULL};

#elif defined(PRODUCTS_BETA)
static HadsService beta_web = {
    .name = "beta_web",
    .apiversion = 1,
    .methods = {.start = METHOD("/opt/b/start"), .fm_check = METHOD("/opt/b/check")}};
static HadsService *beta_services[] = {&beta_web, NULL};
static HadsProduct beta = {"beta", 0, 0, 0, beta_services};
static HadsService alpha_extra = {
    .name = "alpha_extra", .apiversion = 1, .methods = {.start = METHOD("/opt/b/alpha_start")}};
static HadsService *second_alpha_services[] = {&alpha_extra, NULL};
/* Repeats the product name alpha with a different service: by name alone the first alpha wins, and
   only alpha_extra leads here. */
static HadsProduct second_alpha = {"alpha", 0, 0, 0, second_alpha_services};
static HadsService *no_services[] = {NULL};
/* An array that holds just its end mark, in contrast to a product whose array pointer is NULL. */
static HadsProduct bare = {"bare", 0, 0, 0, no_services};
HadsProduct *hadslist[] = {&beta, &second_alpha, &bare, NULL};

#elif defined(PRODUCTS_WITHOUT_ARRAY)
/* A product without a services array ends every lookup by service name that reaches it. */
static HadsProduct broken = {"broken", 0, 0, 0, NULL};
static HadsService delta_svc = {
    .name = "delta_svc", .apiversion = 1, .methods = {.start = METHOD("/opt/d/start")}};
static HadsService *delta_services[] = {&delta_svc, NULL};
static HadsProduct delta = {"delta", 0, 0, 0, delta_services};
/* The order matters: broken stands before delta, so a search for delta_svc by service alone meets
   broken first. */
HadsProduct *hadslist[] = {&broken, &delta, NULL};

#elif defined(PRODUCT)
/* PRODUCT must be a string literal, since it is joined at compile time: "p1" gives the service
   "p1_svc" and the path "/opt/p1/start". */
static HadsService service = {.name = PRODUCT "_svc",
                              .apiversion = 1,
                              .methods = {.start = METHOD("/opt/" PRODUCT "/start")}};
static HadsService *services[] = {&service, NULL};
static HadsProduct product = {PRODUCT, 0, 0, 0, services};
HadsProduct *hadslist[] = {&product, NULL};
#endif
