// One preference file: the user file ".tivarel" in the user's hidden "vpn"
// folder, or the global file ".tivarel_global" in the VPN data folder. The
// object reads its file when it is made, holds the automatic values (last
// user names, default host and group, token type, thumbprints, proxy, the
// headend selection cache) and the user-controllable preferences, and
// rewrites the file on request. The local policy's caching restrictions keep
// single values out of the file.
//
// Every operation takes the object's recursive lock, so the object may be
// shared between threads. Callers that work on the current controllable set
// take getLock() first and hold it while they use the set.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "AutoPreferenceId.h"
#include "CManualLock.h"
#include "LocalTQPolicyInfo.h"
#include "NVAttributes.h"
#include "PreferenceInfo.h"
#include "PreferenceTypes.h"
#include "SDITokenType.h"

class Preference;
class SaxWriterIfc;

class UserPreferences : public NVAttributes {
public:
    // Reads the file of the scope (0 user, 1 global) of userName (the
    // current user when empty). restrictions are the local policy's
    // RestrictPrefCaching flags, indexed by option; missing flags count as
    // clear. A missing or unreadable file leaves the initial values.
    UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictions, const std::string& userName);
    virtual ~UserPreferences();

    UserPreferences(const UserPreferences&) = delete;
    UserPreferences& operator=(const UserPreferences&) = delete;

    // The folder (ending with "/") of the scope's file; with legacy, the
    // home folder itself for the user scope. Empty text (logged) when the
    // storage path is missing or the scope unknown.
    static std::string getPreferenceDir(PreferenceScope scope, const std::string& userName, bool legacy);

    // Writes the file with the current automatic values and the saved
    // controllable set, then takes the current automatic values as saved.
    // Does nothing while hasUpdates() is false. Failures are logged.
    void storeAutomaticPreferences();
    // Writes the file with the saved automatic values and the current
    // controllable set; true when nothing had to be written or the write
    // succeeded, which also takes the current set as saved.
    bool storeControllablePreferences();
    // Puts the saved automatic values back and clears hasUpdates().
    void clearPendingPreferences();

    // Adds one preference to the current controllable set; sets hasUpdates()
    // when the set takes it. The result carries no information.
    bool setControllablePreference(const std::string& name, const std::string& value,
                                   std::map<std::string, std::string>& attributes, const std::string& parentName);

    bool hasUpdates();
    void hasUpdates(bool updates);

    // The object's lock and the current controllable set; the set is valid
    // while the object lives and is used only under the lock.
    CManualLock& getLock() { return m_lock; }
    PreferenceInfo& getControllablePreferences() { return m_currentControllable; }

    // Automatic values. Getters return copies; setters mark a change (and a
    // restricted non-empty value, so that the next write purges it) in
    // hasUpdates(). The setters' results carry no information.
    std::string getDefaultUser();
    bool setDefaultUser(const std::string& value);
    std::string getDefaultSecondUser();
    bool setDefaultSecondUser(const std::string& value);
    std::string getDefaultHostName();
    bool setDefaultHostName(const std::string& value);
    std::string getDefaultHostAddress();
    bool setDefaultHostAddress(const std::string& value);
    std::string getDefaultGroup();
    bool setDefaultGroup(const std::string& value);
    std::string getProxyHost();
    bool setProxyHost(const std::string& value);
    std::string getProxyPort();
    bool setProxyPort(const std::string& value);
    ::SDITokenType getSDITokenType();
    bool setSDITokenType(::SDITokenType type);
    std::string getClientCertThumbprint();
    bool hasClientCertThumbprint();
    bool setClientCertThumbprint(const std::string& value);
    std::string getServerCertThumbprint();
    bool hasServerCertThumbprint();
    bool setServerCertThumbprint(const std::string& value);
    std::list<std::string> getMultiClientCertThumbprints();
    bool hasMultiClientCertThumbprints();
    bool setMultiClientCertThumbprints(const std::list<std::string>& thumbprints);
    std::string getAHSCacheXML();
    bool setAHSCacheXML(const std::string& value);

    // Only AutoPreferenceSelectionCache exists: other ids are logged and
    // give empty text, or GLOBAL_ERROR_UNEXPECTED from the setter.
    std::string getAutomaticPreferenceValue(AutoPreferenceId id);
    unsigned long setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value);

    // Token type names; unknown names and numbers are logged and give
    // SDITokenTypeNone or "none". An empty name gives SDITokenTypeNone.
    ::SDITokenType convertSDITokenType(const std::string& name);
    std::string convertSDITokenType(::SDITokenType type);

    // Element names of the file.
    static const std::string TivarelPreferences;
    static const std::string DefaultUser;
    static const std::string DefaultSecondUser;
    static const std::string DefaultHostName;
    static const std::string DefaultHost;  // older name of DefaultHostName; read, never written
    static const std::string DefaultHostAddress;
    static const std::string DefaultGroup;
    static const std::string ProxyHost;
    static const std::string ProxyPort;
    static const std::string SDITokenType;
    static const std::string NoSDIToken;
    static const std::string ClientCertThumbprint;
    static const std::string MultiClientCertThumbprints;
    static const std::string MultiClientCertThumbprintEntry;
    static const std::string ServerCertThumbprint;
    static const std::string HeadendSelectionCache;
    static const std::string ControllablePreferences;
    static const std::string TrueString;
    static const std::string FalseString;
    static const std::string GroupList;

protected:
    // Reads and parses the file (constructor only).
    void loadPreferences();
    // The file's text with the line ends dropped; empty when unreadable.
    std::string getPreferenceXml(const std::string& path);
    // Holds the span of the text from the first "<SelectionEntry" to the
    // last "SelectionEntry>" as the selection cache; no span keeps the cache.
    void extractAHSCache(const std::string& xml);
    void backupAutomaticPreferences();

    void StoreControllablePreference(SaxWriterIfc* writer, Preference* preference);
    void StoreAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value);

private:
    // Which restriction flags silence a value, as a mask over the options.
    enum RestrictionMask : uint32_t {
        RestrictUserNames = 0x2A,
        RestrictThumbprints = 0x2C,
        RestrictHostAndGroup = 0x20,
        RestrictSelectionCache = 0x30,
    };

    // Values read from the saved copies when the file is written.
    struct AutomaticValues {
        std::string defaultUser;
        std::string defaultSecondUser;
        std::string clientCertThumbprint;
        std::list<std::string> clientCertThumbprints;
        std::string serverCertThumbprint;
        std::string defaultHostName;
        std::string defaultHostAddress;
        std::string defaultGroup;
        std::string proxyHost;
        std::string proxyPort;
        std::string tokenType;
        std::string selectionCache;
    };

    bool isRestricted(uint32_t mask) const;
    bool isRestricted(RestrictPrefCachingOption option) const;
    bool setValue(std::string& held, const std::string& value, uint32_t mask);
    std::string savedValue(const std::string& name) const;
    AutomaticValues currentValues() const;
    AutomaticValues savedValues() const;
    // Writes the file; false (logged by the writer) on failure.
    bool writeFile(const AutomaticValues& values, const PreferenceInfo& controllable, const char* failedCallee,
                   unsigned long failedCode);

    bool m_hasUpdates;
    std::string m_defaultUser;
    std::string m_defaultSecondUser;
    std::string m_defaultHostName;
    std::string m_defaultHostAddress;
    std::string m_defaultGroup;
    std::string m_proxyHost;
    std::string m_proxyPort;
    std::string m_tokenType;
    std::string m_clientCertThumbprint;
    std::string m_serverCertThumbprint;
    std::string m_selectionCache;
    std::list<std::string> m_clientCertThumbprints;
    std::string m_fileName;
    std::string m_folder;
    std::map<std::string, ::SDITokenType> m_tokenTypeNames;
    std::map<std::string, std::string> m_savedValues;
    std::map<std::string, std::list<std::string>> m_savedLists;
    PreferenceInfo m_savedControllable;
    PreferenceInfo m_currentControllable;
    CManualLock m_lock;
    std::vector<bool> m_restrictions;
    PreferenceScope m_scope;
};
