#pragma once
// The documents the cloud API takes, one per endpoint, and the check that a received document
// has exactly their members, in their order, with every scalar a string.

#include "Json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace receiver {

struct Field;

struct RecordShape {
    const char* name;
    // Accepted member orders; most records have one, some exports write the same members in
    // another order.
    std::vector<std::vector<Field>> orders;
    // Member that names the record in the acknowledgement (empty for nested objects).
    const char* idKey;
};

struct Field {
    const char* key;
    const RecordShape* arrayOf = nullptr; // set for a member that is an array of objects
};

struct Endpoint {
    const char* name;     // last path segment, e.g. "venda-cancelada"
    const char* arrayKey; // "vendas", "estoque" or "documento"
    const RecordShape* record;
};

// The endpoint for a path segment, or nullptr.
const Endpoint* findEndpoint(std::string_view name);
const std::vector<Endpoint>& endpoints();

struct ReceivedRecord {
    std::string id;   // value of the record's id member
    std::string json; // the record exactly as it was written in the document
};

struct CheckedDocument {
    std::string cnpj;
    std::vector<ReceivedRecord> records;
};

// Checks `doc` (parsed from `text`) against the endpoint's document; on failure returns nothing
// and sets `error` to a reason naming the offending place, e.g. vendas[0].itens[1].qtde.
std::optional<CheckedDocument> checkDocument(const Endpoint& endpoint, const json::Value& doc,
                                             std::string_view text, std::string& error);

} // namespace receiver
