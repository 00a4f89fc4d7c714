/*
 * Tests vlm_intl message lookup against catalogues compiled at test time into a temporary folder.
 * Each test writes catalogues, binds a domain to the folder with bindtextdomain, then looks
 * messages up for a locale list. A domain's catalogue is loaded on first use and kept until
 * unmapdb or a new binding. Bindings, loaded catalogues and the current domain outlive a test, so
 * each test uses its own domain names and resets any current domain it changed. Corrupted
 * catalogues are made by editing the compiled bytes, and they must be refused so that the next
 * locale is tried.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestCatalogs.h"
#include "support/TempFolder.h"
#include "vlm_intl.h"

namespace vi = vlm_intl;
using testcatalogs::WriteCatalog;

namespace {

// The messages category, the one WriteCatalog writes under by default.
const int kMessages = vi::VLM_LC_MESSAGES;

// A singular lookup with n = 1 and no plural; a null result becomes "<null>" so that EXPECT_EQ can
// compare strings.
std::string Lookup(const char* domain, const char* msgid, const char* locale)
{
    const char* text = vi::vlm_dcngettext(domain, msgid, nullptr, 1, kMessages, locale);
    return text != nullptr ? text : "<null>";
}

// memcpy reads and writes 32-bit words in host byte order at any byte offset, aligned or not.
uint32_t Word(const std::vector<unsigned char>& bytes, size_t offset)
{
    uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

void SetWord(std::vector<unsigned char>& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

class VlmIntl : public ::testing::Test {
protected:
    // Tests use domain names of their own: bindings and loaded catalogues
    // outlive a test.
    TempFolder m_dir;
};

}  // namespace

TEST_F(VlmIntl, LooksUpByDomainAndLocale)
{
    // Catalogue files are named after the bound domain.
    std::string app = "app_lookup", other = "other_lookup";
    // French and German for one domain and French for another, so a lookup must choose by both
    // domain and locale.
    WriteCatalog(m_dir.path(), "fr", app, {{"Hello", "Bonjour"}, {"Yes", "Oui"}});
    WriteCatalog(m_dir.path(), "de", app, {{"Hello", "Hallo"}});
    WriteCatalog(m_dir.path(), "fr", other, {{"Hello", "Salut"}});
    // Success returns the domain name.
    ASSERT_STREQ(app.c_str(), vi::bindtextdomain(app.c_str(), m_dir.path().c_str()));
    ASSERT_NE(nullptr, vi::bindtextdomain(other.c_str(), m_dir.path().c_str()));

    EXPECT_EQ("Bonjour", Lookup(app.c_str(), "Hello", "fr"));
    EXPECT_EQ("Oui", Lookup(app.c_str(), "Yes", "fr"));
    // An id absent from the catalogue, or any id in an unbound domain, comes back unchanged.
    EXPECT_EQ("Missing", Lookup(app.c_str(), "Missing", "fr"));
    EXPECT_EQ("Salut", Lookup(other.c_str(), "Hello", "fr"));
    EXPECT_EQ("Hello", Lookup("never_bound", "Hello", "fr"));

    // The current domain is used without a domain argument.
    vi::textdomain(other.c_str());
    EXPECT_EQ("Salut", std::string(vi::vlm_gettextl("Hello", "fr")));
    EXPECT_STREQ("Hello", vi::vlm_gettext("Hello"));  // consults no catalogue
    // An empty name resets the current domain to "messages", which a null argument then reports.
    vi::textdomain("");
    EXPECT_STREQ("messages", vi::textdomain(nullptr));
}

TEST_F(VlmIntl, PluralChoiceAndArgumentChecks)
{
    std::string d = "plural_domain";
    // 'file' has a plural entry, and 'files' also has a singular entry of its own.
    testcatalogs::WritePo(m_dir.path(), "fr", d,
                          "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                          "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"fichier\"\nmsgstr[1] \"fichiers\"\n\n"
                          "msgid \"files\"\nmsgstr \"des fichiers\"\n");
    vi::bindtextdomain(d.c_str(), m_dir.path().c_str());
    const char* dom = d.c_str();

    // With n = 1 the singular id is looked up. Otherwise the plural id itself is used as the key,
    // so 0 and 2 give the own entry of 'files' rather than msgstr[1].
    EXPECT_STREQ("fichier", vi::vlm_dcngettext(dom, "file", "files", 1, kMessages, "fr"));
    EXPECT_STREQ("des fichiers", vi::vlm_dcngettext(dom, "file", "files", 0, kMessages, "fr"));
    EXPECT_STREQ("des fichiers", vi::vlm_dcngettext(dom, "file", "files", 2, kMessages, "fr"));
    // An untranslated plural id is returned as given, and a null plural gives null.
    EXPECT_STREQ("dog", vi::vlm_dcngettext(dom, "cat", "dog", 2, kMessages, "fr"));
    EXPECT_EQ(nullptr, vi::vlm_dcngettext(dom, "file", nullptr, 2, kMessages, "fr"));

    // A category of 0 or 7, a null locale, or a locale list of 1024 characters each leave the id
    // untranslated.
    EXPECT_STREQ("file", vi::vlm_dcngettext(dom, "file", "files", 1, 0, "fr"));
    EXPECT_STREQ("file", vi::vlm_dcngettext(dom, "file", "files", 1, 7, "fr"));
    EXPECT_STREQ("file", vi::vlm_dcngettext(dom, "file", "files", 1, kMessages, nullptr));
    std::string longList(1024, 'f');
    EXPECT_STREQ("file", vi::vlm_dcngettext(dom, "file", "files", 1, kMessages, longList.c_str()));
    std::string longestList = "fr:" + std::string(1020, 'x');  // 1023 characters: still taken
    EXPECT_STREQ("fichier", vi::vlm_dcngettext(dom, "file", "files", 1, kMessages, longestList.c_str()));

    // The calls without a locale argument return the ids untranslated here, as vlm_gettext does.
    EXPECT_STREQ("a", vi::vlm_ngettext("a", "b", 1));
    EXPECT_STREQ("b", vi::vlm_dngettext(dom, "a", "b", 0));
    EXPECT_STREQ("file", vi::vlm_dcgettext(dom, "file", kMessages));
    EXPECT_STREQ("file", vi::vlm_dgettext(dom, "file"));
}

TEST_F(VlmIntl, LocaleListOrderAndFallbacks)
{
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"de:fr", "Hallo"},
        {"it:fr", "Bonjour"},   // German missing: French used
        {"it::fr", "Bonjour"},  // empty entries skipped
        {"C", "Hello"},
        {"POSIX:fr", "Hello"},  // C or POSIX ends the search
        {"it:C:fr", "Hello"},
        {"fr-ca", "Bonjour"},   // bare language found by the second search
        {"fr-ca:it", "Bonjour"},
        {"it:fr-ca", "Hello"},  // the first entry has no region: no second search
        {"../fr", "Hello"},     // entries holding "/" are skipped
    };
    int i = 0;
    for (const auto& c : cases) {
        // A fresh domain per case: a loaded catalogue stays in use for other locales.
        std::string d = "list" + std::to_string(i++);
        WriteCatalog(m_dir.path(), "fr", d, {{"Hello", "Bonjour"}});
        WriteCatalog(m_dir.path(), "de", d, {{"Hello", "Hallo"}});
        vi::bindtextdomain(d.c_str(), m_dir.path().c_str());
        // Entries are tried from left to right, and the first catalogue holding the id wins; a
        // second lookup must give the same answer.
        EXPECT_EQ(c.expected, Lookup(d.c_str(), "Hello", c.locale)) << c.locale;
        EXPECT_EQ(c.expected, Lookup(d.c_str(), "Hello", c.locale)) << c.locale << " (again)";
    }
}

TEST_F(VlmIntl, ReadsCatalogueOfOtherByteOrderAndCharset)
{
    std::string d = "swapped";
    // The last argument asks msgfmt for the byte order opposite to the host's.
    std::string path = WriteCatalog(m_dir.path(), "fr", d, {{"Hello", "Bonjour"}, {"Yes", "Oui"}}, true);
    auto bytes = testcatalogs::ReadBytes(path);
    ASSERT_GE(bytes.size(), 4u);
    // Read in host order, the first word of the swapped file is 0xde120495; check_ver_magic still
    // accepts it and reports the word as read.
    EXPECT_EQ(0xde120495u, Word(bytes, 0));
    uint32_t magic = 0;
    EXPECT_EQ(0u, vi::check_ver_magic(bytes.data(), 8, &magic));
    EXPECT_EQ(0xde120495u, magic);

    vi::bindtextdomain(d.c_str(), m_dir.path().c_str());
    EXPECT_EQ("Oui", Lookup(d.c_str(), "Yes", "fr"));
    EXPECT_EQ("Bonjour", Lookup(d.c_str(), "Hello", "fr"));

    // getCharset reports the charset from the header of the current domain's loaded catalogue;
    // after unmapdb it is empty.
    vi::textdomain(d.c_str());
    EXPECT_STREQ("UTF-8", vi::getCharset());
    vi::unmapdb(d.c_str());
    EXPECT_STREQ("", vi::getCharset());
    // Resets the current domain so later tests see the default.
    vi::textdomain("");
}

TEST_F(VlmIntl, BrokenCataloguesAreRefusedAndTheNextLocaleTried)
{
    // Large enough to run far past the end of any catalogue of this size.
    const uint32_t kBig = 0x7FFFFFF0;
    // Each case breaks a valid catalogue; msgfmt lays out the header (28
    // bytes), then the message-id table at O, the translation table at T.
    const struct {
        // Header words sit at byte offsets 0, 4 (revision), 8 (string count), 12 (O) and 16 (T).
        // Each table entry is a length word followed by an offset word, so Word(b, 12) + 8 is the
        // second id entry.
        const char* name;
        // The count 0x20000000 times the 8-byte entry size is 2^32, which is 0 in 32-bit
        // arithmetic. 'id table past end' puts O only 8 bytes before the end, too little for three
        // 8-byte entries.
        void (*mutate)(std::vector<unsigned char>&);
    } cases[] = {
        {"revision 1", [](std::vector<unsigned char>& b) { SetWord(b, 4, 1); }},
        {"unknown magic", [](std::vector<unsigned char>& b) { SetWord(b, 0, 0x12345678); }},
        {"id table past end", [](std::vector<unsigned char>& b) { SetWord(b, 12, uint32_t(b.size()) - 8); }},
        {"translation table offset beyond file", [](std::vector<unsigned char>& b) { SetWord(b, 16, uint32_t(b.size()) + 1); }},
        {"count wraps table size", [](std::vector<unsigned char>& b) { SetWord(b, 8, 0x20000000); }},
        {"string offset beyond file",
         [](std::vector<unsigned char>& b) { SetWord(b, Word(b, 12) + 8 + 4, uint32_t(b.size()) + 100); }},
        {"string length past end", [](std::vector<unsigned char>& b) { SetWord(b, Word(b, 16) + 8, kBig); }},
        {"string ends at last byte without room for NUL",
         [](std::vector<unsigned char>& b) {
             // Sets the length of the second translation so that offset plus length equals the
             // file size, leaving no byte after the string for its NUL.
             uint32_t entry = Word(b, 16) + 8;
             SetWord(b, entry, uint32_t(b.size()) - Word(b, entry + 4));
         }},
        {"unterminated string",
         [](std::vector<unsigned char>& b) {
             // Overwrites the NUL that ends the second translation, found at its offset plus its
             // length.
             uint32_t entry = Word(b, 16) + 8;
             b[Word(b, entry + 4) + Word(b, entry)] = 'X';
         }},
        {"truncated header", [](std::vector<unsigned char>& b) { b.resize(16); }},
        {"empty file", [](std::vector<unsigned char>& b) { b.clear(); }},
        {"over 1 MiB", [](std::vector<unsigned char>& b) { b.resize(1048577, 0); }},
    };
    int i = 0;
    // The same domain gets a good French catalogue and a broken 'xx' one with the same ids.
    for (const auto& c : cases) {
        std::string d = "broken" + std::to_string(i++);
        WriteCatalog(m_dir.path(), "fr", d, {{"Hello", "Bonjour"}});
        std::string bad = WriteCatalog(m_dir.path(), "xx", d, {{"Hello", "Broken"}, {"Yes", "Broken"}});
        auto bytes = testcatalogs::ReadBytes(bad);
        c.mutate(bytes);
        testcatalogs::WriteBytes(bad, bytes);
        vi::bindtextdomain(d.c_str(), m_dir.path().c_str());
        // On its own, the broken locale leaves the id untranslated; with 'xx:fr' the search moves
        // on to French.
        EXPECT_EQ("Hello", Lookup(d.c_str(), "Hello", "xx")) << c.name;
        EXPECT_EQ("Bonjour", Lookup(d.c_str(), "Hello", "xx:fr")) << c.name;
    }

    // Exactly 1 MiB is still used.
    std::string d = "exact_mib";
    std::string path = WriteCatalog(m_dir.path(), "xx", d, {{"Hello", "Hallo"}});
    auto bytes = testcatalogs::ReadBytes(path);
    // Padding with zeros to exactly 1048576 bytes is accepted, whereas one byte more was refused
    // above.
    bytes.resize(1048576, 0);
    testcatalogs::WriteBytes(path, bytes);
    vi::bindtextdomain(d.c_str(), m_dir.path().c_str());
    EXPECT_EQ("Hallo", Lookup(d.c_str(), "Hello", "xx"));
}

TEST_F(VlmIntl, RebindingAndUnmappingReload)
{
    TempFolder second;
    std::string d = "rebind";
    WriteCatalog(m_dir.path(), "fr", d, {{"Hello", "Bonjour"}});
    WriteCatalog(second.path(), "fr", d, {{"Hello", "Allo"}});
    vi::bindtextdomain(d.c_str(), m_dir.path().c_str());
    EXPECT_EQ("Bonjour", Lookup(d.c_str(), "Hello", "fr"));

    // A loaded catalogue stays in use for another locale of the same domain.
    WriteCatalog(m_dir.path(), "de", d, {{"Hello", "Hallo"}});
    EXPECT_EQ("Bonjour", Lookup(d.c_str(), "Hello", "de"));

    // A new binding drops the loaded catalogue, so the next lookup reads from the second folder.
    ASSERT_NE(nullptr, vi::bindtextdomain(d.c_str(), second.path().c_str()));
    EXPECT_EQ("Allo", Lookup(d.c_str(), "Hello", "fr"));

    // After unmapdb the next look-up reads the file again.
    WriteCatalog(second.path(), "fr", d, {{"Hello", "Coucou"}});
    vi::unmapdb(d.c_str());
    EXPECT_EQ("Coucou", Lookup(d.c_str(), "Hello", "fr"));
    vi::unmapdb("never_bound");  // nothing happens
}

TEST(VlmIntlBinding, RefusalsAndCurrentDomain)
{
    // Refused: a relative folder, an empty or null domain, a null folder, a folder path of 1024
    // characters and a domain name of 1024 characters. bind_textdomain_codeset returns null as
    // well.
    EXPECT_EQ(nullptr, vi::bindtextdomain("refused", "relative/dir"));
    EXPECT_EQ(nullptr, vi::bindtextdomain("", "/tmp"));
    EXPECT_EQ(nullptr, vi::bindtextdomain(nullptr, "/tmp"));
    EXPECT_EQ(nullptr, vi::bindtextdomain("refused", nullptr));
    EXPECT_EQ(nullptr, vi::bindtextdomain("refused", ("/" + std::string(1023, 'd')).c_str()));
    EXPECT_EQ(nullptr, vi::bindtextdomain(std::string(1024, 'n').c_str(), "/tmp"));
    EXPECT_EQ(nullptr, vi::bind_textdomain_codeset("refused", "UTF-8"));

    EXPECT_STREQ("mine", vi::textdomain("mine"));
    EXPECT_STREQ("mine", vi::textdomain(nullptr));
    EXPECT_STREQ("", vi::getCharset());  // unbound current domain
    // A longer name is cut to 1023 characters.
    EXPECT_EQ(1023u, std::strlen(vi::textdomain(std::string(2000, 'z').c_str())));
    EXPECT_STREQ("messages", vi::textdomain(""));
}

TEST(VlmIntlBinding, CheckVerMagicAndLowerCase)
{
    // Read as a host-order word, these bytes give 0x950412de on a little-endian host, as the test
    // expects. Revision 1, other leading bytes, fewer than 8 bytes or a null output each give
    // 0xFFFFFFFF.
    const unsigned char native[8] = {0xde, 0x12, 0x04, 0x95, 0, 0, 0, 0};
    const unsigned char revision1[8] = {0xde, 0x12, 0x04, 0x95, 1, 0, 0, 0};
    const unsigned char other[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    uint32_t magic = 0;
    EXPECT_EQ(0u, vi::check_ver_magic(native, 8, &magic));
    EXPECT_EQ(0x950412deu, magic);
    EXPECT_EQ(0xFFFFFFFFu, vi::check_ver_magic(revision1, 8, &magic));
    EXPECT_EQ(0xFFFFFFFFu, vi::check_ver_magic(other, 8, &magic));
    EXPECT_EQ(0xFFFFFFFFu, vi::check_ver_magic(native, 7, &magic));
    EXPECT_EQ(0xFFFFFFFFu, vi::check_ver_magic(native, 8, nullptr));

    // Capital letters become small ones in place, while '-' and '_' are kept.
    char text[] = "Fr-CA_x";
    vi::tolowercase(text);
    EXPECT_STREQ("fr-ca_x", text);
}
