// hads_config_misc.cpp: operations on key-value trees: search, unlinking support, release,
// node allocation and the check of the BEGIN/END frame.
#include "hads_config.h"
#include "hads_config_private.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace hads {

namespace {

// An entry without a key matches nothing, so the searches built on this step over it and never
// hand a null pointer to same_text.
bool has_key(const KvNode *entry, const char *key) {
    return entry->key != nullptr && same_text(entry->key, key);
}

// Releases key and value of an entry whose child list, if any, has been detached.
void free_entry(KvNode *entry) {
    std::free(entry->key);
    // The type decides how value is released: a KV_LIST holds a NULL-terminated array of words, a
    // KV_BLOCK has had its children moved into the chain by hads_freekv, and other types hold one
    // malloc'ed block or null.
    if (entry->type == KV_LIST)
        free_words(static_cast<char **>(entry->value));
    else if (entry->type != KV_BLOCK)
        std::free(entry->value);
    std::free(entry);
}

char *copy_text(std::string_view text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// Splits text at its single blanks into a NULL-terminated array of copies.
char **split_words(std::string_view text, size_t blanks) {
    // n blanks separate n + 1 words, and one more slot holds the terminator: "a b c" has 2 blanks,
    // 3 words and 4 slots. The zeros from calloc keep the array terminated while it is only partly
    // filled.
    CPtr<char *> words(static_cast<char **>(std::calloc(blanks + 2, sizeof(char *))));
    if (!words)
        return nullptr;
    for (size_t i = 0; i <= blanks; ++i) {
        // After the last blank find returns npos, which min turns into the length of what is left.
        // Two blanks in a row give an empty word between them.
        size_t length = std::min(text.find(' '), text.size());
        words.get()[i] = copy_text(text.substr(0, length));
        if (words.get()[i] == nullptr) {
            // free_words frees the array as well as the copies made so far, so the owner has to
            // let go of it first.
            free_words(words.release());
            return nullptr;
        }
        // The last word has no blank behind it, so the cut is capped: "a b" loses 2 characters,
        // then 1.
        text.remove_prefix(std::min(length + 1, text.size()));
    }
    return words.release();
}

const KvNode *find_entry(const KvNode *list, const char *key) {
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next)
        if (has_key(entry, key))
            return entry;
    return nullptr;
}

// Looks at this one list only, not inside blocks. An empty list passes, and so does one with
// neither keyword; otherwise BEGIN must come first and END last.
int check_frame(const KvNode *list, Offender *offender) {
    if (list == nullptr)
        return HADS_OK;
    auto blame = [offender](const KvNode *entry) {
        if (offender != nullptr)
            offender->name(entry);
        return HADS_EBEGINEND;
    };
    const char *misplaced = _("Configuration error - %s keyword is found, but not first\n");
    const char *missing = _("Configuration error - %s keyword is found, but %s keyword is not\n");
    if (!has_key(list, "BEGIN")) {
        // BEGIN is looked for before END, so the list A, BEGIN, END blames BEGIN as misplaced.
        if (const KvNode *begin = find_entry(list, "BEGIN"); begin != nullptr) {
            hads_log(HADS_LOG_DEBUG, misplaced, "BEGIN");
            return blame(begin);
        }
        if (const KvNode *end = find_entry(list, "END"); end != nullptr) {
            hads_log(HADS_LOG_DEBUG, missing, "END", "BEGIN");
            return blame(end);
        }
        return HADS_OK;
    }
    const KvNode *end = find_entry(list->next, "END");
    if (end == nullptr) {
        hads_log(HADS_LOG_DEBUG, missing, "BEGIN", "END");
        return blame(list);
    }
    // The search stopped at the first END, so a second END behind it also ends up here.
    if (end->next != nullptr) {
        hads_log(HADS_LOG_DEBUG,
                 _("Configuration error - both %s and %s keywords are found, but %s is not last\n"),
                 "BEGIN", "END", "END");
        return blame(end);
    }
    return HADS_OK;
}

} // namespace

int check_begin_end(const KvNode *list, Offender *offender) {
    return check_frame(list, offender);
}

// Asked of every entry by the checksum and the writer: most keys fail at the first character.
bool is_frame_key(const char *key) {
    // Reads the first character unconditionally, so key must not be null; an empty key falls to
    // the default.
    switch (key[0]) {
    case 'B':
        return same_text(key, "BEGIN");
    case 'C':
        return same_text(key, "CKSUM");
    case 'E':
        return same_text(key, "END");
    default:
        return false;
    }
}

// Accepts null, which lets a KV_LIST entry whose words could not be allocated be released like any
// other.
void free_words(char **words) {
    if (words == nullptr)
        return;
    for (char **word = words; *word != nullptr; ++word)
        std::free(*word);
    std::free(words);
}

KvNode *kv_new_entry(std::string_view key, int type) {
    CPtr<KvNode> entry(static_cast<KvNode *>(std::malloc(sizeof(KvNode))));
    if (!entry)
        return nullptr;
    entry->key = copy_text(key);
    if (entry->key == nullptr)
        return nullptr;
    // malloc leaves the fields unset, and hads_freekv follows next and releases value, so both
    // must be null before the entry gets a chain owner.
    entry->count = 0;
    entry->type = type;
    entry->value = nullptr;
    entry->next = nullptr;
    return entry.release();
}

KvNode *kv_new_value(std::string_view key, std::string_view value) {
    KvChainPtr entry(kv_new_entry(key, KV_VALUE));
    if (!entry)
        return nullptr;
    entry->value = copy_text(value);
    return entry->value != nullptr ? entry.release() : nullptr;
}

// Text without a blank, the empty text included, becomes a KV_VALUE; "a b" becomes a KV_LIST of
// two words.
KvNode *kv_new_words(std::string_view key, std::string_view text) {
    auto blanks = static_cast<size_t>(std::count(text.begin(), text.end(), ' '));
    if (blanks == 0)
        return kv_new_value(key, text);
    KvChainPtr entry(kv_new_entry(key, KV_LIST));
    if (!entry)
        return nullptr;
    entry->value = split_words(text, blanks);
    return entry->value != nullptr ? entry.release() : nullptr;
}

// The children belong to the new entry only on success; when null comes back the caller still owns
// them.
KvNode *kv_new_block(const char *key, KvNode *children) {
    KvNode *entry = kv_new_entry(key, KV_BLOCK);
    if (entry != nullptr)
        entry->value = children;
    return entry;
}

} // namespace hads

extern "C" {

// start itself is tested too, so to continue after a match pass that match's next.
KvNode *hads_findnextkv(const char *key, KvNode *start) {
    if (key == nullptr)
        return nullptr;
    for (KvNode *entry = start; entry != nullptr; entry = entry->next)
        if (hads::has_key(entry, key))
            return entry;
    return nullptr;
}

// Compares addresses, not keys, and returns the pointer that leads to entry: head itself or the
// predecessor's next. Storing entry->next through it unlinks the entry, with no special case for
// the first.
KvNode **hads_find_previouskvp(KvNode **head, KvNode *entry) {
    if (head == nullptr || entry == nullptr)
        return nullptr;
    for (KvNode **link = head; *link != nullptr; link = &(*link)->next)
        if (*link == entry)
            return link;
    return nullptr;
}

// Frees in file order, an entry before its children, without recursion: the entries after the
// blocks being freed wait on a small stack, so no list is walked twice; only a tree nested
// deeper than the stack has room for gets a block's children spliced in ahead of the entries
// that follow it (which walks that child list once more).
void hads_freekv(KvNode *first) {
    constexpr size_t room = 2 * hads::kv_max_block_depth;
    KvNode *after[room];
    size_t waiting = 0;
    KvNode *entry = first;
    for (;;) {
        if (entry == nullptr) {
            if (waiting == 0)
                return;
            entry = after[--waiting];
        }
        KvNode *next = entry->next;
        if (entry->type == KV_BLOCK && entry->value != nullptr) {
            KvNode *children = static_cast<KvNode *>(entry->value);
            entry->value = nullptr;
            if (next != nullptr && waiting < room) {
                after[waiting++] = next;
            } else if (next != nullptr) {
                KvNode *last = children;
                while (last->next != nullptr)
                    last = last->next;
                last->next = next;
            }
            next = children;
        }
        hads::free_entry(entry);
        entry = next;
    }
}

int hads_check_end(KvNode *list) {
    return hads::check_begin_end(list, nullptr);
}

} // extern "C"
