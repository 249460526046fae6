// korvimo_main.cpp: the executable's entry; the run itself is korvimo_main in korvimo.cpp.
#include "korvimo.h"

int main(int argc, char **argv) {
    return korvimo_main(argc, argv);
}
