// hads_config_line_places.h: the reader and the open of keyword files, also telling on which line
// of the file each entry and each problem is (not installed; for the project's own tools). Results,
// debug messages and handles are those of hads_parseconfig and hads_openconfig.
#ifndef HADS_CONFIG_LINE_PLACES_H
#define HADS_CONFIG_LINE_PLACES_H

#include "hads_config.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <unordered_map>
#include <vector>

namespace hads {

struct LinePlaces {
    // 1-based line of the first character of each entry's keyword, for every entry of the tree
    // that the call gave back (nested ones too). Lines are counted from the stream's position
    // at the call. Entries the call released (a block left open by a failure, every entry of
    // an open that failed) are not in it.
    std::unordered_map<const KvNode *, unsigned> entry_line;
    // When an open or parse fails: the line of the problem: the reader's line when it stopped
    // for a syntax error (also for a '}' that ended the top level), the line of the entry named
    // by the first debug message of a failed schema, BEGIN/END or decoding check, when there is
    // such an entry. 0 when unknown (a requirement of the top-level list, a service list whose
    // names clash, an I/O error, running out of memory) and after a success.
    unsigned problem_line = 0;
    // One element for each message the call logged, in the order logged: the line of the
    // entry the message is about (for a syntax error, the reader's line); 0 for a message
    // about no entry or when it is not known. Empty after a success without messages.
    std::vector<unsigned> message_line;
    // The thread's count of logged messages when the call began (hads_log_observer.h).
    std::size_t messages_before = 0;

    // The messages logged before the count `logged` that have no line yet get `line`. Memory
    // running out leaves them without one.
    void place_messages(std::size_t logged, unsigned line) noexcept {
        try {
            while (messages_before + message_line.size() < logged)
                message_line.push_back(line);
        } catch (const std::bad_alloc &) {
        }
    }
};

// hads_parseconfig that also records places: the same status, tree and debug messages. places
// may not be NULL (18 then); it is cleared first. problem_line is set when the status is 6 or 0.
int parse_config_with_places(FILE *stream, KvNode **head, LinePlaces *places);

// hads_openconfig that also records places: the same codes, locking, debug messages and handle
// rules (a handle refused by the decoding comes back read-only and must be closed). places may
// not be NULL (18 then, with *handle NULL); it is cleared first. entry_line names the entries of
// the handle's tree, and is empty when no handle comes back.
int open_config_with_places(const char *path, ConfigHandle **handle, int mode, LinePlaces *places);

// The schema check (hads_setcount, then hads_check_kvt: the same code and debug messages) and
// the decoding of one service (hads_kvtoservice on the list of the block entry `block`; an
// entry that is missing is blamed on the block) of a tree read with places: problem_line and
// message_line then tell the lines of the messages these calls log, as for an open; entry_line
// stays as it is. places may not be NULL (18 then).
int check_schema_with_places(KvNode *list, KeywordRule **rules, LinePlaces *places);
int decode_service_with_places(const KvNode *block, HadsService *service, LinePlaces *places);

} // namespace hads

#endif // HADS_CONFIG_LINE_PLACES_H
