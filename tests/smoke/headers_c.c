/* headers_c.c: the public headers compile as C and their records can be built by hand with
 * the C allocator. */
#include "hads_config.h"
#include "hads_log.h"
#include "hads_qelproducts.h"

#include <stdlib.h>
#include <string.h>

int korvimo_c_header_probe(void);

int korvimo_c_header_probe(void) {
    HadsService *service = calloc(1, sizeof *service);
    if (service == NULL)
        return -1;
    service->name = strdup("probe");
    int ok = service->name != NULL && KV_BLOCK == 3 && sizeof(HadsProduct) > 0;
    free(service->name);
    free(service);
    return ok;
}
