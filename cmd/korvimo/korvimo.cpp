// korvimo.cpp: the driver: command line, input preparation and the run sequence.
#include "korvimo.h"

int korvimo_main(int, char **) { return 1; }
