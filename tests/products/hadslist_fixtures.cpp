// hadslist_fixtures.cpp: installing, counting and isolating the test product list libraries.
#include "hadslist_fixtures.h"
#include "test_support.h"

#include "loadcount.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hadslist_test {

// Puts the built test libraries where the product code looks for them and observes what becomes of
// them. A test calls in_fresh_process() first and installs its layout inside the body, because
// only there is /opt private. Load counts and the list of mapped objects belong to the process
// that asks, so they too must be read inside the body.
std::string built_library(const std::string &library) {
    return std::string(HADSLIST_BUILD_DIR) + "/" + library + "/" HADS_LIBLIST_NAME;
}

void install_library(const std::string &library, const std::string &directory) {
    // A new file rather than one rewritten in place: a library still mapped from the old
    // file must not change under the process.
    std::string target = directory + "/" HADS_LIBLIST_NAME;
    std::filesystem::create_directories(directory);
    std::filesystem::remove(target);
    std::filesystem::copy_file(built_library(library), target);
}

int loads(const std::string &library) {
    return loadcount_get(library.c_str());
}

bool is_loaded(const std::string &path) {
    // A nonzero result stops the walk and is returned by dl_iterate_phdr. The comparison is
    // textual, so another spelling of the same path does not match.
    auto visit = [](dl_phdr_info *info, size_t, void *wanted) {
        return *static_cast<std::string *>(wanted) == info->dlpi_name ? 1 : 0;
    };
    std::string wanted = path;
    return dl_iterate_phdr(visit, &wanted) != 0;
}

void in_fresh_process(const std::function<void()> &body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::perror("private /opt");
            _exit(3);
        }
        korvimo_test::cover_with_empty_tmpfs("/opt");
        body();
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process reported failures (above)";
}

std::vector<std::string> product_names(HadsProduct **list) {
    std::vector<std::string> names;
    // A null list and an empty one both give no names.
    for (HadsProduct **product = list; product != nullptr && *product != nullptr; ++product)
        names.push_back((*product)->name != nullptr ? (*product)->name : "(null)");
    return names;
}

} // namespace hadslist_test
