// services_fixtures.h: what the tests of `korvimoctl services` share: running the built command
// as a real process and small registries written by hand.
#ifndef SERVICES_FIXTURES_H
#define SERVICES_FIXTURES_H

#include "hads_config.h"
#include "registry_fixtures.h"

#include <functional>
#include <string>
#include <vector>

namespace services_test {

// What one run of korvimoctl gave: its exit status (-1 when it did not exit) and its output.
struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built korvimoctl with these words after its name and waits for it.
CtlRun run_ctl(const std::vector<std::string> &words);

// A registry as an editor leaves it (comments, spacing, not the writer's form), so that any
// rewrite of it shows: a on; b off and e on, both depending on a; m off and monitored; d off,
// depending on m; u off without SERVICE_MONITORED; a CLUSTERNAME between the services.
std::string hand_written_registry();

// The same change made through the C interface on the file at path: a handle opened
// read-write without waiting, the change, and the close. Returns the change's code; the open
// and the close must succeed.
int change_through_c(const std::string &path, const std::function<int(ConfigHandle *)> &change);

// A SERVICE block file's text: name, state, monitored, the services it depends on, and a START
// and STOP under /srv/NAME.
std::string block_text(const std::string &name, const std::string &state = "off",
                       const std::string &monitored = "off",
                       std::initializer_list<const char *> depends = {});

// Every test starts with the product layout of the registry tests and without a default file.
class ServicesTest : public registry_test::RegistryTest {};

} // namespace services_test

#endif // SERVICES_FIXTURES_H
