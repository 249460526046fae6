// registry_fixtures.h: what the registry tests share: service records built like a caller's,
// registry files written by hand or through the library, and a look at what a file registers.
#ifndef REGISTRY_FIXTURES_H
#define REGISTRY_FIXTURES_H

#include "child_process.h"
#include "hads_config.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace registry_test {

inline const std::string kServicesFile = HADS_SERVICES_FILE;

// What a korvimo_test::LockHolder runs to hold a keyword file's lock: the file at path (NULL:
// the registry) opened with hads_openconfig in `mode`; when it lets go, the handle is closed
// with hads_closeconfig (close) or freed without writing anything back.
korvimo_test::LockHolder::Hold holding_open(const char *path, int mode, bool close);

// A service record made with the C allocator, as a caller of the library makes one; released
// with hads_freeservice. Starts off, unmonitored, with absolute START and STOP paths.
class Service {
  public:
    explicit Service(const char *name);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    HadsService *get() const { return record_; }
    HadsService *operator->() const { return record_; }

    Service &name(const char *name);
    Service &state(int state);
    Service &monitored(int monitored);
    Service &depends_on(std::initializer_list<const char *> names);
    Service &basedir(const char *basedir);
    Service &method(HadsMethod HadsMethodSet::*slot, const char *path);

  private:
    HadsService *record_;
};

// The text of one SERVICE block; `monitored` empty leaves SERVICE_MONITORED out.
std::string service_text(const std::string &name, const std::string &state,
                         const std::string &monitored = "off",
                         std::initializer_list<const char *> depends = {});

// A registry file of these SERVICE blocks (and other entries), written as an editor would.
void write_registry(const std::string &body);

// Rewrites the default file once through the library, so that it is in canonical form.
void make_canonical();

// "name state monitored" of every registered service of the default file, in file order.
std::vector<std::string> registered();

// The same through a handle given by the caller.
std::vector<std::string> registered(ConfigHandle *handle);

// Every test starts without a registry file; the product layout is installed once for the
// whole program (framework, a product package under /opt and one from the environment).
class RegistryTest : public testing::Test {
  protected:
    void SetUp() override;
};

} // namespace registry_test

#endif // REGISTRY_FIXTURES_H
