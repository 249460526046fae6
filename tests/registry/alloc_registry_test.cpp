// alloc_registry_test.cpp: allocation failures at every point of the registry updates and of
// the product list they consult, the list being built afresh in a new process for each point:
// memory running out gives 3 (or 17 when the final write of the operation's own handle is what
// failed), never another refusal, and a lookup that could not complete never lets a check pass.
#include "alloc_injection.h"
#include "hads_qelproducts.h"
#include "registry_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace alloc_injection;

namespace registry_test {
namespace {

// An operation on the default file; make() builds its records (outside the injection) and
// gives what runs the operation itself.
struct Operation {
    const char *what;
    std::function<std::function<int()>()> make;
    int code; // the result when no allocation fails
};

std::function<int()> adding(const char *name, const std::function<void(Service &)> &shape = {}) {
    auto service = std::make_shared<Service>(name);
    if (shape)
        shape(*service);
    return [service] { return hads_add_service(nullptr, service->get()); };
}

std::function<int()> updating(const char *name, int state) {
    auto wanted = std::make_shared<Service>(name);
    wanted->state(state);
    return [wanted] { return hads_update_service(nullptr, wanted->get()); };
}

std::function<int()> removing(const char *name) {
    return [name] { return hads_remove_service(nullptr, name); };
}

const std::vector<Operation> &operations() {
    static const std::vector<Operation> list = {
        {"add", [] { return adding("n"); }, 0},
        {"add a product's own service", [] { return adding("hadf_core"); }, 9},
        {"add a service with a product's method",
         [] {
             return adding("m", [](Service &s) {
                 s.method(&HadsMethodSet::start, "/opt/QELWhadf/bin/core_start");
             });
         },
         14},
        {"add depending on an unregistered service",
         [] { return adding("n", [](Service &s) { s.depends_on({"x"}); }); }, 11},
        {"switch on", [] { return updating("a", 1); }, 0},
        {"switch on with a dependency off", [] { return updating("b", 1); }, 11},
        {"remove", [] { return removing("b"); }, 0},
        {"remove a dependency", [] { return removing("a"); }, 11},
    };
    return list;
}

struct Outcome {
    int rc = -1;
    bool injected = false;
};

// Runs the operation in a new process, whose product caches are still empty.
Outcome run_in_new_process(const Operation &operation, Allocator kind, long fail_at,
                           bool persistent) {
    alloc_injection::prepare_fork();
    pid_t child = ::fork();
    if (child == 0) {
        std::function<int()> run = operation.make();
        int rc;
        {
            Armed armed(kind, fail_at, persistent);
            rc = run();
        }
        _exit((injected() ? 0x80 : 0) | (rc & 0x7f));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    return {WEXITSTATUS(status) & 0x7f, (WEXITSTATUS(status) & 0x80) != 0};
}

class RegistryAlloc : public RegistryTest {};

} // namespace

TEST_F(RegistryAlloc, EveryUpdateGives3WhenMemoryRunsOut) {
    write_registry(service_text("a", "off") + service_text("b", "off", "off", {"a"}));
    make_canonical();
    std::vector<std::string> before = registered();
    for (const Operation &operation : operations()) {
        SCOPED_TRACE(operation.what);
        // What the operation leaves when it completes.
        Outcome complete = run_in_new_process(operation, Allocator::c, 0, false);
        ASSERT_EQ(complete.rc, operation.code);
        std::vector<std::string> after = registered();
        make_canonical();
        write_registry(service_text("a", "off") + service_text("b", "off", "off", {"a"}));
        make_canonical();
        int points = 0;
        fail_each_allocation(operation.what, [&](Allocator kind, long fail_at, bool persistent) {
            Outcome outcome = run_in_new_process(operation, kind, fail_at, persistent);
            std::vector<std::string> now = registered();
            if (!outcome.injected) {
                EXPECT_EQ(outcome.rc, operation.code);
            } else {
                ++points;
                // 3, or 17 when memory ran out for the final write; the operation's own answer
                // only when the failure was absorbed on the way.
                bool absorbed = kind == Allocator::cxx && outcome.rc == operation.code;
                EXPECT_TRUE(outcome.rc == 3 || outcome.rc == 17 || absorbed)
                    << "allocation " << fail_at << " gave " << outcome.rc;
            }
            EXPECT_EQ(now, outcome.rc == 0 ? after : before);
            if (now != before) {
                write_registry(service_text("a", "off") + service_text("b", "off", "off", {"a"}));
                make_canonical();
            }
            return outcome.injected;
        });
        std::cout << "[ figures ] " << operation.what << ": " << points
                  << " allocation failures injected\n";
    }
}

TEST_F(RegistryAlloc, AProductLookupThatCouldNotCompleteIsNoAnswer) {
    int points = 0;
    for (const char *name : {"hadf_core", "alpha_db", "not_a_product"}) {
        SCOPED_TRACE(name);
        bool product = std::string(name) != "not_a_product";
        fail_each_allocation("hads_isqel_service",
                             [&](Allocator kind, long fail_at, bool persistent) {
                                 pid_t child = ::fork();
                                 if (child == 0) {
                                     int answer;
                                     {
                                         Armed armed(kind, fail_at, persistent);
                                         answer = hads_isqel_service(name);
                                     }
                                     _exit((injected() ? 0x80 : 0) | (answer + 1));
                                 }
                                 int status = 0;
                                 EXPECT_EQ(::waitpid(child, &status, 0), child);
                                 int answer = (WEXITSTATUS(status) & 0x7f) - 1;
                                 bool hit = (WEXITSTATUS(status) & 0x80) != 0;
                                 points += hit ? 1 : 0;
                                 // -1: no answer; never the wrong one.
                                 if (hit && answer != (product ? 1 : 0)) {
                                     EXPECT_EQ(answer, -1) << "allocation " << fail_at;
                                 } else {
                                     EXPECT_EQ(answer, product ? 1 : 0);
                                 }
                                 return hit;
                             });
    }
    std::cout << "[ figures ] hads_isqel_service: " << points << " allocation failures injected\n";
}

} // namespace registry_test
