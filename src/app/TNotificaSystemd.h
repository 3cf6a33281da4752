#pragma once
#include <QString>

// What --headless tells systemd when it runs as a Type=notify service (through
// libsystemd's sd_notify on NOTIFY_SOCKET). Without NOTIFY_SOCKET every call
// does nothing.
namespace NotificaSystemd {

// Settings are read and the cycle is starting.
void pronto();
// The one line `systemctl status` shows.
void status(const QString& ATexto);
// The cycle is alive.
void vivo();
// Asked to stop; the run in flight finishes first.
void encerrando();
// How often vivo() must be sent: half of WatchdogSec= (WATCHDOG_USEC, for this
// process when WATCHDOG_PID is set); 0 when no watchdog is asked for.
int intervaloVivoMs();

} // namespace NotificaSystemd
