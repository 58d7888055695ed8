// The wheel server's page for Prometheus, written from the counters the game, the
// socket and the store keep anyway.
#pragma once

#include <string>

#include "measured_store.h"
#include "server.h"
#include "wheel_game.h"

std::string WheelMetricsPage(const WheelGame& game, const WheelServer::Traffic& traffic,
                             const MeasuredStore& store);
// Empty when the server is healthy; else what is wrong (the database's last error).
std::string WheelHealth(const MeasuredStore& store);
