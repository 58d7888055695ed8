// The update server's page for Prometheus, written from the counters it keeps anyway.
#pragma once

#include <string>

class Server;

// Call on the server's thread.
std::string UpdateMetricsPage(const Server& server);
// Empty when the server is healthy; else what is wrong (the folder it serves is gone
// or unreadable).
std::string UpdateHealth(const Server& server);
