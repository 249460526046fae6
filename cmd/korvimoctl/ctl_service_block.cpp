// ctl_service_block.cpp: reading a SERVICE block file into a record through the library's
// reader, schema and decoder; see ctl_service_block.h.
#include "ctl_service_block.h"

#include "hads_config_places.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korvimoctl {

namespace {

struct TreeDeleter {
    void operator()(KvNode *entry) const noexcept { hads_freekv(entry); }
};
using Tree = std::unique_ptr<KvNode, TreeDeleter>;

struct StreamCloser {
    void operator()(FILE *stream) const noexcept { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

DecodedBlock refused(int code, unsigned line, std::string text) {
    DecodedBlock outcome;
    outcome.problem.code = code;
    outcome.problem.line = line;
    outcome.problem.text = std::move(text);
    return outcome;
}

DecodedBlock out_of_memory() {
    return refused(HADS_ENOMEM, 0, "out of memory");
}

unsigned line_of(const hads::ConfigPlaces &places, const KvNode *entry) {
    auto found = places.entry_line.find(entry);
    return found == places.entry_line.end() ? 0 : found->second;
}

// The reader's statuses other than 1 (the end of the file reached).
DecodedBlock refused_by_reader(int status, const hads::ConfigPlaces &places) {
    switch (status) {
    case HADS_OK: // a '}' closed the top level
        return refused(HADS_ECONFIG, places.problem_line, "syntax error: '}' closes no block");
    case HADS_ENOMEM:
        return out_of_memory();
    case HADS_EIO:
        return refused(HADS_EIO, 0, "read error");
    default:
        return refused(HADS_ECONFIG, places.problem_line, "syntax error");
    }
}

// The file must hold one SERVICE block: the entry itself, or the refusal of what stands there.
const KvNode *the_service_block(const KvNode *tree, const hads::ConfigPlaces &places,
                                DecodedBlock *refusal) {
    if (tree == nullptr) {
        *refusal = refused(HADS_ECONFIG, 0, "no SERVICE block in the file");
        return nullptr;
    }
    for (const KvNode *entry = tree; entry != nullptr; entry = entry->next) {
        if (std::strcmp(entry->key, "SERVICE") != 0 || entry->type != KV_BLOCK) {
            *refusal = refused(HADS_ECONFIG, line_of(places, entry),
                               std::string("\"") + entry->key +
                                   "\": the file may hold one SERVICE block and nothing else");
            return nullptr;
        }
        if (entry != tree) {
            *refusal = refused(HADS_ECONFIG, line_of(places, entry),
                               "a second SERVICE block: the file may hold one service only");
            return nullptr;
        }
    }
    return tree;
}

DecodedBlock decode_tree(KvNode *tree, const hads::ConfigPlaces &places) {
    DecodedBlock outcome;
    const KvNode *block = the_service_block(tree, places, &outcome);
    if (block == nullptr)
        return outcome;
    unsigned line = line_of(places, block);
    hads_setcount(tree);
    // A block given for a value keyword (a bad call of the check in the library's terms) is a
    // fault of the file like any other break of the rules.
    if (hads_check_kvt(tree, list_root_checklist) != HADS_OK)
        return refused(HADS_ECONFIG, line,
                       "the SERVICE block breaks the keyword rules of the registered services "
                       "file (a keyword unknown, missing, repeated or with a wrong number of "
                       "values)");
    ServiceRecord service(static_cast<HadsService *>(std::calloc(1, sizeof(HadsService))));
    if (service == nullptr)
        return out_of_memory();
    switch (hads_kvtoservice(static_cast<KvNode *>(block->value), service.get())) {
    case HADS_OK:
        outcome.service = std::move(service);
        return outcome;
    case HADS_ENOMEM:
        return out_of_memory();
    case HADS_EMETHODS:
        return refused(HADS_EMETHODS, line,
                       "the service lacks its SERVICE_METHODS block, a START or START_NET "
                       "method or a STOP or STOP_NET method");
    default:
        return refused(HADS_ECONFIG, line,
                       "the SERVICE block does not give a valid record (it needs SERVICE_NAME, "
                       "SERVICE_STATE on or off and SERVICE_APIVERSION 1; SERVICE_MONITORED is on "
                       "or off, SERVICE_BASEDIR absolute, each METHOD_TYPE known and given once, "
                       "METHOD_PATH absolute without SERVICE_BASEDIR, METHOD_TIMEOUT 30 or "
                       "more)");
    }
}

DecodedBlock decode_stream(FILE *stream) {
    hads::ConfigPlaces places;
    KvNode *read = nullptr;
    int status = hads::parse_config_with_places(stream, &read, &places);
    Tree tree(read);
    if (status != HADS_EOF)
        return refused_by_reader(status, places);
    return decode_tree(tree.get(), places);
}

} // namespace

DecodedBlock decode_service_block(std::string_view text) {
    try {
        if (text.empty())
            return decode_tree(nullptr, hads::ConfigPlaces{});
        std::string copy(text);
        Stream stream(fmemopen(copy.data(), copy.size(), "r"));
        if (stream == nullptr)
            return out_of_memory();
        return decode_stream(stream.get());
    } catch (const std::bad_alloc &) {
        return out_of_memory();
    }
}

DecodedBlock decode_service_block_file(const std::string &path) {
    try {
        Stream stream(std::fopen(path.c_str(), "r"));
        if (stream == nullptr) {
            int error = errno;
            DecodedBlock outcome =
                refused(HADS_EOPEN, 0, std::string("cannot be opened: ") + std::strerror(error));
            outcome.problem.system_error = error;
            return outcome;
        }
        return decode_stream(stream.get());
    } catch (const std::bad_alloc &) {
        return out_of_memory();
    }
}

} // namespace korvimoctl
