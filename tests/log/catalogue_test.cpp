// catalogue_test.cpp: texts and level words really pass through the message catalogue: a
// translation into the test language xx, installed at the catalogue directory inside the
// test's namespace, shows in the library's lines and in the korvimo binary's.
#include "hads_i18n.h"
#include "hads_log.h"
#include "log_sink.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvimo_test;

namespace {

// The tests install a test catalogue where the library looks for translations, build a matching
// locale, and compare the logged lines with and without it. The setup runs once for the suite: it
// lays a private overlay over the nearest existing directory, copies the catalogue in, runs
// localedef and points LOCPATH at the result. Two tests then log within this process, with
// LocaleScope switching the locale, and the third runs the korvimo binary in a child. If no locale
// could be built, every test is skipped.
constexpr const char *kLocaleDir = "/tmp/test-locales";
constexpr const char *kLocale = "xx_XX.UTF-8";

// The deepest directory on the way to path that exists already.
std::string existing_ancestor(std::string path) {
    struct stat st {};
    // Drops the last component until something exists: of "/a/b/c" it tries "/a/b" and then "/a",
    // and an empty remainder stands for the root.
    while (!path.empty() && ::stat(path.c_str(), &st) != 0)
        path = path.substr(0, path.rfind('/'));
    return path.empty() ? "/" : path;
}

class CatalogueTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string ancestor = existing_ancestor(KORVIMO_LOCALEDIR);
        // Must come before the catalogue is copied, so that the new directories and the file land
        // in the overlay.
        overlay_privately(ancestor);
        std::string dir = std::string(KORVIMO_LOCALEDIR) + "/xx/LC_MESSAGES";
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cp '" KORVIMO_TEST_MO "' '" + dir +
                               "/" KORVIMO_TEXTDOMAIN ".mo'")
                                  .c_str()),
                  0);
        // A locale of the test language, built from the en_US sources into a private path.
        std::string make_locale = std::string("mkdir -p ") + kLocaleDir +
                                  " && localedef -i en_US -f UTF-8 " + kLocaleDir + "/" + kLocale +
                                  " 2>/dev/null";
        // A locale directory that is in place counts as success even when the command reports
        // failure, since localedef can exit with an error status after mere warnings.
        locale_ready = std::system(make_locale.c_str()) == 0 ||
                       ::access((std::string(kLocaleDir) + "/" + kLocale).c_str(), F_OK) == 0;
        ::setenv("LOCPATH", kLocaleDir, 1);
    }
    void SetUp() override {
        if (!locale_ready)
            GTEST_SKIP() << "localedef could not build a test locale";
    }
    static bool locale_ready;
};
// Stays false if the setup stops early at a failed ASSERT, so the tests skip instead of running
// without a locale.
bool CatalogueTest::locale_ready = false;

// Switches the whole process, and on leaving the scope returns to the "C" locale rather than to
// the previous one. The untranslated test relies on finding that locale.
class LocaleScope {
  public:
    explicit LocaleScope(const char *name) { ok_ = std::setlocale(LC_ALL, name) != nullptr; }
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

} // namespace

TEST_F(CatalogueTest, LibraryLinesAreTranslated) {
    LocaleScope locale(kLocale);
    ASSERT_TRUE(locale.ok());
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    StderrCapture capture;
    // The text is looked up when _() is evaluated, so the locale must already be set at this
    // point.
    hads_log(5, "%s", _("cannot open tmp file\n"));
    // A text missing from the catalogue passes through unchanged, while its level word is still
    // translated.
    hads_log(4, "%s", _("a text without translation\n"));
    EXPECT_EQ(capture.finish(), "korvimo:  FATALER FEHLER-xx - keine temporäre Datei-xx\n"
                                "korvimo:  FEHLER-xx - a text without translation\n");
}

TEST_F(CatalogueTest, UntranslatedWithoutTheLocale) {
    // The catalogue and LOCPATH are in place here too; only the locale is not switched, and that
    // alone keeps the English text.
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    StderrCapture capture;
    hads_log(5, "%s", _("cannot open tmp file\n"));
    EXPECT_EQ(capture.finish(), "korvimo:  FATAL ERROR - cannot open tmp file\n");
}

TEST_F(CatalogueTest, TheToolsMessagesAreTranslated) {
    if (::getuid() != 0 || ::setgid(::getgid()) != 0)
        GTEST_SKIP() << "needs root to run the tool as an ordinary user";
    // Runs in a child because giving up root cannot be undone; the test process keeps its rights.
    ChildOutput output = output_of_child([] {
        ::setenv("LC_ALL", kLocale, 1);
        // The group goes first: once the user ID is dropped, the process may no longer change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        char *argv[] = {const_cast<char *>("korvimo"), nullptr};
        ::execv(KORVIMO_BINARY, argv);
        ::_exit(4);
    });
    EXPECT_EQ(output.err, "korvimo:  FEHLER-xx - kein Superuser-xx\n");
}
