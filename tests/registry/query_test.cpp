// query_test.cpp: the registry queries on the default file and on handles given by the caller.
#include "registry_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace registry_test {
namespace {

// a on and monitored; b off without SERVICE_MONITORED, needs a; c off, needs b; d on, needs a.
const std::string kRegistry = service_text("a", "On", "on") + service_text("b", "OFF", "", {"a"}) +
                              service_text("c", "off", "OFF", {"b"}) +
                              service_text("d", "on", "off", {"a"}) + "CLUSTERNAME = x;\n";

// A name list holding nothing but its terminator. The list queries take a plain char **, so the
// tests cast the const away, which holds only while the callee does not write to the array.
char *const kNone[] = {nullptr};

// The names are bound inside ask and only the handle is left open, so one row can be put to the
// default file (nullptr) and to an open handle, and must give the same answer both times.
struct Question {
    const char *what;
    std::function<int(ConfigHandle *)> ask;
    int answer;
};

// The answers hold for kRegistry alone, so a change to a state or dependency there means going
// through these rows again. "dependents of a off", for example, is 0 because d is on, though b is
// off.
std::vector<Question> questions() {
    // The arrays are static because the lambdas capture nothing and run after this function has
    // returned. The one called nfs holds "A", so its row checks that names are matched with their
    // case.
    static char a[] = "a", b[] = "b", x[] = "x", nfs[] = "A";
    static char *ab[] = {a, b, nullptr}, *ax[] = {a, x, nullptr}, *only_a[] = {a, nullptr},
                *upper[] = {nfs, nullptr};
    // A query about one name answers -1 for a null name, while a query over a list treats a null
    // list like an empty one and answers 1, since no name in it fails. An unknown name gives 0 for
    // "on" and "monitored" but 1 for "none depends on", because no service lists it.
    return {
        {"registered a", [](ConfigHandle *h) { return hads_isservice_registered(h, "a"); }, 1},
        {"registered d", [](ConfigHandle *h) { return hads_isservice_registered(h, "d"); }, 1},
        {"registered A", [](ConfigHandle *h) { return hads_isservice_registered(h, "A"); }, 0},
        {"registered empty", [](ConfigHandle *h) { return hads_isservice_registered(h, ""); }, 0},
        {"registered NULL", [](ConfigHandle *h) { return hads_isservice_registered(h, nullptr); },
         -1},
        {"on a (On)", [](ConfigHandle *h) { return hads_isservice_on(h, "a"); }, 1},
        {"on b (OFF)", [](ConfigHandle *h) { return hads_isservice_on(h, "b"); }, 0},
        {"on x", [](ConfigHandle *h) { return hads_isservice_on(h, "x"); }, 0},
        {"on NULL", [](ConfigHandle *h) { return hads_isservice_on(h, nullptr); }, -1},
        {"monitored a", [](ConfigHandle *h) { return hads_isservice_monitored(h, "a"); }, 1},
        {"monitored b (absent)", [](ConfigHandle *h) { return hads_isservice_monitored(h, "b"); },
         0},
        {"monitored c (OFF)", [](ConfigHandle *h) { return hads_isservice_monitored(h, "c"); }, 0},
        {"monitored x", [](ConfigHandle *h) { return hads_isservice_monitored(h, "x"); }, 0},
        {"monitored NULL", [](ConfigHandle *h) { return hads_isservice_monitored(h, nullptr); },
         -1},
        {"all registered a b",
         [](ConfigHandle *h) { return hads_areallservices_registered(h, ab); }, 1},
        {"all registered a x",
         [](ConfigHandle *h) { return hads_areallservices_registered(h, ax); }, 0},
        {"all registered A",
         [](ConfigHandle *h) { return hads_areallservices_registered(h, upper); }, 0},
        {"all registered empty",
         [](ConfigHandle *h) {
             return hads_areallservices_registered(h, const_cast<char **>(kNone));
         },
         1},
        {"all registered NULL",
         [](ConfigHandle *h) { return hads_areallservices_registered(h, nullptr); }, 1},
        {"all on a", [](ConfigHandle *h) { return hads_areallservices_on(h, only_a); }, 1},
        {"all on a b", [](ConfigHandle *h) { return hads_areallservices_on(h, ab); }, 0},
        {"all on a x", [](ConfigHandle *h) { return hads_areallservices_on(h, ax); }, 0},
        {"all on NULL", [](ConfigHandle *h) { return hads_areallservices_on(h, nullptr); }, 1},
        {"none depends on a",
         [](ConfigHandle *h) { return hads_arealldependencies_unregistered(h, "a"); }, 0},
        {"none depends on b",
         [](ConfigHandle *h) { return hads_arealldependencies_unregistered(h, "b"); }, 0},
        {"none depends on c",
         [](ConfigHandle *h) { return hads_arealldependencies_unregistered(h, "c"); }, 1},
        {"none depends on x",
         [](ConfigHandle *h) { return hads_arealldependencies_unregistered(h, "x"); }, 1},
        {"none depends on NULL",
         [](ConfigHandle *h) { return hads_arealldependencies_unregistered(h, nullptr); }, -1},
        // d is on and depends on a; c depends on b but is off.
        {"dependents of a off", [](ConfigHandle *h) { return hads_arealldependencies_off(h, "a"); },
         0},
        {"dependents of b off", [](ConfigHandle *h) { return hads_arealldependencies_off(h, "b"); },
         1},
        {"dependents of d off", [](ConfigHandle *h) { return hads_arealldependencies_off(h, "d"); },
         1},
        {"dependents of NULL off",
         [](ConfigHandle *h) { return hads_arealldependencies_off(h, nullptr); }, -1},
    };
}

class Queries : public RegistryTest {};

TEST_F(Queries, AnswersWithTheDefaultFileAndWithACallersHandle) {
    write_registry(kRegistry);
    for (const Question &q : questions()) {
        SCOPED_TRACE(q.what);
        EXPECT_EQ(q.ask(nullptr), q.answer) << "default file";
    }
    // ASSERT matters here: a handle left null by a failed open would send the second pass to the
    // default file again, and it would pass without testing the handle.
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(nullptr, &handle, HADS_MODE_READONLY | HADS_MODE_NOWAIT), 0);
    for (const Question &q : questions()) {
        SCOPED_TRACE(q.what);
        EXPECT_EQ(q.ask(handle), q.answer) << "caller's handle";
    }
    // The list is in file order and skips CLUSTERNAME, which is not a SERVICE block. A missing
    // SERVICE_MONITORED (b) and an "OFF" (c) both come out as unmonitored.
    EXPECT_EQ(registered(handle),
              (std::vector<std::string>{"a on monitored", "b off unmonitored", "c off unmonitored",
                                        "d on unmonitored"}));
    EXPECT_EQ(hads_closeconfig(handle), 0);
}

TEST_F(Queries, FileWithoutServices) {
    write_registry("CLUSTERNAME = x;\n");
    // A junk non-null value, so the null check below passes only if the call itself wrote the
    // pointer. A file without services is a success with a null array, not an error.
    HadsService **services = reinterpret_cast<HadsService **>(0x1);
    EXPECT_EQ(hads_get_services(nullptr, &services), 0);
    EXPECT_EQ(services, nullptr);
    // CLUSTERNAME is a key in this file but not a service, so it must be answered like an unknown
    // name.
    for (const char *name : {"a", "", "CLUSTERNAME"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hads_isservice_registered(nullptr, name), 0);
        EXPECT_EQ(hads_isservice_on(nullptr, name), 0);
        EXPECT_EQ(hads_isservice_monitored(nullptr, name), 0);
        EXPECT_EQ(hads_arealldependencies_unregistered(nullptr, name), 1);
        EXPECT_EQ(hads_arealldependencies_off(nullptr, name), 1);
    }
}

// Without a file, or with a file that does not decode, an operation that opens the file itself
// has no answer; the list questions over no names still answer 1 without opening anything.
TEST_F(Queries, NoAnswerWhenTheDefaultFileCannotBeOpened) {
    // The missing file has to come first, since later rounds write the file and nothing removes it
    // between them. The other cases are a state word that is neither on nor off, a SERVICE block
    // without entries and a block left open.
    for (const char *content :
         {static_cast<const char *>(nullptr),
          "BEGIN;\nSERVICE { SERVICE_NAME = a; SERVICE_STATE = maybe; }\nEND;\n",
          "BEGIN;\nSERVICE { }\nEND;\n", "BEGIN;\nHOSTNAME {\nEND;\n"}) {
        SCOPED_TRACE(content != nullptr ? content : "no file");
        if (content != nullptr)
            korvimo_test::write_file(kServicesFile, content);
        char a[] = "a";
        char *names[] = {a, nullptr};
        HadsService **services = nullptr;
        HadsService *service = nullptr;
        EXPECT_EQ(hads_get_services(nullptr, &services), -1);
        EXPECT_EQ(services, nullptr);
        EXPECT_EQ(hads_get_service(nullptr, "a", &service), -1);
        EXPECT_EQ(service, nullptr);
        EXPECT_EQ(hads_isservice_registered(nullptr, "a"), -1);
        EXPECT_EQ(hads_isservice_on(nullptr, "a"), -1);
        EXPECT_EQ(hads_isservice_monitored(nullptr, "a"), -1);
        EXPECT_EQ(hads_areallservices_registered(nullptr, names), -1);
        EXPECT_EQ(hads_areallservices_on(nullptr, names), -1);
        EXPECT_EQ(hads_arealldependencies_unregistered(nullptr, "a"), -1);
        EXPECT_EQ(hads_arealldependencies_off(nullptr, "a"), -1);
        EXPECT_EQ(hads_areallservices_registered(nullptr, const_cast<char **>(kNone)), 1);
        EXPECT_EQ(hads_areallservices_on(nullptr, nullptr), 1);
        // A query must not create the file it fails to find, nor remove one it cannot decode.
        EXPECT_EQ(korvimo_test::file_exists(kServicesFile), content != nullptr);
    }
}

TEST_F(Queries, FetchOneService) {
    write_registry(kRegistry);
    HadsService *service = nullptr;
    ASSERT_EQ(hads_get_service(nullptr, "c", &service), 0);
    ASSERT_NE(service, nullptr);
    EXPECT_STREQ(service->name, "c");
    EXPECT_EQ(service->state, 0);
    // The array ends with a null pointer, so a single dependency means "b" in slot 0 and null in
    // slot 1.
    ASSERT_NE(service->dependson, nullptr);
    EXPECT_STREQ(service->dependson[0], "b");
    EXPECT_EQ(service->dependson[1], nullptr);
    EXPECT_STREQ(service->methods.start.path, "/srv/c/start");
    hads_freeservice(service);

    // "C" differs from the registered "c" only in case. The fetch gives -1 for an unknown name as
    // well as for null, where hads_isservice_registered tells them apart with 0 and -1.
    for (const char *missing : {"x", "C", static_cast<const char *>(nullptr)}) {
        service = reinterpret_cast<HadsService *>(0x1);
        EXPECT_EQ(hads_get_service(nullptr, missing, &service), -1) << (missing ? missing : "NULL");
        EXPECT_EQ(service, nullptr);
    }
}

// Only a tree in memory can hold values that the open would refuse; the answers there are -1.
TEST_F(Queries, UnreadableValuesInACallersTree) {
    write_registry(kRegistry);
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(nullptr, &handle, HADS_MODE_READONLY | HADS_MODE_NOWAIT), 0);
    // This finds the block of a, which comes first in kRegistry. The value of a SERVICE node is
    // its own list of entries, hence the cast below.
    KvNode *first = hads_findnextkv("SERVICE", handle->kvtree);
    ASSERT_NE(first, nullptr);
    KvNode *entries = static_cast<KvNode *>(first->value);
    KvNode *state = hads_findnextkv("SERVICE_STATE", entries);
    KvNode *monitored = hads_findnextkv("SERVICE_MONITORED", entries);
    ASSERT_NE(state, nullptr);
    ASSERT_NE(monitored, nullptr);
    char a[] = "a";
    char *names[] = {a, nullptr};

    // "onn" begins with a valid word, so it checks that the whole value is compared and not just
    // its start.
    for (const char *value : {"maybe", "", "onn"}) {
        SCOPED_TRACE(value);
        // The old string is freed and the new one comes from strdup, so each round can free what
        // the round before it stored.
        std::free(state->value);
        state->value = strdup(value);
        std::free(monitored->value);
        monitored->value = strdup(value);
        EXPECT_EQ(hads_isservice_on(handle, "a"), -1);
        EXPECT_EQ(hads_areallservices_on(handle, names), -1);
        // An empty SERVICE_MONITORED means "off"; any other word has no answer.
        EXPECT_EQ(hads_isservice_monitored(handle, "a"), *value == '\0' ? 0 : -1);
    }
    // A null value is a separate case from an empty string but gets the same answers: -1 for the
    // state, 0 for the monitoring.
    std::free(state->value);
    state->value = nullptr;
    std::free(monitored->value);
    monitored->value = nullptr;
    EXPECT_EQ(hads_isservice_on(handle, "a"), -1);
    EXPECT_EQ(hads_isservice_monitored(handle, "a"), 0);
    state->value = strdup("on");
    monitored->value = strdup("on");
    EXPECT_EQ(hads_closeconfig(handle), 0);
}

// A query that opens the file itself does not wait for another process's update.
TEST_F(Queries, LockHeldByAnotherProcessAnswersMinusTwo) {
    write_registry(kRegistry);
    // The two pipes put the processes in order: ready tells the parent that the child has the file
    // open, and release tells the child that the parent has finished asking.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ConfigHandle *handle = nullptr;
        // This opens read-write and reports 'n' on failure, so the parent stops at its assert
        // instead of asking while no lock is held.
        char byte = hads_openconfig(nullptr, &handle, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        hads_freehandle(handle);
        // _exit ends the child without running the exit handlers and static destructors it
        // inherited from the test program.
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    char a[] = "a";
    char *names[] = {a, nullptr};
    HadsService **services = nullptr;
    HadsService *service = nullptr;
    // -2 keeps a busy file apart from -1, an unreadable one.
    EXPECT_EQ(hads_get_services(nullptr, &services), -2);
    EXPECT_EQ(hads_get_service(nullptr, "a", &service), -2);
    EXPECT_EQ(hads_isservice_registered(nullptr, "a"), -2);
    EXPECT_EQ(hads_isservice_on(nullptr, "a"), -2);
    EXPECT_EQ(hads_isservice_monitored(nullptr, "a"), -2);
    EXPECT_EQ(hads_areallservices_registered(nullptr, names), -2);
    EXPECT_EQ(hads_areallservices_on(nullptr, names), -2);
    EXPECT_EQ(hads_arealldependencies_unregistered(nullptr, "a"), -2);
    EXPECT_EQ(hads_arealldependencies_off(nullptr, "a"), -2);
    EXPECT_EQ(hads_areallservices_on(nullptr, const_cast<char **>(kNone)), 1);
    (void)!write(release[1], "x", 1);
    // Waiting for the child to end makes sure its lock is gone before the last query, which must
    // then answer 1.
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(hads_isservice_registered(nullptr, "a"), 1);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
}

} // namespace
} // namespace registry_test
