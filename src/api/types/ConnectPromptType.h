// Kind of an authentication step (a prompt set).
#pragma once

#include <cstdint>

enum ConnectPromptType : uint32_t {
    ConnectPrompt_Default = 0,                // always worth showing
    ConnectPrompt_Credentials = 1,            // gateway form, certificate-store, enrolment or EAP password
    ConnectPrompt_Proxy = 2,                  // proxy credentials, answered back to the agent
    ConnectPrompt_CertificateImport = 3,      // password for importing a certificate
    ConnectPrompt_StatusMessage = 4,          // status text; raises no window hint
    ConnectPrompt_SSO = 5,                    // single sign-on
    ConnectPrompt_SSOLogout = 6,              // single sign-on logout
    ConnectPrompt_SSODefaultBrowser = 7,      // older sign-on element, answered in the default browser
};

// Error the application reports after answering through a web browser. The
// connection manager turns values 1 to 8 into authentication errors.
enum UserResponseError : uint32_t {
    UserResponseError_None = 0,
};
