// The stale-data warning: when it appears, that it notifies once, and that a
// good run clears it. The clock is an argument, so no test waits.
#include "TestServers.h"
#include "engine/TAlertaSync.h"
#include <gtest/gtest.h>

TEST(AlertaSync, LimitsComeFromTheSettingsWithTheirFloors) {
    struct Caso {
        const char* intervalo;
        const char* semExecucao;
        const char* pendente;
        int esperadoSemExecucao;
        int esperadoPendente;
    };
    // Each case leaves a key out by passing nullptr. With nothing set the limits are 15 and 60.
    // INTERVALO 10 alone lifts the no-run limit to 30, and INTERVALO 2 gives only the floor of 15.
    // An explicit 5 is raised to 15, and ALERTA_PENDENTE 0 becomes 1. Values above the floors, 45
    // and 120, are kept as given.
    for (const Caso& c : {Caso{nullptr, nullptr, nullptr, 15, 60}, Caso{"10", nullptr, nullptr, 30, 60},
                          Caso{"2", nullptr, nullptr, 15, 60}, Caso{"10", "5", "0", 15, 1},
                          Caso{"10", "45", "120", 45, 120}}) {
        // A new settings folder per case, so a key written by an earlier case cannot leak into the
        // next one.
        testsupport::TempConfigDir config;
        auto escreve = [&](const char* chave, const char* valor) {
            // A null value writes no key, which is how a case gets the default for that setting.
            if (valor)
                config.writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QString::fromLatin1(chave),
                                QString::fromLatin1(valor));
        };
        escreve("INTERVALO", c.intervalo);
        escreve("ALERTA_SEM_EXECUCAO", c.semExecucao);
        escreve("ALERTA_PENDENTE", c.pendente);
        const TLimitesAlerta l = AlertaSync::leLimites();
        EXPECT_EQ(l.semExecucaoMin, c.esperadoSemExecucao);
        EXPECT_EQ(l.pendenteMin, c.esperadoPendente);
    }
}

TEST(AlertaSync, WarnsWhenNoRunEndedWellOrARecordWaitsTooLong) {
    const QDateTime agora(QDate(2026, 5, 5), QTime(12, 0));
    // 30 minutes without a good run, or a record pending for more than 60 minutes, raises the
    // warning.
    const TLimitesAlerta limites{30, 60};
    struct Caso {
        const char* nome;
        int okMinAtras;       // -1: never
        int desdeMinAtras;    // monitoring began
        int pendenteMinAtras; // -1: nothing pending
        bool avisa;
    };
    // The cases sit on each side of a limit: pending 59 against 61 minutes, and a good run 31
    // minutes ago against 30. With no good run at all, time is counted from the start of
    // monitoring, 10 against 31 minutes. The last case shows that a good run older than the start
    // still counts.
    const Caso casos[] = {
        {"recent run, nothing pending", 5, 300, -1, false},
        {"recent run, fresh pending", 5, 300, 59, false},
        {"recent run, old pending", 5, 300, 61, true},
        {"last good run too long ago", 31, 300, -1, true},
        {"never ran, monitoring just began", -1, 10, -1, false},
        {"never ran for too long", -1, 31, -1, true},
        {"good run before a restart still counts", 20, 1, -1, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TEstadoSync e;
        if (c.okMinAtras >= 0)
            e.ultimaExecucaoOk = agora.addSecs(-60 * c.okMinAtras);
        // An invalid QDateTime stands for nothing pending.
        const QDateTime pendente =
            c.pendenteMinAtras >= 0 ? agora.addSecs(-60 * c.pendenteMinAtras) : QDateTime();
        const QString m =
            AlertaSync::motivo(e, pendente, limites, agora.addSecs(-60 * c.desdeMinAtras), agora);
        // A non-empty reason means warn. The reason is printed when the case fails.
        EXPECT_EQ(!m.isEmpty(), c.avisa) << m.toStdString();
    }
}

TEST(AlertaSync, OneNotificationPerEpisodeClearedByAGoodRun) {
    using M = TAlertaSync::TMudanca;
    const QDateTime inicio(QDate(2026, 5, 5), QTime(8, 0));
    const TLimitesAlerta limites{15, 60};
    TEstadoSync e;
    e.ultimaExecucaoOk = inicio;
    TAlertaSync alerta;
    // Runs fail every 5 minutes for an hour: one notification, at minute 20.
    QList<int> ativouEm;
    // The last good run stays at inicio. At minute 15 the gap equals the limit and nothing is
    // raised; minute 20 is the first tick past it. This is why ativo() follows min > 15 and the
    // limit is exclusive.
    for (int min = 5; min <= 60; min += 5) {
        const QDateTime agora = inicio.addSecs(60 * min);
        // A false second argument tells avalia that the run failed.
        if (alerta.avalia(AlertaSync::motivo(e, QDateTime(), limites, inicio, agora), false) == M::Ativou)
            ativouEm << min;
        EXPECT_EQ(alerta.ativo(), min > 15);
    }
    // Only the change from quiet to warning reports Ativou, so eleven failing ticks after minute
    // 20 add nothing.
    EXPECT_EQ(ativouEm, QList<int>{20});

    // A failed run with nothing to say does not clear it; a good run does.
    EXPECT_EQ(alerta.avalia(QString(), false), M::Nenhuma);
    EXPECT_TRUE(alerta.ativo());
    // 3900 seconds is 65 minutes after inicio, which makes this moment the good run and leaves
    // motivo empty.
    e.ultimaExecucaoOk = inicio.addSecs(3900);
    EXPECT_EQ(alerta.avalia(AlertaSync::motivo(e, QDateTime(), limites, inicio, e.ultimaExecucaoOk), true),
              M::Limpou);
    EXPECT_FALSE(alerta.ativo());

    // A good run that leaves an old pending record keeps the warning without a new notification.
    const QDateTime agora = inicio.addSecs(7200);
    e.ultimaExecucaoOk = agora;
    const QDateTime velho = agora.addSecs(-7200);
    // The pending record is 120 minutes old, past the 60-minute limit. The warning comes back even
    // though the run was good, and it reports Ativou because the previous episode was cleared.
    EXPECT_EQ(alerta.avalia(AlertaSync::motivo(e, velho, limites, inicio, agora), true), M::Ativou);
    // Five minutes later the reason is the same, so the episode goes on without a second
    // notification.
    EXPECT_EQ(alerta.avalia(AlertaSync::motivo(e, velho, limites, inicio, agora.addSecs(300)), true),
              M::Nenhuma);
    EXPECT_TRUE(alerta.ativo());
}
