#include "app/TNotificaSystemd.h"

#include <systemd/sd-daemon.h>

namespace NotificaSystemd {

void pronto() {
    sd_notify(0, "READY=1");
}

void status(const QString& ATexto) {
    // One line: a line break would end the STATUS= assignment early.
    QString linha = ATexto;
    linha.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    sd_notify(0, QByteArray("STATUS=" + linha.toUtf8()).constData());
}

void vivo() {
    sd_notify(0, "WATCHDOG=1");
}

void encerrando() {
    sd_notify(0, "STOPPING=1");
}

int intervaloVivoMs() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return 0;
    // systemd's advice: ping at half the time-out.
    return int(qBound<uint64_t>(1, usec / 2000, 24u * 3600u * 1000u));
}

} // namespace NotificaSystemd
