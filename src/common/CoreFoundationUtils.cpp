#include "CoreFoundationUtils.h"

#include <cstring>
#include <sstream>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {

// Used for every CFString conversion here; a longer string that has no direct pointer fails to
// convert.
const unsigned int kDefaultBufferSize = 1024;
// Used when GetCurrentTime is given a null format, and always by CompareTimeStamps, so strings
// made the first way parse the second way.
CFStringRef defaultTimeFormat() { return CFSTR("MM-dd-yy HH:mm:ss:SSS"); }
// Searched for anywhere in the field, not only at its start.
const char kIpsecScheme[] = "ipsec://";

// The file URL of a path (POSIX style, not a folder); logs and gives
// GLOBAL_ERROR_UNEXPECTED when the string or the URL cannot be made.
unsigned long makeFileURL(const std::string& path, auto_cfref<CFURLRef>& url)
{
    auto_cfref<CFStringRef> pathString(CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8));
    if (pathString.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFStringCreateWithCString returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // false means the path is not marked as a directory.
    url.reset(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, pathString, kCFURLPOSIXPathStyle, false));
    if (url.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFURLCreateWithFileSystemPath returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// A formatter without locale or styles, set to format.
auto_cfref<CFDateFormatterRef> makeFormatter(CFStringRef format)
{
    // A null locale and no date or time styles, so only the explicit format applies.
    auto_cfref<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(kCFAllocatorDefault, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    if (formatter.get() != nullptr) {
        CFDateFormatterSetFormat(formatter, format);
    }
    return formatter;
}

unsigned long dataFromBytes(const void* bytes, size_t length, CFDataRef& target)
{
    // On success, target is a new reference that the caller owns.
    target = CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
    if (target == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- from CoreFoundation

unsigned long CoreFoundationUtils::CFStringToSTDString(CFStringRef source, std::string& target, unsigned int bufferSize)
{
    target.clear();
    if (source == nullptr) {
        return 0;
    }
    // This can return null even for a valid string; the text is then copied through a buffer
    // instead.
    const char* direct = CFStringGetCStringPtr(source, kCFStringEncodingUTF8);
    if (direct != nullptr) {
        target = direct;
        return 0;
    }
    // The buffer has at least one byte so that data() is valid; a bufferSize of 0 then fails
    // below.
    std::vector<char> buffer(bufferSize > 0 ? bufferSize : 1);
    // Fails when the UTF-8 text plus its terminator does not fit in bufferSize, and target stays
    // empty.
    if (bufferSize == 0 || !CFStringGetCString(source, buffer.data(), bufferSize, kCFStringEncodingUTF8)) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    target = buffer.data();
    return 0;
}

std::string CoreFoundationUtils::CFStringToSTDString(CFStringRef source)
{
    std::string target;
    // The error code is dropped, so a failed conversion gives an empty string.
    CFStringToSTDString(source, target, kDefaultBufferSize);
    return target;
}

unsigned long CoreFoundationUtils::CFNumberToUnsignedInt(CFNumberRef source, unsigned int& target)
{
    target = 0;
    if (source == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFNumberRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    int32_t value = 0;
    // CFNumberGetValue reports false when the value does not fit losslessly into 32 bits.
    if (!CFNumberGetValue(source, kCFNumberSInt32Type, &value)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFNumberGetValue failed");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Negative values wrap; for example, -1 becomes 4294967295.
    target = static_cast<unsigned int>(value);
    return 0;
}

unsigned long CoreFoundationUtils::CFNumberToUnsignedLong(CFNumberRef source, unsigned long& target)
{
    target = 0;
    if (source == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFNumberRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    int64_t value = 0;
    if (!CFNumberGetValue(source, kCFNumberSInt64Type, &value)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFNumberGetValue failed");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Negative 64-bit values likewise wrap to large unsigned values.
    target = static_cast<unsigned long>(value);
    return 0;
}

unsigned long CoreFoundationUtils::CFDataToVector(CFDataRef source, std::vector<unsigned char>& target)
{
    if (source == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const UInt8* bytes = CFDataGetBytePtr(source);
    // Replaces any earlier content; empty data gives an empty vector.
    target.assign(bytes, bytes + CFDataGetLength(source));
    return 0;
}

unsigned long CoreFoundationUtils::CFDataToSockaddr(CFDataRef source, sockaddr_storage& target)
{
    if (source == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const size_t length = static_cast<size_t>(CFDataGetLength(source));
    // Any length up to sockaddr_storage is accepted, so a sockaddr written by SockaddrToCFData
    // fits.
    if (length > sizeof(sockaddr_storage)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data is not of the appropriate size");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Shorter data overwrites only its own length and leaves the rest of target unchanged; empty
    // data leaves target exactly as it was.
    if (length > 0) {
        std::memcpy(&target, CFDataGetBytePtr(source), length);
    }
    return 0;
}

unsigned long CoreFoundationUtils::CFDataToSocket(CFDataRef source, int& target)
{
    if (source == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Requires exactly sizeof(int) bytes, which is what SocketToCFData writes.
    if (CFDataGetLength(source) != static_cast<CFIndex>(sizeof(int))) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data is not of the appropriate size");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::memcpy(&target, CFDataGetBytePtr(source), sizeof(int));
    return 0;
}

// These overloads let code that is generic over the target type call a single name.
unsigned long CoreFoundationUtils::ConvertCFTypeToNativeType(CFStringRef source, std::string& target)
{
    return CFStringToSTDString(source, target, kDefaultBufferSize);
}

unsigned long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef source, unsigned int& target)
{
    return CFNumberToUnsignedInt(source, target);
}

unsigned long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef source, unsigned long& target)
{
    return CFNumberToUnsignedLong(source, target);
}

unsigned long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef source, std::vector<unsigned char>& target)
{
    return CFDataToVector(source, target);
}

unsigned long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef source, sockaddr_storage& target)
{
    return CFDataToSockaddr(source, target);
}

unsigned long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef source, int& target)
{
    return CFDataToSocket(source, target);
}

// ---------------------------------------------------------------- to CoreFoundation

unsigned long CoreFoundationUtils::STDStringToCFString(std::string source, CFStringRef& target)
{
    // The bytes of source are interpreted in the system encoding.
    target = CFStringCreateWithCString(kCFAllocatorDefault, source.c_str(), CFStringGetSystemEncoding());
    if (target == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFString");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

unsigned long CoreFoundationUtils::UnsignedIntToCFNumber(unsigned int source, CFNumberRef& target)
{
    // Stored as SInt32 from the same bits. For example, 4000000000 is stored as -294967296, and
    // CFNumberToUnsignedInt turns it back into 4000000000.
    target = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &source);
    if (target == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFNumber");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

unsigned long CoreFoundationUtils::UnsignedLongToCFNumber(unsigned long source, CFNumberRef& target)
{
    // Stored as SInt64 from the same bits; CFNumberToUnsignedLong casts it back unchanged.
    target = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &source);
    if (target == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFNumber");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

unsigned long CoreFoundationUtils::VectorToCFData(std::vector<unsigned char> source, CFDataRef& target)
{
    // Empty input is refused before any CFData is created.
    if (source.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data is empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // A creation failure is reported as GLOBAL_ERROR_BAD_PARAMETER rather than as the helper's
    // code.
    return dataFromBytes(source.data(), source.size(), target) == 0 ? 0 : GLOBAL_ERROR_BAD_PARAMETER;
}

unsigned long CoreFoundationUtils::SockaddrToCFData(sockaddr source, CFDataRef& target)
{
    // Copies the sizeof(sockaddr) bytes of the by-value parameter.
    return dataFromBytes(&source, sizeof(source), target);
}

unsigned long CoreFoundationUtils::SocketToCFData(int source, CFDataRef& target)
{
    // The int's bytes in host order, as CFDataToSocket expects.
    return dataFromBytes(&source, sizeof(source), target);
}

unsigned long CoreFoundationUtils::ConvertNativeTypeToCFType(std::string source, CFStringRef& target)
{
    return STDStringToCFString(std::move(source), target);
}

unsigned long CoreFoundationUtils::ConvertNativeTypeToCFType(unsigned int source, CFNumberRef& target)
{
    return UnsignedIntToCFNumber(source, target);
}

unsigned long CoreFoundationUtils::ConvertNativeTypeToCFType(unsigned long source, CFNumberRef& target)
{
    return UnsignedLongToCFNumber(source, target);
}

unsigned long CoreFoundationUtils::ConvertNativeTypeToCFType(std::vector<unsigned char> source, CFDataRef& target)
{
    return VectorToCFData(std::move(source), target);
}

unsigned long CoreFoundationUtils::ConvertNativeTypeToCFType(sockaddr source, CFDataRef& target)
{
    return SockaddrToCFData(source, target);
}

unsigned long CoreFoundationUtils::ConvertNativeTypeToCFType(int source, CFDataRef& target)
{
    return SocketToCFData(source, target);
}

// ---------------------------------------------------------------- other helpers

std::string CoreFoundationUtils::CFErrorToString(CFErrorRef error)
{
    if (error == nullptr) {
        return std::string();
    }
    // Copy rule: the description is a new reference, while the domain from CFErrorGetDomain is
    // borrowed from error.
    auto_cfref<CFStringRef> description(CFErrorCopyDescription(error));
    std::string descriptionText;
    std::string domainText;
    CFStringToSTDString(description, descriptionText, kDefaultBufferSize);
    CFStringToSTDString(CFErrorGetDomain(error), domainText, kDefaultBufferSize);
    std::ostringstream text;
    // The code is printed in hexadecimal after 0x.
    text << "Error occurred. Domain: " << domainText << " Code: 0x" << std::hex
         << static_cast<unsigned long>(CFErrorGetCode(error)) << "Description: " << descriptionText;
    return text.str();
}

unsigned long CoreFoundationUtils::CFArrayCreateWithSTDStringList(const std::list<std::string>& list,
                                                                  auto_cfref<CFMutableArrayRef>& array)
{
    // An empty list is refused, and array is left as it was.
    if (list.empty()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // kCFTypeArrayCallBacks makes the array retain each appended string.
    array.reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (array.get() == nullptr) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    for (const std::string& text : list) {
        auto_cfref<CFStringRef> item(CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
        if (item.get() == nullptr) {
            // A failed string ends the loop, and array keeps the strings appended before it.
            return GLOBAL_ERROR_MEMALLOC_FAILED;
        }
        CFArrayAppendValue(array, item);
    }
    return 0;
}

unsigned long CoreFoundationUtils::GetCurrentTime(auto_cfref<CFStringRef>& timeStamp, CFStringRef format, int offsetSeconds)
{
    // CFAbsoluteTimeGetCurrent counts seconds, so an offsetSeconds of -3600 stamps a time one hour
    // earlier.
    auto_cfref<CFDateRef> date(CFDateCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + offsetSeconds));
    if (date.get() == nullptr) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    auto_cfref<CFDateFormatterRef> formatter = makeFormatter(format != nullptr ? format : defaultTimeFormat());
    if (formatter.get() == nullptr) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    timeStamp.reset(CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter, date));
    return timeStamp.get() != nullptr ? 0 : GLOBAL_ERROR_MEMALLOC_FAILED;
}

unsigned long CoreFoundationUtils::CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& result)
{
    auto_cfref<CFDateFormatterRef> formatter = makeFormatter(defaultTimeFormat());
    if (formatter.get() == nullptr) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    // Both strings must match the default pattern, for example stamps made by GetCurrentTime with
    // a null format. A string that does not parse gives GLOBAL_ERROR_MEMALLOC_FAILED.
    auto_cfref<CFDateRef> firstDate(CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter, first, nullptr));
    auto_cfref<CFDateRef> secondDate(CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter, second, nullptr));
    if (firstDate.get() == nullptr || secondDate.get() == nullptr) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    // kCFCompareLessThan when first is the earlier time.
    result = CFDateCompare(firstDate, secondDate, nullptr);
    return 0;
}

unsigned long CoreFoundationUtils::GetLangCode(std::string& langCode)
{
    // Cleared first, so every failure leaves langCode empty.
    langCode.clear();
    auto_cfref<CFLocaleRef> locale(CFLocaleCopyCurrent());
    if (locale.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFLocaleCopyCurrent returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Get rule: language and country are borrowed from locale, which stays held until the function
    // returns.
    CFStringRef language = static_cast<CFStringRef>(CFLocaleGetValue(locale, kCFLocaleLanguageCode));
    if (language == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFLocaleGetValue(kCFLocaleLanguageCode) returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    CFStringRef country = static_cast<CFStringRef>(CFLocaleGetValue(locale, kCFLocaleCountryCode));
    if (country == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFLocaleGetValue(kCFLocaleCountryCode) returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string languageText = CFStringToSTDString(language);
    const std::string countryText = CFStringToSTDString(country);
    if (languageText.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Could not get the locale information");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // For example, en and US give en-us; an empty country leaves only the language.
    std::string code = countryText.empty() ? languageText : languageText + "-" + countryText;
    for (char& c : code) {
        // Lower-cases ASCII letters only.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    langCode = code;
    return 0;
}

unsigned long CoreFoundationUtils::GetPreferredLanguage(auto_cfref<CFStringRef>& language)
{
    auto_cfref<CFArrayRef> languages(CFLocaleCopyPreferredLanguages());
    if (languages.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFLocaleCopyPreferredLanguages() returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Checked before index 0 is read, because CFArrayGetValueAtIndex needs an index that exists.
    if (CFArrayGetCount(languages) == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PreferredLanguages array is empty");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    CFStringRef first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0));
    if (first == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFArrayGetValueAtIndex returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // A new reference, so language does not depend on how long languages lives.
    language.reset(CFStringCreateCopy(kCFAllocatorDefault, first));
    return 0;
}

unsigned long CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& address,
                                                                            std::string& first, std::string& second)
{
    std::string text;
    unsigned long rc = CFStringToSTDString(field, text, kDefaultBufferSize);
    if (rc != 0) {
        return rc;
    }
    const size_t scheme = text.find(kIpsecScheme);
    if (scheme == std::string::npos) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Any text before the scheme is dropped along with the scheme.
    const std::string rest = text.substr(scheme + std::strlen(kIpsecScheme));
    const size_t at = rest.find('@');
    if (at == std::string::npos) {
        // With no credentials, first and second are left untouched.
        address = rest;
        return 0;
    }
    address = rest.substr(at + 1);
    const std::string credentials = rest.substr(0, at);
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos) {
        // With no colon, the whole credential text becomes first and second is left untouched.
        first = credentials;
    } else {
        first = credentials.substr(0, colon);
        second = credentials.substr(colon + 1);
    }
    return 0;
}

unsigned long CoreFoundationUtils::FileExistsAtPath(std::string path, bool& exists)
{
    // An empty path is refused, and exists is not set.
    if (path.empty()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFURLRef> url;
    unsigned long rc = makeFileURL(path, url);
    if (rc != 0) {
        return rc;
    }
    auto_cfref<CFErrorRef> error;
    // exists is set even when an error is filled in; the result is 0 whenever the URL could be
    // made.
    exists = CFURLResourceIsReachable(url, &error);
    if (error.get() != nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "CFURLResourceIsReachable error:%s", CFErrorToString(error).c_str());
    }
    return 0;
}

unsigned long CoreFoundationUtils::ParseFileToDict(std::string path, CFDictionaryRef& dict)
{
    if (path.empty()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFURLRef> url;
    if (makeFileURL(path, url) != 0) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    auto_cfref<CFDataRef> data;
    SInt32 errorCode = 0;
    // Reads the whole file into data; errorCode is only logged.
    if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url, &data, nullptr, nullptr, &errorCode)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFURLCreateDataAndPropertiesFromResource returned with error code: %d",
                      errorCode);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (data.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Could not get data from plist file.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    auto_cfref<CFStringRef> errorString;
    auto_cfref<CFPropertyListRef> plist(
        CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, &errorString));
    if (plist.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFPropertyListCreateFromXMLData returned NULL.");
        if (errorString.get() != nullptr)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFPropertyListCreateFromXMLData returned with error: %s",
                          CFStringToSTDString(errorString).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // An error string alongside a property list still counts as failure.
    if (errorString.get() != nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFPropertyListCreateFromXMLData returned with error: %s",
                      CFStringToSTDString(errorString).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Only a dictionary is accepted as the top-level object.
    if (CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpect plist type.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // detach hands the reference out of the wrapper, so the caller owns dict and must release it.
    dict = static_cast<CFDictionaryRef>(plist.detach());
    return 0;
}

unsigned long CoreFoundationUtils::WriteDictionaryToFile(const std::string& path, CFDictionaryRef dict)
{
    // A null dict or an empty path is refused before any file is touched.
    if (path.empty() || dict == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFURLRef> url;
    if (makeFileURL(path, url) != 0) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The dictionary is serialized as XML before writing.
    auto_cfref<CFDataRef> data(CFPropertyListCreateXMLData(kCFAllocatorDefault, dict));
    if (data.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFPropertyListCreateXMLData returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    SInt32 errorCode = 0;
    // Writes data to the file URL; errorCode is only logged.
    if (!CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &errorCode)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFURLWriteDataAndPropertiesToResource returned with error code: %d",
                      errorCode);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
