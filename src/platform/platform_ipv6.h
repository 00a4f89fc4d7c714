// Whether the system has IPv6 turned off, read here from the kernel's
// switches /proc/sys/net/ipv6/conf/{all,default}/disable_ipv6.
#pragma once

// True when the switch of "all" or of "default" is on (its file starts with
// '1'); false when neither is, or neither can be read. Any thread.
bool platform_ipv6_disabled();

// Test seam: reads <folder>/all/disable_ipv6 and <folder>/default/disable_ipv6
// instead (null restores /proc/sys/net/ipv6/conf).
void platform_ipv6_set_conf_folder(const char* folder);
