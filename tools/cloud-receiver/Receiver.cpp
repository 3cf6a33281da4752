/*
 * Serves the HTTP routes of the receiving service over cpp-httplib. A document POST has its
 * "dados" form field decoded, parsed with the order-keeping JSON reader and checked against the
 * endpoint's record shapes, then gets a 202 with an id list or a 400 with a reason. Before it is
 * sent, the Fault taken from FaultState can reshape the answer's status, body, headers and timing,
 * and the ids a client would read back as acknowledged are worked out again from that final
 * answer. Document, last-sale and unknown-path requests each become a RequestRow in the Store, and
 * loopback-only /control/ routes steer faults and read or clear the Store.
 */
#include "Receiver.h"

#include "FormCodec.h"
#include "Json.h"
#include "Shapes.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

namespace receiver {

namespace {

// Content type of the JSON answers; it is also used when a status override or a parsable custom
// body replaces the body.
const char* const kJson = "application/json";

// Error bodies are an object with one "erro" member. quote escapes the message and replaces
// invalid UTF-8, so any message gives valid JSON.
std::string errorBody(const std::string& message) {
    return "{\"erro\":" + json::quote(message) + "}";
}

// True for an optional leading minus followed by at least one ASCII digit: "0" and "-12" pass,
// while "", "-" and "1.5" fail because the size must exceed the sign. It decides whether an id may
// be written as a bare JSON number.
bool looksInteger(const std::string& s) {
    const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
    return s.size() > start && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(start), s.end(),
                                           [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps the media type before any parameters, trimmed and lowercased: "
// Application/X-WWW-Form-Urlencoded ; charset=UTF-8" becomes "application/x-www-form-urlencoded".
// An all-blank value becomes empty, because find_first_not_of gives npos and erase removes
// everything.
std::string lowerTrimmedMime(const std::string& contentType) {
    std::string mime = contentType.substr(0, contentType.find(';'));
    mime.erase(0, mime.find_first_not_of(" \t"));
    mime.erase(mime.find_last_not_of(" \t") + 1);
    std::transform(mime.begin(), mime.end(), mime.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return mime;
}

// The acknowledgement body for the accepted records, shaped by the fault's mode.
std::string acknowledgement(const std::vector<ReceivedRecord>& records, const Fault& fault) {
    // Ids keep the records' order, and repeats stay, so a cancelled sale sent with its
    // cancellation gives the same id twice.
    std::vector<std::string> ids;
    for (const auto& r : records)
        ids.push_back(r.id);
    const std::string& mode = fault.mode;
    // This answer has no "registros", so acknowledgedIds finds no record acknowledged.
    if (mode == "missing-registros")
        return "{\"mensagem\":\"Informação recebida e inserida com sucesso\"}";
    // ids.front() always exists here because checkDocument rejects an empty record array, so an
    // accepted document has at least one id.
    if (mode == "registros-not-array")
        return "{\"registros\":{\"id\":" + json::quote(ids.front()) + "}}";
    // "none" empties the list. "first" keeps at most n ids, so n = 2 with five records keeps two
    // and a larger n keeps them all. "extra-ids" appends 900000001, 900000002 and so on when
    // extraCount is positive, and the listed extraIds otherwise. "non-integer" puts "ID-INVALIDO"
    // second. "ids" replaces the list. Any other mode leaves it unchanged.
    if (mode == "none")
        ids.clear();
    else if (mode == "first")
        ids.resize(std::min<std::size_t>(static_cast<std::size_t>(fault.n), ids.size()));
    else if (mode == "distinct") {
        // Records that share an id (a cancelled sale as its sale and its cancellation) listed once.
        std::vector<std::string> unicos;
        // A linear search keeps the first occurrence and the original order: ["7","7","9"] becomes
        // ["7","9"].
        for (const auto& id : ids)
            if (std::find(unicos.begin(), unicos.end(), id) == unicos.end())
                unicos.push_back(id);
        ids = std::move(unicos);
    } else if (mode == "extra-ids" && fault.extraCount > 0)
        for (int k = 1; k <= fault.extraCount; ++k)
            ids.push_back(std::to_string(900000000 + k));
    else if (mode == "extra-ids")
        ids.insert(ids.end(), fault.extraIds.begin(), fault.extraIds.end());
    else if (mode == "non-integer")
        ids.insert(ids.begin() + 1, "ID-INVALIDO");
    else if (mode == "ids")
        ids = fault.ids;

    // Each id becomes {"id":"..."}. "missing-id" puts it under "codigo" instead, and "numeric-ids"
    // writes integer-looking ids unquoted (42 rather than "42") while other ids stay quoted.
    std::string out = "{\"registros\":[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A comma goes before every element except the first.
        if (i)
            out += ',';
        if (mode == "missing-id")
            out += "{\"codigo\":" + json::quote(ids[i]) + "}";
        else if (mode == "numeric-ids" && looksInteger(ids[i]))
            out += "{\"id\":" + ids[i] + "}";
        else
            out += "{\"id\":" + json::quote(ids[i]) + "}";
    }
    return out + "]}";
}

// The ids a client would take as acknowledged from this answer: only a complete 202 answer whose
// body is an object with a "registros" array counts, as the monitor reads it.
std::set<std::string> acknowledgedIds(int status, const std::string& body, bool closeMidAnswer) {
    // An empty set means that no record of the request counts as acknowledged.
    std::set<std::string> ids;
    // Any status but 202, including other 2xx codes, and any cut or trickled delivery yields
    // nothing.
    if (status != 202 || closeMidAnswer)
        return ids;
    std::string error;
    // This parses the final body, after applyCommonFault may have swapped in HTML or a custom
    // body, or padded it with blanks that a JSON parse allows.
    const auto parsed = json::parse(body, error);
    if (!parsed || !parsed->isObject())
        return ids;
    const json::Value* registros = parsed->member("registros");
    if (!registros || !registros->isArray())
        return ids;
    // Elements that are not objects, or whose "id" is neither a string nor a number, are skipped.
    // A number is kept as its literal text, so 42 matches the record id "42" but 42.0 does not.
    for (const auto& element : registros->items) {
        const json::Value* id = element.isObject() ? element.member("id") : nullptr;
        if (id && (id->isString() || id->kind == json::Value::Kind::Number))
            ids.insert(id->text);
    }
    return ids;
}

// Status, body and delivery faults that apply to every kind of answer.
void applyCommonFault(const Fault& fault, int& status, std::string& body, std::string& contentType) {
    // Steps run in order and later ones win. A status override replaces the body only outside 2xx.
    // A 2xx override such as 200 keeps the id list already built, but acknowledgedIds then reports
    // nothing because the status is not 202.
    if (fault.status) {
        status = *fault.status;
        if (status < 200 || status >= 300) {
            body = errorBody("falha simulada: HTTP " + std::to_string(status) + " " + reasonPhrase(status));
            contentType = kJson;
        }
    }
    // This replaces any error body set just above.
    if (fault.mode == "not-json") {
        body = "<html><body><h1>Serviço temporariamente indisponível</h1></body></html>";
        contentType = "text/html; charset=utf-8";
    }
    // An explicit body overrides everything before it, and its content type follows from whether
    // it parses as JSON.
    if (fault.body) {
        body = *fault.body;
        std::string error;
        contentType = json::parse(body, error) ? kJson : "text/plain; charset=utf-8";
    }
    // Trailing blanks keep a JSON body valid while it grows (a trickle only announces the size).
    if (body.size() < fault.padTo && fault.mode != "trickle")
        body.append(fault.padTo - body.size(), ' ');
}

// Copies the request line and the headers the store keeps; an absent header reads back as an empty
// string. Routes without a body leave formBody empty.
RequestRow baseRow(const httplib::Request& req, std::string body = {}) {
    RequestRow row;
    row.method = req.method;
    row.path = req.path;
    row.contentType = req.get_header_value("Content-Type");
    row.accept = req.get_header_value("Accept");
    row.acceptCharset = req.get_header_value("Accept-Charset");
    row.userAgent = req.get_header_value("User-Agent");
    row.formBody = std::move(body);
    return row;
}

// checked is set only when every step passed; otherwise reason holds the first failure.
struct Decoded {
    std::optional<CheckedDocument> checked;
    std::string reason;
};

// Reads "dados" from the form body, decodes it and checks it against the endpoint's document.
Decoded decodeAndCheck(const Endpoint& endpoint, RequestRow& row) {
    Decoded d;
    const std::string mime = lowerTrimmedMime(row.contentType);
    // Only the media type is compared, so parameters such as charset are accepted.
    if (mime != "application/x-www-form-urlencoded") {
        d.reason = "Content-Type is \"" + row.contentType + "\"; expected application/x-www-form-urlencoded";
        return d;
    }
    // On failure parseForm writes its own reason into d.reason.
    auto fields = parseForm(row.formBody, d.reason);
    if (!fields)
        return d;
    const std::string* dados = nullptr;
    // Every field is scanned, so a second "dados" is rejected rather than the first one silently
    // winning.
    for (const auto& [name, value] : *fields) {
        if (name != "dados")
            continue;
        if (dados) {
            d.reason = "field \"dados\" appears more than once";
            return d;
        }
        // The pointer refers into fields, which lives until this function returns.
        dados = &value;
    }
    if (!dados) {
        d.reason = "form has no field \"dados\"";
        return d;
    }
    auto decoded = decodeDados(*dados, d.reason);
    if (!decoded)
        return d;
    // Encoding and document are stored before they are validated, so a rejected row still shows
    // what was decoded.
    row.encoding = decoded->encoding;
    row.document = decoded->document;
    if (!json::isValidUtf8(row.document)) {
        d.reason = "document is not valid UTF-8";
        return d;
    }
    // The parser writes its message into d.reason, and the line below prefixes it.
    auto parsed = json::parse(row.document, d.reason);
    if (!parsed) {
        d.reason = "document is not valid JSON: " + d.reason;
        return d;
    }
    // The flag stays true even when the shape check below rejects the document.
    row.documentIsJson = true;
    // The cnpj is read before the shape check, so a rejected document's row still carries it.
    if (const json::Value* cnpj = parsed->member("cnpj"); cnpj && cnpj->isString())
        row.cnpj = cnpj->text;
    // On failure checkDocument leaves checked empty and writes the reason.
    d.checked = checkDocument(endpoint, *parsed, row.document, d.reason);
    return d;
}

} // namespace

// The Store and FaultState are held by reference and must outlive the Receiver.
Receiver::Receiver(Store& store, FaultState& faults, bool verbose)
    : store_(store), faults_(faults), verbose_(verbose) {}

// The specific /api/ routes are registered before the /api/.* catch-alls, and cpp-httplib tries
// routes of a method in registration order, so known paths reach their handlers.
void Receiver::install(httplib::Server& server) {
    // Builds an alternation such as "venda|venda-cancelada|…" from the endpoint table, so the
    // document route only admits listed names.
    std::string names;
    for (const auto& endpoint : endpoints()) {
        if (!names.empty())
            names += '|';
        names += endpoint.name;
    }
    // The reader variants get the body as it came: the library's own form parsing refuses bodies
    // over 8 KiB, and fiscal documents with their XML are far larger.
    auto readBody = [](const httplib::ContentReader& reader) {
        std::string body;
        // Returning true asks for every chunk, so the whole body is read whatever its size.
        reader([&body](const char* data, std::size_t length) {
            body.append(data, length);
            return true;
        });
        return body;
    };
    // Capture 1 is the environment (v2 or dev) and capture 2 the endpoint name, which
    // handleDocument reads from req.matches.
    server.Post("/api/(v2|dev)/public/(" + names + ")",
                [this, readBody](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
                    handleDocument(req, readBody(reader), res);
                });
    // Capture 2 is the cnpj path segment: any text without a slash.
    server.Get(R"(/api/(v2|dev)/public/ultima-venda/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) { handleLastSale(req, res); });
    server.Get("/api/.*", [this](const httplib::Request& req, httplib::Response& res) {
        RequestRow row = baseRow(req);
        recordUnknown(row, res);
    });
    server.Post("/api/.*", [this, readBody](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) {
        RequestRow row = baseRow(req, readBody(reader));
        recordUnknown(row, res);
    });

    // The request body is the Fault as JSON. A parse error answers 400; otherwise the state is
    // stored and echoed back through toJson.
    server.Post("/control/fault", [this](const httplib::Request& req, httplib::Response& res) {
        if (!controlAllowed(req, res))
            return;
        std::string error;
        auto fault = Fault::fromJson(req.body, error);
        if (!fault) {
            res.status = 400;
            res.set_content(errorBody(error), kJson);
            return;
        }
        faults_.set(std::move(*fault));
        res.set_content("{\"fault\":" + faults_.toJson() + "}", kJson);
    });
    server.Get("/control/fault", [this](const httplib::Request& req, httplib::Response& res) {
        if (!controlAllowed(req, res))
            return;
        res.set_content("{\"fault\":" + faults_.toJson() + "}", kJson);
    });
    server.Get("/control/requests", [this](const httplib::Request& req, httplib::Response& res) {
        if (!controlAllowed(req, res))
            return;
        res.set_content(store_.requestsJson(req.get_param_value("path")), kJson);
    });
    server.Get("/control/documents", [this](const httplib::Request& req, httplib::Response& res) {
        if (!controlAllowed(req, res))
            return;
        res.set_content(store_.documentsJson(req.get_param_value("path")), kJson);
    });
    server.Get("/control/records", [this](const httplib::Request& req, httplib::Response& res) {
        if (!controlAllowed(req, res))
            return;
        RecordFilter filter{req.get_param_value("path"), req.get_param_value("id"),
                            req.get_param_value("environment")};
        res.set_content(store_.recordsJson(filter), kJson);
    });
    server.Post("/control/forget", [this](const httplib::Request& req, httplib::Response& res) {
        if (!controlAllowed(req, res))
            return;
        // Missing parameters default to endpoint "venda" and environment "v2".
        const std::string endpoint = req.has_param("endpoint") ? req.get_param_value("endpoint") : "venda";
        const std::string environment =
            req.has_param("environment") ? req.get_param_value("environment") : "v2";
        long long count = 0;
        try {
            // stoll throws on an empty or non-numeric value and on overflow, and all of these
            // become -1. It reads leading digits only, so "12x" counts as 12.
            count = std::stoll(req.get_param_value("last"));
        } catch (const std::exception&) {
            count = -1;
        }
        if (count < 1) {
            res.status = 400;
            res.set_content(errorBody("last must be a positive integer"), kJson);
            return;
        }
        const long long forgotten = store_.forget(endpoint, environment, req.get_param_value("cnpj"), count);
        res.set_content("{\"forgotten\":" + std::to_string(forgotten) + "}", kJson);
    });
    // Clears both the stored requests and any pending faults.
    server.Post("/control/reset", [this](const httplib::Request& req, httplib::Response& res) {
        if (!controlAllowed(req, res))
            return;
        store_.reset();
        faults_.clear();
        res.set_content("{\"ok\":true}", kJson);
    });
    server.Get("/control/health", [this](const httplib::Request& req, httplib::Response& res) {
        if (!controlAllowed(req, res))
            return;
        res.set_content("{\"ok\":true}", kJson);
    });

    // An exception from any handler is written to stderr and answered with 500 and its message. A
    // throw of a type not derived from std::exception keeps "unknown error".
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string message = "unknown error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                message = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "norvalis-cloud-receiver: %s %s failed: %s\n", req.method.c_str(),
                         req.path.c_str(), message.c_str());
            res.status = 500;
            res.set_content(errorBody(message), kJson);
        });
}

// stopping_ is set under waitMutex_ before notify_all, so a waiter between its predicate check and
// blocking cannot miss the wake. It is never reset, so every later delay or trickle step returns
// at once.
void Receiver::shutdown() {
    {
        std::lock_guard lock(waitMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

// Accepts any address beginning "127." and IPv6 "::1"; every other client gets 403 with an error
// body.
bool Receiver::controlAllowed(const httplib::Request& req, httplib::Response& res) const {
    // The listener is bound to loopback already; this keeps control closed should that change.
    if (req.remote_addr.rfind("127.", 0) == 0 || req.remote_addr == "::1")
        return true;
    res.status = 403;
    res.set_content(errorBody("control endpoints answer loopback clients only"), kJson);
    return false;
}

void Receiver::handleDocument(const httplib::Request& req, std::string body, httplib::Response& res) {
    RequestRow row = baseRow(req, std::move(body));
    row.environment = req.matches[1];
    row.endpoint = req.matches[2];
    // findEndpoint cannot return null here because the route regex admits only names from the same
    // endpoint table.
    const Endpoint& endpoint = *findEndpoint(row.endpoint);

    Decoded decoded = decodeAndCheck(endpoint, row);
    // The fault is taken for every request to this endpoint and environment, whether the document
    // is accepted or rejected.
    const Fault fault = faults_.take(row.endpoint, row.environment);

    Answer answer;
    if (decoded.checked) {
        row.outcome = "accepted";
        answer.status = 202;
        answer.body = acknowledgement(decoded.checked->records, fault);
    } else {
        row.outcome = "rejected";
        row.reason = decoded.reason;
        answer.status = 400;
        answer.body = errorBody(decoded.reason);
    }
    // Applied after the base answer is built, so overrides reach accepted and rejected documents
    // alike.
    applyCommonFault(fault, answer.status, answer.body, answer.contentType);
    answer.retryAfter = fault.retryAfter;
    answer.delayMs = fault.delayMs;
    answer.closeMidAnswer = fault.mode == "close-mid-answer";
    answer.trickle = fault.mode == "trickle";
    // A trickle with no pad_to announces 1,000,000 bytes.
    answer.trickleLength = fault.padTo ? fault.padTo : 1000000;

    // Acknowledgement is judged from the final status and body; a trickled or cut answer
    // acknowledges nothing.
    if (decoded.checked) {
        const auto acked =
            acknowledgedIds(answer.status, answer.body, answer.closeMidAnswer || answer.trickle);
        for (const auto& r : decoded.checked->records)
            row.records.push_back({r.id, r.json, acked.count(r.id) > 0});
    }
    row.status = answer.status;
    row.responseBody = answer.body;
    // The row is stored before delivery, so a delayed or trickled answer is already visible
    // through /control/requests while it is still being sent.
    store_.addRequest(row);
    log(row);
    deliver(answer, res);
}

// The answer's status stays at Answer's default of 200 unless there is no sale or a status
// override applies.
void Receiver::handleLastSale(const httplib::Request& req, httplib::Response& res) {
    RequestRow row = baseRow(req);
    row.environment = req.matches[1];
    row.endpoint = "ultima-venda";
    row.cnpj = req.matches[2];
    row.outcome = "query";
    const Fault fault = faults_.take(row.endpoint, row.environment);

    Answer answer;
    const auto sale = store_.lastSale(row.environment, row.cnpj);
    // With no sale stored for this environment and cnpj the answer is 404 whatever the mode,
    // though applyCommonFault can still override it.
    if (!sale) {
        answer.status = 404;
        answer.body = errorBody("nenhuma venda recebida para o CNPJ " + row.cnpj);
    } else if (fault.mode == "missing-venda") {
        answer.body = "{\"mensagem\":\"Consulta realizada\"}";
    } else if (fault.mode == "numeric-venda" && looksInteger(*sale)) {
        answer.body = "{\"venda\":" + *sale + "}";
    } else {
        answer.body = "{\"venda\":" + json::quote(*sale) + "}";
    }
    applyCommonFault(fault, answer.status, answer.body, answer.contentType);
    answer.retryAfter = fault.retryAfter;
    answer.delayMs = fault.delayMs;
    answer.closeMidAnswer = fault.mode == "close-mid-answer";
    answer.trickle = fault.mode == "trickle";
    answer.trickleLength = fault.padTo ? fault.padTo : 1000000;

    row.status = answer.status;
    row.responseBody = answer.body;
    store_.addRequest(row);
    log(row);
    deliver(answer, res);
}

// Unknown paths take no fault and skip deliver: they always answer 404 at once.
void Receiver::recordUnknown(RequestRow& row, httplib::Response& res) {
    row.outcome = "not-found";
    row.reason = "no such endpoint";
    row.status = 404;
    row.responseBody = errorBody("endpoint desconhecido: " + row.method + " " + row.path);
    store_.addRequest(row);
    log(row);
    res.status = row.status;
    res.set_content(row.responseBody, kJson);
}

void Receiver::deliver(const Answer& answer, httplib::Response& res) {
    // The trickle branch returns before Retry-After and the plain delay below are used; here
    // delay_ms is the pause before each byte.
    if (answer.trickle) {
        // Announce a body of pad_to bytes (1 MB unless given) and send it one byte every
        // delay_ms: an answer that keeps moving, so only a deadline on the whole request ends
        // it. Each byte is the start of the real body (then blanks), and the answer stops when
        // the client goes away.
        const std::string body = answer.body;
        // With an interval of zero wait_for returns at once, so bytes go out without pause.
        const int intervalMs = answer.delayMs;
        res.status = answer.status;
        // The length is at least 1 so the provider runs at least once; cpp-httplib calls it with
        // increasing offsets until that many bytes are written.
        res.set_content_provider(
            std::max<std::size_t>(answer.trickleLength, 1), answer.contentType,
            [this, body, intervalMs](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(waitMutex_);
                // The predicate turns true on shutdown, and returning false then ends the response
                // early.
                if (wake_.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                   [this] { return stopping_.load(); }))
                    return false;
                lock.unlock();
                // Past the real body each byte is a blank: a 40-byte body with pad_to 100 sends
                // those 40 bytes and then 60 blanks.
                const char byte = offset < body.size() ? body[offset] : ' ';
                // Stops once the client can no longer be written to.
                return sink.is_writable() && sink.write(&byte, 1);
            });
        return;
    }
    // Holds the answer up to delayMs, cut short by shutdown().
    if (answer.delayMs > 0) {
        std::unique_lock lock(waitMutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this] { return stopping_.load(); });
    }
    res.status = answer.status;
    if (!answer.retryAfter.empty())
        res.set_header("Retry-After", answer.retryAfter);
    if (answer.closeMidAnswer) {
        // Announce the whole length, send half of it and give up: the library then drops the
        // connection, which the client sees as a truncated answer.
        const std::string body = answer.body;
        // Sends the first half, rounded down (20 bytes of a 41-byte body), then returns false
        // after announcing the full length.
        res.set_content_provider(body.size(), answer.contentType,
                                 [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     sink.write(body.data(), body.size() / 2);
                                     return false;
                                 });
        return;
    }
    res.set_content(answer.body, answer.contentType);
}

// Prints one line per request only in verbose mode and flushes, so the lines appear at once even
// when stdout is a pipe.
void Receiver::log(const RequestRow& row) const {
    if (!verbose_)
        return;
    std::printf("%s %s -> %d %s%s%s (%zu records)\n", row.method.c_str(), row.path.c_str(), row.status,
                row.outcome.c_str(), row.reason.empty() ? "" : ": ", row.reason.c_str(), row.records.size());
    std::fflush(stdout);
}

} // namespace receiver
