// read_error_test.cpp: the open reads its file in chunks with pread; a read that fails, once or
// from then on, at any chunk, fails the open as a stream failing after the same bytes fails the
// reader (5, or 6 when the bytes end inside a keyword), read-only and read-write, and leaves the
// file as it was. A directory read as a keyword file gives 5.
#include "hads_config_line_places.h"
#include "hads_config_owners.h"
#include "hads_config_reader.h"
#include "io_shim.h"
#include "rewrite_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <string>
#include <sys/stat.h>

using namespace rewrite_test;
using korvimo_test::read_file;

namespace {

struct Opened {
    int code;
    hads::FreedHandlePtr handle;
    hads::LinePlaces places;
};

Opened open_with_places(const char *path, int mode) {
    Opened opened{};
    ConfigHandle *raw = nullptr;
    opened.code = hads::open_config_with_places(path, &raw, mode, &opened.places);
    opened.handle.reset(raw);
    return opened;
}

// The code and problem line of an open whose read fails after the bytes of prefix.
std::pair<int, unsigned> failing_after(const std::string &prefix) {
    FILE *stream = korvimo_test::stream_failing_after(prefix);
    EXPECT_NE(stream, nullptr);
    hads::LinePlaces places;
    KvNode *head = nullptr;
    int status = hads::parse_config_with_places(stream, &head, &places);
    hads_freekv(head);
    std::fclose(stream);
    return {status == HADS_OK ? HADS_ECONFIG : status, places.problem_line};
}

TEST(ReadErrors, AtEveryChunkOfAnOpen) {
    const std::string text = registry_rewrites(12).front().before;
    put_registry(text);
    // A dozen chunks or so.
    const size_t chunk_size = text.size() / 11;
    hads::ReadChunkSetting chunk(chunk_size);
    int failed_reads = 0;
    std::map<int, int> codes;
    for (int mode : {HADS_MODE_READONLY | HADS_MODE_NOWAIT, HADS_MODE_NOWAIT})
        for (io_shim::Fault fault : {io_shim::Fault::fail_once, io_shim::Fault::fail_from}) {
            SCOPED_TRACE("mode " + std::to_string(mode) +
                         (fault == io_shim::Fault::fail_from ? ", every call from" : ", one call"));
            for (long at = 1;; ++at) {
                SCOPED_TRACE("call " + std::to_string(at));
                Opened opened{};
                std::string name;
                size_t reads = 0; // of the file, the failed one included
                {
                    io_shim::Armed armed(fault, at, EIO);
                    opened = open_with_places(HADS_SERVICES_FILE, mode);
                    name = io_shim::call_name(at);
                    for (long call = 1; call <= at; ++call)
                        reads += io_shim::call_name(call) == "pread" ? 1 : 0;
                }
                if (!io_shim::hit()) {
                    EXPECT_EQ(opened.code, HADS_OK);
                    EXPECT_GT(opened.places.entry_line.size(), 100u);
                    break;
                }
                if (name == "pread") {
                    ++failed_reads;
                    auto [code, line] = failing_after(text.substr(0, (reads - 1) * chunk_size));
                    EXPECT_EQ(opened.code, code);
                    EXPECT_EQ(opened.places.problem_line, line);
                    EXPECT_EQ(opened.handle, nullptr);
                    EXPECT_TRUE(opened.places.entry_line.empty());
                    ++codes[opened.code];
                }
                opened.handle.reset();
                EXPECT_EQ(read_file(HADS_SERVICES_FILE), text);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    EXPECT_GE(codes[HADS_EIO], 20);
    std::cout << "[ figures ] opens whose read failed at a chunk: " << failed_reads
              << " (5: " << codes[HADS_EIO] << ", 6: " << codes[HADS_ECONFIG] << ")\n";
}

TEST(ReadErrors, ADirectoryGivesFive) {
    const char *path = "/tmp/directory.cfg";
    ASSERT_EQ(::mkdir(path, 0755), 0);
    ConfigHandle *raw = nullptr;
    EXPECT_EQ(hads_openconfig(path, &raw, HADS_MODE_READONLY), HADS_EIO);
    EXPECT_EQ(raw, nullptr);
    Opened opened = open_with_places(path, HADS_MODE_READONLY);
    EXPECT_EQ(opened.code, HADS_EIO);
    EXPECT_EQ(opened.handle, nullptr);
}

} // namespace
