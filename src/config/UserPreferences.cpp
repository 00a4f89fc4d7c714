/*
 * Loads and saves one preference file, either per user (".tivarel") or global (".tivarel_global").
 * The file holds automatic values such as default user, host, group, proxy, token type,
 * certificate thumbprints and the headend selection cache, plus a tree of controllable
 * preferences. Automatic values live in members, with a snapshot in m_savedValues and
 * m_savedLists; controllable ones live in a current and a saved PreferenceInfo. Setters change the
 * current side and raise m_hasUpdates. storeAutomaticPreferences writes current automatic values
 * with saved controllable ones, and storeControllablePreferences does the reverse, so each store
 * leaves the other half at its last saved state. One lock, m_lock, guards all state, and methods
 * already holding it take it again, so the code relies on the owning thread being able to re-enter
 * it.
 */
#include "UserPreferences.h"

#include <cstring>
#include <vector>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CStoragePath.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "QVNSaxParser.h"
#include "QVNSaxWriter.h"
#include "ReturnCodes.h"
#include "SecureString.h"
#include "SysUtils.h"
#include "XmlParser.h"
#include "XmlPrefMgr.h"

// Element names in the file. TivarelPreferences names the root element handed to the writer, and
// the rest name elements that writeFile emits; they also key m_savedValues and m_savedLists.
const std::string UserPreferences::TivarelPreferences = "TivarelPreferences";
const std::string UserPreferences::DefaultUser = "DefaultUser";
const std::string UserPreferences::DefaultSecondUser = "DefaultSecondUser";
const std::string UserPreferences::DefaultHostName = "DefaultHostName";
const std::string UserPreferences::DefaultHost = "DefaultHost";
const std::string UserPreferences::DefaultHostAddress = "DefaultHostAddress";
const std::string UserPreferences::DefaultGroup = "DefaultGroup";
const std::string UserPreferences::ProxyHost = "ProxyHost";
const std::string UserPreferences::ProxyPort = "ProxyPort";
const std::string UserPreferences::SDITokenType = "SDITokenType";
// A value, not an element name: the token-type text for no token, the starting m_tokenType, and
// the fallback of convertSDITokenType.
const std::string UserPreferences::NoSDIToken = "none";
const std::string UserPreferences::ClientCertThumbprint = "ClientCertificateThumbprint";
const std::string UserPreferences::MultiClientCertThumbprints = "MultipleClientCertificateThumbprints";
const std::string UserPreferences::MultiClientCertThumbprintEntry = "Thumbprint";
const std::string UserPreferences::ServerCertThumbprint = "ServerCertificateThumbprint";
const std::string UserPreferences::HeadendSelectionCache = "HeadendSelectionCache";
const std::string UserPreferences::ControllablePreferences = "ControllablePreferences";
const std::string UserPreferences::TrueString = "true";
const std::string UserPreferences::FalseString = "false";
const std::string UserPreferences::GroupList = "group_list";

namespace {

// Name that extractAHSCache searches for in the raw file text to cut out the selection cache.
const char* const kSelectionEntry = "SelectionEntry";

// The text up to its first zero character.
std::string untilZero(const std::string& text)
{
    // c_str ends at the first zero byte, so "ab\0cd" (length 5) becomes "ab". setValue passes
    // every incoming value through here.
    return std::string(text.c_str());
}

}  // namespace

UserPreferences::UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictions,
                                 const std::string& userName)
    : m_hasUpdates(false),
      m_tokenType(NoSDIToken),
      m_tokenTypeNames{{"none", SDITokenTypeNone}, {"hardware", SDITokenTypeHardware},
                       {"software", SDITokenTypeSoftware}},
      m_lock(500),
      m_restrictions(restrictions),
      m_scope(scope)
{
    // Pads a short restriction vector with false, or cuts a long one, so every option below
    // RESTRICT_PREF_CACHING_OPTION_COUNT has an entry; padded entries mean unrestricted.
    m_restrictions.resize(RESTRICT_PREF_CACHING_OPTION_COUNT, false);

    // Any other scope leaves the file name empty, and getPreferenceDir then returns an empty
    // folder, so nothing is loaded.
    if (scope == PreferenceScopeUser)
        m_fileName = ".tivarel";
    else if (scope == PreferenceScopeGlobal)
        m_fileName = ".tivarel_global";

    m_folder = getPreferenceDir(scope, userName, false);
    // The current folder wins unless its file is missing and the legacy folder holds one. With
    // neither file present the current folder stays, so the next write creates the file there.
    if (!m_folder.empty() && !fileExists(m_folder + m_fileName)) {
        // An older release kept the user file directly in the home folder.
        const std::string legacyFolder = getPreferenceDir(scope, userName, true);
        if (!legacyFolder.empty() && fileExists(legacyFolder + m_fileName))
            m_folder = legacyFolder;
    }

    m_savedControllable.setPreferencesType(scope);
    m_currentControllable.setPreferencesType(scope);

    // Without a folder nothing is read, and every value keeps its constructor default, such as
    // token type "none".
    if (!m_folder.empty()) {
        loadPreferences();
    } else {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "UserPreferences::getPreferenceDir", GLOBAL_ERROR_UNEXPECTED,
                       "Preferences directory not found");
    }
}

UserPreferences::~UserPreferences()
{
    // The user names and each saved copy are reset through SecureString before the members are
    // destroyed.
    SecureString<std::string>::Reset(m_defaultUser);
    SecureString<std::string>::Reset(m_defaultSecondUser);
    for (auto& entry : m_savedValues)
        SecureString<std::string>::Reset(entry.second);
}

std::string UserPreferences::getPreferenceDir(PreferenceScope scope, const std::string& userName, bool legacy)
{
    // Returns empty when no storage-path instance exists or the scope is neither user nor global.
    // The legacy flag is passed through unchanged to ask for the older location.
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (storagePath.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    if (scope != PreferenceScopeUser && scope != PreferenceScopeGlobal) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported preference scope while getting directory");
        return std::string();
    }
    return storagePath->GetPreferencePath(scope == PreferenceScopeUser, PREFERENCE_SUBPATH_VPN, userName, legacy);
}

void UserPreferences::loadPreferences()
{
    // Holds m_lock across the whole load; extractAHSCache and backupAutomaticPreferences take it
    // again inside.
    CManualLockGuard guard(m_lock);
    const std::string path = m_folder + m_fileName;
    SecureString<std::string> xml(getPreferenceXml(path));
    const std::string& text = xml;
    // A missing, unreadable or empty file leaves every value and the snapshot as they were.
    if (text.empty())
        return;

    // XmlPrefMgr is bound to this object and receives the parse events; a parse result of 0 means
    // success.
    XmlPrefMgr reader(*this);
    XmlParser parser(&reader, true);
    if (parser.parseXml(text) != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "loadPreferences", GLOBAL_ERROR_UNEXPECTED,
                       "Unable to parse preference xml file <%s>.", path.c_str());
        return;
    }
    // Order matters. The cache is cut from the raw text after parsing, and only then is the
    // snapshot taken, so the snapshot includes the cache. m_hasUpdates is cleared last because
    // freshly loaded values are not pending changes.
    extractAHSCache(text);
    backupAutomaticPreferences();
    m_savedControllable.deepCopy(m_currentControllable);
    m_hasUpdates = false;
}

std::string UserPreferences::getPreferenceXml(const std::string& path)
{
    if (!fileIsReadable(path))
        return std::string();

    // Read as every XML file is: a regular file up to the size of any
    // document the program reads.
    std::vector<unsigned char> bytes;
    if (QVNSaxParser::ReadDocumentFile(path, bytes) != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error reading file %s.", path.c_str());
        return std::string();
    }
    // The line ends go, with the carriage return of a line end written as
    // CR LF; the bytes read are wiped once their text is taken.
    size_t kept = 0;
    // Compacts in place, and kept never passes i. For example, "<a>\r\n<b/>\n" becomes "<a><b/>":
    // each "\n" goes, and so does a "\r" that is followed by "\n" or ends the data, while a lone
    // "\r" inside the text is kept.
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool lineEnd = bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] == '\n'));
        if (!lineEnd)
            bytes[kept++] = bytes[i];
    }
    // Only the first kept bytes form the text. The whole vector, including the tail left behind by
    // compaction, is zeroed afterwards.
    SecureString<std::string> text(reinterpret_cast<const char*>(bytes.data()), kept);
    if (!bytes.empty())
        SecureZeroBytes(bytes.data(), bytes.size());
    return static_cast<const std::string&>(text);
}

void UserPreferences::extractAHSCache(const std::string& xml)
{
    // Cuts from one character before the first name to one character after the last. For
    // "<c><SelectionEntry>x</SelectionEntry></c>", first is 4, begin is 3 and end is 22+14+1 = 37,
    // giving "<SelectionEntry>x</SelectionEntry>".
    const size_t nameLength = std::strlen(kSelectionEntry);
    const size_t first = xml.find(kSelectionEntry);
    // A name at index 0 has no character before it to start from, so nothing is cut and the cache
    // keeps its old value.
    if (first == std::string::npos || first == 0)
        return;
    const size_t last = xml.rfind(kSelectionEntry);
    const size_t begin = first - 1;
    size_t end = last + nameLength + 1;  // one past the character after the last name
    // Clamps when the last name ends at, or one character before, the end of the text.
    if (end > xml.length())
        end = xml.length();

    CManualLockGuard guard(m_lock);
    m_selectionCache = xml.substr(begin, end - begin);
}

void UserPreferences::backupAutomaticPreferences()
{
    // Wipes the previous snapshot, then stores eleven values and the thumbprint list.
    // clearPendingPreferences and savedValues read this snapshot back.
    CManualLockGuard guard(m_lock);
    for (auto& entry : m_savedValues)
        SecureString<std::string>::Reset(entry.second);
    m_savedValues.clear();
    m_savedValues[DefaultUser] = m_defaultUser;
    m_savedValues[DefaultSecondUser] = m_defaultSecondUser;
    m_savedValues[DefaultHostName] = m_defaultHostName;
    m_savedValues[DefaultHostAddress] = m_defaultHostAddress;
    m_savedValues[DefaultGroup] = m_defaultGroup;
    m_savedValues[ProxyHost] = m_proxyHost;
    m_savedValues[ProxyPort] = m_proxyPort;
    m_savedValues[SDITokenType] = m_tokenType;
    m_savedValues[ClientCertThumbprint] = m_clientCertThumbprint;
    m_savedValues[ServerCertThumbprint] = m_serverCertThumbprint;
    m_savedValues[HeadendSelectionCache] = m_selectionCache;
    m_savedLists[MultiClientCertThumbprints] = m_clientCertThumbprints;
}

void UserPreferences::clearPendingPreferences()
{
    CManualLockGuard guard(m_lock);
    // Restores every automatic value from the snapshot. A key absent from it, as before any load,
    // gives an empty string. The controllable sets are not touched.
    m_defaultUser = savedValue(DefaultUser);
    m_defaultSecondUser = savedValue(DefaultSecondUser);
    m_defaultHostName = savedValue(DefaultHostName);
    m_defaultHostAddress = savedValue(DefaultHostAddress);
    m_defaultGroup = savedValue(DefaultGroup);
    m_proxyHost = savedValue(ProxyHost);
    m_proxyPort = savedValue(ProxyPort);
    m_tokenType = savedValue(SDITokenType);
    m_clientCertThumbprint = savedValue(ClientCertThumbprint);
    m_serverCertThumbprint = savedValue(ServerCertThumbprint);
    m_selectionCache = savedValue(HeadendSelectionCache);
    auto list = m_savedLists.find(MultiClientCertThumbprints);
    m_clientCertThumbprints = list != m_savedLists.end() ? list->second : std::list<std::string>();
    m_hasUpdates = false;
}

std::string UserPreferences::savedValue(const std::string& name) const
{
    auto found = m_savedValues.find(name);
    return found != m_savedValues.end() ? found->second : std::string();
}

UserPreferences::AutomaticValues UserPreferences::currentValues() const
{
    // Reads members without locking; both callers already hold m_lock.
    AutomaticValues values;
    values.defaultUser = m_defaultUser;
    values.defaultSecondUser = m_defaultSecondUser;
    values.clientCertThumbprint = m_clientCertThumbprint;
    values.clientCertThumbprints = m_clientCertThumbprints;
    values.serverCertThumbprint = m_serverCertThumbprint;
    values.defaultHostName = m_defaultHostName;
    values.defaultHostAddress = m_defaultHostAddress;
    values.defaultGroup = m_defaultGroup;
    values.proxyHost = m_proxyHost;
    values.proxyPort = m_proxyPort;
    values.tokenType = m_tokenType;
    values.selectionCache = m_selectionCache;
    return values;
}

UserPreferences::AutomaticValues UserPreferences::savedValues() const
{
    AutomaticValues values;
    values.defaultUser = savedValue(DefaultUser);
    values.defaultSecondUser = savedValue(DefaultSecondUser);
    values.clientCertThumbprint = savedValue(ClientCertThumbprint);
    auto list = m_savedLists.find(MultiClientCertThumbprints);
    if (list != m_savedLists.end())
        values.clientCertThumbprints = list->second;
    values.defaultHostName = savedValue(DefaultHostName);
    values.defaultHostAddress = savedValue(DefaultHostAddress);
    values.defaultGroup = savedValue(DefaultGroup);
    values.proxyHost = savedValue(ProxyHost);
    values.proxyPort = savedValue(ProxyPort);
    values.tokenType = savedValue(SDITokenType);
    // These two are always written from the values held now.
    values.serverCertThumbprint = m_serverCertThumbprint;
    values.selectionCache = m_selectionCache;
    return values;
}

void UserPreferences::storeAutomaticPreferences()
{
    CManualLockGuard guard(m_lock);
    // Nothing is written when there are no pending updates.
    if (!m_hasUpdates)
        return;
    // Current automatic values go out with the saved controllable set, so unsaved controllable
    // edits stay out of the file. Because failedCode is 0, a failed write is logged with the
    // writer's own code.
    writeFile(currentValues(), m_savedControllable, "QVNSaxWriter::writeDocument", 0);
    backupAutomaticPreferences();
}

bool UserPreferences::storeControllablePreferences()
{
    CManualLockGuard guard(m_lock);
    if (!m_hasUpdates)
        return true;
    // Saved automatic values go out with the current controllable set. After a failed write, false
    // is returned before the saved controllable set is updated.
    if (!writeFile(savedValues(), m_currentControllable, "UserPreferences::storePreferences",
                   GLOBAL_ERROR_UNEXPECTED))
        return false;
    m_savedControllable.deepCopy(m_currentControllable);
    return true;
}

bool UserPreferences::writeFile(const AutomaticValues& values, const PreferenceInfo& controllable,
                                const char* failedCallee, unsigned long failedCode)
{
    // The writer targets m_folder plus m_fileName, with TivarelPreferences as the root element.
    QVNSaxWriter writer(m_folder, m_fileName, TivarelPreferences);
    if (m_scope == PreferenceScopeUser)
        writer.setFileMode(0600);  // user names and thumbprints stay private
    writer.startDocument(nullptr);

    // Restrictions nest. ALL drops every automatic value, CREDENTIALS_AND_THUMBPRINTS drops user
    // names and thumbprints together, and each narrower option drops just its own group. Host,
    // group, proxy and token type are written unless ALL is set.
    if (isRestricted(RESTRICT_PREF_CACHING_ALL)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Local policy setting restricts caching preference information.");
    } else {
        if (isRestricted(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Local policy setting restricts caching user names, certificates thumbprint preference "
                          "information.");
        } else {
            if (isRestricted(RESTRICT_PREF_CACHING_CREDENTIALS)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Local policy setting restricts caching user names preference information.");
            } else {
                StoreAttribute(&writer, DefaultUser, values.defaultUser);
                StoreAttribute(&writer, DefaultSecondUser, values.defaultSecondUser);
            }
            if (isRestricted(RESTRICT_PREF_CACHING_THUMBPRINTS)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Local policy setting restricts caching certificates thumbprint preference "
                              "information.");
            } else {
                StoreAttribute(&writer, ClientCertThumbprint, values.clientCertThumbprint);
                // The wrapper element is written even when the list is empty, with one Thumbprint
                // element inside per entry.
                writer.startElement(MultiClientCertThumbprints, nullptr);
                for (const std::string& thumbprint : values.clientCertThumbprints)
                    StoreAttribute(&writer, MultiClientCertThumbprintEntry, thumbprint);
                writer.endElement(MultiClientCertThumbprints);
                StoreAttribute(&writer, ServerCertThumbprint, values.serverCertThumbprint);
            }
        }
        StoreAttribute(&writer, DefaultHostName, values.defaultHostName);
        StoreAttribute(&writer, DefaultHostAddress, values.defaultHostAddress);
        StoreAttribute(&writer, DefaultGroup, values.defaultGroup);
        StoreAttribute(&writer, ProxyHost, values.proxyHost);
        StoreAttribute(&writer, ProxyPort, values.proxyPort);
        StoreAttribute(&writer, SDITokenType, values.tokenType);
        if (isRestricted(RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Local policy setting restricts caching automatic headend selection information.");
        } else if (!values.selectionCache.empty()) {
            StoreAttribute(&writer, HeadendSelectionCache, values.selectionCache);
        }
    }

    // The controllable section is written whatever the restrictions, with null entries skipped.
    writer.startElement(ControllablePreferences, nullptr);
    for (Preference* preference : controllable.getListPreferences()) {
        if (preference != nullptr)
            StoreControllablePreference(&writer, preference);
    }
    writer.endElement(ControllablePreferences);

    writer.endDocument();
    const unsigned long rc = writer.writeDocument();
    if (rc != 0) {
        // Logs failedCode when it is non-zero, otherwise the writer's code. For example,
        // storeControllablePreferences passes GLOBAL_ERROR_UNEXPECTED, which replaces the writer's
        // code in the log.
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, failedCallee,
                       static_cast<unsigned int>(failedCode != 0 ? failedCode : rc),
                       "Write of user preferences failed.");
        return false;
    }
    return true;
}

void UserPreferences::StoreControllablePreference(SaxWriterIfc* writer, Preference* preference)
{
    // The element name comes from the preference id. Children are written inside before the
    // element closes, so the file mirrors the preference tree at any depth.
    const std::string name = PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId());
    writer->startElement(name, nullptr);
    writer->characters(preference->getPreferenceValue());
    for (Preference* child : preference->getChildren()) {
        if (child != nullptr)
            StoreControllablePreference(writer, child);
    }
    writer->endElement(name);
}

void UserPreferences::StoreAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value)
{
    // An empty value still produces an element, with empty text.
    writer->startElement(name, nullptr);
    writer->characters(value);
    writer->endElement(name);
}

bool UserPreferences::setControllablePreference(const std::string& name, const std::string& value,
                                                std::map<std::string, std::string>& attributes,
                                                const std::string& parentName)
{
    CManualLockGuard guard(m_lock);
    // Only an added preference counts as an update; a refused one leaves m_hasUpdates as it was.
    const bool added = m_currentControllable.addNewPreference(name, value, attributes, parentName);
    if (added)
        m_hasUpdates = true;
    return added;
}

bool UserPreferences::hasUpdates()
{
    CManualLockGuard guard(m_lock);
    return m_hasUpdates;
}

void UserPreferences::hasUpdates(bool updates)
{
    CManualLockGuard guard(m_lock);
    m_hasUpdates = updates;
}

bool UserPreferences::isRestricted(RestrictPrefCachingOption option) const
{
    const size_t index = static_cast<size_t>(option);
    // An option past the end of the vector counts as unrestricted.
    return index < m_restrictions.size() && m_restrictions[index];
}

bool UserPreferences::isRestricted(uint32_t mask) const
{
    // Bit i of mask tests restriction i, for the first 32 options only. For example, mask 0x5 is
    // restricted when option 0 or option 2 is set.
    for (size_t option = 0; option < m_restrictions.size() && option < 32; ++option) {
        if ((mask & (1u << option)) != 0 && m_restrictions[option])
            return true;
    }
    return false;
}

// Cuts value at its first zero byte, then stores it and marks an update if it differs. When mask
// is restricted, a non-empty value marks an update even if unchanged, so the next store writes the
// file instead of returning early. Always returns true. With held "abc" and value "abc" and no
// restriction, nothing changes.
bool UserPreferences::setValue(std::string& held, const std::string& value, uint32_t mask)
{
    CManualLockGuard guard(m_lock);
    const std::string text = untilZero(value);
    if (isRestricted(mask) && !text.empty())
        m_hasUpdates = true;
    if (text != held) {
        m_hasUpdates = true;
        held = text;
    }
    return true;
}

std::string UserPreferences::getDefaultUser()
{
    // Each getter returns a copy taken under m_lock.
    CManualLockGuard guard(m_lock);
    return m_defaultUser;
}

bool UserPreferences::setDefaultUser(const std::string& value)
{
    return setValue(m_defaultUser, value, RestrictUserNames);
}

std::string UserPreferences::getDefaultSecondUser()
{
    CManualLockGuard guard(m_lock);
    return m_defaultSecondUser;
}

bool UserPreferences::setDefaultSecondUser(const std::string& value)
{
    return setValue(m_defaultSecondUser, value, RestrictUserNames);
}

std::string UserPreferences::getDefaultHostName()
{
    CManualLockGuard guard(m_lock);
    return m_defaultHostName;
}

bool UserPreferences::setDefaultHostName(const std::string& value)
{
    return setValue(m_defaultHostName, value, RestrictHostAndGroup);
}

std::string UserPreferences::getDefaultHostAddress()
{
    CManualLockGuard guard(m_lock);
    return m_defaultHostAddress;
}

bool UserPreferences::setDefaultHostAddress(const std::string& value)
{
    return setValue(m_defaultHostAddress, value, RestrictHostAndGroup);
}

std::string UserPreferences::getDefaultGroup()
{
    CManualLockGuard guard(m_lock);
    return m_defaultGroup;
}

bool UserPreferences::setDefaultGroup(const std::string& value)
{
    return setValue(m_defaultGroup, value, RestrictHostAndGroup);
}

std::string UserPreferences::getProxyHost()
{
    CManualLockGuard guard(m_lock);
    return m_proxyHost;
}

bool UserPreferences::setProxyHost(const std::string& value)
{
    return setValue(m_proxyHost, value, RestrictHostAndGroup);
}

std::string UserPreferences::getProxyPort()
{
    CManualLockGuard guard(m_lock);
    return m_proxyPort;
}

bool UserPreferences::setProxyPort(const std::string& value)
{
    return setValue(m_proxyPort, value, RestrictHostAndGroup);
}

::SDITokenType UserPreferences::getSDITokenType()
{
    CManualLockGuard guard(m_lock);
    // Turns the stored text back into the enum; empty or unknown text gives SDITokenTypeNone.
    return convertSDITokenType(m_tokenType);
}

bool UserPreferences::setSDITokenType(::SDITokenType type)
{
    CManualLockGuard guard(m_lock);
    // Converts the enum to its name, such as SDITokenTypeHardware to "hardware", then calls
    // setValue, which takes m_lock a second time.
    return setValue(m_tokenType, convertSDITokenType(type), RestrictHostAndGroup);
}

std::string UserPreferences::getClientCertThumbprint()
{
    CManualLockGuard guard(m_lock);
    return m_clientCertThumbprint;
}

bool UserPreferences::hasClientCertThumbprint()
{
    CManualLockGuard guard(m_lock);
    return !m_clientCertThumbprint.empty();
}

bool UserPreferences::setClientCertThumbprint(const std::string& value)
{
    return setValue(m_clientCertThumbprint, value, RestrictThumbprints);
}

std::string UserPreferences::getServerCertThumbprint()
{
    CManualLockGuard guard(m_lock);
    return m_serverCertThumbprint;
}

bool UserPreferences::hasServerCertThumbprint()
{
    CManualLockGuard guard(m_lock);
    return !m_serverCertThumbprint.empty();
}

bool UserPreferences::setServerCertThumbprint(const std::string& value)
{
    return setValue(m_serverCertThumbprint, value, RestrictThumbprints);
}

std::list<std::string> UserPreferences::getMultiClientCertThumbprints()
{
    CManualLockGuard guard(m_lock);
    return m_clientCertThumbprints;
}

bool UserPreferences::hasMultiClientCertThumbprints()
{
    CManualLockGuard guard(m_lock);
    return !m_clientCertThumbprints.empty();
}

bool UserPreferences::setMultiClientCertThumbprints(const std::list<std::string>& thumbprints)
{
    CManualLockGuard guard(m_lock);
    // Same update rule as setValue, except that the list is stored as given, without cutting at
    // zero bytes.
    if (isRestricted(static_cast<uint32_t>(RestrictThumbprints)) && !thumbprints.empty())
        m_hasUpdates = true;
    if (thumbprints != m_clientCertThumbprints) {
        m_hasUpdates = true;
        m_clientCertThumbprints = thumbprints;
    }
    return true;
}

std::string UserPreferences::getAHSCacheXML()
{
    CManualLockGuard guard(m_lock);
    return m_selectionCache;
}

bool UserPreferences::setAHSCacheXML(const std::string& value)
{
    return setValue(m_selectionCache, value, RestrictSelectionCache);
}

std::string UserPreferences::getAutomaticPreferenceValue(AutoPreferenceId id)
{
    // Only the selection cache has an id here; any other id is logged and gives empty text.
    if (id == AutoPreferenceSelectionCache)
        return getAHSCacheXML();
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "prefId '%u' not defined", static_cast<unsigned int>(id));
    return std::string();
}

unsigned long UserPreferences::setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value)
{
    if (id == AutoPreferenceSelectionCache) {
        // setAHSCacheXML always returns true, so this path returns 0, and only an unknown id gives
        // GLOBAL_ERROR_UNEXPECTED.
        setAHSCacheXML(value);
        return 0;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "prefId '%u' not defined", static_cast<unsigned int>(id));
    return GLOBAL_ERROR_UNEXPECTED;
}

::SDITokenType UserPreferences::convertSDITokenType(const std::string& name)
{
    // Empty text means no token and is not logged. The map lookup is exact and case-sensitive, so
    // "Hardware" is logged as invalid and gives SDITokenTypeNone.
    if (name.empty())
        return SDITokenTypeNone;
    auto found = m_tokenTypeNames.find(name);
    if (found != m_tokenTypeNames.end())
        return found->second;
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "convertSDITokenType", GLOBAL_ERROR_UNEXPECTED,
                   "Invalid sdi token - %s", name.c_str());
    return SDITokenTypeNone;
}

std::string UserPreferences::convertSDITokenType(::SDITokenType type)
{
    // Reverse lookup over the three names. A value outside them, such as 7, is logged and gives
    // "none".
    for (const auto& entry : m_tokenTypeNames) {
        if (entry.second == type)
            return entry.first;
    }
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "convertSDITokenType", GLOBAL_ERROR_UNEXPECTED,
                   "Invalid sdi type - %u", static_cast<unsigned int>(type));
    return NoSDIToken;
}
