/*
 * Static tables map each numeric log message id to a row of a name, a number and a format text.
 * The rows sit in fourteen arrays, each covering a contiguous run of ids from a fixed first id, so
 * a row's id is that first id plus its position in the array. getTables gathers the arrays once
 * into a static list of sets with their first ids and row counts. GetLogMessage searches that list
 * for the set whose range holds an id and falls back to a default row. Inserting or reordering
 * rows therefore renumbers every later row of the same set.
 */
#include "CLoggingMessages.h"

// Rows of the product's other programs are kept so that every id stays in
// place; this program writes them never, so their formats are plain "%s".

namespace {

// Ids 0 to 3. The debug, return-code and verbose rows at 1, 2 and 3 are the base shapes that the
// 101, 201 and 301 sets repeat with process or thread ids put in front.
const LogMessageRow kSet0[] = {
    {"MID_UNKNOWN", 5, "%s"},
    {"MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE", 7, "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE", 7, "[CLL=%d][%s] %s:%d(%s) %s"},
};

// Ids 101 to 103, lining up with 1 to 3 of the first set. Each format puts the process id first,
// so callers pass it before the fields of the matching base row.
const LogMessageRow kSet101[] = {
    {"MID_DEBUG_MESSAGE_WITH_PID", 7, "[PID=%d]\nFunction: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE_WITH_PID", 7, "[PID=%d]\nFunction: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE_WITH_PID", 7, "[PID=%d CLL=%d][%s] %s:%d(%s) %s"},
};

// Ids 201 to 203: the same three rows with a thread id first, lining up with 1 to 3 once 200 is
// subtracted.
const LogMessageRow kSet201[] = {
    {"MID_DEBUG_MESSAGE_WITH_TID", 7, "[TID=%d]\nFunction: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE_WITH_TID", 7, "[TID=%d]\nFunction: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE_WITH_TID", 7, "[TID=%d CLL=%d][%s] %s:%d(%s) %s"},
};

// Ids 301 to 303, with the thread id before the process id; the arguments must follow that order.
const LogMessageRow kSet301[] = {
    {"MID_DEBUG_MESSAGE_WITH_TID_PID", 7, "[TID=%d PID=%d]\nFunction: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE_WITH_TID_PID", 7, "[TID=%d PID=%d]\nFunction: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE_WITH_TID_PID", 7, "[TID=%d PID=%d CLL=%d][%s] %s:%d(%s) %s"},
};

// Ids 400 to 405; every format is a bare %s, so the caller supplies the whole text.
const LogMessageRow kSet400[] = {
    {"MID_IPSEC_OSAL_CALLBACK", 7, "%s"},
    {"MID_IPSEC_IKEV2_MY_DH_KEYS", 5, "%s"},
    {"MID_IPSEC_IKEV2_PEER_DH_KEYS", 5, "%s"},
    {"MID_IPSEC_IKEV2_CRYPTO_KEYS", 5, "%s"},
    {"MID_IPSEC_ESP_CRYPTO_KEYS", 5, "%s"},
    {"MID_IPSEC_DUMP_BYTES", 5, "%s"},
};

// Ids 2000 to 2161, 162 rows. Nearly every format is a bare %s. Among the rows with their own
// text, 2005 takes no arguments and 2006 takes one integer. A row added anywhere but at the end
// shifts every following id in this set. The set ends well below 3000, so appending keeps it clear
// of the next set.
const LogMessageRow kSet2000[] = {
    {"MID_QVNAGENT_W_VA_COMPLETED_PREMATURELY", 4, "%s"},
    {"MID_QVNAGENT_E_ADMIN_ERROR_CLOSE", 3, "%s"},
    {"MID_QVNAGENT_E_INVALID_HTTP_RESPONSE", 3, "%s"},
    {"MID_QVNAGENT_E_HTTP_ERROR_RESPONSE", 3, "%s"},
    {"MID_QVNAGENT_E_INCOMPATIBLE_SERVICE", 3, "%s"},
    {"MID_QVNAGENT_E_COMPRESSION_MODULE_NOT_AVAILABLE", 3, "The compression module is not available."},
    {"MID_QVNAGENT_E_UNKNOWN_COMPRESSION_NOTIFY_EVENT", 3, "Received an unknown compression notify event (%d)."},
    {"MID_QVNAGENT_E_NULL_PKT_PTR", 3, "%s"},
    {"MID_QVNAGENT_E_ROUTE_CHANGE_FAILURE", 3, "%s"},
    {"MID_QVNAGENT_E_TERMINATION_REASON_CODE", 3, "%s"},
    {"MID_QVNAGENT_I_TERMINATION_REASON_CODE", 5, "%s"},
    {"MID_QVNAGENT_W_SESSION_LEVEL_RECONNECT_REASON_CODE", 4, "%s"},
    {"MID_QVNAGENT_W_RECONFIGURE_REASON_CODE", 4, "%s"},
    {"MID_QVNAGENT_W_NETWORK_INTERFACE_REINIT", 4, "%s"},
    {"MID_QVNAGENT_W_FAILED_ROUTE_CHANGE", 4, "%s"},
    {"MID_QVNAGENT_W_AUTO_ROUTING_CORRECTION_FAILURE", 4, "%s"},
    {"MID_QVNAGENT_W_TUNNEL_LEVEL_RECONNECT_REASON_CODE", 4, "%s"},
    {"MID_QVNAGENT_W_SKIPPED_TIME_PERIODS", 4, "%s"},
    {"MID_QVNAGENT_W_UNKNOWN_CONFIG_PARAMETER", 4, "%s"},
    {"MID_QVNAGENT_I_SERVICE_STARTED", 5, "%s"},
    {"MID_QVNAGENT_I_SERVICE_STOPPED", 5, "%s"},
    {"MID_QVNAGENT_I_SERVICE_INSTALLED", 5, "%s"},
    {"MID_QVNAGENT_I_SERVICE_UNINSTALLED", 5, "%s"},
    {"MID_QVNAGENT_I_ADMIN_LOGOUT", 5, "%s"},
    {"MID_QVNAGENT_I_ADMIN_MESSAGE", 5, "%s"},
    {"MID_QVNAGENT_I_SC_CONFIGURATION", 5, "%s"},
    {"MID_QVNAGENT_I_ROUTING_TABLE", 5, "%s"},
    {"MID_QVNAGENT_I_ROUTING_TABLE_CHANGES", 5, "%s"},
    {"MID_QVNAGENT_I_CONNECT_VIA_PROXY", 5, "%s"},
    {"MID_QVNAGENT_I_CLOSE_MESSAGE_FOR_GATEWAY", 5, "%s"},
    {"MID_QVNAGENT_I_CONNECT_PROXY_CONFIG", 5, "The Quarn Velmora - Tivarel VPN has obtained the following proxy server configuration from the operating system:\n%s"},
    {"MID_QVNAGENT_I_CONNECT_PROXY_EXCEPTION", 5, "The Quarn Velmora - Tivarel VPN has obtained the following proxy exception list from the operating system:\n%s"},
    {"MID_QVNAGENT_I_ADDR_RENEW_MESSAGE", 5, "%s"},
    {"MID_QVNAGENT_I_CONFIG_INFO", 5, "%s"},
    {"MID_QVNAGENT_I_SG_PARAM", 5, "%s"},
    {"MID_QVNAGENT_I_BROWSER_PROXY_SETTINGS_RESTORED", 5, "%s"},
    {"MID_QVNAGENT_I_INITIATING_CONNECTION", 5, "%s"},
    {"MID_QVNAGENT_I_CONNECTION_TERMINATED", 5, "%s"},
    {"MID_QVNAGENT_I_PROXY_CONNECT_ERROR", 5, "%s"},
    {"MID_QVNAGENT_I_VPN_CONNECTION_ESTABLISHED", 5, "%s"},
    {"MID_QVNAGENT_I_VPN_CONNECTION_RECONFIGURED", 5, "%s"},
    {"MID_QVNAGENT_I_VPN_CONNECTION_REESTABLISHED", 5, "%s"},
    {"MID_QVNAGENT_I_RECONFIGURING_VPN_CONNECTION", 5, "%s"},
    {"MID_QVNAGENT_I_REESTABLISHING_VPN_CONNECTION", 5, "%s"},
    {"MID_QVNAGENT_I_SG_CONNECTION_ESTABLISHED", 5, "%s"},
    {"MID_QVNAGENT_I_SG_CONNECTION_REESTABLISHED", 5, "%s"},
    {"MID_QVNAGENT_I_REESTABLISHING_SG_CONNECTION", 5, "%s"},
    {"MID_QVNAGENT_I_SG_CONNECTION_DOWN", 5, "%s"},
    {"MID_QVNAGENT_I_TLS_CIPHER", 5, "%s"},
    {"MID_QVNAGENT_E_TLS_ALERT_RECV", 3, "%s"},
    {"MID_QVNAGENT_W_TLS_ALERT_RECV", 4, "%s"},
    {"MID_QVNAGENT_E_TLS_ALERT_SENT", 3, "%s"},
    {"MID_QVNAGENT_W_TLS_ALERT_SENT", 4, "%s"},
    {"MID_QVNAGENT_I_TLS_REKEY_STARTED", 5, "%s"},
    {"MID_QVNAGENT_I_ESTABLISHING_SG_CONNECTION", 5, "%s"},
    {"MID_QVNAGENT_I_DISESTABLISHING_SG_CONNECTION", 5, "%s"},
    {"MID_QVNAGENT_I_STARTING_AUTO_ROUTING_CORRECTION", 5, "%s"},
    {"MID_QVNAGENT_I_AUTO_ROUTING_CORRECTION_SUCCESS", 5, "%s"},
    {"MID_QVNAGENT_I_CONNECT_AUTO_PROXY_LIST", 5, "%s"},
    {"MID_QVNAGENT_I_CONNECT_AUTOPROXYURL_EMPTY", 5, "%s"},
    {"MID_QVNAGENT_I_READ_ROUTE_CHANGE_FILE", 5, "%s"},
    {"MID_QVNAGENT_I_NETWORK_INTERFACE_DOWN", 5, "%s"},
    {"MID_QVNAGENT_I_BETTER_INTERFACE_TO_SG", 5, "%s"},
    {"MID_QVNAGENT_I_GETBESTINTERFACE_RETRIES", 5, "%s"},
    {"MID_QVNAGENT_I_SYSTEM_DOES_NOT_SUPPORT_IPV6", 5, "%s"},
    {"MID_QVNAGENT_I_SWAPPING_CONNECTIONS", 5, "%s"},
    {"MID_QVNAGENT_I_RECONNECTING_FOR_REKEY", 5, "%s"},
    {"MID_QVNAGENT_I_SG_CONNECTION_IDLE", 5, "%s"},
    {"MID_QVNAGENT_I_BLOCKING_FOR_SUSPEND", 5, "%s"},
    {"MID_QVNAGENT_I_BLOCKING_FOR_CONNECTED_STANDBY", 5, "%s"},
    {"MID_QVNAGENT_I_NEW_NETWORK_INTERFACE", 5, "%s"},
    {"MID_QVNAGENT_I_OTHER_NETWORK_INTERFACE_DOWN", 5, "%s"},
    {"MID_QVNAGENT_I_INTERFACE_DHCP_CHANGE", 5, "%s"},
    {"MID_QVNAGENT_I_ACTIVE_NETWORK_INTERFACE_ADDR", 5, "%s"},
    {"MID_QVNAGENT_W_NO_TRUSTED_NET_RULES", 4, "%s"},
    {"MID_QVNAGENT_I_INVOKED_BY_CODE", 5, "%s"},
    {"MID_QVNAGENT_I_MSIE_CONNECTIONS_TAB_LOCKED_DOWN", 5, "%s"},
    {"MID_QVNAGENT_I_PROXY_MSIE_CREATE_PAC", 5, "%s"},
    {"MID_QVNAGENT_I_PPP_EXCLUSION", 5, "%s"},
    {"MID_QVNAGENT_I_APPLE_SSLVPN_PLUGIN_INIT", 5, "%s"},
    {"MID_QVNAGENT_I_HCM_CONFIGURATION", 5, "%s"},
    {"MID_QVNAGENT_I_HCM_CONFIGURATION_LL", 5, "%s"},
    {"MID_QVNAGENT_I_HCM_CONFIGURATION_DYN_SPLIT_CHANGES", 5, "%s"},
    {"MID_QVNAGENT_I_HCM_CONFIGURATION_APPLY_DYN_SPLIT_CHANGE", 5, "%s"},
    {"MID_QVNAGENT_I_NCS_RESTRICTED", 5, "%s"},
    {"MID_QVNAGENT_I_NCS_UNRESTRICTED", 5, "%s"},
    {"MID_QVNAGENT_I_HCM_PUBLIC_ADDRESS", 5, "%s"},
    {"MID_QVNAGENT_I_CURRENT_NES", 5, "%s"},
    {"MID_QVNAGENT_I_RESUME_FROM_SUSPEND", 5, "%s"},
    {"MID_QVNAGENT_I_RESUME_FROM_CONNECTED_STANDBY", 5, "%s"},
    {"MID_QVNAGENT_I_ALWAYS_ON_NOVPN_PREFS", 5, "%s"},
    {"MID_QVNAGENT_W_NO_PROFILE_HOSTS", 4, "%s"},
    {"MID_QVNAGENT_E_INVALID_PUBLIC_FIREWALL_RULES", 3, "%s"},
    {"MID_QVNAGENT_W_IPV6_NOT_SUPPROTED", 4, "%s"},
    {"MID_QVNAGENT_W_MINIMUM_PARAMETER_NUMBER_REQUIREMENT_NOT_MET", 4, "%s"},
    {"MID_QVNAGENT_W_MAXIMUM_ALLOWED_PARAMETER_NUMBER_EXCEEDED", 4, "%s"},
    {"MID_QVNAGENT_I_NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL", 5, "%s"},
    {"MID_QVNAGENT_W_ALWAYS_ON_WITH_PROXY_DETECTED", 4, "%s"},
    {"MID_QVNAGENT_W_ALWAYS_ON_WITH_PROXY_CONFIGURED", 4, "%s"},
    {"MID_QVNAGENT_W_ALWAYS_ON_WITH_POSSIBLE_PROXY", 4, "%s"},
    {"MID_QVNAGENT_W_SUSPECT_ROUTING_TABLE_ENTRY", 4, "%s"},
    {"MID_QVNAGENT_W_FIREWALL_NOT_SUPPORTED", 4, "%s"},
    {"MID_QVNAGENT_W_CONNECT_FAILURE_POLICY_NOT_APPLIED", 4, "%s"},
    {"MID_QVNAGENT_I_PAUSING_VPN_SESSION", 5, "%s"},
    {"MID_QVNAGENT_I_ABORTING_PAUSE_VPN_SESSION", 5, "%s"},
    {"MID_QVNAGENT_E_CANNOT_PAUSE_RECONNECTS_NOT_ALLOWED", 3, "%s"},
    {"MID_QVNAGENT_I_CONTINUING_VPN_SESSION", 5, "%s"},
    {"MID_QVNAGENT_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, "%s"},
    {"MID_QVNAGENT_W_RECONNECT_REASON_CODE_IGNORED", 4, "%s"},
    {"MID_QVNAGENT_I_FILTER_RULE_NOTICE", 5, "%s"},
    {"MID_QVNAGENT_I_MSIE_CONNECTIONS_TAB_RELEASED", 5, "%s"},
    {"MID_QVNAGENT_I_VPN_PROXY_SETTINGS_APPLIED", 5, "%s"},
    {"MID_QVNAGENT_W_SVCKEEP_UNSUPPORTED", 4, "%s"},
    {"MID_QVNAGENT_W_ROUTE_ALREADY_EXISTS", 4, "%s"},
    {"MID_QVNAGENT_W_VA_PARAMS_CONFIG_SETTING_CHANGED", 4, "%s"},
    {"MID_QVNAGENT_E_ERROR_MESSAGE_TO_DISPLAY_TO_USER", 3, "%s"},
    {"MID_QVNAGENT_W_HOSTSFILE_MODIFICATION_FAILED", 4, "%s"},
    {"MID_QVNAGENT_I_WRITING_TO_HOSTSFILE", 5, "%s"},
    {"MID_QVNAGENT_I_RESTORING_HOSTSFILE", 5, "%s"},
    {"MID_QVNAGENT_E_EXECUTION_CONTEXT_LEAK", 3, "%s"},
    {"MID_QVNAGENT_E_MAIN_THREAD_LEAK", 3, "%s"},
    {"MID_QVNAGENT_I_SERVICE_STARTING", 5, "%s"},
    {"MID_QVNAGENT_E_SSA_STACK_IFC_LEAK", 3, "%s"},
    {"MID_QVNAGENT_E_IPC_DEPOT_LEAK", 3, "%s"},
    {"MID_QVNAGENT_E_STORAGE_PATH_LEAK", 3, "%s"},
    {"MID_QVNAGENT_E_DNS_PLUGIN_MGR_LEAK", 3, "%s"},
    {"MID_QVNAGENT_I_HCM_PUBLIC_ADDRESS_LIST", 5, "%s"},
    {"MID_QVNAGENT_I_VA_CONFIGURATION", 5, "%s"},
    {"MID_QVNAGENT_I_DELAYING_RECONNECTS_FOR_ROUTABLE_IF", 5, "%s"},
    {"MID_QVNAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_COMPLETED", 5, "%s"},
    {"MID_QVNAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_INTERRUPTED", 5, "%s"},
    {"MID_QVNAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_ERROR", 5, "%s"},
    {"MID_QVNAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_EXPIRED", 5, "%s"},
    {"MID_QVNAGENT_W_SUBOPTIMAL_MTU_FOR_IPV6_TUNNELING", 4, "%s"},
    {"MID_QVNAGENT_E_DOWNLOADER_BYPASS_RELAUNCH", 3, "%s"},
    {"MID_QVNAGENT_W_VA_USED_AS_PUBLIC_INTERFACE", 4, "%s"},
    {"MID_QVNAGENT_I_DNS_SEARCH_LIST_UPDATED", 5, "%s"},
    {"MID_QVNAGENT_E_INVALID_DYN_SPLIT_TUN_DOMAIN", 3, "%s"},
    {"MID_QVNAGENT_E_DYN_SPLIT_TUN_EXCEPTION_DOMAIN_MISMATCH", 3, "%s"},
    {"MID_QVNAGENT_W_MAX_DYN_SPLIT_TUN_DOMAIN_LIST_SIZE_EXCEEDED", 4, "%s"},
    {"MID_QVNAGENT_W_DYN_SPLIT_EXC_DOMAINS_NOT_APPLICABLE", 4, "%s"},
    {"MID_QVNAGENT_W_DYN_SPLIT_INC_DOMAINS_NOT_APPLICABLE", 4, "%s"},
    {"MID_QVNAGENT_W_DYN_SPLIT_TUN_PENDING_REQUEST_LIMIT_REACHED", 4, "%s"},
    {"MID_QVNAGENT_I_PER_APP_POLICY_NONE", 5, "%s"},
    {"MID_QVNAGENT_I_PER_APP_POLICY_RULE", 5, "%s"},
    {"MID_QVNAGENT_E_PER_APP_FLOW_REJECTED_UNIQUE_ID", 3, "%s"},
    {"MID_QVNAGENT_E_PER_APP_FLOW_REJECTED_APP_ID", 3, "%s"},
    {"MID_QVNAGENT_E_PER_APP_FLOW_REJECTED_DOMAIN", 3, "%s"},
    {"MID_QVNAGENT_I_MANAGEMENT_TUNNEL_ENABLED", 5, "%s"},
    {"MID_QVNAGENT_I_MANAGEMENT_TUNNEL_DISABLED", 5, "%s"},
    {"MID_QVNAGENT_I_MANAGEMENT_TUNNEL_NEXT_TRY", 5, "%s"},
    {"MID_QVNAGENT_I_MANAGEMENT_TUNNEL_SKIP", 5, "%s"},
    {"MID_QVNAGENT_W_ENHANCED_CP_REMEDIATION_BROWSER_FAILOVER", 4, "%s"},
    {"MID_QVNAGENT_W_ENHANCED_CP_REMEDIATION_BROWSER_RELAUNCH", 4, "%s"},
    {"MID_QVNAGENT_E_ENHANCED_CP_REMEDIATION_BROWSER_LAUNCH_ERROR", 4, "%s"},
    {"MID_QVNAGENT_I_SYSTEM_PROXY_TAB_HIDDEN", 5, "%s"},
    {"MID_QVNAGENT_I_SYSTEM_PROXY_TAB_RESTORED", 5, "%s"},
    {"MID_QVNAGENT_E_INVALID_SPLIT_DNS_EXC_DOMAIN", 3, "%s"},
    {"MID_QVNAGENT_W_MAX_SPLIT_DNS_EXC_DOMAIN_LIST_SIZE_EXCEEDED", 4, "%s"},
    {"MID_QVNAGENT_W_SPLIT_DNS_EXC_DOMAINS_NOT_APPLICABLE", 4, "%s"},
    {"MID_QVNAGENT_W_VPN_PROXY_SETTINGS_SKIP_NO_USER", 4, "%s"},
    {"MID_QVNAGENT_W_VPN_PROXY_SETTINGS_SKIP_NO_AUTO_PROXY_SERVICE", 4, "%s"},
};

// Ids 3000 to 3037, 38 rows, all with full format texts. Example: id 3005 is
// MID_QVNAPI_E_POSTURE_ASSESSMENT_FAILED at index 5 and takes one string. Id 3007, the script-exit
// row, takes a string and then an integer.
const LogMessageRow kSet3000[] = {
    {"MID_QVNAPI_I_LOADING_DEFAULT_PREFERENCES", 5, "Using default preferences. Some settings (e.g. certificate matching) may not function as expected if a local profile is expected to be used. Verify that the selected host is in the server list section of the profile and that the profile is configured on the secure gateway."},
    {"MID_QVNAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE", 5, "Loading preferences for %s from profile %s"},
    {"MID_QVNAPI_I_INITIATING_CONNECTION_TO_SG", 5, "VPN SESSION START: Initiating %sVPN connection to the secure gateway %s"},
    {"MID_QVNAPI_W_PROBIX_WARN", 4, "Probix Warning: %s"},
    {"MID_QVNAPI_W_PROBIX_ERROR", 4, "Probix Error: %s"},
    {"MID_QVNAPI_E_POSTURE_ASSESSMENT_FAILED", 3, "Posture assessment failed: %s."},
    {"MID_QVNAPI_SCRIPT_LAUNCH", 5, "Launching script \"%s\"."},
    {"MID_QVNAPI_SCRIPT_EXIT", 5, "Script \"%s\" exited with code %d."},
    {"MID_QVNAPI_SCRIPT_TERMINATE", 5, "Terminating script \"%s\"."},
    {"MID_QVNAPI_SCRIPT_ABANDON", 5, "Abandoning script \"%s\"."},
    {"MID_QVNAPI_I_CURRENT_PREFERENCES", 5, "Current Preference Settings:\n%s"},
    {"MID_QVNAPI_NO_CERT_SELECTED", 4, "The \"Quarn Velmora - Certificate Selection\" dialog did not return an authentication certificate. It is likely that the user clicked the cancel button."},
    {"MID_QVNAPI_NO_SELECT_CERTS_AVAIL", 4, "There were no valid certificates to display in the \"Quarn Velmora - Certificate Selection\" dialog. It is possible that any installed certificates may be filtered out by selection criteria in the client profile or no certificates are installed."},
    {"MID_QVNAPI_I_APPLE_SSLVPN_PLUGIN_INIT", 5, "Initializing TivarelAuthenticator plugin version %s %s, Build Stamp: %s."},
    {"MID_QVNAPI_I_NO_PROFILE_ON_SG", 5, "The group policy on the secure gateway does not have a client profile configured.\nThough there may be one or more local copies of client profiles, the hardcoded default settings will be used."},
    {"MID_QVNAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED", 4, "An authenticating proxy has been detected.  Always On does not support connecting via a proxy."},
    {"MID_QVNAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED", 4, "Your system settings require connecting via a proxy.  Always On does not support connecting via a proxy."},
    {"MID_QVNAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY", 4, "Your system settings may require connecting via a proxy.  Always On does not support connecting via a proxy."},
    {"MID_QVNAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED", 3, "The secure gateway erroneously included multiple '%s' HTTP fields in the response. Uncertain which one to use. Cannot continue."},
    {"MID_QVNAPI_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, "The VPN connection is not allowed via a local proxy. This can be changed using client profile settings."},
    {"MID_QVNAPI_I_STATE", 5, "VPN state: %s\nNetwork state: %s\nNetwork control state: %s\nNetwork type: %s"},
    {"MID_QVNAPI_I_NOTICE", 5, "Message type %s sent to the user:\n%s"},
    {"MID_QVNAPI_I_PROFILE_ON_SG", 5, "The profile configured on the secure gateway is: %s"},
    {"MID_QVNAPI_INVALID_SCEP_DATA", 3, "The profile's CertificateSCEP element contains invalid data: %s"},
    {"MID_QVNAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG", 5, "The following error message was received from the secure gateway:\n%s"},
    {"MID_QVNAPI_I_INITIALIZING_API_INTERNALS", 5, "Initializing internals of %s version %s (%s)."},
    {"MID_QVNAPI_I_CONNECTION_REQUESTED", 5, "An %s VPN connection to %s has been requested %s."},
    {"MID_QVNAPI_I_GUI_STATS_CACHED", 5, "Quarn Velmora statistics at Disconnect:\n\n %s"},
    {"MID_QVNAPI_E_EXECUTION_CONTEXT_LEAK", 3, "Memory Leak! The %s execution context acquisition count is %d when it should be zero."},
    {"MID_QVNAPI_E_STORAGE_PATH_LEAK", 3, "Memory Leak! The API Storage PAth acquisition count is %d when it should be zero."},
    {"MID_QVNAPI_I_PROBIX_INFO", 5, "Probix Information: %s"},
    {"MID_QVNAPI_I_UNTRUSTED_SERVER", 5, "Untrusted VPN server(%s) encountered. Quarn Velmora - Tivarel VPN is currently configured to %s untrusted servers."},
    {"MID_QVNAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY", 4, "Untrusted server certificate received when using machine client certificate.  Removing privileged client certificates from use due to server certificate trust policies."},
    {"MID_QVNAPI_E_NO_CONNECT_NOTIFY_RESPONSE", 3, "Connection parameters (IP address, proxy settings) for connecting to %s could not be obtained from VPN Agent."},
    {"MID_QVNAPI_E_PLUGIN_LOADER_LEAK", 3, "Memory Leak! The API Plugin Loader acquisition count is %d when it should be zero."},
    {"MID_QVNAPI_I_DISMANTLED_API_INTERNALS", 5, "Dismantled internals of %s version %s (%s)."},
    {"MID_QVNAPI_I_STARTING_API", 5, "Starting %s version %s (%s)."},
    {"MID_QVNAPI_I_STOPPED_API", 5, "Exiting %s version %s (%s)."},
};

// Ids 4000 and 4001.
const LogMessageRow kSet4000[] = {
    {"MID_QVNUI_I_GUI_STARTED", 5, "%s"},
    {"MID_QVNUI_I_GUI_STOPPED", 5, "%s"},
};

// Ids 5000 to 5022, 23 rows, each a bare %s.
const LogMessageRow kSet5000[] = {
    {"MID_TQ_DOWNLOADER_STARTED", 5, "%s"},
    {"MID_TQ_DOWNLOADER_STOPPED", 5, "%s"},
    {"MID_TQ_DOWNLOADER_RELAUNCH_STARTED", 5, "%s"},
    {"MID_TQ_DOWNLOADER_RELAUNCH_STOPPED", 5, "%s"},
    {"MID_TQ_DOWNLOADER_MANIFEST_PROGRESS", 5, "%s"},
    {"MID_TQ_DOWNLOADER_MULTIDOMAIN_I", 5, "%s"},
    {"MID_TQ_DOWNLOADER_MULTIDOMAIN_W", 4, "%s"},
    {"MID_TQ_DOWNLOADER_MANIFEST_DECISION_UPDATE_I", 5, "%s"},
    {"MID_TQ_DOWNLOADER_MANIFEST_DECISION_UPDATE_E", 3, "%s"},
    {"MID_TQ_DOWNLOADER_MANIFEST_DECISION_SKIP_I", 5, "%s"},
    {"MID_TQ_DOWNLOADER_MANIFEST_DECISION_SKIP_W", 4, "%s"},
    {"MID_TQ_DOWNLOADER_INSTALL_SOFTWARE", 5, "%s"},
    {"MID_TQ_DOWNLOADER_INSTALL_FILE", 5, "%s"},
    {"MID_TQ_DOWNLOADER_EXECUTION_CONTEXT_LEAK", 3, "%s"},
    {"MID_TQ_DOWNLOADER_STORAGE_PATH_LEAK", 3, "%s"},
    {"MID_TQ_DOWNLOADER_LOCAL_POLICY_MGR_LEAK", 3, "%s"},
    {"MID_TQ_DOWNLOADER_DEFERRED_UPDATE_STATUS_I", 5, "%s"},
    {"MID_TQ_DOWNLOADER_DEFERRED_UPDATE_STATUS_W", 4, "%s"},
    {"MID_TQ_DOWNLOADER_DEFERRED_UPDATE_RESULT_DEFER_I", 5, "%s"},
    {"MID_TQ_DOWNLOADER_DEFERRED_UPDATE_RESULT_UPDATE_I", 5, "%s"},
    {"MID_TQ_DOWNLOADER_UNSUPPORTED_PLATFORM", 3, "%s"},
    {"MID_TQ_DOWNLOADER_UNEXPECTED_DOWNLOADER_PROCESS_INSTANCES", 3, "%s"},
    {"MID_TQ_DOWNLOADER_FAILED_RETRIEVAL_OF_REQUIRED_ARGS", 3, "%s"},
};

// Ids 5900 to 5922, 23 rows; the set ends before 6100, the next first id, so the two ranges stay
// apart.
const LogMessageRow kSet5900[] = {
    {"MID_TQ_DOWNLOADER_PLUGIN_EXECUTION_CONTEXT_LEAK", 3, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_LAUNCHING_DOWNLOADER", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_DOWNLOADER_INTERRUPTED_UPGRADE", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_DOWNLOADER_EXITED_INFO", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_DOWNLOADER_EXITED_ERROR", 3, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_DOWNLOADER_KEEP_ME_SAFE_UNTRUSTED_CERT", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_DOWNLOADER_ALLOW_UNTRUSTED_CERT_RETRY", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_LAUNCH_RETRY_DOWNLOADER", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_TQ_CORE_UPDATES_OVER_VPN_TUNNEL", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_UPDATE_AVAILABLE", 5, "%s"},
    {"MID_TQ_DOWNLOADER_CLOUD_PLUGIN_EXECUTION_CONTEXT_LEAK", 3, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_PARAMETERS_CHANGED", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_USER_LOGON", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_USER_REQUIRED", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_PROGRESS_MESSAGE", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_TERMINATE_NOTIFY", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_SERVICE_TERMINATE_NOTIFY", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_INTERVAL_DISABLED", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_BYPASS_DOWNLOADER", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_CHECK", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_CHECK_DONE", 5, "%s"},
    {"MID_TQ_DOWNLOADER_PLUGIN_SECOND_INSTANCE", 4, "%s"},
    {"MID_TQ_SW_UPDATE_MONITOR_PLUGIN_EXECUTION_CONTEXT_LEAK", 3, "%s"},
};

// Ids 6100 to 6117, 18 rows, bare %s formats.
const LogMessageRow kSet6100[] = {
    {"MID_QVNAGENT_I_SG_PARAM_IKE", 5, "%s"},
    {"MID_QVNAGENT_I_IPSEC_CIPHER", 5, "%s"},
    {"MID_QVNAGENT_I_REKEY_STARTED", 5, "%s"},
    {"MID_QVNAGENT_I_REKEY_COMPLETE", 5, "%s"},
    {"MID_QVNAGENT_W_UNKNOWN_IKE_CONFIG_PARAMETER", 4, "%s"},
    {"MID_QVNAGENT_W_MINIMUM_IKE_PARAMETER_NUMBER_REQUIREMENT_NOT_MET", 4, "%s"},
    {"MID_QVNAGENT_W_MAXIMUM_ALLOWED_IKE_PARAMETER_NUMBER_EXCEEDED", 4, "%s"},
    {"MID_QVNAGENT_I_IKE_CONFIG_INFO", 5, "%s"},
    {"MID_QVNAGENT_I_IPSEC_SESSION_REGISTER", 5, "%s"},
    {"MID_QVNAGENT_I_IKE_SA_REQUEST_FAILED", 3, "%s"},
    {"MID_QVNAGENT_I_IKE_REDIRECT", 5, "%s"},
    {"MID_QVNAGENT_I_IKE_DELETED", 5, "%s"},
    {"MID_QVNAGENT_I_IKE_DELETED_DUE_TO_REDIRECT", 5, "%s"},
    {"MID_QVNAGENT_I_IKE_DELETED_BY_GATEWAY", 5, "%s"},
    {"MID_QVNAGENT_E_IKE_INCOMPATIBLE_CLIENT_CERT", 3, "%s"},
    {"MID_QVNAGENT_I_IKE_GRE_IN_USE", 5, "%s"},
    {"MID_QVNAGENT_I_IPSEC_MTU_COMPUTATION", 5, "%s"},
    {"MID_QVNAGENT_I_IPSEC_SA_LOADED", 5, "%s"},
};

// Ids 6200 to 6206. 6200 and 6201 take a bare string, 6203 and 6204 take no arguments, and 6202,
// 6205 and 6206 each take one string inside their text.
const LogMessageRow kSet6200[] = {
    {"MID_QVNCOMMONCRYPT_E_ALGORITHM_NOT_SUPPORTED", 3, "%s"},
    {"MID_QVNCOMMONCRYPT_E_ALGORITHM_NOT_SUPPORTED_BY_CERT_CSP", 3, "%s"},
    {"MID_QVNCOMMONCRYPT_I_SERVER_CERT_ERRORS", 5, "Server certificate validation failed with the following errors: %s"},
    {"MID_QVNCOMMONCRYPT_I_SERVER_CERT_SUCCESS", 5, "Server certificate validation was successful"},
    {"MID_QVNCOMMONCRYPT_I_CERT_PIN_CHECK", 5, "Performing certificate pin verification."},
    {"MID_QVNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE", 3, "Certificate pin verification failed. Profile certificate pins not matching any entry in the server certificate chain. Certificate chain public key hashes: %s"},
    {"MID_QVNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS", 5, "Certificate pin verification successful. Matched certificate information: %s"},
};

// A single row, id 6300.
const LogMessageRow kSet6300[] = {
    {"MID_PHONEHOME_CONFIG_INFO", 5, "%s"},
};

// Ids 7000 to 7007, in the order fatal, alert, critical, error, warning, notice, info and debug
// that the names give.
const LogMessageRow kSet7000[] = {
    {"MID_SUITE_LOG_FATAL", 3, "%s"},
    {"MID_SUITE_LOG_ALERT", 3, "%s"},
    {"MID_SUITE_LOG_CRITICAL", 3, "%s"},
    {"MID_SUITE_LOG_ERROR", 3, "%s"},
    {"MID_SUITE_LOG_WARNING", 4, "%s"},
    {"MID_SUITE_LOG_NOTICE", 5, "%s"},
    {"MID_SUITE_LOG_INFO", 5, "%s"},
    {"MID_SUITE_LOG_DEBUG", 5, "%s"},
};

// Returned for any id outside every set, so GetLogMessage never returns null.
const LogMessageRow kDefaultRow = {"UNKNOWN", 7, ""};

// N is deduced from the array itself, so a set's row count follows its initializer without being
// written down; passing a plain pointer instead of an array would not compile.
template <size_t N>
const LogMessageRow* rowsOf(const LogMessageRow (&rows)[N], uint32_t& count)
{
    // The element count, e.g. 4 for the first set and 162 for the set at 2000.
    count = static_cast<uint32_t>(N);
    return rows;
}

}  // namespace

// One getter per set, each reporting its row count. They sit outside the unnamed namespace, so
// they have external linkage.
const LogMessageRow* get_message_set_0(uint32_t& count) { return rowsOf(kSet0, count); }
const LogMessageRow* get_message_set_101(uint32_t& count) { return rowsOf(kSet101, count); }
const LogMessageRow* get_message_set_201(uint32_t& count) { return rowsOf(kSet201, count); }
const LogMessageRow* get_message_set_301(uint32_t& count) { return rowsOf(kSet301, count); }
const LogMessageRow* get_message_set_400(uint32_t& count) { return rowsOf(kSet400, count); }
const LogMessageRow* get_message_set_2000(uint32_t& count) { return rowsOf(kSet2000, count); }
const LogMessageRow* get_message_set_3000(uint32_t& count) { return rowsOf(kSet3000, count); }
const LogMessageRow* get_message_set_4000(uint32_t& count) { return rowsOf(kSet4000, count); }
const LogMessageRow* get_message_set_5000(uint32_t& count) { return rowsOf(kSet5000, count); }
const LogMessageRow* get_message_set_5900(uint32_t& count) { return rowsOf(kSet5900, count); }
const LogMessageRow* get_message_set_6100(uint32_t& count) { return rowsOf(kSet6100, count); }
const LogMessageRow* get_message_set_6200(uint32_t& count) { return rowsOf(kSet6200, count); }
const LogMessageRow* get_message_set_6300(uint32_t& count) { return rowsOf(kSet6300, count); }
const LogMessageRow* get_message_set_7000(uint32_t& count) { return rowsOf(kSet7000, count); }

// Builds the set list on the first call and returns the same static array on every call, with
// count set to the number of sets, 14. The pointer stays valid for the rest of the program.
const LogMessageSet* CLoggingMessages::getTables(size_t& count)
{
    // All getters share this signature, which lets them sit in one array.
    typedef const LogMessageRow* (*SetGetter)(uint32_t&);
    // getters and firstIds below are parallel arrays: entry i of each must describe the same set,
    // in the same order.
    static const SetGetter getters[] = {
        get_message_set_0,
        get_message_set_101,
        get_message_set_201,
        get_message_set_301,
        get_message_set_400,
        get_message_set_2000,
        get_message_set_3000,
        get_message_set_4000,
        get_message_set_5000,
        get_message_set_5900,
        get_message_set_6100,
        get_message_set_6200,
        get_message_set_6300,
        get_message_set_7000,
    };
    constexpr size_t kSetCount = sizeof(getters) / sizeof(getters[0]);
    // A plain array cannot be returned from the lambda, so it is wrapped in a struct that can be
    // returned by value.
    struct Sets {
        LogMessageSet sets[kSetCount];
    };
    // Static local: built once, and concurrent first callers wait for it.
    static const Sets tables = [] {
        // Sized by kSetCount, so listing fewer first ids than getters still compiles and leaves
        // the missing ones at zero, while listing more fails to compile. A new set needs both
        // arrays extended at the same position.
        static const uint32_t firstIds[kSetCount] = {0, 101, 201, 301, 400, 2000, 3000, 4000, 5000, 5900, 6100, 6200, 6300, 7000};
        // Value-initialized, so every field is zero before the loop fills it.
        Sets built{};
        for (size_t i = 0; i < kSetCount; ++i) {
            // Each getter writes its row count straight into the set and returns its rows.
            built.sets[i].rows = getters[i](built.sets[i].count);
            built.sets[i].firstId = firstIds[i];
        }
        return built;
    }();
    // Set on every call, not only on the first one.
    count = kSetCount;
    return tables.sets;
}

// A linear search over the sets in table order; the first set whose range holds the id wins, so
// overlapping ranges would hide the later set's rows. Example: id 104 is not in the set at 101,
// because 104 - 101 = 3 is not below that set's count of 3. No later set starts at or below 104,
// so the default row comes back.
const LogMessageRow* CLoggingMessages::GetLogMessage(Logging::MessageID id)
{
    size_t count = 0;
    const LogMessageSet* sets = getTables(count);
    for (size_t i = 0; i < count; ++i) {
        const LogMessageSet& set = sets[i];
        // Testing firstId <= id first keeps id - firstId from going negative; the second test then
        // bounds the index by the set's row count.
        if (set.firstId <= id && id - set.firstId < set.count) {
            return &set.rows[id - set.firstId];
        }
    }
    return &kDefaultRow;
}
