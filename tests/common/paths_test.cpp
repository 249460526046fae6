// paths_test.cpp: the path toolkit on hostile paths: every function's rule for a bare name,
// "/", trailing and doubled slashes, ".", "..", the empty path and bytes a shell would mind.
#include "korvimo_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The components each in brackets, so that empty ones show: {"a", ""} is "[a][]".
std::string bracketed(const std::vector<std::string> &components) {
    std::string text;
    for (const std::string &component : components)
        text += "[" + component + "]";
    return text;
}

// Undoes the split: n components give n - 1 slashes, so {"a", "", ""} becomes "a//" and {""}
// becomes the empty path. Comparing the result with the input shows that no byte was lost.
std::string slash_joined(const std::vector<std::string> &components) {
    std::string text;
    for (size_t i = 0; i < components.size(); ++i)
        text += (i == 0 ? "" : "/") + components[i];
    return text;
}

// Each case is taken with the working directory /tmp/w.
struct PathCase {
    const char *path;
    // In the form of bracketed(): a path with n slashes has n + 1 components, so "//" is "[][][]".
    const char *components;
    // The slashes between directory and base are dropped, "a//b" giving "a", but the rest stays as
    // written, as "/a//b/./../c/" shows.
    const char *directory;
    const char *base;
    // Resolved by the text alone: SetUp leaves /tmp/w empty, yet "a/.." still gives "/tmp/w". A
    // ".." at the root stays there, so "/../../x" is "/x".
    const char *absolute;
};

const PathCase kCases[] = {
    {"", "[]", ".", "", "/tmp/w"},
    {"/", "[][]", "/", "", "/"},
    {"//", "[][][]", "/", "", "/"},
    {"///", "[][][][]", "/", "", "/"},
    {".", "[.]", ".", ".", "/tmp/w"},
    {"..", "[..]", ".", "..", "/tmp"},
    {"...", "[...]", ".", "...", "/tmp/w/..."},
    {"a", "[a]", ".", "a", "/tmp/w/a"},
    {"a/", "[a][]", "a", "", "/tmp/w/a"},
    {"a//", "[a][][]", "a", "", "/tmp/w/a"},
    {"/a", "[][a]", "/", "a", "/a"},
    {"//a", "[][][a]", "/", "a", "/a"},
    {"a/b", "[a][b]", "a", "b", "/tmp/w/a/b"},
    {"a//b", "[a][][b]", "a", "b", "/tmp/w/a/b"},
    {"a/b/", "[a][b][]", "a/b", "", "/tmp/w/a/b"},
    {"/a/b//", "[][a][b][][]", "/a/b", "", "/a/b"},
    {"./a", "[.][a]", ".", "a", "/tmp/w/a"},
    {"../a", "[..][a]", "..", "a", "/tmp/a"},
    {"a/.", "[a][.]", "a", ".", "/tmp/w/a"},
    {"a/..", "[a][..]", "a", "..", "/tmp/w"},
    {"/..", "[][..]", "/", "..", "/"},
    {"/../../x", "[][..][..][x]", "/../..", "x", "/x"},
    {"../../../..", "[..][..][..][..]", "../../..", "..", "/"},
    {"a/./b/../c", "[a][.][b][..][c]", "a/./b/..", "c", "/tmp/w/a/c"},
    {"/a//b/./../c/", "[][a][][b][.][..][c][]", "/a//b/./../c", "", "/a/c"},
    {"a b/c d", "[a b][c d]", "a b", "c d", "/tmp/w/a b/c d"},
    {"-n/\n", "[-n][\n]", "-n", "\n", "/tmp/w/-n/\n"},
    {"\\/x", "[\\][x]", "\\", "x", "/tmp/w/\\/x"},
    {"$(x)/'y'", "[$(x)]['y']", "$(x)", "'y'", "/tmp/w/$(x)/'y'"},
};

class PathToolkit : public ::testing::Test {
  protected:
    // The directory must not exist yet, or mkdir fails and the test stops here.
    void SetUp() override {
        ASSERT_EQ(::mkdir("/tmp/w", 0755), 0);
        ASSERT_EQ(::chdir("/tmp/w"), 0);
    }
    void TearDown() override {
        // Leaves the test's directory before it is removed, so that the next test starts from a
        // working directory that exists.
        ASSERT_EQ(::chdir("/"), 0);
        ::rmdir("/tmp/w");
    }
};

TEST_F(PathToolkit, HostilePaths) {
    for (const PathCase &c : kCases) {
        SCOPED_TRACE(std::string("path \"") + c.path + "\"");
        std::vector<std::string> components = korvimo::path_components(c.path);
        EXPECT_EQ(bracketed(components), c.components);
        EXPECT_EQ(slash_joined(components), c.path);
        EXPECT_EQ(korvimo::directory_of(c.path), c.directory);
        EXPECT_EQ(korvimo::base_name(c.path), c.base);
        // No case expects "?", so a missing result fails the comparison instead of being read.
        EXPECT_EQ(korvimo::absolute_path(c.path).value_or("?"), c.absolute);
    }
}

// One slash is put between the two unless the directory already ends in one: "a/" and "x" give
// "a/x", "//" and "x" give "//x". An empty directory counts as lacking it, hence "/x".
TEST_F(PathToolkit, Joined) {
    struct Case {
        const char *directory, *name, *joined;
    } cases[] = {
        {"/", "x", "/x"}, {"/a", "x", "/a/x"}, {"", "x", "/x"},      {"a/", "x", "a/x"},
        {"a", "", "a/"},  {"//", "x", "//x"},  {"a//", "x", "a//x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " + " + c.name);
        EXPECT_EQ(korvimo::joined_path(c.directory, c.name), c.joined);
    }
}

// A working directory that was removed cannot be told: a relative path has no absolute form,
// an absolute one still has.
TEST_F(PathToolkit, AbsoluteWithoutWorkingDirectory) {
    ASSERT_EQ(::mkdir("/tmp/w/gone", 0755), 0);
    // Entered before it is removed: the process then stands in a directory without a name, and
    // asking for the working directory fails.
    ASSERT_EQ(::chdir("/tmp/w/gone"), 0);
    ASSERT_EQ(::rmdir("/tmp/w/gone"), 0);
    EXPECT_EQ(korvimo::absolute_path("x"), std::nullopt);
    EXPECT_EQ(korvimo::absolute_path(""), std::nullopt);
    EXPECT_EQ(korvimo::absolute_path("/a/../b").value_or("?"), "/b");
}

} // namespace
