// ctl_main.cpp: the executable's entry; the command itself is run_korvimoctl.
#include "ctl_commands.h"

int main(int argc, char **argv) {
    return korvimoctl::run_korvimoctl(argc, argv);
}
