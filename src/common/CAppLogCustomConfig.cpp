// Placeholder so that the tree links; the real reader of the JSON file replaces it.
#include "CAppLogCustomConfig.h"

const CAppLogCustomConfig::ComponentRow CAppLogCustomConfig::sm_componentsList[] = {{"vpn_api", 13, 0}};
const size_t CAppLogCustomConfig::sm_componentsCount = 1;

CAppLogCustomConfig::CAppLogCustomConfig() {}
CAppLogCustomConfig::~CAppLogCustomConfig() {}
void CAppLogCustomConfig::initConfigurationMap() {}
unsigned long CAppLogCustomConfig::loadConfigurationFromFile(std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>&) { return 0; }
void CAppLogCustomConfig::logConfigurationMap() {}
CUST_LOG_COMPONENT CAppLogCustomConfig::GetComponentID(const std::string&) const { return 0; }
std::string CAppLogCustomConfig::GetComponentName(CUST_LOG_COMPONENT) const { return "unknown"; }
const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& CAppLogCustomConfig::GetConfiguration() const { return m_configuredLevels; }
unsigned long CAppLogCustomConfig::getConfigurationFilePath(std::string& out) const { out.clear(); return 0; }
unsigned long CAppLogCustomConfig::getConfigurationFileContents(std::string& out) const { out.clear(); return 0; }
