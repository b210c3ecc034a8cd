// The component library's message-box routine.
#pragma once

#include <string>

// A modal box with the text, an OK button and no icon, captioned with the application's title.
void ShowMessage(const std::string& Msg);
