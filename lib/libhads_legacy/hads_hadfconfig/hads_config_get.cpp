// hads_config_get.cpp: opening a keyword file as a locked, parsed and validated handle (also
// with the places of its entries and problems), reading its tree and service records, and
// releasing the handle; see hads_config.h and hads_config_line_places.h.
#include "hads_config.h"
#include "hads_config_journal.h"
#include "hads_config_line_places.h"
#include "hads_config_lock.h"
#include "hads_config_open_services.h"
#include "hads_config_owners.h"
#include "hads_config_private.h"
#include "hads_config_read_checks.h"
#include "hads_config_reader.h"
#include "hads_guard.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>

namespace {

bool is_read_only(const ConfigHandle *handle) {
    return (handle->mode & HADS_MODE_READONLY) != 0;
}

bool path_exists(const char *path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

bool stream_is_empty(FILE *stream) {
    struct stat st {};
    return ::fstat(fileno(stream), &st) == 0 && st.st_size == 0;
}

// A missing file is created, never truncated: should it appear between the existence test and
// the open, its content stays as it is until the lock is held and it has been read.
int open_stream(ConfigHandle *handle, bool *created) {
    bool read_only = is_read_only(handle);
    bool missing = !read_only && !path_exists(handle->path);
    int flags = read_only ? O_RDONLY : (missing ? O_RDWR | O_CREAT : O_RDWR);
    int code = hads::lock_table_open(handle->path, flags, &handle->fp);
    if (code == HADS_EOPEN)
        hads_log(HADS_LOG_DEBUG, _("Cannot open %s for %s\n"), handle->path,
                 read_only ? _("reading") : _("update"));
    *created = missing;
    return code;
}

unsigned line_of(const hads::LinePlaces &places, const KvNode *entry) {
    auto found = places.entry_line.find(entry);
    return found != places.entry_line.end() ? found->second : 0;
}

// The line of the entry a failed check blamed, and those of the entries each of its messages
// is about, when places are wanted.
void note_problem(hads::LinePlaces *places, const hads::Offender &offender) {
    if (places == nullptr)
        return;
    for (const hads::Offender::Blame &blame : offender.blamed())
        places->place_messages(blame.logged, line_of(*places, blame.entry));
    places->place_messages(hads::messages_logged(), 0);
    if (offender.entry() != nullptr && line_of(*places, offender.entry()) != 0)
        places->problem_line = line_of(*places, offender.entry());
}

// What the reader's status means for an open.
int open_status(int parsed) {
    if (parsed == HADS_EOF)
        return HADS_OK;
    // A '}' closed the top-level list: there was no block to close.
    return parsed == HADS_OK ? HADS_ECONFIG : parsed;
}

// A rewrite cut short (the writer died, the disk failed) leaves its journal. A writer holds the
// exclusive lock and puts the old content back before reading; a reader, which holds only a
// shared lock and must change nothing, reads the content the journal keeps instead.
int read_tree(ConfigHandle *handle, hads::LinePlaces *places, hads::ReadChecks *checks) {
    int fd = fileno(handle->fp);
    if (!is_read_only(handle)) {
        if (int code = hads::journal_recover(handle->path, fd); code != HADS_OK)
            return code;
    } else {
        bool found = false;
        std::string kept;
        if (int code = hads::journal_read(handle->path, fd, &found, &kept); code != HADS_OK)
            return code;
        // The content the journal keeps, read in place of the file's.
        if (found)
            return open_status(hads::parse_text(kept, &handle->kvtree, places, checks));
    }
    // Nothing was read through the stream: the file is read from offset 0.
    return open_status(hads::parse_descriptor(fd, &handle->kvtree, places, checks));
}

// The checks made while reading stand for the ordered ones when they passed; otherwise the
// ordered checks run, which give the code and the messages.
int validate_tree(ConfigHandle *handle, bool created, hads::LinePlaces *places,
                  const hads::ReadChecks &checks) {
    if (checks.schema_and_frame_passed())
        return HADS_OK;
    hads::Offender offender;
    hads::Offender *blamed = places != nullptr ? &offender : nullptr;
    int code = hads::count_and_check_schema(handle->kvtree, list_root_checklist, blamed);
    if (code == HADS_OK && !created)
        code = hads::check_begin_end(handle->kvtree, blamed);
    note_problem(places, offender);
    return code;
}

int prepare_handle(const char *path, ConfigHandle **out, int mode, hads::LinePlaces *places,
                   hads::ReadChecks &checks) {
    // Freed, never closed, while it is being built: closing would write its file back.
    hads::FreedHandlePtr handle(static_cast<ConfigHandle *>(std::calloc(1, sizeof(ConfigHandle))));
    if (!handle)
        return HADS_ENOMEM;
    handle->path = strdup(path != nullptr ? path : HADS_SERVICES_FILE);
    if (handle->path == nullptr)
        return HADS_ENOMEM;
    handle->mode = mode;

    bool created = false;
    int code = open_stream(handle.get(), &created);
    if (code != HADS_OK)
        return code;
    bool read_only = is_read_only(handle.get());
    if (hads::lock_table_lock(handle->fp, !read_only, (mode & HADS_MODE_NOWAIT) == 0) != HADS_OK)
        return HADS_ELOCK;
    // Another process may have created and written the file before this one got the lock.
    created = created && stream_is_empty(handle->fp);

    code = read_tree(handle.get(), places, &checks);
    if (code == HADS_OK && checks.out_of_memory())
        code = HADS_ENOMEM;
    if (code != HADS_OK && places != nullptr)
        places->place_messages(hads::messages_logged(), places->problem_line);
    if (code == HADS_OK)
        code = validate_tree(handle.get(), created, places, checks);
    if (code != HADS_OK)
        return code;
    if (!read_only && !created)
        hads_set_cksum(handle.get());
    else
        handle->badcksum = 0;
    *out = handle.release();
    return HADS_OK;
}

int decode_as_test(ConfigHandle *handle, hads::LinePlaces *places, const hads::ReadChecks &checks) {
    if (handle->kvtree == nullptr || checks.decoding_passed())
        return HADS_OK;
    hads::Offender offender;
    int code = hads::check_config(handle->kvtree, places != nullptr ? &offender : nullptr);
    note_problem(places, offender);
    return code;
}

int prepare(const char *path, ConfigHandle **handle, int mode, hads::LinePlaces *places,
            hads::ReadChecks &checks) {
    if (handle == nullptr)
        return HADS_EBADCALL;
    *handle = nullptr;
    int code = hads::guarded([&] { return prepare_handle(path, handle, mode, places, checks); });
    // The entries of a tree released with its handle have no place any more.
    if (code != HADS_OK && places != nullptr)
        places->entry_line.clear();
    return code;
}

// An open asked for without somewhere to put what it keeps: no handle, code 18.
int refused_call(ConfigHandle **handle) {
    if (handle != nullptr)
        *handle = nullptr;
    return HADS_EBADCALL;
}

int open_config(const char *path, ConfigHandle **handle, int mode, hads::LinePlaces *places,
                hads::ReadChecks &checks) {
    int code = prepare(path, handle, mode, places, checks);
    if (code != HADS_OK)
        return code;
    code = decode_as_test(*handle, places, checks);
    // The handle goes back to the caller, who must close it. Its file was refused, so closing
    // it must not rewrite the file: the handle becomes read-only.
    if (code != HADS_OK)
        (*handle)->mode |= HADS_MODE_READONLY;
    return code;
}

} // namespace

int hads::open_config_with_places(const char *path, ConfigHandle **handle, int mode,
                                  LinePlaces *places) {
    if (places == nullptr)
        return refused_call(handle);
    *places = LinePlaces{};
    places->messages_before = messages_logged();
    ReadChecks checks(ReadChecks::Decoding::trial);
    int code = open_config(path, handle, mode, places, checks);
    places->place_messages(messages_logged(), 0);
    return code;
}

namespace {

// A call of a check on a tree with places: its messages and its blames are placed.
template <class Check> int placed_check(hads::LinePlaces *places, const Check &check) {
    if (places == nullptr)
        return HADS_EBADCALL;
    places->problem_line = 0;
    places->message_line.clear();
    places->messages_before = hads::messages_logged();
    hads::Offender offender;
    int code = check(&offender);
    note_problem(places, offender);
    return code;
}

} // namespace

int hads::check_schema_with_places(KvNode *list, KeywordRule **rules, LinePlaces *places) {
    return placed_check(places, [&](Offender *offender) {
        hads_setcount(list);
        return check_schema(list, rules, offender);
    });
}

int hads::decode_service_with_places(const KvNode *block, HadsService *service,
                                     LinePlaces *places) {
    return placed_check(places, [&](Offender *offender) {
        KvNode *list = block != nullptr && block->type == KV_BLOCK
                           ? static_cast<KvNode *>(block->value)
                           : nullptr;
        return decode_one_service(list, service, block, offender);
    });
}

int hads::open_config_with_services(const char *path, ConfigHandle **handle, int mode,
                                    HadsService ***services, int *services_code) {
    if (services == nullptr || services_code == nullptr)
        return refused_call(handle);
    *services = nullptr;
    *services_code = HADS_OK;
    ReadChecks checks(ReadChecks::Decoding::records);
    int code = open_config(path, handle, mode, nullptr, checks);
    if (code != HADS_OK)
        return code;
    if (checks.decoding_passed())
        *services = checks.release_records();
    else
        *services_code = hads_kvtoservices((*handle)->kvtree, services);
    return HADS_OK;
}

int hads::open_config_with_rows(const char *path, ConfigHandle **handle, int mode,
                                ServiceRows *rows, int *rows_code) {
    if (rows == nullptr || rows_code == nullptr)
        return refused_call(handle);
    *rows = ServiceRows();
    *rows_code = HADS_OK;
    ReadChecks checks(ReadChecks::Decoding::rows);
    int code = open_config(path, handle, mode, nullptr, checks);
    if (code != HADS_OK)
        return code;
    if (checks.decoding_passed()) {
        *rows = checks.release_rows();
        return HADS_OK;
    }
    HadsService **records = nullptr;
    *rows_code = hads_kvtoservices((*handle)->kvtree, &records);
    if (*rows_code == HADS_OK)
        *rows_code = guarded([&] {
            *rows = rows_of_records(records);
            return HADS_OK;
        });
    return HADS_OK;
}

extern "C" {

int hads_prepconfig(const char *path, ConfigHandle **handle, int mode) {
    hads::ReadChecks checks(hads::ReadChecks::Decoding::none);
    return prepare(path, handle, mode, nullptr, checks);
}

int hads_openconfig(const char *path, ConfigHandle **handle, int mode) {
    hads::ReadChecks checks(hads::ReadChecks::Decoding::trial);
    return open_config(path, handle, mode, nullptr, checks);
}

int hads_getconfig(ConfigHandle *handle, HadsConfig **config) {
    if (handle == nullptr || config == nullptr)
        return HADS_EBADCALL;
    if (handle->kvtree == nullptr)
        return HADS_OK;
    return hads_kvtoconfig(handle->kvtree, config);
}

int hads_getkv(ConfigHandle *handle, KvNode **tree) {
    if (handle == nullptr || tree == nullptr)
        return HADS_EBADCALL;
    *tree = handle->kvtree;
    return HADS_OK;
}

void hads_freehandle(ConfigHandle *handle) {
    if (handle == nullptr)
        return;
    hads_freekv(handle->kvtree);
    hads::lock_table_release(handle->fp);
    std::free(handle->path);
    std::free(handle);
}

int hads_iscksum_ok(ConfigHandle *handle) {
    ConfigHandle *own = nullptr;
    if (handle == nullptr) {
        int code = hads_openconfig(nullptr, &own, HADS_MODE_READONLY | HADS_MODE_NOWAIT);
        if (code != HADS_OK) {
            hads_closeconfig(own);
            return code == HADS_ELOCK ? -2 : -1;
        }
        handle = own;
    }
    // A read-only open does not look at the checksum.
    if (is_read_only(handle))
        hads_set_cksum(handle);
    int answer = handle->badcksum == 0 ? 1 : 0;
    if (own != nullptr)
        hads_closeconfig(own);
    return answer;
}

} // extern "C"
