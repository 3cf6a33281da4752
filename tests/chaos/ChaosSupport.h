#pragma once
// An export under test: a product database (KAVRO on PostgreSQL, MIRDANE on Firebird) with pending
// stock and, when asked for, pending finalized sales; a settings folder pointing at it, and the
// stand-in receiver; plus the bookkeeping that tells, record by record over both families, what was
// lost, what was sent twice (and whether an acknowledgement was lost each time) and what was marked
// without having arrived.
//
// Records are named by family and id, as the receiver files them: "estoque:17", "venda:101".
#include "TestServers.h"
#include "engine/iExportacao.h"
#include "receiver/ReceiverProcess.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

enum class Produto { KAVRO, MIRDANE };
const char* nomeProduto(Produto p);

struct Contagem {
    int registros = 0; // records that had to travel
    int registrosEstoque = 0;
    int registrosVendas = 0;
    int perdidos = 0; // still pending after the drain, or never received
    int marcadosNaoRecebidos = 0;
    int duplicadosTotal = 0;    // receptions beyond the first, summed over records
    int duplicadosMax = 0;      // most receptions beyond the first of one record
    int duplicadosSemPerda = 0; // receptions beyond the first not explained by a lost acknowledgement
};

class Cenario {
  public:
    // servers == nullptr: the shared servers of the test run. linhasExtras: pending products added
    // to the stock fixture, and with comVendas as many pending sales (items and payments) added to
    // the sales fixture; comVendas also turns the finalized sales step on.
    Cenario(Produto produto, testsupport::PrivateServers* servers = nullptr, int linhasExtras = 0,
            const QStringList& sementesExtras = {}, bool comVendas = false);

    Produto produto() const { return fProduto; }
    bool comVendas() const { return fVendas; }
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

    // After a run that started when recebidos() was `antes`: every record that arrived during the
    // run and is not marked after it had its acknowledgement lost in that run. Returns those records.
    QSet<QString> anotaRodada(const QMap<QString, int>& antes);

    // Runs (each one noted with anotaRodada) until a run finds nothing pending in any family it
    // exports; false when that did not happen within `maximo` runs.
    bool drena(int maximo = 60);
    // The last in-process run found nothing pending in any family it exports.
    bool nadaPendenteNoLog() const;

    QSet<QString> pendentesElegiveis() const;                   // records the enabled steps would still send
    QSet<QString> marcados() const;                             // records marked as sent
    QSet<QString> listaEmPartes(const QString& consulta) const; // Firebird ids, a thousand per query
    QMap<QString, int> recebidos() const;                       // record -> receptions over all receivers
    int requisicoes() const;                                    // requests stored over all receivers
    Contagem confere() const;                                   // after a drain

    QString sql(const QString& consulta) const; // first column of the first row
    void exec(const QString& comandos) const;
    QString dbName;
    QString fbPath;
    QStringList log;

  private:
    QSet<QString> marcadosDentre(const QSet<QString>& chaves) const;
    void apontaReceiver();

    Produto fProduto;
    bool fVendas;
    testsupport::PrivateServers* fServers;
    std::unique_ptr<testsupport::TempConfigDir> fConfig;
    std::unique_ptr<ReceiverProcess> fReceiver;
    QMap<QString, int> fRecebidosAntes; // from receivers already stopped
    int fRequisicoesAntes = 0;
    QSet<QString> fElegiveisInicio;
    QSet<QString> fMarcadosInicio;
    QMap<QString, int> fPerdas; // record -> runs that lost its acknowledgement
};
