/*
 * Implements a small gettext. Each text domain is a Binding in a singly linked list, seeded with
 * "messages", that names a locale folder. Once loaded, a Binding holds a read-only mapping of one
 * GNU .mo catalogue plus index arrays of its message ids and translations. vlm_dcngettext resolves
 * the domain and tries each entry of a ":"-separated locale list as
 * directory/locale/category/domain.mo. It maps and checks the first usable file, then
 * binary-searches the sorted ids. A one-entry cache of domain, category folder and locale skips
 * the path search on repeated look-ups. All state lives in file-level statics shared by every
 * call.
 */
#include "vlm_intl.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SafeStringFunctions.h"

namespace vlm_intl {
namespace {

const size_t kTextSize = 1024;  // every fixed text: 1023 characters and a NUL
const uint32_t kMagic = 0x950412de;
// This is the same magic read in the other byte order; seeing it means every header and table word
// must be byte-swapped.
const uint32_t kMagicSwapped = 0xde120495;
// Catalogues larger than 1 MiB are refused before mapping.
const off_t kMaxCatalogSize = 1024 * 1024;
const size_t kCatalogHeaderSize = 20;  // magic, revision, N, O, T; the hashing table is not read

// One string of a catalogue table: its length without the NUL, and a pointer into the mapping.
struct IndexEntry {
    uint64_t length;
    const char* text;  // inside the mapping, NUL-terminated
};

// One domain's binding and its loaded catalogue. ids and translations are parallel arrays of count
// entries, so entry i of one belongs to entry i of the other.
struct Binding {
    Binding* next;
    char domain[kTextSize];
    char directory[kTextSize];
    void* map;
    size_t mapLength;
    uint32_t magic;  // first word as stored; non-zero: loaded
    uint32_t revision;
    uint32_t count;
    IndexEntry* ids;
    IndexEntry* translations;
    // header is the translation of the empty id; indexCatalog searches it for "charset=".
    const char* header;
    // charset is a strndup copy, freed by unmapBinding.
    char* charset;
};

// Built-in binding of "messages" to /usr/share/locale. It heads the list until bindtextdomain adds
// another domain.
Binding s_messagesBinding = {nullptr, "messages", "/usr/share/locale", nullptr, 0, 0, 0, 0,
                             nullptr, nullptr, nullptr, nullptr};
Binding* s_bindings = &s_messagesBinding;  // newest first
char s_currentDomain[kTextSize] = "messages";
// A copy of the caller's locale list. loadCatalogForLocale splits it in place, and its first entry
// is then stored as the cached locale.
char s_localeWork[kTextSize];

// One-entry cache of the last look-up that found a catalogue.
char* s_cacheDomain = nullptr;
// Both cache names are strdup copies, freed by emptyCache.
char* s_cacheCategory = nullptr;
char s_cacheLocale[kTextSize];

// Indexed by category - 1, so VLM_LC_COLLATE (1) gives "LC_COLLATE" and VLM_LC_MESSAGES (6) gives
// "LC_MESSAGES".
const char* const kCategoryFolders[] = {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME",
                                        "LC_MESSAGES"};

// Linear search by exact domain name; returns null for an unbound domain.
Binding* findBinding(const char* domain)
{
    for (Binding* b = s_bindings; b != nullptr; b = b->next) {
        if (std::strcmp(b->domain, domain) == 0)
            return b;
    }
    return nullptr;
}

// Releases the mapping and everything derived from it and returns the binding to the unloaded
// state (magic 0), keeping domain, directory and list link. A second call finds only nulls and
// releases nothing more.
void unmapBinding(Binding* b)
{
    if (b->map != nullptr)
        munmap(b->map, b->mapLength);
    delete[] b->ids;
    delete[] b->translations;
    std::free(b->charset);
    b->map = nullptr;
    b->mapLength = 0;
    b->magic = 0;
    b->revision = 0;
    b->count = 0;
    b->ids = nullptr;
    b->translations = nullptr;
    b->header = nullptr;
    b->charset = nullptr;
}

// Binary search of the sorted message ids; the translation, or null.
const char* lookupMsgId(const Binding* b, const char* key)
{
    // lo moves only to mid, not mid + 1, so the loop ends when mid repeats. Example: with lo = 3
    // and hi = 4, mid stays 3 and the repeat stops the search. With count 0, mid 0 is already out
    // of range and nothing is read.
    uint64_t lo = 0, hi = b->count;
    int64_t previous = -1;
    for (;;) {
        uint64_t mid = (lo + hi) / 2;
        if (static_cast<int64_t>(mid) == previous || mid >= b->count)
            return nullptr;
        // Relies on the ids being sorted in strcmp order, as .mo catalogues store them.
        int order = std::strcmp(key, b->ids[mid].text);
        if (order == 0)
            return b->translations[mid].text;
        if (order < 0)
            hi = mid;
        else
            lo = mid;
        previous = static_cast<int64_t>(mid);
        if (lo > hi)
            return nullptr;
    }
}

// Reads the 32-bit word at offset through memcpy, which allows any alignment, and swaps the bytes
// when the file's byte order differs.
uint32_t readWord(const unsigned char* base, size_t offset, bool swapped)
{
    uint32_t word;
    std::memcpy(&word, base + offset, sizeof word);
    return swapped ? __builtin_bswap32(word) : word;
}

// Reads one table of N {length, offset} entries into index. Every string,
// with its terminating NUL, has to lie inside the file.
bool readTable(const unsigned char* base, size_t size, uint32_t tableOffset, uint32_t count, bool swapped,
               IndexEntry* index)
{
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry is 8 bytes: a length word, then an offset word. The caller has already
        // checked that the whole table lies inside the file.
        size_t entry = static_cast<size_t>(tableOffset) + 8u * static_cast<size_t>(i);
        uint64_t length = readWord(base, entry, swapped);
        uint64_t offset = readWord(base, entry + 4, swapped);
        // Uses 64-bit arithmetic: offset and length are each below 2^32, so offset + length + 1
        // cannot wrap, and passing this check puts the NUL byte inside the mapping.
        if (offset > size || offset + length + 1 > size)
            return false;
        if (base[offset + length] != '\0')
            return false;  // unterminated: a look-up would run past it
        index[i].length = length;
        index[i].text = reinterpret_cast<const char*>(base + offset);
    }
    return true;
}

// Checks and indexes the mapped file held by b; false when it is unusable.
bool indexCatalog(Binding* b, bool swapped)
{
    const unsigned char* base = static_cast<const unsigned char*>(b->map);
    size_t size = b->mapLength;
    // The header holds five 32-bit words; a shorter file cannot be indexed.
    if (size < kCatalogHeaderSize)
        return false;
    // magic is kept as stored, unswapped, and it marks the binding as loaded before any check
    // runs. A failure here therefore has to be followed by unmapBinding, as loadCatalogForLocale
    // does.
    std::memcpy(&b->magic, base, sizeof b->magic);
    b->revision = readWord(base, 4, swapped);
    b->count = readWord(base, 8, swapped);
    uint32_t idsOffset = readWord(base, 12, swapped);
    uint32_t translationsOffset = readWord(base, 16, swapped);
    // The table size is computed in 64 bits because 8 × N can exceed 32 bits; for example, N = 3
    // gives 24 bytes per table.
    uint64_t tableSize = 8ull * b->count;
    if (idsOffset > size || translationsOffset > size || idsOffset + tableSize > size ||
        translationsOffset + tableSize > size)
        return false;

    // With nothrow new, a failed allocation leaves a null pointer; the caller's unmapBinding frees
    // whichever array did succeed.
    b->ids = new (std::nothrow) IndexEntry[b->count];
    b->translations = new (std::nothrow) IndexEntry[b->count];
    if (b->ids == nullptr || b->translations == nullptr)
        return false;
    if (!readTable(base, size, idsOffset, b->count, swapped, b->ids) ||
        !readTable(base, size, translationsOffset, b->count, swapped, b->translations))
        return false;

    // Example: a header line "Content-Type: text/plain; charset=UTF-8" yields charset "UTF-8", cut
    // at the newline.
    b->header = lookupMsgId(b, "");
    const char* charset = b->header != nullptr ? std::strstr(b->header, "charset=") : nullptr;
    if (charset != nullptr) {
        charset += std::strlen("charset=");
        b->charset = strndup(charset, std::strcspn(charset, "\n"));
        if (b->charset == nullptr)
            return false;
    }
    return true;
}

// Maps the catalogue at path into b after checking size, magic and revision.
bool mapCatalog(Binding* b, const char* path)
{
    // The descriptor is closed right after mmap, because the mapping stays valid without it.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    unsigned char start[8];
    uint32_t magic;
    // Checked before mapping: a regular file, at most 1 MiB, whose first 8 bytes hold a catalogue
    // magic followed by revision 0. An empty or short file fails the pread.
    bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxCatalogSize &&
                  pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
                  check_ver_magic(start, sizeof start, &magic) == 0;
    void* map = usable ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (map == MAP_FAILED)
        return false;
    b->map = map;
    b->mapLength = static_cast<size_t>(st.st_size);
    return true;
}

// Finds the first usable catalogue of the binding for the ":"-separated
// entries in work (split in place); true when the binding holds one after.
bool loadCatalogForLocale(Binding* b, char* work, const char* folder, const char* domain)
{
    // Example: work "de_AT:de" is tried as "de_AT", then "de". The first entry whose file exists,
    // maps and indexes is the one used.
    char* next = work;
    while (next != nullptr) {
        char* entry = next;
        char* colon = std::strchr(entry, ':');
        if (colon != nullptr) {
            *colon = '\0';
            next = colon + 1;
        } else {
            next = nullptr;
        }
        if (*entry == '\0')
            continue;
        // C or POSIX means untranslated: the search stops without a catalogue, even when later
        // entries exist.
        if (std::strcmp(entry, "C") == 0 || std::strcmp(entry, "POSIX") == 0)
            return false;
        // A slash in any part could lead the built path outside the bound directory, so such
        // entries are skipped.
        if (std::strchr(entry, '/') != nullptr || std::strchr(folder, '/') != nullptr ||
            std::strchr(domain, '/') != nullptr)
            continue;

        char path[kTextSize];
        safe_snprintfA(path, sizeof path, "%s/%s/%s/%s.mo", b->directory, entry, folder, domain);
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // An already loaded catalogue is kept even if this path names a different file; only a
        // rebinding, which sets magic to 0, forces a reload.
        if (b->magic != 0)
            return true;  // a loaded catalogue stays in use

        // Clears anything left from an earlier release or failed load before mapping anew.
        unmapBinding(b);
        if (!mapCatalog(b, path))
            continue;
        uint32_t stored;
        // The first stored word decides the byte order; mapCatalog has already checked that it is
        // one of the two magics.
        std::memcpy(&stored, b->map, sizeof stored);
        if (!indexCatalog(b, stored == kMagicSwapped)) {
            unmapBinding(b);
            continue;
        }
        return true;
    }
    return false;
}

void emptyCache()
{
    std::free(s_cacheDomain);
    std::free(s_cacheCategory);
    s_cacheDomain = nullptr;
    s_cacheCategory = nullptr;
    s_cacheLocale[0] = '\0';
}

bool cacheMatches(const char* domain, const char* folder, const char* locale)
{
    // All three values must match exactly. The cache only records look-ups that ended with a
    // loaded catalogue.
    return s_cacheDomain != nullptr && s_cacheCategory != nullptr && std::strcmp(s_cacheDomain, domain) == 0 &&
           std::strcmp(s_cacheCategory, folder) == 0 && std::strcmp(s_cacheLocale, locale) == 0;
}

}  // namespace

const char* vlm_dcngettext(const char* domain, const char* msgid, const char* msgidPlural, unsigned long n,
                           int category, const char* locale)
{
    // n == 1 picks the singular; 0 and every other count pick the plural.
    const char* key = n == 1 ? msgid : msgidPlural;
    if (key == nullptr)
        return nullptr;
    if (domain == nullptr)
        domain = s_currentDomain;
    // A category outside 1 to 6 would index past kCategoryFolders.
    if (category < VLM_LC_COLLATE || category > VLM_LC_MESSAGES || locale == nullptr)
        return key;
    // A locale of 1024 or more characters would not fit s_localeWork whole, so it is refused.
    if (safe_strnlenA(locale, kTextSize) >= kTextSize)
        return key;
    safe_strlcpyA(s_localeWork, locale, sizeof s_localeWork);

    Binding* b = findBinding(domain);
    if (b == nullptr)
        return key;
    const char* folder = kCategoryFolders[category - 1];
    // A cache hit also needs a loaded catalogue. bindtextdomain and unmapdb reset magic to 0,
    // which forces the path search again.
    if (b->magic != 0 && cacheMatches(domain, folder, locale)) {
        const char* found = lookupMsgId(b, key);
        return found != nullptr ? found : key;
    }

    if (!loadCatalogForLocale(b, s_localeWork, folder, domain)) {
        // Retry a language with a region ("fr-ca") as the bare language,
        // taken from the list's first non-empty entry.
        if (std::strchr(locale, '-') == nullptr)
            return key;
        // Example: ":fr-ca:de" skips the leading colon, takes "fr-ca" (length 5), and copies the 2
        // characters before the dash as "fr".
        const char* first = locale + std::strspn(locale, ":");
        size_t firstLength = std::strcspn(first, ":");
        const char* dash = static_cast<const char*>(std::memchr(first, '-', firstLength));
        if (dash == nullptr)
            return key;
        safe_strlcpyA(s_localeWork, first, static_cast<size_t>(dash - first) + 1);
        if (!loadCatalogForLocale(b, s_localeWork, folder, domain))
            return key;
    }

    // Old cache strings are freed before being replaced. If either strdup fails, the cache is left
    // empty so that it cannot match.
    emptyCache();
    s_cacheDomain = strdup(domain);
    s_cacheCategory = strdup(folder);
    if (s_cacheDomain == nullptr || s_cacheCategory == nullptr) {
        emptyCache();
        return key;
    }
    // After the in-place split, s_localeWork holds only its first entry, or the bare language
    // after the retry. cacheMatches compares that text with the caller's whole locale text.
    safe_strlcpyA(s_cacheLocale, s_localeWork, sizeof s_cacheLocale);
    const char* found = lookupMsgId(b, key);
    return found != nullptr ? found : key;
}

const char* vlm_gettextl(const char* msgid, const char* locale)
{
    return vlm_dcngettext(nullptr, msgid, nullptr, 1, VLM_LC_MESSAGES, locale);
}

const char* vlm_gettext(const char* msgid)
{
    return msgid;
}

const char* vlm_dgettext(const char*, const char* msgid)
{
    return msgid;
}

const char* vlm_dcgettext(const char*, const char* msgid, int)
{
    return msgid;
}

const char* vlm_ngettext(const char* msgid, const char* msgidPlural, unsigned long n)
{
    return n == 1 ? msgid : msgidPlural;
}

const char* vlm_dngettext(const char*, const char* msgid, const char* msgidPlural, unsigned long n)
{
    return vlm_ngettext(msgid, msgidPlural, n);
}

const char* textdomain(const char* name)
{
    if (name == nullptr)
        return s_currentDomain;
    safe_strlcpyA(s_currentDomain, *name == '\0' ? "messages" : name, sizeof s_currentDomain);
    return s_currentDomain;
}

const char* bindtextdomain(const char* domain, const char* directory)
{
    if (domain == nullptr || *domain == '\0' || directory == nullptr || directory[0] != '/')
        return nullptr;
    if (safe_strnlenA(directory, kTextSize) >= kTextSize || safe_strnlenA(domain, kTextSize) >= kTextSize)
        return nullptr;
    Binding* b = findBinding(domain);
    if (b == nullptr) {
        // A new binding is value-initialised (nulls, zeros, magic 0) and pushed at the head of the
        // list.
        b = new (std::nothrow) Binding();
        if (b == nullptr)
            return nullptr;
        b->next = s_bindings;
        s_bindings = b;
    }
    // On a rebinding the old mapping stays in place until the next load, where unmapBinding
    // releases it.
    safe_strlcpyA(b->domain, domain, sizeof b->domain);
    safe_strlcpyA(b->directory, directory, sizeof b->directory);
    b->magic = 0;  // reloaded at the next look-up that misses the cache
    return domain;
}

const char* bind_textdomain_codeset(const char*, const char*)
{
    return nullptr;
}

const char* getCharset()
{
    const Binding* b = findBinding(s_currentDomain);
    // Tests map rather than magic, so after a rebinding the old catalogue's charset is still
    // reported until the next load.
    if (b == nullptr || b->map == nullptr || b->charset == nullptr)
        return "";
    return b->charset;
}

void unmapdb(const char* domain)
{
    Binding* b = domain != nullptr ? findBinding(domain) : nullptr;
    if (b != nullptr)
        unmapBinding(b);
}

uint32_t check_ver_magic(const void* data, uint32_t length, uint32_t* magic)
{
    if (data == nullptr || length < 8 || magic == nullptr)
        return 0xFFFFFFFF;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::memcpy(magic, bytes, sizeof *magic);
    if (*magic != kMagic && *magic != kMagicSwapped)
        return 0xFFFFFFFF;
    // The revision word is read in the byte order that the magic indicates.
    return readWord(bytes, 4, *magic == kMagicSwapped) == 0 ? 0 : 0xFFFFFFFF;
}

void tolowercase(char* text)
{
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

}  // namespace vlm_intl
