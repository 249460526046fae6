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

/* ---- Tree and parser ------------------------------------------------------------------- */

/* Reads "KEY = words;" entries and "KEY { ... }" blocks from stream and appends them to the
 * list at *head (which may hold entries already). Results: HADS_EOF at the end of input,
 * HADS_OK when a '}' closes the list being read (no block being open), HADS_ECONFIG bad
 * syntax (logged at debug level), HADS_EIO read error, HADS_ENOMEM, HADS_EBADCALL for a NULL
 * argument, HADS_EINTERNAL. The list stays the caller's (hads_freekv): on a failure it holds
 * the entries completed before it, and every block still open is released. Nothing beyond the
 * character that ended the reading is taken from the stream: after a '}' that ends the list,
 * the caller may go on reading it. */
int hads_parseconfig(FILE *stream, KvNode **head);
/* The first entry from start on (start included) whose key is key; NULL when none, or when
 * key is NULL. The entry stays in its tree. */
KvNode *hads_findnextkv(const char *key, KvNode *start);
/* The link that points at entry in the list at *head (head itself, or the next of the entry
 * before it); NULL when entry is not in that list or an argument is NULL. */
KvNode **hads_find_previouskvp(KvNode **head, KvNode *entry);
/* Releases first, every entry after it along next and every child list. NULL is accepted. */
void hads_freekv(KvNode *first);

/* ---- Schema and validation ------------------------------------------------------------- */

/* Sets each entry's count to the number of entries of its list with the same key, in list and
 * in every child list; returns list. */
KvNode *hads_setcount(KvNode *list);
/* Checks list against the rules (the counts must be set): HADS_OK (also for an empty list),
 * HADS_ECONFIG when an entry breaks a rule (logged at debug level), HADS_EBADCALL when rules
 * is NULL, HADS_ENOMEM, HADS_EINTERNAL. Changes nothing. */
int hads_check_kvt(KvNode *list, KeywordRule **rules);
/* HADS_OK when list has no BEGIN and no END, or BEGIN first and END last; else HADS_EBEGINEND
 * (logged at debug level). */
int hads_check_end(KvNode *list);

/* ---- Handle, checksum and writer ------------------------------------------------------- */

/* Opens path (NULL: HADS_SERVICES_FILE) with mode (HADS_MODE_READONLY: shared lock, read
 * only; else exclusive lock, a missing file is created; HADS_MODE_NOWAIT: refuse at once when
 * another process holds the lock), reads its tree and checks the schema and the BEGIN/END
 * frame, then decodes its services as a test. *handle (not NULL) receives the handle. A
 * rewrite cut short leaves a rollback journal beside the file: a writable open puts the old
 * content back first, a read-only one reads the content the journal keeps.
 * Results: HADS_OK; HADS_EBADCALL (handle NULL), HADS_ENOMEM, HADS_EOPEN (the file or its
 * journal cannot be opened; errno tells why), HADS_ELOCK (the lock is refused, or the process
 * has a writable handle on the file already and this one is writable too), HADS_EIO,
 * HADS_ECONFIG, HADS_EBEGINEND, HADS_EINTERNAL with *handle NULL and nothing left open; or a
 * decoder's code (HADS_ECONFIG, HADS_EMETHODS, HADS_ENOMEM, HADS_EINTERNAL) with *handle set:
 * that handle has been made read-only and must be closed all the same (hads_closeconfig). A
 * handle keeps its file locked until it is closed; the checksum is not verified here
 * (hads_iscksum_ok). */
int hads_openconfig(const char *path, ConfigHandle **handle, int mode);
/* hads_openconfig without the decoding test: the results of its first group, *handle NULL on
 * any failure. */
int hads_prepconfig(const char *path, ConfigHandle **handle, int mode);
/* Decodes the handle's tree into a new record for *config, the caller's (hads_freeconfig).
 * HADS_OK (an empty tree leaves *config as it was), HADS_EBADCALL, or a decoder's code with
 * *config NULL. */
int hads_getconfig(ConfigHandle *handle, HadsConfig **config);
/* *tree = the handle's own tree, which stays the handle's (never free it; hads_putkv or the
 * close writes it back). HADS_OK or HADS_EBADCALL. */
int hads_getkv(ConfigHandle *handle, KvNode **tree);
/* Writes tree (NULL: the handle's own) to the handle's file: framed by BEGIN, CKSUM and END,
 * the same inode rewritten in place through a rollback journal beside it and forced to disk.
 * All or nothing: on HADS_OK the handle takes the tree over as its own (its old tree is
 * released) and the caller must not free it; on any failure the file keeps its old content,
 * the handle its tree and the caller the given tree. Failures: HADS_EBADCALL (no handle, or a
 * read-only one), HADS_ECONFIG (the tree breaks the schema, or holds a value that would not
 * read back), HADS_ENOMEM, HADS_EOPEN (a journal that cannot be opened), HADS_EIO (a failed
 * system call; should even putting the old content back fail, the journal stays and the next
 * open puts it back), HADS_EINTERNAL. A stored checksum that did not match at open is written
 * again as it was. */
int hads_putkv(ConfigHandle *handle, KvNode *tree);
/* Writes a writable handle's tree back (hads_putkv), then releases the handle, its lock and
 * its tree whatever the outcome. HADS_OK, hads_putkv's codes, or HADS_EBADCALL for NULL. */
int hads_closeconfig(ConfigHandle *handle);
/* Releases the handle, its tree and its lock without writing anything. NULL is accepted. */
void hads_freehandle(ConfigHandle *handle);
/* sum plus the checksum of the entries of list and their values, BEGIN, CKSUM and END
 * left out. */
uint32_t hads_get_cksum(KvNode *list, uint32_t sum);
/* Compares sum with the list's CKSUM value: HADS_OK, HADS_ECKSUM when they differ,
 * HADS_ECONFIG when there is no usable CKSUM entry (each logged at debug level). */
int hads_check_cksum(KvNode *list, uint32_t sum);
/* Records in handle->badcksum whether the stored checksum matches the tree (0 when it does);
 * returns handle (NULL for NULL). */
ConfigHandle *hads_set_cksum(ConfigHandle *handle);
/* 1 when the checksum of the handle's file matched (NULL: the default file, opened read-only
 * for the question and closed), 0 when not; -1 when the default file cannot be opened, -2
 * when its lock is refused. A read-only handle's checksum is computed now. */
int hads_iscksum_ok(ConfigHandle *handle);

/* ---- Service records from the tree ----------------------------------------------------- */
/* Decoder results: HADS_OK, HADS_EBADCALL (NULL output), HADS_ENOMEM, HADS_ECONFIG (a value
 * the records cannot hold, or an inconsistent list), HADS_EMETHODS (no SERVICE_METHODS block,
 * or no start or no stop method), HADS_EINTERNAL; each refusal is logged at debug level. */

/* A new record of every SERVICE block of list for *config (the caller's, hads_freeconfig);
 * its services are NULL when there is none. *config NULL on failure, nothing left. */
int hads_kvtoconfig(KvNode *list, HadsConfig **config);
/* hads_kvtoservices into config->services (an array already there is not released). */
int hads_kvtoconfig_root(KvNode *list, HadsConfig *config);
/* A new NULL-terminated array of the SERVICE blocks of list for *services (the caller's,
 * hads_freeservices), NULL when there is none. *services NULL on failure, nothing left. */
int hads_kvtoservices(KvNode *list, HadsService ***services);
/* Decodes the entries of one SERVICE block into *service, whose members must be empty. On a
 * failure what was decoded stays in the record: release it with hads_freeservice (a
 * malloc'd record) or its members with hads_freemethods and free. */
int hads_kvtoservice(KvNode *list, HadsService *service);
/* 1 when the names are set and unique and every dependency names another service of the
 * list (NULL: 1), else 0. */
int hads_isservicelist_ok(HadsService **services);
/* 0 when the service depends on itself, else 1 (NULL: 1). */
int hads_isservice_ok(HadsService *service);
/* Release routines: each takes NULL; hads_freemethods releases the members of the set and
 * leaves it empty, the others the record itself too. */
void hads_freeconfig(HadsConfig *config);
void hads_freeservices(HadsService **services);
void hads_freeservice(HadsService *service);
void hads_freemethods(HadsMethodSet *methods);

/* ---- Service records to the tree ------------------------------------------------------- */

/* A new SERVICE block for the record in *entry (the caller's, hads_freekv). Results: HADS_OK;
 * HADS_EBADCALL (NULL argument), HADS_ECONFIG (no name, a self-dependency, white space in a
 * word or a value that would not read back, a relative method path without base directory, a
 * timeout under 30, apiversion not 1, monitoring not 0 or 1), HADS_ESTATE (state not 0 or 1), HADS_EMETHODS (no start or no stop
 * method), HADS_ENOMEM, HADS_EINTERNAL, with *entry NULL and nothing left. */
int hads_servicetokv(HadsService *service, KvNode **entry);
/* The SERVICE blocks of every service of config, as a new list in *list (the caller's; NULL
 * for no services). hads_servicetokv's codes, HADS_ECONFIG for an inconsistent list, HADS_EBADCALL
 * for a NULL argument; *list NULL on failure. */
int hads_configtokv(HadsConfig *config, KvNode **list);
/* hads_configtokv, then hads_putkv of the new list on the writable handle; their codes. The
 * record stays the caller's; the new list is the handle's tree after HADS_OK and released on
 * a failure. */
int hads_putconfig(ConfigHandle *handle, HadsConfig *config);
/* 1 when s holds white space (" \t\n\v\f\r"), else 0 (NULL: 0). */
int hads_spaces(const char *s);

/* ---- Registry queries ------------------------------------------------------------------ */
/* handle: an open handle on the registry, left open; NULL: the default file, opened read-only
 * without waiting for this call alone and closed before it returns. Predicates answer 1 yes,
 * 0 no, -1 when there is no answer (a NULL name, a file that cannot be opened, a value that
 * is neither on nor off) and -2 when the default file's lock is refused. */

/* A new array of every registered service in *services (the caller's, hads_freeservices;
 * NULL when none is registered). HADS_OK, a decoder's code, -1 when services is NULL or the
 * default file cannot be opened, -2 when its lock is refused; *services NULL on failure. */
int hads_get_services(ConfigHandle *handle, HadsService ***services);
/* A new record of the service named name in *service (the caller's, hads_freeservice).
 * HADS_OK; -1 for a NULL argument, a service not registered, one that does not decode or no
 * memory; -1 or -2 when the default file cannot be opened; *service NULL on failure. */
int hads_get_service(ConfigHandle *handle, const char *name, HadsService **service);
/* Whether a service of that name is registered. */
int hads_isservice_registered(ConfigHandle *handle, const char *name);
/* Whether every name is registered (an empty or NULL list: 1). */
int hads_areallservices_registered(ConfigHandle *handle, char **names);
/* Whether the service's SERVICE_STATE is on (a service not registered: 0). */
int hads_isservice_on(ConfigHandle *handle, const char *name);
/* Whether every named service is on (an empty or NULL list: 1). */
int hads_areallservices_on(ConfigHandle *handle, char **names);
/* Whether the service's SERVICE_MONITORED is on (absent: off; not registered: 0). */
int hads_isservice_monitored(ConfigHandle *handle, const char *name);
/* 1 when no other registered service depends on name, else 0; a registry that does not
 * decode answers the decoder's code. */
int hads_arealldependencies_unregistered(ConfigHandle *handle, const char *name);
/* 1 when no other registered service that depends on name is on, else 0; a registry that
 * does not decode answers the decoder's code. */
int hads_arealldependencies_off(ConfigHandle *handle, const char *name);

/* ---- Registry updates ------------------------------------------------------------------ */
/* handle: an open writable handle, left open (the change stays in its tree until it is
 * written or closed); NULL: the default file, opened read-write without waiting for this call
 * alone and written back and closed whatever the outcome (HADS_ECLOSE when that fails).
 * Every rule is checked before the tree changes, so a refusal leaves the registry as it was.
 * The records passed in stay the caller's. Common results: HADS_OK, HADS_EBADCALL (no record,
 * no name), the open's codes, HADS_ENOMEM, HADS_EINTERNAL. */

/* Registers a new service that is off and not monitored: HADS_ESTATE when it is on,
 * HADS_ENOFRAMEWORK without a product framework, HADS_EPRODUCT for a service of an installed
 * product, HADS_ECONFIG when monitored, HADS_ENOMEM when the product lookup runs out of
 * memory; then as hads_add_service_common. */
int hads_add_service(ConfigHandle *handle, HadsService *service);
/* Registers the service as it is: HADS_EREGISTERED when a service of that name is registered,
 * HADS_EDEPEND when a dependency is not, a decoder's code for a registry that does not decode,
 * HADS_ENOFRAMEWORK, HADS_EMETHODDUP when it reuses a product service's method, HADS_ENOMEM
 * when a product lookup runs out of memory, or hads_servicetokv's codes. */
int hads_add_service_common(ConfigHandle *handle, HadsService *service);
/* Changes the registered service's state and monitoring to the record's: HADS_EREGISTERED
 * when it is not registered or nothing changes, HADS_EDEPEND when turning it on with a
 * dependency off or off with a dependent on, HADS_ECONFIG for a state or monitoring not 0 or 1,
 * or a decoder's or hads_servicetokv's code (also a dependency question's decoding failure). */
int hads_update_service(ConfigHandle *handle, HadsService *service);
/* Unregisters the service: HADS_EREGISTERED when it is not registered, HADS_ESTATE when it is
 * on (or its state cannot be read), HADS_EDEPEND when another service depends on it, or the
 * decoder's code when the registry does not decode. */
int hads_remove_service(ConfigHandle *handle, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* HADS_CONFIG_H */
