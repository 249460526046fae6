// korvimo_main.cpp: the executable's entry point.
#include "korvimo_command.h"

int main(int argc, char **argv) {
    return run_korvimo_command(argc, argv);
}
