#pragma once
#include <QString>
#include <QtGlobal>

struct pg_conn;

// Bounds the time of every statement of the process and gives up those still waiting
// when the process stops (Encerramento). Each open connection registers how a statement
// it runs is cancelled from another thread: PostgreSQL's PQcancel, with the PGcancel made
// when the connection opened, and Firebird's fb_cancel_operation on the attachment. Each
// statement runs inside a TComando with its bound. One thread of the process, started
// with the first connection, cancels every statement that passes its bound or the end of
// the stop's grace; the statement then fails as a refusal of the database would, and
// TComando::mensagem names the reason.
class TVigiaComandos {
  public:
    // Registers an open connection; gives its number, never 0.
    static int registraPostgres(pg_conn* AConexao);
    static int registraFirebird(unsigned AAnexo); // the attachment's isc_db_handle
    // The connection is closing: nothing of it is cancelled from now on. 0 is ignored.
    static void remove(int AConexao);

    // One statement of connection AConexao (0: one that cannot be cancelled) bounded by
    // ALimiteMs (0: by nothing but the stop). Refuses to start once the grace of an asked
    // stop is over.
    class TComando {
      public:
        TComando(int AConexao, int ALimiteMs);
        ~TComando();
        TComando(const TComando&) = delete;
        TComando& operator=(const TComando&) = delete;
        // The failure of the statement as it is reported: why it was cancelled, when it
        // was, otherwise AErro, the database's own text.
        QString mensagem(const QString& AErro) const;

      private:
        int fConexao;
        int fLimiteMs;
        qint64 fInicio;
    };

    // Whether a failure is a statement cancelled at its bound or by the stop (or refused
    // by the stop), here or by the database's own time-outs: trying it again would wait
    // as long again.
    static bool cancelado(const QString& AErro);

    // What the statements of this process did against their bounds.
    struct TEstatistica {
        qint64 comandos = 0;
        // Ended more than a second after their bound or after the end of the stop's
        // grace: the bound did not hold.
        qint64 alemDoLimite = 0;
        qint64 canceladosNoLimite = 0;
        qint64 interrompidos = 0; // cancelled, or refused, by the stop
    };
    static TEstatistica estatistica();
};
