// hads_i18n.cpp: the message catalogue lookup; see hads_i18n.h.
#include "hads_i18n.h"

#include <libintl.h>
#include <mutex>

namespace hads {

const char *tr(const char *msgid) {
    static std::once_flag bound;
    std::call_once(bound, [] { bindtextdomain(KORVIMO_TEXTDOMAIN, KORVIMO_LOCALEDIR); });
    return dgettext(KORVIMO_TEXTDOMAIN, msgid);
}

} // namespace hads
