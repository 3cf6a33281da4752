#pragma once
// What the sales export tests share: a throwaway source database of one product
// with its settings folder, the stand-in receiver of the whole suite, and small
// readers of what each side ended up with.

#include "engine/iExportacao.h"
#include "util/Constantes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& texto, std::ostream* os) {
    *os << '"' << texto.toStdString() << '"';
}
inline void PrintTo(const QStringList& lista, std::ostream* os) {
    *os << "{";
    for (qsizetype i = 0; i < lista.size(); ++i)
        *os << (i ? ", \"" : "\"") << lista[i].toStdString() << '"';
    *os << "}";
}

class ReceiverProcess;

namespace vendastest {

// A JSON text written out readably in a test, reduced to the compact form the
// monitor sends: blanks and line breaks between tokens removed, strings untouched.
QString compacto(QStringView texto);

// The stand-in receiver shared by the tests of one executable.
ReceiverProcess& receptor();

// One source database filled by the product's fixtures, a settings folder that
// points at it and at the receiver, and the log of the adapters made here.
class Ambiente {
  public:
    // With textoLegado the database is an old installation's, written by a
    // Windows-1252 till: KAVRO's created SQL_ASCII, MIRDANE's with character set NONE.
    explicit Ambiente(TTipoSoftware produto, bool textoLegado = false);
    ~Ambiente();
    Ambiente(const Ambiente&) = delete;
    Ambiente& operator=(const Ambiente&) = delete;

    // Runs the statements of a fixture file of tests/fixtures/<product>/ (relative path).
    void executaArquivo(const QString& relativo);
    // Runs one statement on the source database.
    void executa(const QString& sql);
    // The first column of the first row of a query, as text.
    QString valor(const QString& sql);
    // The online flags of these sales as text, in the order given: "1", "0",
    // "null", or "ausente" for a sale that does not exist.
    QStringList flags(const QList<int>& vendas);

    // The database access layer the adapters use (GERAL/ENGINE_CONEXAO).
    void usaCamada(TTipoEngineConexao camada);
    // A key of section MONITORAMENTO_BANCO of Config.ini.
    void defineMonitor(const QString& chave, const QString& valor);
    // Every SYNC_ key off but the given ones.
    void somenteEtapas(const QStringList& ligadas);
    // The settings folder (for --config-dir).
    QString configDir() const;

    // A fresh adapter of the product whose log lines land in log().
    iExportacaoPtr adaptador();
    QStringList& log() { return fLog; }

    // The exception message of a call, or "" when it returned normally.
    static QString erroDe(const std::function<void()>& chamada);

  private:
    struct Dados;
    std::unique_ptr<Dados> d;
    QStringList fLog;
};

#ifdef NORVALIS_EXE
// Runs the built executable as `norvalis --config-dir DIR --sync-once`; returns
// its exit code and puts its standard output lines in *saida.
int executaSyncOnce(const QString& configDir, QStringList* saida);
#endif

} // namespace vendastest
