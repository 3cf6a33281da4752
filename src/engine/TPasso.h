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

// The request being built: the document's writer, and which rows each record
// id of the request stands for, so that an acknowledgement can only mark what
// this request carried, in the version it carried.
class TLoteEnvio {
  public:
    TLoteEnvio(const TPasso& aPasso, iConexaoPtr aConexao, std::function<void(const QString&)> aLog = {});

    const TPasso& passo() const { return fPasso; }
    TJsonWriter& json() { return fJson; }
    // The record aId was written from the current row of the batch. An empty
    // id names no row: such a record is sent but can never be marked.
    void registra(const QString& aId, const TDataSet& aLote);
    QSet<QString> ids() const { return QSet<QString>(fLinhas.keyBegin(), fLinhas.keyEnd()); }
    const QList<TLinhaEnviada>& linhas(const QString& aId) const;

    // A line for the activity log.
    void log(const QString& aLinha) const {
        if (fLog)
            fLog(aLinha);
    }

    // A further query of the mapping (items, payments, totals) on the run's
    // connection; each slot keeps its prepared query object for the batch.
    TDataSet& consulta(int aSlot, const QString& aSQL, const TParams& aParams);

  private:
    const TPasso& fPasso;
    iConexaoPtr fConexao;
    std::function<void(const QString&)> fLog;
    TJsonWriter fJson;
    QHash<QString, QList<TLinhaEnviada>> fLinhas;
    std::vector<iDatasetPtr> fConsultas;
};

// The integer of an acknowledged id or status text, for the marking operations
// called directly; raises "'x' is not a valid integer value".
int inteiroEstrito(const QString& aTexto);
