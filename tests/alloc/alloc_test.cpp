// alloc_test.cpp: allocation failures inside the library. malloc, calloc, realloc, strdup,
// strndup and the library's own calls of operator new are wrapped at link time; each operation
// runs with its 1st, 2nd, 3rd... allocation failing, once for that allocation alone and once for
// it and every later one, until it completes. Every run must give its code, crash nothing and
// (in the sanitizer build) leak nothing.
#include "alloc_injection.h"
#include "hads_config_open_services.h"
#include "hads_log.h"
#include "record_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <vector>

using namespace records_test;
using korvimo_test::read_file;
using korvimo_test::StderrCapture;
using korvimo_test::write_file;

using namespace alloc_injection;

namespace {

constexpr const char *kRegistry = "/etc/opt/QELWhadf/hadf/alloc_services";

ServiceFields service_a() {
    ServiceFields fields;
    fields.name = "svc_a";
    fields.monitored = 1;
    fields.version = "1.0";
    fields.pkgs = std::vector<std::string>{"PKGa", "PKGb"};
    fields.basedir = "/opt/a";
    fields.methods.clear();
    for (int slot = 0; slot < 10; ++slot)
        fields.methods.push_back({slot, "bin/m" + std::to_string(slot), slot % 2 ? 0 : 30 + slot});
    return fields;
}

ServiceFields service_b() {
    ServiceFields fields;
    fields.name = "svc_b";
    fields.state = 0;
    fields.dependson = std::vector<std::string>{"svc_a"};
    fields.methods = {{3, "/b/start_net"}, {4, "/b/stop_net", 30}, {9, "/b/check"}};
    return fields;
}

ServiceFields service_c() {
    ServiceFields fields;
    fields.name = "svc_c";
    fields.dependson = std::vector<std::string>{"svc_a", "svc_b"};
    return fields;
}

// The SERVICE_NAME values of the top-level SERVICE blocks: a failed copy of one gives 3 like any
// other (it once gave 6, as if the record were bad).
bool is_service_name(const KvNode *tree, const void *text) {
    for (const KvNode *entry = tree; entry != nullptr; entry = entry->next) {
        if (std::strcmp(entry->key, "SERVICE") != 0 || entry->type != KV_BLOCK)
            continue;
        const KvNode *name = hads_findnextkv("SERVICE_NAME", static_cast<KvNode *>(entry->value));
        if (name != nullptr && name->value == text)
            return true;
    }
    return false;
}

// The services of the registry file as it stands.
std::string file_services() {
    hads::KvChainPtr tree(parse(read_file(kRegistry)));
    HadsConfig *config = nullptr;
    EXPECT_EQ(hads_kvtoconfig(tree.get(), &config), 0);
    hads::ConfigPtr owner(config);
    return config != nullptr ? describe(config->services) : "";
}

class AllocTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Configured now, so no message allocates during an operation (debug lines are off).
        hads_setlog("alloc", HADS_LOG_STDERR, 0);
    }
    void SetUp() override {
        hads::ConfigPtr config(make_config({service_a(), service_b(), service_c()}));
        ConfigHandle *handle = nullptr;
        ASSERT_EQ(hads_openconfig(kRegistry, &handle, HADS_MODE_NOWAIT), 0);
        ASSERT_EQ(hads_putconfig(handle, config.get()), 0);
        ASSERT_EQ(hads_closeconfig(handle), 0);
        registry = read_file(kRegistry);
    }
    std::string registry;
};

TEST_F(AllocTest, Opening) {
    for (int mode : {HADS_MODE_READONLY | HADS_MODE_NOWAIT, HADS_MODE_NOWAIT}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        auto attempt = [&](Allocator kind, long fail_at, bool persistent) {
            ConfigHandle *handle = nullptr;
            int rc;
            {
                Armed armed(kind, fail_at, persistent);
                rc = hads_openconfig(kRegistry, &handle, mode);
            }
            if (!injected()) {
                EXPECT_EQ(rc, 0);
            } else {
                // A decoding failure hands the handle back with its tree; a failed copy of a
                // service's name is memory running out too.
                expect_failure_code(rc, 3);
            }
            if (rc == 0) {
                EXPECT_NE(handle, nullptr);
            }
            hads_freehandle(handle);
            EXPECT_EQ(read_file(kRegistry), registry);
            return injected();
        };
        fail_each_allocation(mode == 2 ? "open read-write" : "open read-only", attempt);
    }
}

// The open that keeps the records it decodes while reading: memory running out anywhere gives 3,
// from the open or for the records, and never a part of the records.
TEST_F(AllocTest, OpeningWithTheRecords) {
    std::string expected =
        describe(hads::ConfigPtr(make_config({service_a(), service_b(), service_c()}))->services);
    fail_each_allocation(
        "open with the records", [&](Allocator kind, long fail_at, bool persistent) {
            ConfigHandle *handle = nullptr;
            HadsService **services = nullptr;
            int services_code = -1;
            int rc;
            {
                Armed armed(kind, fail_at, persistent);
                rc = hads::open_config_with_services(kRegistry, &handle,
                                                     HADS_MODE_READONLY | HADS_MODE_NOWAIT,
                                                     &services, &services_code);
            }
            hads::FreedHandlePtr owner(handle);
            hads::ServicesPtr records(services);
            if (rc != 0) {
                expect_failure_code(rc, 3);
                EXPECT_EQ(services, nullptr);
            } else if (services_code != 0) {
                EXPECT_EQ(services_code, 3);
                EXPECT_EQ(services, nullptr);
            } else {
                EXPECT_EQ(describe(services), expected);
            }
            EXPECT_TRUE(injected() || (rc == 0 && services_code == 0));
            return injected();
        });
}

std::string describe_rows(const hads::ServiceRow *begin, const hads::ServiceRow *end) {
    std::string text;
    for (const hads::ServiceRow *row = begin; row != end; ++row)
        text += std::string(row->name) + " " + std::to_string(row->state) +
                std::to_string(row->monitored) + " " +
                (row->version != nullptr ? row->version : "(none)") + "\n";
    return text;
}

// The open that keeps the rows of a listing: memory running out anywhere gives 3, from the open
// or for the rows, and never a part of the rows.
TEST_F(AllocTest, OpeningWithTheRows) {
    hads::ConfigPtr config(make_config({service_a(), service_b(), service_c()}));
    std::vector<hads::ServiceRow> rows_expected;
    for (HadsService **s = config->services; *s != nullptr; ++s)
        rows_expected.push_back(hads::row_of(**s));
    std::string expected =
        describe_rows(rows_expected.data(), rows_expected.data() + rows_expected.size());
    fail_each_allocation("open with the rows", [&](Allocator kind, long fail_at, bool persistent) {
        ConfigHandle *handle = nullptr;
        hads::ServiceRows rows;
        int rows_code = -1;
        int rc;
        {
            Armed armed(kind, fail_at, persistent);
            rc = hads::open_config_with_rows(
                kRegistry, &handle, HADS_MODE_READONLY | HADS_MODE_NOWAIT, &rows, &rows_code);
        }
        hads::FreedHandlePtr owner(handle);
        if (rc != 0) {
            expect_failure_code(rc, 3);
            EXPECT_EQ(rows.size(), 0u);
        } else if (rows_code != 0) {
            EXPECT_EQ(rows_code, 3);
            EXPECT_EQ(rows.size(), 0u);
        } else {
            EXPECT_EQ(describe_rows(rows.begin(), rows.end()), expected);
        }
        EXPECT_TRUE(injected() || (rc == 0 && rows_code == 0));
        return injected();
    });
}

TEST_F(AllocTest, Decoding) {
    hads::KvChainPtr tree(parse(registry));
    std::string expected =
        describe(hads::ConfigPtr(make_config({service_a(), service_b(), service_c()}))->services);
    int name_copies_failed = 0;
    fail_each_allocation("hads_kvtoconfig", [&](Allocator kind, long fail_at, bool persistent) {
        HadsConfig *config = nullptr;
        int rc;
        {
            Armed armed(kind, fail_at, persistent);
            rc = hads_kvtoconfig(tree.get(), &config);
        }
        hads::ConfigPtr owner(config);
        if (!injected()) {
            EXPECT_EQ(rc, 0);
        } else {
            bool name_copy = is_service_name(tree.get(), injection.first_failed_copy);
            name_copies_failed += name_copy ? 1 : 0;
            expect_failure_code(rc, 3);
        }
        if (rc == 0) {
            EXPECT_EQ(config != nullptr ? describe(config->services) : "", expected);
        } else {
            EXPECT_EQ(config, nullptr);
        }
        return injected();
    });
    // Once per service and way of failing.
    EXPECT_EQ(name_copies_failed, 6);
}

// Every entry's count, in file order.
void collect_counts(const KvNode *list, std::vector<uint32_t> &out) {
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next) {
        out.push_back(entry->count);
        if (entry->type == KV_BLOCK)
            collect_counts(static_cast<const KvNode *>(entry->value), out);
    }
}

// The counts, the schema check and the trial decoding of an open, on trees they accept and
// refuse: with memory running out they give 3, or (where they have a way that needs no memory)
// exactly the answer, the blamed entry and the counts of a run with memory.
TEST_F(AllocTest, CheckingAndTrialDecoding) {
    const std::string inputs[] = {
        registry,
        registry + "FOO = 1; CKSUM = 2;",
        registry + "SERVICE { SERVICE_NAME = x; SERVICE_NAME = y; SERVICE_METHODS { } }",
        registry + "SERVICE { SERVICE_NAME = svc_a; SERVICE_STATE = on; SERVICE_APIVERSION = 1; "
                   "SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /s; } "
                   "SERVICE_METHOD { METHOD_TYPE = STOP; METHOD_PATH = /t; } } }",
    };
    for (const std::string &input : inputs) {
        SCOPED_TRACE(input.substr(registry.size()));
        hads::KvChainPtr tree(parse(input));
        auto check = [&](hads::Offender &offender) {
            return hads::count_and_check_schema(tree.get(), list_root_checklist, &offender);
        };
        auto trial = [&](hads::Offender &offender) {
            return hads::check_config(tree.get(), &offender);
        };
        using Operation = std::pair<const char *, std::function<int(hads::Offender &)>>;
        for (const auto &[name, operation] :
             {Operation{"count and check", check}, Operation{"trial decoding", trial}}) {
            hads::Offender expected_offender;
            int expected = operation(expected_offender);
            std::vector<uint32_t> expected_counts;
            collect_counts(tree.get(), expected_counts);
            auto attempt = [&](Allocator kind, long fail_at, bool persistent) {
                hads::Offender offender;
                int rc;
                {
                    Armed armed(kind, fail_at, persistent);
                    rc = operation(offender);
                }
                std::vector<uint32_t> counts;
                collect_counts(tree.get(), counts);
                if (rc != 3 || !injected()) {
                    EXPECT_EQ(rc, expected);
                    EXPECT_EQ(offender.entry(), expected_offender.entry());
                    EXPECT_EQ(counts, expected_counts);
                }
                return injected();
            };
            // Neither takes memory from the C allocator.
            fail_each_allocation(name, attempt, {Allocator::cxx});
        }
    }
}

// Builds with the given builder, expecting the rendering of a complete run.
void expect_builds(const char *operation, const std::function<int(KvNode **)> &builder) {
    KvNode *complete = nullptr;
    ASSERT_EQ(builder(&complete), 0);
    hads::KvChainPtr owner(complete);
    std::string expected = tree_statements_text(complete);
    fail_each_allocation(operation, [&](Allocator kind, long fail_at, bool persistent) {
        KvNode *built = nullptr;
        int rc;
        {
            Armed armed(kind, fail_at, persistent);
            rc = builder(&built);
        }
        hads::KvChainPtr built_owner(built);
        if (!injected()) {
            EXPECT_EQ(rc, 0);
        } else {
            expect_failure_code(rc, 3);
        }
        // All or nothing.
        EXPECT_EQ(built != nullptr ? tree_statements_text(built) : "", rc == 0 ? expected : "");
        return injected();
    });
}

TEST_F(AllocTest, EncodingOneService) {
    hads::ServicePtr service(make_service(service_a()));
    expect_builds("hads_servicetokv",
                  [&](KvNode **entry) { return hads_servicetokv(service.get(), entry); });
}

TEST_F(AllocTest, EncodingAConfiguration) {
    hads::ConfigPtr config(make_config({service_a(), service_b(), service_c()}));
    expect_builds("hads_configtokv",
                  [&](KvNode **list) { return hads_configtokv(config.get(), list); });
}

TEST_F(AllocTest, Writing) {
    // Written over the three services: two of them, one changed.
    ServiceFields changed = service_b();
    changed.dependson.reset();
    changed.state = 1;
    hads::ConfigPtr config(make_config({changed, service_a()}));
    std::string expected = describe(config->services);
    auto attempt = [&](Allocator kind, long fail_at, bool persistent) {
        write_file(kRegistry, registry);
        ConfigHandle *handle = nullptr;
        EXPECT_EQ(hads_openconfig(kRegistry, &handle, HADS_MODE_NOWAIT), 0);
        if (handle == nullptr)
            return false;
        KvNode *old_tree = handle->kvtree;
        bool adopted = false;
        int put, close;
        {
            Armed armed(kind, fail_at, persistent);
            put = hads_putconfig(handle, config.get());
            // Read under the injection too: nothing allocates here.
            adopted = handle->kvtree != old_tree;
            close = hads_closeconfig(handle);
        }
        if (!injected()) {
            EXPECT_EQ(put, 0);
            EXPECT_EQ(close, 0);
        }
        EXPECT_TRUE(put == 0 || put == 3) << put;
        EXPECT_TRUE(close == 0 || close == 3) << close;
        if (put == 0) {
            EXPECT_TRUE(adopted);
        }
        // Once the handle holds the new tree, the close writes it, whatever the first write
        // gave; a list refused before it was adopted leaves the old tree to be written back.
        if (close == 0 && adopted) {
            EXPECT_EQ(file_services(), expected);
        }
        if (close == 0 && !adopted) {
            EXPECT_EQ(put, 3);
            EXPECT_EQ(read_file(kRegistry), registry);
        }
        return injected();
    };
    fail_each_allocation("hads_putconfig and hads_closeconfig", attempt);
}

struct RegistryChange {
    const char *what;
    std::function<int(ConfigHandle *)> change;
};

// The registry's changes on a caller's handle: a refused or failed change leaves the tree as it
// was; a change reported done is complete.
TEST_F(AllocTest, RegistryChanges) {
    ServiceFields removable;
    removable.name = "svc_d";
    removable.state = 0;
    hads::ConfigPtr four(make_config({service_a(), service_b(), service_c(), removable}));
    ConfigHandle *setup = nullptr;
    ASSERT_EQ(hads_openconfig(kRegistry, &setup, HADS_MODE_NOWAIT), 0);
    ASSERT_EQ(hads_putconfig(setup, four.get()), 0);
    ASSERT_EQ(hads_closeconfig(setup), 0);
    std::string file = read_file(kRegistry);

    ServiceFields switched = service_b();
    switched.state = 1;
    switched.monitored = 1;
    hads::ServicePtr wanted(make_service(switched));
    const RegistryChange changes[] = {
        {"hads_update_service",
         [&](ConfigHandle *handle) { return hads_update_service(handle, wanted.get()); }},
        {"hads_remove_service",
         [](ConfigHandle *handle) { return hads_remove_service(handle, "svc_d"); }},
    };
    for (const RegistryChange &c : changes) {
        SCOPED_TRACE(c.what);
        ConfigHandle *handle = nullptr;
        ASSERT_EQ(hads_openconfig(kRegistry, &handle, HADS_MODE_NOWAIT), 0);
        std::string before = tree_statements_text(handle->kvtree);
        ASSERT_EQ(c.change(handle), 0);
        std::string after = tree_statements_text(handle->kvtree);
        hads_freehandle(handle);
        fail_each_allocation(c.what, [&](Allocator kind, long fail_at, bool persistent) {
            ConfigHandle *handle = nullptr;
            EXPECT_EQ(hads_openconfig(kRegistry, &handle, HADS_MODE_NOWAIT), 0);
            if (handle == nullptr)
                return false;
            int rc;
            {
                Armed armed(kind, fail_at, persistent);
                rc = c.change(handle);
            }
            if (rc == 0) {
                EXPECT_TRUE(!injected() || may_be_absorbed());
            }
            EXPECT_EQ(tree_statements_text(handle->kvtree), rc == 0 ? after : before);
            hads_freehandle(handle);
            return injected();
        });
        EXPECT_EQ(read_file(kRegistry), file);
    }
}

#ifdef KORVIMO_LSAN
// The leak checks above prove something only while the leak checker runs in this build.
TEST(LeakCheckerTest, IsActive) {
    void *block = std::malloc(48);
    // Hidden from the scan of stacks and registers, so the block is unreachable.
    volatile uintptr_t hidden = reinterpret_cast<uintptr_t>(block) ^ 0x5a5a5a5a;
    block = nullptr;
    StderrCapture capture;
    int leaks = __lsan_do_recoverable_leak_check();
    std::string report = capture.finish();
    std::free(reinterpret_cast<void *>(hidden ^ 0x5a5a5a5a));
    EXPECT_NE(leaks, 0);
    EXPECT_NE(report.find("LeakSanitizer"), std::string::npos) << report;
}
#endif

} // namespace
