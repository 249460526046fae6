// output_places_test.cpp: output places refused and opened without following links, outputs that
// name inputs, and local inputs opened only when they are files.
#include "hads_config.h"
#include "korvimo_output_places.h"
#include "test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Everything but the services file is made below this directory, so removing it clears up after a
// test whatever the test created.
constexpr const char *kDir = "/tmp/places";

std::string in_dir(const std::string &name) {
    return std::string(kDir) + "/" + name;
}

class Places : public ::testing::Test {
  protected:
    // The entries cover the kinds of place an output path can lead to: plain file, link to a file,
    // link to nothing, FIFO, second hard link, and a link to a directory. They belong to the user
    // who runs the test, and the cases that accept root-file count on that being root.
    void SetUp() override {
        // Leftovers of an aborted run go first, because symlink, mkfifo and link fail when the
        // name already exists.
        ASSERT_EQ(std::system("rm -rf /tmp/places && mkdir -p /tmp/places/real"), 0);
        korvimo_test::write_file(in_dir("root-file"), "old\n");
        korvimo_test::write_file(in_dir("target"), "precious\n");
        ASSERT_EQ(::symlink(in_dir("target").c_str(), in_dir("link").c_str()), 0);
        // "nowhere" is never created, so a test can tell from its absence that nothing was opened
        // through this link.
        ASSERT_EQ(::symlink(in_dir("nowhere").c_str(), in_dir("dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo(in_dir("fifo").c_str(), 0644), 0);
        // From here on "target" has a link count of 2, which is what makes second-name a refused
        // output.
        ASSERT_EQ(::link(in_dir("target").c_str(), in_dir("second-name").c_str()), 0);
        ASSERT_EQ(::symlink(in_dir("real").c_str(), in_dir("dirlink").c_str()), 0);
    }
    void TearDown() override { (void)std::system("rm -rf /tmp/places"); }
};

std::string refusal(const std::string &path, const std::string &why) {
    return "refusing to write \"" + path + "\": " + why + "\n";
}

// The check gives messages and leaves the places alone. Paths that fail at opening anyway, such as
// a directory, get no message here; OutputsAreOpenedWithoutFollowingLinks shows the errors they
// end with.
TEST_F(Places, WhatRootMayNotWrite) {
    struct Case {
        std::string path;
        std::string problem; // empty: none
    } cases[] = {
        {in_dir("root-file"), ""},
        {in_dir("new-file"), ""},
        {in_dir("real"), ""},             // a directory: the writer's open fails instead
        {in_dir("no-such-dir/file"), ""}, // likewise
        {in_dir("dirlink/file"), ""},     // a link on the path that root owns is followed
        {in_dir("link"), refusal(in_dir("link"), "it is a symbolic link")},
        {in_dir("dangling"), refusal(in_dir("dangling"), "it is a symbolic link")},
        {in_dir("fifo"), refusal(in_dir("fifo"), "it is not a regular file")},
        {"/dev/null", refusal("/dev/null", "it is not a regular file")},
        {in_dir("second-name"), refusal(in_dir("second-name"), "it has more than one name")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> problems = korvimo::output_place_problems(c.path);
        // The streamed front() is evaluated only when the expectation fails, and then the list has
        // a first element.
        if (c.problem.empty())
            EXPECT_TRUE(problems.empty()) << problems.front();
        else
            EXPECT_EQ(problems, std::vector<std::string>{c.problem});
    }
    EXPECT_EQ(korvimo_test::read_file(in_dir("target")), "precious\n");
}

// Another user's file and another user's link on the path: the test runs as the real root
// (inside its private namespace) to make them; an ordinary caller cannot.
TEST_F(Places, AnotherUsersFilesAndLinks) {
    // The chown in this condition is also the preparation of the test: when it succeeds, root-file
    // belongs to user 1000 for the checks below. It fails where the namespace does not map that
    // user, and the test is then skipped.
    if (::geteuid() != 0 || ::chown(in_dir("root-file").c_str(), 1000, 1000) != 0)
        GTEST_SKIP() << "user 1000 does not exist in this namespace";
    // lchown changes the owner of the link itself. With chown the directory "real" would change
    // hands and the link would still belong to root.
    ASSERT_EQ(::lchown(in_dir("dirlink").c_str(), 1000, 1000), 0);
    EXPECT_EQ(korvimo::output_place_problems(in_dir("root-file")),
              std::vector<std::string>{refusal(in_dir("root-file"), "it is not owned by root")});
    EXPECT_EQ(korvimo::output_place_problems(in_dir("dirlink/file")),
              std::vector<std::string>{
                  refusal(in_dir("dirlink/file"), "\"" + in_dir("dirlink") +
                                                      "\" on its path is a symbolic link that root "
                                                      "does not own")});
    // Clearing errno first makes sure that the value checked below was set by open_output and is
    // not left from an earlier call.
    errno = 0;
    EXPECT_EQ(korvimo::open_output(in_dir("root-file").c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, EPERM);
    // Mode "wb" empties a file as it opens it, so the old content proves that the owner is checked
    // before anything is cut off.
    EXPECT_EQ(korvimo_test::read_file(in_dir("root-file")), "old\n");
    EXPECT_EQ(korvimo::open_output(in_dir("dirlink/file").c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(korvimo_test::file_exists(in_dir("real/file")));
}

// The first part expects a null result with a particular errno for each refused place, the second
// a normal open and write for the accepted ones. A link as the last part of the path is refused,
// while root's own directory link earlier in the path is followed.
TEST_F(Places, OutputsAreOpenedWithoutFollowingLinks) {
    struct Case {
        std::string path;
        int error;
    } refused[] = {
        {in_dir("link"), ELOOP},
        {in_dir("dangling"), ELOOP},
        {in_dir("fifo"), ENXIO}, // opened without waiting for a reader, which there is not
        {in_dir("second-name"), EPERM},
        {in_dir("real"), EISDIR},
        {in_dir("no-such-dir/file"), ENOENT},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(korvimo::open_output(c.path.c_str(), "wb"), nullptr);
        EXPECT_EQ(errno, c.error);
    }
    // "target" can be reached through both link and second-name, so this covers two of the refused
    // cases. The next check does the same for the dangling link, behind which a creating open
    // could have made a new file.
    EXPECT_EQ(korvimo_test::read_file(in_dir("target")), "precious\n");
    EXPECT_FALSE(korvimo_test::file_exists(in_dir("nowhere")));

    // The mask is set to a known value because the mode checked at the end depends on it: 0666
    // without the bits of 002 is 0664.
    mode_t old_mask = ::umask(002);
    for (const char *name : {"root-file", "new-file", "dirlink/new-file"}) {
        SCOPED_TRACE(name);
        FILE *fp = korvimo::open_output(in_dir(name).c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fputs("new\n", fp);
        ASSERT_EQ(std::fclose(fp), 0);
        EXPECT_EQ(korvimo_test::read_file(in_dir(name)), "new\n");
    }
    ::umask(old_mask);
    struct stat st {};
    // Only a newly created file shows the effect of the mask. root-file already existed and keeps
    // the mode it had.
    ASSERT_EQ(::stat(in_dir("new-file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u); // fopen's 0666 less the run's mask 002
}

TEST_F(Places, OutputsThatNameInputsOrEachOther) {
    korvimo::RunInputs inputs;
    inputs.hadfconfig = in_dir("hadfconfig");
    inputs.cdb_template = in_dir("TEMPLATE.cdb");
    inputs.ccd_template = in_dir("TEMPLATE.ccd");
    // The inputs are created because the comparison is about files, not spellings, and some cases
    // reach them by another path.
    for (const std::string *input :
         {&inputs.hadfconfig, &inputs.cdb_template, &inputs.ccd_template})
        korvimo_test::write_file(*input, "input\n");
    // The target appears in the message as it was spelled on the command line, and the other file
    // as it was first given, so the two names can differ although the file is the same.
    auto same_as = [](const std::string &target, const char *kind, const std::string &other) {
        return refusal(target,
                       std::string("it is the same file as the ") + kind + " \"" + other + "\"");
    };
    // The targets stand in the order CCD file, PNM file, request file. "dirlink/../TEMPLATE.cdb"
    // leads into "real" and back up, so it is the CDB template. In the case with three spellings
    // of "ccd" the file does not exist yet, so sameness must be found without it; the second and
    // third are each reported against the first, not against one another.
    struct Case {
        korvimo::RunTargets targets;
        std::vector<std::string> problems;
    } cases[] = {
        {{in_dir("ccd"), in_dir("pnm"), in_dir("request")}, {}},
        {{inputs.ccd_template, in_dir("pnm"), in_dir("request")},
         {same_as(inputs.ccd_template, "input", inputs.ccd_template)}},
        {{in_dir("ccd"), in_dir("./real/../hadfconfig"), in_dir("request")},
         {same_as(in_dir("./real/../hadfconfig"), "input", inputs.hadfconfig)}},
        {{in_dir("ccd"), in_dir("pnm"), in_dir("dirlink/../TEMPLATE.cdb")},
         {same_as(in_dir("dirlink/../TEMPLATE.cdb"), "input", inputs.cdb_template)}},
        {{in_dir("ccd"), in_dir("pnm"), HADS_SERVICES_FILE},
         {same_as(HADS_SERVICES_FILE, "input", HADS_SERVICES_FILE)}},
        {{in_dir("ccd"), in_dir("real/../ccd"), in_dir("./ccd")},
         {same_as(in_dir("real/../ccd"), "output", in_dir("ccd")),
          same_as(in_dir("./ccd"), "output", in_dir("ccd"))}},
        {{in_dir("link"), in_dir("pnm"), in_dir("root-file")},
         {refusal(in_dir("link"), "it is a symbolic link")}},
    };
    // The services file counts as an input although RunInputs has no field for it. It must exist
    // for the case that names it as the request file.
    korvimo_test::write_file(HADS_SERVICES_FILE, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.targets.ccd_file + " " + c.targets.pnm_config + " " +
                     c.targets.request_file);
        EXPECT_EQ(korvimo::check_output_places(inputs, c.targets), c.problems);
    }
    korvimo_test::remove_file(HADS_SERVICES_FILE);
    EXPECT_FALSE(korvimo_test::file_exists(in_dir("ccd")));
}

// Inputs are treated differently from outputs: a symbolic link is followed, and a directory opens
// and is not reported. A FIFO without a writer could block the open, and /dev/zero has no end, so
// those two are turned away.
TEST_F(Places, InputsThatAreNotFilesAreNotRead) {
    struct Case {
        std::string path;
        bool opens;
        bool not_regular;
    } cases[] = {
        {in_dir("target"), true, false}, {in_dir("real"), true, false},
        {in_dir("link"), true, false},   {in_dir("fifo"), false, true},
        {"/dev/zero", false, true},      {in_dir("missing"), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The flag starts as the opposite of the expected value, so the call has to set it in
        // every case, also for the missing file, where it must become false.
        bool not_regular = !c.not_regular;
        FILE *fp = korvimo::open_local_input(c.path.c_str(), &not_regular);
        EXPECT_EQ(fp != nullptr, c.opens);
        EXPECT_EQ(not_regular, c.not_regular);
        // The separate test by path must agree with the flag, and it too is false for a file that
        // does not exist.
        EXPECT_EQ(korvimo::exists_but_not_a_file(c.path.c_str()), c.not_regular);
        if (fp != nullptr)
            std::fclose(fp);
    }
    EXPECT_EQ(korvimo::not_a_regular_file("/dev/zero"), "\"/dev/zero\" is not a regular file\n");
}

} // namespace
