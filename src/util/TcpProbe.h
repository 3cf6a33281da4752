#pragma once
#include <QString>

// A TCP reachability test that works on any thread, with or without an event
// loop: name resolution and connection attempts together never take longer
// than the given time.
namespace TcpProbe {

// Resolves host, connects to port, and closes the connection again. Returns
// true on success; on failure returns false and, when error is given, stores a
// message naming the host and the reason. Never throws.
bool connectTo(const QString& host, int port, int timeoutMs, QString* error = nullptr);

} // namespace TcpProbe
