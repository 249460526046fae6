// hadslist_fixtures.h: the test product list libraries: where they were built, installing one
// into the private /opt, counting its loads, and running a layout in a process of its own.
#ifndef HADSLIST_FIXTURES_H
#define HADSLIST_FIXTURES_H

#include "hads_qelproducts.h"

#include <functional>
#include <string>
#include <vector>

namespace hadslist_test {

// The built libhadslist.so of the test library `library` (a target name such as hl_alpha).
std::string built_library(const std::string &library);

// Copies that library to DIRECTORY/libhadslist.so, creating the directory.
void install_library(const std::string &library, const std::string &directory);

// How often the constructor of `library` ran in this process.
int loads(const std::string &library);

// Whether a shared object loaded from `path` is in the process now.
bool is_loaded(const std::string &path);

// Runs `body` in a child process with a mount namespace and an empty /opt of its own, so that
// the product caches of this process start empty there and the layout it installs is its own.
// The child's failures are printed by the child and fail the calling test.
void in_fresh_process(const std::function<void()> &body);

// The names of the products of a list, "(null)" for a product without a name.
std::vector<std::string> product_names(HadsProduct **list);

} // namespace hadslist_test

#endif // HADSLIST_FIXTURES_H
