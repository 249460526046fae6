// korvimo.h: the tool's private interface, one module header each: the 2.2 upgrade model, the
// conversion sections, word rows and interface discovery, the writers, the line scanner, the
// remote administration operations and the run.
#ifndef KORVIMO_H
#define KORVIMO_H

#include "korvimo_command.h"
#include "korvimo_convert.h"
#include "korvimo_model.h"
#include "korvimo_names.h"
#include "korvimo_netif_discovery.h"
#include "korvimo_output_places.h"
#include "korvimo_remote.h"
#include "korvimo_rows.h"
#include "korvimo_run.h"
#include "korvimo_scan.h"
#include "korvimo_writers.h"

#endif // KORVIMO_H
