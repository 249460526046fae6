// hads_config_walk.h: the one walk over a whole key-value tree that the library uses (counting,
// checksum, writer): every entry in file order, without recursion and without allocating.
#ifndef HADS_CONFIG_WALK_H
#define HADS_CONFIG_WALK_H

#include "hads_config.h"

#include <cstddef>
#include <exception>

namespace hads {

// What the walk does after enter() has seen an entry.
enum class Step {
    descend, // go into the entry's child list (a block's; ignored for other entries)
    skip,    // go on with the next entry, leaving the children unvisited
    stop,    // visit nothing more
};

// Visits the entries of `list` and of every child list below it, an entry before its children
// and the children before the entry's next: enter(entry, depth) for every entry (depth 0 at the
// top), and leave(block, depth) once the children of a block that was descended into are done
// (a block without children gets enter alone).
// Returns false when enter asked to stop. A caller may build a tree of any depth, so the walk
// keeps no stack: going into a block, it borrows the `next` link of the block's last child to
// find its way back, and gives it back on the way out (a threaded walk). So during the walk that
// one link of the list being visited points back to its parent: enter may read its own entry's
// child list (still intact: nothing is borrowed before enter has returned) but must not follow
// `next` links itself, and no other thread may read the tree meanwhile. Every borrowed link is
// given back on every path, also when enter or leave throws (the exception is then rethrown
// after the walk has unwound the tree).
template <class Enter, class Leave> bool walk_tree(KvNode *list, Enter enter, Leave leave) {
    bool stopped = false;
    std::exception_ptr error;
    auto guarded_enter = [&](KvNode *entry, size_t depth) {
        if (stopped)
            return Step::skip;
        try {
            Step step = enter(entry, depth);
            stopped = step == Step::stop;
            return step;
        } catch (...) {
            error = std::current_exception();
            stopped = true;
            return Step::skip;
        }
    };
    size_t depth = 0;
    KvNode *entry = list;
    while (entry != nullptr) {
        auto *children = entry->type == KV_BLOCK ? static_cast<KvNode *>(entry->value) : nullptr;
        if (children == nullptr) {
            guarded_enter(entry, depth);
            entry = entry->next;
            continue;
        }
        KvNode *last = children;
        while (last->next != nullptr && last->next != entry)
            last = last->next;
        if (last->next == nullptr) {
            // First arrival at this block.
            if (guarded_enter(entry, depth) == Step::descend) {
                last->next = entry;
                ++depth;
                entry = children;
            } else {
                entry = entry->next;
            }
            continue;
        }
        // Back from the block's children through the borrowed link.
        last->next = nullptr;
        --depth;
        if (!stopped) {
            try {
                leave(entry, depth);
            } catch (...) {
                error = std::current_exception();
                stopped = true;
            }
        }
        entry = entry->next;
    }
    if (error)
        std::rethrow_exception(error);
    return !stopped;
}

template <class Enter> bool walk_tree(KvNode *list, Enter enter) {
    return walk_tree(list, enter, [](KvNode *, size_t) {});
}

} // namespace hads

#endif // HADS_CONFIG_WALK_H
