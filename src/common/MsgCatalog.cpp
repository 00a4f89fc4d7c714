/*
 * Implements the process-wide message catalogue, with static state only. Set-up reads an
 * environment switch and then a local-policy reader, binds the product domain to the storage-path
 * folder and the default domain to the UI-resource folder, and fixes the locale. A look-up asks
 * the current domain first; when the answer is still the English text, it asks the default domain
 * unless default localization is bypassed. Messages with arguments have every conversion rewritten
 * into a numbered string conversion and filled by a formatter here, never by printf; numeric
 * character references are then decoded. All shared fields sit behind sm_bigGettextLock, which
 * methods that call each other take again while already holding it.
 */
#include "MsgCatalog.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CStoragePath.h"
#include "CoreFoundationUtils.h"
#include "EnvVar.h"
#include "MsgWithArg.h"
#include "ReturnCodes.h"
#include "SafeStringFunctions.h"
#include "SecureString.h"
#include "vlm_intl.h"

namespace {

// Bound as the current domain by setCatalog; unmap releases only this domain's catalogue.
const char* const kProductDomain = "Tivarel";
// A second domain, asked only when the first look-up returns the English text unchanged.
const char* const kDefaultDomain = "VelmoraDefault";
// When this is set to exactly "true", initialization stops before any domain is bound or the
// locale is set.
const char* const kBypassVariable = "VLM_BYPASS_LOCALIZATION";
const size_t kFormatBufferSize = 2048;  // results are cut to 2047 characters
// Arguments past the tenth are ignored, and a position above ten reads as eleven, so it selects
// nothing.
const unsigned int kMaxArguments = 10;


// Only digits and "$" may stand between "%" and the conversion letter. Any flag, such as "-", ends
// the scan there, so getMessage overwrites that character with "s".
bool isConversionChar(char c)
{
    return c == '$' || (c >= '0' && c <= '9');
}

// Reads decimal digits at text[pos...]; the value saturates at limit.
size_t readNumber(const std::string& text, size_t& pos, size_t limit)
{
    size_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = std::min(limit, value * 10 + static_cast<size_t>(text[pos] - '0'));
        ++pos;
    }
    return value;
}

// The storage-path singleton for the time of one call; null, logged, when
// there is none.
CInstanceSmartPtr<CStoragePath> acquireStoragePaths()
{
    CInstanceSmartPtr<CStoragePath> paths(CStoragePath::acquireInstance());
    if (!paths)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
    return paths;
}

}  // namespace

std::string MsgCatalog::sm_strCurrentCatalog;
std::string MsgCatalog::sm_strCurrentLocale;
std::string MsgCatalog::sm_tstrLocalizationPath;
bool MsgCatalog::sm_bInitialized = false;
void* MsgCatalog::sm_pLocalizationData = nullptr;
int MsgCatalog::sm_iLocalizationDataLength = 0;
// Taken from the local-policy reader. When true, initMsgCatalog binds no default domain and lookUp
// never asks it.
bool MsgCatalog::sm_bBypassdefaultlocalization = false;
MsgCatalog::LocalPolicyReader MsgCatalog::sm_pLocalPolicyReader = nullptr;
CManualLock MsgCatalog::sm_bigGettextLock(500);

void MsgCatalog::setLocalPolicyReader(LocalPolicyReader reader)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_pLocalPolicyReader = reader;
}

void MsgCatalog::initMsgCatalog(const std::string& locale)
{
    CManualLockGuard hold(sm_bigGettextLock);
    // The environment switch overrides local policy: no domain is bound here, the locale is not
    // set, and sm_bBypassdefaultlocalization keeps its value.
    if (EnvVar::Get(kBypassVariable) == "true") {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Bypassing localization.");
        sm_bInitialized = true;
        return;
    }
    bool bypass = false;
    // A missing or failing reader leaves the bypass flag untouched, and both domains are bound.
    if (sm_pLocalPolicyReader == nullptr || !sm_pLocalPolicyReader(bypass)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to get a XmlLocalTQPolMgr instance");
        init(kProductDomain, kDefaultDomain, locale);
        return;
    }
    sm_bBypassdefaultlocalization = bypass;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Bypass Default Localization is set to %s", bypass ? "true" : "false");
    init(kProductDomain, bypass ? "" : kDefaultDomain, locale);
}

void MsgCatalog::init(const std::string& catalog, const std::string& defaultCatalog, std::string locale)
{
    CManualLockGuard hold(sm_bigGettextLock);
    // An empty locale is replaced by the platform's code before it is stored.
    if (locale.empty())
        getLangCode(locale);
    // Set even when setCatalog fails; that failure is only logged, so look-ups go on with the
    // stored locale.
    sm_bInitialized = true;
    if (!setCatalog(catalog, defaultCatalog))
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error setting the translation catalog %s.", catalog.c_str());
    sm_strCurrentLocale = locale;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "initialized catalog: %s with locale: %s", catalog.c_str(),
                  locale.c_str());
}

bool MsgCatalog::setCatalog(const std::string& catalog, const std::string& defaultCatalog)
{
    CManualLockGuard hold(sm_bigGettextLock);
    // A repeated name returns true at once, without rebinding either domain or checking the
    // character set again; initCatalog clears the name to force a fresh bind.
    if (catalog == sm_strCurrentCatalog)
        return true;
    sm_strCurrentCatalog = catalog;
    std::setlocale(LC_ALL, "");

    std::string directory;
    // The folder is empty when no storage-path instance exists, and the domain is bound to it all
    // the same.
    getLocalizationPath(directory);
    vlm_intl::bindtextdomain(catalog.c_str(), directory.c_str());
    vlm_intl::textdomain(catalog.c_str());
    if (!defaultCatalog.empty()) {
        getEmbeddedLocalizationPath(directory);
        vlm_intl::bindtextdomain(defaultCatalog.c_str(), directory.c_str());
    }

    const char* charset = vlm_intl::getCharset();
    if (*charset == '\0')
        return true;  // nothing loaded yet, the usual case
    // Catalogue headers name the set in either case ("UTF-8").
    if (strcasecmp(charset, "utf-8") == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "The character set is utf-8.");
        return true;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The specified character set <%s> is unsupported.", charset);
    return false;
}

void MsgCatalog::initCatalog()
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_strCurrentCatalog.clear();
}

void MsgCatalog::unmap()
{
    CManualLockGuard hold(sm_bigGettextLock);
    vlm_intl::unmapdb(kProductDomain);
}

void MsgCatalog::getMessage(const char* msgid, std::string& out)
{
    // An n of 1 selects msgid as the English text, and counted false lets the plural be null.
    lookUp(msgid, nullptr, 1, false, out);
}

void MsgCatalog::getMessage(const char* msgid, const char* msgidPlural, unsigned int n, std::string& out)
{
    lookUp(msgid, msgidPlural, n, true, out);
}

void MsgCatalog::lookUp(const char* msgid, const char* msgidPlural, unsigned long n, bool counted,
                        std::string& out)
{
    out.clear();
    if (msgid == nullptr || (counted && msgidPlural == nullptr)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error getting the translated message. NULL pointer.");
        return;
    }
    if (*msgid == '\0' || (counted && *msgidPlural == '\0'))
        return;
    CManualLockGuard hold(sm_bigGettextLock);
    // The first look-up runs the whole set-up under the lock it already holds, with an empty
    // locale that init replaces by the platform's.
    if (!sm_bInitialized) {
        initMsgCatalog("");
        sm_bInitialized = true;
    }
    const char* locale = sm_strCurrentLocale.c_str();
    // This is the text an untranslated look-up returns; for n = 0 or n = 2 it is the plural id.
    const char* english = n == 1 ? msgid : msgidPlural;
    const char* text = vlm_intl::vlm_dcngettext(nullptr, msgid, msgidPlural, n, vlm_intl::VLM_LC_MESSAGES, locale);
    // The comparison is by content: a translation spelled exactly like the English also triggers
    // the second look-up, whose answer is used as it stands.
    if (!sm_bBypassdefaultlocalization && std::strcmp(text, english) == 0)
        text = vlm_intl::vlm_dcngettext(kDefaultDomain, msgid, msgidPlural, n, vlm_intl::VLM_LC_MESSAGES, locale);
    out = text;  // copied while the catalogue is still mapped
}

void MsgCatalog::getMessage(MsgWithArg& msg, std::string& out, bool translate)
{
    out.clear();
    if (msg.isMessageEmpty())
        return;
    SecureString<std::string> textHolder;
    std::string& text = textHolder;
    if (translate)
        getMessage(msg.getMessage(), text);
    else
        text = msg.getMessage();

    // Without arguments, no conversion is rewritten: "%" characters pass through and only
    // references are decoded.
    if (msg.m_arguments.empty()) {
        translateHtmlEntities(text);
        out = text;
        return;
    }

    // Every conversion becomes a string conversion: the first character after
    // "%" and its digits and "$" (or the text's last character) becomes "s".
    for (size_t pos = text.find('%'); pos != std::string::npos && pos + 1 < text.size();
         pos = text.find('%', pos)) {
        // Worked example: "%d of %2$x" becomes "%s of %2$s". "%%" likewise becomes "%s" and then
        // consumes an argument.
        size_t end = pos + 1;
        while (end + 1 < text.size() && isConversionChar(text[end]))
            ++end;
        text[end] = 's';
        pos = end + 1;
    }
    // Plain "%s" conversions are numbered in the order found.
    unsigned int number = 1;
    // Each search restarts at the front, but a numbered "%1$s" no longer contains "%s", so the
    // loop ends. The count ignores explicit positions: "%s, %2$s, %s" becomes "%1$s, %2$s, %2$s".
    // Width conversions such as "%5s" stay unnumbered and are counted by the formatter instead.
    for (size_t pos = text.find("%s"); pos != std::string::npos; pos = text.find("%s"))
        text.insert(pos + 1, std::to_string(number++) + "$");

    // Decoding runs on the finished text, so references inside arguments are decoded too.
    substituteArguments(text, msg, out);
    translateHtmlEntities(out);
}

void MsgCatalog::substituteArguments(const std::string& format, const MsgWithArg& msg, std::string& out)
{
    // The formatter sees the first ten arguments; missing ones are empty.
    std::vector<const std::string*> arguments;
    for (const auto& argument : msg.m_arguments) {
        if (arguments.size() == kMaxArguments)
            break;
        arguments.push_back(&static_cast<const std::string&>(argument));
    }

    const size_t maxLength = kFormatBufferSize - 1;
    SecureString<std::string> resultHolder;
    std::string& result = resultHolder;
    result.reserve(kFormatBufferSize);
    size_t sequential = 0;
    // Stops once the output holds maxLength characters; the rest of the format is dropped.
    for (size_t pos = 0; pos < format.size() && result.size() < maxLength;) {
        size_t end = pos + 1;
        if (format[pos] == '%') {
            while (end < format.size() && isConversionChar(format[end]))
                ++end;
        }
        // For example, "%d" or a lone trailing "%" is copied as text, one character at a time.
        if (format[pos] != '%' || end >= format.size() || format[end] != 's') {
            result.push_back(format[pos++]);  // text, or a "%" that starts no conversion
            continue;
        }
        // "%" [position "$"] [width] "s"; a number saturates, so an oversized
        // one selects nothing instead of wrapping.
        size_t cursor = pos + 1;
        size_t index;
        // Worked example: "%12$s" reads 11, which is past the ten arguments and gives the empty
        // text.
        size_t first = readNumber(format, cursor, kMaxArguments + 1);
        size_t width = 0;
        // "%2$5s" takes argument 2, padded to 5; the width after "$" is capped at maxLength.
        if (cursor < end && format[cursor] == '$') {
            index = first;
            ++cursor;
            width = readNumber(format, cursor, maxLength);
        } else {
            // Without "$", the first number was a width: "%8s" pads the next sequential argument
            // to 8.
            index = ++sequential;
            width = std::min(first, maxLength);
        }
        static const std::string empty;
        // Index 0 ("%0$s"), or any index beyond the arguments supplied, gives the empty text.
        const std::string& argument = (index >= 1 && index <= arguments.size()) ? *arguments[index - 1] : empty;
        // Padding goes on the left and never past the limit: width 5 with "ab" gives "   ab".
        if (argument.size() < width)
            result.append(std::min(width - argument.size(), maxLength - result.size()), ' ');
        result.append(argument, 0, maxLength - result.size());
        pos = end + 1;
    }
    if (result.size() > maxLength)
        result.resize(maxLength);
    out = result;
}

std::string MsgCatalog::msgFormat(const char* format, ...)
{
    if (format == nullptr)
        return std::string();
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    size_t length = safe_vsnprintfA(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string result(buffer);
    // Wipes the bytes the formatter reported plus the terminator, never more than the buffer
    // holds.
    SecureZeroBytes(buffer, std::min(length + 1, sizeof buffer));
    return result;
}

void MsgCatalog::translateHtmlEntities(std::string& text)
{
    // Decoding works on a separate copy, so a malformed reference can abandon it and leave text
    // unchanged.
    SecureString<std::string> copyHolder(text);
    std::string& copy = copyHolder;
    for (;;) {
        // Each pass searches from the start again, so a decoded "&" can begin a new reference:
        // "&#38;#65;" becomes "&#65;" and then "A".
        size_t start = copy.find("&#");
        if (start == std::string::npos)
            break;
        size_t semicolon = copy.find(';', start + 2);
        if (semicolon == std::string::npos)
            break;
        const char* digits = copy.c_str() + start + 2;
        int base = 10;
        if (*digits == 'x' || *digits == 'X') {
            ++digits;
            base = 16;
        }
        char* numberEnd = nullptr;
        errno = 0;
        long number = std::strtol(digits, &numberEnd, base);
        // Well formed: a number that ends exactly at the ";".
        if (numberEnd == digits || numberEnd != copy.c_str() + semicolon)
            return;  // the text stays as it was on entry
        // Only the low byte is kept: "&#321;" (0x141) becomes 0x41, "A".
        copy.replace(start, semicolon - start + 1, 1, static_cast<char>(number & 0xFF));
    }
    text.assign(copy.c_str());  // a decoded zero byte ends the text
}

void MsgCatalog::getLangCode(std::string& out)
{
    unsigned long rc = CoreFoundationUtils::GetLangCode(out);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CoreFoundationUtils::GetLangCode", rc);
}

bool sortLangCodeByLength(const std::string& a, const std::string& b)
{
    return a.size() < b.size();
}

unsigned long MsgCatalog::GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                                         std::string langCode)
{
    // An empty list returns 0 before out is cleared, so out keeps its old value.
    if (supported.empty())
        return 0;
    out.clear();
    if (langCode.empty())
        getLangCode(langCode);
    if (langCode.empty()) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "MsgCatalog::GetLangCode", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The copy is sorted shortest first, stable among equal lengths, so a bare language code is
    // met before its regional forms; the caller's list is untouched.
    std::stable_sort(supported.begin(), supported.end(), sortLangCodeByLength);
    size_t dash = langCode.find('-');
    if (dash == std::string::npos)
        return GLOBAL_ERROR_UNEXPECTED;
    const std::string language = langCode.substr(0, dash);
    const bool chinese = langCode.size() >= 5 && language == "zh";

    std::string answer;
    // An exact match ends the search at once. Otherwise the first code starting with the language
    // is kept, though a later exact match still replaces it. Example: "en-au" against {"en-gb",
    // "en", "fr"} sorts to "en", "fr", "en-gb" and yields "en".
    for (const std::string& code : supported) {
        if (code == langCode) {
            answer = code;
            break;
        }
        if (!answer.empty() || code.compare(0, language.size(), language) != 0)
            continue;
        // The Chinese answer comes from the region alone and need not be in supported.
        if (chinese) {
            std::string region = langCode.substr(dash + 1);
            vlm_intl::tolowercase(&region[0]);
            // Eight or more characters means an extra subtag: "zh-Hant-TW" keeps only "hant" and
            // so yields "zh-tw", while "zh-Hans-CN" yields "zh-cn".
            if (langCode.size() >= 8)
                region = region.substr(0, region.find('-'));
            answer = (region == "tw" || region == "mo" || region == "hk" || region == "hant") ? "zh-tw" : "zh-cn";
            break;
        }
        answer = code;
    }
    out = answer;
    return 0;
}

void MsgCatalog::getLocalizationPath(std::string& out)
{
    out.clear();
    CInstanceSmartPtr<CStoragePath> paths = acquireStoragePaths();
    if (!paths)
        return;
    CManualLockGuard hold(sm_bigGettextLock);
    out = (sm_tstrLocalizationPath.empty() ? paths->GetMainPath(0, false) : sm_tstrLocalizationPath) + "l10n";
}

void MsgCatalog::getEmbeddedLocalizationPath(std::string& out)
{
    out.clear();
    CInstanceSmartPtr<CStoragePath> paths = acquireStoragePaths();
    if (paths)
        out = paths->GetUIResourcesPath() + "l10n";
}

void MsgCatalog::setLocalizationPath(const std::string& path)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_tstrLocalizationPath = path;
}

void MsgCatalog::setCurrentLocale(const std::string& locale)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_strCurrentLocale = locale;
}

void* MsgCatalog::getLocalizationDataPtr()
{
    CManualLockGuard hold(sm_bigGettextLock);
    return sm_pLocalizationData;
}

void MsgCatalog::setLocalizationDataPtr(void* data)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_pLocalizationData = data;
}

int MsgCatalog::getLocalizationDataLength()
{
    CManualLockGuard hold(sm_bigGettextLock);
    return sm_iLocalizationDataLength;
}

void MsgCatalog::setLocalizationDataLength(int length)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_iLocalizationDataLength = length;
}
