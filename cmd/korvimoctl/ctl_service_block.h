// ctl_service_block.h: the decoder of a SERVICE block file: one data service written in the
// keyword grammar, as a service stands in the registered services file, read into a record.
//
// The file holds exactly one top-level SERVICE block and nothing else (comments and blank lines
// aside). It is read with the library's reader, decoded with the library's decoder of one
// service (hads_kvtoservice), whose code is the command's, and then counted and checked against
// the library's keyword schema, so the same text is accepted here as inside the registered
// services file. The list rules of a
// whole registry (unique names, dependencies on listed services) are not made here: they are the
// registry's, and its add makes them against the file it adds to.
#ifndef CTL_SERVICE_BLOCK_H
#define CTL_SERVICE_BLOCK_H

#include "hads_config.h"
#include "hads_config_owners.h"

#include <memory>
#include <string>
#include <string_view>

namespace korvimoctl {

// Why a SERVICE block file was refused, and where.
struct BlockProblem {
    // A result code of the library's table: 3 out of memory, 4 the file cannot be opened (errno
    // of the open in system_error), 5 read error, 6 bad syntax, keyword rules or value, 15 the
    // service lacks its SERVICE_METHODS block or its start or stop method.
    int code = 0;
    // 1-based line of the file where the problem is: the reader's line for a syntax error, the
    // line of the entry the library's first message is about for a block that does not decode
    // or breaks the keyword rules (the block's own line for an entry it lacks), the line of the
    // offending entry for a misplaced entry. 0 when it has no line (an empty file, a file that
    // cannot be read, memory running out).
    unsigned line = 0;
    // What is wrong, without the file name and the line: for a syntax error, a break of the
    // keyword rules or a record that does not decode, the library's own message (the first it
    // logs, as its debug output gives it, without the newline; control bytes it quotes as
    // \ooo); else the command's words.
    std::string text;
    int system_error = 0;
};

// The outcome: a record and code 0, or no record and the problem.
struct DecodedBlock {
    hads::ServicePtr service; // released with hads_freeservice
    BlockProblem problem;
};

// Decodes the text of a SERVICE block file. Any bytes are accepted as input (NUL bytes and
// all); nothing is logged beyond the library's own debug messages. Never throws: memory running
// out gives code 3.
DecodedBlock decode_service_block(std::string_view text);

// The same for the file at path, read as it is (a symbolic link is followed, as for any input
// file of the command).
DecodedBlock decode_service_block_file(const std::string &path);

} // namespace korvimoctl

#endif // CTL_SERVICE_BLOCK_H
