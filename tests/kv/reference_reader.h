// reference_reader.h: a second reader of keyword text, written apart from the library's and as
// plainly as possible (recursive descent over a string), to compare with it on many inputs.
#ifndef REFERENCE_READER_H
#define REFERENCE_READER_H

#include <string>
#include <vector>

namespace kv_test {

// What the library's reader gives for a text read from a stream that has no read error: its
// status, the tree in the form of dump() and its debug messages, in order.
struct ReferenceResult {
    int status;
    std::string tree;
    std::vector<std::string> messages;
};

ReferenceResult reference_read(const std::string &text);

} // namespace kv_test

#endif // REFERENCE_READER_H
