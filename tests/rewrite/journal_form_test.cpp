// journal_form_test.cpp: journals of the first form, which a rewrite of an earlier release may
// have left behind when it was cut short, are still put back; a damaged one is dropped.
#include "rewrite_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/stat.h>

using namespace rewrite_test;
using korvimo_test::file_exists;
using korvimo_test::read_file;
using korvimo_test::write_file;

namespace {

void put_number(std::string &out, uint64_t number) {
    for (int byte = 0; byte < 8; ++byte)
        out += static_cast<char>((number >> (8 * byte)) & 0xFFU);
}

uint64_t fnv1a(uint64_t hash, const std::string &bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A first-form journal of content for the file with inode: "HADSRBJ1", inode and length
// (64-bit little-endian), 64-bit FNV-1a of those 16 bytes and the content, then the content.
std::string first_form_journal(uint64_t inode, const std::string &content) {
    std::string numbers;
    put_number(numbers, inode);
    put_number(numbers, content.size());
    std::string journal = "HADSRBJ1" + numbers;
    put_number(journal, fnv1a(fnv1a(14695981039346656037ULL, numbers), content));
    return journal + content;
}

uint64_t inode_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_ino);
}

} // namespace

TEST(FirstFormJournal, IsReadByReadersAndPutBackByTheNextWriter) {
    Rewrite add = registry_rewrites(20)[0];
    // Cut short in the middle of the new content.
    put_registry(add.after.substr(0, add.after.size() / 2));
    write_file(journal_of(HADS_SERVICES_FILE),
               first_form_journal(inode_of(HADS_SERVICES_FILE), add.before), 0600);
    EXPECT_EQ(expect_whole(add), 0);
}

TEST(FirstFormJournal, DamagedOrOfAnotherFileIsDropped) {
    Rewrite add = registry_rewrites(20)[0];
    struct Case {
        const char *what;
        bool other_inode;
        size_t flipped; // a content byte changed, or npos
        size_t cut;     // bytes cut off the end
    };
    const Case cases[] = {
        {"a content byte changed", false, 100, 0},
        {"the last byte changed", false, add.before.size() - 1, 0},
        {"cut short", false, std::string::npos, 1},
        {"another file's inode", true, std::string::npos, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_registry(add.after);
        uint64_t inode = inode_of(HADS_SERVICES_FILE) + (c.other_inode ? 1 : 0);
        std::string journal = first_form_journal(inode, add.before);
        if (c.flipped != std::string::npos)
            journal[32 + c.flipped] ^= 0x20;
        journal.resize(journal.size() - c.cut);
        write_file(journal_of(HADS_SERVICES_FILE), journal, 0600);
        // The file was never touched by the rewrite that left such a journal.
        EXPECT_EQ(expect_whole(add), 1);
        EXPECT_FALSE(file_exists(journal_of(HADS_SERVICES_FILE)));
    }
}
