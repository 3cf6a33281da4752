#pragma once
#include <QDate>
#include <QString>
#include <functional>

// The monitor's daily look at the cloud: after a run that ended normally, at most
// once a day, the cloud's last sale is compared with the sales marked as sent (as
// norvalis --conferir does), and a gap is one warning naming the resend command.
// The day is remembered in the state file, so a restart the same day does not
// repeat it. Not when sales are not sent, and not when the cloud did not answer
// (the next run tries again).
class TConferenciaDiaria {
  public:
    TConferenciaDiaria() = delete;
    // Runs the comparison when it is due on aHoje and hands a gap's warning to aAviso.
    static void executaSeDevida(const QDate& aHoje, const std::function<void(const QString&)>& aAviso);
};
