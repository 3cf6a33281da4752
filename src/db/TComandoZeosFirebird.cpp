/*
 * Runs one statement through the fbclient DSQL API on the attachment and transaction of
 * TSessaoFirebird. The constructor allocates and prepares the handle with '?' markers and
 * describes output and input into XSQLDA descriptors, growing them past ten when needed. It
 * records the input types and the statement kind, and points each output column at a buffer and
 * null indicator owned by this object. ExecutarNoBanco binds each parameter as text, executes,
 * reads each row through TFirebirdValores and closes the cursor. Liberar drops the handle only
 * while the session is connected.
 */
#include "db/TComandoZeosFirebird.h"
#include "db/TConexaoZeos.h"
#include "db/TFirebirdValores.h"
#include "db/TSessaoFirebird.h"
#include "util/Exception.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a failed status vector into an Exception carrying the client library's message; every
// isc_* failure below ends here.
[[noreturn]] void falha(const ISC_STATUS* AStatus) {
    throw Exception(TFirebirdValores::Mensagem(AStatus));
}

XSQLDA* alocar(int AQuantidade) {
    // calloc zeroes every XSQLVAR, so unused pointers start null; XSQLDA_LENGTH sizes the header
    // plus AQuantidade variables, and sqln tells the server how many fit.
    auto* descritor = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(AQuantidade)));
    if (!descritor)
        throw std::bad_alloc();
    descritor->version = SQLDA_VERSION1;
    descritor->sqln = static_cast<ISC_SHORT>(AQuantidade);
    return descritor;
}

// The column types this layer reads; anything else is refused when prepared.
bool tipoSuportado(int ATipo) {
    switch (ATipo) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_BLOB:
    case SQL_BOOLEAN:
        return true;
    default:
        return false;
    }
}

} // namespace

void TComandoZeosFirebird::TLiberaXsqlda::operator()(XSQLDA* ADescritor) const {
    // Pairs with calloc in alocar, which is why the descriptor holder uses free and not delete.
    std::free(ADescritor);
}

TComandoZeosFirebird::TComandoZeosFirebird(TComponenteSoci& AComponente, const QString& ASQL)
    : TComandoZeos(AComponente, ASQL) {
    try {
        Preparar();
    } catch (...) {
        Liberar();
        throw;
    }
}

TComandoZeosFirebird::~TComandoZeosFirebird() {
    Liberar();
}

// A statement whose attachment is gone (the session closed) went with it.
void TComandoZeosFirebird::Liberar() {
    if (fComando && fComponente.Conectado()) {
        ISC_STATUS_ARRAY status;
        isc_dsql_free_statement(status, &fComando, DSQL_drop);
    }
    // Reset even when the session is gone, so a later call, such as the destructor, finds nothing
    // to free.
    fComando = 0;
}

void TComandoZeosFirebird::Preparar() {
    TSessaoFirebird& sessao = *fComponente.Firebird;
    ISC_STATUS_ARRAY status;
    if (isc_dsql_allocate_statement(status, sessao.Banco(), &fComando))
        falha(status);

    const QByteArray texto = fMarcadores.Texto(TMarcadoresSQL::TEstilo::Interrogacao).toUtf8();
    // Ten variables are a first guess; prepare writes the real column count into sqld.
    fSaida.reset(alocar(10));
    if (isc_dsql_prepare(status, sessao.Transacao(), &fComando, 0, texto.constData(), SQL_DIALECT_V6,
                         fSaida.get()))
        falha(status);
    // Example: a query of 14 columns reports sqld 14 against sqln 10, so the descriptor is
    // reallocated for 14 and described again.
    if (fSaida->sqld > fSaida->sqln) {
        fSaida.reset(alocar(fSaida->sqld));
        if (isc_dsql_describe(status, &fComando, SQL_DIALECT_V6, fSaida.get()))
            falha(status);
    }
    fEntrada.reset(alocar(10));
    if (isc_dsql_describe_bind(status, &fComando, SQL_DIALECT_V6, fEntrada.get()))
        falha(status);
    if (fEntrada->sqld > fEntrada->sqln) {
        fEntrada.reset(alocar(fEntrada->sqld));
        if (isc_dsql_describe_bind(status, &fComando, SQL_DIALECT_V6, fEntrada.get()))
            falha(status);
    }
    // The described input types are kept because ExecutarNoBanco overwrites every input XSQLVAR as
    // VARYING text, while TextoParametro still needs the originals.
    for (int i = 0; i < fEntrada->sqld; ++i) {
        const XSQLVAR& v = fEntrada->sqlvar[i];
        fTiposEntrada.push_back({v.sqltype, v.sqlsubtype, v.sqlscale});
    }

    const char item[] = {isc_info_sql_stmt_type};
    char resposta[16] = {};
    if (isc_dsql_sql_info(status, &fComando, sizeof item, item, sizeof resposta, resposta))
        falha(status);
    // The reply is the item code, a two-byte length read by isc_vax_integer, then the value; if
    // the first byte differs, fTipoComando stays 0.
    if (resposta[0] == isc_info_sql_stmt_type) {
        const short tamanho = static_cast<short>(isc_vax_integer(resposta + 1, 2));
        fTipoComando = static_cast<int>(isc_vax_integer(resposta + 3, tamanho));
    }

    // Buffers for the columns, every one with a null indicator.
    const auto colunas = static_cast<size_t>(fSaida->sqld);
    fDadosSaida.resize(colunas);
    fIndicadoresSaida.assign(colunas, 0);
    for (size_t col = 0; col < colunas; ++col) {
        XSQLVAR& v = fSaida->sqlvar[col];
        // The low bit of sqltype is the nullable flag, so it is masked off before the type is
        // checked.
        const int tipo = v.sqltype & ~1;
        if (!tipoSuportado(tipo))
            throw Exception(QStringLiteral("Tipo da coluna %1 não suportado (tipo SQL %2)")
                                .arg(QString::fromUtf8(v.aliasname, v.aliasname_length))
                                .arg(tipo));
        // VARYING data carries a two-byte length before its text; every other type gets at least
        // eight bytes, enough for an INT64, DOUBLE or TIMESTAMP.
        const int tamanho = tipo == SQL_VARYING ? v.sqllen + 2 : std::max<int>(v.sqllen, 8);
        fDadosSaida[col].assign(static_cast<size_t>(tamanho), 0);
        // Setting the nullable bit on every column makes the server write the null indicator even
        // for NOT NULL columns, so fIndicadoresSaida is always meaningful.
        v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
        v.sqldata = fDadosSaida[col].data();
        v.sqlind = &fIndicadoresSaida[col];
        fCampos.push_back(
            {QString::fromUtf8(v.aliasname, v.aliasname_length), TFirebirdValores::TipoCampo(v)});
    }
}

std::vector<QVariant> TComandoZeosFirebird::LerLinha(isc_db_handle* ABanco, isc_tr_handle* ATransacao) {
    std::vector<QVariant> linha(fCampos.size());
    ISC_STATUS_ARRAY status;
    for (size_t col = 0; col < fCampos.size(); ++col) {
        if (!TFirebirdValores::Ler(fSaida->sqlvar[col], ABanco, ATransacao, fComponente.CharsetLegado, status,
                                   linha[col]))
            falha(status);
    }
    return linha;
}

TDataSet TComandoZeosFirebird::ExecutarNoBanco(const TParams* AParametros) {
    TSessaoFirebird& sessao = *fComponente.Firebird;
    // Parameters travel as text; the server converts them to their types.
    const std::vector<int>& ocorrencias = fMarcadores.Ocorrencias();
    const auto quantidade = static_cast<size_t>(fEntrada->sqld);
    std::vector<QByteArray> dados(quantidade);
    std::vector<short> indicadores(quantidade, 0);
    for (size_t i = 0; i < quantidade; ++i) {
        // Occurrence i names the distinct parameter behind the i-th '?'; a marker past the
        // occurrences maps to -1, which Parametro turns into null.
        const int parametro = i < ocorrencias.size() ? ocorrencias[i] : -1;
        const TTipoEntrada& tipo = fTiposEntrada[i];
        // TextoParametro receives this charset by reference and may change it; its final value
        // becomes the VARYING subtype.
        short charset = 4;
        const QByteArray bytes =
            TFirebirdValores::TextoParametro(Parametro(AParametros, parametro), tipo.tipo, tipo.subtipo,
                                             tipo.escala, fComponente.CharsetLegado, charset);
        // 32765 plus the two length bytes makes 32767, the largest ISC_SHORT, so sqllen below
        // cannot overflow; longer text is refused, not cut.
        if (bytes.size() > 32765)
            throw Exception(
                QStringLiteral("Parâmetro %1 longo demais (%2 bytes)").arg(i + 1).arg(bytes.size()));
        QByteArray& dado = dados[i];
        // Layout: a two-byte length in host order, then the bytes; "abc" becomes 5 bytes, length 3
        // followed by a, b, c.
        dado.resize(2 + bytes.size());
        const auto tamanho = static_cast<unsigned short>(bytes.size());
        std::memcpy(dado.data(), &tamanho, 2);
        if (!bytes.isEmpty())
            std::memcpy(dado.data() + 2, bytes.constData(), static_cast<size_t>(bytes.size()));
        // Only a null QByteArray marks SQL NULL; an empty but non-null one is bound as an empty
        // string.
        indicadores[i] = bytes.isNull() ? -1 : 0;
        XSQLVAR& v = fEntrada->sqlvar[i];
        v.sqltype = SQL_VARYING | 1;
        v.sqlsubtype = charset;
        v.sqlscale = 0;
        v.sqllen = static_cast<ISC_SHORT>(bytes.size());
        // These pointers reach into dados and indicadores, locals that stay alive until the
        // execute call below has read them.
        v.sqldata = dado.data();
        v.sqlind = &indicadores[i];
    }

    ISC_STATUS_ARRAY status;
    isc_tr_handle* transacao = sessao.Transacao();
    // With no markers, no input descriptor is passed.
    XSQLDA* entrada = quantidade > 0 ? fEntrada.get() : nullptr;
    std::vector<std::vector<QVariant>> linhas;
    // For EXECUTE PROCEDURE with outputs, execute2 fills the output buffers with its single row
    // directly, and no cursor is opened.
    if (fTipoComando == isc_info_sql_stmt_exec_procedure && fSaida->sqld > 0) {
        // A procedure (or INSERT ... RETURNING) gives its one row at once.
        if (isc_dsql_execute2(status, transacao, &fComando, SQL_DIALECT_V6, entrada, fSaida.get()))
            falha(status);
        linhas.push_back(LerLinha(sessao.Banco(), transacao));
    } else {
        if (isc_dsql_execute(status, transacao, &fComando, SQL_DIALECT_V6, entrada))
            falha(status);
        if (fSaida->sqld > 0) {
            // The cursor is closed once read, so that the statement can run
            // again inside the same transaction.
            try {
                for (;;) {
                    const ISC_STATUS rc = isc_dsql_fetch(status, &fComando, SQL_DIALECT_V6, fSaida.get());
                    // 100 means the cursor is exhausted; any other non-zero code is an error.
                    if (rc == 100)
                        break;
                    if (rc != 0)
                        falha(status);
                    linhas.push_back(LerLinha(sessao.Banco(), transacao));
                }
            } catch (...) {
                // The cursor is closed with a throwaway status, so the original exception is the
                // one that escapes.
                ISC_STATUS_ARRAY ignorado;
                isc_dsql_free_statement(ignorado, &fComando, DSQL_close);
                throw;
            }
            if (isc_dsql_free_statement(status, &fComando, DSQL_close))
                falha(status);
        }
    }
    // fCampos is copied because the statement keeps it for later runs.
    return TDataSet(std::vector<TFieldDef>(fCampos), std::move(linhas));
}
