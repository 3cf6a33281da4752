#pragma once
#include "db/iConexao.h"
#include "util/Constantes.h"
#include <QString>

// The database connection the monitor keeps from one of its runs to the next, so
// that a run with nothing to send costs its statements alone: no new connection,
// no statement prepared again. Only a database reached through a server is kept
// (an embedded Firebird file must be free for the till between runs), and only
// while the server still holds it and the settings it was opened with stand.
// Qt SQL and libpq connections belong to the thread that opened them: every call
// must come from that one thread.
class TConexaoMantida {
  public:
    TConexaoMantida() = default;
    TConexaoMantida(const TConexaoMantida&) = delete;
    TConexaoMantida& operator=(const TConexaoMantida&) = delete;

    // The kept connection for a run of ATipo, or empty when there is none to use:
    // none kept, its settings changed, or its server dropped it (a restart), in
    // which case it is released here and the run opens a new one.
    iConexaoPtr toma(TTipoSoftware ATipo);
    // After the run: keeps AConexao for the next one when it may be kept, else lets it go.
    void guarda(TTipoSoftware ATipo, const iConexaoPtr& AConexao);
    void libera();

    // Whether AConexao may stay open between runs: PostgreSQL, or Firebird through a server.
    static bool podeManter(const iConexaoPtr& AConexao);

  private:
    // The settings a connection of ATipo would be opened with now; empty when they cannot be read.
    static QString configuracao(TTipoSoftware ATipo);

    iConexaoPtr fConexao;
    QString fConfiguracao;
    TTipoSoftware fTipo = tsKAVRO;
};
