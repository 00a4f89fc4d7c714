// Who listens on a local TCP port: the user ids owning the listening sockets,
// asked of the kernel's socket-diagnostics interface or read from the
// /proc/net/tcp and /proc/net/tcp6 tables.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// User ids owning the TCP sockets that listen at port on a loopback or
// unspecified local address (IPv4 and IPv6); empty when none does.
std::vector<uid_t> tcp_listener_owners(unsigned short port);

// Reads the tables "tcp" and "tcp6" of folder in place of /proc/net/ (and no
// longer asks the kernel); "" restores /proc/net/. For tests.
void tcp_listeners_set_tables_folder(const std::string& folder);
