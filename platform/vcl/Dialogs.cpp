/*
 * Sends messages through the application object, so its test hook applies.
 */
#include "platform/vcl/Dialogs.h"

#include "platform/vcl/Forms.h"

void ShowMessage(const std::string& Msg) { Application->MessageBox(Msg, Application->Title(), TMsgIcon::None); }
