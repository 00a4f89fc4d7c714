// The process-wide message catalogue: translates the English texts shown to
// users (the English text is the message id) through the product domain
// "Tivarel" and then the default domain "VelmoraDefault", and formats
// messages with arguments. Static members only; set up lazily at the first
// translation. Any thread may call; one recursive lock serialises set-up and
// every look-up. Translation never fails: what cannot be translated comes
// back in English.
#pragma once

#include <string>
#include <vector>

#include "CManualLock.h"

class MsgWithArg;

class MsgCatalog {
public:
    virtual ~MsgCatalog() = default;

    // Reads the local policy's "BypassDefaultLocalization" into the argument;
    // false when no local-policy manager exists. Installed by the
    // configuration layer, which lies above this one.
    typedef bool (*LocalPolicyReader)(bool& bypassDefaultLocalization);
    static void setLocalPolicyReader(LocalPolicyReader reader);

    // out = translation of msgid, or msgid itself; "" for a null or empty id.
    static void getMessage(const char* msgid, std::string& out);
    // As above for msgid (n == 1) or msgidPlural (other n); both required.
    static void getMessage(const char* msgid, const char* msgidPlural, unsigned int n, std::string& out);
    // out = the message (translated when translate is set) with its arguments
    // put in place of its conversions and numeric character references
    // decoded. The text is never used as a printf format: "%N$s" takes
    // argument N (1 to 10); a missing argument or a number out of range gives
    // the empty text. At most 2047 characters.
    static void getMessage(MsgWithArg& msg, std::string& out, bool translate);

    // Set-up: the environment and local-policy switches, then init.
    static void initMsgCatalog(const std::string& locale);
    // Binds the domains and fixes the locale ("" : the platform's).
    static void init(const std::string& catalog, const std::string& defaultCatalog, std::string locale);
    // Binds catalog as the current domain and defaultCatalog (unless "");
    // false only when the loaded catalogue's character set is not UTF-8.
    static bool setCatalog(const std::string& catalog, const std::string& defaultCatalog);
    // Forgets the current domain so that the next setCatalog binds again.
    static void initCatalog();
    // Releases the product domain's loaded catalogue; reloaded when next used.
    static void unmap();

    // Decodes "&#N;" and "&#xH;" references in place; a malformed one leaves
    // the whole text as it was.
    static void translateHtmlEntities(std::string& text);
    // Formats a constant format (at most 2047 characters); "" for null.
    static std::string msgFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // out = the platform's locale code ("en-us"); failures are logged.
    static void getLangCode(std::string& out);
    // Chooses among supported codes for langCode ("" : the platform's);
    // 0, or GLOBAL_ERROR_UNEXPECTED without a usable code.
    static unsigned long GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                                       std::string langCode);

    // Folders of the product and default domains ("" without storage paths).
    static void getLocalizationPath(std::string& out);
    static void getEmbeddedLocalizationPath(std::string& out);
    // When not empty, replaces the install root in the product domain's folder.
    static void setLocalizationPath(const std::string& path);
    static void setCurrentLocale(const std::string& locale);

    static void* getLocalizationDataPtr();
    static void setLocalizationDataPtr(void* data);
    static int getLocalizationDataLength();
    static void setLocalizationDataLength(int length);

private:
    // Both getMessage forms of one or two ids; counted requires the plural.
    static void lookUp(const char* msgid, const char* msgidPlural, unsigned long n, bool counted, std::string& out);
    static void substituteArguments(const std::string& format, const MsgWithArg& msg, std::string& out);

    static std::string sm_strCurrentCatalog;
    static std::string sm_strCurrentLocale;
    static std::string sm_tstrLocalizationPath;
    static bool sm_bInitialized;
    static void* sm_pLocalizationData;
    static int sm_iLocalizationDataLength;
    static bool sm_bBypassdefaultlocalization;
    static LocalPolicyReader sm_pLocalPolicyReader;
    static CManualLock sm_bigGettextLock;
};

// Ordering of GetLangCodeFromSupportedLangs: true when a is shorter than b.
bool sortLangCodeByLength(const std::string& a, const std::string& b);
