/*
 * Keeps a verbose-logging level for each component named in the static table below, starting from
 * the table's defaults and overlaying values from a JSON file. The constructor builds the name, id
 * and default maps from the table and then calls initConfigurationMap. That runs
 * loadConfigurationFromFile, which gets the text through getConfigurationFileContents and
 * getConfigurationFilePath and parses it with the Boost property tree. On success the resulting
 * map is logged; on any failure the configured levels revert to the defaults. A process-wide path
 * override, set by SetConfigurationFilePathForTesting, replaces the install-root path for every
 * later load.
 */
#include "CAppLogCustomConfig.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

// Each row gives the JSON key, the component id and the default level, and every default here is
// 0. The ids are not contiguous or sorted (13 is followed by 16, and 2 comes after 6). The
// constructor keys its maps by name and id, so row order does not matter. A repeated name or id
// would overwrite the earlier row's map entries.
const CAppLogCustomConfig::ComponentRow CAppLogCustomConfig::sm_componentsList[] = {
    {"vpn_ipsec_ikev2", 1, 0},
    {"vpn_android_ani", 4, 0},
    {"vpn_pbr", 5, 0},
    {"canopex_config", 6, 0},
    {"vpn_strap", 2, 0},
    {"vpn_network_env", 7, 0},
    {"vpn_curl", 8, 0},
    {"vpn_dtls_mtu", 3, 0},
    {"vpn_saml", 9, 0},
    {"vpn_state", 10, 0},
    {"web_helper", 11, 0},
    {"tq_local_policy", 12, 0},
    {"vpn_api", 13, 0},
    {"tq_profiles", 16, 0},
    {"shared_access_lock", 17, 0},
    {"vpn_proxy", 18, 0},
    {"file_watcher", 19, 0},
    {"vpn_downloader", 20, 0},
    {"vpn_ipc", 21, 0},
    {"virtual_adapter_mgr", 22, 0},
    {"virtual_adapter_hostbndq", 23, 0},
    {"virtual_adapter_ntwkbndq", 24, 0},
    {"vpn_plap", 25, 0},
    {"certificate", 26, 0},
};
// Derived from the array size, so adding a row updates the count; the table has 24 rows.
const size_t CAppLogCustomConfig::sm_componentsCount = sizeof(sm_componentsList) / sizeof(sm_componentsList[0]);

namespace {

// A function-local static exists before any constructor runs and is shared by all instances. An
// empty value selects the install-root path.
std::string& configurationFilePathOverride()
{
    static std::string path;
    return path;
}

}  // namespace

// The maps must be filled before initConfigurationMap, because loading copies m_defaultLevels and
// looks keys up in m_nameToId. Reversing the order would load against empty maps.
CAppLogCustomConfig::CAppLogCustomConfig()
{
    for (size_t i = 0; i < sm_componentsCount; ++i) {
        const ComponentRow& row = sm_componentsList[i];
        m_nameToId[row.name] = row.id;
        m_idToName[row.id] = row.name;
        m_defaultLevels[row.id] = row.defaultLevel;
    }
    initConfigurationMap();
}

CAppLogCustomConfig::~CAppLogCustomConfig() {}

void CAppLogCustomConfig::SetConfigurationFilePathForTesting(const std::string& path)
{
    configurationFilePathOverride() = path;
}

void CAppLogCustomConfig::initConfigurationMap()
{
    // Once any load has run, the map holds at least the table's 24 defaults and is never empty
    // again. A second call therefore never reloads the file.
    if (!m_configuredLevels.empty()) {
        return;
    }
    unsigned long result = loadConfigurationFromFile(m_configuredLevels);
    if (result == 0) {
        logConfigurationMap();
        return;
    }
    // A missing file is the normal case and is not logged here; every other failure is.
    if (result != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CAppLogCustomConfig::loadConfigurationFromFile",
                   static_cast<unsigned int>(result));
    }
    // On any error, entries already parsed into m_configuredLevels are discarded in favour of the
    // defaults.
    m_configuredLevels = m_defaultLevels;
}

unsigned long CAppLogCustomConfig::loadConfigurationFromFile(std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& out)
{
    // Starting from the defaults means a component absent from the file keeps its default level.
    out = m_defaultLevels;
    std::string contents;
    unsigned long result = getConfigurationFileContents(contents);
    if (result == APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Custom debug logging is disabled. Configuration json file is not present.");
        return result;
    }
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CAppLogCustomConfig::getConfigurationFileContents",
                   static_cast<unsigned int>(result));
        return result;
    }
    if (contents.empty()) {
        return 0;
    }
    try {
        std::istringstream stream(contents);
        boost::property_tree::ptree tree;
        // Malformed JSON makes read_json throw, which ends the whole load with
        // APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED.
        boost::property_tree::read_json(stream, tree);
        // Only top-level members are visited. If a key appears twice, the later one wins because
        // out is assigned again.
        for (const auto& member : tree) {
            auto found = m_nameToId.find(member.first);
            // An id of 0 counts as unknown, matching what GetComponentID returns for an unknown
            // name.
            if (found == m_nameToId.end() || found->second == 0) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Skipping entry because of unknown component: %s.",
                              member.first.c_str());
                continue;
            }
            // Numbers and strings of digits both arrive as text.
            int level = member.second.get_value<int>();
            // The unsigned cast turns negative values into huge ones, so this one comparison
            // accepts only 0 to 3. For example, -1 becomes 4294967295 and is rejected, while 2 is
            // stored.
            if (static_cast<unsigned int>(level) < 4) {
                out[found->second] = static_cast<CUST_LOG_LEVEL>(level);
            } else {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                              "Unexpected value for component \"%s\". Default value will be used.",
                              member.first.c_str());
                // Stores level 0, which equals every default in the table, rather than looking up
                // the row's default.
                out[found->second] = 0;
            }
        }
    } catch (const std::exception& error) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to parse configuration file (%s).", error.what());
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    return 0;
}

void CAppLogCustomConfig::logConfigurationMap()
{
    std::string text;
    // Walks the table rather than the map, so the output follows table order. An id missing from
    // the map prints as 0.
    for (size_t i = 0; i < sm_componentsCount; ++i) {
        auto level = m_configuredLevels.find(sm_componentsList[i].id);
        text += sm_componentsList[i].name;
        text += " : ";
        text += std::to_string(level == m_configuredLevels.end() ? 0 : level->second);
        text += "\n";
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Custom debug log configuration file found:\n%s", text.c_str());
}

CUST_LOG_COMPONENT CAppLogCustomConfig::GetComponentID(const std::string& name) const
{
    auto found = m_nameToId.find(name);
    // No row uses id 0, so 0 can only mean that the name is unknown.
    return found == m_nameToId.end() ? 0 : found->second;
}

std::string CAppLogCustomConfig::GetComponentName(CUST_LOG_COMPONENT id) const
{
    auto found = m_idToName.find(id);
    return found == m_idToName.end() ? "unknown" : found->second;
}

const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& CAppLogCustomConfig::GetConfiguration() const
{
    return m_configuredLevels;
}

unsigned long CAppLogCustomConfig::getConfigurationFilePath(std::string& out) const
{
    const std::string& overridden = configurationFilePathOverride();
    // Without an override, the path is the install root followed by "/debuglogconfig.json". The
    // function returns 0 on both branches.
    out = overridden.empty() ? std::string(VLM_INSTALL_ROOT) + "/" + "debuglogconfig.json" : overridden;
    return 0;
}

unsigned long CAppLogCustomConfig::getConfigurationFileContents(std::string& out) const
{
    // Cleared first so that out is empty on every failure return.
    out.clear();
    std::string path;
    getConfigurationFilePath(path);
    if (!fileExists(path)) {
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND;
    }
    if (!fileIsReadable(path)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "The configuration file for customizing debug logs is empty or is not readable.");
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE;
    }
    // Binary mode keeps the bytes exactly as stored, with no newline translation, before they
    // reach the JSON parser.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to open the configuration file for customizing debug logs.");
        return APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE;
    }
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return 0;
}
