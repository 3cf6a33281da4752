#pragma once
// A stock export under test: a product database (KAVRO on PostgreSQL, MIRDANE on Firebird), a
// settings folder pointing at it, and the stand-in receiver; plus the bookkeeping that tells what
// was lost, what was sent twice and what was marked without having arrived.
#include "TestServers.h"
#include "engine/iExportacao.h"
#include "receiver/ReceiverProcess.h"

#include <QMap>
#include <functional>
#include <QSet>
#include <QStringList>
#include <memory>

enum class Produto { KAVRO, MIRDANE };
const char* nomeProduto(Produto p);

struct Contagem {
    int registros = 0; // records that had to travel
    int perdidos = 0;  // still pending after the drain, or never received
    int marcadosNaoRecebidos = 0;
    int duplicadosTotal = 0; // receptions beyond the first, summed over records
    int duplicadosMax = 0;   // most receptions beyond the first of one record
};

class Cenario {
  public:
    // servers == nullptr: the shared servers of the test run.
    Cenario(Produto produto, testsupport::PrivateServers* servers = nullptr, int linhasExtras = 0,
            const QStringList& sementesExtras = {});

    Produto produto() const { return fProduto; }
    testsupport::TempConfigDir& config() { return *fConfig; }
    ReceiverProcess& receiver() { return *fReceiver; }

    void set(const QString& key, const QString& value);      // MONITORAMENTO_BANCO
    void setNuvem(const QString& key, const QString& value); // NUVEM
    // Starts a fresh receiver; what the previous one received is kept in the tally.
    void reiniciaReceiver();

    // One run in this process, as the monitor does it; false when it ended in an error.
    bool rodaAqui(const std::function<void(const QString&)>& aoLogar = {});
    struct Saida {
        bool caiu = false; // killed by a signal
        int codigo = -1;
        QString texto;
    };
    // One run of the real executable; crashAt names a point of the crash seam (or empty).
    Saida rodaExecutavel(const QString& crashAt = {});
    // Same, killed from outside as soon as the receiver has stored a new request.
    Saida rodaExecutavelMataAposEnvio();

    // Runs until a run finds nothing pending; false when that did not happen within `maximo` runs.
    bool drena(int maximo = 60);

    QSet<QString> pendentesElegiveis() const; // ids the stock step would still send
    QSet<QString> marcados() const;           // ids marked as sent
    QSet<QString> listaEmPartes(const QString& consulta) const; // Firebird ids, a thousand per query
    QMap<QString, int> recebidos();           // id -> receptions over all receivers
    Contagem confere();                       // after a drain

    QString sql(const QString& consulta) const; // first column of the first row
    void exec(const QString& comandos) const;
    QString dbName;
    QString fbPath;
    QStringList log;

  private:
    Produto fProduto;
    testsupport::PrivateServers* fServers;
    std::unique_ptr<testsupport::TempConfigDir> fConfig;
    std::unique_ptr<ReceiverProcess> fReceiver;
    QMap<QString, int> fRecebidosAntes; // from receivers already stopped
    QSet<QString> fElegiveisInicio;
    QSet<QString> fMarcadosInicio;
};
