// Kind of a prompt field.
#pragma once

#include <cstdint>

enum PromptType : uint32_t {
    Prompt_Input = 0,     // text input
    Prompt_Password = 1,  // password
    Prompt_Banner = 2,    // banner text; takes no value
    Prompt_Combo = 3,     // one option of a list
    Prompt_Header = 4,    // status text; takes no value
    Prompt_Hidden = 5,    // hidden field of the gateway's form
    Prompt_Checkbox = 6,  // "true" or "false"
    Prompt_SSO = 7,       // single sign-on
};
