// hads_i18n.h: the message catalogue lookup that every user-visible text passes through.
#ifndef HADS_I18N_H
#define HADS_I18N_H

namespace hads {

// The translation of msgid in korvimo's text domain (bound once to the installed locale
// directory), or msgid itself when there is none.
const char *tr(const char *msgid);

} // namespace hads

// Marks a text for extraction into po/korvimo.pot and looks it up.
#define _(msgid) ::hads::tr(msgid)

#endif // HADS_I18N_H
