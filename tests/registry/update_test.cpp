// update_test.cpp: registering, switching and removing services: every rule with its code, and
// a refused operation leaves the tree and the file as they were.
#include "registry_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace registry_test {
namespace {

using korvimo_test::file_exists;
using korvimo_test::read_file;
using Names = std::vector<std::string>;

// The keys of the top-level entries of the default file, in file order; SERVICE entries as
// "SERVICE name".
Names top_level() {
    ConfigHandle *handle = nullptr;
    Names keys;
    EXPECT_EQ(hads_openconfig(nullptr, &handle, HADS_MODE_READONLY | HADS_MODE_NOWAIT), 0);
    if (handle == nullptr)
        return keys;
    for (KvNode *entry = handle->kvtree; entry != nullptr; entry = entry->next) {
        std::string key = entry->key;
        if (key == "SERVICE") {
            KvNode *name = hads_findnextkv("SERVICE_NAME", static_cast<KvNode *>(entry->value));
            key += std::string(" ") + static_cast<char *>(name->value);
        }
        keys.push_back(key);
    }
    hads_closeconfig(handle);
    return keys;
}

// a on; b off, needs a; c off, needs b; d on, needs a. Written once through the library.
void write_sample_registry() {
    write_registry(service_text("a", "on") + "CLUSTERNAME = x;\n" +
                   service_text("b", "off", "off", {"a"}) + service_text("c", "off", "off", {"b"}) +
                   service_text("d", "on", "off", {"a"}) + "SYSLOG = y;\n");
    make_canonical();
}

const Names kSample = {"a on unmonitored", "b off unmonitored", "c off unmonitored",
                       "d on unmonitored"};

class Updates : public RegistryTest {};

TEST_F(Updates, AddPlacesTheBlockAfterTheLastService) {
    write_sample_registry();
    Service n("n");
    n.depends_on({"a", "c"}).basedir("/srv/n").method(&HadsMethodSet::fm_check, "bin/check");
    ASSERT_EQ(hads_add_service(nullptr, n.get()), 0);
    EXPECT_EQ(top_level(), (Names{"BEGIN", "CKSUM", "SERVICE a", "CLUSTERNAME", "SERVICE b",
                                  "SERVICE c", "SERVICE d", "SERVICE n", "SYSLOG", "END"}));
    HadsService *stored = nullptr;
    ASSERT_EQ(hads_get_service(nullptr, "n", &stored), 0);
    EXPECT_EQ(stored->state, 0);
    EXPECT_EQ(stored->monitored, 0);
    ASSERT_NE(stored->dependson, nullptr);
    EXPECT_STREQ(stored->dependson[0], "a");
    EXPECT_STREQ(stored->dependson[1], "c");
    EXPECT_STREQ(stored->methods.basedir, "/srv/n");
    EXPECT_STREQ(stored->methods.fm_check.path, "bin/check");
    hads_freeservice(stored);
    EXPECT_EQ(hads_iscksum_ok(nullptr), 1);
}

TEST_F(Updates, AddIntoAFileWithoutServicesGoesFirst) {
    write_registry("CLUSTERNAME = x;\n");
    Service n("n");
    ASSERT_EQ(hads_add_service(nullptr, n.get()), 0);
    EXPECT_EQ(top_level(), (Names{"BEGIN", "CKSUM", "SERVICE n", "CLUSTERNAME", "END"}));
}

TEST_F(Updates, AddWithoutAFileCreatesIt) {
    Service n("n");
    ASSERT_EQ(hads_add_service(nullptr, n.get()), 0);
    EXPECT_EQ(registered(), Names{"n off unmonitored"});
    EXPECT_EQ(hads_iscksum_ok(nullptr), 1);
}

// The common add leaves out the checks of the state, the monitoring and the products' names.
TEST_F(Updates, CommonAddTakesTheRecordAsItIs) {
    Service on("on_svc"), monitored("mon_svc"), product("alpha_db");
    on.state(1);
    monitored.monitored(1);
    EXPECT_EQ(hads_add_service(nullptr, on.get()), 12);
    EXPECT_EQ(hads_add_service(nullptr, monitored.get()), 6);
    EXPECT_EQ(hads_add_service(nullptr, product.get()), 9);
    EXPECT_EQ(hads_add_service_common(nullptr, on.get()), 0);
    EXPECT_EQ(hads_add_service_common(nullptr, monitored.get()), 0);
    EXPECT_EQ(hads_add_service_common(nullptr, product.get()), 0);
    EXPECT_EQ(registered(), (Names{"on_svc on unmonitored", "mon_svc off monitored",
                                   "alpha_db off unmonitored"}));
}

struct Refusal {
    const char *what;
    std::function<int()> operation;
    int code;
};

// Each refusal is made on a file the library wrote, which must come out byte for byte the same.
void expect_refusals_leave_the_file(const std::vector<Refusal> &refusals) {
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        write_sample_registry();
        std::string before = read_file(kServicesFile);
        EXPECT_EQ(r.operation(), r.code);
        EXPECT_EQ(read_file(kServicesFile), before);
    }
}

int add(Service &service) {
    return hads_add_service(nullptr, service.get());
}
int add_common(Service &service) {
    return hads_add_service_common(nullptr, service.get());
}

TEST_F(Updates, AddRefusals) {
    std::vector<Refusal> refusals = {
        {"no record", [] { return hads_add_service(nullptr, nullptr); }, 18},
        {"no record, common", [] { return hads_add_service_common(nullptr, nullptr); }, 18},
        {"NULL name",
         [] {
             Service s(nullptr);
             return add(s);
         },
         18},
        {"NULL name, common",
         [] {
             Service s(nullptr);
             return add_common(s);
         },
         18},
        {"empty name",
         [] {
             Service s("");
             return add(s);
         },
         18},
        {"empty name, common",
         [] {
             Service s("");
             return add_common(s);
         },
         18},
        {"state on",
         [] {
             Service s("n");
             s.state(1);
             return add(s);
         },
         12},
        {"state on before no name",
         [] {
             Service s("n");
             s.state(1).name("");
             return add(s);
         },
         18},
        {"monitored",
         [] {
             Service s("n");
             s.monitored(1);
             return add(s);
         },
         6},
        {"product's service",
         [] {
             Service s("hadf_core");
             return add(s);
         },
         9},
        {"product's service before monitored",
         [] {
             Service s("alpha_db");
             s.monitored(1);
             return add(s);
         },
         9},
        {"registered",
         [] {
             Service s("b");
             return add(s);
         },
         10},
        {"registered, common",
         [] {
             Service s("a");
             return add_common(s);
         },
         10},
        {"registered before dependency",
         [] {
             Service s("a");
             s.depends_on({"x"});
             return add_common(s);
         },
         10},
        {"unregistered dependency",
         [] {
             Service s("n");
             s.depends_on({"a", "x"});
             return add(s);
         },
         11},
        {"depends on itself",
         [] {
             Service s("n");
             s.depends_on({"n"});
             return add(s);
         },
         11},
        {"product's method",
         [] {
             Service s("n");
             s.method(&HadsMethodSet::abort, "/opt/a/any_stop");
             return add(s);
         },
         14},
        {"relative method without base",
         [] {
             Service s("n");
             s.method(&HadsMethodSet::start, "bin/start");
             return add(s);
         },
         14},
        {"blank in name",
         [] {
             Service s("my svc");
             return add(s);
         },
         6},
        {"blank in path",
         [] {
             Service s("n");
             s.method(&HadsMethodSet::stop, "/srv/n/my stop");
             return add(s);
         },
         6},
        {"no start method",
         [] {
             Service s("n");
             s.method(&HadsMethodSet::start, nullptr);
             return add(s);
         },
         15},
        {"short timeout",
         [] {
             Service s("n");
             s->methods.stop.timeout = 29;
             return add(s);
         },
         6},
        {"state 2, common",
         [] {
             Service s("n");
             s.state(2);
             return add_common(s);
         },
         12},
        {"monitored 2, common",
         [] {
             Service s("n");
             s.monitored(2);
             return add_common(s);
         },
         6},
        {"blank in version",
         [] {
             Service s("n");
             s->version = strdup("1 2");
             return add(s);
         },
         6},
        // Built into the tree, but refused by the schema when the file is written back.
        {"empty version",
         [] {
             Service s("n");
             s->version = strdup("");
             return add(s);
         },
         17},
        {"empty dependency name",
         [] {
             Service s("n");
             s.depends_on({"a", ""});
             return add(s);
         },
         11},
        {"api version 2",
         [] {
             Service s("n");
             s->apiversion = 2;
             return add(s);
         },
         6},
        {"empty base directory",
         [] {
             Service s("n");
             s.basedir("");
             return add(s);
         },
         6},
    };
    expect_refusals_leave_the_file(refusals);
}

int update(const char *name, int state, int monitored) {
    Service wanted(name);
    wanted.state(state).monitored(monitored);
    return hads_update_service(nullptr, wanted.get());
}

TEST_F(Updates, UpdateRefusals) {
    std::vector<Refusal> refusals = {
        {"no record", [] { return hads_update_service(nullptr, nullptr); }, 18},
        {"NULL name", [] { return update(nullptr, 1, 0); }, 18},
        {"empty name", [] { return update("", 1, 0); }, 18},
        {"not registered", [] { return update("x", 1, 0); }, 10},
        {"no change", [] { return update("a", 1, 0); }, 10},
        {"on while a dependency is off", [] { return update("c", 1, 0); }, 11},
        {"off while an on service depends on it", [] { return update("a", 0, 0); }, 11},
        {"the state rule first", [] { return update("c", 1, 1); }, 11},
        {"state 2", [] { return update("b", 2, 0); }, 6},
        {"monitored 2", [] { return update("b", 0, 2); }, 6},
        {"state 2 before monitored", [] { return update("b", 2, 1); }, 6},
    };
    expect_refusals_leave_the_file(refusals);
}

TEST_F(Updates, RemoveRefusals) {
    std::vector<Refusal> refusals = {
        {"NULL name", [] { return hads_remove_service(nullptr, nullptr); }, 18},
        {"empty name", [] { return hads_remove_service(nullptr, ""); }, 10},
        {"not registered", [] { return hads_remove_service(nullptr, "x"); }, 10},
        {"on", [] { return hads_remove_service(nullptr, "a"); }, 12},
        {"an off service depends on it", [] { return hads_remove_service(nullptr, "b"); }, 11},
    };
    expect_refusals_leave_the_file(refusals);
}

TEST_F(Updates, UpdateReplacesTheBlockInPlace) {
    write_sample_registry();
    EXPECT_EQ(update("b", 1, 0), 0);
    EXPECT_EQ(update("c", 1, 1), 0);
    EXPECT_EQ(update("a", 1, 1), 0);
    EXPECT_EQ(registered(),
              (Names{"a on monitored", "b on unmonitored", "c on monitored", "d on unmonitored"}));
    EXPECT_EQ(top_level(), (Names{"BEGIN", "CKSUM", "SERVICE a", "CLUSTERNAME", "SERVICE b",
                                  "SERVICE c", "SERVICE d", "SYSLOG", "END"}));
    HadsService *c = nullptr;
    ASSERT_EQ(hads_get_service(nullptr, "c", &c), 0);
    ASSERT_NE(c->dependson, nullptr);
    EXPECT_STREQ(c->dependson[0], "b");
    EXPECT_STREQ(c->methods.stop.path, "/srv/c/stop");
    hads_freeservice(c);
    // Off again from the top of the chain down: c, then b.
    EXPECT_EQ(update("b", 0, 0), 11);
    EXPECT_EQ(update("c", 0, 1), 0);
    EXPECT_EQ(update("b", 0, 0), 0);
    EXPECT_EQ(hads_iscksum_ok(nullptr), 1);
}

TEST_F(Updates, RemoveUnlinksOnlyThatService) {
    write_sample_registry();
    EXPECT_EQ(hads_remove_service(nullptr, "c"), 0);
    EXPECT_EQ(hads_remove_service(nullptr, "b"), 0);
    EXPECT_EQ(top_level(),
              (Names{"BEGIN", "CKSUM", "SERVICE a", "CLUSTERNAME", "SERVICE d", "SYSLOG", "END"}));
}

// With the file missing, an update or a removal creates it, finds nothing and leaves it empty.
TEST_F(Updates, UpdateAndRemoveWithoutAFile) {
    EXPECT_EQ(update("a", 1, 0), 10);
    EXPECT_TRUE(file_exists(kServicesFile));
    EXPECT_EQ(registered(), Names{});
    korvimo_test::remove_file(kServicesFile);
    EXPECT_EQ(hads_remove_service(nullptr, "a"), 10);
    EXPECT_EQ(registered(), Names{});
}

// Services that depend on each other can be registered only by hand; neither can then be
// switched on or removed.
TEST_F(Updates, DependencyCycle) {
    write_registry(service_text("a", "off", "off", {"b"}) + service_text("b", "off", "off", {"a"}));
    make_canonical();
    std::string before = read_file(kServicesFile);
    EXPECT_EQ(update("a", 1, 0), 11);
    EXPECT_EQ(update("b", 1, 0), 11);
    EXPECT_EQ(hads_remove_service(nullptr, "a"), 11);
    EXPECT_EQ(hads_remove_service(nullptr, "b"), 11);
    EXPECT_EQ(read_file(kServicesFile), before);
}

// A file that does not decode gives the open's code and is never rewritten: a file refused at
// open stays byte for byte as it was.
TEST_F(Updates, FileThatDoesNotDecode) {
    write_registry(service_text("a", "off", "off", {"a"}));
    std::string canonical = read_file(kServicesFile);
    EXPECT_EQ(hads_remove_service(nullptr, "a"), 6);
    Service n("n");
    EXPECT_EQ(hads_add_service(nullptr, n.get()), 6);
    EXPECT_EQ(update("a", 1, 0), 6);
    EXPECT_EQ(hads_remove_service(nullptr, "a"), 6);
    EXPECT_EQ(read_file(kServicesFile), canonical);
}

// On a caller's handle the change is in its tree at once and reaches the file at its close.
TEST_F(Updates, CallersHandleSeesTheChangeBeforeTheFile) {
    write_sample_registry();
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(nullptr, &handle, 0), 0);
    Service n("n");
    n.depends_on({"a"});
    ASSERT_EQ(hads_add_service(handle, n.get()), 0);
    // The counts are kept up to date in the tree: the decoder sizes its array by them.
    EXPECT_EQ(hads_findnextkv("SERVICE", handle->kvtree)->count, 5u);
    EXPECT_EQ(registered(handle).size(), 5u);
    EXPECT_EQ(hads_isservice_registered(handle, "n"), 1);
    EXPECT_EQ(hads_arealldependencies_unregistered(handle, "a"), 0);
    EXPECT_EQ(hads_isservice_registered(nullptr, "n"), 0) << "the file does not hold n yet";
    Service on("n");
    on.state(1);
    ASSERT_EQ(hads_update_service(handle, on.get()), 0);
    EXPECT_EQ(hads_isservice_on(handle, "n"), 1);
    EXPECT_EQ(hads_remove_service(handle, "n"), 12);
    EXPECT_EQ(hads_remove_service(handle, "c"), 0);
    EXPECT_EQ(hads_findnextkv("SERVICE", handle->kvtree)->count, 4u);
    EXPECT_EQ(registered(handle).size(), 4u);
    ASSERT_EQ(hads_closeconfig(handle), 0);
    EXPECT_EQ(hads_isservice_on(nullptr, "n"), 1);

    // A read-only handle is closed without writing: the change is lost.
    ASSERT_EQ(hads_openconfig(nullptr, &handle, HADS_MODE_READONLY), 0);
    Service m("m");
    ASSERT_EQ(hads_add_service(handle, m.get()), 0);
    EXPECT_EQ(hads_isservice_registered(handle, "m"), 1);
    ASSERT_EQ(hads_closeconfig(handle), 0);
    EXPECT_EQ(hads_isservice_registered(nullptr, "m"), 0);
}

// A refusal on a caller's handle leaves its tree as it was: closing it rewrites the same file.
TEST_F(Updates, RefusalOnACallersHandleLeavesItsTree) {
    write_sample_registry();
    std::string before = read_file(kServicesFile);
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(nullptr, &handle, 0), 0);
    Service dup("n");
    dup.method(&HadsMethodSet::start, "/opt/QELWhadf/bin/core_start");
    EXPECT_EQ(hads_add_service(handle, dup.get()), 14);
    Service wanted("c");
    wanted.state(1);
    EXPECT_EQ(hads_update_service(handle, wanted.get()), 11);
    EXPECT_EQ(hads_remove_service(handle, "b"), 11);
    ASSERT_EQ(hads_closeconfig(handle), 0);
    EXPECT_EQ(read_file(kServicesFile), before);
}

// While the process holds a read-write handle on the file, an operation that would open the file
// read-write itself is refused with 2, as in another process: its change would otherwise be
// written over by the held handle's close, though reported as done.
TEST_F(Updates, ASecondReadWriteHandleOfTheProcessIsRefused) {
    write_sample_registry();
    std::string before = read_file(kServicesFile);
    ConfigHandle *held = nullptr;
    ASSERT_EQ(hads_openconfig(nullptr, &held, HADS_MODE_NOWAIT), 0);
    Service added("n");
    EXPECT_EQ(hads_add_service(nullptr, added.get()), HADS_ELOCK);
    EXPECT_EQ(hads_add_service_common(nullptr, added.get()), HADS_ELOCK);
    EXPECT_EQ(update("b", 1, 0), HADS_ELOCK);
    EXPECT_EQ(hads_remove_service(nullptr, "c"), HADS_ELOCK);
    // Queries read alongside.
    EXPECT_EQ(hads_isservice_registered(nullptr, "c"), 1);
    // Through the held handle the same add goes in and reaches the file at its close.
    EXPECT_EQ(hads_add_service(held, added.get()), 0);
    EXPECT_EQ(hads_closeconfig(held), 0);
    Names with_n = kSample;
    with_n.push_back("n off unmonitored");
    EXPECT_EQ(registered(), with_n);
    EXPECT_NE(read_file(kServicesFile), before);
}

// When writing the file back fails, the operation answers 17, even after a change it made.
TEST_F(Updates, FailedWriteBackGivesSeventeen) {
    const std::vector<Refusal> operations = {
        {"add",
         [] {
             Service s("n");
             return add(s);
         },
         17},
        {"refused add",
         [] {
             Service s("a");
             return add(s);
         },
         17},
        {"update", [] { return update("b", 1, 0); }, 17},
        {"remove", [] { return hads_remove_service(nullptr, "c"); }, 17},
        {"refused remove", [] { return hads_remove_service(nullptr, "x"); }, 17},
    };
    for (const Refusal &operation : operations) {
        SCOPED_TRACE(operation.what);
        write_sample_registry();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The file may grow to fewer bytes than its canonical form needs.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{64, 64};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(operation.operation());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), operation.code);
    }
}

} // namespace
} // namespace registry_test
