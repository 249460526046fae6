// registry_fixtures.cpp: service records, registry files and the product layout of the registry
// tests.
#include "registry_fixtures.h"

#include "hadslist_fixtures.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace registry_test {

namespace {

// Swaps a C string field for a heap copy of value; null leaves the field null. The old string is
// freed before the copy is made, so value must not point into it.
void replace(char **field, const char *value) {
    std::free(*field);
    *field = value != nullptr ? strdup(value) : nullptr;
}

// hadf (hadf_core), alpha (alpha_db, a service without name), a product without name
// (anyname_svc), broken (no services array) and delta (delta_svc), in this order.
class ProductLayout : public testing::Environment {
  public:
    void SetUp() override {
        hadslist_test::install_library("hl_framework", HADS_FRAMEWORK_DIR);
        hadslist_test::install_library("hl_alpha", "/opt/QELWa/lib");
        hadslist_test::install_library("hl_without_array", "/opt/warr/lib");
        // The last argument, 1, replaces a value inherited from the caller's environment.
        setenv("LD_HADSLIBLIST_PATH", "/opt/warr/lib", 1);
        unsetenv("LD_LIBRARY_PATH");
    }
};

// The initializer does the work: it registers the layout during static initialization, before the
// tests run. GoogleTest takes ownership of the object, so it must not be deleted here.
testing::Environment *const product_layout = testing::AddGlobalTestEnvironment(new ProductLayout);

} // namespace

// calloc zeroes the record, so the setters can free fields that were not set yet, and state and
// monitored start at 0.
Service::Service(const char *name)
    : record_(static_cast<HadsService *>(std::calloc(1, sizeof(HadsService)))) {
    record_->apiversion = 1;
    this->name(name);
    // A std::string cannot be built from a null pointer, so a record without a name gets
    // /srv/none/start and /srv/none/stop; "n" gets /srv/n/start and /srv/n/stop.
    std::string base = std::string("/srv/") + (name != nullptr ? name : "none");
    method(&HadsMethodSet::start, (base + "/start").c_str());
    method(&HadsMethodSet::stop, (base + "/stop").c_str());
}

Service::~Service() {
    hads_freeservice(record_);
}

Service &Service::name(const char *name) {
    replace(&record_->name, name);
    return *this;
}

Service &Service::state(int state) {
    record_->state = state;
    return *this;
}

Service &Service::monitored(int monitored) {
    record_->monitored = monitored;
    return *this;
}

// Replaces the whole list rather than adding to it. An empty list stores an array holding just the
// terminator, which differs from the null pointer of a new record.
Service &Service::depends_on(std::initializer_list<const char *> names) {
    if (record_->dependson != nullptr) {
        for (char **name = record_->dependson; *name != nullptr; ++name)
            std::free(*name);
        std::free(record_->dependson);
    }
    // The extra zeroed slot is the terminating null: {"a", "c"} takes three slots.
    record_->dependson = static_cast<char **>(std::calloc(names.size() + 1, sizeof(char *)));
    std::size_t i = 0;
    for (const char *name : names)
        record_->dependson[i++] = strdup(name);
    return *this;
}

Service &Service::basedir(const char *basedir) {
    replace(&record_->methods.basedir, basedir);
    return *this;
}

// The member pointer picks which method of the set changes; its path is replaced and its other
// fields, such as the timeout, stay.
Service &Service::method(HadsMethod HadsMethodSet::*slot, const char *path) {
    replace(&(record_->methods.*slot).path, path);
    return *this;
}

std::string service_text(const std::string &name, const std::string &state,
                         const std::string &monitored,
                         std::initializer_list<const char *> depends) {
    std::string text =
        "SERVICE {\n\tSERVICE_NAME = " + name + ";\n\tSERVICE_STATE = " + state + ";\n";
    if (!monitored.empty())
        text += "\tSERVICE_MONITORED = " + monitored + ";\n";
    text += "\tSERVICE_APIVERSION = 1;\n";
    // Without dependencies the whole SERVICE_DEPENDSON block is left out, not written empty.
    if (depends.size() != 0) {
        text += "\tSERVICE_DEPENDSON {\n";
        for (const char *dependency : depends)
            text += std::string("\t\tSERVICE_NAME = ") + dependency + ";\n";
        text += "\t}\n";
    }
    text += "\tSERVICE_METHODS {\n"
            "\t\tSERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /srv/" +
            name +
            "/start; }\n"
            "\t\tSERVICE_METHOD { METHOD_TYPE = STOP; METHOD_PATH = /srv/" +
            name + "/stop; }\n\t}\n}\n";
    return text;
}

// The checksum is a fixed 00000, not computed from body; make_canonical can rewrite the file
// afterwards.
void write_registry(const std::string &body) {
    korvimo_test::write_file(kServicesFile, "BEGIN;\nCKSUM = 00000;\n" + body + "END;\n");
}

// The handle is opened without HADS_MODE_READONLY, so closing it writes the file back. A failed
// ASSERT returns from this helper, not from the calling test.
void make_canonical() {
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(nullptr, &handle, HADS_MODE_NOWAIT), 0);
    ASSERT_EQ(hads_closeconfig(handle), 0);
}

std::vector<std::string> registered(ConfigHandle *handle) {
    HadsService **services = nullptr;
    int rc = hads_get_services(handle, &services);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> found;
    // The null check on services covers a failed query, which then yields an empty list besides
    // the failed expectation.
    for (HadsService **s = services; s != nullptr && *s != nullptr; ++s)
        found.push_back(std::string((*s)->name) + ((*s)->state ? " on" : " off") +
                        ((*s)->monitored ? " monitored" : " unmonitored"));
    hads_freeservices(services);
    return found;
}

std::vector<std::string> registered() {
    return registered(nullptr);
}

void RegistryTest::SetUp() {
    std::filesystem::remove(kServicesFile);
    std::filesystem::remove(std::filesystem::path(kServicesFile).parent_path() / "DEBUG");
}

// The path is copied into the closure because the caller's string may be gone when it runs; the
// captured pointer is just compared with null.
korvimo_test::LockHolder::Hold holding_open(const char *path, int mode, bool close) {
    std::string name = path != nullptr ? path : "";
    return [name, path, mode, close](const std::function<void()> &wait) {
        ConfigHandle *handle = nullptr;
        if (hads_openconfig(path != nullptr ? name.c_str() : nullptr, &handle, mode) != 0)
            return false;
        wait();
        if (close)
            hads_closeconfig(handle);
        else
            hads_freehandle(handle);
        return true;
    };
}

} // namespace registry_test
