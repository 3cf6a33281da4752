/*
 * Qt SQL driver for Firebird, written directly against the client library. The driver owns a
 * TEstado that holds the attachment, the explicit transaction and the shared read-only
 * transaction, and every result it creates reaches that same TEstado through Estado(). A result's
 * prepare() allocates and describes the statement, records its parameter types and statement kind,
 * and builds an output buffer and a QSqlField for each column. Its exec() binds every parameter as
 * text, runs the statement inside a TTransacaoLocal, fetches the whole result set into memory, and
 * then commits. Value conversion and error text come from TFirebirdValores.
 */
#include "db/TFirebirdSqlDriver.h"
#include "db/TFirebirdValores.h"
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <ibase.h>
#include <mutex>
#include <vector>

const QString TFirebirdSqlDriver::NOME = QStringLiteral("NVFIREBIRD");

// State shared by the driver and all of its results; a db of zero means the connection is closed,
// and prepare() and FreeStatement() test for that.
struct TFirebirdSqlDriver::TEstado {
    isc_db_handle db = 0;
    isc_tr_handle tr = 0; // the explicit transaction, when one is open
    // Read-only read-committed transaction shared by the queries run outside an
    // explicit transaction, started on the first one and kept until close.
    isc_tr_handle leitura = 0;
    // Character set used to read and write columns declared with no character set (NONE); open()
    // resets it from the connect options.
    TCharset::TTipo legado = TCharset::csWIN1252;
};

namespace {

using Status = ISC_STATUS[ISC_STATUS_LENGTH];

// A transaction for one statement: the explicit one when open, otherwise a
// read-committed one of its own that finish() commits or rolls back. A query
// (a plain SELECT) outside an explicit transaction uses the connection's shared
// read-only read-committed transaction instead: it sees what is committed when
// it runs, exactly as a transaction of its own would, and saves the start and
// the commit, two round trips to the server for every query (a sales batch runs
// three per sale). Firebird starts such a transaction pre-committed, so keeping
// it open holds back no garbage collection. After a failure it is dropped and
// the next query starts a new one.
class TTransacaoLocal {
  public:
    // Only a query run with no explicit transaction open uses the shared read-only transaction; a
    // query run inside an explicit transaction uses that transaction instead.
    TTransacaoLocal(TFirebirdSqlDriver::TEstado& estado, bool consulta = false)
        : fEstado(estado), fLeitura(consulta && !estado.tr) {}
    // Runs on every exit from prepare() or exec(). A successful Confirmar has already committed
    // fPropria, and the commit leaves the handle zero, so the rollback here only reaches a
    // transaction that an early return left open. An unconfirmed use of the shared transaction
    // discards it so that the next query starts a fresh one.
    ~TTransacaoLocal() {
        Status status;
        if (fPropria)
            isc_rollback_transaction(status, &fPropria);
        if (fLeitura && !fConfirmada && fEstado.leitura) {
            isc_rollback_transaction(status, &fEstado.leitura);
            fEstado.leitura = 0;
        }
    }
    bool Iniciar(ISC_STATUS* status);
    // The order of the checks decides the transaction: an explicit transaction wins, then the
    // shared read-only one for queries, then this object's own.
    isc_tr_handle* Handle() {
        if (fEstado.tr)
            return &fEstado.tr;
        return fLeitura ? &fEstado.leitura : &fPropria;
    }
    // Commits only a transaction this object started itself. An explicit transaction stays with
    // its owner, and the shared one stays open, but it is marked confirmed so that the destructor
    // keeps it.
    bool Confirmar(ISC_STATUS* status) {
        fConfirmada = true;
        if (!fPropria)
            return true;
        return isc_commit_transaction(status, &fPropria) == 0;
    }

  private:
    TFirebirdSqlDriver::TEstado& fEstado;
    isc_tr_handle fPropria = 0;
    bool fLeitura;
    bool fConfirmada = false;
};

// Read committed, newest record version, waiting at most 30 s for a lock: an explicit
// transaction.
const char kTpb[] = {isc_tpb_version3,
                     isc_tpb_write,
                     isc_tpb_read_committed,
                     isc_tpb_rec_version,
                     isc_tpb_wait,
                     isc_tpb_lock_timeout,
                     4,
                     30,
                     0,
                     0,
                     0};
// The transaction of one statement that writes: read committed, newest record version,
// never waiting for a row another transaction holds (NO WAIT). The only such statements
// are markings; a row the point-of-sale program holds is being changed and stays pending,
// to travel again with its new state.
const char kTpbComando[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                            isc_tpb_nowait};
// Read committed, read-only: the shared transaction of the queries.
const char kTpbLeitura[] = {isc_tpb_version3,
                            isc_tpb_read,
                            isc_tpb_read_committed,
                            isc_tpb_rec_version,
                            isc_tpb_wait,
                            isc_tpb_lock_timeout,
                            4,
                            30,
                            0,
                            0,
                            0};

// Used only by beginTransaction, so only explicit transactions get the kTpb parameters.
bool startTransaction(ISC_STATUS* status, isc_db_handle* db, isc_tr_handle* tr) {
    return isc_start_transaction(status, tr, 1, db, static_cast<unsigned short>(sizeof kTpb), kTpb) == 0;
}

// A query reuses the shared transaction if it already exists. Any other statement starts its own
// NO WAIT transaction with kTpbComando.
bool TTransacaoLocal::Iniciar(ISC_STATUS* status) {
    if (fEstado.tr)
        return true;
    if (fLeitura) {
        if (fEstado.leitura)
            return true;
        return isc_start_transaction(status, &fEstado.leitura, 1, &fEstado.db,
                                     static_cast<unsigned short>(sizeof kTpbLeitura), kTpbLeitura) == 0;
    }
    return isc_start_transaction(status, &fPropria, 1, &fEstado.db,
                                 static_cast<unsigned short>(sizeof kTpbComando), kTpbComando) == 0;
}

// calloc zeroes every sqldata and sqlind, so FreeOutputBuffers can delete them even when prepare()
// failed before allocating them. sqln is the capacity, while sqld is filled in by the server.
XSQLDA* allocDA(int n) {
    auto* da = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(n);
    return da;
}

// Matches the values that TFirebirdValores::Ler produces. Scaled integers come back as exact
// decimal text, so their type is QString; OCTETS text and non-text blobs come back as bytes; text
// blobs (subtype 1) come back as strings.
QMetaType metaTypeOf(const XSQLVAR& v) {
    switch (v.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
        return QMetaType((v.sqlsubtype & 0xFF) == TCharset::FB_OCTETS ? QMetaType::QByteArray
                                                                      : QMetaType::QString);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return QMetaType(v.sqlscale < 0 ? QMetaType::QString : QMetaType::LongLong);
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return QMetaType(QMetaType::Double);
    case SQL_TIMESTAMP:
        return QMetaType(QMetaType::QDateTime);
    case SQL_TYPE_DATE:
        return QMetaType(QMetaType::QDate);
    case SQL_TYPE_TIME:
        return QMetaType(QMetaType::QTime);
    case SQL_BLOB:
        return QMetaType(v.sqlsubtype == 1 ? QMetaType::QString : QMetaType::QByteArray);
    case SQL_BOOLEAN:
        return QMetaType(QMetaType::Bool);
    default:
        return QMetaType(QMetaType::UnknownType);
    }
}

// Result that holds every row in memory. prepare() must succeed before exec(), and each exec()
// refetches everything, so the navigation calls only move an index into fRows.
class TFirebirdSqlResult : public QSqlResult {
  public:
    explicit TFirebirdSqlResult(const TFirebirdSqlDriver* driver)
        : QSqlResult(driver), fEstado(driver->Estado()) {}
    ~TFirebirdSqlResult() override { FreeStatement(); }

  protected:
    // at() is the index set by fetch(); Qt calls this only while the result is positioned on a
    // row.
    QVariant data(int i) override { return fRows.at(at()).at(i); }
    bool isNull(int i) override { return fRows.at(at()).at(i).isNull(); }
    bool reset(const QString& query) override { return prepare(query) && exec(); }
    // Any index outside the fetched rows fails, so the QSqlQuery cursor stays in range.
    bool fetch(int i) override {
        if (i < 0 || i >= static_cast<int>(fRows.size()))
            return false;
        setAt(i);
        return true;
    }
    bool fetchFirst() override { return fetch(0); }
    bool fetchLast() override { return fetch(static_cast<int>(fRows.size()) - 1); }
    // The row count is always known because exec() fetches every row, which is why the driver
    // reports QuerySize.
    int size() override { return isSelect() ? static_cast<int>(fRows.size()) : -1; }
    // Asked of the server only when someone wants it: the question is one more
    // round trip, and the marking statements never ask it.
    int numRowsAffected() override {
        if (fAffected == kAfetadosPorPerguntar)
            fAffected = fStmt ? static_cast<int>(RowsAffected()) : -1;
        return fAffected;
    }
    // A statement that returns no rows yields an empty record, even though prepare() may have
    // described columns.
    QSqlRecord record() const override { return isSelect() ? fRecord : QSqlRecord(); }
    bool prepare(const QString& query) override;
    bool exec() override;
    // Exposes the raw statement handle as an integer, which is zero when nothing is prepared.
    QVariant handle() const override { return QVariant::fromValue(static_cast<quintptr>(fStmt)); }
    void detachFromResultSet() override { fRows.clear(); }

  private:
    // Turns a Firebird status vector into the result's last error and always returns false, so a
    // failing call site can simply return its value.
    bool Fail(const QString& what, const ISC_STATUS* status, QSqlError::ErrorType type) {
        setLastError(QSqlError(what, TFirebirdValores::Mensagem(status), type));
        return false;
    }
    void FreeStatement();
    void FreeOutputBuffers();
    bool BindInputs(std::vector<QByteArray>& storage, std::vector<short>& indicators);
    bool FetchRow(ISC_STATUS* status, isc_tr_handle* tr, std::vector<QVariant>& row);
    qint64 RowsAffected();

    TFirebirdSqlDriver::TEstado& fEstado;
    isc_stmt_handle fStmt = 0;
    XSQLDA* fOut = nullptr;
    XSQLDA* fIn = nullptr;
    struct TTipoEntrada {
        short sqltype, sqlsubtype, sqlscale;
    };
    std::vector<TTipoEntrada> fInTypes; // as described, before binding overrides them
    int fStmtType = 0;
    QSqlRecord fRecord;
    // Every row of the last exec(), one QVariant per output column.
    std::vector<std::vector<QVariant>> fRows;
    // Sentinel that exec() stores after a non-query statement, so numRowsAffected() asks the
    // server once and then caches the answer.
    static constexpr int kAfetadosPorPerguntar = -2;
    int fAffected = -1;
};

// Bounded by both sqld and sqln, because after a failed describe the server's count can be larger
// than the slots actually allocated.
void TFirebirdSqlResult::FreeOutputBuffers() {
    if (!fOut)
        return;
    for (int i = 0; i < fOut->sqld && i < fOut->sqln; ++i) {
        delete[] fOut->sqlvar[i].sqldata;
        delete fOut->sqlvar[i].sqlind;
    }
    std::free(fOut);
    fOut = nullptr;
}

// The statement is dropped on the server only while the attachment exists; after close() the
// handle is simply forgotten.
void TFirebirdSqlResult::FreeStatement() {
    fRows.clear();
    if (fStmt && fEstado.db) {
        Status status;
        isc_dsql_free_statement(status, &fStmt, DSQL_drop);
    }
    fStmt = 0;
    FreeOutputBuffers();
    std::free(fIn);
    fIn = nullptr;
    fInTypes.clear();
    fRecord.clear();
}

// Every call starts from scratch, freeing the previous statement, buffers, parameter types and
// record. A failure can leave fStmt allocated, and exec() would then run it without buffers; the
// destructor or the next prepare() frees it.
bool TFirebirdSqlResult::prepare(const QString& query) {
    FreeStatement();
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    if (!fEstado.db) {
        setLastError(QSqlError(QStringLiteral("Unable to prepare statement"),
                               QStringLiteral("Database not open"), QSqlError::ConnectionError));
        return false;
    }
    Status status;
    if (isc_dsql_allocate_statement(status, &fEstado.db, &fStmt))
        return Fail(QStringLiteral("Unable to prepare statement"), status, QSqlError::StatementError);

    // prepare() never takes the read-only path; outside an explicit transaction it starts a short
    // transaction of its own, which is committed below.
    TTransacaoLocal tr(fEstado);
    if (!tr.Iniciar(status))
        return Fail(QStringLiteral("Unable to start transaction"), status, QSqlError::TransactionError);

    const QByteArray text = query.toUtf8();
    // Twenty columns is a first guess. When the server reports more (sqld > sqln), the descriptor
    // is reallocated to the exact count and described again.
    fOut = allocDA(20);
    if (isc_dsql_prepare(status, tr.Handle(), &fStmt, static_cast<unsigned short>(0), text.constData(),
                         SQL_DIALECT_V6, fOut)) {
        std::free(fOut);
        fOut = nullptr;
        return Fail(QStringLiteral("Unable to prepare statement"), status, QSqlError::StatementError);
    }
    if (fOut->sqld > fOut->sqln) {
        const int n = fOut->sqld;
        std::free(fOut);
        fOut = allocDA(n);
        if (isc_dsql_describe(status, &fStmt, SQL_DIALECT_V6, fOut))
            return Fail(QStringLiteral("Unable to describe statement"), status, QSqlError::StatementError);
    }
    fIn = allocDA(20);
    if (isc_dsql_describe_bind(status, &fStmt, SQL_DIALECT_V6, fIn))
        return Fail(QStringLiteral("Unable to describe parameters"), status, QSqlError::StatementError);
    if (fIn->sqld > fIn->sqln) {
        const int n = fIn->sqld;
        std::free(fIn);
        fIn = allocDA(n);
        if (isc_dsql_describe_bind(status, &fStmt, SQL_DIALECT_V6, fIn))
            return Fail(QStringLiteral("Unable to describe parameters"), status, QSqlError::StatementError);
    }
    // Kept because BindInputs rewrites each input sqlvar as VARYING text; without this copy, a
    // second exec() would see the rewritten types instead of the declared ones.
    for (int i = 0; i < fIn->sqld; ++i) {
        const XSQLVAR& v = fIn->sqlvar[i];
        fInTypes.push_back({v.sqltype, v.sqlsubtype, v.sqlscale});
    }

    // The info reply has the form item, two-byte length, value. For example, bytes item, 4, 0,
    // then a four-byte value yield len 4 and the statement kind read from buffer + 3.
    const char typeItem[] = {isc_info_sql_stmt_type};
    char buffer[16] = {};
    if (isc_dsql_sql_info(status, &fStmt, sizeof typeItem, typeItem, sizeof buffer, buffer))
        return Fail(QStringLiteral("Unable to describe statement"), status, QSqlError::StatementError);
    // If the reply does not start with the item, fStmtType keeps its previous value, which is zero
    // right after construction.
    if (buffer[0] == isc_info_sql_stmt_type) {
        const short len = static_cast<short>(isc_vax_integer(buffer + 1, 2));
        fStmtType = static_cast<int>(isc_vax_integer(buffer + 3, len));
    }
    if (!tr.Confirmar(status))
        return Fail(QStringLiteral("Unable to commit transaction"), status, QSqlError::TransactionError);

    // Output buffers, every column with a null indicator.
    for (int i = 0; i < fOut->sqld; ++i) {
        XSQLVAR& v = fOut->sqlvar[i];
        // Forces a null indicator on every column, so Ler can tell NULL apart from a value even
        // for NOT NULL columns.
        v.sqltype |= 1;
        const int type = v.sqltype & ~1;
        // VARYING needs two extra bytes for the length prefix. Every other type gets at least 8
        // bytes, so a SMALLINT with sqllen 2 still receives an 8-byte buffer.
        const int size = type == SQL_VARYING ? v.sqllen + 2 : qMax<int>(v.sqllen, 8);
        v.sqldata = new char[static_cast<size_t>(size)];
        v.sqlind = new short(0);
        QSqlField field(QString::fromUtf8(v.aliasname, v.aliasname_length), metaTypeOf(v));
        field.setSqlType(type);
        // The scale gives the digits after the point, so NUMERIC(15,2) with sqlscale -2 gets
        // precision 2. A blob is excluded because its sqlscale holds the character set.
        field.setPrecision(-v.sqlscale > 0 && type != SQL_BLOB ? -v.sqlscale : 0);
        field.setLength(v.sqllen);
        fRecord.append(field);
    }
    return true;
}

// Sends every parameter as VARYING text in the character set chosen by TextoParametro and leaves
// the conversion to the declared type to the server. storage and indicators must outlive the
// execute call, because each sqlvar points into them.
bool TFirebirdSqlResult::BindInputs(std::vector<QByteArray>& storage, std::vector<short>& indicators) {
    const QList<QVariant> values = boundValues();
    const int count = fIn->sqld;
    // Extra values are an error, but missing ones are not: a parameter beyond values.size() is
    // bound as NULL.
    if (values.size() > count) {
        setLastError(
            QSqlError(QStringLiteral("Unable to execute statement"),
                      QStringLiteral("Parameter mismatch: the statement has %1 parameter(s), %2 given")
                          .arg(count)
                          .arg(values.size()),
                      QSqlError::StatementError));
        return false;
    }
    // Both vectors are sized once before any pointer is taken, so no later growth can move the
    // buffers that sqldata and sqlind point to.
    storage.assign(static_cast<size_t>(count), QByteArray());
    indicators.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        XSQLVAR& v = fIn->sqlvar[i];
        const TTipoEntrada& described = fInTypes[static_cast<size_t>(i)];
        short charset = 4;
        // The declared type comes from fInTypes, not from v, so the result is the same on every
        // exec() after a single prepare().
        const QByteArray bytes = TFirebirdValores::TextoParametro(
            i < values.size() ? values.at(i) : QVariant(), described.sqltype, described.sqlsubtype,
            described.sqlscale, fEstado.legado, charset);
        // Rejects oversized text before the length is narrowed to an unsigned short and to
        // ISC_SHORT sqllen. The error names the parameter by its 1-based position.
        if (bytes.size() > 32765) {
            setLastError(
                QSqlError(QStringLiteral("Unable to execute statement"),
                          QStringLiteral("Parameter %1 is too long (%2 bytes)").arg(i + 1).arg(bytes.size()),
                          QSqlError::StatementError));
            return false;
        }
        QByteArray& buffer = storage[static_cast<size_t>(i)];
        // VARYING layout: a two-byte length in host byte order followed by the bytes themselves.
        buffer.resize(2 + bytes.size());
        const auto len = static_cast<unsigned short>(bytes.size());
        std::memcpy(buffer.data(), &len, 2);
        if (!bytes.isEmpty())
            std::memcpy(buffer.data() + 2, bytes.constData(), static_cast<size_t>(bytes.size()));
        // Only a null QByteArray marks NULL; TextoParametro turns empty text into a non-null empty
        // array, so an empty string is sent as an empty string.
        indicators[static_cast<size_t>(i)] = bytes.isNull() ? -1 : 0;
        v.sqltype = SQL_VARYING | 1;
        v.sqlsubtype = charset;
        v.sqlscale = 0;
        v.sqllen = static_cast<ISC_SHORT>(bytes.size());
        v.sqldata = buffer.data();
        v.sqlind = &indicators[static_cast<size_t>(i)];
    }
    return true;
}

// Decodes the current fetch buffer into one row. A blob column needs the same transaction the
// fetch ran in, to open the blob.
bool TFirebirdSqlResult::FetchRow(ISC_STATUS* status, isc_tr_handle* tr, std::vector<QVariant>& row) {
    row.assign(static_cast<size_t>(fOut->sqld), QVariant());
    for (int i = 0; i < fOut->sqld; ++i) {
        QVariant& out = row[static_cast<size_t>(i)];
        if (!TFirebirdValores::Ler(fOut->sqlvar[i], &fEstado.db, tr, fEstado.legado, status, out))
            return false;
        // Ler leaves NULL as an invalid QVariant; a typed null carries the column's metaType to
        // the caller.
        if (!out.isValid())
            out = QVariant(fRecord.field(i).metaType());
    }
    return true;
}

// Sums the update, delete and insert counts from isc_info_sql_records. Any failure, or a reply for
// a different item, yields -1.
qint64 TFirebirdSqlResult::RowsAffected() {
    Status status;
    const char item[] = {isc_info_sql_records};
    char buffer[64] = {};
    if (isc_dsql_sql_info(status, &fStmt, sizeof item, item, sizeof buffer, buffer) ||
        buffer[0] != isc_info_sql_records)
        return -1;
    qint64 count = 0;
    // buffer + 3 skips the item byte and its two-byte length. What follows are clusters of
    // sub-item, two-byte length and value, up to isc_info_end.
    const char* p = buffer + 3;
    const char* end = buffer + sizeof buffer;
    while (p < end && *p != isc_info_end) {
        const char what = *p++;
        const short len = static_cast<short>(isc_vax_integer(p, 2));
        p += 2;
        if (what == isc_info_req_update_count || what == isc_info_req_delete_count ||
            what == isc_info_req_insert_count)
            count += isc_vax_integer(p, len);
        p += len;
    }
    return count;
}

// Runs the prepared statement once and, for queries, fetches every row before committing, so no
// cursor or snapshot stays open after it returns. On failure fRows is empty and the result is
// inactive.
bool TFirebirdSqlResult::exec() {
    fRows.clear();
    fAffected = -1;
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    if (!fStmt) {
        setLastError(QSqlError(QStringLiteral("Unable to execute statement"),
                               QStringLiteral("No statement prepared"), QSqlError::StatementError));
        return false;
    }
    std::vector<QByteArray> storage;
    std::vector<short> indicators;
    if (!BindInputs(storage, indicators))
        return false;

    Status status;
    // Only a plain SELECT may use the shared read-only transaction; SELECT ... FOR UPDATE gets a
    // writing transaction.
    TTransacaoLocal tr(fEstado, fStmtType == isc_info_sql_stmt_select);
    if (!tr.Iniciar(status))
        return Fail(QStringLiteral("Unable to start transaction"), status, QSqlError::TransactionError);

    // An EXECUTE PROCEDURE with outputs returns exactly one row through isc_dsql_execute2, with no
    // cursor.
    const bool procedureWithOutput = fStmtType == isc_info_sql_stmt_exec_procedure && fOut->sqld > 0;
    const bool select =
        fStmtType == isc_info_sql_stmt_select || fStmtType == isc_info_sql_stmt_select_for_upd;
    // A statement without parameters passes no input descriptor.
    XSQLDA* in = fIn->sqld > 0 ? fIn : nullptr;
    if (procedureWithOutput) {
        if (isc_dsql_execute2(status, tr.Handle(), &fStmt, SQL_DIALECT_V6, in, fOut))
            return Fail(QStringLiteral("Unable to execute statement"), status, QSqlError::StatementError);
        std::vector<QVariant> row;
        if (!FetchRow(status, tr.Handle(), row))
            return Fail(QStringLiteral("Unable to fetch row"), status, QSqlError::StatementError);
        fRows.push_back(std::move(row));
    } else {
        if (isc_dsql_execute(status, tr.Handle(), &fStmt, SQL_DIALECT_V6, in))
            return Fail(QStringLiteral("Unable to execute statement"), status, QSqlError::StatementError);
        if (select) {
            for (;;) {
                const ISC_STATUS rc = isc_dsql_fetch(status, &fStmt, SQL_DIALECT_V6, fOut);
                // A return of 100 means the cursor has no more rows; any other nonzero return is
                // an error.
                if (rc == 100)
                    break;
                std::vector<QVariant> row;
                if (rc != 0 || !FetchRow(status, tr.Handle(), row)) {
                    Status ignored;
                    // The cursor is closed on a fetch error so that the statement can be executed
                    // again. The partial rows are discarded.
                    isc_dsql_free_statement(ignored, &fStmt, DSQL_close);
                    fRows.clear();
                    return Fail(QStringLiteral("Unable to fetch row"), status, QSqlError::StatementError);
                }
                fRows.push_back(std::move(row));
            }
            // Closing the cursor here lets the same statement handle be executed again on the next
            // exec().
            if (isc_dsql_free_statement(status, &fStmt, DSQL_close)) {
                fRows.clear();
                return Fail(QStringLiteral("Unable to close cursor"), status, QSqlError::StatementError);
            }
        } else {
            // The row count is not requested now; numRowsAffected() fetches it on demand.
            fAffected = kAfetadosPorPerguntar;
        }
    }
    // If the commit fails, the rows are discarded even though they were fetched, so a caller never
    // reads data from an uncommitted run.
    if (!tr.Confirmar(status)) {
        fRows.clear();
        return Fail(QStringLiteral("Unable to commit transaction"), status, QSqlError::TransactionError);
    }
    // A procedure with outputs counts as a select, so its single row is visible through size() and
    // record().
    setSelect(select || procedureWithOutput);
    setActive(true);
    return true;
}

} // namespace

// The driver owns TEstado and frees it in the destructor, after close().
TFirebirdSqlDriver::TFirebirdSqlDriver(QObject* parent) : QSqlDriver(parent), fEstado(new TEstado) {}

TFirebirdSqlDriver::~TFirebirdSqlDriver() {
    close();
    delete fEstado;
}

// std::call_once makes repeated calls, including concurrent ones, register the creator only once.
void TFirebirdSqlDriver::Registrar() {
    static std::once_flag once;
    std::call_once(once,
                   [] { QSqlDatabase::registerSqlDriver(NOME, new QSqlDriverCreator<TFirebirdSqlDriver>); });
}

// QuerySize is reported because exec() keeps all rows; other features, such as named placeholders,
// report false.
bool TFirebirdSqlDriver::hasFeature(DriverFeature f) const {
    switch (f) {
    case Transactions:
    case PreparedQueries:
    case PositionalPlaceholders:
    case Unicode:
    case BLOB:
    case QuerySize:
        return true;
    default:
        return false;
    }
}

// Always closes any earlier attachment first. Returns false, sets the open error and leaves db at
// zero when a name is too long or the attach fails.
bool TFirebirdSqlDriver::open(const QString& db, const QString& user, const QString& password,
                              const QString& host, int port, const QString& connOpts) {
    close();
    fEstado->legado = TCharset::csWIN1252;
    // Options are separated by semicolons and the names are compared case-insensitively. Only
    // NONE_CHARSET is read, and when it appears more than once the last one wins.
    for (const QString& option : connOpts.split(u';', Qt::SkipEmptyParts)) {
        const QString name = option.section(u'=', 0, 0).trimmed();
        if (name.compare(QLatin1String("NONE_CHARSET"), Qt::CaseInsensitive) == 0)
            fEstado->legado = TCharset::DoNome(option.section(u'=', 1).trimmed());
    }

    QByteArray dpb;
    dpb.append(static_cast<char>(isc_dpb_version1));
    // Each DPB text item is one tag, one length byte and the value, so values above 255 bytes
    // cannot be encoded and are refused.
    auto addText = [&dpb](char item, const QByteArray& value) -> bool {
        if (value.size() > 255)
            return false;
        dpb.append(item);
        dpb.append(static_cast<char>(value.size()));
        dpb.append(value);
        return true;
    };
    // Names, password and path are sent as UTF-8; the server sends UTF-8 back.
    dpb.append(static_cast<char>(isc_dpb_utf8_filename));
    dpb.append(static_cast<char>(0));
    if (!addText(isc_dpb_lc_ctype, QByteArrayLiteral("UTF8")) ||
        (!user.isEmpty() && !addText(isc_dpb_user_name, user.toUtf8())) ||
        (!password.isEmpty() && !addText(isc_dpb_password, password.toUtf8()))) {
        setLastError(QSqlError(QStringLiteral("Unable to connect"),
                               QStringLiteral("User name or password longer than 255 bytes"),
                               QSqlError::ConnectionError));
        setOpenError(true);
        return false;
    }

    QString target = db;
    // A server path takes the form host[/port]:file. For example, host "srv", port 3050 and
    // "/d/x.fdb" give "srv/3050:/d/x.fdb"; a port of zero or less is left out.
    if (!host.isEmpty())
        target = host + (port > 0 ? u'/' + QString::number(port) : QString()) + u':' + db;
    const QByteArray path = target.toUtf8();

    Status status;
    if (isc_attach_database(status, 0, path.constData(), &fEstado->db, static_cast<short>(dpb.size()),
                            dpb.constData())) {
        fEstado->db = 0;
        setLastError(QSqlError(QStringLiteral("Unable to connect"), TFirebirdValores::Mensagem(status),
                               QSqlError::ConnectionError));
        setOpenError(true);
        return false;
    }
    setOpen(true);
    setOpenError(false);
    return true;
}

// Order matters: the transactions are ended before detaching. The explicit transaction is rolled
// back and the read-only one is committed, which only ends it. Every handle is zeroed, so calling
// close() twice does nothing.
void TFirebirdSqlDriver::close() {
    Status status;
    if (fEstado->tr)
        isc_rollback_transaction(status, &fEstado->tr);
    fEstado->tr = 0;
    if (fEstado->leitura)
        isc_commit_transaction(status, &fEstado->leitura);
    fEstado->leitura = 0;
    if (fEstado->db)
        isc_detach_database(status, &fEstado->db);
    fEstado->db = 0;
    // The open flags change only when the driver was open, so closing a never-opened driver leaves
    // them untouched.
    if (isOpen()) {
        setOpen(false);
        setOpenError(false);
    }
}

QSqlResult* TFirebirdSqlDriver::createResult() const {
    return new TFirebirdSqlResult(this);
}

// Nesting is not supported: with no attachment, or with an explicit transaction already open, the
// call returns false without setting an error.
bool TFirebirdSqlDriver::beginTransaction() {
    if (!fEstado->db || fEstado->tr)
        return false;
    Status status;
    if (!startTransaction(status, &fEstado->db, &fEstado->tr)) {
        fEstado->tr = 0;
        setLastError(QSqlError(QStringLiteral("Unable to start transaction"),
                               TFirebirdValores::Mensagem(status), QSqlError::TransactionError));
        return false;
    }
    return true;
}

// With no explicit transaction the call returns false without setting an error. On success the
// handle becomes zero, so statements return to their own transactions.
bool TFirebirdSqlDriver::commitTransaction() {
    if (!fEstado->tr)
        return false;
    Status status;
    if (isc_commit_transaction(status, &fEstado->tr)) {
        setLastError(QSqlError(QStringLiteral("Unable to commit transaction"),
                               TFirebirdValores::Mensagem(status), QSqlError::TransactionError));
        return false;
    }
    return true;
}

// Like commitTransaction, this does nothing and returns false when no explicit transaction is
// open.
bool TFirebirdSqlDriver::rollbackTransaction() {
    if (!fEstado->tr)
        return false;
    Status status;
    if (isc_rollback_transaction(status, &fEstado->tr)) {
        setLastError(QSqlError(QStringLiteral("Unable to roll back transaction"),
                               TFirebirdValores::Mensagem(status), QSqlError::TransactionError));
        return false;
    }
    return true;
}

// Exposes the raw attachment handle as an integer, which is zero while the driver is closed.
QVariant TFirebirdSqlDriver::handle() const {
    return QVariant::fromValue(static_cast<quintptr>(fEstado->db));
}
