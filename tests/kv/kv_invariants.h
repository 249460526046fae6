// kv_invariants.h: what every tree from the reader satisfies, whatever its input; shared by the
// noise test and the fuzz target, so it needs nothing but the library header.
#ifndef KV_INVARIANTS_H
#define KV_INVARIANTS_H

#include "hads_config.h"

#include <string>

namespace kv_test {

// The first broken rule, described, or the empty string when the tree is sound.
std::string invariant_violation(const KvNode *list);

} // namespace kv_test

#endif // KV_INVARIANTS_H
