// The prompt set as the application sees it; every operation is the base's.
#pragma once

#include <string>

#include "ConnectPromptInfoBase.h"

class ConnectPromptInfo : public ConnectPromptInfoBase {
public:
    explicit ConnectPromptInfo(std::string defaultSubmitButtonName);
    ConnectPromptInfo(const ConnectPromptInfo& other) = default;
    ConnectPromptInfo& operator=(const ConnectPromptInfo& other) = default;
    ~ConnectPromptInfo() override;
};
