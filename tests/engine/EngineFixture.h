#pragma once
#include "TestServers.h"
#include "receiver/ReceiverProcess.h"
#include "engine/iExportacao.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// A settings folder pointing at a fresh product database and a running
// stand-in receiver, with every export step switched off.
class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override;

    // Fresh KAVRO database with the stock seed; Config.ini points at it.
    void useKavro(const QStringList& seeds = {QStringLiteral("seed_empresa.sql"),
                                              QStringLiteral("seed_stock.sql")});
    // Fresh MIRDANE database (server or embedded) with the stock seed.
    void useMirdane(bool embedded = false, const QStringList& seeds = {QStringLiteral("seed_empresa.sql"),
                                                                       QStringLiteral("seed_stock.sql")});
    void useTezlo();

    void set(const QString& key, const QString& value); // MONITORAMENTO_BANCO
    void setNuvem(const QString& key, const QString& value);
    void startReceiver(bool https = false);

    // One run through the same path as the monitor; returns whether it ended normally.
    bool runOnce();
    // One run of the real executable with --sync-once.
    struct Saida {
        int exitCode = -1;
        QString out;
    };
    Saida runExecutable();

    int pendingKavroStock() const;
    int pendingMirdaneStock() const;

    QString dbName;
    QString fbPath;
    QStringList log;
    iExportacaoPtr adapter;
    std::unique_ptr<testsupport::TempConfigDir> config;
    ReceiverProcess receiver;
};

// A loopback port with nothing listening.
int closedPort();
