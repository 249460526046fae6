// alloc_test.cpp: allocation failures inside the library. malloc, calloc, realloc, strdup and
// strndup are wrapped at link time; each operation runs with its 1st, 2nd, 3rd... allocation
// failing, once for that allocation alone and once for it and every later one, until it
// completes. Every run must give its code, crash nothing and (in the sanitizer build) leak
// nothing.
#include "hads_log.h"
#include "record_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#define KORVIMO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVIMO_LSAN 1
#endif
#endif
#ifdef KORVIMO_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace records_test;
using korvimo_test::read_file;
using korvimo_test::StderrCapture;
using korvimo_test::write_file;

namespace {

// What the wrappers count while armed.
struct Injection {
    bool armed = false;
    bool persistent = false;
    long fail_at = 0;
    long calls = 0;
    long failures = 0;
    // The string whose copy failed first (strdup, strndup), or NULL.
    const void *first_failed_copy = nullptr;
};
Injection injection;

bool fail_now(const void *copied) {
    if (!injection.armed)
        return false;
    ++injection.calls;
    bool fail = injection.calls == injection.fail_at ||
                (injection.persistent && injection.calls > injection.fail_at);
    if (fail && injection.failures++ == 0)
        injection.first_failed_copy = copied;
    return fail;
}

// Fails the fail_at-th allocation (and, persistently, every later one) while it lives.
class Armed {
  public:
    Armed(long fail_at, bool persistent) {
        injection = Injection{};
        injection.fail_at = fail_at;
        injection.persistent = persistent;
        injection.armed = true;
    }
    ~Armed() { injection.armed = false; }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
};

} // namespace

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
char *__real_strdup(const char *text);
char *__real_strndup(const char *text, size_t length);

void *__wrap_malloc(size_t size) {
    return fail_now(nullptr) ? nullptr : __real_malloc(size);
}
void *__wrap_calloc(size_t count, size_t size) {
    return fail_now(nullptr) ? nullptr : __real_calloc(count, size);
}
void *__wrap_realloc(void *block, size_t size) {
    return fail_now(nullptr) ? nullptr : __real_realloc(block, size);
}
char *__wrap_strdup(const char *text) {
    return fail_now(text) ? nullptr : __real_strdup(text);
}
char *__wrap_strndup(const char *text, size_t length) {
    return fail_now(text) ? nullptr : __real_strndup(text, length);
}
}

namespace {

constexpr const char *kRegistry = "/etc/opt/QELWhadf/hadf/alloc_services";

ServiceSpec service_a() {
    ServiceSpec spec;
    spec.name = "svc_a";
    spec.monitored = 1;
    spec.version = "1.0";
    spec.pkgs = std::vector<std::string>{"PKGa", "PKGb"};
    spec.basedir = "/opt/a";
    spec.methods.clear();
    for (int slot = 0; slot < 10; ++slot)
        spec.methods.push_back({slot, "bin/m" + std::to_string(slot), slot % 2 ? 0 : 30 + slot});
    return spec;
}

ServiceSpec service_b() {
    ServiceSpec spec;
    spec.name = "svc_b";
    spec.state = 0;
    spec.dependson = std::vector<std::string>{"svc_a"};
    spec.methods = {{3, "/b/start_net"}, {4, "/b/stop_net", 30}, {9, "/b/check"}};
    return spec;
}

ServiceSpec service_c() {
    ServiceSpec spec;
    spec.name = "svc_c";
    spec.dependson = std::vector<std::string>{"svc_a", "svc_b"};
    return spec;
}

// The SERVICE_NAME values of the top-level SERVICE blocks: the copies the decoder makes of them
// fail with 6 rather than 3.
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

void expect_no_leaks() {
#ifdef KORVIMO_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Runs one attempt with the fail_at-th allocation failing; answers whether a failure was
// injected (false: the operation completed untouched).
using Attempt = std::function<bool(long fail_at, bool persistent)>;

// Fails allocation 1, 2, 3... of the operation in turn, in both ways, until it completes.
void fail_each_allocation(const char *operation, const Attempt &attempt) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent failures" : "transient failure");
        long fail_at = 1;
        for (; fail_at < 100000; ++fail_at) {
            SCOPED_TRACE("allocation " + std::to_string(fail_at));
            if (!attempt(fail_at, persistent))
                break;
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // A complete run that allocated nothing would mean the wrappers are not in place.
        EXPECT_GT(fail_at, 1);
        if (!persistent)
            std::cout << "[ allocations ] " << operation << ": " << fail_at - 1 << "\n";
    }
    expect_no_leaks();
}

class AllocTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Configured now, so no message allocates during an operation (debug lines are off).
        hads_setlog("alloc", HADS_LOG_STDERR, 0);
    }
    void SetUp() override {
        Config config(make_config({service_a(), service_b(), service_c()}));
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
        fail_each_allocation(
            mode == 2 ? "open read-write" : "open read-only", [&](long fail_at, bool persistent) {
                ConfigHandle *handle = nullptr;
                int rc;
                {
                    Armed armed(fail_at, persistent);
                    rc = hads_openconfig(kRegistry, &handle, mode);
                }
                bool injected = injection.failures > 0;
                int expected = 0;
                if (injected)
                    expected = handle != nullptr &&
                                       is_service_name(handle->kvtree, injection.first_failed_copy)
                                   ? 6
                                   : 3;
                EXPECT_EQ(rc, expected);
                if (handle != nullptr)
                    hads_freehandle(handle);
                EXPECT_EQ(read_file(kRegistry), registry);
                return injected;
            });
    }
}

TEST_F(AllocTest, Decoding) {
    Tree tree(parse(registry));
    int name_copies_failed = 0;
    fail_each_allocation("hads_kvtoconfig", [&](long fail_at, bool persistent) {
        HadsConfig *config = nullptr;
        int rc;
        {
            Armed armed(fail_at, persistent);
            rc = hads_kvtoconfig(tree.get(), &config);
        }
        Config owner(config);
        bool injected = injection.failures > 0;
        if (!injected) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(
                describe(config->services),
                describe(Config(make_config({service_a(), service_b(), service_c()}))->services));
        } else {
            bool name_copy = is_service_name(tree.get(), injection.first_failed_copy);
            name_copies_failed += name_copy ? 1 : 0;
            EXPECT_EQ(rc, name_copy ? 6 : 3);
            EXPECT_EQ(config, nullptr);
        }
        return injected;
    });
    // Once per service and way of failing.
    EXPECT_EQ(name_copies_failed, 6);
}

TEST_F(AllocTest, EncodingOneService) {
    Service service(make_service(service_a()));
    fail_each_allocation("hads_servicetokv", [&](long fail_at, bool persistent) {
        KvNode *entry = nullptr;
        int rc;
        {
            Armed armed(fail_at, persistent);
            rc = hads_servicetokv(service.get(), &entry);
        }
        Tree owner(entry);
        bool injected = injection.failures > 0;
        EXPECT_EQ(rc, injected ? 3 : 0);
        EXPECT_EQ(entry == nullptr, injected);
        return injected;
    });
}

TEST_F(AllocTest, EncodingAConfiguration) {
    Config config(make_config({service_a(), service_b(), service_c()}));
    fail_each_allocation("hads_configtokv", [&](long fail_at, bool persistent) {
        KvNode *list = nullptr;
        int rc;
        {
            Armed armed(fail_at, persistent);
            rc = hads_configtokv(config.get(), &list);
        }
        Tree owner(list);
        bool injected = injection.failures > 0;
        EXPECT_EQ(rc, injected ? 3 : 0);
        EXPECT_EQ(list == nullptr, injected);
        return injected;
    });
}

TEST_F(AllocTest, Writing) {
    // Written over the three services: two of them, one changed.
    ServiceSpec changed = service_b();
    changed.dependson.reset();
    changed.state = 1;
    Config config(make_config({changed, service_a()}));
    fail_each_allocation("hads_putconfig and hads_closeconfig", [&](long fail_at, bool persistent) {
        write_file(kRegistry, registry);
        ConfigHandle *handle = nullptr;
        EXPECT_EQ(hads_openconfig(kRegistry, &handle, HADS_MODE_NOWAIT), 0);
        if (handle == nullptr)
            return false;
        int put, close;
        {
            Armed armed(fail_at, persistent);
            put = hads_putconfig(handle, config.get());
            close = hads_closeconfig(handle);
        }
        bool injected = injection.failures > 0;
        EXPECT_TRUE(put == 0 || (injected && put == 3)) << put;
        EXPECT_TRUE(close == 0 || (injected && close == 3)) << close;
        // Refused before anything was written, the close writes the old tree back as it was.
        if (put != 0 && close == 0) {
            EXPECT_EQ(read_file(kRegistry), registry);
        }
        if (!injected) {
            Tree tree(parse(read_file(kRegistry)));
            HadsConfig *written = nullptr;
            EXPECT_EQ(hads_kvtoconfig(tree.get(), &written), 0);
            Config owner(written);
            if (written != nullptr) {
                EXPECT_EQ(describe(written->services), describe(config->services));
            }
        }
        return injected;
    });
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
