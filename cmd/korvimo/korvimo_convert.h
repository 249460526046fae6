// korvimo_convert.h: the conversion of the parsed 1.3 hadfconfig file into the 2.2 model, in
// six sections.
#ifndef KORVIMO_CONVERT_H
#define KORVIMO_CONVERT_H

#include "hads_config.h"
#include "korvimo_model.h"
#include "korvimo_rows.h"

// Each section fills one member of the model and refuses to run when it is set already.
// Results: 0, 3 out of memory, 6 unusable 1.3 file, 19 internal or I/O failure. Failures are
// logged at level 5, with two exceptions in the physical hosts' section: a failing interface
// discovery reports only what ha_getnetifsfromfiles reports (see korvimo_netif_discovery.h),
// and a CDB template that cannot be closed is reported on standard error. What a failing
// section built stays in the model, which the caller owns.

// The first entry from `start` on (start included) whose key is `key`; NULL when none.
KvNode *findnextkv(const char *key, KvNode *start);

int add_hadisksets_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config);
int add_subnets_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config);
int add_netctlrs_1_x_to_2_2(UpgradeConfig *config);
int add_phosts_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config, const char *cdb_template);
int add_lhosts_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config);
int add_2_2_cluster(ConfigHandle *handle, UpgradeConfig *config);

// One public link per HOSTNAME entry, named by value `position` (0..3) of the entry; with
// rows, each link's interface is the one whose hostname file names the link.
int add_publiclinks(ConfigHandle *handle, UpgradeConfig *config, int position, ValuesRow *rows,
                    RefArray<PublicLink> *links);

// The six sections in their order; the first failing one ends the conversion.
int convrt_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config, const char *cdb_template);

#endif // KORVIMO_CONVERT_H
