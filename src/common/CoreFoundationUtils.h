// Static helpers between CoreFoundation objects and standard types, time
// stamps, the user's language, property-list files and path reachability.
// Every helper is stateless and may run on any thread; objects it creates
// belong to the caller. Results are 0 or a GLOBAL_ERROR_* code; failures are
// logged with importance 'E' unless noted.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <list>
#include <string>
#include <vector>

#include "CoreFoundation.h"
#include "auto_cfref.h"

class CoreFoundationUtils {
public:
    // ---- from CoreFoundation
    // target is cleared; a null string gives 0 and "". The string's direct
    // text is taken when offered, else it is converted into a buffer of
    // bufferSize bytes: GLOBAL_ERROR_UNEXPECTED (target "") when it does not fit.
    static unsigned long CFStringToSTDString(CFStringRef source, std::string& target, unsigned int bufferSize);
    // The same with a 1024-byte buffer; "" on failure.
    static std::string CFStringToSTDString(CFStringRef source);
    // target 0 first; GLOBAL_ERROR_BAD_PARAMETER for null or a value that is
    // not a 32-bit (64-bit) integer (target stays 0).
    static unsigned long CFNumberToUnsignedInt(CFNumberRef source, unsigned int& target);
    static unsigned long CFNumberToUnsignedLong(CFNumberRef source, unsigned long& target);
    // GLOBAL_ERROR_BAD_PARAMETER for null; else the vector holds the bytes.
    static unsigned long CFDataToVector(CFDataRef source, std::vector<unsigned char>& target);
    // Copies up to 128 bytes to the start of the storage (the rest is kept);
    // GLOBAL_ERROR_BAD_PARAMETER for null or more than 128 bytes.
    static unsigned long CFDataToSockaddr(CFDataRef source, sockaddr_storage& target);
    // Exactly 4 bytes in the machine's order; else GLOBAL_ERROR_BAD_PARAMETER.
    static unsigned long CFDataToSocket(CFDataRef source, int& target);

    static unsigned long ConvertCFTypeToNativeType(CFStringRef source, std::string& target);
    static unsigned long ConvertCFTypeToNativeType(CFNumberRef source, unsigned int& target);
    static unsigned long ConvertCFTypeToNativeType(CFNumberRef source, unsigned long& target);
    static unsigned long ConvertCFTypeToNativeType(CFDataRef source, std::vector<unsigned char>& target);
    static unsigned long ConvertCFTypeToNativeType(CFDataRef source, sockaddr_storage& target);
    static unsigned long ConvertCFTypeToNativeType(CFDataRef source, int& target);

    // ---- to CoreFoundation (the caller owns the new object)
    // GLOBAL_ERROR_UNEXPECTED when the text (up to its first NUL) is not valid UTF-8.
    static unsigned long STDStringToCFString(std::string source, CFStringRef& target);
    static unsigned long UnsignedIntToCFNumber(unsigned int source, CFNumberRef& target);
    static unsigned long UnsignedLongToCFNumber(unsigned long source, CFNumberRef& target);
    // GLOBAL_ERROR_BAD_PARAMETER for an empty vector.
    static unsigned long VectorToCFData(std::vector<unsigned char> source, CFDataRef& target);
    // Data of the 16 bytes of the address record.
    static unsigned long SockaddrToCFData(sockaddr source, CFDataRef& target);
    // Data of the descriptor's 4 bytes.
    static unsigned long SocketToCFData(int source, CFDataRef& target);

    static unsigned long ConvertNativeTypeToCFType(std::string source, CFStringRef& target);
    static unsigned long ConvertNativeTypeToCFType(unsigned int source, CFNumberRef& target);
    static unsigned long ConvertNativeTypeToCFType(unsigned long source, CFNumberRef& target);
    static unsigned long ConvertNativeTypeToCFType(std::vector<unsigned char> source, CFDataRef& target);
    static unsigned long ConvertNativeTypeToCFType(sockaddr source, CFDataRef& target);
    static unsigned long ConvertNativeTypeToCFType(int source, CFDataRef& target);

    // ---- other helpers
    // "Error occurred. Domain: <d> Code: 0x<hex>Description: <text>"; "" for null.
    static std::string CFErrorToString(CFErrorRef error);
    // A new mutable array of new strings in list order into the holder.
    // GLOBAL_ERROR_BAD_PARAMETER for an empty list; GLOBAL_ERROR_MEMALLOC_FAILED
    // when an object cannot be made (strings appended so far stay).
    static unsigned long CFArrayCreateWithSTDStringList(const std::list<std::string>& list,
                                                        auto_cfref<CFMutableArrayRef>& array);
    // The local time now plus offset seconds in format (null: "MM-dd-yy
    // HH:mm:ss:SSS"); GLOBAL_ERROR_MEMALLOC_FAILED when nothing is produced.
    static unsigned long GetCurrentTime(auto_cfref<CFStringRef>& timeStamp, CFStringRef format, int offsetSeconds);
    // Orders two time stamps of the default format; GLOBAL_ERROR_MEMALLOC_FAILED
    // when either does not parse.
    static unsigned long CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& result);
    // Lower-case language code of the current locale, with "-" and the
    // country when it has one (en-us); GLOBAL_ERROR_UNEXPECTED when unknown.
    static unsigned long GetLangCode(std::string& langCode);
    // A copy of the first preferred language; GLOBAL_ERROR_UNEXPECTED when none.
    static unsigned long GetPreferredLanguage(auto_cfref<CFStringRef>& language);
    // Splits "ipsec://[first[:second]@]address": address gets what follows the
    // first '@' (or everything after the scheme); second is left unchanged when
    // there is no ':'. GLOBAL_ERROR_UNEXPECTED without "ipsec://".
    static unsigned long ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& address,
                                                                  std::string& first, std::string& second);
    // exists tells whether the path is reachable; GLOBAL_ERROR_BAD_PARAMETER
    // for an empty path. An unreachable path is logged with importance 'I'.
    static unsigned long FileExistsAtPath(std::string path, bool& exists);
    // Reads a property-list file whose top object is a dictionary; on success
    // dict holds one count owned by the caller, on failure it is untouched.
    // GLOBAL_ERROR_BAD_PARAMETER for an empty path, else GLOBAL_ERROR_UNEXPECTED.
    static unsigned long ParseFileToDict(std::string path, CFDictionaryRef& dict);
    // Replaces the file with the dictionary as an XML property list.
    // GLOBAL_ERROR_BAD_PARAMETER for an empty path or null dictionary, else
    // GLOBAL_ERROR_UNEXPECTED on failure.
    static unsigned long WriteDictionaryToFile(const std::string& path, CFDictionaryRef dict);
};
