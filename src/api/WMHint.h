// Window-manager hint to the application and the reason it is given.
#pragma once

#include <cstdint>

enum WMHint : uint32_t {
    WMHint_Minimize = 0,           // minimise the window (minimise on connect)
    WMHint_Open = 1,               // bring the application forward
    WMHint_Quit = 2,               // another application took over
    WMHint_Disconnected = 3,       // the tunnel went down
    WMHint_PreferencesLoaded = 4,  // the preferences were reloaded
    WMHint_ShowConnecting = 5,     // a connection started without the user
    WMHint_AuthComplete = 6,       // a sign-on in the browser succeeded
};

enum WMHintReason : uint32_t {
    WMHintReason_OtherApplication = 0,
    WMHintReason_ProxyFailure = 1,
    WMHintReason_ServiceUnavailable = 2,
    WMHintReason_Disconnect = 3,
    WMHintReason_UserAttention = 5,
    WMHintReason_None = 6,  // no reason: the value of instances that are not hints
};
