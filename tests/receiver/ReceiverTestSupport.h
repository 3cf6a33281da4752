#pragma once
// What the receiver's own tests use to talk to it as the monitor does: form posts made by libcurl,
// the monitor's form and Base64 encodings, and valid documents for every endpoint.

#include <curl/curl.h>

#include <string>
#include <vector>

namespace receivertest {

struct HttpAnswer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string statusLine; // e.g. "HTTP/1.1 500 Internal Server Error"
    std::string retryAfter;
    std::string body;
    std::string error;
};

struct HttpOptions {
    std::string caFile;
    long timeoutMs = 20000;
    std::string contentType = "application/x-www-form-urlencoded";
    std::vector<std::string> headers; // extra "Name: value" lines
};

HttpAnswer httpPost(const std::string& url, const std::string& body, const HttpOptions& options = {});
HttpAnswer httpGet(const std::string& url, const HttpOptions& options = {});

// Percent-encodes every byte except ASCII letters, digits, "-", "." and "_" (upper-case hex).
std::string percentEncode(const std::string& bytes);
// Base64 in lines of 76 characters joined by CR LF, no break after the last line.
std::string mimeBase64(const std::string& bytes);
// The form body the monitor posts: "dados=" + the encoded value, optionally Base64 first.
std::string formBody(const std::string& json, bool base64);

// A record whose members are `keys` in that order, each holding "<key>-<id>" except `idKey`,
// which holds `id`; a sale also gets two items and one payment.
std::string record(const std::vector<std::string>& keys, const std::string& idKey, const std::string& id);

struct EndpointCase {
    std::string label;
    std::string endpoint; // last path segment
    std::string arrayKey;
    std::vector<std::string> keys;
    std::string idKey;
};

// One valid case per record type and member order the service takes.
const std::vector<EndpointCase>& endpointCases();
const EndpointCase& endpointCase(const std::string& label);

std::string document(const EndpointCase& c, const std::vector<std::string>& ids,
                     const std::string& cnpj = "12345678000190");

// The ids listed in an acknowledgement body; an empty list also when it has none.
std::vector<std::string> acknowledgedIds(const std::string& body);

} // namespace receivertest
