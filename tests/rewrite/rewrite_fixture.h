// rewrite_fixture.h: what the rewrite tests share: the registry's old and new contents for each
// kind of rewrite, the operations that make them, and the check that a file opens with one of
// the two contents whole.
#ifndef REWRITE_FIXTURE_H
#define REWRITE_FIXTURE_H

#include "hads_config.h"
#include "record_builders.h"

#include <functional>
#include <string>
#include <vector>

namespace rewrite_test {

// n services svc_0 ... svc_{n-1}, each off, a few with dependencies.
std::vector<records_test::ServiceFields> services(int n);

// The journal of a keyword file.
std::string journal_of(const std::string &path);

// One kind of rewrite of the registered services file: its result code when it succeeds, and
// the file's bytes before and after.
struct Rewrite {
    const char *what;
    // Runs the rewrite; its result code.
    std::function<int()> run;
    std::string before;
    std::string after;
};

// Add (the file grows: through hads_putconfig on a handle of its own), update (one service
// switched on: hads_update_service) and remove (the file shrinks: hads_remove_service), each
// from the same file of n services. Leaves the file as `before` of the last one.
std::vector<Rewrite> registry_rewrites(int n);

// Writes the services through a read-write handle of its own on the registered services file
// (hads_putconfig, then the handle is released without a second write); the result code.
int write_services(const std::vector<records_test::ServiceFields> &list);

// Writes bytes as the registered services file, removing any journal.
void put_registry(const std::string &bytes);

// The registered services file must open read-only with a good checksum and the services of
// `before` or of `after`, then read-write (which recovers a journal) and leave exactly the
// bytes of one of them and no journal. Returns which: 0 before, 1 after, -1 neither (a failure
// is recorded).
int expect_whole(const Rewrite &rewrite);

} // namespace rewrite_test

#endif // REWRITE_FIXTURE_H
