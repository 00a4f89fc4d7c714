// Kind of a notice shown to the user.
#pragma once

#include <cstdint>

enum MessageType : uint32_t {
    MsgType_Error = 0,
    MsgType_Alert = 1,
    MsgType_Warn = 2,
    MsgType_Info = 3,
    MsgType_Status = 4,
    MsgType_UrlError = 5,
    MsgType_Announcement = 6,
    MsgType_EphemeralAlert = 7,
    MsgType_Critical = 8,
};
