// ctl_main.cpp: the executable's entry; the command itself is run_korvimoctl, under its guard.
#include "ctl_guard.h"

int main(int argc, char **argv) {
    return korvimoctl::run_korvimoctl_guarded(argc, argv);
}
