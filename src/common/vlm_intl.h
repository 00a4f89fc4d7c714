// The program's own small gettext layer: text domains bound to folders of
// GNU message catalogues (.mo, revision 0), and look-ups of English message
// ids in them. Nothing here reports an error: on any problem the caller gets
// its English text back.
//
// Not thread-safe and takes no lock: every call is to be serialised by the
// caller (MsgCatalog does so under its lock). A translation returned points
// into a mapped catalogue and stays valid only until that domain's catalogue
// is released (unmapdb, or the next load after a rebinding); copy it first.
//
// The names live in a namespace of their own so that they cannot clash with
// the C library's gettext functions of the same names.
#pragma once

#include <cstdint>

namespace vlm_intl {

// Locale categories, numbered as the platform numbers them.
enum {
    VLM_LC_COLLATE = 1,
    VLM_LC_CTYPE = 2,
    VLM_LC_MONETARY = 3,
    VLM_LC_NUMERIC = 4,
    VLM_LC_TIME = 5,
    VLM_LC_MESSAGES = 6,
};

// Translation of msgid (n == 1) or msgidPlural (any other n) in the domain's
// catalogue (null domain: the current one) for the first usable entry of the
// ":"-separated locale list; the chosen English text when there is none,
// null when that text is null.
const char* vlm_dcngettext(const char* domain, const char* msgid, const char* msgidPlural, unsigned long n,
                           int category, const char* locale);
// vlm_dcngettext with the current domain, n = 1 and LC_MESSAGES.
const char* vlm_gettextl(const char* msgid, const char* locale);
// These consult no catalogue: they return msgid (or msgidPlural when n != 1).
const char* vlm_gettext(const char* msgid);
const char* vlm_dgettext(const char* domain, const char* msgid);
const char* vlm_dcgettext(const char* domain, const char* msgid, int category);
const char* vlm_ngettext(const char* msgid, const char* msgidPlural, unsigned long n);
const char* vlm_dngettext(const char* domain, const char* msgid, const char* msgidPlural, unsigned long n);

// Null: returns the current domain. Empty: resets it to "messages".
// Otherwise makes name current (cut to 1023 characters). Returns the
// current domain's name (a static buffer).
const char* textdomain(const char* name);
// Binds the domain to an absolute directory (under 1024 characters); a known
// domain is rebound and reloads at its next look-up. Returns domain, or null
// when refused (absent or empty domain, relative or too long directory or
// name, no memory).
const char* bindtextdomain(const char* domain, const char* directory);
// No code-set conversion exists: does nothing, returns null.
const char* bind_textdomain_codeset(const char* domain, const char* codeset);
// Character set named by the header of the current domain's mapped
// catalogue; "" when none is mapped or the header names none.
const char* getCharset();
// Releases the domain's loaded catalogue; nothing for an unbound domain.
void unmapdb(const char* domain);
// Stores the first word of data in magic and returns 0 when it is a
// catalogue magic (either byte order) followed by revision 0; 0xFFFFFFFF
// otherwise or when length < 8 or an argument is null.
uint32_t check_ver_magic(const void* data, uint32_t length, uint32_t* magic);
// Lower-cases the text in place, byte by byte.
void tolowercase(char* text);

}  // namespace vlm_intl
