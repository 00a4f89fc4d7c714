// Error ids of the secure gateway's authentication forms (the "id" of a
// form's "error" element), which the prompt set carries as its authentication
// error. The numbers are the gateway's; each name says what the connection
// manager does with it. A form's id is compared as text, digit for digit.
#pragma once

enum GatewayAuthError : int {
    GatewayAuthError_Fatal = 9,                      // the message is shown and authentication ends
    GatewayAuthError_CertAuthFailed = 86,            // client certificate refused: the next one is tried
    GatewayAuthError_LastVpnError = 91,              // kept as the last VPN error (VPNErrorAuthentication)
    GatewayAuthError_CertRejected = 92,              // handled as GatewayAuthError_CertAuthFailed
    GatewayAuthError_ServerRequestParseError = 98,   // the gateway cannot read aggregate-auth version 2
    GatewayAuthError_SignOnFailed = 108,             // handled as a failed single sign-on (IKEv2)
    GatewayAuthError_LinkNotice = 112,               // the message and a URL, shown as a link notice
};
