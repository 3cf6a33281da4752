/*
 * Helpers for tests that call the receiver over HTTP themselves, with no engine in between.
 * perform() runs a blocking libcurl GET or POST and returns the body, status, status line,
 * Retry-After value and error text instead of throwing. formBody() turns a JSON text into the
 * "dados=" form field, percent-encoded and optionally base64 in 76-character lines. record() and
 * document() build JSON documents for the cases in endpointCases(), deriving every value from the
 * record id so a test can predict it. acknowledgedIds() reads the ids back from an answer's
 * "registros" array.
 */
#include "ReceiverTestSupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace receivertest {

namespace {

// libcurl write callback for the body; returning the full size keeps the transfer going.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Called once per header line, the status line included; trailing CR and LF are stripped, and a
// later status line overwrites an earlier one. The header name is matched without regard to case,
// so "Retry-After:  30\r\n" gives "30".
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    auto* answer = static_cast<HttpAnswer*>(target);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0)
        answer->statusLine = line;
    const std::string name = "retry-after:";
    std::string lower = line.substr(0, name.size());
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == name) {
        answer->retryAfter = line.substr(name.size());
        answer->retryAfter.erase(0, answer->retryAfter.find_first_not_of(' '));
    }
    return size * count;
}

HttpAnswer perform(const std::string& url, const std::string* postBody, const HttpOptions& options) {
    // A function-local static is initialised once, even across threads; the cached result makes
    // every call throw after a failed init.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw std::runtime_error("curl_global_init failed");
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    // An empty caFile leaves curl's default trust settings untouched.
    if (!options.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // Setting POSTFIELDS is what makes curl send a POST; the content type comes from the options.
    if (postBody) {
        headers = curl_slist_append(headers, ("Content-Type: " + options.contentType).c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
    }
    // Extra headers are sent after the content type; with none of either, a null list is attached,
    // which sends no custom headers.
    for (const auto& h : options.headers)
        headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Failures are returned, not thrown: the caller checks code and status, and error holds curl's
    // text even on success.
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.error = errorText[0] ? errorText : curl_easy_strerror(answer.code);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return answer;
}

// No escaping is done, so keys and ids must not contain quotes or backslashes.
std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Splits on single spaces and drops empty pieces, so "a  b " gives {"a", "b"}.
std::vector<std::string> split(const std::string& spaceSeparated) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < spaceSeparated.size()) {
        std::size_t end = spaceSeparated.find(' ', start);
        if (end == std::string::npos)
            end = spaceSeparated.size();
        if (end > start)
            out.push_back(spaceSeparated.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

const std::vector<std::string> kItemKeys =
    split("id_sistema id_venda item codigo gtin descricao qtde und valor_unitario sub_total acrescimo "
          "desconto valor_total status responsavel categoria");
const std::vector<std::string> kPaymentKeys = split("id_sistema id_venda forma_pagamento valor");

} // namespace

HttpAnswer httpPost(const std::string& url, const std::string& body, const HttpOptions& options) {
    return perform(url, &body, options);
}

HttpAnswer httpGet(const std::string& url, const HttpOptions& options) {
    return perform(url, nullptr, options);
}

// Keeps only letters, digits, '-', '.' and '_'; every other byte, space and '~' included, becomes
// %XX in upper-case hex, so '{' becomes "%7B".
std::string percentEncode(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Breaks the base64 text into 76-character lines joined by CRLF with none after the last: 100
// bytes give 136 characters, sent as lines of 76 and 60.
std::string mimeBase64(const std::string& bytes) {
    const QByteArray flat = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    std::string out;
    for (qsizetype i = 0; i < flat.size(); i += 76) {
        if (i)
            out += "\r\n";
        out += flat.mid(i, 76).toStdString();
    }
    return out;
}

// The CRLFs of the base64 form are themselves percent-encoded, as %0D%0A.
std::string formBody(const std::string& json, bool base64) {
    return "dados=" + percentEncode(base64 ? mimeBase64(json) : json);
}

// Writes the members in the order of keys: the id key gets the id, "itens" two item records with
// ids id+"01" and id+"02", "pagamentos" one payment record with id+"01", and any other key the
// text "key-id". Keys {"id", "codigo"} with id "7" give {"id":"7","codigo":"codigo-7"}.
std::string record(const std::vector<std::string>& keys, const std::string& idKey, const std::string& id) {
    std::string out = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i)
            out += ',';
        const std::string& key = keys[i];
        out += quoted(key) + ":";
        if (key == idKey) {
            out += quoted(id);
        } else if (key == "itens") {
            out += "[" + record(kItemKeys, "id_sistema", id + "01") + "," +
                   record(kItemKeys, "id_sistema", id + "02") + "]";
        } else if (key == "pagamentos") {
            out += "[" + record(kPaymentKeys, "id_sistema", id + "01") + "]";
        } else {
            out += quoted(key + "-" + id);
        }
    }
    return out + "}";
}

// Several cases share an endpoint and key set and differ only in member order, such as the three
// issued-order cases and the two voiding cases; labels must be unique, since endpointCase()
// returns the first match.
const std::vector<EndpointCase>& endpointCases() {
    static const std::vector<EndpointCase> cases{
        {"sale", "venda", "vendas",
         split("id tipo responsavel_recebimento sub_total acrescimo desconto total data_venda status "
               "data_cancelamento responsavel_cancelamento observacao qtde_pessoas qtde_homem "
               "qtde_mulher integracao itens pagamentos"),
         "id"},
        {"cancellation", "venda-cancelada", "vendas",
         split("id observacao responsavel_cancelamento data_cancelamento"), "id"},
        {"stock", "estoque", "estoque",
         split("id codigo gtin descricao und qtde_atual qtde_minima valor_custo valor_varejo "
               "valor_atacado categoria status"),
         "id"},
        {"issued order A", "documento-fiscal", "documento",
         split("id_registro id_venda data_emissao valor modelo_documento numero_documento "
               "numero_serie chave_documento xml tipo_documento"),
         "id_registro"},
        {"issued order B", "documento-fiscal", "documento",
         split("id_registro id_venda valor modelo_documento numero_documento numero_serie "
               "chave_documento xml tipo_documento data_emissao"),
         "id_registro"},
        {"issued order C", "documento-fiscal", "documento",
         split("id_registro id_venda valor data_emissao modelo_documento numero_documento "
               "numero_serie chave_documento xml tipo_documento"),
         "id_registro"},
        {"purchase invoice", "documento-fiscal-entrada", "documento",
         split("id_entrada numero serie data_emissao valor chave xml fornecedor"), "id_entrada"},
        {"fiscal event", "documento-fiscal-evento", "documento",
         split("id_registro numero_documento tipo modelo_documento descricao sequencia protocolo "
               "data_emissao status mensagem justificativa xml"),
         "id_registro"},
        {"NFC-e voiding", "documento-fiscal-inutilizacao", "documento",
         split("id_registro modelo_documento ano numero_inicial numero_final serie protocolo "
               "data_emissao justificativa xml"),
         "id_registro"},
        {"NF-e voiding", "documento-fiscal-inutilizacao", "documento",
         split("id_registro ano modelo_documento numero_inicial numero_final serie protocolo "
               "data_emissao justificativa xml"),
         "id_registro"},
    };
    return cases;
}

// A linear search over the cases; an unknown label throws std::invalid_argument.
const EndpointCase& endpointCase(const std::string& label) {
    for (const auto& c : endpointCases())
        if (c.label == label)
            return c;
    throw std::invalid_argument("no endpoint case " + label);
}

// The document has the cnpj first, then the case's array of records in the order of ids; an empty
// ids list gives an empty array.
std::string document(const EndpointCase& c, const std::vector<std::string>& ids, const std::string& cnpj) {
    std::string out = "{\"cnpj\":" + quoted(cnpj) + "," + quoted(c.arrayKey) + ":[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ',';
        out += record(c.keys, c.idKey, ids[i]);
    }
    return out + "]}";
}

// Numeric ids become decimal text, so 12 and "12" both give "12"; entries without an id are
// skipped, and a body that is not a JSON object gives an empty list.
std::vector<std::string> acknowledgedIds(const std::string& body) {
    std::vector<std::string> ids;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    for (const auto& element : doc.object().value("registros").toArray()) {
        const QJsonValue id = element.toObject().value("id");
        if (id.isUndefined())
            continue;
        ids.push_back(id.isDouble() ? QString::number(id.toInteger()).toStdString()
                                    : id.toString().toStdString());
    }
    return ids;
}

} // namespace receivertest
