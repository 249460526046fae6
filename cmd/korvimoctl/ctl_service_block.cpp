// ctl_service_block.cpp: reading a SERVICE block file into a record through the library's
// reader, schema and decoder; see ctl_service_block.h.
#include "ctl_service_block.h"
#include "ctl_diagnostics.h"
#include "hads_config_owners.h"
#include "hads_support.h"

#include "hads_config_line_places.h"
#include "hads_log_observer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korvimoctl {

namespace {

// The first message the library logs while it reads and decodes one file: its own words for
// what is wrong there. Control bytes of the input that it quotes are shown as \ooo.
class FirstLibraryMessage {
  public:
    FirstLibraryMessage()
        : observer_([this](int, const std::string &text) {
              if (!seen_)
                  keep(text);
              seen_ = true;
          }) {}
    // "" when nothing was logged, or when the message was cut short by a NUL byte it quoted
    // (every whole message ends with its newline).
    const std::string &text() const { return text_; }

  private:
    void keep(const std::string &text) {
        if (text.empty() || text.back() != '\n')
            return;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            unsigned char byte = static_cast<unsigned char>(text[i]);
            if (byte < 0x20 || byte == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
                text_ += escaped;
            } else {
                text_ += text[i];
            }
        }
    }

    std::string text_;
    bool seen_ = false;
    hads::ScopedLogObserver observer_;
};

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

unsigned line_of(const hads::LinePlaces &places, const KvNode *entry) {
    auto found = places.entry_line.find(entry);
    return found == places.entry_line.end() ? 0 : found->second;
}

// The line of the entry the library's first message is about, else the block's.
unsigned problem_line(const hads::LinePlaces &places, const KvNode *block) {
    if (!places.message_line.empty() && places.message_line.front() != 0)
        return places.message_line.front();
    return places.problem_line != 0 ? places.problem_line : line_of(places, block);
}

// The file must hold one SERVICE block: the entry itself, or the refusal of what stands there.
const KvNode *the_service_block(const KvNode *tree, const hads::LinePlaces &places,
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

// One decoding. What the library logs meanwhile gives the words of a refusal it explains.
class BlockDecoding {
  public:
    DecodedBlock of_stream(FILE *stream);
    DecodedBlock of_tree(KvNode *tree, hads::LinePlaces &places);

  private:
    DecodedBlock explained(int code, unsigned line, const char *words) const {
        return refused(code, line, message_.text().empty() ? words : message_.text());
    }
    DecodedBlock by_reader(int status, const hads::LinePlaces &places) const;

    FirstLibraryMessage message_;
};

DecodedBlock BlockDecoding::of_stream(FILE *stream) {
    hads::LinePlaces places;
    KvNode *read = nullptr;
    int status = hads::parse_config_with_places(stream, &read, &places);
    hads::KvChainPtr tree(read);
    if (status != HADS_EOF)
        return by_reader(status, places);
    return of_tree(tree.get(), places);
}

// The reader's statuses other than 1 (the end of the file reached).
DecodedBlock BlockDecoding::by_reader(int status, const hads::LinePlaces &places) const {
    switch (status) {
    case HADS_OK: // a '}' closed the top level
        return refused(HADS_ECONFIG, places.problem_line, "syntax error: '}' closes no block");
    case HADS_ENOMEM:
        return out_of_memory();
    case HADS_EIO:
        return refused(HADS_EIO, 0, "read error");
    default:
        return explained(HADS_ECONFIG, places.problem_line, "syntax error");
    }
}

// The record first, as the C interface decodes it, so that the code is the library's for the
// same block (15 for a block without SERVICE_METHODS); then the keyword rules, which the
// decoder does not make (an unknown keyword) and the registry's open would.
DecodedBlock BlockDecoding::of_tree(KvNode *tree, hads::LinePlaces &places) {
    DecodedBlock outcome;
    const KvNode *block = the_service_block(tree, places, &outcome);
    if (block == nullptr)
        return outcome;
    hads::ServicePtr service(static_cast<HadsService *>(std::calloc(1, sizeof(HadsService))));
    if (service == nullptr)
        return out_of_memory();
    hads_setcount(tree);
    switch (int code = hads::decode_service_with_places(block, service.get(), &places)) {
    case HADS_OK:
        break;
    case HADS_ENOMEM:
        return out_of_memory();
    case HADS_EMETHODS:
        return explained(code, problem_line(places, block),
                         "the service lacks its SERVICE_METHODS block or its start or stop method");
    default:
        // The name copy failing gives 6 without a message, as for a value the decoder refuses.
        return explained(HADS_ECONFIG, problem_line(places, block),
                         "the SERVICE block does not give a valid record");
    }
    switch (hads::check_schema_with_places(tree, list_root_checklist, &places)) {
    case HADS_OK:
        outcome.service = std::move(service);
        return outcome;
    case HADS_EBADCALL:
        // A block given for a value keyword: the check's message speaks of a bad call.
        return refused(HADS_ECONFIG, problem_line(places, block),
                       "the SERVICE block holds a block where the keyword rules want a value");
    default:
        return explained(HADS_ECONFIG, problem_line(places, block),
                         "the SERVICE block breaks the keyword rules of the registered services "
                         "file");
    }
}

} // namespace

DecodedBlock decode_service_block(std::string_view text) {
    try {
        if (text.empty()) {
            hads::LinePlaces none;
            return BlockDecoding().of_tree(nullptr, none);
        }
        std::string copy(text);
        hads::FilePtr stream(fmemopen(copy.data(), copy.size(), "r"));
        if (stream == nullptr)
            return out_of_memory();
        return BlockDecoding().of_stream(stream.get());
    } catch (const std::bad_alloc &) {
        return out_of_memory();
    }
}

DecodedBlock decode_service_block_file(const std::string &path) {
    try {
        hads::FilePtr stream(std::fopen(path.c_str(), "r"));
        if (stream == nullptr) {
            int error = errno;
            DecodedBlock outcome = refused(HADS_EOPEN, 0, system_error("cannot be opened", error));
            outcome.problem.system_error = error;
            return outcome;
        }
        return BlockDecoding().of_stream(stream.get());
    } catch (const std::bad_alloc &) {
        return out_of_memory();
    }
}

} // namespace korvimoctl
