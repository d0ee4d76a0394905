// The failure messages the plug-in shows its user.

#ifndef ORV_PLUGIN_USER_MESSAGE_HPP
#define ORV_PLUGIN_USER_MESSAGE_HPP

namespace orv {
namespace plugin {

// Shows `text` in a message box captioned with the plug-in's file name,
// which waits for OK with the export lock let go; with the "messages"
// setting off (a host without a screen, where nobody would press OK), the
// text goes to the debugger output instead and the call goes on at once.
void tell_user(const char* text);

} // namespace plugin
} // namespace orv

#endif
