// remote_probe.cpp: runs one remote administration operation named on the command line and
// prints its result code.
//
//   remote_probe OPERATION ARGUMENT...
//
//   ha_dotrhosts_check HOST PEER     ha_netifplumb IF
//   ha_dotrhosts_update HOST PEER    ha_netifunplumb IF PEER
//   ha_dotrhosts_remove HOST PEER    ha_netifup IF HOST PEER
//                                    ha_netifuppartial IF HOST PEER
//                                    ha_netifdown IF PEER
//
// The word NULL stands for a null argument (a NULL peer is the local node). The result code
// goes to standard output followed by a newline, and the exit status is 0; a bad command line
// gives a usage line on standard error and exit status 2. Log lines go to standard error with
// the name remote_probe.
#include "hads_log.h"
#include "korvimo.h"

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

struct Operation {
    const char *name;
    int arguments;
    std::function<int(const char *const *)> run;
};

const Operation kOperations[] = {
    {"ha_dotrhosts_check", 2, [](const char *const *a) { return ha_dotrhosts_check(a[0], a[1]); }},
    {"ha_dotrhosts_update", 2,
     [](const char *const *a) { return ha_dotrhosts_update(a[0], a[1]); }},
    {"ha_dotrhosts_remove", 2,
     [](const char *const *a) { return ha_dotrhosts_remove(a[0], a[1]); }},
    {"ha_netifplumb", 1, [](const char *const *a) { return ha_netifplumb(a[0]); }},
    {"ha_netifunplumb", 2, [](const char *const *a) { return ha_netifunplumb(a[0], a[1]); }},
    {"ha_netifup", 3, [](const char *const *a) { return ha_netifup(a[0], a[1], a[2]); }},
    {"ha_netifuppartial", 3,
     [](const char *const *a) { return ha_netifuppartial(a[0], a[1], a[2]); }},
    {"ha_netifdown", 2, [](const char *const *a) { return ha_netifdown(a[0], a[1]); }},
};

const char *argument(const char *word) {
    return std::strcmp(word, "NULL") == 0 ? nullptr : word;
}

} // namespace

int main(int argc, char **argv) {
    hads_setlog("remote_probe", HADS_LOG_STDERR, 0);
    for (const Operation &op : kOperations) {
        if (argc < 2 || std::strcmp(argv[1], op.name) != 0)
            continue;
        if (argc - 2 != op.arguments)
            break;
        const char *args[3] = {};
        for (int i = 0; i < op.arguments; ++i)
            args[i] = argument(argv[2 + i]);
        std::printf("%d\n", op.run(args));
        return 0;
    }
    std::fprintf(stderr, "usage: remote_probe OPERATION ARGUMENT... (NULL for a null argument)\n");
    return 2;
}
