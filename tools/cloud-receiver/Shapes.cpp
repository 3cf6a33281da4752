/*
 * Sets out the exact member order of every record kind the document endpoints take and checks
 * parsed documents against it. Each endpoint names its top-level array key and record shape. A
 * shape lists one or more accepted orders, and a field with arrayOf nests another shape, as a
 * sale's items and payments do. checkDocument requires the envelope to be exactly cnpj and then
 * the array key, checks each record recursively, requires every non-array value to be a string,
 * and returns each record's id and its exact source text, cut out by the byte span the parser
 * recorded.
 */
#include "Shapes.h"

#include <algorithm>

namespace receiver {

namespace {

using Kind = json::Value::Kind;

// Nested shapes have an empty id key because only top-level records yield ids.
const RecordShape kSaleItem{"sale item",
                            {{{"id_sistema"},
                              {"id_venda"},
                              {"item"},
                              {"codigo"},
                              {"gtin"},
                              {"descricao"},
                              {"qtde"},
                              {"und"},
                              {"valor_unitario"},
                              {"sub_total"},
                              {"acrescimo"},
                              {"desconto"},
                              {"valor_total"},
                              {"status"},
                              {"responsavel"},
                              {"categoria"}}},
                            ""};

const RecordShape kSalePayment{
    "sale payment", {{{"id_sistema"}, {"id_venda"}, {"forma_pagamento"}, {"valor"}}}, ""};

// A sale must list its fields in this one order, with "itens" and "pagamentos" as arrays checked
// against the item and payment shapes.
const RecordShape kSale{"sale",
                        {{{"id"},
                          {"tipo"},
                          {"responsavel_recebimento"},
                          {"sub_total"},
                          {"acrescimo"},
                          {"desconto"},
                          {"total"},
                          {"data_venda"},
                          {"status"},
                          {"data_cancelamento"},
                          {"responsavel_cancelamento"},
                          {"observacao"},
                          {"qtde_pessoas"},
                          {"qtde_homem"},
                          {"qtde_mulher"},
                          {"integracao"},
                          {"itens", &kSaleItem},
                          {"pagamentos", &kSalePayment}}},
                        "id"};

// The cancellation shares the "vendas" array key with the sale but has its own, shorter member
// list.
const RecordShape kCancellation{
    "cancellation", {{{"id"}, {"observacao"}, {"responsavel_cancelamento"}, {"data_cancelamento"}}}, "id"};

const RecordShape kStock{"stock",
                         {{{"id"},
                           {"codigo"},
                           {"gtin"},
                           {"descricao"},
                           {"und"},
                           {"qtde_atual"},
                           {"qtde_minima"},
                           {"valor_custo"},
                           {"valor_varejo"},
                           {"valor_atacado"},
                           {"categoria"},
                           {"status"}}},
                         "id"};

// A record must follow one of these orders completely; it cannot mix the orders, for example A's
// first half with B's second.
const RecordShape kIssuedDocument{"issued fiscal document",
                                  {
                                      // A: NFC-e and NF-e of sale
                                      {{"id_registro"},
                                       {"id_venda"},
                                       {"data_emissao"},
                                       {"valor"},
                                       {"modelo_documento"},
                                       {"numero_documento"},
                                       {"numero_serie"},
                                       {"chave_documento"},
                                       {"xml"},
                                       {"tipo_documento"}},
                                      // B: SAT CF-e written with the issue date last
                                      {{"id_registro"},
                                       {"id_venda"},
                                       {"valor"},
                                       {"modelo_documento"},
                                       {"numero_documento"},
                                       {"numero_serie"},
                                       {"chave_documento"},
                                       {"xml"},
                                       {"tipo_documento"},
                                       {"data_emissao"}},
                                      // C: NFC-e and SAT CF-e written with the amount before the issue date
                                      {{"id_registro"},
                                       {"id_venda"},
                                       {"valor"},
                                       {"data_emissao"},
                                       {"modelo_documento"},
                                       {"numero_documento"},
                                       {"numero_serie"},
                                       {"chave_documento"},
                                       {"xml"},
                                       {"tipo_documento"}},
                                  },
                                  "id_registro"};

// Purchase invoices are keyed by "id_entrada" rather than the "id_registro" of the other fiscal
// shapes.
const RecordShape kPurchaseInvoice{"purchase invoice",
                                   {{{"id_entrada"},
                                     {"numero"},
                                     {"serie"},
                                     {"data_emissao"},
                                     {"valor"},
                                     {"chave"},
                                     {"xml"},
                                     {"fornecedor"}}},
                                   "id_entrada"};

const RecordShape kFiscalEvent{"fiscal event",
                               {{{"id_registro"},
                                 {"numero_documento"},
                                 {"tipo"},
                                 {"modelo_documento"},
                                 {"descricao"},
                                 {"sequencia"},
                                 {"protocolo"},
                                 {"data_emissao"},
                                 {"status"},
                                 {"mensagem"},
                                 {"justificativa"},
                                 {"xml"}}},
                               "id_registro"};

// The two orders differ only in whether "ano" or "modelo_documento" comes second.
const RecordShape kVoiding{"number voiding",
                           {
                               // NFC-e voidings
                               {{"id_registro"},
                                {"modelo_documento"},
                                {"ano"},
                                {"numero_inicial"},
                                {"numero_final"},
                                {"serie"},
                                {"protocolo"},
                                {"data_emissao"},
                                {"justificativa"},
                                {"xml"}},
                               // NF-e voidings: year before model
                               {{"id_registro"},
                                {"ano"},
                                {"modelo_documento"},
                                {"numero_inicial"},
                                {"numero_final"},
                                {"serie"},
                                {"protocolo"},
                                {"data_emissao"},
                                {"justificativa"},
                                {"xml"}},
                           },
                           "id_registro"};

// Each entry holds the URL name, the top-level array key and the record shape; the four fiscal
// endpoints all use the array key "documento".
const std::vector<Endpoint> kEndpoints{
    {"venda", "vendas", &kSale},
    {"venda-cancelada", "vendas", &kCancellation},
    {"estoque", "estoque", &kStock},
    {"documento-fiscal", "documento", &kIssuedDocument},
    {"documento-fiscal-entrada", "documento", &kPurchaseInvoice},
    {"documento-fiscal-evento", "documento", &kFiscalEvent},
    {"documento-fiscal-inutilizacao", "documento", &kVoiding},
};

// Lists an object's keys as a JSON array for error messages, in the order they were written.
std::string memberList(const json::Value& object) {
    std::string out = "[";
    for (std::size_t i = 0; i < object.members.size(); ++i) {
        if (i)
            out += ',';
        out += json::quote(object.members[i].first);
    }
    return out + "]";
}

// Lists an expected order's keys as a JSON array, written the same way as memberList for
// comparison.
std::string fieldList(const std::vector<Field>& fields) {
    std::string out = "[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += json::quote(fields[i].key);
    }
    return out + "]";
}

// Exact match: the same number of members and the same key at each position. A duplicated key
// therefore fails unless the order itself lists it twice.
bool sameKeys(const json::Value& object, const std::vector<Field>& fields) {
    if (object.members.size() != fields.size())
        return false;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (object.members[i].first != fields[i].key)
            return false;
    return true;
}

// Names the first place where the members differ from one expected order.
std::string describeMismatch(const json::Value& object, const std::vector<Field>& fields) {
    // Called only after sameKeys failed, so exactly one case holds. For expected [a,b,c]: [a,c]
    // reports member 2 is "c", expected "b"; [a,b] reports "c" missing; [a,b,c,d] reports
    // unexpected "d".
    const std::size_t common = std::min(object.members.size(), fields.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (object.members[i].first != fields[i].key)
            return "member " + std::to_string(i + 1) + " is " + json::quote(object.members[i].first) +
                   ", expected " + json::quote(fields[i].key);
    }
    if (object.members.size() < fields.size())
        return "member " + json::quote(fields[common].key) + " is missing";
    return "unexpected member " + json::quote(object.members[common].first);
}

// Declared ahead because checkRecord and checkRecordArray call each other for nested arrays.
bool checkRecord(const RecordShape& shape, const json::Value& record, const std::string& where,
                 std::string& error);

// Empty arrays pass. The check stops at the first bad element, and its index is added to the path,
// as in "vendas[0].itens[2]".
bool checkRecordArray(const RecordShape& shape, const json::Value& array, const std::string& where,
                      std::string& error) {
    if (!array.isArray()) {
        error = where + ": must be an array, got " + json::kindName(array.kind);
        return false;
    }
    for (std::size_t i = 0; i < array.items.size(); ++i)
        if (!checkRecord(shape, array.items[i], where + "[" + std::to_string(i) + "]", error))
            return false;
    return true;
}

bool checkRecord(const RecordShape& shape, const json::Value& record, const std::string& where,
                 std::string& error) {
    if (!record.isObject()) {
        error = where + ": " + shape.name + " must be an object, got " + json::kindName(record.kind);
        return false;
    }
    // Any order that matches has the record's keys at every position, so index i below addresses
    // the member named by the matched field.
    const std::vector<Field>* matched = nullptr;
    for (const auto& order : shape.orders)
        if (sameKeys(record, order))
            matched = &order;
    if (!matched) {
        // A shape with one order gets the first exact difference; a shape with several lists the
        // record's members and every accepted order.
        if (shape.orders.size() == 1) {
            error = where + ": " + shape.name +
                    " members differ: " + describeMismatch(record, shape.orders.front());
        } else {
            error = where + ": " + shape.name + " members " + memberList(record) +
                    " match none of the accepted orders";
            for (const auto& order : shape.orders)
                error += " " + fieldList(order);
        }
        return false;
    }
    // Array fields are checked recursively. Every other value must be a string, so "qtde": 2 or
    // null fails with "must be a string, got …".
    for (std::size_t i = 0; i < matched->size(); ++i) {
        const Field& field = (*matched)[i];
        const json::Value& value = record.members[i].second;
        const std::string place = where + "." + field.key;
        if (field.arrayOf) {
            if (!checkRecordArray(*field.arrayOf, value, place, error))
                return false;
        } else if (!value.isString()) {
            error = place + ": must be a string, got " + json::kindName(value.kind);
            return false;
        }
    }
    return true;
}

} // namespace

// Exposes the fixed table; Receiver builds its route pattern from these names.
const std::vector<Endpoint>& endpoints() {
    return kEndpoints;
}

// Linear lookup by URL name; null when the name is not in the table.
const Endpoint* findEndpoint(std::string_view name) {
    for (const auto& endpoint : kEndpoints)
        if (name == endpoint.name)
            return &endpoint;
    return nullptr;
}

// text must be the very text doc was parsed from, because records are cut out of it by their begin
// and end offsets.
std::optional<CheckedDocument> checkDocument(const Endpoint& endpoint, const json::Value& doc,
                                             std::string_view text, std::string& error) {
    if (!doc.isObject()) {
        error = std::string("document must be an object, got ") + json::kindName(doc.kind);
        return std::nullopt;
    }
    // The envelope is exactly two members, "cnpj" and then the endpoint's array key, in that
    // order.
    const std::vector<Field> envelope{{"cnpj"}, {endpoint.arrayKey}};
    if (!sameKeys(doc, envelope)) {
        error = "document members differ: " + describeMismatch(doc, envelope);
        return std::nullopt;
    }
    const json::Value& cnpj = doc.members[0].second;
    if (!cnpj.isString()) {
        error = std::string("cnpj: must be a string, got ") + json::kindName(cnpj.kind);
        return std::nullopt;
    }
    // An empty cnpj is rejected even though it is a string.
    if (cnpj.text.empty()) {
        error = "cnpj: is empty";
        return std::nullopt;
    }
    const json::Value& array = doc.members[1].second;
    // Records are checked before emptiness, so a non-array value reports its kind rather than
    // being reported empty.
    if (!checkRecordArray(*endpoint.record, array, endpoint.arrayKey, error))
        return std::nullopt;
    // The monitor never sends a batch without records, so an empty array means it misbehaved.
    if (array.items.empty()) {
        error = std::string(endpoint.arrayKey) + ": array is empty";
        return std::nullopt;
    }

    CheckedDocument checked;
    checked.cnpj = cnpj.text;
    // member(idKey) is non-null here: every top-level shape's orders include its id key, and the
    // check above required that value to be a string. substr keeps the record's original bytes,
    // including its spacing.
    for (const auto& record : array.items) {
        checked.records.push_back({record.member(endpoint.record->idKey)->text,
                                   std::string(text.substr(record.begin, record.end - record.begin))});
    }
    return checked;
}

} // namespace receiver
