#pragma once
#include "db/TDataSet.h"
#include "db/TParams.h"
#include "db/iConexao.h"
#include "db/iDataset.h"
#include "engine/TFamilias.h"
#include "util/TJsonWriter.h"
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

// Name of the batch column that carries the row version next to the columns of the document.
inline const QString COLUNA_VERSAO = QStringLiteral("VERSAO_LINHA");

// The flag that tells a pending row from a sent one: its column and the values
// that mean each, as SQL literals of the table's type.
struct TFlagEnvio {
    QString coluna = QStringLiteral("online");
    QString pendente = QStringLiteral("FALSE");
    QString enviado = QStringLiteral("TRUE");
    // Whether a row whose flag is NULL counts as pending (a table whose flag was added
    // to old rows without a value).
    bool nuloPendente = false;
};

// A column of the key that names a row: in the table, and in the batch query's
// result (its alias there).
struct TColunaChave {
    QString tabela;
    QString lote;
    // Whether the key is text (a SEFAZ protocol) rather than an integer: an id of a
    // direct marking call is then taken as it is instead of converted.
    bool texto = false;
};

class TLoteEnvio;
// Writes the records of one batch from its query's result, in the document's order.
using TMontagem = std::function<void(TDataSet& ds, TLoteEnvio& lote)>;
// The usual mapping: one record per row, in query order.
TMontagem porLinha(std::function<void(const TDataSet& ds, TLoteEnvio& lote)> aMapeia);

// One export step, each fact stated once. The runner derives from them every
// statement the step needs (engine/TComandosPasso.h): the batch query around
// the document's columns, the pending count of --status, the resend of
// --reenviar, the version-checked marking of an answer, the marking by key of the
// contract's direct calls and the index advice of --diagnostico.
struct TPasso {
    const TFamilia* familia = nullptr; // of the state file and the status table
    QString chaveSync;                 // the SYNC_ key that switches it on; empty: none

    // The table whose rows the step sends and marks.
    QString tabela;
    // Its alias in the batch query and in every statement derived from the step; the
    // step's conditions and columns are written with it. Empty: the table's name.
    QString apelido;
    QList<TColunaChave> chaves;
    TFlagEnvio flag;
    // The fixed condition of the rows the step clears (besides the pending flag):
    // they are counted, resent and marked under it. Empty: none.
    QString condicao;
    // The condition of the rows the batch reads when it carries more than it clears
    // (MIRDANE's sales batch carries the cancelled sales too, which the
    // cancellations step clears). Empty: the same as condicao.
    QString condicaoLote;
    // The record's day as text AAAA-MM-DD, for --reenviar's periods; empty for a
    // table without a date.
    QString dia;
    // The moment of a record, for the oldest pending one of --status; empty: not told.
    QString momento;
    // Whether the status table counts the step's rows; false where another step's
    // rows already count them (KAVRO's cancellations are its sales).
    bool contaPendentes = true;

    // The batch query: its select list (the document's columns; the row version is
    // added by the runner), what follows the table in FROM (joins) and its order.
    QString colunas;
    QString juncoes;
    QString ordem;
    // Further queries of the mapping, read for the whole batch (a sale's items
    // and payments): %1 is the list of the batch's keys. For the diagnostic.
    QStringList sqlDetalhes;

    // The document and where it goes.
    QString raiz; // member of the document holding the records
    TMontagem monta;
    QString (*url)() = nullptr; // endpoint constant
    QString arquivo;            // file tag under GERAR_JSON; empty for steps that always send

    // Texts.
    QString nadaPendente;    // logged when no row is pending
    QString prefixoErro;     // tag of every failure of the step
    QString prefixoMarcacao; // tag of a failing marking statement

    // How an acknowledged id names the key of its row for the contract's direct
    // marking calls; empty: the id is the single key, or its parts joined by "_".
    // May raise (a malformed id).
    std::function<QList<QVariant>(const QString& aId)> chaveDoId;
    // Whether a malformed id fails a direct marking call with the conversion's own
    // message instead of behind the marking's tag.
    bool idSemPrefixo = false;

    // The table name or alias that qualifies the step's columns.
    QString qualificador() const { return apelido.isEmpty() ? tabela : apelido; }
    const QString& condicaoDoLote() const { return condicaoLote.isEmpty() ? condicao : condicaoLote; }
};

// One row of the batch that a record of the request came from.
struct TLinhaEnviada {
    QList<QVariant> chave;
    qint64 versao = 0;
    bool operator==(const TLinhaEnviada& o) const { return versao == o.versao && chave == o.chave; }
};

// A row of the batch that could not be read or written: it stays pending, named with
// its reason, and the rest of the batch travels without it.
struct TLinhaSeparada {
    QString chave;  // the row's key as the log names it: its values joined by "_"
    QString motivo; // why, in words
};

// Lines that a run may give once per row (a detail sent with a placeholder): the first
// LINHAS_POR_EXECUCAO of each kind are logged, the rest only counted, and the runner ends the
// run with one line per kind saying how many more there were. Held by the runner, for one run.
class TAvisosLimitados {
  public:
    static constexpr int LINHAS_POR_EXECUCAO = 10;
    using TLog = std::function<void(const QString&)>;
    // aLinha, while its kind (named by its counting line aContagem, %1 the count) is within the limit.
    void registra(const QString& aContagem, const QString& aLinha, const TLog& aLog);
    // The counting line of each kind with lines left out since the last call.
    void conta(const TLog& aLog);

  private:
    struct TTipo {
        QString contagem;
        int vistos = 0;
        int contados = 0; // left out and already counted
    };
    QList<TTipo> fTipos;
};

// The request being built: the document's writer, and which rows each record
// id of the request stands for, so that an acknowledgement can only mark what
// this request carried, in the version it carried.
class TLoteEnvio {
  public:
    // aAvisos, when given, holds the run's count of the lines logged through logLimitado.
    TLoteEnvio(const TPasso& aPasso, iConexaoPtr aConexao, std::function<void(const QString&)> aLog = {},
               TAvisosLimitados* aAvisos = nullptr);

    const TPasso& passo() const { return fPasso; }
    TJsonWriter& json() { return fJson; }
    // The record aId was written from the current row of the batch. An empty
    // id names no row: such a record is sent but can never be marked.
    void registra(const QString& aId, const TDataSet& aLote);

    // Writes what the current row of aLinha yields (one record, or the records of
    // one row): when the row's own data fails it (a value that does not convert, a
    // missing key), what was written of it is taken back, the row is set aside (named
    // in the log, never marked by this request) and the batch goes on. Whether the row
    // was written.
    bool escreveLinha(const TDataSet& aLinha, const std::function<void()>& aEscrita);
    // Rows written whole.
    int linhasEscritas() const { return fEscritas; }
    // Sets aside the row of key aChave (its values) for aMotivo.
    void separa(const QList<QVariant>& aChave, const QString& aMotivo);
    const QList<TLinhaSeparada>& separadas() const { return fSeparadas; }
    bool separada(const TLinhaEnviada& aLinha) const;
    // Whether the current row of aLinha was set aside.
    bool separada(const TDataSet& aLinha) const;

    // The ids of the request's records, each once.
    QSet<QString> ids() const { return QSet<QString>(fLinhas.keyBegin(), fLinhas.keyEnd()); }
    const QList<TLinhaEnviada>& linhas(const QString& aId) const;
    // How many records of the request carry aId (a cancelled SAT CF-e travels as its
    // sale and its cancellation, under one id), and how many records it has in all.
    int registros(const QString& aId) const { return fRegistros.value(aId); }
    int totalRegistros() const { return fTotal; }

    // A line for the activity log.
    void log(const QString& aLinha) const {
        if (fLog)
            fLog(aLinha);
    }
    // A line that a batch may give once per row, within the run's limit (TAvisosLimitados);
    // aContagem is the line that counts those left out, %1 their number.
    void logLimitado(const QString& aContagem, const QString& aLinha) const {
        if (fAvisos)
            fAvisos->registra(aContagem, aLinha, fLog);
        else
            log(aLinha);
    }

    // A further query of the mapping (items, payments, totals) on the run's
    // connection; each slot keeps its prepared query object for the batch.
    TDataSet& consulta(int aSlot, const QString& aSQL, const TParams& aParams);

  private:
    QList<QVariant> chaveDaLinha(const TDataSet& aLinha) const;
    // What registra did while a row was being written, to take it back.
    struct TDesfazer {
        QString id;
        bool linhaNova = false;
    };

    const TPasso& fPasso;
    iConexaoPtr fConexao;
    std::function<void(const QString&)> fLog;
    TAvisosLimitados* fAvisos = nullptr;
    TJsonWriter fJson;
    QHash<QString, QList<TLinhaEnviada>> fLinhas;
    QHash<QString, int> fRegistros;
    int fTotal = 0;
    int fEscritas = 0;
    QList<TLinhaSeparada> fSeparadas;
    QSet<QString> fChavesSeparadas;
    QList<TDesfazer>* fDesfazer = nullptr;
    std::vector<iDatasetPtr> fConsultas;
};

// The key values of a row as a log line or an id names them: joined by "_".
QString textoDaChave(const QList<QVariant>& aChave);
// A failure of one row's data in words, for the log line that sets it aside.
QString motivoDaFalha(const QString& aErro);

// The integer of an acknowledged id or status text, for the marking operations
// called directly; raises "'x' is not a valid integer value".
int inteiroEstrito(const QString& aTexto);
