// rewrite_fixture.cpp: the contents and operations of the rewrite tests; see rewrite_fixture.h.
#include "rewrite_fixture.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace records_test;
using korvimo_test::file_exists;
using korvimo_test::read_file;
using korvimo_test::write_file;

namespace rewrite_test {

// Every third service after the first depends on the one just before it: with n = 10, svc_3 on
// svc_2, svc_6 on svc_5 and svc_9 on svc_8. Dependencies only point backwards, so nothing needs
// the last service and it can be removed.
std::vector<ServiceFields> services(int n) {
    std::vector<ServiceFields> list;
    for (int i = 0; i < n; ++i) {
        ServiceFields s;
        s.name = "svc_" + std::to_string(i);
        s.state = 0;
        s.version = "1." + std::to_string(i);
        s.basedir = "/opt/svc_" + std::to_string(i);
        // The last path holds a single backslash, so the rewrites also carry a character the
        // reader treats specially.
        s.methods = {{0, "bin/start", 60}, {1, "bin/stop", 90}, {9, "/opt/check\\x"}};
        if (i > 0 && i % 3 == 0)
            s.dependson = std::vector<std::string>{"svc_" + std::to_string(i - 1)};
        list.push_back(s);
    }
    return list;
}

std::string journal_of(const std::string &path) {
    return path + ".rollback";
}

// The journal goes first: one left by an earlier case could be put back over these bytes by the
// next read-write open.
void put_registry(const std::string &bytes) {
    ::unlink(journal_of(HADS_SERVICES_FILE).c_str());
    write_file(HADS_SERVICES_FILE, bytes);
}

namespace {

// Starts from no file, so the bytes depend on the list alone. The registry is left holding this
// list, so a caller must restore what it needs.
std::string written(const std::vector<ServiceFields> &list) {
    hads::ConfigPtr config(make_config(list));
    ::unlink(HADS_SERVICES_FILE);
    ConfigHandle *handle = nullptr;
    EXPECT_EQ(hads_openconfig(nullptr, &handle, HADS_MODE_NOWAIT), 0);
    EXPECT_EQ(hads_putconfig(handle, config.get()), 0);
    EXPECT_EQ(hads_closeconfig(handle), 0);
    return read_file(HADS_SERVICES_FILE);
}

} // namespace

// When the open fails its code is returned and nothing is put; otherwise the code is that of the
// put.
int write_services(const std::vector<ServiceFields> &grown) {
    hads::ConfigPtr config(make_config(grown));
    ConfigHandle *handle = nullptr;
    int rc = hads_openconfig(nullptr, &handle, HADS_MODE_NOWAIT);
    if (rc != 0)
        return rc;
    rc = hads_putconfig(handle, config.get());
    hads_freehandle(handle);
    return rc;
}

namespace {

// Gives the same text form as a reader's described services, so the two compare as strings. Bytes
// that convert to no config record a failure and give an empty string.
std::string services_of(const std::string &bytes) {
    hads::KvChainPtr tree(parse(bytes));
    HadsConfig *config = nullptr;
    EXPECT_EQ(hads_kvtoconfig(tree.get(), &config), 0);
    hads::ConfigPtr owner(config);
    return config != nullptr ? describe(config->services) : "";
}

} // namespace

// Needs n of at least 1, as the first service is switched and the last dropped. The lambdas
// capture by value because they run after this function has returned.
std::vector<Rewrite> registry_rewrites(int n) {
    std::vector<ServiceFields> base = services(n);
    std::string before = written(base);

    std::vector<ServiceFields> grown = base;
    ServiceFields extra;
    extra.name = "added";
    extra.state = 0;
    extra.pkgs = std::vector<std::string>{"PKGadded"};
    grown.push_back(extra);
    std::vector<ServiceFields> switched = base;
    switched[0].state = 1;
    std::vector<ServiceFields> shrunk(base.begin(), base.end() - 1);

    std::vector<Rewrite> rewrites = {
        {"add", [grown] { return write_services(grown); }, before, written(grown)},
        {"update",
         [] {
             hads::ServicePtr wanted(make_service(ServiceFields{}));
             std::free(wanted->name);
             wanted->name = strdup("svc_0");
             wanted->state = 1;
             return hads_update_service(nullptr, wanted.get());
         },
         before, written(switched)},
        {"remove",
         [n] { return hads_remove_service(nullptr, ("svc_" + std::to_string(n - 1)).c_str()); },
         before, written(shrunk)},
    };
    // Each call of written above replaced the registry, the last one with the shrunk list.
    put_registry(before);
    return rewrites;
}

// The read-only open must come first: the read-write open recovers the journal, after which the
// interrupted state can no longer be observed.
int expect_whole(const Rewrite &rewrite) {
    ConfigHandle *reader = nullptr;
    int rc = hads_openconfig(nullptr, &reader, HADS_MODE_READONLY | HADS_MODE_NOWAIT);
    EXPECT_EQ(rc, 0) << "read-only open";
    if (rc != 0) {
        hads_closeconfig(reader);
        return -1;
    }
    EXPECT_EQ(hads_iscksum_ok(reader), 1);
    HadsService **seen = nullptr;
    EXPECT_EQ(hads_get_services(reader, &seen), 0);
    std::string services = describe(seen);
    hads_freeservices(seen);
    EXPECT_EQ(hads_closeconfig(reader), 0);
    // What the reader saw fixes which bytes the writer must leave: old services followed by new
    // bytes is a failure, though each is whole.
    bool old_services = services == services_of(rewrite.before);
    EXPECT_TRUE(old_services || services == services_of(rewrite.after)) << services;

    ConfigHandle *writer = nullptr;
    EXPECT_EQ(hads_prepconfig(nullptr, &writer, HADS_MODE_NOWAIT), 0) << "read-write open";
    hads_freehandle(writer);
    EXPECT_FALSE(file_exists(journal_of(HADS_SERVICES_FILE)));
    std::string bytes = read_file(HADS_SERVICES_FILE);
    // The reader and the recovering writer saw the same content.
    EXPECT_EQ(bytes, old_services ? rewrite.before : rewrite.after);
    if (bytes == rewrite.before)
        return 0;
    return bytes == rewrite.after ? 1 : -1;
}

} // namespace rewrite_test
