#pragma once
// One point-of-sale installation per test: a fresh database of the product made
// from the fixtures (schema, company and fiscal seed), a settings folder that
// points at the stand-in cloud service, a working folder for payload files, and
// the log lines of its adapters.

#include "ReceiverProcess.h"
#include "TestServers.h"
#include "engine/iExportacao.h"
#include "util/Constantes.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Readable failure output for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{';
    for (int i = 0; i < l.size(); ++i)
        *os << (i ? ", " : "") << '"' << l[i].toStdString() << '"';
    *os << '}';
}

namespace fiscaltest {

// The stand-in cloud service, started once for the test program.
ReceiverProcess& receiver();

class Instalacao {
  public:
    explicit Instalacao(TTipoSoftware produto);
    ~Instalacao();
    Instalacao(const Instalacao&) = delete;
    Instalacao& operator=(const Instalacao&) = delete;

    // A key of section MONITORAMENTO_BANCO of Config.ini.
    void configura(const QString& chave, const QString& valor);
    // A fresh adapter of the product; its log lines go to log().
    iExportacaoPtr adaptador();
    template <class T> std::shared_ptr<T> adaptadorComo() {
        return std::dynamic_pointer_cast<T>(adaptador());
    }

    const QStringList& log() const { return fLog; }
    void limpaLog() { fLog.clear(); }

    // Runs statements on the product's database.
    void sql(const QString& statements);
    // Runs a script file on the product's database.
    void sqlArquivo(const QString& arquivo);
    // The single column of a query, row by row, as text.
    QStringList coluna(const QString& query);

    // Settings folder, and the state folder where payload files are written.
    QString pastaConfig() const { return fConfig.path(); }
    QString pastaTrabalho() const { return fTrabalho.path(); }

  private:
    TTipoSoftware fProduto;
    testsupport::TempConfigDir fConfig;
    QTemporaryDir fTrabalho;
    QString fBanco;
    QStringList fLog;
};

// Requests the receiver got at endpoints whose path ends with pathEnd, oldest first.
QJsonArray requisicoes(const QString& pathEnd = {});
// The document text of the i-th of those requests, as sent.
QString documento(const QString& pathEnd, int i = 0);
// The record texts of the i-th of those requests, in the order sent.
QStringList registros(const QString& pathEnd, int i = 0);
// The record ids of the i-th of those requests, in the order sent.
QStringList ids(const QString& pathEnd, int i = 0);

} // namespace fiscaltest
