/*
 * Keeps every request the receiver handled, and the records of each accepted document, in SQLite,
 * behind one mutex so each public method runs alone on the single connection. The constructor
 * opens or creates the database, turns file databases to WAL and creates the tables and indexes
 * when missing. addRequest writes a request row and its records in one transaction, and the other
 * methods read them back: lastSale and forget query acknowledged records, while requestsJson,
 * documentsJson and recordsJson build JSON arrays by string concatenation. Statement wraps a
 * prepared statement and reset empties both tables.
 */
#include "Store.h"

#include "Json.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace receiver {

namespace {

// records.request_id points at requests.id, position is the record's index in its document and
// acknowledged is 0 or 1; records repeat path, endpoint, environment and cnpj so their filters
// need no join. The second index has the columns that lastSale and forget compare.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS requests (
  id             INTEGER PRIMARY KEY,
  received_at    TEXT NOT NULL,
  method         TEXT NOT NULL,
  path           TEXT NOT NULL,
  environment    TEXT NOT NULL,
  endpoint       TEXT NOT NULL,
  content_type   TEXT NOT NULL,
  accept         TEXT NOT NULL,
  accept_charset TEXT NOT NULL,
  user_agent     TEXT NOT NULL,
  form_body      BLOB NOT NULL,
  encoding       TEXT NOT NULL,
  document       BLOB NOT NULL,
  document_is_json INTEGER NOT NULL,
  cnpj           TEXT NOT NULL,
  outcome        TEXT NOT NULL,
  reason         TEXT NOT NULL,
  status         INTEGER NOT NULL,
  response_body  BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS records (
  id           INTEGER PRIMARY KEY,
  request_id   INTEGER NOT NULL REFERENCES requests(id),
  path         TEXT NOT NULL,
  endpoint     TEXT NOT NULL,
  environment  TEXT NOT NULL,
  cnpj         TEXT NOT NULL,
  record_id    TEXT NOT NULL,
  position     INTEGER NOT NULL,
  acknowledged INTEGER NOT NULL,
  json         TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS records_by_endpoint ON records(endpoint, record_id);
CREATE INDEX IF NOT EXISTS records_by_cnpj ON records(environment, cnpj, endpoint);
)sql";

// Condition "path ends with ?N" that matches everything for an empty text.
std::string pathEndsWith(int n) {
    // The same parameter number is used three times and SQLite binds it once for all. For n = 1
    // the text is (?1 = '' OR substr(path, -length(?1)) = ?1); a negative start makes substr take
    // the last length(?1) characters, so path "/v2/venda" with ?1 = "venda" compares "venda" with
    // "venda" and matches.
    const std::string p = "?" + std::to_string(n);
    return "(" + p + " = '' OR substr(path, -length(" + p + ")) = " + p + ")";
}

// UTC time as YYYY-MM-DDTHH:MM:SS.mmmZ; seconds come from to_time_t, milliseconds from the epoch
// count modulo 1000. Fixed width means the text sorts in time order.
std::string utcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
    return out;
}

// Owns one prepared statement: a prepare failure throws, copying is deleted so finalize runs once,
// and the bind methods return *this so calls chain. Bindings use SQLITE_TRANSIENT, which makes
// SQLite copy the bytes, so the argument string may die after the call.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite prepare: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& text(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Text when it is UTF-8, so that SQLite's JSON functions work on it; raw bytes otherwise.
    Statement& textOrBlob(int i, const std::string& v) {
        if (json::isValidUtf8(v))
            return text(i, v);
        // Bound as a BLOB so bytes that are not UTF-8 are kept exactly.
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, long long v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // Returns true for a row and false when done; any other code throws, so an INSERT whose result
    // is ignored still reports failure.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQLite step: ") + sqlite3_errmsg(db_));
    }
    // Read as a blob so TEXT and BLOB values both come back as their exact bytes; NULL or zero
    // length gives an empty string.
    std::string column(int i) const {
        const void* p = sqlite3_column_blob(stmt_, i);
        const int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }
    long long columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
    // Clearing the bindings after reset lets the loops in addRequest and requestsJson reuse one
    // statement with nothing left from the previous row.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

Store::Store(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails, so the message is read from it
        // and the handle closed before throwing; only a null handle means no memory.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    // Another connection holding the lock makes calls wait up to 5000 ms before they fail as busy.
    sqlite3_busy_timeout(db_, 5000);
    // WAL lets a test or a person read the file while the receiver keeps writing.
    // NORMAL: a commit reaches the WAL without waiting for the disk; what was
    // committed survives the receiver being killed (only a machine crash could
    // lose the last commits), which is all a stand-in needs.
    if (path != ":memory:") {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
    }
    // sqlite3_exec runs every statement of the schema; IF NOT EXISTS keeps the data of a file
    // opened again.
    exec(kSchema);
}

Store::~Store() {
    sqlite3_close(db_);
}

void Store::exec(const char* sql) {
    char* message = nullptr;
    // SQLite allocates the message; it is copied and freed before the throw.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("SQLite: " + text);
    }
}

// The mutex is held across BEGIN..COMMIT so no other method can issue statements on this
// connection inside the transaction. Returns the new request's id.
long long Store::addRequest(const RequestRow& row) {
    std::lock_guard lock(mutex_);
    exec("BEGIN");
    try {
        Statement insert(db_, "INSERT INTO requests (received_at, method, path, environment, endpoint, "
                              "content_type, accept, accept_charset, user_agent, form_body, encoding, "
                              "document, document_is_json, cnpj, outcome, reason, status, response_body) "
                              "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)");
        insert.text(1, utcNow())
            .text(2, row.method)
            .text(3, row.path)
            .text(4, row.environment)
            .text(5, row.endpoint)
            .text(6, row.contentType)
            .text(7, row.accept)
            .text(8, row.acceptCharset)
            .text(9, row.userAgent)
            .textOrBlob(10, row.formBody)
            .text(11, row.encoding)
            .textOrBlob(12, row.document)
            .integer(13, row.documentIsJson ? 1 : 0)
            .text(14, row.cnpj)
            .text(15, row.outcome)
            .text(16, row.reason)
            .integer(17, row.status)
            .textOrBlob(18, row.responseBody);
        insert.step();
        // Taken right after the insert and under the lock, so it is this row's id (an INTEGER
        // PRIMARY KEY is the rowid).
        const long long requestId = sqlite3_last_insert_rowid(db_);
        Statement record(db_, "INSERT INTO records (request_id, path, endpoint, environment, cnpj, "
                              "record_id, position, acknowledged, json) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)");
        // i becomes position, which keeps the document's order for requestsJson.
        for (std::size_t i = 0; i < row.records.size(); ++i) {
            record.reset();
            record.integer(1, requestId)
                .text(2, row.path)
                .text(3, row.endpoint)
                .text(4, row.environment)
                .text(5, row.cnpj)
                .text(6, row.records[i].id)
                .integer(7, static_cast<long long>(i))
                .integer(8, row.records[i].acknowledged ? 1 : 0)
                .text(9, row.records[i].json);
            record.step();
        }
        exec("COMMIT");
        return requestId;
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
}

std::optional<std::string> Store::lastSale(const std::string& environment, const std::string& cnpj) {
    std::lock_guard lock(mutex_);
    // records.id grows with insertion, so ORDER BY id DESC LIMIT 1 is the newest; no row gives
    // nullopt.
    Statement q(db_, "SELECT record_id FROM records WHERE endpoint = 'venda' AND environment = ?1 "
                     "AND cnpj = ?2 AND acknowledged = 1 ORDER BY id DESC LIMIT 1");
    q.text(1, environment).text(2, cnpj);
    if (!q.step())
        return std::nullopt;
    return q.column(0);
}

// One object per request in id order, headers nested in their own object, and record_ids listing
// the request's records by position. The record statement is prepared once and reset for each
// request while the outer query is still stepping.
std::string Store::requestsJson(const std::string& pathEnd) {
    std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT id, received_at, method, path, environment, endpoint, content_type, accept, "
                     "accept_charset, user_agent, form_body, encoding, document, cnpj, outcome, reason, "
                     "status, response_body FROM requests WHERE " +
                         pathEndsWith(1) + " ORDER BY id");
    q.text(1, pathEnd);
    Statement recordIds(db_, "SELECT record_id FROM records WHERE request_id = ?1 ORDER BY position");
    std::string out = "[";
    bool first = true;
    while (q.step()) {
        if (!first)
            out += ',';
        first = false;
        const long long id = q.columnInt(0);
        out += "{\"id\":" + std::to_string(id);
        out += ",\"received_at\":" + json::quote(q.column(1));
        out += ",\"method\":" + json::quote(q.column(2));
        out += ",\"path\":" + json::quote(q.column(3));
        out += ",\"environment\":" + json::quote(q.column(4));
        out += ",\"endpoint\":" + json::quote(q.column(5));
        out += ",\"headers\":{\"content_type\":" + json::quote(q.column(6)) +
               ",\"accept\":" + json::quote(q.column(7)) + ",\"accept_charset\":" + json::quote(q.column(8)) +
               ",\"user_agent\":" + json::quote(q.column(9)) + "}";
        out += ",\"form_body\":" + json::quote(q.column(10));
        out += ",\"encoding\":" + json::quote(q.column(11));
        // Quoted as a string here, whereas documentsJson inserts it as JSON.
        out += ",\"document\":" + json::quote(q.column(12));
        out += ",\"cnpj\":" + json::quote(q.column(13));
        out += ",\"outcome\":" + json::quote(q.column(14));
        out += ",\"reason\":" + json::quote(q.column(15));
        out += ",\"status\":" + std::to_string(q.columnInt(16));
        out += ",\"response_body\":" + json::quote(q.column(17));
        out += ",\"record_ids\":[";
        recordIds.reset();
        recordIds.integer(1, id);
        bool firstId = true;
        while (recordIds.step()) {
            if (!firstId)
                out += ',';
            firstId = false;
            out += json::quote(recordIds.column(0));
        }
        out += "]}";
    }
    return out + "]";
}

// Only requests whose document is JSON are kept, and each is inserted unquoted, so the result is
// an array of the documents themselves; no match gives "[]".
std::string Store::documentsJson(const std::string& pathEnd) {
    std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT document FROM requests WHERE document_is_json = 1 AND " + pathEndsWith(1) +
                         " ORDER BY id");
    q.text(1, pathEnd);
    std::string out = "[";
    bool first = true;
    while (q.step()) {
        if (!first)
            out += ',';
        first = false;
        out += q.column(0); // already checked to be one JSON value
    }
    return out + "]";
}

// Each empty filter member drops its condition: pathEnd "", id "" and environment "dev" list every
// record of dev in insertion order.
std::string Store::recordsJson(const RecordFilter& filter) {
    std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT request_id, path, endpoint, environment, cnpj, record_id, position, "
                     "acknowledged, json FROM records WHERE " +
                         pathEndsWith(1) +
                         " AND (?2 = '' OR record_id = ?2) AND (?3 = '' OR environment = ?3) ORDER BY id");
    q.text(1, filter.pathEnd).text(2, filter.id).text(3, filter.environment);
    std::string out = "[";
    bool first = true;
    while (q.step()) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"request_id\":" + std::to_string(q.columnInt(0));
        out += ",\"path\":" + json::quote(q.column(1));
        out += ",\"endpoint\":" + json::quote(q.column(2));
        out += ",\"environment\":" + json::quote(q.column(3));
        out += ",\"cnpj\":" + json::quote(q.column(4));
        out += ",\"id\":" + json::quote(q.column(5));
        out += ",\"position\":" + std::to_string(q.columnInt(6));
        // The 0/1 column becomes a JSON boolean.
        out += ",\"acknowledged\":" + std::string(q.columnInt(7) ? "true" : "false");
        out += ",\"json\":" + json::quote(q.column(8));
        out += "}";
    }
    return out + "]";
}

long long Store::forget(const std::string& endpoint, const std::string& environment, const std::string& cnpj,
                        long long count) {
    std::lock_guard lock(mutex_);
    // The subquery picks the newest `count` matching ids, which the DELETE removes; a negative
    // count puts no limit on LIMIT, so every match goes. Request rows stay, so requestsJson still
    // shows what was sent.
    Statement q(db_, "DELETE FROM records WHERE id IN (SELECT id FROM records WHERE endpoint = ?1 "
                     "AND environment = ?2 AND (?3 = '' OR cnpj = ?3) AND acknowledged = 1 "
                     "ORDER BY id DESC LIMIT ?4)");
    q.text(1, endpoint).text(2, environment).text(3, cnpj).integer(4, count);
    q.step();
    // Rows deleted by this statement; afterwards lastSale returns an older id or nothing.
    return sqlite3_changes(db_);
}

void Store::reset() {
    std::lock_guard lock(mutex_);
    // Records go before the requests they reference, in one transaction so both tables empty
    // together.
    exec("BEGIN; DELETE FROM records; DELETE FROM requests; COMMIT");
}

} // namespace receiver
