#include "db/TSessaoFirebird.h"
#include "db/TFirebirdValores.h"
#include "util/Exception.h"
#include <soci/firebird/soci-firebird.h>
#include <soci/soci.h>

namespace {

// The attachment SOCI opened. Of SOCI's backend classes only their virtual
// interface and public data members can be relied on: libsoci_firebird
// exports no other symbol (nor the type information) of them, so that
// current_transaction(), declared public, cannot even be linked; and their
// other members, the statement's XSQLDA among them, change between releases.
// dbhp_ is a public data member of firebird_session_backend in
// soci-firebird.h, reached the way SOCI documents for native access:
// session::get_backend(), whose backend is checked by name first. The
// transaction is therefore kept here, and SOCI's own is never started.
isc_db_handle* bancoDaSessao(soci::session& ASessao) {
    if (ASessao.get_backend_name() != "firebird")
        throw Exception(QStringLiteral("A sessão não é do Firebird"));
    return &static_cast<soci::firebird_session_backend*>(ASessao.get_backend())->dbhp_;
}

} // namespace

TSessaoFirebird::TSessaoFirebird(soci::session& ASessao) : fBanco(bancoDaSessao(ASessao)) {}

TSessaoFirebird::~TSessaoFirebird() {
    try {
        Desfazer();
    } catch (const std::exception&) {
        // A lost connection cannot roll back; the server discards the work.
    }
}

bool TSessaoFirebird::SociPodeDesanexar(isc_db_handle* ABanco) {
    if (!ABanco || !*ABanco)
        return false;
    ISC_STATUS_ARRAY status;
    static const char kPedido[] = {isc_info_ods_version, isc_info_end};
    char resposta[32];
    if (isc_database_info(status, ABanco, sizeof kPedido, kPedido, sizeof resposta, resposta) == 0)
        return true;
    isc_detach_database(status, ABanco);
    return false;
}

// Snapshot and read-write as the client's default, but NO WAIT: the only statements that
// write outside StartTransaction are markings, and a row the point-of-sale program holds
// is being changed; it stays pending, to travel again with its new state.
isc_tr_handle* TSessaoFirebird::Transacao() {
    static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait};
    if (!fTransacao) {
        ISC_STATUS_ARRAY status;
        if (isc_start_transaction(status, &fTransacao, 1, fBanco, static_cast<unsigned short>(sizeof kTpb),
                                  kTpb)) {
            fTransacao = 0;
            throw Exception(TFirebirdValores::Mensagem(status));
        }
    }
    return &fTransacao;
}

void TSessaoFirebird::IniciaExplicita() {
    if (fTransacao)
        return;
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, &fTransacao, 1, fBanco, 0, nullptr)) {
        fTransacao = 0;
        throw Exception(TFirebirdValores::Mensagem(status));
    }
}

void TSessaoFirebird::Confirmar() {
    if (!fTransacao)
        return;
    ISC_STATUS_ARRAY status;
    if (isc_commit_transaction(status, &fTransacao))
        throw Exception(TFirebirdValores::Mensagem(status));
    fTransacao = 0;
}

void TSessaoFirebird::Desfazer() {
    if (!fTransacao)
        return;
    ISC_STATUS_ARRAY status;
    if (isc_rollback_transaction(status, &fTransacao))
        throw Exception(TFirebirdValores::Mensagem(status));
    fTransacao = 0;
}
