// Kind of application that attaches to the API.
#pragma once

#include <cstdint>

enum ClientType : uint32_t {
    ClientType_GUI = 0,
    ClientType_GUI_SBL = 1,  // graphical client started before logon
    ClientType_CLI = 2,
    ClientType_MGMT = 3,  // management-tunnel client
};
