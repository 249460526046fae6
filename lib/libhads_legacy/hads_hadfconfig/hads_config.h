/* hads_config.h: the keyword configuration library of the hadfconfig file family and the
 * registry of data services. Compiles as C and as C++.
 *
 * Ownership: every string, array and record handed out or taken over is allocated with
 * malloc/calloc/strdup and released by the library's release routines (hads_freekv,
 * hads_freeconfig, hads_freeservices, hads_freeservice, hads_freemethods, hads_freehandle),
 * which all accept NULL.
 *
 * Result codes (int): 0 success, 1 end of input (reader status only), 2 lock refused,
 * 3 out of memory, 4 cannot open, 5 read or write error, 6 bad configuration,
 * 7 BEGIN/END misplaced, 8 checksum mismatch, 9 service of an installed product,
 * 10 already registered / not registered / no change, 11 dependency rule, 12 wrong state,
 * 14 methods duplicate a product's, 15 required methods missing, 16 no product framework,
 * 17 close of an operation's own handle failed, 18 bad call, 19 internal or system failure.
 * Predicates answer 1 yes, 0 no, -1 no answer, -2 lock refused. */
#ifndef HADS_CONFIG_H
#define HADS_CONFIG_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The default file: the registered data services. */
#define HADS_SERVICES_FILE "/etc/opt/QELWhadf/hadf/.hadfconfig_services"

/* Result codes. */
enum {
    HADS_OK = 0,
    HADS_EOF = 1,
    HADS_ELOCK = 2,
    HADS_ENOMEM = 3,
    HADS_EOPEN = 4,
    HADS_EIO = 5,
    HADS_ECONFIG = 6,
    HADS_EBEGINEND = 7,
    HADS_ECKSUM = 8,
    HADS_EPRODUCT = 9,
    HADS_EREGISTERED = 10,
    HADS_EDEPEND = 11,
    HADS_ESTATE = 12,
    HADS_EMETHODDUP = 14,
    HADS_EMETHODS = 15,
    HADS_ENOFRAMEWORK = 16,
    HADS_ECLOSE = 17,
    HADS_EBADCALL = 18,
    HADS_EINTERNAL = 19
};

/* Open mode flags, ORed. */
#define HADS_MODE_READONLY 1
#define HADS_MODE_NOWAIT 2

/* Entry types. */
enum { KV_VALUE = 1, KV_LIST = 2, KV_BLOCK = 3 };

/* One entry of a parsed keyword file. value: KV_VALUE char*, KV_LIST NULL-terminated char**,
 * KV_BLOCK the first KvNode of the child list (NULL for an empty block). */
typedef struct KvNode {
    char *key;
    uint32_t count;
    int type;
    void *value;
    struct KvNode *next;
} KvNode;

/* One row of the static keyword schema. */
typedef struct KeywordRule {
    const char *keyword;
    int type;
    int min_entries;
    int max_entries;
    int min_values;
    int max_values;
    struct KeywordRule **children;
} KeywordRule;

/* An open, locked keyword file. */
typedef struct ConfigHandle {
    char *path;
    FILE *fp;
    int mode;
    uint32_t badcksum;
    KvNode *kvtree;
} ConfigHandle;

typedef struct HadsMethod {
    char *path;
    int timeout;
} HadsMethod;

typedef struct HadsMethodSet {
    char *basedir;
    HadsMethod start, stop, abort, start_net, stop_net, abort_net, fm_init, fm_start, fm_stop,
        fm_check;
} HadsMethodSet;

typedef struct HadsService {
    char *name;
    int state;
    int monitored;
    int apiversion;
    char *version;
    char **dependson;
    char **pkgs;
    HadsMethodSet methods;
} HadsService;

typedef struct HadsConfig {
    HadsService **services;
} HadsConfig;

extern KeywordRule root_checklist;
extern KeywordRule *list_root_checklist[];

/* Tree and parser. */
int hads_parseconfig(FILE *stream, KvNode **head);
KvNode *hads_findnextkv(const char *key, KvNode *start);
KvNode **hads_find_previouskvp(KvNode **head, KvNode *entry);
void hads_freekv(KvNode *first);

/* Schema and validation. */
KvNode *hads_setcount(KvNode *list);
int hads_check_kvt(KvNode *list, KeywordRule **rules);
int hads_check_end(KvNode *list);

/* Handle, checksum and writer. */
int hads_openconfig(const char *path, ConfigHandle **handle, int mode);
int hads_prepconfig(const char *path, ConfigHandle **handle, int mode);
int hads_getconfig(ConfigHandle *handle, HadsConfig **config);
int hads_getkv(ConfigHandle *handle, KvNode **tree);
int hads_putkv(ConfigHandle *handle, KvNode *tree);
int hads_closeconfig(ConfigHandle *handle);
void hads_freehandle(ConfigHandle *handle);
uint32_t hads_get_cksum(KvNode *list, uint32_t sum);
int hads_check_cksum(KvNode *list, uint32_t sum);
ConfigHandle *hads_set_cksum(ConfigHandle *handle);
int hads_iscksum_ok(ConfigHandle *handle);

/* Service records from the tree. */
int hads_kvtoconfig(KvNode *list, HadsConfig **config);
int hads_kvtoconfig_root(KvNode *list, HadsConfig *config);
int hads_kvtoservices(KvNode *list, HadsService ***services);
int hads_kvtoservice(KvNode *list, HadsService *service);
int hads_isservicelist_ok(HadsService **services);
int hads_isservice_ok(HadsService *service);
void hads_freeconfig(HadsConfig *config);
void hads_freeservices(HadsService **services);
void hads_freeservice(HadsService *service);
void hads_freemethods(HadsMethodSet *methods);

/* Service records to the tree. */
int hads_servicetokv(HadsService *service, KvNode **entry);
int hads_configtokv(HadsConfig *config, KvNode **list);
int hads_putconfig(ConfigHandle *handle, HadsConfig *config);
int hads_spaces(const char *s);

/* Registry queries. */
int hads_get_services(ConfigHandle *handle, HadsService ***services);
int hads_get_service(ConfigHandle *handle, const char *name, HadsService **service);
int hads_isservice_registered(ConfigHandle *handle, const char *name);
int hads_areallservices_registered(ConfigHandle *handle, char **names);
int hads_isservice_on(ConfigHandle *handle, const char *name);
int hads_areallservices_on(ConfigHandle *handle, char **names);
int hads_isservice_monitored(ConfigHandle *handle, const char *name);
int hads_arealldependencies_unregistered(ConfigHandle *handle, const char *name);
int hads_arealldependencies_off(ConfigHandle *handle, const char *name);

/* Registry updates. */
int hads_add_service(ConfigHandle *handle, HadsService *service);
int hads_add_service_common(ConfigHandle *handle, HadsService *service);
int hads_update_service(ConfigHandle *handle, HadsService *service);
int hads_remove_service(ConfigHandle *handle, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* HADS_CONFIG_H */
